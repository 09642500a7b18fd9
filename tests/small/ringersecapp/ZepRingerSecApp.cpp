// The ringer helper applet: a background applet through which the ringer test driver outside the
// suite creates, plays, stops and removes ringers of the ringer manager from a second applet.
// Each command event ends with a reply event to the driver; the helper's ringers are named
// "SEC..." and it removes exactly those. It writes its lines into the driver's log (the
// "CHInstanceData" clipboard item), and only while the driver runs.
#include "KivAppControl.h"
#include "KivClipboard.h"
#include "KivFile.h"
#include "KivHelper.h"
#include "KivModGen.h"
#include "KivRingerMgr.h"
#include "KivShell.h"
#include "ZepLog.h"

namespace {

// The driver's command events arrive in ZepRingerSecApp_HandleEvent, which passes each to one
// function, and that function, a timer or a ringer manager notification posts the reply. Stop,
// status and remove are answered at once, while create and play stay open after the manager
// accepts them. For those two, pfnCreate and pfnPlay hold the handler of the pending operation and
// double as the mark that it is pending. The background start must succeed before any command is
// carried out, since it makes the clipboard, file manager and ringer manager objects the commands
// use.
constexpr KivClsId kHelperClass = 0x01042E62;
constexpr KivClsId kDriverClass = 0x01075640;
constexpr KivClsId kFileMgrClass = 0x01001003;
constexpr uint16_t kEvtStarted = 0x70C9;
// Each command's reply is its own number plus one, as 0x70CA is answered by 0x70CB, and
// HandleEvent computes the failure reply that way. New commands must keep the pairing. kEvtClose
// has no reply, so the pairs after it start at odd numbers.
constexpr uint16_t kEvtCreate = 0x70CA;
constexpr uint16_t kEvtCreated = 0x70CB;
constexpr uint16_t kEvtPlay = 0x70CC;
constexpr uint16_t kEvtPlayed = 0x70CD;
constexpr uint16_t kEvtStatus = 0x70CE;
constexpr uint16_t kEvtStatusSet = 0x70CF;
constexpr uint16_t kEvtClose = 0x70D0;
constexpr uint16_t kEvtStop = 0x70D1;
constexpr uint16_t kEvtStopped = 0x70D2;
constexpr uint16_t kEvtRemove = 0x70D3;
constexpr uint16_t kEvtRemoved = 0x70D4;
constexpr int32_t kCreateTimeoutMs = 3000;
constexpr int32_t kPlayReplyMs = 2000;
constexpr int kNameBufferSize = 1024;
constexpr int kLogLevelNotify = 2;

// "NtfyStatus": the ringer manager's notifications counted since the helper was made.
struct ZepRingerNotifyStatus {
  uint32_t nPlay;    // ARE_PLAY
  uint32_t nCreate;  // ARE_CREATE
  uint32_t nType0;
  // Types greater than ARE_WRITE; a negative type is not counted anywhere.
  uint32_t nAbove3;
  // Notifications of type ARE_WRITE.
  uint32_t nType3;
  int32_t nPlayError;  // error of the last ARE_PLAY
};
// The driver reads this struct from the clipboard as raw bytes: six 4-byte fields, 6 * 4 = 24.
static_assert(sizeof(ZepRingerNotifyStatus) == 24, "the item is 24 bytes");

struct ZepRingerSecApp;
typedef void (*PFNRINGERCB)(ZepRingerSecApp* pMe, uint32_t dwParam, int nErr);

struct ZepRingerSecApp {
  // Must stay first, because Me() casts the applet pointer to this struct.
  KivAppletRec base;
  IRingerMgr* pIRingerMgr;
  IFileMgr* pIFileMgr;
  IClipboard* pIClipboard;
  IZEPLOG* pILog;  // the driver's, borrowed; used only while the driver runs
  // The last ringer created successfully, and the one that play uses; 0 means none yet.
  uint32_t dwRingerId;
  ZepRingerNotifyStatus status;
  // Not null from the play request until it is answered or the status is asked for; notifications
  // that come outside that time are only counted.
  PFNRINGERCB pfnPlay;
  // Not null while a creation waits for its notification or for the timeout.
  PFNRINGERCB pfnCreate;
  boolean bStarted;  // the background start succeeded
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZepRingerSecApp) == 88,
              "the applet record is the 88 bytes handed to KivApplet_New");
#endif

ZepRingerSecApp* Me(IApplet* p) { return reinterpret_cast<ZepRingerSecApp*>(p); }

