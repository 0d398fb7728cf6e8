// SPDX-License-Identifier: MIT
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

// Starts a child process with chosen streams and environment, then gathers what it prints and how
// it ended. The constructor spawns it with pipes on its outputs, finish drains both pipes together
// and reaps it, and the destructor kills what is still running. A pid_ of zero or less means there
// is no child to signal or wait for, and a descriptor of -1 is already closed.
extern char** environ;

namespace cmxtest {

Program::Program(const ProgramRun& run) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (run.stdoutTo) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, run.stdoutTo->c_str(), O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, run.stdinFrom.c_str(), O_RDONLY, 0);

    // The spawn call wants writable char pointers, so the arguments are copied; argv points into
    // these strings, which must not change before the spawn.
    std::vector<std::string> args = run.args;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::map<std::string, std::string> variables;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        size_t equals = entry.find('=');
        if (equals != std::string::npos) variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    for (const auto& [key, value] : run.env) {
        std::string& now = variables[key];
        // An inherited "a=1" and a given "b=0" become "a=1:b=0"; other variables are replaced.
        now = key == "ASAN_OPTIONS" && !now.empty() ? now + ":" + value : value;
    }
    std::vector<std::string> environment;
    for (const auto& [key, value] : variables) environment.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or its reads would never come to the end of the
    // streams.
    close(outPipe[1]);
    close(errPipe[1]);
    fds_[0] = outPipe[0];
    fds_[1] = errPipe[0];
    if (spawned != 0) {
        pid_ = -1;
        outcome_.err = "cannot start " + run.args.at(0);
    }
}

Program::~Program() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : fds_)
        if (fd >= 0) close(fd);
}

void Program::signal(int number) {
    // Without the check, a pid of -1 would signal every process the caller may signal.
    if (pid_ > 0) kill(pid_, number);
}

ProgramOutcome Program::finish() {
    if (pid_ <= 0) return outcome_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    pollfd fds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    std::string* sinks[2] = {&outcome_.out, &outcome_.err};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            killed = true;
            break;
        }
        // Waiting at most a second lets the deadline be checked even when the program prints
        // nothing.
        if (poll(fds, 2, 1000) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else {
                close(fds[i].fd);
                // poll skips a negative descriptor, and the destructor will not close it a second
                // time.
                fds[i].fd = fds_[i] = -1;
                --open;
            }
        }
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid_, &status, 0, &usage);
    // Once reaped, the number may belong to another process. Clearing it also makes a second
    // finish return the stored outcome.
    pid_ = -1;
    outcome_.peakKilobytes = usage.ru_maxrss;
    if (!killed && WIFEXITED(status)) outcome_.status = WEXITSTATUS(status);
    if (!killed && WIFSIGNALED(status)) outcome_.signal = WTERMSIG(status);
    if (killed) outcome_.err += "\n[killed: still running after the deadline]";
    return outcome_;
}

}  // namespace cmxtest
