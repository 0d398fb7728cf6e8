// SPDX-License-Identifier: MIT
#include "cmxdraw/document.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "hostlib/row_sink.h"
#include "toolkit/records/fields.h"
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "toolkit/vector/text_encoding.h"

namespace cmxdraw {

namespace {

// FileInfo's page count before the call: no count is negative, so any other
// value there afterwards was written by the module.
constexpr int32_t kNoPages = -1;

// The load's mode that draws into a new handle or paints a cached one.
constexpr int32_t kModeOwnHandle = 0;

// Where the row callback puts its rows: the picture's surface.
struct Picture {
    uint8_t* pixels = nullptr;  // the surface's data
    int stride = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// Rows come top row first, one per call, as blue, green, red bytes; call i
// is picture row i.
int32_t takeRow(void* context, const hostlib::Row& row) {
    auto* picture = static_cast<Picture*>(context);
    // Anything outside the picture is not ours to draw; the module goes on.
    if (!row.bitmap || !row.bytes) return 1;
    if (row.rows != 1 || row.index < 0 || row.index >= picture->height || row.bytesPerRow <= 0) return 1;
    int32_t pixels = std::min(picture->width, row.bytesPerRow / 3);
    auto* to = reinterpret_cast<uint32_t*>(picture->pixels + size_t(row.index) * size_t(picture->stride));
    for (int32_t x = 0; x < pixels; ++x) {
        const uint8_t* bgr = row.bytes + size_t(x) * 3;
        to[x] = 0xFF000000u | (uint32_t(bgr[2]) << 16) | (uint32_t(bgr[1]) << 8) | uint32_t(bgr[0]);
    }
    return 1;
}

// The vector library's sink: each item goes to the stream's taker until it
// says stop.
int32_t passItem(void* context, const void* item) {
    auto* stream = static_cast<ItemStream*>(context);
    if (stream->stopped) return 0;
    int answer = -1;  // a taker that throws stops the page
    try {
        answer = stream->take(stream->closure, item);
    } catch (...) {}
    if (answer == 0) return 1;
    stream->stopped = true;
    return 0;
}

}  // namespace

Surface::~Surface() {
    if (surface) cairo_surface_destroy(surface);
}

namespace {

// The vector library's progress, as a fraction of the call's work: loading
// by how far the file has been read, painting by the items painted.
int32_t tellProgress(void* context, int32_t phase, uint64_t done, uint64_t total) {
    auto* progress = static_cast<Progress*>(context);
    if (progress->cancelled) return 1;
    double fraction = 0.0;
    if (phase == 0) {
        int32_t at = progress->file >= 0 ? kernelSeek(progress->file, 0, 1) : -1;
        if (at > 0 && progress->fileSize > 0) fraction = std::min(1.0, double(at) / double(progress->fileSize));
        fraction *= progress->loadShare;
    } else {
        fraction = progress->loadShare + (1.0 - progress->loadShare) * (total > 0 ? double(done) / double(total) : 1.0);
    }
    fraction = std::max(fraction, progress->told);
    progress->told = fraction;
    int answer = 1;  // a callback that throws stops the work
    try {
        answer = progress->tell(progress->closure, fraction);
    } catch (...) {}
    if (answer != 0) progress->cancelled = true;
    return progress->cancelled ? 1 : 0;
}

}  // namespace

void setProgress(void* vectorHandle, Progress* progress) {
    if (progress && progress->tell)
        (void)vectorSetProgress(vectorHandle, &tellProgress, progress);
    else
        (void)vectorSetProgress(vectorHandle, nullptr, nullptr);
}

Document::Document(const Module& module, int32_t file, std::string path, int32_t page, ItemStream* stream,
                   Progress* progress)
    : module_(module), file_(file), path_(std::move(path)) {
    // A constructor that throws runs no destructor: the vector handle made
    // ready so far is given back here. The file is taken over only by a
    // document that was made; the caller still closes it.
    try {
        open(page, stream, progress);
    } catch (...) {
        if (vectorReady_) vectorFree(vector_.data());
        throw;
    }
}

void Document::open(int32_t page, ItemStream* stream, Progress* progress) {
    vectorReady_ = vectorInit(vector_.data()) == 1;
    if (!vectorReady_) {
        openResult_ = CMX_ERR_MEMORY;
        return;
    }
    // The pages are scanned once; a file the scan refuses is refused by the
    // first call too, which says why as it always did. Memory refused to the
    // scan is the open's failure.
    if (module_.scanPages) {
        int32_t scanned = module_.scanPages(file_, &index_.index);
        if (scanned == CMX_ERR_MEMORY) {
            openResult_ = scanned;
            return;
        }
        indexed_ = scanned == CMX_DONE;
    }
    // The first call counts the pages and draws the page asked for. The
    // drawing is open once its pages are counted, however the page went.
    int32_t result = callInfo(page, {}, 96.0, nullptr, nullptr, stream, progress);
    openResult_ = drawnPage_ >= 0 ? CMX_DONE : result;
}

Document::~Document() {
    if (vectorReady_) vectorFree(vector_.data());
    if (file_ >= 0) kernelCloseFile(file_);
}

int32_t Document::pageUsed(int32_t page) const {
    if (pages_ <= 0) return 0;
    return std::clamp(page, 1, pages_);
}

bool Document::resetHandle() {
    if (vectorReady_) vectorFree(vector_.data());
    vectorReady_ = vectorInit(vector_.data()) == 1;
    drawnPage_ = -1;
    streamed_ = false;
    answered_.valid = false;
    return vectorReady_;
}

int32_t Document::callInfo(int32_t page, PixelSize size, double dpi, uint8_t* cacheHolder, FileInfo* info,
                           ItemStream* stream, Progress* progress) {
    if (!resetHandle()) return CMX_ERR_MEMORY;
    if (stream && vectorSetItemSink(vector_.data(), &passItem, stream) != 1) return CMX_ERR_MEMORY;
    if (progress) {
        progress->file = file_;
        progress->fileSize = fileSize();
        setProgress(vector_.data(), progress);
    }
    hostlib::HostRecord request(CMX_INFO_REQUEST_SIZE);
    hostlib::HostRecord fileInfo(CMX_FILE_INFO_SIZE);
    fileInfo.setI32(CMX_FI_PAGES, kNoPages);
    request.setI32(CMX_INFO_FILE_HANDLE, file_);
    request.setPointer(CMX_INFO_FILE_INFO, fileInfo.data());
    if (cacheHolder) request.setPointer(CMX_INFO_CACHE_HOLDER, cacheHolder);
    request.setPointer(CMX_INFO_VECTOR, vector_.data());
    request.setI32(CMX_INFO_WIDTH, size.width);
    request.setI32(CMX_INFO_HEIGHT, size.height);
    const int32_t dpiAsked = int32_t(std::lround(dpi));
    request.setI32(CMX_INFO_QUERY, dpiAsked);
    request.setI32(CMX_INFO_PAGE, page);

    int32_t result = callModule(request, fileInfo, page);
    takeFault();
    if (progress) {
        setProgress(vector_.data(), nullptr);
        if (progress->cancelled) {
            // Nothing of a cancelled page is kept.
            resetHandle();
            return CMX_ERR_MEMORY;
        }
    }
    if (stream) {
        // A page that failed part way was not finished: its last item is
        // still held, and goes now.
        (void)vectorSetItemSink(vector_.data(), nullptr, nullptr);
        streamed_ = true;
    }
    // The page count is written once the scan pass succeeded, whatever the
    // drawing pass that follows answers; without it nothing was drawn.
    int32_t pages = fileInfo.i32(CMX_FI_PAGES);
    if (pages == kNoPages) return result < 1 ? result : CMX_ERR_FORMAT;
    pages_ = pages;
    drawnPage_ = pageUsed(page);
    drawnResult_ = result;
    if (result >= 1) {
        // What is kept only spares drawing the page again: without memory
        // for it, it is not kept.
        try {
            KeptExtent kept;
            kept.paints = vectorQueryExtent(vector_.data(), kept.box) == 1;
            extents_[drawnPage_] = kept;
            (void)layerNames();
        } catch (const std::bad_alloc&) {
        }
    }
    if (result >= 1 && !cacheHolder) {
        FileInfo& told = answered_.info;
        told.format = fileInfo.i32(CMX_FI_FORMAT);
        told.page = fileInfo.i32(CMX_FI_PAGE);
        told.pages = pages;
        told.width = fileInfo.i32(CMX_FI_WIDTH);
        told.height = fileInfo.i32(CMX_FI_HEIGHT);
        told.bits = fileInfo.i32(CMX_FI_BITS);
        told.imageBytes = fileInfo.u32(CMX_FI_IMAGE_BYTES);
        answered_.valid = true;
        answered_.page = page;
        if (info) *info = told;
    }
    return result;
}

int32_t Document::callModule(hostlib::HostRecord& request, hostlib::HostRecord& fileInfo, int32_t page) {
    if (indexed_) {
        int32_t result = module_.infoIndexed(request.data(), &index_.index);
        if (result != CMX_ERR_INDEX) return result;
        // The file is not the one scanned (it changed since): nothing was
        // drawn, and from now on every call counts the pages itself.
        index_.release();
        indexed_ = false;
        request.setI32(CMX_INFO_PAGE, page);
        fileInfo.setI32(CMX_FI_PAGES, kNoPages);
    }
    return module_.info(request.data());
}

void Document::takeFault() {
    fault_ = CmxFault{};
    fault_.size = sizeof fault_;
    if (!module_.lastFault || module_.lastFault(&fault_) != CMX_DONE) fault_.kind = CMX_FAULT_NONE;
}

FaultText Document::refusal(int32_t result) {
    FileStart start;
    start.size = fileSize();
    start.got = start.size > 0 ? std::max(readStart(start.bytes, FileStart::kBytes), 0) : 0;
    return describeRefusal(start, result, lastFault());
}

int32_t Document::drawPage(int32_t page, Progress* progress) {
    if (drawnPage_ >= 0 && !streamed_ && drawnPage_ == pageUsed(page)) return drawnResult_;
    return callInfo(page, {}, 96.0, nullptr, nullptr, nullptr, progress);
}

int64_t Document::fileSize() {
    // The position moves; the module seeks wherever it starts reading.
    int32_t at = kernelSeek(file_, 0, 1);
    int32_t size = kernelSeek(file_, 0, 2);
    if (at >= 0) (void)kernelSeek(file_, at, 0);
    return size;
}

int32_t Document::fileInfo(int32_t page, PixelSize size, double dpi, FileInfo& info) {
    // What fltInfo writes for the page the handle holds, at another size:
    // the width and height asked, copied, and the image bytes the module
    // counts from them (24-bit rows padded to 4 bytes, times the height,
    // modulo 2^32: CMX_FI_IMAGE_BYTES). The dpi goes to a size query whose
    // answer the module does not use, and everything else is the page's. So
    // the call that drew the page answers for every size, without drawing
    // the page again.
    const Answered& a = answered_;
    if (a.valid && drawnPage_ >= 0 && drawnPage_ == pageUsed(page) && pageUsed(a.page) == drawnPage_ &&
        std::isfinite(dpi)) {
        info = a.info;
        info.width = size.width;
        info.height = size.height;
        const uint32_t rowBytes = ((24u * uint32_t(size.width) + 31u) >> 3) & ~3u;
        info.imageBytes = rowBytes * uint32_t(size.height);
        return drawnResult_;
    }
    return callInfo(page, size, dpi, nullptr, &info);
}

const std::vector<std::string>& Document::layerNames() {
    auto found = layerNames_.find(drawnPage_);
    if (found != layerNames_.end()) return found->second;
    std::vector<std::string> names;
    uint32_t count = 0;
    if (vectorCountLayers(vector_.data(), &count) == 1) {
        for (uint32_t i = 0; i < count; ++i) {
            const char* name = nullptr;
            uint32_t length = 0;
            if (vectorGetLayerName(vector_.data(), i, &name, &length) != 1) break;
            names.push_back(omb::nameToUtf8(std::string_view(name, length)));
        }
    }
    return layerNames_.emplace(drawnPage_, std::move(names)).first->second;
}

const Document::KeptExtent* Document::keptExtent(int32_t page) const {
    auto found = extents_.find(page);
    return found == extents_.end() ? nullptr : &found->second;
}

const std::vector<std::string>* Document::keptLayerNames(int32_t page) const {
    auto found = layerNames_.find(page);
    return found == layerNames_.end() ? nullptr : &found->second;
}

int32_t Document::readStart(uint8_t* bytes, int32_t count) {
    // The module seeks wherever it starts reading, so moving the shared
    // position here disturbs nothing.
    if (kernelSeek(file_, 0, 0) != 0) return -1;
    int32_t done = 0;
    while (done < count) {
        int32_t n = kernelRead(file_, bytes + done, count - done);
        if (n < 0) return -1;
        if (n == 0) break;
        done += n;
    }
    return done;
}

std::string Document::loadName() {
    if (!path_.empty()) return path_;
    // Bytes from memory: the kernel names its memory file, and the module
    // opens that name as it would open a file on disk.
    char name[32];
    if (kernelNameMemoryFile(file_, name, int32_t(sizeof name)) < 0) return {};
    return name;
}

int32_t Document::renderBitmap(int32_t page, PixelSize size, Surface& picture, bool& drawn, bool plainCmyk,
                               const char* cmykProfile) {
    drawn = false;
    std::string name = loadName();
    if (name.empty()) return CMX_ERR_OPEN;

    picture.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.width, size.height);
    if (cairo_surface_status(picture.surface) != CAIRO_STATUS_SUCCESS) {
        drawn = true;  // the picture failed, whatever the page holds
        return CMX_ERR_MEMORY;
    }
    cairo_surface_flush(picture.surface);
    Picture rows;
    rows.pixels = cairo_image_surface_get_data(picture.surface);
    rows.stride = cairo_image_surface_get_stride(picture.surface);
    rows.width = size.width;
    rows.height = size.height;
    // Black where no row arrives, as the module's own bitmap starts.
    std::memset(rows.pixels, 0, size_t(rows.stride) * size_t(size.height));

