/* Everything a module sees of the platform core. */
#ifndef KIV_H
#define KIV_H
#include "KivAppControl.h"
#include "KivDisplay.h"
#include "KivError.h"
#include "KivEvents.h"
#include "KivFile.h"
#include "KivHelper.h"
#include "KivModule.h"
#include "KivRegistry.h"
#include "KivShell.h"
#include "KivTypes.h"
#include "ZepLog.h"
#endif
