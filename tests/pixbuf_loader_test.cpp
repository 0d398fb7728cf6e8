// SPDX-License-Identifier: MIT
// The desktop reading CMX: GdkPixbuf with our loader registered (a loader
// cache made by gdk-pixbuf-query-loaders for the built loader) and our MIME
// type in a MIME database of its own, as an image viewer and a thumbnailer see
// them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <cmxfilter/cmxdraw.h>
#include "support/cmx_writer.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;

const std::string kSamples = CMX_SAMPLES_DIR;
const char* const kSampleNames[] = {"circle_bezier",   "groups_nested", "overlap_mixed", "pages_3_layers",
                                    "palette_cmyk_60", "rectangle",     "star5",         "tri_rgb"};

// Within single quotes the shell takes spaces and dollar signs literally. The text must not hold a
// single quote itself, since that would end the quoting.
std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

// A command line for a program outside the build that loads the loader: with
// the sanitizer's runtime first when the loader was built with one (its
// leak report would only be about that program).
std::string outside(const std::string& program) {
    // The variables are set through env in front of the program, so they hold for that one command
    // and not for the test process.
    std::string preload = CMX_SANITIZER_PRELOAD;
    if (preload.empty()) return shellQuoted(program);
    return "env LD_PRELOAD=" + shellQuoted(preload) + " ASAN_OPTIONS=detect_leaks=0 " + shellQuoted(program);
}

// A file that cannot be opened gives an empty string, not an error. The callers then notice
// because the text they search for is not found.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every test process registers the built loader and the MIME type before
// GdkPixbuf or GIO first look for them.
class Desktop : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = fs::path(CMX_TEST_OUTPUT_DIR) / ("desktop-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "mime" / "packages");
        fs::path cache = folder_ / "loaders.cache";
        std::string query =
            outside(CMX_QUERY_LOADERS) + " " + shellQuoted(CMX_PIXBUF_LOADER) + " > " + shellQuoted(cache.string());
        ASSERT_EQ(std::system(query.c_str()), 0) << query;
        ASSERT_NE(readText(cache).find("\"image/x-cmx\""), std::string::npos) << readText(cache);
        setenv("GDK_PIXBUF_MODULE_FILE", cache.c_str(), 1);
        // Where the loader keeps the bytes of large files.
        fs::create_directories(folder_ / "tmp");
        setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);

        fs::copy_file(fs::path(CMX_SOURCE_DIR) / "desktop" / "cmxfilter.xml",
                      folder_ / "mime" / "packages" / "cmxfilter.xml");
        setenv("XDG_DATA_HOME", folder_.c_str(), 1);
        std::string update = "update-mime-database " + shellQuoted((folder_ / "mime").string());
        ASSERT_EQ(std::system(update.c_str()), 0) << update;
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }

    // Static because the suite's set-up and tear-down are static. The tests share the folder, and
    // the thumbnailer test writes its output there.
    static fs::path folder_;

public:
    static const fs::path& folder() { return folder_; }
};

fs::path Desktop::folder_;

// A picture as straight RGBA rows, without padding.
std::vector<uint8_t> rowsOf(const GdkPixbuf* pixbuf) {
    int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<uint8_t> rows;
    for (int y = 0; y < height; ++y)
        rows.insert(rows.end(), pixels + size_t(y) * size_t(stride),
                    pixels + size_t(y) * size_t(stride) + size_t(width) * 4);
    return rows;
}

// What cmxdraw itself renders of the first page at that size (0: natural).
std::vector<uint8_t> cmxdrawRows(const std::string& path, int width, int height, int& madeWidth, int& madeHeight) {
    cmxdraw_handle* h = nullptr;
    EXPECT_EQ(cmxdraw_open_file(path.c_str(), &h, nullptr), CMXDRAW_OK);
    cmxdraw_options o;
    cmxdraw_options_init(&o);
    o.width = width;
    o.height = height;
    cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
    EXPECT_EQ(cmxdraw_get_picture_size(h, &o, &size), CMXDRAW_OK);
    std::vector<uint8_t> rows(size_t(size.width) * size_t(size.height) * 4);
    EXPECT_EQ(cmxdraw_render_pixels(h, &o, rows.data(), size_t(size.width) * 4, rows.size(), CMXDRAW_RGBA8), CMXDRAW_OK);
    cmxdraw_close(h);
    madeWidth = size.width;
    madeHeight = size.height;
    return rows;
}

