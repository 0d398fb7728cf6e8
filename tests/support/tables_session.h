// SPDX-License-Identifier: MIT
// A parse session for resolving references directly: a file built with the
// CmxWriter, served from memory, with the header characters and the master
// index set up as the chunk walk leaves them, and the file position parked
// where a chunk walk would stand.
#pragma once

#include <cstdint>
#include <vector>

#include "module/container/session.h"
#include "module/tables/table_type.h"
#include "support/cmx_writer.h"

namespace cmxtest {

class TableSession {
public:
    // The file position every test starts from: the first chunk of the walk.
    static constexpr int32_t kWalkPosition = 200;

    explicit TableSession(const CmxWriter& writer);
    // The same over bytes the test has built or patched from the writer's file.
    explicit TableSession(const std::vector<uint8_t>& file);
    ~TableSession();
    TableSession(const TableSession&) = delete;
    TableSession& operator=(const TableSession&) = delete;

    cmx::CmxSession& session() { return session_; }
    cmx::GraphicState& style() { return session_.style; }
    int32_t handle() const { return handle_; }
    // The file position now.
    int32_t position() const;
    // kernelRead calls on the file so far.
    int32_t reads() const;
    // Tables read whole from the file so far: a session reads each table
    // once and holds it from then on.
    int32_t tablesRead() const { return session_.tables.tablesRead; }
    // Whether the session has looked up a table of the type, and found it.
    cmx::TableState state(cmx::TableType type);
    // Lets go of the tables the session holds, as the end of a pass does.
    void releaseTables();

private:
    cmx::CmxSession session_;
    int32_t handle_ = -1;
};

// The table data of a colour table in the writer's layout: the record count,
// then one record per entry (model byte and its value bytes). In the tagged
// layout a record is a tag 1 with the model, a tag 2 with the values and an
// end tag.
struct ColourRecord {
    uint8_t model;
    std::vector<uint8_t> values;
};
Bytes colourTable(const CmxWriter& writer, const std::vector<ColourRecord>& records);

// Line-style table: one record per code, its second byte (the line ends) 0.
Bytes lineStyleTable(const CmxWriter& writer, const std::vector<uint8_t>& codes);
// The same with each record's line ends: the cap in the low four bits, the
// join in the high four.
struct LineStyleRecord {
    uint8_t code;
    uint8_t ends;
};
Bytes lineStyleTableWithEnds(const CmxWriter& writer, const std::vector<LineStyleRecord>& records);

// Outline table: one record per (line style, colour, pen) reference triple,
// and the reference of its dash record in the u16 after the pen's.
struct OutlineRecord {
    uint16_t lineStyle;
    uint16_t colour;
    uint16_t pen;
    uint16_t dash = 0;
};

// Dash table: one record per pattern, a u16 count and the lengths. Tagged:
// each in a tag 1, then an end tag.
Bytes dashTable(const CmxWriter& writer, const std::vector<std::vector<uint16_t>>& patterns);
Bytes outlineTable(const CmxWriter& writer, const std::vector<OutlineRecord>& records);

// Pen table. Fixed layout: width, aspect, 4 unused bytes, kind (and 48 unused
// bytes unless the kind is 1). Tagged layout: a tag 1 with the i32 width, the
// aspect and 4 unused bytes, then an end tag.
struct PenEntry {
    int32_t width;
    int16_t aspect;
    uint16_t kind = 1;
};
Bytes penTable(const CmxWriter& writer, const std::vector<PenEntry>& pens);

}  // namespace cmxtest
