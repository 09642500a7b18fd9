// Test-only shell for the widget kit's tests: device encoding, a resume queue run on demand,
// resource images and object creation, each recorded for assertions.
#pragma once

#include <deque>
#include <map>
#include <vector>

#include "KivShell.h"

namespace kivtest {

// A reference-counted object with the three base operations, standing for any platform object.
// A reference-counted object standing for a platform object. Font classes answer the font
// operations (metrics below); the URL utility class parses schemes and joins base and relative.
struct FakeObject {
  const void* pvt;
  int refs = 1;
  KivClsId cls = 0;
  int ascent = 10, descent = 3, blankWidth = 4;
  explicit FakeObject(KivClsId c = 0);
};

class FakeShell {
 public:
  FakeShell();
  ~FakeShell();
  IShell* shell() { return reinterpret_cast<IShell*>(&iface_); }

  // Runs the resumed callbacks in order (also those resumed while running); answers how many.
  int RunResumed();
  size_t PendingResumes() const { return resumed_.size(); }

  uint16_t encoding = 0;
  int refs = 1;
  int loadImageCalls = 0;
  bool failImages = false;
  std::vector<KivClsId> creatable;  // classes CreateInstance makes
  std::vector<FakeObject*> created;
  std::vector<FakeObject*> images;

 private:
  struct Iface {
    const IShellVtbl* pvt;
    FakeShell* self;
  } iface_;
  IShellVtbl vt_{};
  std::deque<KivCallback*> resumed_;
  static void CancelResume(KivCallback* pcb);
  friend struct ShellOps;
};

}  // namespace kivtest
