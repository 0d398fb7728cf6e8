/*
 * Builds request records, passes them to the module's info and load entry points and copies what
 * comes back into plain answers. An info call can leave a drawn page in an InfoCache; a bitmap
 * load given the same cache passes on the same holder, so the cache must outlive both calls. A
 * vector load fills the caller's handle instead. A bitmap load registers a RowSink in a locked
 * table, where takeRow finds it by index and copies rows into a Cairo surface. The size functions
 * work on numbers alone and settle picture sizes and their memory cost.
 */
#include "apps/cmxtool/driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "ombvector.h"

namespace cmxtool {

namespace {

// FileInfo's page count before the call: no count is negative, so any other
// value there afterwards was written by the module.
constexpr int32_t kNoPages = -1;

// The load's modes.
constexpr int32_t kModeOwnHandle = 0;
constexpr int32_t kModeCallersHandle = 1;

// The size an empty drawing gets when nothing else says.
constexpr int32_t kEmptySide = 400;

// Where a row callback puts its rows. The callback finds its sink through
// the callback data, an index into this table, so that loads running on
// several threads never meet.
struct RowSink {
    uint8_t* pixels = nullptr;  // the surface's data
    int stride = 0;
    int32_t width = 0;
    int32_t height = 0;
    // Counts the calls that stored a row, so a row sent twice counts twice.
    int32_t delivered = 0;
};

// Guards the table, not the sinks in it: takeRow writes pixels after the lock is released.
std::mutex sinkLock;
// The sinks belong to running loadBitmap calls; a null entry is a free slot. The table never
// shrinks, so an index handed out stays valid.
std::vector<RowSink*> sinks;

// Takes the first free slot before growing the table: with slots 0 and 2 in use and 1 null, the
// new sink gets index 1.
int32_t addSink(RowSink* sink) {
    std::lock_guard<std::mutex> guard(sinkLock);
    for (size_t i = 0; i < sinks.size(); ++i) {
        if (!sinks[i]) {
            sinks[i] = sink;
            return int32_t(i);
        }
    }
    sinks.push_back(sink);
    return int32_t(sinks.size() - 1);
}

// Empties the slot but does not erase it, since erasing would shift the indexes that other loads
// have already given to the module. The index must come from addSink; it is not checked.
void removeSink(int32_t index) {
    std::lock_guard<std::mutex> guard(sinkLock);
    sinks[size_t(index)] = nullptr;
}

// Answers null for an index outside the table or a slot already freed. The pointer is used after
// the lock is gone, so a sink must stay alive until its load has returned.
RowSink* sinkAt(int32_t index) {
    std::lock_guard<std::mutex> guard(sinkLock);
    if (index < 0 || size_t(index) >= sinks.size()) return nullptr;
    return sinks[size_t(index)];
}

// The row callback. Rows come top row first, one per call, as blue, green,
// red bytes; call i is picture row i.
int32_t takeRow(int32_t /*first*/, void* bitmap, void* row, int32_t /*flags*/, int32_t index, int32_t rows,
                int32_t data) {
    RowSink* sink = sinkAt(data);
    if (!sink || !bitmap || !row) return 1;
    int32_t bytesPerRow = HostRecord::i32Of(bitmap, CMX_BM_BYTES_PER_ROW);
    // Anything outside the picture is not ours to draw; the module goes on.
    if (rows != 1 || index < 0 || index >= sink->height || bytesPerRow <= 0) return 1;
    // Copies no more than both sides hold. A source row of 302 bytes has 100 whole pixels and 2
    // bytes left over, which are ignored; picture columns beyond the source row stay as they were.
    int32_t pixels = std::min(sink->width, bytesPerRow / 3);
    const auto* from = static_cast<const uint8_t*>(row);
    // The offset is multiplied as size_t because it can pass the range of int: a picture 32767
    // wide has a stride of at least 131068 bytes, and with as many rows comes to about 4.29
    // billion bytes.
    auto* to = reinterpret_cast<uint32_t*>(sink->pixels + size_t(index) * size_t(sink->stride));
    for (int32_t x = 0; x < pixels; ++x) {
        const uint8_t* bgr = from + size_t(x) * 3;
        // Cairo's RGB24 pixel is a native 32-bit number with red in bits 16 to 23 and the top byte
        // unused. The source bytes 10, 20, 30 (hex) become 0xFF302010.
        to[x] = 0xFF000000u | (uint32_t(bgr[2]) << 16) | (uint32_t(bgr[1]) << 8) | uint32_t(bgr[0]);
    }
    ++sink->delivered;
    return 1;
}

// The callback's host address: asked once and kept for the whole process,
// as every load on every thread stores it.
HostAddress takeRowAddress() {
    // C++ initialises a local static once even when several threads arrive together, so no lock is
    // needed here.
    static const HostAddress address = kernelAddressOfFunction(reinterpret_cast<KernelFunction>(&takeRow));
    return address;
}

// Holds a kernel file for one scope. A negative handle means the open failed, and then nothing is
// closed. Copying is barred because two copies would close the same handle twice.
class OpenFile {
public:
    explicit OpenFile(const std::string& path) : handle_(kernelOpenFile(path.c_str(), KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ)) {}
    ~OpenFile() {
        if (handle_ >= 0) kernelCloseFile(handle_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int32_t handle() const { return handle_; }

private:
    int32_t handle_;
};

int32_t clampSide(double side) {
    // Written as a negated comparison so that NaN also ends up as 1. Together with the upper bound
    // this keeps the rounded value within int32_t: 0.4 gives 1, 99.5 gives 100 and 40000 gives
    // 32767.
    if (!(side >= 1.0)) return 1;
    if (side > kMaxSide) return kMaxSide;
    return int32_t(std::lround(side));
}

}  // namespace

// ---- the info query ----------------------------------------------------

const omb::Drawing* InfoCache::drawing() const {
    // Follows two links: the holder's field leads to the cache record, and that record stores the
    // handle as a 32-bit host address, which has to be translated before use. Either link may be
    // empty.
    const void* cache = holder_.pointer(CMX_CACHE_HOLDER_FIELD);
    if (!cache) return nullptr;
    const void* handle = kernelPointerOf(uint32_t(HostRecord::i32Of(cache, CMX_CACHE_HANDLE)));
    return handle ? omb::drawingOf(handle) : nullptr;
}

// The order matters: the handle's contents go first, then the handle's own block, and last the
// cache record, from which the handle's address is read. A handle the cache does not own is left
// alone. Clearing the holder's field at the end lets the destructor run after an explicit release
// without freeing twice.
void InfoCache::release() {
    void* cache = holder_.pointer(CMX_CACHE_HOLDER_FIELD);
    if (!cache) return;
    if (HostRecord::i32Of(cache, CMX_CACHE_OWNED) != 0) {
        void* handle = kernelPointerOf(uint32_t(HostRecord::i32Of(cache, CMX_CACHE_HANDLE)));
        if (handle) {
            vectorFree(handle);
            kernelFree(handle);
        }
    }
    module_.freeData(cache, 0);
    holder_.setI32(CMX_CACHE_HOLDER_FIELD, 0);
}

// A file that cannot be opened is answered with CMX_ERR_OPEN without calling the module. Otherwise
// the file stays open for the whole call and is closed on return.
InfoAnswer callInfo(const Module& module, const std::string& path, const InfoQuery& query, InfoCache* cache) {
    InfoAnswer answer;
    OpenFile file(path);
    if (file.handle() < 0) {
        answer.result = CMX_ERR_OPEN;
        answer.requestPage = query.page;
        return answer;
    }

    HostRecord request(CMX_INFO_REQUEST_SIZE);
    HostRecord fileInfo(CMX_FILE_INFO_SIZE);
    fileInfo.setI32(CMX_FI_PAGES, kNoPages);
    request.setI32(CMX_INFO_FILE_HANDLE, file.handle());
    request.setPointer(CMX_INFO_FILE_INFO, fileInfo.data());
    if (cache) request.setPointer(CMX_INFO_CACHE_HOLDER, cache->holder());
    request.setI32(CMX_INFO_WIDTH, query.size.width);
    request.setI32(CMX_INFO_HEIGHT, query.size.height);
    // The resolution travels as a whole number, so 96.4 dpi is sent as 96.
    request.setI32(CMX_INFO_QUERY, int32_t(std::lround(query.dpi)));
    request.setI32(CMX_INFO_PAGE, query.page);

    answer.result = module.info(request.data());
    answer.requestPage = request.i32(CMX_INFO_PAGE);
    // Read whatever the result was, so an answer can carry a page count although the call failed.
    // The other FileInfo fields are copied on success alone and keep their zero defaults
    // otherwise.
    if (fileInfo.i32(CMX_FI_PAGES) != kNoPages) answer.pages = fileInfo.i32(CMX_FI_PAGES);
    answer.filled = succeeded(answer.result);
    if (answer.filled) {
        answer.format = fileInfo.i32(CMX_FI_FORMAT);
        answer.page = fileInfo.i32(CMX_FI_PAGE);
        answer.width = fileInfo.i32(CMX_FI_WIDTH);
        answer.height = fileInfo.i32(CMX_FI_HEIGHT);
        answer.bits = fileInfo.i32(CMX_FI_BITS);
        answer.imageBytes = fileInfo.u32(CMX_FI_IMAGE_BYTES);
    }
    // The cache holder keeps its address: the load that follows names it too.
    return answer;
}

// ---- the vector path ---------------------------------------------------

VectorHandle::VectorHandle() { init_ = vectorInit(record_.data()); }

VectorHandle::~VectorHandle() {
    // An initialisation that did not answer 1 left nothing to free here.
    if (init_ == 1) vectorFree(record_.data());
}

// A handle that failed to initialise never reaches the module; its init result becomes the load's
// result. Otherwise the bitmap field is 0 and the vector field names the caller's handle, which
// the caller keeps and frees.
LoadAnswer loadVector(const Module& module, const std::string& path, int32_t page, VectorHandle& handle) {
    LoadAnswer answer;
    answer.requestPage = page;
    if (handle.initResult() != 1) {
        answer.result = handle.initResult();
        return answer;
    }
    AddressScope scope;
    HostRecord request(CMX_LOAD_REQUEST_SIZE);
    request.setI32(CMX_LOAD_FILE_NAME, int32_t(scope.addressOf(path.c_str())));
    request.setI32(CMX_LOAD_BITMAP, 0);
    request.setPointer(CMX_LOAD_VECTOR, handle.data());
    request.setI32(CMX_LOAD_MODE, kModeCallersHandle);
    request.setI32(CMX_LOAD_PAGE, page);
    answer.result = module.load(request.data());
    answer.requestPage = request.i32(CMX_LOAD_PAGE);
    return answer;
}

// ---- the bitmap path ---------------------------------------------------

RowPicture::~RowPicture() {
    // Cairo returns an error surface when creation fails, and loadBitmap leaves that here too; it
    // is released in the same way.
    if (surface) cairo_surface_destroy(surface);
}

// `picture` must be fresh, since its surface is overwritten without releasing an earlier one. It
// is filled in even when the load fails, so a caller may find some rows delivered beside an error
// result.
LoadAnswer loadBitmap(const Module& module, const std::string& path, int32_t page, PixelSize size,
                      InfoCache* cache, RowPicture& picture) {
    LoadAnswer answer;
    answer.requestPage = page;

    picture.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.width, size.height);
    if (cairo_surface_status(picture.surface) != CAIRO_STATUS_SUCCESS) {
        answer.result = CMX_ERR_MEMORY;
        return answer;
    }
    // Cairo requires a flush before its pixels are touched directly, and the matching
    // cairo_surface_mark_dirty after the load, or later drawing could use stale contents.
    cairo_surface_flush(picture.surface);
    RowSink sink;
    sink.pixels = cairo_image_surface_get_data(picture.surface);
    sink.stride = cairo_image_surface_get_stride(picture.surface);
    sink.width = size.width;
    sink.height = size.height;
    // Black where no row arrives, as the module's own bitmap starts.
    std::memset(sink.pixels, 0, size_t(sink.stride) * size_t(size.height));
    int32_t sinkIndex = addSink(&sink);

