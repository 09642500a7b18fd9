// The shell (IShell) handed to every module, and the small platform objects the core serves:
// registry, applet history and applet control.
#include "Shell.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Applets.h"
#include "Bridge.h"
#include "Classes.h"
#include "Files.h"
#include "Host.h"
#include "KivResFile.h"
#include "Ledger.h"
#include "Loader.h"
#include "LogComponent.h"
#include "Notifications.h"
#include "Resources.h"

namespace pelk {
namespace fs = std::filesystem;

namespace {

// Resolves a resource file named by module code: NULL is the calling module's own NAME.rzx; a
// manifest ("NAME.mif") is found beside its module; anything else is a platform path.
std::optional<fs::path> ResourcePath(Host& host, const char* file) {
  // The caller is looked up once and used twice: to pick the default file when none is named, and
  // to map a relative name on that module's behalf. A module called "game" that passes NULL gets
  // game.rzx in its own module folder.
  std::string caller = host.files().Caller();
  if (!file) return host.files().ModuleFolder(caller) / (caller + ".rzx");
  std::string f = file;
  // The length test keeps a bare ".mif", which has no stem, out of the manifest search. The search
  // then goes from most to least specific: exact module name, name in another case, mapped
  // platform path, module folder of the build.
  if (f.size() > 4 && f.compare(f.size() - 4, 4, ".mif") == 0) {
    std::string stem = fs::path(f).stem().string();
    // The exact match comes first, so where two modules differ only in case, each is still found
    // under its own spelling.
    if (const ModuleInfo* m = host.loader().Find(stem)) return m->manifest;
    // Resource names match regardless of case, as on the platform's file systems.
    for (const std::string& n : host.loader().Names()) {
      // Comparing sizes first is required as well as quick: std::equal is given only the start of
      // the stem and would read past the end of a shorter one. The casts to unsigned char keep
      // tolower defined for bytes above 127.
      if (n.size() == stem.size() &&
          std::equal(n.begin(), n.end(), stem.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        return host.loader().Find(n)->manifest;
      }
    }
    auto p = host.files().Map(f, caller);
    if (p && fs::exists(*p)) return p;
    // Manifests also live in the module folder of the build.
    fs::path beside = host.options().moduleDir / fs::path(f).filename();
    if (fs::exists(beside)) return beside;
    // A mapped path is returned even though nothing was found there. Callers can then tell a name
    // that cannot be mapped (LoadResData answers EBADFILENAME) from a file that cannot be read
    // (EFILENOEXISTS).
    return p;
  }
  return host.files().Map(f, caller);
}

}  // namespace

// A thin adapter: most methods check their arguments and pass the call to the part of the host
// that owns the state. The object itself keeps only the MIME handlers added at run time. Modules
// call it through kVtbl, whose slots lead back to these methods.
class ShellObj : public kit::RefCounted<IShell, ShellObj> {
 public:
  explicit ShellObj(Host& host) : RefCounted(&kVtbl), host_(host) {}
  // The shell lives as long as the host; counts are kept only to catch imbalance.
  void LastRelease() {}
  int CreateInstance(KivClsId cls, void** out) { return host_.classes().Create(cls, out); }
  boolean QueryClass(KivClsId cls, void*) { return host_.classes().Exists(cls) ? TRUE : FALSE; }
  // Copies the host's device settings into the caller's record. The alternate screen is reported
  // with the main screen's size, and a null record is ignored because there is no result to report
  // failure with.
  void GetDeviceInfo(KivDeviceInfo* di) {
    if (!di) return;
    const DeviceConfig& d = host_.device();
    di->cxScreen = d.screenWidth;
    di->cyScreen = d.screenHeight;
    di->cxAltScreen = d.screenWidth;
    di->cyAltScreen = d.screenHeight;
    di->nColorDepth = d.colorDepth;
    di->wEncoding = d.encoding;
    di->dwRAM = d.ram;
    di->dwPlatformVersion = d.platformVersion;
  }
  int StartApplet(KivClsId cls, uint32_t flags, const char* args) {
    // The optional filter runs before the applet manager sees the request. Any non-zero answer
    // refuses the start and goes to the caller unchanged as the error code; zero lets it through.
    if (host_.startFilter) {
      if (int refused = host_.startFilter(cls)) return refused;
    }
    return host_.applets().Start(cls, flags, args);
  }
  int CloseApplet(boolean toIdle) { return host_.applets().Close(toIdle != 0); }
  KivClsId ActiveApplet() { return host_.applets().Active(); }
  int SetTimer(int32_t ms, PFNKIVTIMER fn, void* data) {
    if (!fn) return EBADPARM;
    // The function and data pair is passed beside the closure because it identifies the timer:
    // CancelTimer has only that pair to name it by, and a closure cannot be compared.
    host_.loop().SetTimer(ms, fn, data, [fn, data] { fn(data); });
    return SUCCESS;
  }
  int SetTimerEx(int32_t ms, KivCallback* cb) {
    if (!cb || !cb->pfnNotify) return EBADPARM;
    // The callback record is captured by pointer, not copied, so it must stay alive and in place
    // until the timer has fired. Its function and data are read at that moment, not when the timer
    // is set.
    host_.loop().SetTimerEx(ms, cb, [cb] { cb->pfnNotify(cb->pNotifyData); });
    return SUCCESS;
  }
  int CancelTimer(PFNKIVTIMER fn, void* data) {
    host_.loop().CancelTimer(fn, data);
    return SUCCESS;
  }
  boolean PostEventEx(uint16_t flags, KivClsId cls, KivEvent evt, uint16_t wp, KivEventParam dwp) {
    // Class 0 is replaced before anything else, so the scripted fault below and the delivery both
    // see the real target. Without a classZeroTarget hook the 0 is passed on as it is.
    if (cls == 0 && host_.classZeroTarget) cls = host_.classZeroTarget();
    // A port whose synchronous send fails: it answers the scripted result, nothing delivered.
    if (flags == KIV_EVTFLG_SEND) {
      // A scripted result is asked for on synchronous sends only and is keyed by the target class.
      // When there is one, the method returns before delivery, so the receiver never sees the
      // event.
      if (auto r = host_.platformFaults().Result(PlatformOp::kSendEvent, ClassKey(cls))) {
        return *r ? TRUE : FALSE;
      }
    }
    bool ok = flags == KIV_EVTFLG_SEND ? host_.applets().Send(cls, evt, wp, dwp)
                                       : host_.applets().Post(cls, evt, wp, dwp);
    return ok ? TRUE : FALSE;
  }
  void Resume(KivCallback* cb) {
    if (!cb || !cb->pfnNotify) return;
    // The loop is given the record's address, which must therefore stay valid until the call runs.
    // The function pointer is tested again inside the closure because the owner may clear it
    // between the request and the call.
    host_.loop().Resume(cb, [cb] {
      if (cb->pfnNotify) cb->pfnNotify(cb->pNotifyData);
    });
  }
  // Copies a string resource as UTF-16 and returns its length in units without the terminator. A
  // missing file, a hidden or unknown id and an unusable buffer all give 0, the same answer as an
  // empty string, and leave the buffer untouched.
  int LoadResString(const char* file, uint16_t id, KivWChar* buf, int sizeBytes) {
    auto path = ResourcePath(host_, file);
    // The size of a unit is cast to int so that a negative size compares as negative instead of
    // turning into a huge unsigned number. Requiring room for one unit also keeps the capacity
    // computed below from wrapping under zero.
    if (!path || !buf || sizeBytes < static_cast<int>(sizeof(KivWChar))) return 0;
    const ResourceFile* rf = host_.resources().Get(*path);
    if (!rf || host_.resources().IsHidden(*path, id)) return 0;
    auto it = rf->strings.find(id);
    if (it == rf->strings.end()) return 0;
    std::u16string w = Utf8ToUtf16(it->second);
    // One unit is set aside for the terminator. A 10-byte buffer holds 5 units, so at most 4 are
    // text: a 7-unit string is cut to 4, buf[4] becomes 0 and the result is 4.
    size_t cap = static_cast<size_t>(sizeBytes) / sizeof(KivWChar) - 1;
    size_t n = w.size() < cap ? w.size() : cap;
    std::memcpy(buf, w.data(), n * sizeof(KivWChar));
    buf[n] = 0;
    return static_cast<int>(n);
  }
  // Finds the resource, reports its size and, unless only the size was asked for, hands out a
  // copy. The caller owns that block and gives it back through FreeResData.
  int LoadResData(const char* file, uint16_t id, int type, void** out, uint32_t* size) {
    auto path = ResourcePath(host_, file);
    if (!path) return EBADFILENAME;
    const ResourceFile* rf = host_.resources().Get(*path);
    if (!rf) return EFILENOEXISTS;
    // Images and data are reached through this pointer, while strings are converted into str and
    // leave it null. The later lines use that null to choose between the two, so a new resource
    // type must fill one of them.
    const std::vector<uint8_t>* bytes = nullptr;
    std::vector<uint8_t> image;
    std::string str;
    if (type == RESTYPE_STRING) {
      auto it = rf->strings.find(id);
      if (it == rf->strings.end() || host_.resources().IsHidden(*path, id)) return ENOSUCH;
      std::u16string w = Utf8ToUtf16(it->second);
      // The terminator is counted in the bytes: "ab" becomes three units, so 6 bytes are reported
      // and copied.
      str.assign(reinterpret_cast<const char*>(w.c_str()), (w.size() + 1) * sizeof(char16_t));
    } else if (type == RESTYPE_IMAGE) {
      image = ImageResourceBytes(*rf, id);
      if (image.empty()) return ENOSUCH;
      bytes = &image;
    } else {
      auto it = rf->data.find(id);
      if (it == rf->data.end()) return ENOSUCH;
      bytes = &it->second;
    }
    uint32_t n = bytes ? static_cast<uint32_t>(bytes->size()) : static_cast<uint32_t>(str.size());
    // The size is written before the query test and before the allocation, so it is filled in for
    // a size query and also when the method then fails with ENOMEMORY.
    if (size) *size = n;
    if (!out || out == KIV_RESDATA_SIZE_QUERY) return SUCCESS;
    // An empty resource still asks for one byte, so that success comes with a real block the
    // caller can release. The copy is needed because image and str are locals that end with this
    // call.
    auto* block = static_cast<uint8_t*>(host_.ledger().Allocate(n ? n : 1, "_resdata"));
    if (!block) return ENOMEMORY;
    std::memcpy(block, bytes ? bytes->data() : reinterpret_cast<const uint8_t*>(str.data()), n);
    *out = block;
    return SUCCESS;
  }
  void FreeResData(void* data) {
    if (data) host_.ledger().Release(data);
  }
  // An image resource (id > 0) or an image file (id 0, file a platform path); nullptr when
  // either is missing or no viewer takes it.
  IImage* LoadImage(const char* file, uint16_t id, int) {
    // With neither a file nor an id there is nothing to load. A null file with an id is allowed
    // and means the calling module's own resource file.
    if (!host_.imageLoader || (!file && !id)) return nullptr;
    if (!id) {
      auto p = host_.files().Map(file, host_.files().Caller());
      std::error_code ec;
      // The overload with an error code is used so that an unreadable path counts as missing
      // instead of throwing. Folders and devices are refused too, since the loop below reads until
      // the end of the file.
      if (!p || !fs::is_regular_file(*p, ec)) return nullptr;
      std::ifstream in(*p, std::ios::binary);
      std::vector<uint8_t> bytes;
      char buf[4096];
      // A short last read sets the stream's fail state but still delivers bytes, so the count is
      // tested as well. A 5000-byte file gives one full block of 4096 and then 904 bytes from the
      // read that failed.
      while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buf, buf + in.gcount());
      }
      return host_.imageLoader(bytes, false);
    }
    auto path = ResourcePath(host_, file);
    const ResourceFile* rf = path ? host_.resources().Get(*path) : nullptr;
    if (!rf) return nullptr;
    std::vector<uint8_t> bytes = ImageResourceBytes(*rf, id);
    if (bytes.empty()) return nullptr;
    return host_.imageLoader(bytes, true);
  }
  KivClsId GetMimeHandler(KivClsId base, const char* mime) {
    if (!mime) return 0;
    // Handlers from module manifests are searched first, so one added through AddMimeHandler is
    // reached only when no manifest names the same base class and type. Types match regardless of
    // case, the first match wins, and 0 means none.
    for (const auto& m : host_.loader().Mimes()) {
      if (m.base == base && strcasecmp(m.type.c_str(), mime) == 0) return m.handler;
    }
    for (const auto& m : extraMimes_) {
      if (m.base == base && strcasecmp(m.type.c_str(), mime) == 0) return m.handler;
    }
    return 0;
  }
  int RegisterNotify(KivClsId owner, KivClsId notifier, uint32_t mask) {
    return host_.notifications().Register(owner, notifier, mask);
  }
  int Notify(KivClsId notifier, uint32_t mask, void* data) {
    host_.notifications().Notify(notifier, mask, data);
    return SUCCESS;
  }

