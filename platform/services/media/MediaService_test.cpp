// The media fake in a host: a description plays on the virtual clock with its notifications
// from the loop, calls in a wrong state answer 13, a recording is written in the same format and
// plays back for the time recorded, and scripted notification faults change what the owner sees.
#include "MediaService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Files.h"
#include "KivMedia.h"
#include "Scenario.h"
#include "TestHost.h"

namespace pelk {
namespace {

// Drives media objects through their interface in a fresh host per test and checks both what each
// call answers and what the owner is told later. Start builds the host and places a 3000 ms file,
// and Make needs both, so Start comes first. Make registers OnNotify with the fixture's sink,
// which collects the notifications in order of arrival with their virtual time. Nothing reaches
// the sink until a test advances or drains the loop, so each test makes its calls, moves the clock
// and then reads the sink.
struct Seen {
  uint64_t at;
  int cmd;
  int status;
  // The value of the pCmdData pointer itself, cut to 32 bits, not what it points to: a position of
  // 1500 ms arrives as the pointer value 1500.
  uint32_t data;
};

struct Sink {
  Host* host = nullptr;
  std::vector<Seen> seen;
  // Puts a space after every pair, the last one too, so the expected texts in the tests end in a
  // space.
  std::string Statuses() const {
    std::string s;
    for (const auto& e : seen) s += std::to_string(e.cmd) + "/" + std::to_string(e.status) + " ";
    return s;
  }
};

// Copies the fields out during the call, so no test depends on how long the record lives. The
// sink's host must be set before, since the time is read from its loop.
void OnNotify(void* p, KivMediaNotify* n) {
  auto* s = static_cast<Sink*>(p);
  s->seen.push_back({s->host->loop().Now(), n->nCmd, n->nStatus,
                     static_cast<uint32_t>(reinterpret_cast<uintptr_t>(n->pCmdData))});
}

class MediaTest : public ::testing::Test {
 protected:
  // The scenario is applied before a test can create a media object, so its faults already hold
  // for the first call.
  void Start(const std::string& scenario = "") {
    Host::Options o = TestOptions();
    host_ = std::make_unique<CheckedHost>(o);
    sink_.host = host_.get();
    if (!scenario.empty()) HostTest::ApplyScenarioText(*host_, scenario);
    ASSERT_TRUE(host_->files().Place("fs:/shared/a.awb", "pelk-media\nduration_ms 3000\n"));
  }
  // The data goes in before the callback because RegisterNotify is refused while the object has no
  // data. The caller owns the returned object and releases it. The checks are EXPECT because a
  // gtest ASSERT needs a function that returns void.
  IMedia* Make(const char* name = "fs:/shared/a.awb") {
    IMedia* m = nullptr;
    EXPECT_EQ(ISHELL_CreateInstance(host_->shell(), KIVCLSID_MEDIAAWB, &m), SUCCESS);
    KivMediaData md{MMD_FILE_NAME, const_cast<char*>(name), 0};
    EXPECT_EQ(IMEDIA_SetMediaData(m, &md), SUCCESS);
    EXPECT_EQ(IMEDIA_RegisterNotify(m, OnNotify, &sink_), SUCCESS);
    return m;
  }
  int State(IMedia* m) {
    boolean changing = FALSE;
    return IMEDIA_GetState(m, &changing);
  }
  std::unique_ptr<CheckedHost> host_;
  Sink sink_;
};

TEST(MediaDescription, ReadsWhatItWrites) {
  // The three values set here differ from the defaults, so a key lost in writing or reading shows
  // up.
  media::Description d;
  d.durationMs = 1234;
  d.video = true;
  d.sampleRate = 44100;
  media::Description back;
  ASSERT_TRUE(media::ParseDescription(media::FormatDescription(d), &back));
  EXPECT_EQ(back.durationMs, 1234u);
  EXPECT_TRUE(back.video);
  EXPECT_EQ(back.sampleRate, 44100u);
  EXPECT_FALSE(media::ParseDescription(std::string(100, '\0'), &back));
  EXPECT_FALSE(media::ParseDescription("pelk-media\nloudness 3\n", &back));
}

// Each key's range ends where its field or the frame timer would go wrong.
TEST(MediaDescription, ValuesOutsideTheirRangesAreNoDescription) {
  // The two huge values are 2^32 + 10 and 2^32 + 1. Cut to 32 bits they would become 10 and 1,
  // both in range, so the check has to come before any narrowing.
  const struct {
    const char* line;
    bool ok;
  } rows[] = {
      {"fps 1000", true},
      {"fps 1001", false},
      {"fps 4294967306", false},
      {"duration_ms 2147483647", true},
      {"duration_ms 4294967297", false},
      {"frame 65535 1", true},
      {"frame 65536 1", false},
      {"frame 1 -1", false},
      {"audio 2", false},
      {"video 1", true},
      {"sample_rate 1000001", false},
      {"sample_rate 48000", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    media::Description d;
    EXPECT_EQ(media::ParseDescription(std::string("pelk-media\n") + row.line + "\n", &d), row.ok);
  }
  media::Description d;
  ASSERT_TRUE(media::ParseDescription("pelk-media\nfps 1000\nduration_ms 2147483647\n", &d));
  EXPECT_EQ(d.fps, 1000);
  EXPECT_EQ(d.durationMs, 2147483647u);
}

TEST_F(MediaTest, PlaysToTheEndWithTicksFromTheLoop) {
  Start();
  IMedia* m = Make();
  EXPECT_EQ(State(m), MM_STATE_READY);
  ASSERT_EQ(IMEDIA_Play(m), SUCCESS);
  EXPECT_TRUE(sink_.seen.empty());  // never inside the call
  EXPECT_EQ(IMEDIA_Play(m), EBADSTATE);
  EXPECT_EQ(IMEDIA_GetTotalTime(m), EBADSTATE);
  host_->loop().AdvanceBy(5000);
  // Ticks fall at 1000 and 2000 ms; at 3000 ms DONE comes in place of a third tick. The clock runs
  // on to 5000 to show that nothing follows.
  EXPECT_EQ(sink_.Statuses(), "4/1 4/5 4/5 4/2 ");
  EXPECT_EQ(sink_.seen.back().at, 3000u);
  EXPECT_EQ(State(m), MM_STATE_READY);
  ASSERT_EQ(IMEDIA_GetTotalTime(m), SUCCESS);
  host_->loop().RunUntilIdle();
  EXPECT_EQ(sink_.seen.back().cmd, MM_CMD_GETTOTALTIME);
  EXPECT_EQ(sink_.seen.back().data, 3000u);
  IMEDIA_Release(m);
}

TEST_F(MediaTest, WrongStatesAnswer13AndBadDataIsRefused) {
  Start();
  IMedia* m = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(host_->shell(), KIVCLSID_MEDIAAWB, &m), SUCCESS);
  EXPECT_EQ(IMEDIA_RegisterNotify(m, OnNotify, &sink_), EBADSTATE);
  // A braced list is evaluated from left to right, and each refused call must leave the object in
  // IDLE for the next one to be refused as well.
  for (int r : {IMEDIA_Play(m), IMEDIA_Pause(m), IMEDIA_Resume(m), IMEDIA_Seek(m, 0, 5000),
                IMEDIA_Record(m), IMEDIA_GetTotalTime(m)}) {
    EXPECT_EQ(r, EBADSTATE);
  }
  KivMediaData none{MMD_FILE_NAME, nullptr, 0};
  KivMediaData empty{MMD_FILE_NAME, const_cast<char*>(""), 0};
  KivMediaData nobuf{MMD_BUFFER, nullptr, 100};
  EXPECT_EQ(IMEDIA_SetMediaData(m, &none), EBADPARM);
  EXPECT_EQ(IMEDIA_SetMediaData(m, &empty), EBADPARM);
  EXPECT_EQ(IMEDIA_SetMediaData(m, &nobuf), EBADPARM);
  KivMediaData missing{MMD_FILE_NAME, const_cast<char*>("fs:/shared/none.awb"), 0};
  // A missing file is accepted here and moves the object to READY, which is why setting the data
  // again fails; the file itself is only missed at Play.
  ASSERT_EQ(IMEDIA_SetMediaData(m, &missing), SUCCESS);
  EXPECT_EQ(IMEDIA_SetMediaData(m, &missing), EBADSTATE);
  EXPECT_EQ(IMEDIA_Play(m), EFILENOEXISTS);
  EXPECT_EQ(IMEDIA_SetMediaParm(m, MM_PARM_NOTES, -1, 0), EFAILED);
  IMEDIA_Release(m);
}

TEST_F(MediaTest, PauseResumeSeekReportThePosition) {
  Start();
  IMedia* m = Make();
  ASSERT_EQ(IMEDIA_Play(m), SUCCESS);
  host_->loop().AdvanceBy(1500);
  ASSERT_EQ(IMEDIA_Pause(m), SUCCESS);
  EXPECT_EQ(IMEDIA_Pause(m), EBADSTATE);
  host_->loop().RunUntilIdle();
  EXPECT_EQ(sink_.seen.back().status, MM_STATUS_PAUSE);
  EXPECT_EQ(sink_.seen.back().data, 1500u);
  EXPECT_EQ(State(m), MM_STATE_PLAY_PAUSE);
  // Only 1500 ms are left to play, so a clock that ran on during the pause would reach the end
  // here.
  host_->loop().AdvanceBy(5000);  // paused: nothing ends
  ASSERT_EQ(IMEDIA_Resume(m), SUCCESS);
  EXPECT_EQ(IMEDIA_Resume(m), EBADSTATE);
  // No time has passed since the pause at 1500, so moving back 1000 gives position 500.
  ASSERT_EQ(IMEDIA_Seek(m, MM_SEEK_CURRENT, -1000), SUCCESS);
  host_->loop().RunUntilIdle();
  size_t n = sink_.seen.size();
  // Guards the n - 2 and n - 1 indexes below; the seek's own pair comes last, after the
  // notification of the Resume call.
  ASSERT_GE(n, 3u);
  EXPECT_EQ(sink_.seen[n - 2].status, MM_STATUS_SEEK);
  EXPECT_EQ(sink_.seen[n - 2].data, 500u);
  EXPECT_EQ(sink_.seen[n - 1].status, MM_STATUS_RESUME);
  uint64_t from = host_->loop().Now();
  host_->loop().AdvanceBy(5000);
  EXPECT_EQ(sink_.seen.back().status, MM_STATUS_DONE);
  EXPECT_EQ(sink_.seen.back().at - from, 2500u);  // 3000 - 500 left
  IMEDIA_Release(m);
}

TEST_F(MediaTest, ARecordingPlaysBackForTheTimeRecorded) {
  Start();
  IMedia* m = nullptr;
  ASSERT_EQ(ISHELL_CreateInstance(host_->shell(), KIVCLSID_MEDIAPCM, &m), SUCCESS);
  KivMediaData md{MMD_FILE_NAME, const_cast<char*>("fs:/shared/rec"), 0};
  ASSERT_EQ(IMEDIA_SetMediaData(m, &md), SUCCESS);
  ASSERT_EQ(IMEDIA_RegisterNotify(m, OnNotify, &sink_), SUCCESS);
  ASSERT_EQ(IMEDIA_Record(m), SUCCESS);
  EXPECT_EQ(IMEDIA_Play(m), EBADSTATE);
  // Records 2000 ms, pauses for 2000 and records 1000 more, so the file should play for 3000 ms,
  // not 5000.
  host_->loop().AdvanceBy(2000);
  ASSERT_EQ(IMEDIA_Pause(m), SUCCESS);
  host_->loop().AdvanceBy(2000);
  ASSERT_EQ(IMEDIA_Resume(m), SUCCESS);
  host_->loop().AdvanceBy(1000);
  ASSERT_EQ(IMEDIA_Stop(m), SUCCESS);
  host_->loop().RunUntilIdle();
  EXPECT_EQ(sink_.seen.back().cmd, MM_CMD_RECORD);
  EXPECT_EQ(sink_.seen.back().status, MM_STATUS_DONE);
  // Plays the same object without setting the data again, since a stopped recording goes back to
  // READY with its file name kept.
  ASSERT_EQ(IMEDIA_Play(m), SUCCESS);
  uint64_t from = host_->loop().Now();
  host_->loop().AdvanceBy(10000);
  EXPECT_EQ(sink_.seen.back().status, MM_STATUS_DONE);
  EXPECT_EQ(sink_.seen.back().at - from, 3000u);
  IMEDIA_Release(m);
}

TEST_F(MediaTest, ScriptedNotificationFaults) {
  Start(R"([media]
faults = [{ op = "Notify:start", drop = true },
          { op = "Status:pause", result = 10 },
          { op = "Notify:done", result = 2 }]
)");
  IMedia* m = Make();
  ASSERT_EQ(IMEDIA_Play(m), SUCCESS);
  host_->loop().AdvanceBy(500);
  ASSERT_EQ(IMEDIA_Pause(m), SUCCESS);
  ASSERT_EQ(IMEDIA_Resume(m), SUCCESS);
  host_->loop().AdvanceBy(5000);
  // The start is missing, the pause carries 10 instead of 9, and DONE comes twice. The resume
  // keeps its 11 because the status fault names only the pause.
  EXPECT_EQ(sink_.Statuses(), "4/10 4/11 4/5 4/5 4/2 4/2 ");
  IMEDIA_Release(m);
}

}  // namespace
}  // namespace pelk
