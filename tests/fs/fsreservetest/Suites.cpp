// The five test-suite components: creation, Init and Cleanup against the test runner, the test
// directory kept fresh between runs, and the recursive removal that clears it.
#include "Suites.h"

#include "Cases.h"
#include "TextLib.h"

namespace fsr {

namespace {

constexpr int kNameBufferSize = 2048;
constexpr uint32_t kNameReadMax = kNameBufferSize - 1;
constexpr int kChildPathSize = 128;

// ---- Shared parts of every component ----

uint32_t Suite_AddRef(ITestSuite* po) { return static_cast<uint32_t>(++AsSuite(po)->count); }

uint32_t Suite_Release(ITestSuite* po) {
  SuiteObject* self = AsSuite(po);
  if (--self->count != 0) return static_cast<uint32_t>(self->count);
  IEnvironment* env = self->env;
  IENV_AddRef(env);
  self->iface.pvt->Cleanup(po);
  if (self->env != nullptr) {
    IENV_Release(self->env);
    self->env = nullptr;
  }
  void* block = self;
  IENV_Realloc(env, 0, &block);
  IENV_Release(env);
  return 0;
}

int Suite_QueryInterface(ITestSuite* po, uint32_t iid, void** out) {
  if (iid == KIVIID_IQI || iid == KIVIID_ITESTSUITE) {
    *out = po;
    Suite_AddRef(po);
    return 0;
  }
  *out = nullptr;
  return 20;
}

int CreateFileSystem(SuiteObject* self) {
  void* got = nullptr;
  int err = IENV_CreateInstance(self->env, KIVCLSID_FILESYSTEM2, &got);
  if (err == 0 && got == nullptr) err = 1;
  if (err == 0) self->fs = static_cast<IFileSystem2*>(got);
  return err;
}

void ReleaseFileSystem(SuiteObject* self) {
  if (IFileSystem2* fs = self->fs) {
    self->fs = nullptr;
    IFILESYSTEM2_Release(fs);
  }
}

int SharedCleanup(ITestSuite* po) {
  SuiteObject* self = AsSuite(po);
  if (self->fs != nullptr) {
    RemoveTestDir(self);
    ReleaseFileSystem(self);
  }
  return 0;
}

int SharedInit(ITestSuite* po, ITestRunner* runner, const TestCaseEntry* table) {
  SuiteObject* self = AsSuite(po);
  self->runner = runner;
  int err = CreateFileSystem(self);
  if (err != 0) {
    SharedCleanup(po);
    return err;
  }
  if (!RecreateTestDir(self)) return 0;  // no test directory: the component offers no cases
  err = ITESTRUNNER_Register(runner, table);
  if (err != 0) {
    SharedCleanup(po);
    return err;
  }
  return 0;
}

// ---- FSReserveTest, FSReserveMultiGroup, FSReserveFullFS ----

const char* FSReserveTest_GetName(ITestSuite*) { return "FSReserveTest"; }
int FSReserveTest_Init(ITestSuite* po, ITestRunner* runner) {
  return SharedInit(po, runner, kFSReserveTestCases);
}

const char* FSReserveMultiGroup_GetName(ITestSuite*) { return "FSReserveMultiGroup"; }
int FSReserveMultiGroup_Init(ITestSuite* po, ITestRunner* runner) {
  return SharedInit(po, runner, kFSReserveMultiGroupCases);
}

const char* FSReserveFullFS_GetName(ITestSuite*) { return "FSReserveFullFS"; }
int FSReserveFullFS_Init(ITestSuite* po, ITestRunner* runner) {
  return SharedInit(po, runner, kFSReserveFullFSCases);
}

// ---- FSReserveBeforeReset: makes the test directory fresh and leaves it for after the reset ----

const char* FSReserveBeforeReset_GetName(ITestSuite*) { return "FSReserveBeforeReset"; }

int FSReserveBeforeReset_Init(ITestSuite* po, ITestRunner* runner) {
  SuiteObject* self = AsSuite(po);
  self->runner = runner;
  int err = CreateFileSystem(self);
  if (err != 0) {
    ReleaseFileSystem(self);
    return err;
  }
  err = ITESTRUNNER_Register(runner, kFSReserveBeforeResetCases);
  if (err != 0) {
    ReleaseFileSystem(self);
    return err;
  }
  if (!RecreateTestDir(self)) {
    ReleaseFileSystem(self);
    return 1;
  }
  return 0;
}

int FSReserveBeforeReset_Cleanup(ITestSuite* po) {
  ReleaseFileSystem(AsSuite(po));
  return 0;
}

// ---- FSReserveAfterReset: checks the directory left before the reset, then removes it ----

const char* FSReserveAfterReset_GetName(ITestSuite*) { return "FSReserveAfterReset"; }

int FSReserveAfterReset_Init(ITestSuite* po, ITestRunner* runner) {
  SuiteObject* self = AsSuite(po);
  self->runner = runner;
  int err = CreateFileSystem(self);
  if (err == 0) err = ITESTRUNNER_Register(runner, kFSReserveAfterResetCases);
  if (err != 0 && self->fs != nullptr) {
    RemoveTestDir(self);
    ReleaseFileSystem(self);
  }
  return err;
}

constexpr ITestSuiteVtbl kFSReserveTestVtbl = {Suite_AddRef,         Suite_Release,
                                               Suite_QueryInterface, FSReserveTest_GetName,
                                               FSReserveTest_Init,   SharedCleanup};
constexpr ITestSuiteVtbl kFSReserveMultiGroupVtbl = {Suite_AddRef,
                                                     Suite_Release,
                                                     Suite_QueryInterface,
                                                     FSReserveMultiGroup_GetName,
                                                     FSReserveMultiGroup_Init,
                                                     SharedCleanup};
constexpr ITestSuiteVtbl kFSReserveFullFSVtbl = {Suite_AddRef,         Suite_Release,
                                                 Suite_QueryInterface, FSReserveFullFS_GetName,
                                                 FSReserveFullFS_Init, SharedCleanup};
constexpr ITestSuiteVtbl kFSReserveBeforeResetVtbl = {Suite_AddRef,
                                                      Suite_Release,
                                                      Suite_QueryInterface,
                                                      FSReserveBeforeReset_GetName,
                                                      FSReserveBeforeReset_Init,
                                                      FSReserveBeforeReset_Cleanup};
constexpr ITestSuiteVtbl kFSReserveAfterResetVtbl = {Suite_AddRef,
                                                     Suite_Release,
                                                     Suite_QueryInterface,
                                                     FSReserveAfterReset_GetName,
                                                     FSReserveAfterReset_Init,
                                                     SharedCleanup};

int NewSuite(IEnvironment* env, const ITestSuiteVtbl* table, void** out) {
  void* block = nullptr;
  int err = IENV_Realloc(env, sizeof(SuiteObject), &block);
  if (err != 0 || block == nullptr) {
    if (block != nullptr) IENV_Realloc(env, 0, &block);
    return err != 0 ? err : 2;
  }
  SuiteObject* self = static_cast<SuiteObject*>(block);
  self->iface.pvt = table;
  self->count = 1;
  self->env = env;
  IENV_AddRef(env);
  *out = &self->iface;
  return 0;
}

}  // namespace

int NewFSReserveTest(IEnvironment* env, uint32_t, void** out) {
  return NewSuite(env, &kFSReserveTestVtbl, out);
}
int NewFSReserveMultiGroup(IEnvironment* env, uint32_t, void** out) {
  return NewSuite(env, &kFSReserveMultiGroupVtbl, out);
}
int NewFSReserveFullFS(IEnvironment* env, uint32_t, void** out) {
  return NewSuite(env, &kFSReserveFullFSVtbl, out);
}
int NewFSReserveBeforeReset(IEnvironment* env, uint32_t, void** out) {
  return NewSuite(env, &kFSReserveBeforeResetVtbl, out);
}
int NewFSReserveAfterReset(IEnvironment* env, uint32_t, void** out) {
  return NewSuite(env, &kFSReserveAfterResetVtbl, out);
}

void RunnerPrintf(ITestRunner* runner, const char* format, ...) {
  if (runner == nullptr) return;
  va_list ap;
  va_start(ap, format);
  ITESTRUNNER_Print(runner, format, ap);
  va_end(ap);
}

int ReportVerdict(SuiteObject* suite, int verdict) {
  return ITESTRUNNER_Report(suite->runner, verdict);
}

namespace {

// Walks the entry names of a directory read in pieces of at most kNameReadMax bytes. A name cut
// at the end of one read is moved to the start of the buffer and completed by the next read.
class NameReader {
 public:
  NameReader(IFSFile* dir, char* buffer) : dir_(dir), buffer_(buffer) {}

