// Class registry: every ISHELL_CreateInstance goes through it. A class is served by a fake
// registered in C++ (the platform's services) or by a loaded module (from its manifest);
// a test can script a class's creation to fail with a given result.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "FaultScript.h"
#include "KivTypes.h"

namespace pelk {

// The registry's scripted operation: the creation of a class, the sub-key its ID ("0x0100102E").
#define PELK_CLASS_OPS(X) X(Create, result)
PELK_KIT_OPS(ClassOp, PELK_CLASS_OPS)
std::string ClassKey(KivClsId cls);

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
  void FailCreation(KivClsId cls, int result) {
    ClearFailure(cls);
    script_.FailEvery(ClassOp::kCreate, result).sub = ClassKey(cls);
  }
  void ClearFailure(KivClsId cls) { script_.Clear(ClassOp::kCreate, ClassKey(cls)); }
  // Creation faults (the n-th creation of a class, several, every one).
  kit::FaultScript<ClassOp>& script() { return script_; }

  // Creates an object: a scripted failure first, then the fakes, then the module classes.
  int Create(KivClsId cls, void** out);
  // The result a scripted failure answers for a creation or a start of cls (counted as fired),
  // or none.
  std::optional<int> ScriptedFailure(KivClsId cls);
  // Whether the class can be created at all (ISHELL_QueryClass).
  bool Exists(KivClsId cls) const;

  const std::vector<CreateRecord>& log() const { return log_; }
  void ForgetRecords() { std::vector<CreateRecord>().swap(log_); }

 private:
  Host& host_;
  std::map<KivClsId, Factory> fakes_;
  kit::FaultScript<ClassOp> script_;
  std::vector<CreateRecord> log_;
};

}  // namespace pelk
