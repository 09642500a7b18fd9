// Tests of the fake kit: the bridge's compile-time checks and slots, the reference-counting base,
// the fault script's rules and counts, the call log.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "Bridge.h"
#include "CallLog.h"
#include "Context.h"
#include "FaultScript.h"
#include "Hex.h"

// Two C interfaces as platform/include declares them.
extern "C" {
// The object begins with its table pointer, so a call reads p->pvt->Twice(p, x): the object is
// named twice, once to find the slot and once as the argument the slot works on.
typedef struct IGadget IGadget;
typedef struct IGadgetVtbl {
  uint32_t (*AddRef)(IGadget* po);
  uint32_t (*Release)(IGadget* po);
  int (*QueryInterface)(IGadget* po, KivClsId id, void** ppo);
  int (*Twice)(IGadget* po, int x);
} IGadgetVtbl;
struct IGadget {
  const IGadgetVtbl* pvt;
};
// Exists to have a table type that differs from IGadgetVtbl, for the compile-time check that the
// two cannot be mixed.
typedef struct IOther IOther;
typedef struct IOtherVtbl {
  uint32_t (*AddRef)(IOther* po);
} IOtherVtbl;
struct IOther {
  const IOtherVtbl* pvt;
};
}

namespace pelk::kit {
namespace {

constexpr KivClsId kGadgetClass = 0x0F00A001;
constexpr KivClsId kGadgetExtra = 0x0F00A002;

// Shared by all Gadgets, including the one Chameleon hands out, so a test that checks it has to
// reset it first.
int g_lastReleases = 0;

class Gadget : public RefCounted<IGadget, Gadget, kGadgetClass, kGadgetExtra> {
 public:
  Gadget() : RefCounted(&kVtbl) {}
  int Twice(int x) { return 2 * x; }
  // Returns long where the Twice slot wants int; that difference alone must make its slot
  // unassignable below.
  long Wrong(int x) { return x; }
  // Deletes the object, so a Gadget has to come from new and must not be touched once its last
  // reference is released.
  void LastRelease() {
    ++g_lastReleases;
    delete this;
  }

 private:
  using B = Bridge<IGadget, Gadget>;
  // Filled by position: the order has to follow the members of IGadgetVtbl.
  static constexpr IGadgetVtbl kVtbl = {B::Slot<&Gadget::AddRef>, B::Slot<&Gadget::Release>,
                                        B::Slot<&Gadget::QueryInterface>, B::Slot<&Gadget::Twice>};
};

// A slot whose member has another signature, and a table of another interface, do not compile.
using GB = Bridge<IGadget, Gadget>;
// Asking the type trait instead of writing the assignment turns a mismatch into false, so the
// refusals below can be asserted without breaking the build.
static_assert(
    std::is_assignable_v<decltype(IGadgetVtbl::Twice)&, decltype(GB::Slot<&Gadget::Twice>)>);
static_assert(
    !std::is_assignable_v<decltype(IGadgetVtbl::Twice)&, decltype(GB::Slot<&Gadget::Wrong>)>);
static_assert(!std::is_assignable_v<decltype(Iface<IGadget, Gadget>::rec.pvt)&, const IOtherVtbl*>);
// C++ has no implicit conversion from void* to a typed object pointer, so an untyped table cannot
// slip in either.
static_assert(!std::is_assignable_v<decltype(Iface<IGadget, Gadget>::rec.pvt)&, const void*>);

TEST(Bridge, SlotsReachTheObjectAndCountingAnswersTheClassAndExtraIds) {
  g_lastReleases = 0;
  auto* g = new Gadget;
  IGadget* p = g->iface();
  EXPECT_EQ(p->pvt->Twice(p, 21), 42);
  void* out = nullptr;
  for (KivClsId id : {kGadgetClass, kGadgetExtra, KIVIID_IQI}) {
    ASSERT_EQ(p->pvt->QueryInterface(p, id, &out), SUCCESS) << std::hex << id;
    EXPECT_EQ(out, p);
  }
  // out still holds p from the loop, so the null seen next proves that a refused query clears it.
  EXPECT_EQ(p->pvt->QueryInterface(p, 0x0F00A003, &out), ECLASSNOTSUPPORT);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(p->pvt->QueryInterface(p, kGadgetClass, nullptr), EBADPARM);
  // One reference from creation plus three successful queries makes 4; the two refused queries
  // added none.
  EXPECT_EQ(g->refs(), 4u);
  // Takes the count from 4 to 1, so the object must still be alive; the fourth Release answers 0
  // and is the one that runs LastRelease.
  for (int i = 0; i < 3; ++i) p->pvt->Release(p);
  EXPECT_EQ(g_lastReleases, 0);
  EXPECT_EQ(p->pvt->Release(p), 0u);
  EXPECT_EQ(g_lastReleases, 1);
}

// A gadget whose class is given at creation and which hands out a second object for one id.
class Chameleon : public RefCounted<IGadget, Chameleon> {
 public:
  explicit Chameleon(KivClsId cls) : RefCounted(&kVtbl), cls_(cls) {}
  int Twice(int x) { return 2 * x; }
  // Compares with a member, so the id an object answers to can differ from one instance to the
  // next, unlike the template arguments of Gadget.
  bool Serves(uint32_t id) const { return id == cls_; }
  // The new Gadget's first reference passes to the caller, who has to release it; any other id
  // ends in Refuse, which the test expects to clear out.
  int QueryOther(uint32_t id, void** out) {
    ++asked;
    if (id != kGadgetExtra) return Refuse(out);
    *out = (new Gadget)->iface();
    return SUCCESS;
  }
  // Counts refused ids too, since it goes up before the id is looked at.
  int asked = 0;