  // First read; false when it fails.
  bool Start() {
    uint32_t got = 0;
    if (IFSFILE_Read(dir_, buffer_, kNameReadMax, &got) != 0) return false;
    if (got > kNameReadMax) got = kNameReadMax;
    unread_ = got;
    more_ = got == kNameReadMax;
    cursor_ = buffer_;
    name_ = Take();
    return true;
  }

  // The current name, refilling the buffer first when it was the last of a full read.
  const char* Current() {
    if (unread_ == 0 && more_) Refill();
    return name_;
  }

  void Next() { name_ = Take(); }

 private:
  char* Take() {
    if (unread_ == 0) return nullptr;
    char* start = cursor_;
    while (unread_ > 0 && *cursor_ != '\0') {
      ++cursor_;
      --unread_;
    }
    if (unread_ > 0) {  // step over the name's zero byte
      ++cursor_;
      --unread_;
    }
    return start;
  }

  void Refill() {
    uint32_t moved = 0;
    if (name_ != nullptr) {
      moved = static_cast<uint32_t>(cursor_ - name_);
      for (uint32_t i = 0; i < moved; ++i) buffer_[i] = name_[i];
    }
    buffer_[moved] = '\0';
    uint32_t room = kNameReadMax - moved;
    uint32_t got = 0;
    bool ok = room > 0 && IFSFILE_Read(dir_, buffer_ + moved, room, &got) == 0;
    if (!ok) got = 0;
    if (got > room) got = room;
    unread_ = moved + got;
    // A name that fills the whole buffer can never be completed: stop reading rather than loop.
    more_ = ok && unread_ == kNameReadMax;
    cursor_ = buffer_;
    name_ = Take();
  }

