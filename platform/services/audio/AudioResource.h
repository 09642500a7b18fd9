// The audio resource the audio fakes share (model in platform/include/KivAudioResource.h), and
// the scenario section [audio] that scripts it.
//
// Each audio object of a fake (media, camera, sound, vocoder) joins as a Client and answers
// IParameters1 and IResourceState through QueryInterface (QueryInterface below). It calls Acquire
// when its operation starts and Release when it ends; a holder that loses the resource is told
// through the preempt function it gave to Acquire, and the fake then sends its abort notification.
// Objects whose priority was never set are not arbitrated (Acquire answers kFree).
//
// Knobs ([audio]): `mixing` (every start is granted: objects play together), `refuse_at_start`
// (a start against any holder is refused, whatever the priorities), `genuine_failure`
// (GetFailure reports a failure), `no_signal` (a registered signal is never set), `silence` (the
// audio objects send no notification at all), and `faults` on Set and Get (sub-key: the
// parameter in hex; result), ReadBack (result: the priority value Get reads back), GetFailure,
// RegisterSignal, Parameters and ResourceState (result: the QueryInterface answer), Acquire
// (result 1: refused, 2: granted without preempting).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "FaultScript.h"
#include "Host.h"

namespace pelk {

ServiceRegistration AudioRegistration();

namespace audio {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
#define PELK_AUDIO_OPS(X)   \
  X(Set, result)            \
  X(Get, result)            \
  X(ReadBack, result)       \
  X(GetFailure, result)     \
  X(RegisterSignal, result) \
  X(Parameters, result)     \
  X(ResourceState, result) X(Acquire, result) X(Release, none) X(SignalSet, none)
PELK_KIT_OPS(AudioOp, PELK_AUDIO_OPS)

struct Client;

enum class Grant { kFree, kGranted, kRefused };

// A client for an object of the given kind ("media", "camera", "sound", ...) and class; null
// when the audio service is not attached to the host.
std::shared_ptr<Client> Join(Host& host, const std::string& kind, KivClsId cls);
// The object is gone: its hold and its signal are dropped.
void Leave(const std::shared_ptr<Client>& c);
// Whether the client's object is arbitrated (its priority was set).
bool Arbitrated(const std::shared_ptr<Client>& c);
// The start of an operation. preempt runs (inside a later Acquire of another client) when the
// resource is taken away.
Grant Acquire(const std::shared_ptr<Client>& c, std::function<void()> preempt);
// The operation ended: the resource goes back; waiting signals are set once nobody holds it.
void Release(const std::shared_ptr<Client>& c);
// Whether audio objects must send no notifications.
bool Silenced(const std::shared_ptr<Client>& c);
// IParameters1 and IResourceState of the client's object: SUCCESS and a new interface, or
// ECLASSNOTSUPPORT (for any other id, or without a client).
int QueryInterface(const std::shared_ptr<Client>& c, KivClsId id, void** out);

// The calls made so far, one a line.
std::string CallsText(Host& host);

}  // namespace audio
}  // namespace pelk
