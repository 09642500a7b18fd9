// Module loader: finds modules by their manifests (NAME.mif beside NAME.so, NAME.dll on Windows),
// loads a module on first use of one of its classes (dlopen with RTLD_LOCAL or LoadLibrary, then
// its load entry), creates class instances through its module object, and attributes code
// addresses to modules.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Kiv.h"
#include "Resources.h"

namespace pelk {

class Host;

// A module's file name ends in the system's own suffix for loadable libraries.
#ifdef _WIN32
inline constexpr char kModuleSuffix[] = ".dll";
#else
inline constexpr char kModuleSuffix[] = ".so";
#endif

struct ModuleInfo {
  std::string name;
  std::filesystem::path file;      // NAME.so (NAME.dll)
  std::filesystem::path manifest;  // NAME.mif
  ResourceFile mif;
  void* handle = nullptr;
  IModule* module = nullptr;
  const void* base = nullptr;  // load address, for attributing code addresses
  int loadResult = 0;
};

class Loader {
 public:
  explicit Loader(Host& host) : host_(&host) {}
  // A loader without a host reads manifests only (what a run would find, without setting up a
  // platform): it installs no manifest's files, reports no refused module and loads nothing.
  Loader() = default;
  ~Loader();

  // Registers every module whose manifest lies in dir; answers the number found.
  int Scan(const std::filesystem::path& dir);
  // Registers one module file (its manifest beside it); answers its name or "" with *error set.
  std::string Add(const std::filesystem::path& soFile, std::string* error);

  // Loads the module (once); answers its module object or nullptr with *err set.
  IModule* Load(const std::string& name, int* err);
  // Creates an instance of a module class; ECLASSNOTSUPPORT when no module serves it.
  int CreateInstance(KivClsId cls, void** out);
  // The class the object at this address was last created as through a module (0: none). The
  // log component uses it to recognise a framework test object before calling into it.
  KivClsId ClassOfInstance(const void* object) const;
  bool Serves(KivClsId cls) const { return classOwner_.count(cls) != 0; }
  std::string ModuleForClass(KivClsId cls) const;
  std::string ModuleForAddress(const void* addr) const;
  // A code address as "MODULE+0xOFFSET" (the same in every run), or "" outside the modules.
  std::string NameAddress(const void* addr) const;
  const ModuleInfo* Find(const std::string& name) const;
  std::vector<std::string> Names() const;
  std::vector<ManifestHandler> Handlers() const;
  std::vector<ManifestMime> Mimes() const;
  std::vector<ManifestNotify> Notifies() const;

  // Releases every module object and unloads the files (kept mapped under AddressSanitizer so
  // its reports can still name the code).
  void UnloadAll();
  const std::string& lastError() const { return lastError_; }

 private:
  Host* host_ = nullptr;
  std::map<std::string, ModuleInfo> modules_;
  std::map<KivClsId, std::string> classOwner_;
  std::map<const void*, KivClsId> instances_;
  std::string lastError_;
};

}  // namespace pelk
