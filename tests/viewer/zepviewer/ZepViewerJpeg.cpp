// The JPEG cases: the case frame (begin, end, wait limit), the set-up entries, loading the test
// image through a memory stream, the reference-bitmap comparison, the nine image operation
// cases, the adversarial inputs and the progressive and forgiveness draws.
#include <initializer_list>

#include "ZepViewer.h"

namespace zepviewer {
namespace {

// White as IBITMAP_NativeToRGB reports it. The three colour channels sit in the upper bytes (blue
// from bit 24, green from 16, red from 8) and the low byte is zero, so this value differs from the
// 0xFFFFFFFF that ViewerClear fills with.
constexpr KivColor kWhite = 0xFFFFFF00u;
constexpr int kAdverseSize = 2048;
constexpr int kTempNames = 100;

// JPEGBuildTests stores the plain class index in the word of its entries, so no masking is needed
// here. ViewerCreateImage masks the word because PNG entries keep their index in the upper half.
uint32_t ClassIndex(ZepViewerObject* pMe) { return ViewerCurrentWord(pMe); }
// An index beyond the JPEG list gives class 0 instead of reading past ids. ViewerCreateImage makes
// the same range check and answers EFAILED, so such an entry ends as a class that could not be
// created.
uint32_t ClassUnderTest(ZepViewerObject* pMe) {
  uint32_t i = ClassIndex(pMe);
  return i < pMe->classes.jpeg.count ? pMe->classes.jpeg.ids[i] : 0;
}
void ClassText(ZepViewerObject* pMe, const char* prefix, char* out) {
  ViewerClassText(prefix, ClassUnderTest(pMe), out);
}

// Decides what a failed creation means. A required class that cannot be created fails the case;
// another class is reported as not supported. The viewer class is required on any platform, the
// decoder class from kPlatform3140 on.
boolean JPEGClassRequired(ZepViewerObject* pMe) {
  uint32_t cls = ClassUnderTest(pMe);
  return cls == KIVCLSID_JPEG ||
         (cls == KIVCLSID_JPEGDECODER && GETPLATFORMVERSION(0, 0, 0) >= kPlatform3140);
}

// Logs verdict 5 and leaves kFlagFailed alone, so a missing optional class does not turn the end
// step's verdict into a failure.
void JPEGNotSupported(ZepViewerObject* pMe, int detail) {
  char text[kClassTextSize];
  ClassText(pMe, "Test was not run for ", text);
  ViewerOwnVerdict(pMe, 5, detail, text);
}

void ViewerWaitTimeout(void* p);
boolean ViewerScreenIsBlank(ZepViewerObject* pMe);

// Rebuilds the set-up title for the current class and compares it without regard to case.
// ViewerBeginCase uses the answer to keep set-up entries from opening a case in the log, so a real
// case must not carry this title.
boolean IsSetupTitle(ZepViewerObject* pMe, const char* title) {
  char setup[kClassTextSize];
  ClassText(pMe, kSetupTitle, setup);
  return STRICMP(title, setup) == 0;
}

// The title of a case on the class under test: name then class text.
void CaseTitle(ZepViewerObject* pMe, const char* name, char* out) { ClassText(pMe, name, out); }

// ---- Set-up entries ----

// A set-up entry ends without a verdict of its own: it opened no case.
void ViewerEndSetup(ZepViewerObject* pMe) {
  // The engine is resumed last: by then the case objects are gone and neither a resume function
  // nor a wait timer is left that could reach into the next entry.
  ViewerReleaseCaseObjects(pMe);
  ViewerResetCase(pMe);
  IZEPEXT_ResumeTest(&pMe->base);
}

// Passing no resume function means that no wait limit is armed and that the next case finds
// resume.pfnNotify empty, which is how it knows to run its first half.
void ViewerBeginSetup(ZepViewerObject* pMe) {
  char title[kClassTextSize];
  ClassText(pMe, kSetupTitle, title);
  ViewerBeginCase(pMe, title, nullptr);
}

// Case numbers count from the class index plus one, so the six adversarial cases of class 0 share
// number 1 and those of class 1 share number 2.
void JPEGSetupAdversarial(ZepExtObject* pObj) {
  ZepViewerObject* pMe = Me(pObj);
  pMe->caseNumber = static_cast<uint16_t>(ClassIndex(pMe) + 1);
  ViewerBeginSetup(pMe);
  IZEPLOG_Printf(Log(pMe), "Adversarial Tests");
  ViewerEndSetup(pMe);
}

// Runs twice for a class: between the adversarial and the image cases, and after the forgiveness
// case. Clearing adverseCounter makes the next six adversarial cases start at input 1 again, and
// clearing pCurrent makes the next JPEGSetupImage start at the head of the regular list.
void JPEGSetupNextClass(ZepExtObject* pObj) {
  ZepViewerObject* pMe = Me(pObj);
  pMe->adverseCounter = 0;
  pMe->caseNumber = static_cast<uint16_t>(ClassIndex(pMe) + 1);
  ViewerFreeResData(pMe);
  pMe->pCurrent = nullptr;
  ViewerBeginSetup(pMe);
  IZEPLOG_Printf(Log(pMe), "NextClsId");
  ViewerEndSetup(pMe);
}

// Compares record addresses, not ids. JPEGSetupImage needs this to tell the end of the regular
// list from the end of the progressive one, since both end in a null next.
boolean IsRegular(ZepViewerObject* pMe, const ViewerImageRecord* rec) {
  for (const ViewerImageRecord* r = pMe->pRegular; r; r = r->next)
    if (r == rec) return TRUE;
  return FALSE;
}

// Moves pCurrent one step on through the regular and then the progressive records, one step for
// each set-up entry. With regular R1, R2 and progressive P1, P2 the calls select R1, R2, P1, P2
// and then P1 again for the forgiveness case. The entry order laid down in JPEGBuildTests has to
// match this walk.
void JPEGSetupImage(ZepExtObject* pObj) {
  ZepViewerObject* pMe = Me(pObj);
  uint16_t ci = static_cast<uint16_t>(ClassIndex(pMe));
  ViewerImageRecord* cur = pMe->pCurrent;
  if (!cur) {
    cur = pMe->pRegular;
    // The number restarts at the class index when a list is entered and goes up by one below. For
    // class 0, R1 and R2 get 1 and 2, then P1 and P2 get 1 and 2 again, and the forgiveness set-up
    // goes on to 3.
    pMe->caseNumber = ci;
  } else if (cur->next) {
    cur = cur->next;
  } else if (IsRegular(pMe, cur)) {
    // With no progressive records this leaves pCurrent null. The set-up then logs no resource
    // line, and the forgiveness case that follows does not need a record because it names its own
    // resource.
    cur = pMe->pProgressive;
    pMe->caseNumber = ci;
  } else {
    cur = pMe->pProgressive;  // the forgiveness set-up
  }
  pMe->pCurrent = cur;
  pMe->caseNumber = static_cast<uint16_t>(pMe->caseNumber + 1);
  ViewerBeginSetup(pMe);
  // The record can be null when the list it came from is empty.
  if (cur) {
    SNPRINTF(pMe->text, sizeof pMe->text, "Res: %s id %d", cur->file, cur->id);
    IZEPLOG_Printf(Log(pMe), "%s", pMe->text);
  }
  ViewerEndSetup(pMe);
}

// ---- Image loading ----

int JPEGCreateImage(ZepViewerObject* pMe, IImage** ppImage) {
  return ViewerCreateImage(pMe, pMe->classes.jpeg, ppImage);
}

// Declared early because the loader registers it, while its body depends on the frame functions
// and the resume convention described there.
void JPEGImageNotify(void* pUser, IImage* pImage, KivImageInfo* pi, int nErr);

// Ends a loading failure: the image and its data go.
void JPEGLoadFailed(ZepViewerObject* pMe, boolean failed) {
  // The flag is set here for paths that have already logged their own verdict. Paths that end
  // through ViewerEndCase must set it before that call, because the verdict is taken from it
  // there. The image is released before the data because its stream reads from that buffer.
  if (failed) pMe->flags |= kFlagFailed;
  ViewerRelease(pMe->pImage);
  ViewerFreeResData(pMe);
}

// Loads the current image into the image under test and its reference; false when the case
// ended.
boolean JPEGLoadTestImage(ZepViewerObject* pMe) {
  // Everything left from an earlier picture goes first: the image, then the bitmap and reference
  // it was compared with. The resource data is freed further down, once the image that may still
  // read it is gone.
  ViewerRelease(pMe->pImage);
  ViewerRelease(pMe->pBitmapB);
  ViewerRelease(pMe->pReference);
  if (!pMe->pCurrent) {
    pMe->flags |= kFlagFailed;
    ViewerEndCase(pMe, 1);
    return FALSE;
  }
  char path[kPathSize];
  // The path is used twice: for the encoded picture here and for its reference below, which lies
  // in the same resource file under another id.
  ViewerResourcePath(pMe->pCurrent->file, path);
  ViewerFreeResData(pMe);
  void* data = nullptr;
  uint32_t size = 0;
  if (ISHELL_LoadResData(Shell(pMe), path, pMe->pCurrent->id, RESTYPE_IMAGE, &data, &size) !=
          SUCCESS ||
      !data) {
    // This path logs its verdict directly instead of going through ViewerEndCase, so it has to
    // reset the case itself. Without the reset the wait timer would still fire and end the case a
    // second time.
    IZEPLOG_EndTest(Log(pMe), 2, 1, "Could not load res file.");
    ViewerResetCase(pMe);
    JPEGLoadFailed(pMe, TRUE);
    return FALSE;
  }
  pMe->pResData = static_cast<uint8_t*>(data);
  pMe->resSize = size;
  // Marks the buffer as belonging to the shell. A stale TRUE from JPEGLoadImageFromFile would have
  // it treated as heap memory when it is freed.
  pMe->resDataHeap = FALSE;
  // The first byte of an image resource is the length of the header in front of the picture. With
  // 12 in a 5000-byte resource, the stream below gets 4988 bytes starting at offset 12.
  const uint32_t h = pMe->pResData[0];
  // Keeps size - h from wrapping around to a huge unsigned length when the header claims more
  // bytes than were loaded.
  if (h > size) {
    IZEPLOG_EndTest(Log(pMe), 2, 1, "Could not load res file.");
    ViewerResetCase(pMe);
    JPEGLoadFailed(pMe, TRUE);
    return FALSE;
  }
  int r = JPEGCreateImage(pMe, &pMe->pImage);
  // Both the result and the pointer are tested, because ViewerCreateImage can return SUCCESS and
  // still leave the pointer null.
  if (r != SUCCESS || !pMe->pImage) {
    pMe->pImage = nullptr;
    if (JPEGClassRequired(pMe)) {
      pMe->flags |= kFlagFailed;
      IZEPLOG_Printf(Log(pMe), "%s", "Could not create image.");
    } else {
      JPEGNotSupported(pMe, 1);
    }
    // The case is ended before the clean-up: the verdict comes from kFlagFailed, which was set
    // above for a required class and left clear for an optional one.
    ViewerEndCase(pMe, 1);
    JPEGLoadFailed(pMe, FALSE);
    return FALSE;
  }
  IMemAStream* stream = nullptr;
  if (ISHELL_CreateInstance(Shell(pMe), KIVCLSID_MEMASTREAM, &stream) != SUCCESS || !stream) {
    IZEPLOG_EndTest(Log(pMe), 2, 1, "Could not create KIVCLSID_MEMASTREAM object.");
    ViewerResetCase(pMe);
    JPEGLoadFailed(pMe, TRUE);
    return FALSE;
  }
  // The stream covers exactly the image bytes behind the header.
  IMEMASTREAM_SetEx(stream, pMe->pResData + h, static_cast<int32_t>(size - h), 0,
                    ViewerReleaseResData, pMe);
  IIMAGE_SetStream(pMe->pImage, reinterpret_cast<IAStream*>(stream));
  IMEMASTREAM_Release(stream);
  ViewerWriteSupport(pMe, "DEV_JPEG_SUPPORT", 1, "Name-Value pair logging failed");
  IIMAGE_Notify(pMe->pImage, JPEGImageNotify, pMe);
  // Reference pictures carry the tested picture's id plus 5000, so id 1000 is compared with id
  // 6000. The shell's own loader decodes the reference, independent of the class under test.
  pMe->pReference = ISHELL_LoadImage(Shell(pMe), path, pMe->pCurrent->id + 5000, 0);
  if (!pMe->pReference) {
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "ERROR: Could not load reference image.");
    ViewerEndCase(pMe, 3);
    JPEGLoadFailed(pMe, TRUE);
    return FALSE;
  }
  return TRUE;
}

// Brings a waiting case to its second half. The case function is called again with
// resume.pfnNotify still set, and that is what tells it to go on instead of starting over.
void JPEGImageNotify(void* pUser, IImage* pImage, KivImageInfo* pi, int nErr) {
  auto* pMe = static_cast<ZepViewerObject*>(pUser);
  if (!pMe) return;
  // Only the image of the case that waits may end it; a late call finds no case waiting.
  if (!pMe->resume.pfnNotify || (pImage && pImage != pMe->pImage)) return;
  // Missing arguments without an error code are a failure of their own. With an error code they
  // fall through to the next check, which reports the code.
  if (!pImage || !pi) {
    if (!nErr) {
      pMe->flags |= kFlagFailed;
      IZEPLOG_Printf(Log(pMe), "%s", "ERROR: NULL ptr in cb.");
      ViewerEndCase(pMe, 3);
      return;
    }
  }
  if (nErr != 0) {
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "ERROR: Could not load image: Error 0x%x.", nErr);
    ViewerEndCase(pMe, 3);
    return;
  }
  if (pMe->resume.pfnNotify)
    reinterpret_cast<PFNZEPTEST>(pMe->resume.pfnNotify)(
        static_cast<ZepExtObject*>(pMe->resume.pNotifyData));
}

