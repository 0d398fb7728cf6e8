// SPDX-License-Identifier: MIT
// Pictures of a drawn page: their size, their pixels, and the PNG, SVG and
// PDF bytes of them; the PNG encoder and the writing of finished bytes.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include <cmxfilter/cmxdraw.h>
#include "cmxdraw/document.h"
#include "hostlib/png_writer.h"

namespace cmxdraw {

enum class Format { Png, Svg, Pdf };

// A background colour, from 0xAARRGGBB; alpha 0 is none (transparent).
struct Background {
    bool none = true;
    bool opaque = false;
    double red = 0.0, green = 0.0, blue = 0.0, alpha = 0.0;
};
Background backgroundOf(uint32_t argb);

// The picture size for a page whose natural size is `natural` (0 x 0: the
// page draws nothing), with `margin` pixels on every side of the drawing:
// see cmxdraw_picture_size in cmxdraw.h.
struct SizeChoice {
    PixelSize picture;
    double wantedWidth = 0.0;
    double wantedHeight = 0.0;
    bool empty = false;    // made a square for an empty page
    bool limited = false;  // shrunk to the limits
    bool noRoom = false;   // the margin leaves the drawing no pixel of a side
};
SizeChoice chooseSize(PixelSize asked, PixelSize natural, double margin);

// The largest side a picture may be asked for: a PNG of the vector path is
// painted and written band by band (tiles across when it is wider than a
// surface), so no more than its bands are ever held. Every other picture is
// held in memory, at most CMXDRAW_MAX_SIDE a side.
constexpr int32_t kLargestStreamedSide = CMXDRAW_MAX_STREAMED_SIDE;

// The natural size in pixels at `dpi` of a drawing whose extent is `width`
// x `height` points: at least one pixel each way, 0 x 0 when it `paints`
// nothing.
PixelSize naturalPixels(bool paints, double width, double height, double dpi);

// The largest bitmap the module can paint into: one block of the kernel
// library, at most 1 GiB.
constexpr uint64_t kLargestBitmapBytes = uint64_t(1) << 30;

// Bytes of the module's 24-bit bitmap of `size` (rows padded to 4 bytes).
uint64_t bitmapBytes(PixelSize size);
// Bytes a picture on the bitmap path holds at once: the library's picture,
// the module's bitmap and the painter's image.
uint64_t renderBytes(PixelSize size);
// Bytes of a 32-bit image of `size`, as the vector path paints it.
uint64_t imageBytes(PixelSize size);
// "picture too large (W×H needs N MB)".
std::string tooLargeMessage(PixelSize size, uint64_t bytes);

// The outcome of making a picture: a cmxdraw status, with a sentence for the
// user when there is more to say than the status's own words.
struct Outcome {
    int status = 0;
    std::string message;
    bool ok() const { return status == 0; }
};

// Whether a picture of `size` can be held in memory; else the problem, in
// its own words.
Outcome heldInMemory(PixelSize size);

// The rows of each band a picture of `size` is painted in: whole pieces of
// its PNG (RGB when `opaque`, else with an alpha channel when `alpha`),
// enough bands for the cores, each at most 1 MiB of pixels. They follow the
// size alone, never the threads: Cairo works out some points of an outline
// (a miter's tip) from the coordinates of the surface it paints on, so a row
// may take a step of coverage more or less on a band of other rows, and a
// picture is the same bytes on any number of threads only because its bands
// are.
int32_t bandRowsOf(PixelSize size, bool opaque, bool alpha);

// The page held by `vectorHandle`, painted over `background` (0xAARRGGBB) onto a new
// image surface of `size`: RGB when the background is opaque, else ARGB;
// painted in the bands of bandRowsOf on up to `threads` threads (0: every
// core).
Outcome paintSurface(void* vectorHandle, PixelSize size, uint32_t background, int threads, Surface& picture);

// The page held by `vectorHandle` as SVG or PDF bytes (`format` is one of
// the two): a page of `width` x `height` points. `background` is
// 0xAARRGGBB; `title` (UTF-8) names the document, none when empty.
Outcome paintPicture(void* vectorHandle, Format format, double width, double height, uint32_t background,
                     const std::string& title, std::string& bytes);

// A PDF of several pages into `bytes`, one added at a time, each page the
// size of its own picture.
class PdfPages {
public:
    PdfPages(std::string& bytes, const std::string& title);
    ~PdfPages();
    PdfPages(const PdfPages&) = delete;
    PdfPages& operator=(const PdfPages&) = delete;

    Outcome add(void* vectorHandle, double width, double height, uint32_t background);
    // Completes the document; the bytes are whole once it succeeds.
    Outcome finish();

private:
    std::string& bytes_;
    std::string title_;
    cairo_surface_t* surface_ = nullptr;
};

// The PNG of an image surface at `compression` (the options'
// png_compression: 0 for the default level, else the level plus 1), saying
// its resolution (`dpi`), deflated in pieces on up to `threads` threads (0:
// every core) and given to `sink` piece by piece, in order, on this thread.
bool streamPng(cairo_surface_t* surface, int compression, double dpi, int threads, const hostlib::PngSink& sink,
               std::string& error);

// The PNG of the page held by `vectorHandle` painted over `background`
// (0xAARRGGBB) at `size`, as streamPng writes the picture of paintSurface,
// byte for byte, but painted and encoded band by band on up to `threads`
// threads: the memory it takes follows the bands, not the picture, so a
// picture of any size can be written. The raster limit of pictures held in
// memory (CMXDRAW_MAX_SIDE, one block for the module's bitmap) does not
// bind it; the picture's sides stay within what a PNG and the toolkit's
// 32-bit rows hold. `refused` tells that the sink refused bytes.
Outcome streamPaintedPng(void* vectorHandle, PixelSize size, uint32_t background, int compression, double dpi,
                         int threads, const hostlib::PngSink& sink, bool& refused);

}  // namespace cmxdraw
