// SPDX-License-Identifier: MIT
// The PNG writer: what it writes decodes to exactly what Cairo's own PNG
// writer gives for the same surface, at every level and filter, opaque or
// not; 24-bit rows stored bottom-up; the resolution chunk; and failures that
// say why.
#include <gtest/gtest.h>

#include <cairo.h>
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hostlib/png_bands.h"
#include "hostlib/png_writer.h"

namespace {

using hostlib::PngFilter;
using hostlib::PngOptions;

// Holds one decoded file so that two writers can be compared field by field. Everything starts at
// zero or empty, so a file that fails to decode still gives a defined value. `phys` has meaning
// when `hasPhys` is true.
struct Decoded {
    uint32_t width = 0, height = 0;
    uint8_t colourType = 0;
    std::vector<uint8_t> rgba;  // 8-bit red, green, blue, alpha per pixel
    bool hasPhys = false;
    spng_phys phys{};
};

// Uses EXPECT and not ASSERT because gtest's ASSERT macros need a function that returns void. A
// bad file is therefore recorded as a failure and decoding goes on with whatever was read, so
// callers still get a `Decoded` back.
Decoded decode(const std::string& png) {
    Decoded d;
    spng_ctx* ctx = spng_ctx_new(0);
    EXPECT_NE(ctx, nullptr);
    // The context reads from the caller's bytes, so `png` has to stay alive and unchanged until
    // the context is freed below.
    EXPECT_EQ(spng_set_png_buffer(ctx, png.data(), png.size()), 0);
    spng_ihdr ihdr{};
    EXPECT_EQ(spng_get_ihdr(ctx, &ihdr), 0);
    size_t size = 0;
    // The size for 8-bit RGBA is width x height x 4 whatever the file's own colour type: 97 x 256
    // gives 99328 bytes. Pixels of a file without alpha come out with alpha 255, which lets files
    // of both kinds be compared in one form.
    EXPECT_EQ(spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size), 0);
    d.rgba.resize(size);
    EXPECT_EQ(spng_decode_image(ctx, d.rgba.data(), size, SPNG_FMT_RGBA8, 0), 0);
    d.width = ihdr.width;
    d.height = ihdr.height;
    d.colourType = ihdr.color_type;
    // A missing resolution chunk makes the call return an error code. That is a normal answer
    // here, so it becomes a flag and not a test failure.
    d.hasPhys = spng_get_phys(ctx, &d.phys) == 0;
    spng_ctx_free(ctx);
    return d;
}

// Cairo's stream callback. Cairo hands the file over in several parts, so each is added to the
// string behind `closure`; any status other than success would make Cairo give up the write.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Produces the reference file. Its bytes are not expected to equal ours, since filters and
// compression may differ; the tests compare what the two files decode to.
std::string cairoPng(cairo_surface_t* surface) {
    std::string bytes;
    EXPECT_EQ(cairo_surface_write_to_png_stream(surface, append, &bytes), CAIRO_STATUS_SUCCESS);
    return bytes;
}

// A picture with every alpha level and colours across the range: a
// horizontal colour ramp under a vertical alpha ramp, a few shapes with
// anti-aliased edges, and (when `opaque`) a white background below all.
cairo_surface_t* picture(cairo_format_t format, bool opaque, int width = 97, int height = 256) {
    // The caller owns the returned surface and must destroy it. A new image surface starts as all
    // zeros: fully transparent for ARGB32, black for RGB24.
    cairo_surface_t* s = cairo_image_surface_create(format, width, height);
    cairo_t* cr = cairo_create(s);
    // Painting over opaque white leaves alpha at 255 everywhere, so an ARGB32 surface made this
    // way has an alpha channel that says nothing. That is the case in which the writer is expected
    // to drop the channel.
    if (opaque) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    cairo_pattern_t* ramp = cairo_pattern_create_linear(0, 0, width, 0);
    cairo_pattern_add_color_stop_rgb(ramp, 0, 0.9, 0.1, 0.3);
    cairo_pattern_add_color_stop_rgb(ramp, 0.5, 0.1, 0.8, 0.2);
    cairo_pattern_add_color_stop_rgb(ramp, 1, 0.2, 0.3, 1.0);
    // A mask uses just the alpha of its pattern, so the black colour has no effect. With the
    // default 256 rows, alpha rises by about one level a row, from clear at the top to solid at
    // the bottom.
    cairo_pattern_t* mask = cairo_pattern_create_linear(0, 0, 0, height);
    cairo_pattern_add_color_stop_rgba(mask, 0, 0, 0, 0, 0.0);
    cairo_pattern_add_color_stop_rgba(mask, 1, 0, 0, 0, 1.0);
    cairo_set_source(cr, ramp);
    cairo_mask(cr, mask);
    cairo_set_source_rgba(cr, 0.3, 0.2, 0.1, 0.6);
    // The end angle 6.3 is slightly more than a full turn (about 6.283), so the circle has no gap.
    cairo_arc(cr, width / 2.0, height / 3.0, width / 3.0, 0, 6.3);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0.0, 0.0, 0.5, 0.8);
    cairo_set_line_width(cr, 1.5);
    cairo_move_to(cr, 3, height - 3.0);
    cairo_line_to(cr, width - 3.0, height / 2.0);
    cairo_stroke(cr);
    // The context keeps its own reference to the pattern set as source, and the surface outlives
    // the context, so these three can be released before the surface is returned.
    cairo_pattern_destroy(ramp);
    cairo_pattern_destroy(mask);
    cairo_destroy(cr);
    // Completes any pending drawing, so that code reading the image memory directly finds the
    // finished picture there.
    cairo_surface_flush(s);
    return s;
}

