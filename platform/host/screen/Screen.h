// The screen services of the stand-in and their C++ API for tests and pelksim: the display
// (class 0x01001001), the system fonts, the menu, softkey and static text controls, key and
// pointer input at chosen virtual times, the scripted tester that answers result softkeys and
// dialogs, and PNG screenshots (one file on demand, or a recording of every screen the tester
// sees).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Kiv.h"
#include "KivControls.h"
#include "ScreenState.h"

namespace pelk {

class Host;

// Registers every screen class with the host's class registry; the host calls it once.
void RegisterScreenServices(Host& host);

// The host's screen state (bitmap, fonts, controls); nullptr before registration.
ScreenState* GetScreenState(Host& host);
// Every live control (menus, softkeys, static texts) in creation order.
std::vector<ControlInfo> ScreenControls(Host& host);
// The screen pixel at (x, y) as a KivColor (low byte 0).
KivColor ScreenPixel(Host& host, int x, int y);
// Draw with the fixed-metric test faces (Font.h) instead of DejaVu, so extents are exact.
void UseTestFont(Host& host, bool on);
// Writes the screen as a PNG file; false when it cannot be written.
bool SaveScreenPng(Host& host, const std::string& path);

// ---- input ----

// One scripted input: a key (press, key, release) or a pointer event at a virtual time.
struct InputStep {
  uint64_t atMs = 0;
  bool pointer = false;
  bool command = false;  // a command step: EVT_MENU_COMMAND with key as its ID
  uint16_t key = 0;      // a key step: the key code
  KivEvent evt = 0;      // a pointer step: EVT_PEN_DOWN, EVT_PEN_MOVE or EVT_PEN_UP
  int x = 0;
  int y = 0;
  // Steps that are not input: "suspend" and "resume" (EVT_APP_SUSPEND / EVT_APP_RESUME to the
  // foreground applet), "notify" (a notification from cls with mask, to every registered owner
  // or, with target, to that class), "event" (evt with wp and dwp posted to cls) and "start"
  // (cls started with flags and args).
  std::string action;
  KivClsId cls = 0;
  KivClsId target = 0;
  uint32_t mask = 0;
  uint16_t wp = 0;
  uint64_t dwp = 0;
  uint32_t flags = 0;
  bool hasArgs = false;
  std::string args;
};

// What the scripted input still holds: steps not delivered yet, and whether the scenario says
// the walk ends with the applet waiting (on a menu) once the last step was delivered.
bool InputPending(Host& host);
bool InputEndsIdle(Host& host);

// Key at virtual time atMs (now when that has passed): EVT_KEY_PRESS, EVT_KEY and
// EVT_KEY_RELEASE with the code go to the applet in the foreground.
void InjectKey(Host& host, uint16_t key, uint64_t atMs);
// Pointer event with its text "x=%08X,y=%08X,time=%08X,clkcnt=1,modifiers=0000000000000000,"
// (word parameter: the text's length) to the foreground applet at virtual time atMs.
void InjectPointer(Host& host, KivEvent evt, int x, int y, uint64_t atMs);
// Pointer down and up at the same point.
void InjectTap(Host& host, int x, int y, uint64_t atMs);
void ScheduleInput(Host& host, const std::vector<InputStep>& steps);
// The pointer event text for a point at a time.
std::string PointerText(int x, int y, uint32_t timeMs);
// Key names of scripts: 0-9, STAR, POUND, POWER, END, SEND, CLR, UP, DOWN, LEFT, RIGHT, SELECT,
// SOFT1, SOFT2; or a number (0xE035).
bool KeyCodeByName(const std::string& name, uint16_t* code);
// Script lines: "TIME key NAME", "TIME down|move|up X Y", "TIME tap X Y", "TIME command ID"
// (EVT_MENU_COMMAND with that word to the foreground applet); TIME is virtual ms,
// "+N" is N ms after the previous step; '#' starts a comment. False with a message on error.
bool ParseInputScript(const std::string& text, std::vector<InputStep>* steps, std::string* error);

// ---- the scripted tester ----

// An answer by label (when label is not empty) or by button index.
struct TesterAnswer {
  std::string label;
  int index = 0;
  static TesterAnswer Label(std::string l) { return TesterAnswer{std::move(l), -1}; }
  static TesterAnswer Index(int i) { return TesterAnswer{std::string(), i}; }
};

// One question the tester answered.
struct TesterQuestion {
  uint64_t timeMs = 0;
  std::string caseName;
  bool judgement = false;  // result softkeys (a "Pass" button), else a prompt or dialog
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
  int answer = -1;          // the chosen button's index
  std::string label;        // and its label
  bool overridden = false;  // chosen by a per-case answer
};

// Answers every softkey menu that becomes active with buttons: when enabled (the default), it
// picks a button after the activating code has returned (through the loop, after the delay) and
// feeds the foreground applet the keys that select it (left/right moves, then select).
// Judgements (a button labelled "Pass") default to "Pass", other prompts to their first button;
// per-case answers (consumed in order, the last one repeating) override both.
class Tester {
 public:
  explicit Tester(Host& host) : host_(host) {}
  void SetEnabled(bool on) { enabled_ = on; }
  bool enabled() const { return enabled_; }
  void SetJudgementAnswer(TesterAnswer a) { judgement_ = std::move(a); }
  void SetPromptAnswer(TesterAnswer a) { prompt_ = std::move(a); }
  // Answers for questions asked while the named case runs. A case name also matches the name
  // shown with a ".N" case-number suffix.
  void SetCaseAnswers(const std::string& caseName, std::vector<TesterAnswer> answers);
  // Answers for questions asked while the asking applet shows a text containing `shown` (and,
  // when caseName is not empty, while that case runs); checked before the per-case answers, in
  // the order they were added, each consumed in order with its last one repeating.
  void AddShownAnswers(const std::string& caseName, const std::string& shown,
                       std::vector<TesterAnswer> answers);
  void ClearCaseAnswers() {
    cases_.clear();
    used_.clear();
    shown_.clear();
  }
  // Where the current case's name comes from. Without one it is the title of the case the log
  // component has open (its latest case record not yet ended); with no case open, the text of
  // the asking applet's topmost static text other than the question.
  void SetCaseNameSource(std::function<std::string()> fn) { caseName_ = std::move(fn); }
  // Virtual milliseconds between the activation and the answer's keys.
  void SetDelay(uint64_t ms) { delayMs_ = ms; }
  const std::vector<TesterQuestion>& questions() const { return questions_; }
  void ForgetQuestions() { std::vector<TesterQuestion>().swap(questions_); }

