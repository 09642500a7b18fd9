// The unit-test framework fake: run sequence, steps and waits, results into the log component.
#include "UnitTestService.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include "Bridge.h"
#include "CallLog.h"
#include "Classes.h"
#include "Context.h"
#include "FaultScript.h"
#include "Files.h"
#include "FlashService.h"
#include "KivError.h"
#include "Loader.h"
#include "LogComponent.h"
#include "ScenarioSchema.h"

namespace pelk {
namespace {

// Fakes the unit-test framework by running registered functions one at a time on the host's loop.
// The first Continue starts the run: ScheduleNext posts RunNext, which calls the front item of the
// queue, and CompleteCurrent puts what that item registered at the front and schedules again. A
// wait keeps the item current until Continue or the timer ends it. Test names, log calls and
// comparisons go through Note and the open case into the module's log. Step control and logger
// share the framework's reference count, while faults, call log and state are shared by all
// frameworks of a host.
struct UnitTestService {
  unittest::UnitTestState state;
  kit::FaultScript<UnitTestOp> faults;
  kit::CallLog<UnitTestOp> calls;
};

// A null pointer becomes visible text, since building a std::string from null is undefined.
std::string Text(const char* s) { return s ? std::string(s) : std::string("(null)"); }

class Framework;

// The step control: a part of the framework object, counted with it.
class StepCtl : public kit::RefCounted<IUnitTestStep, StepCtl> {
 public:
  explicit StepCtl(Framework& fw) : RefCounted(&kVtbl), fw_(fw) {}
  // Nothing to do: the interface slots use Ref and Unref, which count on the framework, so this
  // part has no lifetime of its own.
  void LastRelease() {}
  uint32_t Ref();
  uint32_t Unref();
  int QI(KivClsId id, void** out);
  int Add(PFNUTFUNC fn, void* ctx);
  int Reserved() { return EUNSUPPORTED; }
  int Continue();
  int Wait();
  int WaitMs(uint32_t ms);

 private:
  using B = kit::Bridge<IUnitTestStep, StepCtl>;
  // The order is the interface's slot order; the two slots between Add and Continue answer
  // EUNSUPPORTED.
  static constexpr IUnitTestStepVtbl kVtbl = {
      B::Slot<&StepCtl::Ref>,      B::Slot<&StepCtl::Unref>,    B::Slot<&StepCtl::QI>,
      B::Slot<&StepCtl::Add>,      B::Slot<&StepCtl::Reserved>, B::Slot<&StepCtl::Reserved>,
      B::Slot<&StepCtl::Continue>, B::Slot<&StepCtl::Wait>,     B::Slot<&StepCtl::WaitMs>};
  // A plain reference is enough, as the control is a member of the framework and cannot outlive
  // it.
  Framework& fw_;
};

class Logger : public kit::RefCounted<IUnitTestLog, Logger> {
 public:
  explicit Logger(Framework& fw) : RefCounted(&kVtbl), fw_(fw) {}
  // Empty for the same reason as in StepCtl: references to the logger are counted on the
  // framework.
  void LastRelease() {}
  uint32_t Ref();
  uint32_t Unref();
  int QI(KivClsId id, void** out);
  int Reserved() { return EUNSUPPORTED; }
  int Log(uint32_t flags, const char* file, int line, const UTLogItem* items);

