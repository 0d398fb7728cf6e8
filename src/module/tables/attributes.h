// SPDX-License-Identifier: MIT
// Rendering attributes: the mask byte, the fill and the outline that precede
// every drawn shape.
#pragma once

#include <cstdint>

#include "module/container/session.h"

namespace cmx {

// `size` holds the bytes available from the mask byte on; on return, what
// remains after the attributes. Written on every return.
[[nodiscard]] int32_t parseAttributes(CmxSession& session, const uint8_t* bytes, int16_t& size);
[[nodiscard]] int32_t parseFill(CmxSession& session, const uint8_t* bytes, int16_t& size);
[[nodiscard]] int32_t parseOutline(CmxSession& session, const uint8_t* bytes, int16_t& size);

}  // namespace cmx
