// The PIM call history (pim_IRecordStore, class 0x0108AEEB; its utility class 0x0108BA63) and the
// helper applet without write privilege (class 0x0108D48B) that the call-history privilege test
// hands a record to.
//
// The store holds its records for the whole run, shared by every object. A write (add, remove)
// from an applet class without the write privilege is refused with EPRIVLEVEL; every class has it
// but those listed in `no_write` (the helper's by default).
//
// The helper, on 0x70C9, reads the clipboard items "NoPrivInstanceData" (20 bytes: the store's
// class, the class to answer, the test's record ID, a word of no value, the size of the next
// item) and "CallHistoryRecord" (that many bytes of record text, its zero included), tries to add
// the record as itself and posts 0x70CB to the class to answer: word 0 when the store refused the
// write for lack of privilege, 1 when it did not, 2 when the items were not as described.
//
// Scenario `[pim]`: `records` (texts in the store before the run: the user's own call log),
// `no_write` (classes without the write privilege), `enforce` (false: the store lets every class
// write, a port that does not check the privilege), `helper` ("answers", "never", "twice" or
// "late"), `helper_late_ms` (how late a late answer comes, default 12000); faults on AddRecord,
// Search and RemoveRecord (result) and HelperAnswer (result: the word the helper answers).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FaultScript.h"
#include "Host.h"

namespace pelk {

// The operations a test scripts faults on (kit::FaultScript<Op>) and the call log names.
#define PELK_PIM_OPS(X)            \
  X(AddRecord, result | no_effect) \
  X(Search, result) X(RemoveRecord, result | no_effect) X(HelperAnswer, result)
PELK_KIT_OPS(PimOp, PELK_PIM_OPS)

ServiceRegistration PimRegistration();

namespace pim {

constexpr KivClsId kHelperClass = 0x0108D48B;
constexpr uint16_t kEvtTryWrite = 0x70C9;
constexpr uint16_t kEvtAnswer = 0x70CB;

enum class HelperMode { kAnswers, kNever, kTwice, kLate };

struct PimState {
  std::vector<std::pair<uint32_t, std::string>> records;  // (ID, text), in the order added
  uint32_t nextId = 1;
  std::set<KivClsId> noWrite = {kHelperClass};
  bool enforce = true;
  HelperMode helper = HelperMode::kAnswers;
  uint64_t helperLateMs = 12000;
  int helperRequests = 0;  // 0x70C9 events the helper received
  int helperAnswers = 0;   // 0x70CB events it posted
};

// The state of the host's call history (null when the fake is not attached).
PimState* StateOf(Host& host);
// The calls made so far, one a line; "" when not attached.
std::string CallsText(Host& host);

}  // namespace pim
}  // namespace pelk
