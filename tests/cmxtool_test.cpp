// SPDX-License-Identifier: MIT
// cmxtool end to end: the program is run as a user runs it, and what it
// writes to standard output, standard error and the files it makes is checked.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cairo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cmx_writer.h"
#include "support/cmxtool_drawings.h"
#include "support/hardening_files.h"
#include "support/images_list.h"
#include "support/png_bytes.h"
#include "support/process.h"
#include "support/program_copy.h"
#include "support/shapes_session.h"
#include "support/tables_session.h"
#include "support/text_support.h"
#include "support/xml_document.h"

namespace {

using namespace cmxtest;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// CMX_SAMPLES_DIR is a string macro naming the folder of sample drawings. The three paths after
// this one append to kSamples, and strings at namespace scope are built in the order they are
// defined, so kSamples has to stay first.
const std::string kSamples = CMX_SAMPLES_DIR;
// One red rectangle that fills its page. Tests that compare whole texts or a single pixel use it,
// since its figures are few enough to write out by hand.
const std::string kRectangle = kSamples + "/rectangle.cmx";
// Page lists, page clamping and the numbered output names are all checked against this drawing,
// and the tests hold it to exactly three pages.
const std::string kThreePages = kSamples + "/pages_3_layers.cmx";
// Besides being an ordinary sample, this is the good file that brokenFiles() damages, so it must
// be a RIFF file longer than 100 bytes. The conventions test also needs it wider than tall and
// asserts that.
const std::string kOverlap = kSamples + "/overlap_mixed.cmx";

// ---- running programs ----------------------------------------------------

using Outcome = ProgramOutcome;

// Every run also checks that the module and cmxtool gave back every block
// of the kernel library (status 3 and a line on standard error if not).
Outcome cmxtool(std::vector<std::string> args, const std::string& input = "/dev/null") {
    // The words are taken by value so that the program's path can go in front of them, and tests
    // pass only what follows the program name. With /dev/null as the default input, a command
    // whose FILE is left out finds no drawing instead of waiting on the terminal of whoever runs
    // the tests. The third member, empty here, is where another test sends standard output to a
    // file.
    args.insert(args.begin(), CMXTOOL_PATH);
    return runProgram({args, {{"CMXTOOL_CHECK_BLOCKS", "1"}}, std::nullopt, input});
}

// Standard output may hold a whole picture or a long JSON document, so only its first 2000
// characters go into a failure message; a shorter text is taken whole. Standard error is kept in
// full, as the reason of a failure stands there.
std::string describe(const Outcome& run) {
    return "status " + std::to_string(run.status) + "\nstderr: " + run.err + "\nstdout: " + run.out.substr(0, 2000);
}

// ---- files and pictures --------------------------------------------------

fs::path freshFolder(const std::string& name) {
    // What an earlier run left is removed first, because many tests assert that a file does not
    // exist or compare a folder's full listing with an expected set. Each caller needs a name of
    // its own: two tests sharing one would delete each other's files.
    fs::path folder = fs::path(CMX_TEST_OUTPUT_DIR) / "cmxtool" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Binary mode keeps the bytes as they are, which the comparisons of PNG files rely on. A file that
// cannot be opened reads as an empty string, just like an empty file, so a caller for whom that
// matters has to check for it, as TheTextIsTheSameEveryTime does with its expected text.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The length is passed explicitly, so bytes of value zero inside the string are written too; the
// 64 zeros of zeros.cmx depend on it. An existing file is replaced. The folder must be there
// already, because an output stream creates none.
void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Serves the byte vectors that the drawing builders return. The copy into a string is an explicit
// construction, so the call lands on the overload above and not on this one again.
void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    writeFile(path, std::string(bytes.begin(), bytes.end()));
}

// Channels are ints and not bytes, so the differences taken in differingShare can go below zero
// without wrapping round. Picture::at fills all four with values from 0 to 255.
struct Rgba {
    int r, g, b, a;
};

// A decoded PNG, or one that failed to decode (surface status not success).
class Picture {
public:
    // For a missing or undecodable file Cairo returns a surface in an error state and not a null
    // pointer. The destructor can therefore treat both alike, and a test has to ask ok() before it
    // looks at pixels.
    explicit Picture(const fs::path& path) : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
    // The second parameter has no name and no use in the body; it only tells this constructor from
    // the one above. A std::string converts to a path, so without the extra argument the bytes of
    // a PNG would be taken for a file name. Callers pass 0.
    explicit Picture(const std::string& bytes, int) : surface_(surfaceFromPng(bytes)) {}
    // The surface belongs to this object alone and is released here, whether it decoded or not.
    ~Picture() { cairo_surface_destroy(surface_); }
    // A copy would hold the same surface pointer and release it a second time. Helpers therefore
    // take pictures by reference, and pngSize returns plain numbers instead of a picture.
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface_); }
    int height() const { return cairo_image_surface_get_height(surface_); }
    // Cairo loads an ordinary 8-bit PNG with an alpha channel as ARGB32 and one without as RGB24.
    // The answer is thus about how the file was written and not about its pixels: a file with an
    // alpha channel says true even when every pixel is opaque.
    bool hasAlpha() const { return cairo_image_surface_get_format(surface_) == CAIRO_FORMAT_ARGB32; }

    // The pixel, alpha un-premultiplied.
    Rgba at(int x, int y) const {
        // Rows lie stride bytes apart, which need not be four times the width, so the offset has
        // to use the stride Cairo gives. A pixel is one 32-bit word in the machine's own byte
        // order, hence the read as a word and not as four bytes. Nothing checks x and y here; the
        // caller keeps them inside the picture.
        const uint8_t* data = cairo_image_surface_get_data(surface_);
        int stride = cairo_image_surface_get_stride(surface_);
        uint32_t v = *reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride) + size_t(x) * 4);
        // In the RGB24 format the top byte of the word is unused and its content is undefined, so
        // it must not be read as alpha; such a pixel counts as opaque.
        int a = hasAlpha() ? int(v >> 24) : 255;
        // Cairo stores colour already multiplied by alpha, and this divides it out again: a stored
        // 64 at alpha 128 becomes 64 * 255 / 128 = 127.5, rounded to 128. Alpha 0 is taken apart
        // to avoid dividing by zero and gives black, which is why the transparent corners in the
        // export tests are listed as #000000.
        auto channel = [a](uint32_t c) { return a == 0 ? 0 : int(std::lround(double(c & 0xFF) * 255.0 / a)); };
        return {channel(v >> 16), channel(v >> 8), channel(v), a};
    }

    // The share of pixels, over an opaque white ground, that differ from the
    // other picture's by more than `tolerance` in some channel; with `reach`,
    // from every pixel of the other picture as far away as that.
    double differingShare(const Picture& other, int tolerance, int reach = 0) const {
        if (width() != other.width() || height() != other.height()) return 1.0;
        auto differs = [tolerance](Rgba p, Rgba q) {
            return std::abs(p.r - q.r) > tolerance || std::abs(p.g - q.g) > tolerance ||
                   std::abs(p.b - q.b) > tolerance;
        };
        long differing = 0;
        for (int y = 0; y < height(); ++y) {
            for (int x = 0; x < width(); ++x) {
                Rgba p = onWhite(at(x, y));
                bool matched = false;
                for (int dy = -reach; dy <= reach && !matched; ++dy) {
                    for (int dx = -reach; dx <= reach && !matched; ++dx) {
                        int u = x + dx, v = y + dy;
                        matched =
                            u >= 0 && v >= 0 && u < width() && v < height() && !differs(p, onWhite(other.at(u, v)));
                    }
                }
                if (!matched) ++differing;
            }
        }
        return double(differing) / (double(width()) * height());
    }

private:
    static Rgba onWhite(Rgba p) {
        // Ordinary blending over white in whole numbers. Black at alpha 128 gives (0 * 128 + 255 *
        // 127) / 255 = 127, alpha 0 gives 255 whatever the colour, and alpha 255 leaves the colour
        // as it is. A transparent pixel and a white one therefore compare as equal.
        auto mix = [&p](int c) { return (c * p.a + 255 * (255 - p.a)) / 255; };
        return {mix(p.r), mix(p.g), mix(p.b), 255};
    }
    cairo_surface_t* surface_;
};

std::string hexOf(const Rgba& p) {
    // Eight bytes hold the number sign, six digits and the closing zero, which is enough as long
    // as each channel lies between 0 and 255. Alpha is not part of the text; tests that care about
    // it compare it on its own.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", p.r, p.g, p.b);
    return text;
}

// Lines of a text, without their ends.
std::vector<std::string> linesOf(const std::string& text) {
    // A line end at the close of the text adds no empty last line, so "a\n" is one line and an
    // empty text is none. Tests lean on this when they count the lines of standard error.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Broken files: what each one is, its bytes and what the module answers for it.
struct BrokenFile {
    const char* name;
    std::string bytes;
    int32_t result;  // the module's result told with it; 0: none (cmxdraw's own reason)
    std::string message;
    // What cmxtool says of it after the file's name.
    std::string told() const { return message + (result ? " (result " + std::to_string(result) + ")" : ""); }
};

std::vector<BrokenFile> brokenFiles() {
    std::string good = readFile(kOverlap);
    std::string notCmx(400, 'x');
    std::string riffOfAnotherKind = good;
    std::memcpy(&riffOfAnotherKind[8], "WAVE", 4);
    return {
        {"not_cmx", notCmx, -9, "not a CMX file: not a RIFF file"},
        {"other_riff", riffOfAnotherKind, -9, "not a CMX file: a RIFF file of form WAVE, not CMX1"},
        {"header_cut", good.substr(0, 100), -7, "cut short at byte 100 of " + std::to_string(good.size())},
        {"empty", std::string(), -9, "not a CMX file: the file is empty"},
    };
}

// A page with one embedded 4 x 2 picture of 24 bits whose header keeps
// `kept` at position 30 (the record's position 20).
std::vector<uint8_t> drawingWithAnImage(uint32_t kept) {
    CmxWriter w(Layout::Fixed, ByteOrder::Little);
    // Inside this namespace the plain name Picture means the PNG class above, so the writer's type
    // needs its qualifier. Each of the eight pixels gets its own colour: the largest value, at x =
    // 3 and y = 1, is 0x4080c0 + 1, which still fits in 24 bits. Four pixels of three bytes make
    // rows of 12 bytes, already a multiple of four, so no padding is added.
    cmxtest::Picture picture = picture24(4, 2, [](uint32_t x, uint32_t y) { return 0x102030u * (x + 1) + y; });
    picture.kept = kept;
    Bytes page = w.bytes();
    page.append(w.instruction(69, placementData(w.layout(), w.order(), Placement{})))
        .append(w.instruction(111, jumpData(w.layout(), w.order(), 0)))
        .append(imageList(w.order(), pictureBytes(w.order(), picture)));
    w.addPage(page);
    return w.build();
}

// ---- info ----------------------------------------------------------------

TEST(CmxtoolInfo, TellsTheFileInfoOfASample) {
    Outcome run = cmxtool({"info", kRectangle});
    // ASSERT where the rest of the test would be meaningless after a failed run, EXPECT where the
    // remaining checks still tell something; the tests below follow the same split.
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.err, "");
    // The figures depend on each other. 339.5 pt at 96 dpi is 339.5 * 96 / 72 = 452.7, so 453
    // pixels, and 230.9 pt gives 308. A row of 453 pixels takes 1359 bytes, padded to 1360, and
    // 1360 * 308 = 418880 image bytes.
    EXPECT_EQ(run.out, "file: " + kRectangle +
                           "\n"
                           "format: CMX, tagged layout (32-bit fields), little-endian, version 2.0\n"
                           "pages: 1 (showing page 1)\n"
                           "size: 119.8 x 81.5 mm, 4.71 x 3.21 in, 339.5 x 230.9 pt\n"
                           "at 96 dpi: 453 x 308 pixels\n"
                           "objects: 1 (1 rectangle)\n"
                           "layers: 1: \"Layer 1\"\n"
                           "module: format 261, 24 bits per pixel, 418880 image bytes\n");
}

// The layout, byte order and version come from the file; the size on paper
// is the natural size in points; the objects are counted by kind. Text and
// JSON tell the same.
TEST(CmxtoolInfo, TellsWhatAPersonWantsToKnowInTextAndJson) {
    fs::path folder = freshFolder("info-people");
    struct Case {
        Layout layout;
        ByteOrder order;
        const char* format;  // the text's format line, up to the version's minor
        const char* layout_;
        int bits;
        const char* byteOrder;
    };
    const Case cases[] = {
        {Layout::Fixed, ByteOrder::Little, "format: CMX, fixed layout (16-bit fields), little-endian, version 1",
         "fixed", 16, "little-endian"},
        {Layout::Fixed, ByteOrder::Big, "format: CMX, fixed layout (16-bit fields), big-endian, version 1", "fixed", 16,
         "big-endian"},
        {Layout::Tagged, ByteOrder::Little, "format: CMX, tagged layout (32-bit fields), little-endian, version 2",
         "tagged", 32, "little-endian"},
        {Layout::Tagged, ByteOrder::Big, "format: CMX, tagged layout (32-bit fields), big-endian, version 2", "tagged",
         32, "big-endian"},
    };
    unsigned seed = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        fs::path file = folder / ("drawing" + std::to_string(seed) + ".cmx");
        writeFile(file, generatedDrawing(c.layout, c.order, seed, 2));
        std::map<std::string, int> planned;
        for (const PlannedShape& shape : plannedShapes(seed, 2))
            ++planned[shape.kind == ShapeKind::Rectangle ? "rectangle"
                      : shape.kind == ShapeKind::Ellipse ? "ellipse"
                                                         : "polycurve"];
        ++seed;

        Outcome json = cmxtool({"info", file.string(), "--json", "--page", "2", "-d", "150"});
        ASSERT_EQ(json.status, 0) << describe(json);
        Json j = Json::parse(json.out);
        EXPECT_EQ(j["layout"], c.layout_);
        EXPECT_EQ(j["fieldBits"], c.bits);
        EXPECT_EQ(j["byteOrder"], c.byteOrder);
        EXPECT_EQ(j["dpi"], 150.0);
        double wPt = j["sizePt"][0], hPt = j["sizePt"][1];
        EXPECT_NEAR(j["sizeMm"][0].get<double>(), wPt / 72 * 25.4, 0.006);
        EXPECT_NEAR(j["sizeIn"][1].get<double>(), hPt / 72, 0.0006);
        EXPECT_NEAR(j["naturalSize"][0].get<double>(), wPt * 150 / 72, 1.0);
        EXPECT_NEAR(j["naturalSize"][1].get<double>(), hPt * 150 / 72, 1.0);
        int total = 0;
        for (const char* kind : {"group", "polycurve", "rectangle", "ellipse", "text", "raster"}) {
            EXPECT_EQ(j["objects"][kind], planned[kind]) << kind;
            total += planned[kind];
        }
        EXPECT_EQ(j["layers"].size(), 1u);

        Outcome text = cmxtool({"info", file.string(), "--page", "2", "-d", "150"});
        ASSERT_EQ(text.status, 0) << describe(text);
        std::vector<std::string> lines = linesOf(text.out);
        ASSERT_EQ(lines.size(), 8u) << text.out;
        EXPECT_EQ(lines[0], "file: " + file.string());
        EXPECT_EQ(lines[1].rfind(c.format, 0), 0u) << lines[1];
        EXPECT_EQ(lines[1].substr(0, lines[1].size() - std::string(j["version"]).size()) + std::string(j["version"]),
                  lines[1]);
        EXPECT_EQ(lines[2], "pages: 2 (showing page 2)");
        char size[160];
        std::snprintf(size, sizeof size, "size: %.1f x %.1f mm, %.2f x %.2f in, %.1f x %.1f pt", wPt / 72 * 25.4,
                      hPt / 72 * 25.4, wPt / 72, hPt / 72, wPt, hPt);
        EXPECT_EQ(lines[3], size);
        EXPECT_EQ(lines[4], "at 150 dpi: " + std::to_string(j["naturalSize"][0].get<int>()) + " x " +
                                std::to_string(j["naturalSize"][1].get<int>()) + " pixels");
        EXPECT_EQ(lines[5].rfind("objects: " + std::to_string(total) + " (", 0), 0u) << lines[5];
        for (const auto& [kind, count] : planned) {
            if (count == 0) continue;
            EXPECT_NE(lines[5].find(std::to_string(count) + " " + kind + (count == 1 ? "" : "s")), std::string::npos)
                << lines[5];
        }
        EXPECT_EQ(lines[6].rfind("layers: 1: \"", 0), 0u) << lines[6];
    }
}

// A drawing 2e161 points wide: its size in exponent form, the numbers of
// the JSON's, where fixed notation was cut off at 31 digits.
TEST(CmxtoolInfo, AnAstronomicSizeIsToldInExponentForm) {
    const std::string file = kSamples + "/../crashers/turned-ellipses-whose-radii-overflow-their-squares.cmx";
    Outcome text = cmxtool({"info", file});
    Outcome json = cmxtool({"info", "--json", file});
    ASSERT_EQ(text.status, 0) << describe(text);
    ASSERT_EQ(json.status, 0) << describe(json);
    Json j = Json::parse(json.out);
    auto g = [](const Json& v) {
        char t[32];
        std::snprintf(t, sizeof t, "%.3g", v.get<double>());
        return std::string(t);
    };
    const std::string expected = "size: " + g(j["sizeMm"][0]) + " x " + g(j["sizeMm"][1]) + " mm, " +
                                 g(j["sizeIn"][0]) + " x " + g(j["sizeIn"][1]) + " in, " + g(j["sizePt"][0]) + " x " +
                                 g(j["sizePt"][1]) + " pt";
    EXPECT_EQ(expected.rfind("size: 6.94e+160 x 1.14e+160 mm, ", 0), 0u) << expected;
    EXPECT_NE(text.out.find(expected + "\n"), std::string::npos) << text.out;
}

