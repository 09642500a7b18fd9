/* The suite's log component IZEPLOG (class 0x010138B9): one result log per module run. */
#ifndef ZEP_LOG_H
#define ZEP_LOG_H

#include "KivTypes.h"

#define KIVCLSID_ZEPLOG 0x010138B9u

/* Byte offset of the file-system-full word inside the object. */
#define ZEPLOG_FSFULL_OFFSET 256

/* Verdicts. */
#define ZEPLOG_SUCCESS 1
#define ZEPLOG_FAILED 2
#define ZEPLOG_UNSUPPORTED 5
#define ZEPLOG_POST_PROCESS 6

typedef struct IZEPLOG IZEPLOG;

typedef void (*PFNZEPLOGPROGRESS)(void* pData, void* pLog, int progress);

/* Calling context and results: every operation runs inside the call and a record is in the log
 * when it returns (nothing comes later from the loop). Start and StartEx, once their record is
 * written, call the progress function given to Open with its data, the log and the case number
 * (the frame also takes progress as event 0x7007). The setters (SetSession, SetOption, SetMode)
 * answer SUCCESS and apply to the next Open. Open answers SUCCESS, EBADPARM for a NULL or empty
 * file name. Every writing operation answers SUCCESS, or EBADSTATE while no log is open (before
 * Open, after Cleanup: the record is lost), EBADPARM for a NULL name or format. GetState counts the
 * records written. HandleEvent answers TRUE for the events of the log viewer it shows. */
typedef struct IZEPLOGVtbl {
  uint32_t (*AddRef)(IZEPLOG* po);
  uint32_t (*Release)(IZEPLOG* po);
  int (*QueryInterface)(IZEPLOG* po, KivClsId id, void** ppo);
  int (*SetSession)(IZEPLOG* po, int session);
  int (*SetOption)(IZEPLOG* po, int filter);
  int (*SetMode)(IZEPLOG* po, int mode);
  int (*Open)(IZEPLOG* po, const char* file, const char* module, void* testObject,
              PFNZEPLOGPROGRESS fn, void* pData, int append);
  int (*WriteModVersion)(IZEPLOG* po, const char* text);
  int (*Start)(IZEPLOG* po, const char* group, int number, const char* title);
  int (*StartEx)(IZEPLOG* po, const char* name, int number, const char* variant, const char* text);
  int (*Log)(IZEPLOG* po, const char* text);
  int (*VPrintf)(IZEPLOG* po, int level, int category, const char* fmt, va_list ap);
  int (*LogLevel)(IZEPLOG* po, int level, const char* text);
  int (*LogStatus)(IZEPLOG* po, int code, const char* text);
  int (*WriteString)(IZEPLOG* po, const char* name, const char* value);
  int (*WriteInt)(IZEPLOG* po, const char* name, int32_t value);
  int (*WriteBoolean)(IZEPLOG* po, const char* name, boolean value);
  int (*EndTest)(IZEPLOG* po, int verdict, int detail, const char* text);
  int (*End)(IZEPLOG* po);
  int (*Cleanup)(IZEPLOG* po, int flag);
  int (*Flush)(IZEPLOG* po);
  int (*Retry)(IZEPLOG* po);
  uint32_t (*GetState)(IZEPLOG* po);
  boolean (*HandleEvent)(IZEPLOG* po, KivEvent evt, uint16_t wp, KivEventParam dwp);
} IZEPLOGVtbl;

struct IZEPLOG {
  const IZEPLOGVtbl* pvt;
};

/* Printf levels: the plain text line has level 0 (no level); the category is 0 unless given.
 * A level of 1 is a pass line, 2 a failure line. PrintfCat's level is a verdict code. */
#define ZEPLOG_LEVEL_NONE 0
#define ZEPLOG_CAT_NONE (-1)

static inline int IZEPLOG_PrintfImpl(IZEPLOG* p, int level, int category, const char* fmt, ...)
    KIV_PRINTF_FORMAT(4, 5);
static inline int IZEPLOG_PrintfImpl(IZEPLOG* p, int level, int category, const char* fmt, ...) {
  va_list ap;
  int r;
  va_start(ap, fmt);
  r = p->pvt->VPrintf(p, level, category, fmt, ap);
  va_end(ap);
  return r;
}

#define IZEPLOG_AddRef(p) ((p)->pvt->AddRef(p))
#define IZEPLOG_Release(p) ((p)->pvt->Release(p))
#define IZEPLOG_SetSession(p, n) ((p)->pvt->SetSession((p), (n)))
#define IZEPLOG_SetOption(p, n) ((p)->pvt->SetOption((p), (n)))
#define IZEPLOG_SetMode(p, n) ((p)->pvt->SetMode((p), (n)))
#define IZEPLOG_Open(p, f, m, o, fn, d, a) ((p)->pvt->Open((p), (f), (m), (o), (fn), (d), (a)))
#define IZEPLOG_WriteModVersion(p, t) ((p)->pvt->WriteModVersion((p), (t)))
#define IZEPLOG_Start(p, g, n, t) ((p)->pvt->Start((p), (g), (n), (t)))
#define IZEPLOG_StartEx(p, name, n, v, t) ((p)->pvt->StartEx((p), (name), (n), (v), (t)))
#define IZEPLOG_Log(p, t) ((p)->pvt->Log((p), (t)))
#define IZEPLOG_Printf(p, ...) \
  IZEPLOG_PrintfImpl((p), ZEPLOG_LEVEL_NONE, ZEPLOG_CAT_NONE, __VA_ARGS__)
#define IZEPLOG_PrintfEx(p, lvl, ...) IZEPLOG_PrintfImpl((p), (lvl), ZEPLOG_CAT_NONE, __VA_ARGS__)
#define IZEPLOG_PrintfLevel(p, lvl, ...) \
  IZEPLOG_PrintfImpl((p), (lvl), ZEPLOG_CAT_NONE, __VA_ARGS__)
#define IZEPLOG_PrintfCat(p, lvl, cat, ...) IZEPLOG_PrintfImpl((p), (lvl), (cat), __VA_ARGS__)
#define IZEPLOG_LogLevel(p, l, t) ((p)->pvt->LogLevel((p), (l), (t)))
#define IZEPLOG_LogStatus(p, c, t) ((p)->pvt->LogStatus((p), (c), (t)))
#define IZEPLOG_WriteString(p, n, v) ((p)->pvt->WriteString((p), (n), (v)))
#define IZEPLOG_WriteInt(p, n, v) ((p)->pvt->WriteInt((p), (n), (v)))
#define IZEPLOG_WriteBoolean(p, n, v) ((p)->pvt->WriteBoolean((p), (n), (v)))
#define IZEPLOG_EndTest(p, v, d, t) ((p)->pvt->EndTest((p), (v), (d), (t)))
#define IZEPLOG_End(p) ((p)->pvt->End(p))
#define IZEPLOG_Cleanup(p, f) ((p)->pvt->Cleanup((p), (f)))
#define IZEPLOG_Flush(p) ((p)->pvt->Flush(p))
#define IZEPLOG_Retry(p) ((p)->pvt->Retry(p))
#define IZEPLOG_GetState(p) ((p)->pvt->GetState(p))
#define IZEPLOG_HandleEvent(p, e, w, dw) ((p)->pvt->HandleEvent((p), (e), (w), (KivEventParam)(dw)))

#endif
