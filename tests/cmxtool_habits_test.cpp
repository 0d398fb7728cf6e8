// SPDX-License-Identifier: MIT
// cmxtool as people who know other converters use it: each row is a command
// line, the exit status, and the exact message or the file it makes.
#include <gtest/gtest.h>

#include <cairo.h>
#include <spng.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/png_bytes.h"
#include "support/process.h"

#include <jpeglib.h>

namespace {

using namespace cmxtest;
namespace fs = std::filesystem;

// The samples folder is a macro set by the build, so the tests find the drawings whatever the
// working directory is. Expected messages below are built from these same strings, as cmxtool
// repeats a path just as it was given.
const std::string kSamples = CMX_SAMPLES_DIR;
const std::string kOverlap = kSamples + "/overlap_mixed.cmx";
const std::string kPages = kSamples + "/pages_3_layers.cmx";

// Every run also checks that the module and cmxtool gave back every block
// of the kernel library.
ProgramOutcome cmxtool(std::vector<std::string> args, const std::string& input = "/dev/null") {
    // The program's own path goes in front, so callers pass just what a user would type after
    // cmxtool.
    args.insert(args.begin(), CMXTOOL_PATH);
    // With no input given, standard input is /dev/null: a command that reads it meets the end of
    // the file at once and does not wait on the input of whoever runs the tests.
    return runProgram({args, {{"CMXTOOL_CHECK_BLOCKS", "1"}}, std::nullopt, input});
}

// Empties the folder before a test uses it, so that a file left by an earlier run cannot satisfy a
// check of this one. Each test must pass a name of its own: two tests sharing a name would delete
// each other's files when run side by side.
fs::path freshFolder(const std::string& name) {
    fs::path folder = fs::path(CMX_TEST_OUTPUT_DIR) / "cmxtool-habits" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Writes the bytes as they are, zero bytes included, since the length comes from the string and
// not from a terminator. The stream closes at the return, so the file is complete before a program
// is started on it.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

struct Size {
    int width = 0, height = 0;
};

// A PNG that does not decode gives 0 x 0, so a check of its width or height fails with a plain
// message. The surface is destroyed on either path, because cairo hands out an object that has to
// be released even when it is in an error state.
Size pngSize(const std::string& bytes) {
    cairo_surface_t* s = surfaceFromPng(bytes);
    Size size;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS)
        size = {cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
    cairo_surface_destroy(s);
    return size;
}

// A file that cannot be opened reads as an empty string. The decoders below then give an empty
// picture, and so a missing output shows up as a failed check on the picture.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A picture as bytes red, green, blue, alpha, not premultiplied; empty when
// its file did not decode.
struct Rgba {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    // The tests ask this before they touch the pixels. The decoders keep it honest by leaving no
    // pixels behind when they fail, even when they fail halfway.
    bool empty() const { return pixels.empty(); }
};

// Turns a PNG of whatever colour type into four bytes a pixel with straight alpha, so that
// pictures can be compared byte by byte. The surface of pngSize would not do for this, as cairo
// holds colour premultiplied by alpha.
Rgba decodePng(const std::string& bytes) {
    Rgba picture;
    spng_ctx* ctx = spng_ctx_new(0);
    spng_ihdr ihdr{};
    size_t size = 0;
    // Each call needs the one before it, and 0 means success, so the chain stops at the first
    // failure and leaves the picture empty. The size is in bytes: a picture of 464 x 340 pixels
    // takes 464 * 340 * 4 = 631040.
    if (spng_set_png_buffer(ctx, bytes.data(), bytes.size()) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
        spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
        picture.pixels.resize(size);
        if (spng_decode_image(ctx, picture.pixels.data(), size, SPNG_FMT_RGBA8, 0) == 0) {
            // Width and height are set after the decoding has succeeded, so a picture that failed
            // stays 0 x 0.
            picture.width = int(ihdr.width);
            picture.height = int(ihdr.height);
        } else {
            // The buffer was already sized for the decoder, so it must be emptied again, or
            // empty() would call half a picture a good one.
            picture.pixels.clear();
        }
    }
    spng_ctx_free(ctx);
    return picture;
}

Rgba decodeWebp(const std::string& bytes) {
    Rgba picture;
    uint8_t* data =
        WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &picture.width, &picture.height);
    // A fresh picture is returned here because the decoder was given pointers into this one and
    // may have filled in a size before it failed.
    if (!data) return {};
    picture.pixels.assign(data, data + size_t(picture.width) * size_t(picture.height) * 4);
    // The pixels belong to libwebp until they are copied, and its own function has to release
    // them.
    WebPFree(data);
    return picture;
}

// The manager must stay the first member. libjpeg knows just the address of the manager, and
// jpegFailed casts that address back to the whole struct to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

// Takes the place of libjpeg's own handler, which would end the whole test program. libjpeg
// requires that this function does not return, so it jumps back to the setjmp in decompressJpeg,
// which then sees the value 1.
void jpegFailed(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->back, 1); }

