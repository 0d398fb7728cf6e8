// SPDX-License-Identifier: MIT
// cmxtool render: the module's own picture of a page, through its bitmap
// path, written as PNG.
#include "apps/cmxtool/commands.h"

namespace cmxtool {

int runRender(const RenderOptions& options) {
    if (std::optional<int> refused = refuseOutputThatIsInput(options.file, options.output)) return *refused;
    FileOutcome outcome;
    Drawing drawing(options.file);
    if (!drawing.opened()) {
        outcome.problem = drawing.problem(drawing.openStatus());
        return finish(options.file, outcome);
    }
    const PageOptions& page = options.page;
    if (auto text = pageNote(page.page, drawing.pageUsed(page.page))) outcome.notes.push_back(*text);

    cmxdraw_options draw;
    cmxdraw_picture_size size;
    int status = pictureOptions(drawing, page, true, draw, size);
    if (status != CMXDRAW_OK) {
        outcome.problem = drawing.problem(status);
        return finish(options.file, outcome);
    }
    sizeNotes(size, outcome.notes);
    outcome.problem = writePicture(drawing.handle(), draw, CMXDRAW_PNG, options.output, options.file);
    return finish(options.file, outcome);
}

}  // namespace cmxtool
