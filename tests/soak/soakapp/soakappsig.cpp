// The soak applet's signal listeners: the pointer log read in Record mode, the window history
// watched in Random mode, and the UI-unchanged timer.
#include "soakapp.h"

// Carries signals from the pointer log and the window history to functions that take the SoakApp
// record. Both listeners share one counted handler object, which forwards a signal only while it
// still points at the record. Pointer data arrives in pieces, so the read position lives in the
// record and is taken up again at the next signal; a complete record gets a new time and goes to
// the events log. A window change restarts a timer, and that timer running out ends the run.
// Teardown detaches the signals first and cuts the handler off from the record last.
struct SoakSignalHandler {
  const ISignalHandlerVtbl* pvt;
  uint32_t nRefs;
  SoakApp* pApp;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(SoakSignalHandler) == 12, "the signal handler object is 12 bytes");
#endif

namespace {

// The cast works because the vtable pointer is the first member, so the interface pointer and the
// object share one address.
SoakSignalHandler* Self(ISignalHandler* po) { return reinterpret_cast<SoakSignalHandler*>(po); }

uint32_t HandlerAddRef(ISignalHandler* po) { return ++Self(po)->nRefs; }

// Returns the references left; at zero the object frees itself, so the caller must not touch it
// afterwards.
uint32_t HandlerRelease(ISignalHandler* po) {
  SoakSignalHandler* me = Self(po);
  if (--me->nRefs) return me->nRefs;
  FREE(me);
  return 0;
}

// Both known ids give this same object with one more reference, which the caller has to release.
// Another id clears *ppo and returns 20.
int HandlerQueryInterface(ISignalHandler* po, KivClsId id, void** ppo) {
  if (id == KIVIID_IQI || id == KIVIID_ISignalHandler) {
    HandlerAddRef(po);
    *ppo = po;
    return 0;
  }
  *ppo = nullptr;
  return 20;
}

int HandlerNotify(ISignalHandler* po, PFNSIGNAL pfn, void* data) {
  // ReleaseHandler clears pApp, so a late signal stops here before pfn can run on a record that is
  // shutting down.
  if (!Self(po)->pApp) return 1;
  pfn(data);
  return 0;
}

const ISignalHandlerVtbl kHandlerVtbl = {HandlerAddRef, HandlerRelease, HandlerQueryInterface,
                                         HandlerNotify};

IShell* Shell(SoakApp* me) { return me->a.pIShell; }

void ReleaseHandler(SoakApp* me) {
  if (!me->pSignalHandler) return;
  // The record lets go of the handler: a signal that still holds it calls no more into the
  // record (its callbacks answer 1 without running).
  SoakSignalHandler* h = me->pSignalHandler;
  // Cleared first, so a second call returns at the guard above.
  me->pSignalHandler = nullptr;
  h->pApp = nullptr;
  // One release for each reference the record took: CreateSignalHandler counts 1 and
  // soakapp_CreateWindowHistoryListener adds 1 when the handler already exists. With both
  // listeners made that is 2, so the loop releases twice. References held by signals are not
  // counted here.
  int held = me->nHandlerHeld ? me->nHandlerHeld : 1;
  me->nHandlerHeld = 0;
  while (held-- > 0) HandlerRelease(reinterpret_cast<ISignalHandler*>(h));
}

// Detaches the signal before the port goes, then drops a half-read body and sets the reader back
// to expecting a length word. Fields already null are skipped, so it can run more than once.
void ReleasePointerLog(SoakApp* me) {
  if (me->pPointerSignalCtl) {
    ISIGNALCTL_Detach(me->pPointerSignalCtl);
    ISIGNALCTL_Release(me->pPointerSignalCtl);
    me->pPointerSignalCtl = nullptr;
  }
  if (me->pPointerLog) {
    IPort1_Release(me->pPointerLog);
    me->pPointerLog = nullptr;
  }
  FREEIF(me->pRecord);
  me->nReadState = 1;
  me->nReceived = 0;
  me->nBodyLength = 0;
}

void ReleaseWindowHistory(SoakApp* me) {
  if (me->pHistorySignalCtl) {
    ISIGNALCTL_Detach(me->pHistorySignalCtl);
    ISIGNALCTL_Release(me->pHistorySignalCtl);
    me->pHistorySignalCtl = nullptr;
  }
  if (me->pChangeReg) {
    IKivQI_Release(me->pChangeReg);
    me->pChangeReg = nullptr;
  }
  if (me->pWindowHistory) {
    IWindowHistory_Release(me->pWindowHistory);
    me->pWindowHistory = nullptr;
  }
}

// Writes exactly eight digits from the last place backwards and adds no terminator, so it can
// overwrite digits inside a longer text. 0x1A2B becomes 00001A2B.
void WriteHex8(char* at, uint32_t v) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 7; i >= 0; --i) {
    at[i] = kDigits[v & 0xF];
    v >>= 4;
  }
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Called when a read would block. Enabling the control again asks for the next signal; if the last
// record was a pen-up, the touch is closed in the events log and the next record starts a new time
// base.
void PortEmpty(SoakApp* me) {
  if (me->pPointerSignalCtl) ISIGNALCTL_Enable(me->pPointerSignalCtl);
  if (me->bLastWasPenUp) {
    if (me->pEventsLog) IAppLogExt_Puts(me->pEventsLog, "TOUCHEND");
    me->bNewTimeBase = 1;
  }
}

