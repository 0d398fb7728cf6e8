// SPDX-License-Identifier: MIT
// A strict XML reader for the tests of written documents: libxml2 parses the
// bytes without recovering from any error (well-formedness and namespaces),
// and XPath finds elements in them.
#pragma once

#include <libxml/tree.h>

#include <string>
#include <vector>

namespace cmxtest {

class XmlDocument {
public:
    explicit XmlDocument(const std::string& bytes);
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Whether the bytes are well-formed XML with well-formed namespaces; the
    // parser's first complaint when not.
    bool ok() const { return doc_ != nullptr && problem_.empty(); }
    const std::string& problem() const { return problem_; }

    // The elements an XPath selects, from the root or from `context`. The
    // prefixes svg, xlink and inkscape name their namespaces.
    std::vector<xmlNodePtr> select(const std::string& xpath, xmlNodePtr context = nullptr) const;
    xmlNodePtr root() const;

private:
    xmlDocPtr doc_ = nullptr;
    std::string problem_;
};

// An attribute's value (empty when missing); `ns` the namespace's URI, null
// for an attribute without a prefix.
std::string attributeOf(xmlNodePtr node, const char* name, const char* ns = nullptr);
// The text an element holds, its children's included.
std::string textOf(xmlNodePtr node);

constexpr const char* kSvgNamespace = "http://www.w3.org/2000/svg";
constexpr const char* kXlinkNamespace = "http://www.w3.org/1999/xlink";
constexpr const char* kInkscapeNamespace = "http://www.inkscape.org/namespaces/inkscape";

// The labels of the layers of an SVG document, in document order: the <g>
// elements editors show as layers.
std::vector<std::string> layerLabels(const XmlDocument& svg);

}  // namespace cmxtest
