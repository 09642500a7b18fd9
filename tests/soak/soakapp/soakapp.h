// soakapp: the soak applet (class 0x010757AB). It exercises the device for hours: in Random mode
// it injects weighted random keys, taps and gestures into the active applet, in Replay mode it
// injects the lines of an earlier events log with their spacing, in Record mode it logs the
// tester's keys and pointer input for a later replay. A run ends on its run timer, the tester's
// END or stop sequence, the end of a replay, a damaged input, or (Random) a top window that no
// longer changes.
#pragma once

#include "Kiv.h"
#include "KivAppLogExt.h"
#include "KivDisplay.h"
#include "KivFile.h"
#include "KivItemList.h"
#include "KivModGen.h"
#include "KivPointerLog.h"
#include "KivSettings.h"
#include "KivSignal.h"
#include "KivWidget.h"
#include "KivWindowHistory.h"
#include "KivWindowMgr.h"

#define SOAKAPP_CLSID 0x010757ABu
#define SOAKAPP_RECORD_SIZE 3000

// Shell notification masks a run listens to.
#define SOAK_NMASK_SHELL_START_STATUS 0x0002
#define SOAK_NMASK_SHELL_KEY 0x0040
#define SOAK_NMASK_SHELL_APP_INIT_BEGIN 0x0080
#define SOAK_NMASK_SHELL_APP_ENDED 0x0100
#define SOAK_NMASK_SHELL_APP_SUSPENDED 0x0200
#define SOAK_NMASK_SHELL_APP_RESUMED 0x0400
#define SOAK_NOTIFY_MASK 0xFFFF07C2u

#define SOAK_MODE_RANDOM 0
#define SOAK_MODE_REPLAY 1
#define SOAK_MODE_RECORD 2

#define SOAK_KEY_TABLE_SIZE 512
#define SOAK_EVENT_TABLE_SIZE 30
#define SOAK_LINE_SIZE 256
#define SOAK_POINTER_RECORD_MAX 4096
#define SOAK_REASON_SIZE 64

typedef struct SoakSignalHandler SoakSignalHandler;

typedef struct SoakApp {
  KivAppletRec a;
  union {
    KivDeviceInfo info;
    uint8_t raw[64];
  } di;
  IDisplay* pIDisplay;
  IShell* pIShell;
  IWidget* pListWidget;
  IWindowMgr* pWindowMgr;
  IPort1* pPointerLog;
  ISignalCtl* pPointerSignalCtl;
  SoakSignalHandler* pSignalHandler;
  int32_t nReadState;
  uint8_t* pRecord;
  uint32_t nReceived;
  uint32_t nBodyLength;
  IWindowHistory* pWindowHistory;
  ISignalCtl* pHistorySignalCtl;
  IKivQI* pChangeReg;
  HandlerDesc widgetHandler;
  uint8_t randomPool[256];
  char stopSequence[12];
  int32_t nStopMatch;
  int32_t nPoolPos;
  char replayLine[SOAK_LINE_SIZE];
  uint32_t dwReplayBase;
  IAppLogExt* pMainLog;
  IAppLogExt* pEventsLog;
  IFile* pReplayFile;
  uint32_t dwRunTime;
  int32_t nMode;
  uint32_t dwKeyInterval;
  uint32_t dwTouchInterval;
  uint32_t dwGestureInterval;
  uint8_t bUseEventInterval;
  uint8_t bAutoMode;
  uint32_t keyTable[SOAK_KEY_TABLE_SIZE];
  int32_t nKeyCount;
  uint32_t eventTable[SOAK_EVENT_TABLE_SIZE];
  int32_t nEventCount;
  uint32_t dwUIUnchangeDuration;
  uint32_t dwRAM;
  uint8_t bRunStarted;
  uint8_t bRunEnded;
  uint8_t bIgnoreStartKey;
  uint8_t bEndInjected;
  KivClsId gestureTarget;
  int32_t nGestureKind;
  int32_t nGestureSteps;
  int32_t nGestureStep;
  int32_t nGestureX, nGestureY;
  int32_t nGestureDirection;
  uint32_t dwTimeBase;
  uint32_t dwLastRawTime;
  uint8_t bNewTimeBase;
  uint8_t bLastWasPenUp;
  uint8_t bEnableAllEvents;
  uint8_t bUIUnchanged;
  // Beyond the fields of the record as first laid out: the ending state (so the end of a run
  // happens once), the length word read so far, and why a run ended early.
  uint8_t bEnding;
  uint8_t bClosing;
  uint8_t nHandlerHeld;  // references the record holds on the signal handler
  uint8_t lengthBytes[4];
  const char* pszEndReason;  // a constant text, or NULL for a run that ended normally
  uint8_t reservedTail[24];  // the rest of the 3000 bytes handed to KivApplet_New
} SoakApp;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(SoakApp) == SOAKAPP_RECORD_SIZE,
              "the applet record is the 3000 bytes handed to KivApplet_New");
#endif

extern "C" {
int soakapp_CreateInstance(KivClsId cls, IShell* shell, IModule* module, void** ppo);
boolean soakapp_InitAppData(SoakApp* me);
void soakapp_FreeAppData(SoakApp* me);
boolean soakapp_HandleEvent(SoakApp* me, KivEvent evt, uint16_t wp, KivEventParam dwp);
int soakapp_CreateWindow(SoakApp* me);
int soakappWidget_New(IWidget** ppo, IShell* shell, int mode);
boolean soakapp_WidgetHandleEvent(void* data, KivEvent evt, uint16_t wp, KivEventParam dwp);
void soakapp_EndRun(SoakApp* me);
boolean soakapp_CheckStopSequence(SoakApp* me, uint16_t key);
void soakapp_FreeItem(void* item);

void soakapp_OnEventTimer(SoakApp* me);
void soakapp_GestureStep(SoakApp* me);
void soakapp_InjectKey(SoakApp* me, KivClsId active, uint32_t key);
int soakapp_MakePointText(char* buf, int size, int x, int y);
int soakapp_RandomPick(SoakApp* me, int n);
// Reads one line; FALSE at the end, on a byte that is not text, or (*pnEnd set to -1) on a line
// longer than the buffer holds.
boolean soakapp_ReadLine(IFile* file, char* buf, int size, int* pnEnd);

int CreateSignalHandler(SoakApp* me);
int soakapp_CreateTouchEventListener(SoakApp* me);
void soakapp_OnPointerLogSignal(SoakApp* me);
int soakapp_CreateWindowHistoryListener(SoakApp* me);
void soakapp_OnWindowHistoryChange(SoakApp* me);
void soakapp_UIUnchangeDetect(SoakApp* me);
uint32_t soakapp_HexToInt(const char* text, int n);
// Drops the run's listeners (pointer log, window history, their signals); the end of a run and
// the free function call it.
void soakapp_ReleaseListeners(SoakApp* me);
// Ends the run early with a reason (a constant text) shown on the end screen and in the main
// log.
void soakapp_AbortRun(SoakApp* me, const char* reason);
}
