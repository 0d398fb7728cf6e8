// The SVG of a page, for arbitrary bytes opened from memory: the first page
// and a page past the last, at the natural size and at a small one, on no
// background and on an opaque one. Whatever the drawing holds (names, text,
// images, absurd coordinates), the output must be a well-formed XML document
// whose root is an svg element in the SVG namespace with a finite, positive
// width and height.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_draw.h"
#include "ombkernel.h"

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

void expectSvg(const void* data, size_t size) {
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
    xmlFreeDoc(document);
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
            expectSvg(svg, svgSize);
            cmxdraw_free(svg);
        }
    });
    return 0;
}
