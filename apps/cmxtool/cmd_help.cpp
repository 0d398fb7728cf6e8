// SPDX-License-Identifier: MIT
// cmxtool help: the program's help, or a command's, as --help shows them.
#include <memory>
#include <string>

#include "apps/cmxtool/cli.h"
#include "hostlib/output_file.h"

namespace cmxtool {

namespace {

CLI::App* commandNamed(CLI::App& program, const std::string& name) {
    for (CLI::App* command : program.get_subcommands([](const CLI::App*) { return true; }))
        if (command->get_name() == name) return command;
    return nullptr;
}

// The formatter is asked directly: the program's own help would show the
// help command's, as the command parsed.
int runHelp(CLI::App& program, const std::string& topic) {
    std::string text;
    if (topic.empty()) {
        text = program.get_formatter()->make_help(&program, "cmxtool", CLI::AppFormatMode::Normal);
    } else if (CLI::App* command = commandNamed(program, topic)) {
        text = command->get_formatter()->make_help(command, "cmxtool " + topic, CLI::AppFormatMode::Normal);
    } else {
        return usageError("'" + topic + "' is not a command (the commands are " + commandList(program) + ")", "help");
    }
    // A standard output that fails is told on the way out (main).
    hostlib::writeStandardOutput(text.data(), text.size());
    return kExitOk;
}

}  // namespace

Command addHelpCommand(CLI::App& program) {
    auto topic = std::make_shared<std::string>();
    Command c;
    c.app = addCommand(program, "help", "Show the help of cmxtool, or of a command", Sizes::None);
    c.app->add_option("COMMAND", *topic, "the command to tell about")->type_name("");
    c.check = [] { return std::optional<int>(); };
    c.run = [&program, topic] { return runHelp(program, *topic); };
    c.subject = [] { return std::string(); };
    c.usesModule = false;
    return c;
}

}  // namespace cmxtool
