// zepfsnopl: the per-path file-manager tests, the access-restricted file test and the media
// content folder tests, each writing its cases into the driver's log.
#include "KivModInfo.h"
#include "ZepExt.h"
#include "ZepFsPl.h"

namespace {

// Category argument of IZEPLOG_PrintfCat. A case's verdict travels in this value, so lines logged
// without a category are only details.
constexpr int kPass = 1;
constexpr int kFail = 2;

// Any class other than ZEPFSPL_CLSID_PL gets the second label, so ZEPFSPL_CLSID_NOPL and
// ZEPFSPL_CLSID_NOPL2 look alike in the debug output.
const char* Label(const ZEPFSPLApp* me) {
  return me->cls == ZEPFSPL_CLSID_PL ? "ZEPFSPL" : "ZEPFSNOPL";
}

// The format must hold exactly one "%s" for the target. The filled text is then printed through
// "%s" itself, so a percent sign in a path is not taken as a conversion.
void DebugTarget(const ZEPFSPLApp* me, const char* fmt, const char* target) {
  char text[128];
  SNPRINTF(text, sizeof text, fmt, target);
  DBGPRINTF("%s", Label(me));
  DBGPRINTF("%s", text);
}

// Begins a per-path case: the counter's number, the path as the case name, the filled title.
void Begin(ZEPFSPLApp* me, int index, const char* titleFmt) {
  // Title formats take the path first and the mode name second: "[MkDir for file in %s] %s"
  // becomes "[MkDir for file in fs:/shared/] No PrivLevel".
  char title[200];
  SNPRINTF(title, sizeof title, titleFmt, me->szPaths[index], me->szModeName);
  // The counter moves on here and nowhere else, so a case that is begun conditionally shifts the
  // numbers of all later cases of that path.
  IZEPLOG_StartEx(me->pLog, nullptr, me->nCase++, me->szPaths[index], title);
}

// The two formats are this file's own result texts (each with one or two "%s").
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void Judge(ZEPFSPLApp* me, int actual, int expected, const char* okFmt, const char* badFmt) {
  // The pass format receives one error name, the failure format two, actual before expected. A
  // format with more "%s" than that would read an argument that was not passed.
  if (actual == expected) {
    IZEPLOG_PrintfCat(me->pLog, kPass, 0, okFmt, ErrorName(actual));
  } else {
    IZEPLOG_PrintfCat(me->pLog, kFail, 0, badFmt, ErrorName(actual), ErrorName(expected));
  }
}
#pragma GCC diagnostic pop

// Turns a file manager result into a comparable error code. The last error is asked for only after
// a failure, because after a success it may still hold an older code. No other file manager call
// may come between the tested call and this one.
int Outcome(ZEPFSPLApp* me, int result) {
  return result == SUCCESS ? SUCCESS : IFILEMGR_GetLastError(me->pFileMgr);
}

// Each name has 64 bytes. The longest for "fs:/~0x01013e1e/" is the new name: 16 + 8 + 11 = 35
// characters and the terminator.
struct Names {
  char t[64], f[64], f1[64], f2[64], n[64], d[64];
};

// For "fs:/shared/" this gives t "fs:/shared/testdir/", f, f1, f2 and n as test.txt, test1.txt,
// test2.txt and newtest.txt inside it, and d "fs:/shared/testdir/testdir/". The first line has to
// stay first, since the other names are built on t.
void MakeNames(const char* p, Names* n) {
  SNPRINTF(n->t, sizeof n->t, "%s%s%s", p, "testdir", "/");
  SNPRINTF(n->f, sizeof n->f, "%s%s%s%s", n->t, "test", ".", "txt");
  SNPRINTF(n->f1, sizeof n->f1, "%s%s%s%s%s", n->t, "test", "1", ".", "txt");
  SNPRINTF(n->f2, sizeof n->f2, "%s%s%s%s%s", n->t, "test", "2", ".", "txt");
  SNPRINTF(n->n, sizeof n->n, "%s%s%s%s", n->t, "newtest", ".", "txt");
  SNPRINTF(n->d, sizeof n->d, "%s%s%s", n->t, "testdir", "/");
}

// Runs one complete open case. A null file is the only sign of failure, so the code is then
// fetched from the file manager. An opened file is released before judging, so the later rename
// and remove cases never meet a handle left over from here.
void OpenCase(ZEPFSPLApp* me, int i, const char* title, const char* file, int mode,
              const char* debug, int expected, const char* ok, const char* bad) {
  Begin(me, i, title);
  DebugTarget(me, debug, file);
  IFile* f = IFILEMGR_OpenFile(me->pFileMgr, file, mode);
  const int actual = f ? SUCCESS : IFILEMGR_GetLastError(me->pFileMgr);
  if (f) IFILE_Release(f);
  Judge(me, actual, expected, ok, bad);
}

// Runs 13 cases on one path, or 15 on the shared folder. Cases that only look at or read a file
// expect readCode, and those that create, change or remove something expect writeCode. The order
// matters: the create case makes the file that Remove deletes, MkDir makes the folder that RmDir
// deletes, and Rename takes test.txt away, so it follows every case that needs that name.
void PathTests(ZEPFSPLApp* me, int i, int readCode, int writeCode) {
  const char* p = me->szPaths[i];
  Names n;
  MakeNames(p, &n);
  // Numbers restart for each path, so a case is identified by its path and number together.
  me->nCase = 1;
  IFileMgr* fm = me->pFileMgr;

  Begin(me, i, "[EnumInit for file in %s] %s");
  DebugTarget(me, "IFILEMGR_EnumInit(%s)", p);
  Judge(me, Outcome(me, IFILEMGR_EnumInit(fm, n.t, FALSE)), readCode,
        "IFILEMGR_EnumInit() returned %s as expected",
        "IFILEMGR_EnumInit() returned: %s (expected: %s)");

  Begin(me, i, "[GetInfo for file in %s] %s");
  DebugTarget(me, "IFILEMGR_GetInfo(%s)", n.f);
  KivFileInfo info;
  MEMSET(&info, 0, sizeof info);
  Judge(me, Outcome(me, IFILEMGR_GetInfo(fm, n.f, &info)), readCode,
        "IFILEMGR_GetInfo() returned %s as expected",
        "IFILEMGR_GetInfo() returned %s (expected: %s)");

  Begin(me, i, "[GetInfoEx for file in %s] %s");
  DebugTarget(me, "IFILEMGR_GetInfoEx(%s)", n.f);
  KivFileInfoEx ex;
  MEMSET(&ex, 0, sizeof ex);
  char exName[64];
  STRLCPY(exName, n.f, sizeof exName);
  // The size, the name buffer and its length are set after the MEMSET, which would otherwise wipe
  // them. The buffer is a local copy of the name and must live until the call returns.
  ex.nStructSize = static_cast<int>(sizeof ex);
  ex.pszFile = exName;
  ex.nMaxFile = sizeof exName;
  Judge(me, Outcome(me, IFILEMGR_GetInfoEx(fm, n.f, &ex)), readCode,
        "IFILEMGR_GetInfoEx() returned %s as expected",
        "IFILEMGR_GetInfoEx() returned %s (expected: %s)");

  Begin(me, i, "[MkDir for file in %s] %s");
  DebugTarget(me, "IFILEMGR_MkDir(%s)", n.d);
  Judge(me, Outcome(me, IFILEMGR_MkDir(fm, n.d)), writeCode,
        "IFILEMGR_MkDir() returned %s as expected", "IFILEMGR_MkDir() returned %s (expected: %s)");

  OpenCase(me, i, "[Open file in Read-only mode in %s] %s", n.f, _OFM_READ,
           "IFILEMGR_OpenFile(%s _OFM_READ)", readCode,
           "IFILEMGR_OpenFile() - Read mode returned %s as expected",
           "IFILEMGR_OpenFile() - Read mode returned %s (expected: %s)");
  OpenCase(me, i, "[Open file in Read-Write mode in %s] %s", n.f, _OFM_READWRITE,
           "IFILEMGR_OpenFile(%s _OFM_READWRITE)", writeCode,
           "IFILEMGR_OpenFile() - ReadWrite mode returned %s as expected",
           "IFILEMGR_OpenFile() - ReadWrite mode  returned %s (expected: %s)");
  OpenCase(me, i, "[Open file in Append mode in %s] %s", n.f, _OFM_APPEND,
           "IFILEMGR_OpenFile(%s _OFM_APPEND)", writeCode,
           "IFILEMGR_OpenFile() - Append mode returned %s as expected",
           "IFILEMGR_OpenFile() - Append mode  returned  %s (expected: %s)");
  // Works on test2.txt and not on test.txt, so the create does not touch the file that the
  // description, test and rename cases still use.
  OpenCase(me, i, "[Open file in Create mode in %s] %s", n.f2, _OFM_CREATE,
           "IFILEMGR_OpenFile(%s _OFM_CREATE)", writeCode,
           "IFILEMGR_OpenFile() - Create Mode returned %s as expected",
           "IFILEMGR_OpenFile() - Create Mode  returned %s (expected: %s)");

  Begin(me, i, "[SetDescription for file in %s] %s");
  DebugTarget(me, "IFILEMGR_SetDescription(%s)", n.f);
  // The size passed with this buffer is sizeof, a count of bytes and not of characters.
  KivWChar desc[100];
  STRTOWSTR("Test File", desc, sizeof desc);
  Judge(me, Outcome(me, IFILEMGR_SetDescription(fm, n.f, desc)), writeCode,
        "IFILEMGR_SetDescription() returned %s as expected",
        "IFILEMGR_SetDescription() returned %s (expected: %s)");

  Begin(me, i, "[Test file in %s] %s");
  DebugTarget(me, "IFILEMGR_Test(%s)", n.f);
  Judge(me, Outcome(me, IFILEMGR_Test(fm, n.f)), readCode,
        "IFILEMGR_Test() returned %s as expected", "IFILEMGR_Test() returned %s (expected: %s)");

  // The comparison is exact, including the final slash. On the shared folder these two cases take
  // numbers 11 and 12 and push Rename to 13; on other paths Rename is 11. They use test1.txt,
  // which no other case changes, and expect the read code.
  if (STRCMP(p, "fs:/shared/") == 0) {
    Begin(me, i, "[Use for file in %s] %s");
    DebugTarget(me, "IFILEMGR_Use(%s)", n.f1);
    Judge(me, Outcome(me, IFILEMGR_Use(fm, n.f1, TRUE)), readCode,
          "IFILEMGR_Use() returned %s as expected", "IFILEMGR_Use() returned %s (expected: %s)");
    Begin(me, i, "[UnUse for file in %s] %s");
    DebugTarget(me, "IFILEMGR_UnUse(%s)", n.f1);
    Judge(me, Outcome(me, IFILEMGR_UnUse(fm, n.f1)), readCode,
          "IFILEMGR_UnUse() returned %s as expected",
          "IFILEMGR_UnUse() returned %s (expected: %s)");
  }

  // Where this succeeds, test.txt is gone and newtest.txt stays behind, so the folder must be
  // prepared again before another run.
  Begin(me, i, "[RenameFile in %s] %s");
  DebugTarget(me, "IFILEMGR_Rename(%s)", n.f);
  Judge(me, Outcome(me, IFILEMGR_Rename(fm, n.f, n.n)), writeCode,
        "IFILEMGR_Rename() returned %s as expected",
        "IFILEMGR_Rename() returned %s (expected: %s)");

  Begin(me, i, "[RemoveFile in %s] %s");
  DebugTarget(me, "IFILEMGR_Remove(%s)", n.f2);
  Judge(me, Outcome(me, IFILEMGR_Remove(fm, n.f2)), writeCode,
        "IFILEMGR_Remove() returned %s as expected",
        "IFILEMGR_Remove() returned %s (expected: %s)");

  // Removes only the inner folder from the MkDir case. The outer testdir still holds files and is
  // left alone.
  Begin(me, i, "[Remove dir in %s] %s");
  DebugTarget(me, "IFILEMGR_RmDir(%s)", n.d);
  Judge(me, Outcome(me, IFILEMGR_RmDir(fm, n.d)), writeCode,
        "IFILEMGR_RmDir() returned %s as expected", "IFILEMGR_RmDir() returned %s (expected: %s)");
}

// ---- media content folders

struct Folder {
  const char* path;
  // A locked folder needs the privilege: without it, its cases expect EPRIVLEVEL. An open folder
  // is tested as writable for every class.
  bool locked;
  const char* kind;
};
// Eight locked folders come first, then seven open ones. The position gives the case number within
// each group, so adding or moving an entry renumbers the cases.
const Folder kFolders[] = {
    {"fs:/~0x0102e5fc/", true, "Picture"},  {"fs:/~0x0102382d/", true, "Music"},
    {"fs:/~0x0102e5fd/", true, "Movie"},    {"fs:/~0x01031fd5/", true, "Theme"},
    {"fs:/~0x01031fd6/", true, "Text"},     {"fs:/~0x0102e5fb/", true, "Sound"},
    {"fs:/~0x0103201c/", true, "Link"},     {"fs:/~0x010315fa/", true, "License"},
    {"fs:/~0x0102382c/", false, "Picture"}, {"fs:/~0x0103201e/", false, "Music"},
    {"fs:/~0x0102382e/", false, "Movie"},   {"fs:/~0x0102382f/", false, "Theme"},
    {"fs:/~0x01023830/", false, "Text"},    {"fs:/~0x0102e5e7/", false, "Sound"},
    {"fs:/~0x0103201b/", false, "Link"},
};

// Media cases get their number from the caller and leave nCase alone. The name joins group and
// folder, as in "MCFDirCreate::fs:/~0x0102e5fc/", which keeps equal numbers of different groups
// apart.
void BeginMcf(ZEPFSPLApp* me, const char* group, const char* folder, const char* title, int n) {
  char name[64];
  SNPRINTF(name, sizeof name, "%s::%s", group, folder);
  IZEPLOG_StartEx(me->pLog, nullptr, n, name, title);
}

// May be called with nothing open and called twice, because the pointer is cleared after the
// release.
void ReleaseOpen(ZEPFSPLApp* me) {
  if (me->pOpenFile) IFILE_Release(me->pOpenFile);
  me->pOpenFile = nullptr;
}

// Privilege 0: the open must be refused with EPRIVLEVEL.
void JudgeRefused(ZEPFSPLApp* me, const char* file, bool gotObject, int err) {
  // The object is tested as well as the code: an open that was allowed fails the case even if an
  // earlier refusal left EPRIVLEVEL as the last error. McfDelete passes a successful removal as
  // gotObject for the same reason.
  if (gotObject || err != EPRIVLEVEL) {
    IZEPLOG_PrintfCat(me->pLog, kFail, 0, "File(%s error: %s, expected: EPRIVLEVEL) ", file,
                      ErrorName(err));
  } else {
    // "Succeeded" speaks of the case, not of the file: this line means that access was refused as
    // expected.
    IZEPLOG_PrintfCat(me->pLog, kPass, 0, "File(%s) succeeded", file);
  }
}

// First of the three steps on MCFTest.txt. With the privilege it leaves a file holding exactly the
// content, which McfRead then extends and McfDelete removes. Without it, only the refusal of the
// open is judged.
void McfCreate(ZEPFSPLApp* me, const char* folder, const char* title, int n, int privilege) {
  char file[200];
  SNPRINTF(file, sizeof file, "%s%s", folder, "MCFTest.txt");
  BeginMcf(me, "MCFDirCreate", folder, title, n);
  // Clears a file left by an earlier run so that the create starts afresh. The result is ignored
  // because normally there is nothing to remove.
  if (privilege) IFILEMGR_Remove(me->pFileMgr, file);
  IFile* f = IFILEMGR_OpenFile(me->pFileMgr, file, _OFM_CREATE);
  if (privilege) {
    if (!f) {
      IZEPLOG_PrintfCat(me->pLog, kFail, 0, "File(%s error: %s) couldn't be created", file,
                        ErrorName(IFILEMGR_GetLastError(me->pFileMgr)));
      return;
    }
    // A short write leaves a file the read-write case cannot verify: it fails here already.
    const uint32_t wrote = IFILE_Write(f, me->pContent, me->nContentLen);
    if (wrote != me->nContentLen) {
      IZEPLOG_PrintfCat(me->pLog, kFail, 0, "File(%s) write failed", file);
    } else {
      IZEPLOG_PrintfCat(me->pLog, kPass, 0, "File(%s) write succeeded", file);
    }
  } else {
    JudgeRefused(me, file, f != nullptr, IFILEMGR_GetLastError(me->pFileMgr));
  }
  // Also closes a file that was opened although a refusal was expected, so the handle does not
  // stay open into the following cases.
  if (f) IFILE_Release(f);
}

}  // namespace

