// Tests of the reservation file-system model: space accounting, spillover, group membership,
// privileges, the script and the state carried across a restart.
#include "FsModel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "KivError.h"

namespace fsreserve {
namespace {

// A group ID doubles as the privilege that guards it, so tests can move files in and out of both
// groups only because DefaultPrivileges() holds these two values.
constexpr uint32_t kGroup = 0x0108EFA4u;
constexpr uint32_t kGroup2 = 0x0109E1F1u;
constexpr uint32_t kBlock = 4096;

// Each test gets a new fixture, so knobs, scripts and recorded calls never carry over from one
// test to the next. The model has 1000 blocks, charges no meta-data blocks and is given no state
// file. The seeded directory belongs to no group, takes no blocks and is not recorded as a call.
class FsModelTest : public ::testing::Test {
 protected:
  FsModelTest() : m_(Geometry{kBlock, 1000, 0}), own_(FsModel::DefaultPrivileges()) {
    m_.AddDir("fs:/~0x0109e3c2/test");
  }

  // Opens (creating) a file and writes n bytes; returns the bytes written.
  uint64_t WriteFile(const char* path, uint64_t n, int* lastError = nullptr) {
    // The handle starts at position 0 without "a", so calling this on an existing file overwrites
    // from its start instead of appending.
    FsModel::Handle h;
    EXPECT_EQ(m_.Open(own_, path, "rwc", &h), SUCCESS) << path;
    std::string chunk(1000, 'a');
    uint64_t total = 0;
    int err = SUCCESS;
    while (total < n) {
      uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), n - total));
      uint32_t got = 0;
      err = m_.Write(h, chunk.data(), want, &got);
      total += got;
      // A short count must end the loop as an error does: a write that answers SUCCESS with a
      // count of 0 would otherwise leave total unchanged and loop forever.
      if (err != SUCCESS || got < want) break;
    }
    if (lastError != nullptr) *lastError = err;
    return total;
  }

  // Asks through StatVFS, so the number is the one a client of the file system sees. The query is
  // itself a recorded call, which matters to a test that looks at calls() or the call log.
  uint32_t Avail() {
    FSStatVFS vfs = {};
    EXPECT_EQ(m_.StatVFS(own_, "fs:/", &vfs), SUCCESS);
    EXPECT_EQ(vfs.blockSize, kBlock);
    return vfs.availBlocks;
  }

  // GetReservation gives only limit and used; quota stays 0 here whatever the group's real quota
  // is. Tests that need the quota use GetQuota or Group().
  GroupState Reservation(uint32_t gid) {
    GroupState s;
    EXPECT_EQ(m_.GetReservation(own_, "fs:/", &s.limit, &s.used, gid), SUCCESS);
    return s;
  }

  FsModel m_;
  Privileges own_;
};

// With 1000 blocks, a limit of 10 blocks and 1 byte reserves 11, leaving 989. The group occupies
// the larger of reserved and used blocks, so its files change the available count only once they
// take more than 11.
TEST_F(FsModelTest, ReservingTakesBlocksFromTheUnreservedPortionAndGroupFilesFillItFirst) {
  EXPECT_EQ(Avail(), 1000u);
  ASSERT_EQ(m_.SetReservation(own_, "fs:/", 10 * kBlock + 1, kGroup), SUCCESS);
  EXPECT_EQ(Reservation(kGroup).limit, 10 * kBlock + 1u);  // read back exactly as set
  EXPECT_EQ(Avail(), 989u);                                // rounded up to whole blocks

  ASSERT_EQ(m_.MkDir(own_, "fs:/~0x0109e3c2/test/r"), SUCCESS);
  ASSERT_EQ(m_.SetGroup(own_, "fs:/~0x0109e3c2/test/r", kGroup), SUCCESS);
  // 20481 bytes need 6 blocks, because the last byte opens a new one. The file joins the group
  // through its directory, so SetGroup on the directory has to come before this write.
  EXPECT_EQ(WriteFile("fs:/~0x0109e3c2/test/r/f", 5 * kBlock + 1), 5 * kBlock + 1u);
  EXPECT_EQ(m_.GroupOf("fs:/~0x0109e3c2/test/r/f"), std::optional<uint32_t>(kGroup));
  EXPECT_EQ(Reservation(kGroup).used, 6u * kBlock);
  EXPECT_EQ(Avail(), 989u);  // inside the reservation

  // Growing past the reservation spills into the unreserved portion.
  FsModel::Handle h;
  ASSERT_EQ(m_.Open(own_, "fs:/~0x0109e3c2/test/r/f", "rwa", &h), SUCCESS);
  std::string more(8 * kBlock, 'b');
  uint32_t got = 0;
  // Appending 32768 bytes makes the file 53249 bytes, or 14 blocks: 11 lie within the reservation
  // and 3 spill, so the available count drops from 989 to 986.
  ASSERT_EQ(m_.Write(h, more.data(), static_cast<uint32_t>(more.size()), &got), SUCCESS);
  EXPECT_EQ(got, more.size());
  EXPECT_EQ(Reservation(kGroup).used, 14u * kBlock);
  EXPECT_EQ(Avail(), 986u);

  // Deleting gives both back.
  ASSERT_EQ(m_.Unlink(own_, "fs:/~0x0109e3c2/test/r/f"), SUCCESS);
  EXPECT_EQ(Reservation(kGroup).used, 0u);
  EXPECT_EQ(Avail(), 989u);
}