  // Changed only by the free functions AddMimeHandler and RemoveMimeHandlers below, which is why
  // it is public. GetMimeHandler reads it in insertion order.
  std::vector<ManifestMime> extraMimes_;

 private:
  static const IShellVtbl kVtbl;
  Host& host_;
};

// The slots are filled by position, so their order must follow the declaration of IShellVtbl.
// Swapping two entries of the same signature would still compile and send callers to the wrong
// method.
const IShellVtbl ShellObj::kVtbl = {
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::AddRef>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::Release>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::QueryInterface>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::CreateInstance>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::QueryClass>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::GetDeviceInfo>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::StartApplet>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::CloseApplet>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::ActiveApplet>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::SetTimer>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::SetTimerEx>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::CancelTimer>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::PostEventEx>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::Resume>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::LoadResString>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::LoadResData>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::FreeResData>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::LoadImage>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::GetMimeHandler>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::RegisterNotify>,
    kit::Bridge<IShell, ShellObj>::Slot<&ShellObj::Notify>,
};

// The shared pointer owns the shell, not the reference count. This is why LastRelease does
// nothing: deleting the object there would free memory that make_shared manages.
std::shared_ptr<ShellObj> MakeShell(Host& host) { return std::make_shared<ShellObj>(host); }
IShell* ShellInterface(ShellObj& s) { return s.iface(); }
void AddMimeHandler(ShellObj& s, KivClsId base, const std::string& type, KivClsId handler) {
  s.extraMimes_.push_back({base, type, handler});
}
void RemoveMimeHandlers(ShellObj& s, KivClsId handler) {
  // Every entry that leads to the handler goes, whatever its base class or type. Handlers declared
  // in manifests are not in this list and stay.
  std::erase_if(s.extraMimes_, [handler](const ManifestMime& m) { return m.handler == handler; });
}
uint32_t ShellRefs(const ShellObj& s) { return s.refs(); }