// First half of every image case; *resumed says the caller runs its second half now.
void JPEGStartImageCase(ZepViewerObject* pMe, const char* title, PFNZEPTEST resume,
                        boolean* resumed) {
  *resumed = pMe->resume.pfnNotify != nullptr;
  // A set resume function means the ready call, or the direct call below, has come back into the
  // case function. Nothing of the first half may run then, or the case would be opened twice.
  if (*resumed) return;
  ViewerBeginCase(pMe, title, resume);
  if (!pMe->pImage) {
    // After a successful load the case waits: JPEGImageNotify or ViewerWaitTimeout will continue
    // it. After a failed load it has already ended.
    if (!JPEGLoadTestImage(pMe)) return;
  } else {
    // An image still held from an earlier case is ready, so the second half runs at once, nested
    // inside this call. When it returns the case has ended, and the outer call must do no more
    // work on it.
    resume(&pMe->base);
  }
  if (pMe->pImage) {
    IBmp* bmp = nullptr;
    // Starts as 1 so that an image which ignores the parameter and writes no status counts as not
    // supporting it. The result is logged for information and has no effect on the verdict.
    int status = 1;
    IIMAGE_SetParm(pMe->pImage, IPARM_GETBITMAP, &bmp, &status);
    ViewerRelease(bmp);
    IZEPLOG_Log(Log(pMe), status == 0 ? "current IIMAGE supports IPARM_GETBITMAP"
                                      : "current IIMAGE does not support IPARM_GETBITMAP");
  }
}

// ---- Comparison ----

boolean JPEGCompareBitmaps(ZepViewerObject* pMe, boolean show, int width, int height) {
  // Compares the image under test in A with the reference in B. It returns whether the share of
  // differing pixels is within allowedDiff and leaves the percentage in measuredDiff, from which
  // JPEGReportDifference makes its decision.
  IBmp* a = pMe->pBitmapA;
  IBmp* b = pMe->pBitmapB;
  if (!a || !b) return FALSE;
  int32_t different = 0;
  // The scan covers the whole screen area, not just the picture, so pixels drawn outside the
  // picture count as differences as well.
  for (int x = 0; x < pMe->screenWidth; ++x) {
    for (int y = 0; y < pMe->screenHeight; ++y) {
      KivNativeColor na = 0, nb = 0;
      IBITMAP_GetPixel(a, x, y, &na);
      IBITMAP_GetPixel(b, x, y, &nb);
      // Identical native values need no conversion, which spares most of the work when the two
      // pictures agree.
      if (na == nb) continue;
      KivColor ca = IBITMAP_NativeToRGB(a, na);
      KivColor cb = IBITMAP_NativeToRGB(b, nb);
      for (int shift : {24, 8, 16}) {  // blue, red, green
        int va = static_cast<int>((ca >> shift) & 0xFF);
        int vb = static_cast<int>((cb >> shift) & 0xFF);
        // A channel may be off by up to 8 before the pixel counts, which allows for rounding
        // between decoders. 100 against 108 passes, 100 against 109 does not. The break counts a
        // pixel once even if several channels differ.
        if (va - vb > 8 || vb - va > 8) {
          ++different;
          break;
        }
      }
    }
  }
  // A zero size asks for the reference's own size, cut to the screen because nothing beyond it was
  // scanned. Without a reference the zeroed info gives an empty area, handled just below.
  if (width == 0 || height == 0) {
    KivImageInfo ri;
    MEMSET(&ri, 0, sizeof ri);
    if (pMe->pReference) IIMAGE_GetInfo(pMe->pReference, &ri);
    width = ri.cx < pMe->screenWidth ? ri.cx : pMe->screenWidth;
    height = ri.cy < pMe->screenHeight ? ri.cy : pMe->screenHeight;
  }
  boolean result = FALSE;
  if (width <= 0 || height <= 0) {
    // Nothing to compare over: not equal, and no division by the empty area.
    pMe->measuredDiff = 100;
  } else {
    const int32_t area = width * height;
    // Whole-number arithmetic on pixels. For a 50 x 50 area and an allowedDiff of 5, up to 125 of
    // 2500 pixels may differ; 100 differing pixels give a measuredDiff of 4 and pass.
    const int32_t allowed = area * pMe->allowedDiff / 100;
    result = different <= allowed;
    pMe->measuredDiff = different * 100 / area;
  }
  SNPRINTF(pMe->text, sizeof pMe->text, "INFO: %d%% difference, %d%% allowed",
           static_cast<int>(pMe->measuredDiff), static_cast<int>(pMe->allowedDiff));
  IZEPLOG_Printf(Log(pMe), "%s", pMe->text);
  // Shows the reference, then the image, then the image combined over the reference for someone
  // watching the screen. The display's destination must be the screen again by now, or these
  // copies would go into the bitmaps being compared.
  if (show) {
    IDisplay* d = Display(pMe);
    ViewerClear(pMe, d);
    IDISPLAY_BitBlt(d, 0, 0, pMe->screenWidth, pMe->screenHeight, b, 0, 0, KIV_ROP_COPY);
    IDISPLAY_Update(d);
    ViewerClear(pMe, d);
    IDISPLAY_BitBlt(d, 0, 0, pMe->screenWidth, pMe->screenHeight, a, 0, 0, KIV_ROP_COPY);
    IDISPLAY_Update(d);
    ViewerClear(pMe, d);
    IDISPLAY_BitBlt(d, 0, 0, pMe->screenWidth, pMe->screenHeight, b, 0, 0, KIV_ROP_COPY);
    IDISPLAY_BitBlt(d, 0, 0, pMe->screenWidth, pMe->screenHeight, a, 0, 0, KIV_ROP_MERGENOT);
    IDISPLAY_Update(d);
  }
  return result;
}

