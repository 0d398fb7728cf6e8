// SPDX-License-Identifier: MIT
// Text kept aside in an unnamed temporary file until it is copied out: what
// a command writes after something it learns only at the end. Nothing of it
// is left on disk, however the program ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace cmxtool {

class Spool {
public:
    Spool() = default;
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Makes the file in $TMPDIR (or /tmp when that is not set); false with
    // the reason in error().
    bool open();
    // Adds text after what was added before; false with the reason in
    // error() once anything could not be written (every later call too).
    bool add(const std::string& text);
    // Writes to the file what was added and is not there yet; false as add.
    bool flush();
    // Gives everything added, in order, to `write` in pieces; false when the
    // file could not be read back (the reason in error()) or `write`
    // answered false (error() stays empty).
    bool copyOut(const std::function<bool(const char* data, size_t size)>& write);
    const std::string& error() const { return error_; }

private:
    bool failWith(const std::string& what, int error);

    int fd_ = -1;
    std::string folder_;
    std::string pending_;  // added, not yet written to the file
    uint64_t written_ = 0;
    std::string error_;
};

}  // namespace cmxtool
