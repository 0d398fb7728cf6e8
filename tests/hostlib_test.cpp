// SPDX-License-Identifier: MIT
// hostlib's outputs on their own: what a commit, a discard and a signal
// leave behind, where links lead, and which outputs are inputs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hostlib/output_file.h"

namespace {

namespace fs = std::filesystem;

// Anything left by an earlier run is removed first, because the tests compare the folder's
// complete list of names. Each test needs a name of its own, or it would delete another's files.
fs::path freshFolder(const std::string& name) {
    fs::path folder = fs::path(CMX_TEST_OUTPUT_DIR) / "hostlib" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement and can
// be read right after.
void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Follows links, and keeps the permission bits together with the set-id and sticky bits but not
// the file type. A failed stat answers 0.
mode_t modeOf(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(OutputFile, TheTargetChangesOnlyWhenTheOutputIsCommitted) {
    fs::path folder = freshFolder("commit");
    fs::path target = folder / "out.bin";
    writeFile(target, "old");
    ::chmod(target.c_str(), 0604);
    std::string error;
    {
        hostlib::OutputFile output;
        ASSERT_TRUE(output.open(target.string(), error)) << error;
        ASSERT_TRUE(output.write("new bytes", 9, error)) << error;
        EXPECT_EQ(readFile(target), "old") << "nothing shows before the commit";
        EXPECT_EQ(namesIn(folder).size(), 2u) << "the temporary file lies beside the target";
        ASSERT_TRUE(output.commit(error)) << error;
    }
    EXPECT_EQ(readFile(target), "new bytes");
    // With a usual umask of 022 a new file would get 0644, so 0604 shows that the mode was carried
    // over from the replaced file.
    EXPECT_EQ(modeOf(target), mode_t(0604)) << "the old file's permissions";
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"out.bin"});

    {
        // The inner scope makes the destructor run before the checks below, which expect it to
        // remove the temporary file.
        hostlib::OutputFile output;
        ASSERT_TRUE(output.open(target.string(), error)) << error;
        ASSERT_TRUE(output.write("lost", 4, error)) << error;
        // Dropped without a commit, as on any failure.
    }
    EXPECT_EQ(readFile(target), "new bytes");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"out.bin"});
}

TEST(OutputFile, ANewFileTakesTheUmask) {
    fs::path folder = freshFolder("umask");
    // 0666 without the bits of 027 is 0640. The umask belongs to the whole process, so it is put
    // back before the assertion, which would leave the test early on failure.
    mode_t old = ::umask(027);
    std::string error;
    bool written = hostlib::writeOutputFile((folder / "new.bin").string(), "x", error);
    ::umask(old);
    ASSERT_TRUE(written) << error;
    EXPECT_EQ(modeOf(folder / "new.bin"), mode_t(0640));
}

// A link is followed: what it names is replaced, and the link stays a link,
// also when it names a file that does not exist yet.
TEST(OutputFile, LinksAreFollowedAndStayLinks) {
    fs::path folder = freshFolder("links");
    fs::create_directories(folder / "real");
    writeFile(folder / "real" / "a.bin", "old");
    // Relative link targets count from the folder that holds the link, not from the working
    // directory. The longest chain goes from link-of-link over a-link to real/a.bin.
    fs::create_symlink("real/a.bin", folder / "a-link");
    fs::create_symlink("a-link", folder / "link-of-link");
    fs::create_symlink("real/b.bin", folder / "dangling");
    std::string error;
    ASSERT_TRUE(hostlib::writeOutputFile((folder / "link-of-link").string(), "new", error)) << error;
    ASSERT_TRUE(hostlib::writeOutputFile((folder / "dangling").string(), "made", error)) << error;
    EXPECT_EQ(readFile(folder / "real" / "a.bin"), "new");
    EXPECT_EQ(readFile(folder / "real" / "b.bin"), "made");
    // is_symlink looks at the name itself without following it, so a link replaced by a regular
    // file would fail here.
    for (const char* link : {"a-link", "link-of-link", "dangling"}) EXPECT_TRUE(fs::is_symlink(folder / link)) << link;
    // The exact list also shows that no temporary file stayed beside the links' targets.
    EXPECT_EQ(namesIn(folder / "real"), (std::vector<std::string>{"a.bin", "b.bin"}));

    // Two links that name each other never reach a file; the write must give up with the system's
    // own message for that.
    fs::create_symlink("loop-b", folder / "loop-a");
    fs::create_symlink("loop-a", folder / "loop-b");
    EXPECT_FALSE(hostlib::writeOutputFile((folder / "loop-a").string(), "x", error));
    EXPECT_NE(error.find("Too many levels of symbolic links"), std::string::npos) << error;
}