TEST_F(FsModelTest, UnreservedFilesStopAtTheUnreservedPortionWithAShortWriteThen262) {
  ASSERT_EQ(m_.SetReservation(own_, "fs:/", 990ull * kBlock, kGroup), SUCCESS);
  int err = SUCCESS;
  // 1000-byte writes: the one that would need an eleventh block is refused whole.
  EXPECT_EQ(WriteFile("fs:/~0x0109e3c2/test/u", 20ull * kBlock, &err), 40000u);
  EXPECT_EQ(err, EFSFULL);
  EXPECT_EQ(m_.FileContent("fs:/~0x0109e3c2/test/u")->size(), 40000u);
  FsModel::Handle h;
  ASSERT_EQ(m_.Open(own_, "fs:/~0x0109e3c2/test/u", "rwa", &h), SUCCESS);
  uint32_t got = 7;
  // The remaining 960 bytes fill the tenth block exactly, which shows that the earlier refusal was
  // about the size of that write and not about a file system already full.
  std::string rest(10 * kBlock - 40000, 'r');
  EXPECT_EQ(m_.Write(h, rest.data(), static_cast<uint32_t>(rest.size()), &got), SUCCESS);
  // got still holds 960 from the write before, so the 0 checked next shows that a refused write
  // sets its count.
  EXPECT_EQ(m_.Write(h, "x", 1, &got), EFSFULL);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(Avail(), 0u);

  // With the unreserved portion full, the group may still use its reservation...
  EXPECT_EQ(m_.AddDir("fs:/~0x0109e3c2/test/g", kGroup), true);
  // The reservation holds 990 * 4096 = 4055040 bytes. After 4055 full chunks the last piece is 45
  // bytes and would end 5 bytes past that, so it is refused whole and 40 bytes stay free for the
  // tail below.
  EXPECT_EQ(WriteFile("fs:/~0x0109e3c2/test/g/f", 990ull * kBlock + 5, &err), 4055000u);
  EXPECT_EQ(err, EFSFULL);
  FsModel::Handle g;
  ASSERT_EQ(m_.Open(own_, "fs:/~0x0109e3c2/test/g/f", "rwa", &g), SUCCESS);
  std::string tail(990 * kBlock - 4055000, 't');
  EXPECT_EQ(m_.Write(g, tail.data(), static_cast<uint32_t>(tail.size()), &got), SUCCESS);
  // ...may not grow its limit, and its files may not leave it.
  EXPECT_EQ(m_.SetReservation(own_, "fs:/", 991ull * kBlock, kGroup), EFSFULL);
  EXPECT_EQ(Reservation(kGroup).limit, 990ull * kBlock);
  // Leaving the group would need 990 unreserved blocks where there are none. The blocks the move
  // would free in the group do not count towards them.
  EXPECT_EQ(m_.SetGroup(own_, "fs:/~0x0109e3c2/test/g/f", 0), EFSFULL);
  EXPECT_EQ(m_.GroupOf("fs:/~0x0109e3c2/test/g/f"), std::optional<uint32_t>(kGroup));
  // A second group cannot reserve what is not there; shrinking is always allowed.
  EXPECT_EQ(m_.SetReservation(own_, "fs:/", kBlock, kGroup2), EFSFULL);
  // Dropping the limit frees nothing here: the group's file still takes 990 blocks, so the group
  // goes on occupying them and the unreserved portion stays at 0.
  EXPECT_EQ(m_.SetReservation(own_, "fs:/", 0, kGroup), SUCCESS);
  // The largest limit guards the rounding up to blocks. Adding blockSize - 1 before dividing would
  // wrap around to 4094, give 0 blocks and let this limit through.
  EXPECT_EQ(m_.SetReservation(own_, "fs:/", UINT64_MAX, kGroup), EFSFULL);
}

