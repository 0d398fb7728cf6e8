// SPDX-License-Identifier: MIT
// The SVG of a page, for arbitrary bytes opened from memory: the first page
// and a page past the last, at the natural size and at a small one, on no
// background and on an opaque one. Whatever the drawing holds (names, text,
// images, absurd coordinates), the output must be a well-formed XML document
// whose root is an svg element in the SVG namespace with a finite, positive
// width and height. Every layer of the drawing has its layer group, and each
// such group is one of the drawing's layers and carries, as its label and
// its title, the layer's name as the toolkit turns it into UTF-8 (valid
// UTF-8, the same name cmxdraw tells), with the characters XML cannot hold
// as U+FFFD.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_draw.h"
#include <cmxfilter/ombkernel.h>
#include "toolkit/vector/drawing.h"
#include "toolkit/vector/text_encoding.h"

using namespace cmxfuzz;

namespace {

void quiet(void*, const char*, ...) {}

// "64pt", "12.5", "3e2px": a finite number above 0, then a unit if any.
bool positiveLength(const xmlChar* value) {
    if (!value) return false;
    const char* text = reinterpret_cast<const char*>(value);
    char* end = nullptr;
    double number = std::strtod(text, &end);
    if (end == text || !std::isfinite(number) || number <= 0.0) return false;
    std::string unit(end);
    return unit.empty() || unit == "pt" || unit == "px" || unit == "mm" || unit == "cm" || unit == "in";
}

constexpr char kInkscape[] = "http://www.inkscape.org/namespaces/inkscape";

// One code point of UTF-8 at `at`, moving past it; false for bytes that are
// no UTF-8 (a stray or missing continuation, an overlong form, a surrogate,
// beyond U+10FFFF).
bool nextCodePoint(std::string_view text, size_t& at, char32_t& code) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    size_t length = lead < 0x80             ? 1
                    : (lead & 0xE0) == 0xC0 ? 2
                    : (lead & 0xF0) == 0xE0 ? 3
                    : (lead & 0xF8) == 0xF0 ? 4
                                            : 0;
    if (length == 0 || at + length > text.size()) return false;
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    code = length == 1 ? lead : char32_t(lead & (0x7F >> length));
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return false;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    at += length;
    return true;
}

bool allowedInXml(char32_t c) { return c >= 0x20 ? c != 0xFFFE && c != 0xFFFF : c == 0x09 || c == 0x0A || c == 0x0D; }

