// SPDX-License-Identifier: MIT
// cmxtool: the command line for CMX drawings. It parses the options, opens
// the outputs and asks cmxdraw (which drives the filter module through its
// entry points) for the rest.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "apps/cmxtool/cli.h"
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

// The commands, in the order the help lists them; help comes last, as it
// tells of the others.
constexpr Command (*kCommands[])(CLI::App&) = {addInfoCommand,    addRenderCommand,  addExportCommand, addDumpCommand,
                                               addConvertCommand, addGalleryCommand, addHelpCommand};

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

// The program's parser: the options of cmxtool itself, then each command's.
void setUpProgram(CLI::App& app, std::string& modulePath, std::vector<Command>& commands) {
    app.set_help_flag("-h,--help,-?", "show this help");
    app.set_version_flag("-v,--version", versionText(), "show the version");
    app.footer(kFooter);
    app.require_subcommand(1);
    app.fallthrough();
    app.get_formatter()->label("REQUIRED", "");
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->column_width(26);
    app.add_option("--module", modulePath,
                   "the filter module to load (default: libcmxfilter.so beside the cmxdraw library, or where the "
                   "loader finds it)")
        ->type_name("PATH");
    for (auto add : kCommands) commands.push_back(add(app));
    for (const Command& command : commands) command.app->group("Commands");
}

// Parses the line; the exit status when that is all there is to do (help,
// the version, a usage error).
std::optional<int> parse(CLI::App& app, int argc, char** argv) {
    if (std::optional<int> status = refuseUnknownOptions(app, argc, argv)) return status;
    // A word where the command goes that is no command is named as such
    // (the parser would only miss a command).
    std::string word = commandWord(argc, argv);
    std::vector<std::string> names = commandNames(app);
    if (!word.empty() && std::find(names.begin(), names.end(), word) == names.end())
        return usageError("'" + word + "' is not a command (the commands are " + commandList(app) + ")", "");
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
            return usageError("no command given (the commands are " + commandList(app) + ")", "");
        // The parser's sentences start with a capital; cmxtool's messages do not.
        std::string message = e.what();
        if (message.size() > 1 && std::isupper(static_cast<unsigned char>(message[0])) &&
            std::islower(static_cast<unsigned char>(message[1])))
            message[0] = char(std::tolower(static_cast<unsigned char>(message[0])));
        return usageError(message, command);
    }
    return std::nullopt;
}

// Runs the command, the filter module loaded first where the command needs it.
int run(const Command& command, const std::string& modulePath) {
    char why[1024] = "";
    if (command.usesModule &&
        cmxdraw_load_module(modulePath.empty() ? nullptr : modulePath.c_str(), why, sizeof why) != CMXDRAW_OK) {
        tellError(std::string("cmxtool: ") + why);
        return kExitFailed;
    }
    try {
        return command.run();
    } catch (const std::bad_alloc&) {
        // Memory ran out in cmxtool itself (a picture, a document); what it
        // held of the kernel's went back as the stack unwound.
        tellError(problemLine(command.subject(), Problem::ofResult(CMXDRAW_ENOMEM)));
        return kExitFailed;
    }
}

int runCommandLine(int argc, char** argv) {
    CLI::App app{"Reads CMX vector drawings through the CMX filter module.", "cmxtool"};
    std::string modulePath;
    std::vector<Command> commands;
    setUpProgram(app, modulePath, commands);
    if (std::optional<int> status = parse(app, argc, argv)) return *status;
    for (const Command& command : commands) {
        if (!command.app->parsed()) continue;
        if (std::optional<int> status = command.check()) return *status;
        return command.usesModule ? checkBlocks(run(command, modulePath)) : run(command, modulePath);
    }
    return kExitUsage;
}

}  // namespace

namespace {

// A line on standard error that asks for no memory: what is told when
// memory is what ran out.
void tellPlainly(const char* line) {
    size_t size = std::strlen(line);
    while (size > 0) {
        ssize_t n = ::write(STDERR_FILENO, line, size);
        if (n <= 0) return;
        line += n;
        size -= size_t(n);
    }
}

// The command line run with nothing escaping it: what the parts did not
// catch (memory running out while the options are set up, an error of the
// parser's own) ends the program with a message and status 1, never
// through std::terminate.
int runCaught(int argc, char** argv) noexcept {
    try {
        return runCommandLine(argc, argv);
    } catch (const std::bad_alloc&) {
        tellPlainly("cmxtool: out of memory\n");
    } catch (const std::exception& e) {
        try {
            tellError(std::string("cmxtool: ") + e.what());
        } catch (...) {
            tellPlainly("cmxtool: an internal error\n");
        }
    } catch (...) {
        tellPlainly("cmxtool: an internal error\n");
    }
    return kExitFailed;
}

// What went to standard output (a document, a picture, the help) is only
// written once it is flushed and closed without error.
int closedStandardOutput(int status) noexcept {
    try {
        std::string error;
        if (hostlib::closeStandardOutput(error)) return status;
        tellError("cmxtool: " + error);
    } catch (...) {
        tellPlainly("cmxtool: cannot write to standard output\n");
    }
    return status == kExitOk ? kExitFailed : status;
}

}  // namespace

int main(int argc, char** argv) {
    // An output being written when the program is stopped goes with it.
    hostlib::removeTemporaryFilesOnSignals();
    return closedStandardOutput(runCaught(argc, argv));
}
