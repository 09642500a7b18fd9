// The image viewer and decoder test module: its test object, class lists, image records and the
// operations its pieces share (the JPEG frame, loading and comparison; the PNG and VXM cases).
#pragma once

#include "KivBitmap.h"
#include "KivDisplay.h"
#include "KivFile.h"
#include "KivHelper.h"
#include "KivImage.h"
#include "KivShell.h"
#include "KivSource.h"
#include "ZepExt.h"
#include "ZepLog.h"

namespace zepviewer {

constexpr KivClsId kExtClass = 0x0101001B;
constexpr KivClsId kAppClass = 0x0107555C;
constexpr KivClsId kUserAppClass = 0x010757A7;
constexpr KivClsId kImageObjectClass = 0x0101E7C3;
constexpr KivClsId kMimeViewerBase = 0x01004000;
constexpr KivClsId kMimeDecoderBase = 0x01026E20;
constexpr uint32_t kPlatform3140 = 0x03010400;
constexpr int kObjectSize = 1684;
constexpr int kMaxClasses = 10;
constexpr int kTextSize = 256;
constexpr int kClassTextSize = 100;
constexpr int kPathSize = 40;
constexpr int kTempNameSize = 64;
constexpr uint32_t kFlagFailed = 1;
constexpr int kParmDecoder = 11;
constexpr const char* kJpgFile = "zep_jpg.rzx";
constexpr const char* kPngFile = "zep_png.rzx";
constexpr const char* kVxmFile = "zep_vxm.rzx";
constexpr const char* kSetupTitle = "Setting up ...";
// How long a case waits for its image's ready call before it fails: type-0 entries must end
// before the run engine moves on (300 ms after their run function returned); the others get
// 10 s of virtual time.
constexpr int32_t kAutoWaitMs = 250;
constexpr int32_t kAsyncWaitMs = 10000;

struct ViewerImageRecord {
  uint16_t id;
  const char* file;
  uint16_t width;
  uint16_t height;
  uint16_t colours;
  uint8_t animated;
  uint16_t frameWidth;
  ViewerImageRecord* next;
};

// One format's classes: viewers first, decoders from index `viewers` on.
struct ViewerClassList {
  uint32_t ids[kMaxClasses];
  uint16_t count;
  uint16_t viewers;
};

struct ViewerClassTable {
  ViewerClassList jpeg;
  ViewerClassList png;
  ViewerClassList vxm;
};

struct ZepViewerObject {
  ZepExtObject base;
  IFileMgr* pFileMgr;
  uint16_t screenWidth;
  uint16_t screenHeight;
  ZepTestList* pList;
  ViewerImageRecord* pRegular;
  uint16_t nRegular;
  ViewerImageRecord* pProgressive;
  uint16_t nProgressive;
  ViewerImageRecord* pCurrent;
  uint16_t caseNumber;
  KivCallback resume;
  IImage* pImage;
  KivImageInfo info;
  IFile* pTempFile;
  char szTempName[kTempNameSize];
  uint8_t* pResData;
  uint32_t resSize;
  IImage* pReference;
  IBmp* pBitmapA;
  IBmp* pBitmapB;
  uint8_t allowedDiff;
  uint8_t acceptableDiff;
  int32_t measuredDiff;
  uint8_t* pAdverseData;
  uint32_t adverseSize;
  int32_t adverseCounter;
  IMemAStream* pAdverseStream;
  uint32_t flags;
  char text[kTextSize];
  uint8_t wide[256];
  uint16_t pngCounter;
  ViewerClassTable classes;
  // Beyond the fields above: what makes every case end once and on time.
  boolean resDataHeap;        // the resource data came from MALLOC (a file read), not the shell
  boolean waitArmed;          // the running case's wait limit is armed
  int endDetail;              // the detail the running case ends with after a time-out
  int adverseError;           // the error the adversarial case's image reported itself ready with
  boolean pngFailed;          // the running PNG case has failed
  boolean inNotify;           // inside IIMAGE_Notify of the VXM case
  boolean adverseAnswered;    // the adversarial case's image reported itself ready
  uint8_t reservedTail[633];  // the rest of the 1684 bytes the object is asked for
};

inline ZepViewerObject* Me(ZepExtObject* p) { return reinterpret_cast<ZepViewerObject*>(p); }
inline IZEPLOG* Log(ZepViewerObject* pMe) { return pMe->base.pILog; }
inline IShell* Shell(ZepViewerObject* pMe) { return pMe->base.pIShell; }
inline IDisplay* Display(ZepViewerObject* pMe) { return pMe->base.pIDisplay; }

// ---- ZepViewer.cpp: entry, discovery, list, release ----
void ViewerClassText(const char* prefix, uint32_t cls, char* out);  // out: kClassTextSize
void ViewerResourcePath(const char* file, char* out);               // out: kPathSize
void ViewerReleaseCaseObjects(ZepViewerObject* pMe);
void ViewerInitFailed(ZepViewerObject* pMe, int verdict, int detail, const char* text);
// The entry the run engine runs now (nullptr outside a run).
ZepTestEntry* ViewerCurrentEntry(ZepViewerObject* pMe);
uint32_t ViewerCurrentWord(ZepViewerObject* pMe);
void ViewerFreeResData(ZepViewerObject* pMe);
void ViewerReleaseResData(void* pUser, void* pBuf);
template <typename T>
void ViewerRelease(T*& p) {
  if (p) p->pvt->Release(p);
  p = nullptr;
}

// ---- ZepViewerJpeg.cpp: case frame, loading, comparison, JPEG cases ----
int JPEGBuildTests(ZepViewerObject* pMe, char* pszTitle, ZepTestList* pList, int index);
void ViewerBeginCase(ZepViewerObject* pMe, const char* title, PFNZEPTEST resume);
void ViewerEndCase(ZepViewerObject* pMe, int detail);
void ViewerResetCase(ZepViewerObject* pMe);
void ViewerArmWait(ZepViewerObject* pMe, int endDetail);
// Logs a verdict of its own (UNSUPPORTED, POST_PROCESS); the end step still logs its own after it.
void ViewerOwnVerdict(ZepViewerObject* pMe, int verdict, int detail, const char* text);
int ViewerMakeBitmaps(ZepViewerObject* pMe, uint16_t cx, uint16_t cy);
void ViewerClear(ZepViewerObject* pMe, IDisplay* pDisplay);
boolean ViewerBitmapIsBlank(ZepViewerObject* pMe, IBmp* pBmp);
int ViewerCreateImage(ZepViewerObject* pMe, const ViewerClassList& list, IImage** ppImage);
void ViewerWriteSupport(ZepViewerObject* pMe, const char* key, int value, const char* failText);

// ---- ZepViewerStream.cpp: the throttling source ----
int StreamTester_New(IShell* pShell, ISource* pSource, uint32_t flags, ISource** ppOut);

// ---- ZepViewerPng.cpp, ZepViewerVxm.cpp ----
int PNGBuildTests(ZepViewerObject* pMe, char* pszTitle, ZepTestList* pList, int index);
int VXMBuildTests(ZepViewerObject* pMe, char* pszTitle, ZepTestList* pList, int index);

}  // namespace zepviewer
