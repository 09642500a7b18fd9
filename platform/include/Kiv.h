/* Everything a module sees of the platform core. */
#ifndef KIV_H
#define KIV_H
#include "KivTypes.h"
#include "KivError.h"
#include "KivEvents.h"
#include "KivHelper.h"
#include "KivShell.h"
#include "KivModule.h"
#include "KivFile.h"
#include "KivRegistry.h"
#include "KivAppControl.h"
#include "KivDisplay.h"
#include "ZepLog.h"
#endif
