// SPDX-License-Identifier: MIT
// Text state: text scale (98), text matrix (72) and character style (85).
#pragma once

#include <cstdint>

#include "module/container/session.h"

namespace cmx {

[[nodiscard]] int32_t handleTextScale(CmxSession& session, const uint8_t* data, int32_t size);
[[nodiscard]] int32_t handleTextMatrix(CmxSession& session, const uint8_t* data, int32_t size);
[[nodiscard]] int32_t handleCharStyle(CmxSession& session, const uint8_t* data, int32_t size);

}  // namespace cmx
