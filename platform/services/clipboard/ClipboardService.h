// The clipboard (ICLIPBOARD, class 0x01001020): its items live in the host for the whole run,
// across applets; a scenario can place items before the run, and after it the items are listed
// in OUT/clipboard.txt (name, size, bytes in hex).
//
// Scenario `[clipboard]`: `items = [{ name, text | hex }]`; faults on SetData and GetData
// (result).
#pragma once

#include "FaultScript.h"
#include "Host.h"

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
#define PELK_CLIPBOARD_OPS(X) X(Clear, no_effect) X(SetData, result | no_effect) X(GetData, result)
PELK_KIT_OPS(ClipOp, PELK_CLIPBOARD_OPS)

ServiceRegistration ClipboardRegistration();

}  // namespace pelk
