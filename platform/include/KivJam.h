/* The Java application manager: the installer (jams_IInstall, class 0x01072A75) with its
 * name/value properties (jams_IProperty), the installed applications (jams_IApp), the
 * application control (jams_IAppControl, class 0x01072A73) and application sessions
 * (jams_IAppSession).
 *
 * An installer takes one midlet through up to three asynchronous stages: VerifyJad (the JAD
 * file), VerifyJar (the JAR file, after the JAD or alone) and CreateApp. A stage answers 0 when
 * it started and raises the caller's signal when it is over; its outcome is then read from the
 * installer's properties: "midp_status_code" (decimal text, "900" success) and "extended_error"
 * ("0" after "900", else the code). A stage that answers non-zero did not start and raises
 * nothing.
 *
 * All values travel as zero-terminated text. Get(name, buffer, size, flags) answers 0 and the
 * value (cut to fit the buffer), non-zero when the property is unknown or unreadable; Set(name,
 * value) answers 0 when the value was taken, non-zero when the property refuses it.
 * C-compatible. */
#ifndef KIV_JAM_H
#define KIV_JAM_H

#include "KivSignal.h"
#include "KivTypes.h"

#define jams_KIVCLSID_Install 0x01072A75u
#define jams_KIVCLSID_AppControl 0x01072A73u
#define jams_KIVIID_IInstall 0x0106EF5Du
#define jams_KIVIID_IProperty 0x0106EF5Eu
#define jams_KIVIID_IApp 0x0106EF5Fu
#define jams_KIVIID_ICertChain 0x0106EF60u
/* An application session answers its own interface, KIVIID_IQI, the property interface and the
 * Bluetooth session extension. */
#define jams_KIVIID_IAppSession 0x0106EF61u
#define jams_KIVIID_IAppSessionJSR82 0x0106EF62u

/* Answers to a session's permission query (jams_IAppSession_SetPermissionQuery). */
#define JAMS_PERMISSION_DENIED 0
#define JAMS_PERMISSION_GRANTED 1
#define JAMS_PERMISSION_ABORTED 2
#define JAMS_PERMISSION_INTERRUPTED 3

/* The status codes an installer reports in "midp_status_code". */
#define JAMS_STATUS_SUCCESS 900
#define JAMS_STATUS_INSUFFICIENT_MEMORY 901
#define JAMS_STATUS_JAR_SIZE_MISMATCH 904
#define JAMS_STATUS_ATTRIBUTE_MISMATCH 905
#define JAMS_STATUS_INVALID_DESCRIPTOR 906
#define JAMS_STATUS_INCOMPATIBLE_PROFILE 908
#define JAMS_STATUS_AUTHENTICATION_FAILURE 909
#define JAMS_STATUS_AUTHORIZATION_FAILURE 910
#define JAMS_STATUS_PUSH_REGISTRATION_FAILURE 911

typedef struct jams_IInstall jams_IInstall;
typedef struct jams_IProperty jams_IProperty;
typedef struct jams_IApp jams_IApp;
typedef struct jams_IAppControl jams_IAppControl;
typedef struct jams_IAppSession jams_IAppSession;
typedef struct jams_ICertChain jams_ICertChain;

/* A delegate registration: the application manager sends event wEvent to applet class clsApplet
 * with the application session ID in the word parameter. Layout fixed by the manager. */
typedef struct JamsDelegate {
  KivClsId clsApplet;
  uint16_t wEvent;
} JamsDelegate;

/* Calling context and results, per operation. Every call answers inside it; what completes later
 * (an install stage, a Kill) raises the caller's signal from the loop, never inside the call.
 * Objects handed out through an out parameter carry one reference the caller releases; on
 * failure the out parameter is NULL. Text outputs are cut to the buffer and always terminated.
 * - Get: SUCCESS and the text; EBADPARM (NULL name, buffer or size 0), EFAILED (unknown or
 *   unreadable property).
 * - Set: SUCCESS when taken; EFAILED when the property is read only or refuses the value. */
