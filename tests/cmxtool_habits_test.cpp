// SPDX-License-Identifier: MIT
// cmxtool as people who know other converters use it: each row is a command
// line, the exit status, and the exact message or the file it makes.
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/png_bytes.h"
#include "support/process.h"

namespace {

using namespace cmxtest;
namespace fs = std::filesystem;

const std::string kSamples = CMX_SAMPLES_DIR;
const std::string kOverlap = kSamples + "/overlap_mixed.cmx";
const std::string kPages = kSamples + "/pages_3_layers.cmx";

// Every run also checks that the module and cmxtool gave back every block
// of the kernel library.
ProgramOutcome cmxtool(std::vector<std::string> args, const std::string& input = "/dev/null") {
    args.insert(args.begin(), CMXTOOL_PATH);
    return runProgram({args, {{"CMXTOOL_CHECK_BLOCKS", "1"}}, std::nullopt, input});
}

fs::path freshFolder(const std::string& name) {
    fs::path folder = fs::path(CMX_TEST_OUTPUT_DIR) / "cmxtool-habits" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

struct Size {
    int width = 0, height = 0;
};

Size pngSize(const std::string& bytes) {
    cairo_surface_t* s = surfaceFromPng(bytes);
    Size size;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS)
        size = {cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
    cairo_surface_destroy(s);
    return size;
}

struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string input;  // standard input
    int status;
    std::function<void(const ProgramOutcome&)> check;
};

// Standard error is exactly these lines, and nothing went to standard output.
std::function<void(const ProgramOutcome&)> says(std::string err) {
    return [err](const ProgramOutcome& run) {
        EXPECT_EQ(run.err, err);
        EXPECT_EQ(run.out, "");
    };
}

// A usage error: its message and where to read more.
std::function<void(const ProgramOutcome&)> usage(const std::string& message, const std::string& command) {
    return says("cmxtool: " + message + "\nsee 'cmxtool " + (command.empty() ? "" : command + " ") + "--help'\n");
}

std::function<void(const ProgramOutcome&)> helpOf(const std::string& command) {
    return [command](const ProgramOutcome& run) {
        EXPECT_NE(run.out.find("Usage: cmxtool" + (command.empty() ? "" : " " + command)), std::string::npos)
            << run.out;
        EXPECT_EQ(run.err, "");
    };
}

void runRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        std::string line;
        for (const std::string& a : row.args) line += " " + a;
        SCOPED_TRACE(std::string(row.name) + ":" + line);
        ProgramOutcome run = cmxtool(row.args, row.input.empty() ? "/dev/null" : row.input);
        EXPECT_EQ(run.status, row.status) << run.err;
        row.check(run);
    }
}

TEST(CmxtoolHabits, OptionsWorkAsInTheConvertersPeopleKnow) {
    fs::path folder = freshFolder("options");
    const std::string out = (folder / "x.png").string();
    const std::string hi = (folder / "hi.cmx").string();
    writeFile(hi, "hi\n");
    const std::string wave = (folder / "wave.cmx").string();
    writeFile(wave, std::string("RIFF\x04\0\0\0WAVE", 12));
    const std::string version = cmxtool({"--version"}).out;
    ASSERT_EQ(version.rfind("cmxtool ", 0), 0u) << version;
    auto versionOut = [version](const ProgramOutcome& run) {
        EXPECT_EQ(run.out, version);
        EXPECT_EQ(run.err, "");
    };
    auto madeHigh = [out](int height) {
        return [out, height](const ProgramOutcome& run) {
            EXPECT_EQ(run.err, "");
            std::ifstream in(out, std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            EXPECT_EQ(pngSize(bytes.str()).height, height);
        };
    };

    runRows({
        {"-h is the height where sizes are taken", {"export", kOverlap, "-o", out, "-h", "100"}, "", 0, madeHigh(100)},
        {"so is -H", {"export", kOverlap, "-o", out, "-H", "60"}, "", 0, madeHigh(60)},
        {"render takes -h too", {"render", kOverlap, "-o", out, "-h", "50"}, "", 0, madeHigh(50)},
        {"--help helps a command with sizes", {"export", "--help"}, "", 0, helpOf("export")},
        {"-? helps it too", {"convert", "-?"}, "", 0, helpOf("convert")},
        {"-h helps a command without sizes", {"dump", "-h"}, "", 0, helpOf("dump")},
        {"a bare -h helps", {"-h"}, "", 0, helpOf("")},
        {"a bare -? helps", {"-?"}, "", 0, helpOf("")},
        {"-v tells the version", {"-v"}, "", 0, versionOut},
        {"after a command too", {"export", "-v"}, "", 0, versionOut},
        {"--version after a command", {"info", "--version"}, "", 0, versionOut},
        {"an unknown option comes before a missing one",
         {"export", kOverlap, "--bogus"},
         "",
         2,
         usage("unknown option --bogus", "export")},
        {"a near miss is named",
         {"export", kOverlap, "-o", out, "--widht", "5"},
         "",
         2,
         usage("unknown option --widht; did you mean --width?", "export")},
        {"a letter left out",
         {"info", kOverlap, "--jsn"},
         "",
         2,
         usage("unknown option --jsn; did you mean --json?", "info")},
        {"an option of cmxtool itself",
         {"--modul", "x.so", "info", kOverlap},
         "",
         2,
         usage("unknown option --modul; did you mean --module?", "")},
        {"an unknown short option among flags",
         {"convert", kOverlap, "-o", "dir", "-rx"},
         "",
         2,
         usage("unknown option -rx", "convert")},
        {"an option's value that starts with a dash is no option",
         {"export", kOverlap, "-o", "-", "-w", "-5"},
         "",
         2,
         usage("--width: out of range (1 to 32767): -5", "export")},
        {"text on standard input is no CMX file",
         {"info"},
         hi,
         1,
         says("cmxtool: standard input: not a CMX file (not a RIFF file) (result -7)\n")},
        {"nor is a short file",
         {"export", hi, "-o", out},
         "",
         1,
         says("cmxtool: " + hi + ": not a CMX file (not a RIFF file) (result -7)\n")},
        {"a RIFF file of another form is named so",
         {"info", wave},
         "",
         1,
         says("cmxtool: " + wave + ": not a CMX file (a RIFF file of form WAVE) (result -7)\n")},
    });
}

}  // namespace
