// SPDX-License-Identifier: MIT
// The options several commands share, the checks of their values and the
// usage errors they end in.
#include "apps/cmxtool/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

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

CLI::App* addCommand(CLI::App& program, const std::string& name, const std::string& description, Sizes sizes) {
    CLI::App* command = program.add_subcommand(name, description);
    // -h is the height where sizes are taken, as in the converters people
    // know; help is --help or -? there.
    command->set_help_flag(sizes == Sizes::Taken ? "--help,-?" : "-h,--help,-?", "show this help");
    command->set_version_flag("-v,--version", versionText(), "show the version");
    return command;
}

std::string versionText() { return std::string("cmxtool ") + CMXTOOL_VERSION; }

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
            return parseBackground(text)
                       ? std::string()
                       : "not a colour (#rrggbb, #rrggbbaa, rgba(r,g,b,a), a CSS name, or none): " + text;
        },
        "", "background");
}

CLI::Validator formatName() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return formatNamed(text) ? std::string() : "not a format (png, svg, pdf, webp or jpeg): " + text;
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

// A page list, checked as cmxdraw reads it; a plain number stays one page
// (see settlePageList).
CLI::Validator pageList() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            size_t count = 0;
            if (cmxdraw_parse_pages(text.c_str(), 0, nullptr, 0, &count) == CMXDRAW_OK) return {};
            return "not a page, a page list (such as 1,3-4 or 2-) or all: " + text;
        },
        "", "pages");
}

void settlePageList(std::string& list, int32_t& page) {
    if (list.empty() || list.find_first_not_of("0123456789") != std::string::npos) return;
    page = int32_t(std::stol(list));
    list.clear();
}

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
        ->check(wholeNumber(1, CMXDRAW_MAX_STREAMED_SIDE));
    command->add_option("-h,-H,--height", o.height, "height in pixels (alone: the width keeps the aspect)")
        ->type_name("H")
        ->check(wholeNumber(1, CMXDRAW_MAX_STREAMED_SIDE));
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

void addColourOptions(CLI::App* command, PageOptions& o) {
    command
        ->add_option("--cmyk", o.cmyk,
                     "how colours given in CMYK are shown: profile (through a CMYK colour profile, as a designer's "
                     "screen shows them; the default) or plain (the filter's own formula, 255 - C - K)")
        ->type_name("MODE")
        ->check(CLI::IsMember({"profile", "plain"}));
    command
        ->add_option("--cmyk-profile", o.cmykProfile,
                     "the CMYK ICC profile to convert from (default: the system's default_cmyk.icc)")
        ->type_name("FILE");
}

void addCompressionOption(CLI::App* command, PageOptions& o) {
    command->add_option("--compression", o.compression, "PNG zlib level, 0 (none) to 9 (smallest; default 2)")
        ->type_name("LEVEL")
        ->check(wholeNumber(0, 9));
}

void addJobsOption(CLI::App* command, int& jobs) {
    command->add_option("-j,--jobs", jobs, "threads to use (default: one per processor)")
        ->type_name("N")
        ->check(wholeNumber(1, 4096));
}

void addQualityOption(CLI::App* command, PageOptions& o) {
    command->add_flag("--text-to-path", o.textToPath,
                      "SVG and PDF: text as the outlines of its glyphs, for viewers without the fonts");
    command
        ->add_option("--quality", o.quality,
                     "WebP and JPEG quality, 1 to 100 (default: WebP lossless, JPEG 90); with it WebP is lossy")
        ->type_name("Q")
        ->check(wholeNumber(1, 100));
}

std::optional<int> checkQuality(const PageOptions& o, Format format, const std::string& command) {
    if (o.textToPath && isRaster(format))
        return usageError("--text-to-path is for SVG and PDF; this writes " + nameOf(format), command);
    if (o.quality == kDefaultQuality || format == Format::Webp || format == Format::Jpeg) return std::nullopt;
    return usageError("--quality is for WebP and JPEG; this writes " + nameOf(format), command);
}

namespace {

// The units a margin may be given in, and the pixels of one at `dpi`.
struct MarginUnit {
    const char* suffix;
    double perInch;  // the unit's count in an inch; 0: a pixel, whatever the dpi
};
constexpr MarginUnit kMarginUnits[] = {{"px", 0.0}, {"pt", 72.0}, {"mm", 25.4}};

const char* const kMarginForm = "a length: N pixels, or Npx, Npt or Nmm";

}  // namespace

