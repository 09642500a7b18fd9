// Tests of the document source model (writes, source reads, reader and writer wake-ups, reset
// and abort events) and of the source-to-stream adapter.
#include "DocModel.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "LinkedHost.h"
#include "TestHost.h"

namespace {

// A scripted platform source: each Read answers the next scripted chunk or result.
struct FakeSource {
  // First member, since the model sees this object through a cast to ISource.
  const ISourceVtbl* pvt;
  // The test's own reference. A count back at 1 shows that the code under test has let go; nothing
  // is freed at 0, as the object lives on the test's stack.
  int refs = 1;
  std::deque<std::string> chunks;  // "" answers the end; "\x01E" failure; "\x01W" no data yet
  KivCallback* pending = nullptr;
  int reads = 0;
  // The sizes each Read was asked for, which show how much room the model offered.
  std::vector<int32_t> asked;
  static FakeSource* Of(ISource* p) { return reinterpret_cast<FakeSource*>(p); }
  static uint32_t AddRef(ISource* p) { return static_cast<uint32_t>(++Of(p)->refs); }
  static uint32_t Release(ISource* p) { return static_cast<uint32_t>(--Of(p)->refs); }
  static int Query(ISource*, KivClsId, void**) { return 3; }
  static void CancelReadable(KivCallback* pcb) {
    // Readable stored the source in pReserved, which is how a bare record finds its way back here.
    static_cast<FakeSource*>(pcb->pReserved)->pending = nullptr;
    pcb->pfnCancel = nullptr;
  }
  static int32_t Read(ISource* p, char* buf, int32_t n) {
    FakeSource* s = Of(p);
    ++s->reads;
    s->asked.push_back(n);
    // A script that has run out answers "no data yet", so the source stays open until a test
    // scripts an end.
    if (s->chunks.empty()) return KIV_SOURCE_WAIT;
    std::string c = s->chunks.front();
    if (c == "\x01W") {
      s->chunks.pop_front();
      return KIV_SOURCE_WAIT;
    }
    // Failure and end stay at the front of the queue and would be answered again, while "no data
    // yet" is used up by one read.
    if (c == "\x01E") return KIV_SOURCE_ERROR;
    if (c.empty()) return KIV_SOURCE_END;
    int32_t k = std::min<int32_t>(n, static_cast<int32_t>(c.size()));
    memcpy(buf, c.data(), static_cast<size_t>(k));
    // A chunk longer than the request is handed out over several reads.
    s->chunks.front() = c.substr(static_cast<size_t>(k));
    // Without this, the empty rest of a finished chunk would be taken for the end by the next
    // read.
    if (s->chunks.front().empty()) s->chunks.pop_front();
    return k;
  }
  // Only records the request; nothing is notified until the test calls Fire.
  static void Readable(ISource* p, KivCallback* pcb) {
    FakeSource* s = Of(p);
    s->pending = pcb;
    pcb->pReserved = s;
    pcb->pfnCancel = CancelReadable;
  }
  // Fires the pending readable notification.
  bool Fire() {
    if (!pending) return false;
    KivCallback* pcb = pending;
    // Cleared before the call because the callback may ask again at once, as the model's ReadStep
    // does. Clearing afterwards would wipe out that new request.
    pending = nullptr;
    pcb->pfnCancel = nullptr;
    pcb->pfnNotify(pcb->pNotifyData);
    return true;
  }
  FakeSource() : pvt(&kVtbl) {}
  static const ISourceVtbl kVtbl;
};
const ISourceVtbl FakeSource::kVtbl = {AddRef, Release, Query, Read, Readable};

struct Events {
  ModelListener node{};
  std::vector<uint32_t> codes;
  static void On(void* p, ModelEvent* ev) { static_cast<Events*>(p)->codes.push_back(ev->evCode); }
};

// Counts its wake-ups. The model links to the record itself, so a Waiter on a test's stack must be
// off the lists before the test returns: TearDown releases the model only later.
struct Waiter {
  KivCallback cb{};
  int fired = 0;
  Waiter() {
    CALLBACK_Init(
        &cb, [](void* p) { ++static_cast<Waiter*>(p)->fired; }, this);
  }
};

// On the stand-in's host: its shell resumes the model's waiters from its loop (RunResumed).
class DocModelTest : public pelk::HostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(DocModel_New(&model, h.shell(), nullptr), 0);
    LISTENER_Init(&events.node, Events::On, &events);
    IMODEL_AddListener(model, &events.node);
  }
  void TearDown() override {
    // A test that releases the model itself sets the pointer to null. The checks below then prove
    // that no block and no shell reference is left.
    if (model) IMODEL_Release(model);
    EXPECT_EQ(helper.LiveBlocks(), 0);
    EXPECT_EQ(h.ShellRefs(), shellRefs);
    HostTest::TearDown();
  }
  // Runs what the shell resumed (also what was resumed while running).
  void RunResumed() { h.loop().RunUntilIdle(); }
  // Looks without consuming, so it can be called repeatedly.
  std::string Held() {
    int32_t n = 0;
    int status = 0;
    const uint8_t* p = DocModel_Peek(model, &n, &status);
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  }
  int Status() {
    int32_t n = 0;
    int status = 0;
    DocModel_Peek(model, &n, &status);
    return status;
  }
  pelk::LinkedHost helper{h};
  // Taken while the fixture is built, before SetUp creates a model that holds the shell.
  const uint32_t shellRefs = h.ShellRefs();
  IDocModel* model = nullptr;
  Events events;
};

