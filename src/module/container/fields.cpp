// SPDX-License-Identifier: MIT
#include "module/container/fields.h"

#include <algorithm>

namespace cmx {

int16_t readFileI16(const CmxSession& session, const uint8_t* bytes) {
    // Unlike FieldReader, this checks no bounds, so two bytes must be readable; FE FF gives -2
    // little-endian, -257 big-endian.
    return int16_t(isLittleEndianFile(session) ? loadLe16(bytes) : loadBe16(bytes));
}

int32_t readFileI32(const CmxSession& session, const uint8_t* bytes) {
    return int32_t(isLittleEndianFile(session) ? loadLe32(bytes) : loadBe32(bytes));
}

double readFileF64(const CmxSession& session, const uint8_t* bytes) {
    return bitsToDouble(isLittleEndianFile(session) ? loadLe64(bytes) : loadBe64(bytes));
}

FieldReader FieldReader::sub(int64_t pos, int64_t count) const {
    if (pos < 0 || pos >= size_ || count <= 0) return FieldReader(data_, 0, little_);
    // Here pos is below size_, so the difference is positive: 10 bytes from 8 in a 12-byte view
    // give 4.
    return FieldReader(data_ + pos, std::min(count, size_ - pos), little_);
}

bool readTag(const FieldReader& view, int64_t pos, Tag& tag) {
    if (!view.holds(pos, 3)) return false;
    tag.id = view.u8(pos);
    tag.size = view.u16(pos + 1);
    // A stored size below 3 makes the count negative, which sub turns into an empty view; tag.size
    // may exceed what data holds.
    tag.data = view.sub(pos + 3, int64_t(tag.size) - 3);
    return true;
}

}  // namespace cmx
