/*
 * files.cpp - read-only files served from memory.
 *
 * Opening a file reads all of it once; reads and seeks then only copy bytes
 * and move a position, without a system call. Handles index a table of slots
 * that are created on demand and never freed. A read or seek takes a
 * reference on its slot (an atomic count in the slot itself), so threads that
 * use different handles never touch a shared lock; opening and closing are
 * serialised by one mutex. A slot closed while another thread still reads it
 * keeps its bytes until that read ends.
 */
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel_private.h"

namespace ombkernel {
namespace {

constexpr uint32_t kOpen = 1u << 31;    // the handle names an open file
constexpr uint32_t kClosing = 1u << 30; // closed; its bytes go when the last reference ends
constexpr uint32_t kReferences = kClosing - 1;

struct FileSlot {
  std::atomic<uint32_t> state{0};
  uint8_t* data = nullptr;
  int64_t size = 0;
  std::atomic<int64_t> position{0};
  std::atomic<int32_t> reads{0};
};

constexpr int32_t kChunkSlots = 256;
constexpr int32_t kChunks = 256; // at most 65536 files open at once

std::atomic<FileSlot*> chunks[kChunks];
std::mutex openLock;   // guards opening, closing and the chunk table's growth
int32_t slotsInUse = 0; // slots created so far (under openLock)

FileSlot* slotAt(int32_t handle) {
  if (handle < 0 || handle >= kChunks * kChunkSlots)
    return nullptr;
  FileSlot* chunk = chunks[handle / kChunkSlots].load(std::memory_order_acquire);
  return chunk ? &chunk[handle % kChunkSlots] : nullptr;
}

void releaseData(FileSlot* slot) {
  delete[] slot->data;
  slot->data = nullptr;
  slot->size = 0;
  slot->state.store(0, std::memory_order_release);
}

/* A referenced open slot, released when the guard ends; empty for a bad handle. */
class SlotReference {
public:
  explicit SlotReference(int32_t handle) {
    FileSlot* slot = slotAt(handle);
    if (!slot)
      return;
    uint32_t state = slot->state.load(std::memory_order_acquire);
    while (state & kOpen) {
      if (slot->state.compare_exchange_weak(state, state + 1, std::memory_order_acquire)) {
        slot_ = slot;
        return;
      }
    }
  }
  ~SlotReference() {
    if (!slot_)
      return;
    uint32_t before = slot_->state.fetch_sub(1, std::memory_order_acq_rel);
    if (before == (kClosing | 1))
      releaseData(slot_); // the file was closed during this use; this was the last one
  }
  SlotReference(const SlotReference&) = delete;
  SlotReference& operator=(const SlotReference&) = delete;

  FileSlot* operator->() const { return slot_; }
  explicit operator bool() const { return slot_ != nullptr; }

private:
  FileSlot* slot_ = nullptr;
};

/* Serves data (ownership taken) under a new handle; -1 when no slot is left. */
int32_t serve(uint8_t* data, int64_t size) {
  std::lock_guard<std::mutex> guard(openLock);
  int32_t handle = 0;
  FileSlot* slot = nullptr;
  for (; handle < slotsInUse; ++handle) {
    slot = slotAt(handle);
    if (slot->state.load(std::memory_order_acquire) == 0)
      break;
  }
  if (handle == slotsInUse) {
    if (handle >= kChunks * kChunkSlots) {
      delete[] data;
      return -1;
    }
    std::atomic<FileSlot*>& chunk = chunks[handle / kChunkSlots];
    if (!chunk.load(std::memory_order_relaxed)) {
      FileSlot* fresh = new (std::nothrow) FileSlot[kChunkSlots];
      if (!fresh) {
        delete[] data;
        return -1;
      }
      chunk.store(fresh, std::memory_order_release);
    }
    ++slotsInUse;
    slot = slotAt(handle);
  }
  slot->data = data;
  slot->size = size;
  slot->position.store(0, std::memory_order_relaxed);
  slot->reads.store(0, std::memory_order_relaxed);
  slot->state.store(kOpen, std::memory_order_release);
  return handle;
}

/* Reads a whole regular file; null when it cannot be read or exceeds 2 GiB. */
uint8_t* readWholeFile(const char* name, int64_t* size) {
  int fd;
  do
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return nullptr;
  struct stat info;
  uint8_t* data = nullptr;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
      info.st_size <= INT32_MAX) {
    int64_t expected = info.st_size;
    // One byte more than the size, so a file that grew since fstat is still read whole.
    data = new (std::nothrow) uint8_t[size_t(expected) + 1];
    int64_t got = 0;
    while (data && got <= expected) {
      ssize_t n = ::read(fd, data + got, size_t(expected + 1 - got));
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0) {
        delete[] data;
        data = nullptr;
      } else if (n == 0) {
        break;
      } else {
        got += n;
      }
    }
    if (data && got > expected) {
      // Grew while being read: serve the size it had when opened.
      got = expected;
    }
    *size = got;
  }
  ::close(fd);
  return data;
}

} // namespace
} // namespace ombkernel

