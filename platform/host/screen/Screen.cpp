// Host glue of the screen services: class registration, input injection on the virtual clock,
// the scripted tester and the screenshot recorder.
#include "Screen.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Applets.h"
#include "Classes.h"
#include "Display.h"
#include "Host.h"
#include "LogComponent.h"
#include "Notifications.h"
#include "Png.h"
#include "Scenario.h"
#include "ScenarioSchema.h"

namespace pelk {
namespace {

// Per-host state of the screen services.
struct ScreenService {
  explicit ScreenService(Host& h)
      : host(h),
        state(std::make_shared<ScreenState>(h.device().screenWidth, h.device().screenHeight,
                                            h.device().colorDepth)),
        tester(h) {}
  // Displays, controls and the class factories share the state, so it can live longer than this
  // service. Its callbacks hold plain pointers to the host and the service and are cleared here
  // for that reason.
  ~ScreenService() {
    // Objects a module still holds may outlive the host: they must not call back into it.
    state->currentOwner = nullptr;
    state->postCommand = nullptr;
    state->clock = nullptr;
    state->onMenuActivated.clear();
    state->onUpdate = nullptr;
    state->cloneFault = nullptr;
    // The input timer is keyed by this address and its callback uses the service, so it must not
    // fire after this point.
    host.loop().CancelHostTimer(this);
  }