    // The load paints a page left in a cache at the size asked for. A page
    // the handle holds whole (drawn by the open, say) is put in a cache of
    // ours naming the handle; any other page is drawn by fltInfo, which
    // leaves it in its cache. Either way the page is drawn once: a failure
    // of fltInfo is the page's, one after it the picture's.
    hostlib::HostRecord holder(CMX_CACHE_HOLDER_SIZE);
    const bool held = drawnPage_ >= 0 && !streamed_ && drawnPage_ == pageUsed(page) && drawnResult_ >= 1;
    int32_t result = held ? drawnResult_ : callInfo(page, size, 96.0, holder.data(), nullptr);
    void* ours = nullptr;  // the cache made here, released here
    if (held) {
        ours = kernelAlloc(CMX_INFO_CACHE_SIZE);
        if (!ours) return CMX_ERR_MEMORY;
        std::memset(ours, 0, CMX_INFO_CACHE_SIZE);
        omb::record::setPointer(ours, CMX_CACHE_HANDLE, vectorHandle());
        holder.setPointer(CMX_CACHE_HOLDER_FIELD, ours);
    }
    void* cache = holder.pointer(CMX_CACHE_HOLDER_FIELD);
    drawn = result >= 1;
    if (result >= 1 && cache) {
        // The page fltInfo drew (into our own handle) shows its CMYK colours
        // as the host asked; the profile was found readable before.
        vectorSetCmyk(vectorHandle(), plainCmyk ? VECTOR_CMYK_PLAIN : VECTOR_CMYK_PROFILE, cmykProfile, nullptr, 0);
        hostlib::RowSink sink(&takeRow, &rows);
        hostlib::AddressScope scope;
        hostlib::HostRecord request(CMX_LOAD_REQUEST_SIZE);
        hostlib::HostRecord bitmap(CMX_BITMAP_RECORD_SIZE);
        request.setI32(CMX_LOAD_FILE_NAME, int32_t(scope.addressOf(name.c_str())));
        request.setPointer(CMX_LOAD_BITMAP, bitmap.data());
        sink.attachTo(request);
        request.setI32(CMX_LOAD_WIDTH, size.width);
        request.setI32(CMX_LOAD_HEIGHT, size.height);
        request.setPointer(CMX_LOAD_CACHE_HOLDER, holder.data());
        request.setI32(CMX_LOAD_MODE, kModeOwnHandle);
        request.setI32(CMX_LOAD_PAGE, page);
        result = module_.load(request.data());
        takeFault();
    }
    // The cache names our own handle, which stays ours: only the cache goes.
    if (ours) {
        kernelFree(ours);
    } else {
        hostlib::releaseCache(holder.data(), module_.freeData);
    }
    cairo_surface_mark_dirty(picture.surface);
    return result;
}

}  // namespace cmxdraw
