// SPDX-License-Identifier: MIT
// The vector library: handles, the drawing model the descriptions fill, the
// extent and natural size, and painting into a bitmap.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <cmxfilter/cmxfilter.h>
#include <cmxfilter/ombfonts.h>
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "toolkit/records/fields.h"
#include "toolkit/vector/paint_text.h"
#include "toolkit/vector/drawing.h"
#include "toolkit/vector/objects.h"
#include "toolkit/vector/painter.h"
#include "toolkit/vector/text_encoding.h"

namespace {

using omb::Drawing;
using omb::Item;
using omb::ItemKind;

// ---- little-endian record builders ---------------------------------------

struct Record {
    // Zero-fills the record, so a description carries 0 in each field its builder leaves unset.
    // Several tests rely on this, for instance to pass a null address or a pen without the exact
    // mark.
    explicit Record(size_t size) : bytes(size, 0) {}
    // Writes four bytes through field(), whose at() throws std::out_of_range when the last byte
    // falls outside the record. In a 324-byte record position 320 is the last that fits. Returning
    // *this lets the builders chain their writes.
    Record& u32(size_t pos, uint32_t v) {
        omb::record::setU32(field(pos, 4), 0, v);
        return *this;
    }
    // Eight bytes, with the same bounds check as u32(). Positions need no alignment: the
    // rectangle's doubles start at 32, but the text height sits at 68.
    Record& f64(size_t pos, double v) {
        omb::record::setF64(field(pos, 8), 0, v);
        return *this;
    }
    // The `size` bytes at `pos`, which must lie inside the record.
    uint8_t* field(size_t pos, size_t size) { return &bytes.at(pos + size - 1) - (size - 1); }
    // A stored point takes 28 bytes: doubles at 0, 8 and 16, then a 32-bit zero at 24. Consecutive
    // points are therefore 28 apart, as at 32 and 60. The rotation tests use the same layout, with
    // the angle in the third double.
    Record& point(size_t pos, double x, double y, double third = 0.0) {
        return f64(pos, x).f64(pos + 8, y).f64(pos + 16, third).u32(pos + 24, 0);
    }
    // Copies the characters without a terminator and without the bounds check of field(), so the
    // caller must make sure they fit. A shorter name ends at the zero fill behind it; a
    // 41-character layer name fills its field and has no terminator.
    Record& text(size_t pos, const std::string& s) {
        std::memcpy(bytes.data() + pos, s.data(), s.size());
        return *this;
    }
    // Pen: size 64, style, aspect width, width, colour.
    Record& pen(size_t pos, uint32_t style, int32_t width, uint32_t color, int32_t aspect = 0) {
        // The width goes to +12 and the aspect width to +8, the reverse of the argument order. The
        // exact mark is left alone, so a pen built only here is measured by its integers.
        return u32(pos, 64)
            .u32(pos + 4, style)
            .u32(pos + 8, uint32_t(aspect))
            .u32(pos + 12, uint32_t(width))
            .u32(pos + 16, color);
    }
    // The exact widths in points beside a pen's integers, with their mark.
    Record& exactPen(size_t pos, uint32_t mark, double width, double aspectWidth) {
        // Leaves the integer widths untouched. They must be set to values that agree with these
        // points, otherwise the library is expected to ignore the doubles and use the integers.
        return u32(pos + CMX_PEN_EXACT, mark)
            .f64(pos + CMX_PEN_WIDTH_POINTS, width)
            .f64(pos + CMX_PEN_ASPECT_WIDTH_POINTS, aspectWidth);
    }
    // Brush: size 172, kind 0, style, colour, flag 1.
    Record& brush(size_t pos, uint32_t style, uint32_t color) {
        return u32(pos, 172).u32(pos + 4, 0).u32(pos + 8, style).u32(pos + 12, color).u32(pos + 16, 1);
    }
    // A raw pointer into the vector, as the C interface wants it. It stays good while the record
    // lives and is not resized; no builder resizes one.
    void* data() { return bytes.data(); }
    std::vector<uint8_t> bytes;
};

constexpr uint32_t kRed = 0x000000FF;  // 0x00BBGGRR
constexpr uint32_t kGreen = 0x0000FF00;
constexpr uint32_t kBlue = 0x00FF0000;
// kSolid is 0 in both numberings and is passed as a pen style as well as a brush style. kDashed
// and kNoPen are pen styles, while kHollow belongs to brushes only.
constexpr uint32_t kSolid = 0, kDashed = 3, kNoPen = 5;
constexpr uint32_t kHollow = 1;

// The name field runs from 4 to 44, which is 41 bytes, and the flag follows directly at the
// unaligned position 45. The first word repeats the record's size, and the library refuses a layer
// whose size word differs.
Record layerDescription(const std::string& name, uint32_t flag = 1) {
    Record r(57);
    r.u32(0, 57).text(4, name).u32(45, flag);
    return r;
}

// Laid out like a layer description up to the name but only 49 bytes long, with that size in the
// first word. The size is what tells the two apart.
Record groupDescription(const std::string& name) {
    Record r(49);
    r.u32(0, 49).text(4, name);
    return r;
}

// Two points at 32 and 60, the pen's 64 bytes at 88 and the brush's 172 at 152 add up to 324. By
// default it is a red fill without an outline, so the extent is exactly the two corners.
Record rectangleDescription(double x1, double y1, double x2, double y2, uint32_t brushStyle = kSolid,
                            uint32_t fill = kRed, uint32_t penStyle = kNoPen, int32_t penWidth = 0, uint32_t line = 0) {
    Record r(324);
    r.u32(0, 324)
        .u32(4, 3)
        .point(32, x1, y1)
        .point(60, x2, y2)
        .pen(88, penStyle, penWidth, line)
        .brush(152, brushStyle, fill);
    return r;
}

// With one point instead of two the pen moves to 60 and the brush to 124. The brush ends at 296,
// where the two radii follow as doubles, giving 312 bytes. The radii are half axes: rx 50 makes a
// shape 100 wide.
Record ellipseDescription(double cx, double cy, double rx, double ry, uint32_t fill = kRed, uint32_t penStyle = kNoPen,
                          int32_t penWidth = 0, uint32_t line = 0) {
    Record r(312);
    r.u32(0, 312)
        .u32(4, 7)
        .point(32, cx, cy)
        .pen(60, penStyle, penWidth, line)
        .brush(124, kSolid, fill)
        .f64(296, rx)
        .f64(304, ry);
    return r;
}

// A poly-curve whose points and types live in kernel blocks, as the filter
// hands them over; the blocks are released by release().
struct Curve {
    // Holds the blocks' 32-bit kernel addresses, not pointers. After release() those addresses no
    // longer name anything, so desc must be handed over before that.
    Record desc{280};
    void* points = nullptr;
    void* types = nullptr;
    size_t count = 0;