// The driver's log, while the driver that put it in the clipboard runs: the pointer is its, and
// any applet can write the item.
IZEPLOG* Log(ZepRingerSecApp* pMe) {
  if (!pMe->pILog) return nullptr;
  IAppletControl* pCtl = nullptr;
  // Starts at 0, which stands for not running, so a control object that cannot be made also means
  // no log.
  uint32_t dwState = 0;
  if (ISHELL_CreateInstance(pMe->base.pIShell, KIVCLSID_APPLETCTL, &pCtl) == SUCCESS && pCtl) {
    if (IAPPLETCONTROL_GetInfo(pCtl, kDriverClass, KIV_APPITEM_STATE, &dwState,
                               int(sizeof dwState)) != SUCCESS) {
      dwState = 0;
    }
    IAPPLETCONTROL_Release(pCtl);
  }
  return dwState ? pMe->pILog : nullptr;
}

void LogText(ZepRingerSecApp* pMe, const char* psz) {
  // The log is asked for anew at each use and never kept across events, since the driver may have
  // ended in between.
  if (IZEPLOG* pLog = Log(pMe)) IZEPLOG_Log(pLog, psz);
}

void Reply(ZepRingerSecApp* pMe, uint16_t evt, int nWord) {
  // Only the low 16 bits of the result travel: an error of 1 arrives as 1, and -1 arrives as
  // 65535.
  ISHELL_PostEventEx(pMe->base.pIShell, KIV_EVTFLG_QUEUE, kDriverClass, evt, uint16_t(nWord), 0);
}

void NarrowName(const KivWChar* pwsz, char* psz, int nSize) { WSTRTOSTR(pwsz, psz, nSize); }

// "SEC" and the file name's last part, without its extension.
void ZepRingerSecApp_MakeRingerName(const char* pszFile, KivWChar* pwszName, int nNameBytes) {
  // For example "fs:/ringers/bell.mid" gives "SECbell". Only the last dot counts, so "a.b.mid"
  // gives "SECa.b", and a path without a slash is used whole. RemoveSecRingers finds the ringers
  // by this prefix, so the two must agree.
  char szName[kNameBufferSize];
  const char* pszBase = STRRCHR(pszFile, '/');
  pszBase = pszBase ? pszBase + 1 : pszFile;
  SNPRINTF(szName, sizeof szName, "SEC%s", pszBase);
  char* pDot = STRRCHR(szName, '.');
  if (pDot) *pDot = '\0';
  STRTOWSTR(szName, pwszName, nNameBytes);
}

// Runs when the create notification has not come within 3 seconds. Each pending pointer is cleared
// before its reply, so a notification that arrives afterwards is counted but not answered again.
void ZepRingerSecApp_OnTimeout(void* pData) {
  ZepRingerSecApp* pMe = static_cast<ZepRingerSecApp*>(pData);
  if (pMe->pfnPlay) {
    LogText(pMe, "ZepRingerSecApp: Play CallBack not received");
    pMe->pfnPlay = nullptr;
    Reply(pMe, kEvtPlayed, 1);
  }
  if (pMe->pfnCreate) {
    LogText(pMe, "ZepRingerSecApp: Create CallBack not received");
    pMe->pfnCreate = nullptr;
    Reply(pMe, kEvtCreated, 1);
  }
}

// Finishes a creation. The reply carries the first error met: the notification's own, then that of
// the info query, otherwise SUCCESS.
void ZepRingerSecApp_OnCreate(ZepRingerSecApp* pMe, uint32_t dwParam, int nErr) {
  if (IZEPLOG* pLog = Log(pMe)) {
    IZEPLOG_PrintfEx(pLog, kLogLevelNotify,
                     "ZepRingerSecApp_Callback: ARE_CREATE; dwParm=%u; nErr=%d", unsigned(dwParam),
                     nErr);
  }
  pMe->pfnCreate = nullptr;
  // The notification came in time; without the cancel the timer would still fire later for a
  // finished request.
  ISHELL_CancelTimer(pMe->base.pIShell, ZepRingerSecApp_OnTimeout, pMe);
  int nReply = nErr;
  if (nErr == SUCCESS) {
    KivRingerInfo info;
    MEMSET(&info, 0, sizeof info);
    nReply = IRINGERMGR_GetInfo(pMe->pIRingerMgr, dwParam, &info);
    if (nReply == SUCCESS) {
      // Both texts are closed by force before they are used as strings, so an unterminated field
      // cannot run past its array.
      info.szFile[sizeof info.szFile - 1] = '\0';
      info.szName[KIV_RINGER_NAME_CHARS - 1] = 0;
      char szName[KIV_RINGER_NAME_CHARS * 3];
      NarrowName(info.szName, szName, int(sizeof szName));
      if (IZEPLOG* pLog = Log(pMe)) {
        IZEPLOG_PrintfEx(pLog, kLogLevelNotify,
                         "Ringer created successfully: ID=%d Format=%d Name=\"%s\" File=%s",
                         int(info.id), int(info.format), szName, info.szFile);
      }
      // Stored only after the info query succeeds, so a failed creation leaves an earlier ringer's
      // id in place.
      pMe->dwRingerId = info.id;
    } else {
      LogText(pMe, "ZepRingerSecApp: error getting ringer info");
    }
  }
  Reply(pMe, kEvtCreated, nReply);
}

