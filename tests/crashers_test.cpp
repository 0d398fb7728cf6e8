// SPDX-License-Identifier: MIT
// Every file in tests/crashers once made the module, the toolkit or cmxdraw
// crash, hang, read outside its buffers, lose a block or break what it was
// given. Each must now give an answer of 1 or below through fltInfo and both
// paths of fltLoad, leave no block behind, and whatever it drew must paint;
// and through cmxdraw, opened from memory, answer as it does from the file,
// leave the caller's Cairo context working and write well-formed SVG.
#include <cairo.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <cmxfilter/cmxfilter.h>
#include <cmxfilter/cmxdraw.h>
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "support/host.h"
#include "toolkit/vector/painter.h"

namespace {

using namespace cmxtest;

// Each vector handle carries this value into a call and must still hold it afterwards; being
// neither zero nor a default, it shows up a call that clears or overwrites the host's field.
constexpr int32_t kHostFlags = 0x1234;

// Takes only regular files directly inside the folder whose extension is exactly ".cmx". A missing
// folder gives an empty list instead of the exception the directory iterator would throw.
std::vector<std::string> crashers() {
    std::vector<std::string> files;
    std::filesystem::path dir = std::filesystem::path(CMX_SOURCE_DIR) / "tests" / "crashers";
    if (!std::filesystem::is_directory(dir)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().extension() == ".cmx") files.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting keeps the order of runs and failure traces the same
    // everywhere.
    std::sort(files.begin(), files.end());
    return files;
}

// Reads through stream buffer iterators, which skip no whitespace, so the bytes arrive unchanged.
// A path that can't be opened gives an empty vector, not an error.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Asserts nothing itself: a drawing the painter can't cope with shows as a crash or hang of the
// test here.
void paint(const omb::Drawing& drawing) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 48);
    cairo_t* cr = cairo_create(surface);
    omb::paintDrawing(cr, drawing, 0, 0, 64, 48);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// Makes two calls for each page number, one with a cache holder and one with a vector handle.
// Every block count is compared with the one taken at the start, so a block left by any page fails
// the check that follows it.
void infoFailsOrSucceedsCleanly(const std::string& path) {
    std::vector<uint8_t> file = readFile(path);
    int32_t start = kernelLiveBlocks();
    for (int32_t page : {0, 1, 99}) {
        Record holder(CMX_CACHE_HOLDER_SIZE);
        InfoCall call;
        call.page = page;
        call.cacheHolder = &holder;
        int32_t result = runInfo(file, call).result;
        EXPECT_LE(result, 1) << "page " << page;
        // Holds in both directions: success must fill the holder, and a failed call must leave it
        // null, so that a host never finds a cache beside an error.
        EXPECT_EQ(holder.pointer(CMX_CACHE_HOLDER_FIELD) != nullptr, result == 1) << "page " << page;
        // A successful call leaves its cache with the caller, so it has to be released before the
        // blocks are counted.
        releaseCache(holder);
        kernelForgetAddress(holder.data());
        EXPECT_EQ(kernelLiveBlocks(), start) << "page " << page;

        VectorHandle handle;
        handle.setDrawingFlags(kHostFlags);
        InfoCall own;
        own.page = page;
        own.vector = handle.data();
        EXPECT_LE(runInfo(file, own).result, 1) << "page " << page;
        EXPECT_EQ(handle.drawingFlags(), kHostFlags) << "page " << page;
        kernelForgetAddress(handle.data());
        EXPECT_EQ(kernelLiveBlocks(), start) << "page " << page;
    }
}

void loadFailsOrSucceedsCleanly(const std::string& path) {
    int32_t start = kernelLiveBlocks();
    for (int32_t page : {1, 99}) {
        LoadCall bitmap;
        bitmap.page = page;
        bitmap.bitmap = true;
        bitmap.width = 64;
        bitmap.height = 48;
        LoadOutcome outcome = runLoad(path, bitmap);
        EXPECT_LE(outcome.result, 1) << "bitmap path, page " << page;
        // A refused file may stop after any number of rows; only success promises one row for each
        // of the 48 lines asked for.
        if (outcome.result == 1) {
            EXPECT_EQ(outcome.rows.size(), 48u);
        }
        EXPECT_EQ(kernelLiveBlocks(), start) << "bitmap path, page " << page;

        VectorHandle handle;
        handle.setDrawingFlags(kHostFlags);
        LoadCall vector;
        vector.mode = 1;
        vector.page = page;
        vector.vector = handle.data();
        EXPECT_LE(runLoad(path, vector).result, 1) << "vector path, page " << page;
        EXPECT_EQ(handle.drawingFlags(), kHostFlags) << "vector path, page " << page;
        // Painted whatever the result was, so a drawing left half built by a failed load is
        // covered too.
        paint(handle.drawing());
        kernelForgetAddress(handle.data());
        EXPECT_EQ(kernelLiveBlocks(), start) << "vector path, page " << page;
    }
}

// One test over all the files, listed when it runs, so that a file added to
// the folder is run without building anything again.
TEST(Crashers, EveryFileFailsOrSucceedsCleanly) {
    for (const std::string& path : crashers()) {
        SCOPED_TRACE(path);
        infoFailsOrSucceedsCleanly(path);
        loadFailsOrSucceedsCleanly(path);
    }
}