// Grades the last measuredDiff in three steps. With allowedDiff 5 and acceptableDiff 20, a result
// of 4 logs nothing, 12 logs the difference without failing the case, and 30 sets kFlagFailed.
void JPEGReportDifference(ZepViewerObject* pMe) {
  if (pMe->measuredDiff <= pMe->allowedDiff) return;
  char text[kClassTextSize];
  ClassText(pMe, "", text);
  IZEPLOG_Printf(Log(pMe), "ERROR: using %s decoder.", text);
  if (pMe->measuredDiff <= pMe->acceptableDiff) {
    IZEPLOG_Printf(Log(pMe),
                   "%d%% of the pixels are drawn incorrectly.  Image differes significantly from "
                   "output of standard PELK JPEG Viewer.  Assuming images are drawn acceptably.",
                   static_cast<int>(pMe->measuredDiff));
  } else {
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe),
                   "ERROR:%d%% of the pixels are drawn incorrectly.  JPEG Viewer may be producing "
                   "bad images.",
                   static_cast<int>(pMe->measuredDiff));
  }
}

// One drawing operation with two numbers, whose meaning depends on the step: a position, a size or
// an offset. The same step runs on the reference and on the image, so both are drawn with
// identical settings.
typedef void (*PFNDRAWSTEP)(IImage* pImage, int a, int b);

void DrawAt(IImage* p, int x, int y) { IIMAGE_Draw(p, x, y); }
void DrawFrameAt(IImage* p, int x, int y) { IIMAGE_DrawFrame(p, 0, x, y); }
// Draws at the origin after setting the size. Neither this step nor DrawOffset puts the former
// value back, which is one reason why the plain drawing cases stand before these two in the entry
// list.
void DrawSized(IImage* p, int w, int h) {
  IIMAGE_SetParm(p, IPARM_SIZE, w, h);
  IIMAGE_Draw(p, 0, 0);
}
void DrawOffset(IImage* p, int x, int y) {
  IIMAGE_SetParm(p, IPARM_OFFSET, x, y);
  IIMAGE_Draw(p, 0, 0);
}

// One comparison run: the draw step on the reference into B, on the image into A, compared over
// width x height (0: the reference's size).
void ViewerCompareRun(ZepViewerObject* pMe, PFNDRAWSTEP draw, int a, int b, int width, int height,
                      const char* setupFailed) {
  // Problems here set kFlagFailed and return without ending the case, because CompareCase still
  // has further positions to run and ends the case once after the last of them.
  IDisplay* d = Display(pMe);
  // New bitmaps for each run keep pixels of an earlier position out of the next comparison.
  if (ViewerMakeBitmaps(pMe, pMe->screenWidth, pMe->screenHeight) != SUCCESS) {
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "%s", setupFailed);
    return;
  }
  if (IDISPLAY_SetDestination(d, pMe->pBitmapB) != SUCCESS) {
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "ERROR: Setup: IDISPLAY_SetDestination failed.");
    return;
  }
  ViewerClear(pMe, d);
  // Without a reference B stays white, and the comparison then works against an empty area unless
  // a size was given.
  if (pMe->pReference) draw(pMe->pReference, a, b);
  IDISPLAY_Update(d);
  if (IDISPLAY_SetDestination(d, pMe->pBitmapA) != SUCCESS) {
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "ERROR: Setup: IDISPLAY_SetDestination failed.");
    // The display was pointing at B. It has to be put back before leaving, or later drawing would
    // miss the screen.
    IDISPLAY_SetDestination(d, nullptr);
    return;
  }
  ViewerClear(pMe, d);
  draw(pMe->pImage, a, b);
  IDISPLAY_Update(d);
  // Back to the screen before comparing, since JPEGCompareBitmaps copies both bitmaps to the
  // display.
  IDISPLAY_SetDestination(d, nullptr);
  if (!JPEGCompareBitmaps(pMe, TRUE, width, height)) JPEGReportDifference(pMe);
}

// Width, height, animation and frame width must all agree with the record of the current image;
// without a record nothing matches. The animation flag is reduced to 0 or 1 first because any
// nonzero value stands for true.
boolean JPEGInfoMatches(ZepViewerObject* pMe) {
  const ViewerImageRecord* r = pMe->pCurrent;
  const KivImageInfo& i = pMe->info;
  return r && i.cx == r->width && i.cy == r->height && (i.bAnimated ? 1 : 0) == r->animated &&
         i.cxFrame == r->frameWidth;
}

// ---- Image operation cases ----

// Runs the first half; true when the caller goes on with its second half (with an image).
boolean ImageCaseHalf(ZepViewerObject* pMe, const char* title, PFNZEPTEST self, int detail) {
  // False means that the caller must return at once: the case is waiting, has ended with an error,
  // or has already run to its end in a nested call. True is returned in the second half, with an
  // image present.
  boolean resumed = FALSE;
  JPEGStartImageCase(pMe, title, self, &resumed);
  if (!resumed) return FALSE;
  if (!pMe->pImage) {
    pMe->flags |= kFlagFailed;
    ViewerEndCase(pMe, detail);
    return FALSE;
  }
  ViewerWriteSupport(pMe, "DEV_JPEG_SUPPORT", 1, "Name-Value pair logging failed");
  return TRUE;
}

// Shared by two cases that differ in name and position in the list. The function passed as self
// has to be the calling case itself, because it is what the ready call runs again.
void InfoCase(ZepExtObject* pObj, const char* name, PFNZEPTEST self) {
  ZepViewerObject* pMe = Me(pObj);
  char title[kClassTextSize];
  CaseTitle(pMe, name, title);
  if (!ImageCaseHalf(pMe, title, self, 1)) return;
  // Zeroed first, so values left by an earlier image cannot make a call that fills nothing in look
  // like a match.
  MEMSET(&pMe->info, 0, sizeof pMe->info);
  IIMAGE_GetInfo(pMe->pImage, &pMe->info);
  if (!JPEGInfoMatches(pMe)) {
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "ERROR: Image not properly decoded.");
  }
  ViewerEndCase(pMe, 1);
}

void JPEGLoadResImage(ZepExtObject* pObj) { InfoCase(pObj, "JPEGLoadResImage", JPEGLoadResImage); }
void JPEGGetInfo(ZepExtObject* pObj) { InfoCase(pObj, "JPEGGetInfo", JPEGGetInfo); }

// Holds the two numbers for a draw step: x and y, or width and height when the case is a sized
// one.
struct Position {
  int a, b;
};

// Runs four comparisons in one case. A sized case is judged over the size it asked for, for
// example 50 x 50 pixels, the others over the reference's size. One bad run is enough to fail the
// case, because kFlagFailed is not cleared between runs.
void CompareCase(ZepViewerObject* pMe, const char* title, PFNZEPTEST self, PFNDRAWSTEP draw,
                 const Position (&at)[4], boolean sized, const char* setupFailed) {
  if (!ImageCaseHalf(pMe, title, self, 1)) return;
  for (const Position& p : at)
    ViewerCompareRun(pMe, draw, p.a, p.b, sized ? p.a : 0, sized ? p.b : 0, setupFailed);
  ViewerEndCase(pMe, 1);
}

// Covers the origin, a shift along each axis alone and a shift along both, so an image that mixes
// up or ignores one coordinate shows a difference. kOffsets follows the same pattern with steps of
// 20.
constexpr Position kPositions[4] = {{0, 0}, {10, 0}, {0, 10}, {10, 10}};
constexpr Position kSizes[4] = {{50, 50}, {60, 60}, {70, 70}, {80, 80}};
constexpr Position kOffsets[4] = {{0, 0}, {20, 0}, {0, 20}, {20, 20}};

void JPEGDraw(ZepExtObject* pObj) {
  ZepViewerObject* pMe = Me(pObj);
  char cls[kClassTextSize];
  ClassText(pMe, "", cls);
  // This title puts the class text in front of the name, unlike the other cases. The 16 extra
  // bytes leave room for the nine characters of "_JPEGDraw" behind a class text of full length.
  char title[kClassTextSize + 16];
  SNPRINTF(title, sizeof title, "%s_%s", cls, "JPEGDraw");
  CompareCase(pMe, title, JPEGDraw, DrawAt, kPositions, FALSE, "ERROR: Test setup failed.");
}

