// SPDX-License-Identifier: MIT
// The values cmxtool reads from its command line, for arbitrary text:
// background colours and output formats; and file names as its messages show
// them. What is accepted must mean one thing whatever the case it is written
// in, a colour must read back from its own #rrggbb form, a format named by an
// extension must be the one its name gives, and a name must show on one line,
// without control characters, and read back as the name it was.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "apps/cmxtool/messages.h"
#include "apps/cmxtool/output.h"
#include "fuzz/fuzz_host.h"

using namespace cmxfuzz;
using namespace cmxtool;

namespace {

std::string withCase(const std::string& text, int (*change)(int)) {
    std::string out;
    for (char c : text) out += char(change(static_cast<unsigned char>(c)));
    return out;
}

void checkBackground(const std::string& text) {
    std::optional<uint32_t> colour = parseBackground(text);
    for (int (*change)(int) : {::toupper, ::tolower}) {
        if (parseBackground(withCase(text, change)) != colour) fail("a colour's case changes its meaning", 0, 0);
    }
    if (!colour || *colour == 0) return;
    // Colours may carry an alpha (#rgba, #rrggbbaa, rgba()): each reads back
    // from its eight digits, red to alpha.
    char hex[10];
    std::snprintf(hex, sizeof hex, "#%06x%02x", unsigned(*colour & 0xFFFFFFu), unsigned(*colour >> 24));
    if (parseBackground(hex) != colour) fail("a colour does not read back", long(*colour), 0);
}

void checkFormat(const std::string& text) {
    std::optional<Format> named = formatNamed(text);
    if (named && formatNamed(extensionOf(*named)) != named) fail("a format's extension names another", long(*named), 0);
    if (formatNamed(withCase(text, ::toupper)) != named) fail("a format's case changes its meaning", 0, 0);

    std::optional<Format> ofPath = formatOfPath(text);
    if (ofPath) {
        if (formatOfPath(std::string("folder/x.") + extensionOf(*ofPath)) != ofPath)
            fail("the format of a path", long(*ofPath), 0);
        std::string::size_type dot = text.rfind('.');
        if (dot == std::string::npos || formatNamed(text.substr(dot + 1)) != ofPath)
            fail("a path's format is not its extension's", long(*ofPath), 0);
    }
    if (formatOfPath(text + ".png") != Format::Png && text.find('/') == std::string::npos && !text.empty() &&
        text != "." && text != "..")
        fail("a .png path not PNG", 0, 0);
}

// The name a shown name stands for: \n, \r, \t, \\ and \xHH undone.
bool unescape(const std::string& shown, std::string& name) {
    name.clear();
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\') {
            name += shown[i];
            continue;
        }
        if (++i == shown.size()) return false;
        switch (shown[i]) {
            case 'n':
                name += '\n';
                break;
            case 'r':
                name += '\r';
                break;
            case 't':
                name += '\t';
                break;
            case '\\':
                name += '\\';
                break;
            case 'x': {
                if (i + 2 >= shown.size() || !std::isxdigit(static_cast<unsigned char>(shown[i + 1])) ||
                    !std::isxdigit(static_cast<unsigned char>(shown[i + 2])))
                    return false;
                name += char(std::stoi(shown.substr(i + 1, 2), nullptr, 16));
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

void checkShownName(const std::string& text) {
    if (text == "-") return;  // standard input, shown as such
    std::string shown = shownName(text);
    for (char byte : shown) {
        auto c = static_cast<unsigned char>(byte);
        if (c < 0x20 || c == 0x7F) fail("a control character in a shown name", c, 0);
    }
    std::string back;
    if (!unescape(shown, back) || back != text) fail("a shown name does not read back", long(text.size()), 0);
    if (problemLine(text, Problem::ofMessage("cannot open")).find('\n') != std::string::npos)
        fail("a problem line split by its name", 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return -1;
    std::string text(reinterpret_cast<const char*>(data), size);
    checkBackground(text);
    checkFormat(text);
    checkShownName(text);
    return 0;
}
