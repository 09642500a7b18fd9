// The fixture midlets: a descriptor (JAD, "Key: value" lines) and an archive (JAR, a zip whose
// META-INF/MANIFEST.MF carries the midlet's attributes) per pair, each varied in the one way its
// entry looks at.
#include "JamFixtures.h"

#include <fstream>
#include <map>
#include <utility>

#include "JamZip.h"

namespace pelk::jam {
namespace {

// Describes small midlets in tables and writes each as a descriptor and an archive that agree
// except where an entry asks for a difference. An entry starts from Midlet with ordinary values,
// and the helpers or direct field changes then add its variation. MidletsOf picks the table for a
// module name. Fixtures returns only the info of that table and WriteFixtures builds the files
// from it, so the list and the folder stay in step. Names, vendors and versions come from info,
// while the other fields act only when the files are written.
struct MidletFiles {
  FixtureInfo info;
  std::vector<std::pair<std::string, std::string>> jadExtra;       // added JAD attributes
  std::vector<std::pair<std::string, std::string>> manifestExtra;  // added or replaced
  std::vector<std::string> jadDrop;                                // JAD attributes left out
  int jarSizeDelta = 0;         // MIDlet-Jar-Size off by this much
  bool jadSyntaxError = false;  // one line without a colon
};

// The stem serves as file name, class name and, unless Named changes it, the midlet's name. Both
// codes default to 900, so an entry spells them out only when it differs.
MidletFiles Midlet(const std::string& stem, int jadCode = 900, int finalCode = 900) {
  MidletFiles s;
  s.info = {stem, stem, "Unknown", "1.0", jadCode, finalCode};
  return s;
}
// Sets all three values at once, so a vendor or version left out goes back to the default rather
// than keeping what s had.
MidletFiles Named(MidletFiles s, std::string name, std::string vendor = "Unknown",
                  std::string version = "1.0") {
  s.info.name = std::move(name);
  s.info.vendor = std::move(vendor);
  s.info.version = std::move(version);
  return s;
}
// Takes and returns the entry by value so calls can nest, each adding one attribute. The inner
// call's attribute is applied first.
MidletFiles Jad(MidletFiles s, std::string key, std::string value) {
  s.jadExtra.emplace_back(std::move(key), std::move(value));
  return s;
}
MidletFiles Manifest(MidletFiles s, std::string key, std::string value) {
  s.manifestExtra.emplace_back(std::move(key), std::move(value));
  return s;
}

// Entries varied in the descriptor mostly carry one code twice, such as 906, 906. Those whose
// archive disagrees with the descriptor or has a changed manifest keep 900 as the first code and
// differ in the second. Table order is also the order of Fixtures and of writing.
std::vector<MidletFiles> InstallMidlets() {
  std::vector<MidletFiles> v;
  v.push_back(Midlet("MyIInstallMidlet"));
  {
    MidletFiles s = Midlet("RealSwitch", 906, 906);
    s.jadSyntaxError = true;
    v.push_back(s);
  }
  {
    MidletFiles s = Midlet("VerifyJadCase3", 906, 906);
    // Leaves the vendor out of the descriptor only; the manifest still has it.
    s.jadDrop = {"MIDlet-Vendor"};
    v.push_back(s);
  }
  v.push_back(Jad(Midlet("VerifyJadCase4", 901, 901), "MIDlet-Data-Size", "2000000000"));
  v.push_back(Jad(Midlet("VerifyJadCase5"), "Zep-Signature", "operator"));
  v.push_back(Jad(Midlet("VerifyJadCase7", 910, 910), "MIDlet-Permissions",
                  "javax.microedition.io.Connector.sms"));
  // Asks for the same permission as VerifyJadCase7 but adds a signature attribute, and its codes
  // are 900 where that entry has 910.
  v.push_back(Jad(
      Jad(Midlet("VerifyJadCase8"), "MIDlet-Permissions", "javax.microedition.io.Connector.sms"),
      "Zep-Signature", "manufacturer"));
  v.push_back(
      Jad(Midlet("VerifyJadCase88"), "MIDlet-Push-1", "sms://:5000, zep.VerifyJadCase88, *"));
  // Differs from VerifyJadCase88 in the scheme of the push address, nopush in place of sms, and
  // expects 911.
  v.push_back(Jad(Midlet("VerifyJadCase9", 911, 911), "MIDlet-Push-1",
                  "nopush://:5000, zep.VerifyJadCase9, *"));
  {
    MidletFiles s = Midlet("VerifyJarCase2", 900, 904);
    // The archive itself is unchanged; only the size stated in the descriptor moves. A 400-byte
    // archive would be announced as 417.
    s.jarSizeDelta = 17;
    v.push_back(s);
  }
  // Changes the manifest alone, so the archive says 1.1 while the descriptor still says 1.0.
  v.push_back(Manifest(Midlet("VerifyJarCase4", 900, 905), "MIDlet-Version", "1.1"));
  v.push_back(Manifest(Midlet("VerifyJarCase5", 900, 908), "MicroEdition-Profile", "MIDP-9.0"));
  v.push_back(
      Manifest(Midlet("VerifyJarCase6", 900, 908), "MicroEdition-Configuration", "CLDC-9.9"));
  v.push_back(Jad(Midlet("zepjams_iinstall_operator_sig"), "Zep-Signature", "operator"));
  v.push_back(Jad(Midlet("zepjams_iinstall_invalid_sig", 900, 909), "Zep-Signature", "invalid"));
  v.push_back(Midlet("CreateApp1"));
  v.push_back(Midlet("jams_IInstall_GetAppProperty_test"));
  v.push_back(Midlet("GetPreviousApp_1"));
  v.push_back(Jad(Midlet("zepjams_iinstall_need_bt_radio_on"), "Zep-Need-BT-Radio", "true"));
  v.push_back(Named(Midlet("zepjams_iinstall_createapp_2v1"), "zepjams_iinstall_createapp_2v1",
                    "Tessarin"));
  v.push_back(Named(Midlet("zepjams_iinstall_createapp_2v2"), "zepjams_iinstall_createapp_2v2",
                    "Tessarin", "2.0"));
  v.push_back(
      Jad(Midlet("IInstallQuery3_5"), "Jad-URL", "http://install.zep.test/IInstallQuery3_5.jad"));
  v.push_back(Jad(Midlet("IInstallQuery3_13"), "Zep-Signature", "operator"));
  v.push_back(Midlet("IInstallQuery3_17"));
  v.push_back(Jad(Midlet("IInstallQuery3_18"), "Zep-Signature", "manufacturer"));
  v.push_back(Midlet("IInstallQuery3_35"));
  v.push_back(Midlet("IInstallQuery3_29"));
  // Two stems share one name and vendor and differ in version, which gives two file pairs for the
  // same midlet. The next two entries do likewise, with the newer version listed first.
  v.push_back(Named(Midlet("IInstallQuery3_30_OldVer"), "IInstallQuery3_30", "Unknown", "1.0"));
  v.push_back(Named(Midlet("IInstallQuery3_30_NewVer"), "IInstallQuery3_30", "Unknown", "2.0"));
  v.push_back(Named(Midlet("IInstallQuery3_31_NewVer"), "IInstallQuery3_31", "Unknown", "2.0"));
  v.push_back(Named(Midlet("IInstallQuery3_31_OldVer"), "IInstallQuery3_31", "Unknown", "1.0"));
  v.push_back(Midlet("IInstallQuery3_32"));
  v.push_back(Midlet("IInstallQuery3_41"));
  v.push_back(Jad(Midlet("IInstallQuery3_44"), "MIDlet-Install-Notify", kStatusNotifyUrl));
  return v;
}

std::vector<MidletFiles> SessionMidlets() {
  std::vector<MidletFiles> v;
  for (const char* stem :
       {"Alert1", "Alert2", "ConnectRequest1", "ConnectRequest2", "ConnectRequest3",
        "ConnectRequest4", "KillApp_1", "LaunchAppForSession", "MultipleUri", "UninstalledApp1"}) {
    v.push_back(Midlet(stem));
  }
  return v;
}

// An unknown module gives an empty list, not an error, so Fixtures returns nothing and
// WriteFixtures returns 0 for it.
std::vector<MidletFiles> MidletsOf(const std::string& module) {
  if (module == "zepjams_iinstall") return InstallMidlets();
  if (module == "zepjams_iappsession") return SessionMidlets();
  return {};
}

// Writes attributes in vector order and ends every line, the last included, with a newline. Text
// can therefore be appended directly, as the syntax-error case does.
std::string Lines(const std::vector<std::pair<std::string, std::string>>& attrs) {
  std::string out;
  for (const auto& [k, v] : attrs) out += k + ": " + v + "\n";
  return out;
}

// Replaces a value in place or appends a new key, so a key already present is never doubled and
// keeps its position. When an entry gives the same key twice, the later value wins. Keys are
// compared exactly, including case.
void Upsert(std::vector<std::pair<std::string, std::string>>& attrs, const std::string& key,
            const std::string& value) {
  for (auto& kv : attrs) {
    if (kv.first == key) {
      kv.second = value;
      return;
    }
  }
  attrs.emplace_back(key, value);
}

// Truncates an existing file, so writing the fixtures again replaces them. A file that can't be
// opened also gives false, because the write then leaves the stream failed.
bool WriteFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

std::vector<FixtureInfo> Fixtures(const std::string& module) {
  std::vector<FixtureInfo> out;
  for (const MidletFiles& s : MidletsOf(module)) out.push_back(s.info);
  return out;
}

// Returns the number of midlets written, each being two files, or -1 at the first failed write.
// Pairs written before a failure stay in the folder.
int WriteFixtures(const std::filesystem::path& folder, const std::string& module) {
  std::error_code ec;
  // The error code overload avoids an exception. The code isn't read here: a folder that couldn't
  // be made shows up as a failed write below.
  std::filesystem::create_directories(folder, ec);
  int n = 0;
  for (const MidletFiles& s : MidletsOf(module)) {
    std::vector<std::pair<std::string, std::string>> manifest = {
        {"Manifest-Version", "1.0"},
        {"MIDlet-Name", s.info.name},
        {"MIDlet-Vendor", s.info.vendor},
        {"MIDlet-Version", s.info.version},
        {"MIDlet-1", s.info.name + ", , zep." + s.info.stem},
        {"MicroEdition-Profile", "MIDP-2.0"},
        {"MicroEdition-Configuration", "CLDC-1.1"},
    };
    for (const auto& [k, v] : s.manifestExtra) Upsert(manifest, k, v);
    // The archive is built before the descriptor because MIDlet-Jar-Size needs its finished
    // length.
    std::string jar =
        ZipWrite({{"META-INF/MANIFEST.MF", Lines(manifest)},
                  {"zep/" + s.info.stem + ".class", "\xCA\xFE\xBA\xBE" + s.info.stem}});
    std::vector<std::pair<std::string, std::string>> jad = {
        {"MIDlet-Name", s.info.name},
        {"MIDlet-Vendor", s.info.vendor},
        {"MIDlet-Version", s.info.version},
        {"MIDlet-1", s.info.name + ", , zep." + s.info.stem},
        {"MIDlet-Jar-URL", s.info.stem + ".jar"},
        {"MIDlet-Jar-Size", std::to_string(static_cast<long long>(jar.size()) + s.jarSizeDelta)},
    };
    for (const auto& [k, v] : s.jadExtra) Upsert(jad, k, v);
    std::vector<std::pair<std::string, std::string>> kept;
    // Drops come after the extras, so a key listed in both is left out.
    for (const auto& kv : jad) {
      bool drop = false;
      for (const auto& d : s.jadDrop) drop = drop || kv.first == d;
      if (!drop) kept.push_back(kv);
    }
    std::string jadText = Lines(kept);
    // Added after the attributes are joined, since Lines puts a colon in every line it writes.
    if (s.jadSyntaxError) jadText += "MIDlet-Description this line has no separator\n";
    if (!WriteFile(folder / (s.info.stem + ".jad"), jadText) ||
        !WriteFile(folder / (s.info.stem + ".jar"), jar)) {
      return -1;
    }
    ++n;
  }
  return n;
}

}  // namespace pelk::jam
