// SPDX-License-Identifier: MIT
// PNG files from pixels in memory, written by libspng.
//
// The writer takes Cairo image surfaces (premultiplied ARGB32 or RGB24) and
// 24-bit blue-green-red rows as a device-independent bitmap holds them. It
// writes what Cairo's own PNG writer would decode to, pixel for pixel: RGB
// for opaque pictures, RGBA with the alpha taken out of the colours exactly
// as Cairo takes it out when any pixel is not opaque. Only the compression
// differs: the level and the row filter are the caller's to choose. The
// defaults were chosen by measurement (bench/png_levels.sh,
// docs/performance.md): on drawings, large areas of one colour with
// anti-aliased edges, unfiltered rows at level 2 write files about as small as
// Cairo's (level 6, adaptive filters) in about a fifth of the time.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace hostlib {

// The row filter: one PNG filter type for every row, or the encoder's choice
// per row among all five (what most writers, Cairo's included, do).
enum class PngFilter { None, Sub, Up, Average, Paeth, Adaptive };

constexpr int kPngFastestCompression = 0;
constexpr int kPngSmallestCompression = 9;
constexpr int kPngDefaultCompression = 2;
constexpr PngFilter kPngDefaultFilter = PngFilter::None;

struct PngOptions {
    int compression = kPngDefaultCompression;  // zlib level, 0 (none) to 9 (smallest)
    PngFilter filter = kPngDefaultFilter;
    double dpi = 0.0;  // above 0: a pHYs chunk with this resolution
};

// How the pixels of a row are laid out.
enum class PixelLayout {
    CairoArgb32,  // premultiplied alpha, red, green, blue in a native-endian 32-bit word
    CairoRgb24,   // unused byte, red, green, blue in a native-endian 32-bit word
    Bgr24,        // blue, green, red bytes, three per pixel
};

// The picture to write: `width` x `height` pixels, the top row at `top`, the
// next one `stride` bytes further (negative for rows stored bottom-up).
struct PixelRows {
    const uint8_t* top = nullptr;
    std::ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
    PixelLayout layout = PixelLayout::CairoArgb32;
};

// Receives the PNG's bytes in order; answering false stops the writing.
using PngSink = std::function<bool(const uint8_t* data, size_t size)>;

// Writes the PNG to `sink`. On failure answers false with the reason in
// `error` (the sink may then have received part of a file); memory that
// cannot be had, the encoder's too, throws std::bad_alloc.
bool writePng(const PixelRows& rows, const PngOptions& options, const PngSink& sink, std::string& error);

// The PNG in memory.
bool encodePng(const PixelRows& rows, const PngOptions& options, std::string& bytes, std::string& error);

// The rows of a Cairo image surface in CAIRO_FORMAT_ARGB32 or RGB24, flushed.
bool rowsOfSurface(cairo_surface_t* surface, PixelRows& rows, std::string& error);

// The PNG of a Cairo image surface, in memory.
bool encodePng(cairo_surface_t* surface, const PngOptions& options, std::string& bytes, std::string& error);

// True when some pixel of a premultiplied ARGB picture is not opaque.
bool hasTransparency(const PixelRows& rows);

// One row of `rows` (its layout and width) as the PNG holds it, without the
// filter byte: red, green, blue (and alpha) bytes, the alpha taken out of
// premultiplied colours as Cairo's writer takes it out.
void pngRowOf(const PixelRows& rows, const uint8_t* in, bool alpha, uint8_t* out);

// "none", "sub", "up", "average", "paeth", "adaptive".
const char* filterName(PngFilter filter);

}  // namespace hostlib
