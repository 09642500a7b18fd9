// Property rules on a fresh installer (no verification run): each entry makes its own
// installer (and for most an application control it holds alongside), queries its properties,
// runs its Sets and Gets one after the other, writes exactly one verdict and releases what it
// made. One table row per entry: title, objects, the lines for a missing installer or a failed
// query, and the action.
#include "ZepInstall.h"

namespace {

constexpr const char* kNoInstaller = "Failed to create a jams_IInstall instance";
// Printed through "%s" as plain text, so this constant must hold no placeholder that needs a
// value.
constexpr const char* kQueryFailed = "jams_IInstall_QueryInterface didnt succeed";
// RunRule recognises this constant by its address and then prints its own literal with the code
// filled in. Changing the text here alone does not change what is logged; the literal in RunRule
// has to change with it.
constexpr const char* kQueryFailedCode =
    "jams_IInstall_QueryInterface didnt succeed.Return code is %d";
// The table passes this in the install line position, so it is printed when the installer could
// not be created, before any property is touched.
constexpr const char* kVerifyNotStarted = "jams_IInstall_VerifyJad did not start sucessfully ";

// Working state of one entry, living on the stack of RunRule and passed by reference to the rule
// and its helpers. RunRule clears it with MEMSET, so its members must stay plain data; a member
// with a constructor would be overwritten. The rules borrow the pointers and must not release
// them, because RunRule does so after the action returns.
struct Rule {
  ZepInstallTest* pMe;
  jams_IInstall* piInstall;
  jams_IProperty* p;
  // Holds the result of the latest Get only. A rule that needs an earlier value has to copy it
  // before reading another property.
  char szValue[kZepValueSize];
};

using RuleAction = void (*)(Rule& r);

// Constant description of one entry. The two message fields are adjacent and have the same type,
// so swapping them in a row still compiles and only shows up as the wrong log line.
struct RuleRow {
  const char* pszTitle;
  bool bControl;               // an application control is made first and held alongside
  const char* pszInstallLine;  // FAILED line when no installer was made (nullptr: the default)
  // When null, RunRule prints kNoInstaller here too. Only the kQueryFailedCode constant itself
  // gets the return code added; other text is printed as it stands.
  const char* pszQueryLine;    // FAILED line when the query fails (may take the code)
  RuleAction action;
};

// Gets into the zeroed value buffer (of the given size).
int Get(Rule& r, const char* pszName, uint32_t nSize = kZepValueSize) {
  // The whole buffer is cleared, even when nSize is smaller, so nothing from an earlier Get can be
  // mistaken for a new value. If the call writes nothing, the buffer reads as an empty string.
  // nSize must not exceed kZepValueSize.
  MEMSET(r.szValue, 0, sizeof r.szValue);
  return jams_IProperty_Get(r.p, pszName, r.szValue, nSize, 0);
}
int Set(Rule& r, const char* pszName, const char* pszValue) {
  return jams_IProperty_Set(r.p, pszName, pszValue);
}
// Exact, case-sensitive comparison with the latest value read: "TRUE" does not match "true", and
// "00" does not match "0".
bool Is(const Rule& r, const char* psz) { return STRCMP(r.szValue, psz) == 0; }
// Converts the latest value read as decimal: "901" gives 901. Empty or non-numeric text gives 0,
// so a rule that must tell an empty value from "0" has to use Is or look at the first character
// instead.
int32_t Number(const Rule& r) { return static_cast<int32_t>(STRTOUL(r.szValue, nullptr, 10)); }

// Both verdict macros expect a Rule named r in the calling function. They are undefined after the
// last rule, and RunRule, which has its own pMe, calls the underlying macros directly.
#define PASS(...) ZEP_SUCCESS(r.pMe, __VA_ARGS__)
#define FAIL(...) ZEP_FAILED(r.pMe, __VA_ARGS__)

void Rule3_2(Rule& r) {
  Get(r, "installation_url");  // the result is not examined: the buffer tells
  // Get cleared the buffer beforehand, so a call that fails without writing anything ends up here
  // as well and counts as an unset property.
  if (r.szValue[0] == '\0') {
    PASS("%s", "");
  } else {
    FAIL(
        "jams_IProperty_Get should have returned the empty string for the installation_url "
        "property that has not yet been set and the install is in the INITIATED state.");
  }
}

void Rule3_3(Rule& r) {
  // A refused Set already settles the verdict as a pass. The read-back is judged only when the
  // value was accepted, and then it need only be non-empty; it is not compared with the URL that
  // was set.
  if (Set(r, "installation_url", "fs:/~/MyIInstallMidlet.jad") != SUCCESS) {
    PASS("jams_IProperty_Get didnt succeeded");
  } else if (Get(r, "installation_url") != SUCCESS) {
    FAIL("jams_IProperty_Get didnt succeed for installation_url property.");
  } else if (r.szValue[0] == '\0') {
    FAIL("jams_IProperty_Get retrieved an empty installation URL string");
  } else {
    PASS("jams_IProperty_Get didnt retrieve an empty installation URL ");
  }
}

void Rule3_7(Rule& r) {
  char szUrl[kZepPathSize];
  STRLCPY(szUrl, "fs:/shared/abc.jad", sizeof szUrl);
  // Only the result of Set matters: any code other than SUCCESS passes, whichever error it is, and
  // the property is not read back.
  if (Set(r, "jad_url", szUrl) != SUCCESS) {
    PASS("jams_IProperty_Set didnt succeed for jad_url");
  } else {
    FAIL("jams_IProperty_Set succeeded for jad_url.But jad_url must not be settable");
  }
}

// Shared by two rules that differ in the kind of URL. With bJar true, jar_url must read back
// exactly as pszUrl; with bJar false it must be empty. The kind is not worked out from the
// extension, so the caller has to keep pszUrl and bJar in step. Unlike in Rule3_3, a refused Set
// is a failure here.
void JarUrlAfterInstallationUrl(Rule& r, const char* pszUrl, bool bJar) {
  if (Set(r, "installation_url", pszUrl) != SUCCESS) {
    FAIL("jams_IProperty_Set didnt succeed for installation_url");
  } else if (Get(r, "jar_url") != SUCCESS) {
    FAIL("jams_IInstall_Get didnt succeed for jar_url");
  } else if (bJar) {
    if (Is(r, pszUrl)) {
      PASS(
          "The jar_url property must retrieve a value that is  equal to the installation_url "
          "property.");
    } else {
      FAIL(
          "The jar_url property must retrieve a value that is not equal to the installation_url "
          "property.");
    }
  } else if (r.szValue[0] == '\0') {
    PASS("The jar_url property retrieved an empty string.");
  } else {
    FAIL("The jar_url property retrieved a non empty string.");
  }
}
// A URL ending in .jar names the JAR itself, so the same string is expected back from jar_url.
void Rule3_8(Rule& r) { JarUrlAfterInstallationUrl(r, "fs:/~/MyIInstallMidlet.jar", true); }
// A URL ending in .jad names the descriptor, so no JAR location is expected yet and jar_url must
// be empty.
void Rule3_10(Rule& r) { JarUrlAfterInstallationUrl(r, "fs:/~/MyIInstallMidlet.jad", false); }

void Rule3_11(Rule& r) {
  char szUrl[kZepPathSize];
  STRLCPY(szUrl, "fs:/shared/abc.jad", sizeof szUrl);
  if (Set(r, "jar_url", szUrl) != SUCCESS) {
    PASS("%s", "");
  } else {
    FAIL("jams_IProperty_Set succeeded for jar_url.But jar_url must not be settable");
  }
}

void Rule3_14(Rule& r) {
  // Refusing the domain passes. Once it is accepted, the same text must come back, without
  // cert_chain_index having been set; Rule3_16 expects the opposite for "operator".
  if (Set(r, "protection_domain", "unidentified_thirdparty") != SUCCESS) {
    PASS("jams_IProperty_Get didnt succeeded");
  } else if (Get(r, "protection_domain") != SUCCESS) {
    FAIL("jams_IProperty_Get didnt succeed for protection_domain property.");
  } else if (Is(r, "unidentified_thirdparty")) {
    PASS("The protection_domain property  retrieved a value that is set by the caller.");
  } else {
    FAIL("The protection_domain property didnt retrieve a value that is set by the caller.");
  }
}

void Rule3_15(Rule& r) {
  // In this chain c is reassigned by each call that runs, so the code in a message belongs to the
  // call that failed. Later calls are skipped after the first failure.
  int c = Set(r, "protection_domain", "operator");
  if (c != SUCCESS) {
    PASS("jams_IProperty_Set didnt succeeded for protection_domain.Return code is %d.", c);
  } else if ((c = Set(r, "cert_chain_index", "1")) != SUCCESS) {
    FAIL("jams_IProperty_Set didnt succeed for cert_chain_index property.Return code is %d.", c);
  } else if ((c = Get(r, "protection_domain")) != SUCCESS) {
    FAIL("jams_IProperty_Get didnt succeed for protection_domain property.Return code is %d.", c);
  } else if (Is(r, "operator")) {
    PASS("The protection_domain property  retrieved a value that is set by the caller.");
  } else {
    FAIL("The protection_domain property didnt retrieve a value that is set by the caller.");
  }
}

void Rule3_16(Rule& r) {
  // The domain is set on its own, with no cert_chain_index. Set may accept it, but the value must
  // then read back as an empty string; getting "operator" back is a failure.
  int c = Set(r, "protection_domain", "operator");
  if (c != SUCCESS) {
    PASS("jams_IProperty_Set didnt succeeded for protection_domain.Return code is %d.", c);
  } else if ((c = Get(r, "protection_domain")) != SUCCESS) {
    FAIL("jams_IProperty_Get didnt succeed for protection_domain.Return code is %d", c);
  } else if (r.szValue[0] == '\0') {
    PASS("%s", "");
  } else {
    FAIL("jams_IProperty_Get didnt return the empty string.");
  }
}

void Rule3_19(Rule& r) {
  // No index is set here, so the Get shows the value that goes with this domain. It is compared as
  // a number, which means both "0" and an empty value satisfy the rule.
  int c = Set(r, "protection_domain", "unidentified_thirdparty");
  if (c != SUCCESS) {
    PASS("jams_IProperty_Set didnt succeeded for protection_domain.Return code is %d.", c);
  } else if ((c = Get(r, "cert_chain_index")) != SUCCESS) {
    FAIL("jams_IProperty_Get didnt succeed for cert_chain_index property.Return code is %d.", c);
  } else if (Number(r) == 0) {
    PASS("The cert_chain_index property retrieved a %d", static_cast<int>(Number(r)));
  } else {
    FAIL("The cert_chain_index property retrieved a %d", static_cast<int>(Number(r)));
  }
}

void Rule3_20(Rule& r) {
  // Domain first, then index, then the read-back of the index, which must be 1 as a number. A
  // refused domain passes, but once the domain is accepted a refused index fails.
  int c = Set(r, "protection_domain", "manufacturer");
  if (c != SUCCESS) {
    PASS("jams_IProperty_Set didnt succeeded for cert_chain_index.Return code is %d.", c);
  } else if ((c = Set(r, "cert_chain_index", "1")) != SUCCESS) {
    FAIL("jams_IProperty_Set didnt succeed for cert_chain_index property.Return code is %d.", c);
  } else if ((c = Get(r, "cert_chain_index")) != SUCCESS) {
    FAIL("jams_IProperty_Get didnt succeed for cert_chain_index property.Return code is %d.", c);
  } else if (Number(r) == 1) {
    PASS("For the trusted domain the cert_chain_index property retrieved a %d",
         static_cast<int>(Number(r)));
  } else {
    FAIL("For the trusted domain the cert_chain_index property retrieved a %d",
         static_cast<int>(Number(r)));
  }
}

void Rule3_21(Rule& r) {
  // Counterpart of Rule3_20 without setting the index. The comparison is on text, so only "0"
  // passes; an empty value, which Rule3_19 would accept as zero, fails here.
  int c = Set(r, "protection_domain", "manufacturer");
  if (c != SUCCESS) {
    PASS("jams_IProperty_Set didnt succeeded for protection_domain.Return code is %d.", c);
  } else if ((c = Get(r, "cert_chain_index")) != SUCCESS) {
    FAIL("jams_IProperty_Get didnt succeed for cert_chain_index property.Return code is %d.", c);
  } else if (Is(r, "0")) {
    PASS("cert_chain_index property returned a value of %s", r.szValue);
  } else {
    FAIL("cert_chain_index property returned a value of %s", r.szValue);
  }
}

void Rule3_22(Rule& r) {
  // This call has to come before the Get, since it is the only difference from Rule3_23, which
  // reads the status of an untouched installer and expects "900". Here any other text passes,
  // including an empty value.
  jams_IInstall_VerifyJad(r.piInstall, nullptr, 0, 0, nullptr);  // its result is not examined
  int c = Get(r, "midp_status_code");
  if (c != SUCCESS) {
    FAIL("jams_IProperty_Get failed for midp_status_code.Return code is %d", c);
  } else if (Is(r, "900")) {
    FAIL("midp_status_code must not return value of 900");
  } else {
    PASS("midp_status_code returned value of %s", r.szValue);
  }
}

void Rule3_23(Rule& r) {
  // Nothing is set or verified first, so this reads the initial status of a new installer, which
  // must be exactly "900".
  int c = Get(r, "midp_status_code");
  if (c != SUCCESS) {
    FAIL("jams_IProperty_Get failed for midp_status_code.Return code is %d", c);
  } else if (Is(r, "900")) {
    PASS("midp_status_code returned a value of 900");
  } else {
    FAIL("midp_status_code returned value of %s", r.szValue);
  }
}

void Rule3_24(Rule& r) {
  // The first value must stick. Both Sets have to return SUCCESS, yet the read-back must be "901"
  // and not the later "900". Swapping the two values would turn the expectation around.
  int c = Set(r, "midp_status_code", "901");
  if (c != SUCCESS) {
    FAIL("jams_IProperty_Set failed for midp_status_code the first time.Return code is %d", c);
  } else if ((c = Set(r, "midp_status_code", "900")) != SUCCESS) {
    FAIL("jams_IProperty_Set failed for midp_status_code the second time.Return code is %d", c);
  } else if ((c = Get(r, "midp_status_code")) != SUCCESS) {
    FAIL("jams_IProperty_Get failed for midp_status_code .Return code is %d", c);
  } else if (Is(r, "901")) {
    PASS("midp_status_code is set correctly ");
  } else {
    FAIL("midp_status_code is not set correctly..Its set to %s", r.szValue);
  }
}

// Sets a status and checks whether extended_error is zero. The test compares two truths: with
// bZero false, a reading of 5 gives false == false and passes, while 0 gives true == false and
// fails. With bZero true those outcomes are reversed. An empty reading counts as 0.
void ExtendedErrorAfterStatus(Rule& r, const char* pszStatus, bool bZero) {
  int c = Set(r, "midp_status_code", pszStatus);
  if (c != SUCCESS) {
    FAIL("jams_IProperty_Set failed for midp_status_code.Return code is %d", c);
  } else if ((c = Get(r, "extended_error")) != SUCCESS) {
    FAIL("jams_IProperty_Get failed for extended_error.Return code is %d", c);
  } else if ((Number(r) == 0) == bZero) {
    PASS("extended_error returned a value of %d", static_cast<int>(Number(r)));
  } else {
    FAIL("extended_error returned a value of %d", static_cast<int>(Number(r)));
  }
}
void Rule3_26(Rule& r) { ExtendedErrorAfterStatus(r, "901", false); }
void Rule3_27(Rule& r) { ExtendedErrorAfterStatus(r, "900", true); }

void Rule3_28(Rule& r) {
  if (Set(r, "extended_error", "910") != SUCCESS) {
    PASS("extended_error is not settable");
  } else {
    FAIL("jams_IProperty_Set succeeded for extended_error.It should not have");
  }
}

void Rule3_33(Rule& r) {
  // The text of the value plays no part in the verdict, because acceptance of the Set is itself
  // the failure.
  int c = Set(r, "update_type", "KIV_EFAILED");
  if (c != SUCCESS) {
    PASS("jams_IProperty_Set didnt succeed for update_type.Return code is %d", c);
  } else {
    FAIL("jams_IProperty_Set succeeded for update_type.But update_type must not be settable");
  }
}

// Shared by the default and the read-back rule. It passes a size of 64 to the Get, while the whole
// value buffer is still cleared first, and the expected text must match in case.
void DeleteProtectedReads(Rule& r, const char* pszExpected) {
  constexpr uint32_t kSmall = 64;
  int c = Get(r, "is_delete_protected", kSmall);
  if (c != SUCCESS) {
    FAIL("jams_IProperty_Get returned the following code for is_delete_protected-> %d", c);
  } else if (Is(r, pszExpected)) {
    PASS("jams_IProperty_Get returned correct value for is_delete_protected");
  } else {
    FAIL("jams_IProperty_Get returned teh following value for is_delete_protected-->%s", r.szValue);
  }
}
// Nothing is set beforehand, so "false" in lower case is the expected default.
void Rule3_38(Rule& r) { DeleteProtectedReads(r, "false"); }
void Rule3_39(Rule& r) {
  // Upper case is used on both sides: the value must come back exactly as it was written, so a
  // property that answered "true" would fail. A refused Set fails too, unlike in the
  // protection_domain rules.
  int c = Set(r, "is_delete_protected", "TRUE");
  if (c != SUCCESS) {
    FAIL("jams_IProperty_Set returned the following code for is_delete_protected-> %d", c);
  } else {
    DeleteProtectedReads(r, "TRUE");
  }
}

void Rule3_43(Rule& r) {
  if (Set(r, "delete_private_data_prompt", "false") != SUCCESS) {
    PASS("jams_IProperty_Set didnt succeed for delete_private_data_prompt");
  } else {
    FAIL(
        "jams_IProperty_Set succeeded for delete_private_data_prompt.But "
        "delete_private_data_prompt must not be settable");
  }
}

void Rule3_46(Rule& r) {
  // Reads the default without setting it and compares text, so an empty value is a failure and
  // does not count as zero.
  int c = Get(r, "category");
  if (c != SUCCESS) {
    FAIL("The jams_IProperty_Get returned %d for category property", c);
  } else if (Is(r, "0")) {
    PASS("The category property value is %s", r.szValue);
  } else {
    FAIL("The category property value is %s", r.szValue);
  }
}

#undef PASS
#undef FAIL

// Common path of the entries: find the test state, announce the title, create the objects, query
// the properties, run the action and release. The action is called only with a working installer
// and property interface, so rules need no null checks for them.
void RunRule(ZepExtObject* pObj, const RuleRow& row) {
  ZepInstallTest* pMe = ZepInstall_Me(pObj);
  if (!pMe) return;
  Zepjams_IInstall_StartCase(pMe, row.pszTitle);
  Rule r;
  // Starts every pointer at null, so the checks and the releases below see a defined value
  // whichever step fails.
  MEMSET(&r, 0, sizeof r);
  r.pMe = pMe;
  jams_IAppControl* piControl = nullptr;
  IShell* sh = pMe->base.pIShell;
  // A control that cannot be created is not reported and does not stop the entry. Rules get no
  // access to it, as it is not part of Rule.
  if (row.bControl && ISHELL_CreateInstance(sh, jams_KIVCLSID_AppControl, &piControl) != SUCCESS) {
    piControl = nullptr;
  }
  if (ISHELL_CreateInstance(sh, jams_KIVCLSID_Install, &r.piInstall) != SUCCESS) {
    r.piInstall = nullptr;
  }
  if (!r.piInstall) {
    // An entry without its installer has nothing to judge: that is a failure, never a pass.
    ZEP_FAILED(pMe, "%s", row.pszInstallLine ? row.pszInstallLine : kNoInstaller);
  } else {
    int c = jams_IInstall_QueryInterface(r.piInstall, jams_KIVIID_IProperty, &r.p);
    // A query that reports success but hands back no interface is treated as EFAILED; otherwise
    // the action would call through a null pointer.
    if (c == SUCCESS && !r.p) c = EFAILED;
    if (c != SUCCESS) {
      r.p = nullptr;
      // Compares addresses, not text. It works because rows copy the pointer from the constant. A
      // row that spelled out the same sentence as its own literal could miss this branch and log a
      // bare %d.
      if (row.pszQueryLine == kQueryFailedCode) {
        ZEP_FAILED(pMe, "jams_IInstall_QueryInterface didnt succeed.Return code is %d", c);
      } else {
        ZEP_FAILED(pMe, "%s", row.pszQueryLine ? row.pszQueryLine : kNoInstaller);
      }
    } else {
      row.action(r);
    }
  }
  // Reached on the failure paths as well as after the action, so a rule must return normally and
  // leave these pointers alone. The property interface was obtained by its own query and needs its
  // own release.
  ZepInstall_ReleaseIf(r.piInstall);
  ZepInstall_ReleaseIf(piControl);
  ZepInstall_ReleaseIf(r.p);
}

}  // namespace

