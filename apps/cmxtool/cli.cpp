// SPDX-License-Identifier: MIT
// The options several commands share, the checks of their values and the
// usage errors they end in.
#include "apps/cmxtool/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

namespace cmxtool {

std::vector<std::string> commandNames(const CLI::App& program) {
    std::vector<std::string> names;
    for (const CLI::App* command : program.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(command->get_name());
    return names;
}

std::string commandList(const CLI::App& program) {
    std::string list;
    for (const std::string& name : commandNames(program)) list += (list.empty() ? "" : ", ") + name;
    return list;
}

int usageError(const std::string& message, const std::string& command) {
    std::string hint = command.empty() ? "cmxtool --help" : "cmxtool " + command + " --help";
    tellError("cmxtool: " + message + "\nsee '" + hint + "'");
    return kExitUsage;
}

namespace {

// The words of a number's text, checked in full: "12abc" is no number.
template <typename Number>
bool parseWhole(const std::string& text, Number& value) {
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end;
}

}  // namespace

CLI::Validator wholeNumber(int64_t lowest, int64_t highest) {
    return CLI::Validator(
        [lowest, highest](std::string& text) -> std::string {
            int64_t value = 0;
            if (!parseWhole(text, value)) {
                double any = 0.0;
                if (CLI::detail::lexical_cast(text, any)) return "not a whole number: " + text;
                return "not a number: " + text;
            }
            if (value < lowest || value > highest)
                return "out of range (" + std::to_string(lowest) + " to " + std::to_string(highest) + "): " + text;
            return {};
        },
        "", "whole number");
}

// A number that is a number: NaN passes every range check (each comparison
// with it is false), and infinities are no size. Checked before the range.
CLI::Validator finiteNumber(double lowest, double highest) {
    return CLI::Validator(
        [lowest, highest](std::string& text) -> std::string {
            double value = 0.0;
            if (!CLI::detail::lexical_cast(text, value)) return "not a number: " + text;
            if (!std::isfinite(value)) return "not a finite number: " + text;
            if (value < lowest || value > highest) {
                char range[64];
                std::snprintf(range, sizeof range, "%g to %g", lowest, highest);
                return std::string("out of range (") + range + "): " + text;
            }
            return {};
        },
        "", "finite number");
}

CLI::Validator backgroundColour() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return parseBackground(text) ? std::string() : "not a colour (#rrggbb, #rgb, a name, or none): " + text;
        },
        "", "background");
}

CLI::Validator formatName() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return formatNamed(text) ? std::string() : "not a format (png, svg or pdf): " + text;
        },
        "", "format");
}

void addFileArgument(CLI::App* command, std::string& file) {
    command->add_option("FILE", file, "the CMX file, or - for standard input")->type_name("");
}

void addPageOption(CLI::App* command, int32_t& page) {
    command->add_option("--page", page, "page to use, from 1 (a page beyond the last means the last)")
        ->type_name("N")
        ->check(wholeNumber(1, std::numeric_limits<int32_t>::max()));
}

namespace {

// A page list, checked as cmxdraw reads it; a plain number stays one page
// (see checkPictureOptions).
CLI::Validator pageList() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            size_t count = 0;
            if (cmxdraw_parse_pages(text.c_str(), 0, nullptr, 0, &count) == CMXDRAW_OK) return {};
            return "not a page, a page list (such as 1,3-4 or 2-) or all: " + text;
        },
        "", "pages");
}

}  // namespace

void addPictureOptions(CLI::App* command, PageOptions& o, bool pages) {
    if (pages) {
        command
            ->add_option("--page", o.pageList,
                         "page to use, from 1 (a page beyond the last means the last); or a list such as 1,3-4, "
                         "2- or all: PDF gets one page each, PNG and SVG one file each, OUT-1.png, OUT-2.png, ...")
            ->type_name("PAGES")
            ->check(pageList());
    } else {
        addPageOption(command, o.page);
    }
    command->add_option("-w,--width", o.width, "width in pixels (alone: the height keeps the aspect)")
        ->type_name("W")
        ->check(wholeNumber(1, CMXDRAW_MAX_SIDE));
    command->add_option("-H,--height", o.height, "height in pixels (alone: the width keeps the aspect)")
        ->type_name("H")
        ->check(wholeNumber(1, CMXDRAW_MAX_SIDE));
    command->add_flag("--stretch", o.stretch,
                      "with -w and -H: the picture is exactly W x H, the drawing centred in it keeping its aspect "
                      "(default: the picture is the drawing fitted inside the box)");
    command->add_option("-z,--zoom", o.zoom, "scale the natural size by this factor (not with -w or -H)")
        ->type_name("F")
        ->check(finiteNumber(0.0001, 10000.0));
    command->add_option("-d,--dpi", o.dpi, "resolution of the natural size, dots per inch (default 96)")
        ->type_name("DPI")
        ->check(finiteNumber(1.0, 10000.0));
}

void addCompressionOption(CLI::App* command, PageOptions& o) {
    command->add_option("--compression", o.compression, "PNG zlib level, 0 (none) to 9 (smallest; default 2)")
        ->type_name("LEVEL")
        ->check(wholeNumber(0, 9));
}

std::optional<int> checkPictureOptions(PageOptions& o, const std::string& command) {
    if (o.zoom > 0.0 && (o.width > 0 || o.height > 0))
        return usageError("--zoom scales the natural size; it does not go with -w or -H", command);
    // A list that is one number is that page alone, written as one file;
    // anything else is a list of pages.
    if (!o.pageList.empty() && o.pageList.find_first_not_of("0123456789") == std::string::npos) {
        o.page = int32_t(std::stol(o.pageList));
        o.pageList.clear();
    }
    return std::nullopt;
}

namespace {

// Standard input stands in for a FILE left out when it is a pipe or a file
// (never a terminal, nor /dev/null as many scripts give).
bool standardInputHoldsAFile() {
    struct stat st;
    if (::fstat(STDIN_FILENO, &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode);
}

}  // namespace

std::optional<int> takeFile(std::string& file, const std::string& command) {
    if (!file.empty()) return std::nullopt;
    if (!standardInputHoldsAFile()) return usageError("FILE is required (or - to read standard input)", command);
    file = "-";
    return std::nullopt;
}

bool namesAnotherFormat(std::string extension) {
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* other :
         {".jpg", ".jpeg", ".jpe", ".gif", ".bmp", ".tif", ".tiff", ".webp", ".avif", ".heic", ".ico", ".eps",
          ".ps",  ".emf",  ".wmf", ".ai",  ".xcf", ".ppm", ".pgm",  ".pbm",  ".pnm",  ".tga",  ".jxl", ".svgz"})
        if (extension == other) return true;
    return false;
}

// An extension of another of the formats cmxtool writes, or of a format it
// never writes, does not fit. Other names (none, or ".tmp") are taken as
// given.
std::optional<std::string> outputMismatch(const std::string& output, cmxdraw_format format) {
    if (output == "-") return std::nullopt;
    std::string extension = std::filesystem::path(output).extension().string();
    if (extension.size() < 2) return std::nullopt;
    std::string upper = extensionOf(format);
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    std::optional<cmxdraw_format> named = formatNamed(extension.substr(1));
    if (named && *named != format) return output + ": the name ends in " + extension + ", but this writes " + upper;
    if (!named && namesAnotherFormat(extension))
        return output + ": cannot write " + extension + " files; this writes " + upper;
    return std::nullopt;
}

}  // namespace cmxtool
