// The host: construction and teardown of the stand-in platform.
#include "Host.h"

#include <optional>
#include <set>

#include "Applets.h"
#include "CallLog.h"
#include "Classes.h"
#include "FaultScript.h"
#include "Files.h"
#include "Ledger.h"
#include "Loader.h"
#include "LogComponent.h"
#include "Notifications.h"
#include "QueryGate.h"
#include "Shell.h"
#include "screen/Screen.h"

namespace pelk {
namespace {
// Builds the platform that modules run on, reports on its scripted faults, and drops the records
// of finished runs. The constructor makes the host current, creates the core parts, attaches the
// fakes and only then scans for modules; the destructor closes applets before unloading their
// code. AddService collects each fault script and call log in one list, which the fault reports,
// the log writer and BeginRun walk. Hosts can nest: each remembers the host that was current
// before it and restores it at the end.
Host* g_current = nullptr;

// QueryInterface of every object on the kit's base asks the current host's platform script
// (QueryInterface:ID) first.
std::optional<int> ScriptedQueryRefusal(uint32_t id) {
  Host* h = Host::Current();
  // An empty answer lets the query go on as usual. Without a host or any rule it is given at once,
  // before a class key is made.
  if (!h || h->platformFaults().rules().empty()) return std::nullopt;
  std::optional<int64_t> r = h->platformFaults().Result(PlatformOp::kQueryInterface, ClassKey(id));
  if (!r) return std::nullopt;
  return static_cast<int>(*r);
}
}  // namespace

Host* Host::Current() { return g_current; }

// Leaves previous_ alone; to undo the switch, the caller makes the answered host current again, if
// it is not null.
Host* Host::MakeCurrent() {
  Host* was = g_current;
  g_current = this;
  return was;
}

// A zero seed becomes 1 because a xorshift state of zero never leaves zero. The seed is read from
// opts_, which is declared before rng_ and so already filled; opts has been moved from.
Host::Host(Options opts) : opts_(std::move(opts)), rng_(opts_.seed ? opts_.seed : 1) {
  previous_ = g_current;
  // Set before anything else is built, so that code run during construction, such as a fake's
  // attach, finds this host through Current().
  g_current = this;
  if (opts_.outDir.empty()) opts_.outDir = "out";
  // Opening a stream does not create folders, so the output folder must exist before debug.txt is
  // opened.
  std::filesystem::create_directories(opts_.outDir);
  debugFile_.open(opts_.outDir / "debug.txt", std::ios::binary | std::ios::trunc);
  ledger_ = std::make_unique<Ledger>();
  classes_ = std::make_unique<ClassRegistry>(*this);
  // The platform's own scripted faults report like any fake's.
  AddService("ledger", &ledger_->script(), nullptr);
  AddService("classes", &classes_->script(), nullptr);
  AddService("platform", &platformFaults_, nullptr);
  kit::SetQueryGate(&ScriptedQueryRefusal);
  loader_ = std::make_unique<Loader>(*this);
  files_ = std::make_unique<Files>(*this, opts_.outDir / "sandbox");
  resources_ = std::make_unique<Resources>();
  resources_->SetReporter([this](const std::string& text) { Debug("", text); });
  logs_ = std::make_unique<LogStore>(*this, opts_.outDir / "logs");
  notifications_ = std::make_unique<Notifications>(*this);
  applets_ = std::make_unique<AppletManager>(*this);
  shell_ = MakeShell(*this);
  RegisterCoreServices(*this);
  RegisterScreenServices(*this);
  // Repeating this is harmless if a scenario reader has already added the sections, since each
  // function runs once.
  AddServiceSections(opts_.services);
  for (const ServiceRegistration& s : opts_.services) {
    if (s.attach) s.attach(*this);
  }
  // Modules are scanned last, when every fake has been attached, with the main folder before the
  // further ones.
  if (!opts_.moduleDir.empty()) loader_->Scan(opts_.moduleDir);
  for (const std::filesystem::path& dir : opts_.moreModuleDirs) {
    if (!dir.empty()) loader_->Scan(dir);
  }
}

void Host::NoteDroppedDebug() {
  if (!debugDropped_) return;
  if (debugFile_) {
    // Written straight to the file, since Debug would count this note against the cap and drop it.
    debugFile_ << "[" << loop_.Now() << "] pelksim: " << debugDropped_ << " more debug lines ("
               << debugDroppedBytes_
               << " bytes) dropped: the run's debug output reached its cap of " << kMaxDebugBytes
               << " bytes\n";
    debugFile_.flush();
  }
  debugDropped_ = debugDroppedBytes_ = 0;
}

Host::~Host() {
  // Another host may have become current meanwhile, and the helper functions called during
  // teardown must reach this one.
  g_current = this;
  NoteDroppedDebug();
  // Written before the applets close, so calls made during teardown are not in the files.
  if (opts_.writeCallLogs) WriteCallLogs(opts_.outDir / "calls");
  // Closing applets can run module code, so it comes before UnloadAll; the shutdown functions run
  // in between, while modules are still loaded and extensions still exist.
  applets_->CloseAll();
  for (auto& fn : shutdown_) fn();
  loader_->UnloadAll();
  applets_.reset();
  extensions_.clear();
  g_current = previous_;
}

IShell* Host::shell() { return ShellInterface(*shell_); }
KivHelperTable* Host::helper() { return MakeHelperTable(); }
// The pelk:: qualifier is needed: inside the class the bare name finds this member, not the free
// function.
uint32_t Host::ShellRefs() const { return pelk::ShellRefs(*shell_); }

void Host::AddMimeHandler(KivClsId base, const std::string& type, KivClsId handler) {
  pelk::AddMimeHandler(*shell_, base, type, handler);
}

void Host::RemoveMimeHandlers(KivClsId handler) { pelk::RemoveMimeHandlers(*shell_, handler); }

void Host::Debug(const std::string& module, const std::string& text) {
  // A run that prints without end (a livelock, say) keeps its first kMaxDebugBytes only.
  const uint64_t size = text.size() + module.size() + 1;
  // Once one line has been dropped, all later ones are too, even short ones that would fit, so
  // what is kept has no gaps in the middle. The cap covers the list in memory as well as the file.
  if (debugDropped_ || debugBytes_ + size > kMaxDebugBytes) {  // the file keeps a prefix
    ++debugDropped_;
    debugDroppedBytes_ += text.size() + 1;
    return;
  }
  debugBytes_ += size;
  debug_.push_back(DebugLine{loop_.Now(), module, text});
  if (debugFile_) {
    debugFile_ << "[" << loop_.Now() << "] " << text << '\n';
    // Flushed line by line, so the output up to that point survives if a module brings the process
    // down.
    debugFile_.flush();
  }
}

std::string Host::CurrentModuleName(const void* codeAddress) const {
  return loader_->ModuleForAddress(codeAddress);
}

void AddServiceSections(const ServiceList& services) {
  // Keyed by function and kept for the whole process, not per host, so building a second host does
  // not add the same sections again.
  static std::set<void (*)()> added;
  for (const ServiceRegistration& s : services) {
    if (s.addSections && added.insert(s.addSections).second) s.addSections();
  }
}

// The host stores bare pointers and owns neither object, so both must stay alive as long as the
// host may walk its services. The clock captures this host, so a log must not ask for the time
// after the host is gone.
void Host::AddService(const std::string& name, kit::FaultScriptBase* faults,
                      kit::CallLogBase* calls) {
  if (faults) faults->SetName(name);
  if (calls) calls->SetClock([this] { return loop_.Now(); });
  services_.push_back(ServiceHandle{name, faults, calls});
}

namespace {
// The platform's own scripted faults are reported under the scenario key that armed them.
bool PlatformUnfired(const std::string& service, const kit::FaultRule& r, std::string* line) {
  // Rules that fired need no report, and those without a scenario key are left to the kit's own
  // wording.
  if (r.fired || r.where.empty()) return false;
  if (service == "classes") {
    *line = r.where + ": [platform] fail_class for class " + r.sub +
            (r.nth > 1 ? " (creation " + std::to_string(r.nth) +
                             ") never fired: the run created or started that class fewer times"
                       : " never fired: the run never created or started that class");
    return true;
  }
  // The rfind call with position 0 is a prefix test. A sub of "m:foo" with nth 3 is reported as
  // foo's allocation 3.
  if (service == "ledger" && r.sub.rfind("m:", 0) == 0) {
    *line = r.where + ": [platform] fail_allocation for " + r.sub.substr(2) + "'s allocation " +
            std::to_string(r.nth) + " never fired: the module made fewer allocations";
    return true;
  }
  return false;
}
}  // namespace

std::vector<std::string> Host::UndeclaredFaultKinds() const {
  std::vector<std::string> out;
  for (const ServiceHandle& s : services_) {
    if (!s.faults) continue;
    for (std::string& line : s.faults->Undeclared()) out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> Host::UnfiredFaults() const {
  std::vector<std::string> out;
  for (const ServiceHandle& s : services_) {
    if (!s.faults) continue;
    if (s.name == "classes" || s.name == "ledger") {
      // Rules a scenario armed name its key; the ones armed in code keep the kit's line.
      for (const kit::FaultRule& r : s.faults->rules()) {
        std::string line;
        if (PlatformUnfired(s.name, r, &line)) out.push_back(std::move(line));
      }
      // Unfired() also lists the scenario rules, so only lines marked as armed in code are taken
      // here; otherwise a rule could be reported twice.
      for (std::string& l : s.faults->Unfired()) {
        if (l.rfind("(armed in code)", 0) == 0) out.push_back(std::move(l));
      }
      continue;
    }
    for (std::string& line : s.faults->Unfired()) out.push_back(std::move(line));
  }
  // A hidden string no module asked for hid nothing: the scenario tested nothing by it.
  for (std::string& line : resources_->UnaskedHidden()) out.push_back(std::move(line));
  return out;
}

// Entries without a log are passed over, so a name registered once for its script and again for
// its log still finds the log.
const kit::CallLogBase* Host::CallLogOf(const std::string& name) const {
  for (const ServiceHandle& s : services_) {
    if (s.name == name && s.calls) return s.calls;
  }
  return nullptr;
}

kit::FaultScriptBase* Host::FaultsOf(const std::string& name) const {
  for (const ServiceHandle& s : services_) {
    if (s.name == name && s.faults) return s.faults;
  }
  return nullptr;
}

std::vector<std::string> Host::ScriptedServices() const {
  std::vector<std::string> out;
  for (const ServiceHandle& s : services_) {
    if (s.faults) out.push_back(s.name);
  }
  return out;
}

void Host::WriteCallLogs(const std::filesystem::path& dir) const {
  for (const ServiceHandle& s : services_) {
    if (s.calls) s.calls->Write(dir / (s.name + ".txt"));
  }
}

void Host::BeginRun() {
  // Does nothing unless EndRun was called, so a second visit adds to the records of the first.
  if (!runEnded_) return;
  runEnded_ = false;
  // Swapped with empty containers, so the memory goes too.
  NoteDroppedDebug();
  std::vector<DebugLine>().swap(debug_);
  // Gives the new run the full cap again. The note on dropped lines is written first, while its
  // counts still describe the old run; debug.txt itself is not emptied.
  debugBytes_ = 0;
  std::vector<DiagEventRecord>().swap(diag_);
  applets_->ForgetRecords();
  classes_->ForgetRecords();
  notifications_->ForgetRecords();
  logs_->ForgetRecords();
  ledger_->ForgetFaults();
  for (const ServiceHandle& s : services_) {
    // Only the contents go; the services stay registered for the next run.
    if (s.calls) s.calls->Clear();
  }
  for (auto& fn : newRun_) fn();
}

// Each call advances the one shared state, so an added or removed call changes every later value
// of a seeded run. The multiplication shapes the result only and is not stored back.
uint64_t Host::NextRandom() {
  // xorshift64*: deterministic per seed, so runs repeat exactly.
  rng_ ^= rng_ >> 12;
  rng_ ^= rng_ << 25;
  rng_ ^= rng_ >> 27;
  return rng_ * 0x2545F4914F6CDD1Dull;
}

}  // namespace pelk
