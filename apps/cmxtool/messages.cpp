// SPDX-License-Identifier: MIT
#include "apps/cmxtool/messages.h"

#include <cstdio>
#include <mutex>

#include <cmxfilter/cmxdraw.h>

namespace cmxtool {

namespace {

// Turns a module result, or a failure of cmxtool's own, into one line for standard error. A
// Problem carries the code and text; problemText words it, and problemLine puts the escaped file
// name in front. tellError writes a finished line under errorLock, while writeProblemLine puts the
// same line out in pieces, builds no string and does not take this lock.
std::mutex errorLock;

}  // namespace

const char* resultMessage(int32_t result) {
    // cmxdraw's statuses carry the module's results unchanged, but for 0,
    // which the module answers when the toolkit failed.
    return result == 0 ? "toolkit error" : cmxdraw_strerror(result);
}

Problem Problem::ofResult(int32_t result, std::string detail) {
    Problem p;
    p.result = result;
    // An empty detail leaves the message empty, so problemText looks up the table's text later; a
    // detail needs that text in front, since a message replaces it.
    p.message = detail.empty() ? std::string() : std::string(resultMessage(result)) + ": " + detail;
    return p;
}

Problem Problem::ofMessage(std::string message) {
    Problem p;
    p.result = 0;
    // Makes failed() true whatever the result, and keeps "(result 0)" out of the line.
    p.hasResult = false;
    p.message = std::move(message);
    return p;
}

namespace {

// Each byte of a file's name as messages show it, given to `put` as text.
template <typename Put>
void escapeName(const std::string& file, Put put) {
    for (char byte : file) {
        // Where char is signed, a byte of 0x80 or more would be negative and count as below 0x20;
        // unsigned, UTF-8 names pass unchanged.
        auto c = static_cast<unsigned char>(byte);
        switch (c) {
            case '\n':
                put("\\n");
                break;
            case '\r':
                put("\\r");
                break;
            case '\t':
                put("\\t");
                break;
            case '\\':
                put("\\\\");
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    // Backslash, x, two digits and the closing zero: 0x1B gives \x1b.
                    char escape[5];
                    std::snprintf(escape, sizeof escape, "\\x%02x", unsigned(c));
                    put(escape);
                } else {
                    const char one[2] = {char(c), 0};
                    put(one);
                }
        }
    }
}

}  // namespace

std::string shownName(const std::string& file) {
    if (file == "-") return "standard input";
    std::string shown;
    shown.reserve(file.size());
    escapeName(file, [&](const char* text) { shown += text; });
    return shown;
}

std::string problemText(const Problem& problem) {
    std::string text = problem.message.empty() ? resultMessage(problem.result) : problem.message;
    if (problem.hasResult) text += " (result " + std::to_string(problem.result) + ")";
    return text;
}

std::string problemLine(const std::string& file, const Problem& problem) {
    return "cmxtool: " + shownName(file) + ": " + problemText(problem);
}

void writeProblemLine(const std::string& file, const Problem& problem) {
    std::fputs("cmxtool: ", stderr);
    // Must match shownName, or the two routes name the same file differently.
    if (file == "-")
        std::fputs("standard input", stderr);
    else
        escapeName(file, [](const char* text) { std::fputs(text, stderr); });
    std::fputs(": ", stderr);
    std::fputs(problem.message.empty() ? resultMessage(problem.result) : problem.message.c_str(), stderr);
    if (problem.hasResult) std::fprintf(stderr, " (result %d)", int(problem.result));
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void tellError(const std::string& line) {
    // Held until after the flush, so no other tellError comes between text and newline.
    std::lock_guard<std::mutex> guard(errorLock);
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void note(const std::string& file, const std::string& text) { tellError("cmxtool: " + shownName(file) + ": " + text); }

}  // namespace cmxtool
