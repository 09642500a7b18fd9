// The event half of the session tests: one body per event code. The property checks are a
// table (read must be empty, must equal a value, must not be empty, must be 7, write must be
// refused); the operation checks (URI queue, two midlets, alerts, GetApp, Kill, reference counts,
// interface queries, permission answers) are functions of their own.
#include "ZepAppSession.h"

// The verdict texts of the tables below are formats fixed when the module is built.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {

// Judges what the application manager reports about a running midlet. The event hook asks BodyFor
// for a function by event code and calls it with the test object; a typical body obtains the
// session through Opening, makes its check, logs one verdict and calls EndTest. Plain property
// checks share one routine fed from a table, while the others have code of their own. Tests that
// wait for two events use bStage, which SetupTest sets to 0, to tell the first arrival from the
// second, and re-arm the watchdog in between. When Opening answers FALSE the test is already over,
// so a body just returns.
enum class Kind {
  kEmptyErrorPasses,  // empty value; a read error passes too
  kEmptyErrorFails,   // empty value; a read error fails
  kEquals,            // the value equals pszExpect (kJad/kJar: the launch paths)
  kNotEmpty,
  kSeven,    // the decimal number 7
  kRefused,  // the write must be refused
};

// Markers for values known only at run time. PropertyBody recognises them by address, not by text,
// so a row has to use these constants and not a literal with the same characters.
constexpr const char* kLaunchJad = "\x01jad";
constexpr const char* kLaunchJar = "\x01jar";

// The kind decides which argument the texts receive: a number for kRefused and kSeven, the value
// read for the rest. The build does not check a row's conversions against that, and a %s given a
// number is undefined behaviour.
struct PropertyRow {
  uint16_t wCode;
  Kind kind;
  const char* pszProperty;
  const char* pszValue;    // the expected value (kEquals) or the value written (kRefused)
  const char* pszSuccess;  // takes the value (%s), the number (%d) or the result (%d)
  const char* pszFailed;
  const char* pszReadError;  // takes the result; a pass for kEmptyErrorPasses and bErrorPasses
  bool bErrorPasses;
};

// Has no conversion, so the value PropertyBody passes along with it is ignored, as printf allows.
constexpr const char* kEmptyRead = "jams_IProperty_Get returned empty string";
constexpr const char* kNonEmpty = "jams_IProperty_Get returned non empty string \" %s \" ";

