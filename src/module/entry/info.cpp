// SPDX-License-Identifier: MIT
// fltInfo, fltSave, fltFreeData, the module entry and the version.
#include <cstring>

#include "module/container/fault.h"
#include "module/container/owners.h"
#include "module/interpreter/page_list.h"
#include "module/interpreter/pass.h"
#include "module/container/result.h"
#include "module/container/session.h"
#include <cmxfilter/cmxfilter.h>
#include "module/entry/info_cache.h"
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "toolkit/records/fields.h"

namespace record = omb::record;

namespace cmx {

namespace {

constexpr int32_t kDefaultQuerySize = 400;

// Row size padded to 4 bytes times the height, in 32-bit arithmetic modulo 2^32.
uint32_t imageBytes(int32_t width, int32_t height) {
    uint32_t rowBytes = ((24u * uint32_t(width) + 31u) >> 3) & ~3u;
    return rowBytes * uint32_t(height);
}

void fillFileInfo(void* info, const void* request, int32_t page, int32_t pageCount) {
    int32_t width = record::i32(request, CMX_INFO_WIDTH);
    int32_t height = record::i32(request, CMX_INFO_HEIGHT);
    record::setI32(info, CMX_FI_FORMAT, CMX_FORMAT_NUMBER);
    record::setI32(info, CMX_FI_WIDTH, width);
    record::setI32(info, CMX_FI_HEIGHT, height);
    record::setI32(info, CMX_FI_BITS, 24);
    record::setI32(info, CMX_FI_IMAGE_BYTES, int32_t(imageBytes(width, height)));
    std::memcpy(static_cast<uint8_t*>(info) + CMX_FI_COMPRESSION, "None", 5);
    record::setI32(info, CMX_FI_UNKNOWN_64, 1);  // always 1; purpose unknown
    record::setI32(info, CMX_FI_UNKNOWN_68, 0);  // always 0; purpose unknown
    record::setI32(info, CMX_FI_PAGE, page);
    record::setI32(info, CMX_FI_PAGES, pageCount);
    record::setI32(info, CMX_FI_FIRST_VALUE, record::i32(request, CMX_INFO_FIRST_VALUE));
    record::setI32(info, CMX_FI_SECOND_VALUE, record::i32(request, CMX_INFO_SECOND_VALUE));
}

// The InfoCache of one fltInfo and the vector handle it names. Until the
// cache is handed to the host's cache holder, it is released when its owner
// ends: a handle the module created (vectorFree, kernelFree), then the cache.
class InfoCacheOwner {
public:
    InfoCacheOwner() = default;
    ~InfoCacheOwner() { release(); }
    InfoCacheOwner(const InfoCacheOwner&) = delete;
    InfoCacheOwner& operator=(const InfoCacheOwner&) = delete;

    // The cache and its handle: the host's own when it names one, else a new
    // one the module creates (flag 1).
    [[nodiscard]] int32_t create(uint8_t* hostHandle) {
        KernelBlock<> cache(CMX_INFO_CACHE_SIZE);
        if (!cache) return kErrMemory;
        std::memset(cache.get(), 0, CMX_INFO_CACHE_SIZE);

        if (hostHandle) {
            record::setPointer(cache.get(), CMX_CACHE_HANDLE, hostHandle);
            handle_ = hostHandle;
            cache_ = std::move(cache);
            return kDone;
        }
        // Declared after the cache: on a failure the handle's bytes are
        // released first, then the cache.
        KernelBlock<> handle;
        int32_t result = createVectorHandle(handle);
        if (result != kDone) return result;
        record::setPointer(cache.get(), CMX_CACHE_HANDLE, handle.get());
        (void)vectorPrepare(handle.get());  // its answer is not examined
        record::setI32(cache.get(), CMX_CACHE_OWNED, 1);
        handle_ = handle.handOver();  // the cache releases it from here on
        cache_ = std::move(cache);
        return kDone;
    }

    uint8_t* handle() const { return handle_; }
    void release() { releaseInfoCache(cache_.handOver()); }
    // The cache is the host's from here on.
    void handOver(void* holder) { record::setPointer(holder, CMX_CACHE_HOLDER_FIELD, cache_.handOver()); }

private:
    KernelBlock<> cache_;
    uint8_t* handle_ = nullptr;
};

// The drawing-flags field of the handle drawn into: 0x2002 while the module
// draws, the handle's own value again once given back, at the latest when
// the owner ends.
class DrawingFlags {
public:
    explicit DrawingFlags(uint8_t* handle) : handle_(handle), remembered_(record::i32(handle, CMX_VH_DRAWING_FLAGS)) {
        record::setI32(handle, CMX_VH_DRAWING_FLAGS, CMX_DRAWING_FLAGS_BUSY);
    }
    ~DrawingFlags() { giveBack(); }
    DrawingFlags(const DrawingFlags&) = delete;
    DrawingFlags& operator=(const DrawingFlags&) = delete;

