// SPDX-License-Identifier: MIT
/*
 * files.cpp - read-only files, from disk in bounded pieces or from memory.
 *
 * Opening a file reads none of it: a non-CMX file costs what reading its
 * first bytes costs, and memory never follows the file's size. Reads come
 * from a few windows of the file kept per handle (small reads and seeks back
 * and forth between nearby places cost no system call); a read larger than a
 * window goes straight into the caller's buffer. Only regular files are
 * opened, and never in a way that could block (a FIFO, a terminal). A file is
 * served at the size it had when it was opened, and at most the first
 * INT32_MAX bytes of it, as far as a 32-bit position reaches; a file that
 * shrinks afterwards gives short reads, never a fault.
 *
 * Handles index a table of slots that are created on demand and never freed.
 * A read or seek takes a reference on its slot (an atomic count in the slot
 * itself), so threads that use different handles never touch a shared lock;
 * opening and closing are serialised by one mutex, and the windows of one
 * handle by a mutex of its own. A slot closed while another thread still
 * reads it keeps its bytes until that read ends.
 */
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "toolkit/kernel/kernel_private.h"

namespace ombkernel {
namespace {

constexpr uint32_t kOpen = 1u << 31;     // the handle names an open file
constexpr uint32_t kClosing = 1u << 30;  // closed; its bytes go when the last reference ends
constexpr uint32_t kReferences = kClosing - 1;

/* The pieces of a file kept per handle: at most 4 x 64 KiB. */
constexpr int32_t kWindowBytes = 64 * 1024;
constexpr int kWindows = 4;

struct Window {
    uint8_t* bytes = nullptr;  // kWindowBytes from malloc, or none yet
    int64_t start = 0;
    int64_t length = 0;  // bytes of the file held from start
};

/* The bytes of a file served from memory, shared by every handle opened on them. */
using MemoryBytes = std::shared_ptr<const uint8_t[]>;

struct FileSlot {
    std::atomic<uint32_t> state{0};
    MemoryBytes memory;             // a file served from memory: all of its bytes
    const uint8_t* data = nullptr;  // memory.get()
    uint64_t serial = 0;            // which opening of this slot (names from kernelNameMemoryFile carry it)
    int fd = -1;                    // a file read from disk
    int64_t size = 0;
    std::atomic<int64_t> position{0};
    std::atomic<int32_t> reads{0};
    std::mutex windowLock;  // guards the windows and the descriptor's reads
    Window windows[kWindows];
    int nextWindow = 0;  // the window filled next, in turn
};

constexpr int32_t kChunkSlots = 256;
constexpr int32_t kChunks = 256;  // at most 65536 files open at once

std::atomic<FileSlot*> chunks[kChunks];
std::mutex openLock;     // guards opening, closing and the chunk table's growth
int32_t slotsInUse = 0;  // slots created so far (under openLock)

FileSlot* slotAt(int32_t handle) {
    if (handle < 0 || handle >= kChunks * kChunkSlots) return nullptr;
    FileSlot* chunk = chunks[handle / kChunkSlots].load(std::memory_order_acquire);
    return chunk ? &chunk[handle % kChunkSlots] : nullptr;
}

void closeDescriptor(int fd) {
    if (fd >= 0) ::close(fd);  // read-only: nothing written can be lost on close
}

void releaseData(FileSlot* slot) {
    slot->memory.reset();
    slot->data = nullptr;
    closeDescriptor(slot->fd);
    slot->fd = -1;
    for (Window& window : slot->windows) {
        std::free(window.bytes);
        window = Window{};
    }
    slot->nextWindow = 0;
    slot->size = 0;
    slot->state.store(0, std::memory_order_release);
}

/* A referenced open slot, released when the guard ends; empty for a bad handle. */
class SlotReference {
public:
    explicit SlotReference(int32_t handle) {
        FileSlot* slot = slotAt(handle);
        if (!slot) return;
        uint32_t state = slot->state.load(std::memory_order_acquire);
        while (state & kOpen) {
            if (slot->state.compare_exchange_weak(state, state + 1, std::memory_order_acquire)) {
                slot_ = slot;
                return;
            }
        }
    }
    ~SlotReference() {
        if (!slot_) return;
        uint32_t before = slot_->state.fetch_sub(1, std::memory_order_acq_rel);
        if (before == (kClosing | 1)) releaseData(slot_);  // the file was closed during this use; this was the last one
    }
    SlotReference(const SlotReference&) = delete;
    SlotReference& operator=(const SlotReference&) = delete;

