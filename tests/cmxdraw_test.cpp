// SPDX-License-Identifier: MIT
// cmxdraw, the application library, through its C interface only: what a
// program sees when it opens, sizes, renders and writes drawings.
#include <gtest/gtest.h>

#include <cairo.h>
#include <lcms2.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cmxfilter/cmxdraw.h>
#include <cmxfilter/ombkernel.h>
#include "support/process.h"
#include "support/tables_session.h"
#include "support/cmx_writer.h"
#include "support/cmxtool_drawings.h"
#include "support/hardening_files.h"
#include "support/host.h"
#include "support/process.h"
#include "toolkit/vector/drawing.h"
#include "toolkit/vector/model_entry.h"
#include "toolkit/vector/text_encoding.h"

namespace {

// The CMYK profile colours are converted through by default.
constexpr const char* kDefaultCmykProfile = CMX_DEFAULT_CMYK_PROFILE;

}  // namespace

namespace {

using namespace cmxtest;

const std::string kSamples = CMX_SAMPLES_DIR;
const char* const kSampleNames[] = {"circle_bezier",   "groups_nested", "overlap_mixed", "pages_3_layers",
                                    "palette_cmyk_60", "rectangle",     "star5",         "tri_rgb"};

// A file that cannot be opened gives an empty vector and no error here. It shows up later, when
// opening zero bytes answers CMXDRAW_ESHORT instead of CMXDRAW_OK.
std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A handle closed when it goes.
struct Handle {
    cmxdraw_handle* h = nullptr;
    int status = CMXDRAW_EINVAL;
    cmxdraw_error error = CMXDRAW_INIT(cmxdraw_error);
    explicit Handle(const std::string& path) { status = cmxdraw_open_file(path.c_str(), &h, &error); }
    explicit Handle(const std::vector<uint8_t>& bytes) {
        status = cmxdraw_open_memory(bytes.data(), bytes.size(), &h, &error);
    }
    ~Handle() { cmxdraw_close(h); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// A page drawn by fltInfo into a vector handle of the test's own, as any
// host of the module draws it, beside cmxdraw.
struct KeptPage {
    VectorHandle handle;
    int32_t result = 0;
    KeptPage(const std::vector<uint8_t>& bytes, int page) {
        InfoCall call;
        call.page = page;
        call.vector = handle.data();
        result = runInfo(bytes, call).result;
    }
};

// Everything of an item record, as text to compare.
std::string summarizeRecord(const cmxdraw_item_record& r) {
    std::ostringstream out;
    out.precision(17);
    out << r.kind << " L" << r.layer << " T" << r.type << " " << (r.name ? r.name : "-") << " [";
    for (size_t i = 0; i < r.point_count; ++i)
        out << r.points[2 * i] << "," << r.points[2 * i + 1] << ":" << int(r.point_types ? r.point_types[i] : 0) << " ";
    out << "] r" << r.radius_x << "," << r.radius_y << " rot" << r.rotated << ":" << r.rotation << " pen" << r.pen_style
        << "/" << r.pen_aspect_width << "/" << r.pen_width << "/" << r.pen_colour << "/" << r.pen_exact << "/"
        << r.pen_width_pt << " brush" << r.brush_style << "/" << r.brush_colour
        << " text:" << std::string(r.text_bytes ? r.text_bytes : "", r.text_length) << "/" << r.text_height << " font"
        << r.font_height << "/" << r.font_weight << "/" << r.font_italic << (r.font_face ? r.font_face : "") << " m"
        << r.metrics_height << "/" << r.metrics_descent << " raster" << r.raster_width << "x" << r.raster_height << "/"
        << r.raster_bits << "/" << r.raster_rows << "/"
        << std::string(
               reinterpret_cast<const char*>(r.raster_data ? r.raster_data : reinterpret_cast<const uint8_t*>("")),
               r.raster_data_size)
               .size();
    return out.str();
}

// The records of a page's items, as cmxdraw keeps them.
std::vector<std::string> keptRecords(cmxdraw_handle* h, int page) {
    std::vector<std::string> items;
    int count = 0;
    EXPECT_EQ(cmxdraw_get_item_count(h, page, &count), CMXDRAW_OK);
    for (int i = 0; i < count; ++i) {
        cmxdraw_item_record r = CMXDRAW_INIT(cmxdraw_item_record);
        EXPECT_EQ(cmxdraw_get_item_record(h, page, i, &r), CMXDRAW_OK);
        items.push_back(summarizeRecord(r));
    }
    return items;
}

std::vector<std::string> layerNames(cmxdraw_handle* h, int page) {
    std::vector<std::string> names;
    int count = 0;
    EXPECT_EQ(cmxdraw_get_layer_count(h, page, &count), CMXDRAW_OK);
    for (int i = 0; i < count; ++i) {
        const char* name = nullptr;
        EXPECT_EQ(cmxdraw_get_layer_name(h, page, i, &name), CMXDRAW_OK);
        names.push_back(name ? name : "");
    }
    return names;
}

// A picture as straight RGBA bytes.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    // Two empty pictures compare equal, so a pair of failed decodings would pass for a match. That
    // is why tests first assert a width above zero or a non-empty reference before they rely on
    // this.
    bool operator==(const Pixels& o) const { return width == o.width && height == o.height && rgba == o.rgba; }
};

Pixels ofSurface(cairo_surface_t* surface) {
    Pixels p;
    cairo_surface_flush(surface);
    p.width = cairo_image_surface_get_width(surface);
    p.height = cairo_image_surface_get_height(surface);
    bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
    const uint8_t* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            uint32_t v;
            std::memcpy(&v, data + size_t(y) * size_t(stride) + size_t(x) * 4, 4);
            uint32_t a = opaque ? 255 : v >> 24;
            auto straight = [a](uint32_t c) { return uint8_t(a == 0 ? 0 : (c * 255 + a / 2) / a); };
            p.rgba.insert(p.rgba.end(),
                          {straight((v >> 16) & 0xFF), straight((v >> 8) & 0xFF), straight(v & 0xFF), uint8_t(a)});
        }
    }
    return p;
}

Pixels decodePng(const void* data, size_t size) {
    // The read position over the PNG bytes. Cairo pulls the file in pieces of its own choosing, so
    // the place reached has to survive from one call to the next.
    struct Reader {
        const uint8_t* data;
        size_t size, at;
    } reader{static_cast<const uint8_t*>(data), size, 0};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* out, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            // A request past the end is an error and not a short read, because the callback has no
            // way to say that it gave fewer bytes. A cut-off or empty PNG therefore ends as a
            // surface in error.
            if (r->at + length > r->size) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(out, r->data + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    Pixels p;
    // On failure Cairo returns a surface in an error state, not null, so the status has to be
    // asked before the pixels are read and the destroy below is right in both cases. The caller
    // then gets a picture of width 0.
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) p = ofSurface(surface);
    cairo_surface_destroy(surface);
    return p;
}

// The PNG cmxdraw writes for the options, decoded.
Pixels writtenPng(cmxdraw_handle* h, const cmxdraw_options& options) {
    void* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(cmxdraw_write_memory(h, &options, CMXDRAW_PNG, &data, &size), CMXDRAW_OK) << cmxdraw_get_error_message(h);
    Pixels p = decodePng(data, size);
    cmxdraw_free(data);
    return p;
}

// The picture cmxdraw renders into a buffer of the caller's, as RGBA bytes.
Pixels renderedRgba(cmxdraw_handle* h, const cmxdraw_options& options) {
    cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
    EXPECT_EQ(cmxdraw_get_picture_size(h, &options, &size), CMXDRAW_OK);
    Pixels p;
    p.width = size.width;
    p.height = size.height;
    // A stride wider than the row, so that rows are found by the stride.
    size_t stride = size_t(size.width) * 4 + 12;
    std::vector<uint8_t> buffer(stride * size_t(size.height), 0xAB);
    EXPECT_EQ(cmxdraw_render_pixels(h, &options, buffer.data(), stride, buffer.size(), CMXDRAW_RGBA8), CMXDRAW_OK);
    for (int y = 0; y < size.height; ++y)
        p.rgba.insert(p.rgba.end(), buffer.begin() + std::ptrdiff_t(size_t(y) * stride),
                      buffer.begin() + std::ptrdiff_t(size_t(y) * stride + size_t(size.width) * 4));
    return p;
}

// A width or height of 0 is worked out from the other side by the page's aspect, and both at 0
// give the natural size. The background reads as alpha, red, green, blue from the top byte down,
// and 0 leaves it transparent.
cmxdraw_options optionsFor(int page, int width, int height, uint32_t background = 0) {
    cmxdraw_options o;
    // Has to run before the assignments. It gives the fields not named here their defaults, among
    // them dpi, png_compression and bitmap_path, which tests then change one at a time.
    cmxdraw_options_init(&o);
    o.page = page;
    o.width = width;
    o.height = height;
    o.background = background;
    return o;
}

int32_t layerCount(cmxdraw_handle* h, int page) {
    // Starts at a value no page can have, so a call that fails without writing a count cannot be
    // mistaken for a page with no layers.
    int count = -1;
    EXPECT_EQ(cmxdraw_get_layer_count(h, page, &count), CMXDRAW_OK);
    return count;
}

// ---- pictures -------------------------------------------------------------

// Every way out of the library shows the same pixels: the PNG it writes, the
// pixels it renders, the drawing painted onto the caller's own Cairo context,
// and all of them whether the drawing came from a file or from memory.
TEST(CmxdrawPictures, EveryWayOutShowsTheSamePixels) {
    for (const char* name : kSampleNames) {
        SCOPED_TRACE(name);
        const std::string path = kSamples + "/" + name + ".cmx";
        Handle file(path);
        Handle memory(readBytes(path));
        ASSERT_EQ(file.status, CMXDRAW_OK);
        ASSERT_EQ(memory.status, CMXDRAW_OK);
        for (uint32_t background : {0u, 0xFF336699u}) {
            cmxdraw_options o = optionsFor(1, 160, 0, background);
            Pixels png = writtenPng(file.h, o);
            // Guards the comparisons that follow: an empty picture from a failed write would
            // otherwise equal another empty one.
            ASSERT_GT(png.width, 0);
            EXPECT_EQ(png.width, 160);
            EXPECT_TRUE(renderedRgba(file.h, o) == png);
            EXPECT_TRUE(writtenPng(memory.h, o) == png);

            // A new Cairo image starts fully transparent, which is what background 0 asks for. The
            // size comes from the decoded PNG, so the height derived from the 160 pixels of width
            // is the same on both sides.
            cairo_surface_t* own = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, png.width, png.height);
            cairo_t* cr = cairo_create(own);
            // cmxdraw_render_cairo takes no background, so the caller paints it first. The three
            // fractions are the bytes 0x33, 0x66 and 0x99 of the colour used in the options.
            if (background) {
                cairo_set_source_rgb(cr, 0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0);
                cairo_paint(cr);
            }
            cairo_matrix_t before, after;
            cairo_get_matrix(cr, &before);
            EXPECT_EQ(cmxdraw_render_cairo(memory.h, 1, cr, 0, 0, png.width, png.height), CMXDRAW_OK);
            cairo_get_matrix(cr, &after);
            EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the context's state is given back";
            cairo_destroy(cr);
            // The surface outlives the context because own holds a reference of its own. It is
            // read only after the context is gone and released after the comparison.
            EXPECT_TRUE(ofSurface(own) == png);
            cairo_surface_destroy(own);
        }
    }
}

