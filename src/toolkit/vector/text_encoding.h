// SPDX-License-Identifier: MIT
// Names from the drawing as UTF-8, for everything that leaves the process
// (the dump, SVG, PDF).
#pragma once

#include <string>
#include <string_view>

namespace omb {

// One UTF-8 sequence of `text` at `at`: its code point and length, or length
// 0 for bytes that are no valid sequence (overlong forms, surrogates, code
// points above U+10FFFF, a sequence cut off by the end).
struct Utf8Sequence {
    char32_t code = 0;
    size_t length = 0;
};
Utf8Sequence decodeUtf8(std::string_view text, size_t at);

// Appends a code point as UTF-8.
void appendUtf8(std::string& out, char32_t c);

// The bytes of a name as the filter copied them from the file. Drawing
// programs store the Windows code page's text (1252 for Western files), some
// writers UTF-8: bytes that are valid UTF-8 with at least one sequence of
// several bytes are taken as they are, anything else as code page 1252. The
// five bytes 1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become
// U+FFFD.
std::string nameToUtf8(std::string_view bytes);

// UTF-8 text with each control character (U+0000 to U+001F, U+007F, U+0080
// to U+009F) replaced by U+FFFD, for metadata a viewer shows on one line (a
// PDF's title): a file's name may hold any of them.
std::string withoutControls(std::string_view utf8);

// Bytes of code page 1252 as UTF-8, the undefined five as U+FFFD: the
// characters of text items, which the file always stores in its code page.
std::string codePageToUtf8(std::string_view bytes);

}  // namespace omb