typedef struct jams_IPropertyVtbl {
  uint32_t (*AddRef)(jams_IProperty* po);
  uint32_t (*Release)(jams_IProperty* po);
  int (*QueryInterface)(jams_IProperty* po, KivClsId id, void** ppo);
  int (*Get)(jams_IProperty* po, const char* pszName, char* pszValue, uint32_t nSize,
             uint32_t dwFlags);
  int (*Set)(jams_IProperty* po, const char* pszName, const char* pszValue);
} jams_IPropertyVtbl;
struct jams_IProperty {
  const jams_IPropertyVtbl* pvt;
};

/* - VerifyJad / VerifyJar / CreateApp: SUCCESS when the stage started; the signal is raised from
 *   the loop when it is over and "midp_status_code" holds its code. EBADPARM (NULL path or
 *   signal), EBADSTATE (a stage out of order: a JAR before its JAD is over, CreateApp before a
 *   verified JAR, a second JAD, a stage while one is under way), or EFILENOEXISTS (the file
 *   cannot be read): nothing started, no signal.
 * - GetAppProperty: SUCCESS and the text; EFAILED when the descriptor has no such attribute,
 *   EBADSTATE when nothing is verified yet. */
typedef struct jams_IInstallVtbl {
  uint32_t (*AddRef)(jams_IInstall* po);
  uint32_t (*Release)(jams_IInstall* po);
  int (*QueryInterface)(jams_IInstall* po, KivClsId id, void** ppo);
  int (*VerifyJad)(jams_IInstall* po, const char* pszJad, uint32_t dwFlags, uint32_t dwReserved,
                   ISignal* piSignal);
  int (*VerifyJar)(jams_IInstall* po, const char* pszJar, ISignal* piSignal);
  /* *ppApp is set (referenced) when the creation succeeds, at its completion. */
  int (*CreateApp)(jams_IInstall* po, jams_IApp** ppApp, ISignal* piSignal);
  /* An attribute of the verified descriptor (the JAD, or the manifest of a JAR verified alone). */
  int (*GetAppProperty)(jams_IInstall* po, const char* pszName, char* pszValue, uint32_t nSize,
                        uint32_t dwFlags);
  /* The installed version of the midlet being verified: 0 and the application, 1 when none is
   * installed, EBADSTATE (13) when nothing is verified yet. */
  int (*GetPreviousApp)(jams_IInstall* po, jams_IApp** ppApp);
  /* The certificate chain of a signed midlet: 0 and the chain, 1 and NULL when unsigned. */
  int (*GetCertChain)(jams_IInstall* po, jams_ICertChain** ppChain);
} jams_IInstallVtbl;
struct jams_IInstall {
  const jams_IInstallVtbl* pvt;
};

/* - GetAppProperty: SUCCESS and the text; EFAILED (no such attribute, or uninstalled).
 * - Uninstall: SUCCESS and the midlet and its JAR are gone (the object stays valid); EFAILED when
 *   it is no longer installed.
 * - Equals: SUCCESS (EBADPARM for NULL arguments). */
typedef struct jams_IAppVtbl {
  uint32_t (*AddRef)(jams_IApp* po);
  uint32_t (*Release)(jams_IApp* po);
  int (*QueryInterface)(jams_IApp* po, KivClsId id, void** ppo);
  int (*GetAppProperty)(jams_IApp* po, const char* pszName, char* pszValue, uint32_t nSize,
                        uint32_t dwFlags);
  int (*Uninstall)(jams_IApp* po, uint32_t dwFlags, uint32_t dwReserved);
  /* 0 and *pbEqual TRUE when both name the same installed midlet. */
  int (*Equals)(jams_IApp* po, jams_IApp* piOther, boolean* pbEqual);
} jams_IAppVtbl;
struct jams_IApp {
  const jams_IAppVtbl* pvt;
};

/* - FindApp: EFAILED and NULL when no such midlet is installed; EBADPARM for NULL arguments.
 * - LaunchApp / LaunchUninstalledApp: SUCCESS when a session was made (EBADPARM: an application
 *   that is not installed, NULL texts); the midlet starts later, from the loop, and takes the
 *   foreground: the launch answers before it runs.
 * - SetDelegate: SUCCESS, EBADPARM (NULL event name or record). Delegated events are posted (they
 *   arrive from the loop).
 * - GetAppSession: SUCCESS and the running session of that ID; EFAILED when none runs.
 * - EnumAppSession: SUCCESS and the session at the index; ENOMORE past the last. A killed session
 *   stays listed until its midlet has stopped. */
