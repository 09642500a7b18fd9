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

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "Kiv.h"

namespace pelk {

class Host;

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

  void PrepareModuleFolder(const std::string& name, const std::filesystem::path& resources);

  // Places a file in the sandbox (tests and scenarios).
  bool Place(const std::string& platformPath, const std::string& bytes,
             const std::string& caller = "");

  // Scripted faults of the file manager: every operation answers this error while set.
  void FailAll(int error) { failAll_ = error; }
  int failAll() const { return failAll_; }

  // Creates a file manager object (for ISHELL_CreateInstance of KIVCLSID_FILEMGR).
  int CreateFileMgr(void** out);

 private:
  Host& host_;
  std::filesystem::path root_;
  int failAll_ = 0;
};

}  // namespace pelk
