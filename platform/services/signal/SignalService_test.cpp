// The signal factories in a host: callbacks run from the loop, once per set of an armed signal;
// re-armed by Enable; never after Detach or the last release; the handler factory's Notify; and
// the scripted faults (never fires, fires twice, fires inside the set).
#include "SignalService.h"

#include <gtest/gtest.h>

#include <fstream>

#include "Classes.h"
#include "Loop.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

struct Probe {
  int runs = 0;
  int passAtRun = -1;
  ISignal* signal = nullptr;
  ISignalCtl* ctl = nullptr;
  bool setInside = false;  // set the signal again from inside the callback, then Enable
  bool inSet = false;      // true while the test's own ISIGNAL_Set call runs
  bool ranInsideSet = false;
};

void OnSignal(void* p) {
  auto* probe = static_cast<Probe*>(p);
  ++probe->runs;
  if (probe->inSet) probe->ranInsideSet = true;
  if (probe->setInside) {
    probe->setInside = false;
    ISIGNAL_Set(probe->signal);
    EXPECT_EQ(probe->runs, 1);  // not run inside that set
    ISIGNALCTL_Enable(probe->ctl);
    EXPECT_EQ(probe->runs, 1);  // nor inside the enable
  }
}

class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::Options o = TestOptions();
    o.services = {SignalRegistration()};
    AddServiceSections(o.services);
    host_ = std::make_unique<CheckedHost>(o);
    ASSERT_EQ(ISHELL_CreateInstance(host_->shell(), KIVCLSID_SIGNALCBFACTORY, &factory_), SUCCESS);
  }
  void TearDown() override {
    if (factory_) ISIGNALCBFACTORY_Release(factory_);
    HostTest::ExpectCleanEnd(*host_);
  }
  void Make(Probe& p) {
    ASSERT_EQ(ISIGNALCBFACTORY_CreateSignal(factory_, OnSignal, &p, &p.signal, &p.ctl), SUCCESS);
  }
  void Set(Probe& p) {
    p.inSet = true;
    ISIGNAL_Set(p.signal);
    p.inSet = false;
  }
  static void Drop(Probe& p) {
    if (p.signal) ISIGNAL_Release(p.signal);
    if (p.ctl) ISIGNALCTL_Release(p.ctl);
    p.signal = nullptr;
    p.ctl = nullptr;
  }
  std::unique_ptr<CheckedHost> host_;
  ISignalCBFactory* factory_ = nullptr;
};

TEST_F(SignalTest, ASetRunsOnceFromTheLoopAndStaysDisarmedUntilEnable) {
  Probe p;
  Make(p);
  Set(p);
  Set(p);
  EXPECT_EQ(p.runs, 0);
  host_->loop().RunUntilIdle();
  EXPECT_EQ(p.runs, 1);
  EXPECT_FALSE(p.ranInsideSet);
  Set(p);  // disarmed: remembered
  host_->loop().RunUntilIdle();
  EXPECT_EQ(p.runs, 1);
  ISIGNALCTL_Enable(p.ctl);
  EXPECT_EQ(p.runs, 1);
  host_->loop().RunUntilIdle();
  EXPECT_EQ(p.runs, 2);
  Drop(p);
}

TEST_F(SignalTest, ASignalSetInsideItsCallbackRunsOnceOnTheNextPass) {
  Probe p;
  Make(p);
  p.setInside = true;
  Set(p);
  EXPECT_TRUE(host_->loop().RunPass());
  EXPECT_EQ(p.runs, 1);
  EXPECT_TRUE(host_->loop().RunPass());
  EXPECT_EQ(p.runs, 2);
  host_->loop().RunUntilIdle();
  EXPECT_EQ(p.runs, 2);
  Drop(p);
}