    // Needs one entry in kinds for each point, because n bytes are copied from it. Points are
    // packed at 28 bytes each, so four take 112. The pen at 44 and the brush at 108 end the
    // description at 280. Unless told otherwise the curve is an open-looking outline: hollow,
    // solid pen, width 1.
    Curve(const std::vector<std::pair<double, double>>& pts, const std::vector<uint8_t>& kinds,
          uint32_t brushStyle = kHollow, uint32_t fill = 0, uint32_t penStyle = kSolid, int32_t penWidth = 1,
          uint32_t line = 0) {
        size_t n = pts.size();
        count = n;
        points = kernelAlloc(uint32_t(n * 28));
        types = kernelAlloc(uint32_t(n));
        Record p(n * 28);
        for (size_t i = 0; i < n; ++i) p.point(i * 28, pts[i].first, pts[i].second);
        std::memcpy(points, p.data(), n * 28);
        std::memcpy(types, kinds.data(), n);
        desc.u32(0, 280)
            .u32(4, 13)
            .u32(24, 32)
            .u32(32, kernelAddressOf(points))
            .u32(36, uint32_t(n))
            .u32(40, kernelAddressOf(types))
            .pen(44, penStyle, penWidth, line)
            .brush(108, brushStyle, fill);
    }
    ~Curve() { release(); }
    // May run twice, first from a test and then from the destructor. The first run clears both
    // pointers, so the second skips the scribbling and passes only a null pointer to kernelFree.
    void release() {
        if (points) {
            std::memset(points, 0xAB, count * 28);  // scribble before freeing
            kernelFree(points);
        }
        kernelFree(types);
        points = types = nullptr;
    }
};

// The face name starts at 28 of 60 bytes, so up to 31 characters still leave a terminating zero.
// Italic is a single byte at 20, which is why it is stored directly and not through u32().
Record fontRecord(int32_t height, int32_t weight, uint8_t italic, const std::string& face) {
    Record f(60);
    f.u32(0, uint32_t(height)).u32(16, uint32_t(weight)).text(28, face);
    f.bytes[20] = italic;
    return f;
}

// ---- a handle and a bitmap -------------------------------------------------

struct Handle {
    // EXPECT is used because ASSERT contains a return statement and cannot stand in a constructor.
    // If vectorInit fails, the test carries on and drawing() reports the missing drawing.
    Handle() : bytes(CMX_VECTOR_HANDLE_SIZE, 0) { EXPECT_EQ(vectorInit(data()), 1); }
    // Also runs after a test has freed the handle itself, which the library answers with 1. The
    // drawing is gone before TearDown counts the kernel blocks, since locals of the test body die
    // first.
    ~Handle() { vectorFree(data()); }
    void* data() { return bytes.data(); }
    // Looks the drawing up anew on each call, so it follows a repeated vectorInit. With no drawing
    // it records a failure and returns a shared empty one, so that the caller's reference stays
    // usable.
    const Drawing& drawing() {
        const Drawing* d = omb::drawingOf(data());
        EXPECT_NE(d, nullptr);
        static const Drawing empty;
        return d ? *d : empty;
    }
    // Adding a layer does not activate it, hence the second call. The reference returned can be
    // passed to vectorAddObject to name this layer later, whichever one is active then.
    uint32_t addLayer(const std::string& name = "Layer") {
        Record d = layerDescription(name);
        uint32_t ref = 0;
        EXPECT_EQ(vectorAddLayer(data(), d.data(), &ref, 4), 1);
        EXPECT_EQ(vectorSetActiveLayer(data(), ref), 1);
        return ref;
    }
    // Layer 0 means the active layer. The result is the item's reference, which counts from 1 and
    // is what vectorRotateObject expects; the index in the drawing's items is one less.
    uint32_t add(int32_t type, Record& desc) {
        uint32_t ref = 0;
        EXPECT_EQ(vectorAddObject(data(), 0, type, desc.data(), &ref), 1);
        return ref;
    }
    // Writes left, top, right and bottom straight into the handle's bytes, as a host would,
    // without a library call. The painting functions read the rectangle from there, so it must be
    // set before painting.
    void setRect(int32_t l, int32_t t, int32_t r, int32_t b) {
        Record rect(16);
        rect.u32(0, uint32_t(l)).u32(4, uint32_t(t)).u32(8, uint32_t(r)).u32(12, uint32_t(b));
        std::memcpy(bytes.data() + CMX_VH_RECT, rect.data(), 16);
    }
    std::vector<uint8_t> bytes;
};

struct Rgb {
    int r, g, b;
};

// A 24-bit kernel bitmap with a device context, filled with one grey value.
struct Bitmap {
    // The order matters: the record needs its dimensions before storage can be allocated, and the
    // storage is there before it is filled and given a device context. Painting onto a bitmap
    // without storage is refused, as a later test shows.
    Bitmap(int32_t w, int32_t h, int fill = 0) : record(CMX_BITMAP_RECORD_SIZE, 0), width(w), height(h) {
        EXPECT_EQ(kernelInitBitmap(record.data(), CMX_BITMAP_RECORD_SIZE, w, h, 24), 1);
        EXPECT_EQ(kernelAllocBitmap(record.data(), 1), 1);
        kernelFillBitmap(record.data(), fill);
        dc = kernelCreateBitmapDC(record.data());
        EXPECT_NE(dc, nullptr);
    }
    // Undoes the constructor in reverse, the device context before the pixels it draws into. Both
    // must go for the block count in TearDown to match.
    ~Bitmap() {
        kernelDeleteBitmapDC(dc);
        kernelFreeBitmap(record.data());
    }
    // x from the left, y from the top of the picture.
    Rgb at(int x, int y) const {
        // Rows are stored bottom up: in a bitmap 40 high, y = 0 reads row 39. The bytes of a pixel
        // are blue, green, red, so they are swapped on the way out. Neither coordinate is checked
        // against the size.
        const uint8_t* pixels = kernelBitmapPixels(record.data());
        int32_t stride = omb::record::i32(record.data(), CMX_BM_BYTES_PER_ROW);
        const uint8_t* p = pixels + size_t(height - 1 - y) * size_t(stride) + size_t(x) * 3;
        return {p[2], p[1], p[0]};
    }
    // Overwrites the handle's rectangle with the whole bitmap. Tests that need another target
    // rectangle call vectorPaint directly.
    int32_t paint(Handle& handle) {
        handle.setRect(0, 0, width, height);
        return vectorPaint(dc, handle.data(), 1);
    }
    std::vector<uint8_t> record;
    int32_t width, height;
    void* dc = nullptr;
};

// Anti-aliasing and rounding leave a little room.
constexpr int kTolerance = 8;

// Compares each channel on its own, so against 255 a value of 247 still passes and 246 does not.
// Half-covered edge pixels fail, which is why the tests sample a pixel or more away from edges.
bool near(Rgb got, Rgb want) {
    return std::abs(got.r - want.r) <= kTolerance && std::abs(got.g - want.g) <= kTolerance &&
           std::abs(got.b - want.b) <= kTolerance;
}

const Rgb kRedPixel{255, 0, 0}, kBluePixel{0, 0, 255}, kGreenPixel{0, 255, 0}, kBlack{0, 0, 0};

// Rgb has no stream operator, so the failure message of EXPECT_PIXEL uses this to print a readable
// colour.
std::string show(Rgb c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// The message has its own call of at() because the predicate only says that near() failed. A
// braced Rgb passed as the wanted colour must stand in parentheses, otherwise the preprocessor
// splits it at its commas.
#define EXPECT_PIXEL(bitmap, x, y, want) \
    EXPECT_PRED2(near, (bitmap).at(x, y), want) << "pixel " << (x) << "," << (y) << " is " << show((bitmap).at(x, y))

// Each test compares the number of live kernel blocks before and after its body. A leaked
// description block, raster storage or bitmap shows up here without a check of its own, and so
// does a block freed that existed before the test.
class VectorTest : public ::testing::Test {
protected:
    void SetUp() override { liveAtStart = kernelLiveBlocks(); }
    void TearDown() override { EXPECT_EQ(kernelLiveBlocks(), liveAtStart) << "kernel blocks leaked"; }
    int32_t liveAtStart = 0;
};

// ---- handles ---------------------------------------------------------------

TEST(NameText, UnicodeFromUtf8WithSeveralByteSequencesElseFromCodePage1252) {
    // The choice is made for the whole string, not byte by byte. In c3 a4 ff the first two bytes
    // alone would be one letter, but ff breaks the sequence, so all three are read as code page
    // 1252 and give three characters. Bytes that page leaves undefined become U+FFFD.
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"ASCII", "Background", "Background"},
        {"empty", "", ""},
        {"UTF-8 of two-byte sequences", "Obere Ebene \xc3\xa4\xc3\xb6\xc3\xbc", "Obere Ebene \u00e4\u00f6\u00fc"},
        {"UTF-8 of three and four bytes", "\xe2\x82\xac \xf0\x9f\x98\x80", "\u20ac \U0001F600"},
        {"code page 1252: Latin-1 letters", "Calque \xe9t\xe9", "Calque \u00e9t\u00e9"},
        {"code page 1252 from 0x80 to 0x9f", "\x80\x8a\x96\x9f", "\u20ac\u0160\u2013\u0178"},
        {"bytes 1252 leaves undefined", "a\x81\x8d\x8f\x90\x9d", "a\ufffd\ufffd\ufffd\ufffd\ufffd"},
        {"UTF-8 followed by a stray byte is 1252", "\xc3\xa4\xff", "\u00c3\u00a4\u00ff"},
        {"an overlong form is no UTF-8", "\xc0\xaf", "\u00c0\u00af"},
        {"a surrogate is no UTF-8", "\xed\xa0\x80", "\u00ed\u00a0\u20ac"},
        {"above U+10FFFF is no UTF-8", "\xf4\x90\x80\x80", "\u00f4\ufffd\u20ac\u20ac"},
        {"a sequence cut short is no UTF-8", "ab\xe2\x82", "ab\u00e2\u201a"},
        {"a lead byte from 0xf8 starts no UTF-8", "\xf8\x90\x80\x80", "\u00f8\ufffd\u20ac\u20ac"},
    };
    for (const Case& c : cases) EXPECT_EQ(omb::nameToUtf8(c.bytes), c.text) << c.what;
}

TEST_F(VectorTest, InitGivesAnEmptyDrawingAndLeavesTheHostFieldsAlone) {
    std::vector<uint8_t> handle(CMX_VECTOR_HANDLE_SIZE, 0x5A);  // left-over bytes, as from kernelAlloc
    EXPECT_EQ(vectorInit(handle.data()), 1);
    const Drawing* drawing = omb::drawingOf(handle.data());
    ASSERT_NE(drawing, nullptr);
    EXPECT_TRUE(drawing->layers.empty());
    EXPECT_TRUE(drawing->items.empty());
    EXPECT_EQ(drawing->activeLayer, -1);
    // Only the first eight bytes belong to the library. Everything behind them, the target
    // rectangle included, is the host's and must come through vectorInit unchanged.
    for (size_t i = 8; i < handle.size(); ++i) EXPECT_EQ(handle[i], 0x5A) << "position " << i;

    // The calls a host makes around the import all have to succeed on a drawing that has no layers
    // or items yet.
    EXPECT_EQ(vectorPrepare(handle.data()), 1);
    EXPECT_EQ(vectorFinish1(handle.data(), 0, 0), 1);
    EXPECT_EQ(vectorFinish2(handle.data(), 0), 1);
    EXPECT_EQ(vectorFinish3(handle.data(), 0), 1);
    const int32_t origin[2] = {0, 0};
    EXPECT_EQ(vectorSetOrigin(handle.data(), origin), 1);

    // Freeing zeroes the library's eight bytes, which makes the handle look like one that was not
    // initialised. That is why a second free succeeds while vectorFinish3, which needs a drawing,
    // answers 0.
    EXPECT_EQ(vectorFree(handle.data()), 1);
    EXPECT_EQ(omb::drawingOf(handle.data()), nullptr);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(handle[i], 0) << "position " << i;
    EXPECT_EQ(vectorFree(handle.data()), 1);  // twice is harmless
    EXPECT_EQ(vectorFinish3(handle.data(), 0), 0);
}

TEST_F(VectorTest, HandlesWithoutADrawingAreRefused) {
    std::vector<uint8_t> zeroed(CMX_VECTOR_HANDLE_SIZE, 0);
    EXPECT_EQ(omb::drawingOf(zeroed.data()), nullptr);
    // Freeing a zeroed handle counts as success because there is nothing to release, but a null
    // handle is an error. The other calls refuse both.
    EXPECT_EQ(vectorFree(zeroed.data()), 1);
    EXPECT_EQ(vectorInit(nullptr), 0);
    EXPECT_EQ(vectorFree(nullptr), 0);
    uint32_t ref = 0;
    Record layer = layerDescription("Layer");
    EXPECT_EQ(vectorAddLayer(zeroed.data(), layer.data(), &ref, 4), 0);
    EXPECT_EQ(vectorGetActiveLayer(zeroed.data(), &ref), 0);
    Record rect = rectangleDescription(0, 0, 1, 1);
    EXPECT_EQ(vectorAddObject(zeroed.data(), 0, 3, rect.data(), &ref), 0);
    int32_t w = -1, h = -1;
    EXPECT_EQ(vectorQuerySize(zeroed.data(), 96, &w, &h), 0);
    EXPECT_EQ(vectorPrepare(nullptr), 0);
    EXPECT_EQ(vectorFinish1(nullptr, 0, 0), 0);

    // A copy of a live handle's bytes does not reach the drawing it names.
    Handle live;
    // Holds the same bytes at a different address. The lookup must therefore depend on where the
    // handle lies, and freeing the copy must not destroy the drawing that the live handle still
    // owns.
    std::vector<uint8_t> copy = live.bytes;
    EXPECT_EQ(omb::drawingOf(copy.data()), nullptr);
    EXPECT_EQ(vectorFree(copy.data()), 1);
    EXPECT_NE(omb::drawingOf(live.data()), nullptr);
}

TEST_F(VectorTest, InitAgainStartsAFreshDrawing) {
    Handle handle;
    handle.addLayer();
    // No vectorFree comes first. The layer added before must be gone, and the handle is still
    // freed just once, by its destructor.
    EXPECT_EQ(vectorInit(handle.data()), 1);
    EXPECT_TRUE(handle.drawing().layers.empty());
}

// ---- layers and groups ---------------------------------------------------------

