// Faults scripted on the operations of the fakes and driven through the interfaces the modules
// use, in groups: each group names the fakes it answers for, and every operation of those fakes
// that takes a fault kind must be scripted by some case of some group, and every case's faults
// must fire when its drive runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Host.h"

namespace pelk {

struct DrivenFault {
  std::string name;                  // what a failure shows
  std::string scenario;              // scenario sections with their `faults` (no description)
  std::function<void(Host&)> drive;  // calls the scripted operations; checks what the fault did
};

struct DriveGroup {
  std::vector<std::string> fakes;  // the fakes (scenario section names) this group answers for
  std::vector<DrivenFault> cases;
};

// The groups, each in its own file.
DriveGroup DriveGroupCore();  // AllFaults_test.cpp
DriveGroup DriveGroupA();     // AllFaults_drive_a.cpp
DriveGroup DriveGroupB();     // AllFaults_drive_b.cpp
DriveGroup DriveGroupC();     // AllFaults_drive_c.cpp
DriveGroup DriveGroupD();     // AllFaults_drive_d.cpp

}  // namespace pelk
