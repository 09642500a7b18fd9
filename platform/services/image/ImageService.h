// The viewers (JPEG 0x01004005, PNG 0x01004004, GIF, BMP), the decoders (JPEG 0x01026E22, PNG
// 0x01026E23) with the image object they attach to (0x0101E7C3), their MIME handlers, and
// ISHELL_LoadImage from resource files and sandbox paths. A format the stand-in has no decoder
// for (VXM) has no class: creating it is refused, as on a port without it.
//
// Scenario `[image]`: faults on Decode (`:jpeg`, `:png`, `:gif`, `:bmp`; result: decoding ends
// with that error; drop: the image never notifies) and Notify (delay).
#pragma once

#include "FaultScript.h"
#include "Host.h"

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<ImageOp>, `[image] faults`) and the
// call log names. SetParm's sub-key is the parameter ("size", "offset", "display", ...).
// clang-format off
#define PELK_IMAGE_OPS(X)             \
  X(Decode, result | drop)            \
  X(Notify, delay | in_call)          \
  X(SetStream, none)                  \
  X(Draw, no_effect)                  \
  X(SetParm, no_effect)
// clang-format on
PELK_KIT_OPS(ImageOp, PELK_IMAGE_OPS)

ServiceRegistration ImageRegistration();

}  // namespace pelk