// The PNG level changes the file, never the pixels; zeros ask for the default
// level, so that options filled with zeros write what cmxdraw_options_init's do.
TEST(CmxdrawPictures, ThePngLevelChangesTheFileNotThePixels) {
    Handle h(kSamples + "/overlap_mixed.cmx");
    ASSERT_EQ(h.status, CMXDRAW_OK);
    for (uint32_t background : {0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(background);
        // Returns the file as it was written, not decoded, so that both the sizes and the exact
        // bytes of two levels can be compared. The string copies the buffer before it is freed.
        auto written = [&](int compression) {
            cmxdraw_options o = optionsFor(1, 240, 0, background);
            o.png_compression = compression;
            void* data = nullptr;
            size_t size = 0;
            EXPECT_EQ(cmxdraw_write_memory(h.h, &o, CMXDRAW_PNG, &data, &size), CMXDRAW_OK)
                << cmxdraw_get_error_message(h.h);
            std::string bytes(static_cast<const char*>(data), size);
            cmxdraw_free(data);
            return bytes;
        };
        std::string stored = written(CMXDRAW_PNG_LEVEL(0));
        std::string fastest = written(CMXDRAW_PNG_LEVEL(1));
        std::string smallest = written(CMXDRAW_PNG_LEVEL(9));
        // A plain 0 means the default and must give the very bytes of level 2, while
        // CMXDRAW_PNG_LEVEL(0) above asks for data stored without compression. Passing a bare
        // level number in this field would therefore not mean that level.
        EXPECT_EQ(written(0), written(CMXDRAW_PNG_LEVEL(2)));
        EXPECT_GT(stored.size(), fastest.size());
        // Sizes may tie between levels 1 and 9, so this allows equality. The next check then asks
        // for different bytes, which shows that the level does reach the compressor.
        EXPECT_GE(fastest.size(), smallest.size());
        EXPECT_NE(fastest, smallest);
        Pixels reference = decodePng(stored.data(), stored.size());
        ASSERT_FALSE(reference.rgba.empty());
        for (const std::string* bytes : {&fastest, &smallest}) {
            Pixels p = decodePng(bytes->data(), bytes->size());
            EXPECT_EQ(p.width, reference.width);
            EXPECT_EQ(p.height, reference.height);
            EXPECT_TRUE(p.rgba == reference.rgba);
        }
    }
}

TEST(CmxdrawPictures, Argb32IsCairosPremultipliedLayout) {
    Handle h(kSamples + "/circle_bezier.cmx");
    ASSERT_EQ(h.status, CMXDRAW_OK);
    cmxdraw_options o = optionsFor(1, 90, 90);
    std::vector<uint32_t> argb(90 * 90);
    ASSERT_EQ(cmxdraw_render_pixels(h.h, &o, argb.data(), 90 * 4, argb.size() * 4, CMXDRAW_ARGB32), CMXDRAW_OK);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(argb.data()),
                                                                   CAIRO_FORMAT_ARGB32, 90, 90, 90 * 4);
    EXPECT_TRUE(ofSurface(surface) == writtenPng(h.h, o));
    cairo_surface_destroy(surface);
    // The circle leaves the corners empty: transparent by default.
    EXPECT_EQ(argb[0], 0u);
}

TEST(CmxdrawPictures, APagePastTheLastIsTheLast) {
    Handle h(kSamples + "/pages_3_layers.cmx");
    ASSERT_EQ(h.status, CMXDRAW_OK);
    int pages = 0;
    ASSERT_EQ(cmxdraw_get_page_count(h.h, &pages), CMXDRAW_OK);
    EXPECT_EQ(pages, 3);
    Pixels last = writtenPng(h.h, optionsFor(3, 120, 0));
    EXPECT_TRUE(writtenPng(h.h, optionsFor(9, 120, 0)) == last);
    // Shows that the pages do differ. Without it the comparison of page 9 with page 3 would also
    // hold if the page number were ignored altogether.
    EXPECT_FALSE(writtenPng(h.h, optionsFor(2, 120, 0)) == last);
}

// The bitmap path is the module's own picture: 24-bit, black where nothing
// is drawn; from memory the module reads the same bytes.
TEST(CmxdrawPictures, TheBitmapPathIsTheModulesPictureOnBlack) {
    const std::string path = kSamples + "/circle_bezier.cmx";
    Handle file(path);
    Handle memory(readBytes(path));
    ASSERT_EQ(file.status, CMXDRAW_OK);
    ASSERT_EQ(memory.status, CMXDRAW_OK);
    // White is asked for on purpose. The first pixel is still expected to be opaque black further
    // down, so on the bitmap path the background option has no effect.
    cmxdraw_options o = optionsFor(1, 80, 80, 0xFFFFFFFFu);
    o.bitmap_path = 1;
    Pixels fromFile = writtenPng(file.h, o);
    ASSERT_EQ(fromFile.width, 80);
    EXPECT_EQ(std::vector<uint8_t>(fromFile.rgba.begin(), fromFile.rgba.begin() + 4),
              (std::vector<uint8_t>{0, 0, 0, 255}));
    EXPECT_TRUE(writtenPng(memory.h, o) == fromFile);
    EXPECT_TRUE(renderedRgba(memory.h, o) == fromFile);
    // The vector path on black shows the same picture.
    EXPECT_TRUE(writtenPng(file.h, optionsFor(1, 80, 80, 0xFF000000u)) == fromFile);
    // Only pictures come from the module's bitmap.
    void* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(cmxdraw_write_memory(file.h, &o, CMXDRAW_SVG, &data, &size), CMXDRAW_EINVAL);
}

// Vector pages are measured in points, so the pixel size is scaled by 72 / dpi: 300 x 200 pixels
// at 144 dpi become 150 x 100 points. The expected strings follow Cairo's own way of writing these
// sizes, spaces included.
TEST(CmxdrawPictures, SvgAndPdfPagesAreThePictureSizeInPoints) {
    Handle h(kSamples + "/star5.cmx");
    ASSERT_EQ(h.status, CMXDRAW_OK);
    cmxdraw_options o = optionsFor(1, 300, 200);
    o.dpi = 144;
    struct Case {
        cmxdraw_format format;
        const char* start;
        const char* size;
    };
    for (const Case& c : {Case{CMXDRAW_SVG, "<?xml", "width=\"150pt\" height=\"100pt\""},
                          Case{CMXDRAW_PDF, "%PDF", "/MediaBox [ 0 0 150 100 ]"}}) {
        void* data = nullptr;
        size_t size = 0;
        ASSERT_EQ(cmxdraw_write_memory(h.h, &o, c.format, &data, &size), CMXDRAW_OK);
        std::string text(static_cast<const char*>(data), size);
        cmxdraw_free(data);
        // rfind with position 0 can match only at the very start, so this asks whether the text
        // begins with the marker without searching the rest.
        EXPECT_EQ(text.rfind(c.start, 0), 0u);
        EXPECT_NE(text.find(c.size), std::string::npos) << text.substr(0, 600);
    }
}

TEST(CmxdrawPictures, WritesThroughTheCallbackAndStopsWhenItSaysSo) {
    Handle h(kSamples + "/rectangle.cmx");
    ASSERT_EQ(h.status, CMXDRAW_OK);
    cmxdraw_options o = optionsFor(1, 50, 0);
    std::string got;
    // The library may deliver the file in several pieces, so they are appended in order. The
    // lambda captures nothing, which lets it pass as a plain C function pointer; its target
    // travels through the closure argument instead.
    auto keep = [](void* closure, const void* data, size_t size) {
        static_cast<std::string*>(closure)->append(static_cast<const char*>(data), size);
        return 0;
    };
    ASSERT_EQ(cmxdraw_write(h.h, &o, CMXDRAW_PNG, keep, &got), CMXDRAW_OK);
    EXPECT_TRUE(decodePng(got.data(), got.size()) == writtenPng(h.h, o));
    // A return value other than 0 means stop, and the write then answers CMXDRAW_EWRITE. The
    // closure may be null because this callback does not look at it.
    auto refuse = [](void*, const void*, size_t) { return 1; };
    EXPECT_EQ(cmxdraw_write(h.h, &o, CMXDRAW_PNG, refuse, nullptr), CMXDRAW_EWRITE);
}

// ---- sizes ----------------------------------------------------------------

TEST(CmxdrawSizes, TheNaturalSizeIsInPointsAndThePictureFollowsIt) {
    Handle h(kSamples + "/overlap_mixed.cmx");
    ASSERT_EQ(h.status, CMXDRAW_OK);
    double width = 0, height = 0;
    ASSERT_EQ(cmxdraw_get_natural_size(h.h, 1, &width, &height), CMXDRAW_OK);
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);

    struct Case {
        int width, height;
        double dpi;
        int expectWidth, expectHeight;
    };
    const int naturalWidth = int(std::ceil(width * 96 / 72)), naturalHeight = int(std::ceil(height * 96 / 72));
    const Case cases[] = {
        {0, 0, 96, naturalWidth, naturalHeight},
        {0, 0, 72, int(std::ceil(width)), int(std::ceil(height))},
        {500, 0, 96, 500, int(std::lround(500 * double(naturalHeight) / naturalWidth))},
        {0, 70, 96, int(std::lround(70 * double(naturalWidth) / naturalHeight)), 70},
        {33, 44, 96, 33, 44},
    };
    for (const Case& c : cases) {
        cmxdraw_options o = optionsFor(1, c.width, c.height);
        o.dpi = c.dpi;
        cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
        ASSERT_EQ(cmxdraw_get_picture_size(h.h, &o, &size), CMXDRAW_OK);
        EXPECT_EQ(size.width, c.expectWidth) << c.width << " " << c.height << " " << c.dpi;
        EXPECT_EQ(size.height, c.expectHeight) << c.width << " " << c.height << " " << c.dpi;
        EXPECT_EQ(size.flags, 0u);
    }
}

TEST(CmxdrawSizes, SizesBeyondTheLimitsShrinkKeepingTheAspect) {
    Handle h(kSamples + "/overlap_mixed.cmx");
    ASSERT_EQ(h.status, CMXDRAW_OK);
    cmxdraw_options o = optionsFor(1, 0, 0);
    o.dpi = 10000;
    cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
    ASSERT_EQ(cmxdraw_get_picture_size(h.h, &o, &size), CMXDRAW_OK);
    EXPECT_EQ(size.flags, CMXDRAW_SIZE_LIMITED);
    EXPECT_LE(double(size.width) * size.height, 64.0 * 1024 * 1024);
    EXPECT_GT(size.wanted_width * size.wanted_height, 64.0 * 1024 * 1024);
    EXPECT_NEAR(double(size.width) / size.height, size.wanted_width / size.wanted_height, 0.01);

    // Asked beyond the largest side, in the options themselves: refused.
    o = optionsFor(1, CMXDRAW_MAX_STREAMED_SIDE + 1, 0);
    EXPECT_EQ(cmxdraw_get_picture_size(h.h, &o, &size), CMXDRAW_EINVAL);

    // Beyond what memory holds: the size asked, which only a PNG of the
    // vector path is made at; a picture held in memory is refused, saying so.
    o = optionsFor(1, CMXDRAW_MAX_SIDE + 1, 0);
    ASSERT_EQ(cmxdraw_get_picture_size(h.h, &o, &size), CMXDRAW_OK);
    EXPECT_EQ(size.width, CMXDRAW_MAX_SIDE + 1);
    // The length is the picture's (refused, nothing of it is written).
    std::vector<uint8_t> pixels(16);
    const size_t stride = size_t(size.width) * 4;
    EXPECT_EQ(cmxdraw_render_pixels(h.h, &o, pixels.data(), stride, stride * size_t(size.height), CMXDRAW_RGBA8),
              CMXDRAW_ESIZE);
    EXPECT_NE(std::string(cmxdraw_get_error_message(h.h)).find("a picture held in memory is at most 32767 pixels"),
              std::string::npos)
        << cmxdraw_get_error_message(h.h);
    o.bitmap_path = 1;
    void* data = nullptr;
    size_t length = 0;
    EXPECT_EQ(cmxdraw_write_memory(h.h, &o, CMXDRAW_PNG, &data, &length), CMXDRAW_ESIZE);
    EXPECT_EQ(data, nullptr);
}

