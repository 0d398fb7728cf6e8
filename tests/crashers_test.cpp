// Every file in tests/crashers once made the module crash, hang, read
// outside its buffers or lose a block. Each must now give an answer of 1 or
// below through fltInfo and both paths of fltLoad, leave no block behind, and
// whatever it drew must paint.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cmxfilter.h"
#include "ombkernel.h"
#include "ombvector.h"
#include "support/host.h"
#include "toolkit/vector/painter.h"

namespace {

using namespace cmxtest;

constexpr int32_t kHostFlags = 0x1234;

std::vector<std::string> crashers() {
    std::vector<std::string> files;
    std::filesystem::path dir = std::filesystem::path(CMX_SOURCE_DIR) / "tests" / "crashers";
    if (!std::filesystem::is_directory(dir)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().extension() == ".cmx") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void paint(const omb::Drawing& drawing) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 48);
    cairo_t* cr = cairo_create(surface);
    omb::paintDrawing(cr, drawing, 0, 0, 64, 48);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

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
        EXPECT_EQ(holder.pointer(CMX_CACHE_HOLDER_FIELD) != nullptr, result == 1) << "page " << page;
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
        if (outcome.result == 1) EXPECT_EQ(outcome.rows.size(), 48u);
        EXPECT_EQ(kernelLiveBlocks(), start) << "bitmap path, page " << page;

        VectorHandle handle;
        handle.setDrawingFlags(kHostFlags);
        LoadCall vector;
        vector.mode = 1;
        vector.page = page;
        vector.vector = handle.data();
        EXPECT_LE(runLoad(path, vector).result, 1) << "vector path, page " << page;
        EXPECT_EQ(handle.drawingFlags(), kHostFlags) << "vector path, page " << page;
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

}  // namespace
