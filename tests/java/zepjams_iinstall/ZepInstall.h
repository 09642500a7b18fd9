// The install test module's shared pieces: its test object, the direct install driver and the
// step convention every asynchronous entry follows (store the continuation, then issue the
// platform call with the module signal; the signal's handler schedules the continuation).
#pragma once

#include "IBasicJavaInstall.h"
#include "KivFile.h"
#include "KivHelper.h"
#include "KivJam.h"
#include "KivShell.h"
#include "KivSignal.h"
#include "ZepExt.h"
#include "ZepLog.h"

struct ZepInstallTest;
struct ZepInstallDriver;

typedef int (*PFNZEPOVERRIDE)(ZepInstallTest* pMe);
typedef void (*PFNZEPDRIVERCHECK)(ZepInstallDriver* pDriver);

constexpr int kZepPathSize = 64;
constexpr int kZepValueSize = 128;
constexpr int kVerdictSuccess = 1;
constexpr int kVerdictFailed = 2;
constexpr int kVerdictUnsupported = 5;
constexpr int kVerdictCategory = 3;
// How long a stored step may wait for its signal before the entry fails with a time-out.
constexpr int32_t kStepWatchdogMs = 60000;

// Stages at which the direct driver hands over to the entry's check.
constexpr int32_t kStageJadVerified = 20;
constexpr int32_t kStageJarVerified = 30;
constexpr int32_t kStageAppCreated = 40;

struct ZepInstallTest {
  ZepExtObject base;
  ZepTestList* pList;
  // The shell record the signal's handler resumes; it runs the stored continuation below once
  // and clears it, so a signal with nothing stored (late, or doubled) runs nothing.
  KivCallback step;
  ISignalCBFactory* piSignalFactory;
  ISignal* piSignal;
  ISignalCtl* piSignalCtl;
  jams_IAppControl* piAppControl;
  IBasicJavaInstall* piInstall;
  IFileMgr* piFileMgr;
  int32_t nExpectedStatus;
  PFNZEPOVERRIDE pfnOverride;
};

// What the module keeps beside the platform's 256-byte test object: the continuation the next
// signal runs (once: it is cleared before it runs, so a late or doubled signal runs nothing) and
// the driver record it belongs to. One test object runs at a time; a new one starts it empty.
struct ZepInstallRun {
  PFNKIVNOTIFY pfnStep;
  void* pStepData;
  ZepInstallDriver* pRunningDriver;  // the driver record the stored step belongs to, if any
};
ZepInstallRun& ZepInstall_Run(const ZepInstallTest* pMe);

struct ZepInstallDriver {
  ZepInstallTest* pTest;
  ZepInstallTest* pResume;
  jams_IAppControl* piAppControl;
  jams_IApp* piApp;
  jams_IProperty* piProps;
  jams_IInstall* piInstall;
  char szJar[kZepPathSize];
  char szJad[kZepPathSize];
  int32_t nStage;
  PFNZEPDRIVERCHECK pfnCheck;
  int32_t bFailed;
  int32_t bTookOver;
};

#define ZEP_DBG(...)                                               \
  (KIV_HELPER()->DbgPrintfHeader(4, "Zepjams_IInstall", __LINE__), \
   KIV_HELPER()->DbgPrintf(__VA_ARGS__))

inline ZepInstallTest* ZepInstall_Me(ZepExtObject* pObj) {
  return reinterpret_cast<ZepInstallTest*>(pObj);
}

template <class T>
inline void ZepInstall_ReleaseIf(T*& p) {
  if (p) {
    p->pvt->Release(p);
    p = nullptr;
  }
}

// Opens the entry's case and writes verdicts (always category 3).
void Zepjams_IInstall_StartCase(ZepInstallTest* pMe, const char* pszTitle);
#define ZEP_VERDICT(pMe, verdict, ...) \
  IZEPLOG_PrintfCat((pMe)->base.pILog, (verdict), kVerdictCategory, __VA_ARGS__)
#define ZEP_SUCCESS(pMe, ...) ZEP_VERDICT(pMe, kVerdictSuccess, __VA_ARGS__)
#define ZEP_FAILED(pMe, ...) ZEP_VERDICT(pMe, kVerdictFailed, __VA_ARGS__)

