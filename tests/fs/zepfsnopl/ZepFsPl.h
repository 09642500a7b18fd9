// zepfsnopl: the file-system privilege helper applet (record, events, classes, tests).
#pragma once

#include "Kiv.h"
#include "KivClipboard.h"
#include "KivModGen.h"

#define ZEPFSPL_CLSID_PL 0x01013E1Du
#define ZEPFSPL_CLSID_NOPL 0x01013E1Eu
#define ZEPFSPL_CLSID_NOPL2 0x0103EB8Bu
#define ZEPFSPL_CLSID_NOPL3 0x0103EB8Cu
#define ZEPFSPL_CLSID_DRIVER 0x01075783u
#define ZEPFSPL_CLSID_DRIVER_USER 0x01075781u

#define ZEPFSPL_EVT_RUN 0x70C9
#define ZEPFSPL_EVT_ABANDON 0x70CA
#define ZEPFSPL_EVT_REPLY 0x70CB

#define ZEPFSPL_MAX_PATHS 12
#define ZEPFSPL_PATH_SIZE 64
#define ZEPFSPL_CONTENT_SIZE 200
#define ZEPFSPL_CONTENT_LEN 150

// The clipboard item "TestData" the driver puts for the helper, read as 776 bytes. Its first
// word is the driver's IZEPLOG pointer of the 32-bit platform; a byte array keeps the layout the
// same on every build.
typedef struct ZepFsTestData {
  uint8_t log[4];
  uint8_t nPaths;
  char szPaths[ZEPFSPL_MAX_PATHS][ZEPFSPL_PATH_SIZE];
  uint8_t padding[3];
} ZepFsTestData;
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZepFsTestData) == 776, "\"TestData\" is 776 bytes");
static_assert(offsetof(ZepFsTestData, nPaths) == 4 && offsetof(ZepFsTestData, szPaths) == 5,
              "the path count is at byte 4, the paths from byte 5");
#endif

typedef struct ZEPFSPLApp {
  KivAppletRec base;
  IFileMgr* pFileMgr;
  IClipboard* pClipboard;  // held only while the test data are read
  uint8_t nCase;
  uint16_t wMode;
  uint8_t bRun;
  uint8_t nPaths;
  IZEPLOG* pLog;  // the driver's, borrowed
  char szModeName[200];
  char szPaths[ZEPFSPL_MAX_PATHS][ZEPFSPL_PATH_SIZE];
  char* pContent;  // only while the media-content-folder tests run
  uint32_t nContentLen;
  IFile* pOpenFile;
  KivClsId cls;
} ZEPFSPLApp;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ZEPFSPLApp) == 1036, "the helper's record is 1036 bytes on the platform");
#endif

KIV_BEGIN_C
const char* ErrorName(int code);
boolean ZEPFSPL_TakeItem(ZEPFSPLApp* me, const uint8_t* item, int got);
int ZEPFSPL_CreateInstance(KivClsId cls, IShell* shell, IModule* module, void** ppo);
void ZEPFSPL_NoPrivLevelTests(ZEPFSPLApp* me);
void ZEPFSPL_PrivLevelTests(ZEPFSPLApp* me);
void ZEPFSPL_AccessRestrictedFiles(ZEPFSPLApp* me);
void ZEPFSPL_MCFTests(ZEPFSPLApp* me, int privilege);
KIV_END_C
