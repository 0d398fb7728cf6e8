// SPDX-License-Identifier: MIT
// The outline (type 15), line-style (type 16), pen (type 19) and dash
// (type 20) tables.
#pragma once

#include <cstdint>

#include "module/container/session.h"

namespace cmx {

[[nodiscard]] int32_t parseOutlineTable(CmxSession& session, const uint8_t* data, int32_t size, int32_t reference);
[[nodiscard]] int32_t parseLineStyleTable(CmxSession& session, const uint8_t* data, int32_t size, int32_t reference);
// A dash record: a u16 count, then that many u16 lengths in pen widths.
// Stores the referenced record's pattern; a missing, cut short, empty or
// all-zero record stores none. Always answers 1.
[[nodiscard]] int32_t parseDashTable(CmxSession& session, const uint8_t* data, int32_t size, int32_t reference);
[[nodiscard]] int32_t parsePenTable(CmxSession& session, const uint8_t* data, int32_t size, int32_t reference);

}  // namespace cmx
