// SPDX-License-Identifier: MIT
// fltInfo, fltSave, fltFreeData, the module entry and the version.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/cmx_writer.h"
#include "support/host.h"

using namespace cmxtest;

namespace {

// Pages whose instruction streams each hold `layers[i]` layer instructions
// (tagged layout: every instruction 11 adds one layer).
std::vector<uint8_t> layeredFile(std::vector<int> layers) {
    // Each page ends with an instruction 2, which draws no layer, so {1, 2, 3} gives three pages
    // of one, two and three layers. A page can thus be recognised by its layer count alone.
    CmxWriter w(Layout::Tagged, ByteOrder::Little);
    for (int count : layers) {
        Bytes page = w.bytes();
        for (int i = 0; i < count; ++i) page.append(w.instruction(11, w.bytes()));
        page.append(w.instruction(2, w.bytes()));
        w.addPage(page);
    }
    return w.build();
}

}  // namespace

// Page 2 of three is asked for, so the page field and the page count hold different values and
// cannot be mixed up unnoticed. At 24 bits a row of 100 pixels takes 300 bytes, already a multiple
// of 4, and 300 * 50 gives 15000.
TEST(Info, FillsTheFileInfoRecord) {
    InfoOutcome outcome = runInfo(layeredFile({1, 2, 3}), InfoCall{100, 50, 2});
    ASSERT_EQ(outcome.result, 1);
    const Record& info = outcome.fileInfo;
    EXPECT_EQ(info.i32(CMX_FI_FORMAT), 261);
    EXPECT_EQ(info.i32(CMX_FI_WIDTH), 100);
    EXPECT_EQ(info.i32(CMX_FI_HEIGHT), 50);
    EXPECT_EQ(info.i32(CMX_FI_BITS), 24);
    EXPECT_EQ(info.i32(CMX_FI_IMAGE_BYTES), 15000);
    // Five bytes are compared so that the terminating zero after "None" is checked too.
    EXPECT_EQ(std::memcmp(info.data() + CMX_FI_COMPRESSION, "None", 5), 0);
    EXPECT_EQ(info.i32(CMX_FI_UNKNOWN_64), 1);
    EXPECT_EQ(info.i32(CMX_FI_UNKNOWN_68), 0);
    EXPECT_EQ(info.i32(CMX_FI_PAGE), 2);
    EXPECT_EQ(info.i32(CMX_FI_PAGES), 3);
}

// Rows are padded to 4 bytes: 101 pixels take 303 bytes, padded to 304, and 304 * 50 = 15200; 3
// pixels take 9, padded to 12, and two rows make 24. A width of 0 gives 0 bytes and is no error.
TEST(Info, ImageBytesArePaddedRowsTimesHeight) {
    struct Case {
        int32_t width, height, bytes;
    };
    for (Case c : {Case{100, 50, 15000}, Case{101, 50, 15200}, Case{0, 50, 0}, Case{1, 1, 4}, Case{3, 2, 24}}) {
        InfoOutcome outcome = runInfo(layeredFile({1}), InfoCall{c.width, c.height});
        EXPECT_EQ(outcome.fileInfo.i32(CMX_FI_IMAGE_BYTES), c.bytes) << c.width << "x" << c.height;
        EXPECT_EQ(outcome.fileInfo.i32(CMX_FI_WIDTH), c.width);
    }
}

// With three pages, 0 and -5 are raised to 1 and 7 is lowered to 3. The page used must appear both
// in the caller's request and in the file info, and the layer count proves that this page was
// really drawn.
TEST(Info, PageIsClampedAndWrittenBack) {
    struct Case {
        int32_t asked, drawn;
    };
    for (Case c : {Case{0, 1}, Case{-5, 1}, Case{2, 2}, Case{7, 3}}) {
        Record holder(CMX_CACHE_HOLDER_SIZE);
        InfoCall call;
        call.page = c.asked;
        call.cacheHolder = &holder;
        InfoOutcome outcome = runInfo(layeredFile({1, 2, 3}), call);
        ASSERT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.request.i32(CMX_INFO_PAGE), c.drawn);
        EXPECT_EQ(outcome.fileInfo.i32(CMX_FI_PAGE), c.drawn);
        // Page n of this file holds n layers.
        auto* cache = static_cast<uint8_t*>(holder.pointer(CMX_CACHE_HOLDER_FIELD));
        ASSERT_NE(cache, nullptr);
        const omb::Drawing* drawing = omb::drawingOf(omb::record::pointer(cache, 0));
        ASSERT_NE(drawing, nullptr);
        EXPECT_EQ(drawing->layers.size(), size_t(c.drawn));
        // The drawing was reached through the cache, so the cache may be released only after the
        // last look at the layers.
        releaseCache(holder);
    }
}