void JPEGDrawFrame(ZepExtObject* pObj) {
  ZepViewerObject* pMe = Me(pObj);
  char title[kClassTextSize];
  CaseTitle(pMe, "JPEGDrawFrame", title);
  CompareCase(pMe, title, JPEGDrawFrame, DrawFrameAt, kPositions, FALSE,
              "ERROR: Test setup failed.");
}

void JPEGSetDrawSize(ZepExtObject* pObj) {
  ZepViewerObject* pMe = Me(pObj);
  char title[kClassTextSize];
  CaseTitle(pMe, "JPEGSetDrawSize", title);
  CompareCase(pMe, title, JPEGSetDrawSize, DrawSized, kSizes, TRUE, "ERROR: Test setup failed..");
}

void JPEGSetOffset(ZepExtObject* pObj) {
  ZepViewerObject* pMe = Me(pObj);
  char title[kClassTextSize];
  CaseTitle(pMe, "JPEGSetOffset", title);
  CompareCase(pMe, title, JPEGSetOffset, DrawOffset, kOffsets, FALSE, "ERROR: Test setup failed.");
}

// Draws through a cloned display whose destination is bitmap B, while the module's own display
// keeps its destination. B can receive a picture only if the image follows IIMAGE_SetDisplay; an
// image that keeps drawing to the old display leaves B white.
void JPEGSetDisplay(ZepExtObject* pObj) {
  ZepViewerObject* pMe = Me(pObj);
  char title[kClassTextSize];
  CaseTitle(pMe, "JPEGSetDisplay", title);
  if (!ImageCaseHalf(pMe, title, JPEGSetDisplay, 3)) return;
  IDisplay* clone = nullptr;
  if (ViewerMakeBitmaps(pMe, pMe->screenWidth, pMe->screenHeight) != SUCCESS) {
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "ERROR: Test setup failed.");
  } else if (IDISPLAY_Clone(Display(pMe), &clone) != SUCCESS || !clone) {
    clone = nullptr;
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "ERROR: Setup: IDISPLAY_Clone failed.");
  } else {
    if (IDISPLAY_SetDestination(clone, pMe->pBitmapB) != SUCCESS) {
      pMe->flags |= kFlagFailed;
      IZEPLOG_Printf(Log(pMe), "ERROR: Setup: IDISPLAY_SetDestination failed.");
    } else {
      ViewerClear(pMe, clone);
      IIMAGE_SetDisplay(pMe->pImage, clone);
      IIMAGE_Draw(pMe->pImage, 0, 0);
      IDISPLAY_Update(clone);
      // The image is used by later cases, so it gets the module's display back before the clone is
      // released below.
      IIMAGE_SetDisplay(pMe->pImage, Display(pMe));
      if (ViewerBitmapIsBlank(pMe, pMe->pBitmapB)) {
        // The end step's verdict follows the POST_PROCESS one: a viewer that drew nowhere fails.
        pMe->flags |= kFlagFailed;
        IZEPLOG_Printf(Log(pMe), "JPEG Viewer doesn't support IIMAGE_SetDisplay()");
        if (IZEPLOG_WriteBoolean(Log(pMe), "IMG_SETDISP_SUPPORT", FALSE) != SUCCESS)
          IZEPLOG_LogLevel(Log(pMe), 0, "Name-Value pair logging failed");
        ViewerOwnVerdict(pMe, 6, 3, nullptr);
      }
    }
    // Reached on the success path and after a failed IDISPLAY_SetDestination alike, so the clone
    // is released in both.
    IDISPLAY_Release(clone);
  }
  ViewerEndCase(pMe, 3);
}

// ---- Temporary image file ----

int JPEGWriteTempFile(ZepViewerObject* pMe) {
  // Writes the picture, without its resource header, to a new file. On success pTempFile is open
  // and szTempName holds its name, which JPEGLoadImage later uses to open the file a second time.
  ViewerRelease(pMe->pTempFile);
  if (!pMe->pCurrent || !pMe->pFileMgr) return EFAILED;
  char path[kPathSize];
  ViewerResourcePath(pMe->pCurrent->file, path);
  void* data = nullptr;
  uint32_t size = 0;
  if (ISHELL_LoadResData(Shell(pMe), path, pMe->pCurrent->id, RESTYPE_IMAGE, &data, &size) !=
          SUCCESS ||
      !data)
    return ENOMEMORY;
  auto* bytes = static_cast<uint8_t*>(data);
  const uint32_t h = bytes[0];
  int result = SUCCESS;
  const char* slash = nullptr;
  // At least three bytes are needed for any text to start at offset 2, and a header longer than
  // the resource would send the search past its end.
  if (h >= 3 && h <= size) {
    // Looks for the slash in the text that starts at offset 2. If the header holds "image/jpeg",
    // the part behind the slash gives the extension "jpeg" and the first name tried is "0.jpeg".
    // Without a slash no name can be formed and the result is EUNSUPPORTED.
    for (uint32_t i = 2; i < h && bytes[i]; ++i) {
      if (bytes[i] == '/') {
        slash = reinterpret_cast<const char*>(bytes + i);
        break;
      }
    }
  }
  if (!slash) {
    ISHELL_FreeResData(Shell(pMe), data);
    return EUNSUPPORTED;
  }
  // Copied out because slash points into the resource; an overlong extension is cut to fit.
  char ext[32];
  STRLCPY(ext, slash + 1, sizeof ext);
  // Goes on through the numbers 0 to 99 until one name can be created, then stops with that name
  // left in szTempName.
  for (int n = 0; n < kTempNames && !pMe->pTempFile; ++n) {
    SNPRINTF(pMe->szTempName, sizeof pMe->szTempName, "%d.%s", n, ext);
    pMe->pTempFile = IFILEMGR_OpenFile(pMe->pFileMgr, pMe->szTempName, _OFM_CREATE);
  }
  if (!pMe->pTempFile) {
    pMe->szTempName[0] = 0;
    result = EFAILED;
  } else {
    const uint8_t* p = bytes + h;
    uint32_t left = size - h;
    // A write may take fewer bytes than offered, so the rest is offered again. Zero bytes written
    // is a failure and would otherwise loop for good. The clamp keeps left from wrapping should a
    // larger count come back.
    while (left > 0) {
      uint32_t w = IFILE_Write(pMe->pTempFile, p, left);
      if (w == 0) {
        result = EFAILED;
        break;
      }
      p += w;
      left -= w < left ? w : left;
    }
  }
  ISHELL_FreeResData(Shell(pMe), data);
  return result;
}

// First half of the temporary-file cases; false when the case ended or is resumed.
boolean JPEGStartFileCase(ZepViewerObject* pMe, const char* title, PFNZEPTEST resume,
                          boolean* resumed) {
  *resumed = pMe->resume.pfnNotify != nullptr;
  // False together with *resumed set means run the second half; false without it means the case
  // has already ended. True means the first half goes on with an open file.
  if (*resumed) return FALSE;
  ViewerBeginCase(pMe, title, resume);
  int r = SUCCESS;
  // A file still open from an earlier case is used again instead of being written anew.
  if (!pMe->pTempFile) r = JPEGWriteTempFile(pMe);
  if (r == SUCCESS && pMe->pTempFile) {
    // Writing leaves the position at the end, and an earlier case may have read from the file, so
    // it is set back to the start before any data is taken from it.
    IFILE_Seek(pMe->pTempFile, _SEEK_START, 0);
    return TRUE;
  }
  pMe->flags |= kFlagFailed;
  IZEPLOG_Printf(Log(pMe), "ERROR: Could not create temp file: Error 0x%x.", r);
  ViewerEndCase(pMe, 3);
  return FALSE;
}

// Releases the image and reference as well, so that nothing fed from the throttled stream is taken
// over by a following case. Detail 2 matches the time-out detail ViewerBeginCase sets for
// JPEGSetStream.
void JPEGEndStreamCase(ZepViewerObject* pMe) {
  ViewerRelease(pMe->pImage);
  ViewerRelease(pMe->pReference);
  ViewerEndCase(pMe, 2);
}