// Every code listed here also needs a ZEP_PROPERTY_CASE in BodyFor, and every such case needs a
// row. The gaps at 0x710C, 0x7117 and 0x7119 have bodies of their own; 0x710E has none.
constexpr PropertyRow kPropertyRows[] = {
    {0x7100, Kind::kNotEmpty, "initial_java_classname", nullptr,
     "jams_IProperty_Get retrieved the initial_java_classname as \" %s \"",
     "jams_IProperty_Get retrieved the initial_java_classname as \" %s \"",
     "jams_IProperty_Get returned %d for the initial_java_classname property", false},
    {0x7101, Kind::kRefused, "initial_java_classname",
     "fs:/mod/java_ams/category/00000000/Simple555.ids",
     "jams_IProperty_Set returned %d for the initial_java_classname property.The "
     "initial_java_classname is not settable",
     "jams_IProperty_Set returned %d for the initial_java_classname property", nullptr, false},
    {0x7102, Kind::kEmptyErrorFails, "uninstalled_jad_uri", nullptr,
     "jams_IProperty_Get retrieved the empty uninstalled_jad_uri",
     "jams_IProperty_Get retrieved the uninstalled_jad_uri as \" %s \" ",
     "jams_IProperty_Get returned %d for the uninstalled_jad_uri property", false},
    {0x7103, Kind::kEquals, "uninstalled_jad_uri", kLaunchJad,
     "JAD URI \"%s\" is the same used to launch the app ",
     "JAD URI \" %s \" is NOT the same used to launch the app ",
     "jams_IProperty_Get returned %d for the uninstalled_jad_uri property", false},
    {0x7104, Kind::kRefused, "uninstalled_jad_uri", "fs:/shared/UninstalledApp1.jad",
     "jams_IProperty_Set returned %d. \" uninstalled_jad_uri \" is not settable",
     "jams_IProperty_Set returned %d. \" uninstalled_jad_uri \" must not be settable ", nullptr,
     false},
    {0x7105, Kind::kEmptyErrorFails, "uninstalled_jar_uri", nullptr,
     "jams_IProperty_Get retrieved the empty uninstalled_jar_uri",
     "jams_IProperty_Get retrieved the uninstalled_jar_uri as \" %s \" ",
     "jams_IProperty_Get returned %d for the uninstalled_jar_uri property", false},
    {0x7106, Kind::kEquals, "uninstalled_jar_uri", kLaunchJar,
     "JAR URI \"%s\" is the same used to launch the app ",
     "JAR URI \" %s \" is NOT the same used to launch the app ",
     "jams_IProperty_Get returned %d for the uninstalled_jar_uri property", false},
    {0x7107, Kind::kRefused, "uninstalled_jar_uri", "fs:/shared/UninstalledApp1.jar",
     "jams_IProperty_Set returned %d. \" uninstalled_jar_uri \" is not settable",
     "jams_IProperty_Set returned %d. \" uninstalled_jar_uri \" must not be settable ", nullptr,
     false},
    {0x7108, Kind::kEmptyErrorPasses, "alert", nullptr, kEmptyRead, kNonEmpty,
     "jams_IProperty_Get returned %d for \" alert \" property", true},
    {0x7109, Kind::kEquals, "alert", "ams://useralert", "jams_IProperty_Get returned \" %s \" ",
     kNonEmpty, "jams_IProperty_Get returned %d for \" alert \" property", true},
    {0x710A, Kind::kRefused, "alert", "FALSE",
     "jams_IProperty_Set returned %d. \" alert \" is not settable",
     "jams_IProperty_Set returned %d. \" alert \" must not be settable ", nullptr, false},
    {0x710B, Kind::kEmptyErrorPasses, "uri_request", nullptr, kEmptyRead, kNonEmpty,
     "jams_IProperty_Get returned %d for \" uri_request \" property", true},
    {0x710D, Kind::kRefused, "uri_request", "FALSE",
     "jams_IProperty_Set returned %d. \" uri_request \" is not settable",
     "jams_IProperty_Set returned %d. \" uri_request \" must not be settable ", nullptr, false},
    {0x710F, Kind::kEmptyErrorPasses, "perm_query_name", nullptr, kEmptyRead, kNonEmpty,
     "jams_IProperty_Get returned %d for \" perm_query_name \" property", true},
    {0x7110, Kind::kEquals, "perm_query_name", "javax.microedition.io.Connector.http",
     "The value of \" perm_query_name \" is \" %s \" ",
     "The value of \" perm_query_name \" is \" %s \"  ",
     "jams_IProperty_Get returned %d for the perm_query_name property", false},
    {0x7111, Kind::kRefused, "perm_query_name", "javax.microedition.io",
     "The \"perm_query_name\" property is not settable ",
     "The \"perm_query_name\" property must not be settable ", nullptr, false},
    {0x7112, Kind::kEmptyErrorPasses, "perm_query_resource", nullptr, kEmptyRead, kNonEmpty,
     "jams_IProperty_Get returned %d for \" perm_query_resource \" property", true},
    {0x7113, Kind::kNotEmpty, "perm_query_resource", nullptr,
     "The value of \" perm_query_resource \" is \" %s \" ",
     "The value of \" perm_query_resource \" is \" %s \"  ",
     "jams_IProperty_Get returned %d for the perm_query_resource property", false},
    {0x7114, Kind::kRefused, "perm_query_resource", "javax.microedition.io",
     "The \"perm_query_resource\" property is not settable ",
     "The \"perm_query_resource\" property must not be settable ", nullptr, false},
    {0x7115, Kind::kSeven, "perm_query_group_num", nullptr,
     "The value of \" perm_query_group_num \" is \" %d \" ",
     "The value of \" perm_query_group_num \" is \" %d \"  ",
     "jams_IProperty_Get returned %d for the perm_query_group_num property", false},
    {0x7116, Kind::kRefused, "perm_query_group_num", "9",
     "The \"perm_query_group_num\" property is not settable ",
     "The \"perm_query_group_num\" property must not be settable ", nullptr, false},
    {0x7118, Kind::kRefused, "app_session_id", "3",
     "The \"app_session_id\" property is not settable ",
     "The \"app_session_id\" property must not be settable ", nullptr, false},
    {0x711A, Kind::kRefused, "pelk_class_id", "3",
     "The \"pelk_class_id\" property is not settable ",
     "The \"pelk_class_id\" property must not be settable ", nullptr, false},
    {0x711B, Kind::kEquals, "is_installed", "false", "The \" is_installed \" property returned %s ",
     "The \" is_installed \" property returned %s ",
     "jams_IProperty_Get returned %d for the is_installed property", false},
    {0x711C, Kind::kEquals, "is_installed", "true", "The \" is_installed \" property returned %s ",
     "The \" is_installed \" property returned %s ",
     "jams_IProperty_Get returned %d for the is_installed property", false},
    {0x711D, Kind::kRefused, "is_installed", "true",
     "The \"is_installed\" property is not settable ",
     "The \"is_installed\" property must not be settable ", nullptr, false},
    {0x711E, Kind::kEquals, "has_alert", "false", "The \" has_alert \" property returned %s ",
     "The \" has_alert \" property returned %s ",
     "jams_IProperty_Get returned %d for the has_alert property", false},
};

// Returns the first match, so a second row with the same code would be ignored.
const PropertyRow* RowFor(uint16_t wCode) {
  for (const PropertyRow& r : kPropertyRows) {
    if (r.wCode == wCode) return &r;
  }
  return nullptr;
}

