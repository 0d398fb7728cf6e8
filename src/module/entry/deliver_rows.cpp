// SPDX-License-Identifier: MIT
#include "module/entry/deliver_rows.h"

#include "module/container/owners.h"
#include "module/container/result.h"
#include <cmxfilter/ombkernel.h>
#include "toolkit/records/fields.h"

namespace record = omb::record;

namespace cmx {

int32_t deliverRows(int32_t callbackFirst, void* callerBitmap, void* bitmap, CmxRowCallback callback,
                    int32_t callbackData) {
    int32_t rowBytes = record::i32(bitmap, CMX_BM_BYTES_PER_ROW);
    KernelBlock<> row(uint32_t(rowBytes > 0 ? rowBytes : 0));
    if (!row) return kErrMemory;
    kernelAccessBitmap(bitmap);

    int32_t result = kDone;
    for (int32_t i = 0; i < record::i32(bitmap, CMX_BM_HEIGHT); ++i) {
        int32_t rows = record::i32(bitmap, CMX_BM_HEIGHT);
        kernelGetBitmapRows(bitmap, row.get(), rows - 1 - i, rowBytes);
        int32_t flags = CMX_ROW_ALWAYS | (i == 0 ? CMX_ROW_FIRST : 0) | (i == rows - 1 ? CMX_ROW_LAST : 0);
        // A bitmap record without a callback cannot be delivered.
        result = callback ? callback(callbackFirst, callerBitmap, row.get(), flags, i, 1, callbackData) : kErrFormat;
        if (result != kDone) break;
    }

    kernelReleaseBitmap(bitmap);
    return result;  // the row buffer is released after the bitmap's row access ends
}

}  // namespace cmx