// Feeds the image from the temporary file through the throttling source, so the data arrives in
// pieces. The first half builds the chain and waits for the ready call; the second half draws the
// result and compares it with the reference.
void JPEGSetStream(ZepExtObject* pObj) {
  ZepViewerObject* pMe = Me(pObj);
  char title[kClassTextSize];
  CaseTitle(pMe, "JPEGSetStream", title);
  boolean resumed = FALSE;
  if (JPEGStartFileCase(pMe, title, JPEGSetStream, &resumed)) {
    if (!pMe->pTempFile) {
      pMe->flags |= kFlagFailed;
      IZEPLOG_Printf(Log(pMe), "ERROR: Could not open temp image file.");
      JPEGEndStreamCase(pMe);
      return;
    }
    ViewerRelease(pMe->pImage);
    int r = JPEGCreateImage(pMe, &pMe->pImage);
    if (r != SUCCESS || !pMe->pImage) {
      pMe->pImage = nullptr;
      if (JPEGClassRequired(pMe)) {
        pMe->flags |= kFlagFailed;
        IZEPLOG_Printf(Log(pMe), "ERROR: Could not create JPEG Viewer 0x%x.", r);
        ViewerWriteSupport(pMe, "DEV_JPEG_SUPPORT", 0, "Name-Value pair logging failed");
        ViewerOwnVerdict(pMe, 6, 1, nullptr);
      } else {
        JPEGNotSupported(pMe, 2);
      }
      JPEGEndStreamCase(pMe);
      return;
    }
    ViewerWriteSupport(pMe, "DEV_JPEG_SUPPORT", 1, "Name-Value pair logging failed");
    // These start as null because the creation chain below stops at the first failure, and the
    // releases afterwards run over whatever part of it was built.
    ISourceUtil* util = nullptr;
    ISource* source = nullptr;
    ISource* tester = nullptr;
    IAStream* stream = nullptr;
    boolean ok = ISHELL_CreateInstance(Shell(pMe), KIVCLSID_SOURCEUTIL, &util) == SUCCESS && util &&
                 ISOURCEUTIL_SourceFromAStream(util, pMe->pTempFile, &source) == SUCCESS &&
                 source && StreamTester_New(Shell(pMe), source, 12, &tester) == SUCCESS &&
                 ISOURCEUTIL_AStreamFromSource(util, tester, &stream) == SUCCESS && stream;
    if (ok) {
      // The ready function is registered before the stream is handed over, so it is in place when
      // the first data can arrive.
      IIMAGE_Notify(pMe->pImage, JPEGImageNotify, pMe);
      IIMAGE_SetStream(pMe->pImage, stream);
    }
    ViewerRelease(stream);
    ViewerRelease(tester);
    ViewerRelease(source);
    ViewerRelease(util);
    if (!ok) {
      pMe->flags |= kFlagFailed;
      IZEPLOG_Printf(Log(pMe), "ERROR: Could not create stream tester.");
      JPEGEndStreamCase(pMe);
    }
    return;
  }
  // The case ended inside JPEGStartFileCase, so there is nothing left to draw or end.
  if (!resumed) return;
  if (!pMe->pImage) {
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "ERROR: IIMAGE_SetStream() failed.");
    JPEGEndStreamCase(pMe);
    return;
  }
  IDisplay* d = Display(pMe);
  if (ViewerMakeBitmaps(pMe, pMe->screenWidth, pMe->screenHeight) != SUCCESS) {
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "ERROR: Test setup failed.");
  }
  if (IDISPLAY_SetDestination(d, pMe->pBitmapB) != SUCCESS) {
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "ERROR: Setup: IDISPLAY_SetDestination failed.");
  }
  ViewerRelease(pMe->pReference);
  char path[kPathSize];
  ViewerResourcePath(pMe->pCurrent ? pMe->pCurrent->file : kJpgFile, path);
  pMe->pReference =
      ISHELL_LoadImage(Shell(pMe), path, pMe->pCurrent ? pMe->pCurrent->id + 5000 : 0, 0);
  if (!pMe->pReference) {
    // The display already points at bitmap B here and must return to the screen before this early
    // exit.
    IDISPLAY_SetDestination(d, nullptr);
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "ERROR: Could not load reference image.");
    JPEGEndStreamCase(pMe);
    return;
  }
  ViewerClear(pMe, d);
  IIMAGE_Draw(pMe->pReference, 0, 0);
  IDISPLAY_Update(d);
  if (IDISPLAY_SetDestination(d, pMe->pBitmapA) != SUCCESS) {
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "ERROR: Setup: IDISPLAY_SetDestination failed.");
  }
  ViewerClear(pMe, d);
  IIMAGE_Draw(pMe->pImage, 0, 0);
  IDISPLAY_Update(d);
  IDISPLAY_SetDestination(d, nullptr);
  // Both bitmaps are complete and the display is back on the screen, as the comparison requires.
  if (!JPEGCompareBitmaps(pMe, TRUE, 0, 0)) JPEGReportDifference(pMe);
  JPEGEndStreamCase(pMe);
}

// Reads the file into heap memory and gives the image a memory stream over it. The result is null
// when the file cannot be opened, is empty or is read short, or when the image or its stream
// cannot be created. The caller must have released the old image first, since its data is freed
// here.
IImage* JPEGLoadImageFromFile(ZepViewerObject* pMe, const char* name) {
  IFile* f = IFILEMGR_OpenFile(pMe->pFileMgr, name, _OFM_READ);
  if (!f) return nullptr;
  KivFileInfo fi;
  MEMSET(&fi, 0, sizeof fi);
  IFILE_GetInfo(f, &fi);
  IImage* img = nullptr;
  ViewerFreeResData(pMe);
  auto* buf = fi.dwSize ? static_cast<uint8_t*>(MALLOC(fi.dwSize)) : nullptr;
  uint32_t got = 0;
  // Reads may come back short, so the loop goes on until the size from the file info is reached.
  // An error or an early end of file stops it, and the count is checked before the buffer is used.
  while (buf && got < fi.dwSize) {
    int32_t n = IFILE_Read(f, buf + got, fi.dwSize - got);
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  if (buf && got == fi.dwSize) {
    // The buffer now belongs to the object. resDataHeap records that it came from MALLOC, and
    // clearing buf keeps FREEIF below from freeing it under the stream. If creation fails later,
    // the data stays here until the next ViewerFreeResData.
    pMe->pResData = buf;
    pMe->resSize = fi.dwSize;
    pMe->resDataHeap = TRUE;
    buf = nullptr;
    if (JPEGCreateImage(pMe, &img) == SUCCESS && img) {
      IMemAStream* stream = nullptr;
      if (ISHELL_CreateInstance(Shell(pMe), KIVCLSID_MEMASTREAM, &stream) == SUCCESS && stream) {
        // The stream starts at offset 0, since JPEGWriteTempFile wrote the picture without its
        // header.
        IMEMASTREAM_SetEx(stream, pMe->pResData, static_cast<int32_t>(pMe->resSize), 0,
                          ViewerReleaseResData, pMe);
        IIMAGE_SetStream(img, reinterpret_cast<IAStream*>(stream));
        IMEMASTREAM_Release(stream);
      } else {
        ViewerRelease(img);
      }
    } else {
      img = nullptr;
    }
  }
  FREEIF(buf);
  IFILE_Release(f);
  return img;
}

// Passes when the image made from the file reports itself ready without an error; nothing is drawn
// or compared. The second half, and a failed creation, both end at the release at the bottom.
void JPEGLoadImage(ZepExtObject* pObj) {
  ZepViewerObject* pMe = Me(pObj);
  char title[kClassTextSize];
  CaseTitle(pMe, "JPEGLoadImage", title);
  boolean resumed = FALSE;
  if (JPEGStartFileCase(pMe, title, JPEGLoadImage, &resumed)) {
    ViewerRelease(pMe->pImage);
    pMe->pImage = JPEGLoadImageFromFile(pMe, pMe->szTempName);
    if (pMe->pImage) {
      ViewerWriteSupport(pMe, "DEV_JPEG_SUPPORT", 1, "Name-Value pair logging failed");
      IIMAGE_Notify(pMe->pImage, JPEGImageNotify, pMe);
      return;
    }
    if (JPEGClassRequired(pMe)) {
      pMe->flags |= kFlagFailed;
      IZEPLOG_Printf(Log(pMe), "ERROR: ISHELL_LoadImage() failed.");
      ViewerWriteSupport(pMe, "DEV_JPEG_SUPPORT", 0, "Name-Value pair logging failed");
      ViewerOwnVerdict(pMe, 6, 1, nullptr);
    } else {
      JPEGNotSupported(pMe, 1);
    }
  } else if (!resumed) {
    // The file could not be made and the case has already ended; going on would end it twice.
    return;
  }
  ViewerRelease(pMe->pImage);
  ViewerEndCase(pMe, 1);
}

// ---- Adversarial cases ----

int JPEGMakeAdverseData(ZepViewerObject* pMe) {
  // Builds the input selected by adverseCounter. 1 leaves the buffer as MALLOC returned it, 2
  // fills it with 0xFF and 3 with random bytes; 4 to 6 are copies of a real picture with one byte
  // changed. Any other counter gives ENOMEMORY.
  FREEIF(pMe->pAdverseData);
  pMe->adverseSize = 0;
  if (pMe->adverseCounter >= 1 && pMe->adverseCounter <= 3) {
    auto* data = static_cast<uint8_t*>(MALLOC(kAdverseSize));
    if (!data) return ENOMEMORY;
    if (pMe->adverseCounter == 2) MEMSET(data, 0xFF, kAdverseSize);
    if (pMe->adverseCounter == 3) GETRANDOMBYTES(data, kAdverseSize);
    pMe->pAdverseData = data;
    pMe->adverseSize = kAdverseSize;
    return SUCCESS;
  }
  static const uint32_t kChanged[3] = {615, 617, 732};
  if (pMe->adverseCounter < 4 || pMe->adverseCounter > 6) return ENOMEMORY;
  char path[kPathSize];
  ViewerResourcePath(kJpgFile, path);
  uint32_t size = 0;
  // The first call passes the size query value in place of a buffer, so only the size comes back.
  // The second call loads the data.
  if (ISHELL_LoadResData(Shell(pMe), path, 1000, RESTYPE_IMAGE, KIV_RESDATA_SIZE_QUERY, &size) !=
          SUCCESS ||
      !size)
    return ENOMEMORY;
  void* res = nullptr;
  if (ISHELL_LoadResData(Shell(pMe), path, 1000, RESTYPE_IMAGE, &res, &size) != SUCCESS || !res)
    return ENOMEMORY;
  auto* src = static_cast<uint8_t*>(res);
  const uint32_t h = src[0];
  // The three changed bytes lie up to h + 732: a shorter resource is not built at all.
  if (size <= h + 732) {
    ISHELL_FreeResData(Shell(pMe), res);
    return ENOMEMORY;
  }
  auto* data = static_cast<uint8_t*>(MALLOC(size));
  if (!data) {
    ISHELL_FreeResData(Shell(pMe), res);
    return ENOMEMORY;
  }
  // The change is made in a copy of its own because the loaded buffer belongs to the shell and is
  // returned to it right after.
  MEMCPY(data, src, size);
  ISHELL_FreeResData(Shell(pMe), res);
  // Counter 4 picks the first offset: with a header of 12 bytes, byte 627 becomes 0xFF. Counters 5
  // and 6 use 617 and 732 behind the header.
  data[h + kChanged[pMe->adverseCounter - 4]] = 0xFF;
  pMe->pAdverseData = data;
  pMe->adverseSize = size;
  return SUCCESS;
}

// Unlike JPEGImageNotify, this one records an error instead of failing the case, because refusing
// the data is an accepted answer. Without image info the record stays zeroed, which the later
// check treats as an image without a size.
void JPEGAdverseNotify(void* pUser, IImage* pImage, KivImageInfo* pi, int nErr) {
  auto* pMe = static_cast<ZepViewerObject*>(pUser);
  if (!pMe || !pMe->resume.pfnNotify || pImage != pMe->pImage) return;
  pMe->adverseAnswered = TRUE;
  pMe->adverseError = nErr;
  MEMSET(&pMe->info, 0, sizeof pMe->info);
  if (pi) pMe->info = *pi;
  reinterpret_cast<PFNZEPTEST>(pMe->resume.pfnNotify)(
      static_cast<ZepExtObject*>(pMe->resume.pNotifyData));
}

// Any error answer passes: surviving the data is what the case looks for. An answer without
// error must be true: the first three inputs are no picture at all, and a corrupted copy that
// the class reports ready must have a size and draw something.
void JPEGAdverseCheckReady(ZepViewerObject* pMe) {
  if (!pMe->adverseAnswered || pMe->adverseError != SUCCESS) return;
  char cls[kClassTextSize];
  ClassText(pMe, "", cls);
  // Inputs 1 to 3 contain no picture, so being reported ready is itself the failure, whatever size
  // was given.
  if (pMe->adverseCounter <= 3) {
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "ERROR: %s reported data that is not an image as a %dx%d image.", cls,
                   pMe->info.cx, pMe->info.cy);
  } else if (!pMe->info.cx || !pMe->info.cy) {
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "ERROR: %s reported the image ready without a size.", cls);
  }
}

