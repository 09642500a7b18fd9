// Faults driven through the interfaces the modules use: group D (see AllFaultsDrive.h).
#include "AllFaultsDrive.h"

namespace pelk {

DriveGroup DriveGroupD() { return DriveGroup{{}, {}}; }

}  // namespace pelk
