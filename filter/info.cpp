// fltInfo, fltSave, fltFreeData, the module entry and the version.
#include <cstring>

#include "cmx/pass.h"
#include "cmx/result.h"
#include "cmx/session.h"
#include "cmxfilter.h"
#include "filter/host_record.h"
#include "filter/info_cache.h"
#include "ombkernel.h"
#include "ombvector.h"

namespace cmx {

namespace {

// Answers the host's query about a drawing and holds the small module calls beside it. A query
// reads the host's open file twice: the first pass counts the pages, the wanted page is clamped to
// that count, and the second pass draws it into a vector handle. That handle, the host's own or
// one made here, is recorded in a cache block which goes to the host when the request names a
// holder, and is released otherwise. Exceptions are turned into result codes at the exported
// function.
constexpr int32_t kDefaultQuerySize = 400;

// Row size padded to 4 bytes times the height, in 32-bit arithmetic modulo 2^32.
uint32_t imageBytes(int32_t width, int32_t height) {
    // Adding 31 before the shift and mask rounds a row up to whole 4-byte units: width 10 gives
    // 271 >> 3 = 33, masked to 32 bytes for 30 bytes of pixels. Width 0 gives 0.
    uint32_t rowBytes = ((24u * uint32_t(width) + 31u) >> 3) & ~3u;
    return rowBytes * uint32_t(height);
}

void fillFileInfo(void* info, const void* request, int32_t page, int32_t pageCount) {
    // The size is read from the request again, so a width or height of 0 is reported as 0 and not
    // as the default that info() puts in its local copies.
    int32_t width = recordI32(request, CMX_INFO_WIDTH);
    int32_t height = recordI32(request, CMX_INFO_HEIGHT);
    setRecordI32(info, CMX_FI_FORMAT, CMX_FORMAT_NUMBER);
    setRecordI32(info, CMX_FI_WIDTH, width);
    setRecordI32(info, CMX_FI_HEIGHT, height);
    setRecordI32(info, CMX_FI_BITS, 24);
    setRecordI32(info, CMX_FI_IMAGE_BYTES, int32_t(imageBytes(width, height)));
    // Five bytes, so that the terminating zero is copied too.
    std::memcpy(static_cast<uint8_t*>(info) + CMX_FI_COMPRESSION, "None", 5);
    setRecordI32(info, CMX_FI_ONE, 1);
    setRecordI32(info, CMX_FI_ZERO, 0);
    setRecordI32(info, CMX_FI_PAGE, page);
    setRecordI32(info, CMX_FI_PAGES, pageCount);
    setRecordI32(info, CMX_FI_FIRST_VALUE, recordI32(request, CMX_INFO_FIRST_VALUE));
    setRecordI32(info, CMX_FI_SECOND_VALUE, recordI32(request, CMX_INFO_SECOND_VALUE));
}

int32_t info(uint8_t* request) {
    CmxSession session;
    resetSession(session);
    int32_t file = recordI32(request, CMX_INFO_FILE_HANDLE);
    void* fileInfo = recordPointer(request, CMX_INFO_FILE_INFO);

    auto* cache = static_cast<uint8_t*>(kernelAlloc(CMX_INFO_CACHE_SIZE));
    if (!cache) return kErrMemory;
    std::memset(cache, 0, CMX_INFO_CACHE_SIZE);

    auto* handle = static_cast<uint8_t*>(recordPointer(request, CMX_INFO_VECTOR));
    if (handle) {
        // The owned field stays 0 from the memset, which keeps releaseInfoCache from freeing a
        // handle that belongs to the host.
        setRecordPointer(cache, CMX_CACHE_HANDLE, handle);
    } else {
        handle = static_cast<uint8_t*>(kernelAlloc(CMX_VECTOR_HANDLE_SIZE));
        if (!handle) {
            kernelFree(cache);
            return kErrMemory;
        }
        std::memset(handle, 0, CMX_VECTOR_HANDLE_SIZE);
        setRecordPointer(cache, CMX_CACHE_HANDLE, handle);
        setRecordI32(handle, CMX_VH_DRAWING_FLAGS, CMX_DRAWING_FLAGS_BUSY);
        int32_t ready = vectorInit(handle);
        // Until the owned field is set, releaseInfoCache would not free the new handle, so the
        // failures up to here free both blocks by hand.
        if (ready != 1) {
            kernelFree(handle);
            kernelFree(cache);
            return ready;
        }
        vectorPrepare(handle);
        setRecordI32(cache, CMX_CACHE_OWNED, 1);
    }

    // The busy value stands in the handle during both passes. The saved value has to be put back
    // on the failing returns below as well.
    int32_t hostFlags = recordI32(handle, CMX_VH_DRAWING_FLAGS);
    setRecordI32(handle, CMX_VH_DRAWING_FLAGS, CMX_DRAWING_FLAGS_BUSY);
    session.vector = handle;

    session.countPages = 1;
    session.scanOnly = 1;
    int32_t result = runPass(session, file);
    if (result != kDone) {
        // The flags go back first, because releaseInfoCache frees the handle when the module made
        // it.
        setRecordI32(handle, CMX_VH_DRAWING_FLAGS, hostFlags);
        releaseInfoCache(cache);
        releaseSession(session);
        return result;
    }
    // Stored before the drawing pass, so the host has the page count even if drawing then fails.
    if (fileInfo) setRecordI32(fileInfo, CMX_FI_PAGES, session.pageCount);
    releaseSession(session);

    // The count is read after releaseSession, here and again at the end, so releasing a session
    // must leave pageCount intact.
    int32_t page = clampPage(request, CMX_INFO_PAGE, session.pageCount);
    session.requestedPage = page;

    session.countPages = 0;
    session.scanOnly = 0;
    result = runPass(session, file);
    setRecordI32(handle, CMX_VH_DRAWING_FLAGS, hostFlags);
    releaseSession(session);
    if (result != kDone) {
        releaseInfoCache(cache);
        return result;
    }

    int32_t width = recordI32(request, CMX_INFO_WIDTH);
    int32_t height = recordI32(request, CMX_INFO_HEIGHT);
    if (width <= 0) width = kDefaultQuerySize;
    if (height <= 0) height = kDefaultQuerySize;
    vectorQuerySize(handle, recordI32(request, CMX_INFO_QUERY), &width, &height);

    // From here the cache, and with it a handle made here, belongs to the holder; fltLoad looks
    // for it in this same field.
    if (void* holder = recordPointer(request, CMX_INFO_CACHE_HOLDER)) {
        setRecordPointer(holder, CMX_CACHE_HOLDER_FIELD, cache);
    } else {
        releaseInfoCache(cache);
    }

    if (fileInfo) fillFileInfo(fileInfo, request, page, session.pageCount);
    return kDone;
}

}  // namespace

void releaseInfoCache(uint8_t* cache) {
    if (!cache) return;
    if (recordI32(cache, CMX_CACHE_OWNED) != 0) {
        // The handle's address is stored inside the cache, so it must be read, and the handle
        // freed, before the cache goes.
        void* handle = recordPointer(cache, CMX_CACHE_HANDLE);
        vectorFree(handle);
        kernelFree(handle);
    }
    kernelFree(cache);
}

int32_t clampPage(void* request, int pagePosition, int32_t pageCount) {
    int32_t page = recordI32(request, pagePosition);
    if (page < 1) {
        page = 1;
        setRecordI32(request, pagePosition, page);
    }
    // Tested after the lower bound, so the upper one wins: with 5 pages, 0 becomes 1 and 9 becomes
    // 5, while a count of 0 gives page 0.
    if (page > pageCount) {
        page = pageCount;
        setRecordI32(request, pagePosition, page);
    }
    return page;
}

}  // namespace cmx

extern "C" {

// The try covers the whole body, because a C caller cannot handle a C++ exception.
int32_t fltInfo(void* request) try {
    if (!request) return cmx::kErrFormat;
    return cmx::info(static_cast<uint8_t*>(request));
} catch (...) {
    return cmx::resultOfException();
}

int32_t fltSave(void*) { return cmx::kErrSave; }

int32_t fltFreeData(void* block, int32_t flag) {
    // A nonzero flag leaves the block allocated, and the answer is still kDone.
    if (flag == 0 && block) kernelFree(block);
    return cmx::kDone;
}

int32_t fltModuleEntry(void*, uint32_t, void*) { return 1; }

uint32_t fltVersion(void) { return uint32_t(CMXFILTER_VERSION); }

}  // extern "C"
