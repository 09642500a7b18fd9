// The soak applet: class factory, settings and logs, the mode window and run control, and the
// Random and Replay injection.
#include "soakapp.h"

#include <cstdarg>

namespace {

// Drives the active applet with random keys, touches and gestures, replays the events of an
// earlier run, or records the user's input. Start-up reads the settings into the SoakApp record,
// the mode window picks the mode, and StartRun arms the first timer. After that each timer
// callback injects an event or one step of a gesture and arms the next, with the state between
// callbacks kept in SoakApp. Timeouts, errors and the END key meet in soakapp_EndRun, which stops
// the run and shows the end screen, or closes the applet in auto mode.
constexpr KivClsId kNotifierShell = 0x01001000;
constexpr uint16_t kKeySelect = 0xE035;
constexpr uint16_t kKeyUp = 0xE031;
constexpr uint16_t kKeyDown = 0xE032;
constexpr uint16_t kKeyClear = 0xE030;
constexpr uint16_t kKeyEnd = 0xE02E;
constexpr uint16_t kKeyPower = 0xE02D;
// The digit keys count up from this code, so a key minus 0xE021 is its digit: 0xE024 gives 3. The
// settings write the same codes in decimal, where 57377 is 0xE021.
constexpr uint16_t kKeyZero = 0xE021;

const char kTouchCapableKey[] = "/Pelk/Display/010127d4/IsTouchCapable";
// These are 22 characters, with the x digits at offset 2 and the y digits at 13.
// soakapp_MakePointText and the 23-byte buffers of its callers depend on that layout.
const char kPointTemplate[] = "x=00000000,y=00000000,";

// One pointer event of a gesture. Only the differences between the times in the tails count, since
// soakapp_GestureStep moves them onto the current clock. The offset is relative to the start point
// and is zero or negative; the direction decides whether it is added or subtracted.
struct GestureRow {
  uint16_t event;
  int16_t offset;
  const char* tail;
};

// The six gestures: rows of {pointer event, vertical offset, tail with the table time}.
const GestureRow kGesture0[] = {
    {EVT_PEN_DOWN, 0, "time=03800000,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_UP, 0, "time=03800020,clkcnt=1,modifiers=0000000000000000,"}};
// Two taps at one point: the rows lie 0, 0x20, 0x100 and 0x120 after the first, which is 0, 32,
// 256 and 288 ms.
const GestureRow kGesture1[] = {
    {EVT_PEN_DOWN, 0, "time=03800000,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_UP, 0, "time=03800020,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_DOWN, 0, "time=03800100,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_UP, 0, "time=03800120,clkcnt=1,modifiers=0000000000000000,"}};
// A single press held for 0x160, or 352 ms.
const GestureRow kGesture2[] = {
    {EVT_PEN_DOWN, 0, "time=03800000,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_UP, 0, "time=03800160,clkcnt=1,modifiers=0000000000000000,"}};
// A fast stroke of 124 pixels in 69 ms. The last two rows have the same time, so the pen-up is
// armed with a delay of 0.
const GestureRow kGesture3[] = {
    {EVT_PEN_DOWN, 0, "time=021247E8,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_MOVE, -1, "time=021247ED,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_MOVE, -29, "time=0212480D,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_MOVE, -124, "time=0212482D,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_UP, -124, "time=0212482D,clkcnt=1,modifiers=0000000000000000,"}};
// A slow stroke of 26 pixels; the pen rests for 193 ms at its end (0x0214C973 - 0x0214C8B2) before
// it lifts.
const GestureRow kGesture4[] = {
    {EVT_PEN_DOWN, 0, "time=0214C7FE,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_MOVE, -2, "time=0214C85A,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_MOVE, -4, "time=0214C863,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_MOVE, -10, "time=0214C873,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_MOVE, -21, "time=0214C892,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_MOVE, -26, "time=0214C8B2,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_UP, -26, "time=0214C973,clkcnt=1,modifiers=0000000000000000,"}};
// Two strokes in one gesture. The second pen-down comes 299 ms after the first pen-up (0x020F4423
// - 0x020F42F8) and starts at offset -34, not back at the start point.
const GestureRow kGesture5[] = {
    {EVT_PEN_DOWN, 0, "time=020F429D,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_MOVE, -6, "time=020F42B8,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_MOVE, -37, "time=020F42D0,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_MOVE, -100, "time=020F42F0,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_MOVE, -112, "time=020F42F8,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_UP, -112, "time=020F42F8,clkcnt=1,modifiers=0000000000000000,"},
    {EVT_PEN_DOWN, -34, "time=020F4423,clkcnt=2,modifiers=0000000000000000,"},
    {EVT_PEN_MOVE, -97, "time=020F443F,clkcnt=2,modifiers=0000000000000000,"},
    {EVT_PEN_MOVE, -138, "time=020F445E,clkcnt=2,modifiers=0000000000000000,"},
    {EVT_PEN_UP, -138, "time=020F445E,clkcnt=2,modifiers=0000000000000000,"}};

// The count must match the length of the rows, as nothing else bounds the steps. The extent is the
// largest distance from the start point, and RandomTick uses it to keep the whole stroke on the
// screen.
struct Gesture {
  const GestureRow* rows;
  int count;
  int extent;
};
// The index is nGestureKind. RandomTick takes kinds 0 to 2 as staying in place, so a moving
// gesture has to come after them.
const Gesture kGestures[6] = {{kGesture0, 2, 0},   {kGesture1, 4, 0},  {kGesture2, 2, 0},
                              {kGesture3, 5, 124}, {kGesture4, 7, 26}, {kGesture5, 10, 138}};

// The three labels stand for modes 0, 1 and 2 in that order, and soakappWidget_New inserts them
// so. Each is 11 characters and a terminator, which its fixed block size relies on.
const KivWChar kItemRandom[] = {'R', 'a', 'n', 'd', 'o', 'm', ' ', 'M', 'o', 'd', 'e', 0};
const KivWChar kItemReplay[] = {'R', 'e', 'p', 'l', 'a', 'y', ' ', 'M', 'o', 'd', 'e', 0};
const KivWChar kItemRecord[] = {'R', 'e', 'c', 'o', 'r', 'd', ' ', 'M', 'o', 'd', 'e', 0};

// Reads the shell from the applet base because me->pIShell is filled in only partway through
// soakapp_InitAppData, after the first calls that need a shell.
IShell* Shell(SoakApp* me) { return me->a.pIShell; }

// The table time of a gesture row: the eight hex digits after "time=".
uint32_t RowTime(const GestureRow& r) { return soakapp_HexToInt(r.tail + 5, 8); }

// Writes exactly eight digits from the last to the first and no terminator, so 0x1A becomes
// 0000001A. Callers either overwrite digits inside a text or pass a zeroed buffer of more than
// eight bytes.
void WriteHex8(char* at, uint32_t v) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 7; i >= 0; --i) {
    at[i] = kDigits[v & 0xF];
    v >>= 4;
  }
}

// "time=" in the text and room for its eight digits behind it, or NULL.
char* FindTime(char* text, size_t len) {
  char* t = static_cast<char*>(MEMSTR(text, "time=", len));
  // The 13 is the five characters of "time=" and the eight digits. A line cut off inside its
  // digits counts as having no time, which keeps WriteHex8 from writing past the end of the text.
  if (!t || static_cast<size_t>(t - text) + 13 > len) return nullptr;
  return t;
}

void MainLog(SoakApp* me, const char* text) {
  if (me->pMainLog) IAppLogExt_Puts(me->pMainLog, text);
}

uint32_t ReadSetting(SoakApp* me, uint16_t id, uint32_t def, boolean* present) {
  // Nine characters and a terminator fit, just enough for the largest limit in use, 172800000.
  KivWChar wide[10];
  char narrow[10];
  MEMSET(wide, 0, sizeof wide);
  MEMSET(narrow, 0, sizeof narrow);
  *present = FALSE;
  // A length of 0 means the setting is missing and gives the default. A setting that is present
  // but not a number reads as 0 instead.
  if (ISHELL_LoadResString(Shell(me), "soakapp.rzx", id, wide, sizeof wide) == 0) return def;
  *present = TRUE;
  WSTRTOSTR(wide, narrow, sizeof narrow);
  return static_cast<uint32_t>(ATOI(narrow));
}

// Values are milliseconds, and the limit keeps them well inside the int32_t that the timer takes.
// The largest limit, 172800000, is 48 hours.
uint32_t ReadTime(SoakApp* me, uint16_t id, uint32_t def, uint32_t max) {
  boolean present;
  uint32_t v = ReadSetting(me, id, def, &present);
  return v > max ? max : v;
}

// The event intervals (key, touch, gesture) never go below this: an interval of 0 (a setting of
// 0, or one that does not read as a number) would re-arm the event timer at the same virtual
// time for ever, injecting without end while no time passes.
constexpr uint32_t kMinEventInterval = 10;

// The result lies between 10 and 2000: a setting of 0 gives 10 and one of 5000 gives 2000.
uint32_t ReadInterval(SoakApp* me, uint16_t id, uint32_t def) {
  const uint32_t v = ReadTime(me, id, def, 2000);
  return v < kMinEventInterval ? kMinEventInterval : v;
}

uint8_t ReadFlag(SoakApp* me, uint16_t id) {
  boolean present;
  uint8_t v = static_cast<uint8_t>(ReadSetting(me, id, 0, &present));
  return v > 1 ? 1 : v;
}

// Turns pairs of key and weight into a table holding each key as often as its weight, so an even
// pick from the table is a weighted pick of keys. For example "57377:2;57378:1" gives 57377,
// 57377, 57378, and the first key comes up two times in three. Without memory or without the
// setting the table stays empty.
void ReadKeyWeights(SoakApp* me) {
  me->nKeyCount = 0;
  KivWChar* wide = static_cast<KivWChar*>(MALLOC(1024));
  char* text = static_cast<char*>(MALLOC(512));
  if (!wide || !text) {
    DBGPRINTF("soakapp: no memory for the key weights");
    FREEIF(wide);
    FREEIF(text);
    return;
  }
  if (ISHELL_LoadResString(Shell(me), "soakapp.rzx", 1008, wide, 1024) != 0) {
    WSTRTOSTR(wide, text, 512);
    const char* p = text;
    while (*p) {
      const char* end = nullptr;
      uint32_t key = STRTOUL(p, &end, 10);
      const char* colon = static_cast<const char*>(MEMSTR(p, ":", STRLEN(p)));
      if (!colon) break;
      uint32_t weight = STRTOUL(colon + 1, &end, 10);
      // The cap keeps one pair from filling the table; the loop below also stops when the table is
      // full.
      if (weight > 10) weight = 10;
      // The power key never enters the table, whatever its weight, though its pair is still
      // logged.
      if (key != kKeyPower) {
        for (uint32_t i = 0; i < weight && me->nKeyCount < SOAK_KEY_TABLE_SIZE; ++i) {
          me->keyTable[me->nKeyCount++] = key;
        }
      }
      if (me->pMainLog) IAppLogExt_Printf(me->pMainLog, "Key : Weight = %d : %d ;", key, weight);
      const char* semi = static_cast<const char*>(MEMSTR(colon, ";", STRLEN(colon)));
      if (!semi) break;
      p = semi + 1;
    }
  }
  FREE(wide);
  FREE(text);
}

// Works as the key table does, with the position in the text as the kind: 0 is a key, 1 a touch, 2
// a gesture. "3:3:4" gives three 0s, three 1s and four 2s. A text that ends early leaves the
// remaining kinds out.
void ReadEventWeights(SoakApp* me) {
  me->nEventCount = 0;
  // The longest useful text, "10:10:10", is eight characters and fits.
  KivWChar wide[10];
  char text[10];
  MEMSET(wide, 0, sizeof wide);
  MEMSET(text, 0, sizeof text);
  if (ISHELL_LoadResString(Shell(me), "soakapp.rzx", 1009, wide, sizeof wide) == 0) return;
  WSTRTOSTR(wide, text, sizeof text);
  const char* p = text;
  for (uint32_t kind = 0; kind < 3; ++kind) {
    const char* end = nullptr;
    uint32_t weight = STRTOUL(p, &end, 10);
    if (weight > 10) weight = 10;
    for (uint32_t i = 0; i < weight && me->nEventCount < SOAK_EVENT_TABLE_SIZE; ++i) {
      me->eventTable[me->nEventCount++] = kind;
    }
    if (me->pMainLog) IAppLogExt_Printf(me->pMainLog, "Event : Weight = %d : %d", kind, weight);
    const char* colon = static_cast<const char*>(MEMSTR(p, ":", STRLEN(p)));
    if (!colon) break;
    p = colon + 1;
  }
}

// Asked only when setting 1011 did not already enable all events. The flag is cleared first, so on
// any failure here the run injects keys alone.
void ReadTouchCapability(SoakApp* me) {
  me->bEnableAllEvents = 0;
  ISettings* reg = nullptr;
  if (ISHELL_CreateInstance(Shell(me), KIVCLSID_SettingsReg, &reg) != SUCCESS || !reg) {
    DBGPRINTF("CI of SettingsReg fails");
    return;
  }
  int size = 0;
  // The first call passes no buffer and only learns the size; the second fetches the value into a
  // block of that size.
  if (ISettings_Get(reg, kTouchCapableKey, nullptr, 0, &size) != SUCCESS) {
    DBGPRINTF("ISettings_Get fails");
  } else if (size > 0) {
    char* value = static_cast<char*>(MALLOC(size));
    if (!value) {
      DBGPRINTF("Can't allocate %d for pszRet", size);
    } else {
      int got = size;
      if (ISettings_Get(reg, kTouchCapableKey, value, size, &got) != SUCCESS) {
        DBGPRINTF("ISettings_Get with size fails");
      } else {
        // The value is read as text within the size it was said to need.
        value[size - 1] = 0;
        me->bEnableAllEvents = STRCMP(value, "1") == 0 ? 1 : 0;
      }
      FREE(value);
    }
  }
  ISettings_Release(reg);
}

// A run that ended early says why in the band between the title (drawn at the top) and the exit
// line (drawn at the bottom), one line below the other, each as wide as the screen and broken at
// a space where one can be: neither the title nor "Press END to exit" is covered, and lines that
// do not fit in the band are left out.
void DrawEndReason(SoakApp* me, IDisplay* d) {
  KivWChar reason[SOAK_REASON_SIZE];
  STRTOWSTR(me->pszEndReason, reason, sizeof reason);
  int ascent = 0;
  int descent = 0;
  const int top = IDISPLAY_GetFontMetrics(d, 0x8002, &ascent, &descent);
  const int line = IDISPLAY_GetFontMetrics(d, 0x8001, &ascent, &descent);
  const int width = me->di.info.cxScreen;
  // The last y at which a line may end, since the exit line takes one line height at the bottom.
  const int bottom = static_cast<int>(me->di.info.cyScreen) - line;
  if (line <= 0 || width <= 0) return;
  const KivWChar* p = reason;
  int left = static_cast<int>(WSTRLEN(reason));
  for (int y = top; left > 0 && y + line <= bottom; y += line) {
    int fits = 0;
    // With characters 7 pixels wide on a 176 pixel screen, 25 fit. "No key weights (1008) or event
    // weights (1009)" would then be cut inside "event", so the search below steps back to the
    // space at 24 and the second line begins with "event".
    IDISPLAY_MeasureText(d, 0x8001, p, left, width, &fits);
    // Without at least one character per line the loop would draw empty lines down to the exit
    // line and never advance in the text.
    if (fits <= 0) fits = 1;  // a character wider than the screen still takes a line
    if (fits < left) {
      int space = fits;
      while (space > 0 && p[space] != ' ') --space;
      // A word longer than the line has no space to break at and is cut where the width ends.
      if (space > 0) fits = space;
    }
    KivRect rc = {0, static_cast<int16_t>(y), static_cast<int16_t>(width),
                  static_cast<int16_t>(line)};
    IDISPLAY_DrawText(d, 0x8001, p, fits, 0, y, &rc, 0x120);
    p += fits;
    left -= fits;
    // Spaces at the break are dropped so that the next line does not begin with one.
    while (left > 0 && *p == ' ') {
      ++p;
      --left;
    }
  }
}

// Called on start and on resume, so it draws everything from the SoakApp record and relies on
// nothing left from an earlier drawing.
void DrawEndScreen(SoakApp* me) {
  IDisplay* d = me->a.pIDisplay;
  if (!d) return;
  static const KivWChar kFinished[] = {'T', 'e', 's', 't', ' ', 'i', 's', ' ', 'f',
                                       'i', 'n', 'i', 's', 'h', 'e', 'd', 0};
  static const KivWChar kUnchanged[] = {'U', 'I', ' ', 'i', 's', ' ', 'u', 'n',
                                        'c', 'h', 'a', 'n', 'g', 'e', 'd', 0};
  static const KivWChar kPressEnd[] = {'P', 'r', 'e', 's', 's', ' ', 'E', 'N', 'D',
                                       ' ', 't', 'o', ' ', 'e', 'x', 'i', 't', 0};
  IDISPLAY_DrawText(d, 0x8002, me->bUIUnchanged ? kUnchanged : kFinished, -1, 0, 0, nullptr,
                    0x2120);
  if (me->pszEndReason) DrawEndReason(me, d);
  IDISPLAY_DrawText(d, 0x8001, kPressEnd, -1, 0, 0, nullptr, 0x220);
  IDISPLAY_UpdateEx(d, 1);
}

// Ends a run that could not begin. The run must count as started, because soakapp_HandleEvent
// redraws the end screen and lets END close the applet only when both bRunStarted and bRunEnded
// are set.
void FailedStart(SoakApp* me, const char* reason) {
  if (me->pWindowMgr && me->pListWidget) IWindowMgr_RemoveWindow(me->pWindowMgr, me->pListWidget);
  me->bRunStarted = 1;
  soakapp_AbortRun(me, reason);
}

// Opens the events file of an earlier run and reads its first event line. FALSE on a failure,
// with the reason set.
boolean PrepareReplay(SoakApp* me, const char** reason) {
  IFileMgr* fm = nullptr;
  if (ISHELL_CreateInstance(Shell(me), KIVCLSID_FILEMGR, &fm) != SUCCESS || !fm) {
    DBGPRINTF("Cannot Create File Manager");
    *reason = "Cannot Create File Manager";
    return FALSE;
  }
  char path[64];
  SNPRINTF(path, sizeof path, "%s/%s/%s", "Shared", "tools_logs", "soakappEvents.txt");
  me->pReplayFile = IFILEMGR_OpenFile(fm, path, _OFM_READ);
  // The manager is needed only for the opening. The file stays in pReplayFile even when a later
  // step here fails; soakapp_EndRun, reached through FailedStart, releases it.
  IFILEMGR_Release(fm);
  if (!me->pReplayFile) {
    DBGPRINTF("Log File does not exist - cannot replay events");
    *reason = "Log File does not exist - cannot replay events";
    return FALSE;
  }
  IFILE_Seek(me->pReplayFile, _SEEK_START, 0);
  char line[SOAK_LINE_SIZE];
  int ends = 0;
  boolean found = FALSE;
  // Lines before the first "MSG:" are skipped. The file is left just behind the line that was
  // found, where ReplayTick reads on.
  while (soakapp_ReadLine(me->pReplayFile, line, sizeof line, &ends)) {
    if (MEMSTR(line, "MSG:", STRLEN(line))) {
      found = TRUE;
      break;
    }
  }
  if (!found) {
    DBGPRINTF("Cannot find MSG token");
    *reason = ends < 0 ? "Replay line longer than 255 characters" : "Cannot find MSG token";
    return FALSE;
  }
  char* t = FindTime(line, STRLEN(line));
  if (t) {
    // The waits of the replay are differences from this time, so the clock of the recorded run
    // need not match the current one.
    me->dwReplayBase = STRTOUL(t + 5, nullptr, 16);
  } else {
    DBGPRINTF("Cannot find time= token");
    // With fixed intervals a first line without a time is accepted, as its time may not be needed.
    if (!me->bUseEventInterval) {
      *reason = "Cannot find time= token";
      return FALSE;
    }
  }
  STRCPY(me->replayLine, line);
  return TRUE;
}

// Random mode needs something it can inject: keys, or (all events enabled) touches or gestures.
boolean RandomHasEvents(SoakApp* me) {
  if (me->nKeyCount > 0) return TRUE;
  if (!me->bEnableAllEvents) return FALSE;
  // There are no keys at this point, so entries of kind 0 would inject nothing and do not count.
  // RandomTick relies on this check to reach a kind that does inject.
  for (int i = 0; i < me->nEventCount; ++i) {
    if (me->eventTable[i] != 0) return TRUE;
  }
  return FALSE;
}

void StartRun(SoakApp* me) {
  // The SELECT that starts the run also comes back as a key notification; this flag makes
  // HandleNotify drop it instead of recording it.
  me->bIgnoreStartKey = 1;
  ISHELL_RegisterNotify(Shell(me), SOAKAPP_CLSID, kNotifierShell, SOAK_NOTIFY_MASK);
  MainLog(me, "Registering for notifications");
  if (!me->pEventsLog) {
    if (ISHELL_CreateInstance(Shell(me), KIVCLSID_APPLOGEXT, &me->pEventsLog) != SUCCESS ||
        !me->pEventsLog) {
      me->pEventsLog = nullptr;
      DBGPRINTF("Cannot create KIVCLSID_APPLOGEXT");
      FailedStart(me, "Cannot create KIVCLSID_APPLOGEXT");
      return;
    }
  }
  // Replay leaves the log unopened here, since PrepareReplay reads that same file.
  if (me->nMode == SOAK_MODE_RANDOM || me->nMode == SOAK_MODE_RECORD) {
    IAppLogExt_Open(me->pEventsLog, "soakappEvents.txt", "soakappEvents", 0);
  }
  if (me->nMode == SOAK_MODE_RANDOM) {
    if (!RandomHasEvents(me)) {
      DBGPRINTF("Random mode has no events to inject");
      FailedStart(me, "No key weights (1008) or event weights (1009)");
      return;
    }
    // In auto mode soakapp_CreateWindow has already made this listener, so it is made here only if
    // it is still absent.
    if (!me->bAutoMode || !me->pWindowHistory) {
      if (soakapp_CreateWindowHistoryListener(me) != 0) {
        DBGPRINTF("soakapp_CreateWindowHistoryListener fails");
        FailedStart(me, "soakapp_CreateWindowHistoryListener fails");
        return;
      }
    }
    ISHELL_CancelTimer(Shell(me), soakapp_UIUnchangeDetect, me);
    ISHELL_SetTimer(Shell(me), static_cast<int32_t>(me->dwUIUnchangeDuration),
                    soakapp_UIUnchangeDetect, me);
    // Random and Record end by this timer at the latest. Replay has no such limit and ends with
    // its file.
    ISHELL_SetTimer(Shell(me), static_cast<int32_t>(me->dwRunTime), soakapp_EndRun, me);
  } else if (me->nMode == SOAK_MODE_RECORD) {
    if (soakapp_CreateTouchEventListener(me) != 0) {
      DBGPRINTF("soakapp_CreateTouchEventListener fails");
      FailedStart(me, "soakapp_CreateTouchEventListener fails");
      return;
    }
    ISHELL_SetTimer(Shell(me), static_cast<int32_t>(me->dwRunTime), soakapp_EndRun, me);
  } else {
    const char* reason = nullptr;
    if (!PrepareReplay(me, &reason)) {
      FailedStart(me, reason);
      return;
    }
  }
  if (me->pWindowMgr && me->pListWidget) IWindowMgr_RemoveWindow(me->pWindowMgr, me->pListWidget);
  if (me->pMainLog) IAppLogExt_Printf(me->pMainLog, "Running Mode:%d", me->nMode);
  me->bRunStarted = 1;
  // The first injection comes half a second after the start. Record injects nothing and so needs
  // no event timer.
  if (me->nMode != SOAK_MODE_RECORD) ISHELL_SetTimer(Shell(me), 500, soakapp_OnEventTimer, me);
}

void HandleNotify(SoakApp* me, const KivNotify* n) {
  if (!n) return;
  // The low half of dwMask holds the notification and the high half the key, so for SELECT the
  // high half is 0xE035.
  uint32_t mask = n->dwMask & 0xFFFF;
  const char* line = nullptr;
  switch (mask) {
    case SOAK_NMASK_SHELL_APP_INIT_BEGIN:
      line = "NMASK_SHELL_APP_INIT_BEGIN:%d";
      break;
    case SOAK_NMASK_SHELL_APP_ENDED:
      line = "NMASK_SHELL_APP_ENDED:%d";
      break;
    case SOAK_NMASK_SHELL_APP_SUSPENDED:
      line = "NMASK_SHELL_APP_SUSPENDED:%d";
      break;
    case SOAK_NMASK_SHELL_APP_RESUMED:
      line = "NMASK_SHELL_APP_RESUMED:%d";
      break;
    case SOAK_NMASK_SHELL_START_STATUS:
      line = "NMASK_SHELL_START_STATUS:%d";
      break;
    default:
      break;
  }
  if (line) {
    // For the applet notifications pData points at a 32-bit class id; for keys, further down, it
    // points at a 16-bit event code.
    uint32_t cls = n->pData ? *static_cast<const uint32_t*>(n->pData) : 0;
    if (me->pMainLog) {
      IAppLogExt_Printf(me->pMainLog, "KIVCLSID:%d", cls);
      IAppLogExt_Printf(me->pMainLog, line, mask);
    }
    return;
  }
  if (mask != SOAK_NMASK_SHELL_KEY) return;
  uint16_t key = static_cast<uint16_t>(n->dwMask >> 16);
  uint16_t evt = n->pData ? *static_cast<const uint16_t*>(n->pData) : 0;
  DBGPRINTF("NMASK_SHELL_KEY, Key = %d, Evt = %d", key, evt);
  // Only the key and release events of SELECT are tested, and the first match clears the flag, so
  // a later SELECT is handled like any other key.
  if (me->bIgnoreStartKey && key == kKeySelect && (evt == EVT_KEY || evt == EVT_KEY_RELEASE)) {
    me->bIgnoreStartKey = 0;
    return;
  }
  if (!me->bRunStarted || me->bEnding) return;
  if (me->nMode == SOAK_MODE_RECORD && evt == EVT_KEY) {
    char stamp[12];
    MEMSET(stamp, 0, sizeof stamp);
    WriteHex8(stamp, GETTIMEMS());
    // The key is written in decimal and the time as eight hex digits, the forms in which
    // ReplayTick reads them back.
    if (me->pEventsLog) IAppLogExt_Printf(me->pEventsLog, "KEY:%d,time=%s,", key, stamp);
    // The key is logged before it is tested, so the digits of the stop sequence are part of the
    // recording and are replayed too.
    if (soakapp_CheckStopSequence(me, key)) soakapp_EndRun(me);
  } else if (key == kKeyEnd && evt == EVT_KEY) {
    // An END injected by the run comes back here like one from the user. soakapp_InjectKey sets
    // the flag beforehand, so the injected key only clears it and a user's END stops the run.
    if (me->bEndInjected) {
      me->bEndInjected = 0;
    } else {
      soakapp_EndRun(me);
    }
  }
}

}  // namespace

extern "C" {

// Returns 0 on success and 1 on failure, and clears *ppo before anything else can fail so that the
// caller never sees a stale pointer.
int soakapp_CreateInstance(KivClsId cls, IShell* shell, IModule* module, void** ppo) {
  if (!ppo) return 1;
  *ppo = nullptr;
  if (cls != SOAKAPP_CLSID) return 1;
  IApplet* applet = nullptr;
  // The larger of the real and the fixed record size is allocated. It is passed as an int16_t, so
  // the record must stay below 32768 bytes.
  const int16_t size = static_cast<int16_t>(
      sizeof(SoakApp) > SOAKAPP_RECORD_SIZE ? sizeof(SoakApp) : SOAKAPP_RECORD_SIZE);
  if (!KivApplet_New(size, cls, shell, module, &applet,
                     reinterpret_cast<PFNKIVAPPHANDLEEVENT>(soakapp_HandleEvent),
                     reinterpret_cast<PFNKIVAPPFREE>(soakapp_FreeAppData))) {
    return 1;
  }
  if (!soakapp_InitAppData(reinterpret_cast<SoakApp*>(applet))) {
    IAPPLET_Release(applet);
    return 1;
  }
  *ppo = applet;
  return 0;
}

// Sets only some of the fields: pWindowMgr, pListWidget, pszEndReason, bEnding and bClosing are
// not touched, so the record has to arrive zeroed. The main log is opened before the settings are
// read because the readers write to it. FALSE makes soakapp_CreateInstance release the applet.
boolean soakapp_InitAppData(SoakApp* me) {
  me->bRunStarted = 0;
  me->bRunEnded = 0;
  STRCPY(me->stopSequence, "363");
  me->nStopMatch = 0;
  me->bNewTimeBase = 1;
  me->pReplayFile = nullptr;
  me->pMainLog = nullptr;
  me->pEventsLog = nullptr;
  if (ISHELL_CreateInstance(Shell(me), KIVCLSID_APPLOGEXT, &me->pMainLog) != SUCCESS ||
      !me->pMainLog) {
    me->pMainLog = nullptr;
    DBGPRINTF("Cannot create KIVCLSID_APPLOGEXT");
    return FALSE;
  }
  IAppLogExt_Open(me->pMainLog, "soakapp.txt", "soakapp", 0);
  if (ISHELL_CreateInstance(Shell(me), KIVCLSID_APPLOGEXT, &me->pEventsLog) != SUCCESS ||
      !me->pEventsLog) {
    me->pEventsLog = nullptr;
    DBGPRINTF("Cannot create KIVCLSID_APPLOGEXT");
    return FALSE;
  }
  me->di.info.wStructSize = 64;
  ISHELL_GetDeviceInfo(Shell(me), &me->di.info);
  me->pIDisplay = me->a.pIDisplay;
  me->pIShell = me->a.pIShell;
  me->dwRAM = me->di.info.dwRAM;
  IAppLogExt_Printf(me->pMainLog, "RAM on Device:%d", me->dwRAM);

  MEMSET(me->randomPool, 0, sizeof me->randomPool);
  GETRANDOMBYTES(me->randomPool, sizeof me->randomPool);
  me->nPoolPos = 0;

  boolean present;
  // Read as signed so that a negative setting is recognised and becomes Random, not a huge
  // positive mode.
  int32_t mode = static_cast<int32_t>(ReadSetting(me, 1001, 0, &present));
  // Above 2, and below 0, the mode is Random.
  me->nMode = mode > 2 || mode < 0 ? SOAK_MODE_RANDOM : mode;
  me->dwRunTime = ReadTime(me, 1002, 3600000, 172800000);
  IAppLogExt_Printf(me->pMainLog, "Total Run Time:%d", me->dwRunTime);
  me->dwKeyInterval = ReadInterval(me, 1003, 250);
  IAppLogExt_Printf(me->pMainLog, "Key interval:%d", me->dwKeyInterval);
  me->dwTouchInterval = ReadInterval(me, 1004, 50);
  IAppLogExt_Printf(me->pMainLog, "Touch interval:%d", me->dwTouchInterval);
  me->dwGestureInterval = ReadInterval(me, 1005, 500);
  IAppLogExt_Printf(me->pMainLog, "Gesture interval:%d", me->dwGestureInterval);
  me->bUseEventInterval = ReadFlag(me, 1006);
  IAppLogExt_Printf(me->pMainLog, "Use Event interval:%d", me->bUseEventInterval);
  me->bAutoMode = ReadFlag(me, 1007);
  IAppLogExt_Printf(me->pMainLog, "Auto Mode:%d", me->bAutoMode);
  ReadKeyWeights(me);
  ReadEventWeights(me);
  me->dwUIUnchangeDuration = ReadTime(me, 1010, 900000, 172800000);
  IAppLogExt_Printf(me->pMainLog, "UI Unchange Duration :%d", me->dwUIUnchangeDuration);
  // An explicit 1 wins; otherwise the device's own touch capability decides.
  me->bEnableAllEvents = ReadFlag(me, 1011);
  IAppLogExt_Printf(me->pMainLog, "Enable All Events :%d", me->bEnableAllEvents);
  if (me->bEnableAllEvents == 1) return TRUE;
  ReadTouchCapability(me);
  return TRUE;
}

void soakapp_FreeAppData(SoakApp* me) {
  // The timers carry me as their data, so they have to go before the record does.
  ISHELL_CancelTimer(Shell(me), nullptr, me);
  if (me->pWindowMgr) {
    // The window is removed while the manager is still held. The applet keeps its own reference to
    // the widget, which is released further down.
    if (me->pListWidget) IWindowMgr_RemoveWindow(me->pWindowMgr, me->pListWidget);
    IWindowMgr_Release(me->pWindowMgr);
    me->pWindowMgr = nullptr;
  }
  KivDateTime dt;
  MEMSET(&dt, 0, sizeof dt);
  GETDATETIME(0, &dt);
  char stamp[128];
  SNPRINTF(stamp, sizeof stamp, "%02d:%02d:%02d %02d-%02d-%04d", dt.wHour, dt.wMinute, dt.wSecond,
           dt.wMonth, dt.wDay, dt.wYear);
  if (me->pMainLog) {
    IAppLogExt_Printf(me->pMainLog, "End TimeStamp:%s", stamp);
    IAppLogExt_Puts(me->pMainLog, "Stability App closing");
    IAppLogExt_Close(me->pMainLog, 1);
  }
  if (me->pEventsLog) {
    // ReplayTick recognises the end of a recording by the words "End TimeStamp:". With other
    // wording a full replay would end with a missing time as its reason.
    IAppLogExt_Printf(me->pEventsLog, "End TimeStamp:%s", stamp);
    IAppLogExt_Close(me->pEventsLog, 1);
  }
  if (me->pListWidget) {
    IWIDGET_Release(me->pListWidget);
    me->pListWidget = nullptr;
  }
  if (me->pMainLog) {
    IAppLogExt_Release(me->pMainLog);
    me->pMainLog = nullptr;
  }
  if (me->pEventsLog) {
    IAppLogExt_Release(me->pEventsLog);
    me->pEventsLog = nullptr;
  }
  soakapp_ReleaseListeners(me);
  if (me->pReplayFile) {
    IFILE_Release(me->pReplayFile);
    me->pReplayFile = nullptr;
  }
}

boolean soakapp_HandleEvent(SoakApp* me, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  switch (evt) {
    // soakapp_EndRun starts the applet again after a run, and this event then draws the end
    // screen.
    case EVT_APP_START:
      MainLog(me, "EVT_APP_START received");
      DrawEndScreen(me);
      return TRUE;
    case EVT_APP_STOP:
      MainLog(me, "EVT_APP_STOP received");
      return TRUE;
    case EVT_APP_SUSPEND:
      MainLog(me, "EVT_APP_SUSPEND received");
      // When another applet covers the end screen, soakapp_EndRun runs again after 100 ms. Its
      // one-time part is skipped by then and it only brings the applet back to the front.
      if (me->bRunStarted && me->bRunEnded) {
        ISHELL_SetTimer(Shell(me), 100, soakapp_EndRun, me);
      }
      return TRUE;
    case EVT_APP_RESUME:
      MainLog(me, "EVT_APP_RESUME received");
      if (me->bRunStarted && me->bRunEnded) DrawEndScreen(me);
      return TRUE;
    case EVT_APP_MESSAGE:
      MainLog(me, "EVT_APP_MESSAGE received");
      return TRUE;
    case EVT_APP_START_WINDOW:
      MainLog(me, "EVT_APP_START_WINDOW received");
      // During a run the event is taken and nothing opens. After the run it is declined, as the
      // end screen is drawn on EVT_APP_START and not in a window.
      if (me->bRunStarted) return me->bRunEnded ? FALSE : TRUE;
      if (me->pWindowMgr && me->pListWidget) {
        MainLog(me, "Window has already been created, activating Window");
        KivWinProp prop = {KIV_WINPROP_ACTIVATE, nullptr, 0};
        IWindowMgr_SetWindowProps(me->pWindowMgr, me->pListWidget, &prop, 1);
      } else if (soakapp_CreateWindow(me) != 0) {
        ISHELL_CloseApplet(Shell(me), FALSE);
      }
      return TRUE;
    case EVT_KEY:
      MainLog(me, "EVT_KEY received");
      // Before the run has ended, END is handled by HandleNotify or by the mode window, not here.
      if (me->bRunStarted && me->bRunEnded && wp == kKeyEnd) ISHELL_CloseApplet(Shell(me), FALSE);
      return TRUE;
    case EVT_NOTIFY:
      MainLog(me, "EVT_NOTIFY received");
      HandleNotify(me, reinterpret_cast<const KivNotify*>(dwp));
      return TRUE;
    default:
      return FALSE;
  }
}

// Builds the mode window and hooks its events. On failure the caller closes the applet, and
// soakapp_FreeAppData releases whatever was already stored in the record.
int soakapp_CreateWindow(SoakApp* me) {
  int r = ISHELL_CreateInstance(Shell(me), KIVCLSID_WindowMgr, &me->pWindowMgr);
  if (r != SUCCESS || !me->pWindowMgr) {
    me->pWindowMgr = nullptr;
    DBGPRINTF("ISHELL_CreateInstance of KIVCLSID_WindowMgr fails");
    return r ? r : EFAILED;
  }
  r = soakappWidget_New(&me->pListWidget, Shell(me), me->nMode);
  if (r != 0) {
    DBGPRINTF("soakappWidget_New fails");
    return r;
  }
  static uint32_t one = 1;
  KivWinProp prop = {KIV_WINPROP_0106C5AB, &one, 4};
  uint32_t winId = 0;
  IWindowMgr_AddWindow(me->pWindowMgr, me->pListWidget, &prop, 1, &winId);
  if (me->nMode == SOAK_MODE_RANDOM && me->bAutoMode) {
    if (soakapp_CreateWindowHistoryListener(me) != 0) {
      DBGPRINTF("soakapp_CreateWindowHistoryListener fails");
      return 1;
    }
  }
  me->widgetHandler.pfn = reinterpret_cast<void*>(soakapp_WidgetHandleEvent);
  me->widgetHandler.pData = me;
  me->widgetHandler.pfnFree = nullptr;
  // The handler record is part of SoakApp, so it lasts as long as the applet holds the widget. It
  // must be filled in before this call.
  IWIDGET_SetHandler(me->pListWidget, &me->widgetHandler);
  return 0;
}

// Builds the list with its item widget and its model of three labels. Each step runs only if the
// one before succeeded, so r keeps the first error and the releases at the end serve both
// outcomes.
int soakappWidget_New(IWidget** ppo, IShell* shell, int mode) {
  IWidget* list = nullptr;
  IItemHolder* holder = nullptr;
  IWidget* item = nullptr;
  IItemModel* model = nullptr;
  int r = ISHELL_CreateInstance(shell, KIVCLSID_ListWidget, &list);
  if (r == SUCCESS) r = IWIDGET_QueryInterface(list, KIVIID_ItemHolder, &holder);
  if (r == SUCCESS) r = ISHELL_CreateInstance(shell, KIVCLSID_ItemWidget, &item);
  if (r == SUCCESS) r = ISHELL_CreateInstance(shell, KIVCLSID_ItemModel, &model);
  if (r == SUCCESS) {
    const KivWChar* texts[3] = {kItemRandom, kItemReplay, kItemRecord};
    for (uint32_t i = 0; i < 3 && r == SUCCESS; ++i) {
      // With two-byte characters the 12 of each label fill the 24 bytes exactly; a longer label
      // needs a larger block.
      KivWChar* block = static_cast<KivWChar*>(MALLOC(24));
      if (!block) {
        r = 2;
        break;
      }
      MEMCPY(block, texts[i], (WSTRLEN(texts[i]) + 1) * sizeof(KivWChar));
      // Once inserted, a block belongs to the model. If the insertion fails it is still owned here
      // and must be freed at once.
      if (IITEMMODEL_InsertAt(model, i, block) != SUCCESS) {
        soakapp_FreeItem(block);
        r = EFAILED;
      }
    }
  }
  if (r == SUCCESS) {
    IITEMMODEL_SetFreeFn(model, soakapp_FreeItem);
    IWIDGET_SetModel(list, reinterpret_cast<IModel*>(model));
    IITEMHOLDER_SetWidget(holder, item);
    // Static because the property is handed over by address, which stays valid after this function
    // returns.
    static uint32_t twenty = 20;
    static WExtProp extended = {0x010437A3, 4, &twenty};
    IWIDGET_HandleEvent(item, EVT_WDG_SETPROPERTY, 0x216, 1);
    IWIDGET_HandleEvent(list, EVT_WDG_SETPROPERTY, 0x600, &extended);
    IWIDGET_HandleEvent(list, EVT_WDG_SETPROPERTY, 0x165, mode);
    IWIDGET_HandleEvent(list, EVT_WDG_SETPROPERTY, 0x157, 0xFF);
    IWIDGET_HandleEvent(item, EVT_WDG_SETPROPERTY, 0x135, 0x808080FFu);
    // The caller gets a reference of its own, so the common release below does not take the list
    // away.
    IWIDGET_AddRef(list);
    *ppo = list;
  } else {
    // A model without its free function yet frees the items it holds through it when released.
    if (model) IITEMMODEL_SetFreeFn(model, soakapp_FreeItem);
  }
  if (list) IWIDGET_Release(list);
  if (holder) IITEMHOLDER_Release(holder);
  if (item) IWIDGET_Release(item);
  if (model) IITEMMODEL_Release(model);
  return r;
}

boolean soakapp_WidgetHandleEvent(void* data, KivEvent evt, uint16_t wp, KivEventParam dwp) {
  SoakApp* me = static_cast<SoakApp*>(data);
  // Once the run has started, events to the widget, such as the one for its removal, are only
  // noted. They must not start a second run.
  if (me->bRunStarted) {
    DBGPRINTF("eCode: %x, wParam: %d", evt, wp);
    return TRUE;
  }
  // In auto mode the first event to reach the widget starts the run, whatever it is, so no key is
  // needed.
  if ((evt == EVT_KEY && wp == kKeySelect) || me->bAutoMode) {
    StartRun(me);
    return TRUE;
  }
  if (evt == EVT_KEY) {
    // nMode is kept between 0 and 2, in the order of the list's labels. The key is still passed on
    // below, so that the list can move its own selection.
    if (wp == kKeyUp && me->nMode > 0) {
      me->nMode -= 1;
    } else if (wp == kKeyDown && me->nMode != SOAK_MODE_RECORD) {
      me->nMode += 1;
    } else if (wp == kKeyClear || wp == kKeyEnd) {
      if (me->pWindowMgr && me->pListWidget) {
        IWindowMgr_RemoveWindow(me->pWindowMgr, me->pListWidget);
      }
      ISHELL_RegisterNotify(Shell(me), SOAKAPP_CLSID, kNotifierShell, 0);
      ISHELL_CancelTimer(Shell(me), nullptr, me);
      ISHELL_CloseApplet(Shell(me), FALSE);
    }
  }
  // This relies on IWIDGET_SetHandler having put the previous handler into the record. If the
  // record still named this function, the call would repeat without end.
  if (!me->widgetHandler.pfn) return FALSE;
  return reinterpret_cast<PFNHANDLER>(me->widgetHandler.pfn)(me->widgetHandler.pData, evt, wp, dwp);
}

void soakapp_AbortRun(SoakApp* me, const char* reason) {
  // The first reason is kept: later failures, or ones that come while the run is already ending,
  // do not replace it.
  if (reason && !me->bEnding && !me->pszEndReason) {
    // The pointer is kept, not the text, and is read at each drawing of the end screen. A reason
    // must therefore last as long as the applet, as string literals do.
    me->pszEndReason = reason;
    if (me->pMainLog) IAppLogExt_Printf(me->pMainLog, "Run ended: %s", reason);
  }
  soakapp_EndRun(me);
}

// Can be called many times: from the run timer, on errors, on suspend and from its own retry. The
// first call tears the run down, and later ones only try to bring the end screen to the front.
void soakapp_EndRun(SoakApp* me) {
  if (me->bClosing) return;
  ISHELL_RegisterNotify(Shell(me), SOAKAPP_CLSID, kNotifierShell, 0);
  ISHELL_CancelTimer(Shell(me), nullptr, me);
  if (!me->bEnding) {
    // The run's listeners end with it: no signal of the run calls back after its end.
    me->bEnding = 1;
    soakapp_ReleaseListeners(me);
    if (me->pReplayFile) {
      IFILE_Release(me->pReplayFile);
      me->pReplayFile = nullptr;
    }
  }
  if (me->bAutoMode) {
    // Set before closing, so that a further call returns at once. Auto mode closes without showing
    // an end screen.
    me->bClosing = 1;
    ISHELL_CloseApplet(Shell(me), FALSE);
    return;
  }
  me->bRunEnded = 1;
  int r = ISHELL_StartApplet(Shell(me), SOAKAPP_CLSID, 0, nullptr);
  // A start that was refused is tried again every 100 ms until it is accepted.
  if (r != 0) {
    DBGPRINTF("StartApplet = %d", r);
    ISHELL_CancelTimer(Shell(me), soakapp_EndRun, me);
    ISHELL_SetTimer(Shell(me), 100, soakapp_EndRun, me);
  }
}

// Follows the sequence "363" one key at a time, with nStopMatch counting the digits matched so
// far. Keys 0xE024, 0xE027 and 0xE024 give 3, 6 and 3, and the last returns TRUE. A wrong key sets
// the count back to 0.
boolean soakapp_CheckStopSequence(SoakApp* me, uint16_t key) {
  int digit = static_cast<int>(key) - kKeyZero;
  int len = static_cast<int>(STRLEN(me->stopSequence));
  if (me->nStopMatch < len && digit == me->stopSequence[me->nStopMatch] - '0') {
    if (me->nStopMatch + 1 == len) return TRUE;
    me->nStopMatch += 1;
    return FALSE;
  }
  me->nStopMatch = 0;
  return FALSE;
}

void soakapp_FreeItem(void* item) {
  if (item) FREE(item);
}

// ---------------------------------------------------------------------------------------------
// Random and Replay injection.

int soakapp_RandomPick(SoakApp* me, int n) {
  uint8_t b = me->randomPool[me->nPoolPos];
  me->nPoolPos += 1;
  // Refilled as soon as the last byte is used, so nPoolPos is a valid index at each entry.
  if (me->nPoolPos >= 256) {
    GETRANDOMBYTES(me->randomPool, sizeof me->randomPool);
    me->nPoolPos = 0;
  }
  // Scales a byte to 0 to n - 1 without a remainder. With n = 6, byte 42 gives 252 / 256 = 0 and
  // byte 43 gives 258 / 256 = 1; byte 255 gives 5.
  return (n * static_cast<int>(b)) / 256;
}

int soakapp_MakePointText(char* buf, int size, int x, int y) {
  if (!buf || size < 22) return 14;
  MEMCPY(buf, kPointTemplate, 22);
  // A buffer of exactly 22 bytes gets no terminator. Callers that use the result as a string must
  // pass at least 23.
  if (size > 22) buf[22] = 0;
  WriteHex8(buf + 2, static_cast<uint32_t>(x));
  // A negative coordinate is written as its 32-bit pattern, so -1 becomes FFFFFFFF.
  WriteHex8(buf + 13, static_cast<uint32_t>(y));
  return 0;
}

void soakapp_InjectKey(SoakApp* me, KivClsId active, uint32_t key) {
  if (me->pMainLog) IAppLogExt_Printf(me->pMainLog, "KIVCLSID:%d", active);
  DBGPRINTF("clsidActiveApp = %d", active);
  // Set before the key is posted, so that the flag is in place when the notification for it
  // arrives.
  if (key == kKeyEnd) me->bEndInjected = 1;
  const uint16_t k = static_cast<uint16_t>(key);
  // The events go to class 0, not to the active applet, and are queued in the order press, key,
  // release. The active class is only logged.
  ISHELL_PostEventEx(Shell(me), KIV_EVTFLG_QUEUE, 0, EVT_KEY_PRESS, k, 0);
  if (me->pMainLog) IAppLogExt_Printf(me->pMainLog, "EVT_KEY_PRESS:%d", key);
  ISHELL_PostEventEx(Shell(me), KIV_EVTFLG_QUEUE, 0, EVT_KEY, k, 0);
  if (me->pMainLog) IAppLogExt_Printf(me->pMainLog, "EVT_KEY:%d", key);
  ISHELL_PostEventEx(Shell(me), KIV_EVTFLG_QUEUE, 0, EVT_KEY_RELEASE, k, 0);
  if (me->pMainLog) IAppLogExt_Printf(me->pMainLog, "EVT_KEY_RELEASE:%d", key);
}

// Sends one row of the current gesture and arms itself for the next, until the last row hands over
// to soakapp_OnEventTimer. RandomTick must have set the target, kind, start point, direction and
// step 0 before the first call.
void soakapp_GestureStep(SoakApp* me) {
  const int kind = me->nGestureKind > 4 ? 5 : me->nGestureKind;
  const Gesture& g = kGestures[kind];
  if (me->nGestureStep == 0) me->nGestureSteps = g.count;
  const GestureRow& row = g.rows[me->nGestureStep];
  // Offsets are zero or negative, so direction 1 moves up the screen and the other direction
  // mirrors the same stroke downwards.
  const int y =
      me->nGestureDirection == 1 ? me->nGestureY + row.offset : me->nGestureY - row.offset;
  // The point text is 22 characters and each tail 50, so with the terminator all 73 bytes are
  // used. A longer tail needs a larger buffer.
  char text[73];
  MEMSET(text, 0, sizeof text);
  soakapp_MakePointText(text, sizeof text, me->nGestureX, y);
  STRCAT(text, row.tail);
  uint32_t stamp;
  if (me->nGestureStep == 0) {
    me->dwTimeBase = GETTIMEMS();
    stamp = me->dwTimeBase;
  } else {
    // The table's own clock cancels out: the third row of kGesture1 gets the start time plus
    // 0x100.
    stamp = me->dwTimeBase + RowTime(row) - RowTime(g.rows[0]);
  }
  char* t = FindTime(text, STRLEN(text));
  if (t) WriteHex8(t + 5, stamp);
  ISHELL_SendEvent(Shell(me), me->gestureTarget, row.event, static_cast<uint16_t>(STRLEN(text) + 1),
                   text);
  if (me->pEventsLog) IAppLogExt_Printf(me->pEventsLog, "TOUCH:%3x,%s", row.event, text);
  if (me->nGestureStep + 1 >= me->nGestureSteps) {
    // This line closes the touch in the log; ReplayTick skips it as input and takes it as the sign
    // that a touch has ended.
    if (me->pEventsLog) IAppLogExt_Puts(me->pEventsLog, "TOUCHEND");
    ISHELL_CancelTimer(Shell(me), soakapp_OnEventTimer, me);
    ISHELL_SetTimer(Shell(me), static_cast<int32_t>(me->dwGestureInterval), soakapp_OnEventTimer,
                    me);
    return;
  }
  me->nGestureStep += 1;
  // The wait is the table time between two rows, such as 0x03800100 - 0x03800020 = 0xE0, or 224
  // ms, between the taps of kGesture1.
  const uint32_t delay = RowTime(g.rows[me->nGestureStep]) - RowTime(row);
  ISHELL_CancelTimer(Shell(me), soakapp_GestureStep, me);
  ISHELL_SetTimer(Shell(me), static_cast<int32_t>(delay), soakapp_GestureStep, me);
}

namespace {

void RandomTick(SoakApp* me) {
  const KivClsId active = ISHELL_ActiveApplet(Shell(me));
  uint32_t kind = 0;
  // Without all events enabled, or with an empty event table, the kind stays 0 and only keys are
  // injected.
  if (me->bEnableAllEvents && me->nEventCount > 0) {
    kind = me->eventTable[soakapp_RandomPick(me, me->nEventCount)];
  }
  // Stays 0 when a key was drawn but there are none to inject, so another kind is drawn at once.
  // This ends because RandomHasEvents let the run start only with a kind other than 0 in the
  // table.
  uint32_t delay = 0;
  char stamp[12];
  MEMSET(stamp, 0, sizeof stamp);
  if (kind == 0) {
    if (me->nKeyCount > 0) {
      const uint32_t key = me->keyTable[soakapp_RandomPick(me, me->nKeyCount)];
      soakapp_InjectKey(me, active, key);
      WriteHex8(stamp, GETTIMEMS());
      if (me->pEventsLog) IAppLogExt_Printf(me->pEventsLog, "KEY:%d,time=%s,", key, stamp);
      delay = me->dwKeyInterval;
    }
  } else if (kind == 1) {
    const int x = soakapp_RandomPick(me, me->di.info.cxScreen);
    const int y = soakapp_RandomPick(me, me->di.info.cyScreen);
    char text[23];
    soakapp_MakePointText(text, sizeof text, x, y);
    // The length 23 includes the terminator. Pen-up follows at the same point in the same
    // callback, with no timer between them.
    ISHELL_SendEvent(Shell(me), active, EVT_PEN_DOWN, 23, text);
    WriteHex8(stamp, GETTIMEMS());
    if (me->pEventsLog) {
      IAppLogExt_Printf(me->pEventsLog, "TOUCH:%3x,%stime=%s,", EVT_PEN_DOWN, text, stamp);
    }
    ISHELL_SendEvent(Shell(me), active, EVT_PEN_UP, 23, text);
    WriteHex8(stamp, GETTIMEMS());
    if (me->pEventsLog) {
      IAppLogExt_Printf(me->pEventsLog, "TOUCH:%3x,%stime=%s,", EVT_PEN_UP, text, stamp);
      IAppLogExt_Puts(me->pEventsLog, "TOUCHEND");
    }
    delay = me->dwTouchInterval;
  } else {
    const int gk = soakapp_RandomPick(me, 6);
    const int dir = soakapp_RandomPick(me, 2);
    const int x = soakapp_RandomPick(me, me->di.info.cxScreen);
    int y;
    if (gk <= 2) {
      y = soakapp_RandomPick(me, me->di.info.cyScreen);
    } else {
      const int extent = kGestures[gk].extent;
      int range = static_cast<int>(me->di.info.cyScreen) - extent;
      // A screen lower than the gesture still gives a start point.
      if (range < 1) range = 1;
      // On a screen 220 high, gesture 3 with extent 124 leaves a range of 96. Moving up it starts
      // at 124 to 219, moving down at 0 to 95, and both ways it stays on the screen.
      y = soakapp_RandomPick(me, range) + (dir == 1 ? extent : 0);
    }
    // The target is fixed for the whole gesture, so its later rows go to the same applet even if
    // another becomes active meanwhile.
    me->gestureTarget = active;
    me->nGestureKind = gk;
    me->nGestureStep = 0;
    me->nGestureX = x;
    me->nGestureY = y;
    me->nGestureDirection = dir;
    soakapp_GestureStep(me);
    // Returns without arming the event timer, because soakapp_GestureStep arms its own timers from
    // here.
    return;
  }
  ISHELL_CancelTimer(Shell(me), soakapp_OnEventTimer, me);
  ISHELL_SetTimer(Shell(me), static_cast<int32_t>(delay), soakapp_OnEventTimer, me);
}

// Injects the line held in replayLine, then reads ahead to the next one and arms the timer for it.
// The first line comes from PrepareReplay, so there is a line to inject at each entry.
void ReplayTick(SoakApp* me) {
  const KivClsId active = ISHELL_ActiveApplet(Shell(me));
  char* line = me->replayLine;
  const size_t len = STRLEN(line);
  boolean injectedKey = FALSE;
  char* k = static_cast<char*>(MEMSTR(line, "KEY:", len));
  char* t = k ? nullptr : static_cast<char*>(MEMSTR(line, "TOUCH:", len));
  if (k) {
    soakapp_InjectKey(me, active, STRTOUL(k + 4, nullptr, 10));
    injectedKey = TRUE;
  } else if (t) {
    // The log writes the event in hex padded to three places, and the leading spaces are skipped
    // in reading.
    const uint32_t event = STRTOUL(t + 6, nullptr, 16);
    char* time = FindTime(line, len);
    char* x = static_cast<char*>(MEMSTR(line, "x=", len));
    if (!time || !x) {
      DBGPRINTF("TOUCH line without x= or time=");
      soakapp_AbortRun(me, "Replay stopped: TOUCH line without x= or time=");
      return;
    }
    // The recorded time is replaced with the current one, so the receiver gets a time that fits
    // the running clock.
    WriteHex8(time + 5, GETTIMEMS());
    ISHELL_SendEvent(Shell(me), active, static_cast<KivEvent>(event),
                     static_cast<uint16_t>(STRLEN(x) + 1), x);
    DBGPRINTF("Event: 0x%x dwParam: %s", event, x);
  } else {
    DBGPRINTF("KEY or TOUCH tokens are not found");
    soakapp_AbortRun(me, "Replay stopped: KEY or TOUCH tokens are not found");
    return;
  }
  char* buf = static_cast<char*>(MALLOC(SOAK_LINE_SIZE));
  if (!buf) {
    DBGPRINTF("Cannot allocate pbuf");
    soakapp_AbortRun(me, "Replay stopped: Cannot allocate pbuf");
    return;
  }
  // Describes only the gap up to the next line: it is set again if a TOUCHEND is passed on the way
  // there.
  me->bLastWasPenUp = 0;
  int ends = 0;
  boolean found = FALSE;
  while (soakapp_ReadLine(me->pReplayFile, buf, SOAK_LINE_SIZE, &ends)) {
    const size_t n = STRLEN(buf);
    if (!MEMSTR(buf, "MSG:", n)) continue;
    if (MEMSTR(buf, "TOUCHEND", n)) {
      me->bLastWasPenUp = 1;
      continue;
    }
    found = TRUE;
    break;
  }
  if (!found) {
    DBGPRINTF("Cannot find MSG token");
    FREE(buf);
    // Running out of lines is a normal end and gives no reason; a line too long for the buffer is
    // reported.
    if (ends < 0) {
      soakapp_AbortRun(me, "Replay stopped: line longer than 255 characters");
    } else {
      soakapp_EndRun(me);
    }
    return;
  }
  STRCPY(me->replayLine, buf);
  uint32_t delay;
  // With fixed intervals the recorded wait is replaced after a key and after a finished touch.
  // Steps inside a touch still go by their recorded times.
  if (me->bUseEventInterval && injectedKey) {
    delay = me->dwKeyInterval;
  } else if (me->bUseEventInterval && me->bLastWasPenUp) {
    delay = me->dwGestureInterval;
  } else {
    const size_t n = STRLEN(buf);
    char* time = FindTime(buf, n);
    if (!time) {
      DBGPRINTF("Cannot find time= token");
      // The closing line of a recorded events file has no time: the replay is complete.
      const boolean closing = MEMSTR(buf, "End TimeStamp:", n) != nullptr;
      FREE(buf);
      if (closing) {
        soakapp_EndRun(me);
      } else {
        soakapp_AbortRun(me, "Replay stopped: Cannot find time= token");
      }
      return;
    }
    const uint32_t next = STRTOUL(time + 5, nullptr, 16);
    // Compared signed: a time going back is a damaged file, never a wait of weeks.
    if (static_cast<int32_t>(next - me->dwReplayBase) < 0) {
      DBGPRINTF("TimeStamp is not correct");
      FREE(buf);
      soakapp_AbortRun(me, "Replay stopped: TimeStamp is not correct");
      return;
    }
    // The recorded spacing is kept: a time of 0x5028 after 0x5000 gives a wait of 0x28, or 40 ms.
    // The base then moves on, so that each wait is counted from the line before.
    delay = next - me->dwReplayBase;
    me->dwReplayBase = next;
  }
  FREE(buf);
  ISHELL_CancelTimer(Shell(me), soakapp_OnEventTimer, me);
  ISHELL_SetTimer(Shell(me), static_cast<int32_t>(delay), soakapp_OnEventTimer, me);
}

}  // namespace

void soakapp_OnEventTimer(SoakApp* me) {
  // Nothing may be injected once the end has begun; in Replay the file has already been released
  // by then.
  if (me->bEnding) return;
  if (me->nMode == SOAK_MODE_REPLAY) {
    ReplayTick(me);
  } else {
    RandomTick(me);
  }
}

// Reads one line without its line end. *pnEnd tells how it ended: 1 or 2 for that many end
// characters, 0 for the end of the file, -1 for a line that is too long. FALSE means that there is
// no usable line; an empty line is a line and gives TRUE.
boolean soakapp_ReadLine(IFile* file, char* buf, int size, int* pnEnd) {
  *pnEnd = 0;
  if (!file || !buf || size < 1) return FALSE;
  int n = 0;
  char c = 0;
  boolean any = FALSE;
  while (true) {
    if (IFILE_Read(file, &c, 1) != 1) break;
    any = TRUE;
    if (c == '\r' || c == '\n') {
      *pnEnd = 1;
      break;
    }
    const signed char s = static_cast<signed char>(c);
    // The byte is compared as signed, so bytes from 0x80 up are negative and are refused along
    // with control characters, tabs included. Only 2 and 3 are let through.
    if ((s < 0x20 && s != 2 && s != 3) || s == 0x7F) return FALSE;
    // One place is kept for the terminator, so a buffer of 256 takes lines of up to 255
    // characters.
    if (n + 1 >= size) {
      // Longer than the line buffer: the replay cannot take it whole.
      *pnEnd = -1;
      return FALSE;
    }
    buf[n++] = c;
  }
  if (!any) return FALSE;
  if (*pnEnd == 1) {
    char next = 0;
    // Takes a two-character line end as one. Any other character belongs to the next line, so the
    // file is moved back by one byte.
    if (IFILE_Read(file, &next, 1) == 1) {
      if (next == '\r' || next == '\n') {
        *pnEnd += 1;
      } else {
        IFILE_Seek(file, _SEEK_CURRENT, -1);
      }
    }
  }
  buf[n] = 0;
  return TRUE;
}

// The module object hands every class to the soak applet's factory.
int ZepAppFrame_CreateInstance(KivClsId cls, IShell* shell, IModule* module, void** ppo) {
  return soakapp_CreateInstance(cls, shell, module, ppo);
}

}  // extern "C"