// Only records the error, which the driver fetches with the status command. The reply to the play
// command comes from ZepRingerSecApp_OnPlayTimer.
void ZepRingerSecApp_OnPlay(ZepRingerSecApp* pMe, uint32_t dwParam, int nErr) {
  if (IZEPLOG* pLog = Log(pMe)) {
    IZEPLOG_PrintfEx(pLog, kLogLevelNotify,
                     "ZepRingerSecApp_Callback: ARE_PLAY; dwParm=%u; nErr=%d", unsigned(dwParam),
                     nErr);
  }
  pMe->status.nPlayError = nErr;
}

// The one entry point for the manager's notifications. It counts first and then calls a handler
// only if one is pending, so the counters also cover notifications this helper did not ask for.
void ZepRingerSecApp_Callback(void* pUser, int nType, uint32_t dwParam, int nErr) {
  ZepRingerSecApp* pMe = static_cast<ZepRingerSecApp*>(pUser);
  switch (nType) {
    case ARE_NONE:
      pMe->status.nType0++;
      break;
    case ARE_PLAY:
      pMe->status.nPlay++;
      if (pMe->pfnPlay) pMe->pfnPlay(pMe, dwParam, nErr);
      break;
    case ARE_CREATE:
      pMe->status.nCreate++;
      if (pMe->pfnCreate) pMe->pfnCreate(pMe, dwParam, nErr);
      break;
    case ARE_WRITE:
      pMe->status.nType3++;
      break;
    default:
      if (nType > ARE_WRITE) pMe->status.nAbove3++;
      break;
  }
}

// Makes the objects in the order they are needed: the clipboard comes first because the log
// pointer is read from it. A missing log is not fatal, but a missing object is.
boolean ZepRingerSecApp_Start(ZepRingerSecApp* pMe) {
  IShell* pShell = pMe->base.pIShell;
  if (ISHELL_CreateInstance(pShell, KIVCLSID_CLIPBOARD, &pMe->pIClipboard) != SUCCESS ||
      !pMe->pIClipboard) {
    pMe->pIClipboard = nullptr;
    DBGPRINTF("ZEPRINGERSECAPP");
    DBGPRINTF("ZepRingerSecApp: Failed to create Clipboard instance");
    return FALSE;
  }
  IZEPLOG* pLog = nullptr;
  int nSize = int(sizeof pLog);
  // The item must be exactly one pointer in size; with any other size the helper runs without a
  // log.
  if (ICLIPBOARD_GetData(pMe->pIClipboard, "CHInstanceData", &pLog, &nSize) != SUCCESS ||
      nSize != int(sizeof pLog)) {
    pLog = nullptr;
    DBGPRINTF("ZEPRINGERSECAPP");
    DBGPRINTF("Clipboard data couldn't be retreived");
  }
  pMe->pILog = pLog;
  if (ISHELL_CreateInstance(pShell, kFileMgrClass, &pMe->pIFileMgr) != SUCCESS || !pMe->pIFileMgr) {
    pMe->pIFileMgr = nullptr;
    LogText(pMe, "ZepRingerSecApp: Unable to create instance of IFILEMGR");
    return FALSE;
  }
  if (ISHELL_CreateInstance(pShell, KIVCLSID_RINGERMGR, &pMe->pIRingerMgr) != SUCCESS ||
      !pMe->pIRingerMgr) {
    pMe->pIRingerMgr = nullptr;
    LogText(pMe, "ZepRingerSecApp: Unable to create instance of IRINGERMGR");
    return FALSE;
  }
  // Comes last, so that no notification arrives before the objects exist.
  IRINGERMGR_SetNotify(pMe->pIRingerMgr, ZepRingerSecApp_Callback, pMe);
  return TRUE;
}

