// Painting a stored drawing onto a PNG, SVG or PDF surface.
#include <cairo-pdf.h>
#include <cairo-svg.h>

#include "apps/cmxtool/output.h"
#include "toolkit/vector/painter.h"

namespace cmxtool {

namespace {

// Picks a Cairo surface by format, has paintOn lay the ground and then the drawing on it, and
// leaves the encoded picture in the caller's string. PNG is painted on an image surface and
// encoded afterwards. SVG and PDF stream through this callback, whose closure is that string, so
// the string must outlive the surface.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void paintOn(cairo_surface_t* surface, const omb::Drawing& drawing, double width, double height,
             const Background& background) {
    cairo_t* cr = cairo_create(surface);
    if (!background.none) {
        cairo_set_source_rgb(cr, background.red, background.green, background.blue);
        cairo_paint(cr);
    }
    omb::paintDrawing(cr, drawing, 0.0, 0.0, width, height);
    cairo_destroy(cr);
}

// Finishing makes Cairo write out what it still holds, so the status is read after it and before
// the surface is destroyed. The streamed bytes are complete only when this answers true; the
// surface is gone either way.
bool finished(cairo_surface_t* surface, std::string& error) {
    cairo_surface_finish(surface);
    cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        error = std::string("cannot paint the picture: ") + cairo_status_to_string(status);
        return false;
    }
    return true;
}

}  // namespace

bool paintPicture(const omb::Drawing& drawing, Format format, PixelSize pixels, double dpi,
                  const Background& background, std::string& bytes, std::string& error) {
    bytes.clear();
    if (format == Format::Png) {
        // An opaque background needs no alpha channel, and the file is smaller without.
        cairo_format_t kind = background.none ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24;
        cairo_surface_t* surface = cairo_image_surface_create(kind, pixels.width, pixels.height);
        // Cairo answers a surface in an error state rather than null, so the status is tested and
        // even the failed surface is destroyed.
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            error = tooLargeMessage(pixels, imageBytes(pixels));
            cairo_surface_destroy(surface);
            return false;
        }
        paintOn(surface, drawing, pixels.width, pixels.height, background);
        bool ok = encodePng(surface, bytes, error);
        cairo_surface_destroy(surface);
        return ok;
    }

    // Vector surfaces are measured in points, 72 to the inch: 800 pixels at 96 dpi become 800 * 72
    // / 96 = 600 points. A dpi of zero would give no usable size.
    double width = pixels.width * 72.0 / dpi;
    double height = pixels.height * 72.0 / dpi;
    cairo_surface_t* surface = nullptr;
    if (format == Format::Svg) {
        surface = cairo_svg_surface_create_for_stream(appendBytes, &bytes, width, height);
        cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PT);
    } else {
        surface = cairo_pdf_surface_create_for_stream(appendBytes, &bytes, width, height);
        cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "cmxtool " CMXTOOL_VERSION);
    }
    paintOn(surface, drawing, width, height, background);
    return finished(surface, error);
}

}  // namespace cmxtool
