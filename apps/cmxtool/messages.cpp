#include "apps/cmxtool/messages.h"

#include <cstdio>
#include <mutex>

#include "cmxfilter.h"

namespace cmxtool {

namespace {

struct Explanation {
    int32_t result;
    const char* message;
};

// One line for every code the module answers.
constexpr Explanation kExplanations[] = {
    {CMX_DONE, "done"},
    {CMX_SHORT, "done, with a record that was short or not handled"},
    {CMX_ERR_MEMORY, "out of memory"},
    {CMX_ERR_SHORT_READ, "file cut short (fewer bytes than expected)"},
    {CMX_ERR_FORMAT, "not a CMX file, or an unsupported or corrupt one"},
    {CMX_ERR_NO_HANDLE, "no vector handle"},
    {CMX_ERR_OPEN, "cannot open file"},
    {CMX_ERR_SAVE, "saving is not supported"},
    {CMX_ERR_WORK_LIMIT, "the drawing needs more work than the limit allows"},
};

std::mutex errorLock;

}  // namespace

const char* resultMessage(int32_t result) {
    for (const Explanation& e : kExplanations)
        if (e.result == result) return e.message;
    return "toolkit error";
}

Problem Problem::ofResult(int32_t result, std::string detail) {
    Problem p;
    p.result = result;
    p.message = detail.empty() ? std::string() : std::string(resultMessage(result)) + ": " + detail;
    return p;
}

Problem Problem::ofMessage(std::string message) {
    Problem p;
    p.result = 0;
    p.hasResult = false;
    p.message = std::move(message);
    return p;
}

std::string problemLine(const std::string& file, const Problem& problem) {
    std::string line = "cmxtool: " + file + ": ";
    line += problem.message.empty() ? resultMessage(problem.result) : problem.message;
    if (problem.hasResult) line += " (result " + std::to_string(problem.result) + ")";
    return line;
}

void tellError(const std::string& line) {
    std::lock_guard<std::mutex> guard(errorLock);
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void note(const std::string& file, const std::string& text) { tellError("cmxtool: " + file + ": " + text); }

}  // namespace cmxtool
