// The camera fake: ICamera for the classes 0x01002013 and 0x0102C694-0x0102C696 (KivCamera.h).
//
// Conformant model of one camera, on the virtual clock; notifications always come from the loop,
// never inside the call that caused them (unless scripted):
//   modes READY, PREVIEW, SNAPSHOT, MOVIE; a new camera is READY, not paused, DAM off.
//   Parameters 1-7, 19, 20, 24, 26-28, 257 and every other value parameter are kept and read back:
//     media data (1) as given (the record's pointer and size; a NULL or empty file name or a NULL
//     buffer answers EBADPARM), sizes (4, 5; NULL or non-positive EBADPARM), mode (7, read-only:
//     mode and paused flag), DAM (19: on/off and its record; switching it while not READY answers
//     EBADSTATE and changes nothing), the multishot frame (27) and encoding (26) by index, the
//     multishot support (28, answers 1). An unknown parameter answers EUNSUPPORTED. A contrast
//     set (259) is applied in the background: it answers CAM_PENDING and its command-1
//     notification (DONE) follows 50 ms later.
//   Start 2 (preview) and 4 (movie; dwParam 1 a postcard): START, then a frame (status 5, 100 ms
//     apart) unless DAM is on; Pause(1) / Pause(0) give status 6 / 7 (no frames while paused);
//     Stop gives DONE in READY (a movie writes its file then). Start while not READY, a second
//     Pause or Resume, and Pause or Resume while READY or capturing answer EBADSTATE and change
//     nothing.
//   Start 3 (snapshot): START; 200 ms later the capture's DONE in READY; 100 ms after that the
//     encoding's DONE (command 4, the byte count as data) once the picture is written. With
//     deferred encoding (parameter 6 on) the encoding waits for EncodeSnapshot. GetFrame gives
//     the captured frame (encode size); during a preview or movie the current frame (display
//     size). Stop during a capture aborts it (status 4).
//   Start 3 with a KivMultishotParm {count, interval}: a negative count or interval answers
//     EBADPARM; START, then frame i (data i) every interval ms, then DONE in READY with the count
//     as data. Frames are read back by index (27) from 0 to the number taken, encoded by index
//     (26) in READY after the multishot; any other index answers EBADPARM. EncodeSnapshot after a
//     multishot answers EFAILED. Stop during a multishot aborts it (status 4).
//   Lists (13-15; p1 brings the mode in): sizes for snapshots 640x480, 320x240, 176x144, for
//     movies and previews 176x144, 128x96; display sizes 176x144, 128x96; frame rates 15 and
//     30 as 0x0002003C (15 for movies); each ended by 0, owned by the camera, the same memory on
//     every read. A CAM_PARM_FPS set is reported with a command-1 notification.
//   Pictures are JPEG files of a generated pattern at the encode size, or fill the given buffer
//   (status 10 when it is too small); movies are media description files ("pelk-media"). Both
//   are written through the sandbox (relative names are the calling module's folder), so a
//   file-system monitor sees them; a file that cannot be written gives status 12.
//
// Scenario `[camera]` (docs/scenarios.md): `dam_supported`, `frames_in_dam`, `no_frames`,
// `dam_value_read_back`, `dam_record_read_back`, `mode_read_back`, `read_back` (a value
// parameter that always reads back a value), `frame_ms`, `list_moves` (each list read gives a
// new copy), `fps_list`, `size_list`, `display_size_list`, `frame_size`, `pending_parms` (the
// parameters whose sets answer CAM_PENDING; default [259]), and `faults` on
// Create (sub-key: class in hex), RegisterNotify, SetParm / GetParm (sub-key: parameter id;
// SetParm result -1 applies the set and sends its command-1 completion), Start (sub-key: mode),
// Stop, Pause (sub-key "pause" / "resume"), GetFrame, EncodeSnapshot (result); Notify (sub-key:
// start, frame, done, pause, resume, encode, parm, abort; result: the status sent instead, delay,
// drop, in_call: sent inside the call that caused it), ForeignCamera and NullRecord (sub-key as
// Notify; any result: that notification names another camera / comes without a record),
// EncodeInStop (result: an encoding notification with that status inside the next Stop), Frames
// (sub-key: the mode; drop: a preview or movie that starts sends no frame; `no_frames = true` is
// this rule for every start).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FaultScript.h"
#include "Host.h"
#include "KivCamera.h"

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
// clang-format off
#define PELK_CAMERA_OPS(X)       \
  X(Create, result)              \
  X(RegisterNotify, result)      \
  X(SetParm, result | no_effect) \
  X(GetParm, result | output)    \
  X(Start, result)               \
  X(Stop, result)                \
  X(Pause, result)               \
  X(GetFrame, result)            \
  X(EncodeSnapshot, result)      \
  X(Notify, timing)              \
  X(ForeignCamera, result)       \
  X(NullRecord, result)          \
  X(EncodeInStop, result)        \
  X(Frames, drop)                \
  X(NotifyCommand, result)       \
  X(NotifySubCommand, result)    \
  X(NotifyData, result)
// clang-format on
PELK_KIT_OPS(CameraOp, PELK_CAMERA_OPS)

ServiceRegistration CameraRegistration();

namespace camera {

struct CameraConfig {
  bool damSupported = true;
  bool framesInDam = false;  // frames come even with DAM on
  std::optional<int> damValueReadBack;
  std::optional<std::pair<int32_t, int32_t>> damRecordReadBack;
  std::optional<int> modeReadBack;
  std::map<int16_t, intptr_t> readBack;    // value parameters that always read back this
  bool listMoves = false;                  // every list read hands out another copy
  std::vector<uint32_t> fpsList;           // the frame-rate list of every mode, when given
  std::vector<KivCameraSize> displayList;  // the display-size list of every mode, when given
  std::vector<KivCameraSize> sizeList;     // the picture-size list of every mode, when given
  std::optional<std::pair<int32_t, int32_t>> frameSize;  // preview and movie frames' size
  // Parameters whose sets answer CAM_PENDING and complete with a command-1 notification (the
  // camera applies them in the background); the contrast by default.
  std::set<int16_t> pendingParms{CAM_PARM_CONTRAST};
  int frameMs = 100;
  int captureMs = 200;
  int encodeMs = 100;
  int parmMs = 50;
};

// The configuration of the host's cameras (null when the fake is not attached).
CameraConfig* ConfigOf(Host& host);
// The calls made so far, one a line; "" when not attached.
std::string CallsText(Host& host);
// How many of the lists the cameras handed out were written into by the module.
int ListsWritten(Host& host);
// Cameras alive now.
int LiveCameras(Host& host);

}  // namespace camera
}  // namespace pelk
