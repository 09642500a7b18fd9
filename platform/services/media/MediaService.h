// The media fake: IMedia for every handler class of KivMedia.h, the MIME table that names them,
// the media utility (IMediaUtil, 0x0100550D) and the file-system service (IFileSystem2,
// 0x01072401) the media tests read whole files with.
//
// Media files are description files in our own text format, played on the virtual clock:
//
//   pelk-media                first line, always
//   duration_ms 10000         playing time (default 10000)
//   audio 1                   has sound (default 1)
//   video 0                   has pictures (default 0)
//   frame 176 144             picture size (default 176 x 144)
//   fps 10                    pictures a second (default 10)
//   sample_rate 16000         samples a second (default 16000)
//
// Values outside their ranges (kMax... below; audio and video 0 or 1) make the file no
// description.
//
// Recordings are written in the same format (duration_ms: the time recorded, pauses excluded).
// Data that is not a description (a zero-filled buffer, another file) does not play: Play answers
// EFAILED. A source object plays for 10 s at the rate of its PCM format record, or the handler's
// rate (MP3 44100, AAC 32000, WMA 44100, others 16000).
//
// Conformant model of one media object:
//   states IDLE (no data), READY (data set), PLAY, RECORD, PLAY_PAUSE, RECORD_PAUSE; every call
//   in a state that does not take it answers EBADSTATE (13).
//   MM_PARM_MEDIA_DATA: only in IDLE; a NULL or empty file name, a NULL buffer or a NULL source is
//     refused with EBADPARM; other names are opened at Play (Record: created), where a folder or a
//     missing file answers EFILENOEXISTS (257). RegisterNotify: EBADSTATE in IDLE.
//   Play (READY): START, a tick (status 5) every tick time (1000 ms), DONE at the end; Stop in
//     PLAY, RECORD or a pause state: DONE at once (from the loop), state READY.
//   Pause / Resume: status 9 / 11 with the position (ms, dwSize 4); Seek (PLAY or PLAY_PAUSE):
//   status
//     7 then 11 with the new position; GetTotalTime (READY only): command 6, status 2, the total.
//   Record (READY, a file name): the file is written through the sandbox when the recording ends
//     (created and written at once, so a watcher sees both together).
//   Every parameter is kept and read back; MM_PARM_NOTES below 0 answers EFAILED.
//   Frames (status 17) only while the frame callback is on; AudioSync (status 18) every period
//     (250 ms) while it is on, samples = rate x time played.
//   Channel share: a media that starts playing aborts every other playing media unless both have
//     channel share on.
//   Notifications always come from the event loop, never inside the call that caused them.
//
// Scenario `[media]`: `set_checks_file` (boolean: a folder or missing file is refused when the
// data is set, not at Play), `frames_while_off` (boolean: frames come whatever the callback),
// `faults` on these operations (sub-keys in brackets):
//   Create [class as 0x%08x], RegisterNotify, SetMediaParm [parameter], GetMediaParm [parameter],
//   Play, Record, Stop, Seek, Pause, Resume, GetTotalTime, GetState   result: answered instead
//                                      (SetMediaParm/GetMediaParm -2: done, and notified later)
//   StateChanging                      any result: GetState reports the state as changing
//   Notify [start, tick, done, abort, pause, resume, seek, totaltime, frame, audiosync, setparm,
//           getparm]
//                                      drop, delay, in_call (inside the call), result N (N times)
//   Status [the same names]            result: the notification carries this status instead
//   NotifyClass [names]                result: the notification names this class
//   NotifyMedia [names]                any result: the notification names another media object
//   NotifyCommand, NotifySubCommand, NotifyData [names]
//                                      result: the command, sub-command or data (pCmdData, the
//                                      value it carries; 0 a NULL pointer) the notification
//                                      carries instead
//   NullRecord [names]                 any result: the notification function gets NULL
//   TotalTime                          result: the total time reported
//   Volume                             result: the volume read back
//   Samples                            result: the samples an AudioSync record reports
//   AudioSyncNull                      any result: the AudioSync notification carries no record
//   CreateMedia, EncodeMedia           result: answered instead (media utility)
//   EncodeStatus, EncodeClass          result: the encode's result record holds this
//   Stat, Open, Read                   result: answered instead (file-system service)
//   RecordedMs                         result: the length a recording is written with
#pragma once

#include <string>

#include "FaultScript.h"
#include "Host.h"

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
// clang-format off
#define PELK_MEDIA_OPS(X)             \
  X(Create, result)                   \
  X(RegisterNotify, result)           \
  X(SetMediaParm, result | no_effect) \
  X(GetMediaParm, result)             \
  X(Play, result | no_effect)         \
  X(Record, result | no_effect)       \
  X(Stop, result | no_effect)         \
  X(Seek, result | no_effect)         \
  X(Pause, result | no_effect)        \
  X(Resume, result | no_effect)       \
  X(GetTotalTime, result)             \
  X(GetState, result)                 \
  X(StateChanging, result)            \
  X(Notify, timing)                   \
  X(Status, result)                   \
  X(NotifyClass, result)              \
  X(NotifyMedia, result)              \
  X(NotifyCommand, result)            \
  X(NotifySubCommand, result)         \
  X(NotifyData, result)               \
  X(NullRecord, result)               \
  X(TotalTime, result)                \
  X(Volume, result)                   \
  X(Samples, result)                  \
  X(AudioSyncNull, result)            \
  X(CreateMedia, result)              \
  X(EncodeMedia, result)              \
  X(EncodeStatus, result)             \
  X(EncodeClass, result)              \
  X(Stat, result)                     \
  X(Open, result)                     \
  X(Read, result)                     \
  X(RecordedMs, result)
// clang-format on
PELK_KIT_OPS(MediaOp, PELK_MEDIA_OPS)

ServiceRegistration MediaRegistration();

namespace media {

struct Description {
  uint32_t durationMs = 10000;
  bool audio = true;
  bool video = false;
  int width = 176;
  int height = 144;
  int fps = 10;
  uint32_t sampleRate = 16000;
};

// The largest value of each key (every smallest is 0); fps 0 plays at the default 10.
constexpr long kMaxDurationMs = 2147483647;  // about 24.8 days
constexpr long kMaxFrameSide = 65535;
constexpr long kMaxFps = 1000;
constexpr long kMaxSampleRate = 1000000;

// Reads a description; false when the bytes are not one (a value outside its key's range, too).
bool ParseDescription(const std::string& bytes, Description* out);
std::string FormatDescription(const Description& d);

// The calls made so far, one a line; "" when the fake is not attached.
std::string CallsText(Host& host);

}  // namespace media
}  // namespace pelk