    AddressScope scope;
    HostRecord request(CMX_LOAD_REQUEST_SIZE);
    HostRecord bitmap(CMX_BITMAP_RECORD_SIZE);
    request.setI32(CMX_LOAD_FILE_NAME, int32_t(scope.addressOf(path.c_str())));
    request.setPointer(CMX_LOAD_BITMAP, bitmap.data());
    request.setI32(CMX_LOAD_CALLBACK, int32_t(takeRowAddress()));
    request.setI32(CMX_LOAD_CALLBACK_DATA, sinkIndex);
    request.setI32(CMX_LOAD_WIDTH, size.width);
    request.setI32(CMX_LOAD_HEIGHT, size.height);
    if (cache) request.setPointer(CMX_LOAD_CACHE_HOLDER, cache->holder());
    request.setI32(CMX_LOAD_MODE, kModeOwnHandle);
    request.setI32(CMX_LOAD_PAGE, page);

    answer.result = module.load(request.data());
    answer.requestPage = request.i32(CMX_LOAD_PAGE);
    // Must follow the load, which may call takeRow until it returns, and come before the local
    // sink goes, or the table would keep a dangling pointer.
    removeSink(sinkIndex);
    cairo_surface_mark_dirty(picture.surface);
    picture.rowsDelivered = sink.delivered;
    return answer;
}

// ---- sizes and pages ---------------------------------------------------

uint64_t bitmapBytes(PixelSize size) {
    // Rounds the row's bits up to whole 32-bit words: 5 pixels are 120 bits, which take 4 words or
    // 16 bytes. Negative sides count as 0.
    uint64_t row = (24 * uint64_t(std::max(size.width, 0)) + 31) / 32 * 4;
    return row * uint64_t(std::max(size.height, 0));
}

uint64_t imageBytes(PixelSize size) { return 4 * uint64_t(std::max(size.width, 0)) * uint64_t(std::max(size.height, 0)); }

// Two 32-bit images plus the 24-bit bitmap: 100 x 100 needs 2 * 40000 + 30000 = 110000 bytes.
uint64_t renderBytes(PixelSize size) { return 2 * imageBytes(size) + bitmapBytes(size); }

std::string tooLargeMessage(PixelSize size, uint64_t bytes) {
    // Rounds up to decimal megabytes, so 1500000 bytes read as 2 MB.
    uint64_t megabytes = (bytes + 999999) / 1000000;
    return "picture too large (" + std::to_string(size.width) + "\u00d7" + std::to_string(size.height) + " needs " +
           std::to_string(megabytes) + " MB)";
}

PixelSize naturalSizeOf(const omb::Drawing* drawing, double dpi) {
    PixelSize size;
    // Without a drawing the size stays 0 x 0, which resolveSize takes for an empty page.
    if (drawing) omb::naturalSize(*drawing, dpi, size.width, size.height);
    return size;
}

// Two given sides are returned untouched, without a check against kMaxSide. With one side given
// the other follows the natural aspect: 200 wide for a natural 400 x 300 gives 200 x 150.
PixelSize resolveSize(PixelSize asked, int32_t naturalWidth, int32_t naturalHeight, std::vector<std::string>& notes) {
    if (asked.width > 0 && asked.height > 0) return asked;
    bool empty = naturalWidth <= 0 || naturalHeight <= 0;
    double width, height;
    if (empty) {
        int32_t side = asked.width > 0 ? asked.width : asked.height > 0 ? asked.height : kEmptySide;
        // A side the user gave is used for both directions without a note; the default is
        // reported.
        if (asked.width <= 0 && asked.height <= 0)
            notes.push_back("the page is empty; making it " + std::to_string(side) + " x " + std::to_string(side));
        return {side, side};
    }
    if (asked.width > 0) {
        width = asked.width;
        height = double(asked.width) * naturalHeight / naturalWidth;
    } else if (asked.height > 0) {
        height = asked.height;
        width = double(asked.height) * naturalWidth / naturalHeight;
    } else {
        width = naturalWidth;
        height = naturalHeight;
    }
    // The natural size alone is also held to kMaxDerivedPixels, so that a
    // drawing with absurd coordinates cannot ask for gigabytes.
    double pixels = width * height;
    bool natural = asked.width <= 0 && asked.height <= 0;
    if (width > kMaxSide || height > kMaxSide || (natural && pixels > kMaxDerivedPixels)) {
        // The tighter side sets the factor for both, which keeps the aspect. Asking for width
        // 32767 of a natural 100 x 200 gives a height of 65534, so the factor is 0.5 and the
        // result 16383 x 32767.
        double shrink = std::min(kMaxSide / width, kMaxSide / height);
        // The factor applies to both sides, so the pixel count falls with its square; hence the
        // root. A natural 16384 x 16384 has four times the pixels allowed, and 0.5 brings it to
        // 8192 x 8192.
        if (natural) shrink = std::min(shrink, std::sqrt(kMaxDerivedPixels / pixels));
        // Rounding down keeps the result within the limits, and clampSide lifts a side that falls
        // to 0 back to 1.
        PixelSize fitted{clampSide(std::floor(width * shrink)), clampSide(std::floor(height * shrink))};
        notes.push_back("the picture would be " + std::to_string(std::lround(width)) + " x " +
                        std::to_string(std::lround(height)) + " pixels; making it " + std::to_string(fitted.width) +
                        " x " + std::to_string(fitted.height));
        return fitted;
    }
    // A very flat drawing still gets a pixel: width 10 for a natural 1000 x 20 gives a height of
    // 0.2, which becomes 1.
    return {clampSide(width), clampSide(height)};
}

std::optional<std::string> pageNote(int32_t asked, int32_t used) {
    if (asked == used) return std::nullopt;
    if (used <= 0) return "the file has no pages";
    return "page " + std::to_string(asked) + " does not exist; using page " + std::to_string(used);
}

}  // namespace cmxtool
