// Tests of descriptor and archive verification: each code from the bytes alone, a table per stage.
#include "JamVerify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JamZip.h"

namespace pelk::jam {
namespace {

// Leaves out MIDlet-Jar-Size on purpose: the cases append it along with what they test, and the
// bare text serves as the "no jar size" case.
const char kJad[] =
    "MIDlet-Name: Game\nMIDlet-Vendor: Pelk\nMIDlet-Version: 1.0\nMIDlet-Jar-URL: game.jar\n";

// The defaults make a manifest that passes. The extra lines go last and must end in a newline of
// their own if more is to follow.
std::string Manifest(const std::string& extra = "", const std::string& profile = "MIDP-2.0",
                     const std::string& config = "CLDC-1.1") {
  return "MIDlet-Name: Game\nMIDlet-Vendor: Pelk\nMIDlet-Version: 1.0\nMicroEdition-Profile: " +
         profile + "\nMicroEdition-Configuration: " + config + "\n" + extra;
}

// The archive's length depends on the manifest, so a descriptor's size fits just the archive it
// was measured on.
std::string Jar(const std::string& manifest) {
  return ZipWrite({{"META-INF/MANIFEST.MF", manifest}, {"Game.class", "code"}});
}

// Each failing row departs from a complete descriptor in one point, so its code can come from one
// check. The data sizes 101 and 100 against 100 free bytes pin both sides of the limit.
TEST(JamVerify, DescriptorCodes) {
  struct Case {
    const char* what;
    std::string text;
    int64_t freeSpace;
    int code;
  } cases[] = {
      {"complete", std::string(kJad) + "MIDlet-Jar-Size: 10\n", 100, kOk},
      {"a line without a colon", std::string(kJad) + "MIDlet-Jar-Size: 10\nbroken\n", 100,
       kInvalid},
      {"no jar size", kJad, 100, kInvalid},
      {"data larger than the free space",
       std::string(kJad) + "MIDlet-Jar-Size: 10\nMIDlet-Data-Size: 101\n", 100, 901},
      {"data exactly the free space",
       std::string(kJad) + "MIDlet-Jar-Size: 10\nMIDlet-Data-Size: 100\n", 100, kOk},
      {"untrusted asks for more than http",
       std::string(kJad) +
           "MIDlet-Jar-Size: 10\nMIDlet-Permissions: "
           "javax.microedition.io.Connector.http, javax.microedition.io.Connector.sms\n",
       100, 910},
      {"trusted may ask for anything",
       std::string(kJad) + "MIDlet-Jar-Size: 10\nZep-Signature: operator\nMIDlet-Permissions: "
                           "javax.microedition.io.Connector.sms\n",
       100, kOk},
      {"push of another protocol",
       std::string(kJad) + "MIDlet-Jar-Size: 10\nMIDlet-Push-1: http://x, Game, *\n", 100, 911},
      {"push by sms",
       std::string(kJad) + "MIDlet-Jar-Size: 10\nMIDlet-Push-1: sms://:5000, Game, *\n", 100, kOk},
  };
  for (const Case& c : cases) {
    // Fresh for each row, because ParseAttrs adds to the map without clearing it; an attribute
    // left from an earlier row could hide a missing one.
    Attrs attrs;
    EXPECT_EQ(VerifyDescriptor(c.text, c.freeSpace, &attrs), c.code) << c.what;
  }
}

TEST(JamVerify, ArchiveCodesWithAndWithoutADescriptor) {
  // Built once and shared, since the descriptors below carry its exact length.
  const std::string good = Jar(Manifest());
  const Attrs jad = {{"MIDlet-Name", "Game"},
                     {"MIDlet-Vendor", "Pelk"},
                     {"MIDlet-Version", "1.0"},
                     {"MIDlet-Jar-Size", std::to_string(good.size())}};
  Attrs otherVersion = jad;
  // With a JAD the versions must match as text, so "1.1" against the manifest's "1.0" gives 905
  // whichever is newer.
  otherVersion["MIDlet-Version"] = "1.1";
  Attrs wrongSize = jad;
  // One byte too many is enough for 904, which is decided before names, versions and profile are
  // compared.
  wrongSize["MIDlet-Jar-Size"] = std::to_string(good.size() + 1);
  Attrs invalidSignature = jad;
  invalidSignature["Zep-Signature"] = "invalid";
  // The rows point at the descriptors above, which therefore have to outlive the loop. The
  // configuration row uses the accepted profile MIDP-1.0, so that its 908 can come from the
  // configuration alone.
  struct Case {
    const char* what;
    std::string bytes;
    const Attrs* jad;
    bool overridden;
    int code;
  } cases[] = {
      {"good with its descriptor", good, &jad, false, kOk},
      {"good alone", good, nullptr, false, kOk},
      {"no archive", "not a zip", nullptr, false, kInvalid},
      {"no manifest", ZipWrite({{"Game.class", "code"}}), nullptr, false, kInvalid},
      {"manifest without a version",
       Jar("MIDlet-Name: Game\nMIDlet-Vendor: Pelk\nMicroEdition-Profile: MIDP-2.0\n"), nullptr,
       false, kInvalid},
      {"size differs from the descriptor's", good, &wrongSize, false, 904},
      {"version differs from the descriptor's", good, &otherVersion, false, 905},
      {"unknown profile", Jar(Manifest("", "MIDP-3.0")), nullptr, false, 908},
      {"unknown configuration", Jar(Manifest("", "MIDP-1.0", "CLDC-2.0")), nullptr, false, 908},
      {"alone, a permission outside its domain",
       Jar(Manifest("MIDlet-Permissions: javax.microedition.io.Connector.sms\n")), nullptr, false,
       910},
      {"alone, a push of another protocol", Jar(Manifest("MIDlet-Push-1: http://x, G, *\n")),
       nullptr, false, 911},
      {"a bad signature", good, &invalidSignature, false, 909},
      {"a bad signature the caller overrode", good, &invalidSignature, true, kOk},
  };
  for (const Case& c : cases) {
    Attrs manifest;
    ArchiveContext ctx;
    ctx.jad = c.jad;
    ctx.signatureOverridden = c.overridden;
    EXPECT_EQ(VerifyArchive(c.bytes, ctx, &manifest), c.code) << c.what;
  }
}

// "1.2" against "1.10" is the row a text comparison would get wrong: the second parts compare as 2
// and 10. "2.0" against "1.9.9" is settled by the first part, and "1.0.1" against "1.0" by 1
// against a missing part.
TEST(JamVerify, VersionsCompareNumericallyPartByPart) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {{"1.2", "1.10", -1}, {"2.0", "1.9.9", 1}, {"1.0", "1", 0}, {"1.0.1", "1.0", 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace pelk::jam