 private:
  KivClsId cls_;
  using B = Bridge<IGadget, Chameleon>;
  static constexpr IGadgetVtbl kVtbl = {B::Slot<&Chameleon::AddRef>, B::Slot<&Chameleon::Release>,
                                        B::Slot<&Chameleon::QueryInterface>,
                                        B::Slot<&Chameleon::Twice>};
};

TEST(Bridge, QueryInterfaceServesRunTimeIdsAndAsksTheObjectForOthers) {
  auto* c = new Chameleon(0x0F00B001);
  IGadget* p = c->iface();
  void* out = nullptr;
  // Its own ids never reach QueryOther; the class given at creation is its own.
  for (KivClsId id : {KIVIID_IQI, KivClsId{0x0F00B001}}) {
    ASSERT_EQ(p->pvt->QueryInterface(p, id, &out), SUCCESS);
    EXPECT_EQ(out, p);
    // Gives back the reference each query took, so that the count is 1 again at the end of the
    // test.
    p->pvt->Release(p);
  }
  EXPECT_EQ(c->asked, 0);
  ASSERT_EQ(p->pvt->QueryInterface(p, kGadgetExtra, &out), SUCCESS);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out, p);
  auto* other = static_cast<IGadget*>(out);
  // 0 shows that the second object came with exactly one reference, the caller's.
  EXPECT_EQ(other->pvt->Release(other), 0u);
  // Preset to a non-null value so that the null below can only come from the refusal.
  out = p;
  EXPECT_EQ(p->pvt->QueryInterface(p, 0x0F00B002, &out), ECLASSNOTSUPPORT);
  EXPECT_EQ(out, nullptr);
  // The two are kGadgetExtra, which was served, and 0x0F00B002, which was refused.
  EXPECT_EQ(c->asked, 2);
  // A null out-pointer is refused before the object is asked.
  EXPECT_EQ(p->pvt->QueryInterface(p, kGadgetExtra, nullptr), EBADPARM);
  EXPECT_EQ(c->asked, 2);
  EXPECT_EQ(c->refs(), 1u);
  EXPECT_EQ(p->pvt->Release(p), 0u);
}

TEST(Hex, WidthAndCase) {
  EXPECT_EQ(Hex(0x0104ABCD), "0x0104ABCD");
  // The width counts digits without the "0x": 0x2A with width 4 gets two zeros in front.
  EXPECT_EQ(Hex(0x2A, 4), "0x002A");
  EXPECT_EQ(Hex(0xFFFFFFFFu), "0xFFFFFFFF");
  EXPECT_EQ(HexLower(0x0104ABCD), "0x0104abcd");
  // Width 0 drops the padding, yet zero still prints one digit.
  EXPECT_EQ(HexLower(0, 0), "0x0");
  EXPECT_EQ(HexLower(0xABC, 0), "0xabc");
}

// A loop as small as Later needs: posted tasks and keyed timers, run in order of time, each
// recording the owner it ran under.
struct TinyLoop {
  struct Timer {
    int64_t at;
    const void* key;
    std::function<void()> run;
    const void* armedBy;
  };
  const void* owner = nullptr;
  std::vector<std::pair<std::function<void()>, const void*>> posted;
  std::vector<Timer> timers;
  const void* Owner() const { return owner; }
  void SetOwner(const void* o) { owner = o; }
  // Keeps the owner at the time of posting, which lets the test see under whom Later armed the
  // work.
  void Post(std::function<void()> fn) { posted.emplace_back(std::move(fn), owner); }
  // A key holds one timer: arming it again drops the earlier one, so independent timers need
  // different keys.
  void SetHostTimer(int64_t ms, const void* key, std::function<void()> fn) {
    std::erase_if(timers, [key](const Timer& t) { return t.key == key; });
    timers.push_back({ms, key, std::move(fn), owner});
  }
  // Both lists are moved out before they run, so work armed by a callback waits for the next
  // RunAll instead of changing the list being walked. The owner is not set here: whatever a
  // callback sees was set by Later.
  void RunAll() {
    auto p = std::move(posted);
    for (auto& [fn, by] : p) fn();
    // Stable, so timers due at the same time keep the order they were armed in, as the two at 5 ms
    // in the test do.
    std::stable_sort(timers.begin(), timers.end(),
                     [](const Timer& a, const Timer& b) { return a.at < b.at; });
    auto t = std::move(timers);
    for (Timer& x : t) x.run();
  }
};

TEST(Context, LaterRunsInTheCallersAppletArmedOutsideAnyAndHonoursKeysAndAlive) {
  TinyLoop loop;
  // Only the addresses serve, as two distinct owners; the values are never read.
  const int appletA = 0, appletB = 0;
  // The caller runs as A while every Later call names B, so "@B" can only come from the applet
  // passed in.
  loop.owner = &appletA;
  std::vector<std::string> ran;
  auto note = [&](std::string what) {
    // what is copied because the closure outlives this call; ran and loop are referenced and
    // outlive the closures.
    return [&, what] { ran.push_back(what + (loop.owner == &appletB ? "@B" : "@?")); };
  };
  int key = 0;
  auto alive = std::make_shared<bool>(true);
  Later(loop, 0, nullptr, &appletB, note("posted"));
  // Shares its key with the next call, so only "keyed" at 20 ms survives and runs last.
  Later(loop, 10, &key, &appletB, note("replaced"));
  Later(loop, 20, &key, &appletB, note("keyed"));
  // Two null keys at the same time must both run, so a null key may not be handed to the loop as
  // one shared key.
  Later(loop, 5, nullptr, &appletB, note("own-key-1"));
  Later(loop, 5, nullptr, &appletB, note("own-key-2"));
  // The guard is reset before RunAll, so this one must not run; that works only if Later does not
  // itself keep the guard alive.
  Later(loop, 1, nullptr, &appletB, note("gone"), alive);
  auto keep = std::make_shared<int>(1);
  Later(loop, 1, nullptr, &appletB, note("alive"), keep);
  // Armed outside any applet, and the caller's context is back afterwards.
  EXPECT_EQ(loop.owner, &appletA);
  ASSERT_EQ(loop.posted.size(), 1u);
  EXPECT_EQ(loop.posted[0].second, nullptr);
  for (const auto& t : loop.timers) EXPECT_EQ(t.armedBy, nullptr);
  alive.reset();
  loop.RunAll();
  EXPECT_EQ(ran, (std::vector<std::string>{"posted@B", "alive@B", "own-key-1@B", "own-key-2@B",
                                           "keyed@B"}));
  EXPECT_EQ(loop.owner, &appletA);
}

// The kinds become one mask per operation: Open takes 1 | 8 = 9, ReadCallback 2 | 4 = 6.
// Enumerators count from 0 in list order, so kRead is 1.
#define TEST_OPS(X)         \
  X(Open, result | in_call) \
  X(Read, result | output | no_effect | event) X(ReadCallback, delay | drop)
PELK_KIT_OPS(TestOp, TEST_OPS)

TEST(FaultScript, OpNamesComeFromTheList) {
  OpTable t = OpTable::Of<TestOp>();
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t.Find("Read"), static_cast<int>(TestOp::kRead));
  EXPECT_EQ(t.Find("Raed"), -1);
  EXPECT_STREQ(t.Name(static_cast<int>(TestOp::kReadCallback)), "ReadCallback");
}

