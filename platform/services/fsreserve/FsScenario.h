// The reservation fake's scenario section and its place in a host: the device's geometry, its
// settings file, its switches and its faults, read from [fsreserve] into the model a host keeps.
#ifndef PELK_SERVICES_FSRESERVE_FSSCENARIO_H
#define PELK_SERVICES_FSRESERVE_FSSCENARIO_H

#include "FsModel.h"
#include "Host.h"

namespace fsreserve {

// The key of the host's extension holding the model (an FsModel), and the fake's name in
// reports ("FAULT NEVER FIRED ... [fsreserve] ...").
inline constexpr const char kScenarioName[] = "fsreserve";
// Where the device module's settings file lives on the device.
inline constexpr const char kSettingsPath[] = "fs:/~0x0109e3c2/settings.ini";

// The registration of the fake: attaching puts a conformant model in the host (a run of the
// device module takes it from there) and hands the host its fault script.
pelk::ServiceRegistration ScenarioRegistration();

// The model the host keeps, or null when the fake is not attached.
FsModel* HostModel(const pelk::Host& host);

}  // namespace fsreserve

#endif