// Only plain data lives here, as libjpeg's errors come back by longjmp.
bool decompressJpeg(const std::string& bytes, Rgba& picture, int& density) {
    jpeg_decompress_struct info;
    JpegError error;
    // The error manager has to be in place before jpeg_create_decompress, since that call can
    // already report an error through it. jpeg_std_error fills in the default handlers, so the
    // replacement of error_exit must come after it.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFailed;
    // The first pass gives 0 and goes on; an error in a later libjpeg call comes back here with 1.
    // The decompressor's memory is then released and the caller is told, while the picture may
    // hold some of its rows.
    if (setjmp(error.back)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // Must stand between reading the header, which sets a default colour space, and starting the
    // decompression, which fixes it. With this libjpeg-turbo format each pixel takes four bytes
    // and alpha is 255, the same layout as from the other decoders.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    picture.width = int(info.output_width);
    picture.height = int(info.output_height);
    // The output size is known once the decompression has started, and the buffer must hold the
    // whole picture before the first row is read into it.
    picture.pixels.resize(size_t(picture.width) * size_t(picture.height) * 4);
    // libjpeg moves output_scanline on by the rows it has delivered, so the row pointer follows
    // from it: in a picture 504 pixels wide, row 3 starts at byte 3 * 504 * 4 = 6048. The loop has
    // to reach the last row, as jpeg_finish_decompress reports an error when rows are left unread.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = picture.pixels.data() + size_t(info.output_scanline) * size_t(picture.width) * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    // Unit 1 is dots per inch. A file that gives dots per centimetre, or just the shape of a
    // pixel, counts as giving no resolution here.
    density = info.density_unit == 1 ? int(info.X_density) : 0;
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// The picture, and its resolution in dots per inch (0 when it gives none).
Rgba decodeJpeg(const std::string& bytes, int* density = nullptr) {
    Rgba picture;
    int dpi = 0;
    // What was decoded before an error is dropped by returning a new, empty picture. The caller's
    // density is left as it was in that case, so a caller should set it first, as the check of 150
    // dpi does.
    if (!decompressJpeg(bytes, picture, dpi)) return {};
    if (density) *density = dpi;
    return picture;
}

// How far one picture is from another of the same size: the largest
// difference of a channel, and the mean difference over every channel.
struct Distance {
    // The defaults are worse than two real pictures can be, as a channel differs by at most 255. A
    // picture that did not decode, or has another size, therefore fails each tolerance used below.
    int largest = 256;
    double mean = 256.0;
    double far = 1.0;  // the share of pixels with a channel off by more than a quarter
};

// Counts per channel for the mean and per pixel for the share. For two pictures of two pixels
// where one red value differs by 70, largest is 70, mean is 70 / 8 = 8.75 and far is 1 / 2 = 0.5.
Distance distance(const Rgba& a, const Rgba& b) {
    if (a.empty() || b.empty() || a.width != b.width || a.height != b.height) return {};
    Distance d{0, 0.0, 0.0};
    double sum = 0.0;
    size_t far = 0;
    for (size_t i = 0; i < a.pixels.size(); i += 4) {
        // The worst channel of this pixel. Taking it first makes a pixel that is off in several
        // channels count once in the share of far pixels.
        int most = 0;
        for (size_t c = i; c < i + 4; ++c) {
            int difference = std::abs(int(a.pixels[c]) - int(b.pixels[c]));
            most = std::max(most, difference);
            sum += difference;
        }
        d.largest = std::max(d.largest, most);
        // The limit itself does not count: a difference of 64 is still near, 65 is far.
        far += most > 64 ? 1 : 0;
    }
    d.mean = sum / double(a.pixels.size());
    d.far = double(far) / double(a.pixels.size() / 4);
    return d;
}

// One use of the tool and what must come of it. runRows starts cmxtool with args, compares the
// exit status, then hands the whole outcome to check, which looks at the two output streams and,
// where needed, at the files that were made.
struct Row {
    const char* name;
    std::vector<std::string> args;
    // A path of a file to read from, not the text itself; an empty one stands for /dev/null.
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
    // An empty command stands for cmxtool itself, whose hint has no command word: usage("m", "")
    // expects see 'cmxtool --help', and usage("m", "info") expects see 'cmxtool info --help'.
    return says("cmxtool: " + message + "\nsee 'cmxtool " + (command.empty() ? "" : command + " ") + "--help'\n");
}

// Help that was asked for is a result, so it belongs on standard output, and standard error has to
// stay empty.
std::function<void(const ProgramOutcome&)> helpOf(const std::string& command) {
    return [command](const ProgramOutcome& run) {
        EXPECT_NE(run.out.find("Usage: cmxtool" + (command.empty() ? "" : " " + command)), std::string::npos)
            << run.out;
        EXPECT_EQ(run.err, "");
    };
}

// The PNG on standard output has this colour in its top-left corner, where
// the drawing leaves the background.
std::function<void(const ProgramOutcome&)> cornerIs(int r, int g, int b, int a) {
    return [=](const ProgramOutcome& run) {
        Rgba picture = decodePng(run.out);
        // The assertion leaves this check before the first pixel is read, as an empty picture has
        // none. It shows standard error, where the reason for the missing picture would be.
        ASSERT_FALSE(picture.empty()) << run.err;
        const uint8_t* p = picture.pixels.data();
        // The channels are compared as int, so a failure prints them as numbers and not as
        // characters.
        EXPECT_EQ(std::vector<int>({p[0], p[1], p[2], p[3]}), std::vector<int>({r, g, b, a}));
        EXPECT_EQ(run.err, "");
    };
}

// Standard output starts with these bytes.
std::function<void(const ProgramOutcome&)> startsWith(std::string magic) {
    return [magic](const ProgramOutcome& run) {
        // Output shorter than the magic is no special case: substr gives what there is, and the
        // comparison fails.
        EXPECT_EQ(run.out.substr(0, magic.size()), magic);
        EXPECT_EQ(run.err, "");
    };
}

// Runs the rows one after another, in order, so a later row may overwrite the file of an earlier
// one. A failed expectation does not stop the loop, and an assertion inside a check ends that
// check alone, so one run of the test reports on each row.
void runRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        std::string line;
        for (const std::string& a : row.args) line += " " + a;
        // Adds the row's name and command line to whatever fails until the end of this turn of the
        // loop, checks included; without it a failure would point at the shared code and not at
        // the row.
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
    // The length is given because the text holds zero bytes, at which a plain literal would end.
    // These 12 bytes are a whole RIFF file: the tag, a little-endian size of 4, and the form WAVE
    // that the size counts.
    writeFile(wave, std::string("RIFF\x04\0\0\0WAVE", 12));
    const std::string version = cmxtool({"--version"}).out;
    // The version itself is not fixed here, just its first word. The other spellings are then
    // compared with this output, so the test needs no change when the version does.
    ASSERT_EQ(version.rfind("cmxtool ", 0), 0u) << version;
    auto versionOut = [version](const ProgramOutcome& run) {
        EXPECT_EQ(run.out, version);
        EXPECT_EQ(run.err, "");
    };
    // Reads the file after the row has run and compares its height. The rows that use it ask for
    // 100, 60 and 50 in turn into the same file, so a picture left by the row before has the wrong
    // height and is noticed.
    auto madeHigh = [out](int height) {
        return [out, height](const ProgramOutcome& run) {
            EXPECT_EQ(run.err, "");
            std::ifstream in(out, std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            EXPECT_EQ(pngSize(bytes.str()).height, height);
        };
    };

    // Where a command takes sizes, -h is a height and help is --help or -?; elsewhere -h is help.
    // Messages name the long option even when the short one was typed: -w -5 is answered with
    // --width. Status 2 goes with a command line that is wrong, status 1 with a file that is.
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
        {"gallery's too", {"gallery", "-v"}, "", 0, versionOut},
        {"gallery helps with -h, taking no size", {"gallery", "-h"}, "", 0, helpOf("gallery")},
        {"gallery writes into a folder",
         {"gallery", kOverlap, "-o", "-"},
         "",
         2,
         usage("gallery writes into a folder; -o - is for one file (use export)", "gallery")},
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
        {"-o left out writes to standard output, a pipe",
         {"export", kOverlap, "-w", "40"},
         "",
         0,
         [](const ProgramOutcome& run) {
             // Decoding standard output as a PNG also shows that no message was mixed into it.
             EXPECT_EQ(pngSize(run.out).width, 40);
             EXPECT_EQ(run.err, "");
         }},
        {"render too",
         {"render", kOverlap, "-w", "30"},
         "",
         0,
         [](const ProgramOutcome& run) { EXPECT_EQ(pngSize(run.out).width, 30); }},
        {"an option's value that starts with a dash is no option",
         {"export", kOverlap, "-o", "-", "-w", "-5"},
         "",
         2,
         usage("--width: out of range (1 to 1048576): -5", "export")},
        {"text on standard input is no CMX file",
         {"info"},
         hi,
         1,
         says("cmxtool: standard input: not a CMX file: not a RIFF file (result -9)\n")},
        {"nor is a short file",
         {"export", hi, "-o", out},
         "",
         1,
         says("cmxtool: " + hi + ": not a CMX file: not a RIFF file (result -9)\n")},
        {"a RIFF file of another form is named so",
         {"info", wave},
         "",
         1,
         says("cmxtool: " + wave + ": not a CMX file: a RIFF file of form WAVE, not CMX1 (result -9)\n")},
    });
}

