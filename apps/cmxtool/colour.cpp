// SPDX-License-Identifier: MIT
// Background colours as the command line gives them.
#include <cctype>
#include <cstdint>

#include "apps/cmxtool/output.h"

namespace cmxtool {

namespace {

struct NamedColour {
    const char* name;
    uint32_t rgb;
};

constexpr NamedColour kNames[] = {
    {"white", 0xFFFFFF},  {"black", 0x000000}, {"red", 0xFF0000},     {"green", 0x008000}, {"blue", 0x0000FF},
    {"yellow", 0xFFFF00}, {"cyan", 0x00FFFF},  {"magenta", 0xFF00FF}, {"gray", 0x808080},  {"grey", 0x808080},
};

// Knows lower case only, as parseBackground lowers the text first; -1 for a character that is no
// digit.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

uint32_t ofRgb(uint32_t rgb) { return 0xFF000000u | rgb; }

}  // namespace

std::optional<uint32_t> parseBackground(const std::string& text) {
    std::string t;
    // Without the cast a non-ASCII byte could be a negative char, for which std::tolower is
    // undefined.
    for (char c : text) t += char(std::tolower(static_cast<unsigned char>(c)));
    // Alpha 0 keeps this apart from black, which ofRgb makes 0xFF000000.
    if (t == "none" || t == "transparent") return 0u;
    if (!t.empty() && t[0] == '#') {
        std::string digits = t.substr(1);
        // Each digit is doubled, so #f80 becomes ff8800.
        if (digits.size() == 3) digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
        if (digits.size() != 6) return std::nullopt;
        uint32_t rgb = 0;
        for (char c : digits) {
            int d = hexDigit(c);
            if (d < 0) return std::nullopt;
            // Six digits of four bits fill the low 24 bits, leaving the top byte to ofRgb.
            rgb = (rgb << 4) | uint32_t(d);
        }
        return ofRgb(rgb);
    }
    // The text is lowered by now, so an entry with a capital would never match.
    for (const NamedColour& n : kNames)
        if (t == n.name) return ofRgb(n.rgb);
    return std::nullopt;
}

}  // namespace cmxtool