 private:
  using B = kit::Bridge<IUnitTestLog, Logger>;
  static constexpr IUnitTestLogVtbl kVtbl = {B::Slot<&Logger::Ref>,      B::Slot<&Logger::Unref>,
                                             B::Slot<&Logger::QI>,       B::Slot<&Logger::Reserved>,
                                             B::Slot<&Logger::Reserved>, B::Slot<&Logger::Reserved>,
                                             B::Slot<&Logger::Log>};
  Framework& fw_;
};

// The object behind IUnitTest. Callers also read its member record directly, so the pointers in
// there have to stay valid as long as the framework lives.
class Framework
    : public kit::RefCounted<kit::Rec<IUnitTest, UnitTestMembers>, Framework, KIVCLSID_UNITTEST> {
 public:
  Framework(Host& host, UnitTestService& svc) : RefCounted(&kVtbl), host_(host), svc_(svc) {
    UnitTestMembers& m = record();
    // The caller is asked for once, at creation. Its name later picks the log and the folder of
    // the reference file, whoever is running then.
    moduleName_ = host.files().Caller();
    if (const ModuleInfo* info = host.loader().Find(moduleName_); info && info->module) {
      m.piModule = info->module;
      IMODULE_AddRef(m.piModule);
    }
    m.piShell = host.shell();
    ISHELL_AddRef(m.piShell);
    void* display = nullptr;
    // The framework also works without a display; LastRelease therefore checks the pointer before
    // it releases it.
    if (host.classes().Create(KIVCLSID_DISPLAY, &display) == SUCCESS) {
      m.piDisplay = static_cast<IDisplay*>(display);
    }
    // Neither part is counted here: a reference to one of them is a reference to the framework,
    // which would then hold itself alive forever.
    m.piLog = logger_.iface();
    m.piStep = step_.iface();
    // Callbacks on the loop keep a weak pointer to this flag and check it before they touch the
    // framework.
    alive_ = std::make_shared<bool>(true);
    owner_ = host.loop().Owner();
  }

  void LastRelease() {
    *alive_ = false;
    host_.loop().CancelHostTimer(this);
    // An open test gets its failure and verdict while the log can still be reached through the
    // host.
    CloseOpenTest("the suite was released while the test was open");
    FreeContext();
    UnitTestMembers& m = record();
    if (m.piDisplay) IDISPLAY_Release(m.piDisplay);
    if (m.piModule) IMODULE_Release(m.piModule);
    ISHELL_Release(m.piShell);
    // The object is gone after this line, so it has to stay last.
    delete this;
  }

  // ---- IUnitTest ----
  int Reserved() { return EUNSUPPORTED; }

  // The name alone decides the kind: with one the function is a group, without one a step. Both
  // are only parked here and enter the queue when the current item completes; those added before
  // the run wait for the first hook to complete.
  int AddTest(PFNUTFUNC fn, void* ctx, const char* name) {
    int r = SUCCESS;
    if (!fn) {
      r = EBADPARM;
    } else if (name) {
      newGroups_.push_back(Item{Item::kGroup, fn, ctx, name});
    } else {
      builtSteps_.push_back(Item{Item::kStep, fn, ctx, ""});
    }
    svc_.calls.Record(UnitTestOp::kAddTest, name ? std::string("group ") + name : "step", r);
    return r;
  }

  int SetSuiteName(const char* name, uint32_t) {
    // A case takes the suite name when it opens, so a later change affects only the cases after
    // it.
    suiteName_ = Text(name);
    svc_.calls.Record(UnitTestOp::kSetSuiteName, suiteName_, SUCCESS);
    return SUCCESS;
  }

  int EndSuite() {
    // Only the open test is closed; items still in the queue are left there and go on running.
    CloseOpenTest("the test did not end before the suite");
    suiteEnded_ = true;
    svc_.calls.Record(UnitTestOp::kEndSuite, "", SUCCESS);
    return SUCCESS;
  }

  int SetTestName(const char* name) {
    // This has to come before OpenTest, which resets the verdict flags; otherwise the earlier case
    // would be left without a verdict.
    CloseOpenTest("the test did not end before the next one started");
    OpenTest(Text(name));
    svc_.calls.Record(UnitTestOp::kSetTestName, Text(name), SUCCESS);
    return SUCCESS;
  }

  int EndTest() {
    int r = SUCCESS;
    if (testOpen_) {
      EndOpenTest();
    } else {
      // Ending twice is answered with EBADSTATE, but the group context is freed below in either
      // case.
      r = EBADSTATE;
    }
    FreeContext();
    svc_.calls.Record(UnitTestOp::kEndTest, testName_, r);
    return r;
  }

  int NewContext(uint32_t, uint32_t size, void** out) {
    int r = SUCCESS;
    // A scripted fault is answered before the arguments are looked at, and the context of an
    // earlier call stays in place.
    if (auto f = svc_.faults.Result(UnitTestOp::kNewContext)) {
      r = static_cast<int>(*f);
    } else if (!out) {
      r = EBADPARM;
    } else {
      FreeContext();
      // Size 0 still asks for one byte, because calloc may return null for nothing and that would
      // be taken for a lack of memory.
      void* block = std::calloc(1, size ? size : 1);
      if (!block) {
        r = ENOMEMORY;
      } else {
        record().pGroupContext = block;
      }
    }
    // On failure the caller gets null, even when the record still holds an older context.
    if (out) *out = r == SUCCESS ? record().pGroupContext : nullptr;
    svc_.calls.Record(UnitTestOp::kNewContext, std::to_string(size), r);
    return r;
  }

  int CompareImage(const UTRect* rc, const char* test, const char* image, const char* file,
                   int line) {
    return Compare(rc, test, image, file, line, false);
  }
  int CompareImageAsync(const UTRect* rc, const char* test, const char* image, const char* file,
                        int line) {
    // The verdict is made inside the call here too; the flag only marks the record as async.
    return Compare(rc, test, image, file, line, true);
  }

  // ---- step control ----
  int StepAdd(PFNUTFUNC fn, void* ctx) {
    // While an item is current, the new step runs right after it, ahead of the steps it added with
    // AddTest. Otherwise the function joins the end of the queue as a hook. With hooks h1 and h2
    // queued, a step x added from h1 gives the order h1, x, h2.
    int r = SUCCESS;
    if (!fn) {
      r = EBADPARM;
    } else if (current_) {
      addedAfter_.push_back(Item{Item::kStep, fn, ctx, ""});
    } else {
      queue_.push_back(Item{Item::kHook, fn, ctx, ""});
    }
    svc_.calls.Record(UnitTestOp::kStepAdd, current_ ? "after the running step" : "hook", r);
    return r;
  }

  int Continue() {
    std::string what;
    // The first call starts the run and later ones can only end a wait. It posts the first item
    // and does not run it, so the caller returns first.
    if (!started_) {
      started_ = true;
      ScheduleNext();
      what = "start";
    } else if (current_ && open_) {
      open_ = false;
      // The timer goes together with its wait, so it cannot run out for a wait that has already
      // been continued.
      host_.loop().CancelHostTimer(this);
      what = "ends the wait";
      // Inside the step the return completes it; otherwise the step is over now.
      if (!running_) CompleteCurrent();
    } else {
      what = "ignored: no wait is open";
    }
    svc_.calls.Record(UnitTestOp::kContinue, what, SUCCESS);
    return SUCCESS;
  }

  // The limit is read at each call. Running into it counts as a failure here, while for WaitMs it
  // is the normal end.
  int Wait() { return ArmWait(svc_.state.waitLimitMs, false, UnitTestOp::kWait); }
  int WaitMs(uint32_t ms) { return ArmWait(ms, true, UnitTestOp::kWaitMs); }

  // ---- logger ----
  int Log(uint32_t flags, const char* file, int line, const UTLogItem* items) {
    std::string label, actual, expected, message;
    // The list ends at its END item, and a null list counts as empty. When an id comes twice the
    // later text wins, and unknown ids are passed over.
    for (const UTLogItem* it = items; it && it->id != UTLOG_ITEM_END; ++it) {
      switch (it->id) {
        case UTLOG_ITEM_LABEL:
          label = Text(it->text);
          break;
        case UTLOG_ITEM_ACTUAL:
          actual = Text(it->text);
          break;
        case UTLOG_ITEM_EXPECTED:
          expected = Text(it->text);
          break;
        case UTLOG_ITEM_MESSAGE:
          message = Text(it->text);
          break;
        default:
          break;
      }
    }
    // The first flag that applies names the record: a failure hides unsupported, and unsupported
    // hides info. No flag at all is a pass.
    const char* status = (flags & (UTLOG_FAIL | UTLOG_ERROR)) ? "FAILED"
                         : (flags & UTLOG_UNSUPPORTED)        ? "UNSUPPORTED"
                         : (flags & UTLOG_INFO)               ? "INFO"
                                                              : "PASS";
    std::string text = std::string(status) + " [" + label + "] actual=" + actual +
                       " expected=" + expected + " " + message + " (" + Text(file) + ":" +
                       std::to_string(line) + ")";
    int r = SUCCESS;
    // A refused record reaches neither the log nor the verdict of the test, but the call log still
    // shows its text.
    if (auto f = svc_.faults.Result(UnitTestOp::kLog)) {
      r = static_cast<int>(*f);
    } else {
      Note(text, (flags & (UTLOG_FAIL | UTLOG_ERROR)) != 0, (flags & UTLOG_UNSUPPORTED) != 0);
    }
    svc_.calls.Record(UnitTestOp::kLog, text, r);
    return r;
  }

  IUnitTestStep* step() { return step_.iface(); }

 private:
  // The kind decides what happens to test name and step count in RunNext. Only groups carry a
  // name, and ctx stays the caller's: it is passed on and never freed here.
  struct Item {
    enum Kind { kHook, kGroup, kStep } kind;
    PFNUTFUNC fn;
    void* ctx;
    std::string name;
  };

  int Compare(const UTRect* rc, const char* test, const char* image, const char* file, int line,
              bool async) {
    int r = SUCCESS;
    if (auto f = svc_.faults.Result(UnitTestOp::kCompareImage)) {
      r = static_cast<int>(*f);
    } else if (!rc) {
      r = EBADPARM;
    }
    // Built before the result is known to be good, because refused calls also go into the call log
    // with their rectangle.
    std::string rect = rc ? "(" + std::to_string(rc->x) + ", " + std::to_string(rc->y) + ", " +
                                std::to_string(rc->dx) + ", " + std::to_string(rc->dy) + ")"
                          : "(null)";
    if (r == SUCCESS) {
      // A scripted verdict wins over a reference image, and with neither of them the comparison
      // counts as a match.
      auto it = svc_.state.compareVerdicts.find({Text(test), Text(image)});
      bool match = it == svc_.state.compareVerdicts.end() || it->second;
      // Without a scripted verdict, a reference the module files under the two names is held
      // against what the area shows.
      std::string seen;
      if (it == svc_.state.compareVerdicts.end()) {
        if (const std::string* ref = Reference(Text(test), Text(image))) {
          const std::optional<std::string> shown =
              flash::PictureIn(host_, rc->x, rc->y, rc->dx, rc->dy);
          // An area that shows no picture is a mismatch as soon as a reference exists.
          match = shown && *shown == *ref;
          if (!match) {
            seen = " shows=" + (shown ? "'" + *shown + "'" : std::string("nothing")) +
                   " reference='" + *ref + "'";
          }
        }
      }
      // Matches and mismatches are both kept. The running test and its step are stored beside the
      // names given to the call, which may differ from them.
      svc_.state.comparisons.push_back(unittest::Comparison{
          host_.loop().Now(), *rc, Text(test), Text(image), testName_, stepNo_, async, match});
      Note(std::string(match ? "COMPARED" : "FAILED [MISMATCH]") + " rect=" + rect +
               " test=" + Text(test) + " image=" + Text(image) +
               " step=" + std::to_string(stepNo_) + (async ? " async" : "") + seen + " (" +
               Text(file) + ":" + std::to_string(line) + ")",
           !match, false);
    }
    svc_.calls.Record(UnitTestOp::kCompareImage,
                      rect + " " + Text(test) + " " + Text(image) + (async ? " async" : ""), r);
    return r;
  }

  // The reference filed under (test, image) in the module's "reference-images.txt" (lines
  // "TEST|IMAGE|PICTURE"; '#' starts a comment line), read at the first comparison.
  const std::string* Reference(const std::string& test, const std::string& image) {
    // An empty optional means "not read yet". A missing file leaves an empty map, so it is not
    // looked for again.
    if (!references_) {
      references_.emplace();
      std::ifstream in(host_.files().ModuleFolder(moduleName_) / kReferenceFile);
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The picture is everything after the second bar: "T|I|P|x" has bars at 1 and 3 and files
        // "P|x" under T and I. Lines with fewer than two bars are skipped, and a repeated pair of
        // names keeps its last picture.
        const size_t a = line.find('|');
        const size_t b = a == std::string::npos ? a : line.find('|', a + 1);
        if (line.empty() || line[0] == '#' || b == std::string::npos) continue;
        (*references_)[{line.substr(0, a), line.substr(a + 1, b - a - 1)}] = line.substr(b + 1);
      }
    }
    auto it = references_->find({test, image});
    return it == references_->end() ? nullptr : &it->second;
  }

