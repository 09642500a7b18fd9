// Construction of the shell object and the core platform classes (host-internal).
#pragma once

#include <memory>
#include <string>

#include "Kiv.h"

namespace pelk {

class Host;
class ShellObj;

std::shared_ptr<ShellObj> MakeShell(Host& host);
IShell* ShellInterface(ShellObj& s);
void AddMimeHandler(ShellObj& s, KivClsId base, const std::string& type, KivClsId handler);
// Drops the handlers the stand-in added that lead to the class (a port without it).
void RemoveMimeHandlers(ShellObj& s, KivClsId handler);
uint32_t ShellRefs(const ShellObj& s);
// File manager, log component, registry, applet history and applet control.
void RegisterCoreServices(Host& host);
// The helper table every module gets.
KivHelperTable* MakeHelperTable();

}  // namespace pelk
