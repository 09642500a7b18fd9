// Fuzz target for the reader of zep.pref: any file reads as a whole record or as none, an
// argument string read is one the file holds, nothing leaks, and a record read is saved and read
// back unchanged.
#include <cstring>
#include <string>

#include "FrameFuzz.h"

using zepfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  ZepApp* me = zepfuzz::NewApp();
  zepfuzz::PutFile("zep.pref", std::string(reinterpret_cast<const char*>(data), size));
  ZepPrefRecord rec{};
  const int r = ZepAppFrame_LoadPref(me, &rec);
  Check(r == 0 || r == 1, "the reader answers 0 or 1");
  if (r != 0) {
    Check(rec.pszArgs == nullptr, "a record that did not read has no argument string");
  } else {
    Check(size >= ZEP_PREF_SIZE, "a record read is 40 bytes at least");
    Check(!rec.bHasArgs == !rec.pszArgs, "the argument flag comes with its string");
    if (rec.pszArgs) {
      Check(std::strlen(rec.pszArgs) + ZEP_PREF_SIZE + 5 <= size, "the string is in the file");
    }
    // Saved and read back: the same run state.
    zepfuzz::RemoveFile("zep.pref");
    Check(ZepAppFrame_SavePref(me, &rec) == 0, "a record read can be saved");
    ZepPrefRecord back{};
    Check(ZepAppFrame_LoadPref(me, &back) == 0, "a record saved reads");
    Check(back.clsModule == rec.clsModule && back.nCurrent == rec.nCurrent &&
              back.dwReserved == rec.dwReserved && back.bRunAll == rec.bRunAll &&
              back.nListRepeat == rec.nListRepeat && back.nEntryRepeat == rec.nEntryRepeat &&
              back.nDone == rec.nDone && back.dwLogState == rec.dwLogState &&
              back.nRunFlags == rec.nRunFlags && back.clsFrame == rec.clsFrame &&
              back.bUserModeRestartDue == rec.bUserModeRestartDue,
          "the saved record reads back unchanged");
    Check(!back.pszArgs == !rec.pszArgs &&
              (!back.pszArgs || std::strcmp(back.pszArgs, rec.pszArgs) == 0),
          "the saved argument string reads back unchanged");
    FREEIF(back.pszArgs);
  }
  FREEIF(rec.pszArgs);
  Check(zepfuzz::LiveBlocks() == 0, "nothing leaks");
  zepfuzz::FreeApp(me);
  return 0;
}
