// SPDX-License-Identifier: MIT
/*
 * memory.cpp - blocks and host addresses.
 *
 * Every block carries a small header with its usable size. On a 64-bit
 * machine a HostAddress is a 32-bit number from one counter (taken by each
 * thread in runs) and kept in two sharded hash maps (address → pointer,
 * pointer → address); a block gets its number when it is allocated and gives
 * it up when it is freed, any other pointer gets one when first asked.
 * Numbers come back into use only after the 32-bit counter wraps, and then
 * only those not live.
 * On a 32-bit machine an address is the pointer itself.
 *
 * Nothing here allocates through C++; the exported functions still catch
 * at their edge (a lock that fails would throw), so that no exception ever
 * leaves through the C interface.
 */
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "toolkit/kernel/kernel_private.h"

#ifndef KERNEL_ADDRESS_IS_POINTER
#if UINTPTR_MAX == 0xffffffff
#define KERNEL_ADDRESS_IS_POINTER 1
#else
#define KERNEL_ADDRESS_IS_POINTER 0
#endif
#endif

namespace ombkernel {
namespace {

constexpr uint64_t kBlockMagic = 0x4b4c42424d4f4b21ull;

/* Sits right before every block; 16 bytes keep the block as aligned as malloc's. */
struct alignas(16) BlockHeader {
    uint64_t size;
    uint64_t magic;
};
static_assert(sizeof(BlockHeader) == 16, "the block header keeps 16-byte alignment");

#if KERNEL_ADDRESS_IS_POINTER
std::atomic<int32_t> liveBlocks{0};
#endif
/* Counts down the allocations until the refused one; 0 or below: none is refused. */
std::atomic<int32_t> failCountdown{0};

BlockHeader* headerOf(const void* block) { return static_cast<BlockHeader*>(const_cast<void*>(block)) - 1; }

/* True for exactly the allocation that brings the countdown from 1 to 0. */
bool allocationRefused() {
    int32_t left = failCountdown.load(std::memory_order_relaxed);
    while (left > 0) {
        if (failCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return left == 1;
    }
    return false;
}

#if !KERNEL_ADDRESS_IS_POINTER

/* What an address names. */
struct Mapping {
    uintptr_t pointer;
    bool block;
};

/* What address a pointer has. */
struct Named {
    HostAddress address;
    bool block;
};

constexpr size_t kShards = 64;

struct alignas(64) AddressShard {
    std::mutex lock;
    FlatMap<HostAddress, Mapping> map;
};

struct alignas(64) PointerShard {
    std::mutex lock;
    FlatMap<uintptr_t, Named> map;
    std::atomic<int32_t> liveBlocks{0};  // changed under the lock, read without
};

/*
 * Lock order: a pointer shard may be held while an address shard is taken,
 * never the other way round.
 */
AddressShard addressShards[kShards];
PointerShard pointerShards[kShards];

/*
 * Threads take addresses in runs of kRun from the shared counter, and a run
 * lies in one address shard: a thread that allocates keeps to its own shard
 * and its own cache lines instead of meeting every other thread in every one.
 */
constexpr HostAddress kRun = 4096;
std::atomic<HostAddress> nextRun{0};

struct AddressRun {
    HostAddress next = 0;
    HostAddress left = 0;
};
thread_local AddressRun addressRun;

AddressShard& addressShard(HostAddress address) { return addressShards[(address / kRun) % kShards]; }

PointerShard& pointerShard(uintptr_t pointer) {
    // By the megabyte, mixed with the bits that tell allocator arenas (64 MiB
    // apart) from each other: blocks a thread allocates one after another
    // mostly share a shard, and threads with arenas of their own rarely do.
    uintptr_t mixed = (pointer >> 20) ^ (pointer >> 26);
    return pointerShards[mixed % kShards];
}

HostAddress takeAddress() {
    AddressRun& run = addressRun;
    if (run.left == 0) {
        run.next = nextRun.fetch_add(kRun, std::memory_order_relaxed);
        run.left = kRun;
    }
    --run.left;
    return run.next++;
}

/* A fresh address recorded as naming pointer; 0 when the map is out of memory. */
HostAddress newAddress(uintptr_t pointer, bool block) {
    for (;;) {
        HostAddress address = takeAddress();
        if (address == 0) continue;
        AddressShard& shard = addressShard(address);
        std::lock_guard<std::mutex> guard(shard.lock);
        if (shard.map.insert(address, Mapping{pointer, block})) return address;
        // Still live after the counter wrapped: take the next one.
        if (!shard.map.find(address)) return 0;
    }
}

/* Drops address → pointer if the address still names that pointer. */
void dropAddress(HostAddress address, uintptr_t pointer) {
    AddressShard& shard = addressShard(address);
    std::lock_guard<std::mutex> guard(shard.lock);
    Mapping* mapping = shard.map.find(address);
    if (mapping && mapping->pointer == pointer) shard.map.erase(address);
}

bool registerBlock(void* block) {
    uintptr_t pointer = reinterpret_cast<uintptr_t>(block);
    HostAddress address = newAddress(pointer, true);
    if (address == 0) return false;
    HostAddress stale = 0;
    {
        PointerShard& shard = pointerShard(pointer);
        std::lock_guard<std::mutex> guard(shard.lock);
        if (Named* named = shard.map.find(pointer)) {
            // Memory that once held a foreign object with an address is a block
            // now: the old address no longer names anything.
            stale = named->address;
            *named = Named{address, true};
        } else if (!shard.map.insert(pointer, Named{address, true})) {
            stale = address;
            address = 0;
        }
        if (address != 0) shard.liveBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    if (stale != 0) dropAddress(stale, pointer);
    return address != 0;
}

/* Forgets a block's address; false when the pointer is no live block. */
bool unregisterBlock(void* block) {
    uintptr_t pointer = reinterpret_cast<uintptr_t>(block);
    HostAddress address = 0;
    {
        PointerShard& shard = pointerShard(pointer);
        std::lock_guard<std::mutex> guard(shard.lock);
        Named* named = shard.map.find(pointer);
        if (!named || !named->block) return false;
        address = named->address;
        shard.map.erase(pointer);
        shard.liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    }
    dropAddress(address, pointer);
    return true;
}

#endif

}  // namespace

void* blockOfAddress(HostAddress address, uint64_t* size) {
    if (address == 0) return nullptr;
#if KERNEL_ADDRESS_IS_POINTER
    void* block = reinterpret_cast<void*>(uintptr_t(address));
    if (headerOf(block)->magic != kBlockMagic) return nullptr;
#else
    void* block = nullptr;
    {
        AddressShard& shard = addressShard(address);
        std::lock_guard<std::mutex> guard(shard.lock);
        Mapping* mapping = shard.map.find(address);
        if (!mapping || !mapping->block) return nullptr;
        block = reinterpret_cast<void*>(mapping->pointer);
    }
#endif
    if (size) *size = headerOf(block)->size;
    return block;
}

}  // namespace ombkernel

using namespace ombkernel;

extern "C" {

HostAddress kernelAddressOf(const void* pointer) try {
    if (!pointer) return 0;
#if KERNEL_ADDRESS_IS_POINTER
    return HostAddress(reinterpret_cast<uintptr_t>(pointer));
#else
    uintptr_t key = reinterpret_cast<uintptr_t>(pointer);
    PointerShard& shard = pointerShard(key);
    std::lock_guard<std::mutex> guard(shard.lock);
    if (Named* named = shard.map.find(key)) return named->address;
    HostAddress address = newAddress(key, false);
    if (address != 0 && !shard.map.insert(key, Named{address, false})) {
        dropAddress(address, key);
        address = 0;
    }
    return address;
#endif
} catch (...) {
    return 0;  // no address: the answer for a pointer that cannot get one
}

void* kernelPointerOf(HostAddress address) try {
    if (address == 0) return nullptr;
#if KERNEL_ADDRESS_IS_POINTER
    return reinterpret_cast<void*>(uintptr_t(address));
#else
    AddressShard& shard = addressShard(address);
    std::lock_guard<std::mutex> guard(shard.lock);
    Mapping* mapping = shard.map.find(address);
    return mapping ? reinterpret_cast<void*>(mapping->pointer) : nullptr;
#endif
} catch (...) {
    return nullptr;
}

void kernelForgetAddress(const void* pointer) try {
#if KERNEL_ADDRESS_IS_POINTER
    (void)pointer;
#else
    if (!pointer) return;
    uintptr_t key = reinterpret_cast<uintptr_t>(pointer);
    HostAddress address = 0;
    {
        PointerShard& shard = pointerShard(key);
        std::lock_guard<std::mutex> guard(shard.lock);
        Named* named = shard.map.find(key);
        if (!named || named->block) return;  // a block keeps its address until it is freed
        address = named->address;
        shard.map.erase(key);
    }
    dropAddress(address, key);
#endif
} catch (...) {
    return;  // nothing to answer, and nothing may leave through the C edge
}

/*
 * Functions share the address map with data: their code addresses never
 * meet a live object's. The pointer is copied bytewise, a conversion ISO C++
 * only conditionally supports as a cast.
 */
static_assert(sizeof(KernelFunction) == sizeof(const void*), "functions and data share one address size");

HostAddress kernelAddressOfFunction(KernelFunction function) {
    const void* pointer = nullptr;
    std::memcpy(&pointer, &function, sizeof pointer);
    return kernelAddressOf(pointer);
}

KernelFunction kernelFunctionOf(HostAddress address) {
    void* pointer = kernelPointerOf(address);
    KernelFunction function = nullptr;
    std::memcpy(&function, &pointer, sizeof function);
    return function;
}

void* kernelAlloc(uint32_t size) try {
    // Every call counts toward the refused allocation, even one refused for its size.
    if (allocationRefused() || size > kMaxBlockSize) return nullptr;
    BlockHeader* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!header) return nullptr;
    header->size = size;
    header->magic = kBlockMagic;
    void* block = header + 1;
#if KERNEL_ADDRESS_IS_POINTER
    liveBlocks.fetch_add(1, std::memory_order_relaxed);
#else
    if (!registerBlock(block)) {
        std::free(header);
        return nullptr;
    }
#endif
    return block;
} catch (...) {
    return nullptr;
}

void kernelFree(void* block) try {
    if (!block) return;
#if KERNEL_ADDRESS_IS_POINTER
    if (headerOf(block)->magic != kBlockMagic) return;
#else
    // A pointer that is no live block (freed twice, or never ours) is left alone.
    if (!unregisterBlock(block)) return;
#endif
    BlockHeader* header = headerOf(block);
    header->magic = 0;
    std::free(header);
#if KERNEL_ADDRESS_IS_POINTER
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
#endif
} catch (...) {
    return;  // nothing to answer, and nothing may leave through the C edge
}

int32_t kernelLiveBlocks(void) {
#if KERNEL_ADDRESS_IS_POINTER
    return liveBlocks.load(std::memory_order_relaxed);
#else
    // Counted by shard, where the count changes under a lock already held.
    int32_t live = 0;
    for (PointerShard& shard : pointerShards) live += shard.liveBlocks.load(std::memory_order_relaxed);
    return live;
#endif
}

void kernelFailAllocation(int32_t n) { failCountdown.store(n > 0 ? n : 0, std::memory_order_relaxed); }

}  // extern "C"
