// cmxtool render: the module's own picture of a page, through the bitmap
// path of fltLoad, written as PNG.
#include "apps/cmxtool/commands.h"

namespace cmxtool {

int runRender(const Module& module, const RenderOptions& options) {
    const PageOptions& page = options.page;
    FileOutcome outcome;

    // fltInfo draws the page once and leaves it in the cache; the load then
    // paints that cached page at the size the drawing asks for.
    InfoCache cache(module);
    InfoAnswer answer = callInfo(module, options.file, {page.page, page.size, page.dpi}, &cache);
    if (answer.pages)
        if (auto text = pageNote(page.page, answer.requestPage)) outcome.notes.push_back(*text);
    if (!answer.filled) {
        outcome.problem = problemOf(answer.result, options.file);
        return finish(options.file, outcome);
    }

    PixelSize natural = naturalSizeOf(cache.drawing(), page.dpi);
    PixelSize size = resolveSize(page.size, natural.width, natural.height, outcome.notes);

    // The module paints into one kernel block: a bitmap beyond it cannot be made.
    if (bitmapBytes(size) > kLargestBitmapBytes) {
        outcome.problem = Problem::ofMessage(tooLargeMessage(size, renderBytes(size)));
        return finish(options.file, outcome);
    }
    RowPicture picture;
    LoadAnswer load = loadBitmap(module, options.file, answer.requestPage, size, &cache, picture);
    cache.release();
    if (!succeeded(load.result)) {
        // The page is drawn already: what fails for want of memory now is the
        // picture (cmxtool's, the module's bitmap or the painter's image).
        bool unmade = load.result == CMX_ERR_MEMORY || load.result == 0;
        outcome.problem = unmade ? Problem::ofMessage(tooLargeMessage(size, renderBytes(size)))
                                  : problemOf(load.result, options.file);
        return finish(options.file, outcome);
    }

    std::string bytes, error;
    if (!encodePng(picture.surface, bytes, error) || !writeOutput(options.output, bytes, error))
        outcome.problem = Problem::ofMessage(error);
    return finish(options.file, outcome);
}

}  // namespace cmxtool