TEST_F(VectorTest, LayersAreNamedAndTheActiveOneFollowsSetActiveLayer) {
    Handle handle;
    uint32_t ref = 99;
    // Reports 0 although the drawing exists, because no layer is active yet.
    EXPECT_EQ(vectorGetActiveLayer(handle.data(), &ref), 0);  // the filter then creates one

    Record first = layerDescription("Layer");
    Record second = layerDescription("Background", 0);
    uint32_t a = 0, b = 0;
    EXPECT_EQ(vectorAddLayer(handle.data(), first.data(), &a, 4), 1);
    EXPECT_EQ(vectorGetActiveLayer(handle.data(), &ref), 0);  // adding does not activate
    EXPECT_EQ(vectorAddLayer(handle.data(), second.data(), &b, 4), 1);
    EXPECT_NE(a, b);

    EXPECT_EQ(vectorSetActiveLayer(handle.data(), b), 1);
    EXPECT_EQ(vectorGetActiveLayer(handle.data(), &ref), 1);
    EXPECT_EQ(ref, b);
    // Both a reference that was not given out and 0 are refused. In vectorAddObject 0 stands for
    // the active layer, but here it names nothing. The query after these calls must still answer
    // b.
    EXPECT_EQ(vectorSetActiveLayer(handle.data(), 12345), 0);  // unknown: unchanged
    EXPECT_EQ(vectorSetActiveLayer(handle.data(), 0), 0);
    EXPECT_EQ(vectorGetActiveLayer(handle.data(), &ref), 1);
    EXPECT_EQ(ref, b);

    const Drawing& d = handle.drawing();
    ASSERT_EQ(d.layers.size(), 2u);
    EXPECT_EQ(d.layers[0].name, "Layer");
    EXPECT_EQ(d.layers[0].flag, 1u);
    EXPECT_EQ(d.layers[1].name, "Background");
    EXPECT_EQ(d.layers[1].flag, 0u);
    // activeLayer is an index into layers, so the second layer gives 1. It is not the reference,
    // and it was -1 in the fresh drawing of the test above.
    EXPECT_EQ(d.activeLayer, 1);
}

TEST_F(VectorTest, ANameFillingItsWholeFieldIsNotReadPastTheField) {
    Handle handle;
    Record d = layerDescription(std::string(41, 'x'));
    // With no zero inside the field, a read that goes on to the next zero would take this byte too
    // and return 42 characters instead of 41.
    d.bytes[45] = 'y';  // the flag right after the name field
    uint32_t ref = 0;
    EXPECT_EQ(vectorAddLayer(handle.data(), d.data(), &ref, 4), 1);
    EXPECT_EQ(handle.drawing().layers.at(0).name, std::string(41, 'x'));
}

TEST_F(VectorTest, LayerAndGroupDescriptionsOfTheWrongSizeAreRefused) {
    Handle handle;
    uint32_t ref = 0;
    Record layer = layerDescription("Layer");
    // Each description gets the size of the other kind, 49 for the layer and 57 for the group. A
    // check that accepted either size would let these through.
    layer.u32(0, 49);
    EXPECT_EQ(vectorAddLayer(handle.data(), layer.data(), &ref, 4), 0);
    EXPECT_EQ(vectorAddLayer(handle.data(), nullptr, &ref, 4), 0);
    Record group = groupDescription("Group");
    group.u32(0, 57);
    EXPECT_EQ(vectorAddGroup(handle.data(), group.data(), &ref, 4), 0);
    EXPECT_TRUE(handle.drawing().layers.empty());
    EXPECT_TRUE(handle.drawing().items.empty());
}

TEST_F(VectorTest, ItemsKeepTheirOrderAndTheLayerActiveWhenAdded) {
    Handle handle;
    Record group = groupDescription("Group");
    uint32_t ref = 0;
    // Without an active layer the group is still added, and its layer index is -1.
    EXPECT_EQ(vectorAddGroup(handle.data(), group.data(), &ref, 4), 1);  // before any layer
    uint32_t first = handle.addLayer("Layer");
    Record rect = rectangleDescription(0, 0, 10, 10);
    handle.add(3, rect);
    // Has the same name as the first layer but is a separate one, so what follows lands at index 1
    // and not 0.
    handle.addLayer("Layer");
    EXPECT_EQ(vectorAddGroup(handle.data(), group.data(), &ref, 4), 1);
    Record ellipse = ellipseDescription(5, 5, 2, 2);
    handle.add(7, ellipse);
    // An explicit layer reference puts the object there instead.
    EXPECT_EQ(vectorAddObject(handle.data(), int32_t(first), 3, rect.data(), &ref), 1);
    // An unknown layer reference fails and adds nothing, which is why five items are expected
    // below and not six.
    EXPECT_EQ(vectorAddObject(handle.data(), 777, 3, rect.data(), &ref), 0);

    const Drawing& d = handle.drawing();
    ASSERT_EQ(d.items.size(), 5u);
    struct Want {
        ItemKind kind;
        int32_t layer;
    };
    const Want want[] = {{ItemKind::Group, -1},
                         {ItemKind::Rectangle, 0},
                         {ItemKind::Group, 1},
                         {ItemKind::Ellipse, 1},
                         {ItemKind::Rectangle, 0}};
    // The items come in the order of the calls, not sorted by layer: the last rectangle went to
    // layer 0 but stays behind the items of layer 1. Painting order depends on this sequence.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(d.items[i].kind, want[i].kind) << i;
        EXPECT_EQ(d.items[i].layer, want[i].layer) << i;
    }
    EXPECT_EQ(d.items[0].name, "Group");
    EXPECT_EQ(d.groups, 2);
}

// ---- objects -------------------------------------------------------------------

TEST_F(VectorTest, InitObjectClearsOnlyTheLibrarysBytes) {
    Record d(280);
    std::memset(d.data(), 0x77, 280);
    EXPECT_EQ(vectorInitObject(d.data()), 1);
    // Bytes 8 to 31 lie between the size and type words and the geometry at 32. Clearing only
    // these lets a caller fill in its own fields before or after the call without losing them.
    for (size_t i = 0; i < 280; ++i) EXPECT_EQ(d.bytes[i], (i >= 8 && i < 32) ? 0 : 0x77) << i;
    EXPECT_EQ(vectorInitObject(nullptr), 0);
}

TEST_F(VectorTest, RectangleAndEllipseKeepGeometryPenAndBrush) {
    Handle handle;
    handle.addLayer();
    Record rect = rectangleDescription(98, 48, 102, 52, kSolid, 0x0016E300, kDashed, 40, 0x00181920);
    // rectangleDescription() leaves the aspect width at 0, so it is written separately. 79 and 40
    // differ so that swapping the two width fields would be noticed.
    rect.u32(88 + 8, 79);  // aspect width
    handle.add(3, rect);
    Record ellipse = ellipseDescription(1.5, -2.5, 3, 4, kBlue, kSolid, 7);
    // Replaces the builder's solid fill at the same position, 124 in an ellipse against 152 in a
    // rectangle.
    ellipse.brush(124, kHollow, 0);
    handle.add(7, ellipse);

    const Drawing& d = handle.drawing();
    ASSERT_EQ(d.items.size(), 2u);
    const Item& r = d.items[0];
    EXPECT_EQ(r.type, 3u);
    ASSERT_EQ(r.points.size(), 2u);
    EXPECT_DOUBLE_EQ(r.points[0].x, 98);
    EXPECT_DOUBLE_EQ(r.points[0].y, 48);
    EXPECT_DOUBLE_EQ(r.points[1].x, 102);
    EXPECT_DOUBLE_EQ(r.points[1].y, 52);
    EXPECT_EQ(r.pen.style, kDashed);
    EXPECT_EQ(r.pen.aspectWidth, 79);
    EXPECT_EQ(r.pen.width, 40);
    EXPECT_EQ(r.pen.color, 0x00181920u);
    EXPECT_EQ(r.brush.kind, 0u);
    EXPECT_EQ(r.brush.style, kSolid);
    EXPECT_EQ(r.brush.color, 0x0016E300u);
    EXPECT_EQ(r.brush.flag, 1u);
    EXPECT_FALSE(r.rotated);

    const Item& e = d.items[1];
    EXPECT_EQ(e.kind, ItemKind::Ellipse);
    EXPECT_EQ(e.type, 7u);
    ASSERT_EQ(e.points.size(), 1u);
    // An ellipse keeps a single point, its centre, and the radii in a field of their own. Code
    // that expects two points for each shape must not be used on it.
    EXPECT_DOUBLE_EQ(e.points[0].x, 1.5);
    EXPECT_DOUBLE_EQ(e.points[0].y, -2.5);
    EXPECT_DOUBLE_EQ(e.radii.x, 3);
    EXPECT_DOUBLE_EQ(e.radii.y, 4);
    EXPECT_EQ(e.pen.width, 7);
    EXPECT_EQ(e.brush.style, kHollow);
}