// `name` as XML carries it; fails when it is no UTF-8.
std::string asXmlText(const std::string& name, const char* what) {
    std::string out;
    for (size_t at = 0; at < name.size();) {
        size_t start = at;
        char32_t code = 0;
        if (!nextCodePoint(name, at, code)) fail(what, long(start), long(name.size()));
        if (allowedInXml(code)) {
            out.append(name, start, at - start);
        } else {
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

std::string text(xmlChar* value) {
    std::string out = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return out;
}

// The layer a layer group's id names: "layerN" or, for its later groups,
// "layerN-M"; 0 for anything else.
size_t layerOfId(const std::string& id) {
    if (id.compare(0, 5, "layer") != 0) return 0;
    size_t at = 5;
    size_t layer = 0;
    while (at < id.size() && id[at] >= '0' && id[at] <= '9' && layer < 100000000)
        layer = layer * 10 + size_t(id[at++] - '0');
    if (at == 5) return 0;
    if (at == id.size()) return layer;
    if (id[at] != '-' || at + 1 == id.size()) return 0;
    for (++at; at < id.size(); ++at) {
        if (id[at] < '0' || id[at] > '9') return 0;
    }
    return layer;
}

// Walks the document: each layer group against the labels its layers must
// carry, and every label valid UTF-8 that XML can hold.
void checkLabels(xmlNodePtr node, const std::vector<std::string>& labels, std::vector<bool>& shown) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (xmlStrcmp(node->name, BAD_CAST "g") == 0) {
            std::string label = text(xmlGetNsProp(node, BAD_CAST "label", BAD_CAST kInkscape));
            if (asXmlText(label, "a group's label is no UTF-8") != label)
                fail("a group's label holds what XML cannot", 0, 0);
            if (text(xmlGetNsProp(node, BAD_CAST "groupmode", BAD_CAST kInkscape)) == "layer") {
                std::string id = text(xmlGetProp(node, BAD_CAST "id"));
                size_t layer = layerOfId(id);
                if (layer < 1 || layer > labels.size()) {
                    std::fprintf(stderr, "id=\"%s\"\n", id.c_str());
                    fail("a layer group that is no layer of the drawing", long(layer), long(labels.size()));
                }
                if (label != labels[layer - 1]) {
                    std::fprintf(stderr, "label \"%s\", layer name \"%s\"\n", label.c_str(), labels[layer - 1].c_str());
                    fail("a layer group labelled otherwise than its layer", long(layer), 0);
                }
                xmlNodePtr title = xmlFirstElementChild(node);
                if (!title || xmlStrcmp(title->name, BAD_CAST "title") != 0 || text(xmlNodeGetContent(title)) != label)
                    fail("a layer group's title is not its layer's name", long(layer), 0);
                shown[layer - 1] = true;
            }
        }
        checkLabels(node->children, labels, shown);
    }
}

// `labels`: what each layer's group must carry, in the drawing's order.
void expectSvg(const void* data, size_t size, const std::vector<std::string>& labels) {
    if (size > size_t(INT32_MAX)) fail("SVG too large", long(size), 0);
    xmlDocPtr document = xmlReadMemory(static_cast<const char*>(data), int(size), "page.svg", nullptr,
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!document) {
        std::fprintf(stderr, "%.*s\n", int(size < 4000 ? size : 4000), static_cast<const char*>(data));
        fail("the SVG is not well-formed XML", long(size), 0);
    }
    xmlNodePtr root = xmlDocGetRootElement(document);
    if (!root || xmlStrcmp(root->name, BAD_CAST "svg") != 0) fail("the root is no svg element", 0, 0);
    if (!root->ns || xmlStrcmp(root->ns->href, BAD_CAST "http://www.w3.org/2000/svg") != 0)
        fail("the svg element is not in the SVG namespace", 0, 0);
    for (const char* attribute : {"width", "height"}) {
        xmlChar* value = xmlGetProp(root, BAD_CAST attribute);
        if (!positiveLength(value)) {
            std::fprintf(stderr, "%s=\"%s\"\n", attribute, value ? reinterpret_cast<char*>(value) : "(none)");
            fail("the svg element's size is no length", 0, 0);
        }
        xmlFree(value);
    }
    std::vector<bool> shown(labels.size(), false);
    checkLabels(root, labels, shown);
    for (size_t i = 0; i < shown.size(); ++i) {
        if (!shown[i]) fail("a layer of the drawing without its group", long(i + 1), long(labels.size()));
    }
    xmlFreeDoc(document);
}

// The labels the page's layers must carry: the names cmxdraw tells, each
// once for each index it counts.
std::vector<std::string> layerLabels(cmxdraw_handle* handle, int page) {
    int count = -1;
    if (expectStatus("layer count", cmxdraw_get_layer_count(handle, page, &count)) != CMXDRAW_OK || count < 0)
        fail("no layer count for a page written as SVG", count, 0);
    std::vector<std::string> labels;
    for (int i = 0; i < count; ++i) {
        const char* told = nullptr;
        if (expectStatus("layer name", cmxdraw_get_layer_name(handle, page, i, &told)) != CMXDRAW_OK || !told)
            fail("cmxdraw tells no name for a layer it counts", long(i), 0);
        labels.push_back(asXmlText(told, "a layer name turned into no UTF-8"));
    }
    return labels;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    loadModule();
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return -1;
    forFirstAndPastLastPage(data, size, [](cmxdraw_handle* handle, int page) {
        for (int width : {0, 48}) {
            cmxdraw_options options = smallPicture(page, width, 0);
            options.background = width ? 0xFF336699u : 0;
            void* svg = nullptr;
            size_t svgSize = 0;
            int status = cmxdraw_write_memory(handle, &options, CMXDRAW_SVG, &svg, &svgSize);
            if (expectStatus("SVG to memory", status) != CMXDRAW_OK) continue;
            expectSvg(svg, svgSize, layerLabels(handle, page));
            cmxdraw_free(svg);
        }
    });
    return 0;
}
