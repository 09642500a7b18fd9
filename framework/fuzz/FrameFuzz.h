// Support of the framework's fuzz targets: the stand-in's host serves them (its helper table and
// ledger through a LinkedHost, its shell and its file manager), and a frame applet record is
// wired to it. The files the framework reads and writes are the host's own, in its sandbox.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ZepApp.h"

namespace zepfuzz {

// A file of the frame applet's folder (a name relative to it, as the framework opens it).
void PutFile(const std::string& name, const std::string& bytes);
void RemoveFile(const std::string& name);
// Its bytes, or nullopt when there is no such file.
std::optional<std::string> FileBytes(const std::string& name);
// Blocks from MALLOC, REALLOC and STRDUP since NewApp that are not yet freed.
int LiveBlocks();

// A zero-filled frame applet record on the host, with a file manager of its own and no files;
// every call starts over (files, counts, debug output).
ZepApp* NewApp();
void FreeApp(ZepApp* pMe);

// Prints the broken invariant and aborts (the fuzzer's finding).
void Check(bool ok, const char* what);

}  // namespace zepfuzz
