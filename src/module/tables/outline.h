// SPDX-License-Identifier: MIT
// The outline (type 15), line-style (type 16) and pen (type 19) tables.
#pragma once

#include <cstdint>

#include "module/container/session.h"

namespace cmx {

[[nodiscard]] int32_t parseOutlineTable(CmxSession& session, const uint8_t* data, int32_t size, int32_t reference);
[[nodiscard]] int32_t parseLineStyleTable(CmxSession& session, const uint8_t* data, int32_t size, int32_t reference);
[[nodiscard]] int32_t parsePenTable(CmxSession& session, const uint8_t* data, int32_t size, int32_t reference);

}  // namespace cmx