std::optional<double> marginPixels(const std::string& text, double dpi) {
    std::string number = text;
    double perInch = 0.0;
    for (const MarginUnit& unit : kMarginUnits) {
        size_t n = std::strlen(unit.suffix);
        if (number.size() > n && number.compare(number.size() - n, n, unit.suffix) == 0) {
            number.resize(number.size() - n);
            perInch = unit.perInch;
            break;
        }
    }
    double value = 0.0;
    if (number.empty() || !(std::isdigit(static_cast<unsigned char>(number[0])) || number[0] == '.') ||
        !CLI::detail::lexical_cast(number, value) || !std::isfinite(value))
        return std::nullopt;
    return perInch > 0.0 ? value * dpi / perInch : value;
}

void addMarginOption(CLI::App* command, PageOptions& o) {
    command
        ->add_option("--margin", o.marginText,
                     "room on the background around the drawing, on every side: N pixels, or Npx, Npt, Nmm (at "
                     "the dpi); -w and -h are the whole picture's, the margin inside them")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                if (!text.empty() && text[0] == '-') return "below 0: " + text;
                return marginPixels(text, kDefaultDpi) ? std::string()
                                                       : std::string("not ") + kMarginForm + ": " + text;
            },
            "", "margin"));
}

void addLayerOptions(CLI::App* command, PageOptions& o) {
    command
        ->add_option("--layer", o.layers,
                     "a layer to show, by its name or its number from 1 (again for more; default: every layer)")
        ->type_name("NAME|N");
    command->add_option("--hide-layer", o.hiddenLayers, "a layer to leave out, by its name or number (again for more)")
        ->type_name("NAME|N");
}

namespace {

// The most pixels a picture made from the drawing's size may have (what
// cmxdraw holds such a size to): its margin must leave the drawing room.
constexpr double kMaxDerivedPixels = 64.0 * 1024 * 1024;

// "60 pixels", or "8mm (30.2362 pixels at 96 dpi)".
std::string marginTold(const PageOptions& o) {
    char pixels[64];
    std::snprintf(pixels, sizeof pixels, "%g pixels", o.margin);
    const std::string& text = o.marginText;
    bool inPixels = text.find_first_not_of("0123456789.eE+") == std::string::npos ||
                    (text.size() > 2 && text.compare(text.size() - 2, 2, "px") == 0);
    if (inPixels) return pixels;
    char dpi[32];
    std::snprintf(dpi, sizeof dpi, "%g", o.dpi);
    return text + " (" + pixels + " at " + dpi + " dpi)";
}

// The margin in pixels at the dpi, and whether it leaves the drawing a pixel
// of the picture each way: of a side given, or of the largest picture made
// from the drawing's size (the one pixel limit, which counts the margin).
std::optional<int> settleMargin(PageOptions& o, const std::string& command) {
    if (o.marginText.empty()) return std::nullopt;
    o.margin = marginPixels(o.marginText, o.dpi).value_or(0.0);
    const std::string inPixels = "--margin: " + marginTold(o);
    for (auto [side, name] : {std::pair{o.width, "wide"}, std::pair{o.height, "high"}}) {
        if (side > 0 && 2.0 * o.margin + 1.0 > side)
            return usageError(inPixels + " on every side leave no room for the drawing in a picture " +
                                  std::to_string(side) + " pixels " + name,
                              command);
    }
    const double across = 2.0 * o.margin + 1.0;
    if (o.width <= 0 && o.height <= 0 && (across > CMXDRAW_MAX_SIDE || across * across > kMaxDerivedPixels))
        return usageError(inPixels +
                              " on every side leave no room for the drawing in a picture made from its "
                              "size (at most 64 Mi pixels); give -w or -h for a larger picture",
                          command);
    return std::nullopt;
}

}  // namespace

std::optional<int> checkPictureOptions(PageOptions& o, const std::string& command) {
    if (o.zoom > 0.0 && (o.width > 0 || o.height > 0))
        return usageError("--zoom scales the natural size; it does not go with -w or -H", command);
    if (auto status = settleMargin(o, command)) return status;
    if (o.cmyk == "plain" && !o.cmykProfile.empty())
        return usageError("--cmyk plain uses no profile; it does not go with --cmyk-profile", command);
    settlePageList(o.pageList, o.page);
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

std::optional<int> takeOutput(std::string& output, const std::string& command) {
    if (!output.empty()) return std::nullopt;
    if (::isatty(STDOUT_FILENO))
        return usageError("-o is required when standard output is a terminal (give -o FILE, or -o - for the terminal)",
                          command);
    output = "-";
    return std::nullopt;
}

bool namesAnotherFormat(std::string extension) {
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* other : {".gif", ".bmp", ".tif", ".tiff", ".avif", ".heic", ".ico", ".eps", ".ps",  ".emf",
                              ".wmf", ".ai",  ".xcf", ".ppm",  ".pgm",  ".pbm",  ".pnm", ".tga", ".jxl", ".svgz"})
        if (extension == other) return true;
    return false;
}

