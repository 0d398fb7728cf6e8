// The filter module as cmxtool sees it: a shared library loaded on demand,
// whose entry points are looked up by name.
#pragma once

#include <string>

#include "cmxfilter.h"

namespace cmxtool {

struct Module {
    CmxInfoFn info = nullptr;
    CmxLoadFn load = nullptr;
    CmxSaveFn save = nullptr;
    CmxFreeDataFn freeData = nullptr;
    CmxModuleEntryFn entry = nullptr;
    std::string path;  // what was loaded, for messages
};

// Loads the module once per process and answers it. Without `explicitPath`
// (from --module) it looks in the library folder beside the program's own
// folder, then in the program's folder, then gives the plain name to the
// dynamic loader (which looks through the program's run path). On failure answers null and puts the reason
// in `error`. Safe to call from several threads.
const Module* loadModule(const std::string& explicitPath, std::string& error);

}  // namespace cmxtool