  int ArmWait(uint64_t ms, bool normalEnd, UnitTestOp op) {
    std::string what;
    // A wait counts inside the running function, or from a callback while the item is already
    // waiting. At other times there is nothing to hold open.
    if (current_ && (running_ || open_)) {
      open_ = true;
      waitEndsNormally_ = normalEnd;
      waitMs_ = ms;
      std::weak_ptr<bool> alive = alive_;
      // The timer is keyed by this framework, so a new request takes the place of the earlier one:
      // WaitMs(10000) followed by WaitMs(500) ends after 500 ms.
      host_.loop().SetHostTimer(static_cast<int64_t>(ms), this, [this, alive] {
        if (auto a = alive.lock(); a && *a) WaitRanOut();
      });
      what = std::to_string(ms) + " ms";
    } else {
      what = "ignored: no step is open";
    }
    svc_.calls.Record(op, what, SUCCESS);
    return SUCCESS;
  }

  void WaitRanOut() {
    // Nothing is left to end when the wait was already closed.
    if (!current_ || !open_) return;
    open_ = false;
    // Only Wait fails the test here. In both cases the item is then completed and the run goes on.
    if (!waitEndsNormally_) {
      Note("FAILED [TIMEOUT] step " + std::to_string(stepNo_) + " of " +
               (testName_.empty() ? std::string("(no test)") : testName_) + " waited " +
               std::to_string(waitMs_) + " ms and was never continued",
           true, false);
      svc_.calls.Record(UnitTestOp::kTimeOut, testName_ + "#" + std::to_string(stepNo_), 1);
    }
    CompleteCurrent();
  }

