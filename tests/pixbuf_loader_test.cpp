// SPDX-License-Identifier: MIT
// The desktop reading CMX: GdkPixbuf with our loader registered (a loader
// cache made by gdk-pixbuf-query-loaders for the built loader) and our MIME
// type in a MIME database of its own, as an image viewer and a thumbnailer see
// them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <cmxfilter/cmxdraw.h>
#include "support/cmx_writer.h"

namespace {

namespace fs = std::filesystem;

const std::string kSamples = CMX_SAMPLES_DIR;
const char* const kSampleNames[] = {"circle_bezier",   "groups_nested", "overlap_mixed", "pages_3_layers",
                                    "palette_cmyk_60", "rectangle",     "star5",         "tri_rgb"};

std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

// A command line for a program outside the build that loads the loader: with
// the sanitizer's runtime first when the loader was built with one (its
// leak report would only be about that program).
std::string outside(const std::string& program) {
    std::string preload = CMX_SANITIZER_PRELOAD;
    if (preload.empty()) return shellQuoted(program);
    return "env LD_PRELOAD=" + shellQuoted(preload) + " ASAN_OPTIONS=detect_leaks=0 " + shellQuoted(program);
}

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

        fs::copy_file(fs::path(CMX_SOURCE_DIR) / "desktop" / "cmxfilter.xml",
                      folder_ / "mime" / "packages" / "cmxfilter.xml");
        setenv("XDG_DATA_HOME", folder_.c_str(), 1);
        std::string update = "update-mime-database " + shellQuoted((folder_ / "mime").string());
        ASSERT_EQ(std::system(update.c_str()), 0) << update;
    }
    static void TearDownTestSuite() { fs::remove_all(folder_); }

    static fs::path folder_;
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
    EXPECT_EQ(cmxdraw_open_file(path.c_str(), &h), CMXDRAW_OK);
    cmxdraw_options o;
    cmxdraw_options_init(&o);
    o.width = width;
    o.height = height;
    cmxdraw_picture_size size{};
    EXPECT_EQ(cmxdraw_get_picture_size(h, &o, &size), CMXDRAW_OK);
    std::vector<uint8_t> rows(size_t(size.width) * size_t(size.height) * 4);
    EXPECT_EQ(cmxdraw_render_pixels(h, &o, rows.data(), size_t(size.width) * 4, CMXDRAW_RGBA8), CMXDRAW_OK);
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
        EXPECT_TRUE(rowsOf(pixbuf) == expected);
        g_object_unref(pixbuf);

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
    EXPECT_NE(std::string(error->message).find("CMX drawing: file cut short"), std::string::npos) << error->message;
    g_error_free(error);
}

// The thumbnailer entry's own command, as a file manager runs it.
TEST_F(Desktop, TheThumbnailerEntryMakesA128PixelThumbnail) {
    if (std::string(CMX_PIXBUF_THUMBNAILER).empty()) GTEST_SKIP() << "gdk-pixbuf-thumbnailer is not installed";
    std::string entry = readText(fs::path(CMX_SOURCE_DIR) / "desktop" / "cmx.thumbnailer");
    size_t at = entry.find("\nExec=");
    ASSERT_NE(at, std::string::npos) << entry;
    std::string command = entry.substr(at + 6, entry.find('\n', at + 6) - at - 6);
    EXPECT_NE(entry.find("MimeType=image/x-cmx;"), std::string::npos) << entry;

    ASSERT_EQ(command.rfind("gdk-pixbuf-thumbnailer ", 0), 0u) << command;
    command.replace(0, std::strlen("gdk-pixbuf-thumbnailer"), outside(CMX_PIXBUF_THUMBNAILER));

    // A file manager passes a URI; a person types a path.
    std::string input = kSamples + "/overlap_mixed.cmx";
    gchar* uri = g_filename_to_uri(input.c_str(), nullptr, nullptr);
    const std::string inputs[] = {uri, input};
    g_free(uri);
    for (const std::string& in : inputs) {
        SCOPED_TRACE(in);
        fs::path output = folder_ / "thumbnail.png";
        fs::remove(output);
        std::string run = command;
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
        for (size_t i = 3; i < rows.size(); i += 4) opaque += rows[i] == 255;
        EXPECT_GT(opaque, rows.size() / 4 / 4);
        g_object_unref(thumbnail);
    }
}

}  // namespace
