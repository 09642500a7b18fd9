// The stand-in platform host: owns the loop, the allocation ledger, the class registry and
// loader, the applets, files, resources, registry, notifications and the log component, and
// hands modules the helper table and the shell.
//
// One host is current at a time (Host::Current()); the helper table's functions, which carry no
// object pointer, reach it through that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Kiv.h"
#include "Loop.h"
#include "PlatformFaults.h"
#include "Resources.h"

namespace pelk {

namespace kit {
class FaultScriptBase;
class CallLogBase;
}  // namespace kit

class Host;

// One fake of the registration list a run's host is built with (see docs/architecture.md).
struct ServiceRegistration {
  const char* name;  // the fake's name: its scenario section and its call-log file
  // Sets the fake up in a new host: registers its classes and its script (Host::AddService).
  void (*attach)(Host& host);
  // Adds the fake's scenario sections (AddScenarioSection); nullptr when it has none.
  void (*addSections)();
};
using ServiceList = std::vector<ServiceRegistration>;
// Adds the scenario sections of every fake of the list (once per fake), so scenarios can be
// read before a host exists.
void AddServiceSections(const ServiceList& services);

class Ledger;
class ClassRegistry;
class Loader;
class AppletManager;
class Files;
class Resources;
class LogStore;
class Notifications;
class ShellObj;

struct DeviceConfig {
  uint16_t screenWidth = 176;
  uint16_t screenHeight = 220;
  uint16_t colorDepth = 16;
  uint16_t encoding = KIV_ENC_UNICODE;
  uint32_t ram = 8u * 1024 * 1024;
  uint32_t platformVersion = 0x03010500;  // 0xMMmmRRBB
};

// One line of debug output: a DBGPRINTF (with level, file and line) or a host message.
struct DebugLine {
  uint64_t timeMs;
  std::string module;
  std::string text;  // the whole line, "*dbgprintf-4* file.cpp:12 message" for a DBGPRINTF
};

struct DiagEventRecord {
  uint64_t timeMs;
  uint32_t code;
  KivClsId cls;
  uint32_t value;
};

class Host {
 public:
  struct Options {
    std::filesystem::path moduleDir;  // where NAME.so, NAME.mif and NAME/ resources are
    // Further folders of modules, known after those of moduleDir (our tests' fixture modules).
    std::vector<std::filesystem::path> moreModuleDirs;
    std::filesystem::path outDir;  // logs, debug file and sandbox go below it
    DeviceConfig device;
    uint64_t seed = 1;           // GETRANDOMBYTES is deterministic per seed
    ServiceList services;        // the fakes this host serves, attached in order
    bool writeCallLogs = false;  // each fake's call log goes to OUT/calls/NAME.txt at the end
  };

  explicit Host(Options opts);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  static Host* Current();
  // Makes this host the current one (a host that outlives hosts made after it, for linked code),
  // answering the one that was.
  Host* MakeCurrent();

  Loop& loop() { return loop_; }
  Ledger& ledger() { return *ledger_; }
  ClassRegistry& classes() { return *classes_; }
  // The platform's own fault points (shell sends, files, early events): [platform] `faults`.
  kit::FaultScript<PlatformOp>& platformFaults() { return platformFaults_; }
  Loader& loader() { return *loader_; }
  AppletManager& applets() { return *applets_; }
  Files& files() { return *files_; }
  Resources& resources() { return *resources_; }
  LogStore& logs() { return *logs_; }
  Notifications& notifications() { return *notifications_; }
  DeviceConfig& device() { return opts_.device; }
  const Options& options() const { return opts_; }

  IShell* shell();
  KivHelperTable* helper();

  // Debug output of DBGPRINTF and the host itself; also appended to OUT/debug.txt.
  void Debug(const std::string& module, const std::string& text);
  const std::vector<DebugLine>& debugLines() const { return debug_; }
  // Debug output a run keeps (in debug.txt and in debugLines): lines past this many bytes are
  // dropped and counted, and debug.txt ends with a note of how many were dropped.
  static constexpr uint64_t kMaxDebugBytes = 32u << 20;
  uint64_t droppedDebugLines() const { return debugDropped_; }
  std::vector<DiagEventRecord>& diagEvents() { return diag_; }

  // The name of the module whose code is running now (attributed by code address), or "".
  std::string CurrentModuleName(const void* codeAddress) const;

  // Registers a function run at the end of the host's life, before modules unload
  // (fakes use it to drop what they hold).
  void AtShutdown(std::function<void()> fn) { shutdown_.push_back(std::move(fn)); }

  // A host may run modules many times (tests do). What one run records (debug lines, delivered
  // events, creations, notifications, logs, ledger faults, the fakes' call logs and whatever a
  // service registers with AtNewRun) lives until the next run begins after it ended, so the
  // host's memory does not grow with the number of runs. EndRun marks the run ended (the
  // runner's clean-up calls it); BeginRun, at the start of each run, drops the records of an
  // ended one. Two runs without an EndRun between them (a second visit) share their records.
  void EndRun() { runEnded_ = true; }
  void BeginRun();
  // Registers a function that drops a service's own records of an ended run.
  void AtNewRun(std::function<void()> fn) { newRun_.push_back(std::move(fn)); }