  void ScheduleNext() {
    std::weak_ptr<bool> alive = alive_;
    // Steps run in the context of the applet that made the framework (its files, its timers).
    // The step may release the framework for good: only locals are used after it.
    Loop* loop = &host_.loop();
    loop->Post([this, alive, loop] {
      // This check comes before any member is used, since the framework may have gone between the
      // post and this turn.
      if (auto a = alive.lock(); !a || !*a) return;
      kit::OwnerScope scope(*loop, owner_);
      RunNext();
    });
  }

  void RunNext() {
    // A posted turn may find an item still open or nothing left to run; it then does nothing.
    if (current_ || queue_.empty()) return;
    current_ = queue_.front();
    queue_.pop_front();
    open_ = false;
    // A group starts afresh: a test left open fails, the old context is freed, and the name stays
    // empty until the group sets one.
    if (current_->kind == Item::kGroup) {
      CloseOpenTest("the test did not end before the next group started");
      FreeContext();
      testName_.clear();
      stepNo_ = 0;
    } else if (current_->kind == Item::kStep) {
      ++stepNo_;
    } else {
      // A hook resets the count, so the steps it registers start at 1. It leaves an open test
      // alone, which lets one test span several hooks.
      stepNo_ = 0;
    }
    // Taken before the function runs, so a name it sets shows only from the next item on. The
    // third step of test A is traced as "A#3".
    std::string where =
        current_->kind == Item::kGroup ? current_->name : testName_ + "#" + std::to_string(stepNo_);
    svc_.state.trace.push_back(where);
    svc_.calls.Record(UnitTestOp::kStep, where, 0);
    // The step may close the framework's owner; the framework stays until the step is over.
    AddRef();
    std::shared_ptr<bool> alive = alive_;
    // Tells Continue and ArmWait that the function has not returned yet; Continue then leaves the
    // completing to the code below.
    running_ = true;
    current_->fn(current_->ctx);
    if (*alive) {
      running_ = false;
      // With a wait open the item stays current, and Continue or the timer completes it later.
      if (!open_) CompleteCurrent();
    }
    // This may be the last reference and delete the framework, so no member may be used after it.
    Release();
  }