// Also called directly when the set-up fails or the class cannot be created. The checks for an
// image and a clear flag skip the drawing on those paths, while the clean-up below runs on all of
// them.
void JPEGAdverseSecondHalf(ZepViewerObject* pMe) {
  if (pMe->pImage && !(pMe->flags & kFlagFailed)) JPEGAdverseCheckReady(pMe);
  if (pMe->pImage && !(pMe->flags & kFlagFailed)) {
    IDisplay* d = Display(pMe);
    ViewerClear(pMe, d);
    // Drawn even after the image has reported an error, since getting through the draw call is
    // part of the case. The blank screen counts against it only if the image claimed to be ready.
    IIMAGE_Draw(pMe->pImage, 0, 0);
    IDISPLAY_Update(d);
    if (pMe->adverseAnswered && pMe->adverseError == SUCCESS && ViewerScreenIsBlank(pMe)) {
      char cls[kClassTextSize];
      ClassText(pMe, "", cls);
      pMe->flags |= kFlagFailed;
      IZEPLOG_Printf(Log(pMe), "ERROR: %s reported the image ready but drew nothing.", cls);
    } else {
      IZEPLOG_Printf(Log(pMe), "Completed Test: %s", pMe->base.szTestName);
    }
  }
  pMe->adverseAnswered = FALSE;
  pMe->adverseError = 0;
  ViewerRelease(pMe->pAdverseStream);
  ViewerRelease(pMe->pImage);
  // Still set only if the stream did not take the buffer; otherwise the pointer was cleared at the
  // handover and this does nothing.
  FREEIF(pMe->pAdverseData);
  pMe->adverseSize = 0;
  // Must come last: these entries are ZEP_TEST_ASYNC, so ending the case resumes the engine, and
  // the state used here has to be clean by then.
  ViewerEndCase(pMe, 1);
}

// One function serves six entries. The name comes from the entry, while the input comes from
// adverseCounter, so the two agree only as long as the entries run in table order after a reset to
// 0.
void JPEGAdverseTest(ZepExtObject* pObj) {
  ZepViewerObject* pMe = Me(pObj);
  if (pMe->resume.pfnNotify) {
    JPEGAdverseSecondHalf(pMe);
    return;
  }
  char name[ZEP_TEST_NAME_SIZE];
  STRLCPY(name, pMe->base.szTestName, sizeof name);
  ViewerBeginCase(pMe, name, JPEGAdverseTest);
  pMe->adverseAnswered = FALSE;
  pMe->adverseError = 0;
  // Raised before anything can fail, so a case that fails in set-up still leaves the counter right
  // for the next. The third entry, JPEGAdverseRandomData, sees 3.
  pMe->adverseCounter++;
  IZEPLOG_Printf(Log(pMe), "Starting Test: %s", name);
  if (JPEGMakeAdverseData(pMe) != SUCCESS) {
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "Setup: Could not allocate memory.");
    JPEGAdverseSecondHalf(pMe);
    return;
  }
  ViewerRelease(pMe->pAdverseStream);
  if (ISHELL_CreateInstance(Shell(pMe), KIVCLSID_MEMASTREAM, &pMe->pAdverseStream) != SUCCESS ||
      !pMe->pAdverseStream) {
    pMe->pAdverseStream = nullptr;
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "Setup: Could not allocate IMemAStream.");
    JPEGAdverseSecondHalf(pMe);
    return;
  }
  // The stream takes the buffer over.
  if (IMEMASTREAM_Set(pMe->pAdverseStream, pMe->pAdverseData,
                      static_cast<int32_t>(pMe->adverseSize), 0, 0) == SUCCESS) {
    // Forgetting the pointer keeps the second half from freeing memory that the stream now owns.
    pMe->pAdverseData = nullptr;
    pMe->adverseSize = 0;
  }
  ViewerRelease(pMe->pImage);
  int r = JPEGCreateImage(pMe, &pMe->pImage);
  if (r == SUCCESS && pMe->pImage) {
    ViewerWriteSupport(pMe, "DEV_JPEG_SUPPORT", 1, "Name-Value pair logging failed");
    // Registered before the stream is set so that an early answer is not missed. The stream itself
    // stays referenced in pAdverseStream until the second half or the time-out releases it.
    IIMAGE_Notify(pMe->pImage, JPEGAdverseNotify, pMe);
    IIMAGE_SetStream(pMe->pImage, reinterpret_cast<IAStream*>(pMe->pAdverseStream));
    return;
  }
  pMe->pImage = nullptr;
  if (JPEGClassRequired(pMe)) {
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "Setup: Could not create new IImage: Error 0x%x.", r);
    ViewerWriteSupport(pMe, "DEV_JPEG_SUPPORT", 0, "Name-Value pair logging failed");
    ViewerOwnVerdict(pMe, 6, 1, nullptr);
  } else {
    JPEGNotSupported(pMe, 1);
  }
  JPEGAdverseSecondHalf(pMe);
}

// ---- Progressive and forgiveness draws ----

boolean ViewerScreenIsBlank(ZepViewerObject* pMe) {
  // Examines whatever the display currently draws to, so callers first set the destination back to
  // the screen. If the destination cannot be had the answer is false, and a case does not fail for
  // a screen that could not be read.
  IBmp* bmp = nullptr;
  if (IDISPLAY_GetDestination(Display(pMe), &bmp) != SUCCESS || !bmp) return FALSE;
  boolean blank = ViewerBitmapIsBlank(pMe, bmp);
  IBITMAP_Release(bmp);
  return blank;
}