TEST(CmxdrawSizes, AnEmptyPageIsASquare) {
    Handle h(generatedDrawing(Layout::Tagged, ByteOrder::Big, 1, 0));
    ASSERT_EQ(h.status, CMXDRAW_OK);
    int pages = -1;
    ASSERT_EQ(cmxdraw_get_page_count(h.h, &pages), CMXDRAW_OK);
    EXPECT_EQ(pages, 0);
    double width = -1, height = -1;
    ASSERT_EQ(cmxdraw_get_natural_size(h.h, 1, &width, &height), CMXDRAW_OK);
    EXPECT_EQ(width, 0.0);
    EXPECT_EQ(height, 0.0);
    cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
    ASSERT_EQ(cmxdraw_get_picture_size(h.h, nullptr, &size), CMXDRAW_OK);
    EXPECT_EQ(size.flags, CMXDRAW_SIZE_EMPTY);
    EXPECT_EQ(size.width, 400);
    EXPECT_EQ(size.height, 400);
    cmxdraw_options o = optionsFor(1, 30, 0, 0xFF00FF00u);
    Pixels p = writtenPng(h.h, o);
    EXPECT_EQ(p.width, 30);
    EXPECT_EQ(p.height, 30);
    EXPECT_EQ(std::vector<uint8_t>(p.rgba.begin(), p.rgba.begin() + 4), (std::vector<uint8_t>{0, 255, 0, 255}));
}

// ---- layers ---------------------------------------------------------------

// The layout, byte order and version come from the header, from a file and
// from memory alike.
TEST(CmxdrawFileFormat, TheHeaderTellsTheLayoutTheByteOrderAndTheVersion) {
    struct Case {
        Layout layout;
        ByteOrder order;
        int bits, bigEndian;
        char major;
    };
    for (const Case& c :
         {Case{Layout::Fixed, ByteOrder::Little, 16, 0, '1'}, Case{Layout::Fixed, ByteOrder::Big, 16, 1, '1'},
          Case{Layout::Tagged, ByteOrder::Little, 32, 0, '2'}, Case{Layout::Tagged, ByteOrder::Big, 32, 1, '2'}}) {
        Handle h(generatedDrawing(c.layout, c.order, 3));
        ASSERT_EQ(h.status, CMXDRAW_OK);
        cmxdraw_file_format format = CMXDRAW_INIT(cmxdraw_file_format);
        ASSERT_EQ(cmxdraw_get_file_format(h.h, &format), CMXDRAW_OK);
        EXPECT_EQ(format.field_bits, c.bits);
        EXPECT_EQ(format.big_endian, c.bigEndian);
        EXPECT_EQ(format.version[0], c.major);
        EXPECT_LT(std::strlen(format.version), sizeof format.version);
    }
    // A real sample: the fixed layout, little-endian, version 1.0.
    Handle sample(kSamples + "/star5.cmx");
    cmxdraw_file_format format = CMXDRAW_INIT(cmxdraw_file_format);
    ASSERT_EQ(cmxdraw_get_file_format(sample.h, &format), CMXDRAW_OK);
    EXPECT_EQ(format.field_bits, 16);
    EXPECT_EQ(format.big_endian, 0);
    EXPECT_STREQ(format.version, "1.0");
    EXPECT_EQ(cmxdraw_get_file_format(sample.h, nullptr), CMXDRAW_EINVAL);
    EXPECT_EQ(cmxdraw_get_file_format(nullptr, &format), CMXDRAW_EINVAL);
}

TEST(CmxdrawLayers, EachPageListsItsLayersByName) {
    Handle h(kSamples + "/pages_3_layers.cmx");
    ASSERT_EQ(h.status, CMXDRAW_OK);
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        // The model the module fills for a host of its own says which
        // layers the page has.
        KeptPage kept(readBytes(kSamples + "/pages_3_layers.cmx"), page);
        EXPECT_EQ(kept.result, 1);
        std::vector<std::string> expected;
        for (const omb::Layer& layer : kept.handle.drawing().layers) expected.push_back(omb::nameToUtf8(layer.name));
        ASSERT_FALSE(expected.empty());

        ASSERT_EQ(layerCount(h.h, page), int(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            const char* name = nullptr;
            ASSERT_EQ(cmxdraw_get_layer_name(h.h, page, int(i), &name), CMXDRAW_OK);
            EXPECT_EQ(std::string(name), expected[i]);
        }
        const char* name = nullptr;
        EXPECT_EQ(cmxdraw_get_layer_name(h.h, page, int(expected.size()), &name), CMXDRAW_EINVAL);
    }
}

TEST(CmxdrawLayers, NamesAreGivenAsUtf8) {
    // Code page 1252 and UTF-8 in the file, UTF-8 out of the library.
    const std::string cp1252 = "Ebauche \x96 r\xe9sum\xe9", utf8 = "Obere Ebene \xc3\xa4\xc3\xb6\xc3\xbc";
    Handle h(drawingWithNamedLayers(Layout::Tagged, ByteOrder::Little, {"Background", cp1252, utf8}));
    ASSERT_EQ(h.status, CMXDRAW_OK);
    ASSERT_EQ(layerCount(h.h, 1), 3);
    const char* expected[] = {"Background", "Ebauche \u2013 r\u00e9sum\u00e9", "Obere Ebene \u00e4\u00f6\u00fc"};
    for (int i = 0; i < 3; ++i) {
        const char* name = nullptr;
        ASSERT_EQ(cmxdraw_get_layer_name(h.h, 1, i, &name), CMXDRAW_OK);
        EXPECT_STREQ(name, expected[i]);
    }
}

// ---- failures -------------------------------------------------------------

// The open drew page 1 through fltInfo at the natural size and 96 dpi: asking
// the same again answers what that call said without drawing the page again
// (no allocation is made), and any other question is asked of the module.
TEST(CmxdrawFileInfo, TheOpensAnswersAreToldAgainWithoutDrawingAgain) {
    const std::string file = kSamples + "/pages_3_layers.cmx";
    Handle h(file);
    ASSERT_EQ(h.status, CMXDRAW_OK);
    cmxdraw_file_info again = CMXDRAW_INIT(cmxdraw_file_info);
    kernelFailAllocation(1);
    int status = cmxdraw_get_file_info(h.h, 1, 0, 0, 96.0, &again);
    kernelFailAllocation(0);
    EXPECT_EQ(status, CMXDRAW_OK) << cmxdraw_get_error_message(h.h);
    EXPECT_EQ(again.format, 261);
    EXPECT_EQ(again.pages, 3);

    struct Question {
        int page, width, height;
        double dpi;
    };
    const Question questions[] = {{1, 0, 0, 96.0}, {1, 50, 0, 96.0}, {1, 0, 0, 72.0}, {2, 0, 0, 96.0},
                                  {2, 0, 0, 96.0}, {9, 0, 0, 96.0},  {3, 0, 0, 96.0}, {1, 0, 0, 96.0}};
    for (const Question& q : questions) {
        SCOPED_TRACE(std::to_string(q.page) + " " + std::to_string(q.width) + " " + std::to_string(q.dpi));
        Handle fresh(file);
        ASSERT_EQ(fresh.status, CMXDRAW_OK);
        cmxdraw_file_info asked = CMXDRAW_INIT(cmxdraw_file_info), once = CMXDRAW_INIT(cmxdraw_file_info);
        ASSERT_EQ(cmxdraw_get_file_info(h.h, q.page, q.width, q.height, q.dpi, &asked), CMXDRAW_OK);
        ASSERT_EQ(cmxdraw_get_file_info(fresh.h, q.page, q.width, q.height, q.dpi, &once), CMXDRAW_OK);
        EXPECT_EQ(asked.format, once.format);
        EXPECT_EQ(asked.page, once.page);
        EXPECT_EQ(asked.pages, once.pages);
        EXPECT_EQ(asked.width, once.width);
        EXPECT_EQ(asked.height, once.height);
        EXPECT_EQ(asked.bits_per_pixel, once.bits_per_pixel);
        EXPECT_EQ(asked.image_bytes, once.image_bytes);
    }
}

// ---- items streamed at the open ------------------------------------------------

struct Taken {
    std::vector<std::string> items;
    int stopAt = 0;  // the call (from 1) that answers stop; 0: none
    int calls = 0;
};

int takeItem(void* closure, const cmxdraw_item_record* item) {
    auto* taken = static_cast<Taken*>(closure);
    ++taken->calls;
    taken->items.push_back(summarizeRecord(*item));
    return taken->calls == taken->stopAt ? 1 : 0;
}

cmxdraw_open_options streamingOptions(int page, Taken& taken) {
    cmxdraw_open_options o;
    cmxdraw_open_options_init(&o);
    o.page = page;
    o.items = &takeItem;
    o.items_closure = &taken;
    return o;
}

// A streamed open gives the items, result and layers the page drawn into the
// handle holds, in one load; what needs the items afterwards draws again.
TEST(CmxdrawStreaming, TheOpenGivesThePagesItemsAsTheHandleWouldHoldThem) {
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    for (const char* name : kSampleNames) cases.push_back({name, readBytes(kSamples + "/" + name + ".cmx")});
    cases.push_back({"missing table", drawingWithAMissingTable()});
    cases.push_back({"failing part way, tagged", drawingFailingPartWay(Layout::Tagged)});
    cases.push_back({"failing part way, fixed", drawingFailingPartWay(Layout::Fixed)});
    cases.push_back({"crowded", crowdedDrawing(600)});
    for (const Case& c : cases) {
        const std::string path = writeTempFile(c.bytes, "streamed.cmx");
        for (int page : {1, 2, 3, 4}) {
            for (bool fromMemory : {false, true}) {
                SCOPED_TRACE(c.name + " page " + std::to_string(page) + (fromMemory ? " from memory" : ""));
                Handle kept(c.bytes);
                ASSERT_EQ(kept.status, CMXDRAW_OK);
                KeptPage model(c.bytes, page);
                int32_t result = model.result;
                std::vector<std::string> items;
                if (result >= 1) {
                    items = keptRecords(kept.h, page);
                } else {
                    // Each failing page here refers to a table placed past
                    // the end of a file that is whole: corrupt, not cut short.
                    ASSERT_EQ(result, CMX_ERR_SHORT_READ);
                    cmxdraw_options o = optionsFor(page, 0, 0);
                    cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
                    ASSERT_EQ(cmxdraw_get_picture_size(kept.h, &o, &size), CMXDRAW_ECORRUPT);
                }
                std::vector<std::string> layers = layerNames(kept.h, page);

                Taken taken;
                cmxdraw_open_options open = streamingOptions(page, taken);
                cmxdraw_handle* h = nullptr;
                int status = fromMemory ? cmxdraw_open_memory_with(c.bytes.data(), c.bytes.size(), &open, &h, nullptr)
                                        : cmxdraw_open_file_with(path.c_str(), &open, &h, nullptr);
                ASSERT_EQ(status, CMXDRAW_OK);
                std::unique_ptr<cmxdraw_handle, void (*)(cmxdraw_handle*)> owned(h, cmxdraw_close);
                EXPECT_EQ(open.page_result, result);
                EXPECT_EQ(size_t(taken.calls), model.handle.drawing().items.size());
                if (result >= 1) {
                    EXPECT_EQ(taken.items, items);
                }
                EXPECT_EQ(layerNames(h, page), layers);

                // The open's answers for a page it drew are told again
                // without a load.
                cmxdraw_file_info again = CMXDRAW_INIT(cmxdraw_file_info), fresh = CMXDRAW_INIT(cmxdraw_file_info);
                int told = cmxdraw_get_file_info(kept.h, page, 0, 0, 96.0, &fresh);
                if (told == CMXDRAW_OK) kernelFailAllocation(1);
                status = cmxdraw_get_file_info(h, page, 0, 0, 96.0, &again);
                kernelFailAllocation(0);
                EXPECT_EQ(status, told);
                EXPECT_EQ(std::memcmp(&again, &fresh, sizeof again), 0);

                // The page drawn again holds its items.
                if (result >= 1) {
                    EXPECT_EQ(keptRecords(h, page), taken.items);
                }
            }
        }
    }
    EXPECT_EQ(kernelLiveBlocks(), 0);
}

