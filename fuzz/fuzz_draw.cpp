// SPDX-License-Identifier: MIT
// cmxdraw on arbitrary bytes opened from memory: every question a handle
// answers for the first page and for a page past the last (page count,
// natural size, layers and their names, picture sizes, the module's file
// information), then small pictures through both paths in both pixel
// layouts, painted onto a caller's Cairo context, and written as PNG and
// PDF. Every status must be one the library defines, what it answers must
// hold together, and a closed handle must leave the kernel's live blocks
// where they were. All of it runs again with one of the kernel's
// allocations refused (which one follows from the input), as a loaded
// machine refuses them.
#include <cairo.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_draw.h"
#include <cmxfilter/ombkernel.h>

using namespace cmxfuzz;

namespace {

constexpr int kWidth = 40;
constexpr int kHeight = 30;

// A name as UTF-8 must be valid UTF-8: no stray continuation bytes, no
// sequence cut short, no overlong forms or surrogates.
bool validUtf8(const char* text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        unsigned c = *s++;
        if (c < 0x80) continue;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : -1;
        if (more < 0 || c > 0xF4) return false;
        uint32_t code = c & (0x3Fu >> more);
        for (int i = 0; i < more; ++i) {
            if ((*s & 0xC0) != 0x80) return false;
            code = (code << 6) | (*s++ & 0x3Fu);
        }
        if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
    }
    return true;
}

// A callback that takes `room` bytes and then stops the write; each byte it
// is given must be the one a whole write gave at that place, when that is
// known.
struct Sink {
    const uint8_t* expected = nullptr;
    size_t expectedSize = 0;
    size_t room = 0;
    size_t taken = 0;
};

int takePart(void* closure, const void* data, size_t size) {
    auto* sink = static_cast<Sink*>(closure);
    if (size > sink->expectedSize - sink->taken ||
        (sink->expected && std::memcmp(data, sink->expected + sink->taken, size) != 0))
        fail("a callback given other bytes than memory", long(sink->taken), long(size));
    if (sink->taken + size > sink->room) return 1;
    sink->taken += size;
    return 0;
}

void askAbout(cmxdraw_handle* handle, int page) {
    double width = -1.0, height = -1.0;
    if (expectStatus("natural size", cmxdraw_get_natural_size(handle, page, &width, &height)) == CMXDRAW_OK) {
        if (!std::isfinite(width) || !std::isfinite(height) || width < 0.0 || height < 0.0)
            fail("natural size not a size", std::isfinite(width) ? long(width) : -1,
                 std::isfinite(height) ? long(height) : -1);
    }
    int layers = -1;
    if (expectStatus("layer count", cmxdraw_get_layer_count(handle, page, &layers)) == CMXDRAW_OK) {
        if (layers < 0) fail("layer count", layers, 0);
        for (int i = 0; i < layers; ++i) {
            const char* name = nullptr;
            if (expectStatus("layer name", cmxdraw_get_layer_name(handle, page, i, &name)) != CMXDRAW_OK) continue;
            if (!name || !validUtf8(name)) fail("layer name not UTF-8", i, layers);
        }
        const char* name = nullptr;
        if (cmxdraw_get_layer_name(handle, page, layers, &name) == CMXDRAW_OK) fail("a layer past the last", layers, 0);
    }

    // The natural size, and one side given: each within the limits.
    for (int side : {0, kWidth}) {
        cmxdraw_options options = smallPicture(page, side, 0);
        cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
        if (expectStatus("picture size", cmxdraw_get_picture_size(handle, &options, &size)) != CMXDRAW_OK) continue;
        if (size.width < 1 || size.height < 1 || size.width > CMXDRAW_MAX_SIDE || size.height > CMXDRAW_MAX_SIDE)
            fail("picture size out of the limits", size.width, size.height);
        // The width asked for, unless the height it makes was beyond the limit.
        if (side && size.width != side && !(size.flags & CMXDRAW_SIZE_LIMITED))
            fail("picture width not the one asked for", size.width, side);
        if (!side && uint64_t(size.width) * uint64_t(size.height) > (uint64_t(64) << 20))
            fail("natural picture above 64 Mi pixels", size.width, size.height);
    }

    cmxdraw_file_info info = CMXDRAW_INIT(cmxdraw_file_info);
    if (expectStatus("file info", cmxdraw_get_file_info(handle, page, kWidth, kHeight, 96.0, &info)) == CMXDRAW_OK) {
        if (info.width != kWidth || info.height != kHeight) fail("file info size", info.width, info.height);
    }
}

