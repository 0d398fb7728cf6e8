// SPDX-License-Identifier: MIT
// The fields of host records, read and written by their positions. Every
// record the module, the toolkit and their hosts exchange is a plain block
// of little-endian bytes; an address field holds the 32-bit HostAddress the
// kernel maps to a native pointer. Header-only, so that the module, which
// links no host library, reads records exactly as the toolkit and the hosts
// do.
#pragma once

#include <cstdint>
#include <cstring>

#include <cmxfilter/ombkernel.h>

namespace omb::record {

inline uint32_t u32(const void* record, int position) {
    const auto* b = static_cast<const uint8_t*>(record) + position;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline int32_t i32(const void* record, int position) { return static_cast<int32_t>(u32(record, position)); }

inline double f64(const void* record, int position) {
    uint64_t bits = uint64_t(u32(record, position)) | uint64_t(u32(record, position + 4)) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline void setU32(void* record, int position, uint32_t value) {
    auto* b = static_cast<uint8_t*>(record) + position;
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(value >> (8 * i));
}

inline void setI32(void* record, int position, int32_t value) {
    setU32(record, position, static_cast<uint32_t>(value));
}

inline void setF64(void* record, int position, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    setU32(record, position, uint32_t(bits));
    setU32(record, position + 4, uint32_t(bits >> 32));
}

// The native pointer an address field names, or null.
inline void* pointer(const void* record, int position) { return kernelPointerOf(u32(record, position)); }

// Stores the host address of `target` (0 for null).
inline void setPointer(void* record, int position, const void* target) {
    setU32(record, position, kernelAddressOf(target));
}

}  // namespace omb::record
