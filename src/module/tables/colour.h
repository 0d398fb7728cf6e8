// SPDX-License-Identifier: MIT
// The colour table (type 21).
#pragma once

#include <cstdint>

#include "module/container/session.h"

namespace cmx {

[[nodiscard]] int32_t parseColourTable(CmxSession& session, const uint8_t* data, int32_t size, int32_t reference);
void cmykToRgb(int32_t& c, int32_t& m, int32_t& y, int32_t& k);

}  // namespace cmx