// The caller must return right after this: ending the run may release the port and the record
// buffer.
void PointerFault(SoakApp* me, const char* reason) {
  DBGPRINTF("%s", reason);
  soakapp_AbortRun(me, reason);
}

// Logs one complete record held in the record buffer (the body, behind the length word).
// FALSE when the record is not one the reader can trust.
boolean LogRecord(SoakApp* me) {
  // The body starts with 12 bytes, low byte first: time stamp at 0, class at 4, event at 8, text
  // length at 10. The text follows at 12.
  const uint8_t* body = me->pRecord;
  const uint32_t timeStamp = Le32(body);
  const uint32_t cls = Le32(body + 4);
  const uint16_t event = static_cast<uint16_t>(body[8] | body[9] << 8);
  const uint16_t textLen = static_cast<uint16_t>(body[10] | body[11] << 8);
  char* text = reinterpret_cast<char*>(me->pRecord + 12);
  // Cannot wrap below zero, as the reader accepts only totals of 16 or more, which leaves a body
  // of at least 12. A total of 16 gives room 0 and is refused below.
  const uint32_t room = me->nBodyLength - 12;
  // The text must end inside the body and hold its time digits (characters 27 to 34).
  uint32_t len = 0;
  while (len < room && text[len]) ++len;
  // A len equal to room means no zero byte was found; refusing it keeps the %s prints below inside
  // the body.
  if (len >= room || len < 35 || textLen > room) return FALSE;
  DBGPRINTF("Event: TS: %u cls: 0x%x", timeStamp, cls);
  DBGPRINTF("Event: 0x%x wParam: 0x%x dwParam: %s", event, textLen, text);
  const uint32_t raw = soakapp_HexToInt(text + 27, 8);
  // The first record after a pause takes the current clock; later ones add the distance between
  // raw times, so the spacing inside a touch is kept. With base 5000, last raw 0x100 and raw
  // 0x120, the new base is 5032. Unsigned arithmetic keeps the distance right when the raw time
  // wraps.
  if (me->bNewTimeBase) {
    me->bNewTimeBase = 0;
    me->dwTimeBase = GETTIMEMS();
  } else {
    me->dwTimeBase = me->dwTimeBase + raw - me->dwLastRawTime;
  }
  me->dwLastRawTime = raw;
  const uint32_t span = textLen < len ? textLen : len;
  char* t = static_cast<char*>(MEMSTR(text, "time=", span));
  // The 13 is five characters of "time=" plus eight digits, all of which must lie before the
  // terminator. Found at 22, the digits fill 27 to 34 and len must be at least 35.
  if (t && static_cast<uint32_t>(t - text) + 13 <= len) WriteHex8(t + 5, me->dwTimeBase);
  if (me->pEventsLog) IAppLogExt_Printf(me->pEventsLog, "TOUCH:%3x,%s", event, text);
  me->bLastWasPenUp = event == EVT_PEN_UP ? 1 : 0;
  return TRUE;
}

