// SPDX-License-Identifier: MIT
#include "support/cmx_writer.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace cmxtest {

namespace {

// Appends the low `bytes` bytes of v, lowest first; `bytes` must not exceed 8. build() uses it for
// the RIFF size and the `cont` size, which stay little-endian even in a big-endian file.
void putLe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Overwrites four bytes already in place, so pos + 4 must lie within the vector.
void patchLe32(std::vector<uint8_t>& out, size_t pos, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) out[pos + i] = uint8_t(v >> (8 * i));
}

}  // namespace

// ---- Bytes ----------------------------------------------------------------

Bytes& Bytes::u8(uint8_t v) {
    data_.push_back(v);
    return *this;
}

// 0x1234 goes out as 34 12 in little-endian order and as 12 34 in big-endian order.
Bytes& Bytes::u16(uint16_t v) {
    if (order_ == ByteOrder::Little) {
        data_.push_back(uint8_t(v));
        data_.push_back(uint8_t(v >> 8));
    } else {
        data_.push_back(uint8_t(v >> 8));
        data_.push_back(uint8_t(v));
    }
    return *this;
}

// The cast keeps the bit pattern, so -1 is written as FF FF.
Bytes& Bytes::i16(int16_t v) { return u16(uint16_t(v)); }

Bytes& Bytes::u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        int shift = order_ == ByteOrder::Little ? 8 * i : 8 * (3 - i);
        data_.push_back(uint8_t(v >> shift));
    }
    return *this;
}

Bytes& Bytes::i32(int32_t v) { return u32(uint32_t(v)); }

Bytes& Bytes::f64(double v) {
    uint64_t bits;
    // Copying the bits out of the double lets the loop shift them like an integer without breaking
    // the aliasing rules.
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) {
        int shift = order_ == ByteOrder::Little ? 8 * i : 8 * (7 - i);
        data_.push_back(uint8_t(bits >> shift));
    }
    return *this;
}

Bytes& Bytes::text(std::string_view s) {
    data_.insert(data_.end(), s.begin(), s.end());
    return *this;
}

Bytes& Bytes::zeros(size_t count) {
    data_.insert(data_.end(), count, 0);
    return *this;
}

// Takes the bytes as they are, with no reordering. They must not be this object's own data, since
// a vector cannot insert a range of itself.
Bytes& Bytes::raw(const std::vector<uint8_t>& bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
}

// The other object's bytes were ordered when they were put in; a different order there is not
// converted here.
Bytes& Bytes::append(const Bytes& other) { return raw(other.data_); }

// The stored size counts the id byte and the two size bytes: 5 bytes of data store 8. It is a
// 16-bit field, so it is true for up to 65532 bytes of data.
Bytes& Bytes::tag(uint8_t id, const Bytes& data) { return tagWithSize(id, uint16_t(3 + data.size()), data); }

// Only the stored number can be off: the data is still written whole, so a reader trusting the
// size lands at the wrong place.
Bytes& Bytes::tagWithSize(uint8_t id, uint16_t storedSize, const Bytes& data) {
    u8(id);
    u16(storedSize);
    return append(data);
}

// ---- CmxWriter --------------------------------------------------------------

CmxWriter::CmxWriter(Layout layout, ByteOrder order, uint16_t unit, double factor)
    : layout_(layout),
      order_(order),
      unit_(unit),
      factor_(factor),
      byteOrderChar_(order == ByteOrder::Little ? '2' : '4'),
      majorChar_(layout == Layout::Fixed ? '1' : '2') {}

// The size counts its own two bytes and the two of the code, so 20 bytes of data store 24. Being a
// signed 16-bit field, it holds for at most 32763 bytes of data.
Bytes CmxWriter::instruction(int16_t code, const Bytes& data) const {
    return instructionWithSize(code, int16_t(4 + data.size()), data);
}