// The pixels people see: colour where something is visible, none where
// nothing is (a transparent pixel's colour is nobody's).
Rgba visible(Rgba picture) {
    for (size_t i = 0; i < picture.pixels.size(); i += 4)
        if (picture.pixels[i + 3] == 0) picture.pixels[i] = picture.pixels[i + 1] = picture.pixels[i + 2] = 0;
    return picture;
}

// A terminal gets no picture it cannot show: -o is asked for. (The
// terminal is script(1)'s.)
TEST(CmxtoolHabits, ATerminalIsNoPlaceForAPicture) {
    if (std::system("command -v script > /dev/null") != 0) GTEST_SKIP() << "no script(1) for a terminal";
    for (const char* command : {"export", "render"}) {
        SCOPED_TRACE(command);
        std::string line = std::string(CMXTOOL_PATH) + " " + command + " " + kOverlap;
        // With -e, script passes on the exit status of the command it runs, which the check of 2
        // depends on; -q keeps its own messages out of the output.
        ProgramOutcome run = runProgram({"script", "-qec", line, "/dev/null"});
        EXPECT_EQ(run.status, 2);
        // The terminal carries both streams of cmxtool, so the message is found on script's
        // standard output. The terminal also turns each line end into a carriage return and a line
        // feed, hence \r\n.
        EXPECT_EQ(run.out,
                  "cmxtool: -o is required when standard output is a terminal (give -o FILE, or -o - for the "
                  "terminal)\r\nsee 'cmxtool " +
                      std::string(command) + " --help'\r\n");
    }
}

