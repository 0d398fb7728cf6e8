// SPDX-License-Identifier: MIT
// PNG files from image surfaces, through the toolkit's PNG writer (libspng,
// level 2 with unfiltered rows: docs/performance.md).
#include "cmxdraw/picture.h"
#include "hostlib/png_writer.h"

#include <vector>

namespace cmxdraw {

namespace {

// The encoder hands on its file in pieces of 8 KiB and a few bytes between
// them; gathered into larger pieces, a file of 400 KB reaches the sink (most
// often a system write) 7 times instead of about a hundred.
constexpr size_t kPieceBytes = 64 * 1024;

}  // namespace

bool streamPng(cairo_surface_t* surface, int compression, double dpi, const hostlib::PngSink& sink,
               std::string& error) {
    hostlib::PixelRows rows;
    if (!hostlib::rowsOfSurface(surface, rows, error)) return false;
    hostlib::PngOptions options;
    if (compression > 0) options.compression = compression - 1;
    options.dpi = dpi;
    std::vector<uint8_t> piece;
    piece.reserve(kPieceBytes);
    const hostlib::PngSink gather = [&](const uint8_t* data, size_t size) {
        if (piece.size() + size > kPieceBytes) {
            if (!piece.empty() && !sink(piece.data(), piece.size())) return false;
            piece.clear();
            if (size >= kPieceBytes) return sink(data, size);
        }
        piece.insert(piece.end(), data, data + size);
        return true;
    };
    if (!hostlib::writePng(rows, options, gather, error)) return false;
    if (!piece.empty() && !sink(piece.data(), piece.size())) {
        error = "cannot write the PNG: the output refused its last bytes";
        return false;
    }
    return true;
}

}  // namespace cmxdraw
