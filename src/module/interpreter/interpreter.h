// SPDX-License-Identifier: MIT
// The instruction interpreter: walks the requested page's instructions and
// hands each one's data to the handler of its code.
#pragma once

#include <cstdint>

#include "module/container/session.h"

namespace cmx {

// Instruction handlers take (session, data, data size); the size is the
// instruction's size less its 4-byte header and may be negative.
using InstructionHandler = int32_t (*)(CmxSession&, const uint8_t*, int32_t);

constexpr int16_t kCodeJump = 111;

// Walks the requested page: 1 when its bytes are spent, 2 at an instruction
// of size 0 or less, or a handler's result that stops the page.
[[nodiscard]] int32_t interpretPage(CmxSession& session);
// Instruction 9, whose record the module reads past without using it
// (purpose unknown): 1 in the tagged layout, 2 in the fixed one.
[[nodiscard]] int32_t handleCode9(CmxSession& session, const uint8_t* data, int32_t size);
// Instruction 20, whose record is not used either (purpose unknown): always 1.
[[nodiscard]] int32_t handleCode20(CmxSession& session, const uint8_t* data, int32_t size);
// Sets `distance` from the jump's target file offset. The interpreter does
// not examine the answer: the distance is all it needs.
[[nodiscard]] int32_t readJumpDistance(CmxSession& session, const uint8_t* data, int32_t size, int32_t& distance);

}  // namespace cmx
