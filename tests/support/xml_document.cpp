// SPDX-License-Identifier: MIT
#include "support/xml_document.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

namespace cmxtest {

// Parses the bytes into a libxml2 tree once and answers queries on it for the object's lifetime.
// ok() needs an empty problem text as well as a tree, since a namespace error can leave a tree
// behind. The nodes select() returns belong to that tree and must not be used after the
// XmlDocument is gone, whereas attributeOf() and textOf() return copies.
XmlDocument::XmlDocument(const std::string& bytes) {
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context) {
        problem_ = "no parser";
        return;
    }
    doc_ = xmlCtxtReadMemory(context, bytes.data(), int(bytes.size()), "document.xml", nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
    if (!doc_ || !context->wellFormed || !context->nsWellFormed) {
        // The error belongs to the parser context, so its message is copied before the context is
        // freed.
        const xmlError* error = xmlCtxtGetLastError(context);
        problem_ = error && error->message ? error->message : "not well-formed";
        if (error) problem_ += " (line " + std::to_string(error->line) + ")";
    }
    xmlFreeParserCtxt(context);
}

XmlDocument::~XmlDocument() {
    if (doc_) xmlFreeDoc(doc_);
}

xmlNodePtr XmlDocument::root() const { return doc_ ? xmlDocGetRootElement(doc_) : nullptr; }

std::vector<xmlNodePtr> XmlDocument::select(const std::string& xpath, xmlNodePtr context) const {
    std::vector<xmlNodePtr> nodes;
    if (!doc_) return nodes;
    xmlXPathContextPtr x = xmlXPathNewContext(doc_);
    if (!x) return nodes;
    xmlXPathRegisterNs(x, BAD_CAST "svg", BAD_CAST kSvgNamespace);
    xmlXPathRegisterNs(x, BAD_CAST "xlink", BAD_CAST kXlinkNamespace);
    xmlXPathRegisterNs(x, BAD_CAST "inkscape", BAD_CAST kInkscapeNamespace);
    // Relative paths such as .//svg:rect start at this node; a path beginning with // still
    // searches the whole document.
    if (context) x->node = context;
    xmlXPathObjectPtr found = xmlXPathEvalExpression(BAD_CAST xpath.c_str(), x);
    // A faulty expression, or one that yields a number or string, has no node set and returns an
    // empty list, just like no match.
    if (found && found->nodesetval) {
        for (int i = 0; i < found->nodesetval->nodeNr; ++i) nodes.push_back(found->nodesetval->nodeTab[i]);
    }
    xmlXPathFreeObject(found);
    xmlXPathFreeContext(x);
    return nodes;
}

// Without a namespace, only an unprefixed attribute matches, so "label" does not find
// inkscape:label.
std::string attributeOf(xmlNodePtr node, const char* name, const char* ns) {
    xmlChar* value = ns ? xmlGetNsProp(node, BAD_CAST name, BAD_CAST ns) : xmlGetNoNsProp(node, BAD_CAST name);
    if (!value) return {};
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

std::string textOf(xmlNodePtr node) {
    xmlChar* value = xmlNodeGetContent(node);
    if (!value) return {};
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

std::vector<std::string> layerLabels(const XmlDocument& svg) {
    std::vector<std::string> labels;
    for (xmlNodePtr g : svg.select("//svg:g[@inkscape:groupmode='layer']"))
        labels.push_back(attributeOf(g, "label", kInkscapeNamespace));
    return labels;
}

}  // namespace cmxtest
