// Support of the framework's fuzz targets: a libc-backed helper table that counts live blocks, a
// file manager over in-memory files, a shell that creates nothing, and a frame applet record
// wired to them. Nothing touches the disk, so a run costs microseconds.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "ZepApp.h"

namespace zepfuzz {

// The in-memory files, by the name the framework opens them with.
std::map<std::string, std::string>& Files();
// Blocks from MALLOC, REALLOC and STRDUP not yet freed.
int LiveBlocks();

// A zero-filled frame applet record on the fakes; every call resets the files and the counts.
ZepApp* NewApp();
void FreeApp(ZepApp* pMe);

// Prints the broken invariant and aborts (the fuzzer's finding).
void Check(bool ok, const char* what);

}  // namespace zepfuzz