// A file with a table but no page still succeeds. The lower bound of 1 does not apply here: the
// requested page 1 comes back as 0 in both records.
TEST(Info, FileWithoutPagesReportsPageZero) {
    CmxWriter w(Layout::Fixed, ByteOrder::Little);
    w.addTable(21, "rclr", w.bytes().u16(0));
    InfoOutcome outcome = runInfo(w.build(), InfoCall{10, 10, 1});
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.fileInfo.i32(CMX_FI_PAGES), 0);
    EXPECT_EQ(outcome.fileInfo.i32(CMX_FI_PAGE), 0);
    EXPECT_EQ(outcome.request.i32(CMX_INFO_PAGE), 0);
}

// Ownership is checked by counting live kernel blocks. Without a holder the count must return to
// its old value by itself; with one, the cache and the handle made for it outlive the call until
// releaseCache gives both back.
TEST(Info, HandlesTheModuleMadeAreFreedWithoutACacheHolder) {
    int32_t before = kernelLiveBlocks();
    EXPECT_EQ(runInfo(layeredFile({2})).result, 1);
    EXPECT_EQ(kernelLiveBlocks(), before);

    Record holder(CMX_CACHE_HOLDER_SIZE);
    InfoCall call;
    call.cacheHolder = &holder;
    EXPECT_EQ(runInfo(layeredFile({2}), call).result, 1);
    auto* cache = static_cast<uint8_t*>(holder.pointer(CMX_CACHE_HOLDER_FIELD));
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(omb::record::i32(cache, CMX_CACHE_OWNED), 1);
    EXPECT_EQ(kernelLiveBlocks(), before + 2);  // the cache and its handle
    releaseCache(holder);
    EXPECT_EQ(kernelLiveBlocks(), before);
}

// The host's own handle must carry the same drawing flags after the call as before it, whether the
// load succeeds or fails.
TEST(Info, HostHandleGetsItsDrawingFlagsBack) {
    const std::vector<uint8_t> good = layeredFile({2});
    std::vector<uint8_t> broken = good;
    // Overwriting bytes 8 to 11 is enough to have the file refused with -9, while its length and
    // the rest of its content stay as in the good file.
    std::memcpy(broken.data() + 8, "CMX9", 4);
    for (const std::vector<uint8_t>* file : std::vector<const std::vector<uint8_t>*>{&good, &broken}) {
        VectorHandle handle;
        handle.setDrawingFlags(0x1234);
        Record holder(CMX_CACHE_HOLDER_SIZE);
        InfoCall call;
        call.vector = handle.data();
        call.cacheHolder = &holder;
        InfoOutcome outcome = runInfo(*file, call);
        EXPECT_EQ(handle.drawingFlags(), 0x1234);
        // The list holds pointers to the two local vectors, so comparing addresses tells which
        // file is being run.
        if (file == &good) {
            ASSERT_EQ(outcome.result, 1);
            auto* cache = static_cast<uint8_t*>(holder.pointer(CMX_CACHE_HOLDER_FIELD));
            ASSERT_NE(cache, nullptr);
            // The owned field is 0 because the handle came from the host: the cache only points at
            // it, and the drawing is found in the host's handle.
            EXPECT_EQ(omb::record::i32(cache, CMX_CACHE_OWNED), 0);
            EXPECT_EQ(omb::record::pointer(cache, CMX_CACHE_HANDLE), handle.data());
            EXPECT_EQ(handle.drawing().layers.size(), 2u);
            releaseCache(holder);
        } else {
            EXPECT_EQ(outcome.result, -9);
            // A failed call leaves the holder empty, so there is no cache to release on this path.
            EXPECT_EQ(holder.i32(CMX_CACHE_HOLDER_FIELD), 0);
        }
    }
}

// The two inputs fail differently: 300 bytes of text answer -9, while 10 bytes answer -7.
// ASSERT_EQ ends the loop at the first changed byte.
TEST(Info, NotCmxLeavesTheFileInfoUntouched) {
    std::vector<uint8_t> text(300, 'x');
    InfoOutcome outcome = runInfo(text);
    EXPECT_EQ(outcome.result, -9);
    for (size_t i = 0; i < outcome.fileInfo.size(); ++i) ASSERT_EQ(outcome.fileInfo.data()[i], 0);
    EXPECT_EQ(runInfo(std::vector<uint8_t>(10, 0)).result, -7);
}