// Runs one table row from opening to verdict. For 0x7103 it reads uninstalled_jad_uri, compares it
// with pMe->szJad and logs the row's success or failure text with the value read.
void PropertyBody(ZepAppSessionTest* pMe, const PropertyRow& row) {
  if (!Zepjams_IAppSession_Opening(pMe, TRUE, kOpeningFailed)) return;
  // Write rows finish here without reading anything back: any result other than SUCCESS passes.
  // For 0x710A, a write of "FALSE" to alert that succeeds is the failure.
  if (row.kind == Kind::kRefused) {
    int r = jams_IProperty_Set(pMe->piProps, row.pszProperty, row.pszValue);
    if (r != SUCCESS) {
      ZEP_SUCCESS(pMe, row.pszSuccess, r);
    } else {
      ZEP_FAILED(pMe, row.pszFailed, r);
    }
    Zepjams_IAppSession_EndTest(pMe);
    return;
  }
  char szValue[kZepTextSize];
  int r = Zepjams_IAppSession_Read(pMe, row.pszProperty, szValue);
  if (r != SUCCESS) {
    // The flag decides this, not the kind. A read error passes for 0x7108 and also for 0x7109,
    // which is a kEquals row, but fails for 0x7102.
    ZEP_VERDICT(pMe, row.bErrorPasses ? kVerdictSuccess : kVerdictFailed, row.pszReadError, r);
    Zepjams_IAppSession_EndTest(pMe);
    return;
  }
  bool pass = false;
  switch (row.kind) {
    case Kind::kEmptyErrorPasses:
    case Kind::kEmptyErrorFails:
      // Both kinds make the same test, since their difference, the read error, was settled above.
      pass = szValue[0] == '\0';
      break;
    case Kind::kEquals: {
      // Pointer comparison picks out the two markers and replaces them with the paths stored in
      // the test object; any other row is compared with its own text.
      const char* expect = row.pszValue == kLaunchJad   ? pMe->szJad
                           : row.pszValue == kLaunchJar ? pMe->szJar
                                                        : row.pszValue;
      pass = STRCMP(szValue, expect) == 0;
      break;
    }
    case Kind::kNotEmpty:
      pass = szValue[0] != '\0';
      break;
    // Compared as a number, so "7" and "07" both pass, while text without leading digits gives 0
    // and fails. The case logs and ends on its own because its texts take an int, not the string.
    case Kind::kSeven: {
      int n = static_cast<int>(STRTOUL(szValue, nullptr, 10));
      if (n == 7) {
        ZEP_SUCCESS(pMe, row.pszSuccess, n);
      } else {
        ZEP_FAILED(pMe, row.pszFailed, n);
      }
      Zepjams_IAppSession_EndTest(pMe);
      return;
    }
    // Already handled before the read; listed so that the switch names every Kind.
    case Kind::kRefused:
      break;
  }
  if (pass) {
    ZEP_SUCCESS(pMe, row.pszSuccess, szValue);
  } else {
    ZEP_FAILED(pMe, row.pszFailed, szValue);
  }
  Zepjams_IAppSession_EndTest(pMe);
}

// ---- The URI queue (two arrivals) ----

void UriQueueBody(ZepAppSessionTest* pMe) {
  // The first arrival reads nothing, so both requests are still queued when the second comes. It
  // just restarts the watchdog with 5000 ms for the second event.
  if (!pMe->bStage) {
    Zepjams_IAppSession_CancelWatchdog(pMe);
    pMe->bStage = 1;
    Zepjams_IAppSession_ArmWatchdog(pMe, 5000);
    return;
  }
  if (!Zepjams_IAppSession_Opening(pMe, TRUE, kOpeningFailed)) return;
  char szValue[kZepTextSize];
  // Each read is expected to take the next request off the queue: "zep:1", then "zep:2", then an
  // empty string. The chain stops at the first wrong answer, so exactly one verdict is logged, and
  // the later reads overwrite szValue inside their conditions.
  int r = Zepjams_IAppSession_Read(pMe, "uri_request", szValue);
  if (r != SUCCESS) {
    ZEP_FAILED(pMe, "First jams_IProperty_Get returned %d for the uri_request property", r);
  } else if (STRCMP(szValue, "zep:1") != 0) {
    ZEP_FAILED(
        pMe,
        "first jams_IProperty_GetProperty for \"uri_request\" is not\"zep:1\". It is \"  %s \" ",
        szValue);
  } else if ((r = Zepjams_IAppSession_Read(pMe, "uri_request", szValue)) != SUCCESS) {
    ZEP_FAILED(pMe, "Second  jams_IProperty_Get returned %d for the uri_request property", r);
  } else if (STRCMP(szValue, "zep:2") != 0) {
    ZEP_FAILED(
        pMe,
        "Second jams_IProperty_GetProperty for \"uri_request\" is not\"zep:2\". It is \"  %s \" ",
        szValue);
  } else if ((r = Zepjams_IAppSession_Read(pMe, "uri_request", szValue)) != SUCCESS) {
    ZEP_FAILED(pMe, "Third  jams_IProperty_Get returned %d for the uri_request property", r);
  } else if (szValue[0] != '\0') {
    ZEP_FAILED(pMe,
               "Second jams_IProperty_GetProperty for \"uri_request\" is not empty string. It is "
               "\"  %s \" ",
               szValue);
  } else {
    ZEP_SUCCESS(pMe, "Success");
  }
  // This delegate is removed with the "zep" filter in its options, unlike the plain "unregister"
  // that EndTest uses. The record is then cleared so that EndTest does not unregister it a second
  // time.
  jams_IAppControl_SetDelegate(pMe->piAppControl, "uri_request", "zep,unregister", &pMe->delegate1);
  MEMSET(&pMe->delegate1, 0, sizeof pMe->delegate1);
  Zepjams_IAppSession_EndTest(pMe);
}

