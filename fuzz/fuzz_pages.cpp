// SPDX-License-Identifier: MIT
// Page lists as cmxdraw reads them (cmxtool's --pages), for arbitrary text
// and page counts. The first two bytes give the drawing's page count (up to
// 1,500, or as many short of the most an int holds), the rest is the list. What must hold, without a second parser to compare with:
// - the answer is CMXDRAW_OK or CMXDRAW_EINVAL, and a refusal leaves *count
//   alone; whether a text is a list does not depend on the page count;
// - an accepted list is "all" or digits, commas, dashes, spaces and tabs;
// - every page named once, each from 1 to the page count, and with less room
//   the same count and the first pages the same, nothing written past it;
// - a list means what its entries mean one by one, in their order, each page
//   kept at its first naming; an entry names consecutive pages, a number
//   alone names itself;
// - a smaller drawing gets the same pages without those past its last;
// - the pages written back as "a,b,c", or with runs as "a-b", read back the
//   same.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <cmxfilter/cmxdraw.h>
#include "fuzz/fuzz_host.h"

using namespace cmxfuzz;

namespace {

// How many pages a list names, and the first of them (all when `complete`).
struct Answer {
    int status = CMXDRAW_OK;
    size_t count = 0;
    std::vector<int> pages;
    bool complete() const { return pages.size() == count; }
    bool operator==(const Answer&) const = default;
};

constexpr size_t kListed = 4096;

// The list read twice, as cmxtool reads it: how many pages, then the pages
// into a heap block of exactly that size (at most kListed), so that a write
// past the room given is caught.
Answer parse(const std::string& list, int pageCount) {
    Answer answer;
    constexpr size_t kUntouched = 0x5a5a5a5a;
    size_t count = kUntouched;
    answer.status = cmxdraw_parse_pages(list.c_str(), pageCount, nullptr, 0, &count);
    if (answer.status != CMXDRAW_OK && answer.status != CMXDRAW_EINVAL) fail("a page list's status", answer.status, 0);
    if (answer.status != CMXDRAW_OK) {
        if (count != kUntouched) fail("a refused page list wrote its count", long(count), 0);
        return answer;
    }
    if (count > size_t(pageCount)) fail("more pages than the drawing has", long(count), pageCount);
    answer.count = count;
    size_t room = std::min(count, kListed);
    std::unique_ptr<int[]> pages(new int[room ? room : 1]);
    size_t again = kUntouched;
    if (cmxdraw_parse_pages(list.c_str(), pageCount, pages.get(), room, &again) != CMXDRAW_OK || again != count)
        fail("a page list read twice answers twice", long(count), long(again));
    answer.pages.assign(pages.get(), pages.get() + room);
    std::vector<int> sorted = answer.pages;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) fail("a page listed twice", 0, 0);
    if (!sorted.empty() && (sorted.front() < 1 || sorted.back() > pageCount))
        fail("a listed page out of range", sorted.front(), sorted.back());
    return answer;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::vector<std::string> entriesOf(const std::string& list) {
    std::vector<std::string> entries;
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        entries.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) return entries;
        start = comma + 1;
    }
}

void checkLessRoom(const std::string& list, int pageCount, const Answer& full) {
    if (full.pages.size() < 2) return;
    size_t room = full.pages.size() / 2;
    std::unique_ptr<int[]> pages(new int[room]);
    size_t count = 0;
    if (cmxdraw_parse_pages(list.c_str(), pageCount, pages.get(), room, &count) != CMXDRAW_OK || count != full.count)
        fail("with less room, a page list's count changes", long(full.count), long(count));
    if (!std::equal(pages.get(), pages.get() + room, full.pages.begin()))
        fail("with less room, a page list's first pages change", long(room), 0);
}

// An accepted list that is not "all" is made of these characters only.
void checkAlphabet(const std::string& list) {
    if (trimmed(list) == "all") return;
    for (char c : list) {
        if (!((c >= '0' && c <= '9') || c == ',' || c == '-' || c == ' ' || c == '\t'))
            fail("a page list with a stray character accepted", static_cast<unsigned char>(c), 0);
    }
}

// One entry alone names consecutive pages; a number alone names itself.
void checkEntry(const std::string& entry, int pageCount, const Answer& alone) {
    for (size_t i = 1; i < alone.pages.size(); ++i) {
        if (int64_t(alone.pages[i]) != int64_t(alone.pages[i - 1]) + 1)
            fail("an entry names pages apart", alone.pages[i - 1], alone.pages[i]);
    }
    std::string_view digits = trimmed(entry);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return;
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    long long value = 0;
    bool fits =
        digits.size() <= 10 && std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc();
    bool page = fits && value >= 1 && value <= std::numeric_limits<int>::max();
    if ((alone.status == CMXDRAW_OK) != page) fail("a page number read wrong", long(value), alone.status);
    if (!page) return;
    std::vector<int> expected;
    if (value <= pageCount) expected.push_back(int(value));
    if (alone.pages != expected)
        fail("a page number names another page", long(value), alone.pages.empty() ? 0 : alone.pages[0]);
}