typedef struct jams_IAppControlVtbl {
  uint32_t (*AddRef)(jams_IAppControl* po);
  uint32_t (*Release)(jams_IAppControl* po);
  int (*QueryInterface)(jams_IAppControl* po, KivClsId id, void** ppo);
  /* 0 and a referenced application when a midlet of that vendor and name is installed. */
  int (*FindApp)(jams_IAppControl* po, const char* pszVendor, const char* pszName,
                 jams_IApp** ppApp);
  int (*LaunchApp)(jams_IAppControl* po, jams_IApp* piApp, uint32_t dwFlags);
  int (*LaunchUninstalledApp)(jams_IAppControl* po, const char* pszJad, const char* pszJar,
                              const char* pszName);
  int (*SetDelegate)(jams_IAppControl* po, const char* pszEvent, const char* pszFilter,
                     const JamsDelegate* pDelegate);
  int (*GetAppSession)(jams_IAppControl* po, uint16_t wSessionId, jams_IAppSession** ppSession);
  int (*EnumAppSession)(jams_IAppControl* po, uint32_t nIndex, jams_IAppSession** ppSession);
  /* Takes the oldest queued status notification (its URL copied into the buffer when one is
   * given): 0, or non-zero when the queue is empty. */
  int (*DequeueStatusNotification)(jams_IAppControl* po, char* pszBuf, uint32_t nSize,
                                   uint32_t dwFlags, uint32_t dwReserved1, uint32_t dwReserved2);
} jams_IAppControlVtbl;
struct jams_IAppControl {
  const jams_IAppControlVtbl* pvt;
};

/* A running midlet's session, handed out referenced by GetAppSession and EnumAppSession; the
 * manager keeps its own reference while the midlet runs and drops it when the session ends.
 * Kill ends the midlet; with a signal, the signal is raised once the midlet has stopped.
 * HandleAlert answers the midlet's pending alert (non-zero when none is pending);
 * SetPermissionQuery answers its pending permission query (JAMS_PERMISSION_...).
 * Read-only properties (through jams_KIVIID_IProperty): initial_java_classname,
 * uninstalled_jad_uri, uninstalled_jar_uri, alert, uri_request (each Get takes the next pending
 * request), perm_query_name, perm_query_resource, perm_query_group_num, app_session_id,
 * pelk_class_id ("0" once the session ended), is_installed, has_alert.
 *
 * Delegates (jams_IAppControl_SetDelegate): for event name "app_started", "alert",
 * "uri_request" or "permission_query" the manager sends event wEvent to clsApplet, word
 * parameter the session ID (the 32-bit parameter non-zero for a real alert). A filter "ams" or
 * "zep" takes only events whose URI has that scheme; NULL or "" takes every event. The filter
 * "unregister" (or "zep,unregister") removes the delegate of that event name and record.
 *
 * Results: GetApp SUCCESS and the installed application, or NULL for a midlet launched from its
 * files; Kill SUCCESS (the session ends at once, the signal follows from the loop once the
 * midlet has stopped), EBADSTATE when it already ended; HandleAlert and SetPermissionQuery
 * SUCCESS, EBADSTATE with no pending alert or query. */
typedef struct jams_IAppSessionVtbl {
  uint32_t (*AddRef)(jams_IAppSession* po);
  uint32_t (*Release)(jams_IAppSession* po);
  int (*QueryInterface)(jams_IAppSession* po, KivClsId id, void** ppo);
  int (*GetApp)(jams_IAppSession* po, jams_IApp** ppApp);
  int (*Kill)(jams_IAppSession* po, ISignal* piSignal);
  int (*HandleAlert)(jams_IAppSession* po);
  int (*SetPermissionQuery)(jams_IAppSession* po, int nAnswer);
} jams_IAppSessionVtbl;
struct jams_IAppSession {
  const jams_IAppSessionVtbl* pvt;
};

typedef struct jams_ICertChainVtbl {
  uint32_t (*AddRef)(jams_ICertChain* po);
  uint32_t (*Release)(jams_ICertChain* po);
  int (*QueryInterface)(jams_ICertChain* po, KivClsId id, void** ppo);
} jams_ICertChainVtbl;
struct jams_ICertChain {
  const jams_ICertChainVtbl* pvt;
};

