/*
 * Runs whole files through the public importers, from container bytes to finished document. Native
 * files go to import_ai, while EPS files go either to import_from_eps with a page already made or
 * to import_eps, which does both parts. The tests show when layers replace the page's drawing,
 * when the page stays with a warning, and when both readings fail and their errors are joined.
 */
#include <gtest/gtest.h>

#include "engine/eps/import/ai/ai.hpp"
#include "engine/eps/import/import.hpp"
#include "tests/engine/eps/ai_builders.hpp"

namespace {

using namespace tindrel_eps::import;
using namespace ai_test;
namespace kind = tindrel_doc::node::kind;

// Wraps art operators in the smallest layer the reader accepts; empty art gives a layer without
// children.
std::string in_layer(std::string_view art) { return "%AI5_BeginLayer\n1 1 1 1 0 0 0 0 0 0 Lb\n" + std::string(art) + "\nLB\n"; }

const tindrel_doc::node::Children& layer_children(const tindrel_doc::Document& d) {
  return *tindrel_doc::node::children_of(d.layers.at(0)->kind);
}

TEST(IllustratorFiles, NativeFilesReadThroughTheirContainer) {
  const std::string body = in_layer("0 0 m 100 0 l 100 100 l f");
  auto z = ai::import_ai(join({bytes_of("%!PS-Adobe-3.0\n%AI24_ZStandard_Data"), zstd(body)}));
  ASSERT_TRUE(z) << z.error();
  ASSERT_EQ(z->document.layers.size(), 1u);
  EXPECT_EQ(layer_children(z->document).size(), 1u);
  // With no art and no box in the file, the document still gets one artboard, of 612 x 792.
  auto empty = ai::import_ai(join({bytes_of("%!PS-Adobe-3.0\n%AI12_CompressedData"), zlib(in_layer(""))}));
  ASSERT_TRUE(empty) << empty.error();
  const auto& ab = empty->document.artboards.at(0);
  EXPECT_EQ(ab.name, "Artboard 1");
  EXPECT_EQ((std::array<double, 4>{ab.x, ab.y, ab.width, ab.height}), (std::array<double, 4>{0, 0, 612, 792}));
  EXPECT_EQ(ai::import_ai(bytes_of("")).error(), "it has no layers");
  // A single unknown operator refuses the whole file instead of dropping the art it belongs to.
  EXPECT_EQ(ai::import_ai(bytes_of(in_layer("1 Xz"))).error(),
            "it has operators Tindrel doesn't know (Xz), which Tindrel doesn't read from it yet");
}

TEST(IllustratorFiles, StoriesReplaceTheirPlaceholders) {
  const std::string story = point_story("Hello there", 0, "", line_at(0, 0));
  // The box has no size and lies at (306, 396), the centre of a 612 x 792 page. The indexes in the
  // placeholder, story 0 and frame 0, must match the text document appended after the layer.
  const std::string body = "%AI3_TemplateBox: 306 396 306 396\n" +
                           in_layer("/AI11Text : 0 /StoryIndex , 0 /FrameIndex , ; /ArtDictionary : (Greeting) /AIArtName , ;") +
                           text_block(text_document({story}, {point_frame("1 0 0 1 8191.5 8191.5")}));
  auto r = ai::import_ai(bytes_of(body));
  ASSERT_TRUE(r) << r.error();
  const auto& kids = layer_children(r->document);
  ASSERT_EQ(kids.size(), 1u);
  const auto* t = std::get_if<kind::Type>(&kids[0]->kind);
  ASSERT_TRUE(t);
  EXPECT_EQ(tindrel_doc::text::runs_plain_text(*t->text), "Hello there");
  // Without a page the made mark is cleared again.
  EXPECT_EQ(kids[0]->name, "Greeting");
  EXPECT_TRUE(r->warnings.empty()) << r->warnings[0];
}

TEST(IllustratorFiles, EpsPrivateDataTakesThePagesPlace) {
  // The box in the packed body is the same 200 x 100 as the page, which lets the layers pass the
  // page check.
  const std::string body = "%%BoundingBox: 0 0 200 100\n" + in_layer("");
  std::string lines;
  const std::string a85 = ascii85(text_of(zlib(body)), 60);
  for (std::size_t p = 0; p < a85.size();) {
    // The closing "~>" comes after the last newline, so the final piece has no line end and needs
    // the npos case.
    std::size_t e = a85.find('\n', p);
    if (e == std::string::npos) e = a85.size();
    lines += "%" + a85.substr(p, e - p) + "\n";
    p = e + 1;
  }
  // The EPS draws a stroke while its layer is empty, so an empty result proves that the layers
  // were used and not the drawing.
  const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 200 100\n%%EndComments\n"
                          "0 0 moveto 1 0 rlineto stroke\n%AI9_PrivateDataBegin\n%AI9_DataStream\n" +
                          lines + "%AI9_PrivateDataEnd\n";
  // The existing warnings are carried over, and preview_only turns false once the layers are in.
  ImportedDocument page{tindrel_doc::Document::make(200, 100), {"y", "z"}, true};
  auto r = ai::import_from_eps(bytes_of(eps), page);
  EXPECT_FALSE(r.preview_only);
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"y", "z"}));
  EXPECT_EQ(r.document.layers.size(), 1u);
  EXPECT_TRUE(layer_children(r.document).empty());

  // Through the EPS importer the layers replace its drawing of the page.
  auto via = import_eps(bytes_of(eps));
  ASSERT_TRUE(via) << via.error();
  EXPECT_TRUE(layer_children(via->document).empty());

  // A page 300 wide doesn't match the 200 in the private data, so the layers are refused and the
  // page comes back with the reason.
  ImportedDocument other{tindrel_doc::Document::make(300, 100), {}, false};
  auto refused = ai::import_from_eps(bytes_of(eps), other);
  EXPECT_EQ(refused.warnings.back(),
            "the file's layers weren't read (its editing data is for a different page): it comes in as its page, in one layer");
}

TEST(IllustratorFiles, LayersInTheEpsBodyReadWhereItsPostScriptDoesNot) {
  // The unknown PostScript operator makes the drawing fail, which leaves the layers as the only
  // source.
  const std::string head = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n%%EndComments\nnosuchop\n";
  auto r = import_eps(bytes_of(head + in_layer("0 0 m 40 0 l 40 40 l f")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->preview_only);
  EXPECT_EQ(layer_children(r->document).size(), 1u);
  auto bad = import_eps(bytes_of(head + in_layer("1 Xz")));
  ASSERT_FALSE(bad);
  // The message starts with the PostScript error, so the test looks for the second half inside it.
  EXPECT_NE(bad.error().find("; its layers couldn't be read either (it has operators Tindrel doesn't know (Xz)"),
            std::string::npos)
      << bad.error();
}

}  // namespace