// Each row arms one rule and lists the calls it should answer: {2, 2} stays silent on call 1,
// fires on 2 and 3 and is spent by 4, while {3, -1} fires from call 3 on without end.
TEST(FaultScript, NthOnceTimesAndEveryCall) {
  struct Case {
    uint64_t nth;
    int64_t times;
    std::vector<bool> fires;  // per call, from the first
  } cases[] = {
      {1, 1, {true, false, false}},
      {2, 1, {false, true, false, false}},
      {2, 2, {false, true, true, false}},
      {3, -1, {false, false, true, true, true}},
  };
  for (const Case& c : cases) {
    // A fresh script per row, since a rule's count starts when it is armed.
    FaultScript<TestOp> s;
    s.Fail(TestOp::kRead, -7, c.nth, c.times);
    for (size_t i = 0; i < c.fires.size(); ++i) {
      EXPECT_EQ(s.Result(TestOp::kOpen), std::nullopt);  // other ops are untouched
      auto r = s.Result(TestOp::kRead);
      EXPECT_EQ(r.has_value(), c.fires[i])
          << "nth " << c.nth << " times " << c.times << " call " << i + 1;
      if (r) {
        EXPECT_EQ(*r, -7);
      }
    }
  }
}

TEST(FaultScript, QueuedResultsSubKeysAndPriority) {
  FaultScript<TestOp> s;
  // Waits at its first result while a stronger rule answers: 1 comes out on the third call and 2
  // on the fourth.
  s.Queue(TestOp::kRead, {1, 2});
  s.Fail(TestOp::kRead, 9, 2);             // a fixed answer wins over the queue
  // The sub-key is set through the returned reference at once, before another rule is armed,
  // because the rules live in a vector that may move them as it grows.
  s.Fail(TestOp::kRead, 5).sub = "opt11";  // a sub-key's rule wins over both
  EXPECT_EQ(s.Result(TestOp::kRead, "opt11"), 5);
  // The "opt11" call before counted for this rule as well, as it has no sub-key, so this is its
  // second call and it fires.
  EXPECT_EQ(s.Result(TestOp::kRead), 9);
  EXPECT_EQ(s.Result(TestOp::kRead), 1);
  // The sub-key's rule was good for one call and is spent, so the call falls through to the queue.
  EXPECT_EQ(s.Result(TestOp::kRead, "opt11"), 2);
  EXPECT_EQ(s.Result(TestOp::kRead), std::nullopt);
  EXPECT_EQ(s.Fired(TestOp::kRead), 4u);
  EXPECT_TRUE(s.Unfired().empty());
}