TEST(CmxtoolHabits, NamesAndFiguresAreTrue) {
    fs::path folder = freshFolder("names");
    const std::string in = (folder / "in").string();
    // The two folders are empty, so the count of skipped folders is 2 and a.cmx, beside them, is
    // the one file converted without -r.
    fs::create_directories(folder / "in" / "one");
    fs::create_directories(folder / "in" / "two");
    fs::copy_file(kOverlap, folder / "in" / "a.cmx");
    auto out = [&](const std::string& name) { return (folder / name).string(); };
    const std::string star = kSamples + "/star5.cmx";
    // Builds the warning from the size wanted and the size made. 32767 x 31182 keeps to the side
    // limit but is far over 64 Mi, which is 67108864 pixels; 8397 x 7991 is 67100427, just under
    // it. The row at 20000 x 19032 is likewise over by area alone.
    auto limit = [&](int wantedWidth, int wantedHeight, int width, int height) {
        return "cmxtool: " + star + ": the picture would be " + std::to_string(wantedWidth) + " x " +
               std::to_string(wantedHeight) +
               " pixels, more than a picture may have (32767 a side, and 64 Mi pixels when it is held whole); "
               "making it " +
               std::to_string(width) + " x " + std::to_string(height) + "\n";
    };
    // Besides the exact messages, this asks for a file that decodes as PNG at the expected path,
    // so a picture written under another name fails the row.
    auto holds = [](const std::string& file, std::string err) {
        return [file, err](const ProgramOutcome& run) {
            EXPECT_EQ(run.err, err);
            EXPECT_FALSE(decodePng(readFile(file)).empty()) << file;
        };
    };
    runRows({
        {"standard input's output is named stdin",
         {"convert", "-", "-o", out("stdin"), "-q"},
         kOverlap,
         0,
         holds(out("stdin") + "/stdin.png", "")},
        {"or as --name says",
         {"convert", "-", "-o", out("named"), "-q", "--name", "drawing"},
         kOverlap,
         0,
         holds(out("named") + "/drawing.png", "")},
        {"--name is a name, not a path",
         {"convert", "-", "-o", out("x"), "--name", "../up"},
         kOverlap,
         2,
         usage("--name is a file name without folders: ../up", "convert")},
        {"-q says nothing when all is well",
         {"convert", in, "-o", out("quiet"), "-q"},
         "",
         0,
         holds(out("quiet") + "/a.png", "")},
        {"folders left out are counted",
         {"convert", in, "-o", out("counted"), "-j", "1"},
         "",
         0,
         [&](const ProgramOutcome& run) {
             // Other lines may come before the count of folders, so the search finds where it
             // starts. From there to the end the text must match exactly, which makes the summary
             // the last line.
             size_t at = run.err.find("cmxtool: 2 folders");
             ASSERT_NE(at, std::string::npos) << run.err;
             std::string tail = run.err.substr(at);
             EXPECT_EQ(tail, "cmxtool: 2 folders skipped: use -r\ncmxtool: converted 1, failed 0\n") << run.err;
         }},
        {"a picture held whole keeps to the pixel limit, however asked",
         {"export", star, "-o", out("big.jpg"), "-w", "32767", "-h", "32767"},
         "",
         0,
         says(limit(32767, 31182, 8397, 7991))},
        {"the module's own picture too",
         {"render", star, "-o", out("big.png"), "-w", "20000", "-h", "20000"},
         "",
         0,
         says(limit(20000, 19032, 8397, 7991))},
        {"in the words of a size made from the drawing",
         {"export", star, "-o", out("zoomed.png"), "-z", "100"},
         "",
         0,
         says(limit(30917, 29402, 8400, 7988))},
        {"the report names each file a page list wrote",
         {"convert", kPages, "-o", out("pages"), "--page", "all", "-q", "--report", out("report.json")},
         "",
         0,
         [&](const ProgramOutcome& run) {
             EXPECT_EQ(run.err, "");
             std::string report = readFile(out("report.json"));
             // Rebuilds the list as the report lays it out: each file on a line of its own,
             // indented by four spaces, with a comma before the line end of all but the last. The
             // closing bracket is part of the search, so a fourth file would fail it too.
             std::string written = "\"written\": [";
             for (int page = 1; page <= 3; ++page) {
                 std::string file = out("pages") + "/pages_3_layers-" + std::to_string(page) + ".png";
                 written += std::string(page > 1 ? "," : "") + "\n    \"" + file + "\"";
                 EXPECT_FALSE(decodePng(readFile(file)).empty()) << file;
             }
             EXPECT_NE(report.find(written + "\n   ]"), std::string::npos) << report;
         }},
        {"sizes are told in the unit given",
         {"convert", in, "-o", out("small"), "-q", "--memory", "1K"},
         "",
         1,
         says("cmxtool: " + in +
              "/a.cmx: picture too large (464\u00d7340 needs 4720K, more than the memory budget "
              "of 1K; --memory sets it)\n")},
    });
}

// The lines of a text, without their ends.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What a JSON text holds at a few places, as "KEY=VALUE" words: enough to
// tell documents apart without a JSON reader of the test's own.
std::string field(const std::string& json, const std::string& key) {
    // Finds the key with its quotes and colon, which take key.size() + 3 characters, skips blanks,
    // and takes the text up to the next comma, brace or line end. A string value keeps its quotes,
    // and an array gives just its start: from [453,200] comes [453. A missing key gives an empty
    // string.
    size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    size_t start = json.find_first_not_of(' ', at + key.size() + 3);
    size_t end = json.find_first_of(",}\n", start);
    return json.substr(start, end - start);
}

TEST(CmxtoolHabits, SeveralFilesAndPagesAtOnce) {
    const std::string star = kSamples + "/star5.cmx", rectangle = kSamples + "/rectangle.cmx";
    runRows({
        {"info tells of each file in a block of its own",
         {"info", star, rectangle},
         "",
         0,
         [&](const ProgramOutcome& run) {
             std::vector<std::string> lines = linesOf(run.out);
             // Each file takes 8 lines and an empty line parts the two blocks: 8 + 1 + 8 = 17. The
             // second block therefore starts at index 9.
             ASSERT_EQ(lines.size(), 17u) << run.out;
             EXPECT_EQ(lines[0], "file: " + star);
             EXPECT_EQ(lines[8], "");
             EXPECT_EQ(lines[9], "file: " + rectangle);
             EXPECT_EQ(run.err, "");
         }},
        {"with --json, a line for each, naming it",
         {"info", "--json", star, rectangle, star},
         "",
         0,
         [&](const ProgramOutcome& run) {
             std::vector<std::string> lines = linesOf(run.out);
             ASSERT_EQ(lines.size(), 3u) << run.out;
             EXPECT_EQ(field(lines[0], "file"), "\"" + star + "\"");
             EXPECT_EQ(field(lines[1], "file"), "\"" + rectangle + "\"");
             EXPECT_EQ(field(lines[1], "naturalSize"), "[453");
             // The same file given twice must give the same line twice, so nothing of the
             // rectangle read in between may leak into the third.
             EXPECT_EQ(lines[2], lines[0]);
         }},
        {"a file that fails fails alone",
         {"info", "--json", star, kSamples + "/missing.cmx"},
         "",
         1,
         [&](const ProgramOutcome& run) {
             std::vector<std::string> lines = linesOf(run.out);
             ASSERT_EQ(lines.size(), 2u) << run.out;
             EXPECT_EQ(field(lines[0], "result"), "1");
             // The missing file still gets its line, so the lines match the arguments one to one
             // and a script can read the result beside each name. The exit status of 1 tells that
             // at least one failed.
             EXPECT_EQ(lines[1], "{\"file\":\"" + kSamples + "/missing.cmx\",\"result\":-14}");
             EXPECT_EQ(run.err, "cmxtool: " + kSamples +
                                    "/missing.cmx: cannot open file: No such file or directory (result -14)\n");
         }},
        {"dump --page all: an array of the pages' documents",
         {"dump", kPages, "--page", "all"},
         "",
         0,
         [&](const ProgramOutcome& run) {
             // The length of the output is tested by way of its start: once it is known to begin
             // with these two characters, taking the last two below cannot go out of range.
             ASSERT_EQ(run.out.substr(0, 2), "[\n") << run.out.substr(0, 100);
             EXPECT_EQ(run.out.substr(run.out.size() - 2), "]\n");
             for (const char* page : {"1", "2", "3"})
                 EXPECT_NE(run.out.find(std::string("\"page\": ") + page + ",\n"), std::string::npos) << page;
             // Each page's document is the one dump writes for that page alone.
             EXPECT_NE(run.out.find(cmxtool({"dump", kPages, "--page", "2"}).out), std::string::npos);
         }},
        {"in the list's order, from standard input too",
         {"dump", "--page", "3,1"},
         kPages,
         0,
         [&](const ProgramOutcome& run) {
             // Page 3 is asked for first, so its document must start before that of page 1; the
             // order in the file would give the reverse.
             size_t three = run.out.find("\"page\": 3,"), one = run.out.find("\"page\": 1,");
             ASSERT_NE(three, std::string::npos);
             ASSERT_NE(one, std::string::npos);
             EXPECT_LT(three, one);
         }},
        {"a list of no page of the file",
         {"dump", kPages, "--page", "7-"},
         "",
         1,
         says("cmxtool: " + kPages + ": no page of the list 7- is in the file (it has 3 pages)\n")},
    });
}

