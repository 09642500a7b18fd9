// The dependency version check of the test "Version": the player modules the tests depend on
// must be installed and, when the test module carries a stamped version, not older than it.
#include "FlashSuite.h"
#include "KivModInfo.h"

// Compares the version text of a named module with those of the modules it depends on. The
// module's own version is read first; if it is still this placeholder, the dependencies are not
// examined. Otherwise the list is walked in order up to the first failure: a secondary entry needs
// only to be present, a primary one must also carry a version that does not sort below the
// module's own.
static const char kDefaultVersion[] = "AUTO_VERSION_STRING";

int UT_VerifyDependencyVersions(CRVPSuite* s, const char* moduleName,
                                const UTDependency* const* ppList, int count) {
  int result = EFAILED;
  // Declared ahead of the first goto, because C++ forbids jumping over an initialised variable
  // into its scope.
  IModInfo* info = nullptr;
  uint32_t id = 0;
  char ownVersion[64] = {0};
  char message[150];
  if (!UT_AssertNotEqual(s, moduleName, 0, "0x%08X", "Module name cannot be NULL")) return result;
  if (!UT_AssertNotEqual(s, ppList, 0, "0x%08X", "Dependency modules cannot be NULL!")) {
    return result;
  }
  result = ISHELL_CreateInstance(UT_GetShell(s->piUnitTest), KIVCLSID_MODINFO, &info);
  if (!UT_AssertSuccess(s, result, "CI: KIVCLSID_ModInfo")) goto done;
  result = IMODINFO_GetModFromName(info, moduleName, &id);
  if (!UT_AssertSuccess(s, result, "Get Mod from Name")) goto done;
  result = IMODINFO_GetMifItem(info, id, KIV_MIFITEM_STRING, KIV_MIFITEM_VERSION,
                               KIV_MIFITEM_NARROW, ownVersion, sizeof ownVersion, 0);
  {
    // Logged before the result is asserted, so the text appears even if the read failed; the
    // zeroed buffer keeps it terminated.
    char line[100];
    SNPRINTF(line, sizeof line, "DEFAULT_VERSION_STRING= %s vs. szModuleVersion= %s",
             kDefaultVersion, ownVersion);
    UT_Message(s, line);
  }
  if (!UT_AssertSuccess(s, result, "Get MIF Version from module")) goto done;
  if (STRCMP(ownVersion, kDefaultVersion) == 0) {
    result = SUCCESS;
    goto done;
  }
  for (int i = 0; i < count; ++i) {
    // ppList points to a pointer to the first entry, so entry i is (*ppList)[i], not ppList[i].
    const UTDependency* entry = *ppList ? &(*ppList)[i] : nullptr;
    if (!UT_AssertNotEqual(s, entry, 0, "0x%08X", "Module list cannot be NULL")) goto done;
    char depVersion[64];
    MEMSET(depVersion, 0, sizeof depVersion);
    MEMSET(message, 0, sizeof message);
    uint32_t depId = 0;
    result = IMODINFO_GetModFromName(info, entry->szName, &depId);
    if (!entry->bPrimary) {
      SNPRINTF(message, sizeof message, "Get Secondary Mod from Name %s", entry->szName);
      if (!UT_AssertSuccess(s, result, message)) goto done;
      continue;
    }
    if (result != SUCCESS) {
      // A missing primary module is reported as unsupported instead of passing on the lookup's own
      // code.
      result = EUNSUPPORTED;
      UT_AssertSupported(s, EUNSUPPORTED, "Dependency Mod is not supported");
      goto done;
    }
    result = IMODINFO_GetMifItem(info, depId, KIV_MIFITEM_STRING, KIV_MIFITEM_VERSION,
                                 KIV_MIFITEM_NARROW, depVersion, sizeof depVersion, 0);
    if (!UT_AssertSuccess(s, result, "Get Dependency Mif Version from module")) goto done;
    // Compares as text, character by character: own "1.0.2" against "1.0.3" gives a negative
    // value, equal texts give 0.
    const int c = STRCMP(ownVersion, depVersion);
    result = EFAILED;
    SNPRINTF(message, sizeof message,
             "Try to detect if any older dependent %s binary. Unit test: %s Base module: %s",
             entry->szName, ownVersion, depVersion);
    // The assertion wants a value other than SUCCESS, so TRUE, meaning own text not above the
    // dependency's, passes. Otherwise the EFAILED set above is returned.
    if (!UT_AssertFailure(s, c <= 0, message)) goto done;
    result = SUCCESS;
  }
  result = SUCCESS;
done:
  UT_Release(&info);
  return result;
}