struct SurfaceCase {
    const char* name;
    cairo_format_t format;
    bool opaque;
    uint8_t colourType;  // what Cairo's writer chooses, and so ours
};

TEST(PngWriter, DecodesToWhatCairosWriterGivesAtEveryLevelAndFilter) {
    // Just the first case needs an alpha channel. The second has one that is 255 throughout. In
    // the RGB24 cases the top byte of each pixel is unused by Cairo, so it must not be taken for
    // alpha, even where the drawing has nothing painted below it.
    const SurfaceCase cases[] = {
        {"transparent ARGB32", CAIRO_FORMAT_ARGB32, false, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA},
        {"opaque ARGB32", CAIRO_FORMAT_ARGB32, true, SPNG_COLOR_TYPE_TRUECOLOR},
        {"RGB24", CAIRO_FORMAT_RGB24, true, SPNG_COLOR_TYPE_TRUECOLOR},
        {"RGB24 with nothing below", CAIRO_FORMAT_RGB24, false, SPNG_COLOR_TYPE_TRUECOLOR},
    };
    const PngFilter filters[] = {PngFilter::None,    PngFilter::Sub,   PngFilter::Up,
                                 PngFilter::Average, PngFilter::Paeth, PngFilter::Adaptive};
    for (const SurfaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        cairo_surface_t* surface = picture(c.format, c.opaque);
        // The reference is decoded once per surface and then serves all 18 combinations of six
        // filters and three levels.
        const Decoded theirs = decode(cairoPng(surface));
        // Checks the table against Cairo itself first. If this fails, the expectation in `cases`
        // is wrong, not the writer under test.
        ASSERT_EQ(theirs.colourType, c.colourType);
        for (PngFilter filter : filters) {
            // Level 0 stores the rows without compressing them; 1 and 9 are the two ends of the
            // levels that do compress.
            for (int level : {0, 1, 9}) {
                SCOPED_TRACE(std::string(hostlib::filterName(filter)) + " level " + std::to_string(level));
                PngOptions options;
                options.compression = level;
                options.filter = filter;
                std::string bytes, error;
                ASSERT_TRUE(hostlib::encodePng(surface, options, bytes, error)) << error;
                const Decoded ours = decode(bytes);
                EXPECT_EQ(ours.width, theirs.width);
                EXPECT_EQ(ours.height, theirs.height);
                EXPECT_EQ(ours.colourType, theirs.colourType);
                // The comparison is made to a plain bool so that a failure prints one short
                // message and not the contents of both pixel buffers.
                EXPECT_TRUE(ours.rgba == theirs.rgba) << "the pixels differ";
                // `options.dpi` was left at its default, which must write no resolution chunk.
                EXPECT_FALSE(ours.hasPhys);
            }
        }
        cairo_surface_destroy(surface);
    }
}

