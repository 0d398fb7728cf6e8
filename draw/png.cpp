// PNG files from image surfaces, through Cairo's PNG writer.
#include "draw/picture.h"

namespace cmxdraw {

namespace {

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool encodePng(cairo_surface_t* surface, std::string& bytes, std::string& error) {
    bytes.clear();
    cairo_surface_flush(surface);
    cairo_status_t status = cairo_surface_write_to_png_stream(surface, appendBytes, &bytes);
    if (status != CAIRO_STATUS_SUCCESS) {
        error = std::string("cannot make the PNG: ") + cairo_status_to_string(status);
        return false;
    }
    return true;
}

}  // namespace cmxdraw
