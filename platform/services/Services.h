// The registration list of the stand-in's fakes: the one place that names them all. The runner
// builds its host with this list; the host itself knows no fake (docs/architecture.md).
#pragma once

#include "Host.h"

namespace pelk {

// Every fake, in the order they attach. Adds their scenario sections on first use.
const ServiceList& StandardServices();

}  // namespace pelk