  // The current item is over: what it registered runs next, in order.
  void CompleteCurrent() {
    std::vector<Item> next;
    // Steps added from the item come first, then its built steps, then its groups. If a hook adds
    // x, builds s and names group g while hook h2 is still queued, the queue becomes x, s, g, h2.
    next.insert(next.end(), addedAfter_.begin(), addedAfter_.end());
    next.insert(next.end(), builtSteps_.begin(), builtSteps_.end());
    next.insert(next.end(), newGroups_.begin(), newGroups_.end());
    addedAfter_.clear();
    builtSteps_.clear();
    newGroups_.clear();
    queue_.insert(queue_.begin(), next.begin(), next.end());
    // RunNext refuses to start while an item is current, so this has to be cleared before its
    // posted turn comes.
    current_.reset();
    open_ = false;
    ScheduleNext();
  }

  void OpenLog() {
    // The log is opened with the first record; a framework that reports nothing opens none.
    if (log_) return;
    log_ = &host_.logs().Open(moduleName_ + ".zep", moduleName_, false);
  }

  void OpenTest(const std::string& name) {
    OpenLog();
    testOpen_ = true;
    testName_ = name;
    // The flags belong to one case and must not carry a failure over from the one before.
    failed_ = unsupported_ = false;
    LogRecord rec{LogRecord::Kind::kCase};
    rec.code = ++caseNo_;
    rec.name = suiteName_;
    rec.text = name;
    rec.entry = name;
    rec.timeMs = host_.loop().Now();
    host_.logs().Append(*log_, rec);
  }