// Every premultiplied colour value at every alpha level: row a holds alpha a,
// and across the row each channel takes every value from 0 to a (red rising,
// green falling, blue in steps of 7), so that each way of taking the alpha
// out (none, nothing left, a division) meets every value it can be given.
// The last row has no alpha and colours all the same, as a picture made
// elsewhere may have: a transparent pixel is written as nothing at all.
TEST(PngWriter, EveryPremultipliedValueDecodesAsCairosWriterHasIt) {
    const int width = 256, height = 257;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
    // Cairo asks for a flush before its pixels are touched directly and for
    // `cairo_surface_mark_dirty` afterwards; without the pair it may work from stale contents.
    cairo_surface_flush(surface);
    uint8_t* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (uint32_t y = 0; y < uint32_t(height); ++y) {
        for (uint32_t x = 0; x < uint32_t(width); ++x) {
            // Row 256 wraps round to alpha 0. It does not use the colours derived from `a`: its
            // pixels take grey values from `x` with the alpha byte left at 0.
            const uint32_t a = y % 256;
            // All three stay at or below `a`, as premultiplied colours must. For a = 100 and x =
            // 30: red 30, green 70, blue 210 % 101 = 8. For x = 200, red stops at 100 and green is
            // 0. The divisor a + 1 is 1 for alpha 0, so there is no division by zero.
            const uint32_t red = std::min(x, a), green = a - red, blue = (7 * x) % (a + 1);
            // The operands are unsigned, which keeps `a << 24` well defined for alpha 128 and
            // above, where a signed int would overflow.
            const uint32_t pixel = y < 256 ? a << 24 | red << 16 | green << 8 | blue : x << 16 | x << 8 | x;
            // Cairo's ARGB32 pixel is a 32-bit word in the machine's own byte order, so copying
            // the whole word puts the channels in the right places on any machine. Rows are found
            // by the stride, which may be larger than 4 x width.
            std::memcpy(data + size_t(y) * size_t(stride) + 4 * x, &pixel, sizeof pixel);
        }
    }
    cairo_surface_mark_dirty(surface);
    const Decoded theirs = decode(cairoPng(surface));
    for (int level : {0, 3}) {
        SCOPED_TRACE(level);
        PngOptions options;
        options.compression = level;
        std::string bytes, error;
        ASSERT_TRUE(hostlib::encodePng(surface, options, bytes, error)) << error;
        const Decoded ours = decode(bytes);
        ASSERT_EQ(ours.colourType, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
        // Must stop the test on a mismatch, because the loop below indexes both buffers by the
        // size of ours.
        ASSERT_EQ(ours.rgba.size(), theirs.rgba.size());
        // Reports the first wrong byte and stops, as one mistake could otherwise print up to
        // 263168 failures. Byte 1030, for example, is pixel 257: row 1, column 1, byte 2, which is
        // blue.
        for (size_t i = 0; i < ours.rgba.size(); ++i) {
            if (ours.rgba[i] == theirs.rgba[i]) continue;
            const size_t pixel = i / 4;
            ADD_FAILURE() << "row " << pixel / width << ", column " << pixel % width << ", byte " << i % 4 << ": "
                          << int(ours.rgba[i]) << " instead of " << int(theirs.rgba[i]);
            break;
        }
    }
    cairo_surface_destroy(surface);
}

// One pixel that is not opaque, wherever it stands (the first or last
// column or row, across the words a scan may take at once), makes a picture
// with an alpha channel, and that pixel keeps its alpha; a picture with
// none is written without one.
TEST(PngWriter, ASingleTranslucentPixelAnywhereKeepsTheAlphaChannel) {
    // The positions sit on the edges of groups. In a row of 97, column 96 is left over after steps
    // of 2, 4 or 8 pixels; in a row of 8, column 7 ends a full group; in a row of 5, column 4 is
    // one past a group of four. The last case has no such pixel and checks the opposite result.
    struct Case {
        int width, height;
        int x, y;  // the translucent pixel; x < 0: none
    } cases[] = {
        {97, 5, 96, 2}, {97, 5, 0, 2}, {97, 5, 96, 4}, {97, 5, 48, 0}, {8, 3, 7, 1},
        {1, 1, 0, 0},   {2, 2, 1, 1},  {5, 3, 4, 2},   {97, 5, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.x) + "," +
                     std::to_string(c.y));
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, c.width, c.height);
        cairo_surface_flush(surface);
        uint8_t* data = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < c.height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride));
            // Alpha 0xFF with red 0x20, green 0x40 and blue 0x60, so the background alone gives no
            // reason for an alpha channel.
            for (int x = 0; x < c.width; ++x) row[x] = 0xFF204060u;
        }
        // Half covered, premultiplied: 0x80 alpha over colours halved.
        if (c.x >= 0) reinterpret_cast<uint32_t*>(data + size_t(c.y) * size_t(stride))[c.x] = 0x80102030u;
        cairo_surface_mark_dirty(surface);
        std::string bytes, error;
        ASSERT_TRUE(hostlib::encodePng(surface, PngOptions{}, bytes, error)) << error;
        const Decoded ours = decode(bytes);
        EXPECT_EQ(ours.colourType, c.x >= 0 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR);
        EXPECT_TRUE(ours.rgba == decode(cairoPng(surface)).rgba) << "the pixels differ";
        if (c.x >= 0) {
            // Taking alpha out of the colours must leave alpha itself untouched. For the first
            // case the index is (2 x 97 + 96) x 4 + 3 = 1163.
            EXPECT_EQ(ours.rgba[(size_t(c.y) * size_t(c.width) + size_t(c.x)) * 4 + 3], 0x80);
        }
        cairo_surface_destroy(surface);
    }
}