TEST_F(SignalTest, DetachedOrReleasedSignalsNeverRun) {
  Probe detached, released, ctlGone;
  Make(detached);
  Make(released);
  Make(ctlGone);
  Set(detached);
  ISIGNALCTL_Detach(detached.ctl);  // after the set: the queued run calls nothing
  ISIGNAL_Set(detached.signal);
  Set(released);
  Drop(released);
  // Only the control goes: a service still holding the signal can no longer reach the owner.
  ISIGNALCTL_Release(ctlGone.ctl);
  ctlGone.ctl = nullptr;
  Set(ctlGone);
  host_->loop().RunUntilIdle();
  EXPECT_EQ(detached.runs, 0);
  EXPECT_EQ(released.runs, 0);
  EXPECT_EQ(ctlGone.runs, 0);
  Drop(detached);
  Drop(ctlGone);
}

TEST_F(SignalTest, BadArgumentsMakeNothing) {
  Probe p;
  ISignal* s = reinterpret_cast<ISignal*>(1);
  ISignalCtl* c = reinterpret_cast<ISignalCtl*>(1);
  EXPECT_EQ(ISIGNALCBFACTORY_CreateSignal(factory_, OnSignal, &p, &s, nullptr), EBADPARM);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(ISIGNALCBFACTORY_CreateSignal(factory_, nullptr, &p, &s, &c), EBADPARM);
  EXPECT_EQ(c, nullptr);
  ISignalFactory* hf = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(host_->shell(), KIVCLSID_SignalFactory, &hf), SUCCESS);
  EXPECT_EQ(ISignalFactory_CreateSignal(hf, nullptr, OnSignal, &p, &s, &c), EBADPARM);
  ISignalFactory_Release(hf);
}

// A handler object of the owner's: the raised signal calls its Notify with callback and data.
struct Handler {
  const ISignalHandlerVtbl* pvt;
  int refs = 1;
  int notifies = 0;
};
uint32_t HAddRef(ISignalHandler* h) { return ++reinterpret_cast<Handler*>(h)->refs; }
uint32_t HRelease(ISignalHandler* h) { return --reinterpret_cast<Handler*>(h)->refs; }
int HQuery(ISignalHandler*, KivClsId, void**) { return ECLASSNOTSUPPORT; }
int HNotify(ISignalHandler* h, PFNSIGNAL fn, void* data) {
  ++reinterpret_cast<Handler*>(h)->notifies;
  fn(data);
  return 0;
}
const ISignalHandlerVtbl kHandlerVtbl = {HAddRef, HRelease, HQuery, HNotify};

TEST_F(SignalTest, TheHandlerFactoryCallsNotifyAndKeepsTheHandlerAlive) {
  Handler h{&kHandlerVtbl};
  ISignalFactory* hf = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(host_->shell(), KIVCLSID_SignalFactory, &hf), SUCCESS);
  Probe p;
  ASSERT_EQ(ISignalFactory_CreateSignal(hf, reinterpret_cast<ISignalHandler*>(&h), OnSignal, &p,
                                        &p.signal, &p.ctl),
            SUCCESS);
  ISignalFactory_Release(hf);
  EXPECT_EQ(h.refs, 2);
  Set(p);
  host_->loop().RunUntilIdle();
  EXPECT_EQ(h.notifies, 1);
  EXPECT_EQ(p.runs, 1);
  Drop(p);
  EXPECT_EQ(h.refs, 1);
}

TEST_F(SignalTest, ScriptedRunFaults) {
  HostTest::ApplyScenarioText(*host_,
                              "[signal]\nfaults = [{ op = \"Run\", call = 1, drop = true },\n"
                              "          { op = \"Run\", call = 2, result = 2 },\n"
                              "          { op = \"Run\", call = 3, in_call = true }]\n");
  Probe p;
  Make(p);
  Set(p);  // dropped: never runs, and the signal stays disarmed
  host_->loop().RunUntilIdle();
  EXPECT_EQ(p.runs, 0);
  ISIGNALCTL_Enable(p.ctl);
  Set(p);  // runs twice
  host_->loop().RunUntilIdle();
  EXPECT_EQ(p.runs, 2);
  ISIGNALCTL_Enable(p.ctl);
  Set(p);  // runs inside the set
  EXPECT_EQ(p.runs, 3);
  EXPECT_TRUE(p.ranInsideSet);
  EXPECT_TRUE(host_->UnfiredFaults().empty());
  Drop(p);
}

}  // namespace
}  // namespace pelk