// An extension of another of the formats cmxtool writes, or of a format it
// never writes, does not fit. Other names (none, or ".tmp") are taken as
// given.
std::optional<std::string> outputMismatch(const std::string& output, Format format) {
    if (output == "-") return std::nullopt;
    std::string extension = std::filesystem::path(output).extension().string();
    if (extension.size() < 2) return std::nullopt;
    std::string upper = nameOf(format);
    std::optional<Format> named = formatNamed(extension.substr(1));
    if (named && *named != format) return output + ": the name ends in " + extension + ", but this writes " + upper;
    if (!named && namesAnotherFormat(extension))
        return output + ": cannot write " + extension + " files; this writes " + upper;
    return std::nullopt;
}

}  // namespace cmxtool

namespace cmxtool {

namespace {

// Edits (a letter added, left out, changed, or two swapped) from one word to
// the other.
size_t editsBetween(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t change = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The long option of the command (or of cmxtool itself) nearest to `name`,
// when it is near enough to be what was meant: a slip of a letter or two.
std::string nearestOption(const CLI::App& command, const std::string& name) {
    std::string best;
    size_t fewest = std::max<size_t>(1, (name.size() - 2) / 3) + 1;
    for (const CLI::App* app = &command; app; app = app->get_parent()) {
        for (const CLI::Option* option : app->get_options()) {
            for (const std::string& lname : option->get_lnames()) {
                size_t edits = editsBetween(name, "--" + lname);
                if (edits < fewest) {
                    fewest = edits;
                    best = "--" + lname;
                }
            }
        }
    }
    return best;
}

const CLI::Option* optionNamed(const CLI::App& command, const std::string& name) {
    for (const CLI::App* app = &command; app; app = app->get_parent())
        if (const CLI::Option* option = app->get_option_no_throw(name)) return option;
    return nullptr;
}

bool takesValue(const CLI::Option& option) { return option.get_expected_max() > 0; }

// A word such as "-5" or "-0.5" is a value, not an option.
bool isNumber(const std::string& word) {
    double value = 0.0;
    return CLI::detail::lexical_cast(word, value);
}

struct Word {
    bool known = true;
    bool valueFollows = false;  // the next word is this option's value
};

// What an option word is to `command`: "--name", "--name=value", "-x",
// "-xVALUE", or flags run together ("-rq").
Word readOptionWord(const CLI::App& command, const std::string& word) {
    Word w;
    if (word.rfind("--", 0) == 0) {
        size_t equals = word.find('=');
        const CLI::Option* option = optionNamed(command, word.substr(0, equals));
        w.known = option != nullptr;
        w.valueFollows = option && equals == std::string::npos && takesValue(*option);
        return w;
    }
    for (size_t i = 1; i < word.size(); ++i) {
        const CLI::Option* option = optionNamed(command, std::string("-") + word[i]);
        if (!option) return Word{false, false};
        if (takesValue(*option)) {
            w.valueFollows = i + 1 == word.size();  // else the rest of the word is the value
            return w;
        }
    }
    return w;
}

}  // namespace

std::optional<int> refuseUnknownOptions(const CLI::App& program, int argc, char** argv) {
    const CLI::App* command = &program;
    std::string name;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--") break;
        if (word.size() < 2 || word[0] != '-' || isNumber(word)) {
            if (command == &program) {
                for (const CLI::App* sub : program.get_subcommands([](const CLI::App*) { return true; }))
                    if (sub->get_name() == word) command = sub;
                // A word that is no command is told as such (see parse).
                if (command == &program) return std::nullopt;
                name = word;
            }
            continue;
        }
        Word w = readOptionWord(*command, word);
        if (!w.known) {
            std::string option = word.substr(0, word.find('='));
            std::string near = option.rfind("--", 0) == 0 ? nearestOption(*command, option) : std::string();
            return usageError("unknown option " + option + (near.empty() ? "" : "; did you mean " + near + "?"), name);
        }
        if (w.valueFollows) ++i;
    }
    return std::nullopt;
}

}  // namespace cmxtool
