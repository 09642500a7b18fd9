// zepfsnopl: the file-system privilege helper applet. An outside driver (the file-system test
// module's frame applet, kernel or user mode) puts "TestData" (its log and a list of paths) on the
// clipboard and sends 0x70C9 with a run mode; the helper starts, answers 0x70CB (0, 0), and after
// 1000 ms runs the file-manager operations of the mode from its own class's rights, writing every
// case into the driver's log, then answers 0x70CB (0, 1) and closes.
#include "ZepFsPl.h"

#include <cstdarg>
#include <cstddef>

#include "KivClipboard.h"
#include "KivModGen.h"
#include "ZepExt.h"

namespace {

// The item's layout (ZepFsTestData): log pointer (4), path count (1), 12 slots of 64 bytes,
// padding.
constexpr int kItemSize = static_cast<int>(sizeof(ZepFsTestData));
constexpr int kSlotsOffset = static_cast<int>(offsetof(ZepFsTestData, szPaths));

const char* Label(const ZEPFSPLApp* me) {
  return me->cls == ZEPFSPL_CLSID_PL ? "ZEPFSPL" : "ZEPFSNOPL";
}

// Each debug text goes out after the label of the applet's class.
void Debug(const ZEPFSPLApp* me, const char* fmt, ...) KIV_PRINTF_FORMAT(2, 3);
void Debug(const ZEPFSPLApp* me, const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  KIV_HELPER()->VSNPrintf(text, sizeof text, fmt, ap);
  va_end(ap);
  DBGPRINTF("%s", Label(me));
  DBGPRINTF("%s", text);
}

IShell* Shell(ZEPFSPLApp* me) { return me->base.pIShell; }

void Reply(ZEPFSPLApp* me, uint16_t wp, uint32_t dwp) {
  ISHELL_SendEvent(Shell(me), ZepExt_FindAppClassId(Shell(me)), ZEPFSPL_EVT_REPLY, wp, dwp);
}

// Whether a driver class runs now: the item's log pointer is the running driver's, and is
// trusted only while one of them runs. The applet history also names applets that have closed,
// so the applet control's state of each driver class decides.
bool DriverRunning(IShell* shell) {
  IAppletControl* ctl = nullptr;
  if (ISHELL_CreateInstance(shell, KIVCLSID_APPLETCTL, &ctl) != SUCCESS || !ctl) return false;
  bool found = false;
  const KivClsId drivers[] = {ZepApp_GetAppClassId(), ZepApp_GetUserAppClassId()};
  for (KivClsId c : drivers) {
    uint32_t state = 0;
    if (IAPPLETCONTROL_GetInfo(ctl, c, KIV_APPITEM_STATE, &state, sizeof state) == SUCCESS &&
        state != 0) {
      found = true;
    }
  }
  IAPPLETCONTROL_Release(ctl);
  return found;
}

void ReleaseFileMgr(ZEPFSPLApp* me) {
  if (me->pFileMgr) IFILEMGR_Release(me->pFileMgr);
  me->pFileMgr = nullptr;
}

void ReleaseClipboard(ZEPFSPLApp* me) {
  if (me->pClipboard) ICLIPBOARD_Release(me->pClipboard);
  me->pClipboard = nullptr;
}

}  // namespace

// Takes the item apart. Refused (false): a count above 12, a null log, a path slot of the count
// without a terminator in its 64 bytes. Only the bytes the clipboard returned are read; slots
// beyond them count as empty.
extern "C" boolean ZEPFSPL_TakeItem(ZEPFSPLApp* me, const uint8_t* item, int got) {
  if (!item || got < kSlotsOffset) return false;
  uintptr_t log = 0;
  MEMCPY(&log, item, 4);
  const uint8_t count = item[4];
  if (!log || count > ZEPFSPL_MAX_PATHS) return false;
  for (int i = 0; i < count; ++i) {
    const int at = kSlotsOffset + ZEPFSPL_PATH_SIZE * i;
    me->szPaths[i][0] = 0;
    if (at >= got) continue;
    const int avail = got - at < ZEPFSPL_PATH_SIZE ? got - at : ZEPFSPL_PATH_SIZE;
    bool terminated = false;
    for (int k = 0; k < avail && !terminated; ++k) terminated = item[at + k] == 0;
    if (!terminated) {
      if (avail == ZEPFSPL_PATH_SIZE) return false;
      continue;  // cut by the end of the item: an empty slot
    }
    STRLCPY(me->szPaths[i], reinterpret_cast<const char*>(item + at), ZEPFSPL_PATH_SIZE);
  }
  me->nPaths = count;
  me->pLog = reinterpret_cast<IZEPLOG*>(log);
  return true;
}

