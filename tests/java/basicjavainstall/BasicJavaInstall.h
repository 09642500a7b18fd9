// What the two classes of basicjavainstall share inside the module.
#pragma once

#include "IBasicJavaInstall.h"
#include "Kiv.h"

int BasicJavaInstall_New(IShell* piShell, void** ppo);
int MultipleJavaInstall_New(IShell* piShell, void** ppo);
extern "C" int BasicJavaInstall_CreateInstance(KivClsId cls, IShell* piShell, IModule* piModule,
                                               void** ppo);
