// The reservation fake's scenario section and its place in a host: the device's geometry, its
// settings file, its switches and its faults, read from [fsreserve] into the model a host keeps.
#ifndef PELK_SERVICES_FSRESERVE_FSSCENARIO_H
#define PELK_SERVICES_FSRESERVE_FSSCENARIO_H

#include <string>

#include "DeviceEnvironment.h"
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

// Makes the host's model the device of a device run: env serves its classes
// (KIVCLSID_FILESYSTEM2, KIVCLSID_PRIVSET) from it, and every file the host's scenarios placed
// (`[[file]]`) is put on the device at its platform path (a class folder spelled with eight hex
// digits, "fs:/~0x0109e3c2/..."), replacing what stood there. The host keeps what serves the
// classes, so it must outlive env's use of them. Null with *error set when the fake is not
// attached or a placed file cannot be read or put on the device.
FsModel* AttachDevice(pelk::Host& host, devhost::DeviceEnvironment& env, std::string* error);

// A reset of the host's device (FsModel::Reset); nothing when the fake is not attached.
void ResetDevice(pelk::Host& host);

}  // namespace fsreserve

#endif
