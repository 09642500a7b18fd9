// The network object (INETWORK, class 0x01039270): linger time, event handlers and the QoS
// query. Every object shares one state per host: the linger time last set, the registered
// (event, user data) handlers, and the answer of IsQoSAware.
//
// Scenario `[network]`: `qos_aware` (boolean, default true: what IsQoSAware reports); faults on
// SetLinger, OnEvent (sub-key "register" or "deregister") and IsQoSAware (result).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "FaultScript.h"
#include "Host.h"
#include "KivNetwork.h"

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
#define PELK_NETWORK_OPS(X) X(SetLinger, result) X(OnEvent, result) X(IsQoSAware, result)
PELK_KIT_OPS(NetworkOp, PELK_NETWORK_OPS)

ServiceRegistration NetworkRegistration();

namespace network {

struct NetworkState {
  bool qosAware = true;
  int lingerSecs = -1;  // -1: never set
  std::map<std::pair<int, void*>, PFNNETWORKEVENT> handlers;
};

// The state of the host's network objects (null when the fake is not attached).
NetworkState* StateOf(Host& host);
// The calls made so far, one a line ("TIME OP ARGS -> RESULT"); "" when not attached.
std::string CallsText(Host& host);

}  // namespace network
}  // namespace pelk