// Starts a creation from the file named in the "RingerData" item. If the manager accepts it, no
// reply is sent here; ZepRingerSecApp_OnCreate or the timeout sends it.
void ZepRingerSecApp_CreateRinger(ZepRingerSecApp* pMe) {
  KivRingerInfo info;
  MEMSET(&info, 0, sizeof info);
  int nSize = int(sizeof info);
  int nStatus = ICLIPBOARD_GetData(pMe->pIClipboard, "RingerData", &info, &nSize);
  if (nStatus != SUCCESS) {
    if (IZEPLOG* pLog = Log(pMe)) {
      IZEPLOG_Printf(pLog, "Failed to get ringer info from Clipboard (error: %d)", nStatus);
    }
  } else {
    info.szFile[sizeof info.szFile - 1] = '\0';  // the name ends inside its 65 bytes
    IFile* pIFile = IFILEMGR_OpenFile(pMe->pIFileMgr, info.szFile, _OFM_READ);
    if (!pIFile) {
      nStatus = IFILEMGR_GetLastError(pMe->pIFileMgr);
      // The file is missing although the manager reports no error. Without this the status would
      // stay SUCCESS and the driver would get no reply at all.
      if (nStatus == SUCCESS) nStatus = EFAILED;
      if (IZEPLOG* pLog = Log(pMe)) {
        IZEPLOG_Printf(pLog, "ZepRingerSecApp: Failed to open file %s (error: %d)", info.szFile,
                       nStatus);
      }
    } else {
      KivWChar wszName[kNameBufferSize / 2];
      ZepRingerSecApp_MakeRingerName(info.szFile, wszName, int(sizeof wszName));
      // The handler and the timer are set before the call, because the notification may come
      // before CreateRinger returns and must find both.
      pMe->pfnCreate = ZepRingerSecApp_OnCreate;
      ISHELL_SetTimer(pMe->base.pIShell, kCreateTimeoutMs, ZepRingerSecApp_OnTimeout, pMe);
      nStatus = IRINGERMGR_CreateRinger(pMe->pIRingerMgr, wszName, info.format, pIFile);
      if (nStatus != SUCCESS) {
        ISHELL_CancelTimer(pMe->base.pIShell, ZepRingerSecApp_OnTimeout, pMe);
        if (IZEPLOG* pLog = Log(pMe)) {
          IZEPLOG_Printf(pLog, "ZepRingerSecApp: Failed to create ringer: %s", info.szFile);
        }
      }
      IFILE_Release(pIFile);
    }
  }
  // Every failure above ends here: the pending mark is dropped, so a stray notification is not
  // answered, and one reply carries the error.
  if (nStatus != SUCCESS) {
    pMe->pfnCreate = nullptr;
    Reply(pMe, kEvtCreated, nStatus);
  }
}

void ZepRingerSecApp_OnPlayTimer(void* pData) {
  ZepRingerSecApp* pMe = static_cast<ZepRingerSecApp*>(pData);
  pMe->pfnPlay = nullptr;  // answered: a later timeout must not answer it again
  Reply(pMe, kEvtPlayed, SUCCESS);
}

// Plays the ringer this helper created. A refusal is answered at once; otherwise the driver hears
// after 2 seconds that the play was accepted, whatever the notification said.
void ZepRingerSecApp_PlayRinger(ZepRingerSecApp* pMe) {
  int nStatus;
  if (pMe->dwRingerId == 0) {
    LogText(pMe, "ZepRingerSecApp: No ringer created by this app");
    nStatus = EFAILED;
  } else {
    // Set before the call, so that a notification sent from inside Play still has its error
    // recorded.
    pMe->pfnPlay = ZepRingerSecApp_OnPlay;
    nStatus = IRINGERMGR_Play(pMe->pIRingerMgr, pMe->dwRingerId, 0, 0, 0);
    if (nStatus != SUCCESS) {
      pMe->pfnPlay = nullptr;
      if (IZEPLOG* pLog = Log(pMe)) {
        IZEPLOG_Printf(pLog, "ZepRingerSecApp: IRINGERMGR_Play (error=%d)", nStatus);
      }
    }
  }
  if (nStatus != SUCCESS) {
    Reply(pMe, kEvtPlayed, nStatus);
    return;
  }
  ISHELL_SetTimer(pMe->base.pIShell, kPlayReplyMs, ZepRingerSecApp_OnPlayTimer, pMe);
}

