// SPDX-License-Identifier: MIT
// fltLoad: draws one page into a vector handle, then either leaves the
// handle to the host or paints it into a 24-bit bitmap whose rows go to the
// host's callback.
#include <cstring>

#include "module/container/fault.h"
#include "module/container/owners.h"
#include "module/interpreter/pass.h"
#include "module/container/result.h"
#include "module/container/session.h"
#include <cmxfilter/cmxfilter.h>
#include "module/entry/deliver_rows.h"
#include "module/entry/info_cache.h"
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "toolkit/records/fields.h"

namespace record = omb::record;

namespace cmx {

namespace {

// The vector handle a load draws into and who releases it. A handle the
// module created is released (vectorFree, then kernelFree) when the load
// ends, unless that happened earlier.
struct LoadHandle {
    uint8_t* handle = nullptr;
    bool owned = false;       // the module created it and frees it
    bool callers = false;     // mode 1: the caller's own handle
    int32_t callerFlags = 0;  // its drawing-flags value, given back on the way out

    LoadHandle() = default;
    ~LoadHandle() { releaseOwned(); }
    LoadHandle(const LoadHandle&) = delete;
    LoadHandle& operator=(const LoadHandle&) = delete;

    void giveBackFlags() const {
        if (callers) record::setI32(handle, CMX_VH_DRAWING_FLAGS, callerFlags);
    }
    void releaseOwned() {
        if (!owned) return;
        (void)vectorFree(handle);
        kernelFree(handle);
        handle = nullptr;
        owned = false;
    }
};

// The module's own bitmap on the bitmap path: the 164-byte record and, once
// obtained, its pixel storage. When it ends the storage goes first, then
// the record.
struct PaintBitmap {
    KernelBlock<> record;
    BitmapStorage pixels;
};

// The bitmap path: paint the handle into a new 24-bit bitmap and deliver its rows.
int32_t paintAndDeliver(uint8_t* request, uint8_t* callerBitmap, LoadHandle& target, CmxSession& session) {
    int32_t width = record::i32(request, CMX_LOAD_WIDTH);
    int32_t height = record::i32(request, CMX_LOAD_HEIGHT);

    PaintBitmap bitmap;
    // A failure before the painting releases an owned handle and the
    // session's blocks, then the bitmap as it goes out of scope.
    auto giveUp = [&](int32_t result) {
        target.releaseOwned();
        releaseSession(session);
        return result;
    };

    bitmap.record = KernelBlock<>(CMX_BITMAP_RECORD_SIZE);
    uint8_t* record = bitmap.record.get();
    if (!record) return giveUp(kErrMemory);
    std::memset(record, 0, CMX_BITMAP_RECORD_SIZE);
    kernelInitBitmap(record, CMX_BITMAP_RECORD_SIZE, width, height, 24);
    record::setI32(record, CMX_BM_FLAG, record::i32(callerBitmap, CMX_BM_FLAG));
    int32_t pixels = kernelAllocBitmap(record, 1);
    if (pixels != 1) return giveUp(pixels);
    bitmap.pixels.hold(record);

    void* dc = kernelCreateBitmapDC(record);
    if (!dc) return giveUp(kErrMemory);

    kernelFillBitmap(record, 0);  // the picture starts black
    // Neither the finishing call's answer nor the painting's is examined: a
    // page that fails to paint still delivers its black rows.
    (void)vectorFinish3(target.handle, 0);
    record::setI32(target.handle, CMX_VH_RECT + 0, 0);
    record::setI32(target.handle, CMX_VH_RECT + 4, 0);
    record::setI32(target.handle, CMX_VH_RECT + 8, width);
    record::setI32(target.handle, CMX_VH_RECT + 12, height);
    const int32_t origin[2] = {0, 0};
    vectorSetOrigin(target.handle, origin);
    if (record::i32(request, CMX_LOAD_PAINT_OPTION) == 1) record::setI32(target.handle, CMX_VH_PAINT_OPTION, 1);
    (void)vectorPaint(dc, target.handle, 1);
    kernelDeleteBitmapDC(dc);
    releaseSession(session);

    record::setI32(callerBitmap, CMX_BM_FIRST_VALUE, record::i32(request, CMX_LOAD_FIRST_VALUE));
    record::setI32(callerBitmap, CMX_BM_SECOND_VALUE, record::i32(request, CMX_LOAD_SECOND_VALUE));
    record::setI32(callerBitmap, CMX_BM_UNKNOWN_40, 8);  // always 8; purpose unknown
    kernelBitmapToInfo(callerBitmap, record);
    record::setI32(callerBitmap, CMX_BM_FLAG, 1);

    KernelFunction function = kernelFunctionOf(uint32_t(record::i32(request, CMX_LOAD_CALLBACK)));
    auto callback = reinterpret_cast<CmxRowCallback>(function);
    // The bitmap is released once the rows are delivered.
    return deliverRows(record::i32(request, CMX_LOAD_CALLBACK_FIRST), callerBitmap, record, callback,
                       record::i32(request, CMX_LOAD_CALLBACK_DATA));
}

int32_t load(uint8_t* request) {
    // Whatever way the load ends, an owned vector handle is released and
    // then what is left of the session's blocks: the reverse of the order
    // the two are declared in.
    RequestSession session;
    const char* name = static_cast<const char*>(record::pointer(request, CMX_LOAD_FILE_NAME));

    int32_t result = kDone;
    {
        KernelFile file(name);
        if (!file.isOpen()) return kErrOpen;
        session->pass = PassKind::scan;
        result = runPass(*session, file.handle());
        releaseSession(*session);
    }  // the file is closed after the session's blocks are released
    if (result != kDone) return result;

    session->requestedPage = clampPage(request, CMX_LOAD_PAGE, session->pageCount);
    session->pass = PassKind::draw;

    int32_t mode = record::i32(request, CMX_LOAD_MODE);
    uint8_t* cache = nullptr;
    if (void* holder = record::pointer(request, CMX_LOAD_CACHE_HOLDER)) {
        cache = static_cast<uint8_t*>(record::pointer(holder, CMX_CACHE_HOLDER_FIELD));
    }
    if (mode == CMX_LOAD_MODE_CALLERS && cache) return kDone;

    LoadHandle target;
    bool cached = false;
    if (mode == CMX_LOAD_MODE_OWN && cache) {
        target.handle = static_cast<uint8_t*>(record::pointer(cache, CMX_CACHE_HANDLE));
        if (!target.handle) return refuseRequest(kErrNoHandle);
        cached = true;
    } else if (mode == CMX_LOAD_MODE_OWN) {
        KernelBlock<> handle;
        result = createVectorHandle(handle);
        if (result != kDone) return result;
        target.handle = handle.handOver();
        target.owned = true;
    } else if (mode == CMX_LOAD_MODE_CALLERS) {
        target.handle = static_cast<uint8_t*>(record::pointer(request, CMX_LOAD_VECTOR));
        if (!target.handle) return refuseRequest(kErrNoHandle);
        target.callers = true;
        target.callerFlags = record::i32(target.handle, CMX_VH_DRAWING_FLAGS);
    } else {
        return refuseRequest(kErrFormat);
    }

    // A cached handle already holds the page: it is not drawn again.
    if (!cached) {
        session->vector = target.handle;
        KernelFile file(name);
        if (!file.isOpen()) {
            target.giveBackFlags();
            return kErrOpen;
        }
        result = runPass(*session, file.handle());
        file.close();
        if (result != kDone) {
            target.giveBackFlags();
            return result;
        }
    }

    if (auto* callerBitmap = static_cast<uint8_t*>(record::pointer(request, CMX_LOAD_BITMAP))) {
        return paintAndDeliver(request, callerBitmap, target, *session);
    }

    target.giveBackFlags();
    // The first two finishing answers are not examined; the third is the result.
    (void)vectorFinish1(target.handle, 0, 0);
    (void)vectorFinish2(target.handle, 0);
    result = vectorFinish3(target.handle, 0);
    releaseSession(*session);
    return result;
}

}  // namespace

}  // namespace cmx

extern "C" int32_t fltLoad(void* request) try {
    cmx::clearFault();
    if (!request) return cmx::refuseRequest(cmx::kErrFormat);
    return cmx::answerWithFault(cmx::load(static_cast<uint8_t*>(request)));
} catch (...) {
    return cmx::answerWithFault(cmx::resultOfException());
}
