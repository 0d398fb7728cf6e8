// SPDX-License-Identifier: MIT
#include "toolkit/vector/text_encoding.h"

#include <cstdint>

namespace omb {

namespace {

// Turns code page 1252 bytes into UTF-8, and checks or cleans bytes that already claim to be
// UTF-8. nameToUtf8 steps decodeUtf8 through the whole name, then either copies it or sends it
// through codePageToUtf8, which writes with appendUtf8. A decoded length of 0 is the one sign of a
// bad sequence, so a loop over decodeUtf8 must deal with it before stepping on by the length.
constexpr char32_t kReplacement = 0xFFFD;

// Code page 1252 from 0x80 to 0x9F; the rest of it is Latin-1.
constexpr char32_t kWindows1252High[32] = {0x20AC, kReplacement, 0x201A,       0x0192, 0x201E, 0x2026, 0x2020,
                                           0x2021, 0x02C6,       0x2030,       0x0160, 0x2039, 0x0152, kReplacement,
                                           0x017D, kReplacement, kReplacement, 0x2018, 0x2019, 0x201C, 0x201D,
                                           0x2022, 0x2013,       0x2014,       0x02DC, 0x2122, 0x0161, 0x203A,
                                           0x0153, kReplacement, 0x017E,       0x0178};

}  // namespace

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// i must be below text.size(): the lead byte is read before the bounds test.
Utf8Sequence decodeUtf8(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return uint8_t(text[k]); };
    uint8_t lead = byte(i);
    if (lead < 0x80) return {lead, 1};
    // Leads from 0xF8 up start no sequence at all.
    size_t length = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return {};
    // Keeps the lead's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for 4. E2 82 AC thus
    // starts with 2 and ends as 0x20AC.
    char32_t code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {};
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr char32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses a value that a shorter form could hold: C0 80 decodes to 0, below the 0x80 where two
    // bytes begin.
    if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return {};
    return {code, length};
}

namespace {

bool isMultiByteUtf8(std::string_view text) {
    bool multiByte = false;
    for (size_t i = 0; i < text.size();) {
        Utf8Sequence d = decodeUtf8(text, i);
        if (d.length == 0) return false;
        multiByte = multiByte || d.length > 1;
        i += d.length;
    }
    // False for plain ASCII too; nameToUtf8 then takes the code page route, which gives the same
    // bytes.
    return multiByte;
}

}  // namespace

std::string codePageToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        auto b = uint8_t(ch);
        appendUtf8(out, b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : char32_t(b));
    }
    return out;
}

std::string nameToUtf8(std::string_view bytes) {
    if (isMultiByteUtf8(bytes)) return std::string(bytes);
    return codePageToUtf8(bytes);
}

std::string withoutControls(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        Utf8Sequence d = decodeUtf8(utf8, i);
        if (d.length == 0) {
            appendUtf8(out, 0xFFFD);
            // Steps one byte, as the length is 0 here and would hold the loop in place; FF FF
            // gives two U+FFFD.
            ++i;
            continue;
        }
        if (d.code < 0x20 || (d.code >= 0x7F && d.code <= 0x9F)) {
            appendUtf8(out, 0xFFFD);
        } else {
            out.append(utf8.substr(i, d.length));
        }
        i += d.length;
    }
    return out;
}

}  // namespace omb