  uint64_t NextRandom();

  // A fake makes its fault script and call log known by its name (either may be null): the
  // script reports the faults that never fired, the log takes the loop's virtual time.
  void AddService(const std::string& name, kit::FaultScriptBase* faults, kit::CallLogBase* calls);
  // One line per scripted fault of any fake that never fired.
  std::vector<std::string> UnfiredFaults() const;
  // One line per operation a fake acted on with a fault kind its operation list does not declare
  // ("[NAME] 'OP' acts on KINDS, ..."): a fault of the stand-in itself, never of the port.
  std::vector<std::string> UndeclaredFaultKinds() const;
  // The call log a fake made known by that name, or nullptr.
  const kit::CallLogBase* CallLogOf(const std::string& name) const;
  // The fault script a fake made known by that name, or nullptr (kit::Typed<Op> gives its typed
  // rules: a test scripts them as a scenario's `faults` would).
  kit::FaultScriptBase* FaultsOf(const std::string& name) const;
  // The names of the fakes that made a fault script known, in the order they did.
  std::vector<std::string> ScriptedServices() const;
  // Writes each fake's call log to DIR/NAME.txt.
  void WriteCallLogs(const std::filesystem::path& dir) const;
  void SetWriteCallLogs(bool on) { opts_.writeCallLogs = on; }

  // Registry handler entries beside those of the manifests (scripted by tests).
  std::vector<ManifestHandler> registryEntries;
  // ISHELL_LoadImage: the image fake installs it. Given the bytes of an image resource (with its
  // header) or of a file (resource false), it answers a new image or nullptr.
  std::function<IImage*(const std::vector<uint8_t>& data, bool resource)> imageLoader;
  // The applet a run of a module starts in place of its manifest's first applet (module name ->
  // class): a fake standing in for the outside driver of a helper module sets it.
  std::map<std::string, KivClsId> runStarts;
  // Hooks of fakes that stand in for the device's input services (each unset by default):
  // randomBytes fills GETRANDOMBYTES' buffer (a scripted random source); classZeroTarget names
  // the applet an event posted or sent to class 0 reaches (the platform's "whoever is active");
  // startFilter may refuse an ISHELL_StartApplet with a non-zero result before anything starts.
  std::function<void(void* buf, int n)> randomBytes;
  std::function<KivClsId()> classZeroTarget;
  std::function<int(KivClsId cls)> startFilter;
  // A MIME handler beside those of the manifests.
  void AddMimeHandler(KivClsId base, const std::string& type, KivClsId handler);
  // Drops the handlers added with AddMimeHandler that lead to the class.
  void RemoveMimeHandlers(KivClsId handler);
  // References the modules hold on the shell (a balanced run ends with 1).
  uint32_t ShellRefs() const;

  // Services that live beside the core (screens, tester, fakes) keep their state here, keyed by
  // name, for as long as the host lives.
  template <class T>
  T* Extension(const std::string& key) const {
    auto it = extensions_.find(key);
    return it == extensions_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <class T>
  T* SetExtension(const std::string& key, std::shared_ptr<T> value) {
    T* raw = value.get();
    extensions_[key] = std::move(value);
    return raw;
  }

 private:
  Options opts_;
  Loop loop_;
  std::unique_ptr<Ledger> ledger_;
  std::unique_ptr<ClassRegistry> classes_;
  kit::FaultScript<PlatformOp> platformFaults_;
  std::unique_ptr<Loader> loader_;
  std::unique_ptr<AppletManager> applets_;
  std::unique_ptr<Files> files_;
  std::unique_ptr<Resources> resources_;
  std::unique_ptr<LogStore> logs_;
  std::unique_ptr<Notifications> notifications_;
  std::shared_ptr<ShellObj> shell_;
  std::vector<DebugLine> debug_;
  std::ofstream debugFile_;
  uint64_t debugBytes_ = 0;    // kept in this run
  uint64_t debugDropped_ = 0;  // lines dropped in this run
  uint64_t debugDroppedBytes_ = 0;
  void NoteDroppedDebug();
  std::vector<DiagEventRecord> diag_;
  std::vector<std::function<void()>> shutdown_;
  std::vector<std::function<void()>> newRun_;
  bool runEnded_ = false;
  std::map<std::string, std::shared_ptr<void>> extensions_;
  struct ServiceHandle {
    std::string name;
    kit::FaultScriptBase* faults;
    kit::CallLogBase* calls;
  };
  std::vector<ServiceHandle> services_;
  uint64_t rng_;
  Host* previous_ = nullptr;
};

}  // namespace pelk
