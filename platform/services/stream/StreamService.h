// The source utility (class 0x01001011: sources from streams, streams from sources, line
// readers) and the memory stream (class 0x0100100C). KivSource.h states what each answers.
//
// Scenario `[stream]`: `block_every = N` makes every N-th read of each memory stream, source and
// stream made from a source answer KIV_SOURCE_WAIT (the reader waits for Readable, which answers
// on the next pass); faults on Read (`:memastream`, `:source`, `:astream`: result), Readable
// (drop, delay) and GetLine (result: the status answered).
#pragma once

#include "FaultScript.h"
#include "Host.h"

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
#define PELK_STREAM_OPS(X) \
  X(Read, result)          \
  X(Readable, delay | drop) X(GetLine, result) X(Set, none) X(SetEx, none) X(Release, none)
PELK_KIT_OPS(StreamOp, PELK_STREAM_OPS)

ServiceRegistration StreamRegistration();

}  // namespace pelk