    FileSlot* get() const { return slot_; }
    FileSlot* operator->() const { return slot_; }
    explicit operator bool() const { return slot_ != nullptr; }

private:
    FileSlot* slot_ = nullptr;
};

/* What a new handle serves: bytes from memory (shared) or a descriptor (ownership taken). */
struct Source {
    MemoryBytes memory;
    int fd = -1;
    int64_t size = 0;

    void drop() {
        memory.reset();
        closeDescriptor(fd);
    }
};

uint64_t lastSerial = 0;  // under openLock

/* Serves the source under a new handle; -1 when no slot is left. Called with openLock held. */
int32_t serveLocked(Source source) {
    int32_t handle = 0;
    FileSlot* slot = nullptr;
    for (; handle < slotsInUse; ++handle) {
        slot = slotAt(handle);
        if (slot->state.load(std::memory_order_acquire) == 0) break;
    }
    if (handle == slotsInUse) {
        if (handle >= kChunks * kChunkSlots) {
            source.drop();
            return -1;
        }
        std::atomic<FileSlot*>& chunk = chunks[handle / kChunkSlots];
        if (!chunk.load(std::memory_order_relaxed)) {
            FileSlot* fresh = new (std::nothrow) FileSlot[kChunkSlots];
            if (!fresh) {
                source.drop();
                return -1;
            }
            chunk.store(fresh, std::memory_order_release);
        }
        ++slotsInUse;
        slot = slotAt(handle);
    }
    slot->memory = std::move(source.memory);
    slot->data = slot->memory.get();
    slot->serial = ++lastSerial;
    slot->fd = source.fd;
    slot->size = source.size;
    slot->position.store(0, std::memory_order_relaxed);
    slot->reads.store(0, std::memory_order_relaxed);
    slot->state.store(kOpen, std::memory_order_release);
    return handle;
}

int32_t serve(Source source) {
    std::lock_guard<std::mutex> guard(openLock);
    return serveLocked(std::move(source));
}

/*
 * The names kernelNameMemoryFile gives: the prefix, the handle and the
 * serial of its opening, so that a name outliving its handle never opens the
 * bytes of a later file that got the same handle.
 */
constexpr char kMemoryNamePrefix[] = "omb-memory:";

/*
 * A new handle on the memory file a name names; -2 when the name is none of
 * ours. Only the very name kernelNameMemoryFile gives is ours: a number out
 * of range, a sign, a space or a leading zero make the name of another file,
 * never another spelling of a memory file's.
 */
int32_t openNamedMemory(const char* name) {
    size_t prefix = sizeof kMemoryNamePrefix - 1;
    if (std::strncmp(name, kMemoryNamePrefix, prefix) != 0) return -2;
    const char* end = name + std::strlen(name);
    int32_t handle = -1;
    uint64_t serial = 0;
    auto [dot, handleError] = std::from_chars(name + prefix, end, handle);
    if (handleError != std::errc() || dot == end || *dot != '.') return -2;
    auto [last, serialError] = std::from_chars(dot + 1, end, serial);
    if (serialError != std::errc() || last != end) return -2;
    char canonical[64];
    std::snprintf(canonical, sizeof canonical, "%s%" PRId32 ".%" PRIu64, kMemoryNamePrefix, handle, serial);
    if (std::strcmp(canonical, name) != 0) return -2;
    std::lock_guard<std::mutex> guard(openLock);
    FileSlot* slot = slotAt(handle);
    if (!slot || !(slot->state.load(std::memory_order_acquire) & kOpen) || slot->serial != serial || !slot->memory)
        return -1;  // a name of ours whose handle is closed: nothing to open
    Source source;
    source.memory = slot->memory;
    source.size = slot->size;
    return serveLocked(std::move(source));
}

/*
 * Opens a regular file for reading; -1 for anything else. A name that is no
 * regular file is refused before it is opened, and the open itself cannot
 * block, so that a FIFO or a device swapped in meanwhile is refused too.
 */
int openRegularFile(const char* name, int64_t* size) {
    struct stat info;
    if (::stat(name, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    int fd;
    do fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        closeDescriptor(fd);
        return -1;
    }
    *size = info.st_size < INT32_MAX ? int64_t(info.st_size) : int64_t(INT32_MAX);
    return fd;
}

/* Reads up to count bytes at offset; the bytes read (fewer at the end), -1 on an error. */
int64_t readAt(int fd, uint8_t* buffer, int64_t count, int64_t offset) {
    int64_t got = 0;
    while (got < count) {
        ssize_t n = ::pread(fd, buffer + got, size_t(count - got), off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return got > 0 ? got : -1;
        if (n == 0) break;  // the file is shorter than when it was opened
        got += n;
    }
    return got;
}

/* The window that holds the byte at offset, or null. */
Window* windowHolding(FileSlot* slot, int64_t offset) {
    for (Window& window : slot->windows)
        if (window.length > 0 && offset >= window.start && offset < window.start + window.length) return &window;
    return nullptr;
}

/*
 * Copies count bytes of a file on disk from offset (within its size) into
 * buffer, through the windows; the bytes copied, or -1 when the file could
 * not be read at all. Called with the slot's window lock held.
 */
int64_t readPieces(FileSlot* slot, uint8_t* buffer, int64_t count, int64_t offset) {
    int64_t done = 0;
    while (done < count) {
        int64_t at = offset + done;
        int64_t wanted = count - done;
        if (Window* window = windowHolding(slot, at)) {
            int64_t n = window->start + window->length - at;
            if (n > wanted) n = wanted;
            std::memcpy(buffer + done, window->bytes + (at - window->start), size_t(n));
            done += n;
            continue;
        }
        Window& window = slot->windows[slot->nextWindow];
        if (!window.bytes && wanted < kWindowBytes) window.bytes = static_cast<uint8_t*>(std::malloc(kWindowBytes));
        if (wanted >= kWindowBytes || !window.bytes) {
            // Large reads (and any read when no window can be had) go straight to the caller.
            int64_t n = readAt(slot->fd, buffer + done, wanted, at);
            if (n < 0) return done > 0 ? done : -1;
            return done + n;
        }
        int64_t length = slot->size - at;
        if (length > kWindowBytes) length = kWindowBytes;
        window.length = 0;
        int64_t n = readAt(slot->fd, window.bytes, length, at);
        if (n <= 0) return done > 0 ? done : (n < 0 ? -1 : 0);
        window.start = at;
        window.length = n;
        slot->nextWindow = (slot->nextWindow + 1) % kWindows;
    }
    return done;
}

}  // namespace
}  // namespace ombkernel

using namespace ombkernel;

extern "C" {

int32_t kernelOpenFile(const char* name, int32_t mode, int32_t share) try {
    // The library only reads: the open mode and sharing values change nothing.
    (void)mode;
    (void)share;
    if (!name || !*name) return -1;
    int32_t named = openNamedMemory(name);
    if (named != -2) return named;
    Source source;
    source.fd = openRegularFile(name, &source.size);
    if (source.fd < 0) return -1;
    return serve(std::move(source));
} catch (...) {
    return -1;
}

int32_t kernelOpenMemory(const void* data, uint32_t size) try {
    if (!data && size != 0) return -1;
    if (size > uint32_t(INT32_MAX)) return -1;
    uint8_t* bytes = new (std::nothrow) uint8_t[size_t(size) + 1];
    if (!bytes) return -1;
    Source source;
    source.memory = MemoryBytes(bytes);  // owns the bytes from here, also when a throw follows
    if (size) std::memcpy(bytes, data, size);
    source.size = size;
    return serve(std::move(source));
} catch (...) {
    return -1;
}

int32_t kernelNameMemoryFile(int32_t handle, char* name, int32_t size) try {
    if (!name || size <= 0) return -1;
    std::lock_guard<std::mutex> guard(openLock);
    FileSlot* slot = slotAt(handle);
    if (!slot || !(slot->state.load(std::memory_order_acquire) & kOpen) || !slot->memory) return -1;
    char text[64];
    int n = std::snprintf(text, sizeof text, "%s%" PRId32 ".%" PRIu64, kMemoryNamePrefix, handle, slot->serial);
    if (n < 0 || n >= size) return -1;
    std::memcpy(name, text, size_t(n) + 1);
    return n;
} catch (...) {
    return -1;
}

int32_t kernelCloseFile(int32_t handle) try {
    std::lock_guard<std::mutex> guard(openLock);
    FileSlot* slot = slotAt(handle);
    if (!slot) return -1;
    uint32_t state = slot->state.load(std::memory_order_acquire);
    for (;;) {
        if (!(state & kOpen)) return -1;
        uint32_t closed = (state & kReferences) | kClosing;
        if (slot->state.compare_exchange_weak(state, closed, std::memory_order_acq_rel)) break;
    }
    // No reader holds the slot: its bytes go now; else the last reader frees them.
    if ((state & kReferences) == 0) releaseData(slot);
    return 1;
} catch (...) {
    return -1;
}

int32_t kernelRead(int32_t handle, void* buffer, int32_t count) try {
    SlotReference slot(handle);
    if (!slot) return -1;
    slot->reads.fetch_add(1, std::memory_order_relaxed);
    if (count <= 0) return 0;
    if (!buffer) return -1;
    int64_t position = slot->position.load(std::memory_order_relaxed);
    if (position >= slot->size) return 0;
    int64_t n = slot->size - position;
    if (n > count) n = count;
    if (slot->data) {
        std::memcpy(buffer, slot->data + position, size_t(n));
    } else {
        std::lock_guard<std::mutex> guard(slot->windowLock);
        n = readPieces(slot.get(), static_cast<uint8_t*>(buffer), n, position);
        if (n < 0) return -1;
    }
    slot->position.store(position + n, std::memory_order_relaxed);
    return int32_t(n);
} catch (...) {
    return -1;
}

int32_t kernelSeek(int32_t handle, int32_t offset, int32_t origin) try {
    SlotReference slot(handle);
    if (!slot) return -1;
    int64_t base;
    switch (origin) {
        case KERNEL_SEEK_SET:
            base = 0;
            break;
        case KERNEL_SEEK_CUR:
            base = slot->position.load(std::memory_order_relaxed);
            break;
        case KERNEL_SEEK_END:
            base = slot->size;
            break;
        default:
            return -1;
    }
    // Before the start clamps to the start; past the end is allowed (reads give 0)
    // up to the largest position an int32 answer can carry.
    int64_t target = base + offset;
    if (target < 0) target = 0;
    if (target > INT32_MAX) target = INT32_MAX;
    slot->position.store(target, std::memory_order_relaxed);
    return int32_t(target);
} catch (...) {
    return -1;
}

int32_t kernelReadCount(int32_t handle) try {
    SlotReference slot(handle);
    if (!slot) return -1;
    return slot->reads.load(std::memory_order_relaxed);
} catch (...) {
    return -1;
}

}  // extern "C"