TEST_F(VectorTest, PolyCurvePointsAndTypesSurviveTheCallerFreeingItsBlocks) {
    Handle handle;
    handle.addLayer();
    {
        Curve curve({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {6, 2, 2, 3}, kSolid, kGreen, kSolid, 40, kBlue);
        uint32_t ref = 0;
        EXPECT_EQ(vectorAddObject(handle.data(), 0, 13, curve.desc.data(), &ref), 1);
        EXPECT_EQ(ref, 1u);
        // Overwrites the points with 0xAB and frees both blocks before the item is looked at. An
        // item that kept the addresses instead of copies would show wrong values below.
        curve.release();
    }
    const Item& c = handle.drawing().items.at(0);
    EXPECT_EQ(c.kind, ItemKind::PolyCurve);
    EXPECT_EQ(c.type, 13u);
    ASSERT_EQ(c.points.size(), 4u);
    EXPECT_DOUBLE_EQ(c.points[2].x, 10);
    EXPECT_DOUBLE_EQ(c.points[2].y, 10);
    EXPECT_DOUBLE_EQ(c.points[3].y, 10);
    EXPECT_EQ(c.pointTypes, (std::vector<uint8_t>{6, 2, 2, 3}));
    EXPECT_EQ(c.pen.width, 40);
    EXPECT_EQ(c.pen.color, kBlue);
    EXPECT_EQ(c.brush.color, kGreen);
}

TEST_F(VectorTest, APolyCurveWithNoPointsNeedsNoBlocks) {
    Handle handle;
    Record d(280);
    // Count and both addresses are 0. Null addresses are accepted only together with a count of 0;
    // the malformed cases below refuse a curve that claims two points without them.
    d.u32(0, 280).u32(4, 13).pen(44, kSolid, 1, 0).brush(108, kHollow, 0);
    handle.add(13, d);
    EXPECT_TRUE(handle.drawing().items.at(0).points.empty());
}

TEST_F(VectorTest, TextKeepsItsCharacterFontAndMetrics) {
    Handle handle;
    handle.addLayer();
    // The description has room for a 32-bit address only, so the string must live in a kernel
    // block that kernelAddressOf can name.
    auto* string = static_cast<char*>(kernelAlloc(2));
    string[0] = 'p';
    string[1] = 0;
    Record font = fontRecord(3, 700, 1, "DejaVu Sans");
    Record d(384);
    d.u32(0, 384)
        .u32(4, 14)
        .point(32, 105.0, 20.5)
        .u32(60, kernelAddressOf(string))
        .u32(64, 36)
        .f64(68, 6.0)
        .pen(84, kNoPen, 0, 0)
        .brush(148, kSolid, kRed);
    // The font record fills the last 60 bytes: the brush at 148 ends at 320 and the font runs from
    // 324 to 384.
    std::memcpy(d.bytes.data() + 324, font.data(), 60);
    handle.add(14, d);
    // Changing the character after the add and before the free shows a kept address even if the
    // freed memory happened to stay intact. The item must still say p.
    string[0] = 'q';
    kernelFree(string);

    const Item& t = handle.drawing().items.at(0);
    EXPECT_EQ(t.kind, ItemKind::Text);
    EXPECT_EQ(t.text, "p");
    ASSERT_EQ(t.points.size(), 1u);
    EXPECT_DOUBLE_EQ(t.points[0].x, 105.0);
    EXPECT_DOUBLE_EQ(t.points[0].y, 20.5);
    EXPECT_DOUBLE_EQ(t.textHeight, 6.0);
    EXPECT_EQ(t.brush.color, kRed);
    EXPECT_EQ(t.font.height, 3);
    EXPECT_EQ(t.font.weight, 700);
    EXPECT_EQ(t.font.italic, 1);
    EXPECT_EQ(t.font.face, "DejaVu Sans");
    int32_t height = 0, descent = 0;
    // The expected metrics are asked from the same font record and not written as numbers, since
    // they depend on the fonts installed on the machine.
    fontQueryMetrics(font.bytes.data(), &height, &descent);
    EXPECT_EQ(t.metrics.height, height);
    EXPECT_EQ(t.metrics.descent, descent);
}

// A raster description whose bitmap record got its rows from kernelPutBitmapRow.
Record rasterDescription(int32_t width, int32_t height, int32_t bytesPerRow, int32_t rows, uint8_t seed) {
    // The bitmap record sits at 92, after the two corner points, and ends the description at 256.
    // Fewer rows than the height may be put, which gives a partly filled raster. Each byte is seed
    // + 16 * row + column, so with seed 1 byte 3 of row 2 is 36, and a misplaced row or byte
    // shows.
    Record d(256);
    d.u32(0, 256).u32(4, 15).point(32, 5, 85).point(60, 105, 10);
    Record bm(164);
    bm.u32(12, uint32_t(width))
        .u32(16, uint32_t(height))
        .u32(20, 0)
        .u32(24, uint32_t(bytesPerRow))
        .u32(48, 4)
        .u32(56, uint32_t(bytesPerRow * height));
    std::vector<uint8_t> row(static_cast<size_t>(bytesPerRow));
    for (int32_t i = 0; i < rows; ++i) {
        for (int32_t j = 0; j < bytesPerRow; ++j) row[size_t(j)] = uint8_t(seed + i * 16 + j);
        EXPECT_EQ(kernelPutBitmapRow(bm.data(), row.data(), i, bytesPerRow), 1);
    }
    // Must come after the rows: kernelPutBitmapRow records the storage and the row count in bm,
    // and the description needs those values. From here the description names the storage, and
    // whoever holds it has to release it unless the library accepts it.
    std::memcpy(d.bytes.data() + 92, bm.data(), 164);
    return d;
}

TEST_F(VectorTest, RasterTakesTheRowsOverAndReleasesTheirStorage) {
    Handle handle;
    handle.addLayer();
    Record d = rasterDescription(4, 4, 12, 4, 1);
    handle.add(15, d);

    const Item& r = handle.drawing().items.at(0);
    EXPECT_EQ(r.kind, ItemKind::Raster);
    ASSERT_EQ(r.points.size(), 2u);
    EXPECT_DOUBLE_EQ(r.points[0].x, 5);
    EXPECT_DOUBLE_EQ(r.points[0].y, 85);
    EXPECT_DOUBLE_EQ(r.points[1].x, 105);
    EXPECT_DOUBLE_EQ(r.points[1].y, 10);
    EXPECT_EQ(r.raster.width, 4);
    EXPECT_EQ(r.raster.height, 4);
    // The record's own depth field was left at 0, so the 24 bits come from the row size: 4 pixels
    // in 12 bytes. Both values are kept side by side.
    EXPECT_EQ(r.raster.recordBits, 0);
    EXPECT_EQ(r.raster.bits, 24);
    EXPECT_EQ(r.raster.bytesPerRow, 12);
    EXPECT_EQ(r.raster.imageBytes, 48);
    EXPECT_EQ(r.raster.rows, 4);
    // Four rows of 12 bytes. The pixels are the item's own copy, and nothing in this test frees
    // the storage, because accepting the raster includes releasing it.
    ASSERT_EQ(r.raster.pixels.size(), 48u);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 12; ++j) EXPECT_EQ(r.raster.pixels[size_t(i * 12 + j)], uint8_t(1 + i * 16 + j));
    }
    // The fixture's leak check sees the storage block gone.
}

TEST_F(VectorTest, RasterKeepsOnlyTheRowsItsStorageHolds) {
    Handle handle;
    // 3 pixels in 3 bytes and two rows give 6 bytes of pixels although the height is 4. The row
    // count, not the height, must limit any loop over the pixels.
    Record d = rasterDescription(3, 4, 3, 2, 0);  // height 4, two rows put
    handle.add(15, d);
    const omb::Raster& r = handle.drawing().items.at(0).raster;
    EXPECT_EQ(r.rows, 2);
    EXPECT_EQ(r.pixels.size(), 6u);
    EXPECT_EQ(r.bits, 8);  // 3 pixels in 3 bytes
}

TEST_F(VectorTest, RasterWithoutRowsIsAddedEmpty) {
    Handle handle;
    Record d(256);
    // The storage address and row count are 0 here, which is accepted as an empty raster, unlike
    // an address that names no kernel block.
    d.u32(0, 256).u32(4, 15).u32(92 + 12, 2).u32(92 + 16, 2).u32(92 + 24, 8);
    handle.add(15, d);
    EXPECT_EQ(handle.drawing().items.at(0).raster.rows, 0);
    EXPECT_TRUE(handle.drawing().items.at(0).raster.pixels.empty());
}

