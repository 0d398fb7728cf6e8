// cmxtool info: what fltInfo reports about a file, and its natural size.
#include <cstdio>

#include "apps/cmxtool/commands.h"
#include "apps/cmxtool/json_dump.h"
#include "hostlib/output_file.h"

namespace cmxtool {

namespace {

struct Answer {
    int32_t result = 0;
    std::optional<int32_t> pages;  // known once the file's pages were counted
    bool filled = false;           // fltInfo filled its FileInfo
    cmxdraw_file_info info{};
    cmxdraw_picture_size size{};
};

void printText(const Answer& a, double dpi) {
    std::printf("format: %d\n", a.info.format);
    std::printf("pages: %d\n", a.info.pages);
    std::printf("page: %d\n", a.info.page);
    std::printf("width: %d\n", a.info.width);
    std::printf("height: %d\n", a.info.height);
    std::printf("bits per pixel: %d\n", a.info.bits_per_pixel);
    std::printf("image bytes: %u\n", a.info.image_bytes);
    std::printf("natural size: %d x %d (at %g dpi)\n", a.size.natural_width, a.size.natural_height, dpi);
}

Json answerJson(const Answer& a) {
    Json j = Json::object();
    j["result"] = a.result;
    if (!a.filled) {
        if (a.pages) j["pages"] = *a.pages;
        return j;
    }
    j["format"] = a.info.format;
    j["pages"] = a.info.pages;
    j["page"] = a.info.page;
    j["width"] = a.info.width;
    j["height"] = a.info.height;
    j["bitsPerPixel"] = a.info.bits_per_pixel;
    j["imageBytes"] = a.info.image_bytes;
    j["naturalSize"] = Json::array({a.size.natural_width, a.size.natural_height});
    return j;
}

}  // namespace

int runInfo(const InfoOptions& options) {
    const PageOptions& page = options.page;
    FileOutcome outcome;
    Answer answer;

    Drawing drawing(options.file);
    int status = drawing.openStatus();
    if (drawing.opened()) {
        answer.pages = drawing.pages();
        if (auto text = pageNote(page.page, drawing.pageUsed(page.page))) outcome.notes.push_back(*text);
        // The size reported is the one render would make: without -w and
        // --height the natural size, with one of them the natural aspect.
        cmxdraw_options draw;
        status = pictureOptions(drawing, page, false, draw, answer.size);
        if (status == CMXDRAW_OK) {
            sizeNotes(answer.size, outcome.notes);
            status = cmxdraw_get_file_info(drawing.handle(), page.page, answer.size.width, answer.size.height,
                                           page.dpi, &answer.info);
        }
    }
    answer.filled = status == CMXDRAW_OK;
    answer.result = answer.filled ? 1 : status;  // fltInfo answered 1

    if (!answer.filled) outcome.problem = drawing.problem(status);
    if (options.json) {
        std::fputs(jsonLine(answerJson(answer)).c_str(), stdout);
    } else if (answer.filled) {
        printText(answer, page.dpi);
    }
    hostlib::flushStandardOutput();  // a failure is told on the way out (main)
    return finish(options.file, outcome);
}

}  // namespace cmxtool
