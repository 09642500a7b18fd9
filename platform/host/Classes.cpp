// The class registry.
#include "Classes.h"

#include "Host.h"
#include "Loader.h"

namespace pelk {

int ClassRegistry::Create(KivClsId cls, void** out) {
  if (!out) return EBADPARM;
  *out = nullptr;
  int r;
  auto f = failures_.find(cls);
  if (f != failures_.end()) {
    r = f->second;
  } else if (auto it = fakes_.find(cls); it != fakes_.end()) {
    r = it->second(cls, out);
  } else {
    r = host_.loader().CreateInstance(cls, out);
  }
  if (r != SUCCESS) *out = nullptr;
  log_.push_back(CreateRecord{host_.loop().Now(), cls, r});
  return r;
}

bool ClassRegistry::Exists(KivClsId cls) const {
  if (failures_.count(cls)) return false;
  return fakes_.count(cls) || host_.loader().Serves(cls);
}

}  // namespace pelk