TEST_F(Desktop, TheMimeTypeIsKnownByItsMagicAndItsName) {
    std::ifstream in(kSamples + "/star5.cmx", std::ios::binary);
    std::vector<char> head(64);
    in.read(head.data(), std::streamsize(head.size()));
    gchar* byContent =
        g_content_type_guess(nullptr, reinterpret_cast<const guchar*>(head.data()), head.size(), nullptr);
    EXPECT_STREQ(byContent, "image/x-cmx");
    g_free(byContent);
    gchar* byName = g_content_type_guess("drawing.cmx", nullptr, 0, nullptr);
    EXPECT_STREQ(byName, "image/x-cmx");
    g_free(byName);
    // Another RIFF file is not a CMX drawing.
    std::memcpy(head.data() + 8, "WAVE", 4);
    gchar* other = g_content_type_guess(nullptr, reinterpret_cast<const guchar*>(head.data()), head.size(), nullptr);
    EXPECT_STRNE(other, "image/x-cmx");
    g_free(other);
}

TEST_F(Desktop, EverySampleLoadsWithTheNaturalSizeAndCmxdrawsPixels) {
    for (const char* name : kSampleNames) {
        SCOPED_TRACE(name);
        std::string path = kSamples + "/" + name + ".cmx";
        GError* error = nullptr;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
        ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
        int width = 0, height = 0;
        std::vector<uint8_t> expected = cmxdrawRows(path, 0, 0, width, height);
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), width);
        EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), height);
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
        // Compared inside EXPECT_TRUE so that a failure does not print pixel bytes.
        EXPECT_TRUE(rowsOf(pixbuf) == expected);
        g_object_unref(pixbuf);

        // The format belongs to GdkPixbuf and is not freed here, while the name taken from it is a
        // copy that must be.
        GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
        ASSERT_NE(format, nullptr);
        gchar* formatName = gdk_pixbuf_format_get_name(format);
        EXPECT_STREQ(formatName, "cmx");
        g_free(formatName);
        EXPECT_TRUE(gdk_pixbuf_format_is_scalable(format));
    }
}

TEST_F(Desktop, APictureAskedAtASizeIsDrawnAtThatSize) {
    for (const char* name : {"overlap_mixed", "tri_rgb"}) {
        SCOPED_TRACE(name);
        std::string path = kSamples + "/" + name + ".cmx";
        GError* error = nullptr;
        // This call keeps the proportions and fits the picture into 128 by 128, so only the longer
        // side is sure to be 128.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(path.c_str(), 128, 128, &error);
        ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
        int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
        EXPECT_EQ(std::max(width, height), 128);
        // Drawn at that size, not scaled after: the pixels are cmxdraw's at it.
        int madeWidth = 0, madeHeight = 0;
        EXPECT_TRUE(rowsOf(pixbuf) == cmxdrawRows(path, width, height, madeWidth, madeHeight));
        g_object_unref(pixbuf);
    }
}

