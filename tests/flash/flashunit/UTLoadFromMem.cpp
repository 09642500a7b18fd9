// The LoadBuffer group: loading a movie from memory must be refused as unsupported (20).
#include "FlashSuite.h"

// Reads a whole movie file into a heap buffer and offers it to a fresh player, passing when the
// player answers EUNSUPPORTED. The stages are nested, so the first failed assertion skips the rest
// and falls through to the common release at the end. The player and its widget stay on the suite
// until the separate teardown step.
static void UTLoadBuffer_LoadBuffer(CRVPSuite* s, const char* path) {
  IFileMgr* fm = nullptr;
  IFile* file = nullptr;
  void* buffer = nullptr;
  KivFileInfo info = {};
  const int r = ISHELL_CreateInstance(UT_GetShell(s->piUnitTest), KIVCLSID_FILEMGR, &fm);
  if (UT_AssertSuccess(s, r, "UTLoadBuffer_LoadBuffer: CI FileManager ")) {
    file = IFILEMGR_OpenFile(fm, path, _OFM_READ);
    if (UT_AssertNotEqual(s, file, 0, "0x%08X", "UTLoadBuffer_LoadBuffer:IFile_OpenFile")) {
      IFILE_GetInfo(file, &info);
      buffer = MALLOC(info.dwSize);
      if (UT_AssertNotEqual(s, buffer, 0, "0x%08X", "UTLoadBuffer_LoadBuffer: IFileInfo")) {
        // The count must equal the file size exactly: a short read or a negative result fails the
        // assertion, and the player is then not even created.
        const int32_t got = IFILE_Read(file, buffer, info.dwSize);
        if (UT_AssertTrue(s, got == static_cast<int32_t>(info.dwSize),
                          "UTLoadBuffer_LoadBuffer: IFILE_Read") &&
            UTFlash_StandaloneSetup(s, "UTLoadBuffer_LoadBuffer: ", nullptr, nullptr)) {
          // The verdict is the return code itself, which is why the setup above gets neither a
          // signal handler nor a continuation.
          const int lr = IFlashPlayer_LoadBuffer(s->piFlashPlayer, buffer, info.dwSize, TRUE);
          UT_AssertTrue(s, lr == EUNSUPPORTED, "UTLoadBuffer_LoadBuffer: IFlashPlayer_LoadBuffer");
        }
      }
    }
  }
  FREEIF(buffer);
  UT_Release(&file);
  UT_Release(&fm);
}

static void UTLoadBuffer_Step(CRVPSuite* s) { UTLoadBuffer_LoadBuffer(s, "media/world.swf"); }

static void UTLoadBuffer_Teardown(CRVPSuite* s) {
  if (s->piFlashWdg && s->piRootContainer) IROOTCONTAINER_Remove(s->piRootContainer, s->piFlashWdg);
  UT_Release(&s->piFlashWdg);
  UT_Release(&s->piSigCtl);
  UT_Release(&s->piFlashPlayer);
  IUNITTEST_EndTest(s->piUnitTest);
}

void CRVPSuite_TestLoadBuffer(CRVPSuite* s) {
  IUNITTEST_SetTestName(s->piUnitTest, "LoadBuffer");
  IUNITTEST_AddTest(s->piUnitTest, UTLoadBuffer_Step, s, nullptr);
  IUNITTEST_AddTest(s->piUnitTest, UTLoadBuffer_Teardown, s, nullptr);
}
