// SPDX-License-Identifier: MIT
// cmxtool: the command line for CMX drawings. It parses the options, opens
// the outputs and asks cmxdraw (which drives the filter module through its
// entry points) for the rest.
#include <CLI/CLI.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <new>
#include <string>

#include "apps/cmxtool/commands.h"
#include "hostlib/output_file.h"
#include <cmxfilter/ombkernel.h>

using namespace cmxtool;

namespace {

// The exit status of a run that left kernel blocks behind (see checkBlocks).
constexpr int kExitBlocksHeld = 3;

constexpr const char* kFooter =
    "FILE may be - for standard input (also when it is left out and standard input is a pipe or a file).\n"
    "Exit status: 0 when everything worked, 1 when a file failed, 2 for a usage error.\n"
    "Errors read \"cmxtool: FILE: MESSAGE (result N)\" with the module's result code.\n";

constexpr const char* kCommands[] = {"info", "render", "export", "dump", "convert", "help"};

bool isCommand(const std::string& word) {
    for (const char* command : kCommands)
        if (word == command) return true;
    return false;
}

std::string commandList() {
    std::string list;
    for (const char* command : kCommands) list += std::string(list.empty() ? "" : ", ") + command;
    return list;
}

// "cmxtool: MESSAGE" and the hint where to read more; the exit status of a
// usage error.
int usageError(const std::string& message, const std::string& command) {
    std::string hint = command.empty() ? "cmxtool --help" : "cmxtool " + command + " --help";
    tellError("cmxtool: " + message + "\nsee '" + hint + "'");
    return kExitUsage;
}

// The words of a number's text, checked in full: "12abc" is no number.
template <typename Number>
bool parseWhole(const std::string& text, Number& value) {
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end;
}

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

// A list that is one number is that page alone, written as one file;
// anything else is a list of pages.
void settlePageList(PageOptions& o) {
    if (o.pageList.empty() || o.pageList.find_first_not_of("0123456789") != std::string::npos) return;
    o.page = int32_t(std::stol(o.pageList));
    o.pageList.clear();
}

// Export and convert write several pages: `pages` lets --page take a list.
void addPictureOptions(CLI::App* command, PageOptions& o, bool pages = false) {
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

// For the commands that write PNG.
void addCompressionOption(CLI::App* command, PageOptions& o) {
    command->add_option("--compression", o.compression, "PNG zlib level, 0 (none) to 9 (smallest; default 2)")
        ->type_name("LEVEL")
        ->check(wholeNumber(0, 9));
}

// With CMXTOOL_CHECK_BLOCKS set in the environment, cmxtool checks on its way
// out that every block of the kernel library was given back, by the module
// and by cmxtool itself: the tests run the program this way.
int checkBlocks(int status) {
    if (!std::getenv("CMXTOOL_CHECK_BLOCKS")) return status;
    int32_t live = kernelLiveBlocks();
    if (live == 0) return status;
    tellError("cmxtool: " + std::to_string(live) + " blocks of the kernel library are still held");
    return kExitBlocksHeld;
}

// The first word of the command line that is no option (nor the value of
// --module): the command, or empty.
std::string commandWord(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--module") {
            ++i;
            continue;
        }
        if (arg.rfind("-", 0) == 0) continue;
        return arg;
    }
    return {};
}

// Standard input stands in for a FILE left out when it is a pipe or a file
// (never a terminal, nor /dev/null as many scripts give).
bool standardInputHoldsAFile() {
    struct stat st;
    if (::fstat(STDIN_FILENO, &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode);
}

// Where the file was left out: standard input, or a usage error.
std::optional<int> takeFile(std::string& file, const std::string& command) {
    if (!file.empty()) return std::nullopt;
    if (!standardInputHoldsAFile()) return usageError("FILE is required (or - to read standard input)", command);
    file = "-";
    return std::nullopt;
}

// Extensions of pictures and documents that cmxtool does not write.
bool namesAnotherFormat(std::string extension) {
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* other :
         {".jpg", ".jpeg", ".jpe", ".gif", ".bmp", ".tif", ".tiff", ".webp", ".avif", ".heic", ".ico", ".eps",
          ".ps",  ".emf",  ".wmf", ".ai",  ".xcf", ".ppm", ".pgm",  ".pbm",  ".pnm",  ".tga",  ".jxl", ".svgz"})
        if (extension == other) return true;
    return false;
}

// Why an output's name does not fit the format the command writes to it, if
// it does not: an extension of another of the formats cmxtool writes, or of a
// format it never writes. Other names (none, or ".tmp") are taken as given.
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

}  // namespace

