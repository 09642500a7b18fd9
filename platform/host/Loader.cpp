// The module loader.
#include "Loader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "Applets.h"
#include "Files.h"
#include "Host.h"
#include "Ledger.h"

namespace pelk {
namespace fs = std::filesystem;

namespace {

// The system's dynamic loader: dlopen on POSIX systems, LoadLibrary on Windows. Modules load
// privately (RTLD_LOCAL): one module's symbols never resolve another's.
#ifdef _WIN32
void* OpenModule(const fs::path& file, std::string* error) {
  HMODULE h = LoadLibraryW(file.c_str());
  if (!h) *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(h);
}
void* ModuleSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
[[maybe_unused]] void CloseModule(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
// The load address of the image holding addr: a module handle is its image's base.
const void* ImageBase(const void* addr) {
  HMODULE h = nullptr;
  // Without the unchanged-refcount flag each lookup would take a reference, and the library could
  // no longer be unloaded by a single FreeLibrary.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(addr), &h)) {
    return nullptr;
  }
  return reinterpret_cast<const void*>(h);
}
#else
void* OpenModule(const fs::path& file, std::string* error) {
  // Immediate binding makes an unresolved function fail here, where the error text can be kept,
  // instead of at its first call.
  void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) *error = dlerror();
  return h;
}
void* ModuleSymbol(void* handle, const char* name) { return dlsym(handle, name); }
[[maybe_unused]] void CloseModule(void* handle) { dlclose(handle); }
const void* ImageBase(const void* addr) {
  Dl_info di{};
  return dladdr(addr, &di) ? di.dli_fbase : nullptr;
}
#endif

}  // namespace

Loader::~Loader() { UnloadAll(); }

int Loader::Scan(const fs::path& dir) {
  int n = 0;
  std::error_code ec;
  // With the error code given, a directory that cannot be opened yields an empty range, and the
  // scan answers 0 without throwing.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() != kModuleSuffix) continue;
    // A file without a manifest beside it is no module of ours (a device module, say).
    fs::path mif = e.path();
    // The extension is replaced in mif itself, so "a.so" is looked up as "a.mif" in the same
    // directory.
    if (!fs::exists(mif.replace_extension(".mif"), ec)) continue;
    std::string err;
    if (!Add(e.path(), &err).empty()) {
      ++n;
    } else if (host_) {
      // A refused module is reported and the scan goes on, so one bad manifest does not keep the
      // others out.
      host_->Debug("", "module " + e.path().filename().string() + " refused: " + err);
    }
  }
  return n;
}

