/* The platform's unit-test framework (IUnitTest, class 0x010421E8) with its step control
 * (IUnitTestStep) and logger (IUnitTestLog). A suite creates the framework, hands its step control
 * the suite's hooks and registers groups; the framework runs them one after the other and records
 * what they log. C-compatible.
 *
 * Run order: the functions added with IUTSTEP_Add before the first IUTSTEP_Continue run in order;
 * what a running function registers runs right after it: first the functions it added with
 * IUTSTEP_Add, then the steps of the test it builds (IUNITTEST_AddTest with a NULL name), then the
 * groups it registered (IUNITTEST_AddTest with a name), each group as its function followed by
 * the steps that function added.
 *
 * Steps and waits. A step that asks for no wait is over when it returns. IUTSTEP_Wait keeps it
 * open until IUTSTEP_Continue; when no Continue comes within the framework's wait limit
 * (30 000 ms unless set otherwise) the step ends with a failure record that names it.
 * IUTSTEP_WaitMs keeps it open until IUTSTEP_Continue or until the time is up; running out ends
 * the step normally. A second wait request while the step is open (in the step or from a callback)
 * replaces the first and counts from its own call. IUTSTEP_Continue ends an open step and
 * schedules the next one: it never runs the next step inside the call. A Continue while no wait
 * is open is ignored.
 *
 * Results: each test (the group of SetTestName, up to its EndTest) gets one verdict: FAILED when
 * a record had bit 0x01 or 0x08, a comparison did not match or a wait ran out; otherwise
 * UNSUPPORTED when a record had bit 0x10; otherwise SUCCESS. */
#ifndef KIV_UNITTEST_H
#define KIV_UNITTEST_H

#include "KivDisplay.h"
#include "KivModule.h"
#include "KivShell.h"
#include "KivTypes.h"

#define KIVCLSID_UNITTEST 0x010421E8u

/* Flags of IUTLOG_Log. */
#define UTLOG_PASS 0x00
#define UTLOG_FAIL 0x01
#define UTLOG_ERROR 0x08
#define UTLOG_INFO 0x04
#define UTLOG_UNSUPPORTED 0x10
/* A record with any of these bits counts as not passed. */
#define UTLOG_NOTPASSED 0x19

/* Item ids of a log record, always in this order: label, actual, expected, message, end. */
#define UTLOG_ITEM_END 0
#define UTLOG_ITEM_LABEL 1
#define UTLOG_ITEM_MESSAGE 2
#define UTLOG_ITEM_ACTUAL 3
#define UTLOG_ITEM_EXPECTED 4

typedef struct UTLogItem {
  uint32_t id;
  const char* text;
} UTLogItem;

/* The screen area of a comparison. */
typedef struct UTRect {
  int16_t x, y, dx, dy;
} UTRect;

typedef void (*PFNUTFUNC)(void* pCtx);

typedef struct IUnitTest IUnitTest;
typedef struct IUnitTestStep IUnitTestStep;
typedef struct IUnitTestLog IUnitTestLog;

/* Calling context and results, per operation (the framework's functions and steps run from the
 * loop, each in a turn of its own; none runs inside the call that registered it):
 * - AddTest: SUCCESS (EBADPARM for a NULL function); the function runs later, as the run order
 *   says.
 * - SetSuiteName / EndSuite / SetTestName: SUCCESS; a test still open when the next one starts or
 *   the suite ends is closed as FAILED.
 * - EndTest: SUCCESS and the open test's verdict is recorded; EBADSTATE when no test is open. The
 *   group's context is freed either way.
 * - NewContext: SUCCESS and the block in *ppCtx (it replaces and frees an earlier one); ENOMEMORY,
 *   EBADPARM (NULL out), with *ppCtx NULL. The framework owns the block.
 * - CompareImage / CompareImageAsync: SUCCESS when the comparison was made (a mismatch is
 *   recorded as a failure of the open test, not answered); EBADPARM for a NULL rectangle. The
 *   asynchronous one may record its verdict after it returns; the screen is taken at the call. */
typedef struct IUnitTestVtbl {
  uint32_t (*AddRef)(IUnitTest* po);
  uint32_t (*Release)(IUnitTest* po);
  int (*QueryInterface)(IUnitTest* po, KivClsId id, void** ppo);
  int (*Reserved3)(IUnitTest* po);
  /* With a name: a group, run later in registration order as pfn(pCtx). With NULL: a step of
   * the test being built. */
  int (*AddTest)(IUnitTest* po, PFNUTFUNC pfn, void* pCtx, const char* pszName);
  int (*SetSuiteName)(IUnitTest* po, const char* pszName, uint32_t reserved);
  int (*EndSuite)(IUnitTest* po);
  int (*SetTestName)(IUnitTest* po, const char* pszName);
  int (*EndTest)(IUnitTest* po);
  /* 0 and a zero-filled block of size bytes in pGroupContext, freed when the group ends. */
  int (*NewContext)(IUnitTest* po, uint32_t reserved, uint32_t size, void** ppCtx);
  int (*Reserved10)(IUnitTest* po);
  int (*CompareImage)(IUnitTest* po, const UTRect* prc, const char* pszTest, const char* pszImage,
                      const char* pszFile, int line);
  int (*CompareImageAsync)(IUnitTest* po, const UTRect* prc, const char* pszTest,
                           const char* pszImage, const char* pszFile, int line);
} IUnitTestVtbl;