// Defines one entry outside the unnamed namespace, so other source files can link to it, while the
// rules stay private. The row is a compile-time constant inside the function, and its arguments
// are positional in the order of RuleRow. To add an entry, write the rule above and one line here.
#define ZEP_RULE(fn, title, control, installLine, queryLine, action)                  \
  void fn(ZepExtObject* pObj) {                                                       \
    static constexpr RuleRow kRow = {title, control, installLine, queryLine, action}; \
    RunRule(pObj, kRow);                                                              \
  }

ZEP_RULE(Zepjams_IInstall_QI3_2,
         "jams_IApp_QueryInterface(jams_KIVIID_IProperty) - Get installation_url (INITIATED)", true,
         nullptr, kQueryFailed, Rule3_2)
ZEP_RULE(Zepjams_IInstall_QI3_3,
         "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get/Set installation_url (INITIATED)",
         true, kVerifyNotStarted, kQueryFailed, Rule3_3)
ZEP_RULE(Zepjams_IInstall_QI3_7, "jams_IInstall_QueryInterface(jams_IID_IProperty) - Set jad_url",
         true, nullptr, kQueryFailed, Rule3_7)
ZEP_RULE(Zepjams_IInstall_QI3_8,
         "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get jar_url (installation_url set to "
         "JAR)",
         true, nullptr, nullptr, Rule3_8)
