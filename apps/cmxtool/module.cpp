#include "apps/cmxtool/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <vector>

namespace cmxtool {

namespace {

constexpr const char* kModuleName = "libcmxfilter.so";

// The module entry's reason for a process attaching.
constexpr uint32_t kProcessAttach = 1;

std::filesystem::path programFolder() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path();
}

std::vector<std::string> candidates() {
    std::vector<std::string> list;
    std::filesystem::path folder = programFolder();
    if (!folder.empty()) {
        list.push_back((folder.parent_path() / "lib" / kModuleName).string());
        list.push_back((folder / kModuleName).string());
    }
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

bool open(const std::string& path, Module& module, std::string& error) {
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
        !lookUp(library, "fltModuleEntry", found.entry, error)) {
        error = path + ": " + error;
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

const Module* loadModule(const std::string& explicitPath, std::string& error) {
    static std::mutex lock;
    static Module module;
    static bool loaded = false;
    std::lock_guard<std::mutex> guard(lock);
    if (loaded) return &module;

    if (!explicitPath.empty()) {
        // A bare name would be searched by the loader; a path given by the
        // user is meant as a path.
        std::string path = explicitPath.find('/') == std::string::npos ? "./" + explicitPath : explicitPath;
        if (!open(path, module, error)) return nullptr;
        loaded = true;
        return &module;
    }

    std::string reasons;
    for (const std::string& path : candidates()) {
        // A candidate that is not there is skipped quietly; one that is there
        // but does not load is reported, as it is most likely the wrong file.
        bool bare = path.find('/') == std::string::npos;
        std::error_code ec;
        if (!bare && !std::filesystem::exists(path, ec)) continue;
        std::string why;
        if (open(path, module, why)) {
            loaded = true;
            return &module;
        }
        if (!reasons.empty()) reasons += "; ";
        reasons += why;
    }
    error = "cannot load the filter module " + std::string(kModuleName) + " (" + reasons + ")";
    return nullptr;
}

}  // namespace cmxtool
