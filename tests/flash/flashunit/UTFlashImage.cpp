// The FlashImage group (a movie loads a photo placed in the shared folder, which is removed
// again) and the FlashImageTransparency group (PNG images with 8-bit and 32-bit transparency,
// compared through the frame-model snapshot).
#include "FlashSuite.h"

namespace {

const char kSharedPhoto[] = "fs:/shared/photo.jpg";

void UTFlashImage_OnEvent(CRVPSuite* s) {
  const int r = s->piFlashPlayer ? IFlashPlayer_OnEvent(s->piFlashPlayer, s->piSigCtl) : EBADPARM;
  UT_AssertSuccess(s, r, "UTFlashImage_OnEvent: on event");
}

}  // namespace

// Copies the whole source into the destination, reading and writing until every byte has moved:
// a short read or write is continued, and one that makes no progress fails the copy (1), so a
// truncated photo is never taken for a copied one. Both files are released.
int UTFlashImage_CopyFile(IFile* source, IFile* destination) {
  if (!source) {
    UT_Release(&destination);
    return 1;
  }
  KivFileInfo info;
  MEMSET(&info, 0, sizeof info);
  IFILE_GetInfo(source, &info);
  const uint32_t size = info.dwSize;
  uint8_t* buffer = static_cast<uint8_t*>(MALLOC(size ? size : 1));
  int result = buffer ? 0 : 1;
  uint32_t got = 0;
  while (result == 0 && got < size) {
    const int32_t n = IFILE_Read(source, buffer + got, size - got);
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  if (result == 0 && (got == 0 || got < size)) {
    DBGPRINTF("cannot read the source file!");
    result = 1;
  }
  if (result == 0 && destination) {
    uint32_t put = 0;
    while (put < size) {
      const uint32_t n = IFILE_Write(destination, buffer + put, size - put);
      if (n == 0) break;
      put += n;
    }
    if (put < size) {
      DBGPRINTF("cannot write the file!");
      result = 1;
    }
  }
  FREEIF(buffer);
  UT_Release(&source);
  UT_Release(&destination);
  return result;
}

namespace {

void UTFlashImage_LoadFromShared(CRVPSuite* s) {
  s->pszImageName = "UTFlashImage_LoadFromShared";
  s->pszTestName = "UTFlashImage_LoadFromShared";
  IFileMgr* fm = nullptr;
  if (ISHELL_CreateInstance(UT_GetShell(s->piUnitTest), KIVCLSID_FILEMGR, &fm) == SUCCESS && fm) {
    IFile* existing = IFILEMGR_OpenFile(fm, kSharedPhoto, _OFM_READWRITE);
    if (existing) {
      UT_Release(&existing);
    } else {
      IFile* destination = IFILEMGR_OpenFile(fm, kSharedPhoto, _OFM_CREATE);
      IFile* source = IFILEMGR_OpenFile(fm, "fs:/~/media/photo.jpg", _OFM_READ);
      if (UTFlashImage_CopyFile(source, destination) == 1) {
        DBGPRINTF("cannot copy the file.");
        // An incomplete copy must not be reused by a later run.
        if (destination) IFILEMGR_Remove(fm, kSharedPhoto);
      }
    }
  }
  UT_Release(&fm);
  UTFlash_LoadSWF(s, "media/flower.swf");
}

void UTFlashImage_Teardown(CRVPSuite* s) {
  // The player must have reported the movie loaded during the wait; a load that failed or never
  // reported fails the group.
  if (!s->bDone) UT_AssertTrue(s, FALSE, "UTFlashImage_Teardown: movie loaded");
  UT_Release(&s->piSigCtl);
  if (s->piFlashWdg && s->piRootContainer) IROOTCONTAINER_Remove(s->piRootContainer, s->piFlashWdg);
  UT_Release(&s->piFlashWdg);
  if (s->piFlashPlayer) {
    IFlashPlayer_Stop(s->piFlashPlayer);
    UT_Release(&s->piFlashPlayer);
  }
  s->pszImageName = nullptr;
  s->pszTestName = nullptr;
}

void UTFlashImage_RemoveShared(CRVPSuite* s) {
  IFileMgr* fm = nullptr;
  if (ISHELL_CreateInstance(UT_GetShell(s->piUnitTest), KIVCLSID_FILEMGR, &fm) == SUCCESS && fm &&
      IFILEMGR_Remove(fm, kSharedPhoto) != SUCCESS) {
    DBGPRINTF("cannot remove the photo under shared, the error is %d", IFILEMGR_GetLastError(fm));
  }
  UT_Release(&fm);
}

void UTFlashImage_End(CRVPSuite* s) {
  s->bDrawSnap = FALSE;
  s->nDrawTarget = 0;
  IUNITTEST_EndTest(s->piUnitTest);
}

// ---------------------------------------------------------------- transparency

void UTFlashImageTransparency_OnEvent(CRVPSuite* s) {
  const int r = s->piFlashPlayer ? IFlashPlayer_OnEvent(s->piFlashPlayer, s->piSigCtl) : EBADPARM;
  UT_AssertSuccess(s, r, "UTFlashImageTransparency_OnEvent: on event");
}

void TransparencyStep(CRVPSuite* s, const char* name, const char* movie) {
  s->pszImageName = name;
  s->pszTestName = name;
  UTFlash_LoadSWF(s, movie);
  UT_Message(s, name);
}

void UTFlashImageTransparency_8Bit(CRVPSuite* s) {
  TransparencyStep(s, "UTFlashImageTransparency_8Bit", "media/transparency_png8.swf");
}
void UTFlashImageTransparency_32Bit(CRVPSuite* s) {
  TransparencyStep(s, "UTFlashImageTransparency_32Bit", "media/transparency_png32.swf");
}
void UTFlashImageTransparency_Unload(CRVPSuite* s) { UTFlash_UnloadSWF(s); }

void UTFlashImageTransparency_Teardown(CRVPSuite* s) {
  for (KivCallback& cb : s->acbGroup) CALLBACK_Cancel(&cb);
  UTFlash_DropSignal(s);
  UTFlash_DropPlayerAndWidget(s);
  s->pszImageName = nullptr;
  s->pszTestName = nullptr;
}

void UTFlashImageTransparency_End(CRVPSuite* s) {
  s->bModelSnap = FALSE;
  s->bDrawSnap = FALSE;
  s->bModelFilter = FALSE;
  IUNITTEST_EndTest(s->piUnitTest);
}

}  // namespace

void CRVPSuite_TestFlashImage(CRVPSuite* s) {
  IUnitTest* ut = s->piUnitTest;
  IUNITTEST_SetTestName(ut, "FlashImage");
  s->bModelSnap = FALSE;
  s->bDrawSnap = FALSE;
  UTFlash_Setup(s);
  UTFlashImage_OnEvent(s);
  IUNITTEST_AddTest(ut, UTFlashImage_LoadFromShared, s, nullptr);
  IUNITTEST_AddTest(ut, UTFlashImage_Teardown, s, nullptr);
  IUNITTEST_AddTest(ut, UTFlashImage_RemoveShared, s, nullptr);
  IUNITTEST_AddTest(ut, UTFlashImage_End, s, nullptr);
}

void CRVPSuite_TestFlashImageTransparency(CRVPSuite* s) {
  IUnitTest* ut = s->piUnitTest;
  IUNITTEST_SetTestName(ut, "FlashImageTransparency");
  s->bModelSnap = TRUE;
  s->bModelFilter = FALSE;
  s->bDrawSnap = FALSE;
  UTFlash_Setup(s);
  UTFlashImageTransparency_OnEvent(s);
  IUNITTEST_AddTest(ut, UTFlashImageTransparency_8Bit, s, nullptr);
  IUNITTEST_AddTest(ut, UTFlashImageTransparency_Unload, s, nullptr);
  IUNITTEST_AddTest(ut, UTFlashImageTransparency_32Bit, s, nullptr);
  IUNITTEST_AddTest(ut, UTFlashImageTransparency_Unload, s, nullptr);
  IUNITTEST_AddTest(ut, UTFlashImageTransparency_Teardown, s, nullptr);
  IUNITTEST_AddTest(ut, UTFlashImageTransparency_End, s, nullptr);
}
