// The serial ports (IPort, class 0x01001042), the random source (class 0x0100103C) and a PC
// partner in the same process, on one named port, that speaks the serial test protocol: it
// greets a new connection the device did not speak on first, answers "SIO:CONFIG:" and
// "SIO:OPENINCOMING:" command lines, takes the configuration named, lets the incoming port "Inc"
// open, and echoes "SIO:ECHO:" packets.
//
// Every line either side sends is recorded in the call log with the configuration the port had
// applied then (operations DeviceLine and PeerLine); every echo packet is checked (no CR, LF or
// NUL inside; no XON or XOFF when the partner runs software flow control) and each one breaking
// a rule is logged as BadPacket.
//
// Scenario `[serial]` (docs/scenarios.md): `absent` (port names that do not exist), `peer`
// (the partner's port, "" for none), `hears_flow` (the partner hears only commands written at
// that flow control), `ok` (the acceptance suffix, default ":OK"), `junk` (lines sent before
// each answer), `greet` (default true), `latency` (ms), `incoming` ("at_once", "pending",
// "never"), `incoming_ms`, `write_chunk` (largest write taken at once), `pending_ms` (how long a
// pending open or write waits), `lines` (partner lines at a phase of its protocol), `faults` on
// the operations below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FaultScript.h"
#include "Host.h"

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
// clang-format off
#define PELK_SERIAL_OPS(X)       \
  X(Create, result)              \
  X(Open, result | no_effect)    \
  X(OpenComplete, result)        \
  X(Close, result | no_effect)   \
  X(Read, result)                \
  X(Write, result | no_effect)   \
  X(Readable, none)              \
  X(Writeable, none)             \
  X(IOCtl, result | no_effect)   \
  X(GetLastError, result)        \
  X(Random, none)                \
  X(Answer, delay | drop)        \
  X(Echo, result | delay | drop) \
  X(DeviceLine, none)            \
  X(PeerLine, none)              \
  X(PartnerLine, result)         \
  X(BadPacket, none)
// clang-format on
PELK_KIT_OPS(SerialOp, PELK_SERIAL_OPS)

ServiceRegistration SerialRegistration();

namespace serial {

struct PeerSettings {
  std::string port = "USB2";  // "" : no partner at all
  int hearsFlow = -1;         // -1: hears commands at any configuration
  std::string ok = ":OK";
  std::vector<std::string> junk;
  bool greet = true;
  int64_t latencyMs = 30;
  std::string incoming = "at_once";  // "at_once", "pending" or "never"
  int64_t incomingMs = 2000;
  // Lines the partner sends at one phase of its protocol ("greet", "config", "incoming",
  // "echo"), in front of its own text there or in place of it. Each is armed as a rule of
  // PartnerLine (sub-key the phase, result its place here), so one never sent is reported.
  struct PhaseLine {
    std::string line;
    bool instead = false;
  };
  std::vector<PhaseLine> lines;
};

struct SerialState {
  int commandsHeard = 0;              // command lines the partner took
  int commandsWritten = 0;            // command lines the device wrote (heard or not)
  int echoes = 0;                     // echo packets the partner sent back
  int badPackets = 0;                 // packets that broke a byte rule
  std::vector<uint64_t> writeTimes;   // virtual time of each command line the device wrote
  std::vector<uint64_t> packetTimes;  // virtual time of each echo packet the device finished
  std::vector<std::string> triggers;  // trigger records given, as text
  int liveObjects = 0;                // port and random objects not yet released
};

SerialState* StateOf(Host& host);
PeerSettings* PeerOf(Host& host);
std::string CallsText(Host& host);

}  // namespace serial
}  // namespace pelk
