// The source utility and memory stream in a host: lines over a memory stream and over a file,
// the buffer hand-back rules of Set and SetEx, blocked reads waiting for Readable, bad input.
#include "StreamService.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Files.h"
#include "KivSource.h"
#include "Ledger.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

// Runs the stream service in a checked host and reads its streams directly or line by line. Mem
// makes a memory stream, the test gives it a buffer with Set or SetEx, and Lines wraps it in a
// source and a line reader, running the loop whenever the reader asks to wait. Released and
// OnRelease count how often a buffer is handed back and which one it was. TearDown releases the
// utility before the clean-end check, so each test has to release the objects it made itself.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::Options o = TestOptions();
    o.services = {StreamRegistration()};
    AddServiceSections(o.services);
    host_ = std::make_unique<CheckedHost>(o);
    ASSERT_EQ(ISHELL_CreateInstance(host_->shell(), KIVCLSID_SOURCEUTIL, &util_), SUCCESS);
  }
  void TearDown() override {
    ISOURCEUTIL_Release(util_);
    HostTest::ExpectCleanEnd(*host_);
  }
  // The caller owns the returned reference and must release it before TearDown.
  IMemAStream* Mem() {
    IMemAStream* m = nullptr;
    EXPECT_EQ(ISHELL_CreateInstance(host_->shell(), KIVCLSID_MEMASTREAM, &m), SUCCESS);
    return m;
  }
  void Script(const std::string& toml) { HostTest::ApplyScenarioText(*host_, toml); }
  // Every line of the stream, waiting on the loop whenever the reader says so.
  std::vector<std::string> Lines(IAStream* s, int size = 100, int* waits = nullptr) {
    ISource* src = nullptr;
    EXPECT_EQ(ISOURCEUTIL_SourceFromAStream(util_, s, &src), SUCCESS);
    IGetLine* gl = nullptr;
    EXPECT_EQ(ISOURCEUTIL_GetLineFromSource(util_, src, size, &gl), SUCCESS);
    std::vector<std::string> out;
    // Waits use up turns as well as lines do, so a stream that never reaches its end stops the
    // loop after 200 turns instead of hanging the test.
    for (int guard = 0; guard < 200; ++guard) {
      KivGetLine line{};
      int st = IGETLINE_GetLine(gl, &line, KIV_GETLINE_ANY);
      if (st == KIV_GETLINE_WAIT) {
        bool woke = false;
        KivCallback cb{};
        // The callback and its flag live on the stack of this turn, so the loop has to run before
        // they go out of scope.
        CALLBACK_Init(
            &cb, +[](void* p) { *static_cast<bool*>(p) = true; }, &woke);
        IGETLINE_Readable(gl, &cb);
        host_->loop().RunUntilIdle();
        EXPECT_TRUE(woke);
        if (waits) ++*waits;
        continue;
      }
      // LAST still carries a line and is kept like LINE; the next turn then meets END. A status
      // other than these or WAIT fails the test.
      if (st != KIV_GETLINE_LINE && st != KIV_GETLINE_LAST) {
        if (st != KIV_GETLINE_END) ADD_FAILURE() << "status " << st;
        break;
      }
      out.push_back(line.psz);
    }
    IGETLINE_Release(gl);
    ISOURCE_Release(src);
    return out;
  }
  std::unique_ptr<CheckedHost> host_;
  ISourceUtil* util_ = nullptr;
};

// One line ends in CR, one in LF, one in CRLF and the last has no end at all, so each form is
// covered by four lines.
const char kText[] = "Count=3\r57,4,65\n58,0,66\r\n59,1,67";
const std::vector<std::string> kLines = {"Count=3", "57,4,65", "58,0,66", "59,1,67"};

struct Released {
  int calls = 0;
  void* buf = nullptr;
};
void OnRelease(void* user, void* buf) {
  auto* r = static_cast<Released*>(user);
  ++r->calls;
  r->buf = buf;
}

TEST_F(StreamTest, LinesOfAMemoryStreamWithEveryLineEnd) {
  IMemAStream* m = Mem();
  Released rel;
  // The size leaves out the closing NUL, which would otherwise become part of the last line.
  ASSERT_EQ(IMEMASTREAM_SetEx(m, kText, sizeof kText - 1, 0, OnRelease, &rel), SUCCESS);
  EXPECT_EQ(Lines(reinterpret_cast<IAStream*>(m)), kLines);
  // Lines has released its reader and source by now, but the stream is still held here and keeps
  // the buffer.
  EXPECT_EQ(rel.calls, 0);
  IMEMASTREAM_Release(m);
  EXPECT_EQ(rel.calls, 1);  // exactly once, with the buffer handed in
  EXPECT_EQ(rel.buf, kText);
}

TEST_F(StreamTest, AFileIsAStreamToo) {
  ASSERT_TRUE(host_->files().Place("fs:/shared/map.csv", kText, "t"));
  IFileMgr* fm = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(host_->shell(), KIVCLSID_FILEMGR, &fm), SUCCESS);
  IFile* f = IFILEMGR_OpenFile(fm, "fs:/shared/map.csv", _OFM_READ);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Lines(reinterpret_cast<IAStream*>(f)), kLines);
  IFILE_Release(f);
  IFILEMGR_Release(fm);
}

