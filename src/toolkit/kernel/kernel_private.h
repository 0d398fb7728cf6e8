// SPDX-License-Identifier: MIT
/*
 * kernel_private.h - helpers shared by the kernel library's sources; never
 * installed and never seen by the module.
 */
#ifndef OMBKERNEL_PRIVATE_H
#define OMBKERNEL_PRIVATE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <cmxfilter/ombkernel.h>

#if defined(__GNUC__)
#define KERNEL_HIDDEN __attribute__((visibility("hidden")))
#else
#define KERNEL_HIDDEN
#endif

namespace ombkernel {

/* The largest block kernelAlloc hands out: 1 GiB. */
constexpr uint64_t kMaxBlockSize = uint64_t(1) << 30;

/*
 * The block from kernelAlloc that an address names, with its usable size; null
 * when the address names no such block (0, never given, or a foreign pointer).
 */
KERNEL_HIDDEN void* blockOfAddress(HostAddress address, uint64_t* size);

/*
 * An open-addressing hash map from a non-zero integer key to a small value,
 * with linear probing and backward-shift deletion (no tombstones), so that
 * inserting and erasing never allocate a node. Key 0 marks an empty slot.
 * It has no destructor on purpose: the maps live for the whole process, and
 * other libraries' exit handlers may still free blocks after ours ran.
 * Not thread-safe: each map is guarded by its shard's mutex.
 */
template <typename Key, typename Value>
class FlatMap {
public:
    constexpr FlatMap() = default;

    Value* find(Key key) {
        if (count_ == 0) return nullptr;
        for (size_t i = slotOf(key);; i = (i + 1) & mask_) {
            if (slots_[i].key == key) return &slots_[i].value;
            if (slots_[i].key == 0) return nullptr;
        }
    }

    /* Inserts key → value unless the key is present; false when present or out of memory. */
    bool insert(Key key, const Value& value) {
        if ((count_ + 1) * 2 > capacity_ && !grow()) return false;
        size_t i = slotOf(key);
        for (; slots_[i].key != 0; i = (i + 1) & mask_)
            if (slots_[i].key == key) return false;
        slots_[i].key = key;
        slots_[i].value = value;
        ++count_;
        return true;
    }

    /* Removes the key; answers whether it was present and, if so, its value. */
    bool erase(Key key, Value* old = nullptr) {
        if (count_ == 0) return false;
        size_t i = slotOf(key);
        for (; slots_[i].key != key; i = (i + 1) & mask_)
            if (slots_[i].key == 0) return false;
        if (old) *old = slots_[i].value;
        // Shift later members of the probe run back so no gap breaks a lookup.
        for (size_t j = (i + 1) & mask_; slots_[j].key != 0; j = (j + 1) & mask_) {
            size_t home = slotOf(slots_[j].key);
            // Move j into the gap at i when its home does not lie in (i, j].
            bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
            if (!between) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i].key = 0;
        --count_;
        return true;
    }

    size_t size() const { return count_; }

private:
    struct Slot {
        Key key;
        Value value;
    };

    size_t slotOf(Key key) const {
        // Fibonacci hashing: the top bits of the product depend on every key bit,
        // so sequential addresses and aligned pointers spread alike.
        uint64_t h = uint64_t(key) * 0x9E3779B97F4A7C15ull;
        return size_t(h >> (64 - bits_));
    }

    bool grow() {
        size_t newCapacity = capacity_ ? capacity_ * 2 : 16;
        Slot* fresh = static_cast<Slot*>(std::calloc(newCapacity, sizeof(Slot)));
        if (!fresh) return false;
        Slot* old = slots_;
        size_t oldCapacity = capacity_;
        slots_ = fresh;
        capacity_ = newCapacity;
        mask_ = newCapacity - 1;
        bits_ = 0;
        while ((size_t(1) << bits_) < newCapacity) ++bits_;
        count_ = 0;
        for (size_t i = 0; i < oldCapacity; ++i)
            if (old[i].key != 0) insert(old[i].key, old[i].value);
        std::free(old);
        return true;
    }

    Slot* slots_ = nullptr;
    size_t capacity_ = 0;
    size_t mask_ = 0;
    unsigned bits_ = 0;
    size_t count_ = 0;
};

}  // namespace ombkernel

#endif