  void EndOpenTest() {
    LogRecord v{LogRecord::Kind::kVerdict};
    v.timeMs = host_.loop().Now();
    // Failure outranks unsupported: a case that had both kinds of record ends with code 2,
    // "FAILED".
    v.code = failed_ ? 2 : unsupported_ ? 5 : 1;
    v.text = failed_ ? "FAILED" : unsupported_ ? "UNSUPPORTED" : "SUCCESS";
    host_.logs().Append(*log_, v);
    LogRecord e{LogRecord::Kind::kEnd};
    e.timeMs = v.timeMs;
    host_.logs().Append(*log_, e);
    testOpen_ = false;
  }

  void CloseOpenTest(const std::string& why) {
    if (!testOpen_) return;
    // Written while the case is still open, so that the failure counts in the verdict that
    // follows.
    Note("FAILED [FRAMEWORK] " + why, true, false);
    EndOpenTest();
  }

  // One record of the running test; a failure outside any test opens a case of its own.
  void Note(const std::string& text, bool failed, bool unsupported) {
    if (!testOpen_) {
      // Outside a test, a record that is no failure becomes a plain log line and opens no case.
      if (!failed) {
        OpenLog();
        LogRecord rec{LogRecord::Kind::kLog};
        rec.timeMs = host_.loop().Now();
        rec.text = text;
        host_.logs().Append(*log_, rec);
        return;
      }
      OpenTest("(outside any test)");
      // The call goes one level deep only, because OpenTest has just opened a case and the record
      // now takes the path below.
      Note(text, failed, unsupported);
      EndOpenTest();
      return;
    }
    // Once set, the flags stay for the rest of the case; a later pass does not take a failure
    // back.
    failed_ = failed_ || failed;
    unsupported_ = unsupported_ || unsupported;
    LogRecord rec{LogRecord::Kind::kLog};
    rec.timeMs = host_.loop().Now();
    rec.text = text;
    host_.logs().Append(*log_, rec);
  }