  IFSFile* dir_;
  char* buffer_;
  char* cursor_ = nullptr;
  char* name_ = nullptr;
  uint32_t unread_ = 0;
  bool more_ = false;
};

}  // namespace

int RemoveDirRecursive(SuiteObject* suite, const char* path) {
  IFileSystem2* fs = suite->fs;
  FSStat st = {};
  int err = IFILESYSTEM2_Stat(fs, path, &st);
  if (err == 257) return 0;
  if (err != 0) {
    RunnerPrintf(suite->runner, "Stat: %s (%d)", path, err);
    return err;
  }
  IFSFile* dir = nullptr;
  err = IFILESYSTEM2_Open(fs, path, "D", &dir);
  if (err != 0) return err;
  if (dir == nullptr) return 1;

  void* block = nullptr;
  if (IENV_Realloc(suite->env, kNameBufferSize, &block) == 0 && block != nullptr) {
    char* buffer = static_cast<char*>(block);
    buffer[kNameBufferSize - 1] = '\0';
    NameReader names(dir, buffer);
    if (names.Start()) {
      for (;;) {
        const char* name = names.Current();
        if (name == nullptr || *name == '\0') break;
        if (CompareText(name, ".") != 0 && CompareText(name, "..") != 0) {
          char child[kChildPathSize];
          CopyBounded(child, path, kChildPathSize);
          AppendBounded(child, "/", kChildPathSize);
          AppendBounded(child, name, kChildPathSize);
          FSStat cs = {};
          if (IFILESYSTEM2_Stat(fs, child, &cs) != 0) break;
          if (((cs.mode >> 12) & 0xFu) == 4u) {
            if (RemoveDirRecursive(suite, child) != 0) break;
          } else if (IFILESYSTEM2_Unlink(fs, child) != 0) {
            break;
          }
        }
        names.Next();
      }
    }
  }
  IFSFILE_Sync(dir);
  IFSFILE_Release(dir);
  if (block != nullptr) IENV_Realloc(suite->env, 0, &block);
  return IFILESYSTEM2_RmDir(fs, path);
}

int RemoveTestDir(SuiteObject* suite) {
  int err = RemoveDirRecursive(suite, TEST_ROOT);
  if (err != 0) {
    RunnerPrintf(suite->runner, "Unable to remove dir: %s (%d)", TEST_ROOT, err);
    return 0;
  }
  return 1;
}

int RecreateTestDir(SuiteObject* suite) {
  if (!RemoveTestDir(suite)) return 0;
  if (IFILESYSTEM2_MkDir(suite->fs, TEST_ROOT) != 0) {
    RunnerPrintf(suite->runner, "Unable to make dir: %s", TEST_ROOT);
    return 0;
  }
  return 1;
}

// ---- Case tables ----

const TestCaseEntry kFSReserveTestCases[] = {
    {"FSReserveTest_SetGroup1 (SetGroup. Add existing file to a reservation group)",
     FSReserveTest_SetGroup1},
    {"FSReserveTest_SetGroup2 (SetGroup. Add empty directory to a reservation group)",
     FSReserveTest_SetGroup2},
    {"FSReserveTest_SetGroup3 (SetGroup. Add nonempty directory to a reservation group)",
     FSReserveTest_SetGroup3},
    {"FSReserveTest_SetGroup4 (SetGroup. Remove a file from a reservation group)",
     FSReserveTest_SetGroup4},
    {"FSReserveTest_SetGroup5 (SetGroup. Truncate a file in a reservation group)",
     FSReserveTest_SetGroup5},
    {"FSReserveTest_SetGroup6 (SetGroup. Add a file to a reservation group with no priv)",
     FSReserveTest_SetGroup6},
    {"FSReserveTest_SetGroup7 (SetGroup. Add a non existing file to a reservation group)",
     FSReserveTest_SetGroup7},
    {"FSReserveTest_SetGroup8 (SetGroup. Add a file to a reservation group and rename the file)",
     FSReserveTest_SetGroup8},
    {"FSReserveTest_SetGroup9 (SetGroup. Add a file to a reservation group and delete the file) ",
     FSReserveTest_SetGroup9},
    {"FSReserveTest_SetGroup10 (SetGroup. Create new directoy and file in reserved area) ",
     FSReserveTest_SetGroup10},
    {"FSReserveTest_GetGroup1 (GetGroup. Get group of a file)", FSReserveTest_GetGroup1},
    {"FSReserveTest_GetGroup2 (GetGroup. Get group of a directory)", FSReserveTest_GetGroup2},
    {"FSReserveTest_GetGroup3 (GetGroup. Get group of existing file under directory)",
     FSReserveTest_GetGroup3},
    {"FSReserveTest_GetGroup4 (GetGroup. Get group of new file under directory)",
     FSReserveTest_GetGroup4},
    {"FSReserveTest_GetGroup5 (GetGroup. Get group of file removed from group)",
     FSReserveTest_GetGroup5},
    {"FSReserveTest_GetGroup6 (GetGroup. Get group of a non existing file)",
     FSReserveTest_GetGroup6},
    {"FSReserveTest_GetGroup7 (GetGroup. Get default group of a file)", FSReserveTest_GetGroup7},
    {"FSReserveTest_SetReservation1 (SetReservation. set up reservation limit)",
     FSReserveTest_SetReservation1},
    {"FSReserveTest_SetReservation2 (SetReservation. spillover, nonzero limit, existing file "
     "added to group)",
     FSReserveTest_SetReservation2},
    {"FSReserveTest_SetReservation2b (SetReservation. spillover, nonzero limit, new file created "
     "in group)",
     FSReserveTest_SetReservation2b},
    {"FSReserveTest_SetReservation3 (SetReservation. try to use reserved space for files outside "
     "reservation group)",
     FSReserveTest_SetReservation3},
    {"FSReserveTest_SetReservation4 (SetReservation. reserve more than total size)",
     FSReserveTest_SetReservation4},
    {"FSReserveTest_SetReservation5 (SetReservation. spillover - existing file added to group) ",
     FSReserveTest_SetReservation5},
    {"FSReserveTest_SetReservation5b (SetReservation. spillover - new file created in group) ",
     FSReserveTest_SetReservation5b},
    {"FSReserveTest_SetReservation6 (SetReservation. cross verify with StatVFS) ",
     FSReserveTest_SetReservation6},
    {"FSReserveTest_PrivilegeTest1 (SetReservation: no privileges)", FSReserveTest_PrivilegeTest1},
    {"FSReserveTest_PrivilegeTest2 (SetGroup: no privileges)", FSReserveTest_PrivilegeTest2},
    {"FSReserveTest_PrivilegeTest3 (SetReservation: group 0)", FSReserveTest_PrivilegeTest3},
    {"FSReserveTest_SetQuota1 (SetQuota. set up quota limit)", FSReserveTest_SetQuota1},
    {"FSReserveTest_SetQuota2 (SetQuota. set quota limit to a value larger than total size)",
     FSReserveTest_SetQuota2},
    {nullptr, nullptr},
};

const TestCaseEntry kFSReserveMultiGroupCases[] = {
    {"FSReserveTest_SetReservationMultiple1 (SetReservation, multiple groups)",
     FSReserveTest_SetReservationMultiple1},
    {"FSReserveTest_SetReservationMultiple2 (SetReservation, multiple groups - adversarial)",
     FSReserveTest_SetReservationMultiple2},
    {"FSReserveTest_SetReservationMultiple3 (SetReservation, multiple groups - resizing "
     "reservation limit)",
     FSReserveTest_SetReservationMultiple3},
    {"FSReserveTest_SetGroupMultiple1 (SetGroup, multiple groups)",
     FSReserveTest_SetGroupMultiple1},
    {nullptr, nullptr},
};

const TestCaseEntry kFSReserveFullFSCases[] = {
    {"FSReserveTest_SetReservation7 (SetReservation. full FS conditions test 1) ",
     FSReserveTest_SetReservation7},
    {"FSReserveTest_SetReservation8 (SetReservation. full FS conditions test 2) ",
     FSReserveTest_SetReservation8},
    {"FSReserveTest_SetReservation9 (SetReservation. full FS conditions test 3) ",
     FSReserveTest_SetReservation9},
    {nullptr, nullptr},
};

const TestCaseEntry kFSReserveBeforeResetCases[] = {
    {"FSReserveTest_ConditionsBeforeReset (FS Reserve Conditions before reset) ",
     FSReserveTest_ConditionsBeforeReset},
    {nullptr, nullptr},
};

const TestCaseEntry kFSReserveAfterResetCases[] = {
    {"FSReserveTest_ConditionsAfterReset (Conditions After reset) ",
     FSReserveTest_ConditionsAfterReset},
    {nullptr, nullptr},
};

}  // namespace fsr
