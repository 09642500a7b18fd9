// Unit tests of the test object: construction sizes and failures, release, resume delivery, the
// prompt request's ownership and the debug-file append, on the stand-in's helper table and shell.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Applets.h"
#include "Classes.h"
#include "Files.h"
#include "Ledger.h"
#include "TestHost.h"
#include "ZepApp.h"

namespace pelk {
namespace {

// Drives the test object through its constructors and its IZEPEXT calls on a checked host, then
// reads the effects back from the host: live memory blocks, diagnostic events, and the events a
// recording applet received. The fixture points gpKivHelper at this host's table before any object
// is made. Each test gets a fresh host, so its counts start from nothing and add up until the test
// ends.
constexpr KivClsId kObjClass = 0x0E000010;
constexpr KivClsId kReceiver = 0x0E0000F0;

// The prompt callback is a plain function, so its answers land in globals. The fixture's
// constructor resets them, or one test's count would carry into the next.
int g_answer = 0;
int g_answers = 0;
void OnAnswer(ZepExtObject*, int button) {
  g_answer = button;
  ++g_answers;
}

class TestObject : public ::testing::Test {
 protected:
  TestObject() : h(TestOptions()) {
    gpKivHelper = h.helper();
    h.applets().AddHostApplet(kReceiver, [] { return std::make_unique<RecordingApplet>(); });
    g_answer = 0;
    g_answers = 0;
  }
  ZepExtObject* New(int size) {
    ZepExtObject* obj = nullptr;
    EXPECT_TRUE(ZepExt_NewEx(size, kObjClass, h.shell(), nullptr, &obj, nullptr, nullptr, nullptr));
    return obj;
  }
  std::vector<Block> Live() { return h.ledger().Live(""); }
  int Diag(uint32_t code) {
    int n = 0;
    for (const DiagEventRecord& d : h.diagEvents()) {
      n += d.code == code && d.cls == kObjClass;
    }
    return n;
  }
  int Received(KivEvent evt) {
    int n = 0;
    for (const AppletEvent& e : h.applets().EventsTo(kReceiver)) n += e.evt == evt;
    return n;
  }

