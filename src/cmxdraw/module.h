// SPDX-License-Identifier: MIT
// The filter module as cmxdraw drives it: a shared library loaded on demand,
// once for the process, whose entry points are looked up by name.
#pragma once

#include <string>

#include <cmxfilter/cmxfilter.h>

namespace cmxdraw {

struct Module {
    CmxInfoFn info = nullptr;
    CmxLoadFn load = nullptr;
    CmxSaveFn save = nullptr;
    CmxFreeDataFn freeData = nullptr;
    CmxModuleEntryFn entry = nullptr;
    CmxVersionFn version = nullptr;
    // The page index calls; null for a module that has none (each page is
    // then drawn by fltInfo, which walks the whole file).
    CmxScanPagesFn scanPages = nullptr;
    CmxInfoIndexedFn infoIndexed = nullptr;
    CmxFreePageIndexFn freePageIndex = nullptr;
    CmxLastFaultFn lastFault = nullptr;  // null for a module without it
    std::string path;  // what was loaded
};

// The module, loaded the first time it is asked for. With an empty `path` it
// is libcmxfilter.so.0 (its soname) in the folder this library was loaded from, or else the
// plain name for the dynamic loader (which looks through this library's run
// path). A path without a slash is a file in the current folder. Answers null
// when it cannot be loaded, with the reason in `error`; answers null with an
// empty `error` when another path than the one loaded is asked for;
// `wrongVersion` tells a module whose major version is not the headers'.
// Safe to call from several threads.
const Module* loadModule(const std::string& path, std::string& error, bool* wrongVersion = nullptr);

}  // namespace cmxdraw
