// SPDX-License-Identifier: MIT
// Reading file fields safely. Every handler and table walk reads through a
// FieldReader: a view of a block (data + size) that knows the file's byte
// order. A read outside the view answers 0 and touches nothing, so a read
// past the end is impossible by construction; the parser still tests
// `holds` wherever the format says what a short record means.
#pragma once

#include <cstdint>

#include "module/container/byte_order.h"
#include "module/container/session.h"

namespace cmx {

// The file-order readers: little-endian when the byte-order character is
// '2', big-endian with any other character.
int16_t readFileI16(const CmxSession& session, const uint8_t* bytes);
int32_t readFileI32(const CmxSession& session, const uint8_t* bytes);
double readFileF64(const CmxSession& session, const uint8_t* bytes);

class FieldReader {
public:
    FieldReader() : data_(nullptr), size_(0), little_(true) {}
    // A negative size is taken as an empty view.
    FieldReader(const CmxSession& session, const uint8_t* data, int64_t size)
        : data_(data), size_(size > 0 && data ? size : 0), little_(isLittleEndianFile(session)) {}

    int64_t size() const { return size_; }
    const uint8_t* data() const { return data_; }
    // True when `count` bytes from `pos` lie inside the view.
    bool holds(int64_t pos, int64_t count) const {
        return pos >= 0 && count >= 0 && pos <= size_ && count <= size_ - pos;
    }
    // The address of `pos` when `count` bytes from there are inside, else null.
    const uint8_t* at(int64_t pos, int64_t count) const { return holds(pos, count) ? data_ + pos : nullptr; }
    // A view of the bytes from `pos` on, at most `count` of them, clipped to this view.
    FieldReader sub(int64_t pos, int64_t count) const;

    uint8_t u8(int64_t pos) const { return holds(pos, 1) ? data_[pos] : 0; }
    int16_t i16(int64_t pos) const {
        if (!holds(pos, 2)) return 0;
        return int16_t(little_ ? loadLe16(data_ + pos) : loadBe16(data_ + pos));
    }
    uint16_t u16(int64_t pos) const { return uint16_t(i16(pos)); }
    int32_t i32(int64_t pos) const {
        if (!holds(pos, 4)) return 0;
        return int32_t(little_ ? loadLe32(data_ + pos) : loadBe32(data_ + pos));
    }
    uint32_t u32(int64_t pos) const { return uint32_t(i32(pos)); }
    double f64(int64_t pos) const {
        if (!holds(pos, 8)) return 0.0;
        return bitsToDouble(little_ ? loadLe64(data_ + pos) : loadBe64(data_ + pos));
    }

private:
    FieldReader(const uint8_t* data, int64_t size, bool little) : data_(data), size_(size), little_(little) {}
    const uint8_t* data_;
    int64_t size_;
    bool little_;
};

// A tag of the tagged layout: tag byte, u16 size in file byte order that
// counts the 3 header bytes, then size - 3 bytes of data.
struct Tag {
    uint8_t id;
    int32_t size;      // as stored, 0..65535
    FieldReader data;  // the tag's data, clipped to the enclosing view
};

// Reads the tag whose tag byte stands at `pos`. False when the 3 header bytes
// do not lie in the view. The data view is clipped to the view's end.
[[nodiscard]] bool readTag(const FieldReader& view, int64_t pos, Tag& tag);

}  // namespace cmx
