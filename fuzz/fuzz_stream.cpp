// SPDX-License-Identifier: MIT
// A page's items streamed at the open (cmxtool dump's way), for arbitrary
// bytes from memory, against the same page drawn into a handle that keeps
// them: for the first page and a page past the last, the streamed open opens
// when the plain one does (with the same status when not); the taker gets
// the kept items' records, in their order; the result is the same, the file
// info is the same, and the page drawn again keeps its items, layers and
// size. A taker that says stop at an item chosen by the input (the first
// byte) is not called again, has had the items before it, and the open says
// it stopped, with a result below 1 (even at the last item: the page is not
// known whole). Every kernel block is back after the handles are closed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_draw.h"
#include <cmxfilter/ombkernel.h>
#include <algorithm>
#include <cstring>

using namespace cmxfuzz;

namespace {

struct Taken {
    std::vector<std::string> items;
    size_t stopAt = 0;  // the item whose taking stops the page; 0 for none
    bool calledAfterStop = false;
};

// Every field of a record, as text to compare.
std::string summarize(const cmxdraw_item_record& r) {
    std::string text = std::to_string(r.kind) + " " + std::to_string(r.layer) + " " + std::to_string(r.type) + " " +
                       (r.name ? r.name : "") + " ";
    for (size_t i = 0; i < 2 * r.point_count; ++i) text += std::to_string(r.points[i]) + ",";
    for (size_t i = 0; r.point_types && i < r.point_count; ++i) text += std::to_string(r.point_types[i]) + ",";
    text += " " + std::to_string(r.radius_x) + " " + std::to_string(r.radius_y) + " " + std::to_string(r.rotated) +
            " " + std::to_string(r.rotation) + " " + std::to_string(r.pen_style) + " " + std::to_string(r.pen_width) +
            " " + std::to_string(r.pen_colour) + " " + std::to_string(r.brush_style) + " " +
            std::to_string(r.brush_colour) + " " + std::string(r.text_bytes ? r.text_bytes : "", r.text_length) +
            " " + std::to_string(r.text_height) + " " + (r.font_face ? r.font_face : "") + " " +
            std::to_string(r.metrics_height) + " " + std::to_string(r.raster_width) + "x" +
            std::to_string(r.raster_height) + " " + std::to_string(r.raster_data_size);
    return text;
}

int take(void* closure, const cmxdraw_item_record* item) {
    auto* taken = static_cast<Taken*>(closure);
    if (taken->stopAt && taken->items.size() >= taken->stopAt) taken->calledAfterStop = true;
    taken->items.push_back(summarize(*item));
    return taken->stopAt && taken->items.size() == taken->stopAt ? 1 : 0;
}

// What a handle tells of a page: its result, items, layers and sizes.
struct Page {
    int result = 0;
    std::vector<std::string> items;
    std::vector<std::string> layers;
    double natural[2] = {};
};

Page pageOf(cmxdraw_handle* handle, int page) {
    Page p;
    cmxdraw_picture_size size = CMXDRAW_INIT(cmxdraw_picture_size);
    cmxdraw_options options;
    cmxdraw_options_init(&options);
    options.page = page;
    p.result = expectStatus("picture size", cmxdraw_get_picture_size(handle, &options, &size));
    int count = 0;
    if (expectStatus("layer count", cmxdraw_get_layer_count(handle, page, &count)) == CMXDRAW_OK) {
        for (int i = 0; i < count; ++i) {
            const char* name = nullptr;
            if (expectStatus("layer name", cmxdraw_get_layer_name(handle, page, i, &name)) != CMXDRAW_OK || !name)
                fail("a layer counted has no name", i, count);
            p.layers.push_back(name);
        }
    }
    if (p.result != CMXDRAW_OK) return p;
    (void)expectStatus("natural size", cmxdraw_get_natural_size(handle, page, &p.natural[0], &p.natural[1]));
    if (expectStatus("item count", cmxdraw_get_item_count(handle, page, &count)) != CMXDRAW_OK)
        fail("a drawn page has no item count", page, 0);
    for (int i = 0; i < count; ++i) {
        cmxdraw_item_record r = CMXDRAW_INIT(cmxdraw_item_record);
        if (expectStatus("item record", cmxdraw_get_item_record(handle, page, i, &r)) != CMXDRAW_OK)
            fail("an item counted has no record", i, count);
        p.items.push_back(summarize(r));
    }
    return p;
}

cmxdraw_handle* openStreaming(const uint8_t* data, size_t size, cmxdraw_open_options& options, int expected) {
    auto* const untouched = reinterpret_cast<cmxdraw_handle*>(uintptr_t(0x5a5a5a5a));
    cmxdraw_handle* handle = untouched;
    int status =
        expectStatus("cmxdraw_open_memory_with", cmxdraw_open_memory_with(data, size, &options, &handle, nullptr));
    if (status != expected) fail("a streamed open answers otherwise than a plain one", status, expected);
    if (status != CMXDRAW_OK) {
        if (handle != nullptr && handle != untouched) fail("a failed streamed open gave a handle", status, 0);
        return nullptr;
    }
    if (!handle || handle == untouched) fail("a streamed open gave no handle", 0, 0);
    return handle;
}

cmxdraw_open_options streamOf(int page, Taken& taken) {
    cmxdraw_open_options options;
    cmxdraw_open_options_init(&options);
    options.page = page;
    options.items = take;
    options.items_closure = &taken;
    return options;
}

void checkPage(const uint8_t* data, size_t size, cmxdraw_handle* keptHandle, int page, size_t stopChoice) {
    Page kept = pageOf(keptHandle, page);
    cmxdraw_file_info keptInfo = CMXDRAW_INIT(cmxdraw_file_info);
    int keptInfoStatus = expectStatus("file info", cmxdraw_get_file_info(keptHandle, page, 0, 0, 96.0, &keptInfo));

    Taken taken;
    cmxdraw_open_options stream = streamOf(page, taken);
    cmxdraw_handle* handle = openStreaming(data, size, stream, CMXDRAW_OK);
    if ((stream.page_result >= 1) != (kept.result == CMXDRAW_OK))
        fail("a streamed page answers another result", stream.page_result, kept.result);
    if (kept.result == CMXDRAW_OK && taken.items != kept.items)
        fail("the streamed items are not the kept ones", long(taken.items.size()), long(kept.items.size()));
    cmxdraw_file_info info = CMXDRAW_INIT(cmxdraw_file_info);
    int infoStatus = expectStatus("file info", cmxdraw_get_file_info(handle, page, 0, 0, 96.0, &info));
    if (infoStatus != keptInfoStatus || std::memcmp(&info, &keptInfo, sizeof info) != 0)
        fail("a streamed page tells other file info", infoStatus, keptInfoStatus);
    Page again = pageOf(handle, page);
    if (again.items != kept.items) fail("the page drawn again holds other items", long(again.items.size()), 0);
    if (again.layers != kept.layers) fail("the page drawn again has other layers", 0, 0);
    if (std::memcmp(again.natural, kept.natural, sizeof kept.natural) != 0)
        fail("the page drawn again has another size", 0, 0);
    cmxdraw_close(handle);

    if (taken.items.empty()) return;
    Taken stopping;
    stopping.stopAt = 1 + stopChoice % taken.items.size();
    stream = streamOf(page, stopping);
    handle = openStreaming(data, size, stream, CMXDRAW_OK);
    if (stopping.calledAfterStop || stopping.items.size() != stopping.stopAt)
        fail("a taker called after it said stop", long(stopping.items.size()), long(stopping.stopAt));
    if (!std::equal(stopping.items.begin(), stopping.items.end(), taken.items.begin()))
        fail("a stopped page gave other items first", long(stopping.stopAt), 0);
    if (stream.page_result >= 1) fail("a stopped page answers success", stream.page_result, long(stopping.stopAt));
    cmxdraw_close(handle);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    loadModule();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return -1;
    int32_t before = kernelLiveBlocks();
    auto* const untouched = reinterpret_cast<cmxdraw_handle*>(uintptr_t(0x5a5a5a5a));
    cmxdraw_handle* kept = untouched;
    int status = expectStatus("cmxdraw_open_memory", cmxdraw_open_memory(data, size, &kept, nullptr));
    if (status != CMXDRAW_OK) {
        Taken taken;
        cmxdraw_open_options stream = streamOf(1, taken);
        openStreaming(data, size, stream, status);
    } else {
        int pages = -1;
        if (expectStatus("page count", cmxdraw_get_page_count(kept, &pages)) != CMXDRAW_OK || pages < 0)
            fail("page count of an open drawing", pages, 0);
        size_t stopChoice = size ? data[0] : 0;
        for (int page : {1, pages + 1}) checkPage(data, size, kept, page, stopChoice);
        cmxdraw_close(kept);
    }
    expectLiveBlocks("cmxdraw, once the handles are closed", before);
    return 0;
}
