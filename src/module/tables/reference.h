// SPDX-License-Identifier: MIT
// Resolving a numbered reference into one of the file's tables.
#pragma once

#include <cstdint>

#include "module/container/session.h"
#include "module/tables/held_tables.h"
#include "module/tables/table_type.h"

namespace cmx {

// Resolves a reference into the first table of `type` the master index lists.
// A table is read from the file the first time a pass asks for it and held
// for the rest of the pass (tables/held_tables.h); the file position is put
// back after every read.
[[nodiscard]] int32_t resolveReference(CmxSession& session, TableType type, uint16_t reference);
// Reads the table chunk at the current file position and resolves
// `reference` through it.
[[nodiscard]] int32_t readTable(CmxSession& session, TableType type, uint16_t reference);

}  // namespace cmx
