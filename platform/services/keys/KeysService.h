// The key-mapping service (IKeysMapping, class 0x0105A4FC) over a scripted table, and the suite's
// resource extension (IZepResourceExt, class 0x010731C5; the oldest framework build's component
// of its kind, class 0x0101280F, unless the module asking for it serves that class itself).
//
// The resource extension reads strings of resource files in the sandbox, as the calling module
// names them; the log component handed to operation 2 is noted, never written to.
//
// Scenario `[keys]`: `mappings = [{ key, modifiers, mapped }]` (the device's table; a combination
// not in it is not mapped); faults on GetMapping (result), GetString (result) and SetLog
// (result).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "FaultScript.h"
#include "Host.h"

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
#define PELK_KEYS_OPS(X) X(GetMapping, result) X(GetString, result) X(SetLog, result)
PELK_KIT_OPS(KeysOp, PELK_KEYS_OPS)

ServiceRegistration KeysRegistration();

namespace keys {

struct KeysState {
  std::map<std::pair<uint16_t, uint32_t>, uint16_t> table;  // (key, modifiers) -> mapped key
  int setLogCalls = 0;     // operation 2 calls with a log component
  int liveExtensions = 0;  // resource extensions not yet released
};

// The state of the host's key-mapping fake (null when it is not attached).
KeysState* StateOf(Host& host);
// The calls made so far, one a line; "" when not attached.
std::string CallsText(Host& host);

}  // namespace keys
}  // namespace pelk
