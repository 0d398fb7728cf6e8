// SPDX-License-Identifier: MIT
// The C interface of cmxdraw: every entry checks its arguments, runs the
// work on a Document, and turns what happened into a status. No exception
// leaves an entry.
#include <cmxfilter/cmxdraw.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "cmxdraw/entry.h"
#include "hostlib/output_file.h"
#include "cmxdraw/picture.h"
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "toolkit/vector/text_encoding.h"

namespace cmxdraw {

namespace {

// The options' progress callback for one call.
Progress progressOf(const cmxdraw_options& o) {
    Progress progress;
    progress.tell = o.progress;
    progress.closure = o.progress_closure;
    return progress;
}

// A call the progress callback stopped answers so, whatever stopped with it.
int cancelledOr(cmxdraw_handle* handle, const Progress& progress, int status) {
    if (progress.cancelled) return fail(handle, CMXDRAW_ECANCELLED, "cancelled by the progress callback");
    return status;
}

// How the margin is told to the painter: in pixels, or in the points of an
// SVG or PDF page.
enum class MarginIn { Pixels, Points };

// Paints with the progress told, the options' layers shown, the margin kept.
class PaintScope {
public:
    PaintScope(cmxdraw_handle* handle, const cmxdraw_options& o, Progress& progress, MarginIn unit)
        : handle_(handle), layers_(handle, o) {
        if (progress.tell) setProgress(handle->document->vectorHandle(), &progress);
        vectorSetMargin(handle->document->vectorHandle(),
                        unit == MarginIn::Points ? o.margin * 72.0 / o.dpi : o.margin);
    }
    ~PaintScope() {
        setProgress(handle_->document->vectorHandle(), nullptr);
        vectorSetMargin(handle_->document->vectorHandle(), 0.0);
    }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    int status() const { return layers_.status(); }

private:
    cmxdraw_handle* handle_;
    LayerScope layers_;
};

}  // namespace

int drawn(cmxdraw_handle* handle, int page, Progress* progress) {
    std::string why;
    int used = 1;
    if (!readPage(page, used, "page", why)) return fail(handle, CMXDRAW_EINVAL, why);
    int32_t result = handle->document->drawPage(used, progress);
    if (progress && progress->cancelled) return cancelledOr(handle, *progress, CMXDRAW_ECANCELLED);
    if (result >= 1) return CMXDRAW_OK;
    // The page the module refused: what was wrong and where, as an open says it.
    FaultText told = handle->document->refusal(result);
    return fail(handle, told.status, told.message);
}

namespace {

// An extent from vectorQueryExtent's answer and box.
PageExtent extentFrom(bool paints, const double* box) {
    PageExtent extent;
    extent.paints = paints;
    if (extent.paints) {
        extent.minX = box[0];
        extent.minY = box[1];
        extent.maxX = box[2];
        extent.maxY = box[3];
    }
    return extent;
}

}  // namespace

PageExtent extentOf(Document& document) {
    double box[4] = {0, 0, 0, 0};
    bool paints = vectorQueryExtent(document.vectorHandle(), box) == 1;
    return extentFrom(paints, box);
}

// How the drawn page's CMYK colours and its text are to be shown, as the
// options say.
int showColours(cmxdraw_handle* handle, const cmxdraw_options& o) {
    vectorSetTextAsPaths(handle->document->vectorHandle(), o.text_to_path);
    char message[512] = "";
    int32_t set = vectorSetCmyk(handle->document->vectorHandle(),
                                o.cmyk_mode == CMXDRAW_CMYK_PLAIN ? VECTOR_CMYK_PLAIN : VECTOR_CMYK_PROFILE,
                                o.cmyk_profile, message, sizeof message);
    if (set == 1) return CMXDRAW_OK;
    if (set == -1) return fail(handle, CMXDRAW_ENOMEM);
    return fail(handle, CMXDRAW_EINVAL, message);
}

namespace {

// The picture size of the options for a page of that extent; a margin that
// leaves no room is refused.
int chooseFor(cmxdraw_handle* handle, const cmxdraw_options& o, const PageExtent& extent, SizeChoice& choice,
              PixelSize& natural) {
    natural = naturalPixels(extent.paints, extent.width(), extent.height(), o.dpi * o.zoom);
    choice = chooseSize({o.width, o.height}, natural, o.margin);
    if (choice.noRoom)
        return fail(handle, CMXDRAW_EINVAL,
                    "cmxdraw_options.margin " + number(o.margin) + " leaves no room for the drawing in a picture of " +
                        std::to_string(choice.picture.width) + " x " + std::to_string(choice.picture.height) +
                        " pixels");
    return CMXDRAW_OK;
}

}  // namespace

int pictureSize(cmxdraw_handle* handle, const cmxdraw_options& o, SizeChoice& choice, PixelSize& natural,
                Progress* progress) {
    int status = drawn(handle, o.page, progress);
    if (status != CMXDRAW_OK) return status;
    status = showColours(handle, o);
    if (status != CMXDRAW_OK) return status;
    return chooseFor(handle, o, extentOf(*handle->document), choice, natural);
}

// The options' page sized as pictureSize sizes it, from the extent kept of
// the page when it was drawn whole, or drawn now: telling a size draws no
// page twice.
int keptPictureSize(cmxdraw_handle* handle, const cmxdraw_options& o, SizeChoice& choice, PixelSize& natural) {
    std::string why;
    int used = 1;
    if (!readPage(o.page, used, "page", why)) return fail(handle, CMXDRAW_EINVAL, why);
    const Document::KeptExtent* kept = handle->document->keptExtent(handle->document->pageUsed(used));
    if (!kept) return pictureSize(handle, o, choice, natural);
    int status = showColours(handle, o);
    if (status != CMXDRAW_OK) return status;
    return chooseFor(handle, o, extentFrom(kept->paints, kept->box), choice, natural);
}

// The threads a picture of the options may use: the options' (0: every
// core), shared with the other pictures the process paints at once (the
// toolkit's band runs).
int threadsOf(const cmxdraw_options& o) { return o.threads; }

// The page of an SVG or PDF in points, for the options' page, drawn already
// and sized as `choice`. With a side asked for, the picture's pixels at the
// dpi, as a PNG of the same options has them; with neither, the drawing's
// extent times the zoom, and the margin at the dpi on every side. To a
// hundredth of a point, and never held to the limits of a picture of
// pixels: a vector page has no pixels.
struct PagePoints {
    double width = 0.0, height = 0.0;
};

double hundredths(double points) { return std::max(0.01, std::round(points * 100.0) / 100.0); }

PagePoints vectorPage(cmxdraw_handle* handle, const cmxdraw_options& o, const SizeChoice& choice) {
    PageExtent extent = extentOf(*handle->document);
    const double pointsPerPixel = 72.0 / o.dpi;
    if (choice.empty || !extent.paints || o.width > 0 || o.height > 0) {
        return {hundredths(std::max(1.0, std::round(choice.wantedWidth)) * pointsPerPixel),
                hundredths(std::max(1.0, std::round(choice.wantedHeight)) * pointsPerPixel)};
    }
    const double around = 2.0 * o.margin * pointsPerPixel;
    return {hundredths(extent.width() * o.zoom + around), hundredths(extent.height() * o.zoom + around)};
}

namespace {

// The picture of the options' page, drawn already, on an image surface of `size`.
int pictureSurface(cmxdraw_handle* handle, const cmxdraw_options& o, PixelSize size, Surface& picture,
                   Progress& progress) {
    Document& document = *handle->document;
    if (Outcome held = heldInMemory(size); !held.ok()) return fail(handle, held);
    if (o.bitmap_path) {
        // The module paints into one kernel block: a bitmap beyond it cannot be made.
        if (bitmapBytes(size) > kLargestBitmapBytes)
            return fail(handle, CMXDRAW_ESIZE, tooLargeMessage(size, renderBytes(size)));
        bool drawn = false;
        int32_t result = document.renderBitmap(o.page, size, picture, drawn, o.cmyk_mode == CMXDRAW_CMYK_PLAIN,
                                               o.cmyk_profile);
        if (result >= 1) return CMXDRAW_OK;
        // Once the page is drawn, what fails for want of memory is the
        // picture (the library's, the module's bitmap or the painter's image).
        if (drawn && (result == CMX_ERR_MEMORY || result == 0))
            return fail(handle, CMXDRAW_ESIZE, tooLargeMessage(size, renderBytes(size)));
        return fail(handle, statusOfResult(result));
    }
    PaintScope scope(handle, o, progress, MarginIn::Pixels);
    if (scope.status() != CMXDRAW_OK) return scope.status();
    Outcome painted = paintSurface(document.vectorHandle(), size, o.background, threadsOf(o), picture);
    if (progress.cancelled) return cancelledOr(handle, progress, CMXDRAW_ECANCELLED);
    return painted.ok() ? CMXDRAW_OK : fail(handle, painted);
}

// A document's title: the drawing's file name, without its folders, as UTF-8.
std::string titleOf(const Document& document) {
    const std::string& path = document.path();
    return omb::nameToUtf8(path.substr(path.find_last_of('/') + 1));
}

// Receives a picture's bytes in order; false stops the writing, and the
// sink then keeps the reason of its failure.
struct PictureSink {
    std::function<bool(const uint8_t* data, size_t size)> take;
    std::string error;  // why the sink refused the bytes, when it did
};

// The options' page as PNG, SVG or PDF, given to `sink`: a PNG as it is
// encoded, row after row (no copy of the file is held besides the picture),
// SVG and PDF once made.
int writePicture(cmxdraw_handle* handle, const cmxdraw_options* options, int format, PictureSink& sink) {
    cmxdraw_options o;
    std::string why;
    if (!readOptions(options, o, why)) return fail(handle, CMXDRAW_EINVAL, why);
    if (format != CMXDRAW_PNG && format != CMXDRAW_SVG && format != CMXDRAW_PDF)
        return fail(handle, CMXDRAW_EINVAL, "format " + std::to_string(format) + " is not a cmxdraw_format");
    if (o.bitmap_path && format != CMXDRAW_PNG)
        return fail(handle, CMXDRAW_EINVAL, "cmxdraw_options.bitmap_path is for PNG and pixels only");
    Progress progress = progressOf(o);
    SizeChoice choice;
    PixelSize natural;
    int status = pictureSize(handle, o, choice, natural, &progress);
    if (status != CMXDRAW_OK) return status;
    bool refused = false;
    auto give = [&](const uint8_t* data, size_t size) {
        if (sink.take(data, size)) return true;
        refused = true;
        return false;
    };
    if (format == CMXDRAW_PNG && !o.bitmap_path) {
        // Painted and encoded band by band: the memory follows the bands.
        bool stopped = false;
        PaintScope scope(handle, o, progress, MarginIn::Pixels);
        if (scope.status() != CMXDRAW_OK) return scope.status();
        Outcome written = streamPaintedPng(handle->document->vectorHandle(), choice.picture, o.background,
                                           o.png_compression, o.dpi, threadsOf(o), give, stopped);
        if (progress.cancelled) return cancelledOr(handle, progress, CMXDRAW_ECANCELLED);
        if (written.ok()) return CMXDRAW_OK;
        if (refused || stopped) return fail(handle, CMXDRAW_EWRITE, sink.error);
        return fail(handle, written);
    }
    if (format == CMXDRAW_PNG) {
        Surface picture;
        status = pictureSurface(handle, o, choice.picture, picture, progress);
        if (status != CMXDRAW_OK) return status;
        std::string error;
        if (streamPng(picture.surface, o.png_compression, o.dpi, threadsOf(o), give, error)) return CMXDRAW_OK;
        if (refused) return fail(handle, CMXDRAW_EWRITE, sink.error);
        return fail(handle, CMXDRAW_ECAIRO, error);
    }
    std::string bytes;
    {
        PaintScope scope(handle, o, progress, MarginIn::Points);
        if (scope.status() != CMXDRAW_OK) return scope.status();
        PagePoints page = vectorPage(handle, o, choice);
        Outcome painted =
            paintPicture(handle->document->vectorHandle(), format == CMXDRAW_SVG ? Format::Svg : Format::Pdf,
                         page.width, page.height, o.background, titleOf(*handle->document), bytes);
        if (progress.cancelled) return cancelledOr(handle, progress, CMXDRAW_ECANCELLED);
        if (!painted.ok()) return fail(handle, painted);
    }
    if (!give(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        return fail(handle, CMXDRAW_EWRITE, sink.error);
    return CMXDRAW_OK;
}

// The pages as one PDF, each page sized as its own picture with the
// options, given to `sink` once made.
int writePdfPages(cmxdraw_handle* handle, const int* pages, size_t count, const cmxdraw_options* options,
                  PictureSink& sink) {
    if (!pages) return fail(handle, CMXDRAW_EINVAL, "pages is null");
    if (count == 0) return fail(handle, CMXDRAW_EINVAL, "count is 0: a PDF needs a page");
    cmxdraw_options o;
    std::string why;
    if (!readOptions(options, o, why)) return fail(handle, CMXDRAW_EINVAL, why);
    if (o.bitmap_path) return fail(handle, CMXDRAW_EINVAL, "cmxdraw_options.bitmap_path is for PNG and pixels only");
    Progress progress = progressOf(o);
    std::string bytes;
    PdfPages pdf(bytes, titleOf(*handle->document));
    for (size_t i = 0; i < count; ++i) {
        if (pages[i] < 1)
            return fail(handle, CMXDRAW_EINVAL,
                        "pages[" + std::to_string(i) + "] " + std::to_string(pages[i]) + " is not a page (from 1)");
        o.page = pages[i];
        SizeChoice choice;
        PixelSize natural;
        int status = pictureSize(handle, o, choice, natural, &progress);
        if (status != CMXDRAW_OK) return status;
        PaintScope scope(handle, o, progress, MarginIn::Points);
        if (scope.status() != CMXDRAW_OK) return scope.status();
        PagePoints page = vectorPage(handle, o, choice);
        Outcome painted = pdf.add(handle->document->vectorHandle(), page.width, page.height, o.background);
        if (progress.cancelled) return cancelledOr(handle, progress, CMXDRAW_ECANCELLED);
        if (!painted.ok()) return fail(handle, painted);
    }
    Outcome finished = pdf.finish();
    if (!finished.ok()) return fail(handle, finished);
    if (!sink.take(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        return fail(handle, CMXDRAW_EWRITE, sink.error);
    return CMXDRAW_OK;
}

uint8_t unpremultiply(uint32_t channel, uint32_t alpha) {
    if (alpha == 0) return 0;
    return uint8_t((channel * 255 + alpha / 2) / alpha);
}

// Copies an image surface into the caller's pixels.
void copyPixels(cairo_surface_t* surface, void* pixels, size_t stride, int format) {
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    int from = cairo_image_surface_get_stride(surface);
    int width = cairo_image_surface_get_width(surface);
    int height = cairo_image_surface_get_height(surface);
    // An RGB surface's high byte means nothing: it is opaque.
    bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(from));
        uint8_t* out = static_cast<uint8_t*>(pixels) + size_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            uint32_t v = in[x];
            if (opaque) v |= 0xFF000000u;
            if (format == CMXDRAW_ARGB32) {
                std::memcpy(out + size_t(x) * 4, &v, 4);
                continue;
            }
            uint32_t a = v >> 24;
            uint8_t* p = out + size_t(x) * 4;
            p[0] = unpremultiply((v >> 16) & 0xFF, a);
            p[1] = unpremultiply((v >> 8) & 0xFF, a);
            p[2] = unpremultiply(v & 0xFF, a);
            p[3] = uint8_t(a);
        }
    }
}

}  // namespace

}  // namespace cmxdraw

using namespace cmxdraw;

extern "C" {

int cmxdraw_set_max_threads(int threads) {
    if (threads < 0) return CMXDRAW_EINVAL;
    vectorSetBandThreads(threads);
    return CMXDRAW_OK;
}

const char* cmxdraw_get_error_message(const cmxdraw_handle* handle) { return handle ? handle->message.c_str() : ""; }

int cmxdraw_get_page_count(cmxdraw_handle* handle, int* pages) {
    if (!handle) return CMXDRAW_EINVAL;
    if (!pages) return fail(handle, CMXDRAW_EINVAL, "pages is null");
    *pages = handle->document->pages();
    return CMXDRAW_OK;
}

int cmxdraw_get_file_format(cmxdraw_handle* handle, cmxdraw_file_format* format) {
    if (!handle) return CMXDRAW_EINVAL;
    std::string why;
    if (!writableStruct(format, "cmxdraw_file_format", why)) return fail(handle, CMXDRAW_EINVAL, why);
    return guarded(handle, [&] {
        // The header's characters, as the module reads them: the byte order
        // at 68 ('4': big-endian), the major version at 74 ('1': fixed
        // layout, '2': tagged), the minor version at 78.
        constexpr int32_t kByteOrder = 68, kMajor = 74, kMinor = 78;
        uint8_t start[kMinor + 1] = {};
        if (handle->document->readStart(start, int32_t(sizeof start)) != int32_t(sizeof start))
            return fail(handle, CMXDRAW_ESHORT, "cut short before the end of the header (byte 79)");
        cmxdraw_file_format answer{};
        answer.size = sizeof answer;
        answer.field_bits = start[kMajor] == '1' ? 16 : 32;
        answer.big_endian = start[kByteOrder] == '4' ? 1 : 0;
        answer.version[0] = char(start[kMajor]);
        if (start[kMinor] >= '0' && start[kMinor] <= '9') {
            answer.version[1] = '.';
            answer.version[2] = char(start[kMinor]);
        }
        *format = answer;
        return int(CMXDRAW_OK);
    });
}

int cmxdraw_get_natural_size(cmxdraw_handle* handle, int page, double* width, double* height) {
    if (!handle) return CMXDRAW_EINVAL;
    if (!width || !height) return fail(handle, CMXDRAW_EINVAL, width ? "height is null" : "width is null");
    return guarded(handle, [&] {
        int status = drawn(handle, page);
        if (status != CMXDRAW_OK) return status;
        PageExtent extent = extentOf(*handle->document);
        *width = extent.width();
        *height = extent.height();
        return int(CMXDRAW_OK);
    });
}

int cmxdraw_get_picture_size(cmxdraw_handle* handle, const cmxdraw_options* options, cmxdraw_picture_size* size) {
    if (!handle) return CMXDRAW_EINVAL;
    std::string why;
    if (!writableStruct(size, "cmxdraw_picture_size", why)) return fail(handle, CMXDRAW_EINVAL, why);
    return guarded(handle, [&] {
        cmxdraw_options o;
        if (!readOptions(options, o, why)) return fail(handle, CMXDRAW_EINVAL, why);
        SizeChoice choice;
        PixelSize natural;
        int status = keptPictureSize(handle, o, choice, natural);
        if (status != CMXDRAW_OK) return status;
        int used = handle->document->pageUsed(o.page);
        cmxdraw_picture_size answer{};
        answer.size = sizeof answer;
        answer.width = choice.picture.width;
        answer.height = choice.picture.height;
        answer.natural_width = natural.width;
        answer.natural_height = natural.height;
        answer.wanted_width = choice.wantedWidth;
        answer.wanted_height = choice.wantedHeight;
        answer.flags = (choice.empty ? CMXDRAW_SIZE_EMPTY : 0u) | (choice.limited ? CMXDRAW_SIZE_LIMITED : 0u) |
                       (used > 0 && used != o.page ? CMXDRAW_SIZE_PAGE_CLAMPED : 0u);
        answer.page = used;
        *size = answer;
        return int(CMXDRAW_OK);
    });
}

int cmxdraw_render_pixels(cmxdraw_handle* handle, const cmxdraw_options* options, void* pixels, size_t stride,
                          size_t length, int format) {
    if (!handle) return CMXDRAW_EINVAL;
    if (!pixels) return fail(handle, CMXDRAW_EINVAL, "pixels is null");
    if (format != CMXDRAW_ARGB32 && format != CMXDRAW_RGBA8)
        return fail(handle, CMXDRAW_EINVAL, "format " + std::to_string(format) + " is not a cmxdraw_pixel_format");
    return guarded(handle, [&] {
        cmxdraw_options o;
        std::string why;
        if (!readOptions(options, o, why)) return fail(handle, CMXDRAW_EINVAL, why);
        Progress progress = progressOf(o);
        SizeChoice choice;
        PixelSize natural;
        int status = pictureSize(handle, o, choice, natural, &progress);
        if (status != CMXDRAW_OK) return status;
        const size_t width = size_t(choice.picture.width), height = size_t(choice.picture.height);
        if (stride / 4 < width)
            return fail(handle, CMXDRAW_EINVAL,
                        "stride " + std::to_string(stride) + " is less than 4 x width " + std::to_string(width));
        // The last row needs only its pixels, not a whole stride.
        size_t needed = 0;
        if (__builtin_mul_overflow(stride, height - 1, &needed) || __builtin_add_overflow(needed, 4 * width, &needed))
            return fail(handle, CMXDRAW_EINVAL, "stride " + std::to_string(stride) + " is out of range");
        if (length < needed)
            return fail(handle, CMXDRAW_EINVAL,
                        "length " + std::to_string(length) + " is less than the " + std::to_string(needed) +
                            " bytes a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                            " at stride " + std::to_string(stride) + " needs");
        Surface picture;
        status = pictureSurface(handle, o, choice.picture, picture, progress);
        if (status != CMXDRAW_OK) return status;
        copyPixels(picture.surface, pixels, stride, format);
        return int(CMXDRAW_OK);
    });
}

int cmxdraw_render_cairo(cmxdraw_handle* handle, int page, cairo_t* cr, double x, double y, double width,
                         double height) {
    if (!handle) return CMXDRAW_EINVAL;
    if (!cr) return fail(handle, CMXDRAW_EINVAL, "cr is null");
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height))
        return fail(handle, CMXDRAW_EINVAL, "the rectangle is not finite");
    return guarded(handle, [&] {
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
            return fail(handle, CMXDRAW_ECAIRO,
                        std::string("the context is in error: ") + cairo_status_to_string(cairo_status(cr)));
        int status = drawn(handle, page);
        cmxdraw_options plain;
        cmxdraw_options_init(&plain);
        if (status == CMXDRAW_OK) status = showColours(handle, plain);
        if (status != CMXDRAW_OK) return status;
        if (vectorPaintCairoInto(cr, handle->document->vectorHandle(), x, y, width, height) != 1)
            return fail(handle, CMXDRAW_ECAIRO,
                        std::string("cannot paint the picture: ") + cairo_status_to_string(cairo_status(cr)));
        return int(CMXDRAW_OK);
    });
}

int cmxdraw_write(cmxdraw_handle* handle, const cmxdraw_options* options, int format, cmxdraw_write_fn write,
                  void* closure) {
    if (!handle) return CMXDRAW_EINVAL;
    if (!write) return fail(handle, CMXDRAW_EINVAL, "write is null");
    return guarded(handle, [&] {
        PictureSink sink;
        sink.take = [&](const uint8_t* data, size_t size) { return write(closure, data, size) == 0; };
        return writePicture(handle, options, format, sink);
    });
}

namespace {

// The drawing itself is never written over, whatever name reaches it.
bool isOwnInput(cmxdraw_handle* handle, const char* path, std::string& error) {
    const std::string& input = handle->document->path();
    return !input.empty() && hostlib::outputIsAnInput(path, {input}, error);
}

// Keeps the output when the picture was written whole, and otherwise leaves
// what was at its path as it was.
int finishOutput(cmxdraw_handle* handle, hostlib::OutputFile& out, int status) {
    if (status != CMXDRAW_OK) {
        out.discard();
        return status;
    }
    std::string error;
    if (!out.commit(error)) return fail(handle, CMXDRAW_EWRITE, error);
    return int(CMXDRAW_OK);
}

}  // namespace

int cmxdraw_write_file(cmxdraw_handle* handle, const cmxdraw_options* options, int format, const char* path) {
    if (!handle) return CMXDRAW_EINVAL;
    if (!path || !*path) return fail(handle, CMXDRAW_EINVAL, path ? "path is empty" : "path is null");
    return guarded(handle, [&] {
        std::string error;
        if (isOwnInput(handle, path, error)) return fail(handle, CMXDRAW_EWRITE, error);
        // The output is opened once the picture's size is known to be
        // good; what was there stays until every byte is written.
        cmxdraw_picture_size size;
        cmxdraw_picture_size_init(&size);
        int status = cmxdraw_get_picture_size(handle, options, &size);
        if (status != CMXDRAW_OK) return status;
        hostlib::OutputFile out;
        if (!out.open(path, error)) return fail(handle, CMXDRAW_EWRITE, error);
        PictureSink sink;
        sink.take = [&](const uint8_t* data, size_t bytes) { return out.write(data, bytes, sink.error); };
        status = writePicture(handle, options, format, sink);
        return finishOutput(handle, out, status);
    });
}

int cmxdraw_write_memory(cmxdraw_handle* handle, const cmxdraw_options* options, int format, void** data,
                         size_t* size) {
    if (!handle) return CMXDRAW_EINVAL;
    if (!data || !size) return fail(handle, CMXDRAW_EINVAL, data ? "size is null" : "data is null");
    return guarded(handle, [&] {
        std::string bytes;
        PictureSink sink;
        sink.take = [&](const uint8_t* piece, size_t count) {
            bytes.append(reinterpret_cast<const char*>(piece), count);
            return true;
        };
        int status = writePicture(handle, options, format, sink);
        if (status != CMXDRAW_OK) return status;
        void* block = std::malloc(bytes.empty() ? 1 : bytes.size());
        if (!block) return fail(handle, CMXDRAW_ENOMEM);
        std::memcpy(block, bytes.data(), bytes.size());
        *data = block;
        *size = bytes.size();
        return int(CMXDRAW_OK);
    });
}

void cmxdraw_free(void* data) { std::free(data); }

int cmxdraw_write_pdf_pages(cmxdraw_handle* handle, const int* pages, size_t count, const cmxdraw_options* options,
                            cmxdraw_write_fn write, void* closure) {
    if (!handle) return CMXDRAW_EINVAL;
    if (!write) return fail(handle, CMXDRAW_EINVAL, "write is null");
    return guarded(handle, [&] {
        PictureSink sink;
        sink.take = [&](const uint8_t* data, size_t size) { return write(closure, data, size) == 0; };
        return writePdfPages(handle, pages, count, options, sink);
    });
}

int cmxdraw_write_pdf_pages_file(cmxdraw_handle* handle, const int* pages, size_t count,
                                 const cmxdraw_options* options, const char* path) {
    if (!handle) return CMXDRAW_EINVAL;
    if (!path || !*path) return fail(handle, CMXDRAW_EINVAL, path ? "path is empty" : "path is null");
    return guarded(handle, [&] {
        std::string error;
        if (isOwnInput(handle, path, error)) return fail(handle, CMXDRAW_EWRITE, error);
        // What was there stays until every byte is written.
        hostlib::OutputFile out;
        PictureSink sink;
        sink.take = [&](const uint8_t* data, size_t bytes) {
            if (!out.isOpen() && !out.open(path, sink.error)) return false;
            return out.write(data, bytes, sink.error);
        };
        int status = writePdfPages(handle, pages, count, options, sink);
        return finishOutput(handle, out, status);
    });
}

int cmxdraw_get_file_info(cmxdraw_handle* handle, int page, int width, int height, double dpi,
                          cmxdraw_file_info* info) {
    if (!handle) return CMXDRAW_EINVAL;
    std::string why;
    if (!writableStruct(info, "cmxdraw_file_info", why)) return fail(handle, CMXDRAW_EINVAL, why);
    if (!readPage(page, page, "page", why)) return fail(handle, CMXDRAW_EINVAL, why);
    if (width < 0 || height < 0)
        return fail(handle, CMXDRAW_EINVAL, width < 0 ? "width is below 0" : "height is below 0");
    if (dpi == 0.0) dpi = 96.0;
    if (!std::isfinite(dpi) || dpi < 0.0) return fail(handle, CMXDRAW_EINVAL, "dpi is not a resolution");
    return guarded(handle, [&] {
        FileInfo answer;
        int status = statusOfResult(handle->document->fileInfo(page, {width, height}, dpi, answer));
        if (status != CMXDRAW_OK) return fail(handle, status);
        cmxdraw_file_info filled{};
        filled.size = sizeof filled;
        filled.format = answer.format;
        filled.page = answer.page;
        filled.pages = answer.pages;
        filled.width = answer.width;
        filled.height = answer.height;
        filled.bits_per_pixel = answer.bits;
        filled.image_bytes = answer.imageBytes;
        *info = filled;
        return int(CMXDRAW_OK);
    });
}

}  // extern "C"