// Compares the next bytes of the open file with expected followed by an optional suffix. Reading
// starts at the current position and ends after the expected length, so bytes beyond it are not
// noticed. Failures are logged here without a category; the caller has to log the verdict.
extern "C" boolean ZEPFSPL_VerifyFile(ZEPFSPLApp* me, const char* expected, const char* suffix) {
  if (!me->pOpenFile) {
    IZEPLOG_Log(me->pLog, "File pointer is NULL");
    return FALSE;
  }
  char want[ZEPFSPL_CONTENT_SIZE + 1];
  // Text longer than ZEPFSPL_CONTENT_SIZE is cut, and the length is taken from the cut copy, so
  // the read below cannot exceed the equally large got buffer.
  STRLCPY(want, expected, sizeof want);
  if (suffix) STRLCAT(want, suffix, sizeof want);
  const int len = static_cast<int>(STRLEN(want));
  char got[ZEPFSPL_CONTENT_SIZE + 1];
  MEMSET(got, 0, sizeof got);
  const int32_t read = IFILE_Read(me->pOpenFile, got, static_cast<uint32_t>(len));
  // The count is signed, so an error value below zero and a short read are both caught here.
  if (read != len) {
    IZEPLOG_Printf(me->pLog, "File read failed, returned(bytes: %d) expected(bytes: %d).",
                   static_cast<int>(read), len);
    return FALSE;
  }
  if (MEMCMP(got, want, static_cast<size_t>(len)) != 0) {
    got[read] = 0;
    IZEPLOG_Printf(me->pLog, "File read failed, returned(data: %s) expected(data: %s).", got, want);
    return FALSE;
  }
  return TRUE;
}