    void giveBack() {
        if (handle_) record::setI32(handle_, CMX_VH_DRAWING_FLAGS, remembered_);
        handle_ = nullptr;
    }

private:
    uint8_t* handle_;
    int32_t remembered_;
};

// The pages of the request's file: counted by a scan pass, or taken from the
// index a scan made before, which must fit the file as it is now.
int32_t countPages(CmxSession& session, int32_t file, const CmxPageIndex* index) {
    if (!index) {
        session.pass = PassKind::scan;
        return runPass(session, file);
    }
    if (index->size < sizeof(CmxPageIndex) || !headerOf(*index)) return kErrIndex;
    int32_t here = kernelSeek(file, 0, KERNEL_SEEK_CUR);
    int32_t size = kernelSeek(file, 0, KERNEL_SEEK_END);
    kernelSeek(file, here, KERNEL_SEEK_SET);
    if (size != index->fileSize) return kErrIndex;
    session.pageCount = index->pages;
    return kDone;
}

}  // namespace

int32_t info(uint8_t* request, const CmxPageIndex* index) {
    // A failure gives the handle its drawing flags back, releases the cache
    // (and a handle the module created), then the session's blocks: the
    // reverse of the order the three are declared in.
    RequestSession session;
    int32_t file = record::i32(request, CMX_INFO_FILE_HANDLE);
    void* fileInfo = record::pointer(request, CMX_INFO_FILE_INFO);

    InfoCacheOwner cache;
    int32_t result = cache.create(static_cast<uint8_t*>(record::pointer(request, CMX_INFO_VECTOR)));
    if (result != kDone) return result;
    uint8_t* handle = cache.handle();

    DrawingFlags flags(handle);
    session->vector = handle;

    result = countPages(*session, file, index);
    if (result != kDone) return result;
    if (fileInfo) record::setI32(fileInfo, CMX_FI_PAGES, session->pageCount);
    releaseSession(*session);

    int32_t page = clampPage(request, CMX_INFO_PAGE, session->pageCount);
    session->requestedPage = page;

    session->pass = PassKind::draw;
    if (index) {
        // The index was checked against its block: its page `page` is there.
        result = runIndexedPass(*session, file, page > 0 ? &index->chunks[page - 1] : nullptr);
    } else {
        result = runPass(*session, file);
    }
    flags.giveBack();
    releaseSession(*session);
    if (result != kDone) return result;

    int32_t width = record::i32(request, CMX_INFO_WIDTH);
    int32_t height = record::i32(request, CMX_INFO_HEIGHT);
    if (width <= 0) width = kDefaultQuerySize;
    if (height <= 0) height = kDefaultQuerySize;
    // Neither the answer nor the size it leaves is used.
    (void)vectorQuerySize(handle, record::i32(request, CMX_INFO_QUERY), &width, &height);

    if (void* holder = record::pointer(request, CMX_INFO_CACHE_HOLDER)) {
        cache.handOver(holder);
    } else {
        cache.release();  // a handle the module created goes before fltInfo returns
    }

    if (fileInfo) fillFileInfo(fileInfo, request, page, session->pageCount);
    return kDone;
}

void releaseInfoCache(uint8_t* cache) {
    if (!cache) return;
    if (record::i32(cache, CMX_CACHE_OWNED) != 0) {
        void* handle = record::pointer(cache, CMX_CACHE_HANDLE);
        (void)vectorFree(handle);
        kernelFree(handle);
    }
    kernelFree(cache);
}

int32_t createVectorHandle(KernelBlock<>& handle) {
    KernelBlock<> bytes(CMX_VECTOR_HANDLE_SIZE);
    if (!bytes) return kErrMemory;
    std::memset(bytes.get(), 0, CMX_VECTOR_HANDLE_SIZE);
    record::setI32(bytes.get(), CMX_VH_DRAWING_FLAGS, CMX_DRAWING_FLAGS_BUSY);
    int32_t ready = vectorInit(bytes.get());
    if (ready != 1) return ready;
    handle = std::move(bytes);
    return kDone;
}

int32_t clampPage(void* request, int pagePosition, int32_t pageCount) {
    int32_t page = record::i32(request, pagePosition);
    if (page < 1) {
        page = 1;
        record::setI32(request, pagePosition, page);
    }
    if (page > pageCount) {
        page = pageCount;
        record::setI32(request, pagePosition, page);
    }
    return page;
}

}  // namespace cmx

extern "C" {

int32_t fltInfo(void* request) try {
    cmx::clearFault();
    if (!request) return cmx::refuseRequest(cmx::kErrFormat);
    return cmx::answerWithFault(cmx::info(static_cast<uint8_t*>(request), nullptr));
} catch (...) {
    return cmx::answerWithFault(cmx::resultOfException());
}

int32_t fltSave(void*) {
    cmx::clearFault();
    return cmx::answerWithFault(cmx::kErrSave);
}

int32_t fltFreeData(void* block, int32_t flag) {
    cmx::clearFault();
    if (flag == 0 && block) kernelFree(block);
    return cmx::kDone;
}

int32_t fltModuleEntry(void*, uint32_t, void*) {
    cmx::clearFault();
    return 1;
}

uint32_t fltVersion(void) { return uint32_t(CMXFILTER_VERSION); }

}  // extern "C"
