// The audio concurrency module: class factory and hooks, the controller's init and free, the test
// list, the SetPriority cases and the waits-on controller (a state machine over the agents'
// status events).
#include "ZepAcm.h"

#include "KivAppControl.h"
#include "KivAudioResource.h"
#include "KivHelper.h"
#include "KivShell.h"
#include "ZepLog.h"

using namespace zepacm;

namespace {

// Agent states of a waits-on case.
enum : int32_t {
  // One set of states serves both agents, but they take different paths. A goes from starting to
  // running, then preempted, then running again. B jumps from starting straight to kRunningAgain
  // when it reports its start. Both at kDone means no waits-on case is active.
  kIdle = 0,
  kStarting = 1,
  kRunning = 2,
  kStopping = 3,
  kPreempted = 4,
  kRunningAgain = 5,
  kDone = 6,
};

// These index nState, and they are also the values expected in wParam of a status event to tell
// which agent sent it.
enum : int32_t { kAgentA = 0, kAgentB = 1 };

// Controller state for the whole module; one waits-on case at a time uses it. The base object must
// stay the first member, because Me() reinterprets the ZepExtObject pointer as this struct.
struct ZEPACMTest {
  ZepExtObject base;
  int32_t nState[2];  // A state, B state
  uint16_t wOpA;
  uint16_t wOpB;
  uint32_t dwPriTypeA;
  uint32_t dwPriTypeB;
  // Index into kTimers of the timer now armed, or 0 when none is. One field is enough because
  // setting a timer first cancels the one before.
  int32_t nTimerKind;
  // What the concurrency verdict needs besides the states: whether B reported its start and
  // whether A completed before B was started (then the two never ran at once).
  uint8_t bBStarted;
  // Needed because such an A keeps state kRunning, which alone looks the same as an A that is
  // still playing.
  uint8_t bAEndedBeforeB;
};

// Six SetPriority cases plus eleven waits-on cases. It sizes kCases and is also the count used to
// allocate the entries, so a new case needs a new row there and a higher number here. A number
// that is too high would leave zero-filled rows with a null name.
constexpr int kTestCount = 17;
constexpr int32_t kPriority = -3;

ZEPACMTest* Me(ZepExtObject* p) { return reinterpret_cast<ZEPACMTest*>(p); }
IShell* Shell(ZEPACMTest* pMe) { return pMe->base.pIShell; }
IZEPLOG* Log(ZEPACMTest* pMe) { return pMe->base.pILog; }

// ------------------------------------------------------------------------------ timers

void ZEPACM_OnStartATimeout(ZEPACMTest* pMe);
void ZEPACM_OnStartB(ZEPACMTest* pMe);
void ZEPACM_OnStartBTimeout(ZEPACMTest* pMe);
void ZEPACM_OnStopBTimeout(ZEPACMTest* pMe);
void ZEPACM_OnStopATimeout(ZEPACMTest* pMe);
void ZEPACM_OnEndCase(ZEPACMTest* pMe);

struct TimerRow {
  int32_t ms;
  void (*handler)(ZEPACMTest*);
};
// The row number is the timer kind, so the order must match the literals passed to
// ZEPACM_SetTimer. 1 limits A's start, 2 lets A play for 12288 ms before B is started, 3 limits
// B's start and the preemption of A, 4 limits B's completion and A's resumption, 5 limits A's
// completion, and 6 limits the wait for the stop answers. Row 0 stands for no timer.
const TimerRow kTimers[7] = {{0, nullptr},
                             {60000, ZEPACM_OnStartATimeout},
                             {12288, ZEPACM_OnStartB},
                             {60000, ZEPACM_OnStartBTimeout},
                             {60000, ZEPACM_OnStopBTimeout},
                             {60000, ZEPACM_OnStopATimeout},
                             {5000, ZEPACM_OnEndCase}};

// Does nothing but reset the field when no timer is armed. The kind goes back to 0 even if the
// shell refuses the cancel. Timer handlers clear the field themselves first, since a timer that
// has fired has nothing left to cancel.
void ZEPACM_CancelTimer(ZEPACMTest* pMe) {
  int32_t kind = pMe->nTimerKind;
  if (kind > 0 && kind <= 6) {
    int r = ISHELL_CancelTimer(Shell(pMe), kTimers[kind].handler, pMe);
    if (r != SUCCESS) DBGPRINTF("Couldn't cancel timer %d (nErr = 0x%X)", kind, r);
  }
  pMe->nTimerKind = 0;
}

// Replaces whatever timer was armed. The kind is stored only after the shell accepts the timer, so
// a failed call leaves 0 and a later cancel skips it. The kind is not range-checked here: callers
// must pass 1 to 6.
void ZEPACM_SetTimer(ZEPACMTest* pMe, int32_t kind) {
  ZEPACM_CancelTimer(pMe);
  int r = ISHELL_SetTimer(Shell(pMe), kTimers[kind].ms, kTimers[kind].handler, pMe);
  if (r != SUCCESS) {
    DBGPRINTF("Couldn't set timer %d (nErr = 0x%X)", kind, r);
    return;
  }
  pMe->nTimerKind = kind;
}

// ------------------------------------------------------------------------------ sends

boolean Send(ZEPACMTest* pMe, KivClsId cls, KivEvent evt, uint16_t wp, uint32_t dwp) {
  // Compares with TRUE exactly, so another nonzero result counts as not delivered.
  return ISHELL_SendEvent(Shell(pMe), cls, evt, wp, dwp) == TRUE;
}

// Closes a waits-on case and lets the test runner go on. Callers first put both states at kDone,
// so that events arriving later are ignored by ZEPACM_HandleEvent.
void EndCase(ZEPACMTest* pMe) {
  ZEPACM_CancelTimer(pMe);
  IZEPLOG_End(Log(pMe));
  IZEPEXT_ResumeTest(&pMe->base);
}

// Logs the verdict, at level 1 for a pass and 2 for a failure, and then winds the agents down. The
// case ends at once if both are done; otherwise it ends when the last stop answer arrives or when
// timer 6 fires.
void ZEPACM_Finish(ZEPACMTest* pMe, boolean pass, const char* text) {
  IZEPLOG_PrintfLevel(Log(pMe), pass ? 1 : 2, "%s", text);
  // An idle B was not started, so it has nothing to stop and no answer to wait for.
  if (pMe->nState[kAgentB] == kIdle) pMe->nState[kAgentB] = kDone;
  if (pMe->nState[kAgentA] == kDone && pMe->nState[kAgentB] == kDone) {
    EndCase(pMe);
    return;
  }
  // Armed before the stops are sent: an answer inside a send can reach EndCase, which cancels this
  // timer. Arming it afterwards would leave it running beyond the end of the case.
  ZEPACM_SetTimer(pMe, 6);
  // The states are set before each send: the answer may come inside it.
  if (pMe->nState[kAgentA] != kDone) {
    pMe->nState[kAgentA] = kStopping;
    int r = ISHELL_SendEvent(Shell(pMe), kAgentAClass, kEvtStop, 0, 0);
    if (r != TRUE) {
      IZEPLOG_Printf(Log(pMe), "Couldn't send event to TestACMA to stop operation (nErr = 0x%X)",
                     r);
    }
  }
  // Read afresh after A's stop was sent, because events handled inside that send may have changed
  // the states.
  if (pMe->nState[kAgentB] != kDone) {
    pMe->nState[kAgentB] = kStopping;
    int r = ISHELL_SendEvent(Shell(pMe), kAgentBClass, kEvtStop, 0, 0);
    if (r != TRUE) {
      IZEPLOG_Printf(Log(pMe), "Couldn't send event to TestACMB to stop operation (nErr = 0x%X)",
                     r);
    }
  }
}

void ZEPACM_OnStartATimeout(ZEPACMTest* pMe) {
  pMe->nTimerKind = 0;
  DBGPRINTF("ZEPACM: Start-A timeout elapsed. nState[0,1] = %d, %d", pMe->nState[0],
            pMe->nState[1]);
  ZEPACM_Finish(pMe, FALSE, "Timeout waiting for A to start");
}

// Runs 12288 ms after A reported its start. State and timer are set before the send, since B may
// report its start, or A its preemption, before the send returns.
void ZEPACM_OnStartB(ZEPACMTest* pMe) {
  pMe->nTimerKind = 0;
  DBGPRINTF("ZEPACM: Starting TestACMB. nState[0,1] = %d, %d", pMe->nState[0], pMe->nState[1]);
  pMe->nState[kAgentB] = kStarting;
  ZEPACM_SetTimer(pMe, 3);
  DBGPRINTF("ZEPACM: Sending event to B to start test.");
  if (!Send(pMe, kAgentBClass, kEvtStartResumable, pMe->wOpB, pMe->dwPriTypeB)) {
    // Back to idle, so that ZEPACM_Finish marks B done instead of sending it a stop; A alone is
    // then stopped.
    pMe->nState[kAgentB] = kIdle;
    ZEPACM_Finish(pMe, FALSE, "Couldn't send event to B to start operation");
  }
}

// Timer 3 keeps running after B's start as long as A is not preempted, so this is also the normal
// end of a case where both play together. B may already have completed by then.
void ZEPACM_OnStartBTimeout(ZEPACMTest* pMe) {
  pMe->nTimerKind = 0;
  DBGPRINTF("ZEPACM: Start-B timeout elapsed. nState[0,1] = %d, %d", pMe->nState[0],
            pMe->nState[1]);
  // A still in state 2 when the window closes means A was never preempted. That shows both ran at
  // once only when B did start, and A was still playing when it did: an A that completed before
  // B's start ran alone. When A ends after B's start (inside the window or later) does not matter.
  if (pMe->nState[kAgentA] == kRunning && pMe->bBStarted && !pMe->bAEndedBeforeB) {
    ZEPACM_Finish(pMe, TRUE, "A and B run concurrently");
  } else {
    ZEPACM_Finish(pMe, FALSE, "Timeout waiting for B to start or for A to be preempted");
  }
}

// Fires when, after A's preemption and B's start, B's completion and A's resumption have not both
// been seen within 60000 ms.
void ZEPACM_OnStopBTimeout(ZEPACMTest* pMe) {
  pMe->nTimerKind = 0;
  DBGPRINTF("ZEPACM: Stop-B timeout elapsed. nState[0,1] = %d, %d", pMe->nState[0], pMe->nState[1]);
  ZEPACM_Finish(pMe, FALSE, "Timeout waiting for B to complete or for A to resume");
}

void ZEPACM_OnStopATimeout(ZEPACMTest* pMe) {
  pMe->nTimerKind = 0;
  DBGPRINTF("ZEPACM: Stop-A timeout elapsed. nState[0,1] = %d, %d", pMe->nState[0], pMe->nState[1]);
  ZEPACM_Finish(pMe, FALSE, "Timeout waiting for A to complete");
}

// Does the work of EndCase without the cancel, as the timer has already fired. With both states at
// kDone a late stop answer is discarded.
void ZEPACM_OnEndCase(ZEPACMTest* pMe) {
  pMe->nTimerKind = 0;
  // The agents did not both answer the stop in time: the case is over all the same.
  pMe->nState[kAgentA] = kDone;
  pMe->nState[kAgentB] = kDone;
  IZEPLOG_End(Log(pMe));
  IZEPEXT_ResumeTest(&pMe->base);
}

// ------------------------------------------------------------------------------ waits-on

void ZEPACM_StartA(ZEPACMTest* pMe) {
  // Timer, states and flags are all set before the send, because A may report its start inside it.
  // The flags must be cleared here or the concurrency verdict would use those of the previous
  // case.
  ZEPACM_SetTimer(pMe, 1);
  pMe->nState[kAgentA] = kStarting;
  pMe->nState[kAgentB] = kIdle;
  pMe->bBStarted = 0;
  pMe->bAEndedBeforeB = 0;
  DBGPRINTF("ZEPACM: Sending event to A to start test. nState[0,1] = %d, %d", pMe->nState[0],
            pMe->nState[1]);
  if (!Send(pMe, kAgentAClass, kEvtStartResumable, pMe->wOpA, pMe->dwPriTypeA)) {
    IZEPLOG_PrintfLevel(Log(pMe), 2, "Couldn't send event to start first operation");
    // A did not take the start event and B was not started, so there is nothing to stop and the
    // case closes immediately.
    pMe->nState[kAgentA] = kDone;
    pMe->nState[kAgentB] = kDone;
    EndCase(pMe);
  }
}

// Just logs; it changes neither state nor verdict. Callers that treat the event as fatal call
// ZEPACM_Finish afterwards.
void Unexpected(ZEPACMTest* pMe, KivEvent evt, int i) {
  IZEPLOG_Printf(Log(pMe), "Unexpected event (%d) from app (%d) with current state (%d)", evt, i,
                 pMe->nState[i]);
}

boolean ZEPACM_HandleEvent(ZepExtObject* pObj, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  (void)dwp;
  // Drives the case from the agents' reports. A typical pass: A starts (2,0), B starts (2,5), A is
  // preempted (4,5), B completes (4,6), A resumes (5,6), A completes (6,6), and ZEPACM_Finish logs
  // "Success" and ends the case.
  ZEPACMTest* pMe = Me(pObj);
  DBGPRINTF("ZEPACM: Received event 0x%X (wParam = %d). nState[0,1] = %d, %d", evt, wp,
            pMe->nState[0], pMe->nState[1]);
  // wp is used as an index into nState below, so values above 1 must be turned away here. The
  // range test relies on the status event codes lying between kEvtStarted and kEvtCompleted.
  if (evt < kEvtStarted || evt > kEvtCompleted || wp > 1) return FALSE;
  const int i = wp;
  // s refers to the sender's state and is the same variable as a or b, so writing s changes what
  // the later tests on a and b see.
  int32_t& s = pMe->nState[i];
  int32_t& a = pMe->nState[kAgentA];
  int32_t& b = pMe->nState[kAgentB];
  if (a == kDone && b == kDone) {
    // No waits-on case runs: a late event must not end the case that runs now.
    DBGPRINTF("ZEPACM: Event 0x%X from app %d outside a case ignored", evt, i);
    return TRUE;
  }
  switch (evt) {
    case kEvtStarted:
      if (s == kStarting && i == kAgentA) {
        a = kRunning;
        // Replaces the start timeout with the delay after which B is started.
        ZEPACM_SetTimer(pMe, 2);
      } else if (s == kStarting && i == kAgentB) {
        b = kRunningAgain;
        pMe->bBStarted = 1;
        // B's start and A's preemption can arrive in either order; whichever comes second arms
        // timer 4. If A is still running, timer 3 goes on waiting for the preemption.
        if (a == kPreempted) ZEPACM_SetTimer(pMe, 4);
      } else if (i == kAgentA && s == kRunningAgain) {
        // A restarted operation reports its start again.
      } else {
        Unexpected(pMe, evt, i);
      }
      break;
    case kEvtStopped:
      if (s == kStopping) {
        s = kDone;
        // The second stop answer ends the case without waiting for timer 6.
        if (a == kDone && b == kDone) EndCase(pMe);
      } else {
        Unexpected(pMe, evt, i);
      }
      break;
    case kEvtRefused:
      Unexpected(pMe, evt, i);
      ZEPACM_Finish(pMe, FALSE, "Failed");
      break;
    case kEvtPreempted:
      // Preemption is expected just once, for a running A. From B, or from A in another state, it
      // fails the case.
      if (i == kAgentA && a == kRunning) {
        a = kPreempted;
        if (b == kRunningAgain) ZEPACM_SetTimer(pMe, 4);
      } else {
        Unexpected(pMe, evt, i);
        ZEPACM_Finish(pMe, FALSE, "Failed");
      }
      break;
    case kEvtFailure:
      IZEPLOG_Printf(Log(pMe), "Failure in operation from app %d", i);
      ZEPACM_Finish(pMe, FALSE, "Failed");
      break;
    case kEvtResumed:
      if (i == kAgentA && a == kPreempted) {
        a = kRunningAgain;
        // If B is still playing, timer 4 stays armed and the kEvtCompleted branch arms timer 5
        // when B finishes.
        if (b == kDone) ZEPACM_SetTimer(pMe, 5);
      } else {
        Unexpected(pMe, evt, i);
      }
      break;
    case kEvtCompleted:
      // kRunningAgain covers both a started B and a resumed A. If B completes while A is still
      // preempted, neither inner branch applies and timer 4 keeps waiting for the resumption.
      if (s == kRunningAgain) {
        s = kDone;
        if (b == kDone && a == kRunningAgain) {
          ZEPACM_SetTimer(pMe, 5);
        } else if (a == kDone) {
          ZEPACM_Finish(pMe, TRUE, "Success");
        }
      } else {
        // A's state deliberately stays kRunning here, so timer 2 still starts B. For example, if A
        // completes after 5000 ms and B starts at 12288 ms, the flag makes ZEPACM_OnStartBTimeout
        // report a failure instead of concurrency.
        if (i == kAgentA && a == kRunning && !pMe->bBStarted) pMe->bAEndedBeforeB = 1;
        Unexpected(pMe, evt, i);
      }
      break;
    default:
      break;
  }
  DBGPRINTF("ZEPACM: States are now = %d, %d", pMe->nState[0], pMe->nState[1]);
  return TRUE;
}

// ------------------------------------------------------------------------------ SetPriority

void ZEPACM_SetPriorityTest(ZEPACMTest* pMe, KivClsId cls) {
  // Runs to the end within the call, with no timers or agents involved. BeginCase has opened the
  // log, so each exit path closes it once, after releasing the interfaces obtained so far.
  IAudioObject* pObj = nullptr;
  int r = ISHELL_CreateInstance(Shell(pMe), cls, &pObj);
  if (r != SUCCESS || !pObj) {
    // Success with a null object is treated as a failure, and the code is changed so that the log
    // does not show a success value.
    if (r == SUCCESS) r = EFAILED;
    IZEPLOG_PrintfLevel(Log(pMe), 2, "Couldn't create an instance of classID 0x%X (nRet = 0x%X)",
                        cls, r);
    IZEPLOG_End(Log(pMe));
    return;
  }
  IParameters1* pParms = nullptr;
  r = IAUDIOOBJECT_QueryInterface(pObj, KIVIID_PARAMETERS1, &pParms);
  if (r != SUCCESS || !pParms) {
    if (r == SUCCESS) r = EFAILED;
    IAUDIOOBJECT_Release(pObj);
    IZEPLOG_PrintfLevel(Log(pMe), 2, "Couldn't get IParameters1 from 0x%X (nRet = 0x%X)", cls, r);
    IZEPLOG_End(Log(pMe));
    return;
  }
  int32_t nSet = kPriority;
  // Starts at a value other than kPriority, so a Get that reports success without writing anything
  // shows up as a mismatch.
  int32_t nGot = 0;
  r = IPARAMETERS1_Set(pParms, KIVPARAMID_RESOURCE_ACCESS_PRIORITY, &nSet, 4);
  if (r != SUCCESS) {
    IPARAMETERS1_Release(pParms);
    IAUDIOOBJECT_Release(pObj);
    IZEPLOG_PrintfLevel(Log(pMe), 2,
                        "Couldn't set KIVPARAMID_RESOURCE_ACCESS_PRIORITY (nRet = 0x%X)", r);
    IZEPLOG_End(Log(pMe));
    return;
  }
  r = IPARAMETERS1_Get(pParms, KIVPARAMID_RESOURCE_ACCESS_PRIORITY, &nGot, 4, nullptr);
  if (r != SUCCESS) {
    IPARAMETERS1_Release(pParms);
    IAUDIOOBJECT_Release(pObj);
    IZEPLOG_PrintfLevel(Log(pMe), 2,
                        "Couldn't get KIVPARAMID_RESOURCE_ACCESS_PRIORITY (nRet = 0x%X)", r);
    IZEPLOG_End(Log(pMe));
    return;
  }
  if (nGot == nSet) {
    IZEPLOG_PrintfLevel(Log(pMe), 1, "Set priority to %d and got %d", nSet, nGot);
  } else {
    IZEPLOG_PrintfLevel(Log(pMe), 2, "Set priority to %d, but got %d", nSet, nGot);
  }
  IPARAMETERS1_Release(pParms);
  IAUDIOOBJECT_Release(pObj);
  IZEPLOG_End(Log(pMe));
}

// Opens the log entry that EndCase, ZEPACM_OnEndCase or ZEPACM_SetPriorityTest later closes.
void BeginCase(ZEPACMTest* pMe, const char* name) { IZEPLOG_Start(Log(pMe), nullptr, 1, name); }

#define SETPRIORITY_CASE(fn, name, cls)    \
  void fn(ZepExtObject* pObj) {            \
    BeginCase(Me(pObj), name);             \
    ZEPACM_SetPriorityTest(Me(pObj), cls); \
  }
SETPRIORITY_CASE(ZEPACM_SoundSetPriority, "SoundSetPriority", 0x01074F54)
SETPRIORITY_CASE(ZEPACM_MP3SetPriority, "MP3SetPriority", 0x01005502)
SETPRIORITY_CASE(ZEPACM_MIDISetPriority, "MIDISetPriority", 0x01005501)
SETPRIORITY_CASE(ZEPACM_VQRSetPriority, "VQRSetPriority", 0x01005504)
SETPRIORITY_CASE(ZEPACM_MediaUtilSetPriority, "MediaUtilSetPriority", 0x0100550D)
SETPRIORITY_CASE(ZEPACM_CallMgrSetPriority, "CallMgrSetPriority", 0x0107CAEC)

#define WAITSON_CASE(fn, name, a, b) \
  void fn(ZepExtObject* pObj) {      \
    ZEPACMTest* pMe = Me(pObj);      \
    BeginCase(pMe, name);            \
    pMe->wOpA = a;                   \
    pMe->wOpB = b;                   \
    pMe->dwPriTypeA = 0;             \
    pMe->dwPriTypeB = 1;             \
    ZEPACM_StartA(pMe);              \
  }
WAITSON_CASE(ZEPACM_WAVWaitsOnWAV, "WAVWaitsOnWAV", 9, 9)
WAITSON_CASE(ZEPACM_MP3WaitsOnWAV, "MP3WaitsOnWAV", 4, 9)
WAITSON_CASE(ZEPACM_WAVWaitsOnMP3, "WAVWaitsOnMP3", 9, 4)
WAITSON_CASE(ZEPACM_MIDIWaitsOnMIDI, "MIDIWaitsOnMIDI", 5, 5)
WAITSON_CASE(ZEPACM_MP3WaitsOnMP3, "MP3WaitsOnMP3", 4, 4)
WAITSON_CASE(ZEPACM_MP3WaitsOnMIDI, "MP3WaitsOnMIDI", 4, 5)
WAITSON_CASE(ZEPACM_MIDIWaitsOnMP3, "MIDIWaitsOnMP3", 5, 4)
WAITSON_CASE(ZEPACM_VQRWaitsOnMIDI, "VQRWaitsOnMIDI", 8, 5)
WAITSON_CASE(ZEPACM_MIDIWaitsOnVQR, "MIDIWaitsOnVQR", 5, 8)
WAITSON_CASE(ZEPACM_QCPWaitsOnMIDI, "QCPWaitsOnMIDI", 6, 5)
WAITSON_CASE(ZEPACM_MIDIWaitsOnQCP, "MIDIWaitsOnQCP", 5, 6)

struct CaseRow {
  const char* name;
  PFNZEPTEST run;
  // ZEP_TEST_AUTO cases are finished when run returns. ZEP_TEST_ASYNC cases go on through timers
  // and events and report their end with IZEPEXT_ResumeTest.
  int32_t type;
};
const CaseRow kCases[kTestCount] = {
    {"SoundSetPriority", ZEPACM_SoundSetPriority, ZEP_TEST_AUTO},
    {"MP3SetPriority", ZEPACM_MP3SetPriority, ZEP_TEST_AUTO},
    {"MIDISetPriority", ZEPACM_MIDISetPriority, ZEP_TEST_AUTO},
    {"VQRSetPriority", ZEPACM_VQRSetPriority, ZEP_TEST_AUTO},
    {"MediaUtilSetPriority", ZEPACM_MediaUtilSetPriority, ZEP_TEST_AUTO},
    {"CallMgrSetPriority", ZEPACM_CallMgrSetPriority, ZEP_TEST_AUTO},
    {"WAVWaitsOnWAV", ZEPACM_WAVWaitsOnWAV, ZEP_TEST_ASYNC},
    {"MP3WaitsOnWAV", ZEPACM_MP3WaitsOnWAV, ZEP_TEST_ASYNC},
    {"WAVWaitsOnMP3", ZEPACM_WAVWaitsOnMP3, ZEP_TEST_ASYNC},
    {"MIDIWaitsOnMIDI", ZEPACM_MIDIWaitsOnMIDI, ZEP_TEST_ASYNC},
    {"MP3WaitsOnMP3", ZEPACM_MP3WaitsOnMP3, ZEP_TEST_ASYNC},
    {"MP3WaitsOnMIDI", ZEPACM_MP3WaitsOnMIDI, ZEP_TEST_ASYNC},
    {"MIDIWaitsOnMP3", ZEPACM_MIDIWaitsOnMP3, ZEP_TEST_ASYNC},
    {"VQRWaitsOnMIDI", ZEPACM_VQRWaitsOnMIDI, ZEP_TEST_ASYNC},
    {"MIDIWaitsOnVQR", ZEPACM_MIDIWaitsOnVQR, ZEP_TEST_ASYNC},
    {"QCPWaitsOnMIDI", ZEPACM_QCPWaitsOnMIDI, ZEP_TEST_ASYNC},
    {"MIDIWaitsOnQCP", ZEPACM_MIDIWaitsOnQCP, ZEP_TEST_ASYNC},
};

// Without a list: the number of entries; with one: appends them.
int ZEPACM_BuildTestList(ZepTestList* pList) {
  if (!pList) return kTestCount;
  for (const CaseRow& c : kCases) {
    // Writes at the current count, so the caller must have set nCount and allocated room for
    // kTestCount further entries.
    ZepTestEntry* e = &pList->pEntries[pList->nCount];
    MEMSET(e, 0, sizeof *e);
    e->pfnRun = c.run;
    e->pfnResume = nullptr;
    e->nType = c.type;
    e->nRepeat = 1;
    STRLCPY(e->szName, c.name, ZEP_TEST_NAME_SIZE);
    pList->nCount++;
  }
  return pList->nCount;
}

// ------------------------------------------------------------------------------ init, free

ZepTestList* ZEPACM_Start(ZepExtObject* pObj, char* pszTitle) {
  ZEPACMTest* pMe = Me(pObj);
  // The version line is optional: without this buffer it is skipped and the start goes on. If the
  // resource can't be loaded, an empty string is logged.
  if (auto* wide = static_cast<KivWChar*>(MALLOC(256))) {
    char narrow[128];
    narrow[0] = 0;
    if (ISHELL_LoadResString(Shell(pMe), "zepacm.mif", 8, wide, 256) <= 0) wide[0] = 0;
    WSTRTOSTR(wide, narrow, sizeof narrow);
    IZEPLOG_WriteModVersion(Log(pMe), narrow);
    FREE(wide);
  }
  // Both agents must be started before the init events below are sent to them. A failure in any of
  // these steps returns null instead of a test list.
  int r = ISHELL_StartApplet(Shell(pMe), kAgentAClass, KIV_START_IN_BACKGROUND, nullptr);
  if (r != SUCCESS) {
    DBGPRINTF("ZEPACM: Couldn't start TestACMA - nErr = %d", r);
    return nullptr;
  }
  r = ISHELL_StartApplet(Shell(pMe), kAgentBClass, KIV_START_IN_BACKGROUND, nullptr);
  if (r != SUCCESS) {
    DBGPRINTF("ZEPACM: Couldn't start TestACMB - nErr = %d", r);
    return nullptr;
  }
  // The init event hands each agent this application's class id in its dwParam.
  KivClsId app = ZepExt_GetAppClassId(&pMe->base);
  r = ISHELL_SendEvent(Shell(pMe), kAgentAClass, kEvtInit, 0, app);
  if (r != TRUE) {
    DBGPRINTF("ZEPACM: Couldn't send init event to TestACMA - nErr = %d", r);
    return nullptr;
  }
  r = ISHELL_SendEvent(Shell(pMe), kAgentBClass, kEvtInit, 0, app);
  if (r != TRUE) {
    DBGPRINTF("ZEPACM: Couldn't send init event to TestACMB - nErr = %d", r);
    return nullptr;
  }
  auto* pList = static_cast<ZepTestList*>(MALLOC(sizeof(ZepTestList)));
  if (!pList) {
    DBGPRINTF("ZEPACM: Cannot malloc TestNodeList");
    return nullptr;
  }
  int n = ZEPACM_BuildTestList(nullptr);
  pList->pEntries = static_cast<ZepTestEntry*>(MALLOC(sizeof(ZepTestEntry) * n));
  if (!pList->pEntries) {
    FREE(pList);
    DBGPRINTF("ZEPACM: Cannot malloc TestNodes");
    return nullptr;
  }
  // Must be zero before the fill, because ZEPACM_BuildTestList appends at nCount.
  pList->nCount = 0;
  ZEPACM_BuildTestList(pList);
  STRLCPY(pszTitle, "ACM", ZEP_MODULE_NAME_SIZE);
  // No case is active yet, so status events are ignored until ZEPACM_StartA sets the states.
  pMe->nState[kAgentA] = kDone;
  pMe->nState[kAgentB] = kDone;
  return pList;
}

void ZEPACM_Free(ZepExtObject* pObj) {
  ZEPACMTest* pMe = Me(pObj);
  // The armed timer holds pMe as its callback argument, so it must not outlive the object.
  ZEPACM_CancelTimer(pMe);
  if (!Send(pMe, kAgentAClass, kEvtShutdown, 0, 0)) {
    DBGPRINTF("ZEPACM: Couldn't send signal to TestACMA to shutdown");
  }
  if (!Send(pMe, kAgentBClass, kEvtShutdown, 0, 0)) {
    DBGPRINTF("ZEPACM: Couldn't send signal to TestACMB to shutdown");
  }
  // The agents are first asked to shut down by event and then stopped through the applet control.
  // A failed send is logged and does not prevent the stop.
  IAppletControl* pCtl = nullptr;
  if (ISHELL_CreateInstance(Shell(pMe), KIVCLSID_APPLETCTL, &pCtl) == SUCCESS && pCtl) {
    IAPPLETCONTROL_Control(pCtl, kAgentAClass, KIV_APPCTL_STOP, nullptr, nullptr);
    IAPPLETCONTROL_Control(pCtl, kAgentBClass, KIV_APPCTL_STOP, nullptr, nullptr);
    IAPPLETCONTROL_Release(pCtl);
  }
}

// Builds the controller or one of the two agents according to the class id. For the controller,
// the boolean result of ZepExt_NewEx is turned into 0 for success and 1 for failure, and *ppObj is
// cleared beforehand.
int ZEPACM_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule, void** ppObj) {
  if (cls == kExtClass) {
    if (ppObj) *ppObj = nullptr;
    return ZepExt_NewEx(static_cast<int>(sizeof(ZEPACMTest)), cls, pIShell, pIModule,
                        reinterpret_cast<ZepExtObject**>(ppObj), ZEPACM_Start, ZEPACM_Free,
                        ZEPACM_HandleEvent)
               ? 0
               : 1;
  }
  if (cls == kAgentAClass || cls == kAgentBClass) return TestACM_New(cls, pIShell, pIModule, ppObj);
  return ECLASSNOTSUPPORT;
}

}  // namespace

extern "C" {

const char* ZepApp_GetModuleName(void) { return "ACM"; }
KivClsId ZepApp_GetExtClassId(void) { return kExtClass; }
KivClsId ZepApp_GetAppClassId(void) { return kAppClass; }
KivClsId ZepApp_GetUserAppClassId(void) { return 0; }
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void) { return ZEPACM_CreateInstance; }

}  // extern "C"