// GCC 12 at -O3 reports a false -Wrestrict overlap inside the inlined string concatenations
// below (a known compiler fault with std::string operator+); the code is plain concatenation.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// Registers a module from its manifest without loading its code, which waits for Load. Answers the
// module's name, or an empty string with the reason in error when the caller gave one.
std::string Loader::Add(const fs::path& soFile, std::string* error) {
  ModuleInfo info;
  info.name = soFile.stem().string();
  // The name becomes the module's folder in the sandbox and names its resource folder beside the
  // file: "...so" or "..so" would make those the parent folder or the modules folder itself.
  if (!ValidModuleName(info.name) || soFile.extension() != kModuleSuffix) {
    if (error) *error = "'" + soFile.filename().string() + "' is not a usable module file name";
    return "";
  }
  std::error_code ec;
  // An absolute path keeps a later load independent of the working directory. It also contains a
  // slash, which stops dlopen from searching the library path.
  info.file = fs::absolute(soFile, ec);
  if (ec) {
    if (error) *error = "cannot locate " + soFile.string();
    return "";
  }
#ifdef _WIN32
  // Windows file names ignore case, and a deliverable's DLL may be named otherwise than its
  // module (ZepWindowManager.dll beside zepwindowmanager.mif): the manifest's own name is the
  // module's, as on the other platforms.
  for (const auto& e : fs::directory_iterator(info.file.parent_path(), ec)) {
    const std::string n = e.path().filename().string();
    const std::string want = info.name + ".mif";
    if (n.size() == want.size() && std::equal(n.begin(), n.end(), want.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      info.name = e.path().stem().string();
      break;
    }
  }
  ec.clear();
#endif
  info.manifest = info.file.parent_path() / (info.name + ".mif");
  auto mif = ParseResourceFile(info.manifest, error);
  if (!mif) return "";
  info.mif = std::move(*mif);
  // A name already registered keeps its first entry, including an open handle and a live module
  // object. Returning here also avoids placing its installed files a second time.
  if (modules_.count(info.name)) return info.name;
  // When two modules claim the same class, the one registered later gets it.
  for (KivClsId c : info.mif.classes) classOwner_[c] = info.name;
  for (const ManifestInstall& inst : info.mif.installs) {
    if (!host_) break;
    std::string bytes(inst.bytes.begin(), inst.bytes.end());
    // A file that cannot be placed is reported, but the module is registered all the same.
    if (!host_->files().Place(inst.path, bytes, info.name)) {
      host_->Debug("", info.name + ".mif: cannot install " + inst.path);
    }
  }
  // The name is copied out first because the move below leaves info.name unspecified, and it is
  // still needed as key and answer.
  const std::string name = info.name;
  modules_[name] = std::move(info);
  return name;
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Loads on first use and answers the same object from then on. The caller must pass a valid err,
// which is written on failure and left alone on success.
IModule* Loader::Load(const std::string& name, int* err) {
  auto it = modules_.find(name);
  if (it == modules_.end()) {
    *err = ECLASSNOTSUPPORT;
    return nullptr;
  }
  ModuleInfo& m = it->second;
  if (m.module) return m.module;
  if (!host_) {
    lastError_ = "a loader without a host loads no module";
    *err = EUNABLETOLOAD;
    return nullptr;
  }
  // The handle is kept when a later step fails, so another attempt calls the entry again without
  // reopening the library.
  if (!m.handle) {
    m.handle = OpenModule(m.file, &lastError_);
    if (!m.handle) {
      host_->Debug("", "load of " + name + " failed: " + lastError_);
      *err = EUNABLETOLOAD;
      return nullptr;
    }
  }
  auto entry = reinterpret_cast<PFNKIVMODLOAD>(ModuleSymbol(m.handle, KIV_MODULE_ENTRY));
  if (!entry) {
    lastError_ = name + " exports no " KIV_MODULE_ENTRY;
    *err = EUNABLETOLOAD;
    return nullptr;
  }
  // The base is set before the entry runs, so that ModuleForAddress can already recognise the
  // module's code during its own start.
  m.base = ImageBase(reinterpret_cast<const void*>(entry));
  // The module's folder is made ready before any of its code can look for files there.
  host_->files().PrepareModuleFolder(name, m.file.parent_path() / name);
  IModule* mod = nullptr;
  int r = entry(host_->shell(), host_->helper(), &mod);
  m.loadResult = r;
  // A success result without an object counts as a failure too and is reported as EFAILED. A real
  // error code is passed on unchanged.
  if (r != SUCCESS || !mod) {
    *err = r != SUCCESS ? r : EFAILED;
    return nullptr;
  }
  m.module = mod;
  return mod;
}

int Loader::CreateInstance(KivClsId cls, void** out) {
  auto it = classOwner_.find(cls);
  if (it == classOwner_.end()) return ECLASSNOTSUPPORT;
  int err = SUCCESS;
  IModule* mod = Load(it->second, &err);
  // A load failure is answered with its own code, so the caller can tell an unknown class from a
  // module that would not load.
  if (!mod) return err;
  int r = IMODULE_CreateInstance(mod, host_->shell(), cls, out);
  // The class is noted by object address for ClassOfInstance. If an address is used again, the
  // newer class replaces the older.
  if (r == SUCCESS && out && *out) instances_[*out] = cls;
  return r;
}

KivClsId Loader::ClassOfInstance(const void* object) const {
  auto it = instances_.find(object);
  return it == instances_.end() ? 0 : it->second;
}

std::string Loader::ModuleForClass(KivClsId cls) const {
  auto it = classOwner_.find(cls);
  return it == classOwner_.end() ? "" : it->second;
}

std::string Loader::ModuleForAddress(const void* addr) const {
  const void* base = addr ? ImageBase(addr) : nullptr;
  if (!base) return "";
  for (const auto& [name, m] : modules_) {
    // A module that is not loaded has a null base and is passed over.
    if (m.base && m.base == base) return name;
  }
  return "";
}

std::string Loader::NameAddress(const void* addr) const {
  const void* base = addr ? ImageBase(addr) : nullptr;
  if (!base) return "";
  for (const auto& [name, m] : modules_) {
    if (m.base && m.base == base) {
      char off[32];
      // The offset is taken from the image's base: address 0x5234 in an image at 0x5000 reads as
      // the name followed by "+0x234".
      std::snprintf(off, sizeof off, "+0x%llx",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(addr) -
                                                    reinterpret_cast<uintptr_t>(base)));
      return name + off;
    }
  }
  return "";
}

const ModuleInfo* Loader::Find(const std::string& name) const {
  auto it = modules_.find(name);
  return it == modules_.end() ? nullptr : &it->second;
}

std::vector<std::string> Loader::Names() const {
  std::vector<std::string> v;
  for (const auto& [n, m] : modules_) v.push_back(n);
  return v;
}

std::vector<ManifestHandler> Loader::Handlers() const {
  std::vector<ManifestHandler> v;
  for (const auto& [n, m] : modules_)
    v.insert(v.end(), m.mif.handlers.begin(), m.mif.handlers.end());
  return v;
}

std::vector<ManifestMime> Loader::Mimes() const {
  std::vector<ManifestMime> v;
  for (const auto& [n, m] : modules_) v.insert(v.end(), m.mif.mimes.begin(), m.mif.mimes.end());
  return v;
}

std::vector<ManifestNotify> Loader::Notifies() const {
  std::vector<ManifestNotify> v;
  for (const auto& [n, m] : modules_) {
    v.insert(v.end(), m.mif.notifies.begin(), m.mif.notifies.end());
  }
  return v;
}

void Loader::UnloadAll() {
  // The objects are released in a pass of their own before any library is closed. A release runs
  // code inside the library and may reach into another module, so both must still be mapped.
  for (auto& [name, m] : modules_) {
    if (m.module) {
      IModule* mod = m.module;
      // The pointer is cleared before the release, so code running during it cannot find the dying
      // object here.
      m.module = nullptr;
      IMODULE_Release(mod);
    }
  }
  for (auto& [name, m] : modules_) {
    if (m.handle) {
#ifndef PELK_SANITIZE
      CloseModule(m.handle);
#endif
      // Handle and base are cleared even where the library stays mapped, so a later Load opens it
      // afresh.
      m.handle = nullptr;
      m.base = nullptr;
    }
  }
}

}  // namespace pelk