TEST(CmxdrawStreaming, ATakerThatSaysStopIsNotCalledAgain) {
    const std::vector<uint8_t> bytes = crowdedDrawing(50);
    for (int stopAt : {1, 3, 50}) {
        SCOPED_TRACE(stopAt);
        Taken taken;
        taken.stopAt = stopAt;
        cmxdraw_open_options open = streamingOptions(1, taken);
        cmxdraw_handle* h = nullptr;
        ASSERT_EQ(cmxdraw_open_memory_with(bytes.data(), bytes.size(), &open, &h, nullptr), CMXDRAW_OK);
        cmxdraw_close(h);
        EXPECT_EQ(taken.calls, stopAt);
        // The last item is stopped only when the page is over.
        if (stopAt < 50) {
            EXPECT_LT(open.page_result, 1);
        }
    }
    EXPECT_EQ(kernelLiveBlocks(), 0);
}

// The module goes on past an ellipse the toolkit refused, so a stop handed
// on by an ellipse's add left the module answering success: the rich page
// ends in ellipses, and a stop at any of its items must still say so.
TEST(CmxdrawStreaming, APageStoppedAtAnyItemIsNeverToldWhole) {
    for (const Format& f : allFormats()) {
        const std::vector<uint8_t> bytes = richFile(f.layout, f.order);
        Taken all;
        cmxdraw_open_options open = streamingOptions(1, all);
        cmxdraw_handle* h = nullptr;
        ASSERT_EQ(cmxdraw_open_memory_with(bytes.data(), bytes.size(), &open, &h, nullptr), CMXDRAW_OK) << f.name;
        cmxdraw_close(h);
        ASSERT_EQ(open.page_result, 1) << f.name;
        ASSERT_GE(all.calls, 3) << f.name;
        for (int stopAt = 1; stopAt <= all.calls; ++stopAt) {
            SCOPED_TRACE(std::string(f.name) + " stop at " + std::to_string(stopAt));
            Taken taken;
            taken.stopAt = stopAt;
            open = streamingOptions(1, taken);
            ASSERT_EQ(cmxdraw_open_memory_with(bytes.data(), bytes.size(), &open, &h, nullptr), CMXDRAW_OK);
            cmxdraw_close(h);
            EXPECT_EQ(taken.calls, stopAt);
            EXPECT_LT(open.page_result, 1);
        }
    }
    EXPECT_EQ(kernelLiveBlocks(), 0);
}

TEST(CmxdrawStreaming, OpenOptionsOfAnUnknownSizeOrPageAreRefused) {
    const std::string path = kSamples + "/rectangle.cmx";
    cmxdraw_handle* h = nullptr;
    Taken taken;
    cmxdraw_open_options open = streamingOptions(1, taken);
    cmxdraw_error error = CMXDRAW_INIT(cmxdraw_error);
    open.size = sizeof open - 8;
    EXPECT_EQ(cmxdraw_open_file_with(path.c_str(), &open, &h, &error), CMXDRAW_EINVAL);
    EXPECT_EQ(std::string(error.message),
              "cmxdraw_open_options.size " + std::to_string(sizeof open - 8) + " is not a size this library knows");
    open = streamingOptions(-1, taken);
    EXPECT_EQ(cmxdraw_open_file_with(path.c_str(), &open, &h, &error), CMXDRAW_EINVAL);
    open = streamingOptions(1, taken);
    EXPECT_EQ(cmxdraw_open_file_with(nullptr, &open, &h, &error), CMXDRAW_EINVAL);
    EXPECT_EQ(cmxdraw_open_memory_with(nullptr, 10, &open, &h, &error), CMXDRAW_EINVAL);
    EXPECT_EQ(cmxdraw_open_memory_with(path.data(), 10, &open, nullptr, &error), CMXDRAW_EINVAL);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(taken.calls, 0);
}

// Every reason an open fails, from a file and from memory: its status, the
// sentence, where the fault is and the file's size, errno for the system's.
TEST(CmxdrawFailures, AnOpenThatFailsSaysWhyInItsErrorRecord) {
    std::vector<uint8_t> good = readBytes(kSamples + "/overlap_mixed.cmx");
    const int64_t size = int64_t(good.size());
    std::vector<uint8_t> otherRiff = good;
    std::memcpy(&otherRiff[8], "WAVE", 4);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int status;
        std::string message;
        int64_t offset;
    };
    const Case cases[] = {
        {"not RIFF", std::vector<uint8_t>(400, 'x'), CMXDRAW_ENOTCMX, "not a CMX file: not a RIFF file", 0},
        {"three bytes", {'R', 'I', 'F'}, CMXDRAW_ENOTCMX, "not a CMX file: not a RIFF file", 0},
        {"other RIFF", otherRiff, CMXDRAW_ENOTCMX, "not a CMX file: a RIFF file of form WAVE, not CMX1", 8},
        {"RIFF cut before its form",
         {'R', 'I', 'F', 'F', 1, 0, 0, 0, 'C'},
         CMXDRAW_ESHORT,
         "cut short at byte 9 of 12",
         9},
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 100), CMXDRAW_ESHORT,
         "cut short at byte 100 of " + std::to_string(size), 100},
        {"cut in the middle", std::vector<uint8_t>(good.begin(), good.begin() + ptrdiff_t(good.size() / 2)),
         CMXDRAW_ESHORT,
         "cut short at byte " + std::to_string(good.size() / 2) + " of " + std::to_string(size) +
             " (the master index at byte 996 runs past the end)",
         int64_t(good.size() / 2)},
        {"empty", {}, CMXDRAW_ENOTCMX, "not a CMX file: the file is empty", 0},
    };
    for (const Case& c : cases) {
        for (bool fromFile : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromFile ? " from a file" : " from memory"));
            Handle h = fromFile ? Handle(writeTempFile(c.bytes, "broken.cmx")) : Handle(c.bytes);
            EXPECT_EQ(h.status, c.status);
            EXPECT_EQ(h.h, nullptr);
            EXPECT_EQ(h.error.status, c.status);
            EXPECT_EQ(std::string(h.error.message), c.message);
            EXPECT_EQ(h.error.offset, c.offset);
            EXPECT_EQ(h.error.file_size, int64_t(c.bytes.size()));
            EXPECT_EQ(h.error.errno_value, 0);
        }
    }
    struct PathCase {
        const char* name;
        std::string path;
        std::string message;
        int errnoValue;
    };
    const PathCase paths[] = {
        {"missing", std::string(CMX_TEST_OUTPUT_DIR) + "/no-such-drawing.cmx", "No such file or directory", ENOENT},
        {"a folder", std::string(CMX_TEST_OUTPUT_DIR), "a folder, not a file", EISDIR},
        {"a device", "/dev/null", "not a regular file", 0},
        {"empty name", "", "the file name is empty", ENOENT},
    };
    for (const PathCase& c : paths) {
        SCOPED_TRACE(c.name);
        Handle h(c.path);
        EXPECT_EQ(h.status, CMXDRAW_EOPEN);
        EXPECT_EQ(std::string(h.error.message), c.message);
        EXPECT_EQ(h.error.errno_value, c.errnoValue);
    }
    // A record of a size the library does not know is never written.
    cmxdraw_error odd = CMXDRAW_INIT(cmxdraw_error);
    odd.size = 12;
    cmxdraw_handle* none = nullptr;
    EXPECT_EQ(cmxdraw_open_memory(good.data(), good.size(), &none, &odd), CMXDRAW_EINVAL);
    EXPECT_EQ(odd.status, 0);
    EXPECT_EQ(none, nullptr);
    // Success clears the record.
    Handle fine(good);
    EXPECT_EQ(fine.error.status, CMXDRAW_OK);
    EXPECT_STREQ(fine.error.message, "");
}

// cmxdraw_get_file_info answers for the page the handle holds at any size
// without drawing it again, and says what fltInfo itself says at that size.
TEST(CmxdrawFileInfo, ThePageDrawnAnswersForEverySizeAsTheModuleDoes) {
    const std::vector<uint8_t> bytes = readBytes(kSamples + "/pages_3_layers.cmx");
    struct Case {
        int page, width, height;
        double dpi;
    };
    const Case cases[] = {{1, 0, 0, 96.0}, {2, 100, 50, 96.0}, {2, 101, 50, 300.0},
                          {3, 0, 7, 72.0}, {7, 32767, 3, 1.0}, {1, 1, 0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + ": " + std::to_string(c.width) + " x " + std::to_string(c.height));
        InfoCall call;
        call.page = c.page;
        call.width = c.width;
        call.height = c.height;
        call.query = int32_t(c.dpi);
        InfoOutcome module = runInfo(bytes, call);
        ASSERT_EQ(module.result, CMX_DONE);

        cmxdraw_open_options open;
        cmxdraw_open_options_init(&open);
        open.page = c.page;
        cmxdraw_handle* h = nullptr;
        ASSERT_EQ(cmxdraw_open_memory_with(bytes.data(), bytes.size(), &open, &h, nullptr), CMXDRAW_OK);
        std::unique_ptr<cmxdraw_handle, void (*)(cmxdraw_handle*)> owned(h, cmxdraw_close);
        cmxdraw_file_info info = CMXDRAW_INIT(cmxdraw_file_info);
        // Any block asked for from here on is refused: a page drawn again fails.
        kernelFailAllocation(1);
        int status = cmxdraw_get_file_info(h, c.page, c.width, c.height, c.dpi, &info);
        kernelFailAllocation(0);
        ASSERT_EQ(status, CMXDRAW_OK);
        EXPECT_EQ(info.format, module.fileInfo.i32(CMX_FI_FORMAT));
        EXPECT_EQ(info.page, module.fileInfo.i32(CMX_FI_PAGE));
        EXPECT_EQ(info.pages, module.fileInfo.i32(CMX_FI_PAGES));
        EXPECT_EQ(info.width, module.fileInfo.i32(CMX_FI_WIDTH));
        EXPECT_EQ(info.height, module.fileInfo.i32(CMX_FI_HEIGHT));
        EXPECT_EQ(info.bits_per_pixel, module.fileInfo.i32(CMX_FI_BITS));
        EXPECT_EQ(info.image_bytes, module.fileInfo.u32(CMX_FI_IMAGE_BYTES));
    }
}

