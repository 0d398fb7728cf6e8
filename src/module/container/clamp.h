// SPDX-License-Identifier: MIT
// Narrowing counts from wider arithmetic without overflow: sizes from the
// file are added and subtracted in 64 bits, then held to the width the
// parser keeps them in.
#pragma once

#include <cstdint>

namespace cmx {

inline int32_t clampToInt32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

inline int16_t clampToInt16(int64_t v) {
    if (v > INT16_MAX) return INT16_MAX;
    if (v < INT16_MIN) return INT16_MIN;
    return int16_t(v);
}

}  // namespace cmx
