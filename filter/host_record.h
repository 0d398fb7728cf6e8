// Reading and writing the host's records through named positions. Records
// are little-endian; address fields are 32-bit HostAddress values that the
// kernel library maps to native pointers.
#pragma once

#include <cstdint>

#include "cmx/byte_order.h"
#include "ombkernel.h"

namespace cmx {

inline int32_t recordI32(const void* record, int position) {
    return loadLeI32(static_cast<const uint8_t*>(record) + position);
}

inline void setRecordI32(void* record, int position, int32_t value) {
    storeLeI32(static_cast<uint8_t*>(record) + position, value);
}

inline void* recordPointer(const void* record, int position) {
    return kernelPointerOf(loadLe32(static_cast<const uint8_t*>(record) + position));
}

inline void setRecordPointer(void* record, int position, const void* pointer) {
    storeLe32(static_cast<uint8_t*>(record) + position, kernelAddressOf(pointer));
}

}  // namespace cmx
