// The viewers (JPEG 0x01004005, PNG 0x01004004, GIF, BMP), the decoders (JPEG 0x01026E22, PNG
// 0x01026E23) with the image object they attach to (0x0101E7C3), their MIME handlers, and
// ISHELL_LoadImage from resource files and sandbox paths. A format the stand-in has no decoder
// for (VXM) has no class: creating it is refused, as on a port without it.
//
// Scenario `[image]`: faults on Decode (`:jpeg`, `:png`, `:gif`, `:bmp`; result: decoding ends
// with that error; drop: the image never notifies) and Notify (delay).
#pragma once

#include "Host.h"

namespace pelk {

ServiceRegistration ImageRegistration();

}  // namespace pelk
