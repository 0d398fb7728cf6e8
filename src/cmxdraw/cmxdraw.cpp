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

#include "cmxdraw/document.h"
#include "hostlib/output_file.h"
#include "cmxdraw/picture.h"
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "toolkit/vector/text_encoding.h"

struct cmxdraw_handle {
    std::unique_ptr<cmxdraw::Document> document;
    std::string message;  // what went wrong in the last call that failed
};

namespace cmxdraw {

namespace {

// The module's results: 1 and above let the page through; the module's own
// failures keep their number.
int statusOfResult(int32_t result) {
    if (result >= 1) return CMXDRAW_OK;
    if (result < 0 && result > -100) return int(result);
    return CMXDRAW_ETOOLKIT;
}

struct Explanation {
    int status;
    const char* message;
};

// One line for every status, the module's results among them.
constexpr Explanation kExplanations[] = {
    {CMXDRAW_OK, "success"},
    {CMX_DONE, "done"},
    {CMX_SHORT, "done, with a record that was short or not handled"},
    {CMXDRAW_ENOMEM, "out of memory"},
    {CMXDRAW_ESHORT, "file cut short (fewer bytes than expected)"},
    {CMXDRAW_EFORMAT, "not a CMX file, or an unsupported or corrupt one"},
    {CMXDRAW_ENOHANDLE, "no vector handle"},
    {CMXDRAW_EOPEN, "cannot open file"},
    {CMX_ERR_SAVE, "saving is not supported"},
    {CMX_ERR_WORK_LIMIT, "the drawing needs more work than the limit allows"},
    {CMXDRAW_EINVAL, "invalid argument"},
    {CMXDRAW_EMODULE, "cannot load the filter module"},
    {CMXDRAW_ESIZE, "picture size out of range"},
    {CMXDRAW_ECAIRO, "cannot make or paint the picture"},
    {CMXDRAW_EWRITE, "cannot write the output"},
    {CMXDRAW_EINTERNAL, "internal error"},
};

const char* explanation(int status) {
    for (const Explanation& e : kExplanations)
        if (e.status == status) return e.message;
    return "toolkit error";
}

int fail(cmxdraw_handle* handle, int status, std::string message = {}) {
    if (handle) handle->message = message.empty() ? explanation(status) : std::move(message);
    return status;
}

int fail(cmxdraw_handle* handle, const Outcome& outcome) { return fail(handle, outcome.status, outcome.message); }

// Runs `work` and answers its status; an exception becomes a status.
template <typename Work>
int guarded(cmxdraw_handle* handle, Work work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return fail(handle, CMXDRAW_ENOMEM);
    } catch (...) {
        return fail(handle, CMXDRAW_EINTERNAL);
    }
}

const Module* defaultModule() {
    std::string error;
    return loadModule({}, error);
}

// Opens the kernel's file, drawing page 1, or with a stream the stream's
// page into it.
int openKernelFile(int32_t file, const std::string& path, cmxdraw_handle** out, cmxdraw_item_stream* stream) {
    if (file < 0) return CMXDRAW_EOPEN;
    const Module* module = defaultModule();
    if (!module) {
        kernelCloseFile(file);
        return CMXDRAW_EMODULE;
    }
    auto handle = std::make_unique<cmxdraw_handle>();
    ItemStream items;
    if (stream) {
        items.take = stream->take;
        items.closure = stream->closure;
    }
    handle->document =
        std::make_unique<Document>(*module, file, path, stream ? stream->page : 1, stream ? &items : nullptr);
    int status = statusOfResult(handle->document->openResult());
    if (status != CMXDRAW_OK) return status;
    if (stream) {
        // A page the taker stopped is not whole, whatever the module
        // answered: it goes on past an ellipse the toolkit refused to add,
        // so its own result may still say success.
        int32_t result = handle->document->drawnResult();
        stream->result = items.stopped && result >= 1 ? 0 : result;
        stream->stopped = items.stopped ? 1 : 0;
        stream->vector_handle = handle->document->vectorHandle();
    }
    *out = handle.release();
    return CMXDRAW_OK;
}

bool validStream(const cmxdraw_item_stream* stream) { return stream && stream->take && stream->page >= 1; }

int openFile(const char* path, cmxdraw_handle** handle, cmxdraw_item_stream* stream) {
    if (!path || !handle) return CMXDRAW_EINVAL;
    return guarded(nullptr, [&] {
        return openKernelFile(kernelOpenFile(path, KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ), path, handle,
                              stream);
    });
}

int openMemory(const void* data, size_t size, cmxdraw_handle** handle, cmxdraw_item_stream* stream) {
    if ((!data && size > 0) || !handle) return CMXDRAW_EINVAL;
    // The kernel serves files of up to 2 GiB.
    if (size > size_t(INT32_MAX)) return CMXDRAW_EINVAL;
    return guarded(nullptr, [&] {
        int32_t file = kernelOpenMemory(data, uint32_t(size));
        if (file < 0) return int(CMXDRAW_ENOMEM);
        return openKernelFile(file, {}, handle, stream);
    });
}

cmxdraw_options defaults() {
    cmxdraw_options options;
    options.page = 1;
    options.width = 0;
    options.height = 0;
    options.dpi = 96.0;
    options.background = 0;
    options.bitmap_path = 0;
    options.png_compression = 0;
    options.cmyk_mode = CMXDRAW_CMYK_MANAGED;
    options.cmyk_profile = nullptr;
    return options;
}

bool validOptions(const cmxdraw_options& o) {
    return o.page >= 1 && o.width >= 0 && o.width <= CMXDRAW_MAX_SIDE && o.height >= 0 &&
           o.height <= CMXDRAW_MAX_SIDE && std::isfinite(o.dpi) && o.dpi > 0.0 &&
           (o.bitmap_path == 0 || o.bitmap_path == 1) && o.png_compression >= 0 &&
           o.png_compression <= CMXDRAW_PNG_LEVEL(9) &&
           (o.cmyk_mode == CMXDRAW_CMYK_MANAGED || o.cmyk_mode == CMXDRAW_CMYK_PLAIN);
}

// Draws the page; answers a status.
int drawn(cmxdraw_handle* handle, int page) {
    if (page < 1) return fail(handle, CMXDRAW_EINVAL);
    int status = statusOfResult(handle->document->drawPage(page));
    return status == CMXDRAW_OK ? status : fail(handle, status);
}

struct PageExtent {
    bool paints = false;
    double width = 0.0, height = 0.0;  // points
};

PageExtent extentOf(Document& document) {
    double box[4] = {0, 0, 0, 0};
    PageExtent extent;
    extent.paints = vectorQueryExtent(document.vectorHandle(), box) == 1;
    if (extent.paints) {
        extent.width = box[2] - box[0];
        extent.height = box[3] - box[1];
    }
    return extent;
}

// How the drawn page's CMYK colours are to be shown, as the options say.
int showColours(cmxdraw_handle* handle, const cmxdraw_options& o) {
    char message[512] = "";
    int32_t set = vectorSetCmyk(handle->document->vectorHandle(),
                                o.cmyk_mode == CMXDRAW_CMYK_PLAIN ? VECTOR_CMYK_PLAIN : VECTOR_CMYK_PROFILE,
                                o.cmyk_profile, message, sizeof message);
    if (set == 1) return CMXDRAW_OK;
    if (set == -1) return fail(handle, CMXDRAW_ENOMEM);
    return fail(handle, CMXDRAW_EINVAL, message);
}

// Draws the options' page, sets how its colours are shown and chooses its
// picture size.
int pictureSize(cmxdraw_handle* handle, const cmxdraw_options& o, SizeChoice& choice, PixelSize& natural) {
    if (!validOptions(o)) return fail(handle, CMXDRAW_EINVAL);
    int status = drawn(handle, o.page);
    if (status != CMXDRAW_OK) return status;
    status = showColours(handle, o);
    if (status != CMXDRAW_OK) return status;
    PageExtent extent = extentOf(*handle->document);
    natural = naturalPixels(extent.paints, extent.width, extent.height, o.dpi);
    choice = chooseSize({o.width, o.height}, natural);
    return CMXDRAW_OK;
}

// The threads a picture of the options may use: every core, shared with
// the other pictures the process paints at once (the toolkit's band runs).
int threadsOf(const cmxdraw_options&) { return 0; }

// The page of an SVG or PDF in points, for the options' page, drawn already
// and sized as `choice`. With a side asked for, the picture's pixels at the
// dpi, as a PNG of the same options has them; with neither, the drawing's
// extent. To a hundredth of a point, and never held to the limits of a
// picture of pixels: a vector page has no pixels.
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
    return {hundredths(extent.width), hundredths(extent.height)};
}