Bytes CmxWriter::instructionWithSize(int16_t code, int16_t storedSize, const Bytes& data) const {
    Bytes b(order_);
    b.i16(storedSize).i16(code).append(data);
    return b;
}

// Two nodes take 12 bytes in the fixed layout (2 + 2 * 4 + 2) and 20 in the tagged one (2 + 2 * 8
// + 2).
Bytes CmxWriter::pointList(const std::vector<CurveNode>& nodes) const {
    Bytes list(order_);
    list.i16(int16_t(nodes.size()));
    for (const CurveNode& n : nodes) {
        // The fixed layout narrows coordinates to 16 bits, so they must lie within -32768 to 32767
        // to survive.
        if (layout_ == Layout::Fixed)
            list.i16(int16_t(n.x)).i16(int16_t(n.y));
        else
            list.i32(n.x).i32(n.y);
    }
    for (const CurveNode& n : nodes) list.u8(n.type);
    return list;
}

Bytes CmxWriter::polyCurve(const Bytes& attributes, const std::vector<CurveNode>& nodes) const {
    constexpr int16_t kPolyCurve = 67;
    Bytes data(order_);
    if (layout_ == Layout::Fixed)
        data.append(attributes).append(pointList(nodes));
    else
        data.tag(1, attributes).tag(2, pointList(nodes)).end();
    return instruction(kPolyCurve, data);
}

uint32_t CmxWriter::addChunk(std::string_view id, const Bytes& data) {
    if (id.size() != 4) throw std::invalid_argument("chunk ids have four characters");
    // Taken before body_ grows, since nextOffset() is computed from its length.
    uint32_t offset = nextOffset();
    body_.insert(body_.end(), id.begin(), id.end());
    Bytes size(order_);
    size.u32(uint32_t(data.size()));
    body_.insert(body_.end(), size.data().begin(), size.data().end());
    body_.insert(body_.end(), data.data().begin(), data.data().end());
    // The pad byte is not counted in the stored size: 5 bytes of data store 5 but take 14 with
    // header and pad, so the next chunk starts at an even offset.
    if (data.size() % 2 != 0) body_.push_back(0);  // pad byte
    return offset;
}

uint32_t CmxWriter::addTable(uint16_t type, std::string_view id, const Bytes& data) {
    uint32_t offset = addChunk(id, data);
    // The entry points at the chunk's header, not at its data.
    addIndexEntry(type, offset);
    return offset;
}

uint32_t CmxWriter::addFontTable(const Bytes& data) {
    // The pointer chunk: chunk header (8 bytes), then the data offset of the
    // font table at +12 (fixed) or +14 (tagged) from the chunk's start.
    uint32_t pointerChunk = nextOffset();
    // Both layouts below fill exactly these 12 bytes. As the number is even, no pad byte comes
    // between the two chunks, and the table's offset can be computed before either is added.
    uint32_t pointerChunkSize = 12;
    uint32_t tableOffset = pointerChunk + 8 + pointerChunkSize;
    Bytes pointer(order_);
    if (layout_ == Layout::Fixed) {
        // The stored offset skips the table's chunk header. With the pointer chunk at 200, the
        // table's chunk stands at 220 and the value is 228.
        pointer.zeros(4).u32(tableOffset + 8).zeros(4);
    } else {
        pointer.zeros(6).u32(tableOffset + 8).zeros(2);
    }
    addChunk("ixef", pointer);
    // Must directly follow the pointer chunk, or the offset stored there would miss it.
    addChunk("rfnt", data);
    addIndexEntry(7, pointerChunk);
    return pointerChunk;
}

