// SPDX-License-Identifier: MIT
// cmxtool info: what a drawing is, for people: its layout and version, its
// pages, its size on paper and in pixels, its objects and layers; and what
// fltInfo reports of it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "apps/cmxtool/cli.h"
#include "apps/cmxtool/commands.h"
#include "apps/cmxtool/json_dump.h"
#include "hostlib/output_file.h"

namespace cmxtool {

namespace {

constexpr double kPointsPerInch = 72.0;
constexpr double kMillimetresPerInch = 25.4;

// The kinds in the order info lists them.
constexpr int kKinds[] = {CMXDRAW_ITEM_GROUP,   CMXDRAW_ITEM_POLYCURVE, CMXDRAW_ITEM_RECTANGLE,
                          CMXDRAW_ITEM_ELLIPSE, CMXDRAW_ITEM_TEXT,      CMXDRAW_ITEM_RASTER};

struct Answer {
    int32_t result = 0;
    std::optional<int32_t> pages;  // known once the file's pages were counted
    bool filled = false;           // fltInfo filled its FileInfo
    cmxdraw_file_info info = CMXDRAW_INIT(cmxdraw_file_info);
    cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
    // What a person wants to know, once the page was drawn:
    cmxdraw_file_format format = CMXDRAW_INIT(cmxdraw_file_format);
    double widthPt = 0.0, heightPt = 0.0;  // the natural size in points
    double dpi = kDefaultDpi;
    size_t objects[std::size(kKinds)] = {};
    std::vector<std::string> layers;
};

// To `decimals` places, as the nearest double to the decimal shows it.
double rounded(double value, int decimals) {
    // For 8.2677 and 2 places: 826.77 rounds to 827, and 827 / 100 gives 8.27. Dividing by the
    // scale, rather than multiplying by 0.01, keeps the result the double nearest to that decimal.
    double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// Fixed notation with `decimals` places; from 1e15 on (digits no one reads,
// and more than a line holds: a drawing may be 1e160 points wide) in
// exponent form.
std::string number(double value, int decimals) {
    char text[64];
    if (std::fabs(value) < 1e15)
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
    else
        std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

std::string countOf(size_t count, const std::string& what) {
    // Zero takes the plural too: 0 and 2 get the "s", 1 does not.
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

void printText(const std::string& file, const Answer& a) {
    std::printf("file: %s\n", shownName(file).c_str());
    std::printf("format: CMX, %s layout (%d-bit fields), %s, version %s\n",
                a.format.field_bits == 16 ? "fixed" : "tagged", a.format.field_bits,
                a.format.big_endian ? "big-endian" : "little-endian", a.format.version);
    std::printf("pages: %d (showing page %d)\n", a.info.pages, a.info.page);
    double inW = a.widthPt / kPointsPerInch, inH = a.heightPt / kPointsPerInch;
    std::printf("size: %s x %s mm, %s x %s in, %s x %s pt\n", number(inW * kMillimetresPerInch, 1).c_str(),
                number(inH * kMillimetresPerInch, 1).c_str(), number(inW, 2).c_str(), number(inH, 2).c_str(),
                number(a.widthPt, 1).c_str(), number(a.heightPt, 1).c_str());
    std::printf("at %g dpi: %d x %d pixels", a.dpi, a.size.natural_width, a.size.natural_height);
    if (a.size.width != a.size.natural_width || a.size.height != a.size.natural_height)
        std::printf(" (the picture: %d x %d)", a.size.width, a.size.height);
    std::printf("\n");
    size_t total = 0;
    std::string kinds;
    for (size_t k = 0; k < std::size(kKinds); ++k) {
        total += a.objects[k];
        if (a.objects[k]) kinds += (kinds.empty() ? "" : ", ") + countOf(a.objects[k], kindName(kKinds[k]));
    }
    std::printf("objects: %zu%s\n", total, kinds.empty() ? "" : (" (" + kinds + ")").c_str());
    std::string layers;
    for (const std::string& name : a.layers) layers += (layers.empty() ? "\"" : ", \"") + shownName(name) + "\"";
    std::printf("layers: %zu%s\n", a.layers.size(), layers.empty() ? "" : (": " + layers).c_str());
    std::printf("module: format %d, %d bits per pixel, %u image bytes\n", a.info.format, a.info.bits_per_pixel,
                a.info.image_bytes);
}

Json answerJson(const Answer& a) {
    Json j = Json::object();
    j["result"] = a.result;
    // After a failure the object holds the result, plus the page count if the file had opened, so
    // a reader must not expect the other keys.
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
    j["layout"] = a.format.field_bits == 16 ? "fixed" : "tagged";
    j["fieldBits"] = a.format.field_bits;
    j["byteOrder"] = a.format.big_endian ? "big-endian" : "little-endian";
    j["version"] = a.format.version;
    j["dpi"] = a.dpi;
    // Each unit is worked out from the unrounded points, so the rounding of one never carries into
    // another.
    j["sizePt"] = Json::array({rounded(a.widthPt, 2), rounded(a.heightPt, 2)});
    j["sizeMm"] = Json::array({rounded(a.widthPt / kPointsPerInch * kMillimetresPerInch, 2),
                               rounded(a.heightPt / kPointsPerInch * kMillimetresPerInch, 2)});
    j["sizeIn"] = Json::array({rounded(a.widthPt / kPointsPerInch, 3), rounded(a.heightPt / kPointsPerInch, 3)});
    Json objects = Json::object();
    // Unlike the text output, a kind with no objects is still written, as 0, so the keys are the
    // same for each drawing described.
    for (size_t k = 0; k < std::size(kKinds); ++k) objects[kindName(kKinds[k])] = a.objects[k];
    j["objects"] = objects;
    Json layers = Json::array();
    // Names go in as they are, without the shownName treatment of the text output.
    for (const std::string& name : a.layers) layers.push_back(name);
    j["layers"] = layers;
    return j;
}

// The format, the natural size in points, the objects and the layers of the
// page drawn; the status of the first call that failed.
int describeDrawing(const Drawing& drawing, int32_t page, Answer& a) {
    int status = cmxdraw_get_file_format(drawing.handle(), &a.format);
    if (status == CMXDRAW_OK) status = cmxdraw_get_natural_size(drawing.handle(), page, &a.widthPt, &a.heightPt);
    int items = 0;
    if (status == CMXDRAW_OK) status = cmxdraw_get_item_count(drawing.handle(), page, &items);
    cmxdraw_item_record item;
    cmxdraw_item_record_init(&item);
    for (int i = 0; status == CMXDRAW_OK && i < items; ++i) {
        status = cmxdraw_get_item_record(drawing.handle(), page, i, &item);
        for (size_t k = 0; status == CMXDRAW_OK && k < std::size(kKinds); ++k)
            if (item.kind == kKinds[k]) ++a.objects[k];
    }
    if (status != CMXDRAW_OK) return status;
    int layers = 0;
    status = cmxdraw_get_layer_count(drawing.handle(), page, &layers);
    for (int i = 0; status == CMXDRAW_OK && i < layers; ++i) {
        const char* name = nullptr;
        status = cmxdraw_get_layer_name(drawing.handle(), page, i, &name);
        if (status == CMXDRAW_OK) a.layers.push_back(name);
    }
    return status;
}

}  // namespace

namespace {

// One file: a block of text, or a line of JSON that names the file when
// there are several.
int infoOfFile(const InfoOptions& options) {
    const PageOptions& page = options.page;
    FileOutcome outcome;
    Answer answer;
    answer.dpi = page.dpi;

    // The open draws the page asked for; every answer below is that page's,
    // so it is drawn once.
    cmxdraw_open_options open;
    cmxdraw_open_options_init(&open);
    open.page = page.page;
    Drawing drawing(options.file, open);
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
            status = cmxdraw_get_file_info(drawing.handle(), page.page, answer.size.width, answer.size.height, page.dpi,
                                           &answer.info);
        }
        if (status == CMXDRAW_OK) status = describeDrawing(drawing, page.page, answer);
    }
    answer.filled = status == CMXDRAW_OK;
    answer.result = answer.filled ? 1 : moduleResultOf(status);  // fltInfo answered 1

    if (!answer.filled) outcome.problem = drawing.problem(status);
    if (options.json) {
        Json line = Json::object();
        if (options.files.size() > 1) line["file"] = options.file;
        line.update(answerJson(answer));
        std::fputs(jsonLine(line).c_str(), stdout);
    } else if (answer.filled) {
        printText(options.file, answer);
    }
    hostlib::flushStandardOutput();  // a failure is told on the way out (main)
    return finish(options.file, outcome);
}

}  // namespace

int runInfo(const InfoOptions& options) {
    int status = kExitOk;
    InfoOptions one = options;
    for (size_t i = 0; i < options.files.size(); ++i) {
        one.file = options.files[i];
        // Text blocks stand apart by an empty line.
        if (i > 0 && !options.json) std::fputs("\n", stdout);
        if (infoOfFile(one) != kExitOk) status = kExitFailed;
    }
    return status;
}

Command addInfoCommand(CLI::App& program) {
    auto options = std::make_shared<InfoOptions>();
    Command c;
    c.app = addCommand(program, "info", "Tell what a CMX file holds (format, pages, sizes, objects)", Sizes::Taken);
    c.app->add_option("FILE", options->files, "CMX files, or - for standard input (each told of in turn)")
        ->type_name("");
    c.app->add_flag("--json", options->json, "answer as JSON: a line for each file");
    addPictureOptions(c.app, options->page);
    c.check = [options]() -> std::optional<int> {
        if (options->files.empty()) {
            if (auto status = takeFile(options->file, "info")) return status;
            options->files.push_back(options->file);
        }
        if (std::count(options->files.begin(), options->files.end(), "-") > 1)
            return usageError("standard input (-) can be read once", "info");
        return checkPictureOptions(options->page, "info");
    };
    c.run = [options] { return runInfo(*options); };
    c.subject = [options] { return options->file.empty() ? options->files.front() : options->file; };
    return c;
}

}  // namespace cmxtool
