// Fuzz target for the serial fake and its scripted PC partner: the first byte chooses an echo
// fault of the partner (none, each documented result, drop, delay), the rest is what the device
// writes to the partner's port, in lines (commands, echo packets of any length, anything). The
// fake never aborts or reads outside its buffers, and the port is released cleanly.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Host.h"
#include "KivPort.h"
#include "Scenario.h"
#include "SerialService.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "serial fake invariant broken: %s\n", what);
    abort();
  }
}

const char* const kFaults[] = {
    "",
    "{ op = \"Echo\", every = true, result = 1 }",
    "{ op = \"Echo\", every = true, result = 2 }",
    "{ op = \"Echo\", every = true, result = 3 }",
    "{ op = \"Echo\", every = true, result = 4 }",
    "{ op = \"Echo\", every = true, drop = true }",
    "{ op = \"Echo\", every = true, delay = 40 }",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  static const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("pelk-serial-fuzz-" + std::to_string(getpid()));
  pelk::Host::Options o;
  o.services = {pelk::SerialRegistration()};
  o.outDir = out;
  pelk::Host host(o);
  const char* fault = kFaults[data[0] % (sizeof kFaults / sizeof kFaults[0])];
  pelk::Scenario sc;
  pelk::ScenarioErrors errors;
  const std::string text = std::string("[serial]\npeer = \"PORT1\"\ngreet = false\nlatency = 5\n") +
                           (*fault ? std::string("faults = [") + fault + "]\n" : "");
  Check(sc.LoadText(text, (out / "s.toml").string(), errors), "the fault scenario reads");
  sc.Apply(host, errors);
  Check(errors.empty(), "the fault scenario applies");

  IPort* port = nullptr;
  Check(ISHELL_CreateInstance(host.shell(), KIVCLSID_SERIAL, &port) == SUCCESS && port,
        "a port is made");
  IPORT_Open(port, "PORT1");
  host.loop().AdvanceBy(100);
  const char* p = reinterpret_cast<const char*>(data) + 1;
  int32_t left = static_cast<int32_t>(size - 1);
  char buf[512];
  for (int round = 0; round < 64 && left > 0; ++round) {
    int32_t n = IPORT_Write(port, p, left);
    if (n > 0) {
      p += n;
      left -= n;
    }
    host.loop().AdvanceBy(50);
    while (IPORT_Read(port, buf, sizeof buf) > 0) {
    }
  }
  host.loop().AdvanceBy(1000);
  while (IPORT_Read(port, buf, sizeof buf) > 0) {
  }
  IPORT_Close(port);
  IPORT_Release(port);
  host.loop().AdvanceBy(100);
  Check(pelk::serial::StateOf(host)->liveObjects == 0, "every port is released");
  return 0;
}
