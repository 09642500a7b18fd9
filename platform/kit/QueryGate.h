// A scripted refusal of QueryInterface, consulted by every object on the kit's reference-counted
// base before it answers: a port whose object does not hand out an interface it should (or
// answers success with no interface).
//
// The host installs the one gate (its platform fault script, keyed by the interface id); without
// a gate, or when no rule answers, every object answers as it would.
#pragma once

#include <cstdint>
#include <optional>

namespace pelk::kit {

// Answers the scripted result for QueryInterface(id), or nothing.
using QueryGate = std::optional<int> (*)(uint32_t id);

// Installs gate (nullptr removes it).
void SetQueryGate(QueryGate gate);
// What the installed gate answers for id; nothing without a gate.
std::optional<int> QueryRefusal(uint32_t id);

}  // namespace pelk::kit
