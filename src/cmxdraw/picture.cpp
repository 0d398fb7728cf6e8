// SPDX-License-Identifier: MIT
// The picture of a page: its size, and the page painted onto an image, SVG
// or PDF surface by the vector library.
#include "cmxdraw/picture.h"

#include <cairo-pdf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include <cmxfilter/cmxdraw.h>
#include <cmxfilter/ombvector.h>
#include "toolkit/vector/text_encoding.h"

namespace cmxdraw {

namespace {

// The most pixels a picture sized by the drawing's natural size may have
// (8192 x 8192); a side that is asked for may go up to CMXDRAW_MAX_SIDE.
constexpr double kMaxDerivedPixels = 64.0 * 1024 * 1024;

// The side an empty page gets when nothing else says.
constexpr int32_t kEmptySide = 400;

constexpr double kPointsPerInch = 72.0;

int32_t clampSide(double side, double limit) {
    if (!(side >= 1.0)) return 1;
    if (side > limit) return int32_t(limit);
    return int32_t(std::lround(side));
}

int32_t pixelsFor(double points, double dpi) {
    double px = std::ceil(points * dpi / kPointsPerInch);
    if (!(px >= 1.0)) return 1;  // also catches NaN
    if (px >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int32_t(px);
}

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

int statusOfCairo(cairo_status_t status) {
    switch (status) {
        case CAIRO_STATUS_SUCCESS:
            return CMXDRAW_OK;
        case CAIRO_STATUS_NO_MEMORY:
            return CMXDRAW_ENOMEM;
        case CAIRO_STATUS_INVALID_SIZE:
            return CMXDRAW_ESIZE;
        case CAIRO_STATUS_WRITE_ERROR:
            return CMXDRAW_EWRITE;
        default:
            return CMXDRAW_ECAIRO;
    }
}

Outcome cairoFailure(const char* what, cairo_status_t status) {
    return {statusOfCairo(status), std::string(what) + ": " + cairo_status_to_string(status)};
}

// Paints the background, then the page fitted into width x height.
Outcome paintOn(cairo_surface_t* surface, void* vectorHandle, double width, double height,
                const Background& background) {
    cairo_t* cr = cairo_create(surface);
    if (!background.none) {
        cairo_set_source_rgba(cr, background.red, background.green, background.blue, background.alpha);
        cairo_paint(cr);
    }
    vectorPaintCairoInto(cr, vectorHandle, 0.0, 0.0, width, height);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status != CAIRO_STATUS_SUCCESS) return cairoFailure("cannot paint the picture", status);
    return {};
}

}  // namespace

uint64_t bitmapBytes(PixelSize size) {
    uint64_t row = (24 * uint64_t(std::max(size.width, 0)) + 31) / 32 * 4;
    return row * uint64_t(std::max(size.height, 0));
}

uint64_t imageBytes(PixelSize size) {
    return 4 * uint64_t(std::max(size.width, 0)) * uint64_t(std::max(size.height, 0));
}

uint64_t renderBytes(PixelSize size) { return 2 * imageBytes(size) + bitmapBytes(size); }

std::string tooLargeMessage(PixelSize size, uint64_t bytes) {
    uint64_t megabytes = (bytes + 999999) / 1000000;
    return "picture too large (" + std::to_string(size.width) + "\u00d7" + std::to_string(size.height) + " needs " +
           std::to_string(megabytes) + " MB)";
}

Outcome heldInMemory(PixelSize size) {
    if (size.width <= CMXDRAW_MAX_SIDE && size.height <= CMXDRAW_MAX_SIDE) return {};
    return {CMXDRAW_ESIZE, "picture too large (" + std::to_string(size.width) + "\u00d7" + std::to_string(size.height) +
                               "): a picture held in memory is at most " + std::to_string(CMXDRAW_MAX_SIDE) +
                               " pixels a side; only a PNG of the vector path is written at any size"};
}

Background backgroundOf(uint32_t argb) {
    Background b;
    uint32_t alpha = argb >> 24;
    b.none = alpha == 0;
    b.opaque = alpha == 0xFF;
    b.alpha = double(alpha) / 255.0;
    b.red = double((argb >> 16) & 0xFF) / 255.0;
    b.green = double((argb >> 8) & 0xFF) / 255.0;
    b.blue = double(argb & 0xFF) / 255.0;
    return b;
}

PixelSize naturalPixels(bool paints, double width, double height, double dpi) {
    if (!paints) return {};
    return {pixelsFor(width, dpi), pixelsFor(height, dpi)};
}

namespace {

// The scale s of a drawing of w x h pixels whose picture, the drawing scaled
// by s with `around` pixels added to each side's length, has `pixels`
// pixels: (w s + around)(h s + around) = pixels. 0 when the margin alone
// takes them all.
double areaShrink(double w, double h, double around, double pixels) {
    if (around == 0.0) return std::sqrt(pixels / (w * h));
    const double a = w * h, b = around * (w + h), c = around * around - pixels;
    if (c >= 0.0) return 0.0;
    return (-b + std::sqrt(b * b - 4.0 * a * c)) / (2.0 * a);
}

// Whether the margin leaves the drawing at least a pixel each way.
bool roomInside(PixelSize picture, double around) {
    return double(picture.width) - around >= 1.0 && double(picture.height) - around >= 1.0;
}

}  // namespace

SizeChoice chooseSize(PixelSize asked, PixelSize natural, double margin) {
    SizeChoice choice;
    // The margin is added to each side's length twice; a side asked for is
    // the whole picture's, the drawing fitted into what the margin leaves.
    const double around = 2.0 * margin;
    if (asked.width > 0 && asked.height > 0) {
        choice.picture = asked;
        choice.wantedWidth = asked.width;
        choice.wantedHeight = asked.height;
        choice.noRoom = !roomInside(choice.picture, around);
        return choice;
    }
    if (natural.width <= 0 || natural.height <= 0) {
        int32_t side = asked.width > 0    ? asked.width
                       : asked.height > 0 ? asked.height
                                          : clampSide(kEmptySide + around, CMXDRAW_MAX_SIDE);
        choice.empty = asked.width <= 0 && asked.height <= 0;
        choice.picture = {side, side};
        choice.wantedWidth = choice.wantedHeight = side;
        choice.noRoom = !roomInside(choice.picture, around);
        return choice;
    }
    // The drawing's part of the picture, then the picture around it.
    double innerWidth, innerHeight;
    if (asked.width > 0) {
        innerWidth = asked.width - around;
        innerHeight = innerWidth * natural.height / natural.width;
    } else if (asked.height > 0) {
        innerHeight = asked.height - around;
        innerWidth = innerHeight * natural.width / natural.height;
    } else {
        innerWidth = natural.width;
        innerHeight = natural.height;
    }
    const double width = innerWidth + around, height = innerHeight + around;
    choice.wantedWidth = width;
    choice.wantedHeight = height;
    if ((asked.width > 0 && innerWidth < 1.0) || (asked.height > 0 && innerHeight < 1.0)) {
        choice.picture = {clampSide(width, kLargestStreamedSide), clampSide(height, kLargestStreamedSide)};
        choice.noRoom = true;
        return choice;
    }
    double pixels = width * height;
    bool fromNatural = asked.width <= 0 && asked.height <= 0;
    // A side asked beyond what memory holds asks for a streamed picture:
    // the other side may follow it that far too.
    const double limit =
        std::max(asked.width, asked.height) > CMXDRAW_MAX_SIDE ? double(kLargestStreamedSide) : CMXDRAW_MAX_SIDE;
    if (width > limit || height > limit || (fromNatural && pixels > kMaxDerivedPixels)) {
        // The drawing shrinks; the margin keeps its pixels.
        double shrink = std::min((limit - around) / innerWidth, (limit - around) / innerHeight);
        if (fromNatural) shrink = std::min(shrink, areaShrink(innerWidth, innerHeight, around, kMaxDerivedPixels));
        shrink = std::max(shrink, 0.0);
        choice.picture = {clampSide(std::floor(innerWidth * shrink + around), limit),
                          clampSide(std::floor(innerHeight * shrink + around), limit)};
        choice.limited = true;
        choice.noRoom = !roomInside(choice.picture, around);
        return choice;
    }
    choice.picture = {clampSide(width, limit), clampSide(height, limit)};
    choice.noRoom = !roomInside(choice.picture, around);
    return choice;
}

Outcome paintSurface(void* vectorHandle, PixelSize size, uint32_t background, int threads, Surface& picture) {
    Background ground = backgroundOf(background);
    // An opaque background needs no alpha channel, and a PNG is smaller without.
    cairo_format_t kind = ground.opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
    picture.surface = cairo_image_surface_create(kind, size.width, size.height);
    if (cairo_surface_status(picture.surface) != CAIRO_STATUS_SUCCESS)
        return {CMXDRAW_ESIZE, tooLargeMessage(size, imageBytes(size))};
    VectorBandPicture bands{size.width, size.height, int32_t(kind), background, 0, size.height,
                            bandRowsOf(size, ground.opaque, !ground.opaque), threads};
    cairo_surface_flush(picture.surface);
    int32_t painted = vectorPaintPixels(vectorHandle, &bands, cairo_image_surface_get_data(picture.surface),
                                        cairo_image_surface_get_stride(picture.surface));
    cairo_surface_mark_dirty(picture.surface);
    if (painted == 1) return {};
    if (painted == -1) return {CMXDRAW_ENOMEM, {}};
    return {CMXDRAW_ECAIRO, "cannot paint the picture"};
}

Outcome paintPicture(void* vectorHandle, Format format, double width, double height, uint32_t background,
                     const std::string& title, std::string& bytes) {
    bytes.clear();
    if (format == Format::Svg) {
        // The toolkit's own writer: layers, groups, text and pictures as
        // elements an editor can work on.
        auto append = [](void* closure, const void* data, size_t size) -> int32_t {
            static_cast<std::string*>(closure)->append(static_cast<const char*>(data), size);
            return 0;
        };
        int32_t written = vectorWriteSvg(vectorHandle, width, height, background, title.empty() ? nullptr : title.c_str(),
                                         append, &bytes);
        if (written == 1) return {};
        if (written == -1) return {CMXDRAW_ENOMEM, {}};
        return {CMXDRAW_ECAIRO, "cannot write the SVG document"};
    }
    PdfPages pdf(bytes, title);
    Outcome painted = pdf.add(vectorHandle, width, height, background);
    Outcome finished = pdf.finish();
    return painted.ok() ? finished : painted;
}


// The title is shown on one line by viewers and by pdfinfo in a terminal:
// the control characters a file name may hold do not go into it.
namespace {

// The time a PDF says it was made: SOURCE_DATE_EPOCH (seconds since 1970,
// UTC) when the environment sets it, so that the same drawing gives the same
// bytes in a reproducible build; empty otherwise (Cairo writes the clock's).
std::string sourceDate() {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    if (!epoch || !*epoch || std::strlen(epoch) > 18) return {};
    for (const char* c = epoch; *c; ++c) {
        if (*c < '0' || *c > '9') return {};
    }
    std::time_t seconds = std::time_t(std::strtoll(epoch, nullptr, 10));
    std::tm utc{};
    if (!gmtime_r(&seconds, &utc)) return {};
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) return {};
    return text;
}

}  // namespace