// ---- Two midlets compared ----

char gFirstSessionId[kZepTextSize];
char gSecondSessionId[kZepTextSize];
char gFirstClassId[kZepTextSize];
char gSecondClassId[kZepTextSize];

// pszFirst and pszSecond must be different buffers of kZepTextSize bytes, otherwise the second
// read overwrites the value it is compared with.
struct TwoMidletTexts {
  const char* pszProperty;
  char* pszFirst;
  char* pszSecond;
  const char* pszReadFailed;
  const char* pszDifferent;
  const char* pszEqual;
};

// Called once per midlet. The first call reads the property and launches the second midlet; the
// second call reads the same property from the new session and passes when the two values differ.
void TwoMidletBody(ZepAppSessionTest* pMe, const TwoMidletTexts& t) {
  if (!pMe->bStage) {
    if (!Zepjams_IAppSession_Opening(pMe, TRUE,
                                     "jams_IAppControl_GetAppSession / "
                                     "jams_IAppSession_QueryInterface failed for first app")) {
      return;
    }
    if (Zepjams_IAppSession_Read(pMe, t.pszProperty, t.pszFirst) != SUCCESS) {
      ZEP_FAILED(pMe, "%s", t.pszReadFailed);
      Zepjams_IAppSession_EndTest(pMe);
      return;
    }
    // The first midlet's reference is dropped before FindApp stores the second one in the same
    // field.
    ZepAppSession_ReleaseIf(pMe->piApp);
    if (jams_IAppControl_FindApp(pMe->piAppControl, "Unknown", "MultipleUri", &pMe->piApp) !=
        SUCCESS) {
      pMe->piApp = nullptr;
      ZEP_FAILED(pMe, "The input midlet not found for second app");
      Zepjams_IAppSession_EndTest(pMe);
      return;
    }
    // The launch result is not examined. If no second midlet appears, no second event arrives, and
    // the watchdog armed next ends the test.
    jams_IAppControl_LaunchApp(pMe->piAppControl, pMe->piApp, 1);
    Zepjams_IAppSession_ArmWatchdog(pMe, 8000);
    // Makes EndTest start the controller again after the close requested on the next line.
    pMe->bHostAway = 1;
    ZepExt_RequestClose(&pMe->base);
    pMe->bStage = 1;
    // The first value is already in its global buffer, so these handles are no longer needed.
    // piProps also has to be empty before the second session's query writes to it.
    ZepAppSession_ReleaseIf(pMe->piSession);
    ZepAppSession_ReleaseIf(pMe->piProps);
    return;
  }
  // Opening is not used here, because it stores into piSession; the second session belongs in
  // piSession2, which EndTest also kills and releases.
  Zepjams_IAppSession_CancelWatchdog(pMe);
  ZepAppSession_ReleaseIf(pMe->piSession2);
  int r = jams_IAppControl_GetAppSession(pMe->piAppControl, pMe->wSessionId, &pMe->piSession2);
  if (r != SUCCESS) pMe->piSession2 = nullptr;
  if (r == SUCCESS && pMe->piSession2) {
    r = jams_IAppSession_QueryInterface(pMe->piSession2, jams_KIVIID_IProperty, &pMe->piProps);
    if (r != SUCCESS) pMe->piProps = nullptr;
  }
  // Catches a failed lookup, a null session and a failed or empty query together, so the reads
  // below can rely on piProps.
  if (r != SUCCESS || !pMe->piSession2 || !pMe->piProps) {
    ZEP_FAILED(
        pMe,
        "jams_IAppControl_GetAppSession / jams_IAppSession_QueryInterface failed for second app");
  } else if (Zepjams_IAppSession_Read(pMe, t.pszProperty, t.pszSecond) != SUCCESS) {
    ZEP_FAILED(pMe, "%s", t.pszReadFailed);
  } else if (STRCMP(t.pszFirst, t.pszSecond) != 0) {
    // Compared as text: "12" and "13" pass, "12" twice fails.
    ZEP_SUCCESS(pMe, "%s", t.pszDifferent);
  } else {
    ZEP_FAILED(pMe, "%s", t.pszEqual);
  }
  Zepjams_IAppSession_EndTest(pMe);
}

void SessionIdBody(ZepAppSessionTest* pMe) {
  TwoMidletBody(pMe, {"app_session_id", gFirstSessionId, gSecondSessionId,
                      "jams_IProperty_Get failed for app_session_id property for second app",
                      "first app_session_id is NOT equal to the second.",
                      "first app_session_id is equal to the second."});
}

void ClassIdBody(ZepAppSessionTest* pMe) {
  TwoMidletBody(pMe, {"pelk_class_id", gFirstClassId, gSecondClassId,
                      "jams_IProperty_Get failed for pelk_class_id property for second app",
                      "first pelk_class_id is NOT equal to the second.",
                      "first pelk_class_id is equal to the second."});
}

// ---- has_alert after the alert ----

