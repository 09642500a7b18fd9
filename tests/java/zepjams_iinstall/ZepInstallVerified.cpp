// Property rules at a verified install stage: each entry hands a test midlet to the direct
// driver, which verifies the JAD (and the JAR where asked) and calls the entry's check at the
// target stage; the check reads (or sets) the installer's properties and writes one verdict,
// and the driver then ends the entry.
#include "ZepInstall.h"

namespace {

// Scratch state for one check, living on that check's stack. The two buffers are separate so that
// a check can hold two texts at once and compare them: szValue takes the property under test,
// szOther the text it is measured against.
struct Check {
  ZepInstallTest* pMe;
  ZepInstallDriver* d;
  char szValue[kZepValueSize];
  char szOther[kZepValueSize];
};

// Clears the whole buffer before anything can fail, so a missing property object leaves an empty
// string and not stale text. Callers that ignore the result and go straight to STRCMP depend on
// this.
int Get(Check& c, const char* pszName, char* pszOut) {
  MEMSET(pszOut, 0, kZepValueSize);
  if (!c.d->piProps) return EFAILED;
  return jams_IProperty_Get(c.d->piProps, pszName, pszOut, kZepValueSize, 0);
}
int Get(Check& c, const char* pszName) { return Get(c, pszName, c.szValue); }
// Reads an attribute through the installer object, not through its properties, and stores it in
// szOther. A value already fetched into szValue by Get survives, so the two can be compared
// afterwards.
int AppProperty(Check& c, const char* pszName) {
  MEMSET(c.szOther, 0, sizeof c.szOther);
  if (!c.d->piInstall) return EFAILED;
  return jams_IInstall_GetAppProperty(c.d->piInstall, pszName, c.szOther, sizeof c.szOther, 0);
}
// Zeroes the whole struct before filling in the two pointers, so both buffers start as empty
// strings. The pointers are borrowed from the driver and nothing here has to be released.
Check Begin(ZepInstallDriver* d) {
  Check c;
  MEMSET(&c, 0, sizeof c);
  c.pMe = d->pTest;
  c.d = d;
  return c;
}

// Both macros expect a local variable named c in the function that uses them, which is why each
// check begins with Check c = Begin(d). They are undefined again after the last check.
#define PASS(...) ZEP_SUCCESS(c.pMe, __VA_ARGS__)
#define FAIL(...) ZEP_FAILED(c.pMe, __VA_ARGS__)

// Separates a failed read from a successful read of an empty text; both count as failures, with
// different messages.
void InstallationUrlSet(ZepInstallDriver* d) {
  Check c = Begin(d);
  if (Get(c, "installation_url") != SUCCESS) {
    FAIL("jams_IProperty_Get failed for installation URL property");
  } else if (c.szValue[0] == '\0') {
    FAIL("jams_IProperty_Get returned NULL installation URL");
  } else {
    PASS("jams_IProperty_Get returned non NULL installation URL");
  }
}

// Sets installation_url to the driver's JAD path at the target stage, then reads back both
// properties and expects the same text. The result of the Set is not looked at; the read that
// follows decides.
void JadUrlFollowsInstallationUrl(ZepInstallDriver* d) {
  Check c = Begin(d);
  if (d->piProps) jams_IProperty_Set(d->piProps, "installation_url", d->szJad);
  if (Get(c, "installation_url") != SUCCESS) {
    FAIL("jams_IProperty_Get failed for installation URL property");
    return;
  }
  Get(c, "jad_url", c.szOther);  // the result is not examined: the texts are compared
  if (STRCMP(c.szValue, c.szOther) == 0) {
    PASS("installation_url is equal to jad_url");
  } else {
    FAIL("installation_url is not equal to jad_url");
  }
}

// Runs in the row that sets installation_url to "jad:Jad-URL" before the verification, and
// compares jad_url with the Jad-URL attribute the installer reports. Each read has its own failure
// message, so the log shows which side was missing.
void JadUrlFromJad(ZepInstallDriver* d) {
  Check c = Begin(d);
  if (Get(c, "jad_url") != SUCCESS) {
    FAIL("jams_IProperty_Set didnt succeed for installation_url property.");
  } else if (AppProperty(c, "Jad-URL") != SUCCESS) {
    FAIL("jams_IProperty_GetAppProperty didnt succeed for JAD-URL property.");
  } else if (STRCMP(c.szValue, c.szOther) == 0) {
    PASS("The jad_url property retrieved a value that is equal to the JAD property Jad-URL");
  } else {
    FAIL("The jad_url property retrieved a value that is not to the JAD property Jad-URL");
  }
}

// Expects the read to succeed and yield an empty text. Its row starts with the JAR, so no JAD has
// been handed to VerifyJad_Call by then.
void NoJadUrl(ZepInstallDriver* d) {
  Check c = Begin(d);
  if (Get(c, "jad_url") != SUCCESS) {
    FAIL("jams_IProperty_Get didnt succeed for jad_url property.");
  } else if (c.szValue[0] == '\0') {
    PASS("The jad_url property retrieved a NULL string");
  } else {
    FAIL("The jad_url property retrieved a NON NULL string");
  }
}

void JarUrlFromJad(ZepInstallDriver* d) {
  Check c = Begin(d);
  if (Get(c, "jar_url") != SUCCESS) {
    FAIL("jams_IProperty_Get didnt succeed for jar_url property.");
  } else if (AppProperty(c, "MIDlet-Jar-URL") != SUCCESS) {
    FAIL("jams_IInstall_GetAppProperty didnt succeed for MIDlet-Jar-URL property.");
  } else if (STRCMP(c.szValue, c.szOther) == 0) {
    PASS(
        "The jar_url property retrieved a value that is equal to the JAD property "
        "MIDlet-Jar-URL.");
  } else {
    FAIL(
        "The jar_url property retrieved a value that is NOT equal to the JAD property "
        "MIDlet-Jar-URL.");
  }
}

// The status text must be exactly "900" before the domain is looked at. The second Get reuses
// szValue, so the status has to be judged and printed before that call overwrites it.
void DomainChosen(ZepInstallDriver* d) {
  Check c = Begin(d);
  Get(c, "midp_status_code");  // the result is not examined: the text is
  if (STRCMP(c.szValue, "900") != 0) {
    FAIL("midp_status_code returned an error code %s", c.szValue);
  } else if (Get(c, "protection_domain") != SUCCESS) {
    FAIL("jams_IProperty_Get didnt succeed for jar_url property.");
  } else if (c.szValue[0] == '\0') {
    FAIL("The protection_domain property retrieved an empty string.");
  } else {
    PASS("The protection_domain property  retrieved a value that is set by the implementation.");
  }
}

// Rejects one value only: a domain of "unidentified_thirdparty" fails, and any other text that was
// read successfully passes.
void TrustedDomain(ZepInstallDriver* d) {
  Check c = Begin(d);
  if (Get(c, "protection_domain") != SUCCESS) {
    FAIL("jams_IProperty_Get didnt succeed for jar_url property.");
  } else if (STRCMP(c.szValue, "unidentified_thirdparty") == 0) {
    FAIL("The protection_domain property retrieved an improper string.");
  } else {
    PASS("The protection_domain property  retrieved a correct value.");
  }
}

// Compares text, not a number, so only the exact string "0" passes; an empty value fails.
void UntrustedChainIndex(ZepInstallDriver* d) {
  Check c = Begin(d);
  int r = Get(c, "cert_chain_index");
  if (r != SUCCESS) {
    FAIL("jams_IProperty_Get didnt succeed for cert_chain_index property.Return code is %d.", r);
  } else if (STRCMP(c.szValue, "0") == 0) {
    PASS("The cert_chain_index property  retrieved a value 0 for the untrusted app.");
  } else {
    FAIL("The cert_chain_index propertydid not retrieve a value 0 for the untrusted app.");
  }
}

// Converts the text and needs a result above zero: "1" passes, while "0" and an empty text both
// give 0 and fail. The cast to a signed type also makes "4294967295" come out as -1, which fails.
void TrustedChainIndex(ZepInstallDriver* d) {
  Check c = Begin(d);
  int r = Get(c, "cert_chain_index");
  if (r != SUCCESS) {
    FAIL("jams_IProperty_Get didnt succeed for cert_chain_index property.Return code is %d.", r);
  } else if (static_cast<int32_t>(STRTOUL(c.szValue, nullptr, 10)) > 0) {
    PASS("The cert_chain_index property  retrieved a correct value for the trusted app.");
  } else {
    FAIL("The cert_chain_index property retrieved an incorrect value for the trusted app.");
  }
}

// Nothing sets the property beforehand, so this sees the installer's own default. Any text that is
// not empty passes, and the value is logged.
void DefaultContentDir(ZepInstallDriver* d) {
  Check c = Begin(d);
  int r = Get(c, "custom_content_dir");
  if (r != SUCCESS) {
    FAIL("jams_IProperty_Get didnt succeed for custom_content_dir property.Return code is %d.", r);
  } else if (c.szValue[0] == '\0') {
    FAIL("The custom_content_dir property  retrieved a  value of %s", c.szValue);
  } else {
    PASS("The custom_content_dir property  retrieved a  value of %s", c.szValue);
  }
}

// Writes the directory and reads it back. The variable r is reused for the second call, so each
// message prints the code of the call that actually failed; without a property object it is
// EFAILED.
void ContentDirSet(ZepInstallDriver* d) {
  Check c = Begin(d);
  int r = d->piProps ? jams_IProperty_Set(d->piProps, "custom_content_dir", "fs:/shared") : EFAILED;
  if (r != SUCCESS) {
    FAIL("jams_IProperty_Set didnt succeed for custom_content_dir property.Return code is %d.", r);
  } else if ((r = Get(c, "custom_content_dir")) != SUCCESS) {
    FAIL("jams_IProperty_Get didnt succeed for custom_content_dir property.Return code is %d.", r);
  } else if (STRCMP(c.szValue, "fs:/shared") == 0) {
    PASS("The custom_content_dir property  is set properly to a   value of %s", c.szValue);
  } else {
    FAIL("The custom_content_dir property  retrieved a  wrong value of %s", c.szValue);
  }
}

#undef PASS
#undef FAIL

// One table row per entry: which fixture pair to use, what to verify first, and at which stage the
// check runs.
struct VerifiedRow {
  const char* pszTitle;
  const char* pszStem;  // the fixture pair fs:/~/STEM.jad and fs:/~/STEM.jar
  // Picks the first call only. A row can begin with the JAD and still have its check at
  // kStageJarVerified, as QI3_13 does.
  bool bJadFirst;
  int32_t nStage;
  PFNZEPDRIVERCHECK pfnCheck;
  bool bJadUrlFromAttribute;  // installation_url "jad:Jad-URL" before the verification
};

// The order matters: the driver is initialised first because the property object is reached
// through it, then installation_url is set, and only then does the verification start, so that it
// runs with the property in place.
void RunVerified(ZepExtObject* pObj, ZepInstallDriver* d, const VerifiedRow& row) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, row.pszTitle);
  char szJad[kZepPathSize];
  char szJar[kZepPathSize];
  SNPRINTF(szJad, sizeof szJad, "fs:/~/%s.jad", row.pszStem);
  SNPRINTF(szJar, sizeof szJar, "fs:/~/%s.jar", row.pszStem);
  Zepjams_IInstall_DriverInit(pMe, pMe, d, szJad, szJar, row.nStage, row.pfnCheck);
  if (row.bJadUrlFromAttribute && d->piProps) {
    jams_IProperty_Set(d->piProps, "installation_url", "jad:Jad-URL");
  }
  Zepjams_IInstall_DriverCall(d, row.bJadFirst ? "VerifyJad_Call" : "VerifyJar_Call");
  // Covers a verification that could not be started: the driver is released and the entry ended
  // here, because no stage will follow to do it. In the normal case the function just returns and
  // the driver carries on.
  if (d->bFailed) {
    Zepjams_IInstall_DriverRelease(d);
    Zepjams_IInstall_EndEntry(pMe);
  }
}

}  // namespace