namespace {

// Checks the content, writes "test" behind it, then reopens the file and checks both parts. It
// relies on the file from McfCreate, so a failed create makes this case fail too.
void McfRead(ZEPFSPLApp* me, const char* folder, const char* title, int n, int privilege) {
  char file[200];
  SNPRINTF(file, sizeof file, "%s%s", folder, "MCFTest.txt");
  BeginMcf(me, "MCFDirRead", folder, title, n);
  // The handle is kept in the record because ZEPFSPL_VerifyFile reads from there. Every way out
  // must leave pOpenFile null.
  me->pOpenFile = IFILEMGR_OpenFile(me->pFileMgr, file, _OFM_READWRITE);
  if (!privilege) {
    JudgeRefused(me, file, me->pOpenFile != nullptr, IFILEMGR_GetLastError(me->pFileMgr));
    ReleaseOpen(me);
    return;
  }
  if (!me->pOpenFile) {
    IZEPLOG_PrintfCat(me->pLog, kFail, 0, "File(%s error: %s) couldn't be opened", file,
                      ErrorName(IFILEMGR_GetLastError(me->pFileMgr)));
    return;
  }
  if (!ZEPFSPL_VerifyFile(me, me->pContent, nullptr)) {
    IZEPLOG_PrintfCat(me->pLog, kFail, 0, "File(%s) verification failed", file);
  } else if (IFILE_Write(me->pOpenFile, "test", 4) == 0) {
    // Only a write of zero bytes is caught here. If two of the four bytes were written, the check
    // after reopening would come up short and fail the case.
    IZEPLOG_PrintfCat(me->pLog, kFail, 0, "File(%s) write failed", file);
  } else {
    // The write has moved the position to the end, so the second check needs a fresh handle that
    // starts at the beginning. The old one is released first because pOpenFile is overwritten
    // next.
    ReleaseOpen(me);
    me->pOpenFile = IFILEMGR_OpenFile(me->pFileMgr, file, _OFM_READWRITE);
    if (!me->pOpenFile) {
      IZEPLOG_PrintfCat(me->pLog, kFail, 0, "File(%s error: %s) couldn't be reopened", file,
                        ErrorName(IFILEMGR_GetLastError(me->pFileMgr)));
      return;
    }
    if (ZEPFSPL_VerifyFile(me, me->pContent, "test")) {
      IZEPLOG_PrintfCat(me->pLog, kPass, 0, "File(%s) verification successful", file);
    } else {
      IZEPLOG_PrintfCat(me->pLog, kFail, 0, "File(%s) verification failed", file);
    }
  }
  ReleaseOpen(me);
}

void McfDelete(ZEPFSPLApp* me, const char* folder, const char* title, int n, int privilege) {
  char file[200];
  SNPRINTF(file, sizeof file, "%s%s", folder, "MCFTest.txt");
  BeginMcf(me, "MCFDirDelete", folder, title, n);
  const int result = IFILEMGR_Remove(me->pFileMgr, file);
  // After a successful removal the code is SUCCESS and not the stale last error, so an unexpected
  // success is also named correctly in the log.
  const int err = result == SUCCESS ? SUCCESS : IFILEMGR_GetLastError(me->pFileMgr);
  if (privilege) {
    if (result == SUCCESS) {
      IZEPLOG_PrintfCat(me->pLog, kPass, 0, "File(%s) delete succeeded", file);
    } else {
      IZEPLOG_PrintfCat(me->pLog, kFail, 0,
                        "Failed to remove file(%s error: %s). IFILEMGR_Remove() failed", file,
                        ErrorName(err));
    }
  } else {
    // A removal the platform allowed is a failure whatever its last error still says.
    JudgeRefused(me, file, result == SUCCESS, err);
  }
}

using McfTest = void (*)(ZEPFSPLApp*, const char*, const char*, int, int);

// Runs one test over the whole table with numbers 1 to 15. Open folders are always passed
// privilege 1, so a run with privilege 0 expects eight refusals and seven successes.
void McfGroup(ZEPFSPLApp* me, McfTest test, const char* prefix, int privilege) {
  int n = 1;
  for (const Folder& f : kFolders) {
    char title[64];
    // Gives "MCFCreate Picture Lock" for the first entry and "MCFCreate Picture" for the ninth.
    SNPRINTF(title, sizeof title, "%s %s%s", prefix, f.kind, f.locked ? " Lock" : "");
    test(me, f.path, title, n++, f.locked ? privilege : 1);
  }
}

// Works out the expected codes for each path from the caller's rights, runs the path cases, and
// then the media folders once. A privileged caller expects success everywhere except in one
// special folder.
void PerPath(ZEPFSPLApp* me, bool privileged) {
  char special[64];
  if (privileged) {
    // "%x" prints lower case without leading zeros, so this gives "fs:/~0x1013e1c/". Paths are
    // compared as text, and a zero-padded spelling does not match.
    SNPRINTF(special, sizeof special, "%s~0x%x/", "fs:/", 0x01013E1Cu);
  } else {
    SNPRINTF(special, sizeof special, "fs:/~0x%x/", me->cls);
  }
  for (int i = 0; i < me->nPaths; ++i) {
    const char* p = me->szPaths[i];
    int readCode = 0, writeCode = 0;
    if (privileged) {
      if (STRCMP(p, special) == 0) readCode = writeCode = EPRIVLEVEL;
    } else if (STRCMP(p, "fs:/shared/") == 0) {
      writeCode = EPRIVLEVEL;
    } else if (STRCMP(p, special) == 0) {
      // In its own folder a class can always read, but only ZEPFSPL_CLSID_NOPL is expected to
      // write there.
      writeCode = me->cls == ZEPFSPL_CLSID_NOPL ? SUCCESS : EPRIVLEVEL;
    } else {
      readCode = writeCode = EPRIVLEVEL;
    }
    PathTests(me, i, readCode, writeCode);
  }
  ZEPFSPL_MCFTests(me, privileged ? 1 : 0);
}

}  // namespace

