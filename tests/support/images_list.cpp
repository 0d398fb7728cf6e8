// SPDX-License-Identifier: MIT
#include "support/images_list.h"

namespace cmxtest {

// Builds test input field by field in the chosen byte order: a picture, the list that wraps it,
// and the placement and jump data, whose form depends on the layout. The picture's header fills
// exactly 62 bytes, so the rows start where the header says.
Bytes pictureBytes(ByteOrder order, const Picture& picture) {
    Bytes b(order);
    b.text("BM").u32(62 + uint32_t(picture.rows.size())).u16(0).u16(0).u32(62);
    b.zeros(4);  // 14: the info header's size, not read
    b.u32(picture.width).u32(picture.height);
    b.zeros(4);  // 26: planes and bit count, not read
    b.u32(picture.kept);
    b.zeros(4);  // 34
    b.u32(picture.imageBytes);
    b.zeros(20);  // 42 to 62
    return b.raw(picture.rows);
}

Bytes imageList(ByteOrder order, const Bytes& picture, uint32_t infoSize, std::optional<uint32_t> storedN) {
    uint32_t n = storedN.value_or(uint32_t(picture.size()));
    Bytes b(order);
    // The size leaves out "LIST" and itself; the 20 is 8 for "imaginfo" and 4 each for L, "data"
    // and N. A 78-byte picture with 4 info bytes gives 102, whatever storedN says.
    b.text("LIST").u32(uint32_t(20 + infoSize + picture.size())).text("imaginfo").u32(infoSize);
    for (uint32_t i = 0; i < infoSize; ++i) b.u8(uint8_t(0xA0 + i % 16));
    return b.text("data").u32(n).append(picture);
}

Bytes placementData(Layout layout, ByteOrder order, const Placement& p) {
    Bytes b(order);
    if (layout == Layout::Fixed) {
        b.u8(0);  // attribute mask: nothing follows
        b.zeros(2).i16(int16_t(p.w)).i16(int16_t(p.h)).zeros(10).u16(p.t);
        b.f64(p.a).f64(0.0).f64(0.0).f64(p.d).f64(p.e).f64(p.f);
        return b.u8(0);
    }
    // This record has 32-bit sizes where the fixed one narrows them to 16, and p.t is not written.
    Bytes record(order);
    record.zeros(4).i32(p.w).i32(p.h).zeros(22);
    record.f64(p.a).f64(0.0).f64(0.0).f64(p.d).f64(p.e).f64(p.f).u8(0);
    Bytes attributes(order);
    attributes.u8(0);
    return b.tag(1, attributes).tag(2, record).end();
}

Bytes jumpData(Layout layout, ByteOrder order, uint32_t target) {
    Bytes b(order);
    if (layout == Layout::Fixed) return b.u32(target);
    Bytes offset(order);
    offset.u32(target);
    return b.tag(1, offset).end();
}

}  // namespace cmxtest