// Generates one entry function with its own driver and row. Both are static because they must
// outlive the function call: the check may run after the entry function has returned. A driver is
// thus reused when the same entry runs again, and RunVerified initialises it each time.
#define ZEP_VERIFIED(fn, title, stem, jadFirst, stage, check, jadAttr)                  \
  void fn(ZepExtObject* pObj) {                                                         \
    static ZepInstallDriver driver;                                                     \
    static constexpr VerifiedRow kRow = {title, stem, jadFirst, stage, check, jadAttr}; \
    RunVerified(pObj, &driver, kRow);                                                   \
  }

// Reading a row: the stem gives "fs:/~/MyIInstallMidlet.jad" and its .jar, true starts with
// VerifyJad_Call, InstallationUrlSet runs once the JAD is verified, and the last false leaves
// installation_url untouched beforehand.
ZEP_VERIFIED(Zepjams_IInstall_QI3_1,
             "jams_IApp_QueryInterface(jams_KIVIID_IProperty) - Get installation_url "
             "(VERIFIED_JAD)",
             "MyIInstallMidlet", true, kStageJadVerified, InstallationUrlSet, false)
ZEP_VERIFIED(Zepjams_IInstall_QI3_4,
             "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get jad_url (installation_url "
             "set)",
             "MyIInstallMidlet", true, kStageJadVerified, JadUrlFollowsInstallationUrl, false)
