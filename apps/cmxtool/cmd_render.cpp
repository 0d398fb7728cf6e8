// SPDX-License-Identifier: MIT
// cmxtool render: the module's own picture of a page, through its bitmap
// path, written as PNG.
#include "apps/cmxtool/commands.h"

#include <memory>

#include "apps/cmxtool/cli.h"

namespace cmxtool {

int runRender(const RenderOptions& options) {
    if (std::optional<int> refused = refuseOutputThatIsInput(options.file, options.output)) return *refused;
    // The module's picture is painted in bands and its PNG deflated in
    // pieces on the threads asked for.
    cmxdraw_set_max_threads(options.jobs);
    FileOutcome outcome;
    // The open draws the page asked for, and the module paints that page:
    // it is drawn once.
    cmxdraw_open_options open;
    cmxdraw_open_options_init(&open);
    open.page = options.page.page;
    Drawing drawing(options.file, open);
    if (!drawing.opened()) {
        outcome.problem = drawing.problem(drawing.openStatus());
        return finish(options.file, outcome);
    }
    const PageOptions& page = options.page;
    if (auto text = pageNote(page.page, drawing.pageUsed(page.page))) outcome.notes.push_back(*text);

    cmxdraw_options draw;
    cmxdraw_picture_size size;
    int status = pictureOptions(drawing, page, true, draw, size);
    if (status == CMXDRAW_OK) status = holdToMemoryLimit(drawing, draw, size);
    if (status != CMXDRAW_OK) {
        outcome.problem = drawing.problem(status);
        return finish(options.file, outcome);
    }
    sizeNotes(size, outcome.notes);
    outcome.problem = writePicture(drawing.handle(), draw, Format::Png, kDefaultQuality, options.output, options.file);
    return finish(options.file, outcome);
}

Command addRenderCommand(CLI::App& program) {
    auto options = std::make_shared<RenderOptions>();
    Command c;
    c.app = addCommand(program, "render", "Render a page as the module paints it (24-bit PNG, black background)",
                       Sizes::Taken);
    addFileArgument(c.app, options->file);
    c.app
        ->add_option("-o,--output", options->output,
                     "the PNG to write (- for standard output; left out: standard output unless a terminal)")
        ->type_name("OUT");
    addPictureOptions(c.app, options->page);
    addCompressionOption(c.app, options->page);
    addColourOptions(c.app, options->page);
    addJobsOption(c.app, options->jobs);
    c.check = [options]() -> std::optional<int> {
        if (auto status = takeFile(options->file, "render")) return status;
        if (auto status = takeOutput(options->output, "render")) return status;
        if (auto status = checkPictureOptions(options->page, "render")) return status;
        if (auto why = outputMismatch(options->output, Format::Png)) return usageError(*why, "render");
        return std::nullopt;
    };
    c.run = [options] { return runRender(*options); };
    c.subject = [options] { return options->file; };
    return c;
}

}  // namespace cmxtool
