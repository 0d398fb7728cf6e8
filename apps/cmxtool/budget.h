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

#include "apps/cmxtool/output.h"
#include <cmxfilter/cmxdraw.h>

namespace cmxtool {

class MemoryBudget {
public:
    // `unit`: the one sizes are told in (see sizeIn).
    explicit MemoryBudget(uint64_t bytes, std::string unit = "M") : limit_(bytes), unit_(std::move(unit)) {}

    uint64_t limit() const { return limit_; }
    const std::string& unit() const { return unit_; }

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
    const std::string unit_;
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

// Has the C library keep a few MiB of each thread's heap between files
// instead of giving its top back to the system after every picture and
// faulting it in again for the next (convert on `threads` threads), when
// what they keep is a small share of the pictures' `budget`. Call before any
// thread starts.
void keepHeapsBetweenFiles(size_t threads, uint64_t budget);

// "4G", "512M", "300k", "1000000" (bytes; K, M, G, T are powers of 1024, an
// optional "B" or "iB" after them); none for anything else or 0.
std::optional<uint64_t> parseMemorySize(const std::string& text);

// The memory making and writing a picture of `size` takes at most: for PNG
// its bands that may wait at once (or the image, when smaller), and the
// encoder's few rows (the file is written as it is encoded); for WebP and JPEG the image painted, the copy the encoder
// makes of it and the encoder's own. SVG and PDF pages are recorded as vector operations, whose
// memory follows the drawing and not the picture size: 0.
uint64_t pictureMemory(Format format, const cmxdraw_picture_size& size, bool opaque);

// The unit of a size as the command line wrote it: "K", "M", "G" or "T"
// (powers of 1024), or empty for bytes.
std::string unitOf(const std::string& text);

// A size in such a unit, rounded up: "12M", "1.5G", "0.8K", "1000 bytes".
std::string sizeIn(uint64_t bytes, const std::string& unit);

}  // namespace cmxtool