TEST(CmxtoolInfo, JsonCarriesTheFileInfoForTheSizeGiven) {
    struct Case {
        std::string width, height;
        int64_t imageBytes;
    };
    // Rows are padded to 4 bytes: 101 pixels take 304 bytes, not 303.
    for (const Case& c : {Case{"100", "50", 15000}, Case{"101", "50", 15200}}) {
        Outcome run =
            cmxtool({"info", kThreePages, "--json", "--page", "2", "-w", c.width, "--height", c.height, "--stretch"});
        ASSERT_EQ(run.status, 0) << describe(run);
        Json j = Json::parse(run.out);
        EXPECT_EQ(j["result"], 1);
        EXPECT_EQ(j["format"], 261);
        EXPECT_EQ(j["pages"], 3);
        EXPECT_EQ(j["page"], 2);
        EXPECT_EQ(j["width"], std::stoi(c.width));
        EXPECT_EQ(j["height"], std::stoi(c.height));
        EXPECT_EQ(j["bitsPerPixel"], 24);
        EXPECT_EQ(j["imageBytes"], c.imageBytes);
        ASSERT_TRUE(j["naturalSize"].is_array() && j["naturalSize"].size() == 2) << run.out;
        EXPECT_GT(j["naturalSize"][0].get<int>(), 0);
        EXPECT_GT(j["naturalSize"][1].get<int>(), 0);
        // The keys stand in the documented order.
        size_t at = 0;
        for (const char* key :
             {"result", "format", "pages", "page", "width", "height", "bitsPerPixel", "imageBytes", "naturalSize"}) {
            size_t found = run.out.find(std::string("\"") + key + "\":", at);
            EXPECT_NE(found, std::string::npos) << key << " in order in " << run.out;
            at = found == std::string::npos ? at : found;
        }
    }
}

TEST(CmxtoolInfo, SizeDefaultsToTheNaturalSizeAndOneSideKeepsTheAspect) {
    Outcome natural = cmxtool({"info", kOverlap, "--json"});
    ASSERT_EQ(natural.status, 0) << describe(natural);
    Json n = Json::parse(natural.out);
    int w = n["naturalSize"][0], h = n["naturalSize"][1];
    EXPECT_EQ(n["width"], w);
    EXPECT_EQ(n["height"], h);

    Json doubled = Json::parse(cmxtool({"info", kOverlap, "--json", "--dpi", "192"}).out);
    // 192 dpi is twice the default of 96. The size at 96 dpi is already rounded to whole pixels,
    // and doubling it doubles that rounding error too, hence two pixels of slack.
    EXPECT_NEAR(doubled["naturalSize"][0].get<int>(), 2 * w, 2);
    EXPECT_NEAR(doubled["naturalSize"][1].get<int>(), 2 * h, 2);

    Json wide = Json::parse(cmxtool({"info", kOverlap, "--json", "-w", "1000"}).out);
    EXPECT_EQ(wide["width"], 1000);
    // The expected height comes from the rounded natural size and not from the exact one in
    // points, so it may miss by a pixel.
    EXPECT_NEAR(wide["height"].get<double>(), 1000.0 * h / w, 1.0);
    Json tall = Json::parse(cmxtool({"info", kOverlap, "--json", "--height", "100"}).out);
    EXPECT_EQ(tall["height"], 100);
    EXPECT_NEAR(tall["width"].get<double>(), 100.0 * w / h, 1.0);
}

TEST(CmxtoolInfo, APageBeyondTheLastIsClampedAndSaid) {
    // Asking for too high a page is no failure: the status stays 0, the JSON names the page really
    // used, and the note goes to standard error, so standard output remains plain JSON.
    Outcome run = cmxtool({"info", kThreePages, "--json", "--page", "7"});
    ASSERT_EQ(run.status, 0) << describe(run);
    Json j = Json::parse(run.out);
    EXPECT_EQ(j["pages"], 3);
    EXPECT_EQ(j["page"], 3);
    EXPECT_EQ(run.err, "cmxtool: " + kThreePages + ": page 7 does not exist; using page 3\n");
}

// info draws the page it tells of once, whatever it is asked: a module that
// tells each draw (and each scan of the pages) stands in for the real one.
TEST(CmxtoolInfo, DrawsThePageOnce) {
    const fs::path calls = freshFolder("info-draws") / "calls";
    const std::string one = "fltScanPages\nfltInfoIndexed\n";
    struct Case {
        std::vector<std::string> args;
        std::string calls;  // the module's calls, in order
    };
    const Case cases[] = {
        {{"info", kThreePages}, one},
        {{"info", kThreePages, "--page", "2"}, one},
        {{"info", kThreePages, "--page", "7"}, one},
        {{"info", kThreePages, "--json", "-w", "101", "--height", "50", "--stretch"}, one},
        {{"info", kThreePages, "--dpi", "300", "-z", "2"}, one},
        {{"info", "-", "--page", "3"}, one},
        {{"info", kThreePages, kOverlap}, one + one},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        SCOPED_TRACE(args[1] + (args.size() > 2 ? " " + args[2] : ""));
        // The same answers as with the module itself.
        Outcome plain = cmxtool(args, kThreePages);
        fs::remove(calls);
        args.insert(args.begin(), {CMXTOOL_PATH, "--module", CMX_OLDER_MODULE});
        Outcome told = runProgram({args, {{"CMX_CALLS_FILE", calls.string()}}, std::nullopt, kThreePages});
        EXPECT_EQ(told.status, 0) << told.err;
        EXPECT_EQ(told.out, plain.out);
        EXPECT_EQ(readFile(calls), c.calls);
    }
}

// render and a single-page export draw their page once too: the open draws
// the page asked for; render's bitmap path then paints that page from a cache
// naming the handle (the load counts the pages and draws nothing). The
// pictures are the real module's.
TEST(CmxtoolRender, DrawsThePageOnce) {
    const fs::path folder = freshFolder("render-draws");
    const fs::path calls = folder / "calls";
    const std::string rendered = "fltScanPages\nfltInfoIndexed\nfltLoad\n";
    const std::string exported = "fltScanPages\nfltInfoIndexed\n";
    struct Case {
        std::vector<std::string> args;  // after the command, the file and -o OUT
        const char* command;
        std::string calls;
    };
    const Case cases[] = {
        {{}, "render", rendered},
        {{"--page", "2"}, "render", rendered},
        {{"--page", "7"}, "render", rendered},
        {{"-w", "300"}, "render", rendered},
        {{"--dpi", "150", "--height", "90"}, "render", rendered},
        {{"--page", "2"}, "export", exported},
        {{"--page", "3", "-w", "200"}, "export", exported},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = std::to_string(++n) + ".png";
        SCOPED_TRACE(std::string(c.command) + " case " + name);
        std::vector<std::string> args = {c.command, kThreePages, "-o", (folder / ("plain" + name)).string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome plain = cmxtool(args);
        ASSERT_EQ(plain.status, 0) << describe(plain);
        fs::remove(calls);
        args[3] = (folder / ("told" + name)).string();
        args.insert(args.begin(), {CMXTOOL_PATH, "--module", CMX_OLDER_MODULE});
        Outcome told = runProgram({args, {{"CMX_CALLS_FILE", calls.string()}}, std::nullopt});
        ASSERT_EQ(told.status, 0) << told.err;
        EXPECT_EQ(told.err, plain.err);
        EXPECT_EQ(readFile(calls), c.calls);
        EXPECT_EQ(readFile(folder / ("told" + name)), readFile(folder / ("plain" + name)));
    }
}

TEST(CmxtoolInfo, AFailedDrawingPassStillReportsThePageCount) {
    fs::path folder = freshFolder("info-pass");
    fs::path file = folder / "missing_table.cmx";
    writeFile(file, drawingWithAMissingTable());
    Outcome run = cmxtool({"info", file.string(), "--json"});
    EXPECT_EQ(run.status, 1) << describe(run);
    Json j = Json::parse(run.out);
    ASSERT_TRUE(j.contains("result")) << run.out;
    // Success is 1 in this module's results and failures lie below it. The test leaves open which
    // failure this drawing gives.
    EXPECT_LT(j["result"].get<int>(), 1);
    EXPECT_EQ(j["pages"], 1) << run.out;
    // Exactly result and pages: none of the size fields may appear with values nobody worked out.
    EXPECT_EQ(j.size(), 2u) << run.out;
}

TEST(CmxtoolInfo, AFileWithoutPagesGivesAnEmptySquarePicture) {
    fs::path folder = freshFolder("info-no-pages");
    fs::path file = folder / "no_pages.cmx";
    // The last argument is the number of pages, here none, so the file is sound but has nothing to
    // show.
    writeFile(file, generatedDrawing(Layout::Tagged, ByteOrder::Big, 1, 0));
    Outcome run = cmxtool({"info", file.string(), "--json"});
    ASSERT_EQ(run.status, 0) << describe(run);
    Json j = Json::parse(run.out);
    EXPECT_EQ(j["pages"], 0);
    EXPECT_EQ(j["page"], 0);
    EXPECT_EQ(j["naturalSize"], Json::array({0, 0}));
    EXPECT_EQ(j["width"], 400);
    EXPECT_EQ(j["height"], 400);
    // Two notes, in this order: first that there are no pages, then the size chosen in place of
    // the natural 0 x 0. The run still succeeds.
    EXPECT_EQ(run.err, "cmxtool: " + file.string() + ": the file has no pages\n" + "cmxtool: " + file.string() +
                           ": the page is empty; making it 400 x 400\n");

    Outcome render = cmxtool({"render", file.string(), "-o", "-", "-w", "30"});
    ASSERT_EQ(render.status, 0) << describe(render);
    Picture p(render.out, 0);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.width(), 30);
    // Only the width was given, and a page of size 0 has no aspect to take the height from, so the
    // picture comes out square.
    EXPECT_EQ(p.height(), 30);
    EXPECT_EQ(hexOf(p.at(15, 15)), "#000000");
}

TEST(CmxtoolInfo, APictureTooLargeShrinksKeepingItsAspect) {
    Json natural = Json::parse(cmxtool({"info", kOverlap, "--json"}).out);
    double aspect = natural["naturalSize"][0].get<double>() / natural["naturalSize"][1].get<double>();
    // At 10000 dpi the natural size is about 48600 x 35700 pixels: a size
    // worked out from the drawing keeps to 64 Mi pixels and 32767 a side.
    Outcome run = cmxtool({"info", kOverlap, "--json", "--dpi", "10000"});
    ASSERT_EQ(run.status, 0) << describe(run);
    Json j = Json::parse(run.out);
    // The natural size would be some 1700 million pixels. Scaled by the root of 67.1 million over
    // that, about 0.197, it becomes roughly 9560 x 7020, so here the pixel limit decides and not
    // the limit of 32767 a side. The lower bound of 99 percent shows that the picture is not
    // shrunk further than it has to be.
    double pixels = j["width"].get<double>() * j["height"].get<double>();
    EXPECT_LE(pixels, 64.0 * 1024 * 1024);
    EXPECT_GT(pixels, 0.99 * 64.0 * 1024 * 1024);
    EXPECT_LE(std::max(j["width"].get<int>(), j["height"].get<int>()), 32767);
    EXPECT_NEAR(j["width"].get<double>() / j["height"].get<double>(), aspect, 0.01);
    EXPECT_NE(run.err.find("making it"), std::string::npos) << run.err;

    // One side given on the command line may still reach 32767.
    Outcome wide = cmxtool({"info", kOverlap, "--json", "-w", "32767"});
    // The height that goes with this width is about 24000, far more than 64 Mi pixels in all. A
    // side asked for by the user is thus held to the limit for a side and not to the one for
    // computed sizes.
    ASSERT_EQ(wide.status, 0) << describe(wide);
    EXPECT_EQ(Json::parse(wide.out)["width"].get<int>(), 32767);
}

// ---- failures, the same in every command ---------------------------------

TEST(CmxtoolFailures, EachCommandNamesTheFileTheReasonAndTheResult) {
    fs::path folder = freshFolder("failures");
    struct Case {
        std::string path;
        std::string told;
        int32_t result;  // in the JSON of info and dump: the module's
    };
    std::vector<Case> cases;
    for (const BrokenFile& b : brokenFiles()) {
        fs::path path = folder / (std::string(b.name) + ".cmx");
        writeFile(path, b.bytes);
        cases.push_back({path.string(), b.told(), b.result ? b.result : -9});
    }
    cases.push_back({(folder / "absent.cmx").string(), "cannot open file: No such file or directory (result -14)", -14});

    for (const Case& c : cases) {
        std::string expected = "cmxtool: " + c.path + ": " + c.told + "\n";
        const std::vector<std::vector<std::string>> commands = {
            {"info", c.path},
            {"render", c.path, "-o", (folder / "out.png").string()},
            {"export", c.path, "-o", (folder / "out.svg").string()},
            {"dump", c.path},
        };
        for (const auto& args : commands) {
            Outcome run = cmxtool(args);
            SCOPED_TRACE(args[0] + " " + c.path);
            EXPECT_EQ(run.status, 1) << describe(run);
            EXPECT_EQ(run.err, expected);
        }
        EXPECT_FALSE(fs::exists(folder / "out.png"));
        EXPECT_FALSE(fs::exists(folder / "out.svg"));

        Outcome json = cmxtool({"info", c.path, "--json"});
        EXPECT_EQ(json.status, 1);
        EXPECT_EQ(Json::parse(json.out), Json({{"result", c.result}})) << json.out;

        Outcome dump = cmxtool({"dump", c.path});
        Json d = Json::parse(dump.out);
        EXPECT_EQ(d["result"], c.result);
        EXPECT_EQ(d["items"], Json::array());
        EXPECT_FALSE(d.contains("pages"));
    }
}

TEST(CmxtoolFailures, AStopAtTheWorkLimitIsSaidInItsOwnWords) {
    fs::path folder = freshFolder("failures-work");
    fs::path file = folder / "busy.cmx";
    // The first of the drawings made to run into the work limit is enough here; this test is about
    // the wording and not about the limit itself.
    writeFile(file, workLimitFiles().front().bytes);
    const std::string expected =
        "cmxtool: " + file.string() + ": the drawing needs more work than the limit allows (result -20)\n";
    // The bitmap path and the vector path; each run spends the whole budget.
    const std::vector<std::vector<std::string>> commands = {
        {"render", file.string(), "-o", (folder / "out.png").string()},
        {"export", file.string(), "-o", (folder / "out.png").string()},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        Outcome run = cmxtool(args);
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_EQ(run.err, expected);
    }
    EXPECT_FALSE(fs::exists(folder / "out.png"));
    Outcome json = cmxtool({"info", file.string(), "--json"});
    // The page count is there although the drawing was given up, since the file itself was
    // readable; compare the broken files above, which give the result alone.
    EXPECT_EQ(Json::parse(json.out), Json({{"result", -20}, {"pages", 1}})) << json.out;
}

// Inputs that are no regular file are refused at once with that reason: a
// FIFO is never opened in a way that waits for a writer, /dev/zero is never
// read, and a file of 2 GiB and more that is not a drawing says so at once.
TEST(CmxtoolFailures, AnInputThatIsNoRegularFileIsRefusedAtOnce) {
    fs::path folder = freshFolder("not-regular");
    fs::path fifo = folder / "drawing.cmx";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    fs::path link = folder / "link.cmx";
    fs::create_symlink(fifo, link);
    for (const std::string& input :
         {fifo.string(), link.string(), std::string("/dev/zero"), std::string("/dev/null"), folder.string()}) {
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"info", input},
                                                   {"render", input, "-o", (folder / "out.png").string()},
                                                   {"export", input, "-o", (folder / "out.svg").string()},
                                                   {"dump", input}}) {
            Outcome run = cmxtool(args);
            SCOPED_TRACE(args[0] + " " + input);
            EXPECT_EQ(run.status, 1) << describe(run);
            const char* why = input == folder.string() ? "a folder, not a file" : "not a regular file";
            EXPECT_EQ(run.err, "cmxtool: " + input + ": cannot open file: " + why + " (result -14)\n");
        }
    }
    EXPECT_FALSE(fs::exists(folder / "out.png"));
    EXPECT_FALSE(fs::exists(folder / "out.svg"));

    fs::path zeros = folder / "zeros.cmx";
    writeFile(zeros, std::string(64, '\0'));
    std::error_code ec;
    fs::resize_file(zeros, (uintmax_t(2) << 30) + 1, ec);  // sparse where the file system allows
    if (ec) GTEST_SKIP() << "no 2 GiB file here: " << ec.message();
    Outcome run = cmxtool({"info", zeros.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "cmxtool: " + zeros.string() + ": not a CMX file: not a RIFF file (result -9)\n");
    fs::remove(zeros);
}

// A bitmap the module cannot make is said with its size and what it needs,
// before anything is tried.
TEST(CmxtoolFailures, APictureTooLargeToMakeSaysItsSize) {
    fs::path folder = freshFolder("too-large");
    fs::path file = folder / "shapes.cmx";
    writeFile(file, generatedDrawing(Layout::Fixed, ByteOrder::Little, 3));
    Outcome run = cmxtool(
        {"render", file.string(), "-w", "20000", "-H", "20000", "--stretch", "-o", (folder / "out.png").string()});
    // The module's picture is held whole in memory: it keeps to the pixel
    // limit, and says the size it was asked for.
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.err, "cmxtool: " + file.string() +
                           ": the picture would be 20000 x 20000 pixels, more than a picture may have (32767 a side, "
                           "and 64 Mi pixels when it is held whole); making it 8192 x 8192\n");
    Picture made(folder / "out.png");
    EXPECT_EQ(made.width(), 8192);
    EXPECT_EQ(made.height(), 8192);
}

TEST(CmxtoolFailures, AModuleThatDoesNotLoadIsSaid) {
    // Here the option stands in front of the command and names a file that does not exist. Only
    // the path is looked for in the message, since the rest comes from the system's loader.
    Outcome run = cmxtool({"--module", "/nonexistent/libcmxfilter.so", "info", kRectangle});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("/nonexistent/libcmxfilter.so"), std::string::npos) << run.err;

    // The same option after the command, with the real module: both positions are accepted.
    Outcome named = cmxtool({"info", kRectangle, "--module", CMX_MODULE_PATH, "--json"});
    EXPECT_EQ(named.status, 0) << describe(named);
    EXPECT_EQ(Json::parse(named.out)["format"], 261);
}

// ---- the command line ----------------------------------------------------

TEST(CmxtoolUsage, MistakesOnTheCommandLineExitWithTwo) {
    const std::vector<std::vector<std::string>> mistakes = {
        {},
        {"frobnicate"},
        {"info"},
        {"info", kRectangle, "--page", "0"},
        {"info", kRectangle, "--page", "two"},
        {"info", kRectangle, "-w", "0"},
        {"info", kRectangle, "--dpi", "0"},
        {"info", kRectangle, "--unknown"},
        {"render", kRectangle, "-o"},
        {"render", kRectangle, "-o", "x.png", "-b", "white"},
        {"export", kRectangle, "-o", "x.gif"},
        {"export", kRectangle, "-o", "x.png", "-f", "gif"},
        {"export", kRectangle, "-o", "x.png", "-b", "not-a-colour"},
        {"export", kRectangle, "-o", "x.png", "-b", "#12345"},
        {"convert", kRectangle},
        {"convert", "-o", "folder"},
        {"convert", kRectangle, "-o", "folder", "-j", "0"},
        {"render", kRectangle, "-o", "x.png", "--compression", "10"},
        {"export", kRectangle, "-o", "x.png", "--compression", "-1"},
        {"export", kRectangle, "-o", "x.png", "--compression", "3.5"},
        {"convert", kRectangle, "-o", "folder", "--compression", "nan"},
        {"info", kRectangle, "--compression", "3"},
        {"dump", kRectangle, "--compression", "3"},
    };
    for (const auto& args : mistakes) {
        Outcome run = cmxtool(args);
        std::string line;
        for (const std::string& a : args) line += a + " ";
        EXPECT_EQ(run.status, 2) << line << "\n" << describe(run);
        EXPECT_EQ(run.out, "") << line;
        EXPECT_NE(run.err, "") << line;
    }
}