void render(cmxdraw_handle* handle, int page) {
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    for (int bitmapPath : {0, 1}) {
        for (int format : {CMXDRAW_ARGB32, CMXDRAW_RGBA8}) {
            cmxdraw_options options = smallPicture(page, kWidth, kHeight);
            options.bitmap_path = bitmapPath;
            options.background = bitmapPath ? 0 : 0xFF102030u;
            // Every pixel is written: a marker left anywhere is a pixel missed.
            std::fill(pixels.begin(), pixels.end(), 0x01020304u);
            int status = cmxdraw_render_pixels(handle, &options, pixels.data(), kWidth * 4, pixels.size() * sizeof pixels[0], format);
            if (expectStatus("render pixels", status) != CMXDRAW_OK) continue;
            for (size_t i = 0; i < pixels.size(); ++i)
                if (pixels[i] == 0x01020304u) fail("a pixel not written", long(i), bitmapPath);
        }
    }

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_translate(cr, 3, 2);
    cairo_matrix_t before;
    cairo_get_matrix(cr, &before);
    int status =
        expectStatus("render onto Cairo", cmxdraw_render_cairo(handle, page, cr, 1, 1, kWidth - 8, kHeight - 6));
    // The caller's context goes on working whatever the drawing holds.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) fail("the context left in error", cairo_status(cr), status);
    cairo_matrix_t after;
    cairo_get_matrix(cr, &after);
    if (std::memcmp(&before, &after, sizeof before) != 0) fail("the context's matrix not given back", status, 0);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);

    for (int format : {CMXDRAW_PNG, CMXDRAW_PDF}) {
        // Both sides given: one side alone can make a picture 32767 pixels
        // long, and the sizes are checked above without painting.
        cmxdraw_options options = smallPicture(page, kWidth, kHeight);
        void* data = nullptr;
        size_t size = 0;
        if (expectStatus("write to memory", cmxdraw_write_memory(handle, &options, format, &data, &size)) != CMXDRAW_OK)
            continue;
        if (!data || size < 8) fail("written bytes", long(size), format);
        static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        if (format == CMXDRAW_PNG && std::memcmp(data, kPng, 8) != 0) fail("not a PNG", long(size), 0);
        if (format == CMXDRAW_PDF && std::memcmp(data, "%PDF-", 5) != 0) fail("not a PDF", long(size), 0);

        // To a callback that takes only part of it: the write fails, and
        // what it was given is the start of the same bytes (a PDF carries
        // the time it was made, so only its size is known).
        Sink sink;
        sink.expected = format == CMXDRAW_PNG ? static_cast<const uint8_t*>(data) : nullptr;
        sink.expectedSize = size;
        sink.room = size / 2;
        int stopped = expectStatus("write to a callback", cmxdraw_write(handle, &options, format, takePart, &sink));
        if (stopped != CMXDRAW_EWRITE) fail("a write the callback stopped did not fail", stopped, format);
        cmxdraw_free(data);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    loadModule();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return -1;
    auto everything = [](cmxdraw_handle* handle, int page) {
        askAbout(handle, page);
        render(handle, page);
    };
    forFirstAndPastLastPage(data, size, everything);

    uint32_t refused = 2166136261u;
    for (size_t i = 0; i < size; ++i) refused = (refused ^ data[i]) * 16777619u;
    kernelFailAllocation(int32_t(1 + refused % 200));
    forFirstAndPastLastPage(data, size, everything);
    kernelFailAllocation(0);
    return 0;
}
