// SPDX-License-Identifier: MIT
#include "apps/cmxtool/budget.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <limits>
#include <thread>

namespace cmxtool {

namespace {

constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();
// What the C library takes for a thread's stack when the stack has no limit,
// and reserves for each heap of its own a thread gets.
constexpr uint64_t kDefaultStack = uint64_t(8) << 20;
constexpr uint64_t kThreadHeap = uint64_t(64) << 20;
// A thread's memory besides its picture: its drawing, the painter's edges
// and spans, the encoder's rows (counted in the picture too) and slack.
constexpr uint64_t kWorkingMemory = uint64_t(16) << 20;
// What a thread's heap keeps between files (keepHeapsBetweenFiles): what a
// picture a thousand pixels a side takes (its band, the compressor, the
// drawing).
constexpr uint64_t kKeptHeap = uint64_t(4) << 20;

uint64_t limitOf(int resource) {
    struct rlimit limit;
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
    return uint64_t(limit.rlim_cur);
}

// The memory limit of the control group the process runs in (cgroup v2),
// when it has one.
uint64_t groupLimit() {
    std::ifstream in("/sys/fs/cgroup/memory.max");
    std::string text;
    if (!(in >> text)) return kUnlimited;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : kUnlimited;
}

// The address space the process has mapped so far.
uint64_t mappedNow() {
    std::ifstream in("/proc/self/statm");
    uint64_t pages = 0;
    if (!(in >> pages)) return 0;
    long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages * uint64_t(pageSize > 0 ? pageSize : 4096);
}

// Each thread's stack, and its drawing, the painter's and the encoder's
// working memory besides the picture.
uint64_t threadMemory() {
    uint64_t stack = limitOf(RLIMIT_STACK);
    if (stack == kUnlimited) stack = kDefaultStack;
    return stack + kWorkingMemory;
}

}  // namespace

bool MemoryBudget::admit(uint64_t bytes) {
    if (bytes > limit_) return false;
    std::unique_lock<std::mutex> guard(lock_);
    freed_.wait(guard, [&] { return waitingAlone_ == 0 && inFlight_ + bytes <= limit_; });
    inFlight_ += bytes;
    peak_ = std::max(peak_, inFlight_);
    return true;
}

void MemoryBudget::admitAlone() {
    std::unique_lock<std::mutex> guard(lock_);
    ++waitingAlone_;
    freed_.wait(guard, [&] { return inFlight_ == 0; });
    --waitingAlone_;
    inFlight_ = limit_;
    peak_ = std::max(peak_, inFlight_);
}

void MemoryBudget::release(uint64_t bytes) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        inFlight_ -= std::min(bytes, inFlight_);
    }
    freed_.notify_all();
}

uint64_t MemoryBudget::peak() const {
    std::lock_guard<std::mutex> guard(lock_);
    return peak_;
}

size_t threadsWithinAddressSpace(size_t wanted) {
    uint64_t space = limitOf(RLIMIT_AS);
    if (space == kUnlimited) return wanted;
    uint64_t mapped = mappedNow();
    uint64_t room = space > mapped ? space - mapped : 0;
    uint64_t fit = room / 2 / threadMemory();
    return size_t(std::clamp<uint64_t>(fit, 1, wanted));
}

uint64_t defaultMemoryBudget(size_t threads) {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    uint64_t memory = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : uint64_t(1) << 30;
    memory = std::min({memory, groupLimit(), limitOf(RLIMIT_DATA)});
    uint64_t space = limitOf(RLIMIT_AS);
    if (space != kUnlimited) {
        uint64_t taken = mappedNow() + uint64_t(threads) * threadMemory();
        memory = std::min(memory, space > taken ? space - taken : 0);
    }
    return std::max<uint64_t>(memory / 2, 1);
}

void limitHeapsToAddressSpace() {
#ifdef __GLIBC__
    uint64_t space = limitOf(RLIMIT_AS);
    if (space == kUnlimited) return;
    // At most an eighth of the address space in reserved heaps: one heap,
    // shared by every thread, under a limit of less than 1 GiB.
    uint64_t heaps = std::max<uint64_t>(1, space / 8 / kThreadHeap);
    mallopt(M_ARENA_MAX, int(std::min<uint64_t>(heaps, 1024)));
#endif
}