ZEP_RULE(Zepjams_IInstall_QI3_10,
         "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get jar_url (installation_url set to "
         "JAR)",
         true, nullptr, nullptr, Rule3_10)
ZEP_RULE(Zepjams_IInstall_QI3_11, "jams_IInstall_QueryInterface(jams_IID_IProperty) - Set jar_url",
         true, nullptr, kQueryFailed, Rule3_11)
ZEP_RULE(Zepjams_IInstall_QI3_14,
         "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get/Set protection_domain (explicit "
         "untrusted)",
         true, kVerifyNotStarted, kQueryFailed, Rule3_14)
ZEP_RULE(Zepjams_IInstall_QI3_15,
         " jams_IInstall_QueryInterface(jams_IID_IProperty) - Get/Set protection_domain (explicit "
         "trusted + cert_chain_index)",
         true, kVerifyNotStarted, kQueryFailed, Rule3_15)
ZEP_RULE(Zepjams_IInstall_QI3_16,
         " jams_IInstall_QueryInterface(jams_IID_IProperty) - Get/Set protection_domain (explicit "
         "trusted - cert_chain_index)",
         true, kVerifyNotStarted, kQueryFailed, Rule3_16)
ZEP_RULE(Zepjams_IInstall_QI3_19,
         " jams_IInstall_QueryInterface(jams_IID_IProperty) - Get/Set cert_chain_index (explicit "
         "untrusted)",
         true, kVerifyNotStarted, kQueryFailed, Rule3_19)
