// cmxtool info: what fltInfo reports about a file, and its natural size.
#include <cstdio>

#include "apps/cmxtool/commands.h"
#include "apps/cmxtool/json_dump.h"

namespace cmxtool {

namespace {

void printText(const InfoAnswer& a, PixelSize natural, double dpi) {
    std::printf("format: %d\n", a.format);
    std::printf("pages: %d\n", a.pages.value_or(0));
    std::printf("page: %d\n", a.page);
    std::printf("width: %d\n", a.width);
    std::printf("height: %d\n", a.height);
    std::printf("bits per pixel: %d\n", a.bits);
    std::printf("image bytes: %u\n", a.imageBytes);
    std::printf("natural size: %d x %d (at %g dpi)\n", natural.width, natural.height, dpi);
}

Json answerJson(const InfoAnswer& a, const PixelSize* natural) {
    Json j = Json::object();
    j["result"] = a.result;
    if (!a.filled) {
        if (a.pages) j["pages"] = *a.pages;
        return j;
    }
    j["format"] = a.format;
    j["pages"] = a.pages.value_or(0);
    j["page"] = a.page;
    j["width"] = a.width;
    j["height"] = a.height;
    j["bitsPerPixel"] = a.bits;
    j["imageBytes"] = a.imageBytes;
    if (natural) j["naturalSize"] = Json::array({natural->width, natural->height});
    return j;
}

}  // namespace

int runInfo(const Module& module, const InfoOptions& options) {
    const PageOptions& page = options.page;
    FileOutcome outcome;

    // The first query draws the page and keeps it, for its natural size.
    InfoAnswer answer;
    PixelSize natural;
    {
        InfoCache cache(module);
        answer = callInfo(module, options.file, {page.page, page.size, page.dpi}, &cache);
        if (answer.pages)
            if (auto text = pageNote(page.page, answer.requestPage)) outcome.notes.push_back(*text);
        if (answer.filled) natural = naturalSizeOf(cache.drawing(), page.dpi);
    }

    if (answer.filled) {
        // The size reported is the one render would make: without -w and
        // --height the natural size, with one of them the natural aspect.
        PixelSize size = resolveSize(page.size, natural.width, natural.height, outcome.notes);
        if (size.width != page.size.width || size.height != page.size.height) {
            InfoAnswer sized = callInfo(module, options.file, {answer.page, size, page.dpi}, nullptr);
            answer = sized;
        }
    }

    if (!answer.filled) outcome.problem = problemOf(answer.result, options.file);
    if (options.json) {
        std::fputs(jsonLine(answerJson(answer, &natural)).c_str(), stdout);
    } else if (answer.filled) {
        printText(answer, natural, page.dpi);
    }
    std::fflush(stdout);
    return finish(options.file, outcome);
}

}  // namespace cmxtool