  void FreeContext() {
    std::free(record().pGroupContext);
    // Cleared so that a second call frees nothing and readers of the record see null instead of a
    // freed block.
    record().pGroupContext = nullptr;
  }

  using B = kit::Bridge<kit::Rec<IUnitTest, UnitTestMembers>, Framework>;
  static constexpr IUnitTestVtbl kVtbl = {
      B::Slot<&Framework::AddRef>,           B::Slot<&Framework::Release>,
      B::Slot<&Framework::QueryInterface>,   B::Slot<&Framework::Reserved>,
      B::Slot<&Framework::AddTest>,          B::Slot<&Framework::SetSuiteName>,
      B::Slot<&Framework::EndSuite>,         B::Slot<&Framework::SetTestName>,
      B::Slot<&Framework::EndTest>,          B::Slot<&Framework::NewContext>,
      B::Slot<&Framework::Reserved>,         B::Slot<&Framework::CompareImage>,
      B::Slot<&Framework::CompareImageAsync>};

  Host& host_;
  UnitTestService& svc_;
  // Both parts only store the reference while the framework is still being constructed, and use it
  // later.
  StepCtl step_{*this};
  Logger logger_{*this};
  std::shared_ptr<bool> alive_;
  const void* owner_ = nullptr;
  std::string moduleName_;
  static constexpr const char* kReferenceFile = "reference-images.txt";
  std::optional<std::map<std::pair<std::string, std::string>, std::string>> references_;
  std::string suiteName_;
  ModuleLog* log_ = nullptr;

  std::deque<Item> queue_;
  // What the current item registered, kept apart by kind until CompleteCurrent moves it to the
  // front of the queue.
  std::vector<Item> addedAfter_, builtSteps_, newGroups_;
  std::optional<Item> current_;
  // started_ stays set after the first Continue, running_ covers the time inside an item's
  // function, and open_ means a wait is pending. waitEndsNormally_ tells which kind of wait that
  // is and has meaning only while open_ is set.
  bool started_ = false, running_ = false, open_ = false, waitEndsNormally_ = false;
  uint64_t waitMs_ = 0;
  int stepNo_ = 0;

  bool testOpen_ = false, failed_ = false, unsupported_ = false, suiteEnded_ = false;
  std::string testName_;
  int caseNo_ = 0;

