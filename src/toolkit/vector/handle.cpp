// SPDX-License-Identifier: MIT
// Vector handles: the drawing each one holds, and the operations that fill it.
//
// A handle keeps the host address of its drawing at position 0 and a magic
// value at position 4. Live drawings are registered together with the handle
// that owns them, so a handle whose bytes are stale or copied from another
// never reaches a drawing that is not its own.
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

#include <cmxfilter/ombkernel.h>
#include <cmxfilter/ombvector.h>
#include "toolkit/vector/model_entry.h"
#include "toolkit/edge.h"
#include "toolkit/vector/objects.h"
#include "toolkit/records/fields.h"

namespace omb {

namespace {

using namespace layout;

struct OwnedDrawing : Drawing {
    const void* owner = nullptr;
};

// The set is never destroyed: a host may still free its handles from its own
// exit handlers after this library's statics are gone.
std::mutex registryMutex;
std::unordered_set<const OwnedDrawing*>& registry() {
    static auto* live = new std::unordered_set<const OwnedDrawing*>;
    return *live;
}

OwnedDrawing* ownedDrawingOf(const void* handle) {
    if (!handle) return nullptr;
    const auto* h = static_cast<const uint8_t*>(handle);
    if (record::u32(h, kHandleMagic) != kHandleMagicValue) return nullptr;
    auto* drawing = static_cast<OwnedDrawing*>(kernelPointerOf(record::u32(h, kHandleDrawing)));
    if (!drawing) return nullptr;
    std::lock_guard<std::mutex> lock(registryMutex);
    if (registry().count(drawing) == 0 || drawing->owner != handle) return nullptr;
    return drawing;
}

Drawing* mutableDrawingOf(void* handle) { return ownedDrawingOf(handle); }

void release(OwnedDrawing* drawing) {
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        registry().erase(drawing);
    }
    kernelForgetAddress(drawing);
    delete drawing;
}

void clearHandle(void* handle) {
    auto* h = static_cast<uint8_t*>(handle);
    record::setU32(h, kHandleDrawing, 0);
    record::setU32(h, kHandleMagic, 0);
}

// Every item added, those handed on to a sink included.
size_t itemCount(const Drawing& drawing) { return drawing.handedOn + drawing.items.size(); }

// A layer reference names layer index + 1; 0 names none.
bool layerIndexOf(const Drawing& drawing, uint32_t ref, int32_t& index) {
    if (ref == 0 || ref > drawing.layers.size()) return false;
    index = int32_t(ref - 1);
    return true;
}

// Item references likewise: index + 1, counting the items handed on. An item
// already handed on is no longer the drawing's to change.
Item* itemOf(Drawing& drawing, uint32_t ref) {
    if (ref == 0 || ref <= drawing.handedOn || ref > itemCount(drawing)) return nullptr;
    return &drawing.items[ref - 1 - drawing.handedOn];
}

// With a sink, the item held goes to it: its extent is kept, the item is
// not. False when the sink refused it (the item is dropped all the same).
bool handOnHeld(Drawing& drawing) {
    if (!drawing.sink.take || drawing.items.empty()) return true;
    const Item& item = drawing.items.back();
    extendBy(drawing.handedExtent, item);
    ++drawing.handedOn;
    int32_t taken = drawing.sink.take(drawing.sink.context, &item);
    drawing.items.pop_back();
    return taken == 1;
}

// Adds an item; with a sink the one held before goes to it first, and the
// new one is held until the next is added or the page is finished, so that
// a rotation still reaches it. Answers its reference, or 0 when the sink
// refused the item before it (the new one is then not added).
uint32_t addItem(Drawing& drawing, Item&& item) {
    if (drawing.stopped) return 0;
    size_t count = itemCount(drawing);
    if (drawing.progress.tell && count % kProgressEvery == 0 &&
        drawing.progress.tell(drawing.progress.context, 0, count, 0) != 0) {
        drawing.stopped = true;
        return 0;
    }
    if (!handOnHeld(drawing)) return 0;
    drawing.items.push_back(std::move(item));
    return uint32_t(itemCount(drawing));
}

int32_t finish(void* handle) {
    Drawing* drawing = mutableDrawingOf(handle);
    if (!drawing) return 0;
    return handOnHeld(*drawing) ? 1 : 0;
}

}  // namespace