// ---------------------------------------------------------------------------------------------
// Registry, applet history and applet control.

namespace {

// Lists the content handlers: those the loaded modules declare plus a list given at construction.
// That list is this object's own copy, so later changes to the host's entries do not reach a
// registry already handed out.
class RegistryObj : public kit::RefCounted<IRegistry, RegistryObj, KIVCLSID_REGISTRY> {
 public:
  RegistryObj(Host& host, std::vector<ManifestHandler> extra)
      : RefCounted(&kVtbl), host_(host), extra_(std::move(extra)) {}
  int EnumHandlers(PFNKIVREGENUM fn, void* data, int) {
    if (!fn) return EBADPARM;
    // The merged list is built before the first callback, so the walk does not depend on what the
    // callback does to the host's lists. Each entry's type points into this local list and is
    // valid only during the callback, which ends the walk by returning false.
    std::vector<ManifestHandler> all = host_.loader().Handlers();
    all.insert(all.end(), extra_.begin(), extra_.end());
    for (const auto& h : all) {
      KivRegistryEntry e{h.cls, h.type.c_str()};
      if (!fn(data, &e)) break;
    }
    return SUCCESS;
  }

 private:
  static const IRegistryVtbl kVtbl;
  Host& host_;
  std::vector<ManifestHandler> extra_;
};
const IRegistryVtbl RegistryObj::kVtbl = {
    kit::Bridge<IRegistry, RegistryObj>::Slot<&RegistryObj::AddRef>,
    kit::Bridge<IRegistry, RegistryObj>::Slot<&RegistryObj::Release>,
    kit::Bridge<IRegistry, RegistryObj>::Slot<&RegistryObj::QueryInterface>,
    kit::Bridge<IRegistry, RegistryObj>::Slot<&RegistryObj::EnumHandlers>,
};

class HistoryObj : public kit::RefCounted<IAppHistory, HistoryObj, KIVCLSID_APPHISTORY> {
 public:
  explicit HistoryObj(Host& host) : RefCounted(&kVtbl), host_(host) {}
  int Count() { return static_cast<int>(host_.applets().History().size()); }
  KivClsId GetClass(int i) {
    // The history is taken once, so the range check and the access see the same list. An index
    // outside it gives 0, which is how a caller walking the list by index finds its end.
    auto h = host_.applets().History();
    return i >= 0 && i < static_cast<int>(h.size()) ? h[static_cast<size_t>(i)] : 0;
  }
  int Remove(KivClsId) { return EUNSUPPORTED; }

