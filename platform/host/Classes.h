// Class registry: every ISHELL_CreateInstance goes through it. A class is served by a fake
// registered in C++ (the platform's services) or by a loaded module (from its manifest);
// a test can script a class's creation to fail with a given result.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "KivTypes.h"

namespace pelk {

class Host;

// Creates one object of the class into *out and answers a platform result code.
using Factory = std::function<int(KivClsId cls, void** out)>;

struct CreateRecord {
  uint64_t timeMs;
  KivClsId cls;
  int result;
};

class ClassRegistry {
 public:
  explicit ClassRegistry(Host& host) : host_(host) {}

  void Register(KivClsId cls, Factory factory) { fakes_[cls] = std::move(factory); }
  void Unregister(KivClsId cls) { fakes_.erase(cls); }
  bool HasFake(KivClsId cls) const { return fakes_.count(cls) != 0; }

  // Scripted creation failure: every creation of cls answers result (ECLASSNOTSUPPORT, ...).
  void FailCreation(KivClsId cls, int result) { failures_[cls] = result; }
  void ClearFailure(KivClsId cls) { failures_.erase(cls); }

  // Creates an object: a scripted failure first, then the fakes, then the module classes.
  int Create(KivClsId cls, void** out);
  // Whether the class can be created at all (ISHELL_QueryClass).
  bool Exists(KivClsId cls) const;

  const std::vector<CreateRecord>& log() const { return log_; }

 private:
  Host& host_;
  std::map<KivClsId, Factory> fakes_;
  std::map<KivClsId, int> failures_;
  std::vector<CreateRecord> log_;
};

}  // namespace pelk