const Drawing* drawingOf(const void* handle) { return ownedDrawingOf(handle); }

}  // namespace omb

using namespace omb;
using namespace omb::layout;

extern "C" {

const void* vectorModelOf(const void* handle) try { return drawingOf(handle); } catch (...) {
    return nullptr;
}

int32_t vectorSetProgress(void* handle, VectorProgressFn progress, void* context) try {
    Drawing* drawing = mutableDrawingOf(handle);
    if (!drawing) return 0;
    drawing->progress.tell = progress;
    drawing->progress.context = progress ? context : nullptr;
    drawing->stopped = false;
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}

int32_t vectorShowLayers(void* handle, const int32_t* layers, uint32_t count) try {
    Drawing* drawing = mutableDrawingOf(handle);
    if (!drawing || (!layers && count > 0)) return 0;
    std::vector<uint8_t> shown;
    if (count > 0) {
        shown.assign(drawing->layers.size(), 0);
        for (uint32_t i = 0; i < count; ++i)
            if (layers[i] >= 0 && size_t(layers[i]) < shown.size()) shown[size_t(layers[i])] = 1;
    }
    drawing->shownLayers = std::move(shown);
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}

int32_t vectorInit(void* handle) try {
    if (!handle) return 0;
    // A handle's bytes may be left over from an earlier use of its memory; a
    // drawing this very handle still owns is released, nothing else is touched.
    if (OwnedDrawing* old = ownedDrawingOf(handle)) {
        release(old);
        clearHandle(handle);
    }
    std::unique_ptr<OwnedDrawing> drawing(new (std::nothrow) OwnedDrawing);
    if (!drawing) return -1;
    drawing->owner = handle;
    HostAddress address = kernelAddressOf(drawing.get());
    if (address == 0) return -1;
    try {
        std::lock_guard<std::mutex> lock(registryMutex);
        registry().insert(drawing.get());
    } catch (...) {
        kernelForgetAddress(drawing.get());
        throw;
    }
    auto* h = static_cast<uint8_t*>(handle);
    record::setU32(h, kHandleDrawing, address);
    record::setU32(h, kHandleMagic, kHandleMagicValue);
    drawing.release();  // the registry holds it now, until vectorFree
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}

int32_t vectorFree(void* handle) try {
    if (!handle) return 0;
    if (OwnedDrawing* drawing = ownedDrawingOf(handle)) {
        release(drawing);
        clearHandle(handle);
    }
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}

int32_t vectorPrepare(void* handle) try { return drawingOf(handle) ? 1 : 0; } catch (...) {
    return omb_edge::edgeAnswer();
}

int32_t vectorQuerySize(void* handle, int32_t dpi, int32_t* width, int32_t* height) try {
    const Drawing* drawing = drawingOf(handle);
    if (!drawing) return 0;
    int32_t w = 0, h = 0;
    naturalSize(*drawing, dpi > 0 ? double(dpi) : 96.0, w, h);
    if (width) *width = w;
    if (height) *height = h;
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}

// The model is complete as objects are added; finishing only hands the item
// held to a sink, as nothing changes it once the page is done.
int32_t vectorFinish1(void* handle, int32_t, int32_t) try { return finish(handle); } catch (...) {
    return omb_edge::edgeAnswer();
}
int32_t vectorFinish2(void* handle, int32_t) try { return finish(handle); } catch (...) {
    return omb_edge::edgeAnswer();
}
int32_t vectorFinish3(void* handle, int32_t) try { return finish(handle); } catch (...) {
    return omb_edge::edgeAnswer();
}

// Painting always fits the drawing's extent into the handle's rectangle, so
// the origin does not move it.
int32_t vectorSetOrigin(void* handle, const int32_t*) try { return drawingOf(handle) ? 1 : 0; } catch (...) {
    return omb_edge::edgeAnswer();
}

int32_t vectorAddLayer(void* handle, const void* description, uint32_t* layer, int32_t) try {
    Drawing* drawing = mutableDrawingOf(handle);
    const auto* d = static_cast<const uint8_t*>(description);
    if (!drawing || !d || record::u32(d, kNameSize) != kLayerSize) return 0;
    Layer added;
    int n = 0;
    while (n < kNameBytes && d[kName + n] != 0) ++n;
    added.name.assign(reinterpret_cast<const char*>(d + kName), size_t(n));
    added.flag = record::u32(d, kNameFlag);
    drawing->layers.push_back(std::move(added));
    if (layer) *layer = uint32_t(drawing->layers.size());
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}

int32_t vectorSetActiveLayer(void* handle, uint32_t layer) try {
    Drawing* drawing = mutableDrawingOf(handle);
    int32_t index = -1;
    if (!drawing || !layerIndexOf(*drawing, layer, index)) return 0;
    drawing->activeLayer = index;
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}

int32_t vectorGetActiveLayer(void* handle, uint32_t* layer) try {
    const Drawing* drawing = drawingOf(handle);
    if (!drawing || drawing->activeLayer < 0) return 0;
    if (layer) *layer = uint32_t(drawing->activeLayer) + 1;
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}

int32_t vectorAddGroup(void* handle, const void* description, uint32_t* group, int32_t) try {
    Drawing* drawing = mutableDrawingOf(handle);
    const auto* d = static_cast<const uint8_t*>(description);
    if (!drawing || !d || record::u32(d, kNameSize) != kGroupSize) return 0;
    Item item;
    item.kind = ItemKind::Group;
    item.layer = drawing->activeLayer;
    int n = 0;
    while (n < kNameBytes && d[kName + n] != 0) ++n;
    item.name.assign(reinterpret_cast<const char*>(d + kName), size_t(n));
    uint32_t added = addItem(*drawing, std::move(item));
    if (added == 0) return 0;
    ++drawing->groups;
    if (group) *group = added;
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}

int32_t vectorInitObject(void* description) try {
    if (!description) return 0;
    auto* d = static_cast<uint8_t*>(description);
    for (int i = kObjectLibraryFirst; i < kObjectLibraryEnd; ++i) d[i] = 0;
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}

int32_t vectorAddObject(void* handle, int32_t layer, int32_t type, const void* description, uint32_t* object) try {
    Drawing* drawing = mutableDrawingOf(handle);
    if (!drawing || !description) return 0;
    int32_t layerIndex = drawing->activeLayer;
    if (layer != 0 && !layerIndexOf(*drawing, uint32_t(layer), layerIndex)) return 0;
    Item item;
    HostAddress storage = 0;
    if (!decodeObject(uint32_t(type), static_cast<const uint8_t*>(description), item, storage)) return 0;
    item.layer = layerIndex;
    uint32_t added = addItem(*drawing, std::move(item));
    if (added == 0) return 0;
    // The rows now live in the item; the kernel block that held them goes.
    if (storage != 0) kernelFree(kernelPointerOf(storage));
    if (object) *object = added;
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}

int32_t vectorRotateObject(void* handle, const void* rotation, uint32_t object, const void* centre, int32_t) try {
    Drawing* drawing = mutableDrawingOf(handle);
    if (!drawing || !rotation) return 0;
    Item* item = itemOf(*drawing, object);
    if (!item) return 0;
    const auto* r = static_cast<const uint8_t*>(rotation);
    item->rotated = true;
    item->rotation = record::f64(r, kPointThird);
    item->hasCentre = centre != nullptr;
    item->centre = {};
    if (centre) {
        const auto* c = static_cast<const uint8_t*>(centre);
        item->centre = {record::f64(c, kPointX), record::f64(c, kPointY)};
    }
    return 1;
} catch (...) {
    return omb_edge::edgeAnswer();
}

int32_t vectorSetItemSink(void* handle, VectorItemSink take, void* context) try {
    Drawing* drawing = mutableDrawingOf(handle);
    if (!drawing) return 0;
    bool taken = handOnHeld(*drawing);
    drawing->sink.take = take;
    drawing->sink.context = take ? context : nullptr;
    return taken ? 1 : 0;
} catch (...) {
    return omb_edge::edgeAnswer();
}

}  // extern "C"
