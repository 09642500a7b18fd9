// The media tests: one source built once per media format (and once more, for our own tests,
// with the video and special blocks on). The test object, the discovered media files, the case
// harness and the case functions share this header.
#pragma once

#include "KivControls.h"
#include "KivFSMonitor.h"
#include "KivFile.h"
#include "KivHelper.h"
#include "KivMedia.h"
#include "KivShell.h"
#include "KivSignal.h"
#include "KivSource.h"
#include "ZepExt.h"
#include "ZepLog.h"

// ---- Build values (set per deliverable by the build). ----
#ifndef ZEPMEDIA_EXT_CLASS
#error "each media build sets its class IDs, module name and extension"
#endif

// A discovered media file.
struct ZepMediaFile {
  ZepMediaFile* pNext;
  uint16_t nIndex;
  KivClsId clsHandler;
  char* pszMime;
  char* pszPath;
  uint32_t dwUnsupported;  // ZEPMEDIA_UNSUP_ bits, kept for the whole run
};

// Operations a media refused for a file (result 20 or a refused read-back).
#define ZEPMEDIA_UNSUP_PAUSE 0x1u
#define ZEPMEDIA_UNSUP_RESUME 0x2u
#define ZEPMEDIA_UNSUP_SEEK 0x4u
#define ZEPMEDIA_UNSUP_RECORD 0x8u
#define ZEPMEDIA_UNSUP_TOTALTIME 0x10u
#define ZEPMEDIA_UNSUP_VOLUME 0x20u
#define ZEPMEDIA_UNSUP_VOLUMEREAD 0x40u

// Case flags.
#define CF_START 0x1u
#define CF_TICK 0x2u
#define CF_REPEAT 0x4u
#define CF_PAUSED 0x8u
#define CF_RESUMED 0x10u
#define CF_SEEK_DONE 0x20u
#define CF_SEEK_BACK 0x40u
#define CF_RECORD_MODE 0x80u
#define CF_MUTE 0x100u
#define CF_FAILED 0x200u
#define CF_INFO 0x400u
#define CF_UNSUPPORTED 0x800u
#define CF_MEDIAUTIL_RAN 0x1000u
#define CF_SKIPPED 0x2000u
#define CF_RECORD_STATE 0x4000u
#define CF_STREAMRAW_RAN 0x8000u
#define CF_AUDIOSYNC_RAN 0x10000u
#define CF_FRAMECB_ON 0x40000u
#define CF_FRAMECB_SEEN 0x80000u
#define CF_STOP_FIRED 0x100000u
// Bits a case reset keeps.
#define CF_KEPT (CF_MEDIAUTIL_RAN | CF_RECORD_STATE | CF_STREAMRAW_RAN | CF_AUDIOSYNC_RAN)

// Capability flags.
#define CAP_RECORD 0x1u
#define CAP_CODEC_RAN 0x2u
#define CAP_MISSING 0x8u
#define CAP_FS_CREATE 0x10u
#define CAP_FS_UPDATE 0x20u

// The harness's own result when the media could not be prepared.
#define ZEPMEDIA_ENOTPREPARED 0x4001

#define ZEPMEDIA_BLOCK 36
#define ZEPMEDIA_SPECIAL_COUNT 14
#define ZEPMEDIA_TEXT_SIZE 128
#define ZEPMEDIA_STATUS_SIZE 64
#define ZEPMEDIA_NUMBER_SIZE 32
#define ZEPMEDIA_OBJECT_SIZE 672

// Harness timer ids.
#define ZT_TICK 0
#define ZT_STOP 1
#define ZT_SEEK 2
#define ZT_PAUSERESUME 3
#define ZT_MUTE 4
#define ZT_VOLUME 5
#define ZT_RECORDPLAY 6
#define ZT_PARMSTEP 7
#define ZT_FRAMECB 10
#define ZT_STEP 11
#define ZT_STOP6A 12
#define ZT_STOP6B 13
#define ZT_ALL 254