  Host& host;
  std::shared_ptr<ScreenState> state;
  Tester tester;
  // Scheduled input, by virtual time then order; one host timer serves the earliest.
  std::multimap<uint64_t, InputStep> input;
  // Set by ends_idle of the [input] section and read through InputEndsIdle.
  bool inputEndsIdle = false;
  KivClsId suspended = 0;  // the applet a suspend step sent to the background
  // Recording.
  std::string recordDir;
  // The hash of the last saved screen; it means something only while haveHash is true.
  uint64_t lastHash = 0;
  bool haveHash = false;
  // Numbers the saved files. Starting to record into another folder does not reset it.
  int recordCount = 0;
  std::vector<std::string> recorded;
};

// The screen follows the device's size and depth, which a scenario may set after the host was
// made (before anything runs).
void SyncDevice(ScreenService& s) {
  const DeviceConfig& d = s.host.device();
  // A depth other than 16 is compared as 32: for a device depth of 24 MadeFor is asked about 32.
  // Comparing the raw 24 could report a mismatch, and so a resize, at each lookup.
  const int depth = d.colorDepth == 16 ? 16 : 32;
  if (!s.state->MadeFor(d.screenWidth, d.screenHeight, depth)) {
    s.state->Resize(d.screenWidth, d.screenHeight, d.colorDepth);
  }
}

ScreenService* Service(Host& host) {
  // Null until RegisterScreenServices has run for this host. Each successful lookup also brings
  // the screen up to date with the device, so callers need no separate step after a scenario
  // changed it.
  ScreenService* s = host.Extension<ScreenService>("screen");
  if (s) SyncDevice(*s);
  return s;
}

// For callers that cannot do without the service: registers it on first use, after which the
// second lookup finds it. Functions that merely ask a question use Service and accept null.
ScreenService& MustService(Host& host) {
  ScreenService* s = Service(host);
  if (!s) {
    RegisterScreenServices(host);
    s = Service(host);
  }
  return *s;
}

// Runs fn with no applet context, so the work it arms belongs to the host, not to a module.
template <class Fn>
void AsHost(Host& host, Fn fn) {
  // fn runs before this returns, so it may capture locals by reference. Work that fn arms runs
  // later and must capture by value.
  const void* prev = host.loop().Owner();
  host.loop().SetOwner(nullptr);
  fn();
  host.loop().SetOwner(prev);
}

// Carries out the steps that address the host or a named class instead of giving input to the
// foreground applet. An action name that matches no branch does nothing.
void DeliverAction(Host& host, const InputStep& step) {
  ScreenService& s = MustService(host);
  if (step.action == "suspend") {
    KivClsId target = host.applets().Active();
    if (!target) return;
    // Remembered because another applet may be in the foreground when the resume step comes; the
    // resume has to reach the applet that was suspended.
    s.suspended = target;
    host.applets().Send(target, EVT_APP_SUSPEND, 0, 0);
  } else if (step.action == "resume") {
    KivClsId target = s.suspended ? s.suspended : host.applets().Active();
    s.suspended = 0;
    // The remembered applet may have closed in the meantime, and a send to a closed class would
    // start it again.
    if (target && host.applets().IsRunning(target)) {
      host.applets().Send(target, EVT_APP_RESUME, 0, 0);
    }
  } else if (step.action == "notify") {
    // With no target the host's notifications decide who hears of it.
    if (!step.target) {
      host.notifications().Notify(step.cls, step.mask, nullptr);
      return;
    }
    // To one class as if it had registered: its own record, alive until the event was handled.
    auto rec = std::make_shared<KivNotify>(KivNotify{step.cls, step.mask, nullptr, 0});
    Host* h = &host;
    KivClsId to = step.target;
    // The callback holds a share of the record, so the plain pointer passed in the event stays
    // valid until the handler has returned.
    host.loop().Post([h, to, rec] {
      h->applets().Send(to, EVT_NOTIFY, 0, reinterpret_cast<KivEventParam>(rec.get()));
    });
  } else if (step.action == "event") {
    // Posted, not sent, so the event waits its turn in the queue. The class comes from the step
    // and need not be in the foreground.
    host.applets().Post(step.cls, step.evt, step.wp, static_cast<KivEventParam>(step.dwp));
  } else if (step.action == "start") {
    host.applets().Start(step.cls, step.flags, step.hasArgs ? step.args.c_str() : nullptr);
  }
}

// Key names of input scripts and their codes.
const std::pair<const char*, uint16_t> kKeyNames[] = {
    {"0", KIV_KEY_0},         {"1", KIV_KEY_1},         {"2", KIV_KEY_2},
    {"3", KIV_KEY_3},         {"4", KIV_KEY_4},         {"5", KIV_KEY_5},
    {"6", KIV_KEY_6},         {"7", KIV_KEY_7},         {"8", KIV_KEY_8},
    {"9", KIV_KEY_9},         {"STAR", KIV_KEY_STAR},   {"POUND", KIV_KEY_POUND},
    {"POWER", KIV_KEY_POWER}, {"END", KIV_KEY_END},     {"SEND", KIV_KEY_SEND},
    {"CLR", KIV_KEY_CLR},     {"UP", KIV_KEY_UP},       {"DOWN", KIV_KEY_DOWN},
    {"LEFT", KIV_KEY_LEFT},   {"RIGHT", KIV_KEY_RIGHT}, {"SELECT", KIV_KEY_SELECT},
    {"SOFT1", KIV_KEY_SOFT1}, {"SOFT2", KIV_KEY_SOFT2},
};

// A key code by its script name, else in hexadecimal.
std::string KeyName(uint16_t code) {
  for (const auto& [n, c] : kKeyNames) {
    if (c == code) return n;
  }
  // Seven characters are needed at most: "0x", four digits and the terminating zero.
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(code));
  return hex;
}

// The step in words, as a run names the input that closed its applet: "key CLR at 100 ms".
std::string StepText(const InputStep& step, uint64_t now) {
  char what[64];
  if (step.command) {
    std::snprintf(what, sizeof what, "command %u", static_cast<unsigned>(step.key));
  } else if (step.pointer) {
    std::snprintf(what, sizeof what, "pointer event 0x%03X at %d %d",
                  static_cast<unsigned>(step.evt), step.x, step.y);
  } else {
    std::string name = KeyName(step.key);
    std::snprintf(what, sizeof what, "key %s", name.c_str());
  }
  return std::string(what) + " at " + std::to_string(now) + " ms";
}

// Marks scripted input as being delivered while it lives: an applet that closes itself meanwhile
// was closed by it.
struct InputInProgress {
  // Must enclose the sends of one step: the constructor sets the description and the destructor
  // clears it on each way out, early returns included.
  InputInProgress(Host& h, const InputStep& step) : host(h) {
    host.applets().SetInputInProgress(StepText(step, host.loop().Now()));
  }
  ~InputInProgress() { host.applets().SetInputInProgress(std::string()); }
  Host& host;
};

// Actions are handled before the foreground is looked up, because a start step must work while no
// applet runs. Other input is dropped when there is no foreground applet.
void Deliver(Host& host, const InputStep& step) {
  if (!step.action.empty()) return DeliverAction(host, step);
  KivClsId target = host.applets().Active();
  if (!target) return;
  InputInProgress marked(host, step);
  if (step.command) {
    host.applets().Send(target, EVT_MENU_COMMAND, step.key, 0);
    return;
  }
  if (!step.pointer) {
    // One key step becomes press, key and release. The target is fixed beforehand, so if a handler
    // brings another applet to the front, the rest of the key still goes to the first one.
    for (KivEvent e : {EVT_KEY_PRESS, EVT_KEY, EVT_KEY_RELEASE}) {
      // A handler may close the applet; a send to a closed class would start it again.
      if (!host.applets().IsRunning(target)) return;
      host.applets().Send(target, e, step.key, 0);
    }
    return;
  }
  // The event carries a pointer to this local text and its length, so the text must stay alive
  // until Send returns.
  std::string text = PointerText(step.x, step.y, static_cast<uint32_t>(host.loop().Now()));
  if (!host.applets().IsRunning(target)) return;
  host.applets().Send(target, step.evt, static_cast<uint16_t>(text.size()),
                      reinterpret_cast<KivEventParam>(text.c_str()));
}

// Keeps the single host timer in line with the earliest step. It must be called after each change
// of the input map; with an empty map it cancels the timer.
void ArmInput(ScreenService& s) {
  if (s.input.empty()) {
    s.host.loop().CancelHostTimer(&s);
    return;
  }
  uint64_t now = s.host.loop().Now();
  uint64_t due = s.input.begin()->first;
  // With a step due at 500 and the clock at 120 the delay is 380. An overdue step gets 0, which
  // also keeps the unsigned subtraction from wrapping.
  int64_t delay = due > now ? static_cast<int64_t>(due - now) : 0;
  ScreenService* sp = &s;
  AsHost(s.host, [&] {
    s.host.loop().SetHostTimer(delay, sp, [sp] {
      // Deliver every step that is due; later ones re-arm the timer.
      while (!sp->input.empty() && sp->input.begin()->first <= sp->host.loop().Now()) {
        // Copied and erased before delivery, because a handler may run code that schedules more
        // input or reads whether any is pending.
        InputStep step = sp->input.begin()->second;
        sp->input.erase(sp->input.begin());
        Deliver(sp->host, step);
      }
      // Arms the timer for the next later step, or cancels it when none is left.
      ArmInput(*sp);
    });
  });
}

void Schedule(Host& host, InputStep step) {
  ScreenService& s = MustService(host);
  // A time that has passed becomes now: a step for 100 scheduled at 250 is delivered at 250. The
  // multimap keeps steps of equal time in the order they were added, which keeps a tap's down
  // before its up.
  step.atMs = std::max(step.atMs, host.loop().Now());
  s.input.emplace(step.atMs, step);
  ArmInput(s);
}

// Mixes the raw pixel values row by row, so the same values in another order give another result.
// RecordScreen uses it to tell a changed screen without keeping a copy of the last one.
uint64_t Hash(const Bitmap& b) {
  uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < b.height(); ++y) {
    for (int x = 0; x < b.width(); ++x) {
      h = (h ^ b.Raw(x, y)) * 1099511628211ull;
    }
  }
  return h;
}

