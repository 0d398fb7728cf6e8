// SPDX-License-Identifier: MIT
// fltLoad: the three ways to a vector handle, the bitmap and vector paths,
// row delivery, and every release on the way out.
#include <gtest/gtest.h>

#include <cstring>

#include "module/entry/deliver_rows.h"
#include "support/cmx_writer.h"
#include "support/host.h"

using namespace cmxtest;

namespace {

// Page n holds n layers (tagged layout: every instruction 11 adds one).
std::string layeredFile(int pages) {
    // Because page n has n layers, the layer count of a drawing tells which page was drawn. Tests
    // use this to check page choice without looking at pixels. Returns the path of the written
    // file.
    CmxWriter w(Layout::Tagged, ByteOrder::Little);
    for (int n = 1; n <= pages; ++n) {
        Bytes page = w.bytes();
        for (int i = 0; i < n; ++i) page.append(w.instruction(11, w.bytes()));
        w.addPage(page);
    }
    return writeTempFile(w.build());
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    // The result is kept as an int so that the byte 0xff stays different from EOF. Stored in a
    // char, such a byte could end the loop early.
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
    std::fclose(f);
    return bytes;
}

// A kernel bitmap whose row r is filled with the byte r + 1.
struct MarkedBitmap {
    Record record{CMX_BITMAP_RECORD_SIZE};
    explicit MarkedBitmap(int32_t rows) {
        kernelInitBitmap(record.data(), CMX_BITMAP_RECORD_SIZE, 2, rows, 24);
        kernelAllocBitmap(record.data(), 1);
        uint8_t* pixels = kernelBitmapPixels(record.data());
        int32_t rowBytes = record.i32(CMX_BM_BYTES_PER_ROW);
        for (int32_t r = 0; r < rows; ++r) std::memset(pixels + r * rowBytes, r + 1, size_t(rowBytes));
    }
    ~MarkedBitmap() { kernelFreeBitmap(record.data()); }
};

struct Delivered {
    std::vector<int32_t> index, flags, firstByte;
    // No row has index -1, so by default the callback never stops the delivery.
    int32_t stopAt = -1;
};

// Row callback that notes what it is given. The last argument has only 32 bits, so it carries the
// host address of a Delivered object, which must stay registered for as long as rows are
// delivered. Answering 0 asks for the delivery to stop.
int32_t recordRow(int32_t first, void*, void* row, int32_t flags, int32_t index, int32_t rows, int32_t data) {
    auto* delivered = reinterpret_cast<Delivered*>(kernelPointerOf(uint32_t(data)));
    EXPECT_EQ(first, 5);
    EXPECT_EQ(rows, 1);
    delivered->index.push_back(index);
    delivered->flags.push_back(flags);
    delivered->firstByte.push_back(static_cast<uint8_t*>(row)[0]);
    return index == delivered->stopAt ? 0 : 1;
}

}  // namespace

TEST(DeliverRows, LastBitmapRowFirstWithFirstAndLastFlags) {
    struct Case {
        int32_t rows, stopAt, result;
        std::vector<int32_t> flags, firstByte;
    };
    // Each row carries 3, the first adds 4 and the last adds 8, so a single row has 3 + 4 + 8 =
    // 15. Stopping at index 1 of three gives result 0 and just two rows, so the value 11 never
    // appears. No rows at all counts as success.
    const Case cases[] = {
        {3, -1, 1, {7, 3, 11}, {3, 2, 1}},
        {1, -1, 1, {15}, {1}},
        {0, -1, 1, {}, {}},
        {3, 1, 0, {7, 3}, {3, 2}},
    };
    for (const Case& c : cases) {
        MarkedBitmap bitmap(c.rows);
        Record caller(CMX_BITMAP_RECORD_SIZE);
        Delivered delivered;
        delivered.stopAt = c.stopAt;
        // The count is taken while the marked bitmap is alive and compared while it still is, so
        // only blocks left by the delivery itself can make a difference.
        int32_t before = kernelLiveBlocks();
        int32_t result =
            cmx::deliverRows(5, caller.data(), bitmap.record.data(), &recordRow, int32_t(kernelAddressOf(&delivered)));
        // Each case has a new Delivered, probably at the same stack place, so its address is given
        // up before the object goes.
        kernelForgetAddress(&delivered);
        EXPECT_EQ(result, c.result) << c.rows << " rows";
        EXPECT_EQ(delivered.flags, c.flags);
        EXPECT_EQ(delivered.firstByte, c.firstByte) << "bitmap rows, last first";
        for (size_t i = 0; i < delivered.index.size(); ++i) EXPECT_EQ(delivered.index[i], int32_t(i));
        EXPECT_EQ(kernelLiveBlocks(), before);
    }
}