#define jams_IProperty_AddRef(p) ((p)->pvt->AddRef(p))
#define jams_IProperty_Release(p) ((p)->pvt->Release(p))
#define jams_IProperty_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define jams_IProperty_Get(p, n, v, s, f) ((p)->pvt->Get((p), (n), (v), (s), (f)))
#define jams_IProperty_Set(p, n, v) ((p)->pvt->Set((p), (n), (v)))

#define jams_IInstall_AddRef(p) ((p)->pvt->AddRef(p))
#define jams_IInstall_Release(p) ((p)->pvt->Release(p))
#define jams_IInstall_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define jams_IInstall_VerifyJad(p, jad, f, r, s) ((p)->pvt->VerifyJad((p), (jad), (f), (r), (s)))
#define jams_IInstall_VerifyJar(p, jar, s) ((p)->pvt->VerifyJar((p), (jar), (s)))
#define jams_IInstall_CreateApp(p, pp, s) ((p)->pvt->CreateApp((p), (pp), (s)))
#define jams_IInstall_GetAppProperty(p, n, v, s, f) \
  ((p)->pvt->GetAppProperty((p), (n), (v), (s), (f)))
#define jams_IInstall_GetPreviousApp(p, pp) ((p)->pvt->GetPreviousApp((p), (pp)))
#define jams_IInstall_GetCertChain(p, pp) ((p)->pvt->GetCertChain((p), (pp)))

#define jams_IApp_AddRef(p) ((p)->pvt->AddRef(p))
#define jams_IApp_Release(p) ((p)->pvt->Release(p))
#define jams_IApp_QueryInterface(p, id, pp) ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define jams_IApp_GetAppProperty(p, n, v, s, f) ((p)->pvt->GetAppProperty((p), (n), (v), (s), (f)))
#define jams_IApp_Uninstall(p, f, r) ((p)->pvt->Uninstall((p), (f), (r)))
#define jams_IApp_Equals(p, o, pb) ((p)->pvt->Equals((p), (o), (pb)))

#define jams_IAppControl_AddRef(p) ((p)->pvt->AddRef(p))
#define jams_IAppControl_Release(p) ((p)->pvt->Release(p))
#define jams_IAppControl_QueryInterface(p, id, pp) \
  ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define jams_IAppControl_FindApp(p, v, n, pp) ((p)->pvt->FindApp((p), (v), (n), (pp)))
#define jams_IAppControl_LaunchApp(p, a, f) ((p)->pvt->LaunchApp((p), (a), (f)))
#define jams_IAppControl_LaunchUninstalledApp(p, jad, jar, n) \
  ((p)->pvt->LaunchUninstalledApp((p), (jad), (jar), (n)))
#define jams_IAppControl_SetDelegate(p, e, f, d) ((p)->pvt->SetDelegate((p), (e), (f), (d)))
#define jams_IAppControl_GetAppSession(p, id, pp) ((p)->pvt->GetAppSession((p), (id), (pp)))
#define jams_IAppControl_EnumAppSession(p, i, pp) ((p)->pvt->EnumAppSession((p), (i), (pp)))
#define jams_IAppControl_DequeueStatusNotification(p, b, n, f, r1, r2) \
  ((p)->pvt->DequeueStatusNotification((p), (b), (n), (f), (r1), (r2)))

#define jams_IAppSession_AddRef(p) ((p)->pvt->AddRef(p))
#define jams_IAppSession_Release(p) ((p)->pvt->Release(p))
#define jams_IAppSession_QueryInterface(p, id, pp) \
  ((p)->pvt->QueryInterface((p), (id), (void**)(pp)))
#define jams_IAppSession_GetApp(p, pp) ((p)->pvt->GetApp((p), (pp)))
#define jams_IAppSession_Kill(p, s) ((p)->pvt->Kill((p), (s)))
#define jams_IAppSession_HandleAlert(p) ((p)->pvt->HandleAlert(p))
#define jams_IAppSession_SetPermissionQuery(p, a) ((p)->pvt->SetPermissionQuery((p), (a)))

#define jams_ICertChain_AddRef(p) ((p)->pvt->AddRef(p))
#define jams_ICertChain_Release(p) ((p)->pvt->Release(p))

#endif
