// SPDX-License-Identifier: MIT
#include "cmxdraw/fault_text.h"

#include <cstdio>
#include <cstring>

#include "cmxdraw/entry.h"

namespace cmxdraw {

namespace {

constexpr int kSizeField = 4;  // the RIFF size, after "RIFF"
constexpr int kFormField = 8;  // the form type
constexpr int64_t kRiffHeader = 8;

std::string at(int64_t offset) { return " at byte " + std::to_string(offset); }

// Bytes of the file as text, escaped where not printable.
std::string bytesText(const uint8_t* bytes, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        uint8_t c = bytes[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            text += char(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", unsigned(c));
            text += escaped;
        }
    }
    return text;
}

FaultText text(int status, int64_t offset, std::string message) {
    FaultText t;
    t.status = status;
    t.offset = offset;
    t.message = std::move(message);
    return t;
}

FaultText notCmx(int64_t offset, const std::string& why) {
    return text(CMXDRAW_ENOTCMX, offset, "not a CMX file: " + why);
}

FaultText formOf(const uint8_t* form) {
    return notCmx(kFormField, "a RIFF file of form " + bytesText(form, 4) + ", not CMX1");
}

// The size the file's RIFF header gives itself, header included; -1 when
// the file is too short to tell. The size is little-endian; a file that
// wrote it big-endian and is whole by that reading is taken as whole.
int64_t announcedSize(const FileStart& start) {
    if (start.got < kFormField) return -1;
    const uint8_t* p = start.bytes + kSizeField;
    int64_t little = int64_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    int64_t big = int64_t(uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24);
    if (big + kRiffHeader == start.size) return start.size;
    return little + kRiffHeader;
}

std::string tableName(int32_t type) {
    switch (type) {
        case 7:
            return "font table";
        case 15:
            return "outline table";
        case 16:
            return "line-style table";
        case 19:
            return "pen table";
        case 20:
            return "dash table";
        case 21:
            return "colour table";
        default:
            return "table of type " + std::to_string(type);
    }
}

// What the module was reading, as a noun: "master index", ""page" chunk",
// "colour table".
std::string partName(const CmxFault& f) {
    switch (f.part) {
        case CMX_PART_SIGNATURE:
            return "RIFF header";
        case CMX_PART_HEADER:
            return "CMX header";
        case CMX_PART_INDEX:
            return "master index";
        case CMX_PART_CHUNK:
            return f.value[0] ? "\"" + bytesText(f.value, 4) + "\" chunk" : "chunk";
        case CMX_PART_INSTRUCTION:
            return "instruction";
        case CMX_PART_TABLE:
            return tableName(f.code);
        default:
            return "data";
    }
}

// ", for the instruction at byte N" for a fault of a table an instruction refers to.
std::string forInstruction(const CmxFault& f) {
    if (f.instruction < 0 || f.part == CMX_PART_INSTRUCTION) return {};
    return ", for the instruction" + at(f.instruction);
}

std::string bytesOf(int64_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }

// The file ends before a part does. It is cut short when it is shorter than
// its RIFF header says, and when what it lacks is the fixed start every CMX
// file has; a file as long as it says it is, whose part points past its
// end, holds a corrupt value instead.
FaultText shortRead(const FileStart& start, const CmxFault& f) {
    const int64_t size = f.fileSize >= 0 ? f.fileSize : start.size;
    const int64_t needed = f.offset + f.wanted;
    const int64_t announced = announcedSize(start);
    bool fixedStart = f.part == CMX_PART_SIGNATURE || f.part == CMX_PART_HEADER;
    if (fixedStart || announced < 0 || announced > size) {
        int64_t of = announced > needed ? announced : needed;
        std::string where = fixedStart ? "" : " (the " + partName(f) + at(f.offset) + " runs past the end)";
        return text(CMXDRAW_ESHORT, size,
                    "cut short at byte " + std::to_string(size) + " of " + std::to_string(of) + where);
    }
    // The place of the part is what is wrong when it lies past the end.
    if (f.offset >= size)
        return text(CMXDRAW_ECORRUPT, f.offset,
                    "corrupt data: the " + partName(f) + " is placed" + at(f.offset) + ", past the end of the file (" +
                        bytesOf(size) + ")" + forInstruction(f));
    return text(CMXDRAW_ECORRUPT, f.offset,
                "corrupt " + partName(f) + at(f.offset) + ": it runs past the end of the file (" + bytesOf(size) + ")" +
                    forInstruction(f));
}

// What the module's record says, or an empty status when it says nothing
// this sentence-maker knows.
FaultText ofFault(const FileStart& start, const CmxFault& f) {
    switch (f.kind) {
        case CMX_FAULT_SHORT_READ:
            return shortRead(start, f);
        case CMX_FAULT_SIGNATURE:
            return notCmx(0, "not a RIFF file");
        case CMX_FAULT_FORM:
            return formOf(f.value);
        case CMX_FAULT_VERSION:
            return text(CMXDRAW_EFORMAT, f.offset,
                        "a CMX file of major version '" + bytesText(f.value, 1) + "'" + at(f.offset) +
                            ", which this reader does not read (it reads 1 and 2)");
        case CMX_FAULT_CHUNK_ID:
            return text(CMXDRAW_ECORRUPT, f.offset,
                        "corrupt chunk" + at(f.offset) + ": \"" + bytesText(f.value, 4) + "\" is not a CMX chunk id");
        case CMX_FAULT_VALUE:
            if (f.part == CMX_PART_INSTRUCTION)
                return text(CMXDRAW_ECORRUPT, f.offset,
                            "corrupt instruction" + at(f.offset) + " (code " + std::to_string(f.code) + ")");
            if (f.part == CMX_PART_CHUNK)
                return text(CMXDRAW_ECORRUPT, f.offset,
                            "corrupt " + partName(f) + at(f.offset) + ": its size is impossible");
            if (f.offset >= 0)
                return text(CMXDRAW_ECORRUPT, f.offset, "corrupt " + partName(f) + at(f.offset) + forInstruction(f));
            return {};
        default:
            break;
    }
    // A failure that is not the file's (memory, the toolkit, the work
    // limit): its status's words, and where the module was.
    int status = statusOfResult(f.result);
    std::string where = f.instruction >= 0 ? " (in the instruction" + at(f.instruction) + ")" : "";
    return text(status, f.instruction, explanation(status) + where);
}

}  // namespace

FaultText describeRefusal(const FileStart& start, int32_t result, const CmxFault* fault) {
    if (result == CMX_ERR_MEMORY) return text(CMXDRAW_ENOMEM, -1, "out of memory");
    const int64_t size = start.size;
    if (size == 0) return notCmx(0, "the file is empty");
    // What the first bytes say comes first: a file that does not start as a
    // CMX file is not one, however long it is.
    if (start.got < 4 || std::memcmp(start.bytes, "RIFF", 4) != 0) return notCmx(0, "not a RIFF file");
    if (start.got < FileStart::kBytes) {
        int64_t announced = announcedSize(start);
        int64_t of = announced > FileStart::kBytes ? announced : FileStart::kBytes;
        return text(CMXDRAW_ESHORT, start.got,
                    "cut short at byte " + std::to_string(start.got) + " of " + std::to_string(of));
    }
    if (std::memcmp(start.bytes + kFormField, "CMX1", 4) != 0) return formOf(start.bytes + kFormField);

    if (fault && fault->kind != CMX_FAULT_NONE && fault->result == result) {
        FaultText told = ofFault(start, *fault);
        if (told.status != CMXDRAW_OK) return told;
    }

    // Without the module's record: the RIFF header's size and the result.
    int64_t announced = announcedSize(start);
    if (size >= 0 && announced > size)
        return text(CMXDRAW_ESHORT, size,
                    "cut short at byte " + std::to_string(size) + " of " + std::to_string(announced));
    if (result == CMX_ERR_SHORT_READ)
        return text(CMXDRAW_ESHORT, size,
                    "cut short at byte " + std::to_string(size) + " of more: a record runs past the end");
    if (result == CMX_ERR_FORMAT)
        return text(CMXDRAW_ECORRUPT, -1, "corrupt data: the module refused a value in the file");
    int status = statusOfResult(result);
    return text(status, -1, explanation(status));
}

}  // namespace cmxdraw
