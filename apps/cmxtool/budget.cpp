#include "apps/cmxtool/budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <limits>

namespace cmxtool {

namespace {

constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();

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

}  // namespace

bool MemoryBudget::admit(uint64_t bytes) {
    if (bytes > limit_) return false;
    std::unique_lock<std::mutex> guard(lock_);
    freed_.wait(guard, [&] { return inFlight_ + bytes <= limit_; });
    inFlight_ += bytes;
    peak_ = std::max(peak_, inFlight_);
    return true;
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

uint64_t defaultMemoryBudget() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    uint64_t memory = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : uint64_t(1) << 30;
    memory = std::min({memory, groupLimit(), limitOf(RLIMIT_AS), limitOf(RLIMIT_DATA)});
    return std::max<uint64_t>(memory / 2, 1);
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

uint64_t pictureMemory(cmxdraw_format format, const cmxdraw_picture_size& size, bool opaque) {
    if (format != CMXDRAW_PNG) return 0;
    uint64_t width = uint64_t(std::max(size.width, 0));
    uint64_t height = uint64_t(std::max(size.height, 0));
    uint64_t image = 4 * width * height;
    // The encoder's rows (one converted, the filter's previous and current)
    // and the compressor's state, a few hundred KiB.
    uint64_t encoder = 4 * (1 + (opaque ? 3 : 4) * width) + (uint64_t(4) << 20);
    return image + encoder;
}

std::string megabytes(uint64_t bytes) { return std::to_string((bytes + 999999) / 1000000) + " MB"; }

}  // namespace cmxtool
