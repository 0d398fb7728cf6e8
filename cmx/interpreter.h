// The instruction interpreter: walks the requested page's instructions and
// hands each one's data to the handler of its code.
#pragma once

#include <cstdint>

#include "cmx/session.h"

namespace cmx {

// Instruction handlers take (session, data, data size); the size is the
// instruction's size less its 4-byte header and may be negative.
using InstructionHandler = int32_t (*)(CmxSession&, const uint8_t*, int32_t);

constexpr int16_t kCodeJump = 111;

int32_t interpretPage(CmxSession& session);
int32_t handleCode9(CmxSession& session, const uint8_t* data, int32_t size);
int32_t handleCode20(CmxSession& session, const uint8_t* data, int32_t size);
int32_t readJumpDistance(CmxSession& session, const uint8_t* data, int32_t size, int32_t& distance);

}  // namespace cmx
