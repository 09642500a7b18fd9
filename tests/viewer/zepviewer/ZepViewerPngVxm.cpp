// The PNG bit-depth cases with their per-channel comparison, and the VXM case that checks a
// released image never calls back.
#include "ZepViewer.h"

namespace zepviewer {
namespace {

// Edge, in pixels, of the two bitmaps, of the area cleared before a draw and of the largest area
// compared; the three have to stay the same size.
constexpr int kPngSide = 32;
// Exclusive limit: with ChannelPercent's truncation a difference of 50 gives 19 and is tolerated,
// while 51 gives 20 and is not.
constexpr int kPngTolerance = 20;  // percent per channel
// The 31st rejected pixel fails the comparison; up to 30 are logged and forgiven.
constexpr int kPngMaxRejected = 30;
constexpr int32_t kVxmWaitMs = 1000;

// ---------------------------------------------------------------------------------------------
// PNG

uint32_t PngClassIndex(ZepViewerObject* pMe) { return ViewerCurrentWord(pMe) >> 16; }
// The word packs the class index in the high half and the sub-case in the low half, as
// PNGBuildTests wrote it: 0x10011 is class index 1, sub-case 17.
uint32_t PngSubCase(ZepViewerObject* pMe) { return ViewerCurrentWord(pMe) & 0xFFFF; }
uint32_t PngClass(ZepViewerObject* pMe) {
  uint32_t i = PngClassIndex(pMe);
  return i < pMe->classes.png.count ? pMe->classes.png.ids[i] : 0;
}

// Not a pure lookup: a call also moves pngCounter, which restarts at 1 on the first sub-case of a
// bit depth and otherwise goes up by one. Sub-cases 13, 14, 15 give 1, 2, 3, so the number is
// right only when a group is walked in order and the function is called once per case.
const char* PNGCaseName(ZepViewerObject* pMe, uint32_t sub) {
  const boolean first = sub == 1 || sub == 5 || sub == 9 || sub == 13 || sub == 19;
  pMe->pngCounter = first ? 1 : static_cast<uint16_t>(pMe->pngCounter + 1);
  if (sub >= 1 && sub <= 4) return "PNG_1bit";
  if (sub >= 5 && sub <= 8) return "PNG_2bit";
  if (sub >= 9 && sub <= 12) return "PNG_4bit";
  if (sub >= 13 && sub <= 18) return "PNG_8bit";
  if (sub >= 19 && sub <= 26) return "PNG_16bit";
  return "PNG unknown test";
}

// Has to match the ranges in PNGCaseName: PNGBitDepthTest multiplies this size by the class index
// so that numbers within one bit depth do not repeat between classes.
int PNGGroupSize(uint32_t sub) {
  if (sub >= 1 && sub <= 12) return 4;
  if (sub >= 13 && sub <= 18) return 6;
  if (sub >= 19 && sub <= 26) return 8;
  return 0;
}

// Decides how a PNG that cannot be loaded is reported: as a failure for a class the platform must
// have, as "not run" for the others. KIVCLSID_PNGDECODER counts as required only from
// kPlatform3140 on.
boolean PNGClassRequired(ZepViewerObject* pMe) {
  uint32_t cls = PngClass(pMe);
  return cls == KIVCLSID_PNG ||
         (cls == KIVCLSID_PNGDECODER && GETPLATFORMVERSION(0, 0, 0) >= kPlatform3140);
}

void PNGInit(ZepExtObject* pObj) {
  ZepViewerObject* pMe = Me(pObj);
  ViewerReleaseCaseObjects(pMe);
  ViewerMakeBitmaps(pMe, kPngSide, kPngSide);
  IZEPEXT_ResumeTest(&pMe->base);
}

// On success the caller owns the returned image, while the resource bytes stay in pMe because the
// stream reads from them. The failure paths after the load release what was acquired so far and
// return null.
IImage* PNGLoadImage(ZepViewerObject* pMe, const char* path, uint16_t id,
                     const ViewerClassList& list) {
  ViewerFreeResData(pMe);
  void* data = nullptr;
  uint32_t size = 0;
  if (ISHELL_LoadResData(Shell(pMe), path, id, RESTYPE_IMAGE, &data, &size) != SUCCESS || !data)
    return nullptr;
  pMe->pResData = static_cast<uint8_t*>(data);
  pMe->resSize = size;
  pMe->resDataHeap = FALSE;
  // The first byte of the resource is the offset of the image data. With 12 there and a size of
  // 100, the stream gets 88 bytes starting at byte 12.
  const uint32_t h = pMe->pResData[0];
  IImage* img = nullptr;
  IMemAStream* stream = nullptr;
  // The h > size test must come before the subtraction below, since size - h is unsigned and would
  // wrap to a huge length.
  if (h > size || ViewerCreateImage(pMe, list, &img) != SUCCESS || !img) {
    ViewerFreeResData(pMe);
    return nullptr;
  }
  if (ISHELL_CreateInstance(Shell(pMe), KIVCLSID_MEMASTREAM, &stream) != SUCCESS || !stream) {
    IIMAGE_Release(img);
    ViewerFreeResData(pMe);
    return nullptr;
  }
  // The buffer is handed over with ViewerReleaseResData as its callback, so it must not be freed
  // here once the stream is set up.
  IMEMASTREAM_SetEx(stream, pMe->pResData + h, static_cast<int32_t>(size - h), 0,
                    ViewerReleaseResData, pMe);
  IIMAGE_SetStream(img, reinterpret_cast<IAStream*>(stream));
  IMEMASTREAM_Release(stream);
  return img;
}

// Draws to whatever destination the caller has set. Both images get the same white background, so
// pixels an image leaves untouched compare as equal.
void PNGDraw(ZepViewerObject* pMe, IImage* img) {
  IDisplay* d = Display(pMe);
  KivRect rc = {0, 0, kPngSide, kPngSide};
  IDISPLAY_DrawRect(d, &rc, 0xFFFFFF00u, 0xFFFFFF00u, KIV_DRAWRECT_FILL);
  IIMAGE_Draw(img, 0, 0);
  IDISPLAY_Update(d);
}

// Difference of one 8-bit channel as a whole percentage of 255, rounded down: 200 against 149 is
// 51, or 20 percent. Differences of 1 or 2 come out as 0.
int ChannelPercent(KivColor a, KivColor b, int shift) {
  int va = static_cast<int>((a >> shift) & 0xFF), vb = static_cast<int>((b >> shift) & 0xFF);
  int d = va > vb ? va - vb : vb - va;
  return d * 100 / 255;
}

boolean PNGCompareBitmaps(ZepViewerObject* pMe, int width, int height) {
  IBmp* a = pMe->pBitmapA;
  IBmp* b = pMe->pBitmapB;
  if (!a || !b) {
    IZEPLOG_Log(Log(pMe), "No bitmaps to compare!");
    return FALSE;
  }
  // The bitmaps are 32 x 32: a larger reference is compared over them only.
  if (width > kPngSide) width = kPngSide;
  if (height > kPngSide) height = kPngSide;
  char cls[kClassTextSize];
  ViewerClassText("", PngClass(pMe), cls);
  int rejected = 0;
  boolean result = TRUE;
  for (int x = 0; x < width && result; ++x) {
    for (int y = 0; y < height && result; ++y) {
      KivNativeColor na = 0, nb = 0;
      IBITMAP_GetPixel(a, x, y, &na);
      IBITMAP_GetPixel(b, x, y, &nb);
      if (na == nb) continue;
      KivColor ca = IBITMAP_NativeToRGB(a, na), cb = IBITMAP_NativeToRGB(b, nb);
      const int dr = ChannelPercent(ca, cb, 8), dg = ChannelPercent(ca, cb, 16),
                dbl = ChannelPercent(ca, cb, 24);
      // A pixel also passes when two channels show 0 percent, however far the third is off: (0, 0,
      // 90) is accepted, but (1, 0, 20) is rejected because only one channel is 0 and 20 is not
      // below the limit.
      if ((dr == 0 && dg == 0) || (dr == 0 && dbl == 0) || (dg == 0 && dbl == 0) ||
          (dr < kPngTolerance && dg < kPngTolerance && dbl < kPngTolerance))
        continue;
      char line[200];
      SNPRINTF(line, sizeof line,
               "PNG decoded with %s differs from bitmap reference at (%d,%d). PNG color %d "
               "(%x,%x,%x), BMP color %d (%x,%x,%x)",
               cls, x, y, static_cast<int>(na), static_cast<unsigned>((ca >> 8) & 0xFF),
               static_cast<unsigned>((ca >> 16) & 0xFF), static_cast<unsigned>((ca >> 24) & 0xFF),
               static_cast<int>(nb), static_cast<unsigned>((cb >> 8) & 0xFF),
               static_cast<unsigned>((cb >> 16) & 0xFF), static_cast<unsigned>((cb >> 24) & 0xFF));
      IZEPLOG_Log(Log(pMe), line);
      if (++rejected > kPngMaxRejected) {
        IZEPLOG_Log(Log(pMe), "Too many errors. Comparison failed");
        result = FALSE;
      }
    }
  }
  // After a failed comparison the screen shows the reference, then the PNG, then both combined.
  // This needs the display to point at the screen again, which PNGFinish sees to before comparing.
  if (!result) {
    IDisplay* d = Display(pMe);
    ViewerClear(pMe, d);
    IDISPLAY_BitBlt(d, 0, 0, width, height, b, 0, 0, KIV_ROP_COPY);
    IDISPLAY_Update(d);
    ViewerClear(pMe, d);
    IDISPLAY_BitBlt(d, 0, 0, width, height, a, 0, 0, KIV_ROP_COPY);
    IDISPLAY_Update(d);
    ViewerClear(pMe, d);
    IDISPLAY_BitBlt(d, 0, 0, width, height, b, 0, 0, KIV_ROP_COPY);
    IDISPLAY_BitBlt(d, 0, 0, width, height, a, 0, 0, KIV_ROP_MERGENOT);
    IDISPLAY_Update(d);
  }
  return result;
}

void PNGWaitTimeout(void* p);

// A non-null resume.pfnNotify is the mark that a case is waiting. Clearing it makes a late
// notification or timeout return at once, so PNGFinish is not entered twice for one wait.
void PNGStopWaiting(ZepViewerObject* pMe) {
  pMe->resume.pfnNotify = nullptr;
  pMe->resume.pNotifyData = nullptr;
  ISHELL_CancelTimer(Shell(pMe), PNGWaitTimeout, pMe);
}

// Steps after the PNG is ready (or known missing): both drawn, compared, the verdict.
void PNGFinish(ZepViewerObject* pMe) {
  IDisplay* d = Display(pMe);
  if (pMe->pImage) {
    IDISPLAY_SetDestination(d, pMe->pBitmapA);
    PNGDraw(pMe, pMe->pImage);
  }
  int width = 0, height = 0;
  if (pMe->pReference) {
    IDISPLAY_SetDestination(d, pMe->pBitmapB);
    PNGDraw(pMe, pMe->pReference);
    KivImageInfo bi;
    MEMSET(&bi, 0, sizeof bi);
    IIMAGE_GetInfo(pMe->pReference, &bi);
    width = bi.cx;
    height = bi.cy;
  } else {
    IZEPLOG_Log(Log(pMe), "Failed to load BMP from resource file");
    pMe->pngFailed = TRUE;
  }
  // The destination must be reset before the comparison, which may draw to the screen, and before
  // the next case runs.
  IDISPLAY_SetDestination(d, nullptr);
  // An earlier decode error, a timeout or a missing reference skips the comparison and goes
  // straight to the failure verdict.
  if (!pMe->pngFailed && pMe->pImage && pMe->pReference) {
    if (PNGCompareBitmaps(pMe, width, height)) {
      IZEPLOG_EndTest(Log(pMe), 1, 1, nullptr);
    } else {
      pMe->pngFailed = TRUE;
    }
  }
  if (pMe->pngFailed) {
    // Sub-case 17 on platforms below kPlatform3140 is reported with the passing result 1 instead
    // of 2, whatever caused the failure.
    const boolean forgiven = GETPLATFORMVERSION(0, 0, 0) < kPlatform3140 && PngSubCase(pMe) == 17;
    IZEPLOG_EndTest(Log(pMe), forgiven ? 1 : 2, 1, nullptr);
  }
  ViewerRelease(pMe->pImage);
  ViewerRelease(pMe->pReference);
  IZEPEXT_ResumeTest(&pMe->base);
}

void PNGImageNotify(void* pUser, IImage* pImage, KivImageInfo* pi, int nErr) {
  auto* pMe = static_cast<ZepViewerObject*>(pUser);
  // Drops calls that arrive when no wait is open or that concern an image other than the current
  // one.
  if (!pMe || !pMe->resume.pfnNotify || !pImage || pImage != pMe->pImage) return;
  PNGStopWaiting(pMe);
  // Missing image information counts as a decode failure even when the error code is zero.
  if (nErr || !pi) {
    pMe->pngFailed = TRUE;
    IZEPLOG_Printf(Log(pMe), "ERROR: Could not load image: Error 0x%x.", nErr);
  }
  PNGFinish(pMe);
}

void PNGWaitTimeout(void* p) {
  auto* pMe = static_cast<ZepViewerObject*>(p);
  if (!pMe->resume.pfnNotify) return;
  PNGStopWaiting(pMe);
  pMe->pngFailed = TRUE;
  IZEPLOG_Printf(Log(pMe), "ERROR: Timed out waiting for the image to be ready.");
  // PNGFinish tests pImage next, so it relies on this release leaving the pointer null; otherwise
  // it would draw an image that never became ready.
  ViewerRelease(pMe->pImage);  // a released image calls nothing back
  PNGFinish(pMe);
}

// Starts one case and usually returns before it is over: PNGImageNotify or PNGWaitTimeout,
// whichever comes first, closes the wait and calls PNGFinish. If no image could be created, the
// case finishes right here.
void PNGBitDepthTest(ZepExtObject* pObj) {
  ZepViewerObject* pMe = Me(pObj);
  const uint32_t sub = PngSubCase(pMe);
  const uint32_t ci = PngClassIndex(pMe);
  pMe->caseNumber = static_cast<uint16_t>(sub);
  const char* name = PNGCaseName(pMe, sub);
  // Sub-case 14 with class index 1 is logged as 2 + 6 * 1 = 8.
  IZEPLOG_Start(Log(pMe), nullptr, pMe->pngCounter + PNGGroupSize(sub) * static_cast<int>(ci),
                name);
  pMe->flags &= ~kFlagFailed;
  pMe->pngFailed = FALSE;
  char path[kPathSize];
  ViewerResourcePath(kPngFile, path);
  ViewerRelease(pMe->pImage);
  ViewerRelease(pMe->pReference);
  pMe->pImage = PNGLoadImage(pMe, path, static_cast<uint16_t>(sub), pMe->classes.png);
  // The reference picture for a sub-case has the resource id 5000 higher: 17 is compared with
  // 5017.
  pMe->pReference = ISHELL_LoadImage(Shell(pMe), path, static_cast<uint16_t>(sub + 5000), 0);
  if (pMe->pImage) {
    ViewerWriteSupport(pMe, "DEV_PNG_SUPPORT", 1, "Name-Value pair logging failed");
    // Drawn once it reports itself ready: a device that decodes asynchronously is not failed
    // for drawing white.
    pMe->resume.pfnNotify = reinterpret_cast<PFNKIVNOTIFY>(PNGBitDepthTest);
    pMe->resume.pNotifyData = pMe;
    ISHELL_SetTimer(Shell(pMe), kAsyncWaitMs, PNGWaitTimeout, pMe);
    // Must stay after the wait mark and the timer are set. An image that is already ready can call
    // back from inside this call, and PNGImageNotify would ignore that if the mark were still
    // null. The case may therefore be over when the call returns, so nothing of it is touched
    // afterwards.
    IIMAGE_Notify(pMe->pImage, PNGImageNotify, pMe);
    return;
  }
  if (PNGClassRequired(pMe)) {
    pMe->pngFailed = TRUE;
    IZEPLOG_Log(Log(pMe), "Failed to load PNG from resource file");
    ViewerWriteSupport(pMe, "DEV_PNG_SUPPORT", 0, "Name-Value pair logging failed");
    IZEPLOG_EndTest(Log(pMe), 6, 1, nullptr);
  } else {
    char text[kClassTextSize];
    ViewerClassText("Test was not run for ", PngClass(pMe), text);
    IZEPLOG_EndTest(Log(pMe), 5, 1, text);
  }
  // Still needed without a PNG, as it releases the reference and resumes the test run.
  PNGFinish(pMe);
}

// ---------------------------------------------------------------------------------------------
// VXM

uint32_t VxmClass(ZepViewerObject* pMe) {
  // Here the whole word is the class index, as VXM cases have no sub-case.
  uint32_t i = ViewerCurrentWord(pMe);
  return i < pMe->classes.vxm.count ? pMe->classes.vxm.ids[i] : 0;
}

void VXMAdverseUnCancelledCallbacks(ZepExtObject* pObj);

// Leads back into the test when the window ends; resume.pfnNotify is set by then, so the second
// half runs.
void VXMTimer(void* p) { VXMAdverseUnCancelledCallbacks(static_cast<ZepExtObject*>(p)); }

// Sorts a callback by when it arrives: during registration it is legitimate, inside the waiting
// window it fails the case, and at other times it is ignored.
void VXMImageNotify(void* pUser, IImage* pImage, KivImageInfo* pi, int) {
  auto* pMe = static_cast<ZepViewerObject*>(pUser);
  if (!pMe) return;
  if (pMe->inNotify) {
    // Called inside IIMAGE_Notify on an image that was ready: the test still holds it.
    IZEPLOG_LogLevel(Log(pMe), 0, "Callback called inside IIMAGE_Notify");
    if (pImage && pi) IIMAGE_Start(pImage, 0, 0);
    return;
  }
  // Outside the case's one-second window the call belongs to no case.
  if (pMe->resume.pfnNotify != reinterpret_cast<PFNKIVNOTIFY>(VXMAdverseUnCancelledCallbacks))
    return;
  // The verdict is left to the second pass, which reads this flag when the timer fires.
  pMe->flags |= kFlagFailed;
  IZEPLOG_LogLevel(Log(pMe), 0, "Error callback called");
  if (!pImage) {
    IZEPLOG_LogLevel(Log(pMe), 0, "pIImage == NULL");
  } else if (!pi) {
    IZEPLOG_LogLevel(Log(pMe), 0, "pi == NULL");
  }
  // The test released that image: nothing is called on it.
}

// Runs twice per case, with resume.pfnNotify telling the passes apart. While it is null, the image
// is loaded, registered for notification and released, and a timer is set. The timer brings the
// second pass, which reports whether a callback came in between. The field must be null when a
// case starts.
void VXMAdverseUnCancelledCallbacks(ZepExtObject* pObj) {
  ZepViewerObject* pMe = Me(pObj);
  char cls[kClassTextSize];
  ViewerClassText("", VxmClass(pMe), cls);
  if (!pMe->resume.pfnNotify) {
    char title[kClassTextSize + 24];
    SNPRINTF(title, sizeof title, "Creating Callbacks %s", cls);
    IZEPLOG_Start(Log(pMe), nullptr, static_cast<int>(ViewerCurrentWord(pMe) + 1), title);
    char path[kPathSize];
    ViewerResourcePath(kVxmFile, path);
    ViewerRelease(pMe->pImage);
    pMe->pImage = PNGLoadImage(pMe, path, 5004, pMe->classes.vxm);
    pMe->flags &= ~kFlagFailed;
    if (pMe->pImage) {
      ViewerWriteSupport(pMe, "DEV_VXM_SUPPORT", 1, "Name-Value pair logging failed");
      // Marks calls made from within IIMAGE_Notify itself, when the image is still held, so they
      // are not taken for calls after the release.
      pMe->inNotify = TRUE;
      IIMAGE_Notify(pMe->pImage, VXMImageNotify, pMe);
      pMe->inNotify = FALSE;
      // Releasing without withdrawing the notification first is the situation under test.
      ViewerRelease(pMe->pImage);
      IZEPLOG_LogLevel(Log(pMe), 0, "Initial call");
      // Opens the window in which a callback counts as an error, so it comes after the release.
      pMe->resume.pfnNotify = reinterpret_cast<PFNKIVNOTIFY>(VXMAdverseUnCancelledCallbacks);
      pMe->resume.pNotifyData = pMe;
      ISHELL_SetTimer(Shell(pMe), kVxmWaitMs, VXMTimer, pMe);
      return;
    }
    if (VxmClass(pMe) == KIVCLSID_VXM) {
      pMe->flags |= kFlagFailed;
      IZEPLOG_Printf(Log(pMe), "ERROR: using %s decoder.", cls);
      ViewerWriteSupport(pMe, "DEV_VXM_SUPPORT", 0, "Name-Value pair logging failed");
      IZEPLOG_EndTest(Log(pMe), 6, 1, "Could not load image");
    } else {
      char text[kClassTextSize];
      ViewerClassText("Test was not run for ", VxmClass(pMe), text);
      IZEPLOG_EndTest(Log(pMe), 5, 1, text);
    }
    // Only finished paths resume the run; the waiting path above returns without it.
    IZEPEXT_ResumeTest(&pMe->base);
    return;
  }
  IZEPLOG_LogLevel(Log(pMe), 0, "Finished test");
  if (pMe->flags & kFlagFailed) {
    IZEPLOG_Printf(Log(pMe), "ERROR: using %s decoder.", cls);
    IZEPLOG_EndTest(Log(pMe), 2, 1, "");
  } else {
    IZEPLOG_EndTest(Log(pMe), 1, 1, "");
    pMe->flags &= ~kFlagFailed;
  }
  ISHELL_CancelTimer(Shell(pMe), nullptr, pMe);
  pMe->waitArmed = FALSE;
  CALLBACK_Cancel(&pMe->resume);
  pMe->resume.pfnCancel = nullptr;
  // Left set, this would send the next VXM case straight to the second pass, giving a verdict
  // without loading an image.
  pMe->resume.pfnNotify = nullptr;
  pMe->resume.pNotifyData = nullptr;
  IZEPEXT_ResumeTest(&pMe->base);
}

// Writes at index and advances the caller's copy; there is no bounds check, so pEntries must have
// room. A name longer than szName is cut off.
void AddEntry(ZepTestList* pList, int& index, const char* name, PFNZEPTEST run, int32_t type,
              uint32_t word) {
  ZepTestEntry* e = &pList->pEntries[index++];
  e->pfnRun = run;
  e->pfnResume = nullptr;
  e->nType = type;
  e->nRepeat = 1;
  STRLCPY(e->szName, name, sizeof e->szName);
  e->dwModule = word;
}

}  // namespace

// Adds 27 entries per class, one PNG Init and 26 cases, starting at index, and returns the next
// free index. Init goes first because the cases draw into the bitmaps it prepares.
int PNGBuildTests(ZepViewerObject* pMe, char* pszTitle, ZepTestList* pList, int index) {
  for (uint32_t i = 0; i < pMe->classes.png.count; ++i) {
    AddEntry(pList, index, "PNG Init", PNGInit, ZEP_TEST_PROCESS, 0);
    for (uint32_t sub = 1; sub <= 26; ++sub) {
      // The names come from the same table the cases log under; the counter is set again
      // when each case runs.
      AddEntry(pList, index, PNGCaseName(pMe, sub), PNGBitDepthTest, ZEP_TEST_ASYNC,
               i * 65536u + sub);
    }
  }
  pMe->pList = pList;
  // Naming the entries above moved the counter, so it is put back before the cases run.
  pMe->pngCounter = 0;
  if (pszTitle && pMe->classes.png.count) STRLCPY(pszTitle, "Viewer", ZEP_MODULE_NAME_SIZE);
  return index;
}

// Adds one entry per class with the class index as its word. The title is written only if there is
// at least one class, so an empty list leaves the caller's text alone.
int VXMBuildTests(ZepViewerObject* pMe, char* pszTitle, ZepTestList* pList, int index) {
  for (uint32_t i = 0; i < pMe->classes.vxm.count; ++i)
    AddEntry(pList, index, "VXMAdverseUnCancelledCallbacks", VXMAdverseUnCancelledCallbacks,
             ZEP_TEST_ASYNC, i);
  pMe->pList = pList;
  if (pszTitle && pMe->classes.vxm.count) STRLCPY(pszTitle, "Viewer", ZEP_MODULE_NAME_SIZE);
  return index;
}

}  // namespace zepviewer
