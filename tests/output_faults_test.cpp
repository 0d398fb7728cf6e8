// SPDX-License-Identifier: MIT
// Outputs under faults, through cmxtool as a user runs it: a full file
// system, an existing target, a device node, a symbolic link to standard
// output, an output that is the input, standard output that cannot be
// written, and a SIGTERM in the middle of a batch. Every time the inputs and
// any existing target are intact, no temporary file is left, device nodes
// and links are still there, and a failure exits 1 with its reason.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/cmx_writer.h"
#include "support/cmxtool_drawings.h"
#include "support/process.h"
#include "support/program_copy.h"

namespace {

using namespace cmxtest;
namespace fs = std::filesystem;

// Runs the program under test in a child process against prepared folders, then compares what is
// on disk and in its captured output with what was there before. Each row of a table builds its
// fault inside a Scene and returns the command line; one parameterized test writes the input,
// calls the row's prepare step, runs the command, makes the checks common to all rows and then the
// row's own. The Scene is the state they share: prepare fills in what has to survive, and the test
// reads it back after the run. A separate test starts a long batch and signals it while it works.
const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

// ---- running cmxtool -------------------------------------------------------

struct Invocation {
    // The defaults let a table row give just the arguments. A row that redirects standard output
    // but needs no environment passes {} in the middle.
    Invocation(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {},
               std::optional<std::string> output = std::nullopt)
        : args(std::move(arguments)), env(std::move(environment)), stdoutTo(std::move(output)) {}
    std::vector<std::string> args;           // after the program's name
    std::map<std::string, std::string> env;  // set in the environment (ASAN_OPTIONS: added to)
    std::optional<std::string> stdoutTo;     // a file to open as standard output
};

using Outcome = ProgramOutcome;

// cmxtool as a started program, checking on its way out that every block of
// the kernel library was given back.
ProgramRun programRun(const Invocation& run) {
    // The run description is copied before it is changed, so the Invocation keeps holding only
    // what the row asked for. The program's path goes in front, as argument zero.
    ProgramRun program{run.args, run.env, run.stdoutTo};
    program.args.insert(program.args.begin(), CMXTOOL_PATH);
    // Set for every run, failing ones too. A complaint about unreturned blocks would appear on
    // standard error, where the table test looks for it: a successful run must leave standard
    // error empty, and a failed one must not mention the blocks.
    program.env["CMXTOOL_CHECK_BLOCKS"] = "1";
    return program;
}

// Waits for the program to end. A test that has to act while it is still running builds a Program
// from programRun instead.
Outcome cmxtool(const Invocation& run) { return runProgram(programRun(run)); }

// ---- files -------------------------------------------------------------------

std::string readFile(const fs::path& path) {
    // A file that is missing or cannot be opened reads as an empty string rather than an error.
    // The comparisons still catch a lost file, because the bytes they expect are not empty.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before cmxtool is started. A failed write is not reported.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// Empties the folder before use, so that files from an earlier run can neither pass for results
// nor be counted as leftovers. Each caller needs its own name, or it would delete another's files.
fs::path freshFolder(const std::string& name) {
    fs::path folder = fs::path(CMX_TEST_OUTPUT_DIR) / "output-faults" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Names in a folder that look like temporary files (".NAME.XXXXXXXX.tmp").
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception. Only the folder's own entries are looked at, so a scene that writes to a
    // subfolder has to check that one itself.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        // The size test comes first and keeps the substr start from wrapping below zero. For
        // ".out.png.Ab12.tmp" the last four characters match and the name is listed; a file named
        // just ".tmp" is not.
        if (name.size() > 4 && name[0] == '.' && name.substr(name.size() - 4) == ".tmp") names.push_back(name);
    }
    return names;
}

bool isCharacterDevice(const fs::path& path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link put in the node's place fails here just as a
    // regular file would.
    return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// A node for the full device (writes fail with ENOSPC) in the folder when
// this process may make one, else the system's own (which a process that
// may not make nodes cannot remove either).
fs::path fullDevice(const fs::path& folder) {
    fs::path node = folder / "full";
    // Making a device node needs a privilege that ordinary users lack, so failure here is normal
    // and leads to the fallback. Callers must use the returned path, since it may lie outside the
    // scene's folder.
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) return node;
    return "/dev/full";
}

// A small tmpfs mounted on a folder, where this process may mount one.
class SmallFileSystem {
public:
    // The folder must already exist. Files put into it before the mount would be hidden by it, so
    // the scene writes its target afterwards. Without the right to mount, the object stays usable
    // but does nothing, and the caller has to ask mounted().
    explicit SmallFileSystem(const fs::path& folder) : folder_(folder) {
        mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
    }
    ~SmallFileSystem() {
        // A lazy unmount detaches the folder even if something still has a file open there, so the
        // next run can empty it. It happens only if this object made the mount.
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Fills the file system but for about `left` bytes.
    void fillAllBut(uint64_t left) {
        struct statvfs vfs;
        if (statvfs(folder_.c_str(), &vfs) != 0) return;
        // f_bavail counts blocks open to unprivileged users, in units of f_frsize. With 15 free
        // blocks of 4096 bytes, 61440 are free; leaving 8192 makes a filler of 53248 bytes.
        uint64_t free = uint64_t(vfs.f_bavail) * vfs.f_frsize;
        // The comparison guards the unsigned subtraction: with less free than `left`, the
        // difference would wrap to a huge size. In that case nothing is written.
        if (free > left) writeFile(folder_ / "filler", std::string(size_t(free - left), 'f'));
    }

private:
    fs::path folder_;
    bool mounted_ = false;
};

// ---- the table ---------------------------------------------------------------

// One fault: what it prepares in its folder, how cmxtool is run, what must
// come of it, and what must be as it was afterwards.
struct Scene {
    std::shared_ptr<SmallFileSystem> small;  // unmounted when the scene ends
    std::shared_ptr<SmallFileSystem> other;  // a second one
    fs::path folder;
    fs::path input;  // a good drawing
    std::string inputBytes;
    // Filled by prepare for targets that must survive; the test adds the input itself afterwards.
    // A target that is meant to be replaced must stay out of this map.
    std::map<fs::path, std::string> intact;  // files whose bytes must not change
    std::vector<fs::path> devices;           // must still be character devices
    // Link to target, compared as the stored link text and not as the file it resolves to.
    std::map<fs::path, fs::path> links;      // must still be links to these
};

struct Fault {
    const char* name;
    // Runs after the input has been written, so it may link to it or copy it. Returning no value
    // skips the case instead of failing it.
    std::function<std::optional<Invocation>(Scene&)> prepare;  // none: not possible here
    int status;
    // Looked for only when the expected status is not 0; a run that should succeed must print
    // nothing there, so its row leaves this empty.
    std::string reason;  // a part of standard error
    std::function<void(Scene&, const Outcome&)> check = nullptr;
};

// Plain text that cannot be mistaken for a picture, so comparing bytes tells an untouched target
// from one that was replaced or partly overwritten.
const std::string kOld = "the existing target, which must survive\n";

std::string shimPath() { return CMX_ENOSPC_SHIM; }

// The shim makes writes to regular files fail with ENOSPC after `bytes`.
std::map<std::string, std::string> fullAfter(int bytes) {
    // When AddressSanitizer is built in, its runtime normally insists on being loaded first and
    // would stop the program because of the preloaded shim; verify_asan_link_order=0 turns that
    // check off. Leak detection stays on, so failure paths are still checked for leaks.
    return {{"LD_PRELOAD", shimPath()},
            {"CMX_FULL_AFTER", std::to_string(bytes)},
            {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"}};
}

// The shim makes closes fail, or renames of files never synced.
std::map<std::string, std::string> closeSync(const std::string& which) {
    return {
        {"LD_PRELOAD", CMX_CLOSE_SYNC_SHIM}, {which, "1"}, {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"}};
}

ino_t inodeOf(const fs::path& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<Fault> faults() {
    return {
        {"closing fails (NFS, a full quota), existing target",
         [](Scene& s) -> std::optional<Invocation> {
             writeFile(s.folder / "out.png", kOld);
             s.intact[s.folder / "out.png"] = kOld;
             return Invocation{{"export", s.input.string(), "-o", (s.folder / "out.png").string()},
                               closeSync("CMX_CLOSE_FAILS")};
         },
         1, "Input/output error"},
        {"closing fails (NFS, a full quota), new target",
         [](Scene& s) -> std::optional<Invocation> {
             return Invocation{{"export", s.input.string(), "-o", (s.folder / "new.svg").string()},
                               closeSync("CMX_CLOSE_FAILS")};
         },
         1, "Input/output error", [](Scene& s, const Outcome&) { EXPECT_FALSE(fs::exists(s.folder / "new.svg")); }},
        {"existing target replaced: its bytes are synced before its name moves",
         [](Scene& s) -> std::optional<Invocation> {
             writeFile(s.folder / "out.svg", kOld);
             return Invocation{{"export", s.input.string(), "-o", (s.folder / "out.svg").string()},
                               closeSync("CMX_RENAME_NEEDS_SYNC")};
         },
         0, "", [](Scene& s, const Outcome&) { EXPECT_EQ(readFile(s.folder / "out.svg").substr(0, 5), "<?xml"); }},
        {"output on another file system, with the inode number of the input",
         [](Scene& s) -> std::optional<Invocation> {
             fs::path one = s.folder / "one", two = s.folder / "two";
             fs::create_directories(one);
             fs::create_directories(two);
             s.small = std::make_shared<SmallFileSystem>(one);
             s.other = std::make_shared<SmallFileSystem>(two);
             if (!s.small->mounted() || !s.other->mounted()) return std::nullopt;
             // The first file of each new file system: the same inode number.
             writeFile(one / "drawing.cmx", s.inputBytes);
             writeFile(two / "out.png", kOld);
             s.intact[one / "drawing.cmx"] = s.inputBytes;
             if (inodeOf(one / "drawing.cmx") != inodeOf(two / "out.png")) return std::nullopt;
             return Invocation{
                 {"export", (one / "drawing.cmx").string(), "-w", "40", "-o", (two / "out.png").string()}};
         },
         0, "",
         [](Scene& s, const Outcome&) {
             EXPECT_EQ(readFile(s.folder / "two" / "out.png").substr(0, 8), kPngSignature);
         }},
        {"full file system (tmpfs), existing target",
         [](Scene& s) -> std::optional<Invocation> {
             fs::path mount = s.folder / "small";
             fs::create_directories(mount);
             s.small = std::make_shared<SmallFileSystem>(mount);
             if (!s.small->mounted()) return std::nullopt;
             writeFile(mount / "out.png", kOld);
             s.intact[mount / "out.png"] = kOld;
             s.small->fillAllBut(8192);
             return Invocation{{"export", s.input.string(), "-w", "1200", "-o", (mount / "out.png").string()}};
         },
         1, "No space left on device",
         [](Scene& s, const Outcome&) { EXPECT_EQ(leftovers(s.folder / "small"), std::vector<std::string>{}); }},
        {"full file system (write shim), existing target",
         [](Scene& s) -> std::optional<Invocation> {
             writeFile(s.folder / "out.png", kOld);
             s.intact[s.folder / "out.png"] = kOld;
             return Invocation{{"export", s.input.string(), "-o", (s.folder / "out.png").string()}, fullAfter(100)};
         },
         1, "No space left on device"},
        {"full file system (write shim), new target",
         [](Scene& s) -> std::optional<Invocation> {
             return Invocation{{"render", s.input.string(), "-o", (s.folder / "new.png").string()}, fullAfter(0)};
         },
         1, "No space left on device",
         [](Scene& s, const Outcome&) { EXPECT_FALSE(fs::exists(s.folder / "new.png")); }},
        {"existing target, the input fails",
         [](Scene& s) -> std::optional<Invocation> {
             writeFile(s.folder / "broken.cmx", std::string(400, 'x'));
             writeFile(s.folder / "out.svg", kOld);
             s.intact[s.folder / "out.svg"] = kOld;
             return Invocation{{"export", (s.folder / "broken.cmx").string(), "-o", (s.folder / "out.svg").string()}};
         },
         1, "not a RIFF file"},
        {"existing target, replaced keeping its permissions",
         [](Scene& s) -> std::optional<Invocation> {
             writeFile(s.folder / "out.png", kOld);
             fs::permissions(s.folder / "out.png", fs::perms(0640));
             return Invocation{{"export", s.input.string(), "-o", (s.folder / "out.png").string()}};
         },
         0, "",
         [](Scene& s, const Outcome&) {
             EXPECT_EQ(readFile(s.folder / "out.png").substr(0, 8), kPngSignature);
             EXPECT_EQ(int(fs::status(s.folder / "out.png").permissions() & fs::perms::all), 0640);
         }},
        {"device node",
         [](Scene& s) -> std::optional<Invocation> {
             fs::path node = fullDevice(s.folder);
             s.devices.push_back(node);
             return Invocation{{"export", s.input.string(), "-o", node.string(), "-f", "png"}};
         },
         1, "No space left on device"},
        {"symbolic link to standard output",
         [](Scene& s) -> std::optional<Invocation> {
             fs::create_symlink("/proc/self/fd/1", s.folder / "stdout.png");
             s.links[s.folder / "stdout.png"] = "/proc/self/fd/1";
             return Invocation{{"export", s.input.string(), "-o", (s.folder / "stdout.png").string()}};
         },
         0, "", [](Scene&, const Outcome& run) { EXPECT_EQ(run.out.substr(0, 8), kPngSignature); }},
        {"symbolic link to a device node",
         [](Scene& s) -> std::optional<Invocation> {
             fs::path node = fullDevice(s.folder);
             s.devices.push_back(node);
             fs::create_symlink(node, s.folder / "link.png");
             s.links[s.folder / "link.png"] = node;
             return Invocation{{"render", s.input.string(), "-o", (s.folder / "link.png").string()}};
         },
         1, "No space left on device"},
        {"output is the input, same name",
         [](Scene& s) -> std::optional<Invocation> {
             return Invocation{{"export", s.input.string(), "-o", s.input.string(), "-f", "png"}};
         },
         1, "the output is the input"},
        {"output is the input, through a symbolic link",
         [](Scene& s) -> std::optional<Invocation> {
             fs::create_symlink(s.input, s.folder / "link.png");
             s.links[s.folder / "link.png"] = s.input;
             return Invocation{{"render", s.input.string(), "-o", (s.folder / "link.png").string()}};
         },
         1, "is the input"},
        {"output is the input, a hard link",
         [](Scene& s) -> std::optional<Invocation> {
             fs::create_hard_link(s.input, s.folder / "hard.pdf");
             return Invocation{{"export", s.input.string(), "-o", (s.folder / "hard.pdf").string()}};
         },
         1, "is the input"},
        {"output is the input, in a batch",
         [](Scene& s) -> std::optional<Invocation> {
             // A drawing named like a picture: its output name is its own.
             fs::path disguised = s.folder / "batch" / "other.png";
             fs::create_directories(disguised.parent_path());
             writeFile(disguised, s.inputBytes);
             s.intact[disguised] = s.inputBytes;
             return Invocation{
                 {"convert", disguised.string(), s.input.string(), "-o", disguised.parent_path().string()}};
         },
         1, "is the input",
         [](Scene& s, const Outcome&) {
             EXPECT_EQ(leftovers(s.folder / "batch"), std::vector<std::string>{});
             EXPECT_TRUE(fs::exists(s.folder / "batch" / (s.input.stem().string() + ".png"))) << "the others go on";
         }},
        {"standard output that cannot be written: info",
         [](Scene& s) -> std::optional<Invocation> {
             return Invocation{{"info", s.input.string()}, {}, "/dev/full"};
         },
         1, "cannot write to standard output: No space left on device"},
        {"standard output that cannot be written: dump",
         [](Scene& s) -> std::optional<Invocation> {
             return Invocation{{"dump", s.input.string()}, {}, "/dev/full"};
         },
         1, "cannot write to standard output: No space left on device"},
        // Where the temporary folder cannot hold dump's items, another or
        // memory does: the document is whole, as without the fault.
        {"dump's items cannot be set aside: the disk fills when they are read back",
         [](Scene& s) -> std::optional<Invocation> {
             auto env = fullAfter(100);
             env["TMPDIR"] = s.folder.string();
             return Invocation{{"dump", s.input.string()}, env};
         },
         0, "",
         [](Scene& s, const Outcome& o) {
             EXPECT_EQ(o.out, cmxtool({{"dump", s.input.string()}}).out);
         }},
        {"dump's items cannot be set aside: the disk fills while the page is drawn",
         [](Scene& s) -> std::optional<Invocation> {
             std::vector<uint8_t> crowded = crowdedDrawing(2000);
             writeFile(s.folder / "crowded.cmx", std::string(crowded.begin(), crowded.end()));
             auto env = fullAfter(100);
             env["TMPDIR"] = s.folder.string();
             return Invocation{{"dump", (s.folder / "crowded.cmx").string()}, env};
         },
         0, "",
         [](Scene& s, const Outcome& o) {
             std::string whole = cmxtool({{"dump", (s.folder / "crowded.cmx").string()}}).out;
             EXPECT_GT(whole.size(), 100000u);
             EXPECT_EQ(o.out, whole);
         }},
        {"dump's items cannot be set aside: no such folder",
         [](Scene& s) -> std::optional<Invocation> {
             return Invocation{{"dump", s.input.string()}, {{"TMPDIR", (s.folder / "gone").string()}}};
         },
         0, "",
         [](Scene& s, const Outcome& o) {
             EXPECT_EQ(o.out, cmxtool({{"dump", s.input.string()}}).out);
         }},
        {"standard output that cannot be written: help",
         [](Scene&) -> std::optional<Invocation> {
             return Invocation{{"--help"}, {}, "/dev/full"};
         },
         1, "cannot write to standard output: No space left on device"},
        {"standard output that cannot be written: export -o -",
         [](Scene& s) -> std::optional<Invocation> {
             return Invocation{{"export", s.input.string(), "-o", "-"}, {}, "/dev/full"};
         },
         1, "cannot write to standard output: No space left on device"},
    };
}

// The parameter is the row's index and not the Fault itself.
class OutputFaults : public testing::TestWithParam<size_t> {};

TEST_P(OutputFaults, NothingIsLostAndTheReasonIsSaid) {
    // A copy, because the table is a temporary that is gone after this statement; a reference to
    // its element would dangle.
    const Fault fault = faults()[GetParam()];
    SCOPED_TRACE(fault.name);
    Scene s;
    s.folder = freshFolder("case" + std::to_string(GetParam()));
    s.input = s.folder / "drawing.cmx";
    std::vector<uint8_t> drawing = generatedDrawing(Layout::Tagged, ByteOrder::Little, 7);
    s.inputBytes.assign(drawing.begin(), drawing.end());
    writeFile(s.input, s.inputBytes);
    std::optional<Invocation> run = fault.prepare(s);
    if (!run) GTEST_SKIP() << "not possible here";
    // Added for every scene, so each fault also proves that the input was left alone, including
    // those where the output is the input.
    s.intact[s.input] = s.inputBytes;

    Outcome outcome = cmxtool(*run);
    EXPECT_EQ(outcome.status, fault.status) << outcome.err;
    if (fault.status != 0) {
        EXPECT_NE(outcome.err.find(fault.reason), std::string::npos) << outcome.err;
        // The reason may be right while blocks were lost on the failure path, so this is checked
        // separately from it.
        EXPECT_EQ(outcome.err.find("blocks of the kernel library"), std::string::npos) << outcome.err;
    } else {
        EXPECT_EQ(outcome.err, "");
    }
    for (const auto& [path, bytes] : s.intact) EXPECT_EQ(readFile(path), bytes) << path;
    for (const fs::path& node : s.devices) EXPECT_TRUE(isCharacterDevice(node)) << node;
    for (const auto& [link, target] : s.links) {
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        EXPECT_EQ(fs::read_symlink(link), target) << link;
    }
    EXPECT_EQ(leftovers(s.folder), std::vector<std::string>{});
    // The row's own check comes last, while the scene and any mount in it still exist.
    if (fault.check) fault.check(s, outcome);
}

INSTANTIATE_TEST_SUITE_P(Table, OutputFaults, testing::Range(size_t(0), faults().size()),
                         [](const testing::TestParamInfo<size_t>& param) {
                             // GoogleTest takes only letters, digits and underscores in a
                             // parameter's name, and each must be unique. "device node" becomes
                             // "device_node"; two rows that differ only in punctuation would
                             // clash.
                             std::string name = faults()[param.param].name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A batch stopped by a signal part way: what was converted is complete,
// targets that were there are either as they were or complete, the inputs
// are as they were, and no temporary file is left. Every signal whose
// default action ends the program, as a user, a shell or a timer sends it.
class OutputFaultsSignal : public testing::TestWithParam<int> {};

TEST_P(OutputFaultsSignal, MidBatchLeavesNoTemporaryFile) {
    const int number = GetParam();
    fs::path folder = freshFolder(std::string("signal-") + sigabbrev_np(number));
    fs::path inputs = folder / "in", outputs = folder / "out";
    fs::create_directories(inputs);
    fs::create_directories(outputs);
    const int kFiles = 400;
    std::vector<uint8_t> drawing = generatedDrawing(Layout::Fixed, ByteOrder::Big, 11);
    for (int i = 0; i < kFiles; ++i) writeFile(inputs / ("d" + std::to_string(i) + ".cmx"), drawing);
    for (int i = 0; i < kFiles; i += 3) writeFile(outputs / ("d" + std::to_string(i) + ".png"), kOld);

    // In a shell that lets no core file be written (SIGQUIT's default
    // writes one), replaced by cmxtool: the signal goes to cmxtool itself.
    ProgramRun run =
        programRun(Invocation{{"convert", inputs.string(), "-o", outputs.string(), "-w", "1500", "-j", "4"}});
    std::string command = "ulimit -c 0 && exec";
    for (const std::string& arg : run.args) command += " '" + arg + "'";
    run.args = {"/bin/sh", "-c", command};
    Program process(run);
    // Once the batch is under way (the first picture is written) and while
    // a picture is being written (its temporary file is there), it is stopped.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    auto started = [&] {
        for (int i = 1; i < kFiles; i += 3)
            if (fs::exists(outputs / ("d" + std::to_string(i) + ".png"))) return true;
        return false;
    };
    while (!(started() && !leftovers(outputs).empty()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    process.signal(number);
    Outcome outcome = process.finish();
    ASSERT_EQ(outcome.signal, number) << "the batch ended before the signal came (status " << outcome.status
                                      << "): make it longer";

    EXPECT_EQ(leftovers(outputs), std::vector<std::string>{});
    int complete = 0;
    for (int i = 0; i < kFiles; ++i) {
        std::string name = "d" + std::to_string(i);
        EXPECT_EQ(readFile(inputs / (name + ".cmx")), std::string(drawing.begin(), drawing.end())) << name;
        fs::path out = outputs / (name + ".png");
        if (!fs::exists(out)) continue;
        std::string bytes = readFile(out);
        if (bytes == kOld && i % 3 == 0) continue;
        // A picture is there only whole: it ends with its IEND chunk.
        EXPECT_EQ(bytes.substr(0, 8), kPngSignature) << name;
        ASSERT_GE(bytes.size(), 12u) << name;
        EXPECT_EQ(bytes.substr(bytes.size() - 8, 4), "IEND") << name;
        ++complete;
    }
    EXPECT_GT(complete, 0);
    EXPECT_LT(complete, kFiles) << "the batch was not stopped part way";
}

INSTANTIATE_TEST_SUITE_P(EverySignal, OutputFaultsSignal,
                         testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                                         SIGPROF),
                         [](const testing::TestParamInfo<int>& param) {
                             return std::string(sigabbrev_np(param.param));
                         });

// A batch meets limits that would end it: the file size limit (ulimit -f)
// makes each picture larger than it fail with its reason, the old outputs
// kept; a standard error that is closed (piped into head) stops only the
// progress, and every file is converted. No temporary file is left.
TEST(OutputFaultsLimits, FileSizeLimitAndClosedStandardError) {
    fs::path folder = freshFolder("limits");
    fs::path inputs = folder / "in";
    fs::create_directories(inputs);
    const int kFiles = 200;
    std::vector<uint8_t> drawing = generatedDrawing(Layout::Tagged, ByteOrder::Little, 5);
    for (int i = 0; i < kFiles; ++i) writeFile(inputs / ("d" + std::to_string(i) + ".cmx"), drawing);
    struct Case {
        const char* name;
        std::string before;  // shell words before cmxtool
        std::string after;   // shell words after it
        bool converts;
    } cases[] = {
        // 100 blocks of 512 bytes; each picture is larger.
        {"ulimit -f 100", "ulimit -f 100 &&", "", false},
        {"standard error closed", "", "2>&1 | head -c1 >/dev/null", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path outputs = folder / (c.converts ? "piped" : "limited");
        fs::create_directories(outputs);
        for (int i = 0; i < kFiles; i += 3) writeFile(outputs / ("d" + std::to_string(i) + ".png"), kOld);
        ProgramRun run =
            programRun(Invocation{{"convert", inputs.string(), "-o", outputs.string(), "-j", "4", "-w", "2000"}});
        std::string command = c.before;
        for (const std::string& arg : run.args) command += " '" + arg + "'";
        run.args = {"/bin/sh", "-c", command + " " + c.after};
        Outcome outcome = runProgram(run);
        EXPECT_EQ(outcome.signal, 0);
        EXPECT_EQ(leftovers(outputs), std::vector<std::string>{});
        int converted = 0, kept = 0;
        for (int i = 0; i < kFiles; ++i) {
            std::string name = "d" + std::to_string(i);
            fs::path out = outputs / (name + ".png");
            if (!fs::exists(out)) continue;
            std::string bytes = readFile(out);
            if (bytes == kOld && i % 3 == 0) {
                ++kept;
                continue;
            }
            ASSERT_GE(bytes.size(), 51200u) << name;
            EXPECT_EQ(bytes.substr(bytes.size() - 8, 4), "IEND") << name;
            ++converted;
        }
        if (c.converts) {
            EXPECT_EQ(converted, kFiles) << outcome.err;
        } else {
            EXPECT_EQ(outcome.status, 1);
            EXPECT_NE(outcome.err.find("File too large"), std::string::npos) << outcome.err;
            EXPECT_EQ(converted, 0);
            EXPECT_EQ(kept, (kFiles + 2) / 3) << "a failed file keeps its old output";
        }
    }
}

// ---- links in shared folders ---------------------------------------------------
//
// A sticky folder everyone may write (as /tmp), where anyone may leave a
// link for another to write through. The writer is root (the suite runs as
// root in CI) or, in a child started as such, the unprivileged nobody; the
// links belong to the writer, to the folder's owner (root), or to a third
// user that no writer is. A link is followed only as the kernel's
// protected_symlinks rule has it; whatever is refused leaves everything as
// it was.

constexpr uid_t kNobody = 65534;
constexpr uid_t kStranger = 65533;

struct SharedScene {
    fs::path folder;   // the scene's own, root's, 0755
    fs::path shared;   // 1777, root's
    fs::path closed;   // 0755, root's: nobody may not write in it
    fs::path nobodys;  // 0755, nobody's
    fs::path input;
    std::map<fs::path, std::string> intact;
    std::map<fs::path, fs::path> links;
    std::vector<fs::path> devices;
    std::vector<fs::path> absent;  // must not exist afterwards
};

struct SharedCase {
    const char* name;
    uid_t writer;
    // The output to write; none when the scene cannot be made here.
    std::function<std::optional<fs::path>(SharedScene&)> prepare;
    bool written;
    std::string reason;  // a part of standard error when refused
    std::function<void(SharedScene&)> check = nullptr;
};

// A link owned by `owner`; false when this process may not give it away.
bool linkOwnedBy(const fs::path& link, const fs::path& target, uid_t owner, SharedScene& s) {
    fs::create_symlink(target, link);
    s.links[link] = target;
    return lchown(link.c_str(), owner, owner) == 0;
}

fs::path ownedFile(const fs::path& path, uid_t owner, fs::perms mode) {
    writeFile(path, kOld);
    fs::permissions(path, mode);
    if (chown(path.c_str(), owner, owner) != 0) return {};
    return path;
}

bool isPng(const fs::path& path) { return readFile(path).substr(0, 8) == kPngSignature; }

uid_t ownerOf(const fs::path& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
}

std::vector<SharedCase> sharedCases() {
    const std::string refused = "is a link in the shared folder";
    auto keep = [](SharedScene& s, const fs::path& p) {
        s.intact[p] = kOld;
        return p;
    };
    return {
        {"another user's link, root writes", 0,
         [=](SharedScene& s) -> std::optional<fs::path> {
             fs::path victim = keep(s, ownedFile(s.closed / "victim.png", 0, fs::perms(0644)));
             if (!linkOwnedBy(s.shared / "out.png", victim, kStranger, s)) return std::nullopt;
             return s.shared / "out.png";
         },
         false, refused},
        {"another user's link, nobody writes onto a file of theirs", kNobody,
         [=](SharedScene& s) -> std::optional<fs::path> {
             fs::path victim = ownedFile(s.nobodys / "victim.png", kNobody, fs::perms(0644));
             if (victim.empty()) return std::nullopt;
             keep(s, victim);
             if (!linkOwnedBy(s.shared / "out.png", victim, kStranger, s)) return std::nullopt;
             return s.shared / "out.png";
         },
         false, refused},
        {"another user's link as a folder of the path", 0,
         [=](SharedScene& s) -> std::optional<fs::path> {
             if (!linkOwnedBy(s.shared / "folder", s.closed, kStranger, s)) return std::nullopt;
             s.absent.push_back(s.closed / "new.png");
             return s.shared / "folder" / "new.png";
         },
         false, refused},
        {"another user's dangling link", 0,
         [=](SharedScene& s) -> std::optional<fs::path> {
             if (!linkOwnedBy(s.shared / "out.png", s.closed / "new.png", kStranger, s)) return std::nullopt;
             s.absent.push_back(s.closed / "new.png");
             return s.shared / "out.png";
         },
         false, refused},
        {"another user's link to a device", 0,
         [=](SharedScene& s) -> std::optional<fs::path> {
             fs::path node = s.closed / "full";
             if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) return std::nullopt;
             s.devices.push_back(node);
             if (!linkOwnedBy(s.shared / "out.png", node, kStranger, s)) return std::nullopt;
             return s.shared / "out.png";
         },
         false, refused},
        {"root's own link", 0,
         [=](SharedScene& s) -> std::optional<fs::path> {
             fs::path mine = ownedFile(s.closed / "mine.png", 0, fs::perms(0644));
             if (!linkOwnedBy(s.shared / "out.png", mine, 0, s)) return std::nullopt;
             return s.shared / "out.png";
         },
         true, "", [](SharedScene& s) { EXPECT_TRUE(isPng(s.closed / "mine.png")); }},
        {"nobody's own link", kNobody,
         [=](SharedScene& s) -> std::optional<fs::path> {
             fs::path mine = ownedFile(s.nobodys / "mine.png", kNobody, fs::perms(0644));
             if (mine.empty() || !linkOwnedBy(s.shared / "out.png", mine, kNobody, s)) return std::nullopt;
             return s.shared / "out.png";
         },
         true, "", [](SharedScene& s) { EXPECT_TRUE(isPng(s.nobodys / "mine.png")); }},
        {"the folder owner's link, nobody writes", kNobody,
         [=](SharedScene& s) -> std::optional<fs::path> {
             fs::path theirs = ownedFile(s.nobodys / "theirs.png", kNobody, fs::perms(0644));
             if (theirs.empty() || !linkOwnedBy(s.shared / "out.png", theirs, 0, s)) return std::nullopt;
             return s.shared / "out.png";
         },
         true, "", [](SharedScene& s) { EXPECT_TRUE(isPng(s.nobodys / "theirs.png")); }},
        {"root's own dangling link", 0,
         [=](SharedScene& s) -> std::optional<fs::path> {
             if (!linkOwnedBy(s.shared / "out.png", s.closed / "made.png", 0, s)) return std::nullopt;
             return s.shared / "out.png";
         },
         true, "", [](SharedScene& s) { EXPECT_TRUE(isPng(s.closed / "made.png")); }},
        {"root's own link to a device", 0,
         [=](SharedScene& s) -> std::optional<fs::path> {
             fs::path node = s.closed / "null";
             if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return std::nullopt;
             s.devices.push_back(node);
             if (!linkOwnedBy(s.shared / "out.png", node, 0, s)) return std::nullopt;
             return s.shared / "out.png";
         },
         true, ""},
        {"a new file in the shared folder, nobody writes", kNobody,
         [](SharedScene& s) -> std::optional<fs::path> { return s.shared / "new.png"; }, true, "",
         [](SharedScene& s) {
             EXPECT_TRUE(isPng(s.shared / "new.png"));
             EXPECT_EQ(ownerOf(s.shared / "new.png"), kNobody);
         }},
        {"a folder nobody may not write", kNobody,
         [](SharedScene& s) -> std::optional<fs::path> {
             s.absent.push_back(s.closed / "new.png");
             return s.closed / "new.png";
         },
         false, "Permission denied"},
        {"a file nobody may not write, in a folder they may", kNobody,
         [=](SharedScene& s) -> std::optional<fs::path> {
             fs::path locked = ownedFile(s.nobodys / "locked.png", kNobody, fs::perms(0444));
             if (locked.empty()) return std::nullopt;
             return keep(s, locked);
         },
         false, "Permission denied"},
        {"root replaces another user's file: it keeps its owner and mode", 0,
         [](SharedScene& s) -> std::optional<fs::path> {
             fs::path theirs = ownedFile(s.closed / "theirs.png", kNobody, fs::perms(0640));
             if (theirs.empty()) return std::nullopt;
             return theirs;
         },
         true, "",
         [](SharedScene& s) {
             EXPECT_TRUE(isPng(s.closed / "theirs.png"));
             EXPECT_EQ(ownerOf(s.closed / "theirs.png"), kNobody);
             EXPECT_EQ(int(fs::status(s.closed / "theirs.png").permissions() & fs::perms::all), 0640);
         }},
    };
}

// Whether a user other than root may reach `path`: every folder above it
// open to others. A checkout in a private folder (mktemp -d) is not.
// Where the scene and the program lie, seen by another user: the build's
// own folders where others may reach them, else a folder of /tmp with a copy
// of cmxtool and the libraries beside it (found through $ORIGIN/../lib).
struct SharedPlace {
    fs::path base;
    std::string program = CMXTOOL_PATH;
    std::unique_ptr<ProgramCopy> copy;  // removed at the end

    explicit SharedPlace(const std::string& name) {
        base = freshFolder(name);
        if (othersMayReach(base / "x") && othersMayReach(program)) return;
        copy = std::make_unique<ProgramCopy>(CMXTOOL_PATH, true);
        if (copy->folder().empty()) return;
        base = copy->folder() / "scene";
        fs::create_directories(base);
        program = copy->program();
    }
};

class SharedFolders : public testing::TestWithParam<size_t> {};

TEST_P(SharedFolders, LinksAreFollowedOnlyAsTheKernelWould) {
    const SharedCase c = sharedCases()[GetParam()];
    SCOPED_TRACE(c.name);
    if (geteuid() != 0) GTEST_SKIP() << "the scene needs files of other users: run as root";
    SharedScene s;
    SharedPlace place("shared" + std::to_string(GetParam()));
    s.folder = place.base;
    s.shared = s.folder / "shared";
    s.closed = s.folder / "closed";
    s.nobodys = s.folder / "nobodys";
    for (const fs::path& f : {s.shared, s.closed, s.nobodys}) fs::create_directories(f);
    fs::permissions(s.folder, fs::perms(0755));
    fs::permissions(s.shared, fs::perms(01777));
    fs::permissions(s.closed, fs::perms(0755));
    ASSERT_EQ(chown(s.nobodys.c_str(), kNobody, kNobody), 0);
    s.input = s.folder / "drawing.cmx";
    std::vector<uint8_t> drawing = generatedDrawing(Layout::Tagged, ByteOrder::Little, 7);
    writeFile(s.input, drawing);
    fs::permissions(s.input, fs::perms(0644));
    std::optional<fs::path> output = c.prepare(s);
    if (!output) GTEST_SKIP() << "not possible here";
    s.intact[s.input] = std::string(drawing.begin(), drawing.end());

    ProgramRun run =
        programRun(Invocation{{"export", s.input.string(), "-w", "60", "-o", output->string(), "-f", "png"}});
    run.args.front() = place.program;
    if (c.writer != 0) {
        // The leak check's suppressions lie in the source tree, which the
        // user may not read; root's cases check for leaks.
        run.env["ASAN_OPTIONS"] = "detect_leaks=0";
        std::string id = std::to_string(c.writer);
        run.args.insert(run.args.begin(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
    }
    Outcome outcome = runProgram(run);
    ASSERT_NE(outcome.err.find("cannot start"), 0u) << outcome.err;
    EXPECT_EQ(outcome.status, c.written ? 0 : 1) << outcome.err;
    if (!c.written) {
        EXPECT_NE(outcome.err.find(c.reason), std::string::npos) << outcome.err;
    }
    for (const auto& [path, bytes] : s.intact) EXPECT_EQ(readFile(path), bytes) << path;
    for (const auto& [link, target] : s.links) {
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        EXPECT_EQ(fs::read_symlink(link), target) << link;
    }
    for (const fs::path& node : s.devices) EXPECT_TRUE(isCharacterDevice(node)) << node;
    for (const fs::path& path : s.absent) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    for (const fs::path& f : {s.shared, s.closed, s.nobodys}) EXPECT_EQ(leftovers(f), std::vector<std::string>{});
    if (c.check) c.check(s);
}

INSTANTIATE_TEST_SUITE_P(Table, SharedFolders, testing::Range(size_t(0), sharedCases().size()),
                         [](const testing::TestParamInfo<size_t>& param) {
                             std::string name = sharedCases()[param.param].name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