// The layers shown: a corner the background layer covers, and the middle
// of the first star, which the shapes layer draws.
TEST(CmxtoolHabits, LayersShownAndHiddenByNameOrNumber) {
    // Page 3 is drawn on white, so that a layer left out shows as white and not as transparent.
    // The layer options are added at the end of the command line.
    auto png = [](std::vector<std::string> layers) {
        std::vector<std::string> args = {"export", kPages, "--page", "3", "-o", "-", "-f", "png", "-b", "white"};
        args.insert(args.end(), layers.begin(), layers.end());
        return args;
    };
    auto shows = [](bool background, bool star) {
        return [background, star](const ProgramOutcome& run) {
            Rgba picture = decodePng(run.out);
            // Guards the pixel reads below as well as the size: an empty picture has width 0 and
            // ends the check here. The points were chosen for a picture 400 pixels wide.
            ASSERT_EQ(picture.width, 400) << run.err;
            auto at = [&](int x, int y) {
                // Rows lie one after another, four bytes a pixel: the point (80, 135) starts at
                // (135 * 400 + 80) * 4 = 216320.
                const uint8_t* p = picture.pixels.data() + (size_t(y) * size_t(picture.width) + size_t(x)) * 4;
                return std::vector<int>{p[0], p[1], p[2]};
            };
            EXPECT_EQ(at(2, 2) != std::vector<int>({255, 255, 255}), background) << "the background layer";
            // Red means much red and little green. White has 255 in both, so the bare ground does
            // not pass for the star.
            EXPECT_EQ(at(80, 135)[0] > 200 && at(80, 135)[1] < 100, star) << "the red star";
            EXPECT_EQ(run.err, "");
        };
    };
    // Naming a layer hides those not named, while --hide-layer takes away from the full set.
    // Number 1 is Background and number 2 is Shapes, which is why --layer 1 shows the corner and
    // not the star.
    runRows({
        {"every layer by default", png({}), "", 0, shows(true, true)},
        {"one layer by name", png({"--layer", "Shapes"}), "", 0, shows(false, true)},
        {"one by number", png({"--layer", "1"}), "", 0, shows(true, false)},
        {"both, again for more", png({"--layer", "1", "--layer", "Shapes"}), "", 0, shows(true, true)},
        {"one hidden", png({"--hide-layer", "Background"}), "", 0, shows(false, true)},
        {"every one hidden", png({"--hide-layer", "1", "--hide-layer", "2"}), "", 0, shows(false, false)},
        {"a layer the page lacks", png({"--layer", "Notes"}), "", 1,
         says("cmxtool: " + kPages + ": page 3 has no layer Notes (its layers: \"Background\", \"Shapes\")\n")},
    });
}

