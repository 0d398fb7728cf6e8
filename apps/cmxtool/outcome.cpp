// Turning what happened to a file into what the user reads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apps/cmxtool/commands.h"

namespace cmxtool {

namespace {

// Why the file would not open, or empty when it would. The kernel opens only
// regular files; anything else (a folder, a FIFO, a device) is named so, and
// nothing is opened that could block.
std::string openFailureReason(const std::string& file) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
