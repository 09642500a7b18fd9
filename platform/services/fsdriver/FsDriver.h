// The outside driver of the file-system privilege helper (the file-system test module's frame
// applet, which lies outside the suite): applets of classes 0x01075783 (kernel mode) and
// 0x01075781 (user mode) in a module "zepfs", whose folder fs:/mod/zepfs holds zepfs.mif and the
// code file zepfs.dll. A run of the helper module (pelksim run zepfsnopl) starts the driver. The
// device's fifteen media content folders exist once the driver has run.
//
// The driver runs a script of helper runs one after the other. For each it prepares the paths
// (below each path P the folder P"testdir/" holding "test.txt", and "test1.txt" too in
// "fs:/shared/"), puts the item "TestData" on the clipboard (its log as a 4-byte pointer, the path
// count, 64-byte path slots, 776 bytes), sends 0x70C9 with the run's mode to the helper class,
// and records every 0x70CB it receives with its time. The log it hands over is a forwarder to its
// own module log "zepfs.zep", placed at a 32-bit address (the item holds 4 bytes); every call
// through it is counted, and one after the driver closed is answered EFAILED and counted apart.
//
// When a run's window has passed, the driver writes its own case "Helper protocol" (group
// "Driver", numbered by run) into its log: the replies with their times (ms after the 0x70C9),
// then a level-2 line for each thing not as expected (the replies, a reply to another class
// than the running driver, calls through the log after the driver closed, a helper still
// running) and a last line with the case's verdict. A run the driver closed in re-starts the
// driver at the window's end to write that case.
//
// Scenario `[fsdriver]`: `driver` (the class that runs the script) and `runs` (the script; see
// docs/scenarios.md). It takes no `faults`: the driver's own operations (Run, Reply, Abandon,
// Close, Item) are only written to its call log.
// Scenario `[fsrights]`: the file manager's rights: `classes` (rights per class),
// `stale_last_error`, and `faults` on Read, Write, Access (sub-key a path prefix; result: the code
// the access answers, 0 allowing it) and ShortWrite (sub-key a path prefix; result: bytes kept).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FaultScript.h"
#include "Host.h"

namespace pelk {

ServiceRegistration FsDriverRegistration();

namespace fsdriver {

// What the driver's call log names: its helper runs, the replies, abandons, closes and items.
// The driver is the test, not a port: nothing of it is scripted.
// clang-format off
#define PELK_FSDRIVER_OPS(X) \
  X(Run, none)               \
  X(Reply, none)             \
  X(Abandon, none)           \
  X(Close, none)             \
  X(Item, none)
// clang-format on
PELK_KIT_OPS(DriverOp, PELK_FSDRIVER_OPS)

// The file manager's rights (`[fsrights] faults`, kit::FaultScript<RightsOp>); each sub-key is a
// path prefix, the longest that matches deciding.
// clang-format off
#define PELK_FSRIGHTS_OPS(X) \
  X(Read, result)            \
  X(Write, result)           \
  X(Access, result)          \
  X(ShortWrite, result)
// clang-format on
PELK_KIT_OPS(RightsOp, PELK_FSRIGHTS_OPS)

constexpr KivClsId kKernelDriver = 0x01075783;
constexpr KivClsId kUserDriver = 0x01075781;
constexpr KivEvent kEvtRun = 0x70C9;
constexpr KivEvent kEvtAbandon = 0x70CA;
constexpr KivEvent kEvtReply = 0x70CB;
constexpr int kItemSize = 776;
constexpr int kSlotSize = 64;

struct Reply {
  KivClsId to = 0;
  uint16_t wp = 0;
  uint32_t dwp = 0;
  uint64_t atMs = 0;  // after the run's 0x70C9
  bool operator==(const Reply& o) const { return wp == o.wp && dwp == o.dwp && atMs == o.atMs; }
};

// One helper run of the driver's script.
struct HelperRun {
  uint16_t mode = 0;
  KivClsId helper = 0x01013E1E;
  std::vector<std::string> paths;
  int count = -1;            // the item's path count (-1: the number of paths)
  bool nullLog = false;      // the item's log pointer is 0
  bool noItem = false;       // no "TestData" on the clipboard (the clipboard is cleared)
  int unterminated = -1;     // this slot is written full, without a terminator
  int itemSize = kItemSize;  // the bytes put on the clipboard (the first ones of the item)
  int64_t abandonAt = -1;    // ms after the 0x70C9: the driver sends 0x70CA
  int64_t closeAt = -1;      // ms after the 0x70C9: the driver closes
  uint64_t windowMs = 3000;
  std::optional<std::vector<Reply>> expect;  // the replies it must get (default: from the above)
  // The replies a conformant helper sends for this run.
  std::vector<Reply> Expected() const;
};

struct RunRecord {
  uint64_t startMs = 0;
  bool sent = false;  // the 0x70C9 was delivered
  std::vector<Reply> replies;
  uint64_t logCalls = 0;    // calls through the item's log pointer during the run
  uint64_t staleCalls = 0;  // of them, after the driver closed
  bool helperRunningAtEnd = false;
  bool reported = false;
};

struct DriverState {
  KivClsId driver = kKernelDriver;
  std::vector<HelperRun> script;
  std::vector<RunRecord> records;
  uint64_t staleCalls = 0;  // every call through the log after the driver closed
  uint64_t logCalls = 0;
};

// The three conformant runs a run without a script makes: "No PrivLevel" as 0x01013E1E on the
// shared folder, its own folder, its zero-padded spelling and the driver's folder; "PrivLevel" as
// 0x01013E1D on the shared, the system and the driver's folder; the access-restricted run as
// 0x0103EB8B.
std::vector<HelperRun> DefaultScript();

// The driver's state in a host (null when the fake is not attached).
DriverState* StateOf(Host& host);

}  // namespace fsdriver
}  // namespace pelk
