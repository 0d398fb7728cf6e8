// PNG files from image surfaces, through the toolkit's PNG writer (libspng,
// level 3 with unfiltered rows: docs/performance.md).
#include "draw/picture.h"
#include "hostlib/png_writer.h"

namespace cmxdraw {

bool encodePng(cairo_surface_t* surface, std::string& bytes, std::string& error) {
    return hostlib::encodePng(surface, hostlib::PngOptions{}, bytes, error);
}

}  // namespace cmxdraw
