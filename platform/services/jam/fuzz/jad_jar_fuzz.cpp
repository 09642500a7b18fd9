// Fuzz target for the Java installer fake's readers: the first byte chooses a descriptor (JAD)
// text or an archive (JAR). A descriptor gets one of the installer's statuses, and one that
// installs names every attribute the installer needs; any bytes read as an archive are answered
// or refused, and any bytes stored in an archive read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "JamVerify.h"
#include "JamZip.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "installer reader invariant broken: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    pelk::jam::Attrs attrs;
    const int code = pelk::jam::VerifyDescriptor(body, 1 << 20, &attrs);
    Check(code == 900 || code == 901 || code == 906 || code == 910 || code == 911,
          "a descriptor gets one of the installer's statuses");
    if (code == 900) {
      for (const char* k : {"MIDlet-Name", "MIDlet-Vendor", "MIDlet-Version", "MIDlet-Jar-URL",
                            "MIDlet-Jar-Size"}) {
        Check(attrs.count(k) == 1, "an installable descriptor names every needed attribute");
      }
    }
    return 0;
  }
  (void)pelk::jam::ZipRead(body, "META-INF/MANIFEST.MF");
  const std::string jar = pelk::jam::ZipWrite({{"META-INF/MANIFEST.MF", body}, {"a/b.class", ""}});
  const auto back = pelk::jam::ZipRead(jar, "META-INF/MANIFEST.MF");
  Check(back && *back == body, "stored bytes read back unchanged");
  return 0;
}
