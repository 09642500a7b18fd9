// Folders of this build tree. Only one generated source holds them, so no other file's compile
// line names the checkout (a compiler cache hits across checkouts and build folders).
#pragma once

namespace pelk {

// The folder the build puts every deliverable module (NAME.so, NAME.mif, NAME/ resources) in.
const char* BuiltModuleDir();
// The folder the build puts our tests' fixture modules in, apart from the deliverables.
const char* BuiltFixtureDir();

}  // namespace pelk