TEST_F(Desktop, ABrokenDrawingIsAnErrorWithTheReason) {
    cmxtest::Bytes bytes;
    bytes.text("RIFF").u32(4000).text("CMX1").zeros(40);
    std::string path = cmxtest::writeTempFile(bytes.data(), "broken-for-pixbuf.cmx");
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    EXPECT_EQ(pixbuf, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
    EXPECT_NE(std::string(error->message).find("CMX drawing: cut short at byte 52 of 4008"), std::string::npos) << error->message;
    g_error_free(error);
}

// The thumbnailer entry's own command, as a file manager runs it.
TEST_F(Desktop, TheThumbnailerEntryMakesA128PixelThumbnail) {
    if (std::string(CMX_PIXBUF_THUMBNAILER).empty()) GTEST_SKIP() << "gdk-pixbuf-thumbnailer is not installed";
    std::string entry = readText(fs::path(CMX_SOURCE_DIR) / "desktop" / "cmx.thumbnailer");
    // The newline in front keeps a "TryExec=" line from matching. The 6 added below skips that
    // newline and the five characters of "Exec=".
    size_t at = entry.find("\nExec=");
    ASSERT_NE(at, std::string::npos) << entry;
    // When Exec is the last line and has no newline after it, the length comes out larger than
    // what is left, and substr then stops at the end of the text.
    std::string command = entry.substr(at + 6, entry.find('\n', at + 6) - at - 6);
    EXPECT_NE(entry.find("MimeType=image/x-cmx;"), std::string::npos) << entry;

    // rfind with position 0 tests the beginning only, and the space makes sure the program's name
    // ends there. The replacement below then swaps just that word and keeps the entry's own
    // arguments.
    ASSERT_EQ(command.rfind("gdk-pixbuf-thumbnailer ", 0), 0u) << command;
    command.replace(0, std::strlen("gdk-pixbuf-thumbnailer"), outside(CMX_PIXBUF_THUMBNAILER));

    // A file manager passes a URI; a person types a path.
    std::string input = kSamples + "/overlap_mixed.cmx";
    gchar* uri = g_filename_to_uri(input.c_str(), nullptr, nullptr);
    // The strings are copies, so the URI can be freed right after.
    const std::string inputs[] = {uri, input};
    g_free(uri);
    for (const std::string& in : inputs) {
        SCOPED_TRACE(in);
        fs::path output = folder_ / "thumbnail.png";
        // Without this the second run could pass on the thumbnail left by the first.
        fs::remove(output);
        std::string run = command;
        // Replaces the first occurrence of a field. A field missing from the command is recorded
        // as a fatal failure, but that leaves only the lambda.
        auto replace = [&run](const std::string& field, const std::string& value) {
            size_t p = run.find(field);
            ASSERT_NE(p, std::string::npos) << run;
            run.replace(p, field.size(), value);
        };
        replace("%s", "128");
        replace("%u", shellQuoted(in));
        replace("%o", shellQuoted(output.string()));
        ASSERT_EQ(std::system(run.c_str()), 0) << run;

        GError* error = nullptr;
        GdkPixbuf* thumbnail = gdk_pixbuf_new_from_file(output.c_str(), &error);
        ASSERT_NE(thumbnail, nullptr) << (error ? error->message : "");
        EXPECT_EQ(std::max(gdk_pixbuf_get_width(thumbnail), gdk_pixbuf_get_height(thumbnail)), 128);
        // Not an empty square: the drawing is in it.
        std::vector<uint8_t> rows = rowsOf(thumbnail);
        size_t opaque = 0;
        // Alpha is the fourth byte of a pixel, so i takes 3, 7, 11 and so on.
        for (size_t i = 3; i < rows.size(); i += 4) opaque += rows[i] == 255;
        // rows.size() / 4 is the number of pixels, and more than a quarter of them must be fully
        // opaque. For a 128 by 128 thumbnail that is more than 4096.
        EXPECT_GT(opaque, rows.size() / 4 / 4);
        g_object_unref(thumbnail);
    }
}

// ---- files that arrive unasked --------------------------------------------

constexpr uint64_t kMiB = 1024 * 1024;
// What the loader reads at most, and the most pixels of a picture it makes
// at the natural size.
constexpr uint64_t kLoaderLimit = 256 * kMiB;
constexpr double kNaturalPixels = 4096.0 * 4096.0;

// A file of `size` bytes that starts with `head` and ends with `tail`, the
// rest a hole: large files cost no disk.
fs::path sparseFile(const fs::path& path, const std::string& head, uint64_t size, const std::string& tail = {}) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(head.data(), std::streamsize(head.size()));
    }
    fs::resize_file(path, size);
    if (!tail.empty()) {
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(std::streamoff(size - tail.size()));
        out.write(tail.data(), std::streamsize(tail.size()));
    }
    return path;
}

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void putU32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char((value >> (8 * i)) & 0xFF);
}

// A real drawing of `size` bytes: star5 with a LIST chunk of zeros (a hole)
// before its last chunk, which the module steps over.
fs::path largeDrawing(const fs::path& path, uint64_t size) {
    std::string star = fileBytes(kSamples + "/star5.cmx");
    // star5's chunks from 200; its last one starts at 734.
    const size_t last = 734;
    EXPECT_EQ(star.substr(last, 4), "LIST");
    uint64_t fill = size - star.size() - 8;
    std::string head = star.substr(0, last) + "LIST" + std::string(4, '\0');
    putU32(head, last + 4, uint32_t(fill));
    putU32(head, 4, uint32_t(size - 8));
    return sparseFile(path, head, size, star.substr(last));
}

