// The log component and its store.
#include "LogComponent.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Bridge.h"
#include "Classes.h"
#include "Host.h"
#include "KivControls.h"
#include "Loader.h"
#include "Resources.h"
#include "ZepShared.h"

namespace pelk {
namespace fs = std::filesystem;

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kSuccess:
      return "SUCCESS";
    case Outcome::kFailed:
      return "FAILED";
    case Outcome::kUnsupported:
      return "UNSUPPORTED";
    case Outcome::kPostProcess:
      return "POST_PROCESS";
  }
  return "FAILED";
}

Outcome OutcomeOfCode(int code) {
  switch (code) {
    case 1:
      return Outcome::kSuccess;
    case 5:
      return Outcome::kUnsupported;
    case 6:
      return Outcome::kPostProcess;
    default:
      return Outcome::kFailed;
  }
}

namespace {
// The name a restart's clean-up record carries (the record keeps the case open).
const char kRestartCleanup[] = "restart";

// Whether the log's latest case has neither a verdict nor an end yet.
bool HasOpenCase(const ModuleLog& log) {
  for (auto it = log.records.rbegin(); it != log.records.rend(); ++it) {
    if (it->kind == LogRecord::Kind::kCase) return true;
    if (it->kind == LogRecord::Kind::kVerdict || EndsCase(*it)) return false;
  }
  return false;
}
}  // namespace

bool EndsCase(const LogRecord& r) {
  return r.kind == LogRecord::Kind::kEnd ||
         (r.kind == LogRecord::Kind::kCleanup && r.name != kRestartCleanup);
}

std::vector<CaseResult> ModuleLog::Cases() const {
  std::vector<CaseResult> out;
  CaseResult* cur = nullptr;
  int lastLevel = 0;
  auto close = [&] {
    if (cur && !cur->hasVerdict)
      cur->outcome = lastLevel == 2 ? Outcome::kFailed : Outcome::kSuccess;
    cur = nullptr;
  };
  for (const LogRecord& r : records) {
    using K = LogRecord::Kind;
    if (cur && r.kind != K::kCase) cur->endMs = r.timeMs;
    switch (r.kind) {
      case K::kCase:
        close();
        out.push_back(CaseResult{});
        cur = &out.back();
        cur->endMs = r.timeMs;
        cur->number = r.code;
        cur->group = r.name;
        cur->title = r.text;
        cur->entry = r.entry;
        cur->startMs = r.timeMs;
        lastLevel = 0;
        break;
      case K::kEnd:
      case K::kCleanup:
        // The clean-up of a run that restarts leaves its case open for the resumed run.
        if (EndsCase(r)) close();
        break;
      case K::kRetry:
        if (cur) {
          cur->hasVerdict = false;
          cur->lines.clear();
          cur->values.clear();
          lastLevel = 0;
        }
        break;
      case K::kLog:
        if (cur) cur->lines.push_back(r.text);
        break;
      case K::kLine:
        if (!cur) break;
        cur->lines.push_back(r.text);
        if (r.category >= 0) {  // PrintfCat: the level is a verdict
          cur->outcome = OutcomeOfCode(r.code);
          cur->hasVerdict = true;
        } else if (r.code != 0) {
          lastLevel = r.code;
        }
        break;
      case K::kStatus:
      case K::kVerdict:
        if (!cur) break;
        if (!r.text.empty()) cur->lines.push_back(r.text);
        cur->outcome = OutcomeOfCode(r.code);
        cur->hasVerdict = true;
        break;
      case K::kValue:
        if (cur) cur->values.emplace_back(r.name, r.text);
        break;
      default:
        break;
    }
  }
  close();
  return out;
}

LogStore::LogStore(Host& host, fs::path dir) : host_(host), dir_(std::move(dir)) {
  fs::create_directories(dir_);
}