void ZepRingerSecApp_SendNotifyStatus(ZepRingerSecApp* pMe) {
  // Closes the pending play: later play notifications are counted, but nPlayError no longer
  // changes.
  pMe->pfnPlay = nullptr;
  int r = ICLIPBOARD_SetData(pMe->pIClipboard, "NtfyStatus", &pMe->status, int(sizeof pMe->status));
  if (r != SUCCESS) {
    if (IZEPLOG* pLog = Log(pMe))
      IZEPLOG_Printf(pLog, "Failed to set Clipboard data (error: %d)", r);
  }
  // Sent after the item is written, so the driver finds the counters when it gets the event.
  Reply(pMe, kEvtStatusSet, r);
}

void ZepRingerSecApp_StopRinger(ZepRingerSecApp* pMe) {
  int r = IRINGERMGR_Stop(pMe->pIRingerMgr);
  if (r != SUCCESS) {
    if (IZEPLOG* pLog = Log(pMe))
      IZEPLOG_Printf(pLog, "ZepRingerSecApp: IRINGERMGR_Stop (error=%d)", r);
  }
  Reply(pMe, kEvtStopped, r);
}

// Removes every ringer whose name starts with "SEC". With A, SECx and SECy listed, it removes
// SECx, starts over, removes SECy, starts over and ends at A with SUCCESS. If no such ringer is
// found, the result is EFAILED.
int ZepRingerSecApp_RemoveSecRingers(ZepRingerSecApp* pMe) {
  if (!pMe->pIRingerMgr) {
    LogText(pMe, "IRingerMgr is NULL - no ringers to remove");
    return SUCCESS;
  }
  int nResult = IRINGERMGR_EnumStart(pMe->pIRingerMgr);
  if (nResult != SUCCESS) return nResult;
  boolean bRemoved = FALSE;
  uint32_t dwLastRemoved = 0;
  KivRingerInfo info;
  MEMSET(&info, 0, sizeof info);
  while (IRINGERMGR_EnumNext(pMe->pIRingerMgr, &info)) {
    info.szName[KIV_RINGER_NAME_CHARS - 1] = 0;
    if (info.szName[0] != 'S' || info.szName[1] != 'E' || info.szName[2] != 'C') continue;
    if (bRemoved && info.id == dwLastRemoved) {
      // Reported removed, yet listed again: going on would never end.
      nResult = EFAILED;
      break;
    }
    char szName[KIV_RINGER_NAME_CHARS * 3];
    NarrowName(info.szName, szName, int(sizeof szName));
    if (IZEPLOG* pLog = Log(pMe)) IZEPLOG_Printf(pLog, "Removing %s", szName);
    // A ringer that cannot be removed is passed over. The last pass, in which nothing is removed,
    // meets it again, so its error is still the one returned.
    nResult = IRINGERMGR_Remove(pMe->pIRingerMgr, info.id);
    if (nResult == SUCCESS) {
      bRemoved = TRUE;
      dwLastRemoved = info.id;
      // A removal changes the list being walked, so the enumeration is restarted instead of
      // continued.
      nResult = IRINGERMGR_EnumStart(pMe->pIRingerMgr);  // from the beginning again
      if (nResult != SUCCESS) break;
    }
  }
  if (!bRemoved && nResult == SUCCESS) nResult = EFAILED;
  return nResult;
}

void ZepRingerSecApp_RemoveRingers(ZepRingerSecApp* pMe) {
  int r = ZepRingerSecApp_RemoveSecRingers(pMe);
  if (r != SUCCESS) {
    if (IZEPLOG* pLog = Log(pMe))
      IZEPLOG_Printf(pLog, "ZepRingerSecApp: IRINGERMGR_Remove (error=%d)", r);
  }
  Reply(pMe, kEvtRemoved, r);
}