 private:
  static const IAppHistoryVtbl kVtbl;
  Host& host_;
};
const IAppHistoryVtbl HistoryObj::kVtbl = {
    kit::Bridge<IAppHistory, HistoryObj>::Slot<&HistoryObj::AddRef>,
    kit::Bridge<IAppHistory, HistoryObj>::Slot<&HistoryObj::Release>,
    kit::Bridge<IAppHistory, HistoryObj>::Slot<&HistoryObj::QueryInterface>,
    kit::Bridge<IAppHistory, HistoryObj>::Slot<&HistoryObj::Count>,
    kit::Bridge<IAppHistory, HistoryObj>::Slot<&HistoryObj::GetClass>,
    kit::Bridge<IAppHistory, HistoryObj>::Slot<&HistoryObj::Remove>,
};

class AppletCtlObj : public kit::RefCounted<IAppletControl, AppletCtlObj, KIVCLSID_APPLETCTL> {
 public:
  explicit AppletCtlObj(Host& host) : RefCounted(&kVtbl), host_(host) {}
  int GetInfo(KivClsId cls, int item, void* buf, int size) {
    // Both items are 32-bit values, so four bytes are the least that will do. A larger buffer is
    // accepted, but only its first four bytes are written.
    if (!buf || size < 4) return EBADPARM;
    uint32_t v;
    if (item == KIV_APPITEM_TOPVISIBLE) {
      v = host_.applets().Active();
    } else if (item == KIV_APPITEM_STATE) {
      v = host_.applets().IsRunning(cls) ? 1 : 0;
    } else {
      return EUNSUPPORTED;
    }
    // Copied as bytes because the caller's buffer is untyped and need not be aligned for a 32-bit
    // store.
    std::memcpy(buf, &v, 4);
    return SUCCESS;
  }
  // Starting happens within the call and returns the applet manager's own result. Stopping is only
  // queued, so its SUCCESS means the request was accepted, not that the applet has ended.
  int Control(KivClsId cls, int cmd, void*, void*) {
    switch (cmd) {
      case KIV_APPCTL_START:
        return host_.applets().Start(cls, 0, nullptr);
      case KIV_APPCTL_STOP: {
        if (!host_.applets().IsRunning(cls)) return EBADSTATE;
        // The caller usually releases this object right after the call: capture the host only.
        Host& host = host_;
        // Termination waits for the loop so that an applet can stop itself: ending it here would
        // pull it down while its own code is still on the call stack. The class is captured by
        // value because the arguments are gone by then.
        host.loop().Post([&host, cls] { host.applets().Terminate(cls); });
        return SUCCESS;
      }
      default:
        return EUNSUPPORTED;
    }
  }