TEST_F(DocModelTest, WritesFillTheWindowAndResumeTheReader) {
  Waiter reader;
  // The window is empty and no end was seen, so the record just stays queued until the write
  // below.
  DocModel_WaitData(model, &reader.cb);
  RunResumed();
  EXPECT_EQ(reader.fired, 0);  // nothing held yet
  std::string big(600, 'a');
  int32_t written = -1;
  ASSERT_EQ(IDOCMODEL_Write(model, big.data(), 600, &written), 0);
  EXPECT_EQ(written, 512);
  EXPECT_EQ(reader.fired, 0);  // resumed through the shell, never inside the call
  RunResumed();
  EXPECT_EQ(reader.fired, 1);
  ASSERT_EQ(IDOCMODEL_Write(model, "b", 1, &written), 0);
  EXPECT_EQ(written, 0);  // a full window takes nothing
  // Taking all 512 bytes sets both positions back to 0, so the 88 bytes left over from the 600
  // fit.
  DocModel_Consume(model, 512);
  ASSERT_EQ(IDOCMODEL_Write(model, big.data(), 88, &written), 0);
  EXPECT_EQ(written, 88);
  // Waiting on a model that holds data resumes at once.
  DocModel_WaitData(model, &reader.cb);
  RunResumed();
  EXPECT_EQ(reader.fired, 2);
  EXPECT_EQ(Held(), std::string(88, 'a'));
  EXPECT_EQ(Status(), -2);
  // Consuming more than is held clamps and empties the window.
  DocModel_Consume(model, 1000);
  EXPECT_EQ(Held(), "");
}

TEST_F(DocModelTest, TheEndIsDeliveredOnceThroughAWakeUp) {
  IDOCMODEL_Write(model, "hi", 2, nullptr);
  IDOCMODEL_Write(model, nullptr, 0, nullptr);
  // The end is already written, but no reader has been woken for it, so more may still come.
  EXPECT_EQ(Status(), -2);
  Waiter reader;
  DocModel_WaitData(model, &reader.cb);
  RunResumed();
  EXPECT_EQ(reader.fired, 1);
  EXPECT_EQ(Status(), 0);
  // The last bytes and the end arrive with the same wake-up, so a reader must take what is held
  // even at status 0.
  EXPECT_EQ(Held(), "hi");
}