// Judges two things: whether the picture appears on the screen at all, and how close it comes to
// the reference. It therefore draws the image twice, once into bitmap A and once on the screen.
void JPEGProgressiveDraw(ZepExtObject* pObj) {
  ZepViewerObject* pMe = Me(pObj);
  char title[kClassTextSize];
  CaseTitle(pMe, "JPEGProgressiveDraw", title);
  boolean resumed = FALSE;
  JPEGStartImageCase(pMe, title, JPEGProgressiveDraw, &resumed);
  if (!resumed) return;
  if (!pMe->pImage) {
    pMe->flags |= kFlagFailed;
    ViewerEndCase(pMe, 1);
    return;
  }
  IDisplay* d = Display(pMe);
  if (ViewerMakeBitmaps(pMe, pMe->screenWidth, pMe->screenHeight) != SUCCESS) {
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "ERROR: Test setup failed.");
  } else if (IDISPLAY_SetDestination(d, pMe->pBitmapB) != SUCCESS) {
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "ERROR: Setup: IDISPLAY_SetDestination failed.");
  } else {
    ViewerClear(pMe, d);
    if (pMe->pReference) IIMAGE_Draw(pMe->pReference, 0, 0);
    IDISPLAY_Update(d);
    if (IDISPLAY_SetDestination(d, pMe->pBitmapA) != SUCCESS) {
      pMe->flags |= kFlagFailed;
      IZEPLOG_Printf(Log(pMe), "ERROR: Setup: IDISPLAY_SetDestination failed.");
    } else {
      ViewerClear(pMe, d);
      IIMAGE_Draw(pMe->pImage, 0, 0);
      IDISPLAY_Update(d);
    }
  }
  // Done on each path, including the failed ones, because the display may still point at B or A.
  IDISPLAY_SetDestination(d, nullptr);
  ViewerClear(pMe, d);
  IIMAGE_Draw(pMe->pImage, 0, 0);
  IDISPLAY_Update(d);
  boolean rendered = TRUE;
  // The blank check must come before the comparison, which repaints the screen with both bitmaps
  // and would hide an empty result.
  if (ViewerScreenIsBlank(pMe)) {
    rendered = FALSE;
    IZEPLOG_Printf(Log(pMe), "JPEG Viewer did not render progressive image");
  } else if (!JPEGCompareBitmaps(pMe, TRUE, 0, 0)) {
    JPEGReportDifference(pMe);
  }
  if (!rendered) {
    pMe->flags |= kFlagFailed;  // the end step's verdict follows: a blank screen fails
    if (IZEPLOG_WriteBoolean(Log(pMe), "JPG_PROGRESSIVE_DRAW_SUPPORT", FALSE) != SUCCESS)
      IZEPLOG_LogLevel(Log(pMe), 0,
                       "Name-Value pair logging failed for JPG_PROGRESSIVE_DRAW_SUPPORT");
    ViewerOwnVerdict(pMe, 6, 1, "");
  }
  ViewerEndCase(pMe, 1);
}

// Shared by the load failure and the blank screen, so both record the same support value and the
// same verdict 6.
void JPEGForgivenessNotRendered(ZepViewerObject* pMe) {
  pMe->flags |= kFlagFailed;  // the end step's verdict follows: a blank screen fails
  if (IZEPLOG_WriteBoolean(Log(pMe), "JPG_FORGIVENESS_DRAW_SUPPORT", FALSE) != SUCCESS)
    IZEPLOG_LogLevel(Log(pMe), 0,
                     "Name-Value pair logging failed for JPG_FORGIVENESS_DRAW_SUPPORT");
  ViewerOwnVerdict(pMe, 6, 1, "");
}

// Draws once the platform's loader reports the damaged picture ready: a device that decodes it
// asynchronously is not failed for a white screen.
void JPEGForgivenessDraw(ZepExtObject* pObj) {
  // The picture is loaded by the shell and not by the class under test. As in the other cases, an
  // empty resume function marks the first half.
  ZepViewerObject* pMe = Me(pObj);
  if (!pMe->resume.pfnNotify) {
    ViewerBeginCase(pMe, "JPEGForgivenessDraw", JPEGForgivenessDraw);
    ViewerRelease(pMe->pImage);
    char path[kPathSize];
    ViewerResourcePath(kJpgFile, path);
    pMe->pImage = ISHELL_LoadImage(Shell(pMe), path, 200, 0);
    if (pMe->pImage) {
      ViewerWriteSupport(pMe, "DEV_JPEG_SUPPORT", 1, "Name-Value pair logging failed");
      IIMAGE_Notify(pMe->pImage, JPEGImageNotify, pMe);
      return;
    }
    pMe->flags |= kFlagFailed;
    IZEPLOG_Printf(Log(pMe), "ERROR: Could not load image.");
    ViewerWriteSupport(pMe, "DEV_JPEG_SUPPORT", 0, "Name-Value pair logging failed");
    ViewerOwnVerdict(pMe, 6, 1, nullptr);
    IZEPLOG_Printf(Log(pMe), "JPEG Viewer could not load forgiveable JPEG image");
    // An image that could not be loaded is treated like one that was not drawn, so the support
    // value is written on this path too.
    JPEGForgivenessNotRendered(pMe);
    ViewerEndCase(pMe, 1);
    return;
  }
  IDisplay* d = Display(pMe);
  ViewerClear(pMe, d);
  IIMAGE_Draw(pMe->pImage, 0, 0);
  IDISPLAY_Update(d);
  if (ViewerScreenIsBlank(pMe)) {
    IZEPLOG_Printf(Log(pMe), "JPEG Viewer did not render forgivable image");
    JPEGForgivenessNotRendered(pMe);
  }
  ViewerEndCase(pMe, 1);
}

// Ends a case whose image did not become ready in time. endDetail was stored when the timer was
// set, so the verdict carries the detail the case would have used itself.
void ViewerWaitTimeout(void* p) {
  auto* pMe = static_cast<ZepViewerObject*>(p);
  // The timer has fired, so there is nothing left for ViewerResetCase to cancel.
  pMe->waitArmed = FALSE;
  if (!pMe->resume.pfnNotify) return;
  pMe->flags |= kFlagFailed;
  IZEPLOG_Printf(Log(pMe), "ERROR: Timed out waiting for the image to be ready.");
  // Released images call nothing back, so a late call cannot reach a later case.
  ViewerRelease(pMe->pImage);
  ViewerRelease(pMe->pAdverseStream);
  FREEIF(pMe->pAdverseData);
  pMe->adverseSize = 0;
  ViewerEndCase(pMe, pMe->endDetail);
}

// The fixed part of a list entry. The class index is added by AddEntry, so one table serves every
// class.
struct EntryDef {
  const char* name;
  PFNZEPTEST run;
  int32_t type;
};

// Fills the next slot and moves index on. There is no bounds check, so pEntries must already have
// room for all the entries being added.
void AddEntry(ZepTestList* pList, int& index, const EntryDef& def, uint32_t word) {
  ZepTestEntry* e = &pList->pEntries[index++];
  e->pfnRun = def.run;
  e->pfnResume = nullptr;
  e->nType = def.type;
  e->nRepeat = 1;
  STRLCPY(e->szName, def.name, sizeof e->szName);
  e->dwModule = word;
}

}  // namespace

// ---- The case frame, shared with the PNG and VXM cases ----

void ViewerBeginCase(ZepViewerObject* pMe, const char* title, PFNZEPTEST resume) {
  // A failure of the previous entry must not carry over into this one, as the end step takes its
  // verdict from this flag.
  pMe->flags &= ~kFlagFailed;
  const boolean setup = IsSetupTitle(pMe, title);
  if (!setup) IZEPLOG_Start(Log(pMe), nullptr, pMe->caseNumber, title);
  if (resume) {
    // Storing the function marks the case as waiting. Case functions test it to choose their half,
    // the ready calls use it to continue, and ViewerResetCase clears it when the case ends.
    pMe->resume.pfnNotify = reinterpret_cast<PFNKIVNOTIFY>(resume);
    pMe->resume.pNotifyData = pMe;
    // The time-out has to report the same detail as the case's normal end: 3 for JPEGSetDisplay, 2
    // for JPEGSetStream and 1 for the rest. A new case that ends with another detail needs a line
    // here.
    int detail = 1;
    if (resume == JPEGSetDisplay) detail = 3;
    if (resume == JPEGSetStream) detail = 2;
    ViewerArmWait(pMe, detail);
  }
  if (pMe->pCurrent && !setup) {
    SNPRINTF(pMe->text, sizeof pMe->text, "%s ID %d", pMe->pCurrent->file, pMe->pCurrent->id);
    IZEPLOG_Printf(Log(pMe), "%s", pMe->text);
  }
}

// Chooses the limit by the type of the running entry: 250 ms for ZEP_TEST_AUTO, 10000 ms for other
// types or when no entry is running. Cancelling first keeps a second timer from running beside the
// new one.
void ViewerArmWait(ZepViewerObject* pMe, int endDetail) {
  ZepTestEntry* e = ViewerCurrentEntry(pMe);
  const int32_t ms = e && e->nType == ZEP_TEST_AUTO ? kAutoWaitMs : kAsyncWaitMs;
  pMe->endDetail = endDetail;
  ISHELL_CancelTimer(Shell(pMe), ViewerWaitTimeout, pMe);
  pMe->waitArmed = ISHELL_SetTimer(Shell(pMe), ms, ViewerWaitTimeout, pMe) == SUCCESS;
}

// After this the case no longer waits: late ready calls return early, and the next case function
// starts with its first half. It can be called when nothing is armed.
void ViewerResetCase(ZepViewerObject* pMe) {
  CALLBACK_Cancel(&pMe->resume);
  pMe->resume.pfnCancel = nullptr;
  pMe->resume.pfnNotify = nullptr;
  pMe->resume.pNotifyData = nullptr;
  if (pMe->waitArmed) ISHELL_CancelTimer(Shell(pMe), ViewerWaitTimeout, pMe);
  pMe->waitArmed = FALSE;
}

void ViewerOwnVerdict(ZepViewerObject* pMe, int verdict, int detail, const char* text) {
  IZEPLOG_EndTest(Log(pMe), verdict, detail, text);
}

