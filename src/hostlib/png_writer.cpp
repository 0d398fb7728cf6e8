// SPDX-License-Identifier: MIT
#include "hostlib/png_writer.h"

#include <spng.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace hostlib {

namespace {

constexpr double kMetresPerInch = 0.0254;
constexpr uint8_t kPhysUnitMetre = 1;

struct ContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

int filterChoice(PngFilter filter) {
    switch (filter) {
        case PngFilter::None:
            return SPNG_FILTER_CHOICE_NONE;
        case PngFilter::Sub:
            return SPNG_FILTER_CHOICE_SUB;
        case PngFilter::Up:
            return SPNG_FILTER_CHOICE_UP;
        case PngFilter::Average:
            return SPNG_FILTER_CHOICE_AVG;
        case PngFilter::Paeth:
            return SPNG_FILTER_CHOICE_PAETH;
        case PngFilter::Adaptive:
            return SPNG_FILTER_CHOICE_ALL;
    }
    return SPNG_FILTER_CHOICE_ALL;
}

uint32_t wordAt(const uint8_t* p) {
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// A premultiplied ARGB word with its bytes in the PNG's order (red, green,
// blue, alpha in memory), colours left as they are.
uint32_t inPngOrder(uint32_t argb) {
    if constexpr (std::endian::native == std::endian::little) {
        return std::rotr(__builtin_bswap32(argb), 8);
    } else {
        return std::rotl(argb, 8);
    }
}

const uint8_t* rowAt(const PixelRows& rows, int y) { return rows.top + std::ptrdiff_t(y) * rows.stride; }

int writeToSink(spng_ctx*, void* user, void* data, size_t length) {
    const PngSink& sink = *static_cast<const PngSink*>(user);
    return sink(static_cast<const uint8_t*>(data), length) ? 0 : SPNG_IO_ERROR;
}

bool failed(int code, const char* step, std::string& error) {
    if (code == 0) return false;
    // Memory the encoder (or zlib, whose start fails for nothing else with
    // our settings) could not get is memory that ran out, as anywhere else
    // here: thrown, so that it is told as such and not as a broken PNG.
    if (code == SPNG_EMEM || code == SPNG_EZLIB_INIT) throw std::bad_alloc();
    error = std::string("cannot write the PNG (") + step + "): " + spng_strerror(code);
    return true;
}

}  // namespace

// True when some pixel of a premultiplied ARGB picture is not opaque.
bool hasTransparency(const PixelRows& rows) {
    for (int y = 0; y < rows.height; ++y) {
        const uint8_t* row = rowAt(rows, y);
        for (int x = 0; x < rows.width; ++x) {
            if ((wordAt(row + 4 * x) >> 24) != 0xFF) return true;
        }
    }
    return false;
}

// One row as the PNG holds it: red, green, blue (and alpha) bytes.
void pngRowOf(const PixelRows& rows, const uint8_t* in, bool alpha, uint8_t* out) {
    switch (rows.layout) {
        case PixelLayout::Bgr24:
            for (int x = 0; x < rows.width; ++x, in += 3, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
            return;
        case PixelLayout::CairoRgb24:
        case PixelLayout::CairoArgb32:
            break;
    }
    if (!alpha) {
        for (int x = 0; x < rows.width; ++x, in += 4, out += 3) {
            const uint32_t p = wordAt(in);
            out[0] = uint8_t(p >> 16);
            out[1] = uint8_t(p >> 8);
            out[2] = uint8_t(p);
        }
        return;
    }
    // Alpha taken out of premultiplied colours, rounded to nearest, exactly
    // as Cairo's PNG writer does; a fully transparent pixel is all zero. An
    // opaque pixel keeps its colours (dividing by 255 what was multiplied by
    // 255). Drawings are nearly all opaque or empty pixels: those two take
    // no division and no branch between them, which makes the conversion
    // three times faster than dividing every pixel.
    for (int x = 0; x < rows.width; ++x, in += 4, out += 4) {
        const uint32_t p = wordAt(in);
        const uint32_t a = p >> 24;
        uint32_t rgba = inPngOrder(p) & (a == 0 ? 0u : ~0u);
        if (a != 0 && a != 0xFF) {
            const uint8_t bytes[4] = {uint8_t((((p >> 16) & 0xFF) * 255 + a / 2) / a),
                                      uint8_t((((p >> 8) & 0xFF) * 255 + a / 2) / a),
                                      uint8_t(((p & 0xFF) * 255 + a / 2) / a), uint8_t(a)};
            std::memcpy(&rgba, bytes, sizeof bytes);
        }
        std::memcpy(out, &rgba, sizeof rgba);
    }
}

const char* filterName(PngFilter filter) {
    switch (filter) {
        case PngFilter::None:
            return "none";
        case PngFilter::Sub:
            return "sub";
        case PngFilter::Up:
            return "up";
        case PngFilter::Average:
            return "average";
        case PngFilter::Paeth:
            return "paeth";
        case PngFilter::Adaptive:
            return "adaptive";
    }
    return "adaptive";
}

bool writePng(const PixelRows& rows, const PngOptions& options, const PngSink& sink, std::string& error) {
    if (!rows.top || rows.width <= 0 || rows.height <= 0) {
        error = "cannot write the PNG: the picture has no pixels";
        return false;
    }
    if (options.compression < kPngFastestCompression || options.compression > kPngSmallestCompression) {
        error = "cannot write the PNG: the compression level is not 0 to 9";
        return false;
    }
    const bool alpha = rows.layout == PixelLayout::CairoArgb32 && hasTransparency(rows);

    Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) {
        error = "cannot write the PNG: out of memory";
        return false;
    }
    spng_ihdr ihdr{};
    ihdr.width = uint32_t(rows.width);
    ihdr.height = uint32_t(rows.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
    if (failed(spng_set_png_stream(ctx.get(), writeToSink, const_cast<PngSink*>(&sink)), "output", error) ||
        failed(spng_set_ihdr(ctx.get(), &ihdr), "header", error) ||
        failed(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, options.compression), "level", error) ||
        failed(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, filterChoice(options.filter)), "filter", error)) {
        return false;
    }
    if (options.dpi > 0.0) {
        const double perMetre = std::round(options.dpi / kMetresPerInch);
        if (!(perMetre >= 1.0 && perMetre <= double(INT32_MAX))) {
            error = "cannot write the PNG: the resolution is out of range";
            return false;
        }
        spng_phys phys{uint32_t(perMetre), uint32_t(perMetre), kPhysUnitMetre};
        if (failed(spng_set_phys(ctx.get(), &phys), "resolution", error)) return false;
    }

