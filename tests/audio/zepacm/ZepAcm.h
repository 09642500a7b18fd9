// The audio concurrency module: the controller (test object) and the two agent applets share
// these class IDs, events and entry points.
#pragma once

#include "Kiv.h"
#include "KivModGen.h"
#include "ZepExt.h"

namespace zepacm {

constexpr KivClsId kExtClass = 0x010754A7;
constexpr KivClsId kAgentAClass = 0x010754AA;
constexpr KivClsId kAgentBClass = 0x010754AB;
constexpr KivClsId kAppClass = 0x01075769;

// The controller-agent protocol.
constexpr KivEvent kEvtInit = 0x7020;
constexpr KivEvent kEvtStart = 0x7021;
constexpr KivEvent kEvtStartResumable = 0x7022;
constexpr KivEvent kEvtStop = 0x7023;
constexpr KivEvent kEvtShutdown = 0x7024;
constexpr KivEvent kEvtStarted = 0x7025;
constexpr KivEvent kEvtStopped = 0x7026;
constexpr KivEvent kEvtRefused = 0x7027;
constexpr KivEvent kEvtPreempted = 0x7028;
constexpr KivEvent kEvtFailure = 0x7029;
constexpr KivEvent kEvtResumed = 0x702A;
constexpr KivEvent kEvtCompleted = 0x702B;

}  // namespace zepacm

// The agent applets' class factory (agent side).
int TestACM_New(KivClsId cls, IShell* pIShell, IModule* pIModule, void** ppObj);
