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

namespace {

using namespace cmxtest;
namespace fs = std::filesystem;

const std::string kPngSignature = "\x89PNG\r\n\x1a\n";

// ---- running cmxtool -------------------------------------------------------

struct Invocation {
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
    ProgramRun program{run.args, run.env, run.stdoutTo};
    program.args.insert(program.args.begin(), CMXTOOL_PATH);
    program.env["CMXTOOL_CHECK_BLOCKS"] = "1";
    return program;
}

Outcome cmxtool(const Invocation& run) { return runProgram(programRun(run)); }

// ---- files -------------------------------------------------------------------

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    writeFile(path, std::string(bytes.begin(), bytes.end()));
}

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
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 4 && name[0] == '.' && name.substr(name.size() - 4) == ".tmp") names.push_back(name);
    }
    return names;
}

bool isCharacterDevice(const fs::path& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// A node for the full device (writes fail with ENOSPC) in the folder when
// this process may make one, else the system's own (which a process that
// may not make nodes cannot remove either).
fs::path fullDevice(const fs::path& folder) {
    fs::path node = folder / "full";
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) return node;
    return "/dev/full";
}

// A small tmpfs mounted on a folder, where this process may mount one.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const fs::path& folder) : folder_(folder) {
        mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    // Fills the file system but for about `left` bytes.
    void fillAllBut(uint64_t left) {
        struct statvfs vfs;
        if (statvfs(folder_.c_str(), &vfs) != 0) return;
        uint64_t free = uint64_t(vfs.f_bavail) * vfs.f_frsize;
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
    fs::path folder;
    fs::path input;  // a good drawing
    std::string inputBytes;
    std::map<fs::path, std::string> intact;  // files whose bytes must not change
    std::vector<fs::path> devices;           // must still be character devices
    std::map<fs::path, fs::path> links;      // must still be links to these
};

struct Fault {
    const char* name;
    std::function<std::optional<Invocation>(Scene&)> prepare;  // none: not possible here
    int status;
    std::string reason;  // a part of standard error
    std::function<void(Scene&, const Outcome&)> check = nullptr;
};

const std::string kOld = "the existing target, which must survive\n";

std::string shimPath() { return CMX_ENOSPC_SHIM; }

// The shim makes writes to regular files fail with ENOSPC after `bytes`.
std::map<std::string, std::string> fullAfter(int bytes) {
    return {{"LD_PRELOAD", shimPath()},
            {"CMX_FULL_AFTER", std::to_string(bytes)},
            {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"}};
}

std::vector<Fault> faults() {
    return {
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
         1, "not a CMX file"},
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
        {"dump's items cannot be set aside: the disk fills when they are read back",
         [](Scene& s) -> std::optional<Invocation> {
             auto env = fullAfter(100);
             env["TMPDIR"] = s.folder.string();
             return Invocation{{"dump", s.input.string()}, env};
         },
         1, "cannot write the temporary file in ",
         [](Scene& s, const Outcome& o) {
             EXPECT_NE(o.err.find(s.folder.string() + ": No space left on device"), std::string::npos) << o.err;
             EXPECT_EQ(o.out, "") << "no document that misses items";
         }},
        {"dump's items cannot be set aside: the disk fills while the page is drawn",
         [](Scene& s) -> std::optional<Invocation> {
             std::vector<uint8_t> crowded = crowdedDrawing(2000);
             writeFile(s.folder / "crowded.cmx", std::string(crowded.begin(), crowded.end()));
             auto env = fullAfter(100);
             env["TMPDIR"] = s.folder.string();
             return Invocation{{"dump", (s.folder / "crowded.cmx").string()}, env};
         },
         1, "No space left on device",
         [](Scene&, const Outcome& o) { EXPECT_EQ(o.out, "") << "no document that misses items"; }},
        {"dump's items cannot be set aside: no such folder",
         [](Scene& s) -> std::optional<Invocation> {
             return Invocation{{"dump", s.input.string()}, {{"TMPDIR", (s.folder / "gone").string()}}};
         },
         1, "cannot make the temporary file in ",
         [](Scene& s, const Outcome& o) {
             EXPECT_NE(o.err.find((s.folder / "gone").string() + ": No such file or directory"), std::string::npos)
                 << o.err;
             EXPECT_EQ(o.out, "");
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

class OutputFaults : public testing::TestWithParam<size_t> {};

TEST_P(OutputFaults, NothingIsLostAndTheReasonIsSaid) {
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
    s.intact[s.input] = s.inputBytes;

    Outcome outcome = cmxtool(*run);
    EXPECT_EQ(outcome.status, fault.status) << outcome.err;
    if (fault.status != 0) {
        EXPECT_NE(outcome.err.find(fault.reason), std::string::npos) << outcome.err;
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
    if (fault.check) fault.check(s, outcome);
}

INSTANTIATE_TEST_SUITE_P(Table, OutputFaults, testing::Range(size_t(0), faults().size()),
                         [](const testing::TestParamInfo<size_t>& param) {
                             std::string name = faults()[param.param].name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// A batch stopped by SIGTERM part way: what was converted is complete,
// targets that were there are either as they were or complete, the inputs
// are as they were, and no temporary file is left.
TEST(OutputFaultsSignal, SigtermMidBatchLeavesNoTemporaryFile) {
    fs::path folder = freshFolder("sigterm");
    fs::path inputs = folder / "in", outputs = folder / "out";
    fs::create_directories(inputs);
    fs::create_directories(outputs);
    const int kFiles = 400;
    std::vector<uint8_t> drawing = generatedDrawing(Layout::Fixed, ByteOrder::Big, 11);
    for (int i = 0; i < kFiles; ++i) writeFile(inputs / ("d" + std::to_string(i) + ".cmx"), drawing);
    for (int i = 0; i < kFiles; i += 3) writeFile(outputs / ("d" + std::to_string(i) + ".png"), kOld);

    Program process(
        programRun(Invocation{{"convert", inputs.string(), "-o", outputs.string(), "-w", "1500", "-j", "4"}}));
    // Once the batch is under way (the first picture is written), it is stopped.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    auto started = [&] {
        for (int i = 1; i < kFiles; i += 3)
            if (fs::exists(outputs / ("d" + std::to_string(i) + ".png"))) return true;
        return false;
    };
    while (!started() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    process.signal(SIGTERM);
    Outcome outcome = process.finish();
    ASSERT_EQ(outcome.signal, SIGTERM) << "the batch ended before the signal came (status " << outcome.status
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

}  // namespace