void HasAlertBody(ZepAppSessionTest* pMe) {
  if (!Zepjams_IAppSession_Opening(pMe, TRUE, kOpeningFailed)) return;
  char szValue[kZepTextSize];
  int r = Zepjams_IAppSession_Read(pMe, "has_alert", szValue);
  if (r != SUCCESS) {
    // A failed read counts as a pass here, as does "true"; any other value, "false" or empty
    // included, fails.
    ZEP_SUCCESS(pMe, "jams_IProperty_Get returned %d for \" has_alert \" property", r);
  } else if (STRCMP(szValue, "true") == 0) {
    ZEP_SUCCESS(pMe, "jams_IProperty_Get returned true");
  } else {
    ZEP_FAILED(pMe, "jams_IProperty_Get returned  \"%s\"", szValue);
  }
  // Also clears the record, so EndTest finds no second delegate left to unregister.
  Zepjams_IAppSession_DropSecondDelegate(pMe);
  Zepjams_IAppSession_EndTest(pMe);
}

void HasAlertWriteBody(ZepAppSessionTest* pMe) {
  if (!Zepjams_IAppSession_Opening(pMe, TRUE, kOpeningFailed)) return;
  // The success text carries no result code, since any refusal will do.
  if (jams_IProperty_Set(pMe->piProps, "has_alert", "FALSE") != SUCCESS) {
    ZEP_SUCCESS(pMe, "The \"has_alert\" property is not settable ");
  } else {
    ZEP_FAILED(pMe, "The \"has_alert\" property must not be settable ");
  }
  Zepjams_IAppSession_DropSecondDelegate(pMe);
  Zepjams_IAppSession_EndTest(pMe);
}

// ---- GetApp ----

void GetAppInstalledBody(ZepAppSessionTest* pMe) {
  if (!Zepjams_IAppSession_Opening(pMe, TRUE, kOpeningFailed)) return;
  jams_IApp* piApp = nullptr;
  int r = jams_IAppSession_GetApp(pMe->piSession, &piApp);
  if (r != SUCCESS) {
    piApp = nullptr;
    ZEP_FAILED(pMe, "jams_IAppSession_GetApp returned %d ", r);
  } else {
    boolean bEqual = FALSE;
    // Asks the interface whether both stand for the same application instead of comparing
    // pointers, which could differ for one application. A null on either side becomes EFAILED and
    // is logged as a failed comparison.
    r = pMe->piApp && piApp ? jams_IApp_Equals(pMe->piApp, piApp, &bEqual) : EFAILED;
    if (r != SUCCESS) {
      ZEP_FAILED(pMe, "jams_IApp_Equals failed  ");
    } else if (bEqual == 1) {
      ZEP_SUCCESS(pMe, "jams_IApp instance is equal to the one used to launch the app. ");
    } else {
      ZEP_FAILED(pMe, "jams_IApp instance is NOT equal to the one used to launch the app.");
    }
  }
  // GetApp's reference belongs to this body, so it is released on every path; pMe->piApp is left
  // to EndTest.
  ZepAppSession_ReleaseIf(piApp);
  Zepjams_IAppSession_EndTest(pMe);
}

// Expects success together with a null application, the answer for a midlet that was run without
// being installed. An error and a non-null object both fail, and the object is still released.
void GetAppUninstalledBody(ZepAppSessionTest* pMe) {
  if (!Zepjams_IAppSession_Opening(pMe, TRUE, kOpeningFailed)) return;
  jams_IApp* piApp = nullptr;
  int r = jams_IAppSession_GetApp(pMe->piSession, &piApp);
  if (r != SUCCESS) {
    piApp = nullptr;
    ZEP_FAILED(pMe, "jams_IAppSession_GetApp returned %d ", r);
  } else if (!piApp) {
    ZEP_SUCCESS(pMe, "jams_IApp instance is NULL ");
  } else {
    ZEP_FAILED(pMe, "jams_IApp instance is NOT NULL");
  }
  ZepAppSession_ReleaseIf(piApp);
  Zepjams_IAppSession_EndTest(pMe);
}

// ---- Kill ----

constexpr const char* kKillText =
    "The jams_IProperty_Get  returned %d for \"pelk_class_id\" property  ";

// The second half of the kill test, run by RunStep once the module signal has fired. It reads
// through the property interface KillBody's Opening left in pMe, and the class ID must be exactly
// "0".
void OnKillDone(void* pData) {
  auto* pMe = static_cast<ZepAppSessionTest*>(pData);
  Zepjams_IAppSession_CancelWatchdog(pMe);
  char szValue[kZepTextSize];
  int r = Zepjams_IAppSession_Read(pMe, "pelk_class_id", szValue);
  if (r != SUCCESS) {
    ZEP_FAILED(pMe, kKillText, r);
  } else if (STRCMP(szValue, "0") == 0) {
    ZEP_SUCCESS(pMe, "The \"pelk_class_id\" property returned \" %s \" ", szValue);
  } else {
    ZEP_FAILED(pMe, "The \"pelk_class_id\" property returned \" %s \" ", szValue);
  }
  Zepjams_IAppSession_EndTest(pMe);
}