TEST(CmxtoolHabits, BackgroundsAndFormatsAsPeopleWriteThem) {
    fs::path folder = freshFolder("backgrounds");
    const std::string big = (folder / "big.webp").string();
    const std::string converted = (folder / "converted").string();
    auto png = [](std::string colour) {
        return std::vector<std::string>{"export", kOverlap, "-o", "-", "-f", "png", "-b", colour};
    };
    // Alpha is rounded to a byte: 80 in hex is 128, a single digit is doubled, so 8 becomes 88,
    // which is 136, and 0.5 * 255 = 127.5 becomes 128. A percentage goes the same way, 50% giving
    // 128. A value out of range is refused and not clamped, with the message for a colour that
    // cannot be read.
    runRows({
        {"#rrggbbaa", png("#ff000080"), "", 0, cornerIs(255, 0, 0, 128)},
        {"#rgba", png("#f008"), "", 0, cornerIs(255, 0, 0, 136)},
        {"rgba() with a fraction", png("rgba(0, 128, 255, 0.5)"), "", 0, cornerIs(0, 128, 255, 128)},
        {"rgb() in percent", png("rgb(100%,50%,0%)"), "", 0, cornerIs(255, 128, 0, 255)},
        {"a CSS name", png("rebeccapurple"), "", 0, cornerIs(0x66, 0x33, 0x99, 255)},
        {"in any case", png("DarkSlateGray"), "", 0, cornerIs(0x2f, 0x4f, 0x4f, 255)},
        {"no colour", png("rgba(1,2,3)x"), "", 2,
         usage("--background: not a colour (#rrggbb, #rrggbbaa, rgba(r,g,b,a), a CSS name, or none): rgba(1,2,3)x",
               "export")},
        {"a channel out of range", png("rgb(256,0,0)"), "", 2,
         usage("--background: not a colour (#rrggbb, #rrggbbaa, rgba(r,g,b,a), a CSS name, or none): rgb(256,0,0)",
               "export")},
        {"JPEG to standard output", {"export", kOverlap, "-o", "-", "-f", "jpeg"}, "", 0, startsWith("\xff\xd8\xff")},
        {"WebP to standard output", {"export", kOverlap, "-o", "-", "-f", "webp"}, "", 0, startsWith("RIFF")},
        {"a WebP wider than WebP can be",
         {"export", kOverlap, "-o", big, "-w", "16384", "-h", "100", "--stretch"},
         "",
         1,
         says("cmxtool: " + kOverlap +
              ": a WebP picture is at most 16383 pixels a side, and this one would be 16384 x 100 (-w and -h make "
              "it smaller)\n")},
        {"--quality goes with WebP and JPEG only",
         {"export", kOverlap, "-o", "x.svg", "--quality", "80"},
         "",
         2,
         usage("--quality is for WebP and JPEG; this writes SVG", "export")},
        {"convert writes JPEG",
         {"convert", kOverlap, kPages, "-o", converted, "-f", "jpg", "-q"},
         "",
         0,
         [&](const ProgramOutcome& run) {
             EXPECT_EQ(run.err, "");
             EXPECT_FALSE(decodeJpeg(readFile(converted + "/overlap_mixed.jpg")).empty());
             EXPECT_FALSE(decodeJpeg(readFile(converted + "/pages_3_layers.jpg")).empty());
         }},
    });
    // An export that is refused for its size must not leave a file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(big));
}

TEST(CmxtoolHabits, WebpAndJpegHoldThePicturePngHolds) {
    fs::path folder = freshFolder("formats");
    auto file = [&](const std::string& name) { return (folder / name).string(); };
    // Exports the overlap drawing under the given name, whose ending picks the format, and returns
    // the bytes of the file. It expects success without a word, so a warning in one of these
    // exports fails the test.
    auto made = [&](const std::string& name, std::vector<std::string> options) {
        std::vector<std::string> args = {"export", kOverlap, "-o", file(name)};
        args.insert(args.end(), options.begin(), options.end());
        ProgramOutcome run = cmxtool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return readFile(file(name));
    };
    const Rgba png = decodePng(made("x.png", {}));
    const Rgba onWhite = decodePng(made("white.png", {"-b", "white"}));
    // The expected ground of a half clear red laid over white: alpha 128 / 255 leaves 127 of
    // white's 255 in green and blue, which is 7f, while red stays ff.
    const Rgba onPink = decodePng(made("pink.png", {"-b", "#ff7f7f"}));
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(onWhite.empty());

    // The tolerances were shown to fail on planted faults: red and blue
    // swapped, the picture one pixel off (JPEG) or two (WebP), a black ground.
    struct Case {
        const char* name;
        Rgba picture;
        // A reference, so the pictures compared with are not copied. The temporary made by
        // visible(png) lives as long as the array because the cases are initialised with braces; a
        // constructor for Case would end that and leave the reference dangling.
        const Rgba& like;
        double mean;  // the most the channels may differ on average
        double far;   // the largest share of pixels with a channel off by more than a quarter
    };
    // Both are kept by name because their sizes are compared after the loop, besides the pictures
    // they hold.
    const std::string q90 = made("q90.jpg", {}), q20 = made("q20.jpg", {"--quality", "20"});
    const Case cases[] = {
        {"WebP is lossless by default", visible(decodeWebp(made("x.webp", {}))), visible(png), 0.0, 0.0},
        {"--quality makes it lossy, and close", decodeWebp(made("q.webp", {"--quality", "90"})), png, 4.0, 0.03},
        {"JPEG is on white by default, at 90", decodeJpeg(q90), onWhite, 1.5, 0.005},
        {"a ground with alpha is laid over white", decodeJpeg(made("red.jpeg", {"-b", "#ff000080"})), onPink, 1.5,
         0.005},
        {"a low quality is further off", decodeJpeg(q20), onWhite, 5.0, 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Distance d = distance(c.picture, c.like);
        // The limits are inclusive, so the 0.0 of the lossless case asks for pixels that are equal
        // throughout.
        EXPECT_LE(d.mean, c.mean) << "largest " << d.largest << ", far " << d.far;
        EXPECT_LE(d.far, c.far) << "largest " << d.largest << ", mean " << d.mean;
    }
    // A lower quality must also make a smaller file; a setting that was read and then ignored
    // would give the same size.
    EXPECT_LT(q20.size(), q90.size());
    // Starts at 0, a value that no longer matches if the file fails to decode or gives no
    // resolution.
    int dpi = 0;
    decodeJpeg(made("dpi.jpg", {"-d", "150"}), &dpi);
    EXPECT_EQ(dpi, 150) << "a JPEG says its resolution";
}

// Text as the outlines of its glyphs: an SVG without <text> that
// rsvg-convert draws as it draws the one with it, a PDF without fonts.
TEST(CmxtoolHabits, TextAsPathsLooksLikeTheText) {
    const std::string drawing = std::string(CMX_SOURCE_DIR) + "/samples/shapes.cmx";
    fs::path folder = freshFolder("text-to-path");
    auto made = [&](const std::string& name, bool paths) {
        std::vector<std::string> args = {"export", drawing, "-o", (folder / name).string()};
        if (paths) args.push_back("--text-to-path");
        ProgramOutcome run = cmxtool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return readFile(folder / name);
    };
    const std::string text = made("text.svg", false), paths = made("paths.svg", true);
    // Without text in the plain export, the absence of text in the other one would prove nothing,
    // so the test stops here.
    ASSERT_NE(text.find("<text"), std::string::npos) << "the drawing has no text to turn into paths";
    EXPECT_EQ(paths.find("<text"), std::string::npos);
    EXPECT_NE(paths.find("<path d=\"M "), std::string::npos);
    Rgba drawn[2];
    const char* names[] = {"text.svg", "paths.svg"};
    for (int i = 0; i < 2; ++i) {
        std::string png = (folder / (std::string(names[i]) + ".png")).string();
        // An SVG is a description and has no pixels to compare, so rsvg-convert draws both files.
        // The test needs that program installed, and fails with its message when it cannot draw.
        ProgramOutcome rsvg = runProgram({"rsvg-convert", "-o", png, (folder / names[i]).string()});
        ASSERT_EQ(rsvg.status, 0) << rsvg.err;
        drawn[i] = decodePng(readFile(png));
        ASSERT_FALSE(drawn[i].empty());
    }
    // Glyphs filled as paths and glyphs shown as text are anti-aliased
    // alike; a glyph missing or out of place differs by far more.
    Distance d = distance(drawn[0], drawn[1]);
    // At most 2 pixels in 1000 may be far off. The mean is limited as well, since a slight shift
    // of many pixels would not show in that share.
    EXPECT_LE(d.far, 0.002) << "largest " << d.largest << ", mean " << d.mean;
    EXPECT_LE(d.mean, 0.5) << "largest " << d.largest << ", far " << d.far;

    // The plain PDF is checked for the marker first, which shows that the search would find a font
    // if the second one had it.
    EXPECT_NE(made("text.pdf", false).find("/Type /Font"), std::string::npos);
    EXPECT_EQ(made("paths.pdf", true).find("/Type /Font"), std::string::npos);
    ProgramOutcome png = cmxtool({"export", drawing, "-o", "-", "-f", "png", "--text-to-path"});
    EXPECT_EQ(png.status, 2);
    EXPECT_EQ(png.err, "cmxtool: --text-to-path is for SVG and PDF; this writes PNG\nsee 'cmxtool export --help'\n");
}

// The box of the pixels that are not white (each channel at least `white`):
// left, top, right, bottom (inclusive); all -1 when every pixel is.
std::vector<int> drawnBox(const Rgba& picture, int white = 255) {
    std::vector<int> box = {-1, -1, -1, -1};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t* p = picture.pixels.data() + (size_t(y) * size_t(picture.width) + size_t(x)) * 4;
            // A pixel that is not fully opaque counts as drawn whatever its colour, so a picture
            // meant to have a white ground but left clear gives a box of its full size.
            if (p[0] >= white && p[1] >= white && p[2] >= white && p[3] == 255) continue;
            // The first pixel found becomes the whole box; the -1 it replaces would win each
            // minimum after it. With drawn pixels at (5, 2) and then (3, 4), the box is 5, 2, 5, 2
            // and then 3, 2, 5, 4.
            if (box[0] < 0) box = {x, y, x, y};
            box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
        }
    }
    return box;
}