// Stores the continuation that the next raising of the module signal runs, and arms the
// step's watchdog.
void Zepjams_IInstall_SetStep(ZepInstallTest* pMe, PFNKIVNOTIFY pfn, void* pData);
// Forgets the stored continuation and its watchdog.
void Zepjams_IInstall_ClearStep(ZepInstallTest* pMe);
// Ends the running entry.
void Zepjams_IInstall_EndEntry(ZepInstallTest* pMe);

// The direct install driver.
void Zepjams_IInstall_DriverInit(ZepInstallTest* pMe, ZepInstallTest* pResume,
                                 ZepInstallDriver* pDriver, const char* pszJad, const char* pszJar,
                                 int32_t nStage, PFNZEPDRIVERCHECK pfnCheck);
void Zepjams_IInstall_DriverCall(ZepInstallDriver* pDriver, const char* pszName);
void Zepjams_IInstall_DriverRelease(ZepInstallDriver* pDriver);
int Zepjams_IInstall_DuplicateJar(ZepInstallDriver* pDriver);
void Zepjams_IInstall_RemoveDuplicate(ZepInstallDriver* pDriver);
// Renames the JAR's duplicate back to the JAR's path.
void Zepjams_IInstall_RestoreJar(ZepInstallDriver* pDriver);
// The continuation after jams_IInstall_CreateApp (the driver as data).
void Zepjams_IInstall_CreateAppCallBack(void* pData);
// Reads midp_status_code of the driver's installer into a zeroed 128-byte buffer.
int Zepjams_IInstall_ReadStatus(ZepInstallDriver* pDriver, char* pszStatus);

// Entries of the verification and signature tests.
void Zepjams_IInstall_VerifyJad1(ZepExtObject* pObj);
void Zepjams_IInstall_VerifyJad2(ZepExtObject* pObj);
void Zepjams_IInstall_VerifyJad3(ZepExtObject* pObj);
void Zepjams_IInstall_VerifyJad4(ZepExtObject* pObj);
void Zepjams_IInstall_VerifyJad5(ZepExtObject* pObj);
void Zepjams_IInstall_VerifyJad6(ZepExtObject* pObj);
void Zepjams_IInstall_VerifyJad7(ZepExtObject* pObj);
void Zepjams_IInstall_VerifyJad8(ZepExtObject* pObj);
void Zepjams_IInstall_VerifyJad88(ZepExtObject* pObj);
void Zepjams_IInstall_VerifyJad9(ZepExtObject* pObj);
void Zepjams_IInstall_VerifyJar1(ZepExtObject* pObj);
void Zepjams_IInstall_VerifyJar2(ZepExtObject* pObj);
void Zepjams_IInstall_VerifyJar4(ZepExtObject* pObj);
void Zepjams_IInstall_VerifyJar5(ZepExtObject* pObj);
void Zepjams_IInstall_VerifyJar6(ZepExtObject* pObj);
void Zepjams_IInstall_VerifyJar7(ZepExtObject* pObj);
void Zepjams_IInstall_VerifyJar8(ZepExtObject* pObj);
void Zepjams_IInstall_VerifyJar9(ZepExtObject* pObj);
void Zepjams_IInstall_CreateApp1(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_1(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_2(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_3(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_4(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_5(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_6(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_7(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_8(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_9(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_10(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_11(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_12(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_13(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_14(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_15(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_16(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_17(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_18(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_19(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_20(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_21(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_22(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_23(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_24(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_26(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_27(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_28(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_29(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_30(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_31(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_32(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_33(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_35(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_36(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_37(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_38(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_39(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_40(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_41(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_42(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_43(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_44(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_45(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_46(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_47(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_48(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_49(ZepExtObject* pObj);
void Zepjams_IInstall_QI3_50(ZepExtObject* pObj);
void Zepjams_IInstall_CreateApp2(ZepExtObject* pObj);
void Zepjams_IInstall_GetAppProperty1(ZepExtObject* pObj);
void Zepjams_IInstall_GetAppProperty2(ZepExtObject* pObj);
void Zepjams_IInstall_GetPreviousApp1(ZepExtObject* pObj);
void Zepjams_IInstall_GetPreviousApp2(ZepExtObject* pObj);
void Zepjams_IInstall_GetPreviousApp3(ZepExtObject* pObj);
void Zepjams_IInstall_GetCertChain1(ZepExtObject* pObj);
void Zepjams_IInstall_GetCertChain2(ZepExtObject* pObj);
void Zepjams_IInstall_GetCertChain3(ZepExtObject* pObj);