TEST(CmxdrawFailures, APageThatCannotBeDrawnFailsWhereItIsNeeded) {
    Handle h(drawingWithAMissingTable());
    ASSERT_EQ(h.status, CMXDRAW_OK) << "its pages are counted";
    int pages = 0;
    ASSERT_EQ(cmxdraw_get_page_count(h.h, &pages), CMXDRAW_OK);
    EXPECT_EQ(pages, 1);
    cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
    int status = cmxdraw_get_picture_size(h.h, nullptr, &size);
    // Its colour table is placed past the end of a file that is whole.
    EXPECT_EQ(status, CMXDRAW_ECORRUPT);
    EXPECT_STREQ(cmxdraw_get_error_message(h.h),
                 "corrupt data: the colour table is placed at byte 15728640, past the end of the file (298 bytes), "
                 "for the instruction at byte 232");
    void* data = nullptr;
    size_t bytes = 0;
    EXPECT_EQ(cmxdraw_write_memory(h.h, nullptr, CMXDRAW_PNG, &data, &bytes), status);
    EXPECT_EQ(data, nullptr);

    // The layers drawn before the failure are still there to look at.
    EXPECT_EQ(layerCount(h.h, 1), 1);
}

TEST(CmxdrawFailures, ArgumentsOutOfRangeAreRefused) {
    Handle h(kSamples + "/rectangle.cmx");
    ASSERT_EQ(h.status, CMXDRAW_OK);
    cmxdraw_handle* none = nullptr;
    EXPECT_EQ(cmxdraw_open_file(nullptr, &none, nullptr), CMXDRAW_EINVAL);
    EXPECT_EQ(cmxdraw_open_memory(nullptr, 10, &none, nullptr), CMXDRAW_EINVAL);
    int count = 0;
    EXPECT_EQ(cmxdraw_get_page_count(nullptr, &count), CMXDRAW_EINVAL);
    double w, ht;
    EXPECT_EQ(cmxdraw_get_natural_size(h.h, -1, &w, &ht), CMXDRAW_EINVAL);
    cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
    for (cmxdraw_options o :
         {optionsFor(-1, 10, 10), optionsFor(1, -1, 10), optionsFor(1, 10, CMXDRAW_MAX_STREAMED_SIDE + 1)}) {
        EXPECT_EQ(cmxdraw_get_picture_size(h.h, &o, &size), CMXDRAW_EINVAL);
    }
    cmxdraw_options o = optionsFor(1, 10, 10);
    o.dpi = -3;
    EXPECT_EQ(cmxdraw_get_picture_size(h.h, &o, &size), CMXDRAW_EINVAL);
    for (int compression : {-1, CMXDRAW_PNG_LEVEL(9) + 1, INT_MIN}) {
        o = optionsFor(1, 10, 10);
        o.png_compression = compression;
        void* data = nullptr;
        size_t bytes = 0;
        EXPECT_EQ(cmxdraw_write_memory(h.h, &o, CMXDRAW_PNG, &data, &bytes), CMXDRAW_EINVAL) << compression;
        EXPECT_EQ(data, nullptr);
    }
    std::vector<uint8_t> small(10 * 4 * 10);
    o = optionsFor(1, 10, 10);
    EXPECT_EQ(cmxdraw_render_pixels(h.h, &o, small.data(), 10 * 4 - 1, small.size(), CMXDRAW_RGBA8), CMXDRAW_EINVAL);
    EXPECT_EQ(cmxdraw_render_pixels(h.h, &o, small.data(), 10 * 4, small.size(), -3), CMXDRAW_EINVAL);
    EXPECT_EQ(cmxdraw_write_file(h.h, &o, 7, "x.png"), CMXDRAW_EINVAL);
    EXPECT_EQ(cmxdraw_load_module("/some/other/libcmxfilter.so", nullptr, 0), CMXDRAW_EINVAL)
        << "a module is loaded already";
    EXPECT_EQ(cmxdraw_load_module(nullptr, nullptr, 0), CMXDRAW_OK);
}

TEST(CmxdrawFailures, AnOutputThatCannotBeWrittenIsSaidWithItsName) {
    Handle h(kSamples + "/rectangle.cmx");
    ASSERT_EQ(h.status, CMXDRAW_OK);
    std::string path = std::string(CMX_TEST_OUTPUT_DIR) + "/no-such-folder/out.png";
    EXPECT_EQ(cmxdraw_write_file(h.h, nullptr, CMXDRAW_PNG, path.c_str()), CMXDRAW_EWRITE);
    EXPECT_EQ(std::string(cmxdraw_get_error_message(h.h)), "cannot write " + path + ": No such file or directory");
}

