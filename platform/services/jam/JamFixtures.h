// The JAD/JAR fixtures of the two Java test modules, written from code (no binary fixture is
// kept): each pair is built so that the installer fake verifies it with the code its entries
// expect (the stand-in's verification rules are in JamService.h).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pelk::jam {

// The URLs the install test module and its fixtures share (hosts under the reserved .test
// domain).
inline constexpr const char* kStatusNotifyUrl = "http://notify.zep.test/queue_status_notification";

struct FixtureInfo {
  std::string stem;     // "CreateApp1": CreateApp1.jad and CreateApp1.jar
  std::string name;     // MIDlet-Name
  std::string vendor;   // MIDlet-Vendor
  std::string version;  // MIDlet-Version
  int jadCode;          // what verifying the JAD reports
  int finalCode;        // what the JAD, JAR and creation stages end with together
};

// The fixtures of a module ("zepjams_iinstall" or "zepjams_iappsession"); empty for others.
std::vector<FixtureInfo> Fixtures(const std::string& module);
// Writes the module's fixtures into folder (created when missing); answers how many pairs.
int WriteFixtures(const std::filesystem::path& folder, const std::string& module);

}  // namespace pelk::jam