TEST(FaultScript, KindsAreAnsweredOnlyWhereTheFakeActsOnThem) {
  FaultScript<TestOp> s;
  s.SetName("gadget");
  s.Delay(TestOp::kReadCallback, 300);
  // Counts the call the delay answers as its first, and so fires on the second.
  s.Drop(TestOp::kReadCallback, 2);
  FaultRule& inCall = s.InCall(TestOp::kOpen);
  inCall.where = "x.toml:4";
  // Asked for results only, the delay neither counts nor fires.
  EXPECT_EQ(s.Result(TestOp::kReadCallback), std::nullopt);
  const unsigned timing = FaultKind::kDelay | FaultKind::kDrop;
  auto f = s.Next(TestOp::kReadCallback, {}, timing);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, FaultKind::kDelay);
  EXPECT_EQ(f->value, 300);
  f = s.Next(TestOp::kReadCallback, {}, timing);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, FaultKind::kDrop);
  // The in-call answer was never asked for: the one line naming it.
  std::vector<std::string> unfired = s.Unfired();
  // The delay and the drop have both fired by now, which leaves the rule on Open.
  ASSERT_EQ(unfired.size(), 1u);
  EXPECT_EQ(unfired[0], "x.toml:4: [gadget] fault on 'Open' (call 1, in call) never fired");
}

TEST(CallLog, RecordsTimeOpArgsAndResultAndWritesThem) {
  CallLog<TestOp> log;
  uint64_t now = 0;
  // The clock reads now by reference at each Record, so changing the variable dates the records
  // that follow.
  log.SetClock([&] { return now; });
  log.Record(TestOp::kOpen, "\"a.txt\"", 0);
  now = 250;
  log.Record(TestOp::kRead, "16", -2);
  log.Record(TestOp::kRead, "", 4);
  EXPECT_EQ(log.Count(TestOp::kRead), 2u);
  ASSERT_EQ(log.Of(TestOp::kRead).size(), 2u);
  EXPECT_EQ(log.Of(TestOp::kRead)[0].timeMs, 250u);
  // Empty arguments leave no second space before the arrow, as the last line shows.
  const std::string text = "0 Open \"a.txt\" -> 0\n250 Read 16 -> -2\n250 Read -> 4\n";
  EXPECT_EQ(log.Text(), text);
  auto file = std::filesystem::temp_directory_path() / "pelk-kit-test" / "calls.txt";
  ASSERT_TRUE(log.Write(file));
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), text);
}

}  // namespace
}  // namespace pelk::kit
