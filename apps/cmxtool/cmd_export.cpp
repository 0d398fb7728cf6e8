// cmxtool export: a page through the vector path of fltLoad, painted by the
// toolkit onto an SVG, PDF or PNG surface.
#include "apps/cmxtool/commands.h"

namespace cmxtool {

FileOutcome exportFile(const Module& module, const std::string& file, const std::string& output, Format format,
                       const PageOptions& page, const Background& background) {
    FileOutcome outcome;
    VectorHandle handle;
    LoadAnswer load = loadVector(module, file, page.page, handle);
    if (auto text = pageNote(page.page, load.requestPage)) outcome.notes.push_back(*text);
    const omb::Drawing* drawing = handle.drawing();
    if (!succeeded(load.result) || !drawing) {
        outcome.problem = problemOf(succeeded(load.result) ? CMX_ERR_NO_HANDLE : load.result, file);
        return outcome;
    }

    PixelSize natural = naturalSizeOf(drawing, page.dpi);
    PixelSize size = resolveSize(page.size, natural.width, natural.height, outcome.notes);
    std::string bytes, error;
    if (!paintPicture(*drawing, format, size, page.dpi, background, bytes, error) ||
        !writeOutput(output, bytes, error))
        outcome.problem = Problem::ofMessage(error);
    return outcome;
}

int runExport(const Module& module, const ExportOptions& options) {
    // The command line has checked the format and the background already.
    std::optional<Format> format =
        options.format.empty() ? formatOfPath(options.output) : formatNamed(options.format);
    std::optional<Background> background = parseBackground(options.background);
    FileOutcome outcome =
        exportFile(module, options.file, options.output, format.value_or(Format::Png), options.page,
                   background.value_or(Background{}));
    return finish(options.file, outcome);
}

}  // namespace cmxtool
