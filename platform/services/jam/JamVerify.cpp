// Verification of a midlet's descriptor and archive (JamVerify.h), from their bytes alone.
#include "JamVerify.h"

#include <cstdlib>
#include <sstream>

#include "JamZip.h"

namespace pelk::jam {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  // Text of blanks alone ends here; without this check substr would be given npos as its start and
  // throw.
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Adds to out without clearing it, and a repeated key keeps its last value. On false, the lines
// before the bad one are already in out.
bool ParseAttrs(const std::string& text, Attrs* out) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (Trim(line).empty()) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    (*out)[Trim(line.substr(0, colon))] = Trim(line.substr(colon + 1));
  }
  return true;
}

std::string Attr(const Attrs& a, const std::string& k) {
  auto it = a.find(k);
  return it == a.end() ? "" : it->second;
}

// True for a key with an empty value too, which Attr cannot tell from a missing one.
bool Has(const Attrs& a, const std::string& k) { return a.count(k) != 0; }

bool EndsWith(const std::string& s, const std::string& tail) {
  // The length test comes first because the unsigned subtraction would wrap round for a tail
  // longer than s.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int CompareVersions(const std::string& a, const std::string& b) {
  std::istringstream ia(a), ib(b);
  for (;;) {
    std::string pa, pb;
    bool ha = static_cast<bool>(std::getline(ia, pa, '.'));
    bool hb = static_cast<bool>(std::getline(ib, pb, '.'));
    // Equal only when both have run out: "1.0" and "1" meet 0 against a missing part, which counts
    // as 0, and then end together.
    if (!ha && !hb) return 0;
    long va = ha ? std::strtol(pa.c_str(), nullptr, 10) : 0;
    long vb = hb ? std::strtol(pb.c_str(), nullptr, 10) : 0;
    if (va != vb) return va < vb ? -1 : 1;
  }
}

bool TrustedDomain(const std::string& signature) {
  return signature == "operator" || signature == "manufacturer";
}

int CheckPermissionsAndPush(const Attrs& d) {
  // The domain lifts the limit on permissions alone; push entries are checked for every midlet.
  bool trusted = TrustedDomain(Attr(d, "Zep-Signature"));
  std::string perms = Attr(d, "MIDlet-Permissions");
  std::istringstream in(perms);
  for (std::string p; std::getline(in, p, ',');) {
    p = Trim(p);
    if (p.empty()) continue;
    if (!trusted && p != "javax.microedition.io.Connector.http" &&
        p != "javax.microedition.io.Connector.https") {
      return 910;
    }
  }
  for (const auto& [k, v] : d) {
    if (k.rfind("MIDlet-Push-", 0) != 0) continue;
    std::string scheme = v.substr(0, v.find(':'));
    if (scheme != "sms" && scheme != "socket" && scheme != "datagram") return 911;
  }
  return kOk;
}

int VerifyDescriptor(const std::string& text, int64_t freeSpace, Attrs* out) {
  if (!ParseAttrs(text, out)) return kInvalid;
  for (const char* k :
       {"MIDlet-Name", "MIDlet-Vendor", "MIDlet-Version", "MIDlet-Jar-URL", "MIDlet-Jar-Size"}) {
    if (!Has(*out, k)) return kInvalid;
  }
  // The data size is optional, and a size equal to the free space still fits.
  if (Has(*out, "MIDlet-Data-Size") &&
      std::strtoll(Attr(*out, "MIDlet-Data-Size").c_str(), nullptr, 10) > freeSpace) {
    return 901;
  }
  return CheckPermissionsAndPush(*out);
}

int VerifyArchive(const std::string& bytes, const ArchiveContext& ctx, Attrs* manifest) {
  auto mf = ZipRead(bytes, "META-INF/MANIFEST.MF");
  if (!mf || !ParseAttrs(*mf, manifest)) return kInvalid;
  for (const char* k : {"MIDlet-Name", "MIDlet-Vendor", "MIDlet-Version"}) {
    if (!Has(*manifest, k)) return kInvalid;
  }
  if (ctx.jad) {
    // A missing or non-numeric size reads as 0 and so ends in 904 as well.
    if (std::strtoll(Attr(*ctx.jad, "MIDlet-Jar-Size").c_str(), nullptr, 10) !=
        static_cast<long long>(bytes.size())) {
      return 904;
    }
    for (const char* k : {"MIDlet-Name", "MIDlet-Vendor", "MIDlet-Version"}) {
      if (Attr(*ctx.jad, k) != Attr(*manifest, k)) return 905;
    }
  }
  std::string profile = Attr(*manifest, "MicroEdition-Profile");
  std::string config = Attr(*manifest, "MicroEdition-Configuration");
  if (profile != "MIDP-1.0" && profile != "MIDP-2.0" && profile != "MIDP-2.1") return 908;
  if (config != "CLDC-1.0" && config != "CLDC-1.1") return 908;
  // With a JAD, these checks belong to VerifyDescriptor, which runs them on the JAD's attributes;
  // here they cover a JAR verified alone.
  if (!ctx.jad) {
    int c = CheckPermissionsAndPush(*manifest);
    if (c != kOk) return c;
  }
  // The signature attribute is read from the JAD when there is one, and the manifest's is then not
  // looked at.
  const Attrs& d = ctx.jad ? *ctx.jad : *manifest;
  if (Attr(d, "Zep-Signature") == "invalid" && !ctx.signatureOverridden) return 909;
  return kOk;
}

}  // namespace pelk::jam
