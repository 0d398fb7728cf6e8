// SPDX-License-Identifier: MIT
// The font table (type 7).
#pragma once

#include <cstdint>

#include "module/container/session.h"

namespace cmx {

[[nodiscard]] int32_t parseFontTable(CmxSession& session, const uint8_t* data, int32_t size, int32_t reference);

}  // namespace cmx