TEST_F(DocModelTest, WritersWaitForRoom) {
  std::string big(512, 'x');
  IDOCMODEL_Write(model, big.data(), 512, nullptr);
  Waiter writer;
  IDOCMODEL_WaitWritable(model, &writer.cb);
  RunResumed();
  EXPECT_EQ(writer.fired, 0);
  // The read position moves to 100, past the 10-byte margin, and the writer is resumed.
  DocModel_Consume(model, 100);
  RunResumed();
  EXPECT_EQ(writer.fired, 1);
  // Reset drops a waiting writer without resuming it and announces a new document.
  IDOCMODEL_Write(model, big.data(), 512, nullptr);
  // The second write had room for just the 100 consumed bytes and filled the window again, so this
  // writer has to wait.
  Waiter dropped;
  IDOCMODEL_WaitWritable(model, &dropped.cb);
  IDOCMODEL_Reset(model);
  RunResumed();
  EXPECT_EQ(dropped.fired, 0);
  EXPECT_EQ(dropped.cb.pfnCancel, nullptr);
  EXPECT_EQ(events.codes, (std::vector<uint32_t>{EVT_DOCMODEL_NEWDOC}));
  EXPECT_EQ(Held(), "");
}

TEST_F(DocModelTest, SourceFeedsTheModelUntilItsEnd) {
  FakeSource src;
  src.chunks = {"<p>", "\x01W", "Hi</p>", ""};
  // A null source is refused before the reset, so the present document stays and no event goes
  // out.
  EXPECT_EQ(IDOCMODEL_SetSource(model, nullptr), 14);
  EXPECT_TRUE(events.codes.empty());
  ASSERT_EQ(IDOCMODEL_SetSource(model, reinterpret_cast<ISource*>(&src)), 0);
  EXPECT_EQ(events.codes, (std::vector<uint32_t>{EVT_DOCMODEL_NEWDOC}));
  // The first read happens inside SetSource and offers the whole empty window.
  EXPECT_EQ(src.asked.front(), 512);
  EXPECT_EQ(IDOCMODEL_Write(model, "x", 1, nullptr), 13);
  std::string got;
  Waiter reader;
  // Takes four passes: "<p>", nothing yet, "Hi</p>", then the end. The last Fire only marks the
  // end, and the fourth wait delivers it. The limit of 10 keeps a lost wake-up from looping
  // forever.
  for (int i = 0; i < 10 && Status() != 0; ++i) {
    DocModel_WaitData(model, &reader.cb);
    RunResumed();
    got += Held();
    DocModel_Consume(model, static_cast<int32_t>(Held().size()));
    src.Fire();
  }
  EXPECT_EQ(got, "<p>Hi</p>");
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(src.refs, 1);  // the model let go of the ended source
  EXPECT_EQ(src.pending, nullptr);
}

TEST_F(DocModelTest, SourceFailureEndsTheDocumentAndAbortAnnounces) {
  FakeSource src;
  src.chunks = {"abc", "\x01E"};
  IDOCMODEL_SetSource(model, reinterpret_cast<ISource*>(&src));
  // SetSource has already read "abc"; this second read meets the failure.
  src.Fire();
  Waiter reader;
  DocModel_WaitData(model, &reader.cb);
  RunResumed();
  EXPECT_EQ(Held(), "abc");
  // The reader sees status 0, the same as after a normal end.
  EXPECT_EQ(Status(), 0);
  EXPECT_EQ(src.refs, 1);
  IDOCMODEL_Abort(model);
  EXPECT_EQ(events.codes.back(), EVT_DOCMODEL_ABORT);
  EXPECT_EQ(Held(), "");
}