 private:
  static const IAppletControlVtbl kVtbl;
  Host& host_;
};
const IAppletControlVtbl AppletCtlObj::kVtbl = {
    kit::Bridge<IAppletControl, AppletCtlObj>::Slot<&AppletCtlObj::AddRef>,
    kit::Bridge<IAppletControl, AppletCtlObj>::Slot<&AppletCtlObj::Release>,
    kit::Bridge<IAppletControl, AppletCtlObj>::Slot<&AppletCtlObj::QueryInterface>,
    kit::Bridge<IAppletControl, AppletCtlObj>::Slot<&AppletCtlObj::GetInfo>,
    kit::Bridge<IAppletControl, AppletCtlObj>::Slot<&AppletCtlObj::Control>,
};

// A resource file opened by path; its data resources read by id (operation 9).
class ResFileObj : public kit::RefCounted<IResFile, ResFileObj, KIVCLSID_RESFILE> {
 public:
  explicit ResFileObj(Host& host) : RefCounted(&kVtbl), host_(host) {}
  int Open(const char* file) {
    // The old path is dropped before the new one is tried, so a failed Open leaves the object
    // closed instead of still reading the previous file.
    path_.reset();
    auto path = ResourcePath(host_, file);
    if (!path) return EBADFILENAME;
    if (!host_.resources().Get(*path)) return EFILENOEXISTS;
    path_ = *path;
    return SUCCESS;
  }
  void Close() { path_.reset(); }
  int Reserved() { return EUNSUPPORTED; }
  // On entry *size is the buffer's capacity and on return the resource's full size, even when less
  // was copied. With 10 bytes of data and a capacity of 4, four bytes are copied, *size becomes 10
  // and the result is SUCCESS, so callers detect a cut by comparing the two.
  int Get(uint32_t type, void* buffer, uint32_t* size, const uint32_t* id) {
    if (!size || !id) return EBADPARM;
    if (type != RESTYPE_DATA) return EUNSUPPORTED;
    // The file is looked up again on each read because only its path is kept. A closed object
    // takes the same way out as a file that is gone.
    const ResourceFile* rf = path_ ? host_.resources().Get(*path_) : nullptr;
    if (!rf) return EFILENOEXISTS;
    auto it = rf->data.find(*id);
    if (it == rf->data.end()) return ENOSUCH;
    auto n = static_cast<uint32_t>(it->second.size());
    if (buffer != KIV_RESFILE_SIZE_QUERY) {
      // A null buffer is accepted only with a capacity of 0, where nothing is copied and the call
      // merely reports the size.
      if (!buffer && *size) return EBADPARM;
      if (uint32_t copy = std::min(n, *size)) std::memcpy(buffer, it->second.data(), copy);
    }
    *size = n;
    return SUCCESS;
  }

