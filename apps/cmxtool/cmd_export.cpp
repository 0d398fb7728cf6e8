// SPDX-License-Identifier: MIT
// cmxtool export: a page, or the pages of a list, through the vector path:
// SVG from the toolkit's own writer, PDF and PNG painted by the toolkit.
#include "apps/cmxtool/commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "apps/cmxtool/cli.h"

namespace cmxtool {

namespace {

struct PagePicture {
    cmxdraw_options options = CMXDRAW_INIT(cmxdraw_options);
    cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
    // The layers shown, which options.layers points into.
    std::shared_ptr<const std::vector<int>> layers;
};

// The options and size of one page, and the notes of its size, naming the
// page among several (`prefix`); false with the problem when the page cannot
// be sized.
bool pagePicture(const Drawing& drawing, PageOptions page, int32_t number, Format format, uint32_t background,
                 const std::string& prefix, PagePicture& picture, FileOutcome& outcome) {
    page.page = number;
    std::string why;
    std::optional<std::vector<int>> layers = shownLayers(drawing, number, page.layers, page.hiddenLayers, why);
    if (!layers) {
        outcome.problem = Problem::ofMessage(why);
        return false;
    }
    int status = pictureOptions(drawing, page, false, picture.options, picture.size);
    picture.layers = std::make_shared<const std::vector<int>>(std::move(*layers));
    picture.options.layers = picture.layers->empty() ? nullptr : picture.layers->data();
    picture.options.layer_count = picture.layers->size();
    if (status == CMXDRAW_OK && (format == Format::Webp || format == Format::Jpeg))
        status = holdToMemoryLimit(drawing, picture.options, picture.size);
    picture.options.background = background;
    if (status != CMXDRAW_OK) {
        outcome.problem = drawing.problem(status);
        return false;
    }
    std::vector<std::string> notes;
    sizeNotes(picture.size, notes);
    for (const std::string& text : notes) outcome.notes.push_back(prefix + text);
    return true;
}

// Runs `write` once the budget admits the memory its picture of `size`
// takes; the problem when it does not.
template <typename Write>
void withinBudget(MemoryBudget* budget, uint64_t memory, const cmxdraw_picture_size& size, FileOutcome& outcome,
                  Write write) {
    if (budget && !budget->admit(memory)) {
        outcome.problem = Problem::ofMessage("picture too large (" + std::to_string(size.width) + "\u00d7" +
                                             std::to_string(size.height) + " needs " + sizeIn(memory, budget->unit()) +
                                             ", more than the memory budget of " +
                                             sizeIn(budget->limit(), budget->unit()) + "; --memory sets it)");
        return;
    }
    Admission admitted(budget, memory);
    outcome.problem = write();
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The pages a page list names in the drawing (a drawing without pages has
// its one empty page).
std::vector<int> listedPages(const Drawing& drawing, const std::string& list) {
    int count = std::max<int32_t>(drawing.pages(), 1);
    size_t n = 0;
    if (cmxdraw_parse_pages(list.c_str(), count, nullptr, 0, &n) != CMXDRAW_OK) return {};
    std::vector<int> pages(n);
    cmxdraw_parse_pages(list.c_str(), count, pages.data(), pages.size(), &n);
    return pages;
}

}  // namespace

namespace {

// What one file is made into: the drawing, where its pages go and how.
struct ExportJob {
    const Drawing& drawing;
    const std::string& file;
    const std::string& output;
    Format format;
    const PageOptions& page;
    uint32_t background;
    MemoryBudget* budget;
    bool keepExisting;

    uint64_t memoryOf(const cmxdraw_picture_size& size) const {
        return budget ? pictureMemory(format, size, (background >> 24) == 0xFF) : 0;
    }
};

void exportPage(const ExportJob& job, FileOutcome& outcome) {
    const PageOptions& page = job.page;
    PagePicture picture;
    if (auto text = pageNote(page.page, job.drawing.pageUsed(page.page))) outcome.notes.push_back(*text);
    if (!pagePicture(job.drawing, page, page.page, job.format, job.background, {}, picture, outcome)) return;
    withinBudget(job.budget, job.memoryOf(picture.size), picture.size, outcome, [&] {
        return writePicture(job.drawing.handle(), picture.options, job.format, page.quality, job.output, job.file);
    });
    if (!outcome.problem.failed()) ++outcome.written;
}

// PDF: one file of the pages, each drawn once. The first page's options size
// every page (its picture is made first: the open drew it); the pages are
// written, each sized as its own picture; then every page's notes and layers
// are told from what cmxdraw kept of it as it drew it, before the file is
// kept. A page that cannot be sized fails the file as it always did, before
// a failure of the writing after it. A PDF holds no pixels: the budget
// admits it at no memory.
void exportPdf(const ExportJob& job, const std::vector<int>& pages, FileOutcome& outcome) {
    PagePicture first;
    auto prefix = [](int p) { return "page " + std::to_string(p) + ": "; };
    if (!pagePicture(job.drawing, job.page, pages.front(), job.format, job.background, prefix(pages.front()), first,
                     outcome))
        return;
    auto everyPage = [&](const Problem& written) {
        for (size_t i = 1; i < pages.size(); ++i) {
            PagePicture picture;
            if (!pagePicture(job.drawing, job.page, pages[i], job.format, job.background, prefix(pages[i]), picture,
                             outcome))
                return outcome.problem;
        }
        return written;
    };
    withinBudget(job.budget, job.memoryOf(first.size), first.size, outcome, [&] {
        return writePdfPages(job.drawing.handle(), pages, first.options, job.output, job.file, everyPage);
    });
    if (!outcome.problem.failed()) ++outcome.written;
}

// PNG, SVG, WebP and JPEG: a file per page, each admitted by the budget.
void exportPages(const ExportJob& job, const std::vector<int>& pages, FileOutcome& outcome) {
    if (job.format == Format::Pdf) return exportPdf(job, pages, outcome);
    PagePicture picture;
    for (int p : pages) {
        std::string pageOutput = numberedOutput(job.output, p);
        if (job.keepExisting && isRegularFile(pageOutput)) {
            ++outcome.kept;
            continue;
        }
        const std::string prefix = "page " + std::to_string(p) + ": ";
        if (!pagePicture(job.drawing, job.page, p, job.format, job.background, prefix, picture, outcome)) return;
        withinBudget(job.budget, job.memoryOf(picture.size), picture.size, outcome, [&] {
            return writePicture(job.drawing.handle(), picture.options, job.format, job.page.quality, pageOutput,
                                job.file);
        });
        if (outcome.problem.failed()) return;
        ++outcome.written;
        outcome.pageFiles.push_back(pageOutput);
    }
}

}  // namespace

FileOutcome exportFile(const std::string& file, const std::string& output, Format format, const PageOptions& page,
                       uint32_t background, MemoryBudget* budget, bool keepExisting) {
    FileOutcome outcome;
    // The open draws the page a single-page export paints, so it is drawn once.
    cmxdraw_open_options open;
    cmxdraw_open_options_init(&open);
    open.page = page.pageList.empty() ? page.page : 1;
    Drawing drawing(file, open);
    if (!drawing.opened()) {
        outcome.problem = drawing.problem(drawing.openStatus());
        return outcome;
    }
    const ExportJob job{drawing, file, output, format, page, background, budget, keepExisting};
    if (page.pageList.empty()) {
        exportPage(job, outcome);
        return outcome;
    }
    std::vector<int> pages = listedPages(drawing, page.pageList);
    if (pages.empty()) {
        outcome.problem = Problem::ofMessage("no page of the list " + page.pageList + " is in the file (it has " +
                                             std::to_string(drawing.pages()) + " pages)");
        return outcome;
    }
    exportPages(job, pages, outcome);
    return outcome;
}

int runExport(const ExportOptions& options) {
    if (std::optional<int> refused = refuseOutputThatIsInput(options.file, options.output)) return *refused;
    // The command line has checked the format and the background already.
    // One picture: its bands take the threads asked for.
    cmxdraw_set_max_threads(options.jobs);
    std::optional<Format> format = options.format.empty() ? formatOfPath(options.output) : formatNamed(options.format);
    FileOutcome outcome = exportFile(options.file, options.output, format.value_or(Format::Png), options.page,
                                     parseBackground(options.background).value_or(0u));
    return finish(options.file, outcome);
}

namespace {

// The format export writes: -f, or else the output's extension (PNG for
// standard output); a usage error's status when neither tells.
std::optional<int> settleFormat(ExportOptions& o) {
    if (o.format.empty()) {
        std::string extension = std::filesystem::path(o.output).extension().string();
        if (auto format = formatOfPath(o.output)) {
            o.format = extensionOf(*format);
        } else if (o.output == "-") {
            o.format = "png";
        } else if (namesAnotherFormat(extension)) {
            return usageError(o.output + ": cannot write " + extension + " files (png, svg, pdf, webp or jpeg)",
                              "export");
        } else {
            return usageError("cannot tell the format of " + o.output + "; give -f png, svg, pdf, webp or jpeg",
                              "export");
        }
    }
    Format format = formatNamed(o.format).value_or(Format::Png);
    if (auto why = outputMismatch(o.output, format)) return usageError(*why, "export");
    return std::nullopt;
}

std::optional<int> checkExport(ExportOptions& o) {
    if (auto status = takeFile(o.file, "export")) return status;
    if (auto status = takeOutput(o.output, "export")) return status;
    if (auto status = checkPictureOptions(o.page, "export")) return status;
    if (auto status = settleFormat(o)) return status;
    if (auto status = checkQuality(o.page, formatNamed(o.format).value_or(Format::Png), "export")) return status;
    if (o.output == "-" && !o.page.pageList.empty() && formatNamed(o.format) != Format::Pdf)
        return usageError("several pages go to standard output only as PDF; give -f pdf or a file name", "export");
    return std::nullopt;
}

}  // namespace

Command addExportCommand(CLI::App& program) {
    auto options = std::make_shared<ExportOptions>();
    Command c;
    c.app = addCommand(program, "export",
                       "Export a page or pages as SVG, PDF, PNG, WebP or JPEG, drawn from their vector objects",
                       Sizes::Taken);
    addFileArgument(c.app, options->file);
    c.app
        ->add_option("-o,--output", options->output,
                     "the file to write (- for standard output; left out: standard output unless a terminal)")
        ->type_name("OUT");
    c.app->add_option("-f,--format", options->format, "png, svg, pdf, webp or jpeg (default: from the extension)")
        ->type_name("FORMAT")
        ->check(formatName());
    c.app->add_option("-b,--background", options->background, "background colour, or none (default none)")
        ->type_name("COLOR")
        ->check(backgroundColour());
    addPictureOptions(c.app, options->page, true);
    addMarginOption(c.app, options->page);
    addLayerOptions(c.app, options->page);
    addCompressionOption(c.app, options->page);
    addQualityOption(c.app, options->page);
    addColourOptions(c.app, options->page);
    addJobsOption(c.app, options->jobs);
    c.check = [options] { return checkExport(*options); };
    c.run = [options] { return runExport(*options); };
    c.subject = [options] { return options->file; };
    return c;
}

}  // namespace cmxtool