  CheckedHost h;
};

TEST_F(TestObject, SizeBelowTheFrameworkPartIsTheModulePartAndTheTableFollows) {
  for (int size : {100, 920}) {
    ZepExtObject* obj = New(size);
    ASSERT_NE(obj, nullptr);
    // A size below the framework record is added to it, so 100 gives sizeof(ZepExtObject) + 100. A
    // larger size is taken as the whole record.
    size_t record = size < static_cast<int>(sizeof(ZepExtObject)) ? size + sizeof(ZepExtObject)
                                                                  : static_cast<size_t>(size);
    std::vector<Block> live = Live();
    // Exactly one live block means that the record and its operation table share a single
    // allocation.
    ASSERT_EQ(live.size(), 1u) << size;
    EXPECT_EQ(live[0].size, KIV_TABLE_OFFSET(record) + sizeof(IZEPEXTVtbl)) << size;
    EXPECT_EQ(obj->nCurrentTest, -1);
    EXPECT_NE(obj->pILog, nullptr);
    EXPECT_NE(obj->pIDisplay, nullptr);
    EXPECT_EQ(IZEPEXT_Release(obj), 0u);
    EXPECT_TRUE(Live().empty());
  }
  // The loop made and released two objects on the same host, so the counts cover both passes.
  EXPECT_EQ(Diag(14), 2);
  EXPECT_EQ(Diag(15), 2);  // one at each final release
}

TEST_F(TestObject, AnyMissingPartFailsTheWholeObject) {
  // One class is refused on each pass. The empty ledger afterwards shows that whatever had been
  // made before the refusal was given back.
  for (KivClsId missing : {KIVCLSID_APPLETCTL, KIVCLSID_ZEPLOG, KIVCLSID_DISPLAY}) {
    h.classes().FailCreation(missing, ECLASSNOTSUPPORT);
    // The pointer starts out non-null, so the null check below proves that a failed construction
    // clears it.
    ZepExtObject* obj = reinterpret_cast<ZepExtObject*>(1);
    EXPECT_FALSE(ZepExt_NewEx(10, kObjClass, h.shell(), nullptr, &obj, nullptr, nullptr, nullptr));
    EXPECT_EQ(obj, nullptr);
    EXPECT_TRUE(Live().empty());
    // Without this the next pass would still have the earlier class refused and would not test its
    // own.
    h.classes().ClearFailure(missing);
  }
  EXPECT_EQ(Diag(15), 3);
  EXPECT_FALSE(ZepExt_New(10, kObjClass, nullptr, nullptr, nullptr, nullptr, nullptr));
  ZepExtObject* obj = New(10);
  // A null object has no table of its own, so the operation is reached through a live object's
  // table. That object's count must stay untouched for the release below.
  EXPECT_EQ(obj->pvt->Release(nullptr), 0u);
  obj->pvt->GetCurrentTest(obj, nullptr);  // nothing happens
  IZEPEXT_Release(obj);
}

TEST_F(TestObject, ResumeIsQueuedToTheFrameThatRunsTheObjectAndSentWhenTheQueueRefuses) {
  ZepExtObject* obj = New(10);
  // The resume event goes to the class stored here, which is how the recording applet comes to
  // receive it.
  obj->clsApp = kReceiver;
  obj->nCurrentTest = 3;
  IZEPEXT_SetCurrentTestName(obj, "Case", 3);
  EXPECT_TRUE(IZEPEXT_ResumeTest(obj));
  EXPECT_EQ(obj->nCurrentTest, -1);
  EXPECT_STREQ(obj->szTestName, "");
  EXPECT_EQ(Received(EVT_ZEP_RESUME), 0);  // queued: not yet delivered
  h.loop().RunUntilIdle();
  EXPECT_EQ(Received(EVT_ZEP_RESUME), 1);
  // Refusing one post makes the next resume fall back to a direct send, so the count rises from 1
  // to 2 without the loop running.
  h.applets().RefusePosts(1);
  EXPECT_TRUE(IZEPEXT_ResumeTest(obj));
  EXPECT_EQ(Received(EVT_ZEP_RESUME), 2);  // sent at once
  IZEPEXT_Release(obj);
}

TEST_F(TestObject, APromptNobodyTookIsFreedByTheSenderAndAnsweredMinusOne) {
  ASSERT_EQ(h.applets().Start(kReceiver, 0, nullptr), SUCCESS);
  h.loop().RunUntilIdle();
  ZepExtObject* obj = New(10);
  IZEPEXT_ShowPrompt(obj, "T", "Question?", "Yes:No", OnAnswer);
  EXPECT_EQ(Received(EVT_ZEP_PROMPT), 1);
  // The loop has not run since ShowPrompt, so the answer came before that call returned.
  EXPECT_EQ(g_answers, 1);
  EXPECT_EQ(g_answer, -1);
  EXPECT_EQ(obj->pPendingPrompt, nullptr);
  IZEPEXT_Release(obj);
  EXPECT_TRUE(Live().empty());
  // Out of memory: the callback answers -1 and nothing is sent.
  obj = New(10);
  // Set only after the object exists, so the allocation that fails belongs to the prompt and not
  // to the construction.
  h.ledger().FailNthAllocation("", 1);
  IZEPEXT_ShowPrompt(obj, "T", "Question?", "Yes:No", OnAnswer);
  EXPECT_EQ(g_answers, 2);
  EXPECT_EQ(g_answer, -1);
  EXPECT_EQ(Received(EVT_ZEP_PROMPT), 1);
  IZEPEXT_Release(obj);
}

TEST_F(TestObject, DebugLogAppendsOnlyToAnExistingDebugFile) {
  ZepExtObject* obj = New(10);
  std::filesystem::path dbg = h.files().ModuleFolder("_host") / "Shared/jux/zep.dbg";
  IZEPEXT_DbgLog(obj, "first");
  EXPECT_FALSE(std::filesystem::exists(dbg));
  ASSERT_TRUE(h.files().Place("fs:/mod/_host/Shared/jux/zep.dbg", "ZEP START\n"));
  IZEPEXT_DbgLog(obj, "second");
  IZEPEXT_DbgLog(obj, nullptr);
  std::ifstream in(dbg, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // The first message is absent because no file existed when it was logged. The second gained a
  // newline, and the null message added nothing.
  EXPECT_EQ(ss.str(), "ZEP START\nsecond\n");
  IZEPEXT_Release(obj);
}

}  // namespace
}  // namespace pelk
