// SPDX-License-Identifier: MIT
/*
 * bitmaps.cpp - bitmap records, their pixel storage and device contexts.
 *
 * A bitmap's rows lie bottom-up in one block from kernelAlloc, bytes-per-row
 * apart: row 0, the bottom row, comes first. The record names the block by
 * its HostAddress and says how many rows the block holds. Storage is either
 * obtained whole (kernelAllocBitmap) or grown as rows are put
 * (kernelPutBitmapRow), which never trusts the height the record claims.
 * Whatever a record's fields say, only rows that lie inside the block are
 * ever read or written.
 */
#include <cstdint>
#include <cstring>

#include "toolkit/kernel/kernel_private.h"
#include "toolkit/records/fields.h"

namespace ombkernel {
namespace {

using omb::record::i32;
using omb::record::setI32;
using omb::record::setU32;
using omb::record::u32;

constexpr int kBitmapRecordSize = KERNEL_BITMAP_RECORD_SIZE;
constexpr uint32_t kBottomUp = KERNEL_BITMAP_BOTTOM_UP;
constexpr uint64_t kDeviceContextMagic = 0x4344706d74694221ull;

/* What a device context remembers; it is a block like any other so leaks show. */
struct BitmapDC {
    uint64_t magic;
    void* bitmap;
};

/* The pixel storage of a record, as far as the block really holds rows. */
struct Storage {
    uint8_t* bytes = nullptr;
    uint64_t capacity = 0;  // bytes in the block
    uint32_t stride = 0;    // bytes per row
    uint32_t rows = 0;      // rows held, never more than the block has room for
};

/* False when the record has no storage, or names memory that is no block of ours. */
bool storageOf(const void* bitmap, Storage* storage) {
    *storage = Storage{};
    HostAddress address = u32(bitmap, KERNEL_BITMAP_PIXELS);
    void* block = blockOfAddress(address, &storage->capacity);
    if (!block) return false;
    storage->bytes = static_cast<uint8_t*>(block);
    int32_t stride = i32(bitmap, KERNEL_BITMAP_BYTES_PER_ROW);
    int32_t rows = i32(bitmap, KERNEL_BITMAP_ROWS_STORED);
    storage->stride = stride > 0 ? uint32_t(stride) : 0;
    storage->rows = rows > 0 ? uint32_t(rows) : 0;
    if (storage->stride != 0 && uint64_t(storage->rows) * storage->stride > storage->capacity)
        storage->rows = uint32_t(storage->capacity / storage->stride);
    return true;
}

void dropStorage(void* bitmap) {
    void* block = blockOfAddress(u32(bitmap, KERNEL_BITMAP_PIXELS), nullptr);
    kernelFree(block);
    setU32(bitmap, KERNEL_BITMAP_PIXELS, 0);
    setU32(bitmap, KERNEL_BITMAP_ROWS_STORED, 0);
}

}  // namespace
}  // namespace ombkernel

using namespace ombkernel;