TEST(VectorBits, BitsPerPixelFollowRowSizeAndWidth) {
    // Rows padded to four bytes are tried before tight ones. 10 pixels at 24 bits need 30 bytes,
    // padded to 32. 5 pixels in 20 bytes fit only 32 bits, as 24 bits would pad to 16. 5 pixels in
    // 3 bytes fit 4 bits unpadded. 13 bytes for 4 pixels match no depth and give 0, as do sizes of
    // zero or less.
    struct Case {
        int32_t width, bytesPerRow, bits;
    };
    const Case cases[] = {
        {4, 12, 24}, {100, 300, 24}, {10, 32, 24},  // padded 24-bit rows
        {3, 12, 24},                                // 24 and 32 bits pad alike; 24 wins
        {5, 20, 32}, {10, 40, 32},                  // only 32 bits fit
        {10, 12, 8}, {10, 8, 4},     {33, 8, 1},    // padded palette rows
        {3, 9, 24},  {3, 3, 8},      {5, 3, 4},     // unpadded rows
        {4, 13, 0},  {0, 12, 0},     {4, 0, 0},    {-1, 4, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(omb::bitsFromRowSize(c.width, c.bytesPerRow), c.bits) << c.width << " px in " << c.bytesPerRow;
    }
}

// Descriptions that must be refused: nothing is added, nothing is taken.
TEST_F(VectorTest, MalformedDescriptionsAreRefused) {
    Handle handle;
    handle.addLayer();
    uint32_t ref = 0;
    // Passes layer 0, the active layer, which exists here, so a refusal can only come from the
    // type or the description. Taking type apart from the record lets the two disagree.
    auto refused = [&](int32_t type, Record& d, const char* what) {
        EXPECT_EQ(vectorAddObject(handle.data(), 0, type, d.data(), &ref), 0) << what;
    };
    Record rect = rectangleDescription(0, 0, 1, 1);
    Record shortRect = rect;
    shortRect.u32(0, 312);
    refused(3, shortRect, "rectangle with the ellipse's size");
    refused(7, rect, "type argument not the description's");
    Record wrongType = rect;
    wrongType.u32(4, 7);
    refused(3, wrongType, "description type not the argument");
    refused(99, rect, "unknown type");
    EXPECT_EQ(vectorAddObject(handle.data(), 0, 3, nullptr, &ref), 0);

    Curve curve({{0, 0}, {1, 1}}, {6, 2});
    // The altered copies share the addresses of the curve's blocks but own nothing. Only the Curve
    // itself frees them, so a refusal must leave them in place.
    Record noPoints = curve.desc;
    noPoints.u32(32, 0);
    refused(13, noPoints, "curve without its points");
    Record unknownTypes = curve.desc;
    unknownTypes.u32(40, 0xFFFFFFF0u);
    refused(13, unknownTypes, "curve with an unknown address");

    Record text(384);
    text.u32(0, 384).u32(4, 14);
    refused(14, text, "text without its string");

    Record raster = rasterDescription(2, 2, 8, 2, 0);
    Record foreign = raster;
    // kernelAddressOf registers the local variable, so the address does resolve to a pointer, but
    // freeing it as storage would be wrong. It is forgotten again at the end of the test, because
    // ref goes out of scope.
    foreign.u32(92 + 60, kernelAddressOf(&ref));  // an address, but not of a kernel block
    refused(15, foreign, "raster storage that is no kernel block");
    // Still names the real storage of raster. If a refusal released it, the kernelFreeBitmap at
    // the end would meet a block that is already gone.
    Record negative = raster;
    negative.u32(92 + 64, uint32_t(-1));
    refused(15, negative, "raster with a negative row count");

    EXPECT_EQ(handle.drawing().items.size(), 0u);
    // A refused raster keeps its storage; its owner still releases it.
    kernelFreeBitmap(raster.bytes.data() + 92);
    kernelForgetAddress(&ref);
}

// ---- rotation ------------------------------------------------------------------

TEST_F(VectorTest, RotationKeepsTheValueAndTheCentreOffset) {
    Handle handle;
    Record rect = rectangleDescription(0, 0, 10, 10);
    uint32_t a = handle.add(3, rect);
    uint32_t b = handle.add(3, rect);
    Record rotation(28);
    // Angles are millionths of a degree in the third double of the point, so 90000000 is a quarter
    // turn. x and y stay 0.
    rotation.point(0, 0, 0, 90000000.0);
    Record centre(28);
    centre.point(0, 3.0, -4.0, 1.0);
    EXPECT_EQ(vectorRotateObject(handle.data(), rotation.data(), a, nullptr, 1), 1);
    EXPECT_EQ(vectorRotateObject(handle.data(), rotation.data(), b, centre.data(), 1), 1);
    // Two items were added, so the references are 1 and 2. Both 3 and 0 are out of range and must
    // change nothing.
    EXPECT_EQ(vectorRotateObject(handle.data(), rotation.data(), 3, nullptr, 1), 0);
    EXPECT_EQ(vectorRotateObject(handle.data(), rotation.data(), 0, nullptr, 1), 0);

    const Drawing& d = handle.drawing();
    EXPECT_TRUE(d.items[0].rotated);
    EXPECT_DOUBLE_EQ(d.items[0].rotation, 90000000.0);
    EXPECT_FALSE(d.items[0].hasCentre);
    EXPECT_TRUE(d.items[1].hasCentre);
    EXPECT_DOUBLE_EQ(d.items[1].centre.x, 3.0);
    EXPECT_DOUBLE_EQ(d.items[1].centre.y, -4.0);
}

// ---- items given to a sink ---------------------------------------------------------

struct SinkTaker {
    int refuseCall = 0;  // the call (from 1) answered 0; 0: none
    int calls = 0;
    std::vector<bool> rotated;  // of the items taken, in order
};

// Counts refused calls too, but records only the items it accepts. That lets refuseCall pick out
// one call while rotated lists just what was taken. The item is read during the call and no
// pointer to it is kept.
int32_t takeItem(void* context, const void* item) {
    auto* taker = static_cast<SinkTaker*>(context);
    ++taker->calls;
    if (taker->calls == taker->refuseCall) return 0;
    taker->rotated.push_back(static_cast<const Item*>(item)->rotated);
    return 1;
}

// A handle with a sink: each step's answer and the reference it names, what
// the sink took, and what the handle still holds.
TEST_F(VectorTest, ASinkTakesEachItemOnceItIsDoneAndReferencesCountThemAll) {
    // An item cannot go to the sink as soon as it is added, since a rotation may still follow. The
    // handle holds the newest one and passes it on with the next add, at the finish, or when the
    // sink is removed. A turn works only on the item still held.
    struct Step {
        char op;       // g group, r rectangle, t turn item `ref`, f finish, n no sink from here on
        uint32_t ref;  // the reference answered (g, r) or turned (t)
        int32_t answer;
    };
    struct Case {
        const char* name;
        int refuseCall;
        std::vector<Step> steps;
        std::vector<bool> taken;  // rotated, of each item taken
        size_t held;              // items the handle holds at the end
    };
    // In the refusal case item 1 is held, and the second add tries to pass it on. The sink says
    // no, so that add answers 0 with no reference and adds nothing. Item 1 is dropped but keeps
    // its number: the next add gets 2, and the finish hands that one on.
    const Case cases[] = {
        {"references count the items handed on",
         0,
         {{'g', 1, 1}, {'r', 2, 1}, {'r', 3, 1}, {'f', 0, 1}},
         {false, false, false},
         0},
        {"the item just added turns, one handed on does not",
         0,
         {{'r', 1, 1}, {'t', 1, 1}, {'r', 2, 1}, {'t', 1, 0}, {'t', 2, 1}, {'t', 3, 0}, {'f', 0, 1}},
         {true, true},
         0},
        {"finishing hands the held item on once",
         0,
         {{'r', 1, 1}, {'f', 0, 1}, {'f', 0, 1}, {'t', 1, 0}, {'r', 2, 1}, {'f', 0, 1}},
         {false, false},
         0},
        {"a refused item stops the add that handed it on",
         1,
         {{'r', 1, 1}, {'r', 0, 0}, {'r', 2, 1}, {'f', 0, 1}},
         {false},
         0},
        {"a refusal at the finish is its answer", 2, {{'r', 1, 1}, {'r', 2, 1}, {'f', 0, 0}}, {false}, 0},
        {"without the sink the handle keeps what follows",
         0,
         {{'r', 1, 1}, {'n', 0, 1}, {'r', 2, 1}, {'t', 2, 1}, {'t', 1, 0}, {'f', 0, 1}},
         {false},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle handle;
        handle.addLayer();
        SinkTaker taker;
        taker.refuseCall = c.refuseCall;
        // The handle keeps the address of taker, which therefore has to live as long as the sink
        // is set or items may still be finished.
        ASSERT_EQ(vectorSetItemSink(handle.data(), &takeItem, &taker), 1);
        Record rect = rectangleDescription(0, 0, 10, 10);
        Record group = groupDescription("g");
        Record rotation(28);
        rotation.point(0, 0, 0, 45000000.0);
        for (const Step& step : c.steps) {
            // Starts at 0 for each step, so an add that fails without writing a reference matches
            // the 0 in the table.
            uint32_t ref = 0;
            switch (step.op) {
                case 'g':
                    EXPECT_EQ(vectorAddGroup(handle.data(), group.data(), &ref, 4), step.answer);
                    break;
                case 'r':
                    EXPECT_EQ(vectorAddObject(handle.data(), 0, 3, rect.data(), &ref), step.answer);
                    break;
                case 't':
                    EXPECT_EQ(vectorRotateObject(handle.data(), rotation.data(), step.ref, nullptr, 1), step.answer)
                        << "item " << step.ref;
                    break;
                case 'f':
                    EXPECT_EQ(vectorFinish1(handle.data(), 0, 0), step.answer);
                    break;
                case 'n':
                    EXPECT_EQ(vectorSetItemSink(handle.data(), nullptr, nullptr), step.answer);
                    break;
            }
            if (step.op == 'g' || step.op == 'r') {
                EXPECT_EQ(ref, step.ref) << step.op;
            }
        }
        EXPECT_EQ(taker.rotated, c.taken);
        EXPECT_EQ(handle.drawing().items.size(), c.held);
        // Layers are not handed to the sink. They stay in the drawing, where later items still
        // refer to them by index.
        EXPECT_EQ(handle.drawing().layers.size(), 1u);
    }
}

// ---- extent and natural size -------------------------------------------------------

struct ExtentCase {
    const char* what;
    // Fills a fresh handle for each case. Kernel blocks a case needs, such as a Curve's, may end
    // with the lambda, since the items hold copies by then.
    std::function<void(Handle&)> build;
    double minX, minY, maxX, maxY;
};

// Takes degrees and stores millionths, so 90 becomes 9e7. Without a centre the shape turns about
// its own middle; with one, about its first corner moved by that offset. The const_cast is there
// only because data() has no const form.
void rotate(Handle& h, uint32_t ref, double degrees, const Record* centre = nullptr) {
    Record rotation(28);
    rotation.point(0, 0, 0, degrees * 1e6);
    EXPECT_EQ(
        vectorRotateObject(h.data(), rotation.data(), ref, centre ? const_cast<Record*>(centre)->data() : nullptr, 1),
        1);
}

TEST_F(VectorTest, ExtentCoversOutlinesRotationsTextAndControlPoints) {
    const ExtentCase cases[] = {
        {"rectangle, corners in any order",
         [](Handle& h) {
             // The first corner is the upper right one, so minimum and maximum have to be sorted
             // out by the extent code.
             Record r = rectangleDescription(20, 10, 0, 0);
             h.add(3, r);
         },
         0, 0, 20, 10},
        {"outline grows the box by half the pen's width in points (9.5 x 2.54)",
         [](Handle& h) {
             // An integer width n counts as n - 0.5 units of 2.54 points. For 10 that is 9.5 *
             // 2.54 = 24.13 points, and half of it, 12.065, is added on each side.
             Record r = rectangleDescription(0, 0, 20, 10, kSolid, kRed, kSolid, 10);
             h.add(3, r);
         },
         -12.065, -12.065, 32.065, 22.065},
        {"no pen, no growth",
         [](Handle& h) {
             Record r = rectangleDescription(0, 0, 20, 10, kSolid, kRed, kNoPen, 10);
             h.add(3, r);
         },
         0, 0, 20, 10},
        {"rectangle turned a quarter about its centre",
         [](Handle& h) {
             // The middle is (10, 5) and the half sizes 10 and 5 change places: x runs over 10 - 5
             // to 10 + 5 and y over 5 - 10 to 5 + 10.
             Record r = rectangleDescription(0, 0, 20, 10);
             rotate(h, h.add(3, r), 90);
         },
         5, -5, 15, 15},
        {"rectangle turned a quarter about its first corner moved by the centre",
         [](Handle& h) {
             Record r = rectangleDescription(0, 0, 20, 10);
             Record centre(28);
             // A zero offset is not the same as no centre: it puts the pivot on the first corner.
             // Turning counter-clockwise takes (20, 0) to (0, 20) and (0, 10) to (-10, 0), hence
             // the box.
             centre.point(0, 0, 0);
             rotate(h, h.add(3, r), 90, &centre);
         },
         -10, 0, 0, 20},
        {"ellipse turned a quarter: exact box",
         [](Handle& h) {
             Record e = ellipseDescription(0, 0, 10, 2);
             rotate(h, h.add(7, e), 90);
         },
         -2, -10, 2, 10},
        {"ellipse of radii whose squares overflow, turned a quarter: still in the box",
         [](Handle& h) {
             // 1e160 squared is 1e320, past the largest double of about 1.8e308. A box computed
             // with a plain square root of summed squares would be infinite.
             Record e = ellipseDescription(0, 0, 1e160, 2e159);
             rotate(h, h.add(7, e), 90);
             Record small = ellipseDescription(0, 0, 1, 1);
             h.add(7, small);
         },
         -2e159, -1e160, 2e159, 1e160},
        {"a Bezier counts where it reaches (its top at t = 0.5), not its control points",
         [](Handle& h) {
             // Halfway along, both inner control points weigh 3/8, so y is 2 * 3/8 * 30 = 22.5,
             // while the control points themselves reach 30.
             Curve c({{0, 0}, {0, 30}, {10, 30}, {10, 0}}, {6, 4, 4, 4}, kHollow, 0, kNoPen);
             h.add(13, c.desc);
         },
         0, 0, 10, 22.5},
        {"a Bezier cut short counts its points as lines",
         [](Handle& h) {
             // A Bezier segment takes three points after the current one and only two are left.
             // They become line ends, and now the full height of 30 counts.
             Curve c({{0, 0}, {0, 30}, {10, 30}}, {6, 4, 4}, kHollow, 0, kNoPen);
             h.add(13, c.desc);
         },
         0, 0, 10, 30},
        {"union of a raster and a shape; groups add nothing",
         [](Handle& h) {
             Record g = groupDescription("Group");
             uint32_t ref;
             vectorAddGroup(h.data(), g.data(), &ref, 4);
             Record raster(256);
             // The raster has no rows, yet its corner points still count for the extent. It sets
             // the right and top edges, the ellipse the left and bottom ones.
             raster.u32(0, 256).u32(4, 15).point(32, 5, 85).point(60, 105, 10);
             h.add(15, raster);
             Record e = ellipseDescription(0, 0, 1, 1);
             h.add(7, e);
         },
         -1, -1, 105, 85},
    };
    for (const ExtentCase& c : cases) {
        Handle h;
        c.build(h);
        omb::Extent e = omb::drawingExtent(h.drawing());
        ASSERT_FALSE(e.empty) << c.what;
        // The tolerance is absolute. For the ellipse of 1e160 neighbouring doubles lie much
        // further apart than 1e-9, so there the check demands the exact value.
        EXPECT_NEAR(e.minX, c.minX, 1e-9) << c.what;
        EXPECT_NEAR(e.minY, c.minY, 1e-9) << c.what;
        EXPECT_NEAR(e.maxX, c.maxX, 1e-9) << c.what;
        EXPECT_NEAR(e.maxY, c.maxY, 1e-9) << c.what;
    }
}

TEST_F(VectorTest, ExactPenWidthsAreTakenOnlyWhenMarkedNumbersThatAgreeWithTheIntegers) {
    // A 20 x 10 rectangle whose outline grows its box by half the width taken.
    struct Case {
        // The agreeing rows fit a width divided by 2.54 and rounded up: 2 points are 0.79 and give
        // 1, 20 are 7.87 and give 8, 25.4 are exactly 10, and -5 are -1.97 and give -1. Both the
        // width and the aspect width must pass, or neither double is used.
        const char* what;
        uint32_t mark;
        double width, aspectWidth;   // points, at 20 and 28
        int32_t units, aspectUnits;  // the integers at 12 and 8
        bool exact;
        double growth;
    } cases[] = {
        {"marked and agreeing: 2 pt (1 unit)", CMX_PEN_EXACT_MARK, 2.0, 2.0, 1, 1, true, 1.0},
        {"marked and agreeing: 20 pt (8 units), no aspect", CMX_PEN_EXACT_MARK, 20.0, 0.0, 8, 0, true, 10.0},
        {"a width at a unit's edge: 25.4 pt is 10 units", CMX_PEN_EXACT_MARK, 25.4, 25.4, 10, 10, true, 12.7},
        {"no mark: the integers (10 units, 9.5 x 2.54 pt)", 0, 20.0, 20.0, 10, 10, false, 12.065},
        {"another mark", CMX_PEN_EXACT_MARK + 1, 2.0, 2.0, 1, 1, false, 1.27 / 2.0},
        {"a width the integer was not made from", CMX_PEN_EXACT_MARK, 20.0, 20.0, 10, 8, false, 12.065},
        {"an aspect width the integer was not made from", CMX_PEN_EXACT_MARK, 20.0, 2.0, 8, 8, false, 9.525},
        {"no number", CMX_PEN_EXACT_MARK, std::nan(""), 2.0, 1, 1, false, 1.27 / 2.0},
        {"an infinite width", CMX_PEN_EXACT_MARK, INFINITY, INFINITY, 1, 1, false, 1.27 / 2.0},
        {"a negative width agreeing: no growth", CMX_PEN_EXACT_MARK, -5.0, -5.0, -1, -1, true, 0.0},
    };
    for (const Case& c : cases) {
        Handle h;
        Record r = rectangleDescription(0, 0, 20, 10, kHollow, 0, kSolid, c.units, kRed);
        // Must follow the builder, which writes an aspect width of 0. The integer at 12 already
        // comes from c.units.
        r.u32(88 + 8, uint32_t(c.aspectUnits)).exactPen(88, c.mark, c.width, c.aspectWidth);
        h.add(3, r);
        const omb::Pen& pen = h.drawing().items.at(0).pen;
        EXPECT_EQ(pen.exact, c.exact) << c.what;
        // The doubles are compared only when they were taken; in the other cases just the flag and
        // the resulting extent are fixed.
        if (c.exact) {
            EXPECT_EQ(pen.widthPoints, c.width) << c.what;
            EXPECT_EQ(pen.aspectWidthPoints, c.aspectWidth) << c.what;
        }
        omb::Extent e = omb::drawingExtent(h.drawing());
        // One left and one upper edge are enough to read off the growth. For 8 units without exact
        // widths it is 7.5 * 2.54 / 2 = 9.525.
        EXPECT_NEAR(e.minX, -c.growth, 1e-9) << c.what;
        EXPECT_NEAR(e.maxY, 10.0 + c.growth, 1e-9) << c.what;
    }
}

TEST_F(VectorTest, TextExtentIsTheGlyphCellAboveItsStoredPosition) {
    // The filter moves a character's position down by its cell height; the
    // glyph is painted back up on its baseline, and the extent follows it.
    Handle h;
    auto* s = static_cast<char*>(kernelAlloc(2));
    s[0] = 'A';
    s[1] = 0;
    Record t(384);
    // Font, pen and brush stay zero, so the text is measured with whatever the library uses for a
    // font record without a face name.
    t.u32(0, 384).u32(4, 14).point(32, 10, 20).u32(60, kernelAddressOf(s)).f64(68, 10.0);
    h.add(14, t);
    kernelFree(s);
    const omb::Item& item = h.drawing().items.at(0);
    omb::Point min, max;
    // textBounds gives the expected vertical range, because that depends on the font metrics. The
    // width does not: 0.6 * 10 added to x = 10 gives 16.
    ASSERT_TRUE(omb::textBounds(item, min, max));
    omb::Extent e = omb::drawingExtent(h.drawing());
    EXPECT_DOUBLE_EQ(e.minX, 10.0);
    EXPECT_DOUBLE_EQ(e.maxX, 16.0);  // 0.6 of the height wide
    EXPECT_DOUBLE_EQ(e.minY, min.y);
    EXPECT_DOUBLE_EQ(e.maxY, max.y);
    EXPECT_GT(e.minY, 20.0 + item.metrics.height - 10.0);
    EXPECT_GT(e.maxY, 20.0 + item.metrics.height);
}

TEST_F(VectorTest, NaturalSizeComesFromTheExtentAtTheGivenResolution) {
    Handle handle;
    int32_t w = -1, h = -1;
    // An empty drawing is not an error: the answer is 1 and the size 0 by 0. The -1 start values
    // show that both were written.
    EXPECT_EQ(vectorQuerySize(handle.data(), 96, &w, &h), 1);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);

    // 72 points are one inch, so the width equals the resolution. The height is 36.1 * 96 / 72 =
    // 48.13, and rounding up keeps the last partial row.
    Record rect = rectangleDescription(0, 0, 72, 36.1);
    handle.add(3, rect);
    EXPECT_EQ(vectorQuerySize(handle.data(), 96, &w, &h), 1);
    EXPECT_EQ(w, 96);
    EXPECT_EQ(h, 49);                                         // 48.13 rounded up
    EXPECT_EQ(vectorQuerySize(handle.data(), 0, &w, &h), 1);  // 0: 96 dpi
    EXPECT_EQ(w, 96);
    EXPECT_EQ(vectorQuerySize(handle.data(), 300, &w, &h), 1);
    EXPECT_EQ(w, 300);

    Handle flat;
    // A drawing that has an item but hardly any size still gets one pixel each way, even with a
    // height of exactly 0. Only an empty drawing gives 0.
    Record line = rectangleDescription(0, 0, 0.001, 0);
    flat.add(3, line);
    omb::naturalSize(flat.drawing(), 96, w, h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
}

// ---- painting ------------------------------------------------------------------------

TEST_F(VectorTest, AFilledRectangleFillsTheBitmapItIsFittedInto) {
    Handle handle;
    // Starts at (10, 10) and is 50 wide, so the fit has to move it as well as scale it by 0.8.
    // Were the offset ignored, black would show along two sides.
    Record rect = rectangleDescription(10, 10, 60, 60);
    handle.add(3, rect);
    Bitmap bm(40, 40);
    EXPECT_EQ(bm.paint(handle), 1);
    for (int y = 1; y < 39; y += 4) {
        for (int x = 1; x < 39; x += 4) EXPECT_PIXEL(bm, x, y, kRedPixel);
    }
}

TEST_F(VectorTest, TheTopOfTheDrawingLandsInTheTopRows) {
    Handle handle;
    // The drawing's y axis points up, so the rectangle with the larger y values belongs in the
    // first rows of the picture.
    Record top = rectangleDescription(0, 50, 100, 100, kSolid, kRed);
    Record bottom = rectangleDescription(0, 0, 100, 50, kSolid, kBlue);
    handle.add(3, top);
    handle.add(3, bottom);
    Bitmap bm(20, 20);
    EXPECT_EQ(bm.paint(handle), 1);
    EXPECT_PIXEL(bm, 10, 2, kRedPixel);
    EXPECT_PIXEL(bm, 10, 17, kBluePixel);
    // Left stays left.
    Handle sides;
    Record left = rectangleDescription(0, 0, 50, 100, kSolid, kGreen);
    Record right = rectangleDescription(50, 0, 100, 100, kSolid, kBlue);
    sides.add(3, left);
    sides.add(3, right);
    // Reuses the bitmap without clearing it. That works because the second drawing covers the
    // whole square.
    EXPECT_EQ(bm.paint(sides), 1);
    EXPECT_PIXEL(bm, 2, 10, kGreenPixel);
    EXPECT_PIXEL(bm, 17, 10, kBluePixel);
}

TEST_F(VectorTest, AWideDrawingIsCentredWithOneScale) {
    Handle handle;
    // The width decides the scale, 1 pixel per point. The 50 rows that result are centred between
    // 25 and 75, so rows 20 and 80 stay black.
    Record rect = rectangleDescription(0, 0, 100, 50);
    handle.add(3, rect);
    Bitmap bm(100, 100);
    EXPECT_EQ(bm.paint(handle), 1);
    EXPECT_PIXEL(bm, 50, 20, kBlack);
    EXPECT_PIXEL(bm, 50, 30, kRedPixel);
    EXPECT_PIXEL(bm, 50, 70, kRedPixel);
    EXPECT_PIXEL(bm, 50, 80, kBlack);
    EXPECT_PIXEL(bm, 1, 50, kRedPixel);
    EXPECT_PIXEL(bm, 98, 50, kRedPixel);
}

TEST_F(VectorTest, TheHandlesRectangleDecidesWhereTheDrawingGoes) {
    Handle handle;
    Record rect = rectangleDescription(0, 0, 10, 10);
    handle.add(3, rect);
    Bitmap bm(40, 40);
    handle.setRect(20, 0, 40, 20);  // the top right quarter
    // Called directly, because Bitmap::paint would reset the rectangle to the whole bitmap. The
    // rectangle's y counts from the top of the picture.
    EXPECT_EQ(vectorPaint(bm.dc, handle.data(), 1), 1);
    EXPECT_PIXEL(bm, 30, 10, kRedPixel);
    EXPECT_PIXEL(bm, 10, 10, kBlack);
    EXPECT_PIXEL(bm, 30, 30, kBlack);
}

// Onto a caller's Cairo context the drawing lands where it lands in a bitmap
// of the same size, the context's own transformation and clip are kept, and
// without a rectangle nothing is painted.
TEST_F(VectorTest, PaintingOntoACairoContextMatchesTheBitmapAndKeepsItsState) {
    Handle handle;
    Record top = rectangleDescription(0, 50, 100, 100, kSolid, kRed);
    Record bottom = rectangleDescription(0, 0, 100, 50, kSolid, kBlue);
    handle.add(3, top);
    handle.add(3, bottom);
    Bitmap bm(40, 20);
    // A 20 by 20 target away from the left edge, so that an offset applied twice or not at all
    // would differ between the two outputs.
    handle.setRect(10, 0, 30, 20);
    ASSERT_EQ(vectorPaint(bm.dc, handle.data(), 1), 1);

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 20);
    cairo_t* cr = cairo_create(surface);
    // Black matches the fill of Bitmap, so the parts outside the rectangle compare equal as well.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_matrix_t before, after;
    cairo_get_matrix(cr, &before);
    EXPECT_EQ(vectorPaintCairo(cr, handle.data(), 1), 1);
    cairo_get_matrix(cr, &after);
    // Compares the bytes, so the old matrix has to come back exactly. Undoing the scale by its
    // inverse could leave rounding differences.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the transformation is the caller's again";
    // Cairo may hold back drawing operations; the pixels can be read directly only after a flush.
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    int differing = 0;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            // An RGB24 surface keeps each pixel in one 32-bit word with red in bits 16 to 23. The
            // top byte is unused, hence the masks here and below.
            uint32_t v = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
            Rgb got{int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff)};
            if (!near(got, bm.at(x, y))) ++differing;
        }
    }
    EXPECT_EQ(differing, 0);
    uint32_t topMiddle = reinterpret_cast<const uint32_t*>(data + 2 * stride)[20];
    EXPECT_EQ(topMiddle & 0xffffff, 0xff0000u) << "red on top, as in the file";

    // A rectangle without area gives no scale to fit to. The call still answers 1, and the green
    // laid down first shows that no pixel was touched.
    handle.setRect(0, 0, 0, 0);
    cairo_set_source_rgb(cr, 0, 1, 0);
    cairo_paint(cr);
    EXPECT_EQ(vectorPaintCairo(cr, handle.data(), 1), 1);
    cairo_surface_flush(surface);
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(data + 10 * stride)[20] & 0xffffff, 0x00ff00u)
        << "an empty rectangle paints nothing";

    Handle none;
    // The destructor frees the handle once more, which the library accepts.
    vectorFree(none.data());
    EXPECT_EQ(vectorPaintCairo(cr, none.data(), 1), 0) << "a handle without a drawing";
    EXPECT_EQ(vectorPaintCairo(nullptr, handle.data(), 1), 0);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