TEST(PngWriter, TakesRowsOfBlueGreenRedStoredBottomUp) {
    // Three pixels a row, padded to 12 bytes, the bottom row first in memory.
    const int width = 3, height = 2, stride = 12;
    // Pixels fill 9 of the 12 bytes in a row. The other three keep 0xEE, which no pixel uses, so
    // padding read as pixels would show up in the result.
    std::vector<uint8_t> bitmap(size_t(stride) * height, 0xEE);
    // Takes the row as it lies in memory, not as it is seen: stored row 1 is the top of the
    // picture. `put(1, 2, ...)` writes bytes 18 to 20.
    auto put = [&](int storedRow, int x, uint8_t b, uint8_t g, uint8_t r) {
        uint8_t* p = &bitmap[size_t(storedRow) * stride + size_t(x) * 3];
        p[0] = b;
        p[1] = g;
        p[2] = r;
    };
    put(1, 0, 1, 2, 3);  // the top row
    put(1, 1, 4, 5, 6);
    put(1, 2, 7, 8, 9);
    put(0, 0, 10, 11, 12);
    put(0, 1, 13, 14, 15);
    put(0, 2, 16, 17, 18);
    hostlib::PixelRows rows;
    // The top row begins at byte 12, and the negative stride leads from there back to byte 0 for
    // the bottom row. `rows` merely points into `bitmap`, which must outlive the write.
    rows.top = &bitmap[stride];
    rows.stride = -stride;
    rows.width = width;
    rows.height = height;
    rows.layout = hostlib::PixelLayout::Bgr24;
    std::string bytes, error;
    ASSERT_TRUE(hostlib::encodePng(rows, PngOptions{}, bytes, error)) << error;
    const Decoded d = decode(bytes);
    EXPECT_EQ(d.colourType, SPNG_COLOR_TYPE_TRUECOLOR);
    // Top row first and red before blue, the reverse of memory on both counts. The 255s are
    // supplied by the decoder, as the file has no alpha.
    const std::vector<uint8_t> expected = {3,  2,  1,  255, 6,  5,  4,  255, 9,  8,  7,  255,
                                           12, 11, 10, 255, 15, 14, 13, 255, 18, 17, 16, 255};
    EXPECT_EQ(d.rgba, expected);
}

TEST(PngWriter, WritesTheResolutionWhenGiven) {
    cairo_surface_t* surface = picture(CAIRO_FORMAT_RGB24, true, 8, 8);
    struct Case {
        double dpi;
        uint32_t perMetre;
    };
    // Dots per inch are divided by 0.0254 and rounded to the nearest whole number: 96 gives
    // 3779.53, so 3780; 72 gives 2834.65, so 2835; 300 gives 11811.02, so 11811; 1 gives 39.37, so
    // 39. The set rounds both up and down.
    for (const Case& c : {Case{96.0, 3780}, Case{72.0, 2835}, Case{300.0, 11811}, Case{1.0, 39}}) {
        SCOPED_TRACE(c.dpi);
        PngOptions options;
        options.dpi = c.dpi;
        std::string bytes, error;
        ASSERT_TRUE(hostlib::encodePng(surface, options, bytes, error)) << error;
        const Decoded d = decode(bytes);
        ASSERT_TRUE(d.hasPhys);
        EXPECT_EQ(d.phys.ppu_x, c.perMetre);
        EXPECT_EQ(d.phys.ppu_y, c.perMetre);
        // Unit 1 means the metre in a PNG resolution chunk; 0 would leave the unit unknown.
        EXPECT_EQ(d.phys.unit_specifier, 1);
    }
    cairo_surface_destroy(surface);
}

