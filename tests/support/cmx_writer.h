// SPDX-License-Identifier: MIT
// A small CMX writer for tests: builds exactly the file a test needs, in
// either layout and either byte order, in a few lines.
//
//   CmxWriter w(Layout::Tagged, ByteOrder::Big);
//   w.addTable(21, "rclr", w.bytes().u16(1).append(colourRecord));
//   w.addPage(w.bytes().append(w.instruction(11, {})));
//   std::vector<uint8_t> file = w.build();
//
// Chunks stand in the order they were added, from file offset 200; build()
// appends the master index chunk and a trailing chunk (the walk never looks at
// a file's last chunk).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cmxtest {

enum class Layout { Fixed, Tagged };
enum class ByteOrder { Little, Big };

// Bytes in a file's byte order.
class Bytes {
public:
    explicit Bytes(ByteOrder order = ByteOrder::Little) : order_(order) {}

    Bytes& u8(uint8_t v);
    Bytes& i16(int16_t v);
    Bytes& u16(uint16_t v);
    Bytes& i32(int32_t v);
    Bytes& u32(uint32_t v);
    Bytes& f64(double v);
    Bytes& text(std::string_view s);  // the characters, no terminator
    Bytes& zeros(size_t count);
    Bytes& raw(const std::vector<uint8_t>& bytes);
    Bytes& append(const Bytes& other);
    // A tag of the tagged layout: tag byte, u16 size (3 + data), data.
    Bytes& tag(uint8_t id, const Bytes& data);
    // A tag whose stored size is given explicitly (for broken tags).
    Bytes& tagWithSize(uint8_t id, uint16_t storedSize, const Bytes& data);
    Bytes& end() { return u8(255); }  // the end tag

    const std::vector<uint8_t>& data() const { return data_; }
    size_t size() const { return data_.size(); }
    ByteOrder order() const { return order_; }

private:
    ByteOrder order_;
    std::vector<uint8_t> data_;
};

// A poly-curve's node: its point, in file units, and its node type (the
// high bits its kind: 0x00 move, 0x40 line, 0x80 curve; 0x08 closes).
struct CurveNode {
    int32_t x, y;
    uint8_t type;
};

struct TableEntry {
    uint16_t type;
    uint32_t offset;
};

class CmxWriter {
public:
    // Where build() puts things, for tests that check or patch the bytes.
    static constexpr uint32_t kHeaderOffset = 20;       // the 180-byte header
    static constexpr uint32_t kFirstChunkOffset = 200;  // the first chunk added
    static constexpr uint32_t kChunkHeaderSize = 8;     // id, then the u32 data size
    static constexpr uint32_t kChunkSizeField = 4;      // from the chunk's first byte
    // The header's u32 master index offset, as a file offset.
    static constexpr uint32_t kIndexOffsetField = kHeaderOffset + 84;
    // The master index's u16 entry count, from the index chunk's first byte
    // (after the chunk header and 4 bytes the index starts with).
    static constexpr uint32_t kIndexCountField = kChunkHeaderSize + 4;

    // Unit 0 and factor 1/72 give a coordScale of 1.0 point per file unit.
    CmxWriter(Layout layout, ByteOrder order, uint16_t unit = 0, double factor = 1.0 / 72.0);

    Layout layout() const { return layout_; }
    ByteOrder order() const { return order_; }
    Bytes bytes() const { return Bytes(order_); }

    // An instruction: i16 size (4 + data), i16 code, data.
    Bytes instruction(int16_t code, const Bytes& data) const;
    // An instruction whose stored size is given explicitly.
    Bytes instructionWithSize(int16_t code, int16_t storedSize, const Bytes& data) const;
    // A poly-curve's point list: the count, each point (16-bit fields in the
    // fixed layout, 32-bit in the tagged one), then each node's type.
    Bytes pointList(const std::vector<CurveNode>& nodes) const;
    // The poly-curve instruction (67): the rendering attributes as given,
    // then the point list of the nodes; one after the other in the fixed
    // layout, as tags 1 and 2 and the end tag in the tagged one.
    Bytes polyCurve(const Bytes& attributes, const std::vector<CurveNode>& nodes) const;

    // A chunk at this point of the walk; answers its file offset.
    uint32_t addChunk(std::string_view id, const Bytes& data);
    uint32_t addPage(const Bytes& instructions) { return addChunk("page", instructions); }
    // A table chunk and its master index entry. `data` is the whole table
    // data (for types 15, 16, 19 and 21 it starts with the u16 record count).
    uint32_t addTable(uint16_t type, std::string_view id, const Bytes& data);
    // The font table (type 7), reached through the extra step: the index
    // entry points at a chunk holding the table data's offset at +12 (fixed)
    // or +14 (tagged).
    uint32_t addFontTable(const Bytes& data);
    // A master index entry of any type and offset.
    void addIndexEntry(uint16_t type, uint32_t offset) { entries_.push_back({type, offset}); }

    // Header knobs for broken or unusual files.
    void setByteOrderChar(char c) { byteOrderChar_ = c; }
    void setMajorVersionChar(char c) { majorChar_ = c; }
    void setFormType(std::string_view type) { formType_ = std::string(type); }
    void setSignature(std::string_view riff) { signature_ = std::string(riff); }
    void setStrayBytes(size_t count) { stray_ = count; }  // after the last chunk
    void setTrailingChunk(bool on) { trailer_ = on; }     // default on
    // Leave the master index chunk out and point the header at `offset`
    // instead (for an index written by hand with addChunk).
    void setIndexOffset(uint32_t offset) {
        indexOffset_ = offset;
        writeIndex_ = false;
    }

    // File offset the next chunk added will stand at.
    uint32_t nextOffset() const { return uint32_t(kFirstChunkOffset + body_.size()); }
    // File offset of the master index chunk that build() writes after the
    // chunks added so far (or the offset given to setIndexOffset).
    uint32_t indexChunkOffset() const { return writeIndex_ ? nextOffset() : indexOffset_; }

    std::vector<uint8_t> build() const;

private:
    Layout layout_;
    ByteOrder order_;
    uint16_t unit_;
    double factor_;
    char byteOrderChar_;
    char majorChar_;
    std::string formType_ = "CMX1";
    std::string signature_ = "RIFF";
    size_t stray_ = 0;
    bool trailer_ = true;
    bool writeIndex_ = true;
    uint32_t indexOffset_ = 0;
    std::vector<uint8_t> body_;  // the chunks from offset 200 on
    std::vector<TableEntry> entries_;
};

// Writes the bytes to a fresh file under the test output folder; answers its path.
std::string writeTempFile(const std::vector<uint8_t>& bytes, std::string_view name = "test.cmx");

}  // namespace cmxtest