// The PNG on standard output (on white) is width x height, and shows the
// drawing of the picture `plain` makes (of the size the margin leaves),
// moved by `margin` pixels: where it is drawn moves by the margin (within
// the pixel a fractional one smooths over), and all around is white.
std::function<void(const ProgramOutcome&)> framed(int width, int height, double margin,
                                                  std::vector<std::string> plain) {
    // Everything is captured by value, as the check runs after the arguments of framed are gone.
    // That includes the command line of the plain picture, which is run here and not when the
    // table is built.
    return [=](const ProgramOutcome& run) {
        Rgba picture = decodePng(run.out);
        ASSERT_FALSE(picture.empty()) << run.err;
        EXPECT_EQ(picture.width, width);
        EXPECT_EQ(picture.height, height);
        EXPECT_EQ(run.err, "");
        const std::vector<int> box = drawnBox(picture), alone = drawnBox(decodePng(cmxtool(plain).out));
        // An all-white plain picture has the box -1, -1, -1, -1, and comparing positions with that
        // would say nothing about the drawing.
        ASSERT_GE(alone[0], 0) << "the plain picture shows nothing";
        // The drawing keeps its size and moves right and down, so all four sides grow by the same
        // margin: with 20, a left side at 3 belongs at 23 and a right side at 460 at 480.
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(box[i], alone[i] + margin, 1.0) << "side " << i << " of left, top, right, bottom";
    };
}