// NaN passes any range check, since every comparison with it is false: each
// number the command line reads refuses it, and the infinities, by name.
TEST(CmxtoolUsage, NumbersThatAreNotFiniteAreRefused) {
    const std::vector<std::vector<std::string>> commands = {
        {"info", kRectangle},
        {"render", kRectangle, "-o", "x.png"},
        {"export", kRectangle, "-o", "x.svg"},
        {"convert", kRectangle, "-o", "folder"},
    };
    for (const std::string value : {"nan", "NaN", "-nan", "inf", "-inf", "infinity", "1e999"}) {
        for (const std::string option : {"--dpi", "-w", "-H", "--page"}) {
            for (std::vector<std::string> args : commands) {
                args.push_back(option);
                args.push_back(value);
                Outcome run = cmxtool(args);
                std::string line;
                for (const std::string& a : args) line += a + " ";
                EXPECT_EQ(run.status, 2) << line << "\n" << describe(run);
                EXPECT_NE(run.err.find(option == "--dpi" ? "not a finite number: " + value : value), std::string::npos)
                    << line << "\n"
                    << run.err;
                EXPECT_FALSE(fs::exists("x.png") || fs::exists("x.svg") || fs::exists("folder")) << line;
            }
        }
    }
}

TEST(CmxtoolUsage, HelpAndVersionGoToStandardOutput) {
    // The empty string stands for the program's own help, without a command in front of --help.
    for (const std::string command : {"", "info", "render", "export", "dump", "convert"}) {
        std::vector<std::string> args;
        if (!command.empty()) args.push_back(command);
        args.push_back("--help");
        Outcome run = cmxtool(args);
        EXPECT_EQ(run.status, 0) << command;
        EXPECT_NE(run.out.find("Usage:"), std::string::npos) << command << run.out;
        EXPECT_EQ(run.err, "") << command;
    }
    Outcome version = cmxtool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out.rfind("cmxtool ", 0), 0u) << version.out;
    EXPECT_EQ(linesOf(version.out).size(), 1u) << version.out;
}

// ---- render --------------------------------------------------------------

TEST(CmxtoolRender, WritesThePngAtTheSizeAsked) {
    fs::path folder = freshFolder("render-size");
    // The expected sizes are built on what info reports for the same drawing, so the test also
    // holds render to info's idea of the natural size.
    Json info = Json::parse(cmxtool({"info", kOverlap, "--json"}).out);
    int w = info["naturalSize"][0], h = info["naturalSize"][1];
    struct Case {
        std::vector<std::string> size;
        int width, height;
    };
    const Case cases[] = {
        {{"-w", "64", "--height", "32", "--stretch"}, 64, 32},
        {{}, w, h},
        {{"-w", "200"}, 200, int(std::lround(200.0 * h / w))},
        {{"-H", "50"}, int(std::lround(50.0 * w / h)), 50},
    };
    // Every case writes to the same path, so each run also replaces the picture of the one before
    // it.
    for (const Case& c : cases) {
        fs::path out = folder / "out.png";
        std::vector<std::string> args = {"render", kOverlap, "-o", out.string()};
        args.insert(args.end(), c.size.begin(), c.size.end());
        Outcome run = cmxtool(args);
        ASSERT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        Picture p(out);
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p.width(), c.width);
        // The height in the -w 200 case is derived from a natural size already rounded to whole
        // pixels, so one pixel of difference is allowed.
        EXPECT_NEAR(p.height(), c.height, 1);
        // render writes pictures without an alpha channel, in contrast to export, whose PNG is
        // transparent unless a background is given.
        EXPECT_FALSE(p.hasAlpha());
    }
}

TEST(CmxtoolRender, ThePictureIsTheModulesOnABlackGround) {
    // The rectangle sample is one red rectangle (CMYK 0, 100, 100, 0)
    // filling the picture, #ff0000 by the module's own formula; a generated
    // drawing leaves the module's black where nothing is drawn.
    Outcome run = cmxtool({"render", kRectangle, "-o", "-", "-w", "120", "--cmyk", "plain"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.err, "");
    Picture p(run.out, 0);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.width(), 120);
    EXPECT_EQ(hexOf(p.at(60, p.height() / 2)), "#ff0000");

    fs::path folder = freshFolder("render-ground");
    fs::path file = folder / "shapes.cmx";
    writeFile(file, generatedDrawing(Layout::Tagged, ByteOrder::Little, 7));
    Outcome shapes = cmxtool({"render", file.string(), "-o", "-"});
    ASSERT_EQ(shapes.status, 0) << describe(shapes);
    Picture q(shapes.out, 0);
    ASSERT_TRUE(q.ok());
    int black = 0;
    for (int y = 0; y < q.height(); ++y)
        for (int x = 0; x < q.width(); ++x) black += hexOf(q.at(x, y)) == "#000000";
    EXPECT_GT(black, 0);
}

// ---- dump ----------------------------------------------------------------

class CmxtoolDump : public testing::TestWithParam<LayoutOrder> {};

TEST_P(CmxtoolDump, ListsTheShapesOfThePageWithTheirColours) {
    auto [layout, order] = GetParam();
    // The layout and byte order are part of the folder name, so the instances of this test can run
    // side by side without clearing each other's files.
    fs::path folder = freshFolder("dump-" + layoutOrderName(GetParam()));
    fs::path file = folder / "shapes.cmx";
    const unsigned seed = 11;
    writeFile(file, generatedDrawing(layout, order, seed, 2));

    for (int page : {1, 2}) {
        Outcome run = cmxtool({"dump", file.string(), "--page", std::to_string(page)});
        ASSERT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(run.err, "");
        Json j = Json::parse(run.out);
        EXPECT_EQ(j["result"], 1);
        EXPECT_EQ(j["format"], 261);
        EXPECT_EQ(j["pages"], 2);
        EXPECT_EQ(j["page"], page);
        ASSERT_EQ(j["layers"].size(), 1u) << run.out;
        // The plan lists the shapes in the order the drawing has them, and dump must keep that
        // order, since the items are compared index by index.
        std::vector<PlannedShape> planned = plannedShapes(seed, page);
        ASSERT_EQ(j["items"].size(), planned.size()) << run.out;
        for (size_t i = 0; i < planned.size(); ++i) {
            const Json& item = j["items"][i];
            // Indexed by the value of the shape's kind, so the names have to stand in the order in
            // which ShapeKind declares its enumerators.
            const char* kinds[] = {"rectangle", "ellipse", "polycurve"};
            EXPECT_EQ(item["kind"], kinds[int(planned[i].kind)]) << item;
            EXPECT_EQ(item["layer"], 0);
            EXPECT_EQ(item["brush"]["style"], 0) << item;
            EXPECT_EQ(item["brush"]["color"], kDrawingFills[planned[i].fill]) << item;
            EXPECT_EQ(item["pen"]["style"], 0) << item;
            EXPECT_EQ(item["pen"]["color"], "#1b1918") << item;
            EXPECT_FALSE(item.contains("rotation"));
        }
    }
}

// GoogleTest puts this text behind the test's name, so it has to be unique for each parameter and
// made of characters that a test name may hold.
std::string paramName(const testing::TestParamInfo<LayoutOrder>& param) { return layoutOrderName(param.param); }

// Applies to every TEST_P of this suite, including the one on layer names further down, because
// the tests are combined with the parameters when the program starts and not where this line
// stands.
INSTANTIATE_TEST_SUITE_P(Layouts, CmxtoolDump, testing::ValuesIn(allLayoutsAndOrders()), paramName);

TEST(CmxtoolDumpJson, EveryItemFieldIsWritten) {
    Outcome run = cmxtool({"dump", kRectangle});
    ASSERT_EQ(run.status, 0) << describe(run);
    Json j = Json::parse(run.out);
    ASSERT_FALSE(j["items"].empty());
    const Json& item = j["items"][0];
    for (const char* key : {"layer", "kind", "type", "pen", "brush"}) EXPECT_TRUE(item.contains(key)) << key;
    for (const char* key : {"style", "aspectWidth", "width", "color"}) EXPECT_TRUE(item["pen"].contains(key)) << key;
    for (const char* key : {"style", "color"}) EXPECT_TRUE(item["brush"].contains(key)) << key;
    EXPECT_EQ(item["brush"]["color"], "#ff0000");
    // The outline's own width beside the integer's 2.54 pt step.
    EXPECT_EQ(item["pen"]["width"], 1);
    EXPECT_NEAR(item["pen"]["widthPt"].get<double>(), 0.216, 1e-9) << item["pen"];
    EXPECT_NEAR(item["pen"]["aspectWidthPt"].get<double>(), 0.216, 1e-9) << item["pen"];
    // Only ASCII leaves the program.
    for (char c : run.out) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

// Beside each record colour, the model and values the file gave it in; the
// outline's caps and joins from its line style, and its dash pattern.
TEST(CmxtoolDumpJson, ColoursCapsJoinsAndDashesAsTheFileGaveThem) {
    struct Case {
        Layout layout;
        uint8_t ends;
        const char* cap;
        const char* join;
    };
    for (const Case& c : {Case{Layout::Fixed, 0x22, "square", "bevel"}, Case{Layout::Tagged, 0x01, "round", "miter"},
                          Case{Layout::Fixed, 0x10, "butt", "round"}}) {
        SCOPED_TRACE(c.cap);
        CmxWriter w(c.layout, ByteOrder::Little);
        w.addTable(21, "rclr", colourTable(w, {{2, {0, 60, 100, 0}}, {4, {10, 20, 30}}}));
        w.addTable(16, "rott", lineStyleTableWithEnds(w, {{4, c.ends}}));
        w.addTable(19, "rpen", penTable(w, {{2, 100}}));
        w.addTable(15, "rotl", outlineTable(w, {{1, 2, 1, 2}}));
        w.addTable(20, "rdot", dashTable(w, {{}, {6, 2, 1, 2}}));
        Bytes attributes = w.bytes();
        attributes.u8(1 | 2);
        Bytes data = w.bytes();
        if (c.layout == Layout::Fixed) {
            attributes.u16(1).u16(1).u16(0).u16(1);
            data.append(attributes).i16(0).i16(0).i16(20).i16(20).zeros(3);
        } else {
            attributes.tag(1, w.bytes().u16(1).zeros(3).u16(1)).end().tag(1, w.bytes().u16(1)).end();
            data.tag(1, attributes).tag(2, w.bytes().i32(0).i32(0).i32(20).i32(20).zeros(4).i32(0).zeros(16)).end();
        }
        w.addPage(w.bytes().append(w.instruction(68, data)));
        Outcome run = cmxtool({"dump", writeTempFile(w.build(), "dump-style.cmx")});
        ASSERT_EQ(run.status, 0) << describe(run);
        Json dump = Json::parse(run.out);
        ASSERT_EQ(dump["items"].size(), 1u) << run.out;
        const Json& item = dump["items"][0];
        EXPECT_EQ(item["brush"]["color"], "#ff6600") << item;
        EXPECT_EQ(item["brush"]["model"], "cmyk");
        EXPECT_EQ(item["brush"]["components"], Json::parse("[0, 60, 100, 0]"));
        EXPECT_EQ(item["pen"]["model"], "cmy");
        EXPECT_EQ(item["pen"]["components"], Json::parse("[10, 20, 30]"));
        EXPECT_EQ(item["pen"]["cap"], c.cap);
        EXPECT_EQ(item["pen"]["join"], c.join);
        EXPECT_EQ(item["pen"]["dash"], Json::parse("[6, 2, 1, 2]"));
    }
}

// The dump says its unit, and names stand beside the codes: the styles of
// pens and brushes, and the point types as a path's letters (Z after a
// point that closes its figure).
TEST(CmxtoolDumpJson, NamesStandBesideTheCodes) {
    struct Case {
        const char* sample;
        size_t item;
        std::vector<int> pointTypes;
        const char* letters;
        const char* penStyle;
        const char* brushStyle;
    };
    // The cases show how numbers become letters: 6 is M, 2 is L and 4 is C, and the next higher
    // odd number is the same letter with a Z after it. So 7, 2, 2, 3 reads MZ, L, L, LZ and gives
    // MZLLLZ. The Z after the opening M only marks a closed figure.
    const Case cases[] = {
        {"star5", 0, {7, 2, 2, 2, 2, 2, 2, 2, 2, 3}, "MZLLLLLLLLLZ", "solid", "solid"},
        {"circle_bezier", 0, {7, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5}, "MZCCCCCCCCCCCCZ", "solid", "solid"},
        {"overlap_mixed", 4, {6, 2, 2}, "MLL", "solid", "hollow"},
        {"pages_3_layers", 0, {7, 2, 2, 3}, "MZLLLZ", "none", "solid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        Outcome run = cmxtool({"dump", kSamples + "/" + c.sample + ".cmx"});
        ASSERT_EQ(run.status, 0) << describe(run);
        Json j = Json::parse(run.out);
        EXPECT_EQ(j["unit"], "pt");
        // Asserted before the index is used, since reading past the end of a JSON array through a
        // constant reference is undefined.
        ASSERT_GT(j["items"].size(), c.item);
        const Json& item = j["items"][c.item];
        EXPECT_EQ(item["pointTypes"], Json(c.pointTypes));
        EXPECT_EQ(item["pointLetters"], c.letters);
        EXPECT_EQ(item["penStyle"], c.penStyle);
        EXPECT_EQ(item["brushStyle"], c.brushStyle);
    }
    // Every shape that has a pen and a brush names their styles.
    Json rectangle = Json::parse(cmxtool({"dump", kRectangle}).out);
    EXPECT_EQ(rectangle["items"][0]["penStyle"], "solid");
    EXPECT_EQ(rectangle["items"][0]["brushStyle"], "solid");
}

TEST(CmxtoolDumpJson, ARasterShowsTheBitsItsRecordSaysBesideTheBitsPainted) {
    fs::path folder = freshFolder("dump-raster");
    fs::path file = folder / "raster.cmx";
    // 7 is not the depth the picture is painted with, so the two numbers in the dump cannot be
    // equal by chance.
    writeFile(file, drawingWithAnImage(7));
    Outcome run = cmxtool({"dump", file.string()});
    ASSERT_EQ(run.status, 0) << describe(run);
    Json j = Json::parse(run.out);
    ASSERT_EQ(j["items"].size(), 1u) << run.out;
    const Json& bitmap = j["items"][0]["bitmap"];
    EXPECT_EQ(bitmap["recordBits"], 7) << bitmap;  // position 20, as the module set it
    EXPECT_EQ(bitmap["bits"], 24) << bitmap;       // what 4 pixels in 12 bytes a row are painted with
}

TEST(CmxtoolDumpJson, PensWithoutExactWidthsHaveNoWidthInPoints) {
    // A scale that is no number: the module leaves the exact widths out.
    fs::path folder = freshFolder("dump-no-exact");
    fs::path file = folder / "nan_scale.cmx";
    // The NaN is the writer's scale. JSON has no way to write such a value, so anything computed
    // from it must be left out of the document.
    CmxWriter w(Layout::Fixed, ByteOrder::Little, 0, std::nan(""));
    writeFile(file, generatedDrawingWith(w, 3));
    Outcome run = cmxtool({"dump", file.string()});
    Json j = Json::parse(run.out);
    ASSERT_FALSE(j["items"].empty()) << run.out;
    // The whole-number width stays, and only the two exact ones are missing: a reader can take the
    // absence of the keys as "not known" without testing for a special number.
    for (const Json& item : j["items"]) {
        EXPECT_TRUE(item["pen"].contains("width")) << item["pen"];
        EXPECT_FALSE(item["pen"].contains("widthPt")) << item["pen"];
        EXPECT_FALSE(item["pen"].contains("aspectWidthPt")) << item["pen"];
    }
}

TEST_P(CmxtoolDump, ShowsTheFilesLayerNamesAsUtf8) {
    auto [layout, order] = GetParam();
    const std::string longName = "Construction lines and their dimensions, kept apart";  // 51 bytes
    // Code page 1252 in one layout, UTF-8 in the other.
    const std::string highBytes =
        layout == Layout::Fixed ? "Ebauche \x96 r\xe9sum\xe9" : "Obere Ebene \xc3\xa4\xc3\xb6\xc3\xbc";
    const std::string shown =
        layout == Layout::Fixed ? "Ebauche \u2013 r\u00e9sum\u00e9" : "Obere Ebene \u00e4\u00f6\u00fc";
    fs::path folder = freshFolder("dump-layer-names-" + layoutOrderName(GetParam()));
    fs::path file = folder / "layers.cmx";
    writeFile(file, drawingWithNamedLayers(layout, order, {"Background", longName, highBytes}));

    Outcome run = cmxtool({"dump", file.string()});
    ASSERT_EQ(run.status, 0) << describe(run);
    Json j = Json::parse(run.out);
    ASSERT_EQ(j["layers"].size(), 3u) << run.out;
    EXPECT_EQ(j["layers"][0]["name"], "Background");
    EXPECT_EQ(j["layers"][1]["name"], longName.substr(0, 40)) << "the field holds 40 bytes";
    EXPECT_EQ(j["layers"][2]["name"], shown);
    ASSERT_EQ(j["items"].size(), 3u) << run.out;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(j["items"][i]["layer"], i) << "each rectangle in the layer before it";
    for (char c : run.out) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "JSON escapes what is not ASCII";
}

// The document's text, byte for byte, as cmxtool has written it for these
// samples (tests/data/dumps), from a file and from standard input; a page
// past the last is the last, with a note.
TEST(CmxtoolDumpJson, TheTextIsTheSameEveryTime) {
    struct Case {
        std::string sample;
        int page;
        std::string expected;  // under tests/data/dumps
    };
    std::vector<Case> cases;
    for (const char* name : {"circle_bezier", "groups_nested", "overlap_mixed", "pages_3_layers", "palette_cmyk_60",
                             "rectangle", "star5", "tri_rgb"})
        cases.push_back({name, 1, std::string(name) + ".json"});
    cases.push_back({"pages_3_layers", 2, "pages_3_layers.p2.json"});
    cases.push_back({"pages_3_layers", 3, "pages_3_layers.p3.json"});
    cases.push_back({"pages_3_layers", 9, "pages_3_layers.p3.json"});
    for (const Case& c : cases) {
        // Page and sample go into the trace because three of the cases use the same sample.
        SCOPED_TRACE(c.sample + " page " + std::to_string(c.page));
        const std::string file = kSamples + "/" + c.sample + ".cmx";
        const std::string expected = readFile(kSamples + "/dumps/" + c.expected);
        // A missing file would read as an empty text, and the failures that follow would then say
        // nothing about the real cause.
        ASSERT_FALSE(expected.empty());
        // The document does not name its source, so reading the same bytes from standard input
        // must give the same text to the last byte.
        for (bool fromStandardInput : {false, true}) {
            Outcome run = fromStandardInput ? cmxtool({"dump", "-", "--page", std::to_string(c.page)}, file)
                                            : cmxtool({"dump", file, "--page", std::to_string(c.page)});
            EXPECT_EQ(run.status, 0) << describe(run);
            EXPECT_EQ(run.out, expected);
            if (c.page == 9) {
                // The note starts with the name of the input, which differs between a file and
                // standard input; only the part common to both is looked for.
                EXPECT_NE(run.err.find("page 9 does not exist; using page 3"), std::string::npos) << run.err;
            } else {
                EXPECT_EQ(run.err, "");
            }
        }
    }
}

// The items added before the page failed are listed, the last of them (held
// until the page ended) with its rotation, beside the module's result.
TEST(CmxtoolDumpJson, AFailureAfterItemsStillListsEveryOne) {
    fs::path folder = freshFolder("dump-failed-part-way");
    fs::path file = folder / "part_way.cmx";
    writeFile(file, drawingFailingPartWay(Layout::Tagged));
    Outcome run = cmxtool({"dump", file.string()});
    EXPECT_EQ(run.status, 1) << describe(run);
    // Parsing throws on a document cut off in the middle, so this line also shows that the JSON is
    // properly closed although the page failed.
    Json j = Json::parse(run.out);
    EXPECT_LT(j["result"].get<int>(), 1);
    ASSERT_EQ(j["items"].size(), 2u) << run.out;
    EXPECT_FALSE(j["items"][0].contains("rotation"));
    EXPECT_EQ(j["items"][1]["rotation"], 30000000.0) << j["items"][1];
}

// dump holds neither the page's items nor the page's bytes: 250 times the
// objects take no more memory at their peak than a few megabytes of slack
// (held items would take some 600 bytes each, the page's bytes 16: 8 MB).
// The address sanitizer's allocator keeps freed memory for a while, so what
// the process holds says nothing there.
TEST(CmxtoolDumpMemory, ThePeakDoesNotFollowThePagesObjects) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers keep freed memory";
    fs::path folder = freshFolder("dump-memory");
    long peak[2] = {0, 0};
    const uint32_t counts[2] = {2000, 500000};
    fs::path files[2];
    // A started program's peak counts what this process held when it
    // started it: the drawings are written by a program of their own, so
    // that this one stays small.
    for (int i = 0; i < 2; ++i) {
        files[i] = folder / ("crowded" + std::to_string(counts[i]) + ".cmx");
        Outcome made = runProgram(ProgramRun{{MAKE_CROWDED_PATH, files[i].string(), std::to_string(counts[i])}, {}, {}});
        ASSERT_EQ(made.status, 0) << made.err;
    }
    for (int i = 0; i < 2; ++i) {
        Outcome run = runProgram(ProgramRun{{CMXTOOL_PATH, "dump", files[i].string()}, {}, "/dev/null"});
        ASSERT_EQ(run.status, 0) << describe(run);
        peak[i] = run.peakKilobytes;
    }
    EXPECT_LT(peak[1], peak[0] + 4 * 1024) << "peak KiB of " << counts[0] << " objects: " << peak[0];
}

TEST(CmxtoolDumpJson, AFailedPageStillListsWhatWasAddedAndItsResult) {
    fs::path folder = freshFolder("dump-failed");
    fs::path file = folder / "missing_table.cmx";
    writeFile(file, drawingWithAMissingTable());
    Outcome run = cmxtool({"dump", file.string()});
    EXPECT_EQ(run.status, 1) << describe(run);
    Json j = Json::parse(run.out);
    int result = j["result"];
    EXPECT_LT(result, 1);
    EXPECT_EQ(j["pages"], 1);
    EXPECT_EQ(j["page"], 1);
    // The layer came before the shape that failed.
    EXPECT_EQ(j["layers"].size(), 1u) << run.out;
    EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
    // Standard error and the document have to give the same result, whichever failure it is.
    EXPECT_NE(run.err.find("(result " + std::to_string(result) + ")"), std::string::npos) << run.err;
}

// ---- export --------------------------------------------------------------

class CmxtoolExport : public testing::Test {
protected:
    void SetUp() override {
        // The folder is named after the running test, so the tests of this class can share the
        // fixture and still run side by side.
        folder_ = freshFolder(std::string("export-") + testing::UnitTest::GetInstance()->current_test_info()->name());
        shapes_ = (folder_ / "shapes.cmx").string();
        writeFile(shapes_, generatedDrawing(Layout::Fixed, ByteOrder::Big, 5));
    }
    // Runs one export and returns the path it was told to write. It expects success with nothing
    // on either stream, so tests about notes or failures call cmxtool themselves. Its checks are
    // EXPECTs, so the path comes back after a failed run too and the caller's own ok() check has
    // to catch that. Exporting twice to one name replaces the file.
    fs::path exported(const std::string& file, const std::string& name, std::vector<std::string> extra = {}) {
        fs::path out = folder_ / name;
        std::vector<std::string> args = {"export", file, "-o", out.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        Outcome run = cmxtool(args);
        EXPECT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        return out;
    }
    fs::path folder_;
    // A small drawing made afresh for each test, for the cases in which any valid file will do.
    std::string shapes_;
};

// The files the export tests look at: each page of every sample.
struct ExportedPage {
    std::string file;
    int page;
};

std::vector<ExportedPage> everySamplePage() {
    std::vector<ExportedPage> pages;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kSamples))
        if (entry.path().extension() == ".cmx") files.push_back(entry.path());
    // A folder is listed in no particular order; sorting makes the order of the runs, and of any
    // failures, the same on every machine.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        Json info = Json::parse(cmxtool({"info", file.string(), "--json"}).out);
        // The number of pages is asked from info, so a sample added to the folder is covered
        // without a change here.
        for (int page = 1; page <= int(info["pages"]); ++page) pages.push_back({file.string(), page});
    }
    return pages;
}