TEST(Load, BitmapPathDeliversEveryRowTopFirst) {
    LoadCall call;
    call.bitmap = true;
    call.width = 10;
    call.height = 3;
    LoadOutcome outcome = runLoad(layeredFile(2), call);
    ASSERT_EQ(outcome.result, 1);
    ASSERT_EQ(outcome.rows.size(), 3u);
    EXPECT_EQ(outcome.rows[0].flags, 7);
    EXPECT_EQ(outcome.rows[2].flags, 11);
    EXPECT_EQ(outcome.rows[0].first, 77);
    EXPECT_EQ(outcome.rows[0].bytes.size(), 32u);  // 10 pixels, padded to 4 bytes
    const Record& bitmap = outcome.bitmap;
    EXPECT_EQ(bitmap.i32(CMX_BM_WIDTH), 10);
    EXPECT_EQ(bitmap.i32(CMX_BM_HEIGHT), 3);
    EXPECT_EQ(bitmap.i32(CMX_BM_BITS), 24);
    EXPECT_EQ(bitmap.i32(CMX_BM_BYTES_PER_ROW), 32);
    EXPECT_EQ(bitmap.i32(CMX_BM_UNKNOWN_40), 8);
    EXPECT_EQ(bitmap.i32(CMX_BM_FLAG), 1);
    // An empty drawing leaves the picture black.
    for (const RowCall& row : outcome.rows) {
        for (uint8_t b : row.bytes) ASSERT_EQ(b, 0);
    }
}

TEST(Load, CallbackAnsweringZeroStopsTheRows) {
    LoadCall call;
    call.bitmap = true;
    call.height = 5;
    // The callback answers 0 for the row with index 1, so rows 0 and 1 arrive and three of the
    // five do not. The early end must still release all blocks.
    call.stopAfter = 1;
    int32_t before = kernelLiveBlocks();
    LoadOutcome outcome = runLoad(layeredFile(1), call);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.rows.size(), 2u);
    EXPECT_EQ(kernelLiveBlocks(), before);
}

TEST(Load, ModeOneDrawsIntoTheCallersHandle) {
    VectorHandle handle;
    // The flags are given a value of their own beforehand, so the check at the end shows that
    // loading hands the caller's handle back with its flags unchanged.
    handle.setDrawingFlags(0x55);
    LoadCall call;
    call.mode = 1;
    call.page = 3;
    call.vector = handle.data();
    LoadOutcome outcome = runLoad(layeredFile(4), call);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(handle.drawing().layers.size(), 3u);
    EXPECT_EQ(handle.drawingFlags(), 0x55);
}

TEST(Load, PageIsClampedAndWrittenBack) {
    struct Case {
        int32_t asked, drawn;
    };
    // With four pages, 0 is raised to 1 and 9 is lowered to 4, while 2 stays. The layer count
    // confirms that the page written back is also the page drawn.
    for (Case c : {Case{0, 1}, Case{9, 4}, Case{2, 2}}) {
        VectorHandle handle;
        LoadCall call;
        call.mode = 1;
        call.page = c.asked;
        call.vector = handle.data();
        LoadOutcome outcome = runLoad(layeredFile(4), call);
        EXPECT_EQ(outcome.request.i32(CMX_LOAD_PAGE), c.drawn);
        EXPECT_EQ(handle.drawing().layers.size(), size_t(c.drawn));
    }
}

TEST(Load, ModeZeroPaintsTheCachedHandleWithoutDrawingAgain) {
    std::string path = layeredFile(3);
    Record holder(CMX_CACHE_HOLDER_SIZE);
    InfoCall info;
    // Page 2 is cached while the loads below ask for page 3. The cached drawing has two layers, so
    // three or more would reveal that the page was drawn again.
    info.page = 2;
    info.cacheHolder = &holder;
    ASSERT_EQ(runInfo(readFile(path), info).result, 1);
    auto* cache = static_cast<uint8_t*>(holder.pointer(CMX_CACHE_HOLDER_FIELD));
    ASSERT_NE(cache, nullptr);
    void* cached = omb::record::pointer(cache, CMX_CACHE_HANDLE);

    for (bool bitmap : {true, false}) {
        LoadCall call;
        call.page = 3;  // another page: the cached one is painted all the same
        call.bitmap = bitmap;
        call.cacheHolder = &holder;
        LoadOutcome outcome = runLoad(path, call);
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(omb::drawingOf(cached)->layers.size(), 2u) << "the page is not drawn again";
        if (bitmap) {
            EXPECT_EQ(outcome.rows.size(), 8u);
        }
    }
    // The cache is released after both rounds, because each load paints from the same cached
    // handle and must leave it usable for the next.
    releaseCache(holder);
}

