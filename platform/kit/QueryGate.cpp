#include "QueryGate.h"

#include <atomic>

namespace pelk::kit {
namespace {
// Atomic: a device module may query on any thread while the host installs its gate.
std::atomic<QueryGate> g_gate{nullptr};
}  // namespace

void SetQueryGate(QueryGate gate) { g_gate.store(gate, std::memory_order_release); }

std::optional<int> QueryRefusal(uint32_t id) {
  QueryGate gate = g_gate.load(std::memory_order_acquire);
  if (!gate) return std::nullopt;
  return gate(id);
}

}  // namespace pelk::kit
