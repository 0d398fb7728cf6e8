// SPDX-License-Identifier: MIT
// Running a program as a user runs it: its arguments, environment and
// standard output chosen, both output streams captured, and a hang killed.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cmxtest {

// Whether this build runs under AddressSanitizer or ThreadSanitizer, with
// GCC or Clang: their allocators keep freed memory for a while and their
// shadow memory counts in the resident set, so a process's peak memory says
// nothing about what the program holds there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct ProgramRun {
    std::vector<std::string> args;           // the program first
    std::map<std::string, std::string> env;  // set in its environment; ASAN_OPTIONS is added to
    std::optional<std::string> stdoutTo;     // a file opened as its standard output, else captured
    std::string stdinFrom = "/dev/null";     // the file opened as its standard input
};

struct ProgramOutcome {
    int status = -1;  // exit status; -1 when the program did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
    long peakKilobytes = 0;  // the most memory it held at once (resident set)
};

// A started program; killed if it still runs when this goes.
class Program {
public:
    explicit Program(const ProgramRun& run);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    void signal(int number);
    // Reads both streams to their end and waits for the program. One still
    // running after a few minutes is killed, so that a hang fails the test
    // instead of stopping the suite.
    ProgramOutcome finish();

private:
    pid_t pid_ = -1;
    int fds_[2] = {-1, -1};
    ProgramOutcome outcome_;
};

inline ProgramOutcome runProgram(const ProgramRun& run) { return Program(run).finish(); }
inline ProgramOutcome runProgram(const std::vector<std::string>& args) { return runProgram(ProgramRun{args, {}, {}}); }

}  // namespace cmxtest
