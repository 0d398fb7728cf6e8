// cmxtool: the command line for CMX drawings. It parses the options, opens
// the outputs and asks cmxdraw (which drives the filter module through its
// entry points) for the rest.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include "apps/cmxtool/commands.h"
#include "hostlib/output_file.h"
#include "ombkernel.h"

using namespace cmxtool;

namespace {

// The exit status of a run that left kernel blocks behind (see checkBlocks).
constexpr int kExitBlocksHeld = 3;

constexpr const char* kFooter =
    "Exit status: 0 when everything worked, 1 when a file failed, 2 for a usage error.\n"
    "Errors read \"cmxtool: FILE: MESSAGE (result N)\" with the module's result code.";

CLI::Validator backgroundColour() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return parseBackground(text) ? std::string() : "not a colour (#rrggbb, #rgb, a name, or none): " + text;
        },
        "", "background");
}

const CLI::Validator kFormats = CLI::IsMember({"png", "svg", "pdf"}, CLI::ignore_case);

// A number that is a number: NaN passes every range check (each comparison
// with it is false), and infinities are no size. Checked before the range.
CLI::Validator finiteNumber() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double value = 0.0;
            if (!CLI::detail::lexical_cast(text, value)) return "not a number: " + text;
            return std::isfinite(value) ? std::string() : "not a finite number: " + text;
        },
        "", "finite");
}

void addPageOption(CLI::App* command, int32_t& page) {
    command->add_option("--page", page, "page to use, from 1 (a page beyond the last means the last)")
        ->type_name("N")
        ->check(CLI::Range(int32_t(1), std::numeric_limits<int32_t>::max()));
}

void addPictureOptions(CLI::App* command, PageOptions& o) {
    addPageOption(command, o.page);
    command->add_option("-w,--width", o.width, "width in pixels (alone: the height keeps the aspect)")
        ->type_name("W")
        ->check(CLI::Range(int32_t(1), CMXDRAW_MAX_SIDE));
    command->add_option("-H,--height", o.height, "height in pixels (alone: the width keeps the aspect)")
        ->type_name("H")
        ->check(CLI::Range(int32_t(1), CMXDRAW_MAX_SIDE));
    command->add_option("--dpi", o.dpi, "resolution of the natural size, dots per inch (default 96)")
        ->type_name("DPI")
        ->check(finiteNumber())
        ->check(CLI::Range(1.0, 10000.0));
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

}  // namespace

