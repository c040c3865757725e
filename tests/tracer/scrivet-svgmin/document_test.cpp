/*
 * Runs the document pass on small SVG strings and compares the whole result, so an unwanted edit
 * anywhere fails the test. Each source is read into a tree, rewrite_document turns the tree into
 * text edits, and apply_edits carries them out on the same source. Many cases expect the input
 * back, because the shorter form would change the rendering or break the XML.
 */
#include <gtest/gtest.h>

#include <string>

#include "tracer/scrivet-svgmin/document.hpp"
#include "tracer/scrivet-svgmin/driver.hpp"

namespace {

// The document pass alone, its edits applied to the source.
std::string pass(const std::string& src) {
  auto doc = scrivet_svgmin::xml::read(src);
  EXPECT_TRUE(doc) << doc.error();
  // EXPECT_TRUE records the failure but does not stop, and the ASSERT macros cannot be used in a
  // function that returns a value, so this return keeps the failed result from being dereferenced.
  if (!doc) return {};
  return scrivet_svgmin::driver::apply_edits(src, scrivet_svgmin::document::rewrite_document(src, *doc, {}));
}

TEST(DocumentPass, HoistsSharedAttributesOntoTheGroup) {
  EXPECT_EQ(pass("<svg><g><path fill=\"red\" d=\"M0 0\"/><path fill=\"red\" d=\"M1 1\"/></g></svg>"),
            "<svg><g fill=\"red\"><path d=\"M0 0\"/><path d=\"M1 1\"/></g></svg>");
  // One child, a child without the attribute, or differently written values: no hoisting (and the
  // bare group is unwrapped instead).
  EXPECT_EQ(pass("<svg><g><path fill=\"red\" d=\"M0 0\"/></g></svg>"), "<svg><path fill=\"red\" d=\"M0 0\"/></svg>");
  EXPECT_EQ(pass("<svg><g><path fill=\"red\"/><path d=\"M1 1\"/></g></svg>"),
            "<svg><path fill=\"red\"/><path d=\"M1 1\"/></svg>");
  // Hoisting compares the values as written, so red and #f00 do not match, although colour
  // shortening then makes both red.
  EXPECT_EQ(pass("<svg><g><path fill=\"red\"/><path fill=\"#f00\"/></g></svg>"),
            "<svg><path fill=\"red\"/><path fill=\"red\"/></svg>");
}

TEST(DocumentPass, GroupDeclaringANamespaceIsNotUnwrapped) {
  // Unwrapping this group would drop the declaration and leave the prefix of x:p unbound.
  const std::string src = "<svg><g xmlns:x=\"urn:x\"><x:p/></g></svg>";
  EXPECT_EQ(pass(src), src);
}

TEST(DocumentPass, ValuesWithReferencesAreNotWrittenBackRaw) {
  // The reader resolves "&amp;"; writing the value back elsewhere would leave a bare '&'.
  EXPECT_EQ(pass("<svg><g><p font-family=\"a&amp;bcdefgh\"/><p font-family=\"a&amp;bcdefgh\"/></g></svg>"),
            "<svg><p font-family=\"a&amp;bcdefgh\"/><p font-family=\"a&amp;bcdefgh\"/></svg>");
  EXPECT_EQ(pass("<svg><p style=\"font-family:a&amp;b\"/></svg>"), "<svg><p style=\"font-family:a&amp;b\"/></svg>");
}

TEST(DocumentPass, RemovesDefaultsUnlessAnAncestorDiffers) {
  // none is the default stroke, but without the attribute the path would inherit red from the
  // group.
  EXPECT_EQ(pass("<svg><g stroke=\"red\"><path stroke=\"none\"/></g></svg>"),
            "<svg><g stroke=\"red\"><path stroke=\"none\"/></g></svg>");
  EXPECT_EQ(pass("<svg><path d=\"M0 0\" stroke=\"none\"/></svg>"), "<svg><path d=\"M0 0\"/></svg>");
  // The comparison ignores surrounding spaces. The group loses its attribute too, yet a group that
  // only now becomes bare is not unwrapped in the same pass.
  EXPECT_EQ(pass("<svg><g fill-opacity=\"1\"><path fill-opacity=\" 1 \"/></g></svg>"), "<svg><g><path/></g></svg>");
}

TEST(DocumentPass, ConvertsStyles) {
  EXPECT_EQ(pass("<svg><path style=\"fill:red;stroke:blue\"/></svg>"), "<svg><path fill=\"red\" stroke=\"#00f\"/></svg>");
  // Conversion is all or nothing: one property that cannot be moved keeps the whole style.
  EXPECT_EQ(pass("<svg><path style=\"fill:red;filter:x\"/></svg>"), "<svg><path style=\"fill:red;filter:x\"/></svg>");
  // The style wins over the attribute here, and moving it out would give the element two fill
  // attributes.
  EXPECT_EQ(pass("<svg><path fill=\"red\" style=\"fill:blue\"/></svg>"),
            "<svg><path fill=\"red\" style=\"fill:blue\"/></svg>");
  // A style attribute outranks stylesheet rules but a presentation attribute does not, so a class
  // or a style element in the document blocks the conversion.
  EXPECT_EQ(pass("<svg><path class=\"k\" style=\"fill:red\"/></svg>"), "<svg><path class=\"k\" style=\"fill:red\"/></svg>");
  EXPECT_EQ(pass("<svg><style>p{}</style><path style=\"fill:red\"/></svg>"),
            "<svg><style>p{}</style><path style=\"fill:red\"/></svg>");
}

TEST(DocumentPass, AttributeRules) {
  // The id b stays although its reference comes before it, so references must be gathered from the
  // whole document before an id is dropped.
  EXPECT_EQ(pass("<svg><path id=\"a\"/><use href=\"#b\"/><path id=\"b\"/></svg>"),
            "<svg><path/><use href=\"#b\"/><path id=\"b\"/></svg>");
  // An empty class is removed, but an empty fill is left alone.
  EXPECT_EQ(pass("<svg><path class=\"\" fill=\"\"/></svg>"), "<svg><path fill=\"\"/></svg>");
  EXPECT_EQ(pass("<svg version=\"1.1\" width=\"100.0\"><polygon points=\"1.0,2.50 3,4\"/></svg>"),
            "<svg width=\"100\"><polygon points=\"1,2.5 3,4\"/></svg>");
  EXPECT_EQ(pass("<svg><rect fill='#FFFFFF'/></svg>"), "<svg><rect fill='#fff'/></svg>");
}

TEST(DocumentPass, RemovesCommentsMetadataAndBoilerplate) {
  EXPECT_EQ(pass("<?xml version=\"1.0\"?><svg><!-- c --><?pi x?><metadata><x id=\"q\"/></metadata>"
                 "<desc>Created with Tool</desc><desc>A map</desc><g/></svg>"),
            "<?xml version=\"1.0\"?><svg><desc>A map</desc><g/></svg>");
  // Generator notes are recognised regardless of case and leading spaces.
  EXPECT_EQ(pass("<svg><desc>  CREATED USING x</desc></svg>"), "<svg></svg>");
}

TEST(DocumentPass, TagHelpers) {
  const std::string src = "<svg><g a=\"x>y\">t</g></svg>";
  auto doc = scrivet_svgmin::xml::read(src);
  ASSERT_TRUE(doc);
  const auto tags = scrivet_svgmin::document::element_tags(src, doc->node(doc->node(1).children[0]));
  ASSERT_TRUE(tags);
  // The offsets are half-open, and the > inside the quoted value must not end the tag.
  EXPECT_EQ(src.substr(tags->start_tag.first, tags->start_tag.second - tags->start_tag.first), "<g a=\"x>y\">");
  EXPECT_EQ(src.substr(tags->end_tag.first, tags->end_tag.second - tags->end_tag.first), "</g>");
  // The walk goes backwards from the offset: from 3 over two spaces to 1.
  EXPECT_EQ(scrivet_svgmin::document::extend_over_whitespace("a  b", 3), 1u);
  // White space that reaches back to the start of the text is not taken, so the offset stays at 2.
  EXPECT_EQ(scrivet_svgmin::document::extend_over_whitespace("  b", 2), 2u);
  // The two bytes of U+00A0 count as white space here, unlike inside tags in compact_markup.
  EXPECT_EQ(scrivet_svgmin::document::extend_over_whitespace("a\xC2\xA0" "b", 3), 1u);
}

}  // namespace