 private:
  static const IResFileVtbl kVtbl;
  Host& host_;
  std::optional<fs::path> path_;
};
// The four Reserved entries hold places in the table so that Get lands in the slot its callers
// use. Removing one would shift Get without any error from the types.
const IResFileVtbl ResFileObj::kVtbl = {
    kit::Bridge<IResFile, ResFileObj>::Slot<&ResFileObj::AddRef>,
    kit::Bridge<IResFile, ResFileObj>::Slot<&ResFileObj::Release>,
    kit::Bridge<IResFile, ResFileObj>::Slot<&ResFileObj::QueryInterface>,
    kit::Bridge<IResFile, ResFileObj>::Slot<&ResFileObj::Open>,
    kit::Bridge<IResFile, ResFileObj>::Slot<&ResFileObj::Close>,
    kit::Bridge<IResFile, ResFileObj>::Slot<&ResFileObj::Reserved>,
    kit::Bridge<IResFile, ResFileObj>::Slot<&ResFileObj::Reserved>,
    kit::Bridge<IResFile, ResFileObj>::Slot<&ResFileObj::Reserved>,
    kit::Bridge<IResFile, ResFileObj>::Slot<&ResFileObj::Reserved>,
    kit::Bridge<IResFile, ResFileObj>::Slot<&ResFileObj::Get>,
};

}  // namespace

// Registers a factory per core class, through which ShellObj::CreateInstance creates them. The
// factories keep a reference to the host, so it must outlive the class table.
void RegisterCoreServices(Host& host) {
  auto* extraHandlers = &host.registryEntries;
  host.classes().Register(
      KIVCLSID_FILEMGR, [&host](KivClsId, void** out) { return host.files().CreateFileMgr(out); });
  host.classes().Register(KIVCLSID_ZEPLOG,
                          [&host](KivClsId, void** out) { return host.logs().CreateLog(out); });
  // The entries are reached through a pointer and copied when a registry is created, not when the
  // factory is registered. Entries added to the host in between are therefore seen by the next
  // registry object.
  host.classes().Register(KIVCLSID_REGISTRY, [&host, extraHandlers](KivClsId, void** out) {
    *out = (new RegistryObj(host, *extraHandlers))->iface();
    return SUCCESS;
  });
  host.classes().Register(KIVCLSID_APPHISTORY, [&host](KivClsId, void** out) {
    *out = (new HistoryObj(host))->iface();
    return SUCCESS;
  });
  host.classes().Register(KIVCLSID_APPLETCTL, [&host](KivClsId, void** out) {
    *out = (new AppletCtlObj(host))->iface();
    return SUCCESS;
  });
  host.classes().Register(KIVCLSID_RESFILE, [&host](KivClsId, void** out) {
    *out = (new ResFileObj(host))->iface();
    return SUCCESS;
  });
}

}  // namespace pelk