// A signal through the record's signal handler that calls fn with the record; its control goes
// to *ctl. NULL (logged, *ctl cleared) when the factory or the signal cannot be made.
ISignal* HandlerSignal(SoakApp* me, void (*fn)(SoakApp*), ISignalCtl** ctl) {
  ISignalFactory* factory = nullptr;
  if (ISHELL_CreateInstance(Shell(me), KIVCLSID_SignalFactory, &factory) != SUCCESS || !factory) {
    DBGPRINTF("CI KIVCLSID_SignalFactory fails");
    return nullptr;
  }
  ISignal* signal = nullptr;
  // The handler receives fn and the record back when the signal fires. The signal returned belongs
  // to the caller, who releases it once it is registered.
  int r = ISignalFactory_CreateSignal(
      factory, reinterpret_cast<ISignalHandler*>(me->pSignalHandler), fn, me, &signal, ctl);
  // Released before the result is checked, so success and failure both let the factory go.
  ISignalFactory_Release(factory);
  if (r != SUCCESS || !signal) {
    *ctl = nullptr;
    DBGPRINTF("ISignalFactory_CreateSignal fails");
    return nullptr;
  }
  return signal;
}

}  // namespace

extern "C" {

int CreateSignalHandler(SoakApp* me) {
  SoakSignalHandler* h = static_cast<SoakSignalHandler*>(MALLOC(sizeof(SoakSignalHandler)));
  if (!h) return 2;
  h->pvt = &kHandlerVtbl;
  h->nRefs = 1;
  h->pApp = me;
  me->pSignalHandler = h;
  me->nHandlerHeld = 1;
  return 0;
}

// Returns 1 on failure and leaves what was already made in the record, where
// soakapp_ReleaseListeners finds it. Call it only with no pointer log open, because the fields are
// overwritten without a release.
int soakapp_CreateTouchEventListener(SoakApp* me) {
  if (ISHELL_CreateInstance(Shell(me), KIVCLSID_PointerLog, &me->pPointerLog) != SUCCESS ||
      !me->pPointerLog) {
    me->pPointerLog = nullptr;
    DBGPRINTF("CI of KIVCLSID_PointerLog fails");
    return 1;
  }
  me->nReadState = 1;
  me->pRecord = nullptr;
  me->nBodyLength = 0;
  me->nReceived = 0;
  if (!me->pSignalHandler && CreateSignalHandler(me) != 0) {
    DBGPRINTF("CreateSignalHandler fails");
    return 1;
  }
  ISignal* signal = HandlerSignal(me, soakapp_OnPointerLogSignal, &me->pPointerSignalCtl);
  if (!signal) return 1;
  int r = IPort1_Readable(me->pPointerLog, signal);
  ISIGNAL_Release(signal);
  if (r != SUCCESS) {
    DBGPRINTF("IPort1_Readable fails");
    return 1;
  }
  return 0;
}

// Read state 1 collects the four-byte length word; 2 and 3 both collect the body, 3 after a short
// read. The loop takes as many records as are ready and leaves when the port is empty, a read
// comes up short, a fault occurs or the run is ending.
void soakapp_OnPointerLogSignal(SoakApp* me) {
  DBGPRINTF("Received signal");
  while (me->pPointerLog && !me->bEnding) {
    if (me->nReadState == 1) {
      int got = 0;
      int r = IPort1_Read(me->pPointerLog, me->lengthBytes + me->nReceived,
                          static_cast<int>(4 - me->nReceived), &got);
      if (r == KIV_PORT_WOULDBLOCK) {
        PortEmpty(me);
        return;
      }
      if (r != 0 || got < 0 || static_cast<uint32_t>(got) > 4 - me->nReceived) {
        PointerFault(me, "Pointer log read error");
        return;
      }
      me->nReceived += static_cast<uint32_t>(got);
      if (me->nReceived < 4) {
        // Part of the length word: the rest comes with a later signal.
        if (me->pPointerSignalCtl) ISIGNALCTL_Enable(me->pPointerSignalCtl);
        return;
      }
      const uint32_t total = Le32(me->lengthBytes);
      // The total includes the length word itself, so 16 is that word plus the 12-byte header. A
      // total of 60 gives a body of 56 bytes.
      if (total < 16 || total > SOAK_POINTER_RECORD_MAX) {
        PointerFault(me, "Pointer log record length out of range");
        return;
      }
      me->pRecord = static_cast<uint8_t*>(MALLOC(total - 4));
      if (!me->pRecord) {
        DBGPRINTF("Error");
        PointerFault(me, "Pointer log record cannot be allocated");
        return;
      }
      me->nReadState = 2;
      me->nBodyLength = total - 4;
      // The same counter now counts body bytes, so it has to restart from zero.
      me->nReceived = 0;
    }
    const uint32_t want = me->nBodyLength - me->nReceived;
    int got = 0;
    int r = IPort1_Read(me->pPointerLog, me->pRecord + me->nReceived, static_cast<int>(want), &got);
    if (r == KIV_PORT_WOULDBLOCK) {
      PortEmpty(me);
      return;
    }
    if (r != 0 || got < 0 || static_cast<uint32_t>(got) > want) {
      PointerFault(me, "Pointer log read error");
      return;
    }
    // Keeps the position for the next signal: with 20 of 56 bytes received, the next read asks for
    // 36 at offset 20.
    if (static_cast<uint32_t>(got) < want) {
      me->nReadState = 3;
      me->nReceived += static_cast<uint32_t>(got);
      if (me->pPointerSignalCtl) ISIGNALCTL_Enable(me->pPointerSignalCtl);
      return;
    }
    if (!LogRecord(me)) {
      PointerFault(me, "Pointer log record damaged");
      return;
    }
    FREEIF(me->pRecord);
    me->nReadState = 1;
    me->nBodyLength = 0;
    me->nReceived = 0;
  }
}

int soakapp_CreateWindowHistoryListener(SoakApp* me) {
  if (ISHELL_CreateInstance(Shell(me), KIVCLSID_WindowHistory, &me->pWindowHistory) != SUCCESS ||
      !me->pWindowHistory) {
    me->pWindowHistory = nullptr;
    DBGPRINTF("CI of KIVCLSID_WindowHistory fails");
    return 1;
  }
  if (me->pSignalHandler) {
    // The handler exists already, so the record takes a second reference and counts it for
    // ReleaseHandler.
    HandlerAddRef(reinterpret_cast<ISignalHandler*>(me->pSignalHandler));
    me->nHandlerHeld += 1;
  } else if (CreateSignalHandler(me) != 0) {
    DBGPRINTF("CreateSignalHandler fails");
    return 1;
  }
  ISignal* signal = HandlerSignal(me, soakapp_OnWindowHistoryChange, &me->pHistorySignalCtl);
  if (!signal) return 1;
  int r = IWindowHistory_OnChange(me->pWindowHistory, "", signal, &me->pChangeReg);
  ISIGNAL_Release(signal);
  if (r != SUCCESS) {
    me->pChangeReg = nullptr;
    DBGPRINTF("IWindowHistory_OnChange fails");
    return 1;
  }
  return 0;
}

void soakapp_OnWindowHistoryChange(SoakApp* me) {
  DBGPRINTF("Window History is called");
  // After the unchanged verdict or during the ending the timer must not be armed again.
  if (me->bUIUnchanged || me->bEnding || !me->pWindowHistory) return;
  // Restarting the timer makes it measure quiet time only: with a duration of 60000 and changes at
  // 0 and 40000, it fires at 100000.
  ISHELL_CancelTimer(Shell(me), soakapp_UIUnchangeDetect, me);
  ISHELL_SetTimer(Shell(me), static_cast<int32_t>(me->dwUIUnchangeDuration),
                  soakapp_UIUnchangeDetect, me);
  char line[160];
  int count = 0;
  uint32_t* ids = nullptr;
  char* value = nullptr;
  int size = 0;
  // Each value is asked for twice, first for its size and then into a buffer of that size. The
  // first step that fails picks the text to log, and both buffers are freed at the end whichever
  // branch ran.
  if (IWindowHistory_GetWinIDs(me->pWindowHistory, "", nullptr, 0, &count) != SUCCESS) {
    SNPRINTF(line, sizeof line, "WH GetWinIDs fail");
  } else if (count <= 0) {
    SNPRINTF(line, sizeof line, "WH GetWinIDs LenReq not greater than zero");
  } else if (!(ids = static_cast<uint32_t*>(MALLOC(static_cast<uint32_t>(count) * 4)))) {
    SNPRINTF(line, sizeof line, "Can't alloc %d for pWinIDList", count);
  } else if (IWindowHistory_GetWinIDs(me->pWindowHistory, "", ids, count, &count) != SUCCESS) {
    SNPRINTF(line, sizeof line, "WH2 GetWinIDs fail");
  } else if (IWindowHistory_GetWinInfo(me->pWindowHistory, ids[0], "appclsid", nullptr, 0, &size) !=
             SUCCESS) {
    SNPRINTF(line, sizeof line, "WH GetWinInfo fail");
  } else if (size <= 0) {
    SNPRINTF(line, sizeof line, "WH GetWinInfo LenReq not greater than zero");
  } else if (!(value = static_cast<char*>(MALLOC(static_cast<uint32_t>(size))))) {
    SNPRINTF(line, sizeof line, "Can't alloc %d for pszClsID", size);
  } else {
    int got = size;
    if (IWindowHistory_GetWinInfo(me->pWindowHistory, ids[0], "appclsid", value, size, &got) !=
        SUCCESS) {
      SNPRINTF(line, sizeof line, "WH2 GetWinInfo fail");
    } else {
      // The value is text within the size it was said to need.
      value[size - 1] = 0;
      SNPRINTF(line, sizeof line, "Top-most winID: %d, its clsID: %s", ids[0], value);
    }
  }
  DBGPRINTF("%s", line);
  if (me->pMainLog) IAppLogExt_Printf(me->pMainLog, "%s", line);
  FREEIF(ids);
  FREEIF(value);
}

void soakapp_UIUnchangeDetect(SoakApp* me) {
  DBGPRINTF("soakapp_UIUnchangeDetect");
  // Set before anything is released, so a window change arriving now returns early. Later calls to
  // soakapp_ReleaseListeners find these fields null and skip them.
  me->bUIUnchanged = 1;
  ReleaseWindowHistory(me);
  ReleaseHandler(me);
  soakapp_EndRun(me);
}

uint32_t soakapp_HexToInt(const char* text, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    const char c = text[i];
    // Setting bit 0x20 folds capitals to small letters: 'A' becomes 97, less 87 is 10, and "1F"
    // gives 31. The characters are not checked, so the caller must pass hex digits; eight of them
    // fill the 32 bits.
    const int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) - 87;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

void soakapp_ReleaseListeners(SoakApp* me) {
  ReleasePointerLog(me);
  ReleaseWindowHistory(me);
  ReleaseHandler(me);
}

}  // extern "C"
