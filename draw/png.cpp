// PNG files from image surfaces, through the toolkit's PNG writer (libspng,
// level 3 with unfiltered rows: docs/performance.md).
#include "draw/picture.h"
#include "hostlib/png_writer.h"

namespace cmxdraw {

bool streamPng(cairo_surface_t* surface, int compression, double dpi, const hostlib::PngSink& sink,
               std::string& error) {
    hostlib::PixelRows rows;
    if (!hostlib::rowsOfSurface(surface, rows, error)) return false;
    hostlib::PngOptions options;
    if (compression > 0) options.compression = compression - 1;
    options.dpi = dpi;
    return hostlib::writePng(rows, options, sink, error);
}

}  // namespace cmxdraw
