// Faults driven through the interfaces the modules use: group B (see AllFaultsDrive.h).
#include "AllFaultsDrive.h"

namespace pelk {

DriveGroup DriveGroupB() { return DriveGroup{{}, {}}; }

}  // namespace pelk
