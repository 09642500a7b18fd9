// Verification of a midlet's descriptor (JAD) and archive (JAR), as pure functions of their bytes:
// the codes the installer's stages end with (the rules are in JamService.h), and the text helpers
// the installer's properties share.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace pelk::jam {

using Attrs = std::map<std::string, std::string>;

constexpr int kOk = 900;
constexpr int kInvalid = 906;

// Text without leading and trailing blanks, tabs and carriage returns.
std::string Trim(const std::string& s);
// "Key: value" lines into out; false on a non-empty line without a key and ':'.
bool ParseAttrs(const std::string& text, Attrs* out);
// The value of k, "" when absent.
std::string Attr(const Attrs& a, const std::string& k);
bool Has(const Attrs& a, const std::string& k);
bool EndsWith(const std::string& s, const std::string& tail);
// The last '/'-separated name of a path.
std::string BaseName(const std::string& path);
// -1, 0 or 1 comparing dotted numeric versions ("1.2" < "1.10"; a missing part counts as 0).
int CompareVersions(const std::string& a, const std::string& b);

// Whether the stand-in signature attribute names a trusted domain ("operator", "manufacturer").
bool TrustedDomain(const std::string& signature);
// 910 for a permission outside the midlet's domain, 911 for a push entry of another protocol
// than sms, socket or datagram, else kOk.
int CheckPermissionsAndPush(const Attrs& d);
// The code of a JAD's verification (its attributes into out): kInvalid, 901, 910, 911 or kOk.
int VerifyDescriptor(const std::string& text, int64_t freeSpace, Attrs* out);

// What an archive is checked against.
struct ArchiveContext {
  const Attrs* jad = nullptr;        // the verified JAD, or null for a JAR verified alone
  bool signatureOverridden = false;  // the caller set a domain or a chain index above 0
};
// The code of a JAR's verification (its manifest into manifest): kInvalid, 904, 905, 908, 909,
// 910, 911 or kOk.
int VerifyArchive(const std::string& bytes, const ArchiveContext& ctx, Attrs* manifest);

}  // namespace pelk::jam
