// The serial I/O test module "SIO": finds the port on which the PC partner answers, opens and
// closes it, runs echo exchanges with no, hardware and software flow control, asks the partner
// for an incoming connection, and checks the port interface's return values without a partner.
//
// Every step after an entry's first runs from a callback record, a timer or ISHELL_Resume, and
// every case ends with exactly one TestDone, which resumes the framework's run.
#include "KivHelper.h"
#include "KivPort.h"
#include "KivShell.h"
#include "ZepExt.h"
#include "ZepLog.h"

namespace {

// Drives a serial port through a chain of callbacks. Most entries start a case, create the port
// and open it; the echo and incoming entries then repeat a command until the partner confirms it
// and go on to their own exchange. SioTest carries the state from one callback to the next: the
// port, four callback records, the unread bytes and the retry count. DetectPort leaves the index
// of the answering port there for the entries that open a named port, so it belongs before them.
// TestDoneEx is the common end, which cancels the callbacks and releases the port before the
// framework goes on.
constexpr KivClsId kExtClass = 0x010131B7;
constexpr KivClsId kAppClass = 0x01075637;
constexpr const char* kManifest = "zepsio.mif";

constexpr int kReadBufferSize = 4096;
constexpr int kLineSize = 10240;
constexpr int kCommandSize = 128;
constexpr int kNameSize = 128;
constexpr int kPortNameSize = 32;
constexpr int kPortCount = 38;
constexpr int kEntryRoom = 20;
constexpr uint32_t kPacketSize = 1024;
// The handshake fails when its count exceeds this, so 20 repeats are sent and the 21st wake-up
// without the answer ends the case.
constexpr int kMaxHandshakeTries = 20;
constexpr uint32_t kMaxEchoErrors = 20;
constexpr int kDetectPasses = 5;
constexpr int32_t kHandshakeMs = 15000;
constexpr int32_t kIncomingFirstWaitMs = 6000;
constexpr int32_t kDetectWaitMs = 10000;
constexpr int32_t kDetectNextMs = 5000;
constexpr int32_t kResendMs = 5000;
constexpr int32_t kEchoWatchdogMs = 15000;
constexpr int32_t kIncomingWaitMs = 90000;
constexpr int32_t kIncomingRetryMs = 15000;

constexpr int kSuccess = 1;
constexpr int kFailed = 2;

// GetCmd's answer for a received line. The handshake waits for one given class; the echo loop acts
// on kEcho and kConfigOk and answers the others by sending the command again.
enum LineClass { kOther = 0, kEcho = 1, kModem = 2, kConfigOk = 3, kIncomingOk = 4 };

// The base must stay first, because Me casts the framework's object to this type. Since one set of
// callback records and one port serve all entries, two cases can't run at the same time.
struct SioTest {
  ZepExtObject base;
  // Start time of the running case; 0 means none was taken, and TestDoneEx then logs no elapsed
  // time.
  uint32_t dwStart;
  uint32_t dwElapsed;
  uint32_t nOpenCount;
  IPort* pPort;
  // The four records are reused for different purposes. cbPort, for instance, first runs the step
  // after an open and then serves as the time-out of the wait that follows.
  KivCallback cbPort;
  KivCallback cbWrite;
  KivCallback cbIO;
  KivCallback cbTimer;
  char readBuf[kReadBufferSize];
  // Number of unread bytes at the start of readBuf. Setting it to 0 discards whatever has been
  // received but not yet handled.
  uint32_t nFill;
  char line[kLineSize];
  char packet[kLineSize];
  uint32_t nPacketLen;
  uint32_t nWriteOffset;
  uint32_t bNewPacket;
  uint32_t nPacketsToGo;
  // Counts handshake tries first and echo errors afterwards; a successful handshake sets it back
  // to 0 in between.
  uint32_t nRetry;
  char command[kCommandSize];
  KivPortConfig requested;
  KivPortConfig alternate;
  // The line settings used when the partner does not answer with the requested ones. In the echo
  // tests they differ in flow control alone.
  KivPortConfig* pApplied;
  char caseName[kNameSize];
  uint8_t bEchoStarted;
  char* portNames[kPortCount];
  uint8_t nPortCount;
  // Index of the port in use. A value equal to nPortCount means that detection failed, and the
  // entries that need a port then end at once.
  uint8_t nPortIndex;
  uint8_t nPasses;
  uint8_t bCaseOpen;  // a case was started and has not been finished by TestDone
};

SioTest* Me(ZepExtObject* p) { return reinterpret_cast<SioTest*>(p); }
IZEPLOG* Log(SioTest* me) { return me->base.pILog; }
IShell* Shell(SioTest* me) { return me->base.pIShell; }

void Debug(const char* text) { DBGPRINTF("%s", text); }

void CancelAll(SioTest* me) {
  CALLBACK_Cancel(&me->cbPort);
  CALLBACK_Cancel(&me->cbWrite);
  CALLBACK_Cancel(&me->cbIO);
  CALLBACK_Cancel(&me->cbTimer);
}

void StartCase(SioTest* me, const char* name) {
  IZEPLOG_Start(Log(me), nullptr, 1, name);
  me->bCaseOpen = 1;
  me->dwStart = GETTIMEMS();
}

// Finishes the running case. bResume is FALSE only when the test object is being freed.
void TestDoneEx(SioTest* me, int verdict, int detail, const char* text, boolean bResume) {
  if (me->dwStart) {
    me->dwElapsed = GETTIMEMS() - me->dwStart;
    IZEPLOG_Printf(Log(me), "Elapsed time: %dms", static_cast<int>(me->dwElapsed));
  }
  IZEPLOG_EndTest(Log(me), verdict, detail, text);
  CancelAll(me);
  IZEPLOG_Log(Log(me), "Closing serial port");
  Debug("Closing serial port");
  IZEPLOG_End(Log(me));
  if (me->pPort) {
    IPORT_Release(me->pPort);
    me->pPort = nullptr;
  }
  me->nOpenCount = 0;
  me->dwStart = 0;
  me->nRetry = 0;
  me->bCaseOpen = 0;
  ISHELL_CancelTimer(Shell(me), nullptr, me);
  IZEPLOG_Log(Log(me), "TEST COMPLETE");
  Debug("TEST COMPLETE");
  if (bResume) IZEPEXT_ResumeTest(&me->base);
}

void TestDone(SioTest* me, int verdict, int detail, const char* text) {
  TestDoneEx(me, verdict, detail, text, TRUE);
}

const char* CurrentPortName(SioTest* me) {
  return me->nPortIndex < me->nPortCount ? me->portNames[me->nPortIndex] : "";
}

// Appends the port to the case name, so "NOpenNClose" on PORT3 becomes "NOpenNClose.PORT3". After
// a failed detection the name stays as it is. The result points into the object and lasts until
// the next call.
const char* CaseName(SioTest* me, const char* name) {
  char full[kNameSize];
  if (me->nPortIndex < me->nPortCount) {
    SNPRINTF(full, sizeof full, "%s.%s", name, me->portNames[me->nPortIndex]);
  } else {
    STRLCPY(full, name, sizeof full);
  }
  STRLCPY(me->caseName, full, sizeof me->caseName);
  return me->caseName;
}

boolean PortDetected(SioTest* me) { return me->nPortIndex < me->nPortCount; }

// Overwrites pPort, so an earlier port must have been released. On failure pPort is null, which
// TestDoneEx relies on.
boolean CreatePort(SioTest* me) {
  if (ISHELL_CreateInstance(Shell(me), KIVCLSID_SERIAL, &me->pPort) != SUCCESS || !me->pPort) {
    me->pPort = nullptr;
    return FALSE;
  }
  return TRUE;
}

// The case's port: detected, then created. Otherwise the case ends FAILED, with the detail its
// case gives a missing port, or with the text it gives a port that cannot be created.
boolean PortReady(SioTest* me, int noPortDetail, const char* createFailed) {
  if (!PortDetected(me)) {
    TestDone(me, kFailed, noPortDetail, "No resp - No Portwicks?");
    return FALSE;
  }
  if (!CreatePort(me)) {
    TestDone(me, kFailed, 0, createFailed);
    return FALSE;
  }
  return TRUE;
}

void ApplyConfig(SioTest* me, KivPortConfig* cfg) {
  IPORT_IOCtl(me->pPort, KIV_PORT_IOCTL_CONFIG, cfg);
}

void DefaultLineConfig(SioTest* me) {
  KivPortConfig def = {115200, 8, 1, KIV_PORT_FLOW_NONE, 0};
  me->requested = def;
  me->alternate = def;
}

// ---- Lines from the partner. ----

// Takes the next non-empty line out of the read buffer into the line field. Empty lines (a CR
// and its LF that arrived in different reads) are skipped, so they never hide a line behind them.
boolean ReadCmdLine(SioTest* me) {
  if (me->nFill < kReadBufferSize) {
    int32_t n = IPORT_Read(me->pPort, me->readBuf + me->nFill,
                           static_cast<int32_t>(kReadBufferSize - me->nFill));
    if (n > 0) me->nFill += static_cast<uint32_t>(n);
  }
  while (me->nFill > 0) {
    uint32_t end = 0;
    while (end < me->nFill && me->readBuf[end] != '\r' && me->readBuf[end] != '\n') ++end;
    if (end == me->nFill) {
      if (me->nFill >= kReadBufferSize) me->nFill = 0;  // no line end in a full buffer: drop it
      return FALSE;
    }
    // A line has at most 4095 bytes here, so it fits the 10240-byte field and leaves the room in
    // which Echo_Compare puts the line end back.
    uint32_t copy = end < kLineSize - 1 ? end : kLineSize - 1;
    MEMCPY(me->line, me->readBuf, copy);
    me->line[copy] = '\0';
    uint32_t used = end + 1;
    if (me->readBuf[end] == '\r' && used < me->nFill && me->readBuf[used] == '\n') ++used;
    MEMMOVE(me->readBuf, me->readBuf + used, me->nFill - used);
    me->nFill -= used;
    if (me->line[0] != '\0') return TRUE;
  }
  return FALSE;
}

// The echo prefix is tested first because the other tests search the whole line or its start, and
// an echo packet carries random bytes.
int GetCmd(const char* line) {
  int cls;
  const char* text;
  if (STRNICMP(line, "SIO:ECHO:", 9) == 0) {
    cls = kEcho;
    text = "ZEPSIO: GetCmd - eEcho";
  } else if (STRNICMP(line, "AT$", 3) == 0) {
    cls = kModem;
    text = "ZEPSIO: GetCmd - AT$";
  } else if (STRSTR(line, "SIO:CONFIG:") && STRSTR(line, ":OK")) {
    cls = kConfigOk;
    text = "ZEPSIO: GetCmd - SIO:CONFIG: OK";
  } else if (STRSTR(line, "SIO:OPENINCOMING:") && STRSTR(line, ":OK")) {
    cls = kIncomingOk;
    text = "ZEPSIO: GetCmd - SIO:OPENINCOMING: OK";
  } else {
    cls = kOther;
    text = "ZEPSIO: GetCmd - eUnknown";
  }
  Debug("SIO");
  Debug(text);
  return cls;
}

// Hardware flow at 115200 gives "\r\nSIO:CONFIG:FLOW_HARDWARE:115200:\r\n"; without flow control
// the flow part is left out. The leading line end separates the command from bytes sent before it.
// A rate other than 38400 is written as 115200.
void BuildConfigCmd(SioTest* me, const KivPortConfig* cfg) {
  STRLCPY(me->command, "\r\nSIO:CONFIG:", kCommandSize);
  if (cfg->dwFlow == KIV_PORT_FLOW_SOFTWARE) {
    STRLCAT(me->command, "FLOW_SOFTWARE:", kCommandSize);
  } else if (cfg->dwFlow == KIV_PORT_FLOW_HARDWARE) {
    STRLCAT(me->command, "FLOW_HARDWARE:", kCommandSize);
  }
  STRLCAT(me->command, cfg->dwBaudRate == 38400 ? "38400:" : "115200:", kCommandSize);
  STRLCAT(me->command, "\r\n", kCommandSize);
  DBGPRINTF("Config: %s", me->command);
}

int32_t WriteCommand(SioTest* me) {
  return IPORT_Write(me->pPort, me->command, static_cast<int32_t>(STRLEN(me->command)));
}

// ---- Opening the port. ----

void DetectPort_OnOpened(SioTest* me);
void DetectPort_Next(SioTest* me);

// Continues an open that would have blocked. The port got its name in the first call, so none is
// passed here. If it still blocks, the same record waits again, as it already holds this function.
void OpenPort1CB(SioTest* me) {
  int r = IPORT_Open(me->pPort, nullptr);
  if (r == SUCCESS) {
    ISHELL_Resume(Shell(me), &me->cbPort);
  } else if (r == KIV_PORT_WOULDBLOCK) {
    IPORT_Writeable(me->pPort, &me->cbWrite);
  } else {
    char text[64];
    SNPRINTF(text, sizeof text, "err %d: OpenPort1CB failed", r);
    TestDone(me, kFailed, 0, text);
  }
}

// Opens the current port and runs next once it is open. Answers TRUE while the case goes on
// through the open (open or pending), FALSE when it ended the case or moved detection on.
boolean OpenPortCommon(SioTest* me, void (*next)(SioTest*), int failDetail) {
  CALLBACK_Init(&me->cbPort, next, me);
  int r = IPORT_Open(me->pPort, CurrentPortName(me));
  if (r == SUCCESS) {
    // The next step runs from the event loop even when the open succeeds at once, so callers can
    // still set timers after this call returns.
    ISHELL_Resume(Shell(me), &me->cbPort);
    return TRUE;
  }
  if (r == KIV_PORT_WOULDBLOCK) {
    CALLBACK_Init(&me->cbWrite, OpenPort1CB, me);
    IPORT_Writeable(me->pPort, &me->cbWrite);
    return TRUE;
  }
  // Only detection may skip a missing port; in the other cases the port was chosen beforehand, and
  // its absence is a failure.
  if (r == KIV_PORT_ENOSUCH && next == DetectPort_OnOpened) {
    // No such port: detection goes on with the next name from the event loop.
    CALLBACK_Cancel(&me->cbTimer);
    CALLBACK_Init(&me->cbTimer, DetectPort_Next, me);
    ISHELL_SetTimerEx(Shell(me), 0, &me->cbTimer);
    return FALSE;
  }
  TestDone(me, kFailed, failDetail, "OpenPort1() - Failed to open port");
  return FALSE;
}

// The two forms differ in the detail number of a failed open: 1 for the echo tests, 0 for the
// rest.
void OpenPort1(SioTest* me, void (*next)(SioTest*)) { OpenPortCommon(me, next, 1); }
boolean OpenPort1Ex(SioTest* me, void (*next)(SioTest*)) { return OpenPortCommon(me, next, 0); }

// ---- ApiReturnVals. ----

void ApiReturnVals(ZepExtObject* pObj) {
  SioTest* me = Me(pObj);
  IZEPLOG_Start(Log(me), nullptr, 1, "OpenInvalid");
  me->bCaseOpen = 1;
  me->dwStart = GETTIMEMS();
  if (!CreatePort(me)) {
    TestDone(me, kFailed, 0, "Failed to create IPort instance");
    return;
  }
  if (IPORT_Open(me->pPort, "NoSuchPort") != KIV_PORT_ENOSUCH) {
    TestDone(me, kFailed, 1, "Unexpected return value");
    return;
  }
  IZEPLOG_EndTest(Log(me), kSuccess, 1, "");
  IZEPLOG_Start(Log(me), nullptr, 2, "CloseUnopenedPort");
  if (IPORT_Close(me->pPort) != KIV_PORT_ENOTOPEN) {
    TestDone(me, kFailed, 1, "Unexpected return value");
    return;
  }
  IZEPLOG_EndTest(Log(me), kSuccess, 1, "");
  IZEPLOG_Start(Log(me), nullptr, 3, "ReadFromClosedPort");
  char buf[32];
  // Two outcomes pass: a read of 0 bytes, or KIV_PORT_ERROR with "not open" as the last error,
  // which is mapped to 0. A positive count or another code fails.
  int32_t r = IPORT_Read(me->pPort, buf, sizeof buf);
  if (r == KIV_PORT_ERROR) {
    r = IPORT_GetLastError(me->pPort);
    if (r == KIV_PORT_ENOTOPEN) r = 0;
  }
  if (r == 0) {
    TestDone(me, kSuccess, 1, "");
  } else {
    TestDone(me, kFailed, 1, "Unexpected return value");
  }
}

// ---- NOpenNClose. ----

void NOpenNClose_OnOpened(SioTest* me) {
  int r = IPORT_Close(me->pPort);
  if (r != SUCCESS) {
    char text[64];
    SNPRINTF(text, sizeof text, "%d return from close", r);
    TestDone(me, kFailed, 1, text);
    return;
  }
  // Counts finished rounds. The old values 0 and 1 open the port again and 2 ends the case, so the
  // port is opened and closed three times.
  uint32_t before = me->nOpenCount++;
  if (before < 2) {
    OpenPort1Ex(me, NOpenNClose_OnOpened);
  } else {
    TestDone(me, kSuccess, 1, "Success");
  }
}

void NOpenNClose(ZepExtObject* pObj) {
  SioTest* me = Me(pObj);
  StartCase(me, CaseName(me, "NOpenNClose"));
  if (!PortReady(me, 1, "Failed to create IPort instance")) return;
  OpenPort1Ex(me, NOpenNClose_OnOpened);
}

// ---- DetectPort. ----

void DetectPort_OnTimeout(SioTest* me);

// Tries one port name. The timer set here covers an open that stays pending; DetectPort_OnOpened
// replaces it with one for the partner's first bytes. When the open returns FALSE, no timer may be
// set, because cbTimer may already hold the step to the next port.
void DetectPort_Try(SioTest* me) {
  char text[100];
  SNPRINTF(text, sizeof text, "Start Portwick.exe as per UserGuide instruction\n\nDetecting on %s",
           CurrentPortName(me));
  ZepExt_ShowText(&me->base, text);
  IZEPLOG_Printf(Log(me), "Detecting on: %s", CurrentPortName(me));
  if (OpenPort1Ex(me, DetectPort_OnOpened)) {
    CALLBACK_Init(&me->cbTimer, DetectPort_OnTimeout, me);
    ISHELL_SetTimerEx(Shell(me), kDetectWaitMs, &me->cbTimer);
  }
}

// Any incoming data counts as the partner's answer; it is not read. nPortIndex is left on this
// port for the later entries.
void DetectPort_OnReadable(SioTest* me) {
  CancelAll(me);
  char text[100];
  SNPRINTF(text, sizeof text, "Connected on %s", CurrentPortName(me));
  ZepExt_ShowText(&me->base, text);
  IPORT_Close(me->pPort);
  TestDone(me, kSuccess, 1, "");
}

void DetectPort_OnOpened(SioTest* me) {
  CALLBACK_Cancel(&me->cbTimer);
  CALLBACK_Init(&me->cbPort, DetectPort_OnTimeout, me);
  ISHELL_SetTimerEx(Shell(me), kDetectWaitMs, &me->cbPort);
  CALLBACK_Init(&me->cbIO, DetectPort_OnReadable, me);
  IPORT_Readable(me->pPort, &me->cbIO);
}

// Serves both waits, the one for the open and the one for data. The port is closed but not
// released, as the next name is opened on the same instance.
void DetectPort_OnTimeout(SioTest* me) {
  CancelAll(me);
  IPORT_Close(me->pPort);
  CALLBACK_Init(&me->cbTimer, DetectPort_Next, me);
  ISHELL_SetTimerEx(Shell(me), kDetectNextMs, &me->cbTimer);
}

void DetectPort_Next(SioTest* me) {
  CancelAll(me);
  // With 38 ports the index goes from 37 back to 0 and a pass is counted. The fifth return to 0
  // ends the case after 190 tries, and the index is set to 38 to mark that no port was found.
  me->nPortIndex = static_cast<uint8_t>((me->nPortIndex + 1) % me->nPortCount);
  if (me->nPortIndex == 0) me->nPasses++;
  if (me->nPasses >= kDetectPasses) {
    me->nPortIndex = me->nPortCount;
    TestDone(me, kFailed, 1, "No ports detected");
    return;
  }
  DetectPort_Try(me);
}

void DetectPort(ZepExtObject* pObj) {
  SioTest* me = Me(pObj);
  StartCase(me, "DetectPort");
  me->nPortIndex = 0;
  me->nPasses = 0;  // each detection makes its own five passes
  if (me->nPortIndex >= me->nPortCount) {
    TestDone(me, kFailed, 1, "No ports detected");
    return;
  }
  if (!CreatePort(me)) {
    TestDone(me, kFailed, 0, "Failed to create IPort instance");
    return;
  }
  DetectPort_Try(me);
}

// ---- The handshake. ----

// One wake-up of the handshake (a line became readable or the time-out passed). Answers TRUE
// when the expected line came.
typedef void (*PFNSTEP)(SioTest* me);
// Reads under the requested settings, even if the last command went out under the alternate ones,
// because the partner is expected to switch before it confirms. If the expected line is missing,
// the command is sent again, and either new data or the time-out leads back to wake. On FALSE the
// caller must return: the case has ended or is waiting.
boolean Handshake(SioTest* me, int expected, PFNSTEP wake, int failDetail, const char* failText,
                  int writeDetail) {
  CALLBACK_Cancel(&me->cbPort);
  if (me->pApplied != &me->requested) ApplyConfig(me, &me->requested);
  while (ReadCmdLine(me)) {
    if (GetCmd(me->line) == expected) {
      Debug("SIO");
      Debug("Start the engines!\n");
      me->nRetry = 0;
      return TRUE;
    }
  }
  me->nRetry++;
  if (me->nRetry > kMaxHandshakeTries) {
    IZEPLOG_Log(Log(me), "No Portwick..");
    Debug("No Portwick..");
    TestDone(me, kFailed, failDetail, failText);
    return FALSE;
  }
  // Switches settings on odd tries, so each is used twice in a row: tries 1 and 2 use the
  // alternate, 3 and 4 the requested, 5 and 6 the alternate again.
  if (me->nRetry % 2 == 1) {
    me->pApplied = me->pApplied == &me->requested ? &me->alternate : &me->requested;
  }
  ApplyConfig(me, me->pApplied);
  if (WriteCommand(me) < 0) {
    TestDone(me, kFailed, writeDetail, "EchoTest - Couldnt write!");
    return FALSE;
  }
  CALLBACK_Init(&me->cbPort, wake, me);
  ISHELL_SetTimerEx(Shell(me), kHandshakeMs, &me->cbPort);
  CALLBACK_Init(&me->cbIO, wake, me);
  IPORT_Readable(me->pPort, &me->cbIO);
  return FALSE;
}

// ---- The echo tests. ----

void Echo_Write(SioTest* me);
void EchoTestStart(SioTest* me);

// Size 0 means 1024 bytes: 9 of prefix, 1009 random and 6 of "ENDE\r\n". A size must be at least
// 15 to hold both ends and must not exceed the packet field.
void Echo_BuildPacket(SioTest* me, uint32_t size) {
  me->nPacketLen = size ? size : kPacketSize;
  IRandom* pRandom = nullptr;
  if (ISHELL_CreateInstance(Shell(me), KIVCLSID_RANDOM, &pRandom) == SUCCESS && pRandom) {
    IRANDOM_FillBuffer(pRandom, me->packet, static_cast<int>(me->nPacketLen));
    IRANDOM_Release(pRandom);
  } else {
    GETRANDOMBYTES(me->packet, static_cast<int>(me->nPacketLen));
  }
  for (uint32_t i = 0; i < me->nPacketLen; ++i) {
    char c = me->packet[i];
    // A line end or a zero byte inside the packet would cut the echoed line short, since lines are
    // split at CR or LF and measured as strings.
    if (c == '\r' || c == '\n' || c == '\0') me->packet[i] = 'A';
    // 0x11 and 0x13 are XON and XOFF. With software flow control the port would take them as
    // control signals and they would be missing from the echo.
    if (me->requested.dwFlow == KIV_PORT_FLOW_SOFTWARE && (c == 0x11 || c == 0x13)) {
      me->packet[i] = 'S';
    }
  }
  MEMCPY(me->packet, "SIO:ECHO:", 9);
  MEMCPY(me->packet + me->nPacketLen - 6, "ENDE\r\n", 6);
}

// The partner's echo has not come in time: counted as a mismatch.
void Echo_Missing(SioTest* me);

// Counts errors over the whole case, not per packet; the 20th ends it. Before that, the buffered
// rest is dropped and the partner gets 5 seconds in which a late echo can still match. After that
// the same packet is sent again, because bNewPacket stays 0.
void Echo_Mismatch(SioTest* me) {
  me->nRetry++;
  if (me->nRetry >= kMaxEchoErrors) {
    IZEPLOG_Log(Log(me), "Too many errors");
    Debug("Too many errors");
    TestDone(me, kFailed, 1, "Exceedes # of retries");
    return;
  }
  me->nFill = 0;
  CALLBACK_Init(&me->cbIO, EchoTestStart, me);
  IPORT_Readable(me->pPort, &me->cbIO);
  CALLBACK_Cancel(&me->cbTimer);
  CALLBACK_Init(&me->cbTimer, Echo_Write, me);
  ISHELL_SetTimerEx(Shell(me), kResendMs, &me->cbTimer);
}

void Echo_Missing(SioTest* me) {
  Debug("SIO");
  DBGPRINTF("ZEPSIO: Echo missing after %dms", kEchoWatchdogMs);
  Echo_Mismatch(me);
}

// Shares cbTimer with the resend delay, so at most one of the two is pending.
void ArmEchoWatchdog(SioTest* me) {
  CALLBACK_Cancel(&me->cbTimer);
  CALLBACK_Init(&me->cbTimer, Echo_Missing, me);
  ISHELL_SetTimerEx(Shell(me), kEchoWatchdogMs, &me->cbTimer);
}

// Sends the packet from nWriteOffset on and calls itself through cbIO until it is out. If 600 of
// 1024 bytes are taken, the next call sends the remaining 424. The offset then returns to 0, so a
// resend starts at the beginning, and the wait for the echo starts.
void Echo_Write(SioTest* me) {
  if (me->bNewPacket) {
    Echo_BuildPacket(me, 0);
    me->bNewPacket = 0;
    me->nWriteOffset = 0;
  }
  CALLBACK_Cancel(&me->cbTimer);
  int32_t n = IPORT_Write(me->pPort, me->packet + me->nWriteOffset,
                          static_cast<int32_t>(me->nPacketLen - me->nWriteOffset));
  Debug("SIO");
  DBGPRINTF("TestWrote %d bytes", static_cast<int>(n));
  if (n == -1 || n == 0) {
    TestDone(me, kFailed, 1, "Error Reading from port!");
    return;
  }
  if (n == KIV_PORT_WOULDBLOCK) {
    CALLBACK_Init(&me->cbIO, Echo_Write, me);
    IPORT_Writeable(me->pPort, &me->cbIO);
    ArmEchoWatchdog(me);
    return;
  }
  // Codes below KIV_PORT_WOULDBLOCK are fatal. They must be caught before n is added to the
  // unsigned offset as a byte count.
  if (n < KIV_PORT_WOULDBLOCK) {
    TestDone(me, kFailed, 1, "Fatal Error Reading from port!");
    return;
  }
  me->nWriteOffset += static_cast<uint32_t>(n);
  if (me->nWriteOffset >= me->nPacketLen) {
    me->nWriteOffset = 0;
    DBGPRINTF("Wrote Echo Pkt of sz %d\n", static_cast<int>(me->nPacketLen));
    CALLBACK_Init(&me->cbIO, EchoTestStart, me);
    IPORT_Readable(me->pPort, &me->cbIO);
  } else {
    CALLBACK_Init(&me->cbIO, Echo_Write, me);
    IPORT_Writeable(me->pPort, &me->cbIO);
  }
  ArmEchoWatchdog(me);
}

void Echo_Compare(SioTest* me, char* line, int size) {
  // ReadCmdLine removed the line end, but the packet includes it. A 1022-byte line becomes 1024
  // bytes again and can be compared with the packet as sent.
  STRLCAT(line, "\r\n", size);
  uint32_t n = STRLEN(line);
  if (n == me->nPacketLen && MEMCMP(line, me->packet, n) == 0) {
    me->nPacketsToGo--;
    if (me->nPacketsToGo > 0) {
      // The next packet needs fresh content; without this flag Echo_Write would send the old one
      // again.
      me->bNewPacket = 1;
      Echo_Write(me);
    } else {
      TestDone(me, kSuccess, 1, "");
    }
    return;
  }
  Debug("SIO");
  if (n == me->nPacketLen) {
    DBGPRINTF("ZEPSIO: MEMCMP mismatch # %d", static_cast<int>(me->nRetry));
  } else {
    DBGPRINTF("ZEPSIO: Len mismatch Exp(%d), Rcv(%d)", static_cast<int>(me->nPacketLen),
              static_cast<int>(n));
  }
  Echo_Mismatch(me);
}

// Handles one echo or confirmation per wake-up. A confirmation in the middle of the run starts
// over with a new packet without lowering the number still to go. When the lines run out it waits
// for more, and the running watchdog is not extended.
void EchoTestStart(SioTest* me) {
  while (ReadCmdLine(me)) {
    int cls = GetCmd(me->line);
    if (cls == kEcho) {
      Echo_Compare(me, me->line, kLineSize);
      return;
    }
    if (cls == kConfigOk) {
      me->bNewPacket = 1;
      Echo_Write(me);
      return;
    }
    int32_t len = static_cast<int32_t>(STRLEN(me->command));
    // A partly written command is a failure here, unlike in the handshake, where a negative result
    // alone ends the case.
    if (WriteCommand(me) < len) {
      TestDone(me, kFailed, 1, "EchoTestStart - Couldnt write!");
      return;
    }
  }
  CALLBACK_Init(&me->cbIO, EchoTestStart, me);
  IPORT_Readable(me->pPort, &me->cbIO);
}

void Echo_OnHandshake(SioTest* me) {
  if (!Handshake(me, kConfigOk, Echo_OnHandshake, 1, "No resp - No Portwicks?", 1)) return;
  // Both the timer and the readable callback lead here, so a second confirmation must not start a
  // second exchange.
  if (me->bEchoStarted) return;
  me->bEchoStarted = 1;
  me->bNewPacket = 1;
  Echo_Write(me);
}

void Echo_OnOpened(SioTest* me) {
  BuildConfigCmd(me, &me->requested);
  IZEPLOG_Log(Log(me), "Port Opened");
  Debug("Port Opened");
  me->pApplied = &me->requested;
  me->bEchoStarted = 0;
  ApplyConfig(me, &me->requested);
  if (WriteCommand(me) < 0) {
    TestDone(me, kFailed, 1, "EchoTest - Couldnt write!");
    return;
  }
  CALLBACK_Init(&me->cbPort, Echo_OnHandshake, me);
  ISHELL_SetTimerEx(Shell(me), kHandshakeMs, &me->cbPort);
  CALLBACK_Init(&me->cbIO, Echo_OnHandshake, me);
  IPORT_Readable(me->pPort, &me->cbIO);
}

// Resets both settings to the default and then changes the requested one, which leaves the
// alternate at 115200 without flow control. Received bytes and errors of an earlier case are
// cleared as well.
void EchoSetup(SioTest* me, const char* caseField, uint32_t flow, uint32_t packets) {
  DefaultLineConfig(me);
  me->requested.dwFlow = flow;
  me->requested.dwBaudRate = 115200;
  me->nPacketsToGo = packets;
  me->nRetry = 0;
  me->nFill = 0;
  STRLCPY(me->caseName, caseField, sizeof me->caseName);
}

void Echo_Start(SioTest* me) {
  char name[kNameSize];
  // EchoSetup left the plain test name in caseName; CaseName replaces it with the name including
  // the port.
  STRLCPY(name, me->caseName, sizeof name);
  StartCase(me, CaseName(me, name));
  if (!PortReady(me, 1, "Failed to create IPort instance")) return;
  OpenPort1(me, Echo_OnOpened);
}

void EchoTestNoFlow(ZepExtObject* pObj) {
  EchoSetup(Me(pObj), "EchoNoFlow", KIV_PORT_FLOW_NONE, 2);
  Echo_Start(Me(pObj));
}
void EchoTestHWFlow(ZepExtObject* pObj) {
  EchoSetup(Me(pObj), "EchoHWFlow", KIV_PORT_FLOW_HARDWARE, 10);
  Echo_Start(Me(pObj));
}
void EchoTestSWFlow(ZepExtObject* pObj) {
  EchoSetup(Me(pObj), "EchoSWFlow", KIV_PORT_FLOW_SOFTWARE, 10);
  Echo_Start(Me(pObj));
}

void EchoTestHWFlowTriggers(ZepExtObject* pObj) {
  SioTest* me = Me(pObj);
  EchoSetup(me, "EchoHWFlowTriggers", KIV_PORT_FLOW_HARDWARE, 10);
  StartCase(me, CaseName(me, "EchoTestHWFlowTriggers"));
  if (!PortReady(me, 1, "Failed to create ISerialPort instance")) return;
  uint32_t triggers[3] = {200, 1024, 0};
  // The triggers are set on the created port before it is opened, so this entry can't use
  // Echo_Start, which does both without a pause.
  IPORT_IOCtl(me->pPort, KIV_PORT_IOCTL_TRIGGERS, triggers);
  OpenPort1(me, Echo_OnOpened);
}

// ---- OpenIncomingPort. ----

void OpenIncoming_OnWriteable(SioTest* me);
void OpenIncoming_OnTimeout(SioTest* me);

// Waits for whichever comes first, a writeable port or the time-out. Each call starts the time
// anew.
void OpenIncoming_Wait(SioTest* me, int32_t ms) {
  CALLBACK_Init(&me->cbWrite, OpenIncoming_OnWriteable, me);
  IPORT_Writeable(me->pPort, &me->cbWrite);
  CALLBACK_Init(&me->cbPort, OpenIncoming_OnTimeout, me);
  ISHELL_SetTimerEx(Shell(me), ms, &me->cbPort);
}

void OpenIncoming_Result(SioTest* me, int r, int32_t waitMs) {
  if (r == KIV_PORT_WOULDBLOCK) {
    OpenIncoming_Wait(me, waitMs);
  } else if (r == SUCCESS) {
    TestDone(me, kSuccess, 0, "Inc established");
  } else {
    TestDone(me, kFailed, 0, "Failed to establish incoming");
  }
}

// The outgoing connection has done its job once the partner confirms. A new instance is opened
// under the name "Inc", and the buffered bytes of the old one are dropped.
void OpenIncoming_OpenInc(SioTest* me) {
  IPORT_Close(me->pPort);
  IPORT_Release(me->pPort);
  me->pPort = nullptr;
  me->nFill = 0;
  if (!CreatePort(me)) {
    TestDone(me, kFailed, 0, "Failed to create IPort instance");
    return;
  }
  OpenIncoming_Result(me, IPORT_Open(me->pPort, "Inc"), kIncomingWaitMs);
}

// Tries the open again after a wake-up. If it still blocks, the wait is now 15 seconds instead of
// the first 90.
void OpenIncoming_OnWriteable(SioTest* me) {
  CALLBACK_Cancel(&me->cbPort);
  OpenIncoming_Result(me, IPORT_Open(me->pPort, "Inc"), kIncomingRetryMs);
}

void OpenIncoming_OnTimeout(SioTest* me) {
  CALLBACK_Cancel(&me->cbPort);
  TestDone(me, kFailed, 0, "Failed to establish incoming");
}

void OpenIncoming_OnHandshake(SioTest* me) {
  if (!Handshake(me, kIncomingOk, OpenIncoming_OnHandshake, 0, "Could not set config!", 0)) return;
  OpenIncoming_OpenInc(me);
}

void OpenIncoming_OnOpened(SioTest* me) {
  // The class of the active applet is written in decimal: with 0x01075637 active the command is
  // "SIO:OPENINCOMING:17258039:\r\n".
  SNPRINTF(me->command, kCommandSize, "%s%d:\r\n",
           "SIO:OPENINCOMING:", static_cast<int>(ISHELL_ActiveApplet(Shell(me))));
  IZEPLOG_Log(Log(me), "Port Opened");
  Debug("Port Opened");
  me->pApplied = &me->requested;
  ApplyConfig(me, &me->requested);
  if (WriteCommand(me) < 0) {
    TestDone(me, kFailed, 0, "EchoTest - Couldnt write!");
    return;
  }
  CALLBACK_Init(&me->cbPort, OpenIncoming_OnHandshake, me);
  // No readable callback is set for this first wait, so an early answer stays unread until the 6
  // seconds are over.
  ISHELL_SetTimerEx(Shell(me), kIncomingFirstWaitMs, &me->cbPort);
}

void OpenIncomingPort(ZepExtObject* pObj) {
  SioTest* me = Me(pObj);
  StartCase(me, CaseName(me, "OpenIncomingPort"));
  me->nRetry = 0;
  me->nFill = 0;
  if (!PortReady(me, 0, "Failed to create IPort instance")) return;
  DefaultLineConfig(me);
  OpenPort1Ex(me, OpenIncoming_OnOpened);
}

// ---- Init and free. ----

void SetEntry(ZepTestEntry* e, const char* name, PFNZEPTEST run, int32_t type) {
  // Clearing the entry first leaves the fields not set below, such as the resume function, at
  // zero.
  MEMSET(e, 0, sizeof *e);
  e->pfnRun = run;
  e->nType = type;
  e->nRepeat = 1;
  STRLCPY(e->szName, name, sizeof e->szName);
}

// Returns null if the module can't run. The port created here is a probe for serial support and is
// released at once; each case creates its own.
ZepTestList* ZEPSIO_Start(ZepExtObject* pObj, char* pszTitle) {
  if (!pObj || !pszTitle) return nullptr;
  SioTest* me = Me(pObj);
  auto* wide = static_cast<KivWChar*>(MALLOC(256));
  if (wide) {
    ISHELL_LoadResString(Shell(me), kManifest, 8, wide, 256);
    char narrow[128];
    WSTRTOSTR(wide, narrow, sizeof narrow);
    IZEPLOG_WriteModVersion(Log(me), narrow);
    FREE(wide);
  }
  STRLCPY(pszTitle, "SIO", ZEP_MODULE_NAME_SIZE);
  IPort* probe = nullptr;
  int r = ISHELL_CreateInstance(Shell(me), KIVCLSID_SERIAL, &probe);
  if (r != SUCCESS || !probe) {
    Debug("SIO");
    DBGPRINTF("ZEPSIO:KIVCLSID_SERIAL not supported!!! (%d)\n", r);
    return nullptr;
  }
  IPORT_Release(probe);
  static const char* const kOthers[] = {"USB1", "USB2", "USB3", "USB4", "IR1", "IR2"};
  for (int i = 0; i < kPortCount; ++i) {
    me->portNames[i] = static_cast<char*>(MALLOC(kPortNameSize));
    if (!me->portNames[i]) continue;
    // Indexes 0 to 31 become PORT1 to PORT32, and 32 to 37 take the names above, so 33 is USB2.
    // ZEPSIO_Free releases them, also after a failed start.
    if (i < 32) {
      SNPRINTF(me->portNames[i], kPortNameSize, "PORT%d", i + 1);
    } else {
      STRLCPY(me->portNames[i], kOthers[i - 32], kPortNameSize);
    }
  }
  me->nPortCount = kPortCount;
  auto* list = static_cast<ZepTestList*>(MALLOC(sizeof(ZepTestList)));
  if (!list) return nullptr;
  auto* entries = static_cast<ZepTestEntry*>(MALLOC(kEntryRoom * sizeof(ZepTestEntry)));
  if (!entries) {
    FREE(list);
    return nullptr;
  }
  SetEntry(&entries[0], "ApiReturnVals", ApiReturnVals, ZEP_TEST_AUTO);
  SetEntry(&entries[1], "DetectPort", DetectPort, ZEP_TEST_PROCESS);
  SetEntry(&entries[2], "NOpenNClose", NOpenNClose, ZEP_TEST_ASYNC);
  SetEntry(&entries[3], "EchoTestNoFlow", EchoTestNoFlow, ZEP_TEST_ASYNC);
  SetEntry(&entries[4], "EchoTestHWFlow", EchoTestHWFlow, ZEP_TEST_ASYNC);
  SetEntry(&entries[5], "EchoTestSWFlow", EchoTestSWFlow, ZEP_TEST_ASYNC);
  SetEntry(&entries[6], "EchoTestHWFlowTriggers", EchoTestHWFlowTriggers, ZEP_TEST_ASYNC);
  SetEntry(&entries[7], "OpenIncomingPort", OpenIncomingPort, ZEP_TEST_ASYNC);
  list->nCount = 8;
  list->nRepeat = 0;
  list->pEntries = entries;
  list->pHead = nullptr;
  return list;
}

void ZEPSIO_Free(ZepExtObject* pObj) {
  SioTest* me = Me(pObj);
  // The names can go first because ending the case below does not read them.
  for (int i = 0; i < kPortCount; ++i) FREEIF(me->portNames[i]);
  // Only a case still running is aborted: a finished run ends without an extra verdict, and
  // an object whose init failed writes nothing.
  if (me->bCaseOpen) {
    // The object is going away, so the framework must not be resumed into another entry.
    TestDoneEx(me, kFailed, 1, "Aborting...", FALSE);
  } else {
    CancelAll(me);
    if (me->pPort) {
      IPORT_Release(me->pPort);
      me->pPort = nullptr;
    }
  }
}

}  // namespace

extern "C" {

int ZEPSIO_CreateInstance(KivClsId cls, IShell* pIShell, IModule* pIModule, void** ppObj) {
  if (ppObj) *ppObj = nullptr;
  if (cls == kExtClass &&
      ZepExt_New(static_cast<int>(sizeof(SioTest)), cls, pIShell, pIModule,
                 reinterpret_cast<ZepExtObject**>(ppObj), ZEPSIO_Start, ZEPSIO_Free)) {
    return SUCCESS;
  }
  return EFAILED;
}

const char* ZepApp_GetModuleName(void) { return "SIO"; }
// Has to agree with the class the manifest registers for "zep:SIO", which the registration test
// checks.
KivClsId ZepApp_GetExtClassId(void) { return kExtClass; }
KivClsId ZepApp_GetAppClassId(void) { return kAppClass; }
KivClsId ZepApp_GetUserAppClassId(void) { return 0; }
PFNKIVCREATEINSTANCE ZepApp_GetCreateInstance(void) { return ZEPSIO_CreateInstance; }

}  // extern "C"
