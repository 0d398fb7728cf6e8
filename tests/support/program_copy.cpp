// SPDX-License-Identifier: MIT
#include "support/program_copy.h"

#include <stdlib.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace cmxtest {

// Finds or makes a copy of a program that other users can start. The check climbs from the file's
// folder to the root and fails at the first folder that cannot be examined or entered by others;
// the file's own mode is not looked at.
bool othersMayReach(const fs::path& path) {
    for (fs::path p = fs::absolute(path).parent_path();; p = p.parent_path()) {
        struct stat st;
        if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        if (p == p.root_path()) return true;
    }
}

ProgramCopy::ProgramCopy(const fs::path& program, bool always) : program_(program.string()) {
    if (!always && othersMayReach(program)) return;
    char pattern[] = "/tmp/cmx-program-XXXXXX";
    // On failure program_ still names the build's program.
    if (mkdtemp(pattern) == nullptr) return;
    own_ = pattern;
    const fs::path bin = program.parent_path();
    fs::create_directories(own_ / "bin");
    fs::copy(program, own_ / "bin" / program.filename());
    fs::create_directories(own_ / "lib");
    for (const auto& entry : fs::directory_iterator(bin.parent_path() / "lib")) {
        if (entry.path().string().find(".so") != std::string::npos)
            fs::copy(entry.path(), own_ / "lib" / entry.path().filename(), fs::copy_options::copy_symlinks);
    }
    // mkdtemp makes a folder only its owner can enter, so it must be opened to others.
    for (const fs::path& f : {own_, own_ / "bin", own_ / "lib"}) fs::permissions(f, fs::perms(0755));
    program_ = (own_ / "bin" / program.filename()).string();
    lib_ = own_ / "lib";
}

ProgramCopy::~ProgramCopy() {
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!own_.empty()) fs::remove_all(own_, ec);
}

}  // namespace cmxtest
