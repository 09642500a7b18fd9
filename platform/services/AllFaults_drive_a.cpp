// Faults driven through the interfaces the modules use: group A (see AllFaultsDrive.h).
#include "AllFaultsDrive.h"

namespace pelk {

DriveGroup DriveGroupA() { return DriveGroup{{}, {}}; }

}  // namespace pelk
