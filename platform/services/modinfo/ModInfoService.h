// Module information: which module serves a class (KIVCLSID_MODINFO 0x01023634, GetClassModule)
// and where a module's manifest and folder lie (KIVCLSID_MODPATHINFO 0x01070E6F, GetMifPath and
// GetModPath, each answering the size with a NULL buffer).
//
// Modules are the loaded ones and the outside modules other fakes declare (a driver the stand-in
// plays, with its classes). A module's ID is handed out on first use (1, 2, ...); its folder is
// "fs:/mod/NAME" and its manifest "fs:/mod/NAME/NAME.mif", unless the scenario gives others.
//
// GetModFromName answers the ID of an installed module by name (a loaded one, or a platform
// module a fake declared with DeclareModule); GetMifItem answers a manifest item: string item N is
// the manifest's string 1000 + N (item 8, the version), or the version a fake or a scenario gave.
//
// Scenario `[modinfo]`: `paths = [{ module, mod, mif }]` (a module's folder and manifest paths as
// the port answers them); `modules = [{ name, version, installed }]` (a module's version item, or
// installed = false for a module the port lacks); faults on GetClassModule, GetMifPath,
// GetModPath, GetModFromName, GetMifItem (result).
#pragma once

#include <string>
#include <vector>

#include "FaultScript.h"
#include "Host.h"

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
#define PELK_MODINFO_OPS(X) \
  X(GetClassModule, result) \
  X(GetMifPath, result) X(GetModPath, result) X(GetModFromName, result) X(GetMifItem, result)
PELK_KIT_OPS(ModInfoOp, PELK_MODINFO_OPS)

ServiceRegistration ModInfoRegistration();

namespace modinfo {

// Declares a module outside the suite that serves these classes.
void AddOutsideModule(Host& host, const std::string& name, const std::vector<KivClsId>& classes);
// Declares a platform module (a fake's) as installed with that version, unless a scenario said
// otherwise.
void DeclareModule(Host& host, const std::string& name, const std::string& version);
// The calls made so far, one a line; "" when the fake is not attached.
std::string CallsText(Host& host);

}  // namespace modinfo
}  // namespace pelk