ZEP_RULE(Zepjams_IInstall_QI3_20,
         " jams_IInstall_QueryInterface(jams_IID_IProperty) - Get/Set cert_chain_index (explicit "
         "trusted + protection_domain)",
         true, kVerifyNotStarted, kQueryFailed, Rule3_20)
ZEP_RULE(Zepjams_IInstall_QI3_21,
         " jams_IInstall_QueryInterface(jams_IID_IProperty) - Get/Set cert_chain_index (explicit "
         "trusted - protection_domain))",
         true, kVerifyNotStarted, kQueryFailed, Rule3_21)
ZEP_RULE(Zepjams_IInstall_QI3_23,
         "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get midp_status_code (implicit "
         "success)",
         false, nullptr, nullptr, Rule3_23)
ZEP_RULE(Zepjams_IInstall_QI3_24,
         "jams_IInstall_QueryInterface(jams_IID_IProperty) - Set midp_status_code twice", false,
         nullptr, nullptr, Rule3_24)
ZEP_RULE(Zepjams_IInstall_QI3_26,
         "jams_IInstall_QueryInterface(jams_IID_IProperty) -  Get extended_error (error)", false,
         nullptr, nullptr, Rule3_26)
ZEP_RULE(Zepjams_IInstall_QI3_27,
         "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get extended_error (success)", false,
         nullptr, nullptr, Rule3_27)