TEST_F(CmxtoolExport, SvgAndPdfShowWhatThePngShows) {
    std::vector<ExportedPage> pages = everySamplePage();
    ASSERT_GE(pages.size(), 10u);
    pages.push_back({shapes_, 1});
    for (const ExportedPage& e : pages) {
        SCOPED_TRACE(e.file + " page " + std::to_string(e.page));
        const std::vector<std::string> options = {"-w", "300", "--page", std::to_string(e.page)};
        Picture png(exported(e.file, "picture.png", options));
        ASSERT_TRUE(png.ok());
        EXPECT_EQ(png.width(), 300);

        fs::path svg = exported(e.file, "picture.svg", options);
        // Well-formed, with a named group per layer of the page.
        XmlDocument document(readFile(svg));
        ASSERT_TRUE(document.ok()) << document.problem();
        Json dump = Json::parse(cmxtool({"dump", e.file, "--page", std::to_string(e.page)}).out);
        std::vector<std::string> names;
        for (const Json& layer : dump["layers"]) names.push_back(layer["name"]);
        EXPECT_EQ(layerLabels(document), names);

        fs::path fromSvg = folder_ / "from-svg.png";
        Outcome rsvg = runProgram({"rsvg-convert", "-o", fromSvg.string(), svg.string()});
        ASSERT_EQ(rsvg.status, 0) << describe(rsvg);
        Picture svgPicture(fromSvg);
        ASSERT_TRUE(svgPicture.ok());
        EXPECT_EQ(svgPicture.width(), png.width());
        EXPECT_EQ(svgPicture.height(), png.height());
        // Edges are smoothed a little differently by each renderer; a pixel
        // away, everything matches.
        EXPECT_LT(svgPicture.differingShare(png, 64), 0.02);
        EXPECT_LT(svgPicture.differingShare(png, 64, 1), 0.005);

        fs::path pdf = exported(e.file, "picture.pdf", options);
        Outcome poppler =
            runProgram({"pdftoppm", "-png", "-r", "96", "-singlefile", pdf.string(), (folder_ / "from-pdf").string()});
        ASSERT_EQ(poppler.status, 0) << describe(poppler);
        Picture pdfPicture(folder_ / "from-pdf.png");
        ASSERT_TRUE(pdfPicture.ok());
        EXPECT_NEAR(pdfPicture.width(), png.width(), 1);
        EXPECT_NEAR(pdfPicture.height(), png.height(), 1);
        if (pdfPicture.width() == png.width() && pdfPicture.height() == png.height()) {
            // Sixty abutting squares of contrasting colours: Cairo and
            // poppler smooth their shared edges differently, so that page is
            // held to the neighbourhood check alone.
            // poppler draws every line at least a pixel wide, where the PNG
            // paints a thinner outline at its coverage (as rsvg-convert
            // draws the SVG): on pages whose outlines are thinner than a
            // pixel at this size, those pixels differ too.
            Json info = Json::parse(cmxtool({"info", e.file, "--json", "--page", std::to_string(e.page)}).out);
            double pixelsPerPoint = 300.0 / (info["naturalSize"][0].get<double>() * 72.0 / 96.0);
            bool thin = false;
            for (const Json& item : dump["items"]) {
                if (item.contains("pen") && item["pen"].contains("widthPt") && item["pen"]["style"] != 5)
                    thin = thin || item["pen"]["widthPt"].get<double>() * pixelsPerPoint < 1.0;
            }
            if (fs::path(e.file).filename() != "palette_cmyk_60.cmx") {
                EXPECT_LT(pdfPicture.differingShare(png, 64), thin ? 0.03 : 0.02);
            }
            EXPECT_LT(pdfPicture.differingShare(png, 64, 1), thin ? 0.02 : 0.01);
        }
    }
}

TEST_F(CmxtoolExport, TheBackgroundIsTransparentUnlessToldOtherwise) {
    // A circle leaves the picture's corners empty.
    const std::string circle = kSamples + "/circle_bezier.cmx";
    // Alpha 0 stands for "no background" throughout the loop; the colour then has no meaning, and
    // only its absence is checked.
    struct Case {
        std::vector<std::string> option;
        std::string corner;
        int alpha;
    };
    const Case cases[] = {
        {{}, "#000000", 0},
        {{"-b", "none"}, "#000000", 0},
        {{"-b", "white"}, "#ffffff", 255},
        {{"-b", "#102030"}, "#102030", 255},
        {{"-b", "#fa0"}, "#ffaa00", 255},
        {{"--background", "Black"}, "#000000", 255},
    };
    for (const Case& c : cases) {
        std::vector<std::string> extra = {"-w", "100"};
        extra.insert(extra.end(), c.option.begin(), c.option.end());
        Picture p(exported(circle, "background.png", extra));
        ASSERT_TRUE(p.ok());
        // The very corner lies outside the circle, so it shows the background alone.
        Rgba corner = p.at(0, 0);
        EXPECT_EQ(corner.a, c.alpha) << c.corner;
        if (c.alpha) {
            EXPECT_EQ(hexOf(corner), c.corner);
        }
        EXPECT_EQ(p.hasAlpha(), c.alpha == 0);

        // The SVG has something behind the drawing only when asked to.
        XmlDocument svg(readFile(exported(circle, "background.svg", extra)));
        ASSERT_TRUE(svg.ok()) << svg.problem();
        // Only rectangles directly below the root are selected. Shapes of the drawing stand inside
        // the layers' groups, so they are not mistaken for the background.
        std::vector<xmlNodePtr> ground = svg.select("/svg:svg/svg:rect");
        ASSERT_EQ(ground.size(), c.alpha ? 1u : 0u) << c.corner;
        if (c.alpha) {
            EXPECT_EQ(attributeOf(ground[0], "fill"), c.corner);
        }
        // So has the PDF: its corner shows the ground, or the paper.
        fs::path pdf = exported(circle, "background.pdf", extra);
        Outcome poppler = runProgram(
            {"pdftoppm", "-png", "-r", "96", "-singlefile", pdf.string(), (folder_ / "background-pdf").string()});
        ASSERT_EQ(poppler.status, 0) << describe(poppler);
        Picture paper(folder_ / "background-pdf.png");
        ASSERT_TRUE(paper.ok());
        // A page without a background comes out white, because pdftoppm draws onto white paper.
        EXPECT_EQ(hexOf(paper.at(0, 0)), c.alpha ? c.corner : "#ffffff");
    }
}

// The share of one picture's glyph pixels with no glyph pixel of the other
// within `reach`.
double strayInk(const Picture& a, const Picture& b, int reach) {
    // A pixel counts as ink when it is more than half opaque and darker than middle grey. The pale
    // pixels at the edge of a smoothed glyph are thus left out, and so is any light background.
    auto ink = [](const Picture& p, int x, int y) {
        Rgba c = p.at(x, y);
        return c.a > 128 && (c.r + c.g + c.b) / 3 < 128;
    };
    long inked = 0, stray = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (!ink(a, x, y)) continue;
            ++inked;
            bool near = false;
            for (int dy = -reach; dy <= reach && !near; ++dy)
                for (int dx = -reach; dx <= reach && !near; ++dx) {
                    int u = x + dx, v = y + dy;
                    // The bounds are those of the second picture, so the two pictures need not be
                    // the same size.
                    near = u >= 0 && v >= 0 && u < b.width() && v < b.height() && ink(b, u, v);
                }
            if (!near) ++stray;
        }
    }
    // A picture without ink gives 1.0 and not 0, so a rendering in which the text is missing
    // altogether fails the limit instead of passing it.
    return inked ? double(stray) / double(inked) : 1.0;
}

TEST_F(CmxtoolExport, SvgTextHasTheDumpsCharactersAndStandsWhereThePngPutsIt) {
    const std::string typing = (folder_ / "typing.cmx").string();
    writeFile(typing, typingDrawing(Layout::Fixed, ByteOrder::Little));
    Json dump = Json::parse(cmxtool({"dump", typing}).out);
    const Json& items = dump["items"];
    // Two runs of the six letters of "Typing" and the four of "Turn", one item a character: 6 + 6
    // + 4 = 16.
    ASSERT_EQ(items.size(), 16u);

    fs::path svg = exported(typing, "typing.svg", {"-w", "400", "-b", "white"});
    XmlDocument document(readFile(svg));
    ASSERT_TRUE(document.ok()) << document.problem();
    std::vector<xmlNodePtr> texts = document.select("//svg:text");
    ASSERT_EQ(texts.size(), 6u);  // two straight runs, and the four turned characters alone
    std::string all;
    // Elements 0 and 1 are the straight runs and start at items 0 and 6. Elements 2 to 5 hold one
    // turned character each and belong to items 12 to 15.
    for (size_t t = 0; t < texts.size(); ++t) {
        // Each element starts with its first character's item.
        size_t first = t < 2 ? 6 * t : 12 + (t - 2);
        const Json& lead = items[first];
        SCOPED_TRACE(std::string(lead["text"]) + " at item " + std::to_string(first));
        all += textOf(texts[t]);
        std::string families = attributeOf(texts[t], "font-family");
        // Only the start is compared, because other families to fall back on may follow the
        // drawing's own.
        EXPECT_EQ(families.rfind("'" + std::string(lead["font"]["face"]) + "'", 0), 0u) << families;
        EXPECT_DOUBLE_EQ(std::stod(attributeOf(texts[t], "font-size")), double(lead["height"]));
        // The baseline: the position the drawing gave, lifted back by the
        // cell the module moved it down by ('T' has no descender).
        double baseline = double(lead["position"][1]) + double(lead["metrics"]["height"]);
        // The sign changes because y grows upwards in the dump and downwards in SVG.
        EXPECT_NEAR(std::stod(attributeOf(texts[t], "y")), -baseline, 1e-9);
        std::vector<xmlNodePtr> spans = document.select("svg:tspan", texts[t]);
        // A straight run is one element with a tspan for each character, each placed by its own x.
        // A turned character is an element by itself and carries the x directly.
        if (t < 2) {
            ASSERT_EQ(spans.size(), 6u);
            for (size_t j = 0; j < 6; ++j) {
                EXPECT_EQ(textOf(spans[j]), items[first + j]["text"]);
                // Compared without a tolerance: the number written to the SVG must read back as
                // the very double the dump gives.
                EXPECT_EQ(std::stod(attributeOf(spans[j], "x")), double(items[first + j]["position"][0]));
            }
        } else {
            EXPECT_EQ(std::stod(attributeOf(texts[t], "x")), double(lead["position"][0]));
        }
    }
    EXPECT_EQ(all, "TypingTypingTurn");

    Picture png(exported(typing, "typing.png", {"-w", "400", "-b", "white"}));
    fs::path fromSvg = folder_ / "typing-rsvg.png";
    Outcome rsvg = runProgram({"rsvg-convert", "-o", fromSvg.string(), svg.string()});
    ASSERT_EQ(rsvg.status, 0) << describe(rsvg);
    Picture rendered(fromSvg);
    ASSERT_TRUE(png.ok() && rendered.ok());
    ASSERT_EQ(rendered.width(), png.width());
    ASSERT_EQ(rendered.height(), png.height());
    // Every glyph's ink lies within two pixels of the other picture's.
    EXPECT_LT(strayInk(rendered, png, 2), 0.002);
    // Asked in both directions, since strayInk looks only from the first picture's ink. One call
    // finds ink the SVG has too much, this one finds ink it lacks.
    EXPECT_LT(strayInk(png, rendered, 2), 0.002);
}

