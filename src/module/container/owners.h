// SPDX-License-Identifier: MIT
// Owners of what the module obtains from the kernel library: a block from
// kernelAlloc, the pixel storage of a bitmap record, a file opened by name.
// Each gives back what it holds when it goes out of scope, so every way out
// of a function releases it. release() gives it back earlier, where the
// order of releases is part of the behaviour; handOver() passes it on to
// whoever releases it from then on. Owners never allocate beyond the one
// call they wrap.
#pragma once

#include <cstdint>
#include <utility>

#include <cmxfilter/ombkernel.h>

namespace cmx {

// A block from kernelAlloc, seen as T (bytes unless said otherwise).
template <typename T = uint8_t>
class KernelBlock {
public:
    KernelBlock() = default;
    // Asks for `size` bytes; holds nothing when they are refused.
    explicit KernelBlock(uint32_t size) : block_(static_cast<T*>(kernelAlloc(size))) {}
    ~KernelBlock() { release(); }
    KernelBlock(KernelBlock&& other) noexcept : block_(other.handOver()) {}
    KernelBlock& operator=(KernelBlock&& other) noexcept {
        if (this != &other) {
            release();
            block_ = other.handOver();
        }
        return *this;
    }
    KernelBlock(const KernelBlock&) = delete;
    KernelBlock& operator=(const KernelBlock&) = delete;

    T* get() const { return block_; }
    explicit operator bool() const { return block_ != nullptr; }

    void release() {
        if (block_) kernelFree(block_);
        block_ = nullptr;
    }
    // The block, now the caller's to release.
    [[nodiscard]] T* handOver() { return std::exchange(block_, nullptr); }

private:
    T* block_ = nullptr;
};

// The pixel storage of a bitmap record, from kernelAllocBitmap or grown row
// by row with kernelPutBitmapRow; released with kernelFreeBitmap. The record
// itself belongs to someone else.
class BitmapStorage {
public:
    BitmapStorage() = default;
    explicit BitmapStorage(void* record) : record_(record) {}
    ~BitmapStorage() { release(); }
    BitmapStorage(const BitmapStorage&) = delete;
    BitmapStorage& operator=(const BitmapStorage&) = delete;

    void hold(void* record) {
        release();
        record_ = record;
    }
    void release() {
        // Its answer says only whether the record had storage.
        if (record_) (void)kernelFreeBitmap(record_);
        record_ = nullptr;
    }
    // The storage now belongs to whoever took the record (the vector library).
    void handOver() { record_ = nullptr; }

private:
    void* record_ = nullptr;
};

// A file opened by name for reading, closed when the owner ends.
class KernelFile {
public:
    explicit KernelFile(const char* name)
        : handle_(kernelOpenFile(name, KERNEL_OPEN_MODE_READ, KERNEL_OPEN_SHARE_READ)) {}
    ~KernelFile() { close(); }
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;

    bool isOpen() const { return handle_ >= 0; }
    int32_t handle() const { return handle_; }
    void close() {
        // Closing a handle this owner opened cannot fail.
        if (handle_ >= 0) (void)kernelCloseFile(handle_);
        handle_ = -1;
    }

private:
    int32_t handle_;
};

}  // namespace cmx