TEST(Load, ModeOneWithACacheAnswersAtOnce) {
    std::string path = layeredFile(2);
    Record holder(CMX_CACHE_HOLDER_SIZE);
    InfoCall info;
    info.cacheHolder = &holder;
    ASSERT_EQ(runInfo(readFile(path), info).result, 1);
    VectorHandle handle;
    LoadCall call;
    call.mode = 1;
    call.bitmap = true;
    call.vector = handle.data();
    call.cacheHolder = &holder;
    LoadOutcome outcome = runLoad(path, call);
    EXPECT_EQ(outcome.result, 1);
    // Success with no layers and no rows: a cache in mode 1 means there is nothing left to do, so
    // neither the caller's handle nor the row callback is touched, though a bitmap was asked for.
    EXPECT_TRUE(handle.drawing().layers.empty());
    EXPECT_TRUE(outcome.rows.empty());
    releaseCache(holder);
}

TEST(Load, RequestErrors) {
    std::string path = layeredFile(1);
    LoadCall mode2;
    mode2.mode = 2;
    EXPECT_EQ(runLoad(path, mode2).result, -9);
    LoadCall noHandle;
    noHandle.mode = 1;
    EXPECT_EQ(runLoad(path, noHandle).result, -13);
    EXPECT_EQ(runLoad("/nonexistent/file.cmx").result, -14);
    EXPECT_EQ(runLoad(CMX_TEST_OUTPUT_DIR).result, -14);

    std::string broken = writeTempFile(std::vector<uint8_t>(64, 'x'));
    VectorHandle handle;
    // The flags must survive a load that fails on unreadable content as well, so restoring them
    // cannot depend on success.
    handle.setDrawingFlags(9);
    LoadCall call;
    call.mode = 1;
    call.vector = handle.data();
    EXPECT_EQ(runLoad(broken, call).result, -9);
    EXPECT_EQ(handle.drawingFlags(), 9);
}

TEST(Load, EveryRefusedAllocationFailsCleanly) {
    std::string path = layeredFile(3);
    for (int variant = 0; variant < 4; ++variant) {
        // 0: mode 0 vector path, 1: mode 0 bitmap path, 2: mode 1 vector, 3: mode 1 bitmap.
        int32_t before = kernelLiveBlocks();
        bool succeeded = false;
        // Each round refuses one later allocation until a load needs fewer than n and succeeds.
        // This visits each point of failure in turn without knowing how many there are. The bound
        // of 200 only stops the loop if success never comes.
        for (int32_t n = 1; n < 200 && !succeeded; ++n) {
            VectorHandle handle;
            handle.setDrawingFlags(3);
            LoadCall call;
            // The variant number holds two choices: variant 3 gives mode 3 / 2 = 1 with a bitmap,
            // and variant 1 gives mode 0 with a bitmap.
            call.mode = variant / 2;
            call.bitmap = variant % 2 == 1;
            call.page = 2;
            call.vector = call.mode == 1 ? handle.data() : nullptr;
            // Armed only after the handle exists, so that the count begins with the load and not
            // with the test's own preparations. It is switched off right after the load, before
            // anything else runs.
            kernelFailAllocation(n);
            LoadOutcome outcome = runLoad(path, call);
            kernelFailAllocation(0);
            if (outcome.result == 1) {
                succeeded = true;
            } else {
                EXPECT_LT(outcome.result, 1) << "variant " << variant << " allocation " << n;
                EXPECT_EQ(handle.drawingFlags(), 3);
            }
        }
        EXPECT_TRUE(succeeded) << "variant " << variant;
        // The handles of all rounds are gone by now, so any surplus comes from a load that failed
        // halfway and did not release what it had already allocated.
        EXPECT_EQ(kernelLiveBlocks(), before) << "variant " << variant;
    }
}
