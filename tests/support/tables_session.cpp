// SPDX-License-Identifier: MIT
#include "support/tables_session.h"

#include <stdexcept>

#include "module/container/byte_order.h"
#include <cmxfilter/ombkernel.h>
#include "module/tables/held_tables.h"

namespace cmxtest {

namespace {

// Where the writer puts the header fields the session needs.
constexpr size_t kHeaderStart = 20;

// Reads a value in the byte order the file was written in, so the constructor can take the index
// offset and entries from either kind of file before storing them little-endian.
uint32_t containerU32(const std::vector<uint8_t>& file, size_t pos, bool big) {
    return big ? cmx::loadBe32(&file.at(pos)) : cmx::loadLe32(&file.at(pos));
}

uint16_t containerU16(const std::vector<uint8_t>& file, size_t pos, bool big) {
    return big ? cmx::loadBe16(&file.at(pos)) : cmx::loadLe16(&file.at(pos));
}

}  // namespace

TableSession::TableSession(const CmxWriter& writer) : TableSession(writer.build()) {}

// Reads the byte order first, because the index offset, the count and the entries can only be
// decoded once it is known. The file is opened last, after the index has been copied from the same
// bytes.
TableSession::TableSession(const std::vector<uint8_t>& file) {
    cmx::resetSession(session_);
    const char byteOrder = char(file.at(kHeaderStart + cmx::CmxHeader::kByteOrder));
    const bool big = byteOrder == '4';
    session_.header.byteOrder = byteOrder;
    session_.header.majorVersion = char(file.at(kHeaderStart + cmx::CmxHeader::kMajorVersion));

    // The master index: entry count at indexOffset + 12, then 6-byte entries,
    // kept little-endian in a block of the session's own.
    const uint32_t indexOffset = containerU32(file, kHeaderStart + cmx::CmxHeader::kIndexOffset, big);
    // With an index offset of 1000 the count is at 1012, the first entry at 1014 and the second at
    // 1020.
    const size_t countPos = size_t(indexOffset) + 12;
    const uint16_t count = containerU16(file, countPos, big);
    if (count > 0) {
        // Taken from the kernel's allocator because the destructor hands it back with kernelFree.
        // A count of 0 skips the block and leaves the pointer as resetSession set it.
        session_.index = static_cast<uint8_t*>(kernelAlloc(uint32_t(count) * cmx::kIndexEntrySize));
        if (!session_.index) throw std::runtime_error("no block for the master index");
        for (uint16_t i = 0; i < count; ++i) {
            const size_t at = countPos + 2 + size_t(i) * cmx::kIndexEntrySize;
            cmx::storeLe16(session_.index + i * cmx::kIndexEntrySize, containerU16(file, at, big));
            cmx::storeLe32(session_.index + i * cmx::kIndexEntrySize + 2, containerU32(file, at + 2, big));
        }
    }
    session_.indexCount = count;

    handle_ = kernelOpenMemory(file.data(), uint32_t(file.size()));
    if (handle_ < 0) throw std::runtime_error("kernelOpenMemory failed");
    session_.chunk.fileHandle = handle_;
    // Until something moves the file, position() answers kWalkPosition, which lets a test see
    // whether a lookup put the position back.
    kernelSeek(handle_, kWalkPosition, KERNEL_SEEK_SET);
}

// The held tables go first, while the session, its index and the open file are still there; the
// file is closed last.
TableSession::~TableSession() {
    releaseTables();
    kernelFree(session_.index);
    kernelCloseFile(handle_);
}

// A seek of 0 from the current place returns the position without moving it.
int32_t TableSession::position() const { return kernelSeek(handle_, 0, KERNEL_SEEK_CUR); }

int32_t TableSession::reads() const { return kernelReadCount(handle_); }

cmx::TableState TableSession::state(cmx::TableType type) {
    const cmx::HeldTable* held = cmx::heldTableOf(session_, type);
    if (!held) throw std::invalid_argument("no held table for the type");
    return held->state;
}

void TableSession::releaseTables() { cmx::releaseHeldTables(session_); }

// The values carry no length of their own. In the Fixed layout a record is the model, a zero byte
// and the values, so a record with three values takes 5 bytes and the next one follows directly.
Bytes colourTable(const CmxWriter& writer, const std::vector<ColourRecord>& records) {
    Bytes b = writer.bytes();
    b.u16(uint16_t(records.size()));
    for (const ColourRecord& r : records) {
        Bytes values = writer.bytes();
        for (uint8_t v : r.values) values.u8(v);
        if (writer.layout() == Layout::Fixed) {
            b.u8(r.model).u8(0).append(values);
        } else {
            b.tag(1, writer.bytes().u8(r.model).u8(0)).tag(2, values).end();
        }
    }
    return b;
}

// Builds records with ends 0 and passes them on, so both line-style builders share one encoding.
Bytes lineStyleTable(const CmxWriter& writer, const std::vector<uint8_t>& codes) {
    std::vector<LineStyleRecord> records;
    for (uint8_t code : codes) records.push_back({code, 0});
    return lineStyleTableWithEnds(writer, records);
}

Bytes lineStyleTableWithEnds(const CmxWriter& writer, const std::vector<LineStyleRecord>& records) {
    Bytes b = writer.bytes();
    b.u16(uint16_t(records.size()));
    for (const LineStyleRecord& r : records) {
        if (writer.layout() == Layout::Fixed) {
            b.u8(r.code).u8(r.ends);
        } else {
            b.tag(1, writer.bytes().u8(r.code).u8(r.ends)).end();
        }
    }
    return b;
}

// The pattern {4, 2} becomes the u16 values 2, 4, 2, six bytes in the Fixed layout. An empty
// pattern is still a record, with a count of 0, so the references of later records do not shift.
Bytes dashTable(const CmxWriter& writer, const std::vector<std::vector<uint16_t>>& patterns) {
    Bytes b = writer.bytes();
    b.u16(uint16_t(patterns.size()));
    for (const std::vector<uint16_t>& pattern : patterns) {
        Bytes record = writer.bytes();
        record.u16(uint16_t(pattern.size()));
        for (uint16_t length : pattern) record.u16(length);
        if (writer.layout() == Layout::Fixed) {
            b.append(record);
        } else {
            b.tag(1, record).end();
        }
    }
    return b;
}

Bytes outlineTable(const CmxWriter& writer, const std::vector<OutlineRecord>& records) {
    Bytes b = writer.bytes();
    b.u16(uint16_t(records.size()));
    for (const OutlineRecord& r : records) {
        Bytes fields = writer.bytes();
        // Zero words separate the first three references: line style at byte 0, colour at 4, pen
        // at 8 and dash at 10, 12 bytes in all.
        fields.u16(r.lineStyle).u16(0).u16(r.colour).u16(0).u16(r.pen).u16(r.dash);
        if (writer.layout() == Layout::Fixed) {
            b.append(fields);
        } else {
            b.tag(1, fields).end();
        }
    }
    return b;
}

Bytes penTable(const CmxWriter& writer, const std::vector<PenEntry>& pens) {
    Bytes b = writer.bytes();
    b.u16(uint16_t(pens.size()));
    for (const PenEntry& p : pens) {
        if (writer.layout() == Layout::Fixed) {
            // The Fixed width is cut to 16 bits, so 70000 would be stored as 4464, while the
            // Tagged record keeps all 32. The kind exists only here: a record is 10 bytes long for
            // kind 1 and 58 otherwise.
            b.u16(uint16_t(p.width)).i16(p.aspect).zeros(4).u16(p.kind);
            if (p.kind != 1) b.zeros(48);
        } else {
            b.tag(1, writer.bytes().i32(p.width).i16(p.aspect).zeros(4)).end();
        }
    }
    return b;
}

}  // namespace cmxtest