    if (failed(spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE),
               "start", error)) {
        return false;
    }
    const size_t rowBytes = size_t(rows.width) * (alpha ? 4 : 3);
    std::vector<uint8_t> row(rowBytes);
    for (int y = 0; y < rows.height; ++y) {
        pngRowOf(rows, rowAt(rows, y), alpha, row.data());
        const int code = spng_encode_row(ctx.get(), row.data(), rowBytes);
        // The last row answers that the image is complete.
        if (code == SPNG_EOI && y == rows.height - 1) break;
        if (failed(code, "rows", error)) return false;
    }
    return true;
}

bool encodePng(const PixelRows& rows, const PngOptions& options, std::string& bytes, std::string& error) {
    bytes.clear();
    const PngSink append = [&bytes](const uint8_t* data, size_t size) {
        bytes.append(reinterpret_cast<const char*>(data), size);
        return true;
    };
    return writePng(rows, options, append, error);
}

bool rowsOfSurface(cairo_surface_t* surface, PixelRows& rows, std::string& error) {
    if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
        error = "cannot write the PNG: not an image surface";
        return false;
    }
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) {
        error = "cannot write the PNG: the surface is neither ARGB32 nor RGB24";
        return false;
    }
    cairo_surface_flush(surface);
    rows.top = cairo_image_surface_get_data(surface);
    rows.stride = cairo_image_surface_get_stride(surface);
    rows.width = cairo_image_surface_get_width(surface);
    rows.height = cairo_image_surface_get_height(surface);
    rows.layout = format == CAIRO_FORMAT_ARGB32 ? PixelLayout::CairoArgb32 : PixelLayout::CairoRgb24;
    return true;
}

bool encodePng(cairo_surface_t* surface, const PngOptions& options, std::string& bytes, std::string& error) {
    PixelRows rows;
    if (!rowsOfSurface(surface, rows, error)) return false;
    return encodePng(rows, options, bytes, error);
}

}  // namespace hostlib