TEST_F(CmxtoolExport, HostileLayerNamesGiveWellFormedSvg) {
    const std::vector<std::string> names = {"<a>&\"b\"'", "ctl\x01\x1f\x7f", "caf\xe9 \x80\x81",
                                            "\xc3\xa4\xef\xbf\xbf"};
    const std::string file = (folder_ / "hostile.cmx").string();
    writeFile(file, drawingWithNamedLayers(Layout::Tagged, ByteOrder::Little, names));
    XmlDocument svg(readFile(exported(file, "hostile.svg")));
    ASSERT_TRUE(svg.ok()) << svg.problem();
    Json dump = Json::parse(cmxtool({"dump", file}).out);
    // The dump's UTF-8 of each name, with what XML cannot carry replaced.
    std::vector<std::string> expected;
    for (const Json& layer : dump["layers"]) {
        std::string name = layer["name"], readable;
        for (char c : name) readable += uint8_t(c) < 0x20 ? std::string("\ufffd") : std::string(1, c);
        size_t nonCharacter = readable.find("\uffff");
        if (nonCharacter != std::string::npos) readable.replace(nonCharacter, 3, "\ufffd");
        expected.push_back(readable);
    }
    ASSERT_EQ(expected.size(), names.size());
    EXPECT_EQ(layerLabels(svg), expected);
}

// A PDF's title is the file's name as a viewer shows it on one line: the
// control characters a name may hold (escape sequences a terminal would
// obey, a bell, line breaks) are U+FFFD there, as in the SVG's title.
TEST_F(CmxtoolExport, APdfsTitleHoldsNoControlCharacters) {
    struct Case {
        std::string name;
        std::string title;
    } cases[] = {
        {"red \x1b[31mtext\x07.cmx", "red \ufffd[31mtext\ufffd.cmx"},
        {"two\nlines\ttab.cmx", "two\ufffdlines\ufffdtab.cmx"},
        {"del\x7f c1\xc2\x9b.cmx", "del\ufffd c1\ufffd.cmx"},
        {"caf\xc3\xa9.cmx", "caf\xc3\xa9.cmx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        fs::path input = folder_ / c.name;
        writeFile(input, generatedDrawing(Layout::Tagged, ByteOrder::Little, 3));
        fs::path pdf = exported(input.string(), "titled.pdf");
        Outcome info = runProgram({"pdfinfo", pdf.string()});
        ASSERT_EQ(info.status, 0) << describe(info);
        EXPECT_NE(info.out.find("Title:           " + c.title + "\n"), std::string::npos) << info.out;
    }
}

// With SOURCE_DATE_EPOCH set, as reproducible builds set it, a PDF says it
// was made then, and the same drawing gives the same bytes at any time; a
// value that is no count of seconds leaves the clock's time.
TEST_F(CmxtoolExport, SourceDateEpochDatesThePdf) {
    auto made = [&](const char* epoch, const char* name) {
        fs::path pdf = folder_ / name;
        Outcome run = runProgram({{CMXTOOL_PATH, "export", kThreePages, "--page", "all", "-o", pdf.string()},
                                  {{"SOURCE_DATE_EPOCH", epoch}},
                                  std::nullopt});
        EXPECT_EQ(run.status, 0) << describe(run);
        return pdf;
    };
    fs::path first = made("1700000000", "dated-1.pdf");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    fs::path second = made("1700000000", "dated-2.pdf");
    EXPECT_EQ(readFile(first), readFile(second));
    EXPECT_NE(readFile(first).find("/CreationDate (20231114221320Z)"), std::string::npos);
    Outcome info = runProgram({"pdfinfo", first.string()});
    EXPECT_NE(info.out.find("CreationDate:    Tue Nov 14 22:13:20 2023 UTC\n"), std::string::npos) << info.out;
    for (const char* bad : {"soon", "-5", "17e8"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(readFile(made(bad, "undated.pdf")).find("/CreationDate (2023"), std::string::npos);
    }
}

TEST_F(CmxtoolExport, APageListGoesToOnePdfOrToFilesNumberedByPage) {
    // One PDF page per page, each like that page's PNG; the numbered PNGs
    // are the very pictures of single pages.
    fs::path pdf = exported(kThreePages, "all.pdf", {"--page", "all"});
    Outcome info = runProgram({"pdfinfo", pdf.string()});
    ASSERT_EQ(info.status, 0) << describe(info);
    EXPECT_NE(info.out.find("Pages:           3\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Title:           pages_3_layers.cmx\n"), std::string::npos) << info.out;
    exported(kThreePages, "pages.png", {"--page", "all"});
    EXPECT_FALSE(fs::exists(folder_ / "pages.png"));
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        Picture png(exported(kThreePages, "single.png", {"--page", std::to_string(page)}));
        fs::path from = folder_ / ("from-pdf-" + std::to_string(page));
        Outcome poppler = runProgram({"pdftoppm", "-png", "-r", "96", "-singlefile", "-f", std::to_string(page), "-l",
                                      std::to_string(page), pdf.string(), from.string()});
        ASSERT_EQ(poppler.status, 0) << describe(poppler);
        Picture paper(from.string() + ".png");
        ASSERT_TRUE(png.ok() && paper.ok());
        ASSERT_NEAR(paper.width(), png.width(), 1);
        ASSERT_NEAR(paper.height(), png.height(), 1);
        if (paper.width() == png.width() && paper.height() == png.height()) {
            EXPECT_LT(paper.differingShare(png, 64), 0.02);
        }
        EXPECT_EQ(readFile(folder_ / ("pages-" + std::to_string(page) + ".png")), readFile(folder_ / "single.png"));
    }

    struct Case {
        std::string list;
        std::vector<int> written;  // numbered files; none: the file named
        int pdfPages;
    };
    const Case cases[] = {
        {"3,1", {3, 1}, 2}, {"2-", {2, 3}, 2}, {"1-2,2,1", {1, 2}, 2}, {"2-9", {2, 3}, 2}, {"2", {}, 1}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("--page " + c.list);
        fs::path folder = folder_ / ("list" + std::to_string(++n));
        fs::create_directories(folder);
        Outcome run = cmxtool({"export", kThreePages, "-o", (folder / "out.svg").string(), "--page", c.list});
        ASSERT_EQ(run.status, 0) << describe(run);
        std::set<std::string> made, expected;
        for (const auto& entry : fs::directory_iterator(folder)) made.insert(entry.path().filename().string());
        for (int page : c.written) expected.insert("out-" + std::to_string(page) + ".svg");
        if (c.written.empty()) expected.insert("out.svg");
        EXPECT_EQ(made, expected);
        fs::path listPdf = folder / "out.pdf";
        ASSERT_EQ(cmxtool({"export", kThreePages, "-o", listPdf.string(), "--page", c.list}).status, 0);
        EXPECT_NE(
            runProgram({"pdfinfo", listPdf.string()}).out.find("Pages:           " + std::to_string(c.pdfPages) + "\n"),
            std::string::npos);
    }

    // Several pages go to standard output as a PDF only.
    Outcome toStdout = cmxtool({"export", kThreePages, "-o", "-", "-f", "pdf", "--page", "all"});
    ASSERT_EQ(toStdout.status, 0) << describe(toStdout);
    writeFile(folder_ / "stdout.pdf", toStdout.out);
    EXPECT_NE(runProgram({"pdfinfo", (folder_ / "stdout.pdf").string()}).out.find("Pages:           3\n"),
              std::string::npos);
    for (const char* format : {"png", "svg"}) {
        Outcome refused = cmxtool({"export", kThreePages, "-o", "-", "-f", format, "--page", "1-2"});
        EXPECT_EQ(refused.status, 2) << format;
        EXPECT_EQ(refused.out, "") << format;
    }
    // A list that names no page of the file is a failed file.
    Outcome none = cmxtool({"export", kThreePages, "-o", (folder_ / "none.png").string(), "--page", "4-"});
    EXPECT_EQ(none.status, 1) << describe(none);
    EXPECT_NE(none.err.find("it has 3 pages"), std::string::npos) << none.err;
    EXPECT_FALSE(fs::exists(folder_ / "none-4.png"));
}

// A PDF of every page draws each page once, and a file per page too: through
// the module's page index, and through fltInfo with a module that has no
// index, the same PDF. A counting module stands in for a copied cmxtool's.
TEST(CmxtoolPages, EveryPageOfAnExportIsDrawnOnce) {
    constexpr int kPages = 6;
    const fs::path base = freshFolder("drawn-once");
    writeFile(base / "pages.cmx", generatedDrawing(Layout::Fixed, ByteOrder::Little, 5, kPages));
    Outcome plain =
        cmxtool({"export", (base / "pages.cmx").string(), "--page", "all", "-o", (base / "plain.pdf").string()});
    ASSERT_EQ(plain.status, 0) << describe(plain);
    struct Case {
        const char* module;
        const char* format;
        const char* counted;
    };
    const std::string each = std::to_string(kPages);
    const std::vector<Case> cases = {
        {CMX_COUNTING_MODULE, "pdf", "scans 1 info 0 indexed "},
        {CMX_COUNTING_MODULE, "svg", "scans 1 info 0 indexed "},
        {CMX_COUNTING_MODULE_OLD, "pdf", "scans 0 info "},
        {CMX_COUNTING_MODULE_OLD, "svg", "scans 0 info "},
    };
    for (const Case& c : cases) {
        const bool indexed = std::string(c.counted).find("indexed ") != std::string::npos;
        SCOPED_TRACE(std::string(indexed ? "indexed " : "without an index ") + c.format);
        ProgramCopy copy(CMXTOOL_PATH, true);
        ASSERT_FALSE(copy.lib().empty());
        fs::remove(copy.lib() / "libcmxfilter.so.0");
        fs::copy_file(c.module, copy.lib() / "libcmxfilter.so.0");
        const fs::path counts = base / "counts";
        fs::remove(counts);
        const fs::path out = base / (std::string(indexed ? "indexed" : "old") + "." + c.format);
        Outcome run =
            runProgram({{copy.program(), "export", (base / "pages.cmx").string(), "--page", "all", "-o", out.string()},
                        {{"CMXTOOL_CHECK_BLOCKS", "1"}, {"CMX_COUNT_CALLS", counts.string()}},
                        std::nullopt});
        ASSERT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(readFile(counts), std::string(c.counted) + each + (indexed ? "\n" : " indexed 0\n"));
        if (std::string(c.format) == "pdf") {
            // The same bytes but for the time the file was made.
            auto undated = [](std::string pdf) {
                size_t at = pdf.find("/CreationDate (");
                if (at != std::string::npos) pdf.erase(at, pdf.find(')', at) - at);
                return pdf;
            };
            EXPECT_EQ(undated(readFile(out)), undated(readFile(base / "plain.pdf")));
        } else {
            for (int page = 1; page <= kPages; ++page)
                EXPECT_TRUE(fs::exists(
                    base / (std::string(indexed ? "indexed" : "old") + "-" + std::to_string(page) + ".svg")));
        }
    }
}

TEST(CmxtoolUsage, PageListsThatAreNoListsExitWithTwo) {
    fs::path folder = freshFolder("no-page-list");
    // Near misses of real lists: a page 0, empty parts, a range that runs backwards, a number too
    // large for 32 bits. "ALL" shows that the word is taken in lower case only, while format names
    // are accepted in either case.
    for (const std::string list : {"0", "", " ", "1,,2", "3-1", "a", "1-2-3", "-", "-2", "1.5", "+1", "99999999999",
                                   ",1", "1,", "all,1", "ALL", "1 2"}) {
        for (const std::string command : {"export", "convert"}) {
            fs::path out = folder / (command == "export" ? "out.png" : "out");
            Outcome run = cmxtool({command, kThreePages, "-o", out.string(), "--page", list});
            EXPECT_EQ(run.status, 2) << command << " --page '" << list << "'\n" << describe(run);
            EXPECT_NE(run.err.find("not a page, a page list"), std::string::npos) << list << run.err;
            // Nothing was created, which for convert includes its output folder.
            EXPECT_TRUE(fs::is_empty(folder)) << list;
        }
    }
}

TEST_F(CmxtoolExport, TheFormatComesFromTheOptionOrElseTheExtension) {
    // `start` is how a file of the format begins, so the test looks at the content and not at the
    // name: an XML declaration, %PDF, or the first four bytes of the PNG signature.
    struct Case {
        std::string output;
        std::vector<std::string> option;
        std::string start;
    };
    const Case cases[] = {
        {"a.svg", {}, "<?xml"},
        {"b.PDF", {}, "%PDF"},
        {"c.png", {}, "\x89PNG"},
        {"d", {"-f", "svg"}, "<?xml"},
        {"e.out", {"--format", "PDF"}, "%PDF"},
    };
    for (const Case& c : cases) {
        // The names with capitals, with no extension and with an unknown one show when the option
        // is needed: "d" and "e.out" are accepted because -f is there.
        fs::path out = exported(shapes_, c.output, c.option);
        EXPECT_EQ(readFile(out).rfind(c.start, 0), 0u) << c.output;
    }
}

TEST_F(CmxtoolExport, StandardOutputCarriesThePictureAlone) {
    for (const auto& [format, start] :
         {std::pair<std::string, std::string>{"svg", "<?xml"}, {"pdf", "%PDF"}, {"png", "\x89PNG"}}) {
        Outcome run = cmxtool({"export", shapes_, "-o", "-", "-f", format});
        EXPECT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out.rfind(start, 0), 0u) << format;
    }
    // Without a format, standard output gets a PNG.
    Outcome png = cmxtool({"export", shapes_, "-o", "-", "-w", "40"});
    Picture p(png.out, 0);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.width(), 40);
}

// -z on an SVG or PDF page scales the drawing's extent in points, exactly
// and past the limits of a picture of pixels; export, convert and a PDF of
// a page list alike.
TEST_F(CmxtoolExport, AZoomScalesTheVectorPageInPoints) {
    struct Case {
        int32_t width, height;  // of one unpainted rectangle, in units of 1/200 pt
        const char* zoom;
    };
    for (const Case& c : {Case{818, 600, "2.5"}, Case{2000000, 2000000, "2.5"}, Case{64000, 2000000, "0.3"}}) {
        const std::string drawing = writeTempFile(unpaintedRectangle(c.width, c.height), "zoomed.cmx");
        const double zoom = std::stod(c.zoom);
        SCOPED_TRACE(std::string("-z ") + c.zoom + " of " + std::to_string(c.width / 200.0) + " x " +
                     std::to_string(c.height / 200.0) + " pt");
        const fs::path converted = folder_ / "zoomed-convert";
        ASSERT_EQ(cmxtool({"convert", drawing, "-o", converted.string(), "-f", "svg", "-z", c.zoom, "-q"}).status, 0);
        const std::pair<std::string, std::string> documents[] = {
            {"svg", cmxtool({"export", drawing, "-o", "-", "-f", "svg", "-z", c.zoom}).out},
            {"pdf", cmxtool({"export", drawing, "-o", "-", "-f", "pdf", "-z", c.zoom}).out},
            {"pdf of a page list",
             cmxtool({"export", drawing, "-o", "-", "-f", "pdf", "-z", c.zoom, "--page", "all"}).out},
            {"convert's svg", readFile(converted / (fs::path(drawing).stem().string() + ".svg"))},
        };
        for (const auto& [what, document] : documents) {
            auto [w, h] = vectorPageSize(document);
            EXPECT_NEAR(w, c.width / 200.0 * zoom, 0.01) << what;
            EXPECT_NEAR(h, c.height / 200.0 * zoom, 0.01) << what;
        }
    }
}

TEST_F(CmxtoolExport, APageBeyondTheLastIsSaidAndTheLastIsUsed) {
    fs::path out = folder_ / "page.png";
    Outcome run = cmxtool({"export", kThreePages, "--page", "9", "-o", out.string()});
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.err, "cmxtool: " + kThreePages + ": page 9 does not exist; using page 3\n");
    Picture last(out);
    Picture third(exported(kThreePages, "third.png", {"--page", "3"}));
    // A tolerance of 0 and a share of practically zero: the picture must be page 3 exactly.
    EXPECT_LT(last.differingShare(third, 0), 1e-9);
}

TEST_F(CmxtoolExport, AnOutputThatCannotBeWrittenIsAFailure) {
    // export does not create a missing folder; convert, whose output is a folder, does.
    Outcome run = cmxtool({"export", shapes_, "-o", (folder_ / "no-such-folder" / "x.png").string()});
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(linesOf(run.err).size(), 1u) << run.err;
    EXPECT_EQ(run.err.rfind("cmxtool: " + shapes_ + ": cannot write ", 0), 0u) << run.err;
}

// ---- convert -------------------------------------------------------------

// A progress line of convert writing to a log: the second it was written
// in, the files done, of how many, and how many failed.
struct ProgressLine {
    // All four are zero to start with, and progressLine returns such an object only after every
    // one has been read.
    long second = 0, done = 0, total = 0, failed = 0;
};

std::optional<ProgressLine> progressLine(const std::string& line) {
    ProgressLine p;
    int used = 0;
    if (std::sscanf(line.c_str(), "cmxtool: %ld s: %ld of %ld files, %ld failed (last %n", &p.second, &p.done, &p.total,
                    &p.failed, &used) != 4 ||
        used == 0 || line.back() != ')')
        return std::nullopt;
    return p;
}

// How many progress lines appear depends on the speed of the machine. Tests that count lines or
// look at them by index take these out first.
std::vector<std::string> withoutProgress(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& line : lines)
        if (!progressLine(line)) kept.push_back(line);
    return kept;
}

// A folder of generated drawings in every layout and byte order, with the
// broken files among them; answers the names of the good ones.
// Every command that writes PNG takes the zlib level: the file changes with
// it, the pixels never; without the option the level is 2.
TEST(CmxtoolPng, TheCompressionLevelChangesTheFileNotThePixels) {
    fs::path folder = freshFolder("png-levels");
    fs::create_directories(folder / "in");
    fs::copy_file(kOverlap, folder / "in" / "overlap.cmx");
    const std::string input = (folder / "in" / "overlap.cmx").string();
    // The file one command writes at the level given (none: the default).
    auto written = [&](const std::string& command, const std::string& level) {
        // The level is part of the name, so the files of one command stand side by side for the
        // comparisons. For convert the path is a folder, which gets no extension, and the picture
        // lies inside it under the input's name.
        fs::path out = folder / (command + level + (command == "convert" ? "" : ".png"));
        std::vector<std::string> args = {command, input, "-w", "300", "-o", out.string()};
        if (command == "convert") args = {command, input, "-o", out.string(), "-w", "300"};
        if (!level.empty()) args.insert(args.end(), {"--compression", level});
        Outcome run = cmxtool(args);
        EXPECT_EQ(run.status, 0) << describe(run);
        return command == "convert" ? out / "overlap.png" : out;
    };
    for (const std::string command : {"render", "export", "convert"}) {
        SCOPED_TRACE(command);
        fs::path stored = written(command, "0"), fastest = written(command, "1"), smallest = written(command, "9");
        // The default is compared with level 2 byte by byte, so a change of the default shows up
        // here.
        EXPECT_EQ(readFile(written(command, "")), readFile(written(command, "2")));
        // Level 0 stores the pixels without compressing them and must give the largest file.
        // Between levels 1 and 9 equal sizes are allowed, but the bytes have to differ, which
        // shows that the level reached the compressor.
        EXPECT_GT(fs::file_size(stored), fs::file_size(fastest));
        EXPECT_GE(fs::file_size(fastest), fs::file_size(smallest));
        EXPECT_NE(readFile(fastest), readFile(smallest));
        // Any of the files would do as the reference; the one stored at level 0 is used.
        Picture reference(stored);
        ASSERT_TRUE(reference.ok());
        for (const fs::path& other : {fastest, smallest}) {
            Picture p(other);
            ASSERT_TRUE(p.ok());
            ASSERT_EQ(p.width(), reference.width());
            ASSERT_EQ(p.height(), reference.height());
            EXPECT_EQ(p.hasAlpha(), reference.hasAlpha());
            EXPECT_EQ(p.differingShare(reference, 0), 0.0) << other;
        }
    }
}

