// The class registry.
#include "Classes.h"

#include <cstdio>

#include "Host.h"
#include "Loader.h"

namespace pelk {

// Creates objects by class ID and logs the results. A creation asks the fault script first, then
// the registered fakes, then the loader's modules, so a scripted result hides both sources.
std::string ClassKey(KivClsId cls) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(cls));
  return buf;
}

int ClassRegistry::Create(KivClsId cls, void** out) {
  if (!out) return EBADPARM;
  *out = nullptr;
  int r;
  if (auto f = script_.Result(ClassOp::kCreate, ClassKey(cls))) {
    r = static_cast<int>(*f);
  } else if (auto it = fakes_.find(cls); it != fakes_.end()) {
    r = it->second(cls, out);
  } else {
    r = host_.loader().CreateInstance(cls, out);
  }
  // A factory may store a pointer and still fail; with this, a failed creation answers null.
  if (r != SUCCESS) *out = nullptr;
  log_.push_back(CreateRecord{host_.loop().Now(), cls, r});
  return r;
}

// Creates nothing: a scripted hit is logged like a failed creation, a miss leaves no record.
std::optional<int> ClassRegistry::ScriptedFailure(KivClsId cls) {
  if (auto f = script_.Result(ClassOp::kCreate, ClassKey(cls))) {
    log_.push_back(CreateRecord{host_.loop().Now(), cls, static_cast<int>(*f)});
    return static_cast<int>(*f);
  }
  return std::nullopt;
}

bool ClassRegistry::Exists(KivClsId cls) const {
  // A class scripted to fail its creation is not there to be asked for either.
  if (script_.Armed(ClassOp::kCreate, ClassKey(cls),
                    static_cast<unsigned>(kit::FaultKind::kResult)))
    return false;
  return fakes_.count(cls) || host_.loader().Serves(cls);
}

}  // namespace pelk