  friend class StepCtl;
  friend class Logger;
};

uint32_t StepCtl::Ref() { return fw_.AddRef(); }
uint32_t StepCtl::Unref() { return fw_.Release(); }
int StepCtl::QI(KivClsId id, void** out) {
  if (!out) return EBADPARM;
  // Only the base interface is answered; for other ids the caller gets null and an error.
  if (id != KIVIID_IQI) {
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }
  // Counted on the framework, so holding the step control keeps the whole object alive.
  fw_.AddRef();
  *out = iface();
  return SUCCESS;
}
int StepCtl::Add(PFNUTFUNC fn, void* ctx) { return fw_.StepAdd(fn, ctx); }
int StepCtl::Continue() { return fw_.Continue(); }
int StepCtl::Wait() { return fw_.Wait(); }
int StepCtl::WaitMs(uint32_t ms) { return fw_.WaitMs(ms); }

uint32_t Logger::Ref() { return fw_.AddRef(); }
uint32_t Logger::Unref() { return fw_.Release(); }
int Logger::QI(KivClsId id, void** out) {
  if (!out) return EBADPARM;
  if (id != KIVIID_IQI) {
    *out = nullptr;
    return ECLASSNOTSUPPORT;
  }
  // As with the step control, this reference holds the framework itself.
  fw_.AddRef();
  *out = iface();
  return SUCCESS;
}
int Logger::Log(uint32_t flags, const char* file, int line, const UTLogItem* items) {
  return fw_.Log(flags, file, line, items);
}

void Attach(Host& host) {
  auto* svc = host.SetExtension("unittest", std::make_shared<UnitTestService>());
  host.AddService("unittest", &svc->faults, &svc->calls);
  Host* h = &host;
  // Each creation gives a new framework, but all of them share this service: traces, comparisons
  // and scripted verdicts add up over the host.
  host.classes().Register(KIVCLSID_UNITTEST, [h, svc](KivClsId, void** out) {
    *out = (new Framework(*h, *svc))->iface();
    return SUCCESS;
  });
}

// One row of the scenario's compare table, not the recorded unittest::Comparison. A row without a
// verdict counts as a match.
struct Comparison {
  std::string test, image;
  bool match = true;
};
struct UnitTestSection {
  // Optional, so that a scenario without this entry leaves the current limit as it is.
  std::optional<uint64_t> waitLimitMs;
  std::vector<Comparison> compare;
  std::vector<kit::FaultRule> faults;
};

const ScenarioSchema<UnitTestSection>& Schema() {
  using namespace scenario;
  // Built at the first call and then reused, so the returned reference stays valid.
  static const ScenarioSchema<UnitTestSection> schema(
      "[unittest]",
      {
          Integer("wait_limit_ms", &UnitTestSection::waitLimitMs, 1, kI32Max,
                  "how long an open `IUTSTEP_Wait` may stay open before the step fails (default "
                  "30000)"),
          Tables("compare", &UnitTestSection::compare,
                 ScenarioSchema<Comparison>(
                     "[unittest] compare",
                     {
                         scenario::Text("test", &Comparison::test, "the test's name").Required(),
                         scenario::Text("image", &Comparison::image, "the image's name").Required(),
                         Boolean("match", &Comparison::match, "the verdict"),
                     }),
                 "the verdict of the comparisons under these two names (`match = false`: a "
                 "mismatch, which fails the test)"),
          Faults(&UnitTestSection::faults, kit::OpTable::Of<UnitTestOp>(),
                 "see Faults: `result` on `Log` (the record is refused), `NewContext`, "
                 "`CompareImage`"),
      });
  return schema;
}

void ApplyUnitTest(Host& host, const UnitTestSection& s, const ScenarioContext&) {
  UnitTestService* svc = host.Extension<UnitTestService>("unittest");
  if (s.waitLimitMs) svc->state.waitLimitMs = *s.waitLimitMs;
  // A later row for the same two names replaces the earlier one, and verdicts for other names stay
  // in place.
  for (const Comparison& c : s.compare) svc->state.compareVerdicts[{c.test, c.image}] = c.match;
  ArmFaults(svc->faults, s.faults);
}

}  // namespace

ServiceRegistration UnitTestRegistration() {
  return {"unittest", Attach,
          [] { AddScenarioSection<UnitTestSection>("unittest", Schema(), ApplyUnitTest); }};
}

namespace unittest {
UnitTestState* StateOf(Host& host) {
  auto* svc = host.Extension<UnitTestService>("unittest");
  // Null when the service was not attached to this host.
  return svc ? &svc->state : nullptr;
}
std::string CallsText(Host& host) {
  auto* svc = host.Extension<UnitTestService>("unittest");
  return svc ? svc->calls.Text() : "";
}
}  // namespace unittest

}  // namespace pelk