namespace {

int runCommandLine(int argc, char** argv) {
    CLI::App app{"Reads CMX vector drawings through the CMX filter module.", "cmxtool"};
    app.set_version_flag("--version", std::string("cmxtool ") + CMXTOOL_VERSION);
    app.footer(kFooter);
    app.require_subcommand(1);
    app.fallthrough();

    std::string modulePath;
    app.add_option("--module", modulePath,
                   "the filter module to load (default: libcmxfilter.so beside the cmxdraw library, or where the "
                   "loader finds it)")
        ->type_name("PATH");

    InfoOptions info;
    CLI::App* infoCommand = app.add_subcommand("info", "Tell what a CMX file holds (format, pages, sizes)");
    infoCommand->add_option("FILE", info.file, "the CMX file")->required()->type_name("FILE");
    infoCommand->add_flag("--json", info.json, "answer as JSON");
    addPictureOptions(infoCommand, info.page);

    RenderOptions render;
    CLI::App* renderCommand =
        app.add_subcommand("render", "Render a page as the module paints it (24-bit PNG, black background)");
    renderCommand->add_option("FILE", render.file, "the CMX file")->required()->type_name("FILE");
    renderCommand->add_option("-o,--output", render.output, "the PNG to write (- for standard output)")
        ->required()
        ->type_name("OUT");
    addPictureOptions(renderCommand, render.page);

    ExportOptions exportOptions;
    CLI::App* exportCommand =
        app.add_subcommand("export", "Export a page as SVG, PDF or PNG, painted from its vector objects");
    exportCommand->add_option("FILE", exportOptions.file, "the CMX file")->required()->type_name("FILE");
    exportCommand->add_option("-o,--output", exportOptions.output, "the file to write (- for standard output)")
        ->required()
        ->type_name("OUT");
    exportCommand->add_option("-f,--format", exportOptions.format, "png, svg or pdf (default: from the extension)")
        ->type_name("FORMAT")
        ->check(kFormats);
    exportCommand->add_option("-b,--background", exportOptions.background, "background colour, or none (default white)")
        ->type_name("COLOR")
        ->check(backgroundColour());
    addPictureOptions(exportCommand, exportOptions.page);

    DumpOptions dump;
    CLI::App* dumpCommand = app.add_subcommand("dump", "Print the objects a page gives, as JSON");
    dumpCommand->add_option("FILE", dump.file, "the CMX file")->required()->type_name("FILE");
    addPageOption(dumpCommand, dump.page);

    ConvertOptions convert;
    CLI::App* convertCommand =
        app.add_subcommand("convert", "Convert many files and folders at once, on several threads");
    convertCommand->add_option("INPUTS", convert.inputs, "CMX files, and folders to take the .cmx files of")
        ->required()
        ->type_name("INPUT");
    convertCommand->add_option("-o,--output", convert.outputFolder, "the folder to write into")->required()->type_name("DIR");
    convertCommand->add_option("-f,--format", convert.format, "png, svg or pdf (default png)")
        ->type_name("FORMAT")
        ->check(kFormats);
    convertCommand->add_option("-j,--jobs", convert.jobs, "threads to use (default: one per processor)")
        ->type_name("N")
        ->check(CLI::Range(1, 4096));
    convertCommand->add_flag("-r,--recursive", convert.recursive, "look into subfolders too");
    convertCommand->add_option("-b,--background", convert.background, "background colour, or none (default white)")
        ->type_name("COLOR")
        ->check(backgroundColour());
    addPictureOptions(convertCommand, convert.page);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int status = app.exit(e);
        return status == 0 ? kExitOk : kExitUsage;
    }

    if (exportCommand->parsed() && exportOptions.format.empty() && !formatOfPath(exportOptions.output)) {
        if (exportOptions.output == "-") {
            exportOptions.format = "png";
        } else {
            tellError("cmxtool: cannot tell the format of " + exportOptions.output + "; give -f png, svg or pdf");
            return kExitUsage;
        }
    }

    if (convertCommand->parsed() && convert.outputFolder == "-") {
        tellError("cmxtool: convert writes into a folder; -o - is for one file (use export)");
        return kExitUsage;
    }

    char why[1024] = "";
    if (cmxdraw_load_module(modulePath.empty() ? nullptr : modulePath.c_str(), why, sizeof why) != CMXDRAW_OK) {
        tellError(std::string("cmxtool: ") + why);
        return kExitFailed;
    }

    int status = kExitUsage;
    // The file a failure of cmxtool's own is told against (none for convert,
    // which tells each of its files).
    const std::string& file = infoCommand->parsed()     ? info.file
                              : renderCommand->parsed() ? render.file
                              : exportCommand->parsed() ? exportOptions.file
                              : dumpCommand->parsed()   ? dump.file
                                                        : convert.outputFolder;
    try {
        if (infoCommand->parsed()) status = runInfo(info);
        if (renderCommand->parsed()) status = runRender(render);
        if (exportCommand->parsed()) status = runExport(exportOptions);
        if (dumpCommand->parsed()) status = runDump(dump);
        if (convertCommand->parsed()) status = runConvert(convert);
    } catch (const std::bad_alloc&) {
        // Memory ran out in cmxtool itself (a picture, a document); what it
        // held of the kernel's went back as the stack unwound.
        tellError(problemLine(file, Problem::ofResult(CMXDRAW_ENOMEM)));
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