struct ZepMediaObj {
  ZepExtObject base;
  int32_t nScreenWidth;
  int32_t nScreenHeight;
  ZepTestList* pTestList;
  ZepMediaFile* pAudioFiles;
  int32_t nAudioCount;
  uint8_t bVideo;
  // The case watchdog (not part of the platform's object: a wait without it could hang a run);
  // it lives in the padding after the video switch.
  boolean bWatchdog;
  ZepMediaFile* pVideoFiles;
  int32_t nVideoCount;
  uint8_t bSpecial;
  // Harness state beside the platform's fields, in the padding after the special switch: the
  // running case's media has reported its start (the watchdog runs from the case's start until
  // then), and the ticks a play reported after a Stop that answered success.
  uint8_t bMediaStarted;
  uint8_t nTicksAfterStop;
  ZepMediaFile* pSpecialFiles;
  int32_t nSpecialCount;
  IMedia* pMedia;
  ZepMediaFile* pFile;
  KivMediaData md;
  KivCallback cbCase;
  KivMediaNotify lastNotify;
  uint32_t dwCaps;
  IMedia* pMedia2;
  IMedia* pMedia3;
  int32_t nChShareCount;
  uint32_t dwTotalTime;
  uint32_t dwMeasuredTime;
  uint32_t dwElapsed;
  uint16_t wVolume;
  int32_t nTickSecs;
  uint32_t dwFlags;
  int32_t nFrameWidth;
  int32_t nFrameHeight;
  int32_t nDetail;
  int32_t nPauseCount;
  int32_t nResumeCount;
  IStaticText* pPane;
  KivMediaUtilResult utilResult;
  uint16_t wStepValue;
  uint8_t nStepCount;
  char szText[ZEPMEDIA_TEXT_SIZE];
  char szStatus[ZEPMEDIA_STATUS_SIZE];
  char szNumber[ZEPMEDIA_NUMBER_SIZE];
  IFile* pFileObj;
  ISource* pSource;
  int32_t nSyncCount;
  // 64-bit members are aligned to 8 as on the platform (i386 Linux would align them to 4).
  alignas(8) uint64_t qwSyncSamples;
  uint32_t dwCapFlags;
  ISignal* pSignal;
  ISignalCtl* pSignalCtl;
  IFSMonitor* pMonitor;
  IFSMonitorEntity* pEntity;
  // The media utility of MediaUtil, held until its encode has finished (in the object's last
  // four bytes, after the platform's fields).
  IMediaUtil* pUtil;
};
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
static_assert(sizeof(ZepMediaObj) == ZEPMEDIA_OBJECT_SIZE,
              "the test object is the 672 bytes it asks for");
#endif
#endif

typedef PFNZEPTEST PFNMEDIACASE;

inline ZepMediaObj* MediaMe(ZepExtObject* p) { return reinterpret_cast<ZepMediaObj*>(p); }

// ---- Module part (ZepMediaModule.cpp). ----
boolean ZepMediaModule_CheckExtension(const char* pszExt);
const char* ZepMediaModule_Name(void);

// ---- Discovery and test list (ZepMediaList.cpp). ----
ZepTestList* ZepMedia_CreateTestList(ZepMediaObj* pMe);
boolean ZepMedia_FindMediaFiles(ZepMediaObj* pMe);
int ZepMedia_AddMediaFile(ZepMediaObj* pMe, ZepMediaFile** ppList, int32_t* pnCount,
                          int32_t* pnIndex, const char* pszPath);
int ZepMedia_FindFileIndex(ZepMediaObj* pMe, const char* pszName);
void ZepMedia_SetTestEntry(int32_t nType, ZepTestEntry* pEntry, int nFileIndex, int nTestId,
                           const char* pszName, PFNZEPTEST pfn);
void ZepMedia_FreeMediaFiles(ZepMediaObj* pMe);

// ---- Harness (ZepMediaHarness.cpp). ----
int InitTestCase(ZepMediaObj* pMe, const char* pszName, PFNMEDIACASE pfn, int32_t nDetail);
int CMediaZep_CreateMediaEx(ZepMediaObj* pMe, int nKind, int nMode, boolean bRegister);
int SetupSource(ZepMediaObj* pMe, KivClsId cls, const char* pszPath, boolean bRaw, int nFormat,
                void* pFormat, uint32_t nFormatSize);