// Changes nothing in the writer, so a test may build, add more chunks and build again.
std::vector<uint8_t> CmxWriter::build() const {
    std::vector<uint8_t> file;
    file.insert(file.end(), signature_.begin(), signature_.end());
    putLe(file, 0, 4);  // RIFF size, patched below
    file.insert(file.end(), formType_.begin(), formType_.end());
    // Keeps the RIFF header at 12 bytes when a test sets a signature or form type of another
    // length; the fixed offsets after it depend on that.
    file.resize(12);
    file.insert(file.end(), {'c', 'o', 'n', 't'});
    // Together with the id this ends at 20, where the header starts; its 180 bytes then end at
    // 200, the first chunk's offset.
    putLe(file, 180, 4);

    // The 180-byte header at offset 20.
    std::vector<uint8_t> header(180, 0);
    const char title[] = "{CMX test writer}";
    std::memcpy(header.data(), title, sizeof title - 1);
    header[48] = uint8_t(byteOrderChar_);
    header[54] = uint8_t(majorChar_);
    // Taken from the character, not from order_: after setByteOrderChar the header's numbers
    // follow the character while chunks and index keep the writer's order.
    bool big = byteOrderChar_ == '4';
    auto put16 = [&](size_t pos, uint16_t v) {
        header[pos] = uint8_t(big ? v >> 8 : v);
        header[pos + 1] = uint8_t(big ? v : v >> 8);
    };
    auto put32 = [&](size_t pos, uint32_t v) {
        for (size_t i = 0; i < 4; ++i) header[pos + i] = uint8_t(v >> (big ? 8 * (3 - i) : 8 * i));
    };
    put16(62, unit_);
    uint64_t bits;
    std::memcpy(&bits, &factor_, sizeof bits);
    for (size_t i = 0; i < 8; ++i) header[64 + i] = uint8_t(bits >> (big ? 8 * (7 - i) : 8 * i));

    // The master index chunk follows the body: chunk header, 4 bytes, then
    // the entry count (kIndexCountField) and the entries.
    put32(kIndexOffsetField - kHeaderOffset, indexChunkOffset());
    file.insert(file.end(), header.begin(), header.end());
    file.resize(kFirstChunkOffset);
    // The body goes in directly at offset 200 and the index right after it, as nextOffset() and
    // indexChunkOffset() have already promised.
    file.insert(file.end(), body_.begin(), body_.end());

    if (writeIndex_) {
        Bytes index(order_);
        // These 4 bytes put the entry count at 12 from the chunk's start, which is
        // kIndexCountField.
        index.u16(1).u16(0x18);
        index.u16(uint16_t(entries_.size()));
        for (const TableEntry& e : entries_) index.u16(e.type).u32(e.offset);
        file.insert(file.end(), {'i', 'x', 'm', 'r'});
        Bytes size(order_);
        size.u32(uint32_t(index.size()));
        file.insert(file.end(), size.data().begin(), size.data().end());
        file.insert(file.end(), index.data().begin(), index.data().end());
        if (index.size() % 2 != 0) file.push_back(0);
    }

    if (trailer_) {
        Bytes info(order_);
        info.text("INFO").text("ICMT").u32(4).text("test");
        file.insert(file.end(), {'L', 'I', 'S', 'T'});
        Bytes listSize(order_);
        listSize.u32(uint32_t(info.size()));
        file.insert(file.end(), listSize.data().begin(), listSize.data().end());
        file.insert(file.end(), info.data().begin(), info.data().end());
    }
    // Added before the size is patched, so the RIFF size includes the stray bytes.
    file.insert(file.end(), stray_, 0);
    // The RIFF size leaves out the signature and the size field itself: a file of 300 bytes stores
    // 292.
    patchLe32(file, 4, uint32_t(file.size() - 8));
    return file;
}

std::string writeTempFile(const std::vector<uint8_t>& bytes, std::string_view name) {
    static std::atomic<int> counter{0};
    std::filesystem::path dir = std::filesystem::path(CMX_TEST_OUTPUT_DIR) / "files";
    std::filesystem::create_directories(dir);
    // The process id keeps test programs running side by side apart; the atomic counter does so
    // for calls within one process, even with equal names.
    std::string file = std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + std::string(name);
    std::filesystem::path path = dir / file;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
}

}  // namespace cmxtest
