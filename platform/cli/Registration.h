// What a framework test module registers, read without running it: its framework name (the
// "zep:" handler type of its manifest), its test-object class and the entries of the test list
// its init operation answers.
#pragma once

#include <string>
#include <vector>

#include "Kiv.h"

namespace pelk {

class Host;
class Loader;

struct RegisteredEntry {
  std::string name;
  int kind = 0;
  bool hasRun = false;  // an entry without a run function is never started by the frame
};

struct Registration {
  bool framework = false;     // the manifest names a "zep:" test object
  std::string frameworkName;  // the module name the frame applet's run lists use ("NetMgr")
  KivClsId testClass = 0;
  bool listed = false;  // init answered a test list
  std::string error;    // why the list could not be read
  std::vector<RegisteredEntry> entries;
};

// The framework name and test-object class from the module's manifest only.
Registration ManifestRegistration(const Loader& loader, const std::string& module);
Registration ManifestRegistration(Host& host, const std::string& module);

// Creates the module's test object, calls its init for the test list, and releases everything
// again the way the frame applet does at module end (entries, header, the module's free, the
// object). Nothing runs: no log is opened and no entry is called.
Registration ReadRegistration(Host& host, const std::string& module);

}  // namespace pelk
