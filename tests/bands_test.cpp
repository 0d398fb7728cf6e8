// SPDX-License-Identifier: MIT
// Pictures painted in bands of rows on several threads: the same bytes as
// one surface of the whole picture, every band handed on once and in order.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmxfilter/cmxfilter.h>
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "toolkit/records/fields.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/cmxtool_drawings.h"
#include "support/host.h"
#include "support/text_support.h"

namespace {

using cmxtest::ByteOrder;
using cmxtest::Layout;

// A file that cannot be opened gives an empty vector, not an error, so the first test asserts that
// a drawing has bytes before it loads it.
std::vector<uint8_t> fileBytes(const std::string& name) {
    std::ifstream in(std::string(CMX_SAMPLES_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Drawing {
    std::string name;
    std::vector<uint8_t> bytes;
    // Passed to loadDrawing as the page to load.
    int32_t page = 1;
};

// Shapes, outlines, text, pictures, several pages and colour models.
std::vector<Drawing> drawings() {
    std::vector<Drawing> all;
    for (const char* name : {"star5.cmx", "overlap_mixed.cmx", "groups_nested.cmx", "palette_cmyk_60.cmx",
                             "tri_rgb.cmx", "circle_bezier.cmx", "rectangle.cmx"})
        all.push_back({name, fileBytes(name)});
    // The name serves only to label failures, so it can carry the page as well as the file.
    all.push_back({"pages_3_layers.cmx p3", fileBytes("pages_3_layers.cmx"), 3});
    all.push_back({"generated 7", cmxtest::generatedDrawing(Layout::Tagged, ByteOrder::Little, 7)});
    all.push_back({"typing", cmxtest::typingDrawing(Layout::Fixed, ByteOrder::Little)});
    return all;
}

struct Ground {
    // A cairo_format_t value kept as the plain integer that VectorBandPicture takes.
    int32_t format;
    // Alpha, red, green and blue from the top byte down, with the colour not multiplied by alpha.
    // An alpha of 0 means no background is painted.
    uint32_t background;
};

// One surface of the whole picture, painted as cmxdraw paints it: the
// background, then the drawing fitted into the picture.
std::vector<uint8_t> wholePicture(void* handle, int32_t width, int32_t height, const Ground& ground) {
    cairo_surface_t* surface = cairo_image_surface_create(cairo_format_t(ground.format), width, height);
    cairo_t* cr = cairo_create(surface);
    // For 0x80336699 the alpha is 0x80, 128 / 255 or about 0.5, and red, green and blue are 0x33,
    // 0x66 and 0x99, which give 0.2, 0.4 and 0.6. Cairo multiplies by alpha itself when it paints.
    uint32_t a = ground.background >> 24;
    // A new image surface starts as all zeros, so a fully transparent background needs no paint.
    if (a != 0) {
        cairo_set_source_rgba(cr, double((ground.background >> 16) & 0xFF) / 255.0,
                              double((ground.background >> 8) & 0xFF) / 255.0, double(ground.background & 0xFF) / 255.0,
                              double(a) / 255.0);
        cairo_paint(cr);
    }
    vectorPaintCairoInto(cr, handle, 0.0, 0.0, width, height);
    cairo_destroy(cr);
    // Cairo may hold back drawing, so the surface is flushed before its memory is read directly.
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    std::vector<uint8_t> pixels(size_t(width) * 4 * size_t(height));
    // Cairo chooses the surface's stride, so rows are copied one at a time into a buffer packed at
    // width * 4, the layout the band painters are asked for in these tests.
    int stride = cairo_image_surface_get_stride(surface);
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(pixels.data() + size_t(y) * size_t(width) * 4, data + size_t(y) * size_t(stride),
                    size_t(width) * 4);
    cairo_surface_destroy(surface);
    return pixels;
}

// The first row where two pictures differ, -1 when none does.
int32_t firstDifferentRow(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t width) {
    size_t row = size_t(width) * 4;
    // The loop ends with the shorter picture, so neither buffer is read past its end.
    for (size_t y = 0; y * row < a.size() && y * row < b.size(); ++y)
        if (std::memcmp(a.data() + y * row, b.data() + y * row, row) != 0) return int32_t(y);
    // Pictures that agree as far as both go but differ in length answer row 0, not -1, so a
    // missing or an extra band still fails the test.
    return a.size() == b.size() ? -1 : 0;
}

// Bands put together from vectorPaintBands, checking that every band comes
// to `take` once and to `deliver` in order.
struct Gathered {
    // The width and bandRows must be those of the picture being painted: take sizes its copies
    // from the one and checks each band's first row with the other.
    int32_t width = 0;
    int32_t bandRows = 0;
    std::vector<uint8_t> pixels;
    // Must be resized to the number of bands before the run, because take stores by band number
    // and does not grow it.
    std::vector<std::vector<uint8_t>> bands;  // taken, not yet delivered
    std::vector<int32_t> delivered;
    std::mutex lock;
    // Bands count from 0, so -1 matches none and the run goes to its end.
    int32_t stopAt = -1;

    // Keeps a copy of the band's rows, since deliver is later given only the band's number and no
    // pixels. The copy drops any padding between rows.
    static int32_t take(void* closure, int32_t band, int32_t top, int32_t rows, const unsigned char* pixels,
                        int32_t stride, int32_t) {
        auto& g = *static_cast<Gathered*>(closure);
        // Answering 0 asks the run to stop, and the stopping test expects that same 0 back from
        // vectorPaintBands.
        if (band == g.stopAt) return 0;
        std::vector<uint8_t> copy(size_t(g.width) * 4 * size_t(rows));
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(copy.data() + size_t(y) * size_t(g.width) * 4, pixels + size_t(y) * size_t(stride),
                        size_t(g.width) * 4);
        // The lock is taken only after the copy is made, so painting threads can copy their bands
        // at the same time and wait for each other just to store them.
        std::lock_guard<std::mutex> guard(g.lock);
        // Holds for pictures painted from row 0, as those gathered here are: band 3 in bands of 7
        // rows starts at row 21.
        EXPECT_EQ(top, band * g.bandRows);
        g.bands[size_t(band)] = std::move(copy);
        return 1;
    }

    // Appends the band to the end of the pixels wherever it belongs, so a band delivered out of
    // turn also shows up as rows that differ from the whole picture.
    static int32_t deliver(void* closure, int32_t band) {
        auto& g = *static_cast<Gathered*>(closure);
        std::lock_guard<std::mutex> guard(g.lock);
        g.delivered.push_back(band);
        std::vector<uint8_t>& rows = g.bands[size_t(band)];
        g.pixels.insert(g.pixels.end(), rows.begin(), rows.end());
        // Gives the band's memory back once delivered, so the copies do not pile up beside the
        // joined picture.
        rows.clear();
        rows.shrink_to_fit();
        return 1;
    }
};

// Each drawing is painted once as a whole for every ground and size, then compared byte for byte
// with two band paints for every band height and thread count: straight into a buffer, and through
// the take and deliver callbacks.
TEST(Bands, EveryBandAndThreadCountPaintsTheBytesOfOneSurface) {
    // Nothing behind the drawing, opaque white in a format without alpha, and a half transparent
    // colour that has to blend.
    const Ground grounds[] = {
        {CAIRO_FORMAT_ARGB32, 0}, {CAIRO_FORMAT_RGB24, 0xFFFFFFFFu}, {CAIRO_FORMAT_ARGB32, 0x80336699u}};
    struct Size {
        int32_t width, height;
    };
    // Neither height is a multiple of 7 or 64, so the last band is short: 131 rows in bands of 7
    // make 18 full bands and one of 5 rows. Bands of 1000 rows hold either picture in a single
    // band.
    const Size sizes[] = {{257, 131}, {96, 403}};
    const int32_t bandRowsList[] = {1, 7, 64, 1000};
    const int32_t threadsList[] = {1, 4};
    for (const Drawing& d : drawings()) {
        ASSERT_FALSE(d.bytes.empty()) << d.name;
        cmxtest::VectorHandle handle;
        ASSERT_EQ(cmxtest::loadDrawing(d.bytes, handle, d.page), 1) << d.name;
        for (const Ground& ground : grounds) {
            for (const Size& size : sizes) {
                std::vector<uint8_t> whole = wholePicture(handle.data(), size.width, size.height, ground);
                for (int32_t bandRows : bandRowsList) {
                    for (int32_t threads : threadsList) {
                        SCOPED_TRACE(d.name + ", " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                                     ", format " + std::to_string(ground.format) + ", bands of " +
                                     std::to_string(bandRows) + " rows, " + std::to_string(threads) + " threads");
                        // After the background come the first row to paint, the row after the last
                        // one, the rows in a band and the threads.
                        VectorBandPicture picture{size.width, size.height, ground.format, ground.background,
                                                  0,          size.height, bandRows,      threads};
                        std::vector<uint8_t> inPlace(whole.size(), 0);
                        ASSERT_EQ(vectorPaintPixels(handle.data(), &picture, inPlace.data(), size.width * 4), 1);
                        EXPECT_EQ(firstDifferentRow(inPlace, whole, size.width), -1) << "painted in place";

                        Gathered gathered;
                        gathered.width = size.width;
                        gathered.bandRows = bandRows;
                        // Rounds up so that a short last band is counted: (131 + 7 - 1) / 7 is 19.
                        int32_t bands = (size.height + bandRows - 1) / bandRows;
                        gathered.bands.resize(size_t(bands));
                        ASSERT_EQ(
                            vectorPaintBands(handle.data(), &picture, Gathered::take, Gathered::deliver, &gathered), 1);
                        // Asserted, not just expected, because the next line reads one entry for
                        // each band.
                        ASSERT_EQ(int32_t(gathered.delivered.size()), bands);
                        for (int32_t b = 0; b < bands; ++b) EXPECT_EQ(gathered.delivered[size_t(b)], b);
                        EXPECT_EQ(firstDifferentRow(gathered.pixels, whole, size.width), -1) << "streamed";
                    }
                }
            }
        }
    }
}

// A 24-bit kernel bitmap of one grey with its device context.
struct DeviceBitmap {
    // The steps depend on each other: the record is set up, then its pixels are allocated, filled,
    // and given a device context. The checks are EXPECT because GoogleTest's fatal assertions
    // cannot be used in a constructor.
    DeviceBitmap(int32_t w, int32_t h, int grey) : record(CMX_BITMAP_RECORD_SIZE, 0), width(w), height(h) {
        EXPECT_EQ(kernelInitBitmap(record.data(), CMX_BITMAP_RECORD_SIZE, w, h, 24), 1);
        EXPECT_EQ(kernelAllocBitmap(record.data(), 1), 1);
        kernelFillBitmap(record.data(), grey);
        dc = kernelCreateBitmapDC(record.data());
        EXPECT_NE(dc, nullptr);
    }
    ~DeviceBitmap() {
        // The context goes before the bitmap it was made from.
        kernelDeleteBitmapDC(dc);
        kernelFreeBitmap(record.data());
    }
    // A copy would hold the same context and pixels and release them a second time.
    DeviceBitmap(const DeviceBitmap&) = delete;
    DeviceBitmap& operator=(const DeviceBitmap&) = delete;
    // Read from the record instead of worked out as width * 3, since rows of 24-bit pixels can end
    // in padding.
    int32_t stride() const { return omb::record::i32(record.data(), CMX_BM_BYTES_PER_ROW); }
    uint8_t* pixels() { return kernelBitmapPixels(record.data()); }
    std::vector<uint8_t> bytes() {
        return {pixels(), pixels() + size_t(stride()) * size_t(height)};
    }
    std::vector<uint8_t> record;
    int32_t width, height;
    void* dc = nullptr;
};

// The bitmap as one surface of it paints it (the bitmap's rows onto an
// RGB24 image, the drawing fitted into the handle's rectangle over them,
// the pixels back), bottom-up blue-green-red rows as the bitmap holds them.
std::vector<uint8_t> onOneSurface(DeviceBitmap& bm, void* handle) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bm.width, bm.height);
    uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<uint8_t> bytes = bm.bytes();
    // Turns a row counted from the top into its place in the bottom-up bytes: with a height of
    // 131, row 0 is the last one, 130 strides in.
    auto rowOf = [&](int32_t y) { return bytes.data() + size_t(bm.height - 1 - y) * size_t(bm.stride()); };
    for (int32_t y = 0; y < bm.height; ++y)
        for (int32_t x = 0; x < bm.width; ++x) {
            const uint8_t* p = rowOf(y) + size_t(x) * 3;
            // Cairo's RGB24 pixel is a 32-bit number in the machine's own byte order with red
            // above green above blue, so it is built as a number and copied whole. The grey 0x5A
            // becomes 0xFF5A5A5A.
            const uint32_t v = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
            std::memcpy(data + size_t(y) * size_t(stride) + size_t(x) * 4, &v, 4);
        }
    // The pixels were written behind Cairo's back, so it has to be told before it draws over them.
    cairo_surface_mark_dirty(surface);
    cairo_t* cr = cairo_create(surface);
    // This call is given no size: the drawing goes into the rectangle stored in the handle, which
    // the caller must have set beforehand.
    EXPECT_EQ(vectorPaintCairo(cr, handle, 1), 1);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    for (int32_t y = 0; y < bm.height; ++y)
        for (int32_t x = 0; x < bm.width; ++x) {
            uint32_t v;
            std::memcpy(&v, data + size_t(y) * size_t(stride) + size_t(x) * 4, 4);
            uint8_t* p = rowOf(y) + size_t(x) * 3;
            // Only the three colour bytes are replaced, in the copy; padding keeps the bitmap's
            // own values and the bitmap itself stays unpainted.
            p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
        }
    cairo_surface_destroy(surface);
    return bytes;
}

// A bitmap's device context (the module's own pictures) is painted in bands
// too: on any number of threads, the bytes one surface of the whole bitmap
// gives, for the drawing fitted into the whole bitmap or into a rectangle of
// it (clipped there), over the bitmap's own grey; tall bitmaps are several
// bands.
TEST(Bands, ABitmapsDeviceContextIsPaintedInBandsAsOneSurfacePaintsIt) {
    struct Case {
        int32_t width, height;
        int32_t rect[4];  // left, top, right, bottom
    };
    // The third rectangle leaves grey on all four sides, and the fourth reaches past all four
    // edges of its bitmap, so the drawing has to be clipped there.
    const Case cases[] = {
        {257, 131, {0, 0, 257, 131}},
        {96, 403, {0, 0, 96, 403}},
        {120, 700, {13, 40, 101, 650}},
        {64, 300, {-20, -10, 90, 350}},
    };
    for (const Drawing& d : drawings()) {
        cmxtest::VectorHandle handle;
        ASSERT_EQ(cmxtest::loadDrawing(d.bytes, handle, d.page), 1) << d.name;
        for (const Case& c : cases) {
            // The rectangle is four 32-bit integers in a row in the handle. It is set before the
            // reference is made, so both paints fit the drawing to the same place.
            for (int i = 0; i < 4; ++i) omb::record::setI32(handle.data(), CMX_VH_RECT + 4 * i, c.rect[i]);
            DeviceBitmap reference(c.width, c.height, 0x5A);
            const std::vector<uint8_t> whole = onOneSurface(reference, handle.data());
            for (int32_t threads : {1, 4}) {
                SCOPED_TRACE(d.name + ", " + std::to_string(c.width) + "x" + std::to_string(c.height) + ", rect from " +
                             std::to_string(c.rect[0]) + "," + std::to_string(c.rect[1]) + ", " +
                             std::to_string(threads) + " threads");
                // vectorPaint takes no thread count, so it is set apart from the call and stays
                // set; the test sets it to 0 when the loops are done.
                vectorSetBandThreads(threads);
                DeviceBitmap bm(c.width, c.height, 0x5A);
                EXPECT_EQ(vectorPaint(bm.dc, handle.data(), 1), 1);
                std::vector<uint8_t> got = bm.bytes();
                ASSERT_EQ(got.size(), whole.size());
                size_t row = size_t(bm.stride());
                int32_t differs = -1;
                // Only the width * 3 bytes of colour are compared, so padding at the end of a row
                // cannot fail the test.
                for (int32_t y = 0; y < c.height && differs < 0; ++y)
                    if (std::memcmp(got.data() + size_t(y) * row, whole.data() + size_t(y) * row, size_t(c.width) * 3))
                        differs = c.height - 1 - y;
                EXPECT_EQ(differs, -1) << "first row from the top that differs";
            }
        }
    }
    vectorSetBandThreads(0);
}

// Rows of a picture handed on band by band, whatever their first row.
struct Rows {
    int32_t width = 0;
    // The picture row that goes into the first row of the pixels, which must be sized for the
    // whole range before the run.
    int32_t from = 0;
    std::vector<uint8_t> pixels;
    std::mutex lock;

    // Writes each band straight to its final place, so the order of the bands does not matter and
    // deliver has nothing left to do. With from at 1400, a band whose top is 1416 starts at row 16
    // of the buffer.
    static int32_t take(void* closure, int32_t, int32_t top, int32_t rows, const unsigned char* pixels, int32_t stride,
                        int32_t) {
        auto& r = *static_cast<Rows*>(closure);
        std::lock_guard<std::mutex> guard(r.lock);
        const size_t row = size_t(r.width) * 4;
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(r.pixels.data() + size_t(top - r.from + y) * row, pixels + size_t(y) * size_t(stride), row);
        return 1;
    }
    static int32_t deliver(void*, int32_t) { return 1; }
};

// A picture wider than a Cairo surface is painted in tiles across each band:
// the same bytes on any number of threads, and where two tiles meet what one
// surface holding those columns shows (but for a step of coverage where an
// outline's point is worked out from the tile's own coordinates).
TEST(Bands, APictureWiderThanASurfaceIsPaintedInTilesAcross) {
    // Cairo's image surfaces stop at 32767 pixels a side, so 40000 columns cannot be one surface.
    // Only 40 of the 3000 rows are painted, which keeps the buffer at 6.4 million bytes.
    const int32_t width = 40000, height = 3000, from = 1400, to = 1440;
    // The tiles meet at the middle column, where the drawing lies.
    const int32_t left = 16000, columns = 8000, margin = 16, meet = 20000;
    const Ground grounds[] = {{CAIRO_FORMAT_ARGB32, 0}, {CAIRO_FORMAT_RGB24, 0xFFFFFFFFu}};
    for (const char* name : {"overlap_mixed.cmx", "star5.cmx", "circle_bezier.cmx"}) {
        cmxtest::VectorHandle handle;
        ASSERT_EQ(cmxtest::loadDrawing(fileBytes(name), handle), 1) << name;
        for (const Ground& ground : grounds) {
            SCOPED_TRACE(std::string(name) + ", format " + std::to_string(ground.format));
            std::vector<uint8_t> one;
            for (int32_t threads : {1, 3}) {
                Rows rows;
                rows.width = width;
                rows.from = from;
                // Filled with a value that is neither background, so a pixel left unwritten
                // differs from the surface below by far more than the step allowed.
                rows.pixels.assign(size_t(width) * 4 * size_t(to - from), 0xAB);
                VectorBandPicture picture{width, height, ground.format, ground.background, from, to, 16, threads};
                ASSERT_EQ(vectorPaintBands(handle.data(), &picture, Rows::take, Rows::deliver, &rows), 1);
                // The run on one thread becomes the reference, and the run on three must match it
                // exactly; the tolerance further down applies only to the comparison with a single
                // surface.
                if (one.empty()) {
                    one = rows.pixels;
                } else {
                    // Compared inside EXPECT_TRUE so that a failure does not print the contents of
                    // two buffers of millions of bytes.
                    EXPECT_TRUE(rows.pixels == one) << threads << " threads";
                }
            }
            // One surface of the columns around the place the tiles meet, with
            // rows and columns to spare around them.
            const int32_t w = columns + 2 * margin, h = to - from + 2 * margin;
            cairo_surface_t* surface = cairo_image_surface_create(cairo_format_t(ground.format), w, h);
            // Moves picture point (15984, 1384) to the surface's first pixel, so the drawing can
            // be fitted to the full 40000 x 3000 as in the tiled paint while only the part around
            // the meeting is kept.
            cairo_surface_set_device_offset(surface, -double(left - margin), -double(from - margin));
            cairo_t* cr = cairo_create(surface);
            if (ground.background != 0) {
                cairo_set_source_rgb(cr, 1, 1, 1);
                cairo_paint(cr);
            }
            vectorPaintCairoInto(cr, handle.data(), 0.0, 0.0, width, height);
            cairo_destroy(cr);
            cairo_surface_flush(surface);
            const uint8_t* data = cairo_image_surface_get_data(surface);
            const int stride = cairo_image_surface_get_stride(surface);
            int largest = 0, drawnAtTheMeeting = 0;
            for (int32_t y = 0; y < to - from; ++y) {
                for (int32_t x = 0; x < columns; ++x) {
                    // Skips the margin: surface pixel (x + 16, y + 16) is picture pixel (16000 +
                    // x, 1400 + y), so the surface's own edges are not compared.
                    const uint8_t* expected = data + size_t(y + margin) * size_t(stride) + size_t(x + margin) * 4;
                    const uint8_t* got = one.data() + (size_t(y) * size_t(width) + size_t(left + x)) * 4;
                    // Keeps the largest difference found in any single byte, which is held to 2
                    // out of 255 below.
                    for (int c = 0; c < 4; ++c) largest = std::max(largest, std::abs(int(expected[c]) - int(got[c])));
                    const uint8_t background[4] = {ground.background ? uint8_t(255) : uint8_t(0),
                                                   ground.background ? uint8_t(255) : uint8_t(0),
                                                   ground.background ? uint8_t(255) : uint8_t(0),
                                                   ground.background ? uint8_t(255) : uint8_t(0)};
                    // Looks at columns 19993 to 20007 for pixels that are not background. Without
                    // something drawn there, the comparison would pass without testing the place
                    // where the tiles meet.
                    if (std::abs(left + x - meet) < 8 && std::memcmp(got, background, 3) != 0) ++drawnAtTheMeeting;
                }
            }
            cairo_surface_destroy(surface);
            EXPECT_LE(largest, 2);
            EXPECT_GT(drawnAtTheMeeting, 0) << "the tiles meet where something is drawn";
        }
    }
}

// Paints a range of rows with vectorPaintPixels and checks both that those rows match the whole
// picture and that the others keep their zeros.
TEST(Bands, PartOfThePictureIsItsOwnRows) {
    cmxtest::VectorHandle handle;
    ASSERT_EQ(cmxtest::loadDrawing(fileBytes("overlap_mixed.cmx"), handle), 1);
    const int32_t width = 120, height = 90;
    std::vector<uint8_t> whole = wholePicture(handle.data(), width, height, {CAIRO_FORMAT_ARGB32, 0});
    // Rows 30 to 61 alone, into the rows they take in a picture.
    std::vector<uint8_t> part(whole.size(), 0);
    // The end row is not painted: rows 30 to 60 are 31 rows, six bands of 5 and a last one of a
    // single row.
    VectorBandPicture picture{width, height, CAIRO_FORMAT_ARGB32, 0, 30, 61, 5, 2};
    // The pointer is that of the picture's row 0, not of the first row painted, so row 30 lands 30
    // strides into the buffer.
    ASSERT_EQ(vectorPaintPixels(handle.data(), &picture, part.data(), width * 4), 1);
    size_t row = size_t(width) * 4;
    for (int32_t y = 0; y < height; ++y) {
        bool inside = y >= 30 && y < 61;
        std::vector<uint8_t> expected = inside ? std::vector<uint8_t>(whole.begin() + long(size_t(y) * row),
                                                                      whole.begin() + long(size_t(y + 1) * row))
                                               : std::vector<uint8_t>(row, 0);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), part.begin() + long(size_t(y) * row))) << "row " << y;
    }
}