// A picture through a GdkPixbufLoader fed `chunk` bytes at a time; null with
// the error when it fails, and how many bytes went in before it refused.
GdkPixbuf* loadInChunks(const std::string& bytes, size_t chunk, std::string& error, size_t& refusedAfter) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* e = nullptr;
    refusedAfter = SIZE_MAX;
    bool written = true;
    for (size_t at = 0; written && at < bytes.size(); at += chunk) {
        size_t n = std::min(chunk, bytes.size() - at);
        written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at), n, &e);
        if (!written) refusedAfter = at;
    }
    GdkPixbuf* pixbuf = nullptr;
    if (written && gdk_pixbuf_loader_close(loader, &e)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    } else if (!written) {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (e) {
        error = e->message;
        g_error_free(e);
    }
    g_object_unref(loader);
    return pixbuf;
}

// However the bytes come, the picture is cmxdraw's.
TEST_F(Desktop, BytesInChunksOfAnySizeMakeTheSamePicture) {
    for (const char* name : {"overlap_mixed", "pages_3_layers", "tri_rgb"}) {
        std::string path = kSamples + "/" + name + ".cmx";
        std::string bytes = fileBytes(path);
        int width = 0, height = 0;
        std::vector<uint8_t> expected = cmxdrawRows(path, 0, 0, width, height);
        for (size_t chunk : {size_t(1), size_t(7), size_t(4096), bytes.size()}) {
            SCOPED_TRACE(std::string(name) + " in chunks of " + std::to_string(chunk));
            std::string error;
            size_t refused = 0;
            GdkPixbuf* pixbuf = loadInChunks(bytes, chunk, error, refused);
            ASSERT_NE(pixbuf, nullptr) << error;
            EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), width);
            EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), height);
            EXPECT_TRUE(rowsOf(pixbuf) == expected);
            g_object_unref(pixbuf);
        }
    }
}