using namespace ombkernel;

extern "C" {

int32_t kernelOpenFile(const char* name, int32_t mode, int32_t share) {
  // The library only reads: the open mode and sharing values change nothing.
  (void)mode;
  (void)share;
  if (!name || !*name)
    return -1;
  int64_t size = 0;
  uint8_t* data = readWholeFile(name, &size);
  if (!data)
    return -1;
  return serve(data, size);
}

int32_t kernelOpenMemory(const void* data, uint32_t size) {
  if (!data && size != 0)
    return -1;
  if (size > uint32_t(INT32_MAX))
    return -1;
  uint8_t* copy = new (std::nothrow) uint8_t[size_t(size) + 1];
  if (!copy)
    return -1;
  if (size)
    std::memcpy(copy, data, size);
  return serve(copy, size);
}

int32_t kernelCloseFile(int32_t handle) {
  std::lock_guard<std::mutex> guard(openLock);
  FileSlot* slot = slotAt(handle);
  if (!slot)
    return -1;
  uint32_t state = slot->state.load(std::memory_order_acquire);
  for (;;) {
    if (!(state & kOpen))
      return -1;
    uint32_t closed = (state & kReferences) | kClosing;
    if (slot->state.compare_exchange_weak(state, closed, std::memory_order_acq_rel))
      break;
  }
  // No reader holds the slot: its bytes go now; else the last reader frees them.
  if ((state & kReferences) == 0)
    releaseData(slot);
  return 1;
}

int32_t kernelRead(int32_t handle, void* buffer, int32_t count) {
  SlotReference slot(handle);
  if (!slot)
    return -1;
  slot->reads.fetch_add(1, std::memory_order_relaxed);
  if (count <= 0)
    return 0;
  if (!buffer)
    return -1;
  int64_t position = slot->position.load(std::memory_order_relaxed);
  if (position >= slot->size)
    return 0;
  int64_t n = slot->size - position;
  if (n > count)
    n = count;
  std::memcpy(buffer, slot->data + position, size_t(n));
  slot->position.store(position + n, std::memory_order_relaxed);
  return int32_t(n);
}

int32_t kernelSeek(int32_t handle, int32_t offset, int32_t origin) {
  SlotReference slot(handle);
  if (!slot)
    return -1;
  int64_t base;
  switch (origin) {
  case 0:
    base = 0;
    break;
  case 1:
    base = slot->position.load(std::memory_order_relaxed);
    break;
  case 2:
    base = slot->size;
    break;
  default:
    return -1;
  }
  // Before the start clamps to the start; past the end is allowed (reads give 0)
  // up to the largest position an int32 answer can carry.
  int64_t target = base + offset;
  if (target < 0)
    target = 0;
  if (target > INT32_MAX)
    target = INT32_MAX;
  slot->position.store(target, std::memory_order_relaxed);
  return int32_t(target);
}

int32_t kernelReadCount(int32_t handle) {
  SlotReference slot(handle);
  if (!slot)
    return -1;
  return slot->reads.load(std::memory_order_relaxed);
}

} // extern "C"
