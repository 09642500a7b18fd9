// The host's helper table for linked product code.
#include "LinkedHost.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Host.h"
#include "Ledger.h"

// Code linked into a test reads the helper table through gpKivHelper; a library of the product
// linked beside (the module glue) may define it too, and then its definition is the one used.
__attribute__((weak)) KivHelperTable* gpKivHelper = nullptr;

namespace pelk {
namespace {

// The process's host, with an output folder of its own that goes with it.
struct Shared {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / "pelk-linked" / std::to_string(getpid());
  std::unique_ptr<Host> host;
  Shared() {
    std::filesystem::remove_all(dir);
    Host::Options o;
    o.outDir = dir;
    host = std::make_unique<Host>(std::move(o));
  }
  ~Shared() {
    host.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Host& SharedHost() {
  static Shared shared;
  return *shared.host;
}

// The message of a debug print: the text after "*dbgprintf-N* FILE:LINE ".
std::string Message(const std::string& text) {
  if (text.rfind("*dbgprintf-", 0) != 0) return text;
  size_t at = text.find(' ');
  at = at == std::string::npos ? at : text.find(' ', at + 1);
  return at == std::string::npos ? "" : text.substr(at + 1);
}

}  // namespace

LinkedHost::LinkedHost() : LinkedHost(SharedHost()) {}

LinkedHost::LinkedHost(Host& host)
    : host_(&host),
      previousHost_(host_->MakeCurrent()),
      table_(host_->helper()),
      previous_(gpKivHelper),
      firstSerial_(host_->ledger().LastSerial()),
      firstDebug_(host_->debugLines().size()),
      firstFault_(host_->ledger().faults().size()) {
  gpKivHelper = table_;
}

LinkedHost::~LinkedHost() {
  FailAllocAt(0);
  FailAllAllocs(false);
  SetLargestBlock(0);
  for (const Block& b : host_->ledger().LiveAll()) {
    if (b.module.empty() && b.serial > firstSerial_) host_->ledger().Release(b.ptr);
  }
  const std::vector<std::string>& faults = host_->ledger().faults();
  if (faults.size() > firstFault_) {
    std::fprintf(stderr, "linked code: %s\n", faults[firstFault_].c_str());
    std::abort();
  }
  // What the linked code printed goes with the object (a fuzz target makes one per input).
  host_->EndRun();
  host_->BeginRun();
  gpKivHelper = previous_;
  if (previousHost_) previousHost_->MakeCurrent();
}

int LinkedHost::LiveBlocks() const {
  int n = 0;
  for (const Block& b : host_->ledger().LiveAll()) n += b.module.empty() && b.serial > firstSerial_;
  return n;
}

void LinkedHost::FailAllocAt(int n) {
  host_->ledger().FailNthAllocation("", n > 0 ? static_cast<uint64_t>(n) : 0);
}

void LinkedHost::FailAllAllocs(bool on) {
  kit::FaultScript<LedgerOp>& script = host_->ledger().script();
  script.Clear(LedgerOp::kAllocate, LedgerModuleKey(""));
  if (on) script.FailEvery(LedgerOp::kAllocate, 0).sub = LedgerModuleKey("");
}

void LinkedHost::SetLargestBlock(size_t bytes) { host_->ledger().SetLargestBlock(bytes); }

const char* LinkedHost::TagOf(const void* block) const {
  const Block* b = host_->ledger().Find(block);
  return b ? b->file.c_str() : "";
}

std::vector<std::string> LinkedHost::DebugMessages() const {
  std::vector<std::string> out;
  const std::vector<DebugLine>& lines = host_->debugLines();
  for (size_t i = firstDebug_; i < lines.size(); ++i) out.push_back(Message(lines[i].text));
  return out;
}

void LinkedHost::ClearDebug() { firstDebug_ = host_->debugLines().size(); }

}  // namespace pelk
