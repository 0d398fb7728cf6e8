// Driving the module's entry points with the host records, as the toolkit
// would: the info query, the bitmap path and the vector path of a load.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/cmxtool/messages.h"
#include "apps/cmxtool/module.h"
#include "apps/cmxtool/records.h"
#include "cmxfilter.h"
#include "toolkit/vector/drawing.h"

namespace cmxtool {

constexpr double kDefaultDpi = 96.0;
// The largest picture side: what a Cairo image surface holds.
constexpr int32_t kMaxSide = 32767;
// The most pixels a picture sized by the drawing's natural size may have
// (8192 x 8192); a side given on the command line may go up to kMaxSide.
constexpr double kMaxDerivedPixels = 64.0 * 1024 * 1024;

// A size in pixels; 0 in a direction means "not given".
struct PixelSize {
    int32_t width = 0;
    int32_t height = 0;
};

// The largest bitmap the module can paint into: one block of the kernel
// library, at most 1 GiB.
constexpr uint64_t kLargestBitmapBytes = uint64_t(1) << 30;

// Bytes of the module's 24-bit bitmap of `size` (rows padded to 4 bytes).
uint64_t bitmapBytes(PixelSize size);
// Bytes a render of `size` holds at once: cmxtool's picture, the module's
// bitmap and the painter's image.
uint64_t renderBytes(PixelSize size);
// Bytes of a 32-bit image of `size`, as export paints it.
uint64_t imageBytes(PixelSize size);

// "picture too large (W×H needs N MB)".
std::string tooLargeMessage(PixelSize size, uint64_t bytes);

// The drawn page that fltInfo leaves with the host: a cache holder whose field
// receives the InfoCache. Released (handle and cache) when it goes.
class InfoCache {
public:
    explicit InfoCache(const Module& module) : module_(module) {}
    ~InfoCache() { release(); }
    InfoCache(const InfoCache&) = delete;
    InfoCache& operator=(const InfoCache&) = delete;

    uint8_t* holder() { return holder_.data(); }
    // The drawing the cached handle holds, or null when there is no cache.
    const omb::Drawing* drawing() const;
    void release();

private:
    const Module& module_;
    HostRecord holder_{CMX_CACHE_HOLDER_SIZE};
};

// What fltInfo answered and what it wrote.
struct InfoAnswer {
    int32_t result = 0;
    std::optional<int32_t> pages;  // written once the scan pass succeeded
    bool filled = false;           // the FileInfo record was filled (success)
    int32_t format = 0;
    int32_t page = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 0;
    uint32_t imageBytes = 0;
    int32_t requestPage = 0;       // the request's page after the call (clamped)
};

struct InfoQuery {
    int32_t page = 1;
    PixelSize size;
    double dpi = kDefaultDpi;
};

// fltInfo on the file at `path`, opened through the kernel for the call. With
// a cache the drawn page stays in it.
InfoAnswer callInfo(const Module& module, const std::string& path, const InfoQuery& query, InfoCache* cache);

// A host vector handle, ready for the vector path (mode 1).
class VectorHandle {
public:
    VectorHandle();
    ~VectorHandle();
    VectorHandle(const VectorHandle&) = delete;
    VectorHandle& operator=(const VectorHandle&) = delete;

    int32_t initResult() const { return init_; }
    uint8_t* data() { return record_.data(); }
    const omb::Drawing* drawing() const { return omb::drawingOf(record_.data()); }

private:
    HostRecord record_{CMX_VECTOR_HANDLE_SIZE};
    int32_t init_ = 0;
};

struct LoadAnswer {
    int32_t result = 0;
    int32_t requestPage = 0;  // the request's page after the call (clamped)
};

// fltLoad of the page into the host's handle (vector path, mode 1).
LoadAnswer loadVector(const Module& module, const std::string& path, int32_t page, VectorHandle& handle);

// A picture made of the rows the row callback delivered: an RGB image
// surface of the bitmap's size, black where no row arrived.
struct RowPicture {
    cairo_surface_t* surface = nullptr;
    int32_t rowsDelivered = 0;
    RowPicture() = default;
    ~RowPicture();
    RowPicture(const RowPicture&) = delete;
    RowPicture& operator=(const RowPicture&) = delete;
};

// fltLoad of the page on the bitmap path (mode 0) at `size`; with a cache
// from fltInfo the module paints the cached page.
LoadAnswer loadBitmap(const Module& module, const std::string& path, int32_t page, PixelSize size,
                      InfoCache* cache, RowPicture& picture);

// The picture size: the one given, the natural size when none is, and with
// one side given the other from the natural aspect. Empty drawings have no
// natural size; they come out square, 400 on a side unless a side is given.
// Sides beyond kMaxSide shrink to fit, keeping the aspect. Notes what it
// decided where the user may not expect it.
PixelSize resolveSize(PixelSize asked, int32_t naturalWidth, int32_t naturalHeight, std::vector<std::string>& notes);

// The natural size of a drawing at `dpi`, in pixels.
PixelSize naturalSizeOf(const omb::Drawing* drawing, double dpi);

// A note when the module drew another page than the one asked for.
std::optional<std::string> pageNote(int32_t asked, int32_t used);

}  // namespace cmxtool
