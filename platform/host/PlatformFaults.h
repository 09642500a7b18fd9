// Fault points of the platform itself, scripted by the `faults` key of [platform]: the shell's
// synchronous sends, the file manager and its files, displays, and event delivery to applets. The
// script reports under the name "platform" like any fake's.
#pragma once

#include "FaultScript.h"

namespace pelk {

// SendEvent (sub-key: the target class, "0x01033D5A"): `result` is what ISHELL_SendEvent (and
//   ISHELL_PostEventEx with flags 0) answers, and the event is not delivered.
// FileOpen (sub-key: the path as the module names it): `result` refuses the open (NULL) and sets
//   the manager's last error to result, 0 included (a refusal that leaves no error);
//   `no_effect` on a read-write open truncates the file to 0 bytes first.
// FileRead (sub-key: the path): `result` N delivers at most N bytes (a short read) and answers
//   what it delivered.
// FileSeek (sub-key: the path): `no_effect` answers success and does not move (a lost position);
//   `result` answers that and does not move.
// FileWrite (sub-key: the path): `result` N keeps at most N bytes and answers what it kept.
// FileManager (sub-key: the call, "Remove", "MkDir", "RmDir", "Rename", "Test", "GetInfo"):
//   `result` refuses the call with that answer and sets the last error to it, 0 included.
// DisplayClone: `result` is what IDISPLAY_Clone answers, and no clone is made.
// EarlyEvent (sub-key: the class): `result` E delivers event E (word 0, long 0) to the applet
//   right after its creation, before its EVT_APP_START.
// QueryInterface (sub-key: the interface id, "0x0101593A"): `result` is what QueryInterface of
//   any object on the kit's reference-counted base answers for that id, with a NULL out (0: a
//   success that hands out nothing).
#define PELK_PLATFORM_OPS(X)      \
  X(SendEvent, result)            \
  X(FileOpen, result | no_effect) \
  X(FileRead, result)             \
  X(FileSeek, result | no_effect) \
  X(FileWrite, result)            \
  X(FileManager, result)          \
  X(DisplayClone, result)         \
  X(EarlyEvent, result)           \
  X(QueryInterface, result)
PELK_KIT_OPS(PlatformOp, PELK_PLATFORM_OPS)

}  // namespace pelk