TEST_F(StreamTest, BlockedReadsWaitForReadableAndLoseNothing) {
  Script("[stream]\nblock_every = 2\n");
  IMemAStream* m = Mem();
  // Start offset 8 skips "Count=3" and its CR, so reading begins at "57,4,65".
  ASSERT_EQ(IMEMASTREAM_SetEx(m, kText, sizeof kText - 1, 8, nullptr, nullptr), SUCCESS);
  int waits = 0;
  // Through a stream made from a source as well, as a consumer would wrap it.
  ISource* src = nullptr;
  ASSERT_EQ(ISOURCEUTIL_SourceFromAStream(util_, m, &src), SUCCESS);
  IAStream* back = nullptr;
  ASSERT_EQ(ISOURCEUTIL_AStreamFromSource(util_, src, &back), SUCCESS);
  // A size of 4 splits each seven-character line in two: "57,4,65" comes as "57,4" and ",65". A
  // byte lost at a blocked read would shift these pieces.
  EXPECT_EQ(Lines(back, 4, &waits),
            (std::vector<std::string>{"57,4", ",65", "58,0", ",66", "59,1", ",67"}));
  // Without this the test would also pass if no read had ever blocked.
  EXPECT_GT(waits, 0);
  IASTREAM_Release(back);
  ISOURCE_Release(src);
  IMEMASTREAM_Release(m);
}

TEST_F(StreamTest, SetTakesTheBufferOverAndFreesItThroughTheHelperTable) {
  IMemAStream* m = Mem();
  // Set frees the buffer through the helper table later, so it has to come from the same table.
  auto* buf = static_cast<char*>(host_->helper()->Malloc(16));
  std::memcpy(buf, "abc", 3);
  ASSERT_EQ(IMEMASTREAM_Set(m, buf, 3, 0, 0), SUCCESS);
  char out[8];
  EXPECT_EQ(IMEMASTREAM_Read(m, out, sizeof out), 3);
  EXPECT_EQ(IMEMASTREAM_Read(m, out, sizeof out), 0);
  Released rel;
  ASSERT_EQ(IMEMASTREAM_SetEx(m, kText, 4, 0, OnRelease, &rel), SUCCESS);  // buf freed here
  // The stream itself is still alive here, so the block went when SetEx replaced it and not at the
  // final release.
  EXPECT_TRUE(host_->ledger().LiveAll().empty());
  ASSERT_EQ(IMEMASTREAM_SetEx(m, kText, 4, 0, nullptr, nullptr), SUCCESS);
  EXPECT_EQ(rel.calls, 1);  // replaced: handed back once
  IMEMASTREAM_Release(m);
  EXPECT_EQ(rel.calls, 1);
}

TEST_F(StreamTest, BadInputChangesNothing) {
  IMemAStream* m = Mem();
  Released rel;
  ASSERT_EQ(IMEMASTREAM_SetEx(m, kText, 8, 0, OnRelease, &rel), SUCCESS);
  EXPECT_EQ(IMEMASTREAM_SetEx(m, nullptr, 4, 0, OnRelease, &rel), EBADPARM);
  EXPECT_EQ(IMEMASTREAM_SetEx(m, kText, -1, 0, OnRelease, &rel), EBADPARM);
  // The start offset 5 lies past the 4 bytes given.
  EXPECT_EQ(IMEMASTREAM_SetEx(m, kText, 4, 5, OnRelease, &rel), EBADPARM);
  EXPECT_EQ(IMEMASTREAM_Set(m, kText, 4, -1, 0), EBADPARM);
  EXPECT_EQ(rel.calls, 0);  // the stream still holds the first buffer
  char out[16];
  // All 8 bytes of the first buffer are still there to read, so the refused calls moved neither
  // buffer nor position.
  EXPECT_EQ(IMEMASTREAM_Read(m, out, sizeof out), 8);
  EXPECT_EQ(IMEMASTREAM_Read(m, nullptr, 4), KIV_SOURCE_ERROR);

  // A non-null start value shows that the failing call itself writes null.
  ISource* src = reinterpret_cast<ISource*>(1);
  EXPECT_EQ(ISOURCEUTIL_SourceFromAStream(util_, nullptr, &src), EBADPARM);
  EXPECT_EQ(src, nullptr);
  ASSERT_EQ(ISOURCEUTIL_SourceFromAStream(util_, m, &src), SUCCESS);
  IGetLine* gl = nullptr;
  EXPECT_EQ(ISOURCEUTIL_GetLineFromSource(util_, src, 0, &gl), EBADPARM);
  EXPECT_EQ(ISOURCEUTIL_GetLineFromSource(util_, src, KIV_GETLINE_MAXSIZE + 1, &gl), EBADPARM);
  EXPECT_EQ(gl, nullptr);
  ISOURCE_Release(src);
  IMEMASTREAM_Release(m);
  EXPECT_EQ(rel.calls, 1);
}

TEST_F(StreamTest, AReleasedStreamNeverCallsBack) {
  IMemAStream* m = Mem();
  bool called = false;
  IMEMASTREAM_Readable(
      m, +[](void* p) { *static_cast<bool*>(p) = true; }, &called);
  IMEMASTREAM_Release(m);
  // The loop runs after the release to give a callback that was still pending its chance to
  // arrive.
  host_->loop().RunUntilIdle();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace pelk
