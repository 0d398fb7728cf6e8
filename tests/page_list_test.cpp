// SPDX-License-Identifier: MIT
// Page lists as cmxdraw reads them: which pages, in which order, and which
// texts are no lists at all.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <cmxfilter/cmxdraw.h>

namespace {

// Outcome of one read() call. After a refusal, pages stays empty and status holds the error.
struct Read {
    int status = CMXDRAW_OK;
    std::vector<int> pages;
};

// Calls the parser twice: with no buffer and no room to learn the count, then with a buffer of
// exactly that size. Both calls must report the same count.
Read read(const char* list, int pageCount) {
    Read r;
    size_t count = 0;
    r.status = cmxdraw_parse_pages(list, pageCount, nullptr, 0, &count);
    if (r.status != CMXDRAW_OK) return r;
    // -1 is no page number, so an entry the second call leaves unwritten shows up in the
    // comparison.
    r.pages.assign(count, -1);
    size_t again = 0;
    r.status = cmxdraw_parse_pages(list, pageCount, r.pages.data(), r.pages.size(), &again);
    EXPECT_EQ(again, count) << list;
    return r;
}

TEST(PageLists, NamePagesInTheirOrderEachOnceAndNoneBeyondTheLast) {
    // Duplicates keep their first place: in "1-3,2,3-" of 4 pages, 2 and 3 are already listed, so
    // the last two items add only 4. Pages past the end are dropped without an error, so "2-9" of
    // 3 gives 2 and 3, and "5" gives an empty list with CMXDRAW_OK.
    struct Case {
        const char* list;
        int pageCount;
        std::vector<int> pages;
    } cases[] = {
        {"1", 3, {1}},
        {"all", 3, {1, 2, 3}},
        {" all ", 2, {1, 2}},
        {"1,3-4", 5, {1, 3, 4}},
        {"3,1", 3, {3, 1}},
        {"2-", 4, {2, 3, 4}},
        {"2 - 3 , 1", 3, {2, 3, 1}},
        {"1-3,2,3-", 4, {1, 2, 3, 4}},
        {"2-9", 3, {2, 3}},
        {"5", 3, {}},
        {"4-", 3, {}},
        {"all", 0, {}},
        {"7,7,7", 9, {7}},
        {"2147483647", 3, {}},
    };
    for (const Case& c : cases) {
        Read r = read(c.list, c.pageCount);
        EXPECT_EQ(r.status, CMXDRAW_OK) << c.list;
        EXPECT_EQ(r.pages, c.pages) << "'" << c.list << "' of " << c.pageCount;
    }
}

TEST(PageLists, TextsThatAreNoListsAreRefused) {
    for (const char* list :
         {"",      " ",   "0",  "-1",  "-",          "3-1",         "1,,2",  ",1",  "1,",  "a",     "1a",
          "1-2-3", "1.5", "+1", "0x2", "2147483648", "99999999999", "all,1", "ALL", "1 2", "1-all", "\t"}) {
        // A marker value: a refused list must leave the caller's count untouched.
        size_t count = 99;
        EXPECT_EQ(cmxdraw_parse_pages(list, 5, nullptr, 0, &count), CMXDRAW_EINVAL) << "'" << list << "'";
        EXPECT_EQ(count, 99u) << list;
    }
}

TEST(PageLists, WriteNoMoreThanTheirRoomAndCountEveryPage) {
    int pages[3] = {0, 0, 0};
    size_t count = 0;
    // The room is 2 although the array holds 3, so the last element reveals a write past the room.
    ASSERT_EQ(cmxdraw_parse_pages("all", 5, pages, 2, &count), CMXDRAW_OK);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(pages[0], 1);
    EXPECT_EQ(pages[1], 2);
    EXPECT_EQ(pages[2], 0);  // beyond the room given
    // Arguments that cannot be right.
    EXPECT_EQ(cmxdraw_parse_pages(nullptr, 5, nullptr, 0, &count), CMXDRAW_EINVAL);
    EXPECT_EQ(cmxdraw_parse_pages("1", 5, nullptr, 0, nullptr), CMXDRAW_EINVAL);
    EXPECT_EQ(cmxdraw_parse_pages("1", -1, nullptr, 0, &count), CMXDRAW_EINVAL);
    // A null buffer is accepted only with a room of 0, the counting call.
    EXPECT_EQ(cmxdraw_parse_pages("1", 5, nullptr, 4, &count), CMXDRAW_EINVAL);
}

TEST(PageLists, ReachTheLastPageOfTheLargestCountWithoutListingEveryPage) {
    constexpr int kMost = std::numeric_limits<int>::max();
    struct Case {
        const char* list;
        std::vector<int> pages;
    } cases[] = {
        {"2147483647", {kMost}},
        {"2147483646-", {kMost - 1, kMost}},
        {"2147483645-2147483647,2147483646", {kMost - 2, kMost - 1, kMost}},
        {"2147483647,2147483640-2147483641,2147483647-", {kMost, kMost - 7, kMost - 6}},
    };
    // Status needs no check of its own: a refused list gives no pages, which matches none of these
    // cases.
    for (const Case& c : cases) EXPECT_EQ(read(c.list, kMost).pages, c.pages) << c.list;
    // Counted, not listed: only the room given is filled.
    int pages[3] = {0, 0, 0};
    size_t count = 0;
    // "all" is accepted only as the whole text, not as an item among others.
    ASSERT_EQ(cmxdraw_parse_pages("3,all", kMost, pages, 3, &count), CMXDRAW_EINVAL);
    ASSERT_EQ(cmxdraw_parse_pages("5-,2", kMost, pages, 3, &count), CMXDRAW_OK);
    // "5-" gives kMost - 4 pages and "2" one more; that last page is counted though the room is
    // already full.
    EXPECT_EQ(count, size_t(kMost) - 3);
    EXPECT_EQ(pages[0], 5);
    EXPECT_EQ(pages[1], 6);
    EXPECT_EQ(pages[2], 7);
    ASSERT_EQ(cmxdraw_parse_pages("all", kMost, nullptr, 0, &count), CMXDRAW_OK);
    EXPECT_EQ(count, size_t(kMost));
}

}  // namespace