TEST_F(FsModelTest, MembershipFollowsTheDirectoryAtCreationOnlyAndSurvivesRename) {
  const char* dir = "fs:/~0x0109e3c2/test/d";
  ASSERT_EQ(m_.MkDir(own_, dir), SUCCESS);
  // Written before the directory has a group, so this file stays in group 0; SetGroup on the
  // directory does not reach what is already inside.
  WriteFile("fs:/~0x0109e3c2/test/d/old", 10);
  ASSERT_EQ(m_.SetGroup(own_, dir, kGroup), SUCCESS);
  EXPECT_EQ(m_.GroupOf("fs:/~0x0109e3c2/test/d/old"), std::optional<uint32_t>(0u));
  WriteFile("fs:/~0x0109e3c2/test/d/new", 10);
  ASSERT_EQ(m_.MkDir(own_, "fs:/~0x0109e3c2/test/d/sub"), SUCCESS);
  EXPECT_EQ(m_.GroupOf("fs:/~0x0109e3c2/test/d/new"), std::optional<uint32_t>(kGroup));
  EXPECT_EQ(m_.GroupOf("fs:/~0x0109e3c2/test/d/sub"), std::optional<uint32_t>(kGroup));
  // Only "new" is charged: its 10 bytes take one block, "sub" is a directory and takes none, and
  // "old" is outside the group.
  EXPECT_EQ(Reservation(kGroup).used, kBlock);

  // The target's parent is in no group, so a rename that applied the rule for new files would lose
  // the membership and the charge checked below.
  ASSERT_EQ(m_.Rename(own_, "fs:/~0x0109e3c2/test/d/new", "fs:/~0x0109e3c2/test/moved"), SUCCESS);
  EXPECT_EQ(m_.GroupOf("fs:/~0x0109e3c2/test/moved"), std::optional<uint32_t>(kGroup));
  EXPECT_EQ(Reservation(kGroup).used, kBlock);

  // Moving a file between groups moves its bytes.
  ASSERT_EQ(m_.SetReservation(own_, "fs:/", kBlock, kGroup2), SUCCESS);
  ASSERT_EQ(m_.SetGroup(own_, "fs:/~0x0109e3c2/test/moved", kGroup2), SUCCESS);
  EXPECT_EQ(Reservation(kGroup).used, 0u);
  EXPECT_EQ(Reservation(kGroup2).used, kBlock);
}

TEST_F(FsModelTest, TruncateAndQuota) {
  ASSERT_EQ(m_.AddDir("fs:/~0x0109e3c2/test/q", kGroup), true);
  FsModel::Handle h;
  ASSERT_EQ(m_.Open(own_, "fs:/~0x0109e3c2/test/q/f", "crw", &h), SUCCESS);
  std::string data(3 * kBlock, 'z');
  uint32_t got = 0;
  ASSERT_EQ(m_.Write(h, data.data(), static_cast<uint32_t>(data.size()), &got), SUCCESS);
  // 4095 bytes still take one whole block, so used falls from three blocks to one and not to the
  // file's size.
  ASSERT_EQ(m_.Truncate(h, kBlock - 1), SUCCESS);
  EXPECT_EQ(Reservation(kGroup).used, kBlock);
  FSStat st = {};
  ASSERT_EQ(m_.FileStat(h, &st), SUCCESS);
  EXPECT_EQ(st.size, kBlock - 1u);

  ASSERT_EQ(m_.SetQuota(own_, "fs:/", 2 * kBlock, kGroup), SUCCESS);
  uint64_t quota = 0;
  uint64_t used = 0;
  ASSERT_EQ(m_.GetQuota(own_, "fs:/", &quota, &used, kGroup), SUCCESS);
  EXPECT_EQ(quota, 2u * kBlock);
  EXPECT_EQ(used, kBlock);
  FsModel::Handle tail;
  ASSERT_EQ(m_.Open(own_, "fs:/~0x0109e3c2/test/q/f", "rwa", &tail), SUCCESS);
  // The file would grow from 4095 to 16383 bytes, past the quota of 8192, although the device has
  // plenty of free blocks. The refusal must leave the size alone, or the exact fit below would
  // fail.
  EXPECT_EQ(m_.Write(tail, data.data(), static_cast<uint32_t>(data.size()), &got), EFSFULL);
  EXPECT_EQ(got, 0u);
  // 4095 + 4097 = 8192, exactly the quota: reaching it is allowed, passing it is not.
  ASSERT_EQ(m_.Write(tail, data.data(), kBlock + 1, &got), SUCCESS);  // the quota's two blocks
  // h and tail share one node, so truncating through h works on the size that tail has just
  // written. Growing by truncate meets the same quota check as a write.
  EXPECT_EQ(m_.Truncate(h, 5 * kBlock), EFSFULL);
  // A quota reserves no blocks, so unlike a limit it may be far larger than the device.
  EXPECT_EQ(m_.SetQuota(own_, "fs:/", UINT64_MAX, kGroup), SUCCESS);
}