TEST(OutputFile, WhatCannotBeWrittenSaysWhyAndLeavesNothing) {
    fs::path folder = freshFolder("cannot");
    std::string error;
    EXPECT_FALSE(hostlib::writeOutputFile((folder / "no-such-folder" / "x.bin").string(), "x", error));
    // The whole message is fixed here: the path as the caller gave it, then the system's reason.
    EXPECT_EQ(error, "cannot write " + (folder / "no-such-folder" / "x.bin").string() + ": No such file or directory");
    EXPECT_FALSE(hostlib::writeOutputFile(folder.string(), "x", error));
    EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
    // Root passes permission checks, so this case would not fail for it. Renaming a new file over
    // an old one needs write permission on the folder only, so the old file's own mode has to be
    // looked at separately.
    if (::geteuid() != 0) {
        // A file its owner made read-only is not replaced behind its back.
        writeFile(folder / "read-only.bin", "kept");
        ::chmod((folder / "read-only.bin").c_str(), 0444);
        EXPECT_FALSE(hostlib::writeOutputFile((folder / "read-only.bin").string(), "x", error));
        EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
        EXPECT_EQ(readFile(folder / "read-only.bin"), "kept");
    }
    // Only read-only.bin may remain, and as root it was never made; a temporary file left by a
    // failed write would raise the count.
    EXPECT_EQ(namesIn(folder).size(), geteuid() != 0 ? 1u : 0u);
}

// A signal while an output is being written removes its temporary file and
// still ends the program as the signal does.
TEST(OutputFile, ASignalRemovesTheTemporaryFile) {
    fs::path folder = freshFolder("signal");
    fs::path target = folder / "out.bin";
    writeFile(target, "old");
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // The signal has to end a process, so a child takes it while the test looks on. The
        // handlers are installed in the child alone and leave the test program's own untouched.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            hostlib::removeTemporaryFilesOnSignals();
            hostlib::OutputFile output;
            std::string error;
            // _exit skips the exit handlers and buffered output the child inherited from the test
            // program. Status 2 marks a failed setup, apart from the 3 of a signal that did not
            // end the child.
            if (!output.open(target.string(), error) || !output.write("partial", 7, error)) ::_exit(2);
            ::raise(signal);
            ::_exit(3);  // not reached: the signal ends the child
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A handler that cleaned up and then exited normally would fail here: the parent must see
        // death by that very signal.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        EXPECT_EQ(readFile(target), "old");
        // The child dies without running the destructor of its output, so the removal must have
        // come from the signal handling.
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"out.bin"}) << "signal " << signal;
    }
}

TEST(OutputFile, AnOutputThatIsAnInputIsFoundThroughLinks) {
    fs::path folder = freshFolder("inputs");
    fs::path input = folder / "in.cmx";
    writeFile(input, "drawing");
    fs::create_symlink(input, folder / "link.png");
    // A hard link is a second name for the same file and has no target to resolve, so comparing
    // resolved paths would miss it; the files' identity has to be compared.
    fs::create_hard_link(input, folder / "hard.png");
    writeFile(folder / "other.png", "other");
    std::string error;
    for (const char* name : {"in.cmx", "link.png", "hard.png"}) {
        EXPECT_TRUE(hostlib::outputIsAnInput((folder / name).string(), {input.string()}, error)) << name;
        EXPECT_NE(error.find("nothing was written"), std::string::npos) << error;
    }
    // An unrelated file, a name that does not exist yet and "-" are all accepted as outputs; a
    // missing file must not count as an input.
    for (const std::string& name : {(folder / "other.png").string(), (folder / "new.png").string(), std::string("-")})
        EXPECT_FALSE(hostlib::outputIsAnInput(name, {input.string()}, error)) << name;
}

}  // namespace
