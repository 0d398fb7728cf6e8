// SPDX-License-Identifier: MIT
// The parse session: one record per request, zeroed when the request begins
// and handed by address to every function of the parser. It holds the pass
// kind, the header, the chunk in memory, the master index and the drawing
// state. Nothing of the module lives anywhere else.
#pragma once

#include <cstdint>

namespace cmx {

// The file header: the 180 bytes at file offset 20, as read, and the fields
// the parser uses, converted to host order.
struct CmxHeader {
    static constexpr int kSize = 180;
    static constexpr int kByteOrder = 48;     // '2' little-endian, '4' big-endian
    static constexpr int kMajorVersion = 54;  // '1' fixed layout, '2' tagged layout
    static constexpr int kUnit = 62;          // u16; 35 selects the metric conversion
    static constexpr int kFactor = 64;        // double
    static constexpr int kIndexOffset = 84;   // u32

    uint8_t raw[kSize];
    char byteOrder;     // first character of the byte-order field
    char majorVersion;  // first character of the major-version field
    uint16_t unit;
    double coordScale;     // points (1/72 inch) per file unit: factor x unit conversion
    uint32_t indexOffset;  // the master index lies at indexOffset + 12
};

// The file being walked and the chunk currently in memory.
//
// A chunk read from the file is not read whole at once: its data comes into
// chunkData as the walk reaches it, a window of it at a time, so that a page
// of a million objects does not take its size in memory (chunkBytes). With
// `windowed` 0 (a zeroed reader) chunkData holds the whole chunk.
struct ChunkReader {
    int32_t fileHandle;
    char chunkId[5];      // four characters and a zero byte, compared as five bytes
    int32_t chunkSize;    // as stored, rounded up to even; spent by the interpreter
    uint8_t* chunkData;   // room for chunkSize bytes, owned by the reader
    int32_t windowed;     // 1: chunkData holds the window below, read from the file
    int32_t dataSize;     // the chunk's size as read (chunkSize is spent)
    int32_t dataOffset;   // the file offset of the chunk's first byte
    int32_t windowStart;  // the chunk offset of chunkData[0]
    int32_t windowBytes;  // the chunk's bytes chunkData holds from windowStart on
};

// An entry of the master index is 6 bytes in the file: table type (u16),
// then the table's file offset (u32). The index block keeps them in that
// layout, converted to little-endian; read them with indexEntryType/Offset.
constexpr int kIndexEntrySize = 6;

// The 60-byte font record, in the layout of a Windows LOGFONTA.
struct FontRecord {
    static constexpr int kSize = 60;
    static constexpr int kFaceSize = 32;
    int32_t height;
    int32_t width;
    int32_t escapement;
    int32_t orientation;
    int32_t weight;
    uint8_t italic;
    uint8_t underline;
    uint8_t strikeOut;
    uint8_t charSet;
    uint8_t outPrecision;
    uint8_t clipPrecision;
    uint8_t quality;
    uint8_t pitchAndFamily;
    char faceName[kFaceSize];
};

// Writes the font record byte for byte (little-endian) into 60 bytes.
void encodeFontRecord(const FontRecord& font, uint8_t* out);

// A colour as the colour table defined it: its model and value bytes.
struct ColourValues {
    uint8_t model;      // CMX_COLOUR_MODEL_*, 0 for none
    uint8_t values[4];  // CMYK: c, m, y, k percent; CMY: c, m, y; RGB: r, g, b; grey: its byte
};

// The most dash lengths a pen record carries.
constexpr int kMaxDashLengths = 8;
struct DashPattern {
    uint8_t count;                     // 0: no pattern of the file's
    uint16_t lengths[kMaxDashLengths]; // on and off in turn, in pen widths
};

constexpr int32_t kLineEndsRead = 0x100;

// The drawing state that instructions and tables set and emitters read.
struct GraphicState {
    int32_t resolvingFill;  // 1 while a fill is resolved: colours go to the fill
    int32_t hasFill;
    int32_t hasOutline;
    int32_t dashed;
    int32_t penWidth;   // file units
    int16_t penAspect;  // percent
    int32_t fillRed, fillGreen, fillBlue;
    int32_t lineRed, lineGreen, lineBlue;
    // Beside the colours above: each one's model and value bytes as the
    // colour table held them (CMX_COLOUR_MODEL_* of cmxfilter.h; 0 when the
    // colour came from no model, such as raw bytes of a record cut short).
    ColourValues fillValues, lineValues;
    // The line-style record's second byte (cap and join) with kLineEndsRead
    // added once one was read; 0 before: round caps and joins.
    int32_t lineEnds;
    // The outline's dash record: lengths in pen widths; none when count is 0.
    DashPattern dash;
    FontRecord font;
    int32_t textAngle;
    int32_t fontSize;    // file units
    double textScale;    // 0 or less is taken as 1.0
    double textMatrixA;  // 0 or less is taken as 1.0
    double textMatrixD;  // 0 or less is taken as 1.0
    int32_t textOriginX, textOriginY;
    double imageMatrix[4];  // the two corners of the next embedded image, file units
};

struct ReferenceEffect;  // tables/held_tables.h
class PageList;          // interpreter/page_list.h

// A table as the request holds it once a reference has asked for it: its data
// followed by the remembered effect of every reference resolved through it,
// in one block from kernelAlloc. Released with the session's other blocks.
enum class TableState : int32_t {
    unknown = 0,  // not looked up yet in this pass
    missing = 1,  // the master index lists no table of the type
    held = 2,
};
struct HeldTable {
    TableState state;
    int32_t size;         // table data bytes, rounded up to even
    int32_t effectSlots;  // references 1 .. effectSlots - 1 are remembered
    uint8_t* block;
};
// One held table for each of the fonts, outlines, line styles, pens, colours
// and dash patterns.
constexpr int kHeldTableTypes = 6;

// The tables of one request and the work spent on them.
struct TableStore {
    HeldTable held[kHeldTableTypes];
    int64_t work;                // references resolved and table records walked
    int32_t tablesRead;          // tables read whole from the file in this request
    ReferenceEffect* recording;  // the effect being worked out, innermost first
    HeldTable* walking;          // the table whose parser runs, innermost first
};

// The two passes of a request over its file. The scan pass counts the page
// chunks (countPages) and neither interprets a page nor finishes the vector
// handle (scanOnly); the two always go together, so one kind says both. A
// zeroed session stands in the drawing pass.
enum class PassKind : int32_t {
    draw = 0,  // interprets the requested page, then finishes the vector handle
    scan = 1,  // counts the pages; nothing is drawn
};

struct CmxSession {
    PassKind pass;          // set by the entry point before each pass
    int32_t requestedPage;  // 1-based; 0 when the file has no page
    int32_t pageCount;
    int32_t bytesLeft;  // bytes of the file not yet walked
    uint16_t indexCount;
    void* vector;  // the vector handle the page is drawn into
    CmxHeader header;
    ChunkReader chunk;
    uint8_t* index;  // indexCount entries of kIndexEntrySize bytes
    GraphicState style;
    TableStore tables;  // tables held for this pass, work for this request
    PageList* pageList;  // where a scan pass records each page chunk it counts, or null
};

// Zeroes the whole session, as every request does first.
void resetSession(CmxSession& session);

// Releases the held tables' blocks and forgets them; the work spent stays.
void releaseHeldTables(CmxSession& session);

// Counts work done for the request's work budget.
inline void spendWork(CmxSession& s, int64_t units) { s.tables.work += units; }

// Layout and byte order, from the header's first characters.
inline bool isTagged(const CmxSession& s) { return s.header.majorVersion == '2'; }
inline bool isLittleEndianFile(const CmxSession& s) { return s.header.byteOrder == '2'; }
inline bool isBigEndianContainer(const CmxSession& s) { return s.header.byteOrder == '4'; }

// Master index entries (host order once the index is read).
uint16_t indexEntryType(const CmxSession& s, int32_t i);
uint32_t indexEntryOffset(const CmxSession& s, int32_t i);

}  // namespace cmx
