// SPDX-License-Identifier: MIT
// The command line's shared parts: how a command registers itself, the
// options several commands take, the checks of their values, and the usage
// errors they end in. Each command's own options are in its cmd_*.cpp.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "apps/cmxtool/commands.h"

namespace cmxtool {

// One command as the command line sets it up. Its file registers its options
// on the program's parser; once the line is parsed, `check` looks at them
// together (answering the exit status of a usage error, or none) and `run`
// does the work, with the filter module loaded first unless the command has
// no use for it. `subject` is what a failure of cmxtool's own, such as memory
// that ran out, is told against.
struct Command {
    CLI::App* app = nullptr;
    std::function<std::optional<int>()> check;
    std::function<int()> run;
    std::function<std::string()> subject;
    bool usesModule = true;
};

// Whether a command takes a picture size, and so -h for its height.
enum class Sizes { Taken, None };

// A new command of the program, with its help and version flags.
CLI::App* addCommand(CLI::App& program, const std::string& name, const std::string& description, Sizes sizes);

// "cmxtool VERSION".
std::string versionText();

// Each adds its command to the program's parser.
Command addInfoCommand(CLI::App& program);
Command addRenderCommand(CLI::App& program);
Command addExportCommand(CLI::App& program);
Command addDumpCommand(CLI::App& program);
Command addConvertCommand(CLI::App& program);
Command addGalleryCommand(CLI::App& program);
// Help tells of the program's commands, so it is added last.
Command addHelpCommand(CLI::App& program);

// The names of the program's commands, in their order, and as a sentence
// ("info, render, ...").
std::vector<std::string> commandNames(const CLI::App& program);
std::string commandList(const CLI::App& program);

// An option word that neither the command nor cmxtool knows, told before
// anything else is checked, with the option that was perhaps meant; answers
// the exit status of that usage error, or none.
std::optional<int> refuseUnknownOptions(const CLI::App& program, int argc, char** argv);

// "cmxtool: MESSAGE" and where to read more; answers the exit status of a
// usage error.
int usageError(const std::string& message, const std::string& command);

// Checks of option values, in the words the usage errors use.
CLI::Validator wholeNumber(int64_t lowest, int64_t highest);
CLI::Validator finiteNumber(double lowest, double highest);
CLI::Validator backgroundColour();
CLI::Validator formatName();

// A page list as --page takes it ("3", "1,3-4", "2-", "all").
CLI::Validator pageList();
// A list that is one number is that page alone (one file, one document);
// anything else stays a list of pages.
void settlePageList(std::string& list, int32_t& page);

// The options several commands share.
void addFileArgument(CLI::App* command, std::string& file);
void addPageOption(CLI::App* command, int32_t& page);
// The page, the size and the resolution of a picture; with `pages`, --page
// takes a page list (export and convert write several pages).
void addPictureOptions(CLI::App* command, PageOptions& o, bool pages = false);
// For the commands that write PNG.
void addCompressionOption(CLI::App* command, PageOptions& o);
// --cmyk and --cmyk-profile: how colours given in CMYK are shown.
void addColourOptions(CLI::App* command, PageOptions& o);

// The threads a command may use (0, the default, for one per processor).
void addJobsOption(CLI::App* command, int& jobs);

// For the commands that write WebP, JPEG, SVG and PDF: --quality and
// --text-to-path, and the check that each goes with a format it is for.
void addQualityOption(CLI::App* command, PageOptions& o);
std::optional<int> checkQuality(const PageOptions& o, Format format, const std::string& command);

// --margin: room around the drawing, in pixels, or with px, pt or mm.
void addMarginOption(CLI::App* command, PageOptions& o);
// A margin's text in pixels at `dpi`; none when it is no length.
std::optional<double> marginPixels(const std::string& text, double dpi);

// --layer and --hide-layer, each as often as wanted.
void addLayerOptions(CLI::App* command, PageOptions& o);

// The checks of what the picture options ask together, and a page list that
// is one number made that page alone.
std::optional<int> checkPictureOptions(PageOptions& o, const std::string& command);

// Where the file was left out: standard input when it holds one, or a usage
// error.
std::optional<int> takeFile(std::string& file, const std::string& command);

// Where -o was left out: standard output when it is no terminal (a pipe, a
// file), as converters do, or a usage error.
std::optional<int> takeOutput(std::string& output, const std::string& command);

// Extensions of pictures and documents that cmxtool does not write.
bool namesAnotherFormat(std::string extension);

// Why an output's name does not fit the format the command writes to it, if
// it does not.
std::optional<std::string> outputMismatch(const std::string& output, Format format);

}  // namespace cmxtool