void KillBody(ZepAppSessionTest* pMe) {
  if (!Zepjams_IAppSession_Opening(pMe, TRUE, kOpeningFailed)) return;
  // The step is stored before the kill, because a signal that finds no step runs nothing and the
  // test would then have to wait for its watchdog.
  Zepjams_IAppSession_SetStep(pMe, OnKillDone);
  // A kill whose signal never comes ends by the watchdog.
  Zepjams_IAppSession_ArmWatchdog(pMe, 8000);
  int r = jams_IAppSession_Kill(pMe->piSession, pMe->piSignal);
  if (r != SUCCESS) {
    // Without a step, a signal that still arrives cannot log a second verdict for this test.
    pMe->pfnStep = nullptr;
    ZEP_FAILED(pMe, kKillText, r);
    Zepjams_IAppSession_EndTest(pMe);
  }
}

// ---- Reference counts and interface queries (session only) ----

void AddRefBody(ZepAppSessionTest* pMe) {
  if (!Zepjams_IAppSession_Opening(pMe, FALSE, "jams_IAppControl_GetAppSession failed")) return;
  // Opening already holds one reference, so a further AddRef should answer at least 2; an answer
  // of 1 means the first was not counted.
  if (jams_IAppSession_AddRef(pMe->piSession) == 1) {
    ZEP_FAILED(pMe, "jams_IAppSession_AddRef refcount is not greater than 1");
  } else {
    ZEP_SUCCESS(pMe, "jams_IAppSession_AddRef refcount is greater than 1");
  }
  // Only the reference the AddRef took: the manager's and the lookup's stay for the end.
  jams_IAppSession_Release(pMe->piSession);
  Zepjams_IAppSession_EndTest(pMe);
}

void Release1Body(ZepAppSessionTest* pMe) {
  if (!Zepjams_IAppSession_Opening(
          pMe, FALSE, "jams_IAppControl_GetAppSession / jams_IAppSession_QueryInterface failed")) {
    return;
  }
  // The kill comes first so that the manager can give up its hold on the session. The release
  // after it gives back the reference from Opening, and 0 shows that no other was left.
  jams_IAppSession_Kill(pMe->piSession, nullptr);
  if (jams_IAppSession_Release(pMe->piSession) == 0) {
    ZEP_SUCCESS(pMe, "jams_IApp_Release refcount is 0");
  } else {
    ZEP_FAILED(pMe, "jams_IApp_Release refcount not 0");
  }
  // The reference is spent. Left set, the pointer would make EndTest kill and release the session
  // once more.
  pMe->piSession = nullptr;
  Zepjams_IAppSession_EndTest(pMe);
}

void Release2Body(ZepAppSessionTest* pMe) {
  if (!Zepjams_IAppSession_Opening(pMe, FALSE, "jams_IAppControl_GetAppSession failed")) return;
  uint32_t a = jams_IAppSession_AddRef(pMe->piSession);
  uint32_t b = jams_IAppSession_Release(pMe->piSession);
  // Both calls return the count after their change, so with two references held AddRef gives 3 and
  // Release gives 2. The pair leaves the count as it was, and piSession keeps its own reference
  // for EndTest.
  if (a == b + 1) {
    ZEP_SUCCESS(pMe,
                "jams_IAppControl_Release decremented the refcount of jams_IAppSession instance");
  } else {
    ZEP_FAILED(pMe,
               "jams_IAppControl_Release did not decrement the refcount of jams_IAppSession "
               "instance (AddRef %u, Release %u)",
               static_cast<unsigned>(a), static_cast<unsigned>(b));
  }
  Zepjams_IAppSession_EndTest(pMe);
}

// pszError is a format that takes the result; the other two texts are printed through "%s" and may
// hold no arguments of their own.
struct QiRow {
  uint16_t wCode;
  KivClsId iid;
  const char* pszError;
  const char* pszGood;
  const char* pszNull;
};
// BodyFor selects these rows by position, so 0x7127 has to stay at index 0 and 0x712A at index 3.
constexpr QiRow kQiRows[] = {
    {0x7127, jams_KIVIID_IAppSession,
     "jams_IAppSession_QueryInterface returned %d for KIVIID_IBase",
     "jams_IAppSession_QueryInterface returned NON NULL jams_IAppSession instance",
     "jams_IAppSession_QueryInterface returned NULL jams_IAppSession instance"},
    {0x7128, KIVIID_IQI, "jams_IAppSession_QueryInterface returned %d for KIVIID_IQI",
     "jams_IAppSession_QueryInterface returned NON NULL IQI instance",
     "jams_IAppSession_QueryInterface returned NULL IQI instance"},
    {0x7129, jams_KIVIID_IAppSessionJSR82,
     "jams_IAppSession_QueryInterface returned %d for jams_KIVIID_IAppSessionJSR82",
     "jams_IAppSession_QueryInterface returned NON NULL jams_IAppSessionJSR82 instance",
     "jams_IAppSession_QueryInterface returned NULL jams_IAppSessionJSR82 instance"},
    {0x712A, jams_KIVIID_IProperty,
     "jams_IAppSession_QueryInterface returned %d for jams_KIVIID_IProperty",
     "jams_IAppSession_QueryInterface returned NON NULL IProperty instance",
     "jams_IAppSession_QueryInterface returned NULL IProperty instance"},
};

