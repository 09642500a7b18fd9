// Fuzz target for the reader of zep.cfg: a file reads only when its first 24 bytes hold values
// the setters write, a damaged file is removed and reads as zeros, and the session number the
// Tests screen advances from what was read stays a session number.
#include <cstring>

#include "FrameFuzz.h"

using zepfuzz::Check;

namespace {

bool InRange(const ZepOptions& r) {
  return r.nLogFilter >= 0 && r.nLogFilter <= 1 && r.nRunOption >= 0 && r.nRunOption <= 2 &&
         r.nMode >= 0 && r.nMode <= 2 && r.nSessionNumber >= 0 && r.nSessionNumber <= 999 &&
         (r.nSessionMode == 0 || r.nSessionMode == 1 || r.nSessionMode == 4 ||
          r.nSessionMode == 5) &&
         r.nConfigured >= 0 && r.nConfigured <= 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;
  ZepApp* me = zepfuzz::NewApp();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  zepfuzz::PutFile("zep.cfg", bytes);
  ZepOptions rec{};
  const boolean read = ZepAppCfg_Read(me, &rec);
  if (read) {
    Check(size >= 24, "a file read holds the whole record");
    Check(InRange(rec), "a file read holds values the setters write");
    Check(zepfuzz::FileBytes("zep.cfg") == bytes, "reading leaves the file as it was");
  } else {
    const ZepOptions zero{};
    Check(std::memcmp(&rec, &zero, sizeof rec) == 0, "a damaged file reads as zeros");
    Check(!zepfuzz::FileBytes("zep.cfg"), "a damaged file is removed");
  }
  const int32_t session = ZepAppCfg_GetSessionNumber(me);
  Check(session >= 0 && session <= 999, "the session number is a session number");
  // The Tests screen's first run after a fresh start: the next session with the mode in memory.
  me->opts = rec;
  ZepAppCfg_SetSession(me, me->opts.nSessionMode, me->opts.nSessionNumber + 1);
  ZepOptions after{};
  Check(ZepAppCfg_Read(me, &after) && InRange(after), "the advanced session is stored in range");
  Check(zepfuzz::LiveBlocks() == 0, "nothing leaks");
  zepfuzz::FreeApp(me);
  return 0;
}
