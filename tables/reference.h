// Resolving a numbered reference into one of the file's tables.
#pragma once

#include <cstdint>

#include "cmx/session.h"

namespace cmx {

constexpr uint16_t kTableFonts = 7;
constexpr uint16_t kTableOutlines = 15;
constexpr uint16_t kTableLineStyles = 16;
constexpr uint16_t kTablePens = 19;
constexpr uint16_t kTableColours = 21;

// The most table data one request reads through references, and the least
// one table read counts for: at most 262144 table reads a request.
constexpr int64_t kTableReadBudget = int64_t(256) << 20;
constexpr int64_t kTableReadCharge = 1024;

// Table parsers take (session, table data, table size, reference counted from 1).
using TableParser = int32_t (*)(CmxSession&, const uint8_t*, int32_t, int32_t);

int32_t resolveReference(CmxSession& session, uint16_t type, uint16_t reference);
int32_t readTable(CmxSession& session, uint16_t type, uint16_t reference);

}  // namespace cmx