ZEP_VERIFIED(Zepjams_IInstall_QI3_5,
             "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get jad_url (VERIFIED_JAD)",
             "IInstallQuery3_5", true, kStageJadVerified, JadUrlFromJad, true)
ZEP_VERIFIED(Zepjams_IInstall_QI3_6,
             "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get jad_url (none)",
             "MyIInstallMidlet", false, kStageJarVerified, NoJadUrl, false)
ZEP_VERIFIED(Zepjams_IInstall_QI3_9,
             "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get jar_url (VERIFIED_JAD)",
             "MyIInstallMidlet", true, kStageJadVerified, JarUrlFromJad, false)
ZEP_VERIFIED(Zepjams_IInstall_QI3_12,
             "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get protection_domain (implicit "
             "untrusted)",
             "MyIInstallMidlet", false, kStageJarVerified, DomainChosen, false)
ZEP_VERIFIED(Zepjams_IInstall_QI3_13,
             "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get protection_domain (implicit "
             "trusted)",
             "IInstallQuery3_13", true, kStageJarVerified, TrustedDomain, false)
ZEP_VERIFIED(Zepjams_IInstall_QI3_17,
             "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get protection_domain (implicit "
             "untrusted)",
             "IInstallQuery3_17", false, kStageJarVerified, UntrustedChainIndex, false)
ZEP_VERIFIED(Zepjams_IInstall_QI3_18,
             "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get protection_domain (implicit "
             "trusted)",
             "IInstallQuery3_18", true, kStageJadVerified, TrustedChainIndex, false)
ZEP_VERIFIED(Zepjams_IInstall_QI3_35,
             "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get custom_content_dir (default "
             "and valid state)",
             "IInstallQuery3_35", true, kStageJadVerified, DefaultContentDir, false)
ZEP_VERIFIED(Zepjams_IInstall_QI3_36,
             "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get custom_content_dir (default "
             "and valid state)",
             "IInstallQuery3_35", true, kStageJadVerified, ContentDirSet, false)
