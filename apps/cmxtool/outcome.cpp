// Turning what happened to a file into what the user reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apps/cmxtool/commands.h"

namespace cmxtool {

namespace {

// Why the system would not open the file, or empty when it would.
std::string openFailureReason(const std::string& file) {
    struct stat st;
    if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "it is a folder";
    int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return {};
}

}  // namespace

Problem problemOf(int32_t result, const std::string& file) {
    if (result == CMX_ERR_OPEN) return Problem::ofResult(result, openFailureReason(file));
    return Problem::ofResult(result);
}

int finish(const std::string& file, const FileOutcome& outcome) {
    for (const std::string& text : outcome.notes) note(file, text);
    if (!outcome.problem.failed()) return kExitOk;
    tellError(problemLine(file, outcome.problem));
    return kExitFailed;
}

}  // namespace cmxtool