// The picture of the options' page, drawn already, on an image surface of `size`.
int pictureSurface(cmxdraw_handle* handle, const cmxdraw_options& o, PixelSize size, Surface& picture) {
    Document& document = *handle->document;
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
    Outcome painted = paintSurface(document.vectorHandle(), size, o.background, threadsOf(o), picture);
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
    cmxdraw_options o = options ? *options : defaults();
    if (format != CMXDRAW_PNG && format != CMXDRAW_SVG && format != CMXDRAW_PDF) return fail(handle, CMXDRAW_EINVAL);
    if (o.bitmap_path && format != CMXDRAW_PNG) return fail(handle, CMXDRAW_EINVAL);
    SizeChoice choice;
    PixelSize natural;
    int status = pictureSize(handle, o, choice, natural);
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
        Outcome written = streamPaintedPng(handle->document->vectorHandle(), choice.picture, o.background,
                                           o.png_compression, o.dpi, threadsOf(o), give, stopped);
        if (written.ok()) return CMXDRAW_OK;
        if (refused || stopped) return fail(handle, CMXDRAW_EWRITE, sink.error);
        return fail(handle, written);
    }
    if (format == CMXDRAW_PNG) {
        Surface picture;
        status = pictureSurface(handle, o, choice.picture, picture);
        if (status != CMXDRAW_OK) return status;
        std::string error;
        if (streamPng(picture.surface, o.png_compression, o.dpi, threadsOf(o), give, error)) return CMXDRAW_OK;
        if (refused) return fail(handle, CMXDRAW_EWRITE, sink.error);
        return fail(handle, CMXDRAW_ECAIRO, error);
    }
    std::string bytes;
    PagePoints page = vectorPage(handle, o, choice);
    Outcome painted = paintPicture(handle->document->vectorHandle(), format == CMXDRAW_SVG ? Format::Svg : Format::Pdf,
                                   page.width, page.height, o.background, titleOf(*handle->document), bytes);
    if (!painted.ok()) return fail(handle, painted);
    if (!give(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        return fail(handle, CMXDRAW_EWRITE, sink.error);
    return CMXDRAW_OK;
}

// The pages the options name as one PDF, each page sized as its own
// picture, given to `sink` once made.
int writePdfPages(cmxdraw_handle* handle, const cmxdraw_options* pages, size_t count, PictureSink& sink) {
    if (!pages || count == 0) return fail(handle, CMXDRAW_EINVAL);
    std::string bytes;
    PdfPages pdf(bytes, titleOf(*handle->document));
    for (size_t i = 0; i < count; ++i) {
        const cmxdraw_options& o = pages[i];
        if (o.bitmap_path) return fail(handle, CMXDRAW_EINVAL);
        SizeChoice choice;
        PixelSize natural;
        int status = pictureSize(handle, o, choice, natural);
        if (status != CMXDRAW_OK) return status;
        PagePoints page = vectorPage(handle, o, choice);
        Outcome painted = pdf.add(handle->document->vectorHandle(), page.width, page.height, o.background);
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

const char* cmxdraw_version(void) { return CMXDRAW_VERSION_STRING; }

const char* cmxdraw_strerror(int status) { return explanation(status); }

int cmxdraw_set_max_threads(int threads) {
    if (threads < 0) return CMXDRAW_EINVAL;
    vectorSetBandThreads(threads);
    return CMXDRAW_OK;
}

void cmxdraw_options_init(cmxdraw_options* options) {
    if (options) *options = defaults();
}

int cmxdraw_load_module(const char* path, char* why, size_t why_size) {
    return guarded(nullptr, [&] {
        std::string error;
        const Module* module = loadModule(path ? path : "", error);
        if (module) return int(CMXDRAW_OK);
        if (error.empty()) return int(CMXDRAW_EINVAL);  // another module is loaded already
        if (why && why_size > 0) {
            size_t n = std::min(error.size(), why_size - 1);
            std::memcpy(why, error.data(), n);
            why[n] = '\0';
        }
        return int(CMXDRAW_EMODULE);
    });
}

int cmxdraw_open_file(const char* path, cmxdraw_handle** handle) { return openFile(path, handle, nullptr); }

int cmxdraw_open_memory(const void* data, size_t size, cmxdraw_handle** handle) {
    return openMemory(data, size, handle, nullptr);
}

int cmxdraw_open_file_streaming(const char* path, cmxdraw_item_stream* stream, cmxdraw_handle** handle) {
    if (!validStream(stream)) return CMXDRAW_EINVAL;
    return openFile(path, handle, stream);
}

int cmxdraw_open_memory_streaming(const void* data, size_t size, cmxdraw_item_stream* stream, cmxdraw_handle** handle) {
    if (!validStream(stream)) return CMXDRAW_EINVAL;
    return openMemory(data, size, handle, stream);
}

void cmxdraw_close(cmxdraw_handle* handle) { delete handle; }

const char* cmxdraw_get_error_message(const cmxdraw_handle* handle) { return handle ? handle->message.c_str() : ""; }

int cmxdraw_get_page_count(cmxdraw_handle* handle, int* pages) {
    if (!handle || !pages) return fail(handle, CMXDRAW_EINVAL);
    *pages = handle->document->pages();
    return CMXDRAW_OK;
}

int cmxdraw_get_file_format(cmxdraw_handle* handle, cmxdraw_file_format* format) {
    if (!handle || !format) return fail(handle, CMXDRAW_EINVAL);
    return guarded(handle, [&] {
        // The header's characters, as the module reads them: the byte order
        // at 68 ('4': big-endian), the major version at 74 ('1': fixed
        // layout, '2': tagged), the minor version at 78.
        constexpr int32_t kByteOrder = 68, kMajor = 74, kMinor = 78;
        uint8_t start[kMinor + 1] = {};
        if (handle->document->readStart(start, int32_t(sizeof start)) != int32_t(sizeof start))
            return fail(handle, CMXDRAW_ESHORT);
        cmxdraw_file_format answer{};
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
    if (!handle || !width || !height) return fail(handle, CMXDRAW_EINVAL);
    return guarded(handle, [&] {
        int status = drawn(handle, page);
        if (status != CMXDRAW_OK) return status;
        PageExtent extent = extentOf(*handle->document);
        *width = extent.width;
        *height = extent.height;
        return int(CMXDRAW_OK);
    });
}

int cmxdraw_get_layer_count(cmxdraw_handle* handle, int page, int* count) {
    if (!handle || !count) return fail(handle, CMXDRAW_EINVAL);
    return guarded(handle, [&] {
        int status = drawn(handle, page);
        if (status != CMXDRAW_OK) return status;
        *count = int(handle->document->layerNames().size());
        return int(CMXDRAW_OK);
    });
}

int cmxdraw_get_layer_name(cmxdraw_handle* handle, int page, int index, const char** name) {
    if (!handle || !name) return fail(handle, CMXDRAW_EINVAL);
    return guarded(handle, [&] {
        int status = drawn(handle, page);
        if (status != CMXDRAW_OK) return status;
        const auto& names = handle->document->layerNames();
        if (index < 0 || size_t(index) >= names.size()) return fail(handle, CMXDRAW_EINVAL);
        *name = names[size_t(index)].c_str();
        return int(CMXDRAW_OK);
    });
}

int cmxdraw_get_picture_size(cmxdraw_handle* handle, const cmxdraw_options* options, cmxdraw_picture_size* size) {
    if (!handle || !size) return fail(handle, CMXDRAW_EINVAL);
    return guarded(handle, [&] {
        SizeChoice choice;
        PixelSize natural;
        int status = pictureSize(handle, options ? *options : defaults(), choice, natural);
        if (status != CMXDRAW_OK) return status;
        size->width = choice.picture.width;
        size->height = choice.picture.height;
        size->natural_width = natural.width;
        size->natural_height = natural.height;
        size->wanted_width = choice.wantedWidth;
        size->wanted_height = choice.wantedHeight;
        size->flags = (choice.empty ? CMXDRAW_SIZE_EMPTY : 0u) | (choice.limited ? CMXDRAW_SIZE_LIMITED : 0u);
        return int(CMXDRAW_OK);
    });
}

int cmxdraw_render_pixels(cmxdraw_handle* handle, const cmxdraw_options* options, void* pixels, size_t stride,
                          int format) {
    if (!handle || !pixels || (format != CMXDRAW_ARGB32 && format != CMXDRAW_RGBA8))
        return fail(handle, CMXDRAW_EINVAL);
    return guarded(handle, [&] {
        cmxdraw_options o = options ? *options : defaults();
        SizeChoice choice;
        PixelSize natural;
        int status = pictureSize(handle, o, choice, natural);
        if (status != CMXDRAW_OK) return status;
        if (stride / 4 < size_t(choice.picture.width)) return fail(handle, CMXDRAW_EINVAL);
        Surface picture;
        status = pictureSurface(handle, o, choice.picture, picture);
        if (status != CMXDRAW_OK) return status;
        copyPixels(picture.surface, pixels, stride, format);
        return int(CMXDRAW_OK);
    });
}

int cmxdraw_render_cairo(cmxdraw_handle* handle, int page, cairo_t* cr, double x, double y, double width,
                         double height) {
    if (!handle || !cr) return fail(handle, CMXDRAW_EINVAL);
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height))
        return fail(handle, CMXDRAW_EINVAL);
    return guarded(handle, [&] {
        if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return fail(handle, CMXDRAW_ECAIRO);
        int status = drawn(handle, page);
        if (status == CMXDRAW_OK) status = showColours(handle, defaults());
        if (status != CMXDRAW_OK) return status;
        if (vectorPaintCairoInto(cr, handle->document->vectorHandle(), x, y, width, height) != 1)
            return fail(handle, CMXDRAW_ECAIRO,
                        std::string("cannot paint the picture: ") + cairo_status_to_string(cairo_status(cr)));
        return int(CMXDRAW_OK);
    });
}

int cmxdraw_write(cmxdraw_handle* handle, const cmxdraw_options* options, int format, cmxdraw_write_fn write,
                  void* closure) {
    if (!handle || !write) return fail(handle, CMXDRAW_EINVAL);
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
    if (!handle || !path || !*path) return fail(handle, CMXDRAW_EINVAL);
    return guarded(handle, [&] {
        std::string error;
        if (isOwnInput(handle, path, error)) return fail(handle, CMXDRAW_EWRITE, error);
        // The output is opened once the picture's size is known to be
        // good; what was there stays until every byte is written.
        cmxdraw_picture_size size;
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
    if (!handle || !data || !size) return fail(handle, CMXDRAW_EINVAL);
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

int cmxdraw_write_pdf_pages(cmxdraw_handle* handle, const cmxdraw_options* pages, size_t count, cmxdraw_write_fn write,
                            void* closure) {
    if (!handle || !write) return fail(handle, CMXDRAW_EINVAL);
    return guarded(handle, [&] {
        PictureSink sink;
        sink.take = [&](const uint8_t* data, size_t size) { return write(closure, data, size) == 0; };
        return writePdfPages(handle, pages, count, sink);
    });
}

int cmxdraw_write_pdf_pages_file(cmxdraw_handle* handle, const cmxdraw_options* pages, size_t count, const char* path) {
    if (!handle || !path || !*path) return fail(handle, CMXDRAW_EINVAL);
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
        int status = writePdfPages(handle, pages, count, sink);
        return finishOutput(handle, out, status);
    });
}

int cmxdraw_get_file_info(cmxdraw_handle* handle, int page, int width, int height, double dpi,
                          cmxdraw_file_info* info) {
    if (!handle || !info || page < 1 || width < 0 || height < 0 || !std::isfinite(dpi) || dpi <= 0.0)
        return fail(handle, CMXDRAW_EINVAL);
    return guarded(handle, [&] {
        FileInfo answer;
        int status = statusOfResult(handle->document->fileInfo(page, {width, height}, dpi, answer));
        if (status != CMXDRAW_OK) return fail(handle, status);
        info->format = answer.format;
        info->page = answer.page;
        info->pages = answer.pages;
        info->width = answer.width;
        info->height = answer.height;
        info->bits_per_pixel = answer.bits;
        info->image_bytes = answer.imageBytes;
        return int(CMXDRAW_OK);
    });
}

int cmxdraw_get_vector_handle(cmxdraw_handle* handle, int page, const void** vector_handle, int32_t* result) {
    if (!handle || !vector_handle || !result || page < 1) return fail(handle, CMXDRAW_EINVAL);
    return guarded(handle, [&] {
        *result = handle->document->drawPage(page);
        *vector_handle = handle->document->vectorHandle();
        return int(CMXDRAW_OK);
    });
}

}  // extern "C"
