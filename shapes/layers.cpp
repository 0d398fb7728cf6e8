#include "shapes/layers.h"

#include <cstring>

#include "cmx/byte_order.h"
#include "cmx/fields.h"
#include "cmx/result.h"
#include "host/ombvector.h"

namespace cmx {

namespace {

// Positions in the 57-byte layer and the 49-byte group description.
constexpr int kDescSize = 0;
constexpr int kDescName = 4;       // 41 bytes, NUL-terminated
constexpr int kDescFlag = 45;      // u32
constexpr int kLayerReserved1 = 49;
constexpr int kLayerReserved2 = 53;

// Passed to vectorAddLayer and vectorAddGroup as the library expects.
constexpr int32_t kAddFlag = 4;

// Every layer and group the module creates carries one of these names; names
// stored in the file are not carried over.
constexpr char kLayerName[] = "Layer";
constexpr char kGroupName[] = "Group";

// Group records are at least this long (four u32, a u16, two u32, one more
// byte); shorter ones still add their group but answer 2.
constexpr int16_t kFullGroupRecord = 27;
constexpr int16_t kFullGroupTag = 30;  // the same record inside a tag, header included

// Fixed-layout layer records: two u16, two u32, a u16 and at least one more byte.
constexpr int16_t kLayerRecordStart = 12;
constexpr int16_t kLayerRecordFull = 15;

}  // namespace

int32_t createLayer(void* vector) {
    uint8_t description[kLayerDescriptionSize] = {};
    storeLe32(description + kDescSize, kLayerDescriptionSize);
    std::memcpy(description + kDescName, kLayerName, sizeof kLayerName);
    storeLe32(description + kDescFlag, 1);
    storeLe32(description + kLayerReserved1, 0);
    storeLe32(description + kLayerReserved2, 0);

    uint32_t layer = 0;
    int32_t result = vectorAddLayer(vector, description, &layer, kAddFlag);
    if (result != 1) return result;
    vectorSetActiveLayer(vector, layer);  // its answer is of no consequence
    return kDone;
}

int32_t createGroup(void* vector) {
    uint8_t description[kGroupDescriptionSize] = {};
    storeLe32(description + kDescSize, kGroupDescriptionSize);
    std::memcpy(description + kDescName, kGroupName, sizeof kGroupName);
    storeLe32(description + kDescFlag, 0);

    uint32_t group = 0;
    int32_t result = vectorAddGroup(vector, description, &group, kAddFlag);
    if (result < 1) return result;
    return kDone;
}

int32_t ensureLayer(void* vector) {
    uint32_t layer = 0;
    if (vectorGetActiveLayer(vector, &layer) == 1) return kDone;
    return createLayer(vector);
}

int32_t handleLayer(CmxSession& session, const uint8_t*, int32_t size) {
    // Tagged files: every layer instruction adds one layer, whatever it holds.
    if (isTagged(session)) return createLayer(session.vector);

    // Fixed files: a record too short to hold a layer leaves it to the
    // interpreter's default layer (2); a record that ends within its last
    // field adds one layer here and a second one through the interpreter.
    int16_t n = int16_t(size);
    if (n <= kLayerRecordStart) return kShort;
    int32_t result = createLayer(session.vector);
    if (result < 1) return result;
    if (n <= kLayerRecordFull) return kShort;
    return result;
}

int32_t handleGroup(CmxSession& session, const uint8_t* data, int32_t size) {
    if (isTagged(session)) {
        FieldReader view(session, data, size);
        if (!view.holds(0, 1) || view.u8(0) != 1) return kDone;
        int32_t result = createGroup(session.vector);
        if (result < 1) return result;
        // A tag whose size field is cut off by the end of the data counts as short.
        if (!view.holds(1, 2)) return kShort;
        return view.i16(1) >= kFullGroupTag ? kDone : kShort;
    }

    int32_t result = createGroup(session.vector);
    if (result < 1) return result;
    return int16_t(size) >= kFullGroupRecord ? kDone : kShort;
}

}  // namespace cmx