namespace {

// The start steps: file manager, clipboard, "TestData".
bool ReadTestData(ZEPFSPLApp* me) {
  me->pFileMgr = nullptr;
  me->pClipboard = nullptr;
  me->bRun = 0;
  me->nPaths = 0;
  me->pLog = nullptr;
  bool ok = false;
  if (ISHELL_CreateInstance(Shell(me), KIVCLSID_FILEMGR, &me->pFileMgr) != SUCCESS ||
      !me->pFileMgr) {
    me->pFileMgr = nullptr;
    Debug(me, "FileMgr instance couldn't be created in PL Test App");
  } else if (ISHELL_CreateInstance(Shell(me), KIVCLSID_CLIPBOARD, &me->pClipboard) != SUCCESS ||
             !me->pClipboard) {
    me->pClipboard = nullptr;
    ReleaseFileMgr(me);
    Debug(me, "Clipboard not instantiated in PL Test App");
  } else {
    uint8_t item[kItemSize];
    MEMSET(item, 0, sizeof item);
    int size = kItemSize;
    if (!DriverRunning(Shell(me)) ||
        ICLIPBOARD_GetData(me->pClipboard, "TestData", item, &size) != SUCCESS || size < 0 ||
        size > kItemSize || !ZEPFSPL_TakeItem(me, item, size)) {
      me->nPaths = 0;
      me->pLog = nullptr;
      ReleaseFileMgr(me);
      Debug(me, "Clipboard data couldn't be retreived");
    } else {
      ok = true;
    }
    ReleaseClipboard(me);
  }
  if (ok) {
    Reply(me, 0, 0);
  } else {
    Debug(me, "Sending failure event");
    Reply(me, 1, 0);
  }
  return ok;
}

void RunTests(void* data) {
  ZEPFSPLApp* me = static_cast<ZEPFSPLApp*>(data);
  // The log belongs to the driver: with no driver running any more there is nobody to write to
  // and a reply would only start one.
  if (!DriverRunning(Shell(me)) || !me->pLog) {
    me->bRun = 0;
    ISHELL_CloseApplet(Shell(me), FALSE);
    return;
  }
  const char* name = me->wMode == 1   ? "AccessRestrictedFiles"
                     : me->wMode == 2 ? "PrivLevel"
                                      : "No PrivLevel";
  STRLCPY(me->szModeName, name, sizeof me->szModeName);
  if (me->wMode == 1) {
    ZEPFSPL_AccessRestrictedFiles(me);
  } else if (me->wMode == 2) {
    ZEPFSPL_PrivLevelTests(me);
  } else {
    ZEPFSPL_NoPrivLevelTests(me);
  }
  Reply(me, 0, 1);
  me->bRun = 0;
  ISHELL_CloseApplet(Shell(me), FALSE);
}

boolean HandleEvent(IApplet* pi, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  ZEPFSPLApp* me = reinterpret_cast<ZEPFSPLApp*>(pi);
  if (!me) return FALSE;
  switch (evt) {
    case ZEPFSPL_EVT_RUN:
      me->wMode = wp;
      ISHELL_StartApplet(Shell(me), me->cls, 0, nullptr);
      return TRUE;
    case ZEPFSPL_EVT_ABANDON:
      me->bRun = 0;
      ISHELL_CloseApplet(Shell(me), FALSE);
      return TRUE;
    case EVT_APP_START:
      if (!ReadTestData(me)) return FALSE;
      me->bRun = 1;
      ISHELL_SetTimer(Shell(me), 1000, RunTests, me);
      ISHELL_CloseApplet(Shell(me), FALSE);
      return TRUE;
    case EVT_APP_STOP: {
      DBGPRINTF("Stop Event");
      boolean* mayClose = reinterpret_cast<boolean*>(dwp);
      if (mayClose) *mayClose = TRUE;
      if (me->bRun) {
        if (mayClose) *mayClose = FALSE;
      } else {
        ISHELL_CancelTimer(Shell(me), nullptr, me);
      }
      return TRUE;
    }
    case EVT_APP_SUSPEND:
    case EVT_APP_RESUME:
      return TRUE;
    default:
      return FALSE;
  }
}

void FreeAppData(IApplet* pi) {
  ZEPFSPLApp* me = reinterpret_cast<ZEPFSPLApp*>(pi);
  DBGPRINTF("ZEPFSPL_FreeAppData");
  ReleaseFileMgr(me);
  ReleaseClipboard(me);
  if (me->pOpenFile) IFILE_Release(me->pOpenFile);
  me->pOpenFile = nullptr;
  if (me->pContent) FREE(me->pContent);
  me->pContent = nullptr;
}

}  // namespace