namespace {

int runCommandLine(int argc, char** argv) {
    CLI::App app{"Reads CMX vector drawings through the CMX filter module.", "cmxtool"};
    app.set_version_flag("--version", std::string("cmxtool ") + CMXTOOL_VERSION);
    app.footer(kFooter);
    app.require_subcommand(1);
    app.fallthrough();
    app.get_formatter()->label("REQUIRED", "");
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->column_width(26);

    std::string modulePath;
    app.add_option("--module", modulePath,
                   "the filter module to load (default: libcmxfilter.so beside the cmxdraw library, or where the "
                   "loader finds it)")
        ->type_name("PATH");

    InfoOptions info;
    CLI::App* infoCommand = app.add_subcommand("info", "Tell what a CMX file holds (format, pages, sizes, objects)");
    addFileArgument(infoCommand, info.file);
    infoCommand->add_flag("--json", info.json, "answer as JSON");
    addPictureOptions(infoCommand, info.page);

    RenderOptions render;
    CLI::App* renderCommand =
        app.add_subcommand("render", "Render a page as the module paints it (24-bit PNG, black background)");
    addFileArgument(renderCommand, render.file);
    renderCommand->add_option("-o,--output", render.output, "the PNG to write (- for standard output)")
        ->required()
        ->type_name("OUT");
    addPictureOptions(renderCommand, render.page);
    addCompressionOption(renderCommand, render.page);

    ExportOptions exportOptions;
    CLI::App* exportCommand =
        app.add_subcommand("export", "Export a page or pages as SVG, PDF or PNG, drawn from their vector objects");
    addFileArgument(exportCommand, exportOptions.file);
    exportCommand->add_option("-o,--output", exportOptions.output, "the file to write (- for standard output)")
        ->required()
        ->type_name("OUT");
    exportCommand->add_option("-f,--format", exportOptions.format, "png, svg or pdf (default: from the extension)")
        ->type_name("FORMAT")
        ->check(formatName());
    exportCommand->add_option("-b,--background", exportOptions.background, "background colour, or none (default none)")
        ->type_name("COLOR")
        ->check(backgroundColour());
    addPictureOptions(exportCommand, exportOptions.page, true);
    addCompressionOption(exportCommand, exportOptions.page);

    DumpOptions dump;
    CLI::App* dumpCommand = app.add_subcommand("dump", "Print the objects a page gives, as JSON");
    addFileArgument(dumpCommand, dump.file);
    addPageOption(dumpCommand, dump.page);

    ConvertOptions convert;
    CLI::App* convertCommand =
        app.add_subcommand("convert", "Convert many files and folders at once, on several threads");
    convertCommand->add_option("INPUTS", convert.inputs, "CMX files, and folders to take the .cmx files of")
        ->required()
        ->type_name("");
    convertCommand->add_option("-o,--output", convert.outputFolder, "the folder to write into")
        ->required()
        ->type_name("DIR");
    convertCommand->add_option("-f,--format", convert.format, "png, svg or pdf (default png)")
        ->type_name("FORMAT")
        ->check(formatName());
    convertCommand->add_option("-j,--jobs", convert.jobs, "threads to use (default: one per processor)")
        ->type_name("N")
        ->check(wholeNumber(1, 4096));
    convertCommand->add_flag("-r,--recursive", convert.recursive, "look into subfolders too");
    convertCommand->add_flag("-q,--quiet", convert.quiet, "no progress; failures and the summary only");
    convertCommand->add_flag("--skip-existing", convert.skipExisting,
                             "keep outputs that are there already and convert only what is missing");
    convertCommand->add_option("--report", convert.report, "write what became of every file to FILE.json")
        ->type_name("FILE.json");
    convertCommand
        ->add_option_function<std::string>(
            "--memory", [&convert](const std::string& text) { convert.memory = parseMemorySize(text).value_or(0); },
            "memory the pictures made at once may take, such as 4G or 800M (default: half of the memory)")
        ->type_name("SIZE")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return parseMemorySize(text) ? std::string() : "not a size (such as 4G, 800M or 1000000): " + text;
            },
            "", "size"));
    convertCommand->add_option("-b,--background", convert.background, "background colour, or none (default none)")
        ->type_name("COLOR")
        ->check(backgroundColour());
    addPictureOptions(convertCommand, convert.page, true);
    addCompressionOption(convertCommand, convert.page);

    CLI::App* helpCommand = app.add_subcommand("help", "Show the help of cmxtool, or of a command");
    std::string helpTopic;
    helpCommand->add_option("COMMAND", helpTopic, "the command to tell about")->type_name("");

    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) command->group("Commands");

    // A word where the command goes that is no command is named as such
    // (the parser would only miss a command).
    std::string word = commandWord(argc, argv);
    if (!word.empty() && !isCommand(word))
        return usageError("'" + word + "' is not a command (the commands are " + commandList() + ")", "");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    } catch (const CLI::ParseError& e) {
        std::vector<CLI::App*> used = app.get_subcommands();
        std::string command = used.empty() ? std::string() : used.front()->get_name();
        if (command.empty() && word.empty())
            return usageError("no command given (the commands are " + commandList() + ")", "");
        // The parser's sentences start with a capital; cmxtool's messages do not.
        std::string message = e.what();
        if (message.size() > 1 && std::isupper(static_cast<unsigned char>(message[0])) &&
            std::islower(static_cast<unsigned char>(message[1])))
            message[0] = char(std::tolower(static_cast<unsigned char>(message[0])));
        return usageError(message, command);
    }

    if (helpCommand->parsed()) {
        // The formatter is asked directly: the app's own help would show the
        // help command's, as the command parsed.
        std::string text;
        if (helpTopic.empty()) {
            text = app.get_formatter()->make_help(&app, "cmxtool", CLI::AppFormatMode::Normal);
        } else if (isCommand(helpTopic)) {
            CLI::App* topic = app.get_subcommand(helpTopic);
            text = topic->get_formatter()->make_help(topic, "cmxtool " + helpTopic, CLI::AppFormatMode::Normal);
        } else {
            return usageError("'" + helpTopic + "' is not a command (the commands are " + commandList() + ")", "help");
        }
        // A standard output that fails is told on the way out (main).
        hostlib::writeStandardOutput(text.data(), text.size());
        return kExitOk;
    }

    const char* used = infoCommand->parsed()     ? "info"
                       : renderCommand->parsed() ? "render"
                       : exportCommand->parsed() ? "export"
                       : dumpCommand->parsed()   ? "dump"
                                                 : "convert";
    std::string* file = infoCommand->parsed()     ? &info.file
                        : renderCommand->parsed() ? &render.file
                        : exportCommand->parsed() ? &exportOptions.file
                        : dumpCommand->parsed()   ? &dump.file
                                                  : nullptr;
    if (file)
        if (auto status = takeFile(*file, used)) return *status;
    for (const PageOptions* page : {&info.page, &render.page, &exportOptions.page, &convert.page})
        if (page->zoom > 0.0 && (page->width > 0 || page->height > 0))
            return usageError("--zoom scales the natural size; it does not go with -w or -H", used);

    if (renderCommand->parsed()) {
        if (auto why = outputMismatch(render.output, CMXDRAW_PNG)) return usageError(*why, used);
    }
    if (exportCommand->parsed()) {
        if (exportOptions.format.empty()) {
            if (auto format = formatOfPath(exportOptions.output)) {
                exportOptions.format = extensionOf(*format);
            } else if (exportOptions.output == "-") {
                exportOptions.format = "png";
            } else if (namesAnotherFormat(std::filesystem::path(exportOptions.output).extension().string())) {
                return usageError(exportOptions.output + ": cannot write " +
                                      std::filesystem::path(exportOptions.output).extension().string() +
                                      " files (png, svg or pdf)",
                                  used);
            } else {
                return usageError("cannot tell the format of " + exportOptions.output + "; give -f png, svg or pdf",
                                  used);
            }
        }
        cmxdraw_format format = formatNamed(exportOptions.format).value_or(CMXDRAW_PNG);
        if (auto why = outputMismatch(exportOptions.output, format)) return usageError(*why, used);
    }
    if (convertCommand->parsed() && convert.outputFolder == "-")
        return usageError("convert writes into a folder; -o - is for one file (use export)", used);
    settlePageList(exportOptions.page);
    settlePageList(convert.page);
    if (exportCommand->parsed() && exportOptions.output == "-" && !exportOptions.page.pageList.empty() &&
        formatNamed(exportOptions.format) != CMXDRAW_PDF)
        return usageError("several pages go to standard output only as PDF; give -f pdf or a file name", used);

    char why[1024] = "";
    if (cmxdraw_load_module(modulePath.empty() ? nullptr : modulePath.c_str(), why, sizeof why) != CMXDRAW_OK) {
        tellError(std::string("cmxtool: ") + why);
        return kExitFailed;
    }

    int status = kExitUsage;
    // The file a failure of cmxtool's own is told against (none for convert,
    // which tells each of its files).
    const std::string& failed = file ? *file : convert.outputFolder;
    try {
        if (infoCommand->parsed()) status = runInfo(info);
        if (renderCommand->parsed()) status = runRender(render);
        if (exportCommand->parsed()) status = runExport(exportOptions);
        if (dumpCommand->parsed()) status = runDump(dump);
        if (convertCommand->parsed()) status = runConvert(convert);
    } catch (const std::bad_alloc&) {
        // Memory ran out in cmxtool itself (a picture, a document); what it
        // held of the kernel's went back as the stack unwound.
        tellError(problemLine(failed, Problem::ofResult(CMXDRAW_ENOMEM)));
        status = kExitFailed;
    }
    return checkBlocks(status);
}

}  // namespace

int main(int argc, char** argv) {
    // An output being written when the program is stopped goes with it.
    hostlib::removeTemporaryFilesOnSignals();
    int status = runCommandLine(argc, argv);
    // What went to standard output (a document, a picture, the help) is only
    // written once it is flushed and closed without error.
    std::string error;
    if (!hostlib::closeStandardOutput(error)) {
        tellError("cmxtool: " + error);
        if (status == kExitOk) status = kExitFailed;
    }
    return status;
}
