// cmxtool export: a page through the vector path, painted by the toolkit
// onto an SVG, PDF or PNG surface.
#include "apps/cmxtool/commands.h"

namespace cmxtool {

FileOutcome exportFile(const std::string& file, const std::string& output, cmxdraw_format format,
                       const PageOptions& page, uint32_t background, MemoryBudget* budget) {
    FileOutcome outcome;
    Drawing drawing(file);
    if (!drawing.opened()) {
        outcome.problem = drawing.problem(drawing.openStatus());
        return outcome;
    }
    if (auto text = pageNote(page.page, drawing.pageUsed(page.page))) outcome.notes.push_back(*text);

    cmxdraw_options options;
    cmxdraw_picture_size size;
    int status = pictureOptions(drawing, page, false, options, size);
    options.background = background;
    if (status != CMXDRAW_OK) {
        outcome.problem = drawing.problem(status);
        return outcome;
    }
    sizeNotes(size, outcome.notes);
    uint64_t memory = budget ? pictureMemory(format, size, (background >> 24) == 0xFF) : 0;
    if (budget && !budget->admit(memory)) {
        outcome.problem = Problem::ofMessage("picture too large (" + std::to_string(size.width) + "\u00d7" +
                                             std::to_string(size.height) + " needs " + megabytes(memory) +
                                             ", more than the memory budget of " + megabytes(budget->limit()) +
                                             "; --memory sets it)");
        return outcome;
    }
    Admission admitted(budget, memory);
    outcome.problem = writePicture(drawing.handle(), options, format, output, file);
    return outcome;
}

int runExport(const ExportOptions& options) {
    if (std::optional<int> refused = refuseOutputThatIsInput(options.file, options.output)) return *refused;
    // The command line has checked the format and the background already.
    std::optional<cmxdraw_format> format =
        options.format.empty() ? formatOfPath(options.output) : formatNamed(options.format);
    FileOutcome outcome = exportFile(options.file, options.output, format.value_or(CMXDRAW_PNG), options.page,
                                     parseBackground(options.background).value_or(0xFFFFFFFFu));
    return finish(options.file, outcome);
}

}  // namespace cmxtool
