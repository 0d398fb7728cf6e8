// SPDX-License-Identifier: MIT
// A page's items streamed at the open (cmxtool dump's way), for arbitrary
// bytes from memory, against the same page drawn into a handle that keeps
// them: for the first page and a page past the last, the streamed open opens
// when the plain one does (with the same status when not); the taker gets
// the kept items, in their order, each as the kept page holds it; the result,
// the layers, the sizes and the box are the same, the handle after the page
// holds no item, the file info is the same, and the page drawn again keeps
// its items. A taker that says stop at an item chosen by the input (the first
// byte) is not called again, has had the items before it, and the open says
// it stopped, with a result below 1 (even at the last item: the page is not
// known whole). Every kernel block is back after the handles are closed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_draw.h"
#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "support/hardening_files.h"
#include "toolkit/vector/drawing.h"

using namespace cmxfuzz;

namespace {

struct Taken {
    std::vector<std::string> items;
    size_t stopAt = 0;  // the item whose taking stops the page; 0 for none
    bool calledAfterStop = false;
};

int take(void* closure, const void* item) {
    auto* taken = static_cast<Taken*>(closure);
    if (taken->stopAt && taken->items.size() >= taken->stopAt) taken->calledAfterStop = true;
    taken->items.push_back(cmxtest::summarizeItem(*static_cast<const omb::Item*>(item)));
    return taken->stopAt && taken->items.size() == taken->stopAt ? 1 : 0;
}

// What a vector handle tells of its page besides the items.
struct Page {
    int32_t result = 0;
    std::vector<std::string> items;
    std::string layers;
    int32_t sizes[6] = {};
    double box[4] = {};
    int32_t extent = 0;
};

Page pageOf(const void* vectorHandle, int32_t result) {
    const auto* drawing = static_cast<const omb::Drawing*>(vectorModelOf(vectorHandle));
    if (!drawing) fail("no drawing behind a vector handle", 0, 0);
    Page page;
    page.result = result;
    for (const omb::Item& item : drawing->items) page.items.push_back(cmxtest::summarizeItem(item));
    for (const omb::Layer& layer : drawing->layers) page.layers += layer.name + "/" + std::to_string(layer.flag) + "\n";
    void* handle = const_cast<void*>(vectorHandle);
    for (int i = 0; i < 2; ++i) {
        page.sizes[3 * i] = vectorQuerySize(handle, i ? 300 : 72, &page.sizes[3 * i + 1], &page.sizes[3 * i + 2]);
    }
    page.extent = vectorQueryExtent(handle, page.box);
    return page;
}

void expectSameBesidesItems(const Page& streamed, const Page& kept) {
    if (streamed.result != kept.result) fail("a streamed page answers another result", streamed.result, kept.result);
    if (streamed.layers != kept.layers) fail("a streamed page has other layers", 0, 0);
    for (int i = 0; i < 6; ++i) {
        if (streamed.sizes[i] != kept.sizes[i])
            fail("a streamed page answers another size", streamed.sizes[i], kept.sizes[i]);
    }
    if (streamed.extent != kept.extent || std::memcmp(streamed.box, kept.box, sizeof kept.box) != 0)
        fail("a streamed page answers another box", streamed.extent, kept.extent);
}

cmxdraw_handle* openStreaming(const uint8_t* data, size_t size, cmxdraw_item_stream& stream, int expected) {
    auto* const untouched = reinterpret_cast<cmxdraw_handle*>(uintptr_t(0x5a5a5a5a));
    cmxdraw_handle* handle = untouched;
    int status =
        expectStatus("cmxdraw_open_memory_streaming", cmxdraw_open_memory_streaming(data, size, &stream, &handle));
    if (status != expected) fail("a streamed open answers otherwise than a plain one", status, expected);
    if (status != CMXDRAW_OK) {
        if (handle != untouched) fail("a failed streamed open wrote its handle", status, 0);
        return nullptr;
    }
    if (!handle || handle == untouched) fail("a streamed open gave no handle", 0, 0);
    return handle;
}

void checkPage(const uint8_t* data, size_t size, cmxdraw_handle* keptHandle, int page, size_t stopChoice) {
    const void* vectorHandle = nullptr;
    int32_t result = 0;
    if (expectStatus("vector handle", cmxdraw_get_vector_handle(keptHandle, page, &vectorHandle, &result)) !=
        CMXDRAW_OK)
        return;
    Page kept = pageOf(vectorHandle, result);
    cmxdraw_file_info keptInfo{};
    int keptInfoStatus = expectStatus("file info", cmxdraw_get_file_info(keptHandle, page, 0, 0, 96.0, &keptInfo));

    Taken taken;
    cmxdraw_item_stream stream{};
    stream.page = page;
    stream.take = take;
    stream.closure = &taken;
    cmxdraw_handle* handle = openStreaming(data, size, stream, CMXDRAW_OK);
    if (stream.stopped != 0) fail("a taker that never stops stopped the page", 0, 0);
    if (taken.items != kept.items)
        fail("the streamed items are not the kept ones", long(taken.items.size()), long(kept.items.size()));
    Page streamed = pageOf(stream.vector_handle, stream.result);
    if (!streamed.items.empty()) fail("the handle after a streamed page holds items", long(streamed.items.size()), 0);
    expectSameBesidesItems(streamed, kept);
    cmxdraw_file_info info{};
    int infoStatus = expectStatus("file info", cmxdraw_get_file_info(handle, page, 0, 0, 96.0, &info));
    if (infoStatus != keptInfoStatus || std::memcmp(&info, &keptInfo, sizeof info) != 0)
        fail("a streamed page tells other file info", infoStatus, keptInfoStatus);
    if (expectStatus("vector handle", cmxdraw_get_vector_handle(handle, page, &vectorHandle, &result)) != CMXDRAW_OK)
        fail("a streamed handle cannot draw its page again", page, 0);
    Page again = pageOf(vectorHandle, result);
    if (again.items != kept.items) fail("the page drawn again holds other items", long(again.items.size()), 0);
    expectSameBesidesItems(again, kept);
    cmxdraw_close(handle);

    if (kept.items.empty()) return;
    Taken stopping;
    stopping.stopAt = 1 + stopChoice % kept.items.size();
    stream = cmxdraw_item_stream{};
    stream.page = page;
    stream.take = take;
    stream.closure = &stopping;
    handle = openStreaming(data, size, stream, CMXDRAW_OK);
    if (stopping.calledAfterStop || stopping.items.size() != stopping.stopAt)
        fail("a taker called after it said stop", long(stopping.items.size()), long(stopping.stopAt));
    if (!std::equal(stopping.items.begin(), stopping.items.end(), kept.items.begin()))
        fail("a stopped page gave other items first", long(stopping.stopAt), 0);
    if (stream.stopped != 1) fail("a stopped page not told as stopped", stream.stopped, 0);
    if (stream.result >= 1) fail("a stopped page answers success", stream.result, long(stopping.stopAt));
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
    int status = expectStatus("cmxdraw_open_memory", cmxdraw_open_memory(data, size, &kept));
    if (status != CMXDRAW_OK) {
        Taken taken;
        cmxdraw_item_stream stream{};
        stream.page = 1;
        stream.take = take;
        stream.closure = &taken;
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