ZEP_RULE(Zepjams_IInstall_QI3_28,
         "jams_IInstall_QueryInterface(jams_IID_IProperty) -Set extended_error", false, nullptr,
         kQueryFailedCode, Rule3_28)
ZEP_RULE(Zepjams_IInstall_QI3_33,
         "jams_IInstall_QueryInterface(jams_IID_IProperty) - Set update_type", true, nullptr,
         kQueryFailedCode, Rule3_33)
ZEP_RULE(Zepjams_IInstall_QI3_38,
         "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get is_delete_protected (default)",
         true, nullptr, kQueryFailedCode, Rule3_38)
ZEP_RULE(Zepjams_IInstall_QI3_39,
         "jams_IInstall_QueryInterface(jams_IID_IProperty) -Get/Set is_delete_protected", true,
         nullptr, nullptr, Rule3_39)
ZEP_RULE(Zepjams_IInstall_QI3_43,
         "jams_IInstall_QueryInterface(jams_IID_IProperty) - Set delete_private_data_prompt", true,
         nullptr, kQueryFailed, Rule3_43)
ZEP_RULE(Zepjams_IInstall_QI3_46, "jams_IApp_QueryInterface(jams_KIVIID_IProperty) - Get category",
         false, nullptr, kQueryFailed, Rule3_46)

// The one type-3 entry of the family: it resumes the run itself.
void Zepjams_IInstall_QI3_22(ZepExtObject* pObj) {
  // Written out by hand because the macro has no room for the call that follows RunRule. The
  // fields are in the same order as in the macro rows.
  static constexpr RuleRow kRow = {
      "jams_IInstall_QueryInterface(jams_IID_IProperty) - Get midp_status_code (implicit failure)",
      false, nullptr, nullptr, Rule3_22};
  RunRule(pObj, kRow);
  // Must come after RunRule, when the verdict has been written and the objects released, so that
  // the run does not move on while this entry still holds them. A null pObj has no run to resume
  // and is skipped.
  if (pObj) Zepjams_IInstall_EndEntry(ZepInstall_Me(pObj));
}
