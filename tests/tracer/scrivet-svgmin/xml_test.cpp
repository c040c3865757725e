/*
 * Checks the XML reader's tree, its byte ranges into the source text and its refusal of malformed
 * input. Nodes refer to their parent and children by index into the document, and ranges run from
 * the first byte to one past the last. Expat serves as a second opinion: both parsers read the
 * same text, and their element names and attribute values are flattened into lists that must
 * match.
 */
#include <expat.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tracer/scrivet-svgmin/xml.hpp"

namespace {

using scrivet_svgmin::xml::Document;
using scrivet_svgmin::xml::NodeKind;
using scrivet_svgmin::xml::read;

TEST(XmlReader, KeepsByteRangesOfNodesAndAttributes) {
  const std::string src =
      "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" a = 'x&amp;y'>"
      "<!-- c --><g><path d=\"M0 0\"/></g>t&lt;<![CDATA[<z>]]></svg>";
  auto doc = read(src);
  ASSERT_TRUE(doc) << doc.error();
  const auto& svg = doc->node(doc->root_element());
  EXPECT_EQ(src.substr(svg.start, svg.end - svg.start), src.substr(src.find("<svg")));
  ASSERT_EQ(svg.attributes.size(), 1u);  // the namespace declaration is not an attribute
  const auto& a = svg.attributes[0];
  // The range covers the attribute as written, with its spaces, quotes and entity, whereas value
  // is decoded.
  EXPECT_EQ(src.substr(a.start, a.end - a.start), "a = 'x&amp;y'");
  EXPECT_EQ(a.value, "x&y");
  EXPECT_EQ(svg.ns, "http://www.w3.org/2000/svg");
  std::vector<NodeKind> kinds;
  for (std::size_t c : svg.children) kinds.push_back(doc->node(c).kind);
  EXPECT_EQ(kinds, (std::vector<NodeKind>{NodeKind::Comment, NodeKind::Element, NodeKind::Text}));
  // Plain text, the decoded entity and the CDATA section join into a single text node.
  EXPECT_EQ(doc->node(svg.children[2]).text, "t<<z>");
  const auto& path = doc->node(doc->node(svg.children[1]).children[0]);
  EXPECT_EQ(path.local, "path");
  EXPECT_EQ(src.substr(path.start, path.end - path.start), "<path d=\"M0 0\"/>");
  EXPECT_EQ(path.parent, svg.children[1]);
}

TEST(XmlReader, RefusesBadDocuments) {
  // Less obvious among these: the prefix p is not declared, a raw < may not stand in an attribute
  // value, and character 0 is not allowed in XML even as a reference.
  const char* bad[] = {
      "<!DOCTYPE svg><svg/>", "<svg>", "<a></b>", "<a x='1' x='2'/>", "<a/><b/>", "text", "<a>&bogus;</a>",
      "<p:a/>", "<a x='<'/>", "<a>&#0;</a>", "",
  };
  for (const char* b : bad) EXPECT_FALSE(read(b)) << b;
  // The document is well formed, so the refusal must come from the document type itself, and the
  // message has to say so.
  auto r = read("<!DOCTYPE svg [<!ENTITY e 'x'>]><svg/>");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("document type"), std::string::npos) << r.error();
}

TEST(XmlReader, RefusesVeryDeepNesting) {
  std::string deep;
  // The tags balance, so depth is the one thing left to refuse.
  for (int i = 0; i < 1100; ++i) deep += "<g>";
  for (int i = 0; i < 1100; ++i) deep += "</g>";
  EXPECT_FALSE(read(deep));
}

// expat as an oracle: element names and attribute values in document order.
struct Collected {
  std::vector<std::string> items;
};
void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attrs) {
  auto* c = static_cast<Collected*>(data);
  c->items.push_back(std::string("<") + name);
  // Expat passes names and values alternately and ends the array with a null pointer.
  for (int i = 0; attrs[i] != nullptr; i += 2) {
    const std::string n = attrs[i];
    // This parser is created without namespace handling, so expat reports declarations as
    // attributes; the reader does not, and the lists would differ.
    if (n == "xmlns" || n.starts_with("xmlns:")) continue;
    c->items.push_back(n + "=" + attrs[i + 1]);
  }
}
void XMLCALL on_end(void*, const XML_Char*) {}

TEST(XmlReader, AgreesWithExpatOnNamesAndValues) {
  // The tab and the newline inside attribute values must come out as spaces, and the character
  // references as A and B.
  const char* docs[] = {
      "<svg xmlns='http://www.w3.org/2000/svg'><g fill=\"#F00\" t='a&#x41;&#66;\tc'><path d='M0\n0L1 1'/></g></svg>",
      "<?xml version='1.0' encoding='UTF-8'?><svg><text x=\"1\">caf\xC3\xA9 &gt;</text><?pi x?><desc/></svg>",
  };
  for (const char* d : docs) {
    Collected want;
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &want);
    XML_SetElementHandler(p, on_start, on_end);
    // The final 1 marks this as the last piece of input, so expat also reports an unfinished
    // document.
    ASSERT_EQ(XML_Parse(p, d, static_cast<int>(std::string(d).size()), 1), XML_STATUS_OK);
    XML_ParserFree(p);
    auto doc = read(d);
    ASSERT_TRUE(doc) << doc.error();
    Collected got;
    // The comparison relies on nodes being stored in the order of their start tags.
    for (const auto& n : doc->nodes()) {
      if (n.kind != NodeKind::Element) continue;
      got.items.push_back("<" + n.name);
      for (const auto& a : n.attributes) got.items.push_back(a.name + "=" + a.value);
    }
    EXPECT_EQ(got.items, want.items) << d;
  }
}

}  // namespace