std::string Trim(const std::string& s) {
  // Carriage returns count as blanks, so scripts with Windows line ends parse the same. A text of
  // blanks alone gives an empty string.
  size_t a = s.find_first_not_of(" \t\r");
  size_t b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The title of the case that runs now: the latest case record of any log that no end or cleanup
// record has closed yet.
bool RunningCaseTitle(Host& host, std::string* title) {
  bool found = false;
  uint64_t best = 0;
  for (const ModuleLog* log : host.logs().All()) {
    const LogRecord* open = nullptr;
    // A case record opens a case and an ending record closes it, so after the loop open is the
    // last unclosed one of this log.
    for (const LogRecord& r : log->records) {
      if (r.kind == LogRecord::Kind::kCase) open = &r;
      if (EndsCase(r)) open = nullptr;
    }
    // Across logs the latest start wins: of cases opened at 100 and 300 the second is taken. At
    // equal times the later log in the list wins. The title stays untouched when no case is open.
    if (open && (!found || open->timeMs >= best)) {
      best = open->timeMs;
      *title = open->text;
      found = true;
    }
  }
  return found;
}

bool SameLabel(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast matters: tolower is undefined for negative values, which a plain char above 127 can
    // be.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

void RegisterScreenServices(Host& host) {
  // Makes a second call harmless; registering twice would replace the service and add its
  // callbacks again.
  if (Service(host)) return;
  // The host keeps the service. The callbacks below hold a plain pointer to it, while the class
  // factories also share the state.
  ScreenService* s = host.SetExtension("screen", std::make_shared<ScreenService>(host));
  std::shared_ptr<ScreenState> state = s->state;
  Host* hp = &host;
  state->clock = [hp] { return hp->loop().Now(); };
  // New controls and displays belong to the class whose code is running now, or to the foreground
  // applet when the host itself is running.
  state->currentOwner = [hp] {
    KivClsId c = hp->applets().CurrentClass();
    return c ? c : hp->applets().Active();
  };
  // A control without an owner sends its command to the foreground applet; if there is none
  // either, the command is dropped.
  state->postCommand = [hp](KivClsId owner, uint16_t id, KivEventParam data) {
    KivClsId to = owner ? owner : hp->applets().Active();
    // A control's command goes to its applet only while that applet runs: a dialog whose key
    // closed its applet must not bring the applet back when its command arrives (a post to a
    // class that is not running would create it) and leave it waiting for ever.
    if (to) hp->applets().Post(to, EVT_MENU_COMMAND, id, data, true);
  };
  // An empty result means that no fault is set for cloning; otherwise the number is the error code
  // to report.
  state->cloneFault = [hp]() -> std::optional<int> {
    if (auto r = hp->platformFaults().Result(PlatformOp::kDisplayClone)) {
      return static_cast<int>(*r);
    }
    return std::nullopt;
  };
  // Every distinct frame an applet puts on the screen is saved while recording (status lines and
  // progress screens included, not only the screens the tester answers).
  state->onUpdate = [s] {
    if (!s->recordDir.empty()) RecordScreen(s->host, "frame");
  };
  // A new run starts without the drawing records and questions of the one before.
  host.AtNewRun([s] {
    s->state->ForgetRecords();
    s->tester.ForgetQuestions();
  });
  state->onMenuActivated.push_back([s](MenuControl& menu) {
    s->tester.OnActivated(menu);
    if (!s->recordDir.empty()) {
      Host* h = &s->host;
      // Recorded from a posted callback, not at once, so the current handler can finish drawing
      // first. It belongs to the host because the applet might otherwise take it along when it
      // closes.
      AsHost(*h, [h] { h->loop().Post([h] { RecordScreen(*h, "menu"); }); });
    }
  });

  host.classes().Register(KIVCLSID_DISPLAY, [s, state](KivClsId, void** out) {
    SyncDevice(*s);
    // The owner is settled at creation, while the creating applet is still the current one. It is
    // 0 once the service is gone and the callback has been cleared.
    KivClsId owner = state->currentOwner ? state->currentOwner() : 0;
    *out = (new Display(state, owner))->iface();
    return SUCCESS;
  });
  for (KivClsId cls : {KIVCLSID_MENUCTL, KIVCLSID_SOFTKEYCTL}) {
    // Both classes share one factory; the class id passed on is what tells a soft key bar from a
    // plain menu later.
    host.classes().Register(cls, [s, state](KivClsId c, void** out) {
      SyncDevice(*s);
      *out = (new MenuControl(state, c))->iface();
      return SUCCESS;
    });
  }
  host.classes().Register(KIVCLSID_STATIC, [s, state](KivClsId, void** out) {
    SyncDevice(*s);
    *out = (new StaticTextControl(state))->iface();
    return SUCCESS;
  });
  for (KivClsId cls : {KIVCLSID_FONTSYSNORMAL, KIVCLSID_FONTSYSBOLD, KIVCLSID_FONTSYSLARGE}) {
    // Makes a new Font for each request over the face that the state gives for the class. No
    // device sync is needed, as a face does not depend on the screen size.
    host.classes().Register(cls, [state](KivClsId c, void** out) {
      *out = (new Font(state->FaceForClass(c)))->iface();
      return SUCCESS;
    });
  }
}

// Unlike the functions that use MustService, this does not register anything and gives null before
// the services exist.
ScreenState* GetScreenState(Host& host) {
  ScreenService* s = Service(host);
  return s ? s->state.get() : nullptr;
}

std::vector<ControlInfo> ScreenControls(Host& host) { return MustService(host).state->Controls(); }

KivColor ScreenPixel(Host& host, int x, int y) {
  Bitmap& b = MustService(host).state->screen();
  // A position outside the screen reads as 0, so a caller cannot tell it from a pixel whose colour
  // is 0.
  if (x < 0 || y < 0 || x >= b.width() || y >= b.height()) return 0;
  return b.ColorAt(x, y);
}

void UseTestFont(Host& host, bool on) { MustService(host).state->UseTestFont(on); }

bool SaveScreenPng(Host& host, const std::string& path) {
  return WritePng(MustService(host).state->screen(), path);
}

// ---- input ----

std::string PointerText(int x, int y, uint32_t timeMs) {
  char buf[96];
  // Coordinates are written as 32-bit two's complement in eight hexadecimal digits: -2 becomes
  // FFFFFFFE. The fixed widths give the text the same length for all positions and times.
  std::snprintf(buf, sizeof buf, "x=%08X,y=%08X,time=%08X,clkcnt=1,modifiers=0000000000000000,",
                static_cast<uint32_t>(x), static_cast<uint32_t>(y), timeMs);
  return buf;
}

void InjectKey(Host& host, uint16_t key, uint64_t atMs) {
  InputStep s;
  s.atMs = atMs;
  s.key = key;
  Schedule(host, s);
}

void InjectPointer(Host& host, KivEvent evt, int x, int y, uint64_t atMs) {
  InputStep s;
  s.atMs = atMs;
  s.pointer = true;
  s.evt = evt;
  s.x = x;
  s.y = y;
  Schedule(host, s);
}

void InjectTap(Host& host, int x, int y, uint64_t atMs) {
  // Both events get the same time; the order of these two calls is what delivers the down first.
  InjectPointer(host, EVT_PEN_DOWN, x, y, atMs);
  InjectPointer(host, EVT_PEN_UP, x, y, atMs);
}

bool InputPending(Host& host) {
  ScreenService* s = Service(host);
  return s && !s->input.empty();
}

bool InputEndsIdle(Host& host) {
  ScreenService* s = Service(host);
  return s && s->inputEndsIdle;
}

void ScheduleInput(Host& host, const std::vector<InputStep>& steps) {
  for (const InputStep& s : steps) Schedule(host, s);
}

bool KeyCodeByName(const std::string& name, uint16_t* code) {
  // Names are tried before numbers, so "5" is the key 5 and not code 5, whereas "12", which is no
  // name, is code 12.
  for (const auto& [n, c] : kKeyNames) {
    if (SameLabel(name, n)) {
      *code = c;
      return true;
    }
  }
  char* end = nullptr;
  // Base 0 accepts 0x35 as hexadecimal and reads a leading zero as octal: "010" is 8. Trailing
  // characters and values above 0xFFFF are refused.
  unsigned long v = std::strtoul(name.c_str(), &end, 0);
  if (name.empty() || *end || v > 0xFFFF) return false;
  *code = static_cast<uint16_t>(v);
  return true;
}

// Reads one step a line: a time, a step word and its parameters. Steps are appended as they are
// read, so after a failure those of the earlier lines are still in the list; use it only when the
// result is true.
bool ParseInputScript(const std::string& text, std::vector<InputStep>* steps, std::string* error) {
  std::istringstream in(text);
  std::string line;
  uint64_t prev = 0;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    // Everything from the first # on is a comment, even within the argument string of a start
    // step.
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    std::istringstream ls(line);
    std::string when, what;
    ls >> when >> what;
    char* end = nullptr;
    bool rel = !when.empty() && when[0] == '+';
    unsigned long long t = std::strtoull(when.c_str() + (rel ? 1 : 0), &end, 10);
    // Refuses trailing characters, as in "10ms", and a plus sign with no digits after it, which
    // would otherwise pass as 0.
    if (when.empty() || *end || (rel && when.size() == 1)) return fail("bad time '" + when + "'");
    InputStep s;
    // A relative time counts from the step on the previous non-blank line: "+50" after a step at
    // 200 gives 250. On the first line it counts from 0.
    s.atMs = rel ? prev + t : t;
    // Lowers the step word alone; argument strings keep their case.
    for (char& c : what) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (what == "key") {
      std::string name;
      ls >> name;
      if (!KeyCodeByName(name, &s.key)) return fail("unknown key '" + name + "'");
      steps->push_back(s);
    } else if (what == "command") {
      std::string idText;
      ls >> idText;
      char* idEnd = nullptr;
      unsigned long id = std::strtoul(idText.c_str(), &idEnd, 0);
      if (idText.empty() || *idEnd || id > 0xFFFF) {
        return fail("a command step needs an ID 0-65535");
      }
      s.command = true;
      // The command ID travels in the key field, and the command flag tells Deliver how to read
      // it.
      s.key = static_cast<uint16_t>(id);
      steps->push_back(s);
    } else if (what == "down" || what == "move" || what == "up" || what == "tap") {
      if (!(ls >> s.x >> s.y)) return fail("a pointer step needs x and y");
      s.pointer = true;
      // A tap begins as a pen down and is then appended a second time as a pen up, with the same
      // time and position.
      s.evt = what == "move" ? EVT_PEN_MOVE : what == "up" ? EVT_PEN_UP : EVT_PEN_DOWN;
      steps->push_back(s);
      if (what == "tap") {
        s.evt = EVT_PEN_UP;
        steps->push_back(s);
      }
    } else if (what == "suspend" || what == "resume") {
      s.action = what;
      steps->push_back(s);
    } else if (what == "notify" || what == "event" || what == "start") {
      // Numbers in decimal or hexadecimal (0x...).
      auto number = [&](const std::string& word, uint64_t max, uint64_t* out) {
        char* e = nullptr;
        unsigned long long v = std::strtoull(word.c_str(), &e, 0);
        if (word.empty() || *e || v > max) return false;
        *out = v;
        return true;
      };
      std::string a, b, c, d;
      uint64_t v = 0;
      s.action = what;
      ls >> a;
      // Class 0 is refused here because it stands for "none" elsewhere, as in a notify step
      // without a target.
      if (!number(a, 0xFFFFFFFFu, &v) || v == 0)
        return fail("a " + what + " step needs a class ID");
      s.cls = static_cast<KivClsId>(v);
      if (what == "notify") {
        if (!(ls >> b) || !number(b, 0xFFFFFFFFu, &v)) return fail("a notify step needs a mask");
        s.mask = static_cast<uint32_t>(v);
        if (ls >> c) {
          if (!number(c, 0xFFFFFFFFu, &v) || v == 0) return fail("bad class '" + c + "'");
          s.target = static_cast<KivClsId>(v);
        }
      } else if (what == "event") {
        if (!(ls >> b) || !number(b, 0xFFFF, &v)) return fail("an event step needs an event code");
        s.evt = static_cast<KivEvent>(v);
        // Optional words are read in order: once one is missing the stream has failed and the next
        // read fails too, so both parameters keep their defaults.
        if (ls >> c) {
          if (!number(c, 0xFFFF, &v)) return fail("bad word parameter '" + c + "'");
          s.wp = static_cast<uint16_t>(v);
        }
        if (ls >> d) {
          if (!number(d, 0xFFFFFFFFu, &v)) return fail("bad 32-bit parameter '" + d + "'");
          s.dwp = v;
        }
      } else {
        // The flags must be given before arguments can follow: "100 start 0x1234 0 hello world"
        // has flags 0 and the arguments "hello world". A first word that is no number is an error,
        // not an argument.
        if (ls >> b) {
          if (!number(b, 0xFFFFFFFFu, &v)) return fail("bad start flags '" + b + "'");
          s.flags = static_cast<uint32_t>(v);
        }
        // The rest of the line is the argument string.
        std::string rest;
        std::getline(ls, rest);
        rest = Trim(rest);
        // Arguments left out stay apart from a given text through hasArgs, and DeliverAction then
        // passes null.
        if (!rest.empty()) {
          s.hasArgs = true;
          s.args = rest;
        }
      }
      steps->push_back(s);
    } else {
      return fail("unknown step '" + what + "'");
    }
    std::string extra;
    // Catches surplus words of the other steps. A start step has read its whole line by now, so
    // nothing is left of it.
    if (ls >> extra) return fail("unexpected '" + extra + "'");
    prev = s.atMs;
  }
  return true;
}

// ---- the tester ----

Tester& GetTester(Host& host) { return MustService(host).tester; }

void Tester::SetCaseAnswers(const std::string& caseName, std::vector<TesterAnswer> answers) {
  cases_[caseName] = std::move(answers);
  // New answers begin with the first one again, even if the case had used some before.
  used_.erase(caseName);
}

int Tester::Resolve(const TesterAnswer& a, const std::vector<std::string>& buttons) const {
  // A label takes precedence over the index. An exact match is looked for first, so with buttons
  // "OK" and "Ok" the label "Ok" picks the second; letter case is ignored only when no button
  // matches exactly.
  if (!a.label.empty()) {
    for (size_t i = 0; i < buttons.size(); ++i) {
      if (buttons[i] == a.label) return static_cast<int>(i);
    }
    for (size_t i = 0; i < buttons.size(); ++i) {
      if (SameLabel(buttons[i], a.label)) return static_cast<int>(i);
    }
    return -1;
  }
  return a.index >= 0 && a.index < static_cast<int>(buttons.size()) ? a.index : -1;
}

void Tester::AddShownAnswers(const std::string& caseName, const std::string& shown,
                             std::vector<TesterAnswer> answers) {
  // Rules are appended and none is replaced, because Pick tries them in the order they were added.
  shown_.push_back(ShownRule{caseName, shown, std::move(answers)});
}

namespace {

// "Name.3" (a case number shown after the name) is the case "Name".
std::string CaseWithoutNumber(const std::string& caseName) {
  size_t dot = caseName.rfind('.');
  // Needs at least one digit and nothing but digits after the last dot: "Login.12" gives "Login",
  // while "Login." and "v1.x" stay whole. One number is removed, so "A.1.2" gives "A.1".
  if (dot != std::string::npos && dot + 1 < caseName.size() &&
      caseName.find_first_not_of("0123456789", dot + 1) == std::string::npos) {
    return caseName.substr(0, dot);
  }
  return caseName;
}

}  // namespace

// Tries the rules by shown text, then the answers of the case, then the general answer, and at
// last the first button. With at least one button the result is a valid index; without buttons it
// is -1. overridden is true only when one of the first two sources decided.
int Tester::Pick(const std::string& caseName, bool judgement,
                 const std::vector<std::string>& buttons, bool* overridden,
                 const std::string& shown) {
  *overridden = false;
  if (buttons.empty()) return -1;
  for (ShownRule& r : shown_) {
    if (r.answers.empty() || shown.find(r.shown) == std::string::npos) continue;
    if (!r.caseName.empty() && r.caseName != caseName && r.caseName != CaseWithoutNumber(caseName))
      continue;
    // Answers are used in order and the last one repeats: two answers are taken as 0, 1, 1 and so
    // on.
    const TesterAnswer& a = r.answers[std::min(r.used, r.answers.size() - 1)];
    // Counted even if the answer names no button of this menu; the search then goes on with the
    // next rule.
    ++r.used;
    int i = Resolve(a, buttons);
    if (i >= 0) {
      *overridden = true;
      return i;
    }
  }
  auto it = cases_.find(caseName);
  if (it == cases_.end()) it = cases_.find(CaseWithoutNumber(caseName));
  if (it != cases_.end() && !it->second.empty()) {
    // Counted under the name that was found, so "Login.1" and "Login.2" share one sequence when
    // the answers belong to "Login".
    size_t& n = used_[it->first];
    const TesterAnswer& a = it->second[std::min(n, it->second.size() - 1)];
    ++n;
    int i = Resolve(a, buttons);
    if (i >= 0) {
      *overridden = true;
      return i;
    }
  }
  int i = Resolve(judgement ? judgement_ : prompt_, buttons);
  return i >= 0 ? i : 0;
}

void Tester::OnActivated(MenuControl& menu) {
  if (!enabled_ || !menu.softkey()) return;
  MenuControl* m = &menu;
  // The menu may be closed, or activated again, before the answer is due. Answer compares this
  // number and drops an answer meant for an earlier activation.
  uint64_t activation = menu.activation();
  AsHost(host_, [&] {
    if (delayMs_ == 0) {
      host_.loop().Post([this, m, activation] { Answer(m, activation); });
    } else {
      host_.loop().SetHostTimer(static_cast<int64_t>(delayMs_), m,
                                [this, m, activation] { Answer(m, activation); });
    }
  });
}

void Tester::Answer(MenuControl* menu, uint64_t activation) {
  ScreenService* s = Service(host_);
  // The order matters: menu may point to a deleted control, so Alive has to confirm it before
  // anything is read through it. A menu without items is refused because the answer needs a
  // button.
  if (!s || !s->state->Alive(menu) || !menu->active() || menu->activation() != activation ||
      menu->itemCount() == 0) {
    return;
  }
  TesterQuestion q;
  q.timeMs = host_.loop().Now();
  for (size_t i = 0; i < menu->itemCount(); ++i) q.buttons.push_back(menu->ItemText(i));
  // A menu that offers a button labelled exactly "Pass" counts as asking for a judgement; others
  // are prompts. This chooses the default answer and the name of the saved picture.
  q.judgement = std::find(q.buttons.begin(), q.buttons.end(), "Pass") != q.buttons.end();
  // The question is the text the asking applet drew last; the case name (when no case is open
  // in a log) the topmost other text it drew. What was drawn counts, not what the control holds
  // now: a header line may be reset right after drawing and still show its text.
  const Control* asked = nullptr;
  uint64_t best = 0;
  for (const Control* c : s->state->controls()) {
    // Texts of other applets stay out of it: they may still have controls alive while this one
    // asks.
    if (c->cls() != KIVCLSID_STATIC || c->owner() != menu->owner()) continue;
    ControlInfo ci = c->Info();
    // Drawing numbers grow with time, so the highest is the latest. Controls that showed neither
    // title nor text are passed over, as is one whose number is still 0.
    if (ci.drawSeq > best && !(ci.shownText.empty() && ci.shownTitle.empty())) {
      best = ci.drawSeq;
      asked = c;
    }
  }
  if (asked) {
    ControlInfo ci = asked->Info();
    q.title = ci.shownTitle;
    q.text = ci.shownText;
  }
  // A callback, if set, decides the case name. Otherwise the logs are asked, and the texts on the
  // screen are the last resort.
  if (caseName_) {
    q.caseName = caseName_();
  } else if (!RunningCaseTitle(host_, &q.caseName)) {
    int top = 0;
    bool found = false;
    for (const Control* c : s->state->controls()) {
      if (c->cls() != KIVCLSID_STATIC || c->owner() != menu->owner() || c == asked) continue;
      ControlInfo ci = c->Info();
      // Keeps the text with the smallest y; of two at the same height the earlier in the list
      // stays.
      if (ci.shownText.empty() || (found && ci.rect.y >= top)) continue;
      top = ci.rect.y;
      q.caseName = ci.shownText;
      found = true;
    }
  }
  std::string shown;  // every text the asking applet shows, for the answers by shown text
  for (const Control* c : s->state->controls()) {
    if (c->cls() != KIVCLSID_STATIC || c->owner() != menu->owner()) continue;
    ControlInfo ci = c->Info();
    shown += ci.shownTitle + "\n" + ci.shownText + "\n";
  }
  q.answer = Pick(q.caseName, q.judgement, q.buttons, &q.overridden, shown);
  q.label = q.buttons[static_cast<size_t>(q.answer)];
  questions_.push_back(q);
  // Taken before the keys are posted, so the picture still shows the question.
  RecordScreen(host_, q.judgement ? "result" : "prompt");

  // Keys that move the selection to the answer, then select; queued in order to the foreground.
  KivClsId target = host_.applets().Active();
  if (!target) target = menu->owner();
  int sel = menu->selection();
  std::vector<uint16_t> keys;
  // With nothing selected, a first RIGHT is taken to land on button 0, and the count goes on from
  // there.
  if (sel < 0) {
    keys.push_back(KIV_KEY_RIGHT);
    sel = 0;
  }
  // From selection 0 to answer 2 the keys are RIGHT, RIGHT, SELECT; from 2 to 0 they are LEFT,
  // LEFT, SELECT. Just one of the two loops does any work.
  for (; sel < q.answer; ++sel) keys.push_back(KIV_KEY_RIGHT);
  for (; sel > q.answer; --sel) keys.push_back(KIV_KEY_LEFT);
  keys.push_back(KIV_KEY_SELECT);
  for (uint16_t k : keys) host_.applets().Post(target, EVT_KEY, k, 0);
}

// ---- screenshots ----

void StartScreenRecording(Host& host, const std::string& dir) {
  ScreenService& s = MustService(host);
  std::error_code ec;
  // An error here is not reported; it shows up when RecordScreen fails to write into the folder.
  std::filesystem::create_directories(dir, ec);
  s.recordDir = dir;
  // Lets the first screen be saved in the new folder even if it equals the last one saved before.
  s.haveHash = false;
}

std::string RecordScreen(Host& host, const std::string& reason) {
  ScreenService* s = Service(host);
  if (!s || s->recordDir.empty()) return std::string();
  uint64_t h = Hash(s->state->screen());
  // An unchanged screen is skipped whatever the reason, so a question whose picture was already
  // saved as a frame gets no second file. The empty string stands for "nothing saved".
  if (s->haveHash && h == s->lastHash) return std::string();
  // Named by the virtual time it was seen at, then its place among the saved screens.
  char name[96];
  // At 1500 ms, with two screens saved before, a menu gives 000001500-0003-menu.png. The leading
  // zeros make sorting by name follow time.
  std::snprintf(name, sizeof name, "%09llu-%04d-%s.png",
                static_cast<unsigned long long>(host.loop().Now()), s->recordCount + 1,
                reason.c_str());
  std::string path = (std::filesystem::path(s->recordDir) / name).string();
  if (!WritePng(s->state->screen(), path)) {
    host.Debug("", "screen recording: cannot write " + path);
    return std::string();
  }
  // Count and hash move on only after a successful write, so after a failure the same screen is
  // tried again at the next call and leaves no gap in the numbers.
  ++s->recordCount;
  s->lastHash = h;
  s->haveHash = true;
  s->recorded.push_back(path);
  return path;
}

std::vector<std::string> RecordedScreens(Host& host) {
  ScreenService* s = Service(host);
  return s ? s->recorded : std::vector<std::string>();
}

// ---- scenario sections ----

namespace {

// A string becomes a label and an integer an index. An empty label is refused because Resolve
// takes an empty label to mean that the index counts.
bool ReadAnswer(const toml::node& n, TesterAnswer* out) {
  if (auto l = n.value<std::string>()) {
    *out = TesterAnswer::Label(*l);
    return !l->empty();
  }
  if (n.is_integer()) {
    *out = TesterAnswer::Index(static_cast<int>(*n.value<int64_t>()));
    return true;
  }
  return false;
}

struct CaseAnswers {
  std::optional<std::string> name, shown;
  std::vector<TesterAnswer> answers;
};
struct TesterSection {
  // Optional values keep "not given" apart from a given value, so ApplyTester leaves the tester's
  // defaults alone for missing keys.
  std::optional<bool> enabled;
  std::optional<TesterAnswer> judgement, prompt;
  std::optional<uint64_t> delay;
  std::vector<CaseAnswers> cases;
};

// A button label or a button index.
template <class S>
ScenarioKey<S> Answer(const std::string& key, std::optional<TesterAnswer> S::*member,
                      std::string meaning) {
  return scenario::Custom<S>(
      key, "string or integer", std::move(meaning),
      [key, member](const ScenarioContext& c, const toml::node& n, S& s) {
        TesterAnswer a;
        if (!ReadAnswer(n, &a)) {
          c.Error(n, "key '" + key + "' must be a button label or a button index");
          return false;
        }
        s.*member = a;
        return true;
      });
}

const ScenarioSchema<TesterSection>& TesterSchema() {
  using namespace scenario;
  using T = TesterSection;
  static const ScenarioSchema<T> schema(
      "[tester]",
      {
          Boolean("enabled", &T::enabled, "answer at all (default true)"),
          Answer("judgement", &T::judgement, "the answer to judgements (default \"Pass\")"),
          Answer("prompt", &T::prompt, "the answer to other prompts (default 0, the first button)"),
          Integer("delay", &T::delay, 0, kI32Max,
                  "virtual milliseconds between the question and the answer's keys (default 0)"),
          Tables("case", &T::cases,
                 ScenarioSchema<CaseAnswers>(
                     "[[tester.case]]",
                     {
                         Text("name", &CaseAnswers::name, "the case's title"),
                         Custom<CaseAnswers>(
                             "shown", "string", "a text the asking applet shows",
                             [](const ScenarioContext& c, const toml::node& n, CaseAnswers& e) {
                               auto v = n.value_exact<std::string>();
                               if (!v || v->empty()) {
                                 c.Error(n, "'shown' must be a text that is not empty");
                                 return false;
                               }
                               e.shown = *v;
                               return true;
                             }),
                         Custom<CaseAnswers>(
                             "answer", "string, integer or array of them", "the answers in order",
                             [](const ScenarioContext& c, const toml::node& n, CaseAnswers& e) {
                               bool ok = true;
                               if (const auto* arr = n.as_array()) {
                                 for (const auto& a : *arr) {
                                   TesterAnswer one;
                                   // After the first bad element the rest are no longer read and
                                   // stay default answers; that does no harm, because the whole
                                   // row is then refused.
                                   ok = ok && ReadAnswer(a, &one);
                                   e.answers.push_back(one);
                                 }
                                 // An empty array is an error, as there would be no last answer to
                                 // repeat.
                                 ok = ok && !e.answers.empty();
                               } else {
                                 TesterAnswer one;
                                 ok = ReadAnswer(n, &one);
                                 e.answers.push_back(one);
                               }
                               if (!ok) {
                                 c.Error(n,
                                         "'answer' must be a button label, a button index or an "
                                         "array of them");
                               }
                               return ok;
                             })
                             .Required(),
                     },
                     [](const ScenarioContext& c, const toml::table& t, CaseAnswers& e) {
                       // ApplyTester relies on this: it reads the name without a check when no
                       // shown text is given.
                       if (!e.name && !e.shown)
                         c.Error(t, "[[tester.case]] needs a 'name' or a 'shown' string");
                     }),
                 "answers while the named case runs; `answer` is one answer or an array used in "
                 "order, the last one repeating. With `shown`, the answers apply only while the "
                 "asking applet shows a text containing it (in any case when `name` is left out); "
                 "such rows are checked first, in file order"),
      });
  return schema;
}

void ApplyTester(Host& host, const TesterSection& s, const ScenarioContext&) {
  Tester& tester = GetTester(host);
  if (s.enabled) tester.SetEnabled(*s.enabled);
  if (s.judgement) tester.SetJudgementAnswer(*s.judgement);
  if (s.prompt) tester.SetPromptAnswer(*s.prompt);
  if (s.delay) tester.SetDelay(*s.delay);
  // Rows with a shown text go to the ordered rules, where a missing name means any case. Rows with
  // a name alone replace earlier answers for that name, so the last such row wins.
  for (const CaseAnswers& a : s.cases) {
    if (a.shown) {
      tester.AddShownAnswers(a.name.value_or(std::string()), *a.shown, a.answers);
    } else {
      tester.SetCaseAnswers(*a.name, a.answers);
    }
  }
}

struct InputSection {
  std::string script, file;
  std::optional<bool> endsIdle;
  std::vector<InputStep> steps;
};

const ScenarioSchema<InputSection>& InputSchema() {
  using namespace scenario;
  using I = InputSection;
  static const ScenarioSchema<I> schema(
      "[input]",
      {
          Text("script", &I::script, "the steps, one a line"),
          SideFile("file", &I::file, "a file of steps in the scenario file's folder (or below it)"),
          Boolean("ends_idle", &I::endsIdle,
                  "the walk ends with the applet waiting (on a menu): once every step was "
                  "delivered, nothing left to run is where the run ends, not a stall (default "
                  "false)"),
      },
      [](const ScenarioContext& c, const toml::table& t, I& s) {
        // Exactly one of the two must be given; this also guarantees that the reference taken
        // below refers to a node that exists.
        if (CountGiven(t, {"script", "file"}) != 1) {
          return c.Error(t, "[input] needs one of 'script' and 'file'");
        }
        const toml::node& at = t.get("script") ? *t.get("script") : *t.get("file");
        std::string err;
        // Both forms are parsed as script text, so file holds the contents of the side file by now
        // and not its name. Errors point at whichever key was given.
        if (!ParseInputScript(t.get("script") ? s.script : s.file, &s.steps, &err)) {
          c.Error(at, "input script " + err);
        }
      });
  return schema;
}

void ApplyInput(Host& host, const InputSection& s, const ScenarioContext&) {
  // Left alone when the key is missing, so a section without it does not undo a value set earlier.
  if (s.endsIdle) MustService(host).inputEndsIdle = *s.endsIdle;
  ScheduleInput(host, s.steps);
}

struct ScreenSection {
  std::optional<bool> testFont;
};

const ScenarioSchema<ScreenSection>& ScreenSchema() {
  static const ScenarioSchema<ScreenSection> schema(
      "[screen]",
      {
          scenario::Boolean(
              "test_font", &ScreenSection::testFont,
              "draw with the fixed-metric test faces instead of DejaVu: every character of font "
              "0x8000 is 6 pixels wide, lines 10 high (ascent 8); 0x8001 7 wide, 10 high; 0x8002 "
              "9 wide, 16 high (ascent 12)"),
      });
  return schema;
}

// The sections exist before any scenario is read (scenarios are checked before a host exists).
struct ScreenScenarioSections {
  // Each schema is a local static of its function and is built on the first call here, so no order
  // among global objects is needed.
  ScreenScenarioSections() {
    AddScenarioSection<TesterSection>("tester", TesterSchema(), ApplyTester);
    AddScenarioSection<InputSection>("input", InputSchema(), ApplyInput);
    AddScenarioSection<ScreenSection>(
        "screen", ScreenSchema(), [](Host& host, const ScreenSection& s, const ScenarioContext&) {
          if (s.testFont) UseTestFont(host, *s.testFont);
        });
  }
};
// Exists for its constructor, which registers the sections during static initialisation, before
// main. The program must link this object file in for the sections to be known.
const ScreenScenarioSections kScreenScenarioSections;

}  // namespace

}  // namespace pelk
