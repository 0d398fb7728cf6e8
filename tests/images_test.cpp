// SPDX-License-Identifier: MIT
// Embedded images: the placement instruction, the image list after a jump,
// the raster object it becomes, and how the toolkit paints it.
#include <gtest/gtest.h>

#include <cairo.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "module/container/session.h"
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "support/cmx_writer.h"
#include "support/host.h"
#include "support/images_list.h"
#include "module/images/images.h"
#include "toolkit/vector/drawing.h"
#include "toolkit/vector/paint_raster.h"
#include "toolkit/vector/painter.h"

namespace {

using namespace cmxtest;

struct Format {
    Layout layout;
    ByteOrder order;
};

std::string formatName(const ::testing::TestParamInfo<Format>& info) {
    return std::string(info.param.layout == Layout::Fixed ? "Fixed" : "Tagged") +
           (info.param.order == ByteOrder::Little ? "Little" : "Big");
}

const Format kFormats[] = {{Layout::Fixed, ByteOrder::Little},
                           {Layout::Fixed, ByteOrder::Big},
                           {Layout::Tagged, ByteOrder::Little},
                           {Layout::Tagged, ByteOrder::Big}};

// A writer whose coordScale is `scale` points per file unit.
CmxWriter writerFor(const Format& format, double scale = 1.0) {
    return CmxWriter(format.layout, format.order, 0, scale / 72.0);
}

// A jump whose target lies before the page, so the walk goes on right after
// it, followed directly by the image list.
Bytes jumpAndList(const CmxWriter& w, const Bytes& list) {
    Bytes b = w.bytes();
    return b.append(w.instruction(111, jumpData(w.layout(), w.order(), 0))).append(list);
}

Bytes placement(const CmxWriter& w, const Placement& p) {
    return w.instruction(69, placementData(w.layout(), w.order(), p));
}

// A 4 x 2 picture of 24 bits whose pixels are all different.
Picture smallPicture() {
    return picture24(4, 2, [](uint32_t x, uint32_t y) { return 0x102030u * (x + 1) + 0x010101u * y; });
}

std::vector<const omb::Item*> rasters(const omb::Drawing& drawing) {
    std::vector<const omb::Item*> found;
    for (const omb::Item& item : drawing.items) {
        if (item.kind == omb::ItemKind::Raster) found.push_back(&item);
    }
    return found;
}

void expectCorners(const omb::Item& item, double x0, double y0, double x1, double y1) {
    ASSERT_EQ(item.points.size(), 2u);
    EXPECT_DOUBLE_EQ(item.points[0].x, x0);
    EXPECT_DOUBLE_EQ(item.points[0].y, y0);
    EXPECT_DOUBLE_EQ(item.points[1].x, x1);
    EXPECT_DOUBLE_EQ(item.points[1].y, y1);
}

// A parse session set up as a page of the given format is drawn into a
// fresh vector handle, for the cases that only an inner call shows.
struct DirectPage {
    explicit DirectPage(const Format& format, double scale = 1.0) : order(format.order) {
        cmx::resetSession(session);
        session.header.byteOrder = format.order == ByteOrder::Little ? '2' : '4';
        session.header.majorVersion = format.layout == Layout::Fixed ? '1' : '2';
        session.header.coordScale = scale;
        session.vector = handle.data();
    }
    // Reads the list from a block of exactly its size, so that a read past
    // it is a read outside a block.
    int32_t read(const Bytes& list, int32_t& distance, size_t count = SIZE_MAX) {
        std::vector<uint8_t> bytes(list.data().begin(),
                                   list.data().begin() + std::ptrdiff_t(std::min(count, list.size())));
        return cmx::readEmbeddedImage(session, bytes.data(), int32_t(bytes.size()), distance);
    }
    ByteOrder order;
    cmx::CmxSession session;
    VectorHandle handle;
};

class ImagesTest : public ::testing::TestWithParam<Format> {};
INSTANTIATE_TEST_SUITE_P(Formats, ImagesTest, ::testing::ValuesIn(kFormats), formatName);

// ---- placement ----------------------------------------------------------

TEST_P(ImagesTest, PlacementPutsThePictureBetweenItsTwoCorners) {
    // w 100, h 50, a 2, d 3, e 10, f 20: corners (10, 170) and (210, 20) in
    // file units; at 0.5 points per unit (5, 85) and (105, 10).
    CmxWriter w = writerFor(GetParam(), 0.5);
    Picture picture = smallPicture();
    Bytes list = imageList(w.order(), pictureBytes(w.order(), picture));
    w.addPage(w.bytes().append(placement(w, Placement{})).append(jumpAndList(w, list)));
    VectorHandle handle;
    ASSERT_EQ(loadDrawing(w.build(), handle), 1);

    std::vector<const omb::Item*> found = rasters(handle.drawing());
    ASSERT_EQ(found.size(), 1u);
    const omb::Item& item = *found[0];
    EXPECT_EQ(item.type, 15u);
    EXPECT_FALSE(item.rotated);
    expectCorners(item, 5, 85, 105, 10);
    EXPECT_EQ(item.raster.width, 4);
    EXPECT_EQ(item.raster.height, 2);
    EXPECT_EQ(item.raster.bytesPerRow, 12);
    EXPECT_EQ(item.raster.imageBytes, 24);
    EXPECT_EQ(item.raster.rows, 2);
    EXPECT_EQ(item.raster.bits, 24);
    EXPECT_EQ(item.raster.pixels, picture.rows);
}

TEST_P(ImagesTest, EveryImageUsesTheLastPlacementUntilTheNextOne) {
    // Two pictures after one placement span the same corners; a placement
    // that the record cannot hold (fixed layout: cut short; t = 1) keeps
    // them; the next complete one moves the third picture.
    CmxWriter w = writerFor(GetParam());
    Bytes list = imageList(w.order(), pictureBytes(w.order(), smallPicture()));
    Placement moved{10, 10, 1.0, 1.0, 500.0, 600.0, 0};
    Bytes page = w.bytes();
    page.append(placement(w, Placement{})).append(jumpAndList(w, list)).append(jumpAndList(w, list));
    if (w.layout() == Layout::Fixed) {
        Placement ignored = moved;
        ignored.t = 1;
        page.append(placement(w, ignored));
        Bytes cut = placementData(w.layout(), w.order(), moved);
        std::vector<uint8_t> shorter(cut.data().begin(), cut.data().end() - 1);
        page.append(w.instruction(69, w.bytes().raw(shorter)));
        page.append(jumpAndList(w, list));
    }
    page.append(placement(w, moved)).append(jumpAndList(w, list));
    w.addPage(page);
    VectorHandle handle;
    ASSERT_EQ(loadDrawing(w.build(), handle), 1);

    std::vector<const omb::Item*> found = rasters(handle.drawing());
    size_t unmoved = w.layout() == Layout::Fixed ? 3 : 2;
    ASSERT_EQ(found.size(), unmoved + 1);
    for (size_t i = 0; i < unmoved; ++i) expectCorners(*found[i], 10, 170, 210, 20);
    expectCorners(*found[unmoved], 500, 610, 510, 600);
}

TEST_P(ImagesTest, PlacementRecordCutShortLeavesTheCornersAsTheyWere) {
    // Every length of the data short of the whole record: the fixed layout
    // answers 2, the tagged layout steps over what it has and answers 1; the
    // corners stay put either way, and nothing is read past the data.
    const Format format = GetParam();
    Bytes full = placementData(format.layout, format.order, Placement{});
    const double before[4] = {1.0, 2.0, 3.0, 4.0};
    for (size_t n = 0; n <= full.size(); ++n) {
        DirectPage page(format);
        std::memcpy(page.session.style.imageMatrix, before, sizeof before);
        std::vector<uint8_t> data(full.data().begin(), full.data().begin() + std::ptrdiff_t(n));
        int32_t result = cmx::handleImagePlacement(page.session, data.data(), int32_t(n));
        bool whole = format.layout == Layout::Fixed ? n == full.size() : n >= full.size() - 1;
        SCOPED_TRACE("length " + std::to_string(n));
        EXPECT_EQ(result, format.layout == Layout::Fixed && !whole ? 2 : 1);
        const double* m = page.session.style.imageMatrix;
        if (whole) {
            EXPECT_EQ(m[0], 10.0);
            EXPECT_EQ(m[1], 170.0);
            EXPECT_EQ(m[2], 210.0);
            EXPECT_EQ(m[3], 20.0);
        } else {
            EXPECT_EQ(std::memcmp(m, before, sizeof before), 0);
        }
    }
}

TEST(ImagePlacement, FixedRecordWithTOneAnswersDoneAndPlacesNothing) {
    DirectPage page({Layout::Fixed, ByteOrder::Little});
    Placement p;
    p.t = 1;
    Bytes data = placementData(Layout::Fixed, ByteOrder::Little, p);
    // t needs only the bytes up to it: 1 byte of attributes and 18 of record.
    for (size_t n : {size_t(20), data.size()}) {
        EXPECT_EQ(cmx::handleImagePlacement(page.session, data.data().data(), int32_t(n)), 1);
        for (double v : page.session.style.imageMatrix) EXPECT_EQ(v, 0.0);
    }
}

TEST(ImagePlacement, TaggedWalkTakesOnlyAWholeTagTwo) {
    Bytes record(ByteOrder::Little);
    record.zeros(4).i32(100).i32(50).zeros(22).f64(2.0).f64(0).f64(0).f64(3.0).f64(10.0).f64(20.0);
    struct Case {
        const char* name;
        Bytes data;
        bool stored;
    };
    Bytes size85 = Bytes(ByteOrder::Little).tag(2, record);  // 82 bytes of data: s = 85
    Bytes full = Bytes(ByteOrder::Little).tag(2, Bytes(record).u8(0));
    Bytes firstByteZero = Bytes(ByteOrder::Little).u8(0).append(full);
    // Tags 1 and 3 are stepped over by their size, one whose size is below
    // 3 by its header; end tags by one byte.
    Bytes others = Bytes(ByteOrder::Little).tag(1, Bytes(ByteOrder::Little).u8(0).u8(7));
    others.tagWithSize(3, 0, Bytes(ByteOrder::Little)).end().tag(3, Bytes(ByteOrder::Little).zeros(5)).append(full);
    // A tag 2 that claims 86 bytes where the data ends earlier.
    Bytes clipped = Bytes(ByteOrder::Little).tagWithSize(2, 86, record);
    Case cases[] = {{"size 85", size85, false},
                    {"first byte 0", firstByteZero, false},
                    {"other tags first", others, true},
                    {"tag 2 past the data", clipped, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirectPage page({Layout::Tagged, ByteOrder::Little});
        std::vector<uint8_t> data = c.data.data();
        EXPECT_EQ(cmx::handleImagePlacement(page.session, data.data(), int32_t(data.size())), 1);
        const double* m = page.session.style.imageMatrix;
        EXPECT_EQ(m[0], c.stored ? 10.0 : 0.0);
        EXPECT_EQ(m[1], c.stored ? 170.0 : 0.0);
        EXPECT_EQ(m[2], c.stored ? 210.0 : 0.0);
        EXPECT_EQ(m[3], c.stored ? 20.0 : 0.0);
    }
}

// ---- the image list -----------------------------------------------------

TEST_P(ImagesTest, ListChecksAndTheDistanceTheyLeave) {
    // The distance becomes L + N + 28 as soon as N has been read, whether or
    // not a picture follows; a list found wanting earlier leaves it alone.
    const Format format = GetParam();
    const ByteOrder o = format.order;
    Bytes picture = pictureBytes(o, smallPicture());
    const uint32_t n = uint32_t(picture.size());
    Picture flat = smallPicture();
    flat.height = 0;
    Bytes notBm = Bytes(o).text("XM").append(Bytes(o).zeros(picture.size() - 2));
    struct Case {
        const char* name;
        Bytes list;
        int32_t result;
        int32_t distance;  // -1: left as the caller set it
    };
    const Case cases[] = {
        {"whole", imageList(o, picture, 4), 1, int32_t(4 + n + 28)},
        {"largest info", imageList(o, picture, 975), 1, int32_t(975 + n + 28)},
        {"info of 976", imageList(o, picture, 976), 2, -1},
        {"not LIST", Bytes(o).text("LIsT").append(Bytes(o).zeros(200)), 2, -1},
        {"not imaginfo", Bytes(o).text("LIST").u32(0).text("imagINFO").u32(4).zeros(200), 2, -1},
        {"no data chunk",
         Bytes(o).text("LIST").u32(0).text("imaginfo").u32(4).zeros(4).text("date").u32(n).append(picture), 2, -1},
        {"N of 66", imageList(o, picture, 4, 66), 2, 4 + 94},
        {"N of 67", imageList(o, picture, 4, 67), 1, 4 + 67 + 28},
        {"no BM", imageList(o, notBm, 8), 2, int32_t(8 + n + 28)},
        {"height 0", imageList(o, pictureBytes(o, flat), 0), 2, int32_t(n + 28)},
        // A length beyond what a distance holds spends the rest of the page.
        {"N of 4 GiB", imageList(o, picture, 4, 0xFFFFFFFFu), 1, INT32_MAX},
        {"N of 2 GiB", imageList(o, picture, 0, 0x7FFFFFE4u), 1, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DirectPage page(format);
        int32_t distance = 12345;
        int live = kernelLiveBlocks();
        EXPECT_EQ(page.read(c.list, distance), c.result);
        EXPECT_EQ(distance, c.distance < 0 ? 12345 : c.distance);
        EXPECT_EQ(rasters(page.handle.drawing()).size(), c.result == 1 ? 1u : 0u);
        EXPECT_EQ(kernelLiveBlocks(), live);
    }
}

TEST_P(ImagesTest, RowsAreTheImageBytesSharedOutAndRoundedUp) {
    // R = S / height rounded up; rows of R bytes from position 62 while image
    // bytes remain, the last one whole even where S ends inside it.
    const Format format = GetParam();
    std::vector<uint8_t> stored(64);
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = uint8_t(i + 1);
    struct Case {
        uint32_t height;
        uint32_t imageBytes;
        int32_t bytesPerRow;
        int32_t rows;
    };
    const Case cases[] = {{4, 12, 3, 4},  {4, 10, 3, 4},   {4, 5, 2, 3}, {3, 1, 1, 1},
                          {1, 64, 64, 1}, {64, 64, 1, 64}, {5, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("height " + std::to_string(c.height) + ", S " + std::to_string(c.imageBytes));
        CmxWriter w = writerFor(format);
        Picture p{1, c.height, 7, c.imageBytes, stored};
        Bytes list = imageList(w.order(), pictureBytes(w.order(), p));
        w.addPage(w.bytes().append(placement(w, Placement{})).append(jumpAndList(w, list)));
        VectorHandle handle;
        ASSERT_EQ(loadDrawing(w.build(), handle), 1);
        std::vector<const omb::Item*> found = rasters(handle.drawing());
        ASSERT_EQ(found.size(), 1u);
        const omb::Raster& r = found[0]->raster;
        EXPECT_EQ(r.width, 1);
        EXPECT_EQ(r.height, int32_t(c.height));
        EXPECT_EQ(r.recordBits, 7);
        EXPECT_EQ(r.imageBytes, int32_t(c.imageBytes));
        EXPECT_EQ(r.bytesPerRow, c.bytesPerRow);
        EXPECT_EQ(r.rows, c.rows);
        std::vector<uint8_t> expected(stored.begin(), stored.begin() + c.rows * c.bytesPerRow);
        EXPECT_EQ(r.pixels, expected);
    }
}

TEST_P(ImagesTest, RecordKeepsTheLowHalfOfTheCompressionField) {
    const Format format = GetParam();
    DirectPage page(format);
    Picture p = smallPicture();
    p.kept = 0xABCD0003u;
    int32_t distance = 0;
    ASSERT_EQ(page.read(imageList(format.order, pictureBytes(format.order, p)), distance), 1);
    EXPECT_EQ(rasters(page.handle.drawing())[0]->raster.recordBits, 3);
}

TEST_P(ImagesTest, HostileRowSizesEndTheListWithoutReadingOutside) {
    // S and height straight from the file: a row larger than the bytes
    // handed over, or more rows than they hold, answer 2 with no object and
    // with the rows already copied released again.
    const Format format = GetParam();
    std::vector<uint8_t> stored(40, 0x5A);
    struct Case {
        uint32_t height;
        uint32_t imageBytes;
    };
    const Case cases[] = {{1, 0xFFFFFFFFu},           {1, 0x80000000u},           {2, 0xFFFFFFFFu},
                          {0xFFFFFFFFu, 0xFFFFFFFFu}, {0x80000000u, 0xFFFFFFFFu}, {4, 41 * 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE("height " + std::to_string(c.height) + ", S " + std::to_string(c.imageBytes));
        DirectPage page(format);
        Picture p{8, c.height, 0, c.imageBytes, stored};
        int32_t distance = 0;
        int live = kernelLiveBlocks();
        EXPECT_EQ(page.read(imageList(format.order, pictureBytes(format.order, p)), distance), 2);
        EXPECT_TRUE(rasters(page.handle.drawing()).empty());
        EXPECT_EQ(kernelLiveBlocks(), live);
    }
}

TEST_P(ImagesTest, ListThatStopsAnywhereIsDrawnWholeOrNotAtAll) {
    // The page ends at every byte of a list: the page still loads, the
    // picture is there whole or not at all, and no block is left behind.
    const Format format = GetParam();
    CmxWriter probe = writerFor(format);
    Picture picture = smallPicture();
    Bytes list = imageList(format.order, pictureBytes(format.order, picture), 6);
    Bytes head = probe.bytes().append(placement(probe, Placement{}));
    Bytes full = probe.bytes().append(head).append(jumpAndList(probe, list));
    const size_t listStart = full.size() - list.size();
    int live = kernelLiveBlocks();
    for (size_t cut = listStart; cut <= full.size(); ++cut) {
        SCOPED_TRACE("list cut after " + std::to_string(cut - listStart) + " bytes");
        CmxWriter w = writerFor(format);
        w.addPage(w.bytes().raw(std::vector<uint8_t>(full.data().begin(), full.data().begin() + std::ptrdiff_t(cut))));
        {
            VectorHandle handle;
            EXPECT_EQ(loadDrawing(w.build(), handle), 1);
            std::vector<const omb::Item*> found = rasters(handle.drawing());
            // The page's data takes a pad byte when its size is odd; a list
            // cut by just that byte is still whole in the bytes handed over.
            if ((cut + 1) / 2 * 2 >= full.size()) {
                ASSERT_EQ(found.size(), 1u);
                if (cut == full.size()) {
                    EXPECT_EQ(found[0]->raster.pixels, picture.rows);
                }
            } else {
                EXPECT_TRUE(found.empty());
            }
        }
        EXPECT_EQ(kernelLiveBlocks(), live);
    }
}

TEST_P(ImagesTest, RowsAreReleasedWhenTheObjectCannotBeAdded) {
    // A handle that vectorInit never saw refuses the layer and the object:
    // the answer of the layer rule comes back, and the rows the record held
    // go back to the kernel.
    const Format format = GetParam();
    DirectPage page(format);
    std::vector<uint8_t> bare(CMX_VECTOR_HANDLE_SIZE, 0);
    page.session.vector = bare.data();
    int32_t distance = 0;
    int live = kernelLiveBlocks();
    int32_t result = page.read(imageList(format.order, pictureBytes(format.order, smallPicture())), distance);
    EXPECT_LT(result, 1);
    EXPECT_EQ(kernelLiveBlocks(), live);
}

TEST(ImageList, RefusedBlocksNeverLeaveRowsBehind) {
    // Each allocation of a load with a picture refused in turn: the load
    // answers (a result below 1, or 1 with whatever it could add) and gives
    // every block back; once the refusal comes after the load's last
    // allocation, the picture is there whole.
    CmxWriter w = writerFor({Layout::Fixed, ByteOrder::Little});
    Picture picture = picture24(8, 8, [](uint32_t x, uint32_t y) { return x * 0x1F0000u + y * 0x1Fu; });
    Bytes list = imageList(w.order(), pictureBytes(w.order(), picture));
    w.addPage(w.bytes().append(placement(w, Placement{})).append(jumpAndList(w, list)));
    std::vector<uint8_t> file = w.build();
    bool whole = false;
    for (int32_t n = 1; n <= 120; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        int live = kernelLiveBlocks();
        {
            VectorHandle handle;
            kernelFailAllocation(n);
            int32_t result = loadDrawing(file, handle);
            kernelFailAllocation(0);
            std::vector<const omb::Item*> found = rasters(handle.drawing());
            whole = result == 1 && found.size() == 1 && found[0]->raster.pixels == picture.rows;
        }
        EXPECT_EQ(kernelLiveBlocks(), live);
    }
    EXPECT_TRUE(whole);
}

// ---- painting -----------------------------------------------------------

// The drawing's bitmap as rows from the top, 3 bytes a pixel (b, g, r).
struct Rendered {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<std::vector<uint8_t>> rows;
    uint32_t at(int32_t x, int32_t y) const {
        const uint8_t* p = rows[size_t(y)].data() + 3 * x;
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
};

bool near(uint32_t got, uint32_t want, int tolerance = 8) {
    for (int shift = 0; shift < 24; shift += 8) {
        int a = int((got >> shift) & 0xFF), b = int((want >> shift) & 0xFF);
        if (std::abs(a - b) > tolerance) return false;
    }
    return true;
}

std::string hex(uint32_t c) {
    char s[8];
    std::snprintf(s, sizeof s, "%06x", c);
    return s;
}

TEST_P(ImagesTest, PicturesArePaintedWherePlacedTheRightWayUp) {
    // A 24-bit picture of 2 x 2 in the left square of the page, an 8-bit one
    // of 4 x 2 (painted as grey levels) in the right square. The drawing's
    // extent is 200 x 100 units, the bitmap 200 x 100 pixels: one pixel a unit.
    CmxWriter w = writerFor(GetParam());
    const uint32_t colours[2][2] = {{0xE00000, 0x00C000}, {0x0000D0, 0xF0F0F0}};  // [y from top][x]
    Picture left = picture24(2, 2, [&](uint32_t x, uint32_t y) { return colours[y][x]; });
    const uint8_t greys[2][4] = {{0, 80, 160, 240}, {250, 170, 90, 10}};  // [y from top][x]
    Picture right{4, 2, 0, 8, {}};
    for (int row = 0; row < 2; ++row) {
        for (int x = 0; x < 4; ++x) right.rows.push_back(greys[1 - row][x]);
    }
    Bytes page = w.bytes();
    page.append(placement(w, Placement{2, 2, 50.0, 50.0, 0.0, 0.0, 0}));
    page.append(jumpAndList(w, imageList(w.order(), pictureBytes(w.order(), left))));
    page.append(placement(w, Placement{4, 2, 25.0, 50.0, 100.0, 0.0, 0}));
    page.append(jumpAndList(w, imageList(w.order(), pictureBytes(w.order(), right))));
    w.addPage(page);

    LoadCall call;
    call.bitmap = true;
    call.width = 200;
    call.height = 100;
    LoadOutcome outcome = runLoad(writeTempFile(w.build()), call);
    ASSERT_EQ(outcome.result, 1);
    ASSERT_EQ(outcome.rows.size(), 100u);
    Rendered image{200, 100, {}};
    for (const RowCall& row : outcome.rows) image.rows.push_back(row.bytes);

    // Cell centres: the left picture's cells are 50 pixels, the right one's
    // 25 wide and 50 high.
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            uint32_t got = image.at(25 + 50 * x, 25 + 50 * y);
            EXPECT_TRUE(near(got, colours[y][x])) << "left (" << x << ", " << y << "): " << hex(got);
        }
        for (int x = 0; x < 4; ++x) {
            uint32_t g = greys[y][x];
            uint32_t got = image.at(112 + 25 * x, 25 + 50 * y);
            EXPECT_TRUE(near(got, g * 0x010101u)) << "right (" << x << ", " << y << "): " << hex(got);
        }
    }
}

// Paints one raster item onto a 64 x 64 surface set up in drawing space
// (y up), over a background of 0x336699; answers the pixels as 0xRRGGBB.
struct Canvas {
    static constexpr int kSide = 64;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSide, kSide);
    cairo_t* cr = cairo_create(surface);
    Canvas() {
        cairo_set_source_rgb(cr, 0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0);
        cairo_paint(cr);
        cairo_translate(cr, 0, kSide);
        cairo_scale(cr, 1, -1);
    }
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void paint(const omb::Item& item) {
        omb::paintRaster(cr, item);
        cairo_surface_flush(surface);
    }
    uint32_t at(int x, int y) const {  // y from the top
        const unsigned char* data = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        return reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF;
    }
};
constexpr uint32_t kBackground = 0x336699;

omb::Item rasterItem(int32_t width, int32_t rows, int32_t bits, int32_t bytesPerRow, std::vector<uint8_t> pixels,
                     omb::Point first = {0, 64}, omb::Point second = {64, 0}) {
    omb::Item item;
    item.kind = omb::ItemKind::Raster;
    item.type = 15;
    item.points = {first, second};
    item.raster.width = width;
    item.raster.height = rows;
    item.raster.bits = bits;
    item.raster.bytesPerRow = bytesPerRow;
    item.raster.rows = rows;
    item.raster.imageBytes = int32_t(pixels.size());
    item.raster.pixels = std::move(pixels);
    return item;
}

TEST(PaintRaster, RowsWithoutAPaletteAreGreyAndWideRowsBlueGreenRed) {
    // Two rows each, row 0 at the bottom; the canvas's top half shows row 1.
    struct Case {
        const char* name;
        omb::Item item;
        std::vector<uint32_t> top, bottom;  // pixel colours from the left
    };
    const Case cases[] = {
        {"1 bit",
         rasterItem(4, 2, 1, 4, {0xA0, 0, 0, 0, 0x50, 0, 0, 0}),
         {0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF},
         {0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000}},
        {"4 bits", rasterItem(2, 2, 4, 4, {0x0F, 0, 0, 0, 0x58, 0, 0, 0}), {0x555555, 0x888888}, {0x000000, 0xFFFFFF}},
        {"8 bits", rasterItem(2, 2, 8, 4, {7, 200, 0, 0, 99, 1, 0, 0}), {0x636363, 0x010101}, {0x070707, 0xC8C8C8}},
        {"24 bits",
         rasterItem(2, 2, 24, 8, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}),
         {0x090807, 0x0C0B0A},
         {0x030201, 0x060504}},
        {"32 bits",
         rasterItem(2, 2, 32, 8, {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99}),
         {0x090807, 0x0C0B0A},
         {0x030201, 0x060504}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas;
        canvas.paint(c.item);
        int cell = Canvas::kSide / int(c.top.size());
        for (size_t x = 0; x < c.top.size(); ++x) {
            int cx = int(x) * cell + cell / 2;
            EXPECT_EQ(hex(canvas.at(cx, 16)), hex(c.top[x])) << "top, pixel " << x;
            EXPECT_EQ(hex(canvas.at(cx, 48)), hex(c.bottom[x])) << "bottom, pixel " << x;
        }
    }
}

TEST(PaintRaster, PictureFillsItsBoxAndCornersTheOtherWayMirrorIt) {
    std::vector<uint8_t> pixels = {0, 0, 0xFF, 0xFF, 0, 0, 0, 0};  // bottom row: red, blue
    {
        // A box in the middle: outside it the background stays.
        Canvas canvas;
        canvas.paint(rasterItem(2, 1, 24, 8, pixels, {16, 48}, {48, 16}));
        EXPECT_EQ(hex(canvas.at(20, 32)), hex(0xFF0000));
        EXPECT_EQ(hex(canvas.at(44, 32)), hex(0x0000FF));
        EXPECT_EQ(hex(canvas.at(8, 32)), hex(kBackground));
        EXPECT_EQ(hex(canvas.at(32, 8)), hex(kBackground));
        EXPECT_EQ(hex(canvas.at(32, 56)), hex(kBackground));
    }
    {
        Canvas canvas;
        canvas.paint(rasterItem(2, 1, 24, 8, pixels, {64, 64}, {0, 0}));
        EXPECT_EQ(hex(canvas.at(8, 32)), hex(0x0000FF));
        EXPECT_EQ(hex(canvas.at(56, 32)), hex(0xFF0000));
    }
}

TEST(PaintRaster, DegeneratePicturesPaintNothingAndKeepTheContextWorking) {
    std::vector<uint8_t> one = {0, 0, 0xFF, 0};
    const omb::Item cases[] = {
        rasterItem(0, 1, 24, 4, one),                      // no columns
        rasterItem(1, 0, 24, 4, {}),                       // no rows
        rasterItem(1, 1, 0, 4, one),                       // depth unknown
        rasterItem(1, 1, 12, 4, one),                      // depth no row has
        rasterItem(1, 1, 24, 0, one),                      // no bytes per row
        rasterItem(1, 1, 24, -4, one),                     // negative bytes per row
        rasterItem(-5, 1, 24, 4, one),                     // negative width
        rasterItem(1, 1, 24, 4, {}),                       // a row claimed, none held
        rasterItem(8, 1, 24, 4, one),                      // wider than its rows
        rasterItem(1, 1, 24, 4, one, {10, 10}, {10, 10}),  // corners equal
        rasterItem(1, 1, 24, 4, one, {10, 10}, {40, 10}),  // no height
        rasterItem(1, 1, 24, 4, one, {0, 0}, {1e-200, 1e-200}),
        rasterItem(1, 1, 24, 4, one, {0, 0}, {1e308, -1e308}),
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        Canvas canvas;
        canvas.paint(cases[i]);
        EXPECT_EQ(cairo_status(canvas.cr), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(hex(canvas.at(32, 32)), hex(kBackground));
        // A later paint of the same context still works.
        canvas.paint(rasterItem(1, 1, 24, 4, one));
        EXPECT_EQ(hex(canvas.at(32, 32)), hex(0xFF0000));
    }
    {
        // A picture claiming more rows than it holds paints the ones it has.
        Canvas canvas;
        canvas.paint(rasterItem(1, 5, 24, 4, one));
        EXPECT_EQ(hex(canvas.at(32, 32)), hex(0xFF0000));
    }
}

// A picture whose own scale is fine but which, in a drawing a billion
// points tall, is fitted to a scale Cairo cannot invert: it paints nothing,
// the context stays usable for what follows, and nothing is leaked (the
// sanitizer build checks that; an errored context once handed out a pattern
// that no one freed).
TEST(PaintRaster, APictureTooSmallForItsDrawingLeavesTheContextWorking) {
    std::vector<uint8_t> one = {0, 0, 0xFF, 0};
    omb::Drawing drawing;
    omb::Item square;
    square.kind = omb::ItemKind::Rectangle;
    square.type = 3;
    square.points = {{0, 0}, {10, 10}};
    square.brush.style = 0;
    drawing.items.push_back(square);
    drawing.items.push_back(rasterItem(1, 1, 24, 4, one, {0, 1e9}, {3e-320, 0}));
    Canvas canvas;
    omb::paintDrawing(canvas.cr, drawing, 0, 0, Canvas::kSide, Canvas::kSide);
    EXPECT_EQ(cairo_status(canvas.cr), CAIRO_STATUS_SUCCESS);
    canvas.paint(rasterItem(1, 1, 24, 4, one));
    EXPECT_EQ(hex(canvas.at(32, 32)), hex(0xFF0000));
}

TEST(PaintRaster, PicturesBeyondASurfaceAreSampledDown) {
    // 100000 x 2 pixels of 1 bit: left half black, right half white; bottom
    // row inverted. Wider than a Cairo surface can be: sampled to fit.
    const int32_t width = 100000, bytesPerRow = 12500;
    std::vector<uint8_t> pixels(size_t(2 * bytesPerRow), 0);
    for (int32_t i = bytesPerRow / 2; i < bytesPerRow; ++i) pixels[size_t(i)] = 0xFF;
    for (int32_t i = bytesPerRow; i < bytesPerRow + bytesPerRow / 2; ++i) pixels[size_t(i)] = 0xFF;
    Canvas canvas;
    canvas.paint(rasterItem(width, 2, 1, bytesPerRow, pixels));
    EXPECT_EQ(cairo_status(canvas.cr), CAIRO_STATUS_SUCCESS);
    // Filtered down, so within a few levels.
    EXPECT_TRUE(near(canvas.at(8, 16), 0xFFFFFF)) << hex(canvas.at(8, 16));
    EXPECT_TRUE(near(canvas.at(56, 16), 0x000000)) << hex(canvas.at(56, 16));
    EXPECT_TRUE(near(canvas.at(8, 48), 0x000000)) << hex(canvas.at(8, 48));
    EXPECT_TRUE(near(canvas.at(56, 48), 0xFFFFFF)) << hex(canvas.at(56, 48));
}

}  // namespace
