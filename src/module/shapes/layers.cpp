// SPDX-License-Identifier: MIT
#include "module/shapes/layers.h"

#include <cstring>

#include "module/container/fields.h"
#include "module/container/result.h"
#include <cmxfilter/ombvector.h>
#include "toolkit/records/fields.h"

namespace record = omb::record;

namespace cmx {

namespace {

// Positions in the 57-byte layer and the 49-byte group description.
constexpr int kDescSize = 0;
constexpr int kDescName = 4;  // 41 bytes, NUL-terminated
constexpr int kLayerNameField = 41;
constexpr int kDescFlag = 45;  // u32
constexpr int kLayerReserved1 = 49;
constexpr int kLayerReserved2 = 53;

// Passed to vectorAddLayer and vectorAddGroup, always 4; its purpose is the
// library's and unknown here.
constexpr int32_t kAddFlag = 4;

// A layer without a readable name of its own, and every group, carries one
// of these names.
constexpr char kLayerName[] = "Layer";
constexpr char kGroupName[] = "Group";

// The name field holds at most this many bytes before its terminator.
constexpr int kNameMaxBytes = 40;

// A layer record (fixed layout, or the data of tag 1 in the tagged layout):
// two u16 and two u32 fields, then the name as a u16 length and its bytes.
constexpr int64_t kLayerNameLength = 12;
constexpr int64_t kLayerNameBytes = 14;
constexpr uint8_t kLayerTag = 1;

// Group records are at least this long (four u32, a u16, two u32, one more
// byte); shorter ones still add their group but answer 2.
constexpr int16_t kFullGroupRecord = 27;
constexpr int16_t kFullGroupTag = 30;  // the same record inside a tag, header included

// Fixed-layout layer records: two u16, two u32, a u16 and at least one more byte.
constexpr int16_t kLayerRecordStart = 12;
constexpr int16_t kLayerRecordFull = 15;

// The length of the UTF-8 sequence at `bytes` (`left` bytes from there), or 0
// when they start no valid sequence (overlong forms, surrogates and code
// points above U+10FFFF are not valid).
int utf8SequenceLength(const uint8_t* bytes, int left) {
    uint8_t lead = bytes[0];
    int length;
    uint32_t code;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (int i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (bytes[i] & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return 0;
    if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

// How many of the name's `count` bytes fit into the name field without
// cutting a character in two. The bytes are the drawing program's code page
// (one byte a character) unless they are valid UTF-8 with at least one
// sequence of several bytes: then the cut falls before a whole sequence.
int namePrefixThatFits(const uint8_t* bytes, int count) {
    if (count <= kNameMaxBytes) return count;
    bool multiByte = false;
    int fits = 0;
    for (int i = 0; i < count;) {
        int length = utf8SequenceLength(bytes + i, count - i);
        if (length == 0) return kNameMaxBytes;  // not UTF-8
        multiByte = multiByte || length > 1;
        i += length;
        if (i <= kNameMaxBytes) fits = i;
    }
    return multiByte ? fits : kNameMaxBytes;
}

// Copies the file's layer name from the record into `name` (the field's 41
// bytes, zeroed by the caller): its bytes up to the first zero byte, cut at
// the end of the record and to what the field holds. An empty, missing or
// unreadable name gives "Layer". The bytes are copied as they are; turning
// them into other text is the library's business.
void copyLayerName(const FieldReader& record, uint8_t* name) {
    int count = 0;
    const uint8_t* bytes = nullptr;
    if (record.holds(kLayerNameLength, 2)) {
        FieldReader field = record.sub(kLayerNameBytes, record.u16(kLayerNameLength));
        bytes = field.data();
        while (count < field.size() && bytes[count] != 0) ++count;
    }
    if (count == 0) {
        std::memcpy(name, kLayerName, sizeof kLayerName);
        return;
    }
    std::memcpy(name, bytes, size_t(namePrefixThatFits(bytes, count)));
}

// The layer record of an instruction 11: the data itself in the fixed
// layout, the data of its first tag when that is tag 1 in the tagged layout
// (an empty view otherwise).
FieldReader layerRecord(const CmxSession& session, const uint8_t* data, int32_t size) {
    FieldReader view(session, data, size);
    if (!isTagged(session)) return view;
    Tag tag;
    if (!readTag(view, 0, tag) || tag.id != kLayerTag) return {};
    return tag.data;
}

int32_t addLayer(void* vector, const uint8_t* name) {
    uint8_t description[kLayerDescriptionSize] = {};
    record::setU32(description, kDescSize, kLayerDescriptionSize);
    std::memcpy(description + kDescName, name, kLayerNameField);
    record::setU32(description, kDescFlag, 1);
    record::setU32(description, kLayerReserved1, 0);
    record::setU32(description, kLayerReserved2, 0);

    uint32_t layer = 0;
    int32_t result = vectorAddLayer(vector, description, &layer, kAddFlag);
    if (result != 1) return result;
    (void)vectorSetActiveLayer(vector, layer);  // its answer is not examined
    return kDone;
}

}  // namespace

int32_t createLayer(void* vector) {
    uint8_t name[kLayerNameField] = {};
    std::memcpy(name, kLayerName, sizeof kLayerName);
    return addLayer(vector, name);
}

int32_t createGroup(void* vector) {
    uint8_t description[kGroupDescriptionSize] = {};
    record::setU32(description, kDescSize, kGroupDescriptionSize);
    std::memcpy(description + kDescName, kGroupName, sizeof kGroupName);
    record::setU32(description, kDescFlag, 0);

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

int32_t handleLayer(CmxSession& session, const uint8_t* data, int32_t size) {
    // The layer takes the file's name where the record has one.
    uint8_t name[kLayerNameField] = {};
    copyLayerName(layerRecord(session, data, size), name);

    // Tagged files: every layer instruction adds one layer, whatever it holds.
    if (isTagged(session)) return addLayer(session.vector, name);

    // Fixed files: a record too short to hold a layer leaves it to the
    // interpreter's default layer (2); a record that ends within its last
    // field adds one layer here and a second one through the interpreter.
    int16_t n = int16_t(size);
    if (n <= kLayerRecordStart) return kShort;
    int32_t result = addLayer(session.vector, name);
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
