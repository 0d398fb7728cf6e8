// SPDX-License-Identifier: MIT
// fltScanPages, fltInfoIndexed and fltFreePageIndex: a page drawn from the
// index is the page fltInfo draws, a file the scan pass refuses is refused
// by the scan, and an index that does not fit its file draws nothing.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "support/cmx_writer.h"
#include "support/hardening_files.h"
#include "support/host.h"

using namespace cmxtest;

namespace {

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The drawing of a handle as pixels, fitted into a square as cmxdraw fits it.
std::vector<uint8_t> pixelsOf(void* handle) {
    constexpr int kSide = 96;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    cairo_t* cr = cairo_create(surface);
    (void)vectorPaintCairoInto(cr, handle, 0.0, 0.0, kSide, kSide);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<uint8_t> pixels(data, data + size_t(stride) * kSide);
    cairo_surface_destroy(surface);
    return pixels;
}

// A file served from memory under a kernel handle, closed when it goes.
class MemoryFile {
public:
    explicit MemoryFile(const std::vector<uint8_t>& bytes)
        : handle_(kernelOpenMemory(bytes.data(), uint32_t(bytes.size()))) {}
    ~MemoryFile() { kernelCloseFile(handle_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    int32_t handle() const { return handle_; }

private:
    int32_t handle_;
};

// An index of the module's, released when it goes.
struct Index {
    CmxPageIndex index{};
    Index() { index.size = sizeof index; }
    ~Index() { fltFreePageIndex(&index); }
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;
};

// What one info call did: its answer, the records it wrote, and the page it
// drew into the host's handle, as the model holds it and as it paints.
struct Drawn {
    int32_t result = 0;
    int32_t pageWrittenBack = 0;
    std::vector<uint8_t> fileInfo;
    std::string items;
    std::vector<uint8_t> pixels;
    int32_t flags = 0;
};

// fltInfo (index null) or fltInfoIndexed for `page`, into a host handle.
Drawn drawPage(int32_t file, int32_t page, const CmxPageIndex* index) {
    VectorHandle handle;
    handle.setDrawingFlags(1234);
    Record request(CMX_INFO_REQUEST_SIZE);
    Record info(CMX_FILE_INFO_SIZE);
    request.setI32(CMX_INFO_FILE_HANDLE, file);
    request.setPointer(CMX_INFO_FILE_INFO, info.data());
    request.setPointer(CMX_INFO_VECTOR, handle.data());
    request.setI32(CMX_INFO_WIDTH, 100);
    request.setI32(CMX_INFO_HEIGHT, 50);
    request.setI32(CMX_INFO_QUERY, 96);
    request.setI32(CMX_INFO_PAGE, page);
    Drawn drawn;
    drawn.result = index ? fltInfoIndexed(request.data(), index) : fltInfo(request.data());
    drawn.pageWrittenBack = request.i32(CMX_INFO_PAGE);
    drawn.fileInfo.assign(info.data(), info.data() + CMX_FILE_INFO_SIZE);
    drawn.items = summarize(handle.drawing());
    drawn.pixels = pixelsOf(handle.data());
    drawn.flags = handle.drawingFlags();
    return drawn;
}

// Pages drawn both ways, every page of the file and the ones around them
// (clamped), compared in everything a host sees.
void expectEveryPageAlike(const std::string& name, const std::vector<uint8_t>& bytes) {
    SCOPED_TRACE(name);
    MemoryFile file(bytes);
    Index index;
    int32_t scanned = fltScanPages(file.handle(), &index.index);
    Drawn first = drawPage(file.handle(), 1, nullptr);
    // fltInfo refuses the file in its scan pass exactly when fltScanPages does.
    const bool scanRefused =
        first.result < 1 && first.fileInfo[CMX_FI_PAGES] == 0 &&
        std::all_of(first.fileInfo.begin(), first.fileInfo.end(), [](uint8_t b) { return b == 0; });
    if (scanned != CMX_DONE) {
        EXPECT_TRUE(scanRefused);
        EXPECT_EQ(scanned, first.result);
        EXPECT_EQ(index.index.pages, 0);
        EXPECT_EQ(index.index.chunks, nullptr);
        return;
    }
    ASSERT_FALSE(scanRefused) << "fltInfo answered " << first.result;
    int32_t pages = index.index.pages;
    EXPECT_EQ(index.index.fileSize, int32_t(bytes.size()));
    int32_t told = 0;
    std::memcpy(&told, first.fileInfo.data() + CMX_FI_PAGES, 4);
    EXPECT_EQ(pages, told);
    for (int32_t page = 0; page <= pages + 1; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        Drawn old = drawPage(file.handle(), page, nullptr);
        Drawn now = drawPage(file.handle(), page, &index.index);
        EXPECT_EQ(now.result, old.result);
        EXPECT_EQ(now.pageWrittenBack, old.pageWrittenBack);
        EXPECT_EQ(now.fileInfo, old.fileInfo);
        EXPECT_EQ(now.items, old.items);
        EXPECT_TRUE(now.pixels == old.pixels) << "the pixels differ";
        EXPECT_EQ(now.flags, 1234);
    }
}

// Pages around chunks the walk steps over (a LIST holding instructions, a
// DISP), a page chunk of odd size, a page that jumps past its second layer
// (the distance follows from where the file stands after the page's chunk),
// a page the interpreter ends early (an instruction of size 0). Page n's
// layers tell which page was drawn. Without the trailing chunk the last page
// is the file's last chunk, which the walk never looks at.
std::vector<uint8_t> mixedPages(Layout layout, ByteOrder order, bool trailer = true) {
    CmxWriter w(layout, order);
    auto layers = [&](int count) {
        Bytes bytes = w.bytes();
        for (int i = 0; i < count; ++i) bytes.append(w.instruction(11, w.bytes()));
        return bytes;
    };
    w.addPage(layers(1));
    w.addChunk("LIST", layers(5));
    w.addPage(layers(2).u8(0));
    w.addChunk("DISP", w.bytes().u32(7));

    const bool tagged = layout == Layout::Tagged;
    const uint32_t jumpSize = tagged ? 12 : 8, jumpData = jumpSize - 4;
    const uint32_t pageEnd = w.nextOffset() + CmxWriter::kChunkHeaderSize + jumpSize + 3 * 4;
    const uint32_t target = pageEnd + jumpData + 4;  // one layer instruction on
    Bytes jump = tagged ? w.instruction(111, w.bytes().tag(1, w.bytes().u32(target)).end())
                        : w.instruction(111, w.bytes().u32(target));
    w.addPage(w.bytes().append(jump).append(layers(3)));

    w.addPage(w.bytes().append(w.instructionWithSize(2, 0, w.bytes())).append(layers(4)));
    w.addPage(layers(5));
    w.setTrailingChunk(trailer);
    return w.build();
}

}  // namespace

TEST(PageIndex, EveryPageDrawnFromTheIndexIsThePageFltInfoDraws) {
    std::vector<NamedFile> files;
    for (const auto& entry : std::filesystem::directory_iterator(CMX_SAMPLES_DIR)) {
        if (entry.path().extension() == ".cmx")
            files.push_back({entry.path().filename().string(), readFile(entry.path())});
    }
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(CMX_SOURCE_DIR) / "tests" / "crashers"))
        files.push_back({"crashers/" + entry.path().filename().string(), readFile(entry.path())});
    for (NamedFile& seed : seedFiles()) files.push_back(std::move(seed));
    for (const Format& format : allFormats())
        for (bool trailer : {true, false})
            files.push_back({std::string("mixed pages ") + format.name + (trailer ? "" : ", the last chunk a page"),
                             mixedPages(format.layout, format.order, trailer)});
    ASSERT_GT(files.size(), 20u);
    for (const NamedFile& file : files) expectEveryPageAlike(file.name, file.bytes);
}