extern "C" {

const char* ErrorName(int code) {
  switch (code) {
    case 0:
      return "SUCCESS";
    case 1:
      return "EFAILED";
    case 2:
      return "ENOMEMORY";
    case 14:
      return "EBADPARM";
    case 21:
      return "EPRIVLEVEL";
    case 256:
      return "EFILEEXISTS";
    case 257:
      return "EFILENOEXISTS";
    case 258:
      return "EDIRNOTEMPTY";
    case 259:
      return "EBADFILENAME";
    case 260:
      return "EBADSEEKPOS";
    case 261:
      return "EFILEEOF";
    case 262:
      return "EFSFULL";
    case 263:
      return "EFILEOPEN";
    case 265:
      return "EDIRNOEXISTS";
    case 266:
      return "EINVALIDOPERATION";
    case 267:
      return "ENOMEDIA";
    default:
      return "UNKNOWN";
  }
}

int ZEPFSPL_CreateInstance(KivClsId cls, IShell* shell, IModule* module, void** ppo) {
  DBGPRINTF("Module loaded in memory: 0x%x", cls);
  if (!ppo) return EFAILED;
  *ppo = nullptr;
  if (cls != ZEPFSPL_CLSID_PL && cls != ZEPFSPL_CLSID_NOPL && cls != ZEPFSPL_CLSID_NOPL2 &&
      cls != ZEPFSPL_CLSID_NOPL3) {
    return EFAILED;
  }
  IApplet* applet = nullptr;
  if (!KivApplet_New(static_cast<int16_t>(sizeof(ZEPFSPLApp)), cls, shell, module, &applet,
                     HandleEvent, FreeAppData)) {
    return EFAILED;
  }
  ZEPFSPLApp* me = reinterpret_cast<ZEPFSPLApp*>(applet);
  me->cls = cls;
  me->pFileMgr = nullptr;
  me->pClipboard = nullptr;
  me->bRun = 0;
  me->nPaths = 0;
  me->pLog = nullptr;
  *ppo = applet;
  return SUCCESS;
}

// Module hooks: the driver's two classes; every class of this module is the helper.
const char* ZepApp_GetModuleName(void) { return "zepfsnopl"; }
KivClsId ZepApp_GetExtClassId(void) { return 0; }
KivClsId ZepApp_GetAppClassId(void) { return ZEPFSPL_CLSID_DRIVER; }
KivClsId ZepApp_GetUserAppClassId(void) { return ZEPFSPL_CLSID_DRIVER_USER; }
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void) { return ZEPFSPL_CreateInstance; }

}  // extern "C"