PdfPages::PdfPages(std::string& bytes, const std::string& title) : bytes_(bytes), title_(omb::withoutControls(title)) {
    bytes_.clear();
}

PdfPages::~PdfPages() {
    if (surface_) cairo_surface_destroy(surface_);
}

Outcome PdfPages::add(void* vectorHandle, double width, double height, uint32_t background) {
    if (!surface_) {
        surface_ = cairo_pdf_surface_create_for_stream(appendBytes, &bytes_, width, height);
        cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "cmxdraw " CMXDRAW_VERSION_STRING);
        if (!title_.empty()) cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title_.c_str());
        std::string made = sourceDate();
        if (!made.empty()) cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATE_DATE, made.c_str());
    } else {
        // Each page has the size of its own drawing.
        cairo_pdf_surface_set_size(surface_, width, height);
    }
    cairo_status_t status = cairo_surface_status(surface_);
    if (status != CAIRO_STATUS_SUCCESS) return cairoFailure("cannot make the PDF", status);
    Outcome painted = paintOn(surface_, vectorHandle, width, height, backgroundOf(background));
    if (!painted.ok()) return painted;
    cairo_surface_show_page(surface_);
    status = cairo_surface_status(surface_);
    if (status != CAIRO_STATUS_SUCCESS) return cairoFailure("cannot paint the picture", status);
    return {};
}

Outcome PdfPages::finish() {
    if (!surface_) return {CMXDRAW_EINVAL, "no page to write"};
    cairo_surface_finish(surface_);
    cairo_status_t status = cairo_surface_status(surface_);
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    if (status != CAIRO_STATUS_SUCCESS) return cairoFailure("cannot paint the picture", status);
    return {};
}

}  // namespace cmxdraw