// A file larger than the loader reads is refused with an error, at once
// when its header says so, else once that many bytes have come; never by
// gathering them.
TEST_F(Desktop, AFileLargerThanTheLimitIsRefusedWithAnError) {
    fs::path huge = sparseFile(folder_ / "huge-riff.cmx",
                               std::string("RIFF\xff\xff\xff\xff"
                                           "CMX1",
                                           12),
                               4500 * kMiB);
    std::string star = fileBytes(kSamples + "/star5.cmx");
    fs::path longer = sparseFile(folder_ / "longer-than-riff.cmx", star, kLoaderLimit + 1);
    struct Case {
        fs::path file;
        size_t refusedAfterAtMost;  // bytes a GdkPixbufLoader takes before refusing
    } cases[] = {{huge, 0}, {longer, kLoaderLimit}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        GError* error = nullptr;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(c.file.c_str(), &error);
        EXPECT_EQ(pixbuf, nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_NE(std::string(error->message).find("larger than the 256 MiB this loader reads"), std::string::npos)
            << error->message;
        g_error_free(error);

        // Fed by hand, the first 64 KiB of the file and then zeros.
        std::ifstream in(c.file, std::ios::binary);
        std::string first(65536, '\0');
        in.read(first.data(), std::streamsize(first.size()));
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        GError* e = nullptr;
        size_t fed = 0;
        bool written = true;
        for (std::string piece = first; written && fed <= kLoaderLimit; piece.assign(piece.size(), '\0')) {
            written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(piece.data()), piece.size(), &e);
            if (written) fed += piece.size();
        }
        EXPECT_FALSE(written);
        EXPECT_LE(fed, c.refusedAfterAtMost);
        ASSERT_NE(e, nullptr);
        EXPECT_NE(std::string(e->message).find("larger than"), std::string::npos) << e->message;
        g_error_free(e);
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
}

bool sanitized() { return !std::string(CMX_SANITIZER_PRELOAD).empty(); }

// `command` in a shell whose address space is limited as `ulimit -v` would.
cmxtest::ProgramOutcome underAddressLimit(const std::string& command, long kilobytes) {
    std::string tmp = (Desktop::folder() / "tmp").string();
    fs::create_directories(tmp);
    return cmxtest::runProgram(
        cmxtest::ProgramRun{{"/bin/sh", "-c", "ulimit -v " + std::to_string(kilobytes) + " && exec " + command},
                            {{"GDK_PIXBUF_MODULE_FILE", getenv("GDK_PIXBUF_MODULE_FILE")},
                             {"XDG_DATA_HOME", getenv("XDG_DATA_HOME")},
                             {"TMPDIR", tmp}},
                            {}});
}

// What a viewer and a file manager do with a large file, the way they do it,
// in 200 MB of address space: the huge file is an error, the large drawing
// a picture, neither takes memory that follows its size, none is killed.
TEST_F(Desktop, LargeFilesLoadInBoundedMemory) {
    if (sanitized()) GTEST_SKIP() << "the sanitizer's runtime takes terabytes of address space";
    fs::path huge = sparseFile(folder_ / "huge.cmx",
                               std::string("RIFF\xff\xff\xff\xff"
                                           "CMX1",
                                           12),
                               4500 * kMiB);
    fs::path large = largeDrawing(folder_ / "large.cmx", 150 * kMiB);
    fs::path thumbnail = folder_ / "large.png";
    const std::string open = shellQuoted(CMX_PIXBUF_OPEN);
    struct Case {
        std::string command;
        bool loads;
        std::string says;
    } cases[] = {
        {open + " file " + shellQuoted(huge), false, "larger than the 256 MiB"},
        {open + " chunks " + shellQuoted(huge) + " 65536", false, "refused after 0 bytes"},
        // The drawing's triangles have miter joins: their points widen the
        // natural size a little beyond the shapes' own box.
        {open + " file " + shellQuoted(large), true, "310 x 295"},
        {open + " size " + shellQuoted(large) + " 256", true, "256 x 244"},
        {open + " chunks " + shellQuoted(large) + " 65536", true, "310 x 295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        cmxtest::ProgramOutcome run = underAddressLimit(c.command, 200000);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, c.loads ? 0 : 1) << run.out << run.err;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out << run.err;
        // The program, its libraries and a few MiB of the file at most.
        EXPECT_LT(run.peakKilobytes, 64 * 1024) << "peak kB";
    }
    if (std::string(CMX_PIXBUF_THUMBNAILER).empty()) return;
    for (const fs::path& file : {huge, large}) {
        SCOPED_TRACE(file.string());
        fs::remove(thumbnail);
        cmxtest::ProgramOutcome run = underAddressLimit(
            shellQuoted(CMX_PIXBUF_THUMBNAILER) + " -s 256 " + shellQuoted(file) + " " + shellQuoted(thumbnail),
            200000);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, file == huge ? 1 : 0) << run.err;
        EXPECT_EQ(fs::exists(thumbnail), file == large);
        EXPECT_LT(run.peakKilobytes, 64 * 1024) << "peak kB";
    }
}

// A drawing whose natural size is absurd is fitted inside the loader's
// limit at its natural size, keeping its aspect; a size that is asked for
// is drawn as asked.
TEST_F(Desktop, ANaturalSizeBeyondTheLimitIsFittedInside) {
    std::string path = std::string(CMX_SOURCE_DIR) + "/tests/crashers/huge-natural-size.cmx";
    cmxdraw_handle* h = nullptr;
    ASSERT_EQ(cmxdraw_open_file(path.c_str(), &h, nullptr), CMXDRAW_OK);
    cmxdraw_picture_size natural = CMXDRAW_INIT(cmxdraw_picture_size);
    ASSERT_EQ(cmxdraw_get_picture_size(h, nullptr, &natural), CMXDRAW_OK);
    cmxdraw_close(h);
    ASSERT_GT(double(natural.width) * natural.height, kNaturalPixels);

    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << error->message;
    int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    EXPECT_LE(double(width) * height, kNaturalPixels);
    EXPECT_GT(double(width) * height, kNaturalPixels * 0.99);
    EXPECT_NEAR(double(width) / height, double(natural.width) / natural.height, 0.002);
    g_object_unref(pixbuf);

    pixbuf = gdk_pixbuf_new_from_file_at_size(path.c_str(), 4200, -1, &error);
    ASSERT_NE(pixbuf, nullptr) << error->message;
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 4200);
    g_object_unref(pixbuf);

    // The picture and little besides: nothing else of its size.
    if (sanitized()) return;
    cmxtest::ProgramOutcome run =
        underAddressLimit(shellQuoted(CMX_PIXBUF_OPEN) + " file " + shellQuoted(path), 200000);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_LT(run.peakKilobytes, long(kNaturalPixels * 4 / 1024) + 40 * 1024) << "peak kB";
}

}  // namespace