void ViewerEndCase(ZepViewerObject* pMe, int detail) {
  // Logged also after an UNSUPPORTED or POST_PROCESS verdict of the case: the last one counts.
  IZEPLOG_EndTest(Log(pMe), (pMe->flags & kFlagFailed) ? 2 : 1, detail, "");
  // Reset before the engine is resumed, so the next entry does not meet this case's resume
  // function. ZEP_TEST_AUTO entries are not resumed here because the engine moves on from them by
  // itself.
  ViewerResetCase(pMe);
  ZepTestEntry* e = ViewerCurrentEntry(pMe);
  if (e && e->nType != ZEP_TEST_AUTO) IZEPEXT_ResumeTest(&pMe->base);
}

// Paints the display's current destination white. The size is taken from that bitmap, which may
// differ from the screen's; the screen size is the fallback when the bitmap cannot be queried.
// ViewerBitmapIsBlank relies on this white.
void ViewerClear(ZepViewerObject* pMe, IDisplay* pDisplay) {
  IBmp* dest = nullptr;
  KivRect rc = {0, 0, static_cast<int16_t>(pMe->screenWidth),
                static_cast<int16_t>(pMe->screenHeight)};
  if (IDISPLAY_GetDestination(pDisplay, &dest) == SUCCESS && dest) {
    KivBitmapInfo bi;
    MEMSET(&bi, 0, sizeof bi);
    if (IBITMAP_GetInfo(dest, &bi, sizeof bi) == SUCCESS) {
      rc.dx = static_cast<int16_t>(bi.cx);
      rc.dy = static_cast<int16_t>(bi.cy);
    }
    IBITMAP_Release(dest);
  }
  IDISPLAY_DrawRect(pDisplay, &rc, 0xFFFFFFFFu, 0xFFFFFFFFu, KIV_DRAWRECT_FILL);
}

// Makes A and B compatible with the display's current destination, so that pixels keep the same
// native format. The old pair is released first. Both are attempted even if A fails, and the first
// error is returned; a bitmap that was made stays in the object.
int ViewerMakeBitmaps(ZepViewerObject* pMe, uint16_t cx, uint16_t cy) {
  ViewerRelease(pMe->pBitmapA);
  ViewerRelease(pMe->pBitmapB);
  IBmp* dest = nullptr;
  int r = IDISPLAY_GetDestination(Display(pMe), &dest);
  if (r != SUCCESS || !dest) return r != SUCCESS ? r : EFAILED;
  r = IBITMAP_CreateCompatible(dest, &pMe->pBitmapA, cx, cy);
  if (r != SUCCESS) pMe->pBitmapA = nullptr;
  int r2 = IBITMAP_CreateCompatible(dest, &pMe->pBitmapB, cx, cy);
  if (r2 != SUCCESS) pMe->pBitmapB = nullptr;
  IBITMAP_Release(dest);
  return r != SUCCESS ? r : r2;
}

// Blank means white over the whole screen area, so one pixel of another colour is enough to stop
// the scan. An entirely white picture counts as blank too, as does a missing bitmap.
boolean ViewerBitmapIsBlank(ZepViewerObject* pMe, IBmp* pBmp) {
  if (!pBmp) return TRUE;
  for (int x = 0; x < pMe->screenWidth; ++x)
    for (int y = 0; y < pMe->screenHeight; ++y) {
      KivNativeColor nc = 0;
      IBITMAP_GetPixel(pBmp, x, y, &nc);
      if (IBITMAP_NativeToRGB(pBmp, nc) != kWhite) return FALSE;
    }
  return TRUE;
}

int ViewerCreateImage(ZepViewerObject* pMe, const ViewerClassList& list, IImage** ppImage) {
  *ppImage = nullptr;
  // The index is in the low half of the word, or in the high half for PNG: 0x00020001 means class
  // 2 for PNG and class 1 otherwise. The PNG list is recognised by its address, so callers must
  // pass the member itself and not a copy.
  uint32_t i = ViewerCurrentWord(pMe) & 0xFFFF;
  if (&list == &pMe->classes.png) i = ViewerCurrentWord(pMe) >> 16;
  if (i >= list.count) return EFAILED;
  const uint32_t cls = list.ids[i];
  // Viewers come first in the list and are created directly. With viewers 2 and count 5, index 1
  // is a viewer and index 3 a decoder, which needs an image object around it.
  if (i < list.viewers) {
    int r = ISHELL_CreateInstance(Shell(pMe), cls, ppImage);
    if (r != SUCCESS) *ppImage = nullptr;
    return r;
  }
  IImage* decoder = nullptr;
  int r = ISHELL_CreateInstance(Shell(pMe), cls, &decoder);
  if (r != SUCCESS || !decoder) return r != SUCCESS ? r : EFAILED;
  r = ISHELL_CreateInstance(Shell(pMe), kImageObjectClass, ppImage);
  if (r == SUCCESS && *ppImage) {
    // Joins the two: the generic image object is given the decoder to use. The local decoder
    // reference is released below whether or not the image could be made.
    IIMAGE_SetParm(*ppImage, kParmDecoder, decoder, 0);
  } else {
    *ppImage = nullptr;
  }
  IIMAGE_Release(decoder);
  return r;
}

// A failed write is only logged and does not touch the case's verdict.
void ViewerWriteSupport(ZepViewerObject* pMe, const char* key, int value, const char* failText) {
  if (IZEPLOG_WriteInt(Log(pMe), key, value) != SUCCESS) IZEPLOG_LogLevel(Log(pMe), 0, failText);
}

// Lays out the entries in the order the shared state depends on: adversarial set-up, six inputs,
// class change, then the images, the forgiveness case and another class change. A class takes 11
// entries plus 10 for a regular and 2 for a progressive image; two regular and one progressive
// make 33. The return value is the next free index.
int JPEGBuildTests(ZepViewerObject* pMe, char* pszTitle, ZepTestList* pList, int index) {
  static const EntryDef kSetupAdverse = {kSetupTitle, JPEGSetupAdversarial, ZEP_TEST_PROCESS};
  static const EntryDef kAdverse[6] = {
      {"JPEGAdverseZeroData", JPEGAdverseTest, ZEP_TEST_ASYNC},
      {"JPEGAdverseFFData", JPEGAdverseTest, ZEP_TEST_ASYNC},
      {"JPEGAdverseRandomData", JPEGAdverseTest, ZEP_TEST_ASYNC},
      {"JPEGAdverseCorruptImage1", JPEGAdverseTest, ZEP_TEST_ASYNC},
      {"JPEGAdverseCorruptImage2", JPEGAdverseTest, ZEP_TEST_ASYNC},
      {"JPEGAdverseLoopingImage", JPEGAdverseTest, ZEP_TEST_ASYNC}};
  static const EntryDef kNextClass = {kSetupTitle, JPEGSetupNextClass, ZEP_TEST_PROCESS};
  static const EntryDef kSetupImage = {kSetupTitle, JPEGSetupImage, ZEP_TEST_PROCESS};
  // JPEGLoadResImage comes first and loads the image that the following cases can reuse.
  // JPEGSetStream and JPEGLoadImage come last because they replace it with images of their own.
  static const EntryDef kImageCases[9] = {{"JPEGLoadResImage", JPEGLoadResImage, ZEP_TEST_AUTO},
                                          {"JPEGDraw", JPEGDraw, ZEP_TEST_AUTO},
                                          {"JPEGDrawFrame", JPEGDrawFrame, ZEP_TEST_AUTO},
                                          {"JPEGSetDisplay", JPEGSetDisplay, ZEP_TEST_AUTO},
                                          {"JPEGGetInfo", JPEGGetInfo, ZEP_TEST_AUTO},
                                          {"JPEGSetDrawSize", JPEGSetDrawSize, ZEP_TEST_AUTO},
                                          {"JPEGSetOffset", JPEGSetOffset, ZEP_TEST_AUTO},
                                          {"JPEGSetStream", JPEGSetStream, ZEP_TEST_AUTO},
                                          {"JPEGLoadImage", JPEGLoadImage, ZEP_TEST_AUTO}};
  static const EntryDef kProgressive = {"JPEGProgressiveDraw", JPEGProgressiveDraw, ZEP_TEST_AUTO};
  static const EntryDef kForgiveness = {"JPEGForgivenessDraw", JPEGForgivenessDraw, ZEP_TEST_AUTO};
  for (uint32_t i = 0; i < pMe->classes.jpeg.count; ++i) {
    AddEntry(pList, index, kSetupAdverse, i);
    for (const EntryDef& d : kAdverse) AddEntry(pList, index, d, i);
    AddEntry(pList, index, kNextClass, i);
    // One set-up entry for each record keeps JPEGSetupImage in step, so nRegular and nProgressive
    // have to equal the lengths of the two lists.
    for (int n = 0; n < pMe->nRegular; ++n) {
      AddEntry(pList, index, kSetupImage, i);
      for (const EntryDef& d : kImageCases) AddEntry(pList, index, d, i);
    }
    for (int n = 0; n < pMe->nProgressive; ++n) {
      AddEntry(pList, index, kSetupImage, i);
      AddEntry(pList, index, kProgressive, i);
    }
    // This extra set-up is the step past the last progressive record, which JPEGSetupImage treats
    // as the forgiveness set-up.
    AddEntry(pList, index, kSetupImage, i);
    AddEntry(pList, index, kForgiveness, i);
    AddEntry(pList, index, kNextClass, i);
  }
  pMe->pList = pList;
  if (pszTitle) STRLCPY(pszTitle, "ViewJPEG", ZEP_MODULE_NAME_SIZE);
  return index;
}

}  // namespace zepviewer
