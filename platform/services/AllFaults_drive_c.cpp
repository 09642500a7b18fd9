// Faults driven through the interfaces the modules use: group C (see AllFaultsDrive.h).
#include "AllFaultsDrive.h"

namespace pelk {

DriveGroup DriveGroupC() { return DriveGroup{{}, {}}; }

}  // namespace pelk