// A picture is painted in bands and its PNG deflated in pieces on the threads
// -j gives: the files are the same bytes on one thread as on several, for
// each command and kind of ground.
TEST(CmxtoolBands, EveryOutputIsTheSameBytesOnAnyNumberOfThreads) {
    fs::path folder = freshFolder("threads-bytes");
    struct Case {
        std::string name;
        std::vector<std::string> args;  // the output's extension follows
        std::string extension;
    };
    const Case cases[] = {
        {"export, transparent", {"export", "-w", "1500"}, ".png"},
        {"export, white", {"export", "-w", "1500", "-b", "white"}, ".png"},
        {"export, half-transparent, level 9", {"export", "-H", "1100", "-b", "#33669980", "--compression", "9"}, ".png"},
        {"export, WebP", {"export", "-w", "700"}, ".webp"},
        {"render", {"render", "-w", "1500"}, ".png"},
    };
    const std::string files[] = {kOverlap, kThreePages, kSamples + "/star5.cmx", kSamples + "/palette_cmyk_60.cmx"};
    for (const Case& c : cases) {
        for (const std::string& file : files) {
            SCOPED_TRACE(c.name + ", " + fs::path(file).filename().string());
            std::string one;
            for (const char* jobs : {"1", "3", "15"}) {
                fs::path out = folder / (fs::path(file).stem().string() + "-" + jobs + c.extension);
                std::vector<std::string> args = c.args;
                args.insert(args.begin() + 1, file);
                args.insert(args.end(), {"-o", out.string(), "-j", jobs});
                Outcome run = cmxtool(args);
                ASSERT_EQ(run.status, 0) << describe(run);
                std::string bytes = readFile(out);
                ASSERT_FALSE(bytes.empty());
                if (one.empty()) {
                    one = bytes;
                } else {
                    EXPECT_TRUE(bytes == one) << "-j " << jobs << " differs from -j 1";
                }
            }
        }
    }
    // convert: every file of the folder, its threads shared between the files
    // and their bands.
    std::map<std::string, std::string> first;
    for (const char* jobs : {"1", "15"}) {
        SCOPED_TRACE(std::string("convert -j ") + jobs);
        fs::path out = folder / (std::string("convert-") + jobs);
        Outcome run = cmxtool({"convert", kSamples, "-o", out.string(), "-w", "1200", "-b", "white", "-j", jobs});
        ASSERT_EQ(run.status, 0) << describe(run);
        std::map<std::string, std::string> made;
        for (const auto& entry : fs::directory_iterator(out)) made[entry.path().filename().string()] = readFile(entry);
        ASSERT_GE(made.size(), 8u);
        if (first.empty()) {
            first = made;
        } else {
            EXPECT_TRUE(made == first);
        }
    }
}

// The header's size of a PNG, and the rows its stream inflates to (-1 when
// the stream is not whole or its checksum is wrong).
struct PngRows {
    uint32_t width = 0, height = 0;
    long long inflated = -1;
};

PngRows pngRows(const std::string& png) {
    PngRows rows;
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
    };
    if (png.size() < 33) return rows;
    rows.width = u32(16);
    rows.height = u32(20);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return rows;
    std::vector<unsigned char> out(1 << 20);
    long long total = 0;
    int code = Z_OK;
    for (size_t at = 8; at + 12 <= png.size() && code == Z_OK;) {
        const uint32_t length = u32(at);
        if (png.compare(at + 4, 4, "IDAT") == 0 && at + 12 + length <= png.size()) {
            z.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(png.data() + at + 8));
            z.avail_in = length;
            while (z.avail_in > 0 && code == Z_OK) {
                z.next_out = out.data();
                z.avail_out = uInt(out.size());
                code = inflate(&z, Z_NO_FLUSH);
                total += (long long)(out.size() - z.avail_out);
            }
        }
        at += 12 + size_t(length);
    }
    inflateEnd(&z);
    if (code == Z_STREAM_END) rows.inflated = total;
    return rows;
}

// A PNG of the vector path is painted band by band, in tiles across when it
// is wider than a Cairo surface, so it is made at any size asked; pictures
// held in memory keep to what a surface holds, made smaller and said so.
TEST(CmxtoolPng, APngWiderThanASurfaceIsWrittenAndPicturesHeldInMemoryShrink) {
    fs::path folder = freshFolder("wide-png");
    writeFile(folder / "row.cmx", crowdedDrawing(100));
    const std::string input = (folder / "row.cmx").string();
    for (const char* ground : {"white", "none"}) {
        SCOPED_TRACE(ground);
        const fs::path out = folder / (std::string(ground) + ".png");
        Outcome run = cmxtool({"export", input, "-w", "40000", "-b", ground, "-o", out.string()});
        ASSERT_EQ(run.status, 0) << describe(run);
        PngRows rows = pngRows(readFile(out));
        EXPECT_EQ(rows.width, 40000u);
        ASSERT_GT(rows.height, 100u);
        ASSERT_LT(rows.height, 2000u);
        const long long channels = std::string(ground) == "white" ? 3 : 4;
        EXPECT_EQ(rows.inflated, (long long)rows.height * (1 + channels * 40000));
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"render", input, "-w", "40000", "-o", (folder / "r.png").string()},
          std::vector<std::string>{"export", input, "-w", "40000", "-o", (folder / "e.jpg").string()}}) {
        SCOPED_TRACE(args[0] + " " + args.back());
        Outcome run = cmxtool(args);
        EXPECT_EQ(run.status, 0) << describe(run);
        EXPECT_NE(run.err.find("pixels, more than a picture may have"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("; making it 32767 x "), std::string::npos) << run.err;
    }
    EXPECT_EQ(Picture(folder / "r.png").width(), 32767);
}

std::vector<std::string> fillFolder(const fs::path& folder, int drawings) {
    std::vector<std::string> good;
    auto layouts = allLayoutsAndOrders();
    for (int i = 0; i < drawings; ++i) {
        auto [layout, order] = layouts[size_t(i) % layouts.size()];
        std::string name = "drawing" + std::to_string(i);
        // Any case of the extension is taken.
        writeFile(folder / (name + (i % 7 == 0 ? ".CMX" : ".cmx")),
                  generatedDrawing(layout, order, unsigned(i), 1 + i % 3));
        good.push_back(name);
    }
    for (const BrokenFile& b : brokenFiles()) writeFile(folder / (std::string(b.name) + ".cmx"), b.bytes);
    writeFile(folder / "notes.txt", std::string("not a drawing, and not taken"));
    return good;
}

TEST(CmxtoolConvert, ConvertsEveryGoodFileAndNamesEachBrokenOne) {
    fs::path base = freshFolder("convert-many");
    fs::path in = base / "in";
    fs::create_directories(in / "sub");
    std::vector<std::string> good = fillFolder(in, 300);
    writeFile(in / "sub" / "deeper.cmx", generatedDrawing(Layout::Tagged, ByteOrder::Big, 1));

    std::vector<fs::path> outputs;
    for (const char* jobs : {"4", "1"}) {
        fs::path out = base / (std::string("out-") + jobs);
        Outcome run = cmxtool({"convert", in.string(), "-o", out.string(), "-j", jobs});
        SCOPED_TRACE(std::string("-j ") + jobs);
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_EQ(run.out, "");

        std::vector<std::string> lines = withoutProgress(linesOf(run.err));
        std::set<std::string> said(lines.begin(), lines.end());
        for (const BrokenFile& b : brokenFiles()) {
            std::string line = "cmxtool: " + (in / (std::string(b.name) + ".cmx")).string() + ": " + b.told();
            EXPECT_TRUE(said.count(line)) << line << "\n" << run.err;
            EXPECT_FALSE(fs::exists(out / (std::string(b.name) + ".png")));
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "cmxtool: converted 300, failed " + std::to_string(brokenFiles().size()));
        // Each broken file is told as it fails; the summary groups them by
        // reason and counts the subfolder left out, and nothing else is said.
        std::set<std::string> reasons;
        for (const BrokenFile& b : brokenFiles()) reasons.insert(b.message);
        EXPECT_EQ(lines.size(), brokenFiles().size() + reasons.size() + 2) << run.err;
        EXPECT_TRUE(said.count("cmxtool: 1 folder skipped: use -r")) << run.err;

        for (const std::string& name : good) {
            Picture p(out / (name + ".png"));
            EXPECT_TRUE(p.ok()) << name;
        }
        EXPECT_FALSE(fs::exists(out / "notes.png"));
        EXPECT_FALSE(fs::exists(out / "sub"));  // not without --recursive
        outputs.push_back(out);
    }

    // Files converted side by side come out exactly as those converted one by one.
    for (const std::string& name : good)
        EXPECT_EQ(readFile(outputs[0] / (name + ".png")), readFile(outputs[1] / (name + ".png"))) << name;
}

TEST(CmxtoolConvert, RecursiveKeepsSubfoldersAndNamesNeverCollide) {
    fs::path base = freshFolder("convert-recursive");
    fs::path in = base / "in";
    fs::create_directories(in / "a" / "b");
    writeFile(in / "top.cmx", generatedDrawing(Layout::Fixed, ByteOrder::Little, 1));
    writeFile(in / "a" / "b" / "deep.cmx", generatedDrawing(Layout::Tagged, ByteOrder::Little, 2));
    fs::path other = base / "other";
    fs::create_directories(other);
    writeFile(other / "top.cmx", generatedDrawing(Layout::Fixed, ByteOrder::Big, 3));

    fs::path out = base / "out";
    Outcome run =
        cmxtool({"convert", in.string(), (other / "top.cmx").string(), "-o", out.string(), "-r", "-f", "svg"});
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_TRUE(fs::exists(out / "top.svg"));
    EXPECT_TRUE(fs::exists(out / "a" / "b" / "deep.svg"));
    EXPECT_TRUE(fs::exists(out / "top-2.svg"));
    EXPECT_NE(run.err.find("written as " + (out / "top-2.svg").string()), std::string::npos) << run.err;
    EXPECT_EQ(linesOf(run.err).back(), "cmxtool: converted 3, failed 0");
}

TEST(CmxtoolConvert, APageListGoesToEachFile) {
    fs::path base = freshFolder("convert-pages");
    fs::path one = base / "one.cmx";
    writeFile(one, generatedDrawing(Layout::Fixed, ByteOrder::Little, 4));
    for (const char* format : {"png", "svg", "pdf"}) {
        SCOPED_TRACE(format);
        fs::path out = base / format;
        Outcome run =
            cmxtool({"convert", kThreePages, one.string(), "-o", out.string(), "-f", format, "--page", "all"});
        EXPECT_EQ(run.status, 0) << describe(run);
        std::set<std::string> made, expected;
        for (const auto& entry : fs::directory_iterator(out)) made.insert(entry.path().filename().string());
        std::string extension = std::string(".") + format;
        if (std::string(format) == "pdf") {
            expected = {"pages_3_layers.pdf", "one.pdf"};
            Outcome info = runProgram({"pdfinfo", (out / "pages_3_layers.pdf").string()});
            EXPECT_NE(info.out.find("Pages:           3\n"), std::string::npos) << info.out;
        } else {
            expected = {"pages_3_layers-1" + extension, "pages_3_layers-2" + extension, "pages_3_layers-3" + extension,
                        "one-1" + extension};
        }
        EXPECT_EQ(made, expected);
    }
}

TEST(CmxtoolConvert, AMissingInputIsAFailedFile) {
    fs::path base = freshFolder("convert-missing");
    fs::path missing = base / "missing.cmx";
    Outcome run = cmxtool({"convert", kRectangle, missing.string(), "-o", (base / "out").string(), "-f", "pdf"});
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_TRUE(fs::exists(base / "out" / "rectangle.pdf"));
    std::vector<std::string> lines = withoutProgress(linesOf(run.err));
    // The failure when it happens, the summary by reason, and the totals. The good file before it
    // leaves no line.
    ASSERT_EQ(lines.size(), 3u) << run.err;
    const std::string reason = "cannot open file: No such file or directory (result -14)";
    EXPECT_EQ(lines[0], "cmxtool: " + missing.string() + ": " + reason);
    EXPECT_EQ(lines[1], "cmxtool: failed (1): " + reason + ": " + missing.string());
    EXPECT_EQ(lines[2], "cmxtool: converted 1, failed 1");
}

// ---- convert for logs, resumed batches and loaded machines ---------------

// Writing to a pipe, convert tells each failure as it happens, a progress
// line at most once a second (each says the second it was written in), and
// at the end the failures grouped by reason, the most frequent first.
TEST(CmxtoolConvert, ALogGetsALineASecondEachFailureAtOnceAndASummaryByReason) {
    fs::path base = freshFolder("convert-log");
    fs::path in = base / "in";
    fs::create_directories(in);
    const int kBroken = 5;
    std::vector<std::string> good;
    for (int i = 0; i < 500 - 4 * kBroken; ++i) {
        std::string name = "drawing" + std::to_string(1000 + i);
        writeFile(in / (name + ".cmx"), generatedDrawing(Layout::Tagged, ByteOrder::Little, unsigned(i)));
        good.push_back(name);
    }
    std::map<std::string, std::vector<std::string>> brokenByReason;
    for (const BrokenFile& b : brokenFiles()) {
        for (int k = 0; k < kBroken; ++k) {
            fs::path file = in / (std::string(b.name) + "-" + std::to_string(k) + ".cmx");
            writeFile(file, b.bytes);
            std::string reason = b.told();
            brokenByReason[reason].push_back(file.string());
        }
    }
    fs::path out = base / "out";
    fs::path report = base / "report.json";
    Outcome run = cmxtool({"convert", in.string(), "-o", out.string(), "-j", "4", "--report", report.string()});
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.out, "");

    std::vector<std::string> lines = linesOf(run.err);
    std::vector<ProgressLine> progress;
    std::vector<std::string> told;
    size_t summary = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (std::optional<ProgressLine> p = progressLine(lines[i])) {
            EXPECT_LT(i, summary) << "no progress after the summary";
            progress.push_back(*p);
        } else if (lines[i].rfind("cmxtool: failed (", 0) == 0 && summary == lines.size()) {
            summary = i;
        } else if (summary == lines.size()) {
            told.push_back(lines[i]);
        }
    }
    ASSERT_FALSE(progress.empty()) << run.err;
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].total, 500);
        EXPECT_LE(progress[i].failed, progress[i].done);
        if (i == 0) continue;
        // A second apart at least: each line was written in a later second.
        EXPECT_GT(progress[i].second, progress[i - 1].second) << run.err;
        EXPECT_GT(progress[i].done, progress[i - 1].done);
    }
    EXPECT_LE(long(progress.size()), progress.back().second + 1);

    // Every broken file was told once, on a line of its own, before the summary.
    std::set<std::string> expected;
    for (const auto& [reason, files] : brokenByReason)
        for (const std::string& file : files) expected.insert("cmxtool: " + file + ": " + reason);
    EXPECT_EQ(std::set<std::string>(told.begin(), told.end()), expected);
    EXPECT_EQ(told.size(), expected.size());

    // The summary: a reason for each kind of broken file, of kBroken files
    // each (in the order their first files come), then the totals.
    std::vector<std::string> tail(lines.begin() + long(std::min(summary, lines.size())), lines.end());
    std::vector<std::pair<std::string, std::string>> firstFiles;  // first file, reason
    for (auto& [reason, files] : brokenByReason) {
        std::sort(files.begin(), files.end());
        firstFiles.push_back({files[0], reason});
    }
    std::sort(firstFiles.begin(), firstFiles.end());
    std::vector<std::string> wanted;
    for (const auto& [first, reason] : firstFiles) {
        const std::vector<std::string>& files = brokenByReason[reason];
        wanted.push_back("cmxtool: failed (" + std::to_string(kBroken) + "): " + reason + ": " + files[0] + ", " +
                         files[1] + ", " + files[2] + " and " + std::to_string(kBroken - 3) + " more");
    }
    wanted.push_back("cmxtool: converted 480, failed 20");
    EXPECT_EQ(tail, wanted) << run.err;

    // The report lists every file with its outcome.
    Json listed = Json::parse(readFile(report));
    EXPECT_EQ(listed["converted"], 480);
    EXPECT_EQ(listed["failed"], 20);
    ASSERT_EQ(listed["files"].size(), 500u);
    std::map<std::string, std::string> outcomes;
    for (const Json& f : listed["files"]) outcomes[f["input"]] = f["outcome"];
    for (const std::string& name : good) EXPECT_EQ(outcomes[(in / (name + ".cmx")).string()], "converted") << name;
    for (const auto& [reason, files] : brokenByReason)
        for (const std::string& file : files) EXPECT_EQ(outcomes[file], "failed") << file;

    // Quiet: nothing but the failures, no progress, no summary.
    Outcome quiet = cmxtool({"convert", in.string(), "-o", (base / "quiet").string(), "-q"});
    EXPECT_EQ(quiet.status, 1);
    std::vector<std::string> quietLines = linesOf(quiet.err);
    for (const std::string& line : quietLines) EXPECT_FALSE(progressLine(line)) << line;
    EXPECT_EQ(std::set<std::string>(quietLines.begin(), quietLines.end()), expected) << quiet.err;
    EXPECT_EQ(quietLines.size(), expected.size()) << quiet.err;

    // Resuming: only what is missing is converted; what is there stays the
    // very file it was (an output written again would be a new file).
    std::vector<std::string> removed(good.begin(), good.begin() + 7);
    for (const std::string& name : removed) fs::remove(out / (name + ".png"));
    std::map<std::string, ino_t> before;
    for (const std::string& name : good) {
        struct stat st;
        if (::stat((out / (name + ".png")).c_str(), &st) == 0) before[name] = st.st_ino;
    }
    ASSERT_EQ(before.size(), good.size() - removed.size());
    Outcome resumed = cmxtool({"convert", in.string(), "-o", out.string(), "--skip-existing"});
    EXPECT_EQ(resumed.status, 1) << describe(resumed);
    EXPECT_EQ(linesOf(resumed.err).back(), "cmxtool: converted 7, failed 20, skipped 473 (already there)");
    for (const std::string& name : good) {
        struct stat st;
        ASSERT_EQ(::stat((out / (name + ".png")).c_str(), &st), 0) << name;
        if (before.count(name)) {
            EXPECT_EQ(st.st_ino, before[name]) << name << " was written again";
        }
    }
}

