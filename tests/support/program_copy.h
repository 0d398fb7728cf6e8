// SPDX-License-Identifier: MIT
// A program of the build that other users can start: the build's own when
// every folder above it lets them pass, else a copy of it and of the
// libraries beside it in a folder of /tmp that everyone may enter.
#pragma once

#include <filesystem>
#include <string>

namespace cmxtest {

// Whether another user may reach the path: every folder above it lets others pass.
bool othersMayReach(const std::filesystem::path& path);

class ProgramCopy {
public:
    // Copies `program` to FOLDER/bin and every shared library of the build
    // (the program's ../lib, which its $ORIGIN/../lib run path finds) to
    // FOLDER/lib, links as links, all readable and runnable by everyone.
    // With `always` false the build's program is used where others reach it.
    explicit ProgramCopy(const std::filesystem::path& program, bool always = false);
    ~ProgramCopy();
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;

    // The program to run: the copy, or the build's own.
    const std::string& program() const { return program_; }
    // The copy's folder of libraries; empty when the build's program is used
    // or the copy could not be made.
    const std::filesystem::path& lib() const { return lib_; }
    // The copy's own folder (which holds bin/ and lib/), where others may
    // reach a file; empty like lib().
    const std::filesystem::path& folder() const { return own_; }

private:
    std::filesystem::path own_;  // made here, removed when the copy goes
    std::filesystem::path lib_;
    std::string program_;
};

}  // namespace cmxtest
