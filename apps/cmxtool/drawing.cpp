// SPDX-License-Identifier: MIT
// Opening drawings, and turning what happened to a file into what the user reads.
#include "apps/cmxtool/drawing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include "apps/cmxtool/commands.h"
#include "hostlib/output_file.h"

namespace cmxtool {

namespace {

// The most pixels of a picture held whole in memory, however its size was
// asked for: what cmxdraw holds a size made from the drawing alone to.
constexpr double kMaxHeldPixels = 64.0 * 1024 * 1024;

// The module's results come with their code (0 among them, which the module
// answers when the toolkit failed, and which cmxdraw never fails with); the
// library's own failures are told in words only.
bool isModuleResult(int status) { return status <= 0 && status > CMXDRAW_EINVAL; }

// Statuses whose sentence says what in the file is wrong and where.
bool tellsTheFile(int status) {
    return status == CMXDRAW_ESHORT || status == CMXDRAW_EFORMAT || status == CMXDRAW_ECORRUPT ||
           status == CMXDRAW_ENOTCMX;
}

// A CMX file starts with "RIFF", four bytes of size, then its form "CMX1".
constexpr size_t kSignatureSize = 12;

}  // namespace

// The bytes of standard input, read to the end, or why they could not be.
// The kernel serves at most 2 GiB as one file. Reading stops early when the
// first bytes cannot start a CMX file (a RIFF file of form CMX1), so that a
// stream of anything else costs what its first bytes cost; the module then
// tells what it makes of them.
bool readStandardInput(std::string& bytes, std::string& error) {
    constexpr size_t kLargest = size_t(INT32_MAX);
    char piece[65536];
    bool checked = false;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        if (bytes.size() + size_t(n) > kLargest) {
            error = "standard input holds more than 2 GiB, more than a drawing can have";
            return false;
        }
        bytes.append(piece, size_t(n));
        if (!checked && bytes.size() >= kSignatureSize) {
            checked = true;
            if (bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "CMX1") != 0) return true;
        }
    }
}

Drawing::Drawing(const std::string& file) : file_(file) { open(nullptr); }

Drawing::Drawing(const std::string& file, cmxdraw_open_options& options) : file_(file) { open(&options); }

void Drawing::open(cmxdraw_open_options* options) {
    cmxdraw_error_init(&error_);
    if (file_ != "-") {
        openStatus_ = cmxdraw_open_file_with(file_.c_str(), options, &handle_, &error_);
        return;
    }
    // Read once, for every drawing the run opens from it (the pages of a
    // list each open their own).
    static std::mutex lock;
    static bool read = false;
    static bool readWhole = false;
    static std::string bytes, error;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!read) readWhole = readStandardInput(bytes, error);
        read = true;
    }
    if (!readWhole) {
        inputError_ = error;
        openStatus_ = CMXDRAW_EOPEN;
        return;
    }
    openStatus_ = cmxdraw_open_memory_with(bytes.data(), bytes.size(), options, &handle_, &error_);
}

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
    if (status == CMXDRAW_EOPEN && !inputError_.empty()) return Problem::ofMessage(inputError_);
    if (!handle_ && status == openStatus_ && error_.message[0]) {
        // The open's own sentence, with the module's result it stands for.
        int32_t result = moduleResultOf(status);
        Problem problem = isModuleResult(result) ? Problem::ofResult(result) : Problem::ofMessage(error_.message);
        if (isModuleResult(result)) problem.message = error_.message;
        if (status == CMXDRAW_EOPEN) problem.message = std::string(resultMessage(status)) + ": " + error_.message;
        // A file that could not be opened for want of memory or of file
        // handles at that moment may open when tried again.
        int e = error_.errno_value;
        problem.transient = status == CMXDRAW_ENOMEM || e == EMFILE || e == ENFILE || e == ENOMEM;
        return problem;
    }
    return problemOf(status, handle_ ? cmxdraw_get_error_message(handle_) : std::string());
}

Problem problemOf(int status, const std::string& detail) {
    Problem problem = isModuleResult(status) ? Problem::ofResult(status)
                                             : Problem::ofMessage(detail.empty() ? cmxdraw_strerror(status) : detail);
    // A page the module refused: the handle's sentence of what and where,
    // with the module's result it stands for, as an open tells it.
    if (tellsTheFile(status) && !detail.empty()) {
        problem = Problem::ofResult(moduleResultOf(status));
        problem.message = detail;
    }
    // A picture that could not be made (ESIZE once its size was chosen) is
    // memory that ran out as much as ENOMEM is.
    problem.transient = status == CMXDRAW_ENOMEM || status == CMXDRAW_ESIZE;
    return problem;
}

int32_t moduleResultOf(int status) {
    if (status == CMXDRAW_ENOTCMX || status == CMXDRAW_ECORRUPT) return CMXDRAW_EFORMAT;
    return status;
}

std::optional<std::string> pageNote(int32_t asked, int32_t used) {
    if (asked == used) return std::nullopt;
    if (used <= 0) return "the file has no pages";
    return "page " + std::to_string(asked) + " does not exist; using page " + std::to_string(used);
}

namespace {

// The index of the layer a word names: a layer of that name, else a number
// from 1; -1 for none.
int layerNamed(const std::vector<std::string>& names, const std::string& word) {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == word) return int(i);
    if (word.empty() || word.size() > 9 || word.find_first_not_of("0123456789") != std::string::npos) return -1;
    int number = std::stoi(word);
    return number >= 1 && size_t(number) <= names.size() ? number - 1 : -1;
}

}  // namespace