TEST_F(VectorTest, AZeroWidthPenDrawsAVisibleLine) {
    Handle handle;
    // A hollow square with a zero-width red outline.
    Record rect = rectangleDescription(0, 0, 1000, 1000, kHollow, 0, kSolid, 0, kRed);
    handle.add(3, rect);
    Bitmap bm(50, 50);
    EXPECT_EQ(bm.paint(handle), 1);
    // The outline sits on the bitmap's edge; at least half of it is inside.
    Rgb edge = bm.at(25, 0);
    // Half of a red line about one pixel wide gives roughly 127, so 60 leaves room for rounding.
    // The drawing is scaled down twentyfold, so a width taken literally or merely scaled would
    // leave nothing here.
    EXPECT_GT(edge.r, 60) << show(edge);
    EXPECT_PIXEL(bm, 25, 25, kBlack);
    EXPECT_PIXEL(bm, 25, 3, kBlack);  // and it is thin
}

TEST_F(VectorTest, HairlinesKeepTheirWeightOnPicturesAndTheirWidthElsewhere) {
    // A 0.1 pt line, 100 pt long, fitted into 100 pixels: a tenth of a pixel.
    Handle handle;
    Curve line({{0, 0}, {100, 0}}, {6, 2});
    // The integers have to be 1 for the exact widths to count, since 0.1 / 2.54 rounds up to 1.
    // With the integers alone the line would be 1.27 points wide, over ten times too much.
    line.desc.u32(44 + 12, 1).u32(44 + 8, 1).exactPen(44, CMX_PEN_EXACT_MARK, 0.1, 0.1);
    handle.add(13, line.desc);
    const Drawing& d = handle.drawing();
    ASSERT_TRUE(d.items.at(0).pen.exact);

    // Its covered height down column x of a picture, as summed alpha in pixels.
    auto coverage = [](cairo_surface_t* picture, int x) {
        // Sums alpha, the top byte of an ARGB32 word, down one column. The total is the same
        // whether the ink sits in one pixel or is spread over two, so the line's exact row does
        // not matter.
        cairo_surface_flush(picture);
        const uint8_t* data = cairo_image_surface_get_data(picture);
        int stride = cairo_image_surface_get_stride(picture);
        double sum = 0.0;
        for (int y = 0; y < cairo_image_surface_get_height(picture); ++y)
            sum += double(reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride))[x] >> 24) / 255.0;
        return sum;
    };
    constexpr double kZoom = 40.0;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 20);
    // With null extents the recording surface is unbounded, and it stores the drawing operations
    // instead of pixels. That allows the enlarged playback below.
    cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
    for (cairo_surface_t* target : {image, recording}) {
        cairo_t* cr = cairo_create(target);
        omb::paintDrawing(cr, d, 0, 0, 100, 20);
        cairo_destroy(cr);
    }
    // The picture of pixels: a tenth of a pixel's ink (one pixel at a tenth
    // of its strength), neither a full pixel nor nothing. The vector target,
    // played back 40 times larger: 40 x 0.1 pixels, not 40.
    EXPECT_NEAR(coverage(image, 50), 0.1, 0.02);
    cairo_surface_t* zoomed = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(100 * kZoom), int(20 * kZoom));
    cairo_t* cr = cairo_create(zoomed);
    // Set before the source, so that the recorded operations are replayed at 40 times the size. A
    // width already rounded up to a whole pixel in the recording would come out 40 pixels thick.
    cairo_scale(cr, kZoom, kZoom);
    cairo_set_source_surface(cr, recording, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    EXPECT_NEAR(coverage(zoomed, int(50 * kZoom)), 0.1 * kZoom, 0.5);
    cairo_surface_destroy(zoomed);
    cairo_surface_destroy(recording);
    cairo_surface_destroy(image);
}