TEST(Bands, ACallbackThatStopsEndsTheRunWithItsAnswer) {
    cmxtest::VectorHandle handle;
    ASSERT_EQ(cmxtest::loadDrawing(fileBytes("star5.cmx"), handle), 1);
    for (int32_t threads : {1, 4}) {
        Gathered gathered;
        gathered.width = 50;
        gathered.bandRows = 4;
        // 40 rows in bands of 4 are 10 bands, one slot for each.
        gathered.bands.resize(10);
        gathered.stopAt = 3;
        VectorBandPicture picture{50, 40, CAIRO_FORMAT_ARGB32, 0, 0, 40, 4, threads};
        EXPECT_EQ(vectorPaintBands(handle.data(), &picture, Gathered::take, Gathered::deliver, &gathered), 0);
        // Nothing past the band that failed is handed on.
        for (int32_t band : gathered.delivered) EXPECT_LT(band, 3) << threads << " threads";
    }
}

// Runs the band scheduler by itself with callbacks that paint nothing, then checks the arguments
// that vectorPaintPixels turns down.
TEST(Bands, RunsDeliverInOrderAndRefuseWhatTheyCannotPaint) {
    struct Count {
        std::mutex lock;
        // A multiset keeps repeats, so a band worked twice shows as a count of 2.
        std::multiset<int32_t> worked;
        std::vector<int32_t> delivered;
        int32_t failAt = -1;
    };
    // Captures nothing, so it can be passed as a plain function pointer; its state comes through
    // the closure.
    auto work = [](void* closure, int32_t band, int32_t worker) -> int32_t {
        auto& c = *static_cast<Count*>(closure);
        std::lock_guard<std::mutex> guard(c.lock);
        EXPECT_GE(worker, 0);
        // vectorBandThreads takes the thread count first and the bands second, the other way round
        // from vectorRunBands. Its answer bounds the worker numbers.
        EXPECT_LT(worker, vectorBandThreads(6, 50));
        c.worked.insert(band);
        // 7 is neither the 1 that goes on nor a plain 0, so the test can tell that the run returns
        // the callback's own answer.
        return band == c.failAt ? 7 : 1;
    };
    auto deliver = [](void* closure, int32_t band) -> int32_t {
        auto& c = *static_cast<Count*>(closure);
        std::lock_guard<std::mutex> guard(c.lock);
        c.delivered.push_back(band);
        return 1;
    };
    Count all;
    ASSERT_EQ(vectorRunBands(50, 6, work, deliver, &all), 1);
    // A total of 50 together with a count of 1 for each band below rules out both missing and
    // extra bands.
    ASSERT_EQ(all.worked.size(), 50u);
    for (int32_t b = 0; b < 50; ++b) {
        EXPECT_EQ(all.worked.count(b), 1u) << b;
        EXPECT_EQ(all.delivered[size_t(b)], b);
    }
    Count failing;
    failing.failAt = 20;
    EXPECT_EQ(vectorRunBands(50, 6, work, deliver, &failing), 7);
    for (int32_t band : failing.delivered) EXPECT_LT(band, 20);

    cmxtest::VectorHandle handle;
    ASSERT_EQ(cmxtest::loadDrawing(fileBytes("star5.cmx"), handle), 1);
    std::vector<uint8_t> pixels(40 * 4 * 40);
    // Each picture breaks one rule and is otherwise like the fine one below, so a refusal has a
    // single cause.
    const VectorBandPicture refused[] = {
        {40, 40, CAIRO_FORMAT_A8, 0, 0, 40, 8, 1},       // a format of no colour
        {40, 40, CAIRO_FORMAT_ARGB32, 0, 0, 41, 8, 1},   // rows past the picture
        {40, 40, CAIRO_FORMAT_ARGB32, 0, 20, 10, 8, 1},  // rows backwards
        {40, 40, CAIRO_FORMAT_ARGB32, 0, 0, 40, 0, 1},   // bands of no rows
        {0, 40, CAIRO_FORMAT_ARGB32, 0, 0, 40, 8, 1},    // no width
    };
    for (const VectorBandPicture& p : refused) EXPECT_EQ(vectorPaintPixels(handle.data(), &p, pixels.data(), 160), 0);
    // Nothing is wrong with this picture, so the two refusals that follow come from the stride,
    // 150 where a row of 40 pixels takes 160 bytes, and from the null handle.
    VectorBandPicture fine{40, 40, CAIRO_FORMAT_ARGB32, 0, 0, 40, 8, 1};
    EXPECT_EQ(vectorPaintPixels(handle.data(), &fine, pixels.data(), 150), 0) << "a stride shorter than a row";
    EXPECT_EQ(vectorPaintPixels(nullptr, &fine, pixels.data(), 160), 0) << "no drawing";
}

}  // namespace