// Three separate checks are told apart by leaving out one privilege at a time: the one for a
// group's limit and quota, the one for membership of the group, and the one for the class folder
// in the path.
TEST_F(FsModelTest, PrivilegesGuardGroupsLimitsAndClassFolders) {
  const char* path = "fs:/~0x0109e3c2/test/p";
  WriteFile(path, 1);
  // Holds the group's own privilege but not its limit privilege: enough to move a file into the
  // group, not to change the group's limit or quota.
  Privileges reduced = {0x0102F2AAu, 0x0109E3C2u, kGroup};
  EXPECT_EQ(m_.SetReservation(reduced, "fs:/", kBlock, kGroup), EPRIVLEVEL);
  EXPECT_EQ(m_.SetQuota(reduced, "fs:/", kBlock, kGroup), EPRIVLEVEL);
  EXPECT_EQ(m_.SetGroup(reduced, path, kGroup), SUCCESS);
  Privileges fewer = {0x0102F2AAu, 0x0109E3C2u};
  EXPECT_EQ(m_.SetGroup(fewer, path, 0), EPRIVLEVEL);  // leaving the group needs it too
  EXPECT_EQ(m_.SetGroup(own_, path, 0x0108EFA5u), EPRIVLEVEL);
  // Refused even with the full privileges, since group 0 stands for "no group" and has no limit to
  // set.
  EXPECT_EQ(m_.SetReservation(own_, "fs:/", kBlock, 0), EPRIVLEVEL);
  FSStat st = {};
  EXPECT_EQ(m_.Stat(Privileges{0x0102F2AAu}, path, &st), EPRIVLEVEL);
  // The file is in kGroup by now, yet reading its status needs only the class folder's privilege,
  // not the group's.
  EXPECT_EQ(m_.Stat(fewer, path, &st), SUCCESS);
}

TEST_F(FsModelTest, PathsAndDirectoryListings) {
  FSStat st = {};
  EXPECT_EQ(m_.Stat(own_, "fs:/~0x0109e3c2/test/none", &st), EFILENOEXISTS);
  m_.SetAbsentCode(EDIRNOEXISTS);
  EXPECT_EQ(m_.Stat(own_, "fs:/~0x0109e3c2/test/none", &st), EDIRNOEXISTS);
  m_.SetAbsentCode(EFILENOEXISTS);
  EXPECT_EQ(m_.Stat(own_, "fs:/~0x0109e3c2/../x", &st), EBADFILENAME);
  EXPECT_EQ(m_.Stat(own_, "other:/x", &st), EBADFILENAME);

  // Creating a file makes its missing directories (the device does so for class folders).
  WriteFile("fs:/~0x0109e3c2/test/a/b/c", 3);
  EXPECT_TRUE(m_.IsDir("fs:/~0x0109e3c2/test/a/b"));
  EXPECT_EQ(m_.RmDir(own_, "fs:/~0x0109e3c2/test/a"), EDIRNOTEMPTY);
  EXPECT_EQ(m_.Unlink(own_, "fs:/~0x0109e3c2/test/a"), EBADFILE);
  EXPECT_EQ(m_.MkDir(own_, "fs:/~0x0109e3c2/test/a"), EFILEEXISTS);
  m_.SetCreateParents(false);
  EXPECT_EQ(m_.MkDir(own_, "fs:/~0x0109e3c2/test/x/y"), EDIRNOEXISTS);
  m_.SetCreateParents(true);

  WriteFile("fs:/~0x0109e3c2/test/a/second", 1);
  FsModel::Handle d;
  // The listing is 14 bytes: 2 for ".", 3 for "..", 2 for "b" and 7 for "second", zero bytes
  // included. Only direct entries appear, so "c" inside "b" does not.
  ASSERT_EQ(m_.Open(own_, "fs:/~0x0109e3c2/test/a", "D", &d), SUCCESS);
  char buf[7];
  std::string stream;
  uint32_t got = 0;
  // Only a read shorter than the buffer marks the end. Here two reads return 7 bytes each, so a
  // third one returning 0 is needed to stop.
  do {
    ASSERT_EQ(m_.Read(d, buf, sizeof buf, &got), SUCCESS);
    stream.append(buf, got);
  } while (got == sizeof buf);
  // The explicit length keeps the embedded zero bytes; without it the expected string would end
  // after the first ".".
  EXPECT_EQ(stream, std::string(".\0..\0b\0second\0", 14));
  EXPECT_EQ(m_.Open(own_, "fs:/~0x0109e3c2/test/a/second", "D", &d), EBADFILE);
}