TEST_F(VectorTest, AThickOutlineIsPaintedWithinTheFittedExtent) {
    Handle handle;
    // Width 10 in the record: 25.4 points; half of it lies outside the box.
    Record rect = rectangleDescription(0, 0, 100, 100, kSolid, kRed, kSolid, 10, kBlue);
    handle.add(3, rect);
    // The fit has to use the extent with the outline. Fitting the bare 100-point square would push
    // the outer half of the blue line over the edge of the bitmap.
    Bitmap bm(125, 125);  // 125.4 points of extent: about one pixel per point
    EXPECT_EQ(bm.paint(handle), 1);
    EXPECT_PIXEL(bm, 62, 1, kBluePixel);   // the outline is not clipped away
    EXPECT_PIXEL(bm, 62, 23, kBluePixel);  // and reaches 25 points in
    EXPECT_PIXEL(bm, 62, 28, kRedPixel);
    EXPECT_PIXEL(bm, 62, 62, kRedPixel);
}

TEST_F(VectorTest, EllipsesAreRoundAndKeepTheirPenRound) {
    Handle handle;
    // The radii differ by a factor of two on purpose. A pen stroked under the ellipse's own
    // scaling would come out twice as thick at the ends of one axis as at the other.
    Record e = ellipseDescription(0, 0, 50, 25, kRed, kSolid, 2, kBlue);  // 5.08 points thick
    handle.add(7, e);
    Bitmap bm(105, 55);  // extent 105.08 x 55.08: about a pixel per point
    EXPECT_EQ(bm.paint(handle), 1);
    EXPECT_PIXEL(bm, 52, 27, kRedPixel);
    EXPECT_PIXEL(bm, 3, 3, kBlack);  // corners stay empty
    EXPECT_PIXEL(bm, 101, 51, kBlack);
    // The outline is about 5 pixels thick at the ends of both axes, not
    // stretched by the ellipse's own scale.
    EXPECT_PIXEL(bm, 2, 27, kBluePixel);
    EXPECT_PIXEL(bm, 52, 2, kBluePixel);
    EXPECT_PIXEL(bm, 9, 27, kRedPixel);
    EXPECT_PIXEL(bm, 52, 9, kRedPixel);
}

TEST_F(VectorTest, PolyCurvesFollowTheirPointTypes) {
    Handle handle;
    // Two nested squares in one curve: the inner one is a hole.
    Curve nested({{0, 0}, {100, 0}, {100, 100}, {0, 100}, {30, 30}, {70, 30}, {70, 70}, {30, 70}},
                 {6, 2, 2, 3, 6, 2, 2, 3}, kSolid, kRed, kNoPen);
    // Both squares run the same way round, so a nonzero winding rule would fill the middle too.
    // The hole appears only with the even-odd rule, and only if each 6 opens an outline of its own
    // within the same path.
    handle.add(13, nested.desc);
    Bitmap bm(100, 100);
    EXPECT_EQ(bm.paint(handle), 1);
    EXPECT_PIXEL(bm, 15, 50, kRedPixel);
    EXPECT_PIXEL(bm, 50, 50, kBlack);
    EXPECT_PIXEL(bm, 85, 85, kRedPixel);
}

TEST_F(VectorTest, BezierSegmentsBendAndShortOnesBecomeLines) {
    Handle handle;
    // A half disc: line along the bottom, then a Bezier arch back to the start.
    Curve arch({{0, 0}, {100, 0}, {100, 70}, {0, 70}, {0, 0}}, {6, 2, 4, 4, 5}, kSolid, kRed, kNoPen);
    handle.add(13, arch.desc);
    Bitmap bm(100, 100);
    EXPECT_EQ(bm.paint(handle), 1);
    // The arch peaks at 0.75 * 70 = 52.5 points; the extent is the curve's
    // own box, not its control box, centred: rows 23.75 to 76.25.
    EXPECT_PIXEL(bm, 50, 72, kRedPixel);
    EXPECT_PIXEL(bm, 50, 28, kRedPixel);
    EXPECT_PIXEL(bm, 50, 20, kBlack);
    EXPECT_PIXEL(bm, 2, 40, kBlack);
    EXPECT_PIXEL(bm, 50, 80, kBlack);

    // Two Bezier segments, three points each: an oval 0..100 by -75..75
    // (its control box is 0..100 by -100..100).
    Handle oval;
    Curve twoArches({{0, 0}, {0, 100}, {100, 100}, {100, 0}, {100, -100}, {0, -100}, {0, 0}}, {6, 4, 4, 4, 4, 4, 5},
                    kSolid, kRed, kNoPen);
    oval.add(13, twoArches.desc);
    // The oval is 100 by 150 points, so the width decides the scale of 0.5. Its 75 rows are
    // centred from 12.5 to 87.5, and row 15 lies (50 - 15) / 0.5 = 70 points above the middle.
    Bitmap tall(50, 100);
    EXPECT_EQ(tall.paint(oval), 1);
    EXPECT_PIXEL(tall, 25, 15, kRedPixel);  // 70 points up
    EXPECT_PIXEL(tall, 25, 85, kRedPixel);  // 70 points down
    EXPECT_PIXEL(tall, 25, 50, kRedPixel);
    EXPECT_PIXEL(tall, 25, 8, kBlack);  // above the top arch
    EXPECT_PIXEL(tall, 25, 92, kBlack);
    EXPECT_PIXEL(tall, 2, 10, kBlack);
    EXPECT_PIXEL(tall, 47, 90, kBlack);

    // A curve that starts with a line and whose Bezier is cut short: a triangle.
    Handle cut;
    // The leading 2 has nothing to draw from and just sets the starting point. The final 5 would
    // need two more points for a Bezier, so it becomes a line end.
    Curve triangle({{0, 0}, {100, 0}, {100, 100}}, {2, 2, 5}, kSolid, kRed, kNoPen);
    cut.add(13, triangle.desc);
    Bitmap lines(100, 100);
    EXPECT_EQ(lines.paint(cut), 1);
    EXPECT_PIXEL(lines, 90, 50, kRedPixel);
    EXPECT_PIXEL(lines, 10, 50, kBlack);
    Handle shortBezier;
    // The 4 and the 5 supply two of the three points a segment needs, so both are joined by lines.
    // The result must look like the triangle above.
    Curve shortened({{0, 0}, {100, 0}, {100, 100}}, {6, 4, 5}, kSolid, kRed, kNoPen);
    shortBezier.add(13, shortened.desc);
    Bitmap again(100, 100);
    EXPECT_EQ(again.paint(shortBezier), 1);
    EXPECT_PIXEL(again, 90, 50, kRedPixel);
    EXPECT_PIXEL(again, 10, 50, kBlack);
}