TEST(Info, EveryRefusedAllocationFailsCleanly) {
    // Fail the first, second, ... allocation until the call succeeds; with
    // and without a cache holder and a host handle.
    const std::vector<uint8_t> file = layeredFile({1, 3});
    // Variant 0 passes neither holder nor handle, variant 1 passes a holder, and variant 2 passes
    // a holder and a host handle.
    for (int variant = 0; variant < 3; ++variant) {
        int32_t before = kernelLiveBlocks();
        bool succeeded = false;
        // The limit of 200 only keeps the loop finite; the check of succeeded below fails if no
        // run got through before it.
        for (int32_t n = 1; n < 200 && !succeeded; ++n) {
            VectorHandle handle;
            Record holder(CMX_CACHE_HOLDER_SIZE);
            Record info(CMX_FILE_INFO_SIZE);
            Record request(CMX_INFO_REQUEST_SIZE);
            int32_t fh = kernelOpenMemory(file.data(), uint32_t(file.size()));
            request.setI32(CMX_INFO_FILE_HANDLE, fh);
            request.setPointer(CMX_INFO_FILE_INFO, info.data());
            request.setI32(CMX_INFO_PAGE, 2);
            // The -1 marks the page count as not yet written, which lets the checks below tell a
            // failure before the scan from one after it.
            info.setI32(CMX_FI_PAGES, -1);
            if (variant >= 1) request.setPointer(CMX_INFO_CACHE_HOLDER, holder.data());
            if (variant == 2) request.setPointer(CMX_INFO_VECTOR, handle.data());
            // The failure is armed only around fltInfo, after the memory file is open, so n counts
            // the allocations from this point. It is reset to 0 at once so that a failure still
            // pending after a successful run cannot hit later code.
            kernelFailAllocation(n);
            int32_t result = fltInfo(request.data());
            kernelFailAllocation(0);
            kernelCloseFile(fh);
            if (result == 1) {
                succeeded = true;
                releaseCache(holder);
            } else {
                EXPECT_LT(result, 1) << "allocation " << n;
                EXPECT_EQ(holder.i32(CMX_CACHE_HOLDER_FIELD), 0);
                // A failure after the scan pass leaves the page count and nothing else.
                if (info.i32(CMX_FI_PAGES) != -1) {
                    EXPECT_EQ(info.i32(CMX_FI_PAGES), 2);
                    EXPECT_EQ(info.i32(CMX_FI_FORMAT), 0);
                }
            }
            // The three records go out of scope with this iteration, so their addresses are given
            // up while they are still valid.
            kernelForgetAddress(info.data());
            kernelForgetAddress(request.data());
            kernelForgetAddress(holder.data());
        }
        EXPECT_TRUE(succeeded);
        // The count is compared after all runs of a variant, when the handles and records of the
        // loop are gone, so a block leaked by any single failed run shows up here.
        EXPECT_EQ(kernelLiveBlocks(), before) << "variant " << variant;
    }
}

TEST(EntryPoints, SaveFreeDataAndModuleEntry) {
    EXPECT_EQ(fltSave(nullptr), -16);
    int dummy = 0;
    EXPECT_EQ(fltSave(&dummy), -16);
    EXPECT_EQ(fltModuleEntry(nullptr, 0, nullptr), 1);
    EXPECT_EQ(fltModuleEntry(nullptr, 3, &dummy), 1);

    int32_t before = kernelLiveBlocks();
    void* block = kernelAlloc(16);
    // A nonzero second argument leaves the block alive and 0 frees it, so the nonzero call has to
    // come first. Both answer 1, as does a null pointer.
    EXPECT_EQ(fltFreeData(block, 1), 1);
    EXPECT_EQ(kernelLiveBlocks(), before + 1);
    EXPECT_EQ(fltFreeData(block, 0), 1);
    EXPECT_EQ(kernelLiveBlocks(), before);
    EXPECT_EQ(fltFreeData(nullptr, 0), 1);
}

// The module answers the version of the headers it was built with, and the
// version's parts agree with its string.
TEST(EntryPoints, VersionMatchesTheHeaders) {
    EXPECT_EQ(fltVersion(), uint32_t(CMXFILTER_VERSION));
    EXPECT_EQ(std::to_string(CMXFILTER_VERSION_MAJOR) + "." + std::to_string(CMXFILTER_VERSION_MINOR) + "." +
                  std::to_string(CMXFILTER_VERSION_PATCH),
              CMXFILTER_VERSION_STRING);
    // The major version sits above the low 16 bits of the packed number.
    EXPECT_EQ(fltVersion() >> 16, uint32_t(CMXFILTER_VERSION_MAJOR));
}