TEST_F(FsModelTest, TheScriptAnswersCallsAndShortensWrites) {
  // The count runs over SetGroup calls from here on: the first passes, the second is answered by
  // the rule, and the third passes again because the rule covers one call.
  m_.FailCall(Op::kSetGroup, EUNSUPPORTED, 2);
  WriteFile("fs:/~0x0109e3c2/test/s", 1);
  EXPECT_EQ(m_.SetGroup(own_, "fs:/~0x0109e3c2/test/s", kGroup), SUCCESS);
  EXPECT_EQ(m_.SetGroup(own_, "fs:/~0x0109e3c2/test/s", 0), EUNSUPPORTED);
  EXPECT_EQ(m_.GroupOf("fs:/~0x0109e3c2/test/s"), std::optional<uint32_t>(kGroup));  // no effect
  EXPECT_EQ(m_.SetGroup(own_, "fs:/~0x0109e3c2/test/s", 0), SUCCESS);

  m_.FailCall(Op::kUnlink, EFILENOEXISTS, 1, -1);
  EXPECT_EQ(m_.Unlink(own_, "fs:/~0x0109e3c2/test/s"), EFILENOEXISTS);
  EXPECT_EQ(m_.Unlink(own_, "fs:/~0x0109e3c2/test/s"), EFILENOEXISTS);
  EXPECT_TRUE(m_.Exists("fs:/~0x0109e3c2/test/s"));
  m_.ClearScript();

  // Counting starts now, so the write made by WriteFile above is not included and the second write
  // below is the one cut to 3 bytes.
  m_.ShortWrite(2, 3);
  FsModel::Handle h;
  ASSERT_EQ(m_.Open(own_, "fs:/~0x0109e3c2/test/s", "rw", &h), SUCCESS);
  uint32_t got = 0;
  EXPECT_EQ(m_.Write(h, "12345678", 8, &got), SUCCESS);
  EXPECT_EQ(got, 8u);
  EXPECT_EQ(m_.Write(h, "12345678", 8, &got), SUCCESS);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(m_.Write(h, "12345678", 8, &got), SUCCESS);
  EXPECT_EQ(got, 8u);
  // The position moves by the bytes really written: the third write starts at 8 + 3 = 11, giving
  // 19 bytes. The first write replaced the single byte the file already had.
  EXPECT_EQ(m_.FileContent("fs:/~0x0109e3c2/test/s"),
            std::optional<std::string>("1234567812312345678"));

  m_.SetReservationSupported(false);
  uint32_t gid = 0;
  EXPECT_EQ(m_.GetGroup(own_, "fs:/~0x0109e3c2/test/s", &gid), EUNSUPPORTED);
  // A call refused because reservation is unsupported is still recorded, with the answer it gave.
  EXPECT_EQ(m_.CountCalls(Op::kGetGroup), 1u);
  EXPECT_EQ(m_.calls().back().result, EUNSUPPORTED);
}

