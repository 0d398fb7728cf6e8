// fltLoad: draws one page into a vector handle, then either leaves the
// handle to the host or paints it into a 24-bit bitmap whose rows go to the
// host's callback.
#include <cstring>

#include "cmx/pass.h"
#include "cmx/result.h"
#include "cmx/session.h"
#include "cmxfilter.h"
#include "filter/deliver_rows.h"
#include "filter/host_record.h"
#include "filter/info_cache.h"
#include "ombkernel.h"
#include "ombvector.h"

namespace cmx {

namespace {

// The vector handle a load draws into and who releases it.
struct LoadHandle {
    uint8_t* handle = nullptr;
    bool owned = false;       // the module created it and frees it
    bool callers = false;     // mode 1: the caller's own handle
    int32_t callerFlags = 0;  // its drawing-flags value, given back on the way out

    // Does nothing for a cached handle or one made by newHandle, so the error paths can call it
    // without asking which kind they hold.
    void giveBackFlags() const {
        if (callers) setRecordI32(handle, CMX_VH_DRAWING_FLAGS, callerFlags);
    }
    // Can be called twice: paintAndDeliver calls it on its failures and load() calls it again at
    // the end, when the cleared owned flag makes it return at once. A cached handle is not owned
    // either and stays with its cache.
    void releaseOwned() {
        if (!owned) return;
        vectorFree(handle);
        kernelFree(handle);
        handle = nullptr;
        owned = false;
    }
};

int32_t newHandle(LoadHandle& target) {
    auto* handle = static_cast<uint8_t*>(kernelAlloc(CMX_VECTOR_HANDLE_SIZE));
    if (!handle) return kErrMemory;
    std::memset(handle, 0, CMX_VECTOR_HANDLE_SIZE);
    setRecordI32(handle, CMX_VH_DRAWING_FLAGS, CMX_DRAWING_FLAGS_BUSY);
    int32_t ready = vectorInit(handle);
    if (ready != 1) {
        // The target is filled in after vectorInit succeeds, so a failure frees the block here and
        // leaves the caller nothing to release.
        kernelFree(handle);
        return ready;
    }
    target.handle = handle;
    target.owned = true;
    return kDone;
}

// The bitmap path: paint the handle into a new 24-bit bitmap and deliver its rows.
int32_t paintAndDeliver(uint8_t* request, uint8_t* callerBitmap, LoadHandle& target, CmxSession& session) {
    int32_t width = recordI32(request, CMX_LOAD_WIDTH);
    int32_t height = recordI32(request, CMX_LOAD_HEIGHT);

    // This block is the bitmap's record alone; kernelAllocBitmap obtains the pixels separately.
    // That is why a failure there frees just the record, while the later exits call
    // kernelFreeBitmap first and kernelFree after it.
    auto* bitmap = static_cast<uint8_t*>(kernelAlloc(CMX_BITMAP_RECORD_SIZE));
    if (!bitmap) {
        target.releaseOwned();
        releaseSession(session);
        return kErrMemory;
    }
    std::memset(bitmap, 0, CMX_BITMAP_RECORD_SIZE);
    kernelInitBitmap(bitmap, CMX_BITMAP_RECORD_SIZE, width, height, 24);
    // Copied before kernelAllocBitmap so that the record already carries the caller's flag when
    // the pixels are allocated. The caller's own flag is overwritten with 1 further down.
    setRecordI32(bitmap, CMX_BM_FLAG, recordI32(callerBitmap, CMX_BM_FLAG));
    int32_t pixels = kernelAllocBitmap(bitmap, 1);
    if (pixels != 1) {
        target.releaseOwned();
        releaseSession(session);
        kernelFree(bitmap);
        return pixels;
    }

    void* dc = kernelCreateBitmapDC(bitmap);
    if (!dc) {
        target.releaseOwned();
        releaseSession(session);
        kernelFreeBitmap(bitmap);
        kernelFree(bitmap);
        return kErrMemory;
    }

    kernelFillBitmap(bitmap, 0);  // the picture starts black
    vectorFinish3(target.handle, 0);
    // Four 32-bit values, left, top, right and bottom, stretch the drawing over the whole bitmap:
    // a 200 by 100 request stores 0, 0, 200, 100.
    setRecordI32(target.handle, CMX_VH_RECT + 0, 0);
    setRecordI32(target.handle, CMX_VH_RECT + 4, 0);
    setRecordI32(target.handle, CMX_VH_RECT + 8, width);
    setRecordI32(target.handle, CMX_VH_RECT + 12, height);
    const int32_t origin[2] = {0, 0};
    vectorSetOrigin(target.handle, origin);
    if (recordI32(request, CMX_LOAD_PAINT_OPTION) == 1) setRecordI32(target.handle, CMX_VH_PAINT_OPTION, 1);
    vectorPaint(dc, target.handle, 1);
    kernelDeleteBitmapDC(dc);
    // The drawing is in the pixels by now, so the session is released before the host's callback
    // can run.
    releaseSession(session);

    setRecordI32(callerBitmap, CMX_BM_FIRST_VALUE, recordI32(request, CMX_LOAD_FIRST_VALUE));
    setRecordI32(callerBitmap, CMX_BM_SECOND_VALUE, recordI32(request, CMX_LOAD_SECOND_VALUE));
    setRecordI32(callerBitmap, CMX_BM_EIGHT, 8);
    kernelBitmapToInfo(callerBitmap, bitmap);
    setRecordI32(callerBitmap, CMX_BM_FLAG, 1);

    // The request holds the callback as a 32-bit number, which kernelFunctionOf maps to a native
    // function. The cast to uint32_t keeps the bits of a value that reads as negative, and the
    // pointer must get its real type back before it is called.
    KernelFunction function = kernelFunctionOf(uint32_t(recordI32(request, CMX_LOAD_CALLBACK)));
    auto callback = reinterpret_cast<CmxRowCallback>(function);
    int32_t result = deliverRows(recordI32(request, CMX_LOAD_CALLBACK_FIRST), callerBitmap, bitmap, callback,
                                 recordI32(request, CMX_LOAD_CALLBACK_DATA));
    // The pixels must outlive deliverRows, which reads the rows from them; its result becomes the
    // result of the load.
    kernelFreeBitmap(bitmap);
    kernelFree(bitmap);
    return result;
}

int32_t load(uint8_t* request) {
    CmxSession session;
    resetSession(session);
    const char* name = static_cast<const char*>(recordPointer(request, CMX_LOAD_FILE_NAME));

    int32_t file = kernelOpenFile(name, KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ);
    if (file < 0) return kErrOpen;
    // The page count has to be known before the wanted page can be clamped, so this pass just
    // scans. The file is closed afterwards and opened again by name for drawing.
    session.countPages = 1;
    session.scanOnly = 1;
    int32_t result = runPass(session, file);
    releaseSession(session);
    kernelCloseFile(file);
    if (result != kDone) return result;

    session.requestedPage = clampPage(request, CMX_LOAD_PAGE, session.pageCount);
    session.countPages = 0;
    session.scanOnly = 0;

    int32_t mode = recordI32(request, CMX_LOAD_MODE);
    uint8_t* cache = nullptr;
    if (void* holder = recordPointer(request, CMX_LOAD_CACHE_HOLDER)) {
        cache = static_cast<uint8_t*>(recordPointer(holder, CMX_CACHE_HOLDER_FIELD));
    }
    // The caller's vector field is not looked at in this case, but the file has been scanned and
    // the page in the request already corrected.
    if (mode == 1 && cache) return kDone;

    LoadHandle target;
    bool cached = false;
    if (mode == 0 && cache) {
        // Neither owned nor callers is set for a cached handle, so both LoadHandle methods leave
        // it alone.
        target.handle = static_cast<uint8_t*>(recordPointer(cache, CMX_CACHE_HANDLE));
        if (!target.handle) return kErrNoHandle;
        cached = true;
    } else if (mode == 0) {
        result = newHandle(target);
        if (result != kDone) return result;
    } else if (mode == 1) {
        target.handle = static_cast<uint8_t*>(recordPointer(request, CMX_LOAD_VECTOR));
        if (!target.handle) return kErrNoHandle;
        target.callers = true;
        target.callerFlags = recordI32(target.handle, CMX_VH_DRAWING_FLAGS);
    } else {
        return kErrFormat;
    }

    // A cached handle already holds the page: it is not drawn again.
    if (!cached) {
        // The counting pass ran before a handle was chosen; the drawing pass needs one.
        session.vector = target.handle;
        file = kernelOpenFile(name, KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ);
        if (file < 0) {
            // The session was released after the counting pass and has not been used since, so
            // there is nothing of it to release here.
            target.giveBackFlags();
            target.releaseOwned();
            return kErrOpen;
        }
        result = runPass(session, file);
        // Closed before the result is tested, so that success and failure both give the file back.
        kernelCloseFile(file);
        if (result != kDone) {
            // At most one of these two calls acts, since a handle is never both the caller's and
            // owned.
            target.giveBackFlags();
            target.releaseOwned();
            releaseSession(session);
            return result;
        }
    }

    // The bitmap field, not the mode, decides whether the drawing is painted or left in the
    // handle.
    if (auto* callerBitmap = static_cast<uint8_t*>(recordPointer(request, CMX_LOAD_BITMAP))) {
        result = paintAndDeliver(request, callerBitmap, target, session);
    } else {
        target.giveBackFlags();
        vectorFinish1(target.handle, 0, 0);
        vectorFinish2(target.handle, 0);
        result = vectorFinish3(target.handle, 0);
        // With a cached handle no second pass has run, so this is a second release in a row of the
        // same session, and releaseSession has to allow that.
        releaseSession(session);
    }

    target.releaseOwned();
    return result;
}

}  // namespace

}  // namespace cmx

extern "C" int32_t fltLoad(void* request) try {
    if (!request) return cmx::kErrFormat;
    return cmx::load(static_cast<uint8_t*>(request));
} catch (...) {
    return cmx::resultOfException();
}