  // Chooses the button for a question; *overridden tells whether a case answer decided.
  // `shown` is every text the asking applet shows.
  int Pick(const std::string& caseName, bool judgement, const std::vector<std::string>& buttons,
           bool* overridden, const std::string& shown = std::string());
  // Called for every activated menu (registered by the screen services).
  void OnActivated(MenuControl& menu);

 private:
  void Answer(MenuControl* menu, uint64_t activation);
  int Resolve(const TesterAnswer& a, const std::vector<std::string>& buttons) const;

  Host& host_;
  bool enabled_ = true;
  TesterAnswer judgement_ = TesterAnswer::Label("Pass");
  TesterAnswer prompt_ = TesterAnswer::Index(0);
  std::map<std::string, std::vector<TesterAnswer>> cases_;
  std::map<std::string, size_t> used_;
  struct ShownRule {
    std::string caseName;
    std::string shown;
    std::vector<TesterAnswer> answers;
    size_t used = 0;
  };
  std::vector<ShownRule> shown_;
  std::function<std::string()> caseName_;
  uint64_t delayMs_ = 0;
  std::vector<TesterQuestion> questions_;
};

// The host's tester.
Tester& GetTester(Host& host);

// ---- screenshots ----

// From now on saves DIR/NNNN-REASON.png whenever the screen has changed since the last saved
// file at a point the tester sees: a menu shown ("menu"), a result or prompt asked ("result",
// "prompt"), and whatever RecordScreen is called for ("done" at the end of a run).
void StartScreenRecording(Host& host, const std::string& dir);
// Saves the screen now when recording and when it changed; answers the file written or "".
std::string RecordScreen(Host& host, const std::string& reason);
// The files written by the recording, in order.
std::vector<std::string> RecordedScreens(Host& host);

}  // namespace pelk
