// The sound object, the vocoder and the call manager fakes (platform/include/KivSound.h and
// KivAudioResource.h), each arbitrated through the audio resource (AudioResource.h).
//
// Sound object (class 0x01074F54; ISOUND queried from it): a tone, a frequency tone or a
// vibration takes the resource and reports type-0 statuses from the loop: 1 when it starts, 2
// after its duration, 3 when the resource is refused at the start, 4 when it is taken away. A stop
// ends it silently and gives the resource back. Scenario `[sound]`: `faults` on Create (result),
// PlayTone, PlayFreqTone, Vibrate (any result: the call is ignored), Notify (sub-key start, done,
// refused, aborted; drop, delay, or result: the status sent instead), CallbackType (same
// sub-keys; result: the callback type sent instead of 0).
//
// Vocoder (class 0x01074F53; interface 0x0100200A queried from it): Configure keeps the record
// and answers 0; starting the in or out stream takes the resource (a refusal answers EITEMBUSY);
// while both streams run, the have-data callback comes every 20 ms with one frame; a frame read
// gives up to 34 bytes, a write takes any; the timed operation (slot 14) holds the resource for
// its duration. Scenario `[vocoder]`: `frame_ms` (have-data period), `faults` on Create,
// Configure, InStart, OutStart, InRead, OutWrite, PlayTimed (result), HaveData (drop: no
// callbacks at all).
//
// Call manager (class 0x0107CAEC): slot 6 places a call (kind 1 and a number give a call object,
// answering 0); the call's slot 7 ends it with 0 (26 once ended). It answers IParameters1 and
// IResourceState (not arbitrated). Scenario `[call]`: `end_result` (what ending answers), `faults`
// on Create, Originate, End (result); Dropped (the last release of a call) is logged only.
#pragma once

#include <string>

#include "FaultScript.h"
#include "Host.h"

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
#define PELK_SOUND_OPS(X) \
  X(Create, result)       \
  X(RegisterNotify, none) \
  X(PlayTone, result)     \
  X(PlayFreqTone, result) \
  X(Vibrate, result) X(Stop, none) X(Notify, result | delay | drop) X(CallbackType, result)
PELK_KIT_OPS(SoundOp, PELK_SOUND_OPS)

#define PELK_VOCODER_OPS(X) \
  X(Create, result)         \
  X(Configure, result)      \
  X(InStart, result)        \
  X(InStop, none)           \
  X(OutStart, result)       \
  X(OutStop, none) X(InRead, result) X(OutWrite, result) X(PlayTimed, result) X(HaveData, drop)
PELK_KIT_OPS(VocoderOp, PELK_VOCODER_OPS)

#define PELK_CALL_OPS(X) X(Create, result) X(Originate, result) X(End, result) X(Dropped, none)
PELK_KIT_OPS(CallOp, PELK_CALL_OPS)

ServiceRegistration SoundRegistration();
ServiceRegistration VocoderRegistration();
ServiceRegistration CallRegistration();

}  // namespace pelk