void keepHeapsBetweenFiles(size_t threads, uint64_t budget) {
    // What the heaps keep is beside the pictures' budget: only a small share of it.
    if (uint64_t(threads) * kKeptHeap > budget / 8) return;
#ifdef __GLIBC__
    // The C library's own thresholds start low and follow what is freed: a
    // thread's heap then hands the top of its memory back to the system after
    // each file (and the next file takes it again, page by page, and every
    // core running one of the threads has its mappings flushed). Fixed
    // thresholds keep up to kKeptHeap of each heap for the next file and
    // take memory from the heap up to that size; larger pictures are mapped
    // and unmapped whole.
    mallopt(M_MMAP_THRESHOLD, int(kKeptHeap));
    mallopt(M_TRIM_THRESHOLD, int(kKeptHeap));
#endif
}

std::optional<uint64_t> parseMemorySize(const std::string& text) {
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop == text.data()) return std::nullopt;
    std::string unit(stop, end);
    for (char& c : unit) c = char(std::toupper(static_cast<unsigned char>(c)));
    int shift = 0;
    if (!unit.empty()) {
        const std::string letters = "KMGT";
        size_t at = letters.find(unit[0]);
        if (at == std::string::npos) return std::nullopt;
        shift = 10 * int(at + 1);
        std::string rest = unit.substr(1);
        if (!rest.empty() && rest != "B" && rest != "IB") return std::nullopt;
    }
    if (value == 0 || (shift > 0 && value > (kUnlimited >> shift))) return std::nullopt;
    return value << shift;
}

uint64_t pictureMemory(Format format, const cmxdraw_picture_size& size, bool opaque) {
    if (!isRaster(format)) return 0;
    uint64_t width = uint64_t(std::max(size.width, 0));
    uint64_t height = uint64_t(std::max(size.height, 0));
    uint64_t image = 4 * width * height;
    // cmxdraw's pixels, the encoder's picture (ARGB for WebP; JPEG's few
    // rows) and what it builds: at most the picture once more.
    if (format == Format::Webp) return 3 * image + (uint64_t(16) << 20);
    if (format == Format::Jpeg) return image + (uint64_t(16) << 20);
    // The encoder's rows (one converted, the filter's previous and current)
    // and the compressor's state, a few hundred KiB.
    uint64_t encoder = 4 * (1 + (opaque ? 3 : 4) * width) + (uint64_t(4) << 20);
    // A PNG is painted and written band by band: at most twice the cores'
    // bands wait at once, each on a surface of its rows (at most 4 MiB of
    // pixels, or the two rows of a PNG piece of a wider picture) and eight
    // rows to spare, and their deflated pieces. A small picture is fewer
    // bands than that: the picture itself is the bound.
    const uint64_t rowBytes = 4 * width;
    const uint64_t bandBytes = std::max<uint64_t>(uint64_t(4) << 20, 2 * rowBytes) + 8 * rowBytes + (256u << 10);
    const uint64_t waiting = 2 * uint64_t(std::max(1u, std::thread::hardware_concurrency()));
    return std::min(image, waiting * bandBytes) + encoder;
}

std::string unitOf(const std::string& text) {
    size_t letter = text.find_first_not_of("0123456789");
    if (letter == std::string::npos) return {};
    return std::string(1, char(std::toupper(static_cast<unsigned char>(text[letter]))));
}

std::string sizeIn(uint64_t bytes, const std::string& unit) {
    const std::string letters = "KMGT";
    size_t at = unit.empty() ? std::string::npos : letters.find(unit[0]);
    if (at == std::string::npos) return std::to_string(bytes) + " bytes";
    uint64_t scale = uint64_t(1) << (10 * (at + 1));
    // Whole units from 10 on; below, tenths, so that 1.5G is not told as 2G.
    if (bytes >= 10 * scale || bytes % scale == 0) return std::to_string((bytes + scale - 1) / scale) + unit;
    uint64_t tenths = (bytes * 10 + scale - 1) / scale;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + unit;
}

}  // namespace cmxtool