// Whatever a query hands out answers AddRef and Release first.
struct QiObject;
// Matches just the first two slots of an interface table, which is all ReleaseIf needs to give
// back an object whose real type depends on the row.
struct QiVtbl {
  uint32_t (*AddRef)(QiObject* po);
  uint32_t (*Release)(QiObject* po);
};
struct QiObject {
  const QiVtbl* pvt;
};

// Passes when the query succeeds and also yields a pointer; success with null fails. The pointer
// is not used beyond its release, so the row's interface need not be known here.
void QueryBody(ZepAppSessionTest* pMe, const QiRow& row) {
  if (!Zepjams_IAppSession_Opening(pMe, FALSE, "jams_IAppControl_GetAppSession  failed")) return;
  QiObject* piOut = nullptr;
  int r = jams_IAppSession_QueryInterface(pMe->piSession, row.iid, &piOut);
  if (r != SUCCESS) {
    piOut = nullptr;
    ZEP_FAILED(pMe, row.pszError, r);
  } else if (piOut) {
    ZEP_SUCCESS(pMe, "%s", row.pszGood);
  } else {
    ZEP_FAILED(pMe, "%s", row.pszNull);
  }
  ZepAppSession_ReleaseIf(piOut);
  Zepjams_IAppSession_EndTest(pMe);
}

// ---- HandleAlert without an alert ----

void HandleAlertBody(ZepAppSessionTest* pMe) {
  if (!Zepjams_IAppSession_Opening(pMe, TRUE, kOpeningFailed)) return;
  int r = jams_IAppSession_HandleAlert(pMe->piSession);
  // With no alert pending the call should be refused, so the usual sense is turned round: an error
  // passes and SUCCESS fails.
  ZEP_VERDICT(pMe, r != SUCCESS ? kVerdictSuccess : kVerdictFailed,
              "jams_IAppSession_HandleAlert returned %d", r);
  Zepjams_IAppSession_EndTest(pMe);
}

// ---- Permission queries ----

void EndPermissionTest(ZepAppSessionTest* pMe) {
  // Goes first because DropSecondDelegate works through pMe->piAppControl, which EndTest releases.
  Zepjams_IAppSession_DropSecondDelegate(pMe);
  Zepjams_IAppSession_EndTest(pMe);
}

// Answers the permission query but gives no verdict when that works: the test goes on and waits up
// to 5000 ms for the midlet's next event. A refused answer logs the failure and ends the test
// here.
void AnswerQuery(ZepAppSessionTest* pMe, int nAnswer) {
  // Lets ReportBody see that the query came before the midlet's report, and makes OnTimeout2 name
  // the second event.
  pMe->bStage = 1;
  if (!Zepjams_IAppSession_Opening(pMe, TRUE, kOpeningFailed)) return;
  int r = jams_IAppSession_SetPermissionQuery(pMe->piSession, nAnswer);
  if (r != SUCCESS) {
    ZEP_FAILED(pMe, "jams_IAppSession_SetPermissionQuery returned %d", r);
    pMe->bDone = 1;
  } else {
    Zepjams_IAppSession_ArmWatchdog(pMe, 5000);
  }
  // The next event carries its own session ID and its Opening fetches both again, so nothing is
  // held across the wait.
  ZepAppSession_ReleaseIf(pMe->piProps);
  ZepAppSession_ReleaseIf(pMe->piSession);
  if (pMe->bDone) EndPermissionTest(pMe);
}

void GrantedBody(ZepAppSessionTest* pMe) { AnswerQuery(pMe, JAMS_PERMISSION_GRANTED); }
void DeniedBody(ZepAppSessionTest* pMe) { AnswerQuery(pMe, JAMS_PERMISSION_DENIED); }
void AbortedBody(ZepAppSessionTest* pMe) { AnswerQuery(pMe, JAMS_PERMISSION_ABORTED); }

void ReportBody(ZepAppSessionTest* pMe) {
  // A report at stage 0 means the midlet went ahead without a query, which fails whatever the
  // report says. The watchdog is cancelled by hand because Opening is not reached.
  if (!pMe->bStage) {
    Zepjams_IAppSession_CancelWatchdog(pMe);
    ZEP_FAILED(pMe,
               "The permission_query delegate hasnt received an event but the uri_request delegate "
               "received an event");
    EndPermissionTest(pMe);
    return;
  }
  if (!Zepjams_IAppSession_Opening(pMe, TRUE, kOpeningFailed)) return;
  char szValue[kZepTextSize];
  int r = Zepjams_IAppSession_Read(pMe, "uri_request", szValue);
  if (r != SUCCESS) {
    ZEP_FAILED(pMe, "jams_IProperty_Get returned %d for \"uri_request\" property", r);
  } else if (STRCMP(szValue, "zep:passed") == 0) {
    ZEP_SUCCESS(pMe, "\"uri_request\" delegate received \" %s \" ", szValue);
  } else {
    ZEP_FAILED(pMe, "\"uri_request\" delegate received \" %s \" ", szValue);
  }
  ZepAppSession_ReleaseIf(pMe->piProps);
  ZepAppSession_ReleaseIf(pMe->piSession);
  EndPermissionTest(pMe);
}