ModuleLog& LogStore::Open(const std::string& file, const std::string& module, bool append) {
  auto& slot = logs_[file];
  if (slot && slot->awaitingRestart) {
    append = true;  // the restarted run goes on in it
    slot->awaitingRestart = false;
  }
  if (!slot) {
    slot = std::make_unique<ModuleLog>();
    slot->file = file;
  } else if (!append) {
    // Started afresh in place: another log object writing to it keeps a valid log.
    const int writers = slot->writers;
    *slot = ModuleLog{};
    slot->file = file;
    slot->writers = writers;
  }
  slot->module = module;
  // A log file name comes from module code: keep it a plain name inside the log folder.
  std::string safe;
  for (char c : file) safe.push_back((c == '/' || c == '\\') ? '_' : c);
  if (safe.empty() || safe == "." || safe == "..") safe = "_log";
  // Binary: the log has "\n" line ends on every platform (Windows would write "\r\n").
  auto out = std::make_unique<std::ofstream>(
      dir_ / safe, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  files_[file] = std::move(out);
  if (onOpen) onOpen(*slot, append);
  return *slot;
}

void LogStore::EntryStarted(ModuleLog& log, const std::string& entry) {
  log.entriesStarted.push_back(entry);
  if (onEntry) onEntry(log, entry);
}

void LogStore::ForgetRecords() {
  for (auto it = logs_.begin(); it != logs_.end();) {
    if (it->second->writers > 0) {
      ++it;
      continue;
    }
    files_.erase(it->first);
    it = logs_.erase(it);
  }
}

const ModuleLog* LogStore::Find(const std::string& file) const {
  auto it = logs_.find(file);
  return it == logs_.end() ? nullptr : it->second.get();
}

std::vector<const ModuleLog*> LogStore::All() const {
  std::vector<const ModuleLog*> v;
  for (const auto& [k, l] : logs_) v.push_back(l.get());
  return v;
}

namespace {

std::string RecordText(const LogRecord& r) {
  using K = LogRecord::Kind;
  char head[32];
  std::snprintf(head, sizeof head, "[%9llu] ", static_cast<unsigned long long>(r.timeMs));
  std::string s = head;
  switch (r.kind) {
    case K::kOpen:
      s += "OPEN " + r.text;
      break;
    case K::kVersion:
      s += "VERSION " + r.text;
      break;
    case K::kCase:
      s += "CASE " + std::to_string(r.code) + " group=\"" + r.name + "\" title=\"" + r.text + "\"";
      break;
    case K::kLog:
      s += "LOG " + r.text;
      break;
    case K::kLine:
      s += "LINE level=" + std::to_string(r.code) + " cat=" + std::to_string(r.category) + " " +
           r.text;
      break;
    case K::kStatus:
      s += "STATUS " + std::to_string(r.code) + " " + r.text;
      break;
    case K::kValue:
      s += "VALUE name=" + r.name + " " + r.valueType + " " + r.text;
      break;
    case K::kVerdict:
      s += "VERDICT " + std::to_string(r.code) + " " + OutcomeName(OutcomeOfCode(r.code)) +
           " detail=" + std::to_string(r.category) + " " + r.text;
      break;
    case K::kEnd:
      s += "END";
      break;
    case K::kRetry:
      s += "RETRY";
      break;
    case K::kCleanup:
      s += "CLEANUP " + std::to_string(r.code);
      break;
  }
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

}  // namespace

void LogStore::Append(ModuleLog& log, LogRecord rec) {
  rec.timeMs = host_.loop().Now();
  auto it = files_.find(log.file);
  if (it != files_.end() && it->second) {
    *it->second << RecordText(rec) << '\n';
    it->second->flush();
  }
  log.records.push_back(std::move(rec));
  if (onRecord) onRecord(log, log.records.back());
}

class ZepLog;

namespace {

// The object the module holds. The file-system-full word sits at byte 256, where the frame
// applet reads it.
struct LogObject {
  const IZEPLOGVtbl* pvt;
  uint8_t reserved[ZEPLOG_FSFULL_OFFSET - sizeof(void*)];
  uint32_t fsFull;
};
static_assert(offsetof(LogObject, fsFull) == ZEPLOG_FSFULL_OFFSET);

}  // namespace

class ZepLog : public kit::RefCounted<kit::Rec<IZEPLOG, LogObject>, ZepLog, KIVCLSID_ZEPLOG> {
 public:
  explicit ZepLog(LogStore& store) : RefCounted(&kVtbl), store_(store) {
    record().fsFull = store.fsFullWord;
  }
  void LastRelease() {
    CloseViewer();
    Use(nullptr);
    delete this;
  }
  int SetSession(int s) {
    session_ = s;
    return SUCCESS;
  }
  int SetOption(int f) {
    filter_ = f;
    return SUCCESS;
  }
  int SetMode(int m) {
    mode_ = m;
    return SUCCESS;
  }
  int Open(const char* file, const char* module, void* testObject, PFNZEPLOGPROGRESS fn, void* data,
           int append) {
    if (!file || !*file) return EBADPARM;
    testObject_ = testObject;
    progress_ = fn;
    progressData_ = data;
    const ModuleLog* before = store_.Find(file);
    const bool resumed = before && before->awaitingRestart;
    Use(&store_.Open(file, module ? module : "", append != 0));
    record().fsFull = store_.fsFullWord;
    char buf[176];
    std::snprintf(buf, sizeof buf, "module=%s session=%d mode=%d filter=%d append=%d%s",
                  module ? module : "", session_, mode_, filter_, append,
                  resumed ? " resumed after a restart" : "");
    return Add(LogRecord::Kind::kOpen, 0, 0, "", buf);
  }
  int WriteModVersion(const char* t) { return Add(LogRecord::Kind::kVersion, 0, 0, "", t); }
  int Start(const char* group, int number, const char* title) {
    return Progress(
        Add(LogRecord::Kind::kCase, number, 0, group ? group : "", title, CurrentEntry()), number);
  }
  int StartEx(const char* name, int number, const char* variant, const char* text) {
    std::string title = name ? name : "";
    if (variant && *variant) title += std::string(" [") + variant + "]";
    if (text && *text) title += std::string(" ") + text;
    return Progress(Add(LogRecord::Kind::kCase, number, 0, "", title.c_str(), CurrentEntry()),
                    number);
  }
  int Log(const char* t) { return Add(LogRecord::Kind::kLog, 0, 0, "", t); }
  // The module's own format string, checked as a format where the module calls it.
  __attribute__((format(printf, 4, 0))) int VPrintf(int level, int category, const char* fmt,
                                                    va_list ap) {
    if (!fmt) return EBADPARM;
    char buf[4096];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    return Add(LogRecord::Kind::kLine, level, category, "", buf);
  }
  int LogLevel(int level, const char* t) { return Add(LogRecord::Kind::kLine, level, -1, "", t); }
  int LogStatus(int code, const char* t) { return Add(LogRecord::Kind::kStatus, code, 0, "", t); }
  int WriteString(const char* n, const char* v) { return Value(n, "string", v ? v : ""); }
  int WriteInt(const char* n, int32_t v) { return Value(n, "int", std::to_string(v)); }
  int WriteBoolean(const char* n, boolean v) { return Value(n, "bool", v ? "TRUE" : "FALSE"); }
  int EndTest(int verdict, int detail, const char* t) {
    return Add(LogRecord::Kind::kVerdict, verdict, detail, "", t);
  }
  int End() { return Add(LogRecord::Kind::kEnd, 0, 0, "", nullptr); }
  int Cleanup(int flag) {
    // A clean-up without the module's end (flag 0) after the run's state was saved, with a case
    // still open: the applet stops for its restart, and the case goes on in the resumed run.
    const bool restart = log_ && flag == 0 && log_->stateSaved && HasOpenCase(*log_);
    int r = Add(LogRecord::Kind::kCleanup, flag, 0, restart ? kRestartCleanup : "", nullptr);
    if (log_) {
      log_->awaitingRestart = restart;
      log_->stateSaved = false;
    }
    Use(nullptr);
    return r;
  }
  // The frame applet flushes right before it calls an entry's run function: note the entry.
  int Flush() {
    if (!log_) return EBADSTATE;
    std::string entry = CurrentEntry();
    if (!entry.empty()) store_.EntryStarted(*log_, entry);
    return SUCCESS;
  }
  int Retry() { return Add(LogRecord::Kind::kRetry, 0, 0, "", nullptr); }
  uint32_t GetState() {
    if (!log_) return 0;
    log_->stateSaved = true;
    return static_cast<uint32_t>(log_->records.size());
  }
  // The viewer: event 0x7005 opens a menu of every case of every log with its outcome; while
  // it is open it takes the keys. CLR (and a stop) closes it and is left to the caller, which
  // goes back to its own screen.
  boolean HandleEvent(KivEvent evt, uint16_t wp, KivEventParam dwp) {
    if (evt == kEvtLogViewer) return OpenViewer() ? TRUE : FALSE;
    if (!viewer_) return FALSE;
    if (evt == EVT_APP_STOP || (evt == EVT_KEY && wp == KIV_KEY_CLR)) {
      CloseViewer();
      return FALSE;
    }
    if (evt == EVT_MENU_COMMAND) return wp >= kViewerItemBase ? TRUE : FALSE;
    return IMENU_HandleEvent(viewer_, evt, wp, dwp);
  }

 private:
  // The name of the test-list entry the test object given to Open says is current, or "" when
  // that object is not a framework test object (a test object is an instance of a class some
  // manifest registers under a "zep:" handler type; only then is its table known).
  std::string CurrentEntry() const {
    if (!testObject_) return "";
    Host& host = store_.host();
    KivClsId cls = host.loader().ClassOfInstance(testObject_);
    if (!cls) return "";
    bool testClass = false;
    for (const ManifestHandler& h : host.loader().Handlers()) {
      testClass = testClass || (h.cls == cls && h.type.rfind("zep:", 0) == 0);
    }
    if (!testClass) return "";
    // The test object's table: AddRef, Release, init, GetCurrentTest (name, kind), ...
    struct Current {
      char name[128];
      int32_t kind;
    };
    struct Table {
      uint32_t (*addRef)(void*);
      uint32_t (*release)(void*);
      void* (*init)(void*, char*);
      void (*getCurrentTest)(void*, Current*);
    };
    const Table* table = *static_cast<const Table* const*>(testObject_);
    if (!table || !table->getCurrentTest) return "";
    Current cur{};
    table->getCurrentTest(testObject_, &cur);
    cur.name[sizeof cur.name - 1] = 0;
    return cur.name;
  }

  int Add(LogRecord::Kind kind, int code, int cat, const std::string& name, const char* text,
          std::string entry = {}) {
    if (!log_) return EBADSTATE;
    LogRecord r;
    r.entry = std::move(entry);
    r.kind = kind;
    r.code = code;
    r.category = cat;
    r.name = name;
    r.text = text ? text : "";
    store_.Append(*log_, std::move(r));
    return SUCCESS;
  }
  // A case that started is the log's progress: the function given to Open hears its number,
  // inside the call, once the record is written. Answers r.
  int Progress(int r, int number) {
    if (r != SUCCESS || !progress_) return r;
    AddRef();  // the function may let go of the log
    progress_(progressData_, iface(), number);
    Release();
    return r;
  }
  int Value(const char* name, const char* type, const std::string& v) {
    if (!name) return EBADPARM;
    if (!log_) return EBADSTATE;
    LogRecord r;
    r.kind = LogRecord::Kind::kValue;
    r.name = name;
    r.valueType = type;
    r.text = v;
    store_.Append(*log_, std::move(r));
    return SUCCESS;
  }

  static constexpr KivEvent kEvtLogViewer = EVT_ZEP_LOG_VIEWER;
  static constexpr uint16_t kViewerItemBase = 0x7E00;

  bool OpenViewer() {
    CloseViewer();
    void* obj = nullptr;
    if (store_.host().classes().Create(KIVCLSID_MENUCTL, &obj) != SUCCESS || !obj) return false;
    viewer_ = static_cast<IMenu*>(obj);
    const DeviceConfig& d = store_.host().device();
    KivRect rc{0, 0, static_cast<int16_t>(d.screenWidth), static_cast<int16_t>(d.screenHeight)};
    IMENU_SetRect(viewer_, &rc);
    IMENU_SetTitle(viewer_, u"Results");
    uint16_t id = kViewerItemBase;
    for (const ModuleLog* log : store_.All()) {
      for (const CaseResult& c : log->Cases()) {
        std::u16string line = Utf8ToUtf16(c.title + ": " + OutcomeName(c.outcome));
        IMENU_AddItem(viewer_, id++, line.c_str(), 0);
      }
    }
    if (id == kViewerItemBase) IMENU_AddItem(viewer_, id, u"No results", 0);
    IMENU_SetActive(viewer_, TRUE);
    return true;
  }
  void CloseViewer() {
    if (!viewer_) return;
    IMENU_SetActive(viewer_, FALSE);
    IMENU_Release(viewer_);
    viewer_ = nullptr;
  }

  // Writes to log from now on (nullptr: to none); the store keeps a log while it is written.
  void Use(ModuleLog* log) {
    if (log_) --log_->writers;
    log_ = log;
    if (log_) ++log_->writers;
  }

  static const IZEPLOGVtbl kVtbl;
  IMenu* viewer_ = nullptr;
  LogStore& store_;
  ModuleLog* log_ = nullptr;
  void* testObject_ = nullptr;
  PFNZEPLOGPROGRESS progress_ = nullptr;
  void* progressData_ = nullptr;
  int session_ = 0, filter_ = 0, mode_ = 0;
};

const IZEPLOGVtbl ZepLog::kVtbl = {
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::AddRef>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::Release>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::QueryInterface>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::SetSession>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::SetOption>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::SetMode>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::Open>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::WriteModVersion>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::Start>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::StartEx>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::Log>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::VPrintf>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::LogLevel>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::LogStatus>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::WriteString>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::WriteInt>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::WriteBoolean>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::EndTest>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::End>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::Cleanup>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::Flush>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::Retry>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::GetState>,
    kit::Bridge<kit::Rec<IZEPLOG, LogObject>, ZepLog>::Slot<&ZepLog::HandleEvent>,
};

int LogStore::CreateLog(void** out) {
  *out = (new ZepLog(*this))->iface();
  return SUCCESS;
}

}  // namespace pelk
