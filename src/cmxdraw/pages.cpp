// SPDX-License-Identifier: MIT
// Page lists such as "1,3-4", "2-" or "all", read against a page count.
#include <algorithm>
#include <cstring>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <string_view>
#include <vector>

#include <cmxfilter/cmxdraw.h>

namespace {

// A page number: digits only, from 1, within an int.
bool readNumber(std::string_view text, int& value) {
    if (text.empty()) return false;
    long long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
        if (n > std::numeric_limits<int>::max()) return false;
    }
    if (n < 1) return false;
    value = int(n);
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// One entry of the list: a page, or a range from a page to another or to the last.
struct Range {
    int first = 1;
    int last = 1;
    bool toEnd = false;
};

bool readRange(std::string_view entry, Range& range) {
    entry = trimmed(entry);
    size_t dash = entry.find('-');
    if (dash == std::string_view::npos) {
        if (!readNumber(entry, range.first)) return false;
        range.last = range.first;
        return true;
    }
    if (!readNumber(trimmed(entry.substr(0, dash)), range.first)) return false;
    std::string_view rest = trimmed(entry.substr(dash + 1));
    if (rest.empty()) {
        range.toEnd = true;
        return true;
    }
    return readNumber(rest, range.last) && range.last >= range.first;
}

}  // namespace

extern "C" int cmxdraw_parse_pages(const char* list, int page_count, int* pages, size_t capacity, size_t* count) {
    if (!list || !count || page_count < 0 || (!pages && capacity > 0)) return CMXDRAW_EINVAL;
    try {
        std::string_view text = trimmed(list);
        std::vector<Range> ranges;
        if (text == "all") {
            ranges.push_back({1, 1, true});
        } else {
            if (text.empty()) return CMXDRAW_EINVAL;
            for (size_t start = 0;;) {
                size_t comma = text.find(',', start);
                Range range;
                if (!readRange(text.substr(start, comma == std::string_view::npos ? comma : comma - start), range))
                    return CMXDRAW_EINVAL;
                ranges.push_back(range);
                if (comma == std::string_view::npos) break;
                start = comma + 1;
            }
        }
        // Each page once, in the order the list names them; pages past the
        // last are left out. The pages named so far are kept as runs, so
        // that neither memory nor time follows the page count: a range is
        // counted, and only the pages that fit the room are listed.
        std::map<int64_t, int64_t> named;  // first page of a run -> its last
        size_t n = 0;
        for (const Range& range : ranges) {
            int64_t last = range.toEnd ? page_count : std::min(range.last, page_count);
            for (int64_t page = range.first; page <= last;) {
                auto next = named.upper_bound(page);
                if (next != named.begin() && std::prev(next)->second >= page) {
                    page = std::prev(next)->second + 1;  // already named
                    continue;
                }
                int64_t stop = next == named.end() ? last : std::min(last, next->first - 1);
                size_t run = size_t(stop - page + 1);
                for (size_t i = 0; i < run && n + i < capacity; ++i) pages[n + i] = int(page + int64_t(i));
                n += run;
                // Runs that touch become one, so a later range steps over
                // what is named in one step.
                auto at = named.emplace_hint(next, page, stop);
                if (next != named.end() && next->first == stop + 1) {
                    at->second = next->second;
                    named.erase(next);
                }
                if (at != named.begin() && std::prev(at)->second + 1 == page) {
                    std::prev(at)->second = at->second;
                    named.erase(at);
                }
                page = stop + 1;
            }
        }
        *count = n;
        return CMXDRAW_OK;
    } catch (const std::bad_alloc&) {
        return CMXDRAW_ENOMEM;
    }
}