extern "C" {

int32_t kernelInitBitmap(void* bitmap, int32_t recordSize, int32_t width, int32_t height, int32_t bits) {
    if (!bitmap || recordSize < kBitmapRecordSize) return 0;
    std::memset(bitmap, 0, kBitmapRecordSize);
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    setI32(bitmap, KERNEL_BITMAP_WIDTH, width);
    setI32(bitmap, KERNEL_BITMAP_HEIGHT, height);
    setU32(bitmap, KERNEL_BITMAP_ROW_ORDER, kBottomUp);
    if (bits <= 0 || bits > 32) return 0;
    setI32(bitmap, KERNEL_BITMAP_BITS, bits);
    // Rows are padded to whole 32-bit words; 64-bit arithmetic cannot overflow here.
    uint64_t bytesPerRow = (uint64_t(bits) * uint64_t(width) + 31) / 32 * 4;
    if (bytesPerRow > uint64_t(INT32_MAX)) return 0;
    setU32(bitmap, KERNEL_BITMAP_BYTES_PER_ROW, uint32_t(bytesPerRow));
    uint64_t imageBytes = bytesPerRow * uint64_t(height);
    if (imageBytes > UINT32_MAX) return 0;
    setU32(bitmap, KERNEL_BITMAP_IMAGE_BYTES, uint32_t(imageBytes));
    return 1;
}

int32_t kernelAllocBitmap(void* bitmap, int32_t flag) {
    (void)flag;  // storage is always obtained whole and zeroed
    if (!bitmap) return 0;
    int32_t width = i32(bitmap, KERNEL_BITMAP_WIDTH);
    int32_t height = i32(bitmap, KERNEL_BITMAP_HEIGHT);
    int32_t bits = i32(bitmap, KERNEL_BITMAP_BITS);
    int32_t stride = i32(bitmap, KERNEL_BITMAP_BYTES_PER_ROW);
    if (width < 0 || height < 0 || bits <= 0 || bits > 32 || stride < 0) return 0;
    // A row must have room for its pixels, or a painter would write past it.
    if (uint64_t(width) * uint64_t(bits) > uint64_t(stride) * 8) return 0;
    uint64_t size = uint64_t(stride) * uint64_t(height);
    if (size > kMaxBlockSize) return 0;
    void* block = kernelAlloc(uint32_t(size));
    if (!block) return 0;
    std::memset(block, 0, size_t(size));
    dropStorage(bitmap);
    setU32(bitmap, KERNEL_BITMAP_PIXELS, kernelAddressOf(block));
    setI32(bitmap, KERNEL_BITMAP_ROWS_STORED, height);
    return 1;
}

int32_t kernelFreeBitmap(void* bitmap) {
    if (!bitmap) return 0;
    dropStorage(bitmap);
    return 1;
}

int32_t kernelFillBitmap(void* bitmap, int32_t value) {
    Storage storage;
    if (!bitmap || !storageOf(bitmap, &storage)) return 0;
    std::memset(storage.bytes, value & 0xff, size_t(uint64_t(storage.rows) * storage.stride));
    return 1;
}

void* kernelCreateBitmapDC(void* bitmap) {
    if (!bitmap) return nullptr;
    BitmapDC* dc = static_cast<BitmapDC*>(kernelAlloc(sizeof(BitmapDC)));
    if (!dc) return nullptr;
    dc->magic = kDeviceContextMagic;
    dc->bitmap = bitmap;
    return dc;
}

int32_t kernelDeleteBitmapDC(void* dc) {
    BitmapDC* context = static_cast<BitmapDC*>(dc);
    if (!context || context->magic != kDeviceContextMagic) return 0;
    context->magic = 0;
    kernelFree(context);
    return 1;
}

void* kernelBitmapOfDC(void* dc) {
    BitmapDC* context = static_cast<BitmapDC*>(dc);
    if (!context || context->magic != kDeviceContextMagic) return nullptr;
    return context->bitmap;
}

int32_t kernelBitmapToInfo(void* info, const void* bitmap) {
    if (!info || !bitmap) return 0;
    static const int kCopied[] = {KERNEL_BITMAP_WIDTH,         KERNEL_BITMAP_HEIGHT,    KERNEL_BITMAP_BITS,
                                  KERNEL_BITMAP_BYTES_PER_ROW, KERNEL_BITMAP_ROW_ORDER, KERNEL_BITMAP_IMAGE_BYTES};
    for (int position : kCopied) setU32(info, position, u32(bitmap, position));
    return 1;
}

int32_t kernelAccessBitmap(void* bitmap) { return bitmap ? 1 : 0; }

int32_t kernelReleaseBitmap(void* bitmap) { return bitmap ? 1 : 0; }

int32_t kernelGetBitmapRows(void* bitmap, void* buffer, int32_t row, int32_t count) {
    Storage storage;
    if (!bitmap || !buffer || row < 0 || count < 0 || !storageOf(bitmap, &storage)) return 0;
    if (uint32_t(row) >= storage.rows) return 0;
    uint32_t n = uint32_t(count) < storage.stride ? uint32_t(count) : storage.stride;
    std::memcpy(buffer, storage.bytes + uint64_t(row) * storage.stride, n);
    return 1;
}

int32_t kernelPutBitmapRow(void* bitmap, const void* buffer, int32_t row, int32_t count) {
    if (!bitmap || !buffer || row < 0 || count <= 0) return 0;
    Storage storage;
    if (u32(bitmap, KERNEL_BITMAP_PIXELS) != 0) {
        // Rows go into the storage the record has, which fixes their length.
        if (!storageOf(bitmap, &storage) || storage.stride != uint32_t(count)) return 0;
    } else {
        storage.stride = uint32_t(count);
    }
    const uint64_t stride = storage.stride;
    const uint64_t needed = (uint64_t(row) + 1) * stride;
    if (needed > kMaxBlockSize) return 0;
    if (needed > storage.capacity) {
        // Grow geometrically by the rows actually put, never by the claimed height.
        uint64_t rows = storage.capacity / stride * 2;
        if (rows < uint64_t(row) + 1) rows = uint64_t(row) + 1;
        if (rows < 4) rows = 4;
        if (rows * stride > kMaxBlockSize) rows = kMaxBlockSize / stride;
        uint8_t* grown = static_cast<uint8_t*>(kernelAlloc(uint32_t(rows * stride)));
        if (!grown) return 0;  // what was stored stays
        uint64_t kept = uint64_t(storage.rows) * stride;
        if (kept) std::memcpy(grown, storage.bytes, size_t(kept));
        std::memset(grown + kept, 0, size_t(rows * stride - kept));
        kernelFree(storage.bytes);
        setU32(bitmap, KERNEL_BITMAP_PIXELS, kernelAddressOf(grown));
        storage.bytes = grown;
        storage.capacity = rows * stride;
    } else if (uint32_t(row) > storage.rows) {
        // Rows skipped over read as zero.
        uint64_t from = uint64_t(storage.rows) * stride;
        std::memset(storage.bytes + from, 0, size_t(uint64_t(row) * stride - from));
    }
    std::memcpy(storage.bytes + uint64_t(row) * stride, buffer, size_t(stride));
    setU32(bitmap, KERNEL_BITMAP_BYTES_PER_ROW, uint32_t(stride));
    if (uint32_t(row) + 1 > storage.rows)
        setU32(bitmap, KERNEL_BITMAP_ROWS_STORED, uint32_t(row) + 1);
    else
        setU32(bitmap, KERNEL_BITMAP_ROWS_STORED, storage.rows);
    return 1;
}

uint8_t* kernelBitmapPixels(const void* bitmap) {
    Storage storage;
    if (!bitmap || !storageOf(bitmap, &storage)) return nullptr;
    return storage.bytes;
}

uint32_t kernelBitmapBytes(const void* bitmap) {
    Storage storage;
    if (!bitmap || !storageOf(bitmap, &storage)) return 0;
    return uint32_t(uint64_t(storage.rows) * storage.stride);
}

}  // extern "C"