std::optional<std::vector<int>> shownLayers(const Drawing& drawing, int32_t page, const std::vector<std::string>& shown,
                                            const std::vector<std::string>& hidden, std::string& why) {
    if (shown.empty() && hidden.empty()) return std::vector<int>();
    int count = 0;
    std::vector<std::string> names;
    if (cmxdraw_get_layer_count(drawing.handle(), page, &count) == CMXDRAW_OK) {
        for (int i = 0; i < count; ++i) {
            const char* name = nullptr;
            names.push_back(cmxdraw_get_layer_name(drawing.handle(), page, i, &name) == CMXDRAW_OK && name ? name : "");
        }
    }
    std::vector<bool> on(names.size(), shown.empty());
    for (const auto* list : {&shown, &hidden}) {
        for (const std::string& word : *list) {
            int index = layerNamed(names, word);
            if (index < 0) {
                std::string known;
                for (const std::string& n : names) known += (known.empty() ? "\"" : ", \"") + shownName(n) + "\"";
                why = "page " + std::to_string(page) + " has no layer " + shownName(word) +
                      " (its layers: " + (known.empty() ? "none" : known) + ")";
                return std::nullopt;
            }
            on[size_t(index)] = list == &shown;
        }
    }
    std::vector<int> layers;
    for (size_t i = 0; i < on.size(); ++i)
        if (on[i]) layers.push_back(int(i));
    if (layers.size() == names.size()) return std::vector<int>();
    // None shown: an index past the page's last names nothing.
    if (layers.empty()) layers.push_back(int(names.size()));
    return layers;
}

void sizeNotes(const cmxdraw_picture_size& size, std::vector<std::string>& notes) {
    if (size.flags & CMXDRAW_SIZE_EMPTY)
        notes.push_back("the page is empty; making it " + std::to_string(size.width) + " x " +
                        std::to_string(size.height));
    if (size.flags & CMXDRAW_SIZE_LIMITED) notes.push_back(limitNote(size));
}

std::string limitNote(const cmxdraw_picture_size& size) {
    return "the picture would be " + std::to_string(std::lround(size.wanted_width)) + " x " +
           std::to_string(std::lround(size.wanted_height)) + " pixels, more than a picture may have (" +
           std::to_string(CMXDRAW_MAX_SIDE) + " a side, and 64 Mi pixels when it is held whole); making it " +
           std::to_string(size.width) + " x " + std::to_string(size.height);
}

int holdToMemoryLimit(const Drawing& drawing, cmxdraw_options& options, cmxdraw_picture_size& size) {
    double pixels = double(size.width) * double(size.height);
    if (pixels <= kMaxHeldPixels && size.width <= CMXDRAW_MAX_SIDE && size.height <= CMXDRAW_MAX_SIDE)
        return CMXDRAW_OK;
    double shrink = std::min({std::sqrt(kMaxHeldPixels / pixels), double(CMXDRAW_MAX_SIDE) / size.width,
                              double(CMXDRAW_MAX_SIDE) / size.height});
    bool limited = (size.flags & CMXDRAW_SIZE_LIMITED) != 0;
    double wantedWidth = limited ? size.wanted_width : size.width;
    double wantedHeight = limited ? size.wanted_height : size.height;
    // Both sides given: the picture is that box, the drawing fitted inside
    // (a zoom scales only the natural size, so it goes).
    options.zoom = 0.0;
    options.width = std::max(1, int(std::floor(size.width * shrink)));
    options.height = std::max(1, int(std::floor(size.height * shrink)));
    int status = cmxdraw_get_picture_size(drawing.handle(), &options, &size);
    if (status != CMXDRAW_OK) return status;
    size.flags |= CMXDRAW_SIZE_LIMITED;
    size.wanted_width = wantedWidth;
    size.wanted_height = wantedHeight;
    return CMXDRAW_OK;
}

int pictureOptions(const Drawing& drawing, const PageOptions& page, bool bitmapPath, cmxdraw_options& options,
                   cmxdraw_picture_size& size) {
    cmxdraw_options_init(&options);
    cmxdraw_picture_size_init(&size);
    options.page = page.page;
    options.dpi = page.dpi;
    options.bitmap_path = bitmapPath ? 1 : 0;
    options.text_to_path = page.textToPath ? 1 : 0;
    if (page.compression >= 0) options.png_compression = CMXDRAW_PNG_LEVEL(page.compression);
    options.cmyk_mode = page.cmyk == "plain" ? CMXDRAW_CMYK_PLAIN : CMXDRAW_CMYK_MANAGED;
    options.cmyk_profile = page.cmykProfile.empty() ? nullptr : page.cmykProfile.c_str();
    // The library scales the natural size: a vector page in points, a
    // picture of pixels at the dpi, within the limits of sizes made from the
    // drawing alone.
    options.zoom = page.zoom;
    options.margin = page.margin;
    cmxdraw_picture_size natural;
    cmxdraw_picture_size_init(&natural);
    bool fitted = page.width > 0 && page.height > 0 && !page.stretch;
    if (fitted) {
        int status = cmxdraw_get_picture_size(drawing.handle(), &options, &natural);
        if (status != CMXDRAW_OK) return status;
    }
    if (fitted && natural.natural_width > 0 && natural.natural_height > 0) {
        // The width binds when the height that follows it (as cmxdraw
        // rounds it, the drawing's aspect within the margin) fits the box;
        // else the height binds, and the width that follows it fits.
        const double around = 2.0 * page.margin;
        double followingHeight =
            (double(page.width) - around) * natural.natural_height / natural.natural_width + around;
        bool widthBinds = std::lround(followingHeight) <= page.height;
        options.width = widthBinds ? page.width : 0;
        options.height = widthBinds ? 0 : page.height;
    } else {
        options.width = page.width;
        options.height = page.height;
    }
    return cmxdraw_get_picture_size(drawing.handle(), &options, &size);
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