// A rule with result 0 is a port that answers success and does nothing: no change on the device
// and no output written, whatever the operation.
TEST_F(FsModelTest, AScriptedZeroAnswersSuccessAndDoesNothingElse) {
  const std::string file = "fs:/~0x0109e3c2/test/f";
  ASSERT_TRUE(m_.AddFile(file, "abc"));
  // The limit must be non-zero beforehand, or the case that sets it to 0 could not tell an ignored
  // call from one that worked.
  ASSERT_EQ(m_.SetReservation(own_, "fs:/", kBlock, kGroup), SUCCESS);
  struct Case {
    Op op;
    std::function<int(FsModel&, const Privileges&)> call;
    std::function<bool(FsModel&)> unchanged;
  };
  // The cases run in order on one model and share one file, so each relies on those before it
  // having changed nothing: a real Unlink or Rename would break the later ones.
  const Case cases[] = {
      {Op::kMkDir, [](FsModel& m, const Privileges& p) { return m.MkDir(p, "fs:/new"); },
       [](FsModel& m) { return !m.Exists("fs:/new"); }},
      {Op::kUnlink, [&](FsModel& m, const Privileges& p) { return m.Unlink(p, file.c_str()); },
       [&](FsModel& m) { return m.Exists(file); }},
      {Op::kRename,
       [&](FsModel& m, const Privileges& p) { return m.Rename(p, file.c_str(), "fs:/moved"); },
       [&](FsModel& m) { return m.Exists(file) && !m.Exists("fs:/moved"); }},
      {Op::kSetGroup,
       [&](FsModel& m, const Privileges& p) { return m.SetGroup(p, file.c_str(), kGroup); },
       [&](FsModel& m) { return m.GroupOf(file) == std::optional<uint32_t>(0); }},
      {Op::kSetReservation,
       [](FsModel& m, const Privileges& p) { return m.SetReservation(p, "fs:/", 0, kGroup); },
       [](FsModel& m) { return m.Group(kGroup).limit == kBlock; }},
      {Op::kSetQuota,
       [](FsModel& m, const Privileges& p) { return m.SetQuota(p, "fs:/", 8192, kGroup); },
       [](FsModel& m) { return m.Group(kGroup).quota == 0; }},
      {Op::kGetReservation,
       [](FsModel& m, const Privileges& p) {
         uint64_t limit = 77;
         uint64_t used = 77;
         int r = m.GetReservation(p, "fs:/", &limit, &used, kGroup);
         // 77 differs from the true answers (limit 4096, used 0), so any write to the outputs
         // shows. It is reported as -1, which cannot pass for SUCCESS.
         return limit == 77 && used == 77 ? r : -1;  // the outputs stay as they were
       },
       [](FsModel&) { return true; }},
      {Op::kGetGroup,
       [&](FsModel& m, const Privileges& p) {
         uint32_t gid = 77;
         int r = m.GetGroup(p, file.c_str(), &gid);
         return gid == 77 ? r : -1;
       },
       [](FsModel&) { return true; }},
      {Op::kWrite,
       [&](FsModel& m, const Privileges& p) {
         FsModel::Handle h;
         if (m.Open(p, file.c_str(), "rw", &h) != SUCCESS) return -1;
         uint32_t got = 77;
         int r = m.Write(h, "xyz!", 4, &got);
         // The count is the exception among the outputs: it starts at 77 and must come back as 0,
         // so a caller is not told that bytes were written.
         return got == 0 ? r : -1;
       },
       [&](FsModel& m) { return m.FileContent(file) == std::optional<std::string>("abc"); }},
      {Op::kTruncate,
       [&](FsModel& m, const Privileges& p) {
         FsModel::Handle h;
         if (m.Open(p, file.c_str(), "rw", &h) != SUCCESS) return -1;
         return m.Truncate(h, 1);
       },
       [&](FsModel& m) { return m.FileContent(file) == std::optional<std::string>("abc"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(OpName(c.op));
    m_.faults().Fail(c.op, 0);
    EXPECT_EQ(c.call(m_, own_), SUCCESS);
    EXPECT_EQ(m_.faults().Fired(c.op), 1u);
    EXPECT_TRUE(c.unchanged(m_));
    // The call under test must be the last one recorded, even where an Open came first; the checks
    // in unchanged are not recorded and cannot disturb this.
    EXPECT_EQ(m_.calls().back().op, c.op);
  }
  EXPECT_TRUE(m_.faults().Unfired().empty());
}

// A NoEffect rule answers for calls that pass the operation's own checks (path, privileges,
// space): a call refused before that neither counts nor spends the rule.
TEST_F(FsModelTest, NoEffectCountsOnlyCallsThatPassTheirChecks) {
  m_.IgnoreCall(Op::kSetReservation);
  const Privileges none;
  EXPECT_EQ(m_.SetReservation(none, "fs:/", kBlock, kGroup), EPRIVLEVEL);
  EXPECT_EQ(m_.SetReservation(own_, "fs:/absent", kBlock, kGroup), EFILENOEXISTS);
  // The rule is counted under NoEffect, not under SetReservation, so that is the operation to ask
  // about.
  EXPECT_EQ(m_.faults().Fired(Op::kNoEffect), 0u);
  EXPECT_EQ(m_.SetReservation(own_, "fs:/", kBlock, kGroup), SUCCESS);
  EXPECT_EQ(m_.faults().Fired(Op::kNoEffect), 1u);
  EXPECT_EQ(m_.Group(kGroup).limit, 0u);
  // The rule covered a single call and is spent, so the same request now takes effect.
  EXPECT_EQ(m_.SetReservation(own_, "fs:/", kBlock, kGroup), SUCCESS);
  EXPECT_EQ(m_.Group(kGroup).limit, kBlock);
}

// The kit's call log holds the same calls, readable, for the host to write and scenarios to check.
TEST_F(FsModelTest, TheCallLogNamesPathsValuesAndGroups) {
  ASSERT_EQ(m_.SetReservation(own_, "fs:/", kBlock, kGroup), SUCCESS);
  EXPECT_EQ(m_.Unlink(own_, "fs:/none"), EFILENOEXISTS);
  const auto& log = m_.callLog().calls();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(m_.callLog().Text(),
            "0 SetReservation fs:/ value=4096 gid=0x0108efa4 -> 0\n0 Unlink fs:/none -> 257\n");
  m_.ClearCalls();
  EXPECT_TRUE(m_.callLog().calls().empty());
}

// A device reset keeps what a restart keeps and loses the rest: here the blocks a broken port
// left charged to a group after moving a file out of it.
TEST_F(FsModelTest, AResetKeepsFilesGroupsAndLimitsAndLosesWhatARestartLoses) {
  const std::string file = "fs:/~0x0109e3c2/test/moved";
  ASSERT_EQ(m_.SetReservation(own_, "fs:/", 2 * kBlock, kGroup), SUCCESS);
  ASSERT_TRUE(m_.AddFile(file, "abc", kGroup));
  m_.SetKeepBlocksOnMove();
  ASSERT_EQ(m_.SetGroup(own_, file.c_str(), 0), SUCCESS);
  // used adds the blocks left behind by the move to those of the group's present files: 1 + 0
  // here. The file itself also takes a block outside the group.
  EXPECT_EQ(m_.Group(kGroup).used, kBlock);  // charged though the file left
  m_.Reset();
  EXPECT_EQ(m_.Group(kGroup).used, 0u);
  EXPECT_EQ(m_.Group(kGroup).limit, 2 * kBlock);
  EXPECT_EQ(m_.FileContent(file), std::optional<std::string>("abc"));
  EXPECT_EQ(m_.GroupOf(file), std::optional<uint32_t>(0));
  EXPECT_TRUE(m_.IsDir("fs:/~0x0109e3c2/test"));
}

TEST(FsModelStateTest, NodesGroupsAndLimitsSurviveARestart) {
  // The process ID keeps test runs at the same time from sharing a state file; removing any
  // leftover file makes the first model start empty.
  std::string dir = ::testing::TempDir() + "fsmodel_state_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::string state = dir + "/model.state";
  std::filesystem::remove(state);
  Privileges own = FsModel::DefaultPrivileges();
  {
    FsModel m(Geometry{512, 100, 0}, state);
    EXPECT_FALSE(m.loadedFromState());
    ASSERT_TRUE(m.AddFile("fs:/~0x0109e3c2/test/ResetTestFile", std::string(2050, 'q'), kGroup));
    ASSERT_TRUE(m.AddFile("fs:/~0x0109e3c2/test/TestConditions", "2560"));
    ASSERT_EQ(m.SetReservation(own, "fs:/", 4096, kGroup), SUCCESS);
    ASSERT_EQ(m.SetQuota(own, "fs:/", 9000, kGroup), SUCCESS);
  }
  {
    // The first model's destructor wrote the state at the end of its scope. The geometry is not
    // part of that state, so it has to be given again for the block counts to agree.
    FsModel m(Geometry{512, 100, 0}, state);
    ASSERT_TRUE(m.loadedFromState());
    EXPECT_EQ(m.FileContent("fs:/~0x0109e3c2/test/ResetTestFile")->size(), 2050u);
    EXPECT_EQ(m.GroupOf("fs:/~0x0109e3c2/test/ResetTestFile"), std::optional<uint32_t>(kGroup));
    EXPECT_EQ(m.FileContent("fs:/~0x0109e3c2/test/TestConditions"),
              std::optional<std::string>("2560"));
    EXPECT_TRUE(m.IsDir("fs:/~0x0109e3c2/test"));
    GroupState g = m.Group(kGroup);
    EXPECT_EQ(g.limit, 4096u);
    EXPECT_EQ(g.quota, 9000u);
    // The usage follows from the restored file: 2050 bytes in 512-byte blocks take 5. The limit of
    // 4096 bytes, 8 blocks, does not enter into used.
    EXPECT_EQ(g.used, 5u * 512);
  }
  // A damaged state file is ignored rather than half read.
  {
    // No model may be alive while the file is damaged, since its destructor would write a good
    // state over it. "r+b" changes a byte in place without emptying the file.
    std::FILE* f = std::fopen(state.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 20, SEEK_SET);
    std::fputc(0x7F, f);
    std::fclose(f);
    // Closing the file first puts the changed byte on disk before the cut. 40 bytes cannot hold
    // even the 2050 bytes of the first file's content.
    std::filesystem::resize_file(state, 40);
    FsModel m(Geometry{512, 100, 0}, state);
    EXPECT_FALSE(m.loadedFromState());
  }
  // Has to follow the last model's scope, because that model's destructor writes the state file
  // once more.
  std::filesystem::remove_all(dir);
}

TEST(FsModelStateTest, MetaDataBlocksAreChargedToGroupedFiles) {
  FsModel m(Geometry{4096, 100, 3});
  Privileges own = FsModel::DefaultPrivileges();
  ASSERT_TRUE(m.AddFile("fs:/~0x0109e3c2/a", "x", kGroup));
  ASSERT_TRUE(m.AddFile("fs:/~0x0109e3c2/b", "x"));
  // The one-byte grouped file takes 1 data block and 3 meta-data blocks, the other file just 1, so
  // 100 - 4 - 1 = 95 blocks remain.
  EXPECT_EQ(m.Group(kGroup).used, 4u * 4096);
  EXPECT_EQ(m.AvailableBlocks(), 95u);
  ASSERT_EQ(m.SetReservation(own, "fs:/", 10 * 4096, kGroup), SUCCESS);
  // Meta-data blocks fit inside the reservation: the group occupies max(10, 4) = 10 blocks,
  // leaving 100 - 10 - 1 = 89.
  EXPECT_EQ(m.AvailableBlocks(), 89u);
}

// Opens path (creating it) and writes chunks of n bytes until the file system refuses one.
uint64_t FillUntilRefused(FsModel& m, const char* path, uint32_t n) {
  // The loop below ends only when a write answers something other than SUCCESS, so the model must
  // not be scripted with SetFullWritesWriteNothing.
  FsModel::Handle h;
  EXPECT_EQ(m.Open(FsModel::DefaultPrivileges(), path, "rwc", &h), SUCCESS);
  std::string chunk(n, 'f');
  uint64_t total = 0;
  uint32_t got = 0;
  while (m.Write(h, chunk.data(), n, &got) == SUCCESS) total += got;
  return total;
}

TEST(FsModelStateTest, AFullFileSystemKeepsAGroupedFileInItsGroupWhateverItsMetaDataBlocks) {
  // 12 meta-data blocks: taking the 6-block file out of its group would free 18 blocks of the
  // group for 6 outside it; the file still needs 6 blocks the full unreserved portion lacks.
  FsModel m(Geometry{4096, 200, 12});
  Privileges own = FsModel::DefaultPrivileges();
  const char* p = "fs:/~0x0109e3c2/test/Reserved7";
  ASSERT_TRUE(m.AddFile(p, std::string(6 * 4096, 'r'), kGroup));
  ASSERT_EQ(m.SetReservation(own, "fs:/", 5 * 4096, kGroup), SUCCESS);
  EXPECT_EQ(m.Group(kGroup).used, 18u * 4096);
  // The group occupies its 18 used blocks, not the 5 reserved, so this file takes the other 182.
  // Unlinking it later returns far more than the 6 blocks the move needs.
  FillUntilRefused(m, "fs:/~0x0109e3c2/test/Unreserved7", 4096);
  EXPECT_EQ(m.AvailableBlocks(), 0u);
  EXPECT_EQ(m.SetGroup(own, p, 0), EFSFULL);
  EXPECT_EQ(m.GroupOf(p), std::optional<uint32_t>(kGroup));
  // With room for its data blocks the file leaves the group.
  ASSERT_EQ(m.Unlink(own, "fs:/~0x0109e3c2/test/Unreserved7"), SUCCESS);
  EXPECT_EQ(m.SetGroup(own, p, 0), SUCCESS);
  EXPECT_EQ(m.GroupOf(p), std::optional<uint32_t>(0u));
}

TEST(FsModelStateTest, ADeviceLargerThanMemoryCountsSizesButKeepsOnlyTheFirstBytes) {
  // 2 million blocks of 4096 bytes (about 7.6 GiB).
  FsModel m(Geometry{4096, 2000000, 0});
  Privileges own = FsModel::DefaultPrivileges();
  const char* p = "fs:/~0x0109e3c2/big";
  FsModel::Handle h;
  ASSERT_EQ(m.Open(own, p, "rwc", &h), SUCCESS);
  std::string chunk(8 << 20, 'b');
  uint32_t got = 0;
  // The total passes 4 GiB on purpose: a size or position held in 32 bits would wrap and show 1
  // GiB instead of 5.
  for (int i = 0; i < 640; ++i) {  // 5 GiB
    ASSERT_EQ(m.Write(h, chunk.data(), static_cast<uint32_t>(chunk.size()), &got), SUCCESS);
  }
  FSStat st = {};
  ASSERT_EQ(m.FileStat(h, &st), SUCCESS);
  EXPECT_EQ(st.size, 5ull << 30);
  EXPECT_EQ(m.AvailableBlocks(), 2000000u - (5ull << 30) / 4096);
  EXPECT_EQ(m.FileContent(p)->size(), kKeptBytes);
  // Bytes past what is kept read back as zero bytes.
  FsModel::Handle r;
  ASSERT_EQ(m.Open(own, p, "r", &r), SUCCESS);
  // Filled with 'x' so that zero bytes really written by Read can be told from bytes it left
  // untouched.
  std::string buf(kKeptBytes + 8, 'x');
  ASSERT_EQ(m.Read(r, buf.data(), static_cast<uint32_t>(buf.size()), &got), SUCCESS);
  EXPECT_EQ(got, buf.size());
  EXPECT_EQ(buf[kKeptBytes - 1], 'b');
  EXPECT_EQ(buf.substr(kKeptBytes), std::string(8, '\0'));
}

TEST(FsModelStateTest, ZeroByteBlocksHoldNoDataAndNoLimit) {
  // Every size-to-blocks conversion has to handle this block size before dividing by it.
  FsModel m(Geometry{0, 100, 0});
  Privileges own = FsModel::DefaultPrivileges();
  FSStatVFS vfs = {};
  ASSERT_EQ(m.StatVFS(own, "fs:/", &vfs), SUCCESS);
  EXPECT_EQ(vfs.blockSize, 0u);
  FsModel::Handle h;
  ASSERT_EQ(m.Open(own, "fs:/~0x0109e3c2/f", "rwc", &h), SUCCESS);
  uint32_t got = 7;
  EXPECT_EQ(m.Write(h, "x", 1, &got), EFSFULL);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(m.Truncate(h, 1), EFSFULL);
  EXPECT_EQ(m.SetReservation(own, "fs:/", 4096, kGroup), EFSFULL);
  EXPECT_EQ(m.SetReservation(own, "fs:/", 0, kGroup), SUCCESS);
  // Works because the refused write and truncate left the file empty, so it needs no block in its
  // new group.
  EXPECT_EQ(m.SetGroup(own, "fs:/~0x0109e3c2/f", kGroup), SUCCESS);
}

}  // namespace
}  // namespace fsreserve
