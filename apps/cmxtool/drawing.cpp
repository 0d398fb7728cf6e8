// Opening drawings, and turning what happened to a file into what the user reads.
#include "apps/cmxtool/drawing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "apps/cmxtool/commands.h"
#include "hostlib/output_file.h"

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

// The module's results come with their code (0 among them, which the module
// answers when the toolkit failed, and which cmxdraw never fails with); the
// library's own failures are told in words only.
bool isModuleResult(int status) { return status <= 0 && status > CMXDRAW_EINVAL; }

}  // namespace

Drawing::Drawing(const std::string& file) : file_(file) { openStatus_ = cmxdraw_open_file(file.c_str(), &handle_); }

int32_t Drawing::pages() const {
    int pages = 0;
    if (handle_) cmxdraw_get_page_count(handle_, &pages);
    return pages;
}

int32_t Drawing::pageUsed(int32_t page) const {
    int32_t count = pages();
    return count <= 0 ? 0 : std::clamp(page, 1, count);
}

Problem Drawing::problem(int status) const {
    return problemOf(status, file_, handle_ ? cmxdraw_get_error_message(handle_) : std::string());
}

Problem problemOf(int status, const std::string& file, const std::string& detail) {
    if (status == CMXDRAW_EOPEN) return Problem::ofResult(status, openFailureReason(file));
    if (isModuleResult(status)) return Problem::ofResult(status);
    return Problem::ofMessage(detail.empty() ? cmxdraw_strerror(status) : detail);
}

std::optional<std::string> pageNote(int32_t asked, int32_t used) {
    if (asked == used) return std::nullopt;
    if (used <= 0) return "the file has no pages";
    return "page " + std::to_string(asked) + " does not exist; using page " + std::to_string(used);
}

void sizeNotes(const cmxdraw_picture_size& size, std::vector<std::string>& notes) {
    if (size.flags & CMXDRAW_SIZE_EMPTY)
        notes.push_back("the page is empty; making it " + std::to_string(size.width) + " x " +
                        std::to_string(size.height));
    if (size.flags & CMXDRAW_SIZE_LIMITED)
        notes.push_back("the picture would be " + std::to_string(std::lround(size.wanted_width)) + " x " +
                        std::to_string(std::lround(size.wanted_height)) + " pixels; making it " +
                        std::to_string(size.width) + " x " + std::to_string(size.height));
}

cmxdraw_options drawOptions(const PageOptions& page) {
    cmxdraw_options options;
    cmxdraw_options_init(&options);
    options.page = page.page;
    options.width = page.width;
    options.height = page.height;
    options.dpi = page.dpi;
    return options;
}

std::optional<int> refuseOutputThatIsInput(const std::string& file, const std::string& output) {
    FileOutcome outcome;
    std::string refusal;
    if (!hostlib::outputIsAnInput(output, {file}, refusal)) return std::nullopt;
    outcome.problem = Problem::ofMessage(refusal);
    return finish(file, outcome);
}

int finish(const std::string& file, const FileOutcome& outcome) {
    for (const std::string& text : outcome.notes) note(file, text);
    if (!outcome.problem.failed()) return kExitOk;
    tellError(problemLine(file, outcome.problem));
    return kExitFailed;
}

}  // namespace cmxtool