TEST(PngWriter, StreamsToASinkAndStopsWhenTheSinkFails) {
    cairo_surface_t* surface = picture(CAIRO_FORMAT_ARGB32, false);
    hostlib::PixelRows rows;
    std::string error;
    ASSERT_TRUE(hostlib::rowsOfSurface(surface, rows, error)) << error;

    std::string streamed, whole;
    // Counted here because the failure loop below uses the total to refuse the very last piece.
    size_t calls = 0;
    const hostlib::PngSink collect = [&](const uint8_t* data, size_t size) {
        ++calls;
        streamed.append(reinterpret_cast<const char*>(data), size);
        return true;
    };
    ASSERT_TRUE(hostlib::writePng(rows, PngOptions{}, collect, error)) << error;
    ASSERT_TRUE(hostlib::encodePng(rows, PngOptions{}, whole, error)) << error;
    EXPECT_EQ(streamed, whole);
    // The file has to arrive in more than one piece, or refusing the second one would test
    // nothing.
    EXPECT_GT(calls, 1u);

    // The sink accepts failAt - 1 pieces and refuses the next. With `calls` the refusal hits the
    // final piece, when all the others have been taken, and that must still count as a failed
    // write.
    for (size_t failAt : {size_t(1), size_t(2), calls}) {
        SCOPED_TRACE(failAt);
        size_t n = 0;
        const hostlib::PngSink failing = [&](const uint8_t*, size_t) { return ++n < failAt; };
        // Emptied on each round, so that the message found below comes from this write and not
        // from the one before.
        error.clear();
        EXPECT_FALSE(hostlib::writePng(rows, PngOptions{}, failing, error));
        EXPECT_NE(error.find("cannot write the PNG"), std::string::npos) << error;
    }
    cairo_surface_destroy(surface);
}

TEST(PngWriter, RefusesWhatItCannotWrite) {
    cairo_surface_t* good = picture(CAIRO_FORMAT_RGB24, true, 4, 4);
    cairo_surface_t* grey = cairo_image_surface_create(CAIRO_FORMAT_A8, 4, 4);
    // A recording surface keeps drawing operations and has no pixel memory to read; null extents
    // make it unbounded as well.
    cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR, nullptr);
    cairo_surface_t* empty = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 0, 0);
    struct Case {
        const char* name;
        cairo_surface_t* surface;
        int level;
    };
    // Each case has one fault. The bad levels, just outside the accepted 0 to 9, go with a good
    // surface, and the bad surfaces go with level 2.
    for (const Case& c : {Case{"level -1", good, -1}, Case{"level 10", good, 10}, Case{"A8", grey, 2},
                          Case{"a recording surface", recording, 2}, Case{"no pixels", empty, 2}}) {
        SCOPED_TRACE(c.name);
        PngOptions options;
        options.compression = c.level;
        std::string bytes = "old", error;
        EXPECT_FALSE(hostlib::encodePng(c.surface, options, bytes, error));
        EXPECT_NE(error.find("cannot write the PNG"), std::string::npos) << error;
    }
    for (cairo_surface_t* s : {good, grey, recording, empty}) cairo_surface_destroy(s);
}

TEST(PngWriter, HigherLevelsWriteNoLargerFiles) {
    cairo_surface_t* surface = picture(CAIRO_FORMAT_ARGB32, false, 300, 300);
    // Starts at the largest value so that the first level passes whatever its size. After that
    // equal sizes are allowed, but growth is not.
    size_t previous = SIZE_MAX;
    for (int level : {0, 1, 6, 9}) {
        SCOPED_TRACE(level);
        PngOptions options;
        options.compression = level;
        std::string bytes, error;
        ASSERT_TRUE(hostlib::encodePng(surface, options, bytes, error)) << error;
        EXPECT_LE(bytes.size(), previous);
        if (level == 0) {
            // The picture is translucent, so a pixel takes 4 bytes and the rows alone come to
            // 360000. Filter bytes and chunk headers must push a stored file above that.
            EXPECT_GT(bytes.size(), size_t(300 * 300 * 4)) << "level 0 stores the rows";
        }
        previous = bytes.size();
    }
    cairo_surface_destroy(surface);
}

