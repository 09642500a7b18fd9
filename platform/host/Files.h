// Files: the per-run sandbox on disk that platform paths map into, and the file manager
// (class 0x01001003) with its files.
//
// Path mapping (ROOT is the sandbox folder):
//   fs:/~/X            ROOT/mod/CALLER/X   (CALLER: the module of the applet whose code runs)
//   X (relative)       ROOT/mod/CALLER/X
//   fs:/~0xCLASS/X     ROOT/mod/MODULE/X when a module serves CLASS, else ROOT/cls/0xCLASS/X
//                      (CLASS printed as 8 lower-case hex digits)
//   fs:/shared/X       ROOT/shared/X
//   fs:/mod/NAME/X     ROOT/mod/NAME/X
//   fs:/X              ROOT/X
// A path that would leave the folder it names (through "..") is refused with EBADFILENAME. Creating
// a file creates its missing parent folders. A module's resource folder from the build is copied
// into ROOT/mod/NAME when the module loads (files already there are kept).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Kiv.h"

namespace pelk {

class Host;

// A module name the sandbox can make a folder of: not empty, not "." or "..", no '/' or NUL.
bool ValidModuleName(const std::string& name);

// The most a host file read for a resource or a scenario may hold.
inline constexpr size_t kMaxHostFileBytes = 16u << 20;

// Reads a regular host file of at most maxBytes into *out; a folder, a device, a missing or an
// oversized file is refused with the reason in *error. Never throws.
bool ReadHostFile(const std::filesystem::path& path, size_t maxBytes, std::string* out,
                  std::string* error);
// Reads a file named relative to folder (a resource file's or a scenario file's own folder) that
// must stay inside it: an empty name, a NUL byte, an absolute path, a ".." part or a symbolic
// link leading out of folder is refused like an unreadable file.
bool ReadFileWithin(const std::filesystem::path& folder, const std::string& name, size_t maxBytes,
                    std::string* out, std::string* error);

class Files {
 public:
  Files(Host& host, std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  // Maps a platform path for the given calling module; nullopt when it leaves the sandbox.
  std::optional<std::filesystem::path> Map(const std::string& path,
                                           const std::string& caller) const;
  // The calling module as the file layer sees it: the module of the applet running now.
  std::string Caller() const;
  std::filesystem::path ModuleFolder(const std::string& name) const;
  std::filesystem::path ClassFolder(KivClsId cls) const;

  // Copies a module's resource folder from the build into its sandbox folder, keeping files
  // already there. Only folders and regular files are copied: symbolic links (and the folder
  // itself when it is one) are not followed, so nothing outside the folder comes in.
  void PrepareModuleFolder(const std::string& name, const std::filesystem::path& resources);

  // Places a file in the sandbox (tests and scenarios).
  bool Place(const std::string& platformPath, const std::string& bytes,
             const std::string& caller = "");

  // Scripted faults of the file manager: every operation answers this error while set.
  void FailAll(int error) { failAll_ = error; }
  int failAll() const { return failAll_; }

  // Creates a file manager object (for ISHELL_CreateInstance of KIVCLSID_FILEMGR).
  int CreateFileMgr(void** out);

  // Watchers learn of every file created or written in the sandbox (through the file manager or
  // Place), with its path on disk. The file-system monitor feeds on this.
  enum class Change { kCreated, kWritten };
  using Watcher = std::function<void(const std::filesystem::path& file, Change what)>;
  int AddWatcher(Watcher w);
  void RemoveWatcher(int id);
  void NoteChange(const std::filesystem::path& file, Change what);

 private:
  Host& host_;
  std::filesystem::path root_;
  int failAll_ = 0;
  std::map<int, Watcher> watchers_;
  int nextWatcher_ = 1;
};

}  // namespace pelk