// With a page list, each page's file is kept on its own when it is there:
// a missing page is written, the others are left as they were, and a file
// whose pages are all there is skipped.
TEST(CmxtoolConvert, SkipExistingKeepsEachPagesFileOfAPageList) {
    fs::path base = freshFolder("convert-skip-pages");
    fs::path in = base / "in";
    fs::path out = base / "out";
    fs::create_directories(in);
    fs::copy_file(kThreePages, in / "three.cmx");
    const std::vector<std::string> convert = {"convert", in.string(), "-o", out.string(), "--page", "all"};
    Outcome first = cmxtool(convert);
    ASSERT_EQ(first.status, 0) << describe(first);
    auto inode = [&](int page) {
        struct stat st;
        return ::stat((out / ("three-" + std::to_string(page) + ".png")).c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    ino_t one = inode(1), three = inode(3);
    ASSERT_NE(one, ino_t(0));
    ASSERT_NE(three, ino_t(0));
    fs::remove(out / "three-2.png");
    std::vector<std::string> resume = convert;
    resume.push_back("--skip-existing");

    Outcome second = cmxtool(resume);
    EXPECT_EQ(second.status, 0) << describe(second);
    EXPECT_EQ(linesOf(second.err).back(), "cmxtool: converted 1, failed 0") << describe(second);
    EXPECT_NE(inode(2), ino_t(0)) << "the missing page was not written";
    EXPECT_EQ(inode(1), one) << "page 1 was written again";
    EXPECT_EQ(inode(3), three) << "page 3 was written again";
    EXPECT_FALSE(fs::exists(out / "three.png"));

    Outcome third = cmxtool(resume);
    EXPECT_EQ(third.status, 0) << describe(third);
    EXPECT_EQ(linesOf(third.err).back(), "cmxtool: converted 0, failed 0, skipped 1 (already there)")
        << describe(third);
}

// On a terminal the progress is one line redrawn in place: a failure clears
// it before its own line and the line comes back after; the summary starts
// on a cleared line. (The terminal is script(1)'s.)
TEST(CmxtoolConvert, ATerminalGetsOneProgressLineRedrawn) {
    if (std::system("command -v script > /dev/null") != 0) GTEST_SKIP() << "no script(1) for a terminal";
    fs::path base = freshFolder("convert-terminal");
    fs::path in = base / "in";
    fs::create_directories(in);
    for (int i = 0; i < 10; ++i)
        writeFile(in / ("d" + std::to_string(i) + ".cmx"),
                  generatedDrawing(Layout::Fixed, ByteOrder::Little, unsigned(i)));
    writeFile(in / "broken.cmx", std::string(400, 'x'));
    std::string command =
        std::string(CMXTOOL_PATH) + " convert " + in.string() + " -o " + (base / "out").string() + " -j 2";
    Outcome run = runProgram({"script", "-qec", command, "/dev/null"});
    EXPECT_EQ(run.status, 1) << describe(run);
    const std::string& t = run.out;  // what the terminal received, line ends as \r\n
    EXPECT_NE(t.find("\rcmxtool: 11 of 11 files, 1 failed"), std::string::npos) << t;
    const std::string failure =
        "cmxtool: " + (in / "broken.cmx").string() + ": not a CMX file: not a RIFF file (result -9)\r\n";
    size_t told = t.find(failure);
    ASSERT_NE(told, std::string::npos) << t;
    // The failure starts a line of its own: at the start, or after a cleared progress line.
    EXPECT_TRUE(told == 0 || t.compare(told - 4, 4, "\r\033[K") == 0) << t;
    EXPECT_EQ(t.find(" s: "), std::string::npos) << "no log lines on a terminal: " << t;
    size_t summary = t.find("cmxtool: failed (1): ");
    ASSERT_NE(summary, std::string::npos) << t;
    EXPECT_EQ(t.compare(summary - 4, 4, "\r\033[K"), 0) << t;
    const std::string totals = "cmxtool: converted 10, failed 1\r\n";
    ASSERT_GE(t.size(), totals.size());
    EXPECT_EQ(t.substr(t.size() - totals.size()), totals) << t;
}

// A name that would split a line is told on one line, escaped; an output
// name a folder has is taken like a name another input has.
TEST(CmxtoolConvert, NamesStayOnTheirLineAndFoldersInTheWayAreGoneAround) {
    fs::path base = freshFolder("convert-names");
    fs::path in = base / "in";
    fs::create_directories(in);
    writeFile(in / "two\nlines.cmx", std::string(400, 'x'));
    writeFile(in / "tab\there.cmx", std::string(400, 'y'));
    writeFile(in / "a.cmx", generatedDrawing(Layout::Fixed, ByteOrder::Little, 4));
    fs::path out = base / "out";
    fs::create_directories(out / "a.png");
    Outcome run = cmxtool({"convert", in.string(), "-o", out.string()});
    EXPECT_EQ(run.status, 1) << describe(run);
    const std::string reason = ": not a CMX file: not a RIFF file (result -9)";
    std::vector<std::string> lines = linesOf(run.err);
    std::set<std::string> said(lines.begin(), lines.end());
    EXPECT_TRUE(said.count("cmxtool: " + in.string() + "/two\\nlines.cmx" + reason)) << run.err;
    EXPECT_TRUE(said.count("cmxtool: " + in.string() + "/tab\\there.cmx" + reason)) << run.err;
    EXPECT_TRUE(Picture(out / "a-2.png").ok());
    EXPECT_TRUE(fs::is_directory(out / "a.png"));
    EXPECT_TRUE(said.count("cmxtool: note (1): named otherwise, as another input or a folder has its name: " +
                           (in / "a.cmx").string() + " written as " + (out / "a-2.png").string()))
        << run.err;
    EXPECT_EQ(lines.back(), "cmxtool: converted 1, failed 2");
}

// Where threads cannot be had, the files are converted on those that could
// be started, down to the one convert runs on.
TEST(CmxtoolConvert, ThreadsThatCannotStartLeaveTheWorkToTheOthers) {
    fs::path base = freshFolder("convert-threads");
    fs::path in = base / "in";
    fs::create_directories(in);
    for (int i = 0; i < 24; ++i)
        writeFile(in / ("d" + std::to_string(i) + ".cmx"),
                  generatedDrawing(Layout::Fixed, ByteOrder::Big, unsigned(i)));
    for (const char* allowed : {"0", "2"}) {
        SCOPED_TRACE(std::string("threads allowed: ") + allowed);
        fs::path out = base / (std::string("out-") + allowed);
        Outcome run = runProgram({{CMXTOOL_PATH, "convert", in.string(), "-o", out.string(), "-j", "8"},
                                  {{"LD_PRELOAD", CMX_FEW_THREADS_SHIM},
                                   {"CMX_THREADS_ALLOWED", allowed},
                                   {"CMXTOOL_CHECK_BLOCKS", "1"},
                                   {"ASAN_OPTIONS", "verify_asan_link_order=0"}},
                                  std::nullopt});
        EXPECT_EQ(run.status, 0) << describe(run);
        std::vector<std::string> lines = withoutProgress(linesOf(run.err));
        ASSERT_EQ(lines.size(), 2u) << run.err;
        EXPECT_EQ(
            lines[0].rfind("cmxtool: could start " + std::to_string(std::atoi(allowed) + 1) + " of 8 threads (", 0), 0u)
            << lines[0];
        EXPECT_EQ(lines[1], "cmxtool: converted 24, failed 0");
        for (int i = 0; i < 24; ++i) EXPECT_TRUE(Picture(out / ("d" + std::to_string(i) + ".png")).ok()) << i;
    }
}

// Memory refused on the worker threads (their C++ allocations: the module's,
// the toolkit's, convert's own; or the PNG encoder's compressor), once on
// each or every so often: no crash, no kernel block left, nothing half
// written, and every file either converted to a whole PNG or named once on
// a line of its own, for memory when it is a good drawing. A refusal that
// passes loses no file: the file is made again, alone.
// Memory that runs out anywhere on the main thread, while the options are
// set up, parsed or the command runs: cmxtool ends with a message and
// status 1 (or does its work), never through an abort, and its output is
// whole or absent.
TEST(CmxtoolMemory, AnAllocationRefusedOnTheMainThreadEndsWithAMessage) {
    fs::path base = freshFolder("main-thread-memory");
    fs::path input = base / "drawing.cmx", output = base / "out.svg";
    writeFile(input, generatedDrawing(Layout::Tagged, ByteOrder::Little, 4));
    int failed = 0;
    for (int n = 1; n < 4000; n += n < 100 ? 1 : n / 16) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        fs::remove(output);
        Outcome run = runProgram({{CMXTOOL_PATH, "export", input.string(), "-o", output.string()},
                                  {{"LD_PRELOAD", CMX_REFUSE_NEW_SHIM},
                                   {"CMX_REFUSE_NEW", "main:" + std::to_string(n)},
                                   {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}},
                                  std::nullopt});
        ASSERT_EQ(run.signal, 0) << describe(run);
        ASSERT_TRUE(run.status == 0 || run.status == 1) << describe(run);
        if (run.status == 1) {
            ++failed;
            EXPECT_NE(run.err.find("cmxtool: "), std::string::npos) << describe(run);
            EXPECT_FALSE(fs::exists(output));
        } else {
            EXPECT_EQ(readFile(output).substr(0, 5), "<?xml");
        }
    }
    EXPECT_GT(failed, 0) << "no allocation was refused";
}

TEST(CmxtoolConvert, MemoryRefusedOnTheWorkersLosesNoFileAndNamesEveryFailure) {
    fs::path base = freshFolder("convert-refused");
    fs::path in = base / "in";
    fs::create_directories(in);
    const int drawings = 40;
    for (int i = 0; i < drawings; ++i)
        writeFile(in / ("d" + std::to_string(i) + ".cmx"),
                  generatedDrawing(Layout::Tagged, ByteOrder::Little, unsigned(i), 2));
    std::map<std::string, std::string> brokenReasons;
    for (const BrokenFile& b : brokenFiles()) {
        writeFile(in / (std::string(b.name) + ".cmx"), b.bytes);
        brokenReasons[(in / (std::string(b.name) + ".cmx")).string()] = b.told();
    }
    struct Case {
        const char* rule;
        bool everyGoodFileConverted;
    };
    const Case cases[] = {{"once:3", true},  {"once:40", true},  {"once:400", true},  {"zlib:2", true},
                          {"zlib:17", true}, {"every:7", false}, {"every:61", false}, {"every:997", false}};
    for (const Case& c : cases) {
        for (const char* jobs : {"2", "8"}) {
            SCOPED_TRACE(std::string(c.rule) + " -j " + jobs);
            fs::path out = base / (std::string("out-") + c.rule + "-" + jobs);
            Outcome run = runProgram({{CMXTOOL_PATH, "convert", in.string(), "-o", out.string(), "-j", jobs},
                                      {{"LD_PRELOAD", CMX_REFUSE_NEW_SHIM},
                                       {"CMX_REFUSE_NEW", c.rule},
                                       {"CMXTOOL_CHECK_BLOCKS", "1"},
                                       {"ASAN_OPTIONS", "verify_asan_link_order=0"}},
                                      std::nullopt});
            ASSERT_EQ(run.status, 1) << describe(run);  // the broken files fail
            // What each file was told, on lines of their own.
            std::map<std::string, std::vector<std::string>> told;
            for (const std::string& line : linesOf(run.err)) {
                const std::string prefix = "cmxtool: " + in.string() + "/";
                size_t end = line.find(".cmx: ");
                if (line.rfind(prefix, 0) != 0 || end == std::string::npos) continue;
                told[line.substr(9, end + 4 - 9)].push_back(line.substr(end + 6));
            }
            int converted = 0, failed = 0;
            for (const auto& entry : fs::directory_iterator(in)) {
                std::string input = entry.path().string();
                fs::path output = out / (entry.path().stem().string() + ".png");
                bool written = fs::exists(output);
                SCOPED_TRACE(input);
                if (brokenReasons.count(input)) {
                    // Its own reason, unless memory was refused before it was found.
                    EXPECT_FALSE(written);
                    ASSERT_EQ(told[input].size(), 1u) << run.err;
                    if (c.everyGoodFileConverted || told[input][0] != "out of memory (result -1)") {
                        EXPECT_EQ(told[input][0], brokenReasons[input]);
                    }
                } else if (written) {
                    EXPECT_TRUE(Picture(output).ok());
                    EXPECT_EQ(told.count(input), 0u) << told[input][0];
                } else {
                    EXPECT_FALSE(c.everyGoodFileConverted) << run.err;
                    ASSERT_EQ(told[input].size(), 1u) << run.err;
                    EXPECT_NE(told[input][0].find("out of memory"), std::string::npos) << told[input][0];
                }
                (written ? converted : failed) += 1;
            }
            for (const auto& entry : fs::directory_iterator(out))
                EXPECT_EQ(entry.path().extension(), ".png") << entry.path();  // no temporary file
            EXPECT_EQ(linesOf(run.err).back(),
                      "cmxtool: converted " + std::to_string(converted) + ", failed " + std::to_string(failed));
        }
    }
}

// As a user who may run three processes, with a folder it cannot read:
// every file it can read is converted, and the folder is named a failure.
TEST(CmxtoolConvert, AUserAtTheLimitOfProcessesConvertsEveryFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as nobody";
    if (std::system("command -v setpriv > /dev/null") != 0) GTEST_SKIP() << "no setpriv";
    const ProgramCopy cmxtoolOfNobody(CMXTOOL_PATH);
    fs::path base = fs::temp_directory_path() / ("cmxtool-nobody-" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "in" / "closed");
    for (int i = 0; i < 30; ++i)
        writeFile(base / "in" / ("d" + std::to_string(i) + ".cmx"),
                  generatedDrawing(Layout::Tagged, ByteOrder::Big, unsigned(i)));
    writeFile(base / "in" / "closed" / "hidden.cmx", generatedDrawing(Layout::Tagged, ByteOrder::Big, 99));
    fs::create_directories(base / "out");
    fs::permissions(base, fs::perms::all);
    fs::permissions(base / "out", fs::perms::all);
    fs::permissions(base / "in" / "closed", fs::perms::none);
    std::string command = "ulimit -u 3 && exec " + cmxtoolOfNobody.program() + " convert " + (base / "in").string() +
                          " -r -o " + (base / "out").string() + " -j 8";
    std::map<std::string, std::string> env = {{"CMXTOOL_CHECK_BLOCKS", "1"}};
    // The leak check's suppressions lie in the checkout, which nobody then
    // cannot read; the kernel's blocks are checked all the same.
    if (!cmxtoolOfNobody.lib().empty()) env["ASAN_OPTIONS"] = "detect_leaks=0";
    Outcome run =
        runProgram({{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "bash", "-c", command},
                    env,
                    std::nullopt});
    bool cannotRun = run.status == 126 || (run.err.find("Permission denied") != std::string::npos &&
                                           run.err.find("closed") == std::string::npos);
    if (cannotRun) {
        fs::permissions(base / "in" / "closed", fs::perms::all);
        fs::remove_all(base);
        GTEST_SKIP() << "nobody cannot run the build's cmxtool here: " << run.err;
    }
    EXPECT_EQ(run.status, 1) << describe(run);
    std::vector<std::string> lines = linesOf(run.err);
    std::set<std::string> said(lines.begin(), lines.end());
    EXPECT_TRUE(
        said.count("cmxtool: " + (base / "in" / "closed").string() + ": cannot read the folder: Permission denied"))
        << run.err;
    EXPECT_EQ(lines.back(), "cmxtool: converted 30, failed 1") << run.err;
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(Picture(base / "out" / ("d" + std::to_string(i) + ".png")).ok()) << i;
    fs::permissions(base / "in" / "closed", fs::perms::all);
    fs::remove_all(base);
}

// Large pictures wait for each other: the pictures in flight stay within the
// budget, and the whole run's memory with them; a picture larger than the
// whole budget fails, saying its size.
TEST(CmxtoolConvert, PicturesInFlightStayWithinTheMemoryBudget) {
    fs::path base = freshFolder("convert-memory");
    fs::path in = base / "in";
    fs::create_directories(in);
    // A row of a hundred rectangles: 32767 pixels wide, a few hundred high.
    for (int i = 0; i < 50; ++i) writeFile(in / ("wide" + std::to_string(i) + ".cmx"), crowdedDrawing(100));
    Json info = Json::parse(cmxtool({"info", (in / "wide0.cmx").string(), "--json", "-w", "32767"}).out);
    const long pictureBytes = 4L * info["width"].get<long>() * info["height"].get<long>();
    ASSERT_GT(pictureBytes, 10'000'000);
    ASSERT_LT(pictureBytes, 60'000'000);
    const long budget = 3 * pictureBytes + pictureBytes / 2;

    // On a ground, so that every picture's memory is written to and held
    // (a transparent picture of nothing is pages never touched).
    auto convert = [&](const std::string& width, const std::string& memory, const char* folder) {
        return cmxtool({"convert", in.string(), "-o", (base / folder).string(), "-j", "15", "-w", width,
                        "--memory", memory, "-b", "white"});
    };
    Outcome small = convert("100", std::to_string(budget), "small");
    ASSERT_EQ(small.status, 0) << describe(small);
    Outcome bounded = convert("32767", std::to_string(budget), "bounded");
    ASSERT_EQ(bounded.status, 0) << describe(bounded);
    EXPECT_EQ(linesOf(bounded.err).back(), "cmxtool: converted 50, failed 0");
    Outcome unbounded = convert("32767", "100G", "unbounded");
    ASSERT_EQ(unbounded.status, 0) << describe(unbounded);
    // The same work with small pictures is what the run needs besides them.
    // (The address sanitizer's allocator keeps freed memory for a while to
    // catch late uses, so what the process holds says nothing there.)
    if (!kSanitized) {
        // What the threads' heaps keep of their last pictures' bands varies
        // with the machine's load (which pictures run at once, how many band
        // helpers each finds free cores for): a quarter of the budget is left
        // for it.
        long beside = small.peakKilobytes * 1024;
        EXPECT_LT(bounded.peakKilobytes * 1024, beside + budget + budget / 4)
            << "budget " << budget << ", small pictures " << beside;
        // A PNG is painted and written band by band: fifteen pictures at once
        // without a budget take their bands (and their threads' heaps), not the
        // fifteen pictures. How many bands wait at once follows how the threads
        // are scheduled, so the bound is well clear of whole pictures rather
        // than close to what an idle machine shows (a third of them).
        EXPECT_LT(unbounded.peakKilobytes * 1024, beside + 15 * pictureBytes * 2 / 3) << "fifteen at once, streamed";
    }
    Picture p(base / "bounded" / "wide7.png");
    EXPECT_EQ(p.width(), 32767);

    Outcome over = convert("32767", std::to_string(pictureBytes / 2), "over");
    EXPECT_EQ(over.status, 1) << describe(over);
    std::string size = std::to_string(info["width"].get<int>()) + "\u00d7" + std::to_string(info["height"].get<int>());
    EXPECT_NE(over.err.find(": picture too large (" + size + " needs "), std::string::npos) << over.err;
    EXPECT_NE(over.err.find("more than the memory budget of"), std::string::npos) << over.err;
    EXPECT_EQ(linesOf(over.err).back(), "cmxtool: converted 0, failed 50");
    EXPECT_FALSE(fs::exists(base / "over" / "wide0.png"));
}

// A PNG is painted and written band by band, so the budget counts the bands
// that may wait at once, not the picture: a PNG larger than the whole budget
// is made, a JPEG of it (held whole) is refused, saying its size.
TEST(CmxtoolConvert, TheBudgetCountsAStreamedPngsBands) {
    fs::path base = freshFolder("convert-bands-budget");
    fs::create_directories(base / "in");
    fs::copy_file(kOverlap, base / "in" / "overlap.cmx");
    // Large enough that half of it holds twice the cores' bands of it.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const long side = 9000 * long(std::ceil(std::sqrt(cores / 16.0)));
    const long pictureBytes = 4 * side * side;
    const std::string memory = std::to_string(pictureBytes / 2);
    for (const char* format : {"png", "jpeg"}) {
        SCOPED_TRACE(format);
        const fs::path out = base / format;
        Outcome run = cmxtool({"convert", (base / "in").string(), "-o", out.string(), "-f", format, "-w",
                               std::to_string(side), "-H", std::to_string(side), "--stretch", "-b", "white",
                               "--memory", memory, "-q"});
        if (std::string(format) == "png") {
            EXPECT_EQ(run.status, 0) << describe(run);
            EXPECT_EQ(pngRows(readFile(out / "overlap.png")).width, uint32_t(side));
        } else {
            EXPECT_EQ(run.status, 1) << describe(run);
            EXPECT_NE(run.err.find("more than the memory budget of"), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(out / "overlap.jpg"));
        }
    }
}

// ---- the conventions of converters ---------------------------------------

// A size as the picture a command made shows it.
struct Size {
    // Zero by zero is the value for "no picture", which no test asks for.
    int width = 0, height = 0;
};

// A picture that does not decode gives 0 x 0 and so fails the comparison with any real size,
// without a separate check in the callers.
Size pngSize(const std::string& bytes) {
    Picture p(bytes, 0);
    return p.ok() ? Size{p.width(), p.height()} : Size{};
}

// The pixels per metre a PNG's pHYs chunk says (0 without one).
long pngPixelsPerMetre(const std::string& png) {
    size_t at = 8;  // the signature
    // A PNG is a row of chunks after the signature: four bytes of length, four of type, the data
    // and four of checksum. Each step is therefore 12 bytes plus the length. The condition asks
    // for the 12 bytes that even an empty chunk has, so length and type can be read.
    while (at + 12 <= png.size()) {
        auto u32 = [&png](size_t i) {
            // Numbers in a PNG have the highest byte first. The step through uint8_t keeps a byte
            // of 0x80 or more from turning into a negative number that would fill the upper bits.
            return uint32_t(uint8_t(png[i])) << 24 | uint32_t(uint8_t(png[i + 1])) << 16 |
                   uint32_t(uint8_t(png[i + 2])) << 8 | uint32_t(uint8_t(png[i + 3]));
        };
        uint32_t length = u32(at);
        std::string type = png.substr(at + 4, 4);
        // The chunk holds the pixels per metre across (four bytes), down (four) and the unit
        // (one), 9 in all, starting at position 8 of the chunk. At 96 dpi the value is 96 / 0.0254
        // = 3779.5, rounded to 3780.
        if (type == "pHYs" && length == 9 && at + 17 <= png.size()) {
            EXPECT_EQ(u32(at + 8), u32(at + 12)) << "square pixels";
            EXPECT_EQ(png[at + 16], 1) << "the unit is the metre";
            return long(u32(at + 8));
        }
        at += 12 + size_t(length);
    }
    return 0;
}

// What a run must show: its status, and a check of what it wrote; `input`
// is the file standard input reads, `shell` runs the words through sh -c
// (for a pipe into standard input).
struct Convention {
    // The rows below fill the members by position, so their order here must not change.
    const char* name;
    std::vector<std::string> args;
    std::string input = "/dev/null";
    int status = 0;
    std::function<void(const Outcome&)> check;
};

TEST(CmxtoolConventions, TheCommandLineWorksAsConvertersDo) {
    fs::path folder = freshFolder("conventions");
    Json natural = Json::parse(cmxtool({"info", kOverlap, "--json"}).out);
    const int w = natural["naturalSize"][0], h = natural["naturalSize"][1];
    ASSERT_GT(w, h) << "the cases below take the drawing to be wider than tall";
    const std::string fromFile = cmxtool({"export", kOverlap, "-o", "-", "-f", "png"}).out;
    const std::string renderedFromFile = cmxtool({"render", kOverlap, "-o", "-", "-w", "90"}).out;
    ASSERT_FALSE(fromFile.empty());
    const std::string jpg = (folder / "x.jpg").string();
    const std::string gif = (folder / "x.gif").string();
    const std::string sh = std::string("cat ") + kOverlap + " | " + CMXTOOL_PATH;

    auto sized = [](int width, int height) {
        return [width, height](const Outcome& run) {
            Size s = pngSize(run.out);
            EXPECT_EQ(s.width, width);
            EXPECT_EQ(s.height, height);
        };
    };
    auto usage = [](const std::string& first, const std::string& command) {
        return [first, command](const Outcome& run) {
            std::vector<std::string> lines = linesOf(run.err);
            ASSERT_EQ(lines.size(), 2u) << run.err;
            EXPECT_EQ(lines[0], "cmxtool: " + first);
            EXPECT_EQ(lines[1], "see 'cmxtool " + (command.empty() ? "" : command + " ") + "--help'");
            EXPECT_EQ(run.out, "");
        };
    };
    auto fitted = [&](double boxW, double boxH) {
        double scale = std::min(boxW / w, boxH / h);
        return sized(int(std::lround(w * scale)), int(std::lround(h * scale)));
    };

    const std::vector<Convention> cases = {
        {"standard input in",
         {"export", "-", "-o", "-", "-f", "png"},
         kOverlap,
         0,
         [&](const Outcome& run) { EXPECT_EQ(run.out, fromFile); }},
        {"standard input when FILE is left out",
         {"info", "--json"},
         kOverlap,
         0,
         [&](const Outcome& run) { EXPECT_EQ(Json::parse(run.out)["naturalSize"], natural["naturalSize"]); }},
        {"the module's picture of standard input",
         {"render", "-", "-o", "-", "-w", "90"},
         kOverlap,
         0,
         [&](const Outcome& run) { EXPECT_EQ(run.out, renderedFromFile); }},
        {"a pipe into standard input",
         {"sh", "-c", sh + " export - -o - -f png"},
         "/dev/null",
         0,
         [&](const Outcome& run) { EXPECT_EQ(run.out, fromFile); }},
        {"standard input that is no drawing",
         {"info", "-"},
         "/dev/zero",
         1,
         [](const Outcome& run) {
             EXPECT_EQ(run.err,
                       "cmxtool: standard input: not a CMX file: not a RIFF file (result -9)\n");
         }},
        {"-o - writes the picture alone",
         {"export", kOverlap, "-o", "-", "-f", "svg"},
         "/dev/null",
         0,
         [](const Outcome& run) {
             EXPECT_EQ(run.out.rfind("<?xml", 0), 0u);
             EXPECT_EQ(run.err, "");
         }},
        {"one side keeps the aspect",
         {"export", kOverlap, "-o", "-", "-f", "png", "-w", "200"},
         "/dev/null",
         0,
         sized(200, int(std::lround(200.0 * h / w)))},
        {"a box fits the drawing, the width binding",
         {"export", kOverlap, "-o", "-", "-f", "png", "-w", "128", "-H", "128"},
         "/dev/null",
         0,
         fitted(128, 128)},
        {"a box fits the drawing, the height binding",
         {"export", kOverlap, "-o", "-", "-f", "png", "-w", "1000", "-H", "40"},
         "/dev/null",
         0,
         fitted(1000, 40)},
        {"render fits the same box",
         {"render", kOverlap, "-o", "-", "-w", "1000", "-H", "40"},
         "/dev/null",
         0,
         fitted(1000, 40)},
        {"--stretch makes the box itself",
         {"export", kOverlap, "-o", "-", "-f", "png", "-w", "128", "-H", "128", "--stretch"},
         "/dev/null",
         0,
         sized(128, 128)},
        {"zoom scales the natural size",
         {"export", kOverlap, "-o", "-", "-f", "png", "-z", "2"},
         "/dev/null",
         0,
         [&](const Outcome& run) {
             Json at192 = Json::parse(cmxtool({"info", kOverlap, "--json", "--dpi", "192"}).out);
             sized(at192["naturalSize"][0], at192["naturalSize"][1])(run);
         }},
        {"-d is --dpi",
         {"info", kOverlap, "--json", "-d", "48"},
         "/dev/null",
         0,
         [&](const Outcome& run) {
             EXPECT_EQ(Json::parse(run.out)["naturalSize"],
                       Json::parse(cmxtool({"info", kOverlap, "--json", "--dpi", "48"}).out)["naturalSize"]);
         }},
        {"a PNG says its resolution",
         {"export", kOverlap, "-o", "-", "-f", "png", "-d", "192"},
         "/dev/null",
         0,
         [](const Outcome& run) { EXPECT_EQ(pngPixelsPerMetre(run.out), std::lround(192 / 0.0254)); }},
        {"the module's picture says it too",
         {"render", kOverlap, "-o", "-", "--dpi", "300", "-w", "50"},
         "/dev/null",
         0,
         [](const Outcome& run) { EXPECT_EQ(pngPixelsPerMetre(run.out), std::lround(300 / 0.0254)); }},
        {"at the default resolution",
         {"export", kOverlap, "-o", "-", "-f", "png"},
         "/dev/null",
         0,
         [](const Outcome& run) { EXPECT_EQ(pngPixelsPerMetre(run.out), std::lround(96 / 0.0254)); }},
        {"render refuses a JPEG name",
         {"render", kOverlap, "-o", jpg},
         "/dev/null",
         2,
         usage(jpg + ": the name ends in .jpg, but this writes PNG", "render")},
        {"export refuses a GIF name",
         {"export", kOverlap, "-o", gif},
         "/dev/null",
         2,
         usage(gif + ": cannot write .gif files (png, svg, pdf, webp or jpeg)", "export")},
        {"export refuses a name of another of its formats",
         {"export", kOverlap, "-o", jpg + ".png", "-f", "svg"},
         "/dev/null",
         2,
         usage(jpg + ".png: the name ends in .png, but this writes SVG", "export")},
        {"an unknown command is named",
         {"frobnicate", kOverlap},
         "/dev/null",
         2,
         usage("'frobnicate' is not a command (the commands are info, render, export, dump, convert, gallery, help)", "")},
        {"no command",
         {},
         "/dev/null",
         2,
         usage("no command given (the commands are info, render, export, dump, convert, gallery, help)", "")},
        {"a word that is no number",
         {"info", kOverlap, "--dpi", "abc"},
         "/dev/null",
         2,
         usage("--dpi: not a number: abc", "info")},
        {"a number that is not whole",
         {"render", kOverlap, "-o", "x.png", "-w", "1.5"},
         "/dev/null",
         2,
         usage("--width: not a whole number: 1.5", "render")},
        {"a number out of range",
         {"convert", kOverlap, "-o", "x", "-j", "0"},
         "/dev/null",
         2,
         usage("--jobs: out of range (1 to 4096): 0", "convert")},
        {"zoom and a side",
         {"export", kOverlap, "-o", "x.png", "-z", "2", "-w", "5"},
         "/dev/null",
         2,
         usage("--zoom scales the natural size; it does not go with -w or -H", "export")},
        {"FILE left out with nothing on standard input",
         {"dump"},
         "/dev/null",
         2,
         usage("FILE is required (or - to read standard input)", "dump")},
        {"an option that is none",
         {"info", kOverlap, "--bogus"},
         "/dev/null",
         2,
         usage("unknown option --bogus", "info")},
        {"help",
         {"help"},
         "/dev/null",
         0,
         [](const Outcome& run) {
             EXPECT_EQ(run.out.rfind("Reads CMX vector drawings", 0), 0u) << run.out;
             for (const char* command : {"info", "render", "export", "dump", "convert"})
                 EXPECT_NE(run.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
             EXPECT_EQ(run.err, "");
         }},
        {"help of a command",
         {"help", "export"},
         "/dev/null",
         0,
         [](const Outcome& run) {
             EXPECT_NE(run.out.find("Usage: cmxtool export [OPTIONS] [FILE]"), std::string::npos) << run.out;
             EXPECT_NE(run.out.find("--stretch"), std::string::npos);
             EXPECT_EQ(run.out, cmxtool({"export", "--help"}).out);
         }},
        {"help of no command",
         {"help", "frobnicate"},
         "/dev/null",
         2,
         usage("'frobnicate' is not a command (the commands are info, render, export, dump, convert, gallery, help)", "help")},
    };
    for (const Convention& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome run = c.args.empty() || c.args[0] != "sh" ? cmxtool(c.args, c.input)
                                                          : runProgram({c.args, {}, std::nullopt, c.input});
        EXPECT_EQ(run.status, c.status) << describe(run);
        c.check(run);
    }
    EXPECT_FALSE(fs::exists(jpg));
    EXPECT_FALSE(fs::exists(gif));
    EXPECT_FALSE(fs::exists(jpg + ".png"));
}

// The help names each argument once, and says nothing of what is required
// in words of the parser's.
TEST(CmxtoolConventions, HelpShowsEachArgumentOnce) {
    for (const std::string command : {"info", "render", "export", "dump", "convert"}) {
        Outcome run = cmxtool({command, "--help"});
        EXPECT_EQ(run.status, 0);
        // These are traces of how a parser's help usually looks: a remark that an argument is
        // required, the argument's name twice in a row, and the type in front of a range.
        EXPECT_EQ(run.out.find("REQUIRED"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("FILE FILE"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("INT in"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Usage: cmxtool " + command), std::string::npos) << run.out;
    }
    // Help that cannot be written is a failure with its reason.
    for (std::vector<std::string> args : {std::vector<std::string>{"help"}, {"help", "convert"}}) {
        args.insert(args.begin(), CMXTOOL_PATH);
        // Every write to /dev/full fails as if the disk were full. The third member sends standard
        // output there, so the test sees whether the program notices that its help was lost.
        Outcome full = runProgram({args, {}, std::string("/dev/full")});
        EXPECT_EQ(full.status, 1) << describe(full);
        EXPECT_EQ(full.err, "cmxtool: cannot write to standard output: No space left on device\n");
    }
}

// ---- the README ----------------------------------------------------------

// The README's picture is what its own first command draws today: the
// command is read from the README, run with cmxtool, and its picture
// compared with the one the README shows. The command writes where git
// does not track, so running it leaves a checkout as it was.
TEST(CmxtoolReadme, ThePictureIsWhatTheFirstCommandDraws) {
    const fs::path source = CMX_SOURCE_DIR;
    std::string readme = readFile(source / "README.md");
    size_t block = readme.find("```sh\n");
    ASSERT_NE(block, std::string::npos);
    std::string line = readme.substr(block + 6, readme.find('\n', block + 6) - block - 6);
    std::istringstream words(line.substr(0, line.find('#')));
    std::vector<std::string> args;
    for (std::string word; words >> word;) args.push_back(word);
    ASSERT_GE(args.size(), 2u) << line;
    ASSERT_EQ(args[0], "scripts/run") << line;
    args.erase(args.begin());

    // The picture shown is one the repository keeps; the command writes a
    // file of the same name under build/, which git ignores.
    size_t image = readme.find("![");
    ASSERT_NE(image, std::string::npos);
    size_t open = readme.find("](", image), close = readme.find(')', open);
    std::string shown = readme.substr(open + 2, close - open - 2);
    auto output = std::find(args.begin(), args.end(), "-o");
    ASSERT_NE(output, args.end()) << line;
    ASSERT_NE(output + 1, args.end()) << line;
    ASSERT_EQ(*(output + 1), "build/" + fs::path(shown).filename().string()) << line;
    if (fs::exists(source / ".git")) {
        Outcome ignored = runProgram({"git", "-C", source.string(), "check-ignore", "-q", *(output + 1)});
        EXPECT_EQ(ignored.status, 0) << *(output + 1) << " is not ignored by git: " << describe(ignored);
        Outcome tracked = runProgram({"git", "-C", source.string(), "ls-files", "--error-unmatch", shown});
        EXPECT_EQ(tracked.status, 0) << shown << " is not in the repository: " << describe(tracked);
    }

    // Run as from the source folder, writing elsewhere.
    fs::path made = freshFolder("readme") / fs::path(shown).filename();
    *(output + 1) = made.string();
    for (std::string& a : args)
        if (a.find('/') != std::string::npos && a != made.string() && fs::exists(source / a)) a = (source / a).string();
    Outcome run = cmxtool(args);
    ASSERT_EQ(run.status, 0) << describe(run);
    Picture now(made), inReadme(source / shown);
    ASSERT_TRUE(now.ok());
    ASSERT_TRUE(inReadme.ok());
    EXPECT_EQ(now.width(), inReadme.width());
    EXPECT_EQ(now.height(), inReadme.height());
    std::string regenerate = line.substr(0, line.find('#'));
    regenerate.replace(regenerate.find(" -o build/") + 4, 6, fs::path(shown).parent_path().string() + "/");
    regenerate = "regenerate " + shown + " with: " + regenerate;
    EXPECT_EQ(now.hasAlpha(), inReadme.hasAlpha()) << "the ground differs: " << regenerate;
    // Text may be smoothed a little differently where other fonts are installed.
    EXPECT_LT(now.differingShare(inReadme, 48), 0.01) << regenerate;
}

}  // namespace