struct IUnitTest {
  const IUnitTestVtbl* pvt;
};

/* The framework object as a record: the suite reads these members directly through
 * IUNITTEST_MEMBERS. The module and shell are those of the applet that created the framework;
 * pGroupContext is the running group's context (NULL when it has none). */
typedef struct UnitTestMembers {
  const IUnitTestVtbl* pvt;
  IModule* piModule;
  IShell* piShell;
  IDisplay* piDisplay;
  IUnitTestLog* piLog;
  IUnitTestStep* piStep;
  void* pGroupContext;
} UnitTestMembers;
#define IUNITTEST_MEMBERS(p) ((UnitTestMembers*)(void*)(p))

/* Step control: Add SUCCESS (EBADPARM for NULL). Continue, Wait and WaitMs answer SUCCESS; a
 * wait asked for while no step is open is ignored. */
typedef struct IUnitTestStepVtbl {
  uint32_t (*AddRef)(IUnitTestStep* po);
  uint32_t (*Release)(IUnitTestStep* po);
  int (*QueryInterface)(IUnitTestStep* po, KivClsId id, void** ppo);
  int (*Add)(IUnitTestStep* po, PFNUTFUNC pfn, void* pCtx);
  int (*Reserved4)(IUnitTestStep* po);
  int (*Reserved5)(IUnitTestStep* po);
  int (*Continue)(IUnitTestStep* po);
  int (*Wait)(IUnitTestStep* po);
  int (*WaitMs)(IUnitTestStep* po, uint32_t ms);
} IUnitTestStepVtbl;

struct IUnitTestStep {
  const IUnitTestStepVtbl* pvt;
};

typedef struct IUnitTestLogVtbl {
  uint32_t (*AddRef)(IUnitTestLog* po);
  uint32_t (*Release)(IUnitTestLog* po);
  int (*QueryInterface)(IUnitTestLog* po, KivClsId id, void** ppo);
  int (*Reserved3)(IUnitTestLog* po);
  int (*Reserved4)(IUnitTestLog* po);
  int (*Reserved5)(IUnitTestLog* po);
  /* Records one result, inside the call; 0 when recorded. The texts are copied. */
  int (*Log)(IUnitTestLog* po, uint32_t flags, const char* pszFile, int line,
             const UTLogItem* pItems);
} IUnitTestLogVtbl;

struct IUnitTestLog {
  const IUnitTestLogVtbl* pvt;
};

#define IUNITTEST_AddRef(p) ((p)->pvt->AddRef(p))
#define IUNITTEST_Release(p) ((p)->pvt->Release(p))
#define IUNITTEST_AddTest(p, fn, ctx, name) ((p)->pvt->AddTest((p), (PFNUTFUNC)(fn), (ctx), (name)))
#define IUNITTEST_SetSuiteName(p, n, r) ((p)->pvt->SetSuiteName((p), (n), (r)))
#define IUNITTEST_EndSuite(p) ((p)->pvt->EndSuite(p))
#define IUNITTEST_SetTestName(p, n) ((p)->pvt->SetTestName((p), (n)))
#define IUNITTEST_EndTest(p) ((p)->pvt->EndTest(p))
#define IUNITTEST_NewContext(p, r, n, pp) ((p)->pvt->NewContext((p), (r), (n), (void**)(pp)))
#define IUNITTEST_CompareImage(p, rc, t, i, f, l) \
  ((p)->pvt->CompareImage((p), (rc), (t), (i), (f), (l)))
#define IUNITTEST_CompareImageAsync(p, rc, t, i, f, l) \
  ((p)->pvt->CompareImageAsync((p), (rc), (t), (i), (f), (l)))

#define IUTSTEP_AddRef(p) ((p)->pvt->AddRef(p))
#define IUTSTEP_Release(p) ((p)->pvt->Release(p))
#define IUTSTEP_Add(p, fn, ctx) ((p)->pvt->Add((p), (PFNUTFUNC)(fn), (ctx)))
#define IUTSTEP_Continue(p) ((p)->pvt->Continue(p))
#define IUTSTEP_Wait(p) ((p)->pvt->Wait(p))
#define IUTSTEP_WaitMs(p, ms) ((p)->pvt->WaitMs((p), (ms)))

#define IUTLOG_Log(p, f, file, line, items) ((p)->pvt->Log((p), (f), (file), (line), (items)))

#endif