// The pieces writer: one valid zlib stream (libspng checks every chunk's CRC
// and the stream's Adler-32) decoding to the pixels the one-stream writer
// writes, and the same bytes on any number of threads.
std::string inPieces(const hostlib::PixelRows& rows, const PngOptions& options, int threads) {
    std::string bytes, error;
    // Appends without a lock, so it relies on the writer calling the sink one call at a time and
    // in file order, however many threads do the compressing.
    const hostlib::PngSink append = [&bytes](const uint8_t* data, size_t size) {
        bytes.append(reinterpret_cast<const char*>(data), size);
        return true;
    };
    EXPECT_TRUE(hostlib::writePngInPieces(rows, options, threads, append, error)) << error;
    return bytes;
}

TEST(PngPieces, DecodeToTheOneStreamPixelsWithTheSameBytesOnAnyThreads) {
    struct Case {
        const char* name;
        cairo_format_t format;
        bool opaque;
        int width, height, level;
        double dpi;
    };
    // 97 x 256 at 4 bytes a pixel is one piece; 700 x 300 is three with a
    // remainder; 3000 x 90 has pieces of a few rows.
    const Case cases[] = {{"small, transparent", CAIRO_FORMAT_ARGB32, false, 97, 256, 2, 0.0},
                          {"pieces, transparent", CAIRO_FORMAT_ARGB32, false, 700, 300, 2, 96.0},
                          {"pieces, opaque ARGB", CAIRO_FORMAT_ARGB32, true, 700, 300, 6, 0.0},
                          {"pieces, RGB", CAIRO_FORMAT_RGB24, true, 700, 300, 0, 0.0},
                          {"wide rows", CAIRO_FORMAT_RGB24, true, 3000, 90, 9, 300.0},
                          {"one row", CAIRO_FORMAT_ARGB32, false, 5000, 1, 1, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cairo_surface_t* surface = picture(c.format, c.opaque, c.width, c.height);
        hostlib::PixelRows rows;
        std::string error;
        ASSERT_TRUE(hostlib::rowsOfSurface(surface, rows, error)) << error;
        PngOptions options;
        options.compression = c.level;
        options.dpi = c.dpi;
        std::string one;
        ASSERT_TRUE(hostlib::encodePng(rows, options, one, error)) << error;
        // One thread gives the reference bytes for the other thread counts. Against the one-stream
        // file just the decoded result is compared, since cutting the stream into pieces may
        // change the compressed bytes.
        std::string single = inPieces(rows, options, 1);
        Decoded expected = decode(one), got = decode(single);
        EXPECT_EQ(got.width, expected.width);
        EXPECT_EQ(got.height, expected.height);
        EXPECT_EQ(got.colourType, expected.colourType);
        EXPECT_TRUE(got.rgba == expected.rgba);
        EXPECT_EQ(got.hasPhys, expected.hasPhys);
        if (c.dpi > 0) {
            EXPECT_EQ(got.phys.ppu_x, expected.phys.ppu_x);
        }
        // Byte equality means that neither the cuts between pieces nor their contents may depend
        // on the thread count. Sixteen threads also covers having more threads than pieces.
        for (int threads : {2, 5, 16}) EXPECT_EQ(inPieces(rows, options, threads), single) << threads << " threads";
        cairo_surface_destroy(surface);
    }
}

TEST(PngPieces, StopWhenTheSinkRefuses) {
    cairo_surface_t* surface = picture(CAIRO_FORMAT_RGB24, true, 700, 300);
    hostlib::PixelRows rows;
    std::string error;
    ASSERT_TRUE(hostlib::rowsOfSurface(surface, rows, error)) << error;
    for (int refuseAt : {0, 1, 3}) {
        int calls = 0;
        // Accepts `refuseAt` pieces and refuses the next. For 3, calls 0, 1 and 2 pass and the
        // fourth is refused, leaving `calls` at 4. A higher count would mean that a worker's
        // finished piece was still handed over after the refusal.
        const hostlib::PngSink refusing = [&](const uint8_t*, size_t) { return calls++ < refuseAt; };
        EXPECT_FALSE(hostlib::writePngInPieces(rows, PngOptions{}, 4, refusing, error)) << refuseAt;
        EXPECT_EQ(calls, refuseAt + 1) << "nothing is given after a refusal";
        EXPECT_NE(error.find("refused"), std::string::npos) << error;
    }
    cairo_surface_destroy(surface);
}

}  // namespace