int CMediaZep_ReadFileToBuffer(ZepMediaObj* pMe, KivMediaData* pOut);
int CMediaZep_CreateChShareMedia(ZepMediaObj* pMe, IMedia** ppOut);
void CMediaZep_NotifyCB(void* pUser, KivMediaNotify* pNotify);
void CMediaZep_Reenter(ZepMediaObj* pMe, int nCmd, int nSubCmd, int nStatus);
void CMediaZep_EndCase(ZepMediaObj* pMe, boolean bExtra);
void CMediaZep_ResetCase(ZepMediaObj* pMe);
void CMediaZep_SetTimer(ZepMediaObj* pMe, int nId);
void CMediaZep_CancelTimer(ZepMediaObj* pMe, int nId);
void CMediaZep_CheckRet(ZepMediaObj* pMe, int nKind, int nExpected, int nActual,
                        const char* pszDesc);
void CMediaZep_LogRet(ZepMediaObj* pMe, int nResult, const char* pszDesc);
boolean CMediaZep_CheckState(ZepMediaObj* pMe, int nExpected);
const char* CMediaZep_CodeName(ZepMediaObj* pMe, int nKind, int nCode, char* pszOut, int nSize);
const char* CMediaZep_FileName(ZepMediaObj* pMe);
void CMediaZep_ShowTicks(ZepMediaObj* pMe);
void CMediaZep_NextParmStep(ZepMediaObj* pMe, boolean bFirst);
void CMediaZep_OnStep(ZepMediaObj* pMe);
void CMediaZep_OnParmStep(ZepMediaObj* pMe);
void CMediaZep_OnRecordPlay(ZepMediaObj* pMe);
void CMediaZep_OnPauseResume(ZepMediaObj* pMe);
void CMediaZep_OnVolume(ZepMediaObj* pMe);
boolean CMediaZep_Tolerance(uint32_t r, uint32_t m);
void CMediaZep_MarkFailed(ZepMediaObj* pMe, const char* pszText);
void CMediaZep_Fail(ZepMediaObj* pMe, const char* pszText);
void CMediaZep_FailCode(ZepMediaObj* pMe, const char* pszFormat, int nCode);
boolean CMediaZep_ExtraFlag(ZepMediaObj* pMe);
int CMediaZep_TestId(ZepMediaObj* pMe);
ZepTestEntry* CMediaZep_CurrentEntry(ZepMediaObj* pMe);
void CMediaZep_ReleaseMedia(ZepMediaObj* pMe);
void CMediaZep_SetCapsRecord(ZepMediaObj* pMe, boolean bMissing);
void NoOpCase(ZepExtObject* pObj);

// ---- Case functions (registered in the test list). ----
void SetMediaData(ZepExtObject* p);
void SetMediaData_NotIdle(ZepExtObject* p);
void RegNotify(ZepExtObject* p);
void RegNotify_NotRdy(ZepExtObject* p);
void PlayFullCase(ZepExtObject* p);
void PlayStopCase(ZepExtObject* p);
void PlayRepeatCase(ZepExtObject* p);
void PlayNullCase(ZepExtObject* p);
void PlayBadDataCase(ZepExtObject* p);
void Play_Idle(ZepExtObject* p);
void Pause_Resume(ZepExtObject* p);
void Pause_Resume_Repeat(ZepExtObject* p);
void Pause_Resume_NotPlay(ZepExtObject* p);
void Seek(ZepExtObject* p);
void Seek_NotPlay(ZepExtObject* p);
void GetTotalTime(ZepExtObject* p);
void GetTotalTime_Play(ZepExtObject* p);
void SetVolume(ZepExtObject* p);
void GetVolume(ZepExtObject* p);
void MuteCtl(ZepExtObject* p);
void SetPanTempoTuneCase(ZepExtObject* p);
void Sync_SetGetParm(ZepExtObject* p);
void PlayStream(ZepExtObject* p);
void PlayChShare(ZepExtObject* p);
void PauseResumeAtStartCase(ZepExtObject* p);
void Record(ZepExtObject* p);
void PlayFrameCB(ZepExtObject* p);
void PlayFrameCBChange(ZepExtObject* p);
void MediaUtil(ZepExtObject* p);
void PlayStreamRaw(ZepExtObject* p);
void PlayStreamRawAudioSyncCase(ZepExtObject* p);
void SetGetNotes(ZepExtObject* p);
void PlayNotesCase(ZepExtObject* p);
void PlayStreamRawCodecCase(ZepExtObject* p);
void PlayStreamRawWMA(ZepExtObject* p);
void PlayStreamRawWMAPRO(ZepExtObject* p);
void FSMonitorRecordMedia(ZepExtObject* p);
void PlayCapsOnAudioVideoClipCase(ZepExtObject* p);