// The list means its entries one by one, each page at its first naming.
void checkEntries(const std::string& list, int pageCount, const Answer& whole) {
    if (trimmed(list) == "all") return;
    std::vector<int> joined;
    std::unordered_set<int> seen;
    bool allAccepted = true;
    bool complete = true;
    for (const std::string& entry : entriesOf(list)) {
        // "all" is a whole list, never one entry among others.
        if (trimmed(entry) == "all") {
            allAccepted = false;
            continue;
        }
        Answer alone = parse(entry, pageCount);
        checkEntry(entry, pageCount, alone);
        if (alone.status != CMXDRAW_OK) {
            allAccepted = false;
            continue;
        }
        complete = complete && alone.complete();
        for (int page : alone.pages) {
            if (seen.insert(page).second) joined.push_back(page);
        }
    }
    if ((whole.status == CMXDRAW_OK) != allAccepted) fail("a list accepted unlike its entries", whole.status, 0);
    if (whole.status == CMXDRAW_OK && complete && whole.complete() && whole.pages != joined)
        fail("a list names other pages than its entries", 0, 0);
}

void checkSmallerDrawing(const std::string& list, int pageCount, int smaller, const Answer& full) {
    Answer cut = parse(list, smaller);
    if (cut.status != full.status) fail("a page list's validity depends on the page count", pageCount, smaller);
    if (!full.complete()) return;
    std::vector<int> expected;
    for (int page : full.pages) {
        if (page <= smaller) expected.push_back(page);
    }
    if (cut.pages != expected || cut.count != expected.size())
        fail("a smaller drawing's pages are not the list cut", pageCount, smaller);
}

void checkWrittenBack(int pageCount, const Answer& full) {
    if (full.pages.empty() || !full.complete()) return;
    const std::vector<int>& pages = full.pages;
    std::string plain;
    std::string runs;
    for (size_t i = 0; i < pages.size(); ++i) plain += (i ? "," : "") + std::to_string(pages[i]);
    for (size_t i = 0; i < pages.size();) {
        size_t end = i;
        while (end + 1 < pages.size() && int64_t(pages[end + 1]) == int64_t(pages[end]) + 1) ++end;
        if (!runs.empty()) runs += ',';
        runs += std::to_string(pages[i]);
        // A run to the last page may leave its end out.
        if (end > i) runs += pages[end] == pageCount && (i % 2) ? "-" : "-" + std::to_string(pages[end]);
        i = end + 1;
    }
    if (parse(plain, pageCount) != full)
        fail("the pages written back as a list read other pages", long(full.pages.size()), 0);
    if (parse(runs, pageCount) != full)
        fail("the pages written back as runs read other pages", long(full.pages.size()), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 4096) return -1;
    int pageCount = int((unsigned(data[0]) | unsigned(data[1] & 0x7F) << 8) % 1501u);
    if (data[1] & 0x80) pageCount = std::numeric_limits<int>::max() - pageCount;
    // The list ends at a zero byte, as a C string does.
    const char* text = reinterpret_cast<const char*>(data + 2);
    std::string list(text, strnlen(text, size - 2));

    Answer full = parse(list, pageCount);
    if (full.status == CMXDRAW_OK) checkAlphabet(list);
    checkLessRoom(list, pageCount, full);
    checkEntries(list, pageCount, full);
    checkSmallerDrawing(list, pageCount, pageCount / 3, full);
    checkSmallerDrawing(list, pageCount, 0, full);
    checkWrittenBack(pageCount, full);

    // Arguments that cannot be right are refused whatever the list.
    size_t count = 0;
    int page = 0;
    if (cmxdraw_parse_pages(nullptr, pageCount, nullptr, 0, &count) != CMXDRAW_EINVAL ||
        cmxdraw_parse_pages(list.c_str(), pageCount, nullptr, 0, nullptr) != CMXDRAW_EINVAL ||
        cmxdraw_parse_pages(list.c_str(), -1 - pageCount, &page, 1, &count) != CMXDRAW_EINVAL ||
        cmxdraw_parse_pages(list.c_str(), pageCount, nullptr, 1, &count) != CMXDRAW_EINVAL)
        fail("a page list with arguments that cannot be right", pageCount, 0);
    return 0;
}
