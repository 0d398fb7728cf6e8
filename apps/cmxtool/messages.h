// SPDX-License-Identifier: MIT
// What every result code of the module means, and how cmxtool tells the user.
#pragma once

#include <cstdint>
#include <string>

namespace cmxtool {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a file (or its output) failed
constexpr int kExitUsage = 2;   // the command line was wrong

// The explanation of a result code of the module (cmxdraw's table); any code
// the module does not define is a toolkit error.
const char* resultMessage(int32_t result);

// Results of 1 and above let the page through; below 1 the call failed.
inline bool succeeded(int32_t result) { return result >= 1; }

// What went wrong with one file: the module's result, or (result 0 with a
// message) a failure without one, such as an output that cannot be written.
struct Problem {
    int32_t result = 1;
    std::string message;  // replaces the table's text when not empty
    bool hasResult = true;
    // Failed for want of what other work in flight held (memory, file
    // handles): the same work may succeed alone.
    bool transient = false;

    static Problem ofResult(int32_t result, std::string detail = {});
    static Problem ofMessage(std::string message);
    bool failed() const { return !hasResult || !succeeded(result); }
};

// A file's name as messages show it: on one line whatever it holds (control
// characters and backslashes escaped as in C), "-" as standard input.
std::string shownName(const std::string& file);

// "MESSAGE (result N)", or without the result for cmxtool's own failures.
std::string problemText(const Problem& problem);

// "cmxtool: FILE: MESSAGE (result N)", or without the result for cmxtool's own failures.
std::string problemLine(const std::string& file, const Problem& problem);

// problemLine's line on standard error, written without asking for memory,
// so that a failure for memory can always be told. The caller keeps it whole
// among other threads' lines.
void writeProblemLine(const std::string& file, const Problem& problem);

// Writes a line to standard error as it is; lines from several
// threads never interleave.
void tellError(const std::string& line);

// "cmxtool: FILE: TEXT" on standard error.
void note(const std::string& file, const std::string& text);

}  // namespace cmxtool
