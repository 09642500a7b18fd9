// Fuzz target for what a child reads and what its parent reads back: the child's job file and
// the wire. Any bytes are read or refused, never crash; a job that is read writes back as a job
// that reads the same, and every wire message read writes back as the same line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Suite.h"
#include "Wire.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "child job invariant broken: %s\n", what);
    std::abort();
  }
}

void CheckJob(const std::string& text) {
  pelk::RunJob job;
  bool registration = false, hasScenarios = false;
  std::vector<std::string> scenarios;
  std::string error;
  if (!pelk::DecodeChildJob(text, &job, &registration, &scenarios, &hasScenarios, &error)) {
    Check(!error.empty(), "a refused job says why");
    return;
  }
  // The scenarios are written from the parent's list: give the job no list, and compare the
  // rest of what it says.
  const std::string again = pelk::EncodeChildJob(job, registration);
  pelk::RunJob job2;
  bool registration2 = false, hasScenarios2 = false;
  std::vector<std::string> scenarios2;
  Check(pelk::DecodeChildJob(again, &job2, &registration2, &scenarios2, &hasScenarios2, &error),
        "a job written back reads again");
  Check(pelk::EncodeChildJob(job2, registration2) == again, "a job reads back the same");
  Check(registration2 == registration, "the mode reads back");
}

void CheckWire(const std::string& data) {
  for (const pelk::wire::Message& m : pelk::wire::DecodeAll(data)) {
    const std::string line = pelk::wire::Encode(m);
    pelk::wire::Message back;
    Check(pelk::wire::Decode(line.substr(0, line.size() - 1), &back), "a message read writes back");
    Check(pelk::wire::Encode(back) == line, "a message reads back the same");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckJob(text);
  CheckWire(text);
  return 0;
}