TEST_F(DocModelTest, ReleaseCancelsEveryWaiter) {
  FakeSource src;
  src.chunks = {"\x01W"};
  IDOCMODEL_SetSource(model, reinterpret_cast<ISource*>(&src));
  // The first read found no data, so the model is waiting on the source when it is released.
  EXPECT_NE(src.pending, nullptr);
  Waiter reader;
  DocModel_WaitData(model, &reader.cb);
  IMODEL_Release(model);
  // Keeps TearDown from releasing the model a second time.
  model = nullptr;
  EXPECT_EQ(src.pending, nullptr);
  EXPECT_EQ(src.refs, 1);
  EXPECT_EQ(reader.cb.pfnCancel, nullptr);
}

TEST_F(DocModelTest, BufferSizeAndCreationFailures) {
  // The old window is freed before the new one is allocated, so this failure leaves the model with
  // none.
  helper.FailAllocAt(1);
  EXPECT_EQ(IDOCMODEL_SetBufferSize(model, 64), 2);
  int32_t n = 0;
  int status = 0;
  EXPECT_EQ(DocModel_Peek(model, &n, &status), nullptr);
  EXPECT_EQ(status, -1);
  // Asking for 64 again isn't taken as "no change", since the failed call left the size at 0.
  EXPECT_EQ(IDOCMODEL_SetBufferSize(model, 64), 0);
  std::string big(100, 'z');
  int32_t written = 0;
  IDOCMODEL_Write(model, big.data(), 100, &written);
  EXPECT_EQ(written, 64);
  // A non-null start value shows that a failed creation really sets the result to null.
  IDocModel* other = reinterpret_cast<IDocModel*>(0x1);
  // The first allocation is the model and the second its window, so this reaches the path that
  // releases a half-built model.
  helper.FailAllocAt(2);  // the window
  EXPECT_EQ(DocModel_New(&other, h.shell(), nullptr), 2);
  EXPECT_EQ(other, nullptr);
  void* q = nullptr;
  EXPECT_EQ(IMODEL_QueryInterface(model, KIVIID_DOCMODEL, &q), 0);
  // Gives back the reference that the query added; TearDown releases the fixture's own.
  IMODEL_Release(model);
}

TEST_F(DocModelTest, SourceAStreamKeepsTheFinalResult) {
  FakeSource src;
  src.chunks = {"ab", ""};
  std::vector<int32_t> progress;
  IAStream* s = SourceAStream_New(
      reinterpret_cast<ISource*>(&src),
      [](void* p, int32_t r) { static_cast<std::vector<int32_t>*>(p)->push_back(r); }, &progress,
      nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(src.refs, 2);
  char buf[8];
  EXPECT_EQ(IASTREAM_Read(s, buf, 8), 2);
  // The end makes the stream drop its source reference, which the count below shows.
  EXPECT_EQ(IASTREAM_Read(s, buf, 8), 0);
  EXPECT_EQ(src.refs, 1);
  int reads = src.reads;
  EXPECT_EQ(IASTREAM_Read(s, buf, 8), 0);
  EXPECT_EQ(src.reads, reads);  // the source is not touched again
  // The third read is missing here: a repeated final result isn't reported as progress.
  EXPECT_EQ(progress, (std::vector<int32_t>{2, 0}));
  IASTREAM_Release(s);
  FakeSource src2;
  IAStream* s2 = SourceAStream_New(reinterpret_cast<ISource*>(&src2), nullptr, nullptr, nullptr);
  int fired = 0;
  IASTREAM_Readable(
      s2, [](void* p) { ++*static_cast<int*>(p); }, &fired);
  ASSERT_TRUE(src2.Fire());
  EXPECT_EQ(fired, 1);
  // Fire used up the first request, so the same record can be queued again for the cancel below.
  IASTREAM_Readable(
      s2, [](void* p) { ++*static_cast<int*>(p); }, &fired);
  IASTREAM_Cancel(s2);
  // Cancelling the stream reaches through to the source, which no longer holds the record.
  EXPECT_EQ(src2.pending, nullptr);
  IASTREAM_Release(s2);
  EXPECT_EQ(src2.refs, 1);
}

}  // namespace