// The drawing's own file is never written over, by its name or through links.
TEST(CmxdrawFailures, TheDrawingsOwnFileIsNeverAnOutput) {
    std::vector<uint8_t> bytes = readBytes(kSamples + "/rectangle.cmx");
    std::string path = writeTempFile(bytes, "own.cmx");
    // The symbolic link leads back to the name, but a hard link is a second name of equal
    // standing. It is caught only if the files themselves are compared and not their paths.
    std::string link = path + ".png", hard = path + ".hard.png";
    // Links left by an earlier run would make the create calls throw. Removing a symbolic link
    // takes away the link and not the file it points to.
    std::filesystem::remove(link);
    std::filesystem::remove(hard);
    std::filesystem::create_symlink(path, link);
    std::filesystem::create_hard_link(path, hard);
    Handle h(path);
    ASSERT_EQ(h.status, CMXDRAW_OK);
    for (const std::string& output : {path, link, hard}) {
        EXPECT_EQ(cmxdraw_write_file(h.h, nullptr, CMXDRAW_PNG, output.c_str()), CMXDRAW_EWRITE) << output;
        EXPECT_NE(std::string(cmxdraw_get_error_message(h.h)).find("nothing was written"), std::string::npos);
    }
    EXPECT_EQ(readBytes(path), bytes);
    // The link itself must survive too: output that replaces a name by a new file would leave the
    // drawing's bytes intact and still destroy the link.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

// A link another user left in a shared folder (sticky, everyone may write)
// is not followed, whoever writes; the user's own link there is. (The table
// of such links is in the output fault tests; this is the library's call.)
TEST(CmxdrawFailures, AnotherUsersLinkInASharedFolderIsNotFollowed) {
    namespace fs = std::filesystem;
    if (geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
    Handle h(kSamples + "/rectangle.cmx");
    ASSERT_EQ(h.status, CMXDRAW_OK);
    fs::path folder = fs::path(CMX_TEST_OUTPUT_DIR) / "cmxdraw-shared";
    fs::remove_all(folder);
    fs::create_directories(folder / "shared");
    fs::create_directories(folder / "private");
    fs::permissions(folder / "shared", fs::perms(01777));
    const std::string kept = "what must stay\n";
    std::ofstream(folder / "private" / "victim.png") << kept;
    fs::create_symlink(folder / "private" / "victim.png", folder / "shared" / "theirs.png");
    ASSERT_EQ(lchown((folder / "shared" / "theirs.png").c_str(), 65533, 65533), 0);
    fs::create_symlink(folder / "private" / "mine.png", folder / "shared" / "mine.png");

    std::string theirs = (folder / "shared" / "theirs.png").string();
    EXPECT_EQ(cmxdraw_write_file(h.h, nullptr, CMXDRAW_PNG, theirs.c_str()), CMXDRAW_EWRITE);
    EXPECT_NE(std::string(cmxdraw_get_error_message(h.h)).find("is a link in the shared folder"), std::string::npos)
        << cmxdraw_get_error_message(h.h);
    std::ifstream in(folder / "private" / "victim.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kept);

    std::string mine = (folder / "shared" / "mine.png").string();
    EXPECT_EQ(cmxdraw_write_file(h.h, nullptr, CMXDRAW_PNG, mine.c_str()), CMXDRAW_OK)
        << cmxdraw_get_error_message(h.h);
    EXPECT_TRUE(fs::is_regular_file(folder / "private" / "mine.png"));
    EXPECT_TRUE(fs::is_symlink(folder / "shared" / "mine.png"));
}

TEST(CmxdrawFailures, ACairoContextInErrorIsNotPaintedOn) {
    Handle h(kSamples + "/rectangle.cmx");
    ASSERT_EQ(h.status, CMXDRAW_OK);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
    cairo_t* cr = cairo_create(surface);
    cairo_restore(cr);  // a restore without a save puts the context in error
    // A Cairo error stays with its context and later drawing calls do nothing, so an answer of
    // success would hide that no pixel was painted. The context still has to be destroyed as
    // usual.
    EXPECT_EQ(cmxdraw_render_cairo(h.h, 1, cr, 0, 0, 10, 10), CMXDRAW_ECAIRO);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

TEST(CmxdrawFailures, EveryStatusHasItsOwnWords) {
    const int statuses[] = {CMXDRAW_OK,        CMXDRAW_ENOMEM,   CMXDRAW_ESHORT,     CMXDRAW_EFORMAT,
                            CMXDRAW_ENOHANDLE, CMXDRAW_EOPEN,    CMXDRAW_EINVAL,     CMXDRAW_EMODULE,
                            CMXDRAW_ESIZE,     CMXDRAW_ECAIRO,   CMXDRAW_EWRITE,     CMXDRAW_EINTERNAL,
                            CMXDRAW_ENOTCMX,   CMXDRAW_ECORRUPT, CMXDRAW_ECANCELLED, CMXDRAW_EVERSION};
    std::set<std::string> words;
    for (int s : statuses) {
        ASSERT_NE(cmxdraw_strerror(s), nullptr);
        words.insert(cmxdraw_strerror(s));
    }
    EXPECT_EQ(words.size(), std::size(statuses));
    EXPECT_STREQ(cmxdraw_strerror(-42), "toolkit error");
    EXPECT_STREQ(cmxdraw_version(), CMXDRAW_VERSION_STRING);
}

// Scarce memory: with the 1st, 2nd, 3rd ... kernel allocation refused, a
// drawing opened and rendered either fails or shows the whole picture, and
// leaves no block behind.
TEST(CmxdrawFailures, RefusedAllocationsFailCleanly) {
    std::vector<uint8_t> bytes = readBytes(kSamples + "/groups_nested.cmx");
    cmxdraw_options o = optionsFor(1, 64, 0);
    Pixels reference;
    {
        Handle h(bytes);
        ASSERT_EQ(h.status, CMXDRAW_OK);
        reference = renderedRgba(h.h, o);
    }
    int failed = 0;
    for (int32_t n = 1;; ++n) {
        ASSERT_LT(n, 20000);
        kernelFailAllocation(n);
        Pixels got;
        int status;
        {
            Handle h(bytes);
            status = h.status;
            if (status == CMXDRAW_OK) {
                cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
                status = cmxdraw_get_picture_size(h.h, &o, &size);
                if (status == CMXDRAW_OK) {
                    std::vector<uint8_t> pixels(size_t(size.width) * size_t(size.height) * 4);
                    status = cmxdraw_render_pixels(h.h, &o, pixels.data(), size_t(size.width) * 4, pixels.size(),
                                                   CMXDRAW_RGBA8);
                    got = {size.width, size.height, pixels};
                }
            }
        }
        bool came = refusalCame(n);
        EXPECT_EQ(kernelLiveBlocks(), 0) << "refused allocation " << n;
        if (status == CMXDRAW_OK) {
            EXPECT_TRUE(got == reference) << "refused allocation " << n;
        } else {
            ++failed;
            EXPECT_LT(status, 0);
        }
        if (!came) break;
    }
    EXPECT_GT(failed, 0);
}

// ---- memory ---------------------------------------------------------------

// Resident memory of the process, in bytes.
long residentBytes() {
    // The first two numbers of statm are the total and the resident size, counted in pages: 2000
    // resident pages of 4096 bytes are 8192000 bytes. Where the file cannot be read, both stay 0.
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// A thousand drawings opened, rendered, written and closed give back all they
// took: no kernel block is left, and the process does not grow. (The
// sanitizers keep freed memory for a while, so there only the blocks count.)
TEST(CmxdrawMemory, AThousandCyclesLeaveNothingBehind) {
    const std::vector<uint8_t> bytes = readBytes(kSamples + "/overlap_mixed.cmx");
    const std::string path = kSamples + "/groups_nested.cmx";
    auto cycle = [&](int i) {
        Handle h = i % 2 ? Handle(bytes) : Handle(path);
        ASSERT_EQ(h.status, CMXDRAW_OK);
        cmxdraw_options o = optionsFor(1, 96, 0, i % 3 ? 0 : 0xFFFFFFFFu);
        o.bitmap_path = i % 5 == 0;
        cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
        ASSERT_EQ(cmxdraw_get_picture_size(h.h, &o, &size), CMXDRAW_OK);
        std::vector<uint8_t> pixels(size_t(size.width) * size_t(size.height) * 4);
        ASSERT_EQ(cmxdraw_render_pixels(h.h, &o, pixels.data(), size_t(size.width) * 4, pixels.size(), CMXDRAW_RGBA8),
                  CMXDRAW_OK);
        void* data = nullptr;
        size_t length = 0;
        ASSERT_EQ(cmxdraw_write_memory(h.h, &o, CMXDRAW_PNG, &data, &length), CMXDRAW_OK);
        cmxdraw_free(data);
        int layers = 0;
        ASSERT_EQ(cmxdraw_get_layer_count(h.h, 1, &layers), CMXDRAW_OK);
    };
    // Caches of fonts and of Cairo fill up in the first rounds.
    for (int i = 0; i < 50; ++i) cycle(i);
    ASSERT_EQ(kernelLiveBlocks(), 0);
    long before = residentBytes();
    for (int i = 0; i < 1000; ++i) {
        cycle(i);
        ASSERT_EQ(kernelLiveBlocks(), 0) << "cycle " << i;
    }
    long grown = residentBytes() - before;
    if (!kSanitized) {
        // A kilobyte kept per cycle would show as a megabyte.
        EXPECT_LT(grown, 1024 * 1024) << "resident memory grew by " << grown << " bytes";
    }
}

// ---- threads --------------------------------------------------------------

// Handles on several threads at once draw exactly what one thread draws, on
// both paths.
TEST(CmxdrawThreads, HandlesOnSeveralThreadsDrawWhatOneDraws) {
    const size_t samples = std::size(kSampleNames);
    auto options = [](int bitmapPath) {
        cmxdraw_options o = optionsFor(1, 70, 0);
        o.bitmap_path = bitmapPath;
        return o;
    };
    // Indexed by bitmap_path and then by sample. It is filled on this thread before the others
    // start, and they only read it.
    std::vector<Pixels> expected[2];
    for (const char* name : kSampleNames) {
        Handle h(kSamples + "/" + name + ".cmx");
        ASSERT_EQ(h.status, CMXDRAW_OK);
        for (int path = 0; path < 2; ++path) expected[path].push_back(renderedRgba(h.h, options(path)));
    }
    constexpr int kThreads = 4;
    // Each thread counts in its own element, so no lock is needed. The counts are read after the
    // joins.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // rest is captured by reference and outlives the threads, which are joined in this
        // function.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round) {
                for (size_t i = 0; i < samples; ++i) {
                    // Shifts the starting sample by the thread's number and wraps around: thread 1
                    // begins with sample 1 and ends with (7 + 1) % 8 = 0. The threads thus tend to
                    // work on different drawings at the same moment.
                    size_t sample = (i + size_t(t)) % samples;
                    // In the same round, even and odd threads take different paths, so the two run
                    // side by side. Over four rounds a thread draws each sample twice on each
                    // path.
                    int path = (round + t) % 2;
                    Handle h(kSamples + "/" + kSampleNames[sample] + ".cmx");
                    if (h.status != CMXDRAW_OK || !(renderedRgba(h.h, options(path)) == expected[path][sample]))
                        ++wrong[size_t(t)];
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
}

// A picture is painted in bands on the threads the process allows: its
// pixels and its PNG are the same bytes on one thread as on several, and
// the PNG shows what the pixels show, at sizes of many bands too.
TEST(CmxdrawThreads, APictureIsTheSameBytesOnAnyNumberOfThreads) {
    struct Ground {
        uint32_t background;
        int width;
    };
    const Ground grounds[] = {{0u, 1000}, {0xFFFFFFFFu, 1000}, {0x80336699u, 600}, {0xFF000000u, 1600}};
    auto png = [](cmxdraw_handle* h, const cmxdraw_options& o) {
        void* data = nullptr;
        size_t size = 0;
        EXPECT_EQ(cmxdraw_write_memory(h, &o, CMXDRAW_PNG, &data, &size), CMXDRAW_OK);
        std::string bytes(static_cast<const char*>(data), size);
        cmxdraw_free(data);
        return bytes;
    };
    for (const char* name : kSampleNames) {
        Handle h(kSamples + "/" + name + ".cmx");
        ASSERT_EQ(h.status, CMXDRAW_OK);
        for (const Ground& ground : grounds) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(ground.width) + " px on " +
                         std::to_string(ground.background));
            cmxdraw_options o = optionsFor(1, ground.width, 0, ground.background);
            ASSERT_EQ(cmxdraw_set_max_threads(1), CMXDRAW_OK);
            const Pixels pixels = renderedRgba(h.h, o);
            const std::string file = png(h.h, o);
            EXPECT_TRUE(decodePng(file.data(), file.size()) == pixels) << "the PNG shows the pixels";
            for (int threads : {2, 15}) {
                ASSERT_EQ(cmxdraw_set_max_threads(threads), CMXDRAW_OK);
                EXPECT_TRUE(renderedRgba(h.h, o) == pixels) << threads << " threads";
                EXPECT_TRUE(png(h.h, o) == file) << threads << " threads";
            }
        }
    }
    ASSERT_EQ(cmxdraw_set_max_threads(0), CMXDRAW_OK);
}

// A host may change the limit at any time from any thread: pictures made
// while another thread turns it between one thread and fifteen keep to the
// threads they were made for, and are the same bytes as on one thread.
TEST(CmxdrawThreads, ALimitChangedWhilePicturesAreMadeLeavesThemAsTheyWere) {
    Handle h(kSamples + "/overlap_mixed.cmx");
    ASSERT_EQ(h.status, CMXDRAW_OK);
    const cmxdraw_options o = optionsFor(1, 1200, 0, 0xFFFFFFFFu);
    ASSERT_EQ(cmxdraw_set_max_threads(1), CMXDRAW_OK);
    void* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(cmxdraw_write_memory(h.h, &o, CMXDRAW_PNG, &data, &size), CMXDRAW_OK);
    const std::string one(static_cast<const char*>(data), size);
    cmxdraw_free(data);
    std::atomic<bool> done{false};
    std::thread turner([&done] {
        for (int n = 0; !done.load(); ++n) cmxdraw_set_max_threads(n % 2 == 0 ? 15 : 1);
    });
    int different = 0;
    for (int i = 0; i < 150; ++i) {
        data = nullptr;
        if (cmxdraw_write_memory(h.h, &o, CMXDRAW_PNG, &data, &size) != CMXDRAW_OK ||
            std::string(static_cast<const char*>(data), size) != one)
            ++different;
        cmxdraw_free(data);
    }
    done = true;
    turner.join();
    EXPECT_EQ(different, 0);
    ASSERT_EQ(cmxdraw_set_max_threads(0), CMXDRAW_OK);
}

}  // namespace

// ---- colours given in CMYK -------------------------------------------------

namespace {

// Filled squares, 20 pt each and 30 pt apart, without outlines: one per
// colour, CMYK (model 2) or CMY (model 4) percentages.
std::vector<uint8_t> squaresOf(const std::vector<cmxtest::ColourRecord>& colours) {
    using namespace cmxtest;
    CmxWriter w(Layout::Fixed, ByteOrder::Little);
    w.addTable(21, "rclr", colourTable(w, colours));
    Bytes page = w.bytes();
    for (size_t i = 0; i < colours.size(); ++i) {
        Bytes data = w.bytes();
        data.u8(1).u16(1).u16(uint16_t(i + 1)).u16(0).i16(int16_t(15 + 30 * i)).i16(15).i16(20).i16(20).zeros(3);
        page.append(w.instruction(68, data));
    }
    w.addPage(page);
    return w.build();
}

struct Rgb8 {
    int r, g, b;
};

// LittleCMS's own answer for the default CMYK profile: 8-bit CMYK in,
// perceptual, no black-point compensation.
Rgb8 littleCmsAnswer(const std::vector<uint8_t>& percent) {
    cmsHPROFILE cmyk = cmsOpenProfileFromFile(kDefaultCmykProfile, "r");
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(cmyk, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    uint8_t in[4] = {0, 0, 0, 0}, out[3] = {0, 0, 0};
    for (size_t i = 0; i < percent.size() && i < 4; ++i) in[i] = uint8_t(std::lround(percent[i] * 2.55));
    cmsDoTransform(t, in, out, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(cmyk);
    cmsCloseProfile(srgb);
    return {out[0], out[1], out[2]};
}

// The colours of the squares' centres in a PNG at 72 dpi (a point a pixel).
std::vector<Rgb8> squareColours(const Pixels& p, size_t count) {
    std::vector<Rgb8> out;
    for (size_t i = 0; i < count; ++i) {
        size_t at = (size_t(10) * size_t(p.width) + 10 + 30 * i) * 4;
        out.push_back({p.rgba[at], p.rgba[at + 1], p.rgba[at + 2]});
    }
    return out;
}

// The fill colours of an SVG's shapes, in order.
std::vector<Rgb8> svgFills(const std::string& svg) {
    std::vector<Rgb8> out;
    for (size_t at = svg.find(" fill=\"#"); at != std::string::npos; at = svg.find(" fill=\"#", at + 1)) {
        unsigned value = unsigned(std::stoul(svg.substr(at + 8, 6), nullptr, 16));
        out.push_back({int(value >> 16), int((value >> 8) & 0xFF), int(value & 0xFF)});
    }
    return out;
}

std::string written(cmxdraw_handle* h, const cmxdraw_options& o, int format) {
    void* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(cmxdraw_write_memory(h, &o, format, &data, &size), CMXDRAW_OK) << cmxdraw_get_error_message(h);
    std::string bytes(static_cast<const char*>(data), size);
    cmxdraw_free(data);
    return bytes;
}

void expectNear(const Rgb8& got, const Rgb8& want, int by, const std::string& what) {
    EXPECT_LE(std::abs(got.r - want.r), by) << what << ": red " << got.r << " against " << want.r;
    EXPECT_LE(std::abs(got.g - want.g), by) << what << ": green " << got.g << " against " << want.g;
    EXPECT_LE(std::abs(got.b - want.b), by) << what << ": blue " << got.b << " against " << want.b;
}

}  // namespace

// The corners of the CMYK cube and an orange, each converted through the
// default profile as LittleCMS converts it, within 1 per channel, alike in
// the PNG, the SVG and the PDF (drawn by poppler); with CMXDRAW_CMYK_PLAIN,
// the module's own formula, 255 - C - K per channel.
TEST(CmxdrawCmyk, ColoursAreConvertedThroughTheProfileInEveryFormat) {
    struct Case {
        uint8_t model;
        std::vector<uint8_t> values;
        Rgb8 plain;
    };
    const std::vector<Case> cases = {
        {2, {100, 0, 0, 0}, {0, 255, 255}}, {2, {0, 100, 0, 0}, {255, 0, 255}}, {2, {0, 0, 100, 0}, {255, 255, 0}},
        {2, {0, 0, 0, 100}, {0, 0, 0}},     {2, {0, 0, 0, 0}, {255, 255, 255}}, {2, {0, 60, 100, 0}, {255, 102, 0}},
        {4, {0, 100, 0}, {255, 0, 255}},
    };
    std::vector<cmxtest::ColourRecord> colours;
    for (const Case& c : cases) colours.push_back({c.model, c.values});
    Handle h(squaresOf(colours));
    ASSERT_EQ(h.status, CMXDRAW_OK);
    cmxdraw_options o = optionsFor(1, 0, 0);
    o.dpi = 72;
    std::vector<Rgb8> png = squareColours(writtenPng(h.h, o), cases.size());
    std::vector<Rgb8> svg = svgFills(written(h.h, o, CMXDRAW_SVG));
    ASSERT_EQ(svg.size(), cases.size());
    std::string pdfPath = std::string(CMX_TEST_OUTPUT_DIR) + "/cmyk.pdf";
    ASSERT_EQ(cmxdraw_write_file(h.h, &o, CMXDRAW_PDF, pdfPath.c_str()), CMXDRAW_OK);
    std::string pdfPng = std::string(CMX_TEST_OUTPUT_DIR) + "/cmyk-pdf";
    ASSERT_EQ(cmxtest::runProgram({"pdftoppm", "-png", "-r", "72", "-singlefile", pdfPath, pdfPng}).status, 0);
    std::ifstream drawn(pdfPng + ".png", std::ios::binary);
    std::string pdfBytes((std::istreambuf_iterator<char>(drawn)), std::istreambuf_iterator<char>());
    std::vector<Rgb8> pdf = squareColours(decodePng(pdfBytes.data(), pdfBytes.size()), cases.size());

    cmxdraw_options plain = o;
    plain.cmyk_mode = CMXDRAW_CMYK_PLAIN;
    std::vector<Rgb8> formula = squareColours(writtenPng(h.h, plain), cases.size());
    std::vector<Rgb8> formulaSvg = svgFills(written(h.h, plain, CMXDRAW_SVG));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> cmyk = cases[i].values;
        Rgb8 want = littleCmsAnswer(cmyk);
        expectNear(png[i], want, 1, "PNG");
        expectNear(svg[i], want, 1, "SVG");
        expectNear(pdf[i], want, 1, "PDF");
        expectNear(formula[i], cases[i].plain, 0, "plain PNG");
        expectNear(formulaSvg[i], cases[i].plain, 0, "plain SVG");
    }
    // Options without the fields set ask for the profile: they differ.
    EXPECT_NE(png[0].g, formula[0].g);
}

// A profile that cannot be used fails the picture with a sentence naming it;
// RGB colours never go through a profile.
TEST(CmxdrawCmyk, AProfileThatCannotBeUsedIsRefusedWithItsName) {
    Handle h(squaresOf({{5, {10, 20, 30}}, {2, {0, 60, 100, 0}}}));
    ASSERT_EQ(h.status, CMXDRAW_OK);
    std::string junk = std::string(CMX_TEST_OUTPUT_DIR) + "/junk.icc";
    std::ofstream(junk) << "not a profile";
    const std::string rgbProfile =
        std::string(kDefaultCmykProfile)
            .replace(std::string(kDefaultCmykProfile).rfind("default_cmyk.icc"), 16, "default_rgb.icc");
    for (const std::string& path : {std::string("/nonexistent/profile.icc"), junk, rgbProfile}) {
        SCOPED_TRACE(path);
        cmxdraw_options o = optionsFor(1, 0, 0);
        o.cmyk_profile = path.c_str();
        void* data = nullptr;
        size_t size = 0;
        EXPECT_EQ(cmxdraw_write_memory(h.h, &o, CMXDRAW_PNG, &data, &size), CMXDRAW_EINVAL);
        EXPECT_NE(std::string(cmxdraw_get_error_message(h.h)).find(path), std::string::npos)
            << cmxdraw_get_error_message(h.h);
    }
    cmxdraw_options o = optionsFor(1, 0, 0);
    o.dpi = 72;
    o.cmyk_profile = kDefaultCmykProfile;
    std::vector<Rgb8> shown = squareColours(writtenPng(h.h, o), 2);
    expectNear(shown[0], {10, 20, 30}, 0, "RGB");
    expectNear(shown[1], littleCmsAnswer({0, 60, 100, 0}), 1, "CMYK");
    o.cmyk_mode = 7;
    void* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(cmxdraw_write_memory(h.h, &o, CMXDRAW_PNG, &data, &size), CMXDRAW_EINVAL);
}

// ---- vector pages ----------------------------------------------------------

// A drawing's SVG and PDF page is its extent in points to a hundredth of a
// point, however small or large, never shrunk to the limits of a picture of
// pixels; a side asked for is pixels at the dpi.
TEST(CmxdrawPictures, VectorPagesAreTheNaturalSizeInPoints) {
    struct Case {
        int32_t width, height;  // of one unpainted rectangle, in units of 1/200 pt
        const char* svgSize;
        const char* mediaBox;
    };
    for (const Case& c :
         {Case{818, 600, "width=\"4.09pt\" height=\"3pt\"", "/MediaBox [ 0 0 4.09 3 ]"},
          Case{64000, 2000000, "width=\"320pt\" height=\"10000pt\"", "/MediaBox [ 0 0 320 10000 ]"},
          Case{2004160, 50000, "width=\"10020.8pt\" height=\"250pt\"", "/MediaBox [ 0 0 10020.8 250 ]"}}) {
        SCOPED_TRACE(c.svgSize);
        Handle h(unpaintedRectangle(c.width, c.height));
        ASSERT_EQ(h.status, CMXDRAW_OK);
        cmxdraw_options o = optionsFor(1, 0, 0);
        std::string svg = written(h.h, o, CMXDRAW_SVG);
        EXPECT_NE(svg.find(c.svgSize), std::string::npos) << svg.substr(0, 400);
        std::string pdf = written(h.h, o, CMXDRAW_PDF);
        EXPECT_NE(pdf.find(c.mediaBox), std::string::npos);
    }
}

// A zoom makes an SVG or PDF page the extent in points times the zoom, to a
// hundredth of a point and never shrunk to the raster limit, and a picture
// of pixels the natural size at the dpi times the zoom, with the limits of
// a size made from the drawing alone.
TEST(CmxdrawPictures, AZoomScalesVectorPagesInPointsAndPicturesAtTheDpi) {
    struct Case {
        int32_t width, height;  // of one unpainted rectangle, in units of 1/200 pt
        double zoom;            // 0: not given
        double dpi;
    };
    const Case cases[] = {
        {818, 600, 2.5, 96},          // 4.09 x 3 pt
        {64000, 2000000, 2.5, 96},    // 320 x 10,000 pt: 33,333 pixels high at 2.5, past the side limit
        {2004160, 50000, 2.5, 96},    // 10,020.8 x 250 pt
        {818, 600, 0.5, 300},         //
        {2000000, 2000000, 1.5, 72},  // 10,000 x 10,000 pt, beyond 64 Mi pixels at 1.5
        {818, 600, 0.0, 96},          // 0 is 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("zoom " + std::to_string(c.zoom) + " of " + std::to_string(c.width / 200.0) + " x " +
                     std::to_string(c.height / 200.0) + " pt at " + std::to_string(c.dpi) + " dpi");
        Handle h(unpaintedRectangle(c.width, c.height));
        ASSERT_EQ(h.status, CMXDRAW_OK);
        double widthPt = 0, heightPt = 0;
        ASSERT_EQ(cmxdraw_get_natural_size(h.h, 1, &widthPt, &heightPt), CMXDRAW_OK);
        const double scale = c.zoom == 0.0 ? 1.0 : c.zoom;
        cmxdraw_options o = optionsFor(1, 0, 0);
        o.dpi = c.dpi;
        o.zoom = c.zoom;
        for (int format : {CMXDRAW_SVG, CMXDRAW_PDF}) {
            auto [w, ht] = vectorPageSize(written(h.h, o, format));
            EXPECT_NEAR(w, widthPt * scale, 0.01) << format;
            EXPECT_NEAR(ht, heightPt * scale, 0.01) << format;
        }
        // Pixels: what the natural size at the zoomed resolution gives,
        // limits and notes included.
        cmxdraw_options atZoomedDpi = optionsFor(1, 0, 0);
        atZoomedDpi.dpi = c.dpi * scale;
        cmxdraw_picture_size zoomed = CMXDRAW_INIT(cmxdraw_picture_size), plain = CMXDRAW_INIT(cmxdraw_picture_size);
        ASSERT_EQ(cmxdraw_get_picture_size(h.h, &o, &zoomed), CMXDRAW_OK);
        ASSERT_EQ(cmxdraw_get_picture_size(h.h, &atZoomedDpi, &plain), CMXDRAW_OK);
        EXPECT_EQ(std::memcmp(&zoomed, &plain, sizeof zoomed), 0)
            << zoomed.width << " x " << zoomed.height << " against " << plain.width << " x " << plain.height;
        if (double(plain.width) * plain.height > 40e6) continue;  // a PNG of that size takes long to write
        const std::string png = written(h.h, o, CMXDRAW_PNG);
        ASSERT_GE(png.size(), size_t(24));
        auto header = [&](size_t at) {
            const auto* b = reinterpret_cast<const unsigned char*>(png.data()) + at;
            return int(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
        };
        EXPECT_EQ(header(16), plain.width);
        EXPECT_EQ(header(20), plain.height);
    }
}

TEST(CmxdrawPictures, AZoomThatIsNoScaleOrGoesWithASideIsRefused) {
    Handle h(unpaintedRectangle(818, 600));
    ASSERT_EQ(h.status, CMXDRAW_OK);
    struct Case {
        double zoom;
        int width, height;
    };
    const double huge = std::numeric_limits<double>::max();
    for (const Case& c : {Case{-1, 0, 0}, Case{std::nan(""), 0, 0}, Case{INFINITY, 0, 0}, Case{huge, 0, 0},
                          Case{2, 10, 0}, Case{0.5, 0, 10}}) {
        SCOPED_TRACE(std::to_string(c.zoom) + " with " + std::to_string(c.width) + " x " + std::to_string(c.height));
        cmxdraw_options o = optionsFor(1, c.width, c.height);
        o.zoom = c.zoom;
        void* data = nullptr;
        size_t size = 0;
        EXPECT_EQ(cmxdraw_write_memory(h.h, &o, CMXDRAW_SVG, &data, &size), CMXDRAW_EINVAL);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(std::string(cmxdraw_get_error_message(h.h)).rfind("cmxdraw_options.zoom ", 0), 0u)
            << cmxdraw_get_error_message(h.h);
    }
    // A zoom of 1 is the default, with a side or without.
    cmxdraw_options o = optionsFor(1, 10, 0);
    o.zoom = 1.0;
    cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
    EXPECT_EQ(cmxdraw_get_picture_size(h.h, &o, &size), CMXDRAW_OK);
    EXPECT_EQ(size.width, 10);
}

// A caller built with an earlier interface's options (ending before the
// threads and the CMYK fields, before text_to_path, or before the zoom) is
// served with the later fields at their defaults: cmxdraw_options_init
// writes nothing past its size and nothing past it is read. Any other size
// is refused.
TEST(CmxdrawSizes, OptionsOfEarlierInterfacesAreReadWithinTheirSize) {
    Handle h(kSamples + "/rectangle.cmx");
    ASSERT_EQ(h.status, CMXDRAW_OK);
    cmxdraw_options full = optionsFor(1, 120, 0);
    cmxdraw_picture_size want = CMXDRAW_INIT(cmxdraw_picture_size);
    ASSERT_EQ(cmxdraw_get_picture_size(h.h, &full, &want), CMXDRAW_OK);
    const std::string svg = written(h.h, full, CMXDRAW_SVG);
    for (size_t earlier : {offsetof(cmxdraw_options, threads), offsetof(cmxdraw_options, text_to_path),
                           offsetof(cmxdraw_options, zoom)}) {
        SCOPED_TRACE(earlier);
        // Past the caller's struct: bytes that are no sound field.
        cmxdraw_options o;
        std::memset(&o, 0xA5, sizeof o);
        o.size = earlier;
        cmxdraw_options_init(&o);
        EXPECT_EQ(o.size, earlier);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&o);
        EXPECT_EQ(std::count(bytes + earlier, bytes + sizeof o, 0xA5), std::ptrdiff_t(sizeof o - earlier));
        o.width = 120;
        cmxdraw_picture_size got = CMXDRAW_INIT(cmxdraw_picture_size);
        ASSERT_EQ(cmxdraw_get_picture_size(h.h, &o, &got), CMXDRAW_OK) << cmxdraw_get_error_message(h.h);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
        EXPECT_EQ(written(h.h, o, CMXDRAW_SVG), svg);
    }
    cmxdraw_options odd = optionsFor(1, 0, 0);
    odd.size = offsetof(cmxdraw_options, zoom) + 4;
    cmxdraw_picture_size got = CMXDRAW_INIT(cmxdraw_picture_size);
    EXPECT_EQ(cmxdraw_get_picture_size(h.h, &odd, &got), CMXDRAW_EINVAL);
    EXPECT_EQ(std::string(cmxdraw_get_error_message(h.h)),
              "cmxdraw_options.size " + std::to_string(odd.size) + " is not a size this library knows");
}

namespace {

// The pixels of `p` in the rectangle x, y, width x height.
Pixels cropped(const Pixels& p, int x, int y, int width, int height) {
    Pixels part;
    part.width = width;
    part.height = height;
    for (int row = y; row < y + height; ++row) {
        auto from = p.rgba.begin() + std::ptrdiff_t((size_t(row) * size_t(p.width) + size_t(x)) * 4);
        part.rgba.insert(part.rgba.end(), from, from + std::ptrdiff_t(size_t(width) * 4));
    }
    return part;
}

// The largest difference of a channel between two pictures of one size.
int largestDifference(const Pixels& a, const Pixels& b) {
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) return 256;
    int most = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) most = std::max(most, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    return most;
}

// The four numbers of an SVG document's viewBox.
std::vector<double> viewBoxOf(const std::string& svg) {
    size_t at = svg.find("viewBox=\"");
    if (at == std::string::npos) return {};
    std::istringstream in(svg.substr(at + 9));
    std::vector<double> box(4);
    for (double& v : box) in >> v;
    return box;
}

}  // namespace

// A margin is room on the background around the drawing, in pixels at the
// dpi: added to a size made from the drawing, taken from inside a side
// given, the same in a PNG, in the caller's pixels and (in points) on an
// SVG or PDF page.
TEST(CmxdrawPictures, AMarginSurroundsTheDrawingInEveryOutput) {
    Handle h(kSamples + "/overlap_mixed.cmx");
    ASSERT_EQ(h.status, CMXDRAW_OK);
    constexpr uint32_t kWhite = 0xFFFFFFFFu;
    const cmxdraw_options plain = optionsFor(1, 0, 0, kWhite);
    cmxdraw_picture_size natural = CMXDRAW_INIT(cmxdraw_picture_size);
    ASSERT_EQ(cmxdraw_get_picture_size(h.h, &plain, &natural), CMXDRAW_OK);
    const int w = natural.width, ht = natural.height;

    struct SizeCase {
        double margin;
        int width, height;          // asked
        int wantWidth, wantHeight;  // the picture
    };
    // One side given: the drawing gets what the margin leaves of it, and the
    // other side follows the drawing's aspect, the margin added.
    const int followed = int(std::lround(180.0 * ht / w + 20.0));
    for (const SizeCase& c :
         {SizeCase{10, 0, 0, w + 20, ht + 20}, SizeCase{12.5, 0, 0, w + 25, ht + 25},
          SizeCase{10, 200, 0, 200, followed}, SizeCase{10, 200, 90, 200, 90}, SizeCase{0, 0, 0, w, ht}}) {
        SCOPED_TRACE("margin " + std::to_string(c.margin) + " at " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        cmxdraw_options o = optionsFor(1, c.width, c.height, kWhite);
        o.margin = c.margin;
        cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
        ASSERT_EQ(cmxdraw_get_picture_size(h.h, &o, &size), CMXDRAW_OK) << cmxdraw_get_error_message(h.h);
        EXPECT_EQ(size.width, c.wantWidth);
        EXPECT_EQ(size.height, c.wantHeight);
        EXPECT_EQ(size.natural_width, w) << "the natural size is the drawing's alone";
    }

    // The drawing inside a margin of 10 is the picture without one, moved
    // by 10 pixels; the margin itself is background only.
    const Pixels without = writtenPng(h.h, plain);
    cmxdraw_options o = plain;
    o.margin = 10;
    for (const Pixels& with : {writtenPng(h.h, o), renderedRgba(h.h, o)}) {
        ASSERT_EQ(with.width, w + 20);
        ASSERT_EQ(with.height, ht + 20);
        EXPECT_LE(largestDifference(cropped(with, 10, 10, w, ht), without), 2);
        const std::vector<uint8_t> across(size_t(with.width) * 10 * 4, 255), side(10 * size_t(ht) * 4, 255);
        EXPECT_EQ(cropped(with, 0, 0, with.width, 10).rgba, across) << "top";
        EXPECT_EQ(cropped(with, 0, ht + 10, with.width, 10).rgba, across) << "bottom";
        EXPECT_EQ(cropped(with, 0, 10, 10, ht).rgba, side) << "left";
        EXPECT_EQ(cropped(with, w + 10, 10, 10, ht).rgba, side) << "right";
    }

    // A page of points grows by the margin at the dpi: 10 pixels are 7.5 pt
    // at 96 dpi, 3.75 pt at 192.
    double widthPt = 0, heightPt = 0;
    ASSERT_EQ(cmxdraw_get_natural_size(h.h, 1, &widthPt, &heightPt), CMXDRAW_OK);
    for (double dpi : {96.0, 192.0}) {
        o.dpi = dpi;
        const double around = 2 * 10 * 72.0 / dpi;
        for (int format : {CMXDRAW_SVG, CMXDRAW_PDF}) {
            SCOPED_TRACE(std::to_string(format) + " at " + std::to_string(dpi));
            auto [pw, ph] = vectorPageSize(written(h.h, o, format));
            EXPECT_NEAR(pw, widthPt + around, 0.011);
            EXPECT_NEAR(ph, heightPt + around, 0.011);
        }
    }
    // The SVG keeps the drawing where the plain page has it: its viewBox
    // grows by the margin, in the drawing's units, around the plain one.
    o.dpi = 96;
    const std::vector<double> grown = viewBoxOf(written(h.h, o, CMXDRAW_SVG));
    const std::vector<double> box = viewBoxOf(written(h.h, plain, CMXDRAW_SVG));
    ASSERT_EQ(grown.size(), 4u);
    ASSERT_EQ(box.size(), 4u);
    // (Pages are rounded to a hundredth of a point: a thousandth of a unit
    // is near enough, a margin out of place is off by whole units.)
    const double unit = box[2] / widthPt;  // viewBox units per point of the plain page
    EXPECT_NEAR(grown[0], box[0] - 7.5 * unit, 1e-3);
    EXPECT_NEAR(grown[1], box[1] - 7.5 * unit, 1e-3);
    EXPECT_NEAR(grown[2], box[2] + 15 * unit, 1e-3);
    EXPECT_NEAR(grown[3], box[3] + 15 * unit, 1e-3);
}

TEST(CmxdrawPictures, AMarginThatIsNoLengthOrLeavesNoRoomIsRefused) {
    Handle h(kSamples + "/overlap_mixed.cmx");
    ASSERT_EQ(h.status, CMXDRAW_OK);
    struct Case {
        double margin;
        int width, height, bitmapPath;
        std::string message;
    };
    const std::string range = " is out of range (0 to 1048576 pixels)";
    const std::string noRoom = "cmxdraw_options.margin 10 leaves no room for the drawing in a picture of ";
    const Case cases[] = {
        {-1, 0, 0, 0, "cmxdraw_options.margin -1" + range},
        {std::nan(""), 0, 0, 0, "cmxdraw_options.margin nan" + range},
        {INFINITY, 0, 0, 0, "cmxdraw_options.margin inf" + range},
        {2e6, 0, 0, 0, "cmxdraw_options.margin 2e+06" + range},
        {4, 0, 0, 1, "cmxdraw_options.margin is for the vector path; the bitmap path paints the whole picture"},
        {10, 20, 0, 0, noRoom + "20 x 20 pixels"},
        {10, 100, 20, 0, noRoom + "100 x 20 pixels"},
        {10, 0, 20, 0, noRoom + "20 x 20 pixels"},
        {20000, 0, 0, 0,
         "cmxdraw_options.margin 20000 leaves no room for the drawing in a picture of 32767 x 32767 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        cmxdraw_options o = optionsFor(1, c.width, c.height);
        o.margin = c.margin;
        o.bitmap_path = c.bitmapPath;
        cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
        EXPECT_EQ(cmxdraw_get_picture_size(h.h, &o, &size), CMXDRAW_EINVAL);
        EXPECT_EQ(cmxdraw_get_error_message(h.h), c.message);
        void* data = nullptr;
        size_t bytes = 0;
        EXPECT_EQ(cmxdraw_write_memory(h.h, &o, CMXDRAW_PNG, &data, &bytes), CMXDRAW_EINVAL);
        EXPECT_EQ(data, nullptr);
    }
}