boolean ZepRingerSecApp_HandleEvent(IApplet* pApplet, KivEvent evt, uint16_t, KivEventParam) {
  ZepRingerSecApp* pMe = Me(pApplet);
  switch (evt) {
    case EVT_APP_STOP:
    case EVT_APP_SUSPEND:
    case EVT_APP_RESUME:
      return TRUE;
    case EVT_APP_START_BACKGROUND:
      // A repeated start event after a success only sends the reply again and makes no second set
      // of objects.
      if (!pMe->bStarted) pMe->bStarted = ZepRingerSecApp_Start(pMe);
      Reply(pMe, kEvtStarted, pMe->bStarted ? 0 : 1);
      return TRUE;
    case kEvtClose:
      ISHELL_CloseApplet(pMe->base.pIShell, FALSE);
      return TRUE;
    case kEvtCreate:
    case kEvtPlay:
    case kEvtStatus:
    case kEvtStop:
    case kEvtRemove:
      break;
    default:
      return FALSE;
  }
  if (!pMe->bStarted) {
    // Without a successful start the helper's objects are missing: every command fails.
    Reply(pMe, uint16_t(evt + 1), 1);
    return TRUE;
  }
  switch (evt) {
    case kEvtCreate:
      ZepRingerSecApp_CreateRinger(pMe);
      break;
    case kEvtPlay:
      ZepRingerSecApp_PlayRinger(pMe);
      break;
    case kEvtStatus:
      ZepRingerSecApp_SendNotifyStatus(pMe);
      break;
    case kEvtStop:
      ZepRingerSecApp_StopRinger(pMe);
      break;
    // Only kEvtRemove can get here, since the first switch has let just the five commands through.
    default:
      ZepRingerSecApp_RemoveRingers(pMe);
      break;
  }
  return TRUE;
}

// Timers and notifications are switched off first, so nothing calls into the applet while it is
// taken apart. The ringers must go before the manager is released, and the log pointer is cleared
// last because the removal still writes to it.
void ZepRingerSecApp_FreeAppData(IApplet* pApplet) {
  ZepRingerSecApp* pMe = Me(pApplet);
  DBGPRINTF("ZepRingerSecApp_FreeAppData");
  ISHELL_CancelTimer(pMe->base.pIShell, ZepRingerSecApp_OnTimeout, pMe);
  ISHELL_CancelTimer(pMe->base.pIShell, ZepRingerSecApp_OnPlayTimer, pMe);
  pMe->pfnPlay = nullptr;
  pMe->pfnCreate = nullptr;
  if (pMe->pIRingerMgr) {
    IRINGERMGR_SetNotify(pMe->pIRingerMgr, nullptr, nullptr);
    ZepRingerSecApp_RemoveSecRingers(pMe);
    IRINGERMGR_Release(pMe->pIRingerMgr);
    pMe->pIRingerMgr = nullptr;
  }
  if (pMe->pIClipboard) ICLIPBOARD_Release(pMe->pIClipboard);
  if (pMe->pIFileMgr) IFILEMGR_Release(pMe->pIFileMgr);
  pMe->pIClipboard = nullptr;
  pMe->pIFileMgr = nullptr;
  pMe->pILog = nullptr;
}

// Sets the fields after base; base itself is left alone because KivApplet_New has already filled
// it.
void ZepRingerSecApp_InitAppData(ZepRingerSecApp* pMe) {
  pMe->pIRingerMgr = nullptr;
  pMe->pIFileMgr = nullptr;
  pMe->pIClipboard = nullptr;
  pMe->pILog = nullptr;
  pMe->dwRingerId = 0;
  MEMSET(&pMe->status, 0, sizeof pMe->status);
  // Not SUCCESS, so a status read before any play notification does not look like a play without
  // error.
  pMe->status.nPlayError = 1;
  pMe->pfnPlay = nullptr;
  pMe->pfnCreate = nullptr;
  pMe->bStarted = FALSE;
}

}  // namespace

extern "C" {

int ZepRingerSecApp_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule, void** ppObj) {
  DBGPRINTF("Module loaded in memory: 0x%x", unsigned(cls));
  if (ppObj) *ppObj = nullptr;
  if (cls != kHelperClass || !ppObj) return EFAILED;
  IApplet* pApplet = nullptr;
  // The size covers the whole struct, not just the applet record, because the helper's own fields
  // live in the same block.
  if (!KivApplet_New(int16_t(sizeof(ZepRingerSecApp)), cls, pIShell, pIModule, &pApplet,
                     ZepRingerSecApp_HandleEvent, ZepRingerSecApp_FreeAppData)) {
    return EFAILED;
  }
  ZepRingerSecApp_InitAppData(Me(pApplet));
  *ppObj = pApplet;
  return SUCCESS;
}

// The module object hands every class to the helper's factory.
int ZepAppFrame_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule, void** ppObj) {
  return ZepRingerSecApp_CreateInstance(cls, pIShell, pIModule, ppObj);
}

}  // extern "C"
