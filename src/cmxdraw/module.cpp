// SPDX-License-Identifier: MIT
#include "cmxdraw/module.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <mutex>
#include <vector>

#include <cmxfilter/version.h>

namespace cmxdraw {

namespace {

// The module's run-time name (its soname): a system that has the library
// without its development files has this name and not libcmxfilter.so.
constexpr const char* kModuleName = CMXDRAW_MODULE_NAME;

// The module entry's reason for a process attaching.
constexpr uint32_t kProcessAttach = 1;

// The folder of the shared object that holds this code.
std::filesystem::path libraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&loadModule), &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    std::filesystem::path self = std::filesystem::canonical(info.dli_fname, ec);
    if (ec) return {};
    return self.parent_path();
}

std::vector<std::string> candidates() {
    std::vector<std::string> list;
    std::filesystem::path folder = libraryFolder();
    if (!folder.empty()) list.push_back((folder / kModuleName).string());
    list.push_back(kModuleName);
    return list;
}

template <typename Fn>
bool lookUp(void* library, const char* name, Fn& target, std::string& error) {
    dlerror();
    void* symbol = dlsym(library, name);
    if (!symbol) {
        const char* why = dlerror();
        error = std::string("the module has no entry point ") + name + (why ? std::string(" (") + why + ")" : "");
        return false;
    }
    target = reinterpret_cast<Fn>(symbol);
    return true;
}

// The page index calls, when the module has all three; none otherwise.
void lookUpPageIndex(void* library, Module& module) {
    dlerror();
    auto scan = reinterpret_cast<CmxScanPagesFn>(dlsym(library, "fltScanPages"));
    auto info = reinterpret_cast<CmxInfoIndexedFn>(dlsym(library, "fltInfoIndexed"));
    auto release = reinterpret_cast<CmxFreePageIndexFn>(dlsym(library, "fltFreePageIndex"));
    dlerror();
    if (!scan || !info || !release) return;
    module.scanPages = scan;
    module.infoIndexed = info;
    module.freePageIndex = release;
}

bool open(const std::string& path, Module& module, std::string& error, bool& wrongVersion) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        error = why ? why : ("cannot load " + path);
        return false;
    }
    Module found;
    found.path = path;
    if (!lookUp(library, "fltInfo", found.info, error) || !lookUp(library, "fltLoad", found.load, error) ||
        !lookUp(library, "fltSave", found.save, error) || !lookUp(library, "fltFreeData", found.freeData, error) ||
        !lookUp(library, "fltModuleEntry", found.entry, error) ||
        !lookUp(library, "fltVersion", found.version, error)) {
        error = path + ": " + error;
        dlclose(library);
        return false;
    }
    lookUpPageIndex(library, found);
    // Added to the module later: one without it tells result codes only.
    found.lastFault = reinterpret_cast<CmxLastFaultFn>(dlsym(library, "fltLastFault"));
    // A module of another major version fills other records: it is not used.
    uint32_t version = found.version();
    uint32_t major = version >> 16;
    if (major != uint32_t(CMXFILTER_VERSION_MAJOR)) {
        error = path + ": the module is version " + std::to_string(major) + "." +
                std::to_string((version >> 8) & 0xFF) + "." + std::to_string(version & 0xFF) +
                ", this library needs major version " + std::to_string(CMXFILTER_VERSION_MAJOR);
        wrongVersion = true;
        dlclose(library);
        return false;
    }
    // Loaded for the rest of the process: it is never closed, so that no
    // code of it can go away while a thread still runs it.
    found.entry(nullptr, kProcessAttach, nullptr);
    module = found;
    return true;
}

}  // namespace

static const Module* loadOnce(const std::string& path, std::string& error, bool& wrongVersion) {
    static std::mutex lock;
    static Module module;
    static bool loaded = false;
    static std::string asked;  // the path the loaded module was asked for
    std::lock_guard<std::mutex> guard(lock);
    error.clear();
    if (loaded) {
        if (path.empty() || path == asked) return &module;
        return nullptr;
    }

    if (!path.empty()) {
        // A bare name would be searched by the loader; a path given is meant as a path.
        std::string file = path.find('/') == std::string::npos ? "./" + path : path;
        if (!open(file, module, error, wrongVersion)) return nullptr;
        loaded = true;
        asked = path;
        return &module;
    }

    std::string reasons;
    for (const std::string& file : candidates()) {
        // A candidate that is not there is skipped quietly; one that is there
        // but does not load is reported, as it is most likely the wrong file.
        bool bare = file.find('/') == std::string::npos;
        std::error_code ec;
        if (!bare && !std::filesystem::exists(file, ec)) continue;
        std::string why;
        if (open(file, module, why, wrongVersion)) {
            loaded = true;
            return &module;
        }
        if (!reasons.empty()) reasons += "; ";
        reasons += why;
    }
    error = "cannot load the filter module " + std::string(kModuleName) + " (" + reasons + ")";
    return nullptr;
}

const Module* loadModule(const std::string& path, std::string& error, bool* wrongVersion) {
    bool wrong = false;
    const Module* module = loadOnce(path, error, wrong);
    if (wrongVersion) *wrongVersion = wrong;
    return module;
}

}  // namespace cmxdraw
