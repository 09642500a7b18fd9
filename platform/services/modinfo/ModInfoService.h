// Module information: which module serves a class (KIVCLSID_MODINFO 0x01023634, GetClassModule)
// and where a module's manifest and folder lie (KIVCLSID_MODPATHINFO 0x01070E6F, GetMifPath and
// GetModPath, each answering the size with a NULL buffer).
//
// Modules are the loaded ones and the outside modules other fakes declare (a driver the stand-in
// plays, with its classes). A module's ID is handed out on first use (1, 2, ...); its folder is
// "fs:/mod/NAME" and its manifest "fs:/mod/NAME/NAME.mif", unless the scenario gives others.
//
// Scenario `[modinfo]`: `paths = [{ module, mod, mif }]` (a module's folder and manifest paths as
// the port answers them); faults on GetClassModule, GetMifPath, GetModPath (result).
#pragma once

#include <string>
#include <vector>

#include "Host.h"

namespace pelk {

ServiceRegistration ModInfoRegistration();

namespace modinfo {

// Declares a module outside the suite that serves these classes.
void AddOutsideModule(Host& host, const std::string& name, const std::vector<KivClsId>& classes);
// The calls made so far, one a line; "" when the fake is not attached.
std::string CallsText(Host& host);

}  // namespace modinfo
}  // namespace pelk