// What one handle answers about a page, to compare two handles by.
struct PageAnswers {
    // The defaults matter: a call that fails without writing its outputs leaves the same zeros for
    // both handles, and the two still compare equal.
    int sizeStatus = 0;
    double width = 0.0, height = 0.0;
    int layerStatus = 0;
    int layers = 0;
    std::vector<std::vector<uint32_t>> pixels;  // the vector path, then the bitmap path
    std::vector<int> renderStatus;
    // Compares member by member and doubles exactly, so a NaN size makes two answers differ even
    // when both handles gave it.
    bool operator==(const PageAnswers&) const = default;
};

// Failures are recorded rather than asserted, since a refused page is a valid answer as long as
// both handles refuse it alike.
PageAnswers answersOf(cmxdraw_handle* handle, int page) {
    PageAnswers a;
    a.sizeStatus = cmxdraw_get_natural_size(handle, page, &a.width, &a.height);
    a.layerStatus = cmxdraw_get_layer_count(handle, page, &a.layers);
    for (int bitmapPath : {0, 1}) {
        cmxdraw_options options;
        cmxdraw_options_init(&options);
        options.page = page;
        options.width = 24;
        options.height = 16;
        options.bitmap_path = bitmapPath;
        // Zeroed afresh for each path, so pixels a failed render never touched compare equal. A
        // row is 24 * 4 = 96 bytes and the buffer 384 * 4 = 1536.
        std::vector<uint32_t> pixels(24 * 16, 0);
        a.renderStatus.push_back(cmxdraw_render_pixels(handle, &options, pixels.data(), 24 * 4, pixels.size() * 4, CMXDRAW_ARGB32));
        a.pixels.push_back(pixels);
    }
    return a;
}

void paintsOntoTheCallersContext(cmxdraw_handle* handle, int page) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 30);
    cairo_t* cr = cairo_create(surface);
    // Moves the matrix off identity, so a renderer that resets it instead of restoring it is
    // caught below.
    cairo_translate(cr, 3, 2);
    cairo_matrix_t before, after;
    cairo_get_matrix(cr, &before);
    int status = cmxdraw_render_cairo(handle, page, cr, 1, 1, 32, 24);
    // Other errors are allowed, as the page may be refused; only a Cairo failure is not.
    EXPECT_NE(status, CMXDRAW_ECAIRO) << cmxdraw_get_error_message(handle);
    // Cairo's error status is sticky: a context once in error ignores further drawing, which would
    // spoil the caller's later work.
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS) << cairo_status_to_string(cairo_status(cr));
    cairo_get_matrix(cr, &after);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void writesWellFormedSvg(cmxdraw_handle* handle, int page) {
    cmxdraw_options options;
    cmxdraw_options_init(&options);
    options.page = page;
    void* data = nullptr;
    size_t size = 0;
    // A page that can't be written has no SVG to judge, so it ends the check without failing it.
    if (cmxdraw_write_memory(handle, &options, CMXDRAW_SVG, &data, &size) != CMXDRAW_OK) return;
    // The flags keep libxml2 off the network and silence its own messages; a null document is what
    // reports bad XML.
    xmlDocPtr document = xmlReadMemory(static_cast<const char*>(data), int(size), "page.svg", nullptr,
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    EXPECT_NE(document, nullptr) << "not well-formed XML";
    if (document) {
        xmlNodePtr root = xmlDocGetRootElement(document);
        ASSERT_NE(root, nullptr);
        EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "svg");
        xmlFreeDoc(document);
    }
    cmxdraw_free(data);
}

TEST(Crashers, EveryFileDrawsCleanlyThroughCmxdraw) {
    char why[512] = "";
    ASSERT_EQ(cmxdraw_load_module(CMX_MODULE_PATH, why, sizeof why), CMXDRAW_OK) << why;
    for (const std::string& path : crashers()) {
        SCOPED_TRACE(path);
        std::vector<uint8_t> file = readFile(path);
        int32_t start = kernelLiveBlocks();
        cmxdraw_handle* fromMemory = nullptr;
        cmxdraw_handle* fromFile = nullptr;
        int opened = cmxdraw_open_memory(file.data(), file.size(), &fromMemory, nullptr);
        EXPECT_EQ(opened, cmxdraw_open_file(path.c_str(), &fromFile, nullptr));
        if (opened == CMXDRAW_OK && fromFile) {
            // Different starting values, so two calls that wrote nothing could not pass as equal
            // counts.
            int pages = -1, filePages = -2;
            EXPECT_EQ(cmxdraw_get_page_count(fromMemory, &pages), CMXDRAW_OK);
            EXPECT_EQ(cmxdraw_get_page_count(fromFile, &filePages), CMXDRAW_OK);
            EXPECT_EQ(pages, filePages);
            // The first page and one past the last: 1 and 4 for three pages. With no pages both
            // are 1, which is then past the end.
            for (int page : {1, pages + 1}) {
                SCOPED_TRACE(page);
                const PageAnswers answers = answersOf(fromMemory, page);
                EXPECT_TRUE(answers == answersOf(fromFile, page));
                if (answers.sizeStatus == CMXDRAW_OK) {
                    // A size, even for a drawing wider than the largest number.
                    EXPECT_TRUE(std::isfinite(answers.width) && answers.width >= 0.0) << answers.width;
                    EXPECT_TRUE(std::isfinite(answers.height) && answers.height >= 0.0) << answers.height;
                }
                paintsOntoTheCallersContext(fromMemory, page);
                writesWellFormedSvg(fromMemory, page);
            }
        }
        // Both handles are closed whether or not the opens succeeded, and before the count, so
        // that blocks they still hold are not taken for leaks.
        cmxdraw_close(fromMemory);
        cmxdraw_close(fromFile);
        EXPECT_EQ(kernelLiveBlocks(), start);
    }
}

}  // namespace
