// The FM radio (IFMRadio, class 0x0102EBAA) and the RDS receiver (IFMRDS, class 0x010469B8) of
// the stand-in (platform/include/KivFM.h says what a module relies on).
//
// The model: one station list per host. The band is lower..upper (default 87500..108000, in kHz);
// tuning to a frequency inside it ends tuneMs later with status 0 (outside: status 1). RDS data
// is a list of 8-byte groups per group id (1..32) and one 128-byte parsed record per group id;
// data of a kind becomes readable readableMs after it was asked for. The defaults are what the
// FM RDS module's own test data expects: two groups for every id whose block B carries that id
// (bits 15..11 hold id - 1), and parsed records holding the PI code 4660 (offset 0), the bytes 5
// and 1 (offsets 2 and 3) and the programme service name "PELK FM" (offset 24).
//
// Scenario `[fm]`: see docs/scenarios.md.
#pragma once

#include <string>

#include "FaultScript.h"
#include "Host.h"

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
#define PELK_FM_OPS(X)               \
  X(GetBandRange, result)            \
  X(SetStation, result)              \
  X(TuneDone, result | delay | drop) \
  X(Enable, result)                  \
  X(InfoReadable, result)            \
  X(Readable, result | delay | drop) \
  X(GetRawData, result | output) X(GetGroupedData, result | output) X(GetParsedData, result)
PELK_KIT_OPS(FmOp, PELK_FM_OPS)

ServiceRegistration FmRegistration();

namespace fm {
// The calls made so far, one a line ("TIME OP ARGS -> RESULT"); "" when not attached.
std::string CallsText(Host& host);
}  // namespace fm

}  // namespace pelk
