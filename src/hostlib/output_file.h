// SPDX-License-Identifier: MIT
// Outputs that are complete or absent, and never destroy what was there.
//
// A regular file (or one that does not exist yet) is written under a
// temporary name in its own folder and renamed over its name only once every
// byte is written, flushed and the file closed without error; until then the
// old file stays as it was, and on any failure the temporary file goes. A
// symbolic link is followed and what it names is treated so (the link stays
// a link), but as the kernel's protection of shared folders has it
// (fs.protected_symlinks), whatever the system's setting: a link in a sticky
// folder that everyone may write (/tmp) is followed only when it belongs to
// the user or to the folder's owner; any other is refused, in the path's
// folders as at its end. An existing target that is no regular file (a device, a FIFO) is
// written in place: it is never created, renamed or removed. "-" is standard
// output. Every write and close is checked; a failure comes back as a
// message with the system's reason.
//
// The temporary files live in a registry that a signal handler can walk
// without locks or allocation: on any signal that ends the program (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF) it
// removes them and then lets the signal take its course. Only files made
// here are removed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace hostlib {

// Where an output goes, decided when it is opened.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // an output not committed is discarded
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the output `path` ("-": standard output). False with `error`
    // set ("cannot write PATH: REASON") when it cannot be.
    bool open(const std::string& path, std::string& error);

    // Writes all of the bytes; false with `error` set when they could not be.
    bool write(const void* data, size_t size, std::string& error);

    // Finishes the output: a regular file is flushed, closed and renamed over
    // its target; a device is closed; standard output is left open (see
    // closeStandardOutput). False with `error` set, and the temporary file
    // gone, when any of that fails.
    bool commit(std::string& error);

    // Drops what was written: the temporary file goes; a device or standard
    // output keeps what it got.
    void discard();

    bool isOpen() const { return fd_ >= 0; }

private:
    enum class Kind { None, Replace, InPlace, StandardOutput };

    bool fail(std::string& error, const std::string& what, int why);

    Kind kind_ = Kind::None;
    int fd_ = -1;
    int slot_ = -1;          // the registry slot of the temporary file
    std::string path_;       // the name as given, for messages
    std::string target_;     // what it names, links followed
    std::string temporary_;  // the temporary file beside the target
    bool existed_ = false;   // the target was a regular file already
};

// Writes all `size` bytes to the descriptor, going on after interruptions
// and short writes; false with the errno in `why`.
bool writeAll(int fd, const void* data, size_t size, int& why);

// Writes `bytes` to `path` ("-": standard output) complete or not at all.
bool writeOutputFile(const std::string& path, const std::string& bytes, std::string& error);

// The identity of a file, links followed; none when it does not exist.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};
FileIdentity identityOf(const std::string& path);

// An error ("PATH is the input INPUT: nothing was written") when the output
// `path` is one of the inputs: the same file, through any link or hard link.
// Standard output ("-") and outputs that do not exist are none of them.
bool outputIsAnInput(const std::string& path, const std::vector<std::string>& inputs, std::string& error);

// Writes to standard output through stdio; false when the bytes could not be
// written (the reason is kept for closeStandardOutput).
bool writeStandardOutput(const void* data, size_t size);

// Flushes standard output now, so that it comes before what follows on
// standard error; false when it could not be (the reason is kept).
bool flushStandardOutput();

// Flushes and closes standard output, as a program does on its way out; false
// with `error` set ("cannot write to standard output: REASON", the reason of
// the first failure) when anything written to it, now or before, was lost.
bool closeStandardOutput(std::string& error);

// Makes every signal that ends the program (above) remove the temporary
// files of outputs being written before it does, and ignores SIGPIPE and
// SIGXFSZ, so that a write to a closed pipe or past the file size limit
// (ulimit -f) fails with EPIPE or EFBIG like any other. For programs; a
// library leaves its host's signals alone.
void removeTemporaryFilesOnSignals();

}  // namespace hostlib
