// SPDX-License-Identifier: MIT
// What every C entry of cmxdraw shares: the handle, the sentence of the last
// failure, the guard that turns an exception into a status, and the checks
// of the public structs' sizes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <cmxfilter/cmxdraw.h>
#include "cmxdraw/document.h"
#include "cmxdraw/picture.h"

// The strings and arrays an item answered: kept for the handle's life.
struct ItemStrings {
    std::string text;
    std::string face;
    std::vector<double> dash;
};

struct cmxdraw_handle {
    std::unique_ptr<cmxdraw::Document> document;
    std::string message;  // what went wrong in the last call that failed
    // By page and item index, everything an item's pointers point to.
    std::map<std::pair<int32_t, int32_t>, ItemStrings> itemStrings;
    // The depth of each item of the page `depthsPage` (0 or 1).
    int32_t depthsPage = -1;
    std::vector<uint8_t> depths;
    // The extent of the page `extentPage`, y up, for the items' boxes.
    int32_t extentPage = -1;
    double extent[4] = {0, 0, 0, 0};
    bool extentPaints = false;
};

namespace cmxdraw {

// The module's results: 1 and above let the page through; the module's own
// failures keep their number.
int statusOfResult(int32_t result);

// One line for every status.
const char* explanation(int status);

// Keeps the sentence of a failure on the handle (when there is one) and
// answers the status. Never throws: a message that cannot be kept leaves
// the status's own words, which need no memory.
int fail(cmxdraw_handle* handle, int status, const char* message = nullptr) noexcept;
int fail(cmxdraw_handle* handle, int status, const std::string& message) noexcept;
int fail(cmxdraw_handle* handle, const Outcome& outcome) noexcept;

// Runs `work` and answers its status; an exception becomes a status.
template <typename Work>
int guarded(cmxdraw_handle* handle, Work work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return fail(handle, CMXDRAW_ENOMEM);
    } catch (...) {
        return fail(handle, CMXDRAW_EINTERNAL);
    }
}

// Whether a struct the library fills has a size it knows (the size of the
// first version's struct, or any later one it knows); else the message
// "NAME.size N is not a size this library knows". A null struct is refused
// as "NAME is null".
template <typename Struct>
bool writableStruct(const Struct* to, const char* name, std::string& why) {
    if (!to) {
        why = std::string(name) + " is null";
        return false;
    }
    if (to->size != sizeof(Struct)) {
        why = std::string(name) + ".size " + std::to_string(to->size) + " is not a size this library knows";
        return false;
    }
    return true;
}

// A struct the library reads, checked as writableStruct checks it, copied
// into `into` (whose further fields keep their zeros: the defaults).
template <typename Struct>
bool readStruct(const Struct* from, Struct& into, const char* name, std::string& why) {
    into = Struct{};
    into.size = sizeof(Struct);
    if (!writableStruct(from, name, why)) return false;
    into = *from;
    return true;
}

// The options in force: the caller's (null: the defaults), zeros made their
// defaults, each field checked; false with the field named in `why`.
bool readOptions(const cmxdraw_options* options, cmxdraw_options& o, std::string& why);

// A number of the options as the library's sentences write it (%g).
std::string number(double v);

// Draws the page; answers a status.
int drawn(cmxdraw_handle* handle, int page, Progress* progress = nullptr);

// Page 0 is page 1; below 0 is refused, naming `what`.
bool readPage(int page, int& used, const char* what, std::string& why);

// The page's extent in points, y up: false for a page that paints nothing.
// Its sides are at most the largest number: a drawing from -1e308 to 1e308
// is wider than a double holds.
struct PageExtent {
    bool paints = false;
    double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
    double width() const { return std::min(maxX - minX, std::numeric_limits<double>::max()); }
    double height() const { return std::min(maxY - minY, std::numeric_limits<double>::max()); }
};
PageExtent extentOf(Document& document);

// Draws the options' page and chooses its picture size.
int pictureSize(cmxdraw_handle* handle, const cmxdraw_options& o, SizeChoice& choice, PixelSize& natural,
                Progress* progress = nullptr);

// The layers the options name, checked against the page drawn, shown by the
// toolkit until the scope goes (then all again).
class LayerScope {
public:
    LayerScope(cmxdraw_handle* handle, const cmxdraw_options& o);
    ~LayerScope();
    LayerScope(const LayerScope&) = delete;
    LayerScope& operator=(const LayerScope&) = delete;
    // CMXDRAW_OK, or the status of a layer index the page does not have.
    int status() const { return status_; }

private:
    cmxdraw_handle* handle_;
    bool set_ = false;
    int status_ = CMXDRAW_OK;
};

}  // namespace cmxdraw

namespace cmxdraw {

// An ItemStream's taker for the open calls: `closure` is the caller's
// cmxdraw_open_options, whose items callback receives each item's record.
int takeRecord(void* closure, const void* item);

}  // namespace cmxdraw
