// Resolving a numbered reference into one of the file's tables.
#pragma once

#include <cstdint>

#include "cmx/session.h"
#include "tables/held_tables.h"

namespace cmx {

constexpr uint16_t kTableFonts = 7;
constexpr uint16_t kTableOutlines = 15;
constexpr uint16_t kTableLineStyles = 16;
constexpr uint16_t kTablePens = 19;
constexpr uint16_t kTableColours = 21;

// Resolves a reference into the first table of `type` the master index lists.
// A table is read from the file the first time a pass asks for it and held
// for the rest of the pass (tables/held_tables.h); the file position is put
// back after every read.
int32_t resolveReference(CmxSession& session, uint16_t type, uint16_t reference);
// Reads the table chunk at the current file position and resolves
// `reference` through it.
int32_t readTable(CmxSession& session, uint16_t type, uint16_t reference);

}  // namespace cmx
