// PNG files from image surfaces, through the toolkit's PNG writer (libspng,
// level 3 with unfiltered rows: docs/performance.md).
#include "draw/picture.h"
#include "hostlib/png_writer.h"

namespace cmxdraw {

bool encodePng(cairo_surface_t* surface, int compression, double dpi, std::string& bytes, std::string& error) {
    hostlib::PngOptions options;
    if (compression > 0) options.compression = compression - 1;
    options.dpi = dpi;
    return hostlib::encodePng(surface, options, bytes, error);
}

}  // namespace cmxdraw