void InterruptedBody(ZepAppSessionTest* pMe) {
  Zepjams_IAppSession_CancelWatchdog(pMe);
  // The same code arrives twice in this test. The first arrival is answered with an interruption,
  // and the second, the query coming back, is the pass.
  if (pMe->bStage) {
    ZEP_SUCCESS(pMe, "%s", "");
    Zepjams_IAppSession_EndTest(pMe);
    return;
  }
  pMe->bStage = 1;
  // Works on the session already in pMe instead of looking one up by ID, so whoever launches this
  // test must have stored piSession. The property interface is fetched as a check and released
  // again unread.
  if (!pMe->piSession ||
      jams_IAppSession_QueryInterface(pMe->piSession, jams_KIVIID_IProperty, &pMe->piProps) !=
          SUCCESS ||
      !pMe->piProps) {
    pMe->piProps = nullptr;
    ZEP_FAILED(pMe, "%s", kOpeningFailed);
    Zepjams_IAppSession_EndTest(pMe);
    return;
  }
  int r = jams_IAppSession_SetPermissionQuery(pMe->piSession, JAMS_PERMISSION_INTERRUPTED);
  ZepAppSession_ReleaseIf(pMe->piProps);
  if (r != SUCCESS) {
    ZEP_FAILED(pMe, "jams_IAppSession_SetPermissionQuery returned %d", r);
    Zepjams_IAppSession_EndTest(pMe);
    return;
  }
  // The session stays in piSession during the wait, and EndTest kills it afterwards.
  Zepjams_IAppSession_ArmWatchdog(pMe, 5000);
}

// A body receives nothing but pMe, so the row number is fixed at compile time, giving one function
// per row.
template <int N>
void QueryBodyAt(ZepAppSessionTest* pMe) {
  QueryBody(pMe, kQiRows[N]);
}

template <uint16_t Code>
void PropertyBodyAt(ZepAppSessionTest* pMe) {
  // The result of RowFor is used without a null test, so this must be instantiated only for codes
  // that have a row.
  PropertyBody(pMe, *RowFor(Code));
}

}  // namespace

// Tries the bodies with code of their own first, then the property table. A code in neither
// switch, such as 0x710E or 0x712C, gives null, and the event hook then declines the event.
PFNZEPSESSIONBODY Zepjams_IAppSession_BodyFor(uint16_t wEvent) {
  switch (wEvent) {
    case 0x710C:
      return UriQueueBody;
    case 0x7117:
      return SessionIdBody;
    case 0x7119:
      return ClassIdBody;
    case 0x711F:
      return HasAlertBody;
    case 0x7120:
      return HasAlertWriteBody;
    case 0x7121:
      return GetAppInstalledBody;
    case 0x7122:
      return GetAppUninstalledBody;
    case 0x7123:
      return KillBody;
    case 0x7124:
      return AddRefBody;
    case 0x7125:
      return Release1Body;
    case 0x7126:
      return Release2Body;
    case 0x7127:
      return QueryBodyAt<0>;
    case 0x7128:
      return QueryBodyAt<1>;
    case 0x7129:
      return QueryBodyAt<2>;
    case 0x712A:
      return QueryBodyAt<3>;
    case 0x712B:
      return HandleAlertBody;
    case 0x712D:
      return GrantedBody;
    case 0x712E:
      return ReportBody;
    case 0x712F:
      return DeniedBody;
    case 0x7130:
      return ReportBody;
    case 0x7131:
      return AbortedBody;
    case 0x7132:
      return InterruptedBody;
    default:
      break;
  }
// Turns a code into a case that returns its own PropertyBodyAt instance. A code repeated in this
// switch does not compile, but one that also appears in the switch above would go to that body
// unnoticed.
#define ZEP_PROPERTY_CASE(code) \
  case code:                    \
    return PropertyBodyAt<code>;
  // clang-format off
  switch (wEvent) {
    ZEP_PROPERTY_CASE(0x7100) ZEP_PROPERTY_CASE(0x7101) ZEP_PROPERTY_CASE(0x7102)
    ZEP_PROPERTY_CASE(0x7103) ZEP_PROPERTY_CASE(0x7104) ZEP_PROPERTY_CASE(0x7105)
    ZEP_PROPERTY_CASE(0x7106) ZEP_PROPERTY_CASE(0x7107) ZEP_PROPERTY_CASE(0x7108)
    ZEP_PROPERTY_CASE(0x7109) ZEP_PROPERTY_CASE(0x710A) ZEP_PROPERTY_CASE(0x710B)
    ZEP_PROPERTY_CASE(0x710D) ZEP_PROPERTY_CASE(0x710F) ZEP_PROPERTY_CASE(0x7110)
    ZEP_PROPERTY_CASE(0x7111) ZEP_PROPERTY_CASE(0x7112) ZEP_PROPERTY_CASE(0x7113)
    ZEP_PROPERTY_CASE(0x7114) ZEP_PROPERTY_CASE(0x7115) ZEP_PROPERTY_CASE(0x7116)
    ZEP_PROPERTY_CASE(0x7118) ZEP_PROPERTY_CASE(0x711A) ZEP_PROPERTY_CASE(0x711B)
    ZEP_PROPERTY_CASE(0x711C) ZEP_PROPERTY_CASE(0x711D) ZEP_PROPERTY_CASE(0x711E)
    default: break;
  }
  // clang-format on
#undef ZEP_PROPERTY_CASE
  return nullptr;
}
