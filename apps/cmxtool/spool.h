// SPDX-License-Identifier: MIT
// Text kept aside in an unnamed temporary file until it is copied out: what
// a command writes after something it learns only at the end. Nothing of it
// is left on disk, however the program ends. Where no temporary folder can
// hold it ($TMPDIR missing, read-only or full), the text is kept in memory
// instead: the command is slower to start printing, never refused.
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

    // Makes the file in $TMPDIR, else in the system's temporary folder
    // (/tmp), else keeps the text in memory; false only when even that fails.
    bool open();
    // Adds text after what was added before; false with the reason in
    // error() once anything could not be written (every later call too).
    bool add(const std::string& text);
    // Writes to the file what was added and is not there yet; a file that
    // cannot take it is read back into memory and the text stays there from
    // then on. False as add.
    bool flush();
    // Whether the text is kept in memory (no folder could hold it).
    bool inMemory() const { return fd_ < 0 && opened_; }
    // Gives everything added, in order, to `write` in pieces; false when the
    // file could not be read back (the reason in error()) or `write`
    // answered false (error() stays empty).
    bool copyOut(const std::function<bool(const char* data, size_t size)>& write);
    const std::string& error() const { return error_; }

private:
    bool failWith(const std::string& what, int error);

    // Moves what the file holds into memory and closes it; false when it
    // cannot be read back.
    bool toMemory();

    int fd_ = -1;
    bool opened_ = false;
    std::string folder_;
    std::string pending_;  // added, not yet written to the file
    uint64_t written_ = 0;
    std::string error_;
};

}  // namespace cmxtool