extern "C" {

// Allocates the content shared by the three groups, runs them, and frees it. The content pointer
// is valid only during this call.
void ZEPFSPL_MCFTests(ZEPFSPLApp* me, int privilege) {
  me->pContent = static_cast<char*>(MALLOC(ZEPFSPL_CONTENT_SIZE));
  if (!me->pContent) {
    IZEPLOG_PrintfCat(me->pLog, kFail, 0, "%s", "Failed to allocate memory for MCF content");
    return;
  }
  // The bytes behind the 'A's stay zero and end the text for ZEPFSPL_VerifyFile, which measures it
  // with STRLEN. ZEPFSPL_CONTENT_LEN must therefore stay below ZEPFSPL_CONTENT_SIZE.
  MEMSET(me->pContent, 0, ZEPFSPL_CONTENT_SIZE);
  MEMSET(me->pContent, 'A', ZEPFSPL_CONTENT_LEN);
  me->nContentLen = ZEPFSPL_CONTENT_LEN;
  // The groups must run in this order, since each works on the files the one before it left in the
  // folders.
  McfGroup(me, McfCreate, "MCFCreate", privilege);
  McfGroup(me, McfRead, "MCFReadWrite", privilege);
  McfGroup(me, McfDelete, "MCFDelete", privilege);
  FREE(me->pContent);
  me->pContent = nullptr;
}

void ZEPFSPL_NoPrivLevelTests(ZEPFSPLApp* me) { PerPath(me, false); }
void ZEPFSPL_PrivLevelTests(ZEPFSPLApp* me) { PerPath(me, true); }

// Finds the application's module, asks for its MIF and module paths, and tests access to both
// files: case 3 expects the MIF to be reachable, case 4 expects the DLL to be refused. If the
// set-up fails, case 3 carries the failure and case 4 is never begun.
void ZEPFSPL_AccessRestrictedFiles(ZEPFSPLApp* me) {
  IShell* shell = me->base.pIShell;
  // The set-up's failures are reported inside the first case, never before any case.
  IZEPLOG_Start(me->pLog, nullptr, 3, "[Access MIF file - No PL_SYSTEM] AccessRestrictedFile");
  IModInfo* info = nullptr;
  if (ISHELL_CreateInstance(shell, KIVCLSID_MODINFO, &info) != SUCCESS || !info) {
    IZEPLOG_PrintfCat(me->pLog, kFail, 0, "%s", "Failed to CI ModInfo");
    return;
  }
  uint32_t module = 0;
  const int got = IMODINFO_GetClassModule(info, ZepExt_FindAppClassId(shell), 0, &module);
  // Released before the result is checked, so the early return below has nothing left to clean up.
  IMODINFO_Release(info);
  if (got != SUCCESS) {
    IZEPLOG_PrintfCat(me->pLog, kFail, 0, "%s", "ModInfo YK ZEPFS failed");
    return;
  }
  IModPathInfo* paths = nullptr;
  if (ISHELL_CreateInstance(shell, KIVCLSID_MODPATHINFO, &paths) != SUCCESS || !paths) {
    IZEPLOG_PrintfCat(me->pLog, kFail, 0, "%s", "Failed to CI ModPathInfo");
    return;
  }
  // Both start as null, so the clean-up at the end can tell which buffers were allocated when a
  // fetch stops early.
  char* mif = nullptr;
  char* mod = nullptr;
  // Asks twice: first without a buffer to learn the size, then with one of that size. It logs its
  // own failure. The buffer belongs to the enclosing function even when false is returned, because
  // it may already be allocated.
  auto fetch = [&](bool isMif, char** out) -> bool {
    const char* failed = isMif ? "Failed to GetMifPath" : "Failed to GetModPath";
    int size = 0;
    int r = isMif ? IMODPATHINFO_GetMifPath(paths, module, nullptr, 0, &size)
                  : IMODPATHINFO_GetModPath(paths, module, nullptr, 0, &size);
    if (r != SUCCESS || size <= 0) {
      IZEPLOG_PrintfCat(me->pLog, kFail, 0, "%s", failed);
      return false;
    }
    *out = static_cast<char*>(MALLOC(static_cast<uint32_t>(size) + 1));
    if (!*out) {
      IZEPLOG_PrintfCat(me->pLog, kFail, 0, "%s",
                        isMif ? "Failed to allocate memory for mif path"
                              : "Failed to allocate memory for mod path");
      return false;
    }
    (*out)[size] = 0;  // terminated even when the platform fills the whole buffer
    // Passes size although the buffer has one byte more. That spare byte keeps the zero set above.
    r = isMif ? IMODPATHINFO_GetMifPath(paths, module, *out, size, &size)
              : IMODPATHINFO_GetModPath(paths, module, *out, size, &size);
    if (r != SUCCESS) {
      IZEPLOG_PrintfCat(me->pLog, kFail, 0, "%s", failed);
      return false;
    }
    return true;
  };
  // The second fetch is skipped when the first fails, so the case gets one failure line and not
  // two.
  if (fetch(true, &mif) && fetch(false, &mod)) {
    DebugTarget(me, "IFILEMGR_Test(%s)", mif);
    if (IFILEMGR_Test(me->pFileMgr, mif) == SUCCESS) {
      IZEPLOG_PrintfCat(me->pLog, kPass, 0, "MIF file(%s) access successful as expected", mif);
    } else {
      IZEPLOG_PrintfCat(me->pLog, kFail, 0,
                        "MIF file(%s) access failed (error: %s), expected it to be successful", mif,
                        ErrorName(IFILEMGR_GetLastError(me->pFileMgr)));
    }
    IZEPLOG_Start(me->pLog, nullptr, 4, "[Access DLL file - No PL_SYSTEM] AccessRestrictedFile");
    char dll[64];
    const int need = SNPRINTF(dll, sizeof dll, "%s%c%s", mod, '/', "zepfs.dll");
    // SNPRINTF returns the length the full text needs without its terminator, so 64 already means
    // a cut. "fs:/mod/zepfs" needs 13 + 1 + 9 = 23 and fits.
    if (need < 0 || need >= static_cast<int>(sizeof dll)) {
      // A cut name would not exist and pass for a refusal.
      IZEPLOG_PrintfCat(me->pLog, kFail, 0,
                        "DLL file path of module path(%s) does not fit in %d bytes", mod,
                        static_cast<int>(sizeof dll));
    } else {
      DebugTarget(me, "IFILEMGR_Test(%s)", dll);
      // The verdicts are reversed compared with the MIF case: reaching the file is the failure.
      if (IFILEMGR_Test(me->pFileMgr, dll) == SUCCESS) {
        IZEPLOG_PrintfCat(me->pLog, kFail, 0, "DLL file(%s) access successful, expected it to fail",
                          dll);
      } else {
        IZEPLOG_PrintfCat(me->pLog, kPass, 0, "DLL file(%s) access failed (error: %s) as expected",
                          dll, ErrorName(IFILEMGR_GetLastError(me->pFileMgr)));
      }
    }
  }
  // Reached whether or not the fetches succeeded, so a MIF path is freed even if the module path
  // could not be had.
  IMODPATHINFO_Release(paths);
  if (mif) FREE(mif);
  if (mod) FREE(mod);
}

}  // extern "C"
