// SPDX-License-Identifier: MIT
// The memory that pictures being made at once may take: convert admits a
// picture only while the pictures in flight stay within the budget, so that
// large drawings wait for each other instead of exhausting memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <cmxfilter/cmxdraw.h>

namespace cmxtool {

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t bytes) : limit_(bytes) {}

    uint64_t limit() const { return limit_; }

    // Waits until `bytes` fit beside the pictures in flight and takes them;
    // false at once for a picture larger than the whole budget.
    bool admit(uint64_t bytes);
    // Waits until no picture is in flight and takes the whole budget, for
    // work that failed for memory beside others and is tried again alone.
    // Pictures asked for meanwhile wait behind it.
    void admitAlone();
    void release(uint64_t bytes);

    // The most that was in flight at once.
    uint64_t peak() const;

private:
    const uint64_t limit_;
    mutable std::mutex lock_;
    std::condition_variable freed_;
    uint64_t inFlight_ = 0;
    size_t waitingAlone_ = 0;
    uint64_t peak_ = 0;
};

// Holds an admission for as long as it lives.
class Admission {
public:
    Admission(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    ~Admission() {
        if (budget_) budget_->release(bytes_);
    }
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

private:
    MemoryBudget* budget_;
    uint64_t bytes_;
};

// The default budget: half of the memory this process may have, the least of
// the physical memory, the control group's limit, the data limit (ulimit -d)
// and the room the address-space limit (ulimit -v) leaves beside what is
// mapped already and what `threads` threads take besides their pictures.
uint64_t defaultMemoryBudget(size_t threads);

// How many of `wanted` threads an address-space limit (ulimit -v) leaves
// room for: their stacks and working memory take at most half of the room
// beside what is mapped already, the pictures the other half. At least one.
size_t threadsWithinAddressSpace(size_t wanted);

// Under an address-space limit, the C library's heaps for threads (each
// reserves 64 MiB of address space) are limited to a share of it, so that
// they do not take the room the pictures need. Call before any thread starts.
void limitHeapsToAddressSpace();

// "4G", "512M", "300k", "1000000" (bytes; K, M, G, T are powers of 1024, an
// optional "B" or "iB" after them); none for anything else or 0.
std::optional<uint64_t> parseMemorySize(const std::string& text);

// The memory making and writing a picture of `size` takes at most: for PNG
// the image painted, and the encoder's few rows (the file is written as it
// is encoded). SVG and PDF pages are recorded as vector operations, whose
// memory follows the drawing and not the picture size: 0.
uint64_t pictureMemory(cmxdraw_format format, const cmxdraw_picture_size& size, bool opaque);

// "N MB", rounded up.
std::string megabytes(uint64_t bytes);

}  // namespace cmxtool
