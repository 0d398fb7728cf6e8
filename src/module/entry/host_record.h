// SPDX-License-Identifier: MIT
// Reading and writing the host's records through named positions. Records
// are little-endian; address fields are 32-bit HostAddress values that the
// kernel library maps to native pointers.
#pragma once

#include <cstdint>

#include "toolkit/records/fields.h"

namespace cmx {

// The toolkit's own field accessors, which the hosts use too.
inline constexpr auto& recordI32 = omb::record::i32;
inline constexpr auto& setRecordI32 = omb::record::setI32;
inline constexpr auto& recordPointer = omb::record::pointer;
inline constexpr auto& setRecordPointer = omb::record::setPointer;

}  // namespace cmx