TEST_F(VectorTest, DashedOutlinesHaveGaps) {
    Handle handle;
    Curve line({{0, 0}, {400, 0}}, {6, 2}, kHollow, 0, kDashed, 1, kRed);
    handle.add(13, line.desc);
    Bitmap bm(400, 9);
    EXPECT_EQ(bm.paint(handle), 1);
    int on = 0, off = 0;
    // Counts lit and unlit columns along the middle row and skips the ends. The limits of 40 among
    // 390 columns only require real dashes and gaps; the dash pattern itself is left open.
    for (int x = 5; x < 395; ++x) (bm.at(x, 4).r > 128 ? on : off)++;
    EXPECT_GT(on, 40);
    EXPECT_GT(off, 40);
}

TEST_F(VectorTest, RotatedShapesArePaintedTurned) {
    // A flat bar turned a quarter stands upright in a square picture.
    Handle handle;
    Record bar = rectangleDescription(0, 40, 100, 60);
    uint32_t ref = handle.add(3, bar);
    // Turning about its middle (50, 50) makes the bar cover x from 40 to 60 and y from 0 to 100.
    // The extent must be that of the turned shape, or the ends would be cut off by the fit.
    rotate(handle, ref, 90);
    Bitmap bm(100, 100);
    EXPECT_EQ(bm.paint(handle), 1);
    EXPECT_PIXEL(bm, 50, 5, kRedPixel);
    EXPECT_PIXEL(bm, 50, 95, kRedPixel);
    EXPECT_PIXEL(bm, 5, 50, kBlack);

    // Counter-clockwise: a bar turned by 45 degrees about its first corner
    // rises from the bottom left to the top right.
    Handle turned;
    Record diagonal = rectangleDescription(0, 0, 100, 20);
    Record centre(28);
    centre.point(0, 0, 0);
    // The corners go to about (70.7, 70.7), (56.6, 84.9) and (-14.1, 14.1), so the extent is a
    // square of 84.9 points that fills the bitmap. A clockwise turn would put the red in the other
    // two corners.
    rotate(turned, turned.add(3, diagonal), 45, &centre);
    Bitmap diag(100, 100);
    EXPECT_EQ(diag.paint(turned), 1);
    EXPECT_PIXEL(diag, 15, 85, kRedPixel);
    EXPECT_PIXEL(diag, 85, 15, kRedPixel);
    EXPECT_PIXEL(diag, 5, 5, kBlack);
    EXPECT_PIXEL(diag, 95, 95, kBlack);
}

TEST_F(VectorTest, AnEmptyDrawingPaintsNothing) {
    Handle handle;
    Bitmap bm(10, 10, 0x40);
    // Having nothing to paint counts as success, and the grey shows that the background is not
    // cleared either.
    EXPECT_EQ(bm.paint(handle), 1);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) EXPECT_PIXEL(bm, x, y, (Rgb{0x40, 0x40, 0x40}));
    }
    // A background that was there stays around the drawing.
    Record rect = rectangleDescription(0, 0, 10, 5);
    // 10 by 5 points fit at scale 1 and cover rows 2.5 to 7.5. Row 0 lies outside and must keep
    // its grey.
    handle.add(3, rect);
    EXPECT_EQ(bm.paint(handle), 1);
    EXPECT_PIXEL(bm, 5, 0, (Rgb{0x40, 0x40, 0x40}));
    EXPECT_PIXEL(bm, 5, 5, kRedPixel);
}

TEST_F(VectorTest, PaintingNeedsADrawingAndABitmap) {
    Handle handle;
    Record rect = rectangleDescription(0, 0, 10, 10);
    handle.add(3, rect);
    Bitmap bm(10, 10);
    std::vector<uint8_t> zeroed(CMX_VECTOR_HANDLE_SIZE, 0);
    EXPECT_EQ(vectorPaint(bm.dc, zeroed.data(), 1), 0);
    EXPECT_EQ(vectorPaint(nullptr, handle.data(), 1), 0);
    // Readable zeroed memory that kernelCreateBitmapDC did not make. It has to be turned away by
    // the library's own check, before anything is drawn through it.
    int32_t notADc[8] = {};
    EXPECT_EQ(vectorPaint(notADc, handle.data(), 1), 0);
    // A bitmap without storage.
    std::vector<uint8_t> bare(CMX_BITMAP_RECORD_SIZE, 0);
    // Sets the dimensions but allocates no pixels. A device context can be requested all the same,
    // so the painting call is where the absence of storage must be noticed.
    kernelInitBitmap(bare.data(), CMX_BITMAP_RECORD_SIZE, 10, 10, 24);
    void* dc = kernelCreateBitmapDC(bare.data());
    EXPECT_EQ(vectorPaint(dc, handle.data(), 1), 0);
    kernelDeleteBitmapDC(dc);
}

// Coordinates from a file can make the matrix Cairo is given singular or
// overflow it, and a context given such a matrix stays in error for good:
// the caller's own context too. Each drawing here holds such an item before
// a red square; the square must still be painted, the caller's context must
// come back working and unchanged, and the last drawing, whose whole extent
// is too small to scale up, must paint nothing and break nothing.
TEST(PainterMatrix, ItemsCairoCannotPlaceLeaveTheCallersContextWorking) {
    // Builds items directly instead of going through descriptions and a handle, so the test
    // exercises only paintDrawing. The square sets the drawing's extent and with it the scale
    // applied to the item before it.
    auto square = [](double side) {
        omb::Item item;
        item.kind = ItemKind::Rectangle;
        item.points = {{0.0, 0.0}, {side, side}};
        item.brush.style = kSolid;
        item.brush.color = kRed;
        return item;
    };
    omb::Item ellipse;
    ellipse.kind = ItemKind::Ellipse;
    ellipse.points = {{50.0, 50.0}};
    // A scaling by both radii has their product as its determinant, about 1e-600. That is far
    // below the smallest double and becomes 0, so the matrix cannot be inverted.
    ellipse.radii = {1e-300, 1e-300};
    ellipse.brush.style = kSolid;
    omb::Item raster;
    // The square of 1e10 makes the fit 40 / 1e10 = 4e-9 per point. Squared, that takes the
    // determinant from 1e-310 down to about 1.6e-327, less than the smallest denormal of about
    // 4.9e-324.
    raster.kind = ItemKind::Raster;
    // The picture's own scale is not 0 (1e-310 is a denormal); times the
    // drawing's scale it is.
    raster.points = {{0.0, 1e-155}, {1e-155, 0.0}};
    // One green pixel of three bytes and a fourth byte of padding. It would stand out against the
    // red square if it were painted over it.
    raster.raster.width = 1;
    raster.raster.height = 1;
    raster.raster.bits = 24;
    raster.raster.bytesPerRow = 4;
    raster.raster.rows = 1;
    raster.raster.pixels = {0, 255, 0, 0};
    omb::Item text;
    text.kind = ItemKind::Text;
    text.points = {{50.0, 50.0}};
    text.text = "A";
    text.textHeight = 1e-307;
    text.font.face = "DejaVu Sans";
    text.rotated = true;
    text.rotation = 30e6;  // millionths of a degree
    // A text a few pixels tall once the drawing is fitted, whose size alone
    // squared is past the largest double: Cairo inverts the font's matrix too.
    omb::Item tallText;
    tallText.kind = ItemKind::Text;
    tallText.points = {{0.0, 0.0}};
    tallText.text = "A";
    // 2e155 squared is 4e310, more than a double holds. Next to the square of 1e156 the text is
    // nevertheless a fifth of the drawing's height, about 8 pixels, so it cannot be dropped for
    // being too small to see.
    tallText.textHeight = 2e155;
    tallText.font.face = "DejaVu Sans";
    struct Case {
        const char* what;
        std::vector<omb::Item> items;
        bool squarePainted;
    };
    const Case cases[] = {
        {"a text whose size squared overflows", {tallText, square(1e156)}, true},
        {"an ellipse with tiny radii", {ellipse, square(100.0)}, true},
        {"a raster in a tiny box", {raster, square(1e10)}, true},
        {"a turned text of a tiny height", {text, square(100.0)}, true},
        {"a drawing of a tiny extent", {square(1e-306)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        omb::Drawing drawing;
        for (const omb::Item& item : c.items) drawing.items.push_back(item);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 42, 42);
        cairo_t* cr = cairo_create(surface);
        // Gives the context a matrix other than the identity, so that resetting it instead of
        // restoring it would be noticed. It also centres the 40-pixel target in the 42-pixel
        // surface.
        cairo_translate(cr, 1.0, 1.0);
        cairo_matrix_t before, after;
        cairo_get_matrix(cr, &before);
        omb::paintDrawing(cr, drawing, 0, 0, 40, 40);
        // A Cairo context keeps its first error, so one look after painting covers the whole call.
        EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS) << cairo_status_to_string(cairo_status(cr));
        cairo_get_matrix(cr, &after);
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
        cairo_surface_flush(surface);
        const uint8_t* data = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        uint32_t middle = reinterpret_cast<const uint32_t*>(data + 21 * stride)[21] & 0xFFFFFF;
        // The square comes last in its drawing, so red in the middle shows that painting went on
        // after the difficult item. For the tiny drawing the scale would be 40 / 1e-306 = 4e307,
        // whose square overflows, and the surface stays black as created.
        EXPECT_EQ(middle, c.squarePainted ? 0xFF0000u : 0u);
        // The caller goes on painting.
        cairo_set_source_rgb(cr, 0, 0, 1);
        // On a context in error this call would do nothing, and the pixel read next would keep its
        // old colour instead of turning blue.
        cairo_paint(cr);
        cairo_surface_flush(surface);
        EXPECT_EQ(reinterpret_cast<const uint32_t*>(data + 21 * stride)[21] & 0xFFFFFF, 0x0000FFu);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
}

}  // namespace
