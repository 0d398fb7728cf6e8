// SPDX-License-Identifier: MIT
// Fixed-order readers and writers for raw bytes. Host records are always
// little-endian; file fields follow the file's byte order (see fields.h).
#pragma once

#include <cstdint>
#include <cstring>

namespace cmx {

inline uint16_t loadLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint16_t loadBe16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t loadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t loadBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t loadLe64(const uint8_t* p) { return uint64_t(loadLe32(p)) | (uint64_t(loadLe32(p + 4)) << 32); }
inline uint64_t loadBe64(const uint8_t* p) { return (uint64_t(loadBe32(p)) << 32) | uint64_t(loadBe32(p + 4)); }
inline double bitsToDouble(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
inline uint64_t doubleToBits(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

inline void storeLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void storeLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void storeLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void storeLeF64(uint8_t* p, double d) { storeLe64(p, doubleToBits(d)); }
inline double loadLeF64(const uint8_t* p) { return bitsToDouble(loadLe64(p)); }

inline int32_t loadLeI32(const uint8_t* p) { return int32_t(loadLe32(p)); }
inline void storeLeI32(uint8_t* p, int32_t v) { storeLe32(p, uint32_t(v)); }

}  // namespace cmx