TEST(PageIndex, AFileTheScanPassRefusesIsRefusedByTheScanAsFltInfoRefusesIt) {
    // A chunk of an unknown id after the last page (and before the trailing
    // chunk, so the walk looks at it), a chunk longer than the file, five
    // stray bytes after the last chunk, another form type, too short a file.
    struct Case {
        const char* name;
        std::function<void(CmxWriter&)> spoil;
        int32_t result;
    };
    const std::vector<Case> cases = {
        {"unknown chunk after the last page", [](CmxWriter& w) { w.addChunk("junk", w.bytes().u32(0)); },
         CMX_ERR_FORMAT},
        {"lower-case page id after the last page", [](CmxWriter& w) { w.addChunk("PAGE", w.bytes()); }, CMX_ERR_FORMAT},
        {"five stray bytes", [](CmxWriter& w) { w.setStrayBytes(5); }, CMX_ERR_SHORT_READ},
        {"another form type", [](CmxWriter& w) { w.setFormType("CMX2"); }, CMX_ERR_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CmxWriter w(Layout::Tagged, ByteOrder::Little);
        w.addPage(w.bytes().append(w.instruction(11, w.bytes())));
        w.addPage(w.bytes().append(w.instruction(11, w.bytes())));
        c.spoil(w);
        std::vector<uint8_t> bytes = w.build();
        EXPECT_EQ(runInfo(bytes).result, c.result);
        const int32_t live = kernelLiveBlocks();
        MemoryFile file(bytes);
        CmxPageIndex index{};
        index.size = sizeof index;
        EXPECT_EQ(fltScanPages(file.handle(), &index), c.result);
        EXPECT_EQ(index.pages, 0);
        EXPECT_EQ(index.chunks, nullptr);
        EXPECT_EQ(kernelLiveBlocks(), live) << "a block of the scan is left";
        EXPECT_EQ(fltInfoIndexed(Record(CMX_INFO_REQUEST_SIZE).data(), &index), CMX_ERR_INDEX);
    }
    std::vector<uint8_t> cut = mixedPages(Layout::Fixed, ByteOrder::Little);
    cut.resize(cut.size() - 30);  // the last chunks cut short
    MemoryFile file(cut);
    Index index;
    EXPECT_EQ(fltScanPages(file.handle(), &index.index), runInfo(cut).result);
}

TEST(PageIndex, AnIndexThatDoesNotFitItsFileDrawsNothingAndSaysSo) {
    const std::vector<uint8_t> bytes = mixedPages(Layout::Tagged, ByteOrder::Big);
    const std::vector<uint8_t> other = mixedPages(Layout::Tagged, ByteOrder::Big, false);
    MemoryFile file(bytes);
    Index good;
    ASSERT_EQ(fltScanPages(file.handle(), &good.index), CMX_DONE);
    ASSERT_EQ(good.index.pages, 5);
    const CmxPageChunk* chunks = good.index.chunks;
    // A host that writes into the module's block: each case changes one
    // chunk of page 2, or one field of a copy of the index, and draws page 2.
    struct Case {
        const char* name;
        std::function<void(CmxPageIndex&, CmxPageChunk&)> spoil;
    };
    const std::vector<Case> cases = {
        {"offset inside the chunk", [](CmxPageIndex&, CmxPageChunk& c) { c.offset += 2; }},
        {"offset odd", [](CmxPageIndex&, CmxPageChunk& c) { c.offset += 1; }},
        {"offset of the chunk before (not a page)",
         [&](CmxPageIndex&, CmxPageChunk& c) { c.offset = chunks[0].offset + 8 + chunks[0].size; }},
        {"offset of page 1 with page 2's size", [&](CmxPageIndex&, CmxPageChunk& c) { c.offset = chunks[0].offset; }},
        {"offset 0", [](CmxPageIndex&, CmxPageChunk& c) { c.offset = 0; }},
        {"offset in the header", [](CmxPageIndex&, CmxPageChunk& c) { c.offset = 198; }},
        {"offset negative", [](CmxPageIndex&, CmxPageChunk& c) { c.offset = -8; }},
        {"offset at the end of the file", [&](CmxPageIndex&, CmxPageChunk& c) { c.offset = int32_t(bytes.size()); }},
        {"offset far past the end", [](CmxPageIndex&, CmxPageChunk& c) { c.offset = INT32_MAX - 1; }},
        {"size larger", [](CmxPageIndex&, CmxPageChunk& c) { c.size += 2; }},
        {"size smaller", [](CmxPageIndex&, CmxPageChunk& c) { c.size -= 2; }},
        {"size negative", [](CmxPageIndex&, CmxPageChunk& c) { c.size = -2; }},
        {"size to the end of the file",
         [&](CmxPageIndex&, CmxPageChunk& c) { c.size = int32_t(bytes.size()) - c.offset - 8; }},
        {"size largest", [](CmxPageIndex&, CmxPageChunk& c) { c.size = INT32_MAX - 1; }},
        {"more pages than the block holds", [](CmxPageIndex& i, CmxPageChunk&) { i.pages += 1000; }},
        {"fewer pages", [](CmxPageIndex& i, CmxPageChunk&) { i.pages -= 1; }},
        {"pages negative", [](CmxPageIndex& i, CmxPageChunk&) { i.pages = -1; }},
        {"another file size", [](CmxPageIndex& i, CmxPageChunk&) { i.fileSize += 2; }},
        {"no chunks", [](CmxPageIndex& i, CmxPageChunk&) { i.chunks = nullptr; }},
        {"chunks moved on by one", [](CmxPageIndex& i, CmxPageChunk&) { i.chunks += 1; }},
        {"size field short", [](CmxPageIndex& i, CmxPageChunk&) { i.size = 4; }},
        {"a zeroed index",
         [](CmxPageIndex& i, CmxPageChunk&) {
             i = CmxPageIndex{sizeof i, 0, 0, 0, nullptr};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CmxPageIndex index = good.index;
        auto& chunk = const_cast<CmxPageChunk&>(chunks[1]);
        const CmxPageChunk kept = chunk;
        c.spoil(index, chunk);
        const int32_t live = kernelLiveBlocks();
        Drawn drawn = drawPage(file.handle(), 2, &index);
        chunk = kept;
        EXPECT_EQ(drawn.result, CMX_ERR_INDEX);
        EXPECT_EQ(drawn.items, "active -1 groups 0\n") << "something was drawn";
        EXPECT_EQ(drawn.flags, 1234);
        EXPECT_EQ(kernelLiveBlocks(), live) << "a block of the call is left";
    }
    // The index of another file of other length, a good index on a file
    // changed since, an index used after it was freed.
    MemoryFile changed(other);
    EXPECT_EQ(drawPage(changed.handle(), 2, &good.index).result, CMX_ERR_INDEX);
    EXPECT_EQ(fltInfoIndexed(Record(CMX_INFO_REQUEST_SIZE).data(), nullptr), CMX_ERR_INDEX);
    EXPECT_EQ(fltInfoIndexed(nullptr, &good.index), CMX_ERR_FORMAT);
    Index copy;
    ASSERT_EQ(fltScanPages(file.handle(), &copy.index), CMX_DONE);
    EXPECT_EQ(fltFreePageIndex(&copy.index), CMX_DONE);
    EXPECT_EQ(copy.index.chunks, nullptr);
    EXPECT_EQ(copy.index.pages, 0);
    EXPECT_EQ(drawPage(file.handle(), 2, &copy.index).result, CMX_ERR_INDEX);
    // After all that the index still draws its pages: page n holds n layers,
    // but the third jumps over one and the fourth ends before any.
    const int32_t layers[] = {1, 2, 2, 0, 5};
    for (int32_t page = 1; page <= 5; ++page) {
        Drawn drawn = drawPage(file.handle(), page, &good.index);
        EXPECT_EQ(drawn.result, CMX_DONE);
        EXPECT_EQ(drawn.items, drawPage(file.handle(), page, nullptr).items);
        std::string expected;
        for (int32_t i = 0; i < layers[page - 1]; ++i) expected += "layer Layer 1\n";
        EXPECT_EQ(drawn.items.substr(0, drawn.items.find("active")), expected) << "page " << page;
    }
}

TEST(PageIndex, ScanAndFreeTakeOnlyIndexesTheyCanFill) {
    std::vector<uint8_t> bytes = mixedPages(Layout::Fixed, ByteOrder::Little);
    MemoryFile file(bytes);
    EXPECT_EQ(fltScanPages(file.handle(), nullptr), CMX_ERR_FORMAT);
    CmxPageIndex small{};
    small.size = sizeof small - 1;
    EXPECT_EQ(fltScanPages(file.handle(), &small), CMX_ERR_FORMAT);
    EXPECT_EQ(small.chunks, nullptr);
    EXPECT_EQ(fltFreePageIndex(nullptr), CMX_DONE);
    CmxPageIndex zeroed{};
    zeroed.size = sizeof zeroed;
    EXPECT_EQ(fltFreePageIndex(&zeroed), CMX_DONE);
    // A file without pages has an index of no pages, which draws as fltInfo draws.
    CmxWriter w(Layout::Tagged, ByteOrder::Little);
    w.addChunk("DISP", w.bytes().u32(1));
    std::vector<uint8_t> empty = w.build();
    MemoryFile none(empty);
    Index index;
    ASSERT_EQ(fltScanPages(none.handle(), &index.index), CMX_DONE);
    EXPECT_EQ(index.index.pages, 0);
    EXPECT_NE(index.index.chunks, nullptr);
    Drawn drawn = drawPage(none.handle(), 3, &index.index);
    EXPECT_EQ(drawn.result, CMX_DONE);
    EXPECT_EQ(drawn.pageWrittenBack, 0);
    // Each refused block of a scan is a memory failure that leaves nothing.
    for (int32_t n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const int32_t live = kernelLiveBlocks();
        CmxPageIndex armed{};
        armed.size = sizeof armed;
        kernelFailAllocation(n);
        int32_t result = fltScanPages(file.handle(), &armed);
        if (!refusalCame(n)) {
            EXPECT_EQ(result, CMX_DONE);
            fltFreePageIndex(&armed);
            break;
        }
        EXPECT_EQ(result, CMX_ERR_MEMORY);
        EXPECT_EQ(armed.chunks, nullptr);
        EXPECT_EQ(kernelLiveBlocks(), live);
    }
}