// --margin: room on the background around the drawing, in pixels of the
// picture, or in points or millimetres at the dpi; -w and -h are the whole
// picture's, the margin taken from inside them.
TEST(CmxtoolHabits, AMarginSurroundsTheDrawing) {
    fs::path folder = freshFolder("margin");
    auto png = [](std::vector<std::string> options) {
        std::vector<std::string> args = {"export", kOverlap, "-o", "-", "-f", "png", "-b", "white"};
        args.insert(args.end(), options.begin(), options.end());
        return args;
    };
    // The drawing alone is 464 x 340 pixels at 96 dpi, 347.48 x 254.87 pt.
    ASSERT_EQ(pngSize(cmxtool(png({})).out).width, 464);
    // Looks for the page size as the file writes it, in points. The margin of 20 pixels at 96 dpi
    // is 15 pt, so the SVG is 347.48 + 30 = 377.48 wide; 10 pt makes the PDF 347.48 + 20 = 367.48.
    auto page = [](std::string found) {
        return [found](const ProgramOutcome& run) {
            EXPECT_NE(run.out.find(found), std::string::npos) << run.out.substr(0, 400);
            EXPECT_EQ(run.err, "");
        };
    };
    const std::string converted = (folder / "converted").string();
    const std::string star = kSamples + "/star5.cmx";
    // The drawing is 463.31 pixels wide at 96 dpi; two margins of 7.559 make 478.43, which comes
    // out as 479. With -w 200 and a margin of 20 the drawing gets 160, is 160 * 254.87 / 347.48 =
    // 117.4 high, and the whole is 157. In a box of 200 x 100 it gets 160 x 60; the height
    // decides, giving a width of 81.8 and 122 in all. Margins are refused when nothing is left: 20
    // + 20 uses up a width of 40.
    runRows({
        {"pixels added around the drawing", png({"--margin", "20"}), "", 0, framed(504, 380, 20, png({}))},
        {"px says the same", png({"--margin", "20px"}), "", 0, framed(504, 380, 20, png({}))},
        {"points at the dpi: 6 pt are 8 pixels", png({"--margin", "6pt"}), "", 0, framed(480, 356, 8, png({}))},
        {"millimetres: 2 mm are 7.56 pixels", png({"--margin", "2mm"}), "", 0, framed(479, 355, 7.559, png({}))},
        {"and 16 pixels at 192 dpi", png({"--margin", "6pt", "-d", "192"}), "", 0,
         framed(959, 712, 16, png({"-d", "192"}))},
        {"a zoom scales the drawing, not the margin", png({"--margin", "10", "-z", "0.5"}), "", 0,
         framed(252, 190, 10, png({"-z", "0.5"}))},
        {"-w is the whole picture's width", png({"--margin", "20", "-w", "200"}), "", 0,
         framed(200, 157, 20, png({"-w", "160"}))},
        {"-w and -h the box it fits in", png({"--margin", "20", "-w", "200", "-h", "100"}), "", 0,
         framed(122, 100, 20, png({"-h", "60"}))},
        {"or the picture itself", png({"--margin", "20", "-w", "200", "-h", "200", "--stretch"}), "", 0,
         framed(200, 200, 20, png({"-w", "160", "-h", "160", "--stretch"}))},
        {"a JPEG is framed alike, on white",
         {"export", kOverlap, "-o", "-", "-f", "jpeg", "--margin", "20"},
         "",
         0,
         [](const ProgramOutcome& run) {
             Rgba picture = decodeJpeg(run.out);
             EXPECT_EQ(picture.width, 504);
             EXPECT_EQ(picture.height, 380);
             ASSERT_FALSE(picture.empty());
             // White within JPEG's loss, which blurs an edge by a pixel or two.
             const std::vector<int> box = drawnBox(picture, 224);
             // Allows two pixels of blur into the margin of 20. The box is inclusive, so without
             // blur its right side could be at most 504 - 21 = 483, and 486 leaves a little more
             // than that.
             EXPECT_GE(box[0], 18);
             EXPECT_GE(box[1], 18);
             EXPECT_LE(box[2], 504 - 18);
             EXPECT_LE(box[3], 380 - 18);
         }},
        {"so is a WebP",
         {"export", kOverlap, "-o", "-", "-f", "webp", "--margin", "20", "-b", "white"},
         "",
         0,
         [](const ProgramOutcome& run) {
             // WebP is lossless unless a quality is given, so its box must equal that of a PNG
             // made with the same options, without any tolerance.
             Rgba picture = decodeWebp(run.out);
             EXPECT_EQ(picture.width, 504);
             EXPECT_EQ(picture.height, 380);
             EXPECT_EQ(
                 drawnBox(picture),
                 drawnBox(decodePng(
                     cmxtool({"export", kOverlap, "-o", "-", "-f", "png", "-b", "white", "--margin", "20"}).out)));
         }},
        {"an SVG page grows by the margin in points",
         {"export", kOverlap, "-o", "-", "-f", "svg", "--margin", "20"},
         "",
         0,
         page("width=\"377.48pt\" height=\"284.87pt\"")},
        {"a PDF page too",
         {"export", kOverlap, "-o", "-", "-f", "pdf", "--margin", "10pt"},
         "",
         0,
         page("/MediaBox [ 0 0 367.48 274.87 ]")},
        {"convert takes it",
         {"convert", kOverlap, "-o", converted, "-q", "--margin", "20"},
         "",
         0,
         [&](const ProgramOutcome& run) {
             EXPECT_EQ(run.err, "");
             Rgba picture = decodePng(readFile(converted + "/overlap_mixed.png"));
             EXPECT_EQ(picture.width, 504);
             EXPECT_EQ(picture.height, 380);
         }},
        {"the pixel limit counts the margin, which keeps its pixels",
         {"export", star, "-o", (folder / "big.jpg").string(), "-w", "32767", "-h", "32767", "--margin", "100"},
         "",
         0,
         says("cmxtool: " + star +
              ": the picture would be 32767 x 31191 pixels, more than a picture may have (32767 a side, and 64 Mi "
              "pixels when it is held whole); making it 8396 x 7992\n")},
        {"below 0", png({"--margin", "-3"}), "", 2, usage("--margin: below 0: -3", "export")},
        {"no length", png({"--margin", "3cm"}), "", 2,
         usage("--margin: not a length: N pixels, or Npx, Npt or Nmm: 3cm", "export")},
        {"nor a sign", png({"--margin=+3"}), "", 2,
         usage("--margin: not a length: N pixels, or Npx, Npt or Nmm: +3", "export")},
        {"no room left of a width", png({"--margin", "20", "-w", "40"}), "", 2,
         usage("--margin: 20 pixels on every side leave no room for the drawing in a picture 40 pixels wide",
               "export")},
        {"nor of a height, told in pixels at the dpi", png({"--margin", "10mm", "-h", "60"}), "", 2,
         usage("--margin: 10mm (37.7953 pixels at 96 dpi) on every side leave no room for the drawing in a "
               "picture 60 pixels high",
               "export")},
        {"nor of a picture made from the drawing's size",
         {"convert", kOverlap, "-o", converted, "--margin", "5000"},
         "",
         2,
         usage("--margin: 5000 pixels on every side leave no room for the drawing in a picture made from its size "
               "(at most 64 Mi pixels); give -w or -h for a larger picture",
               "convert")},
    });
    // The limit makes the picture smaller but does not refuse it, so the file has to be there
    // beside the warning.
    EXPECT_TRUE(fs::exists(folder / "big.jpg"));
}

}  // namespace
