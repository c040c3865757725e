// A whole document: the root record, a nested fixture of every node kind read, dumped and read
// back to the same values, and the array and object forms of a node giving the same node.
#include "engine/doc/read_document.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "engine/doc/records_node.hpp"
#include "engine/doc/walk.hpp"

using namespace tindrel_doc;
namespace jr = tindrel_doc::json_read;

namespace {

std::string fixture(const char* name) {
  std::ifstream in(std::string(TL_DOC_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void collect_kinds(const Node& n, std::set<std::size_t>& kinds) {
  kinds.insert(n.kind.index());
  if (const auto* c = node::children_of(n.kind))
    for (const auto& k : *c) collect_kinds(*k, kinds);
}

}  // namespace

TEST(ReadDocument, EveryKindRoundTrips) {
  const std::string text = fixture("every_kind.json");
  auto first = document_from_text(text);
  ASSERT_TRUE(first) << first.error().message;
  std::set<std::size_t> kinds;
  for (const auto& l : first->layers) collect_kinds(*l, kinds);
  EXPECT_EQ(kinds.size(), 12u);

  const std::string written = tl::json::write(document_to_json(*first));
  auto second = document_from_text(written);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(tl::json::write(document_to_json(*second)), written);
  ASSERT_EQ(first->layers.size(), second->layers.size());
  for (std::size_t i = 0; i < first->layers.size(); ++i) EXPECT_EQ(*first->layers[i], *second->layers[i]);

  // Values the model used to lose on a read and save.
  const Document& d = *second;
  EXPECT_EQ(d.name, "Every kind");
  EXPECT_EQ(d.raster_resolution, 150.0);
  EXPECT_EQ(d.next_id, 25u);  // above the largest id of the layer tree
  ASSERT_EQ(d.images.size(), 1u);
  EXPECT_EQ(d.images.begin()->second.data->size(), 8u);
  const Node& group = *std::get<node::kind::Layer>(d.layers[0]->kind).children[0];
  EXPECT_EQ(group.knockout, node::KnockoutMode::on);
  const auto& kids = std::get<node::kind::Group>(group.kind).children;
  const auto& placed = *std::get<node::kind::Placed>(kids[16]->kind).doc;
  EXPECT_EQ(placed.link.page, 2u);
  EXPECT_EQ(placed.link.relative, "../art.pdf");
  EXPECT_TRUE(placed.bounding);
  EXPECT_EQ(placed.placement.preserve, Preserve::fileDimensions);
  const auto& env = std::get<node::kind::Envelope>(kids[10]->kind);
  EXPECT_FALSE(env.options.antiAlias);
  EXPECT_EQ(env.options.preserveShape, PreserveShape::transparency);
  const auto& warp = std::get<node::envelope_kind::Warp>(*std::get<node::kind::Envelope>(kids[11]->kind).deformation);
  EXPECT_EQ(warp.name, "Twisty");
  EXPECT_EQ(warp.style, 255);
  const auto& text_node = *std::get<node::kind::Type>(kids[6]->kind).text;
  EXPECT_EQ(text_node.para.justify, static_cast<std::uint8_t>(Justify::Auto));
  ASSERT_EQ(text_node.wrap.size(), 1u);
  EXPECT_EQ(text_node.wrap[0].offset, 4.0);
  const auto& extras = kids[6]->extras_or_default();
  ASSERT_TRUE(extras.graph);
  EXPECT_EQ((*extras.graph)->kind, GraphKind::pie);
  EXPECT_EQ((*extras.graph)->blanks.size(), 1u);
  ASSERT_TRUE(kids[9]->extras_or_default().shaper);
  EXPECT_EQ((*kids[9]->extras_or_default().shaper)->edges[0].sides[1], (std::vector<std::uint64_t>{1, 2}));
  const auto& gx = group.extras_or_default();
  ASSERT_TRUE(gx.attrs);
  EXPECT_EQ((*gx.attrs)->url, "https://example.com");
  ASSERT_TRUE(gx.slice);
  EXPECT_EQ((*gx.slice)->vAlign, CellVAlign::middle);
}

TEST(ReadDocument, ArrayAndObjectFormsGiveOneNode) {
  const std::string object =
      R"({"id":5,"name":"n","visible":false,"opacity":0.25,"knockout":"off","appearance":{"items":[]},)"
      R"("kind":{"type":"path","path":{"subpaths":[]}},"series_index":3,"bbox_angle":30})";
  const std::string array =
      R"([5,"n",false,false,0.25,"Normal",false,"off",false,[[]],null,null,null,null,3,null,)"
      R"({"type":"path","path":[[]]},null,null,null,30])";
  auto a = jr::parse_tree(object), b = jr::parse_tree(array);
  auto x = NodeReaders::boxed_from_value(*a), y = NodeReaders::boxed_from_value(*b);
  ASSERT_TRUE(x && y);
  EXPECT_EQ(**x, **y);
  auto z = NodeReaders::boxed_from_content(*b);
  ASSERT_TRUE(z);
  EXPECT_EQ(**x, **z);
  EXPECT_TRUE((*x)->extras);
  // A node without attachments carries no side record, and each gets its own empty appearance.
  auto plain = jr::parse_tree(R"([{"id":1,"kind":{"type":"group","children":[]}},{"id":2,"kind":{"type":"group","children":[]}}])");
  auto list = jr::read_tree<node::Children>(*plain);
  ASSERT_TRUE(list);
  EXPECT_FALSE((*list)[0]->extras);
  EXPECT_NE(&*(*list)[0]->appearance, &*(*list)[1]->appearance);
}

TEST(ReadDocument, RootRecord) {
  struct Row {
    std::string text, want;
  };
  const Row rows[] = {
      {"{}", "missing field `layers`"},
      {R"({"layers":[],"metadata":[]})", "invalid type: sequence, expected a map"},
      {R"({"layers":[],"images":[{"key":"a","media_type":"image/png","data":"@@"}]})",
       "invalid value: a string that is not base64 text, expected base64 text"},
      {R"({"layers":[],"artboards":[{"name":"A"}]})", "missing field `x`"},
      {R"({"layers":[{"id":1}]})", "missing field `kind`"},
      {"5", "invalid type: integer `5`, expected struct Document"},
      {R"({"name":1,"images":[{"key":"a"}],"layers":[]})", "invalid type: integer `1`, expected a string"},
      {R"({"images":[{"key":"a"}],"layers":[]})", "missing field `media_type`"},
      // Nodes are read as their text ends, but the first failure in reading order is reported.
      {R"({"layers":[{"id":1,"visible":5,"kind":{"type":"group","children":[{"id":2}]}}]})",
       "invalid type: integer `5`, expected a boolean"},
      {R"({"layers":[{"id":1,"kind":{"type":"group","children":[{"id":2}]}}]})", "missing field `kind`"},
      {R"({"layers":[7]})", "invalid type: integer `7`, expected struct NodeWire"},
      {R"({"layers":[{"id":1,"kind":{"type":"layer","color":{"Preset":0},"children":[[1]]}}],"name":5})",
       "invalid length 16, expected struct NodeWire with 22 elements"},
      {R"({"name":5,"layers":[{"id":1,"kind":{"type":"group","children":[[1]]}}]})", "invalid type: integer `5`, expected a string"},
      {"[]", "invalid length 2, expected struct Document with 12 elements"},
      // A key given twice in the file is refused, not kept silently.
      {R"({"layers":[],"name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"layers":[{"id":1,"id":2,"kind":{"type":"group","children":[]}}]})", "duplicate field `id`"},
      {R"({"layers":[{"id":1,"kind":{"type":"group","children":[],"attrs":{}},"attrs":{"note":"a","note":"b"}}]})",
       "duplicate field `note`"},
  };
  for (const Row& r : rows) {
    auto d = document_from_text(r.text);
    ASSERT_FALSE(d) << r.text;
    EXPECT_EQ(d.error().message, r.want) << r.text;
  }
  // A node list where the kind takes none is never read.
  EXPECT_TRUE(document_from_text(R"({"layers":[{"id":1,"kind":{"type":"path","path":{"subpaths":[]},"children":[5]}}]})"));
  auto d = document_from_text(R"({"layers":[],"cmyk":true})");
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->cmyk);
  EXPECT_EQ(d->name, "Untitled-1");
  EXPECT_TRUE(d->artboards.empty());
  EXPECT_EQ(d->graphic_styles->size(), 4u);
  EXPECT_TRUE(d->keep_lab);
}

// A document read as its text arrives (each node read as soon as its text ends) and the same text
// parsed whole and read from the value tree give the same document or the same first failure.
TEST(ReadDocument, StreamingReadAgreesWithValueTree) {
  const std::string g = R"({"type":"group","children":[]})";
  const std::string node17 = R"([7,null,true,false,1,"Normal",false,"OFF",false,{},)";
  const std::string docs[] = {
      // The node's own fields come before a failing child in reading order, and the reverse.
      R"({"layers":[{"id":"x","kind":{"type":"group","children":[5,{"id":-1}]}}]})",
      R"({"layers":[{"id":1,"kind":{"type":"group","children":[{"id":-1},5]}}]})",
      R"({"layers":[{"kind":{"type":"group","children":[{"id":-1}]}}]})",
      R"({"layers":[{"id":1,"opacity":"x","kind":{"type":"group","children":[{"id":2,"kind":)" + g +
          R"(,"graph":{"series":[1]}}]}}]})",
      R"({"layers":[{"id":1,"kind":{"type":"group","children":[{"id":2,"kind":)" + g +
          R"(,"graph":{"series":[1]}}]},"opacity":"x"}]})",
      // Children before the tag, a mask's art before and after a failing flag, a repeated art.
      R"({"layers":[{"id":1,"kind":{"children":[{"bad":1}],"type":"group"}}]})",
      R"({"layers":[{"id":1,"kind":)" + g + R"(,"mask":{"clip":5,"art":{"id":2}}}]})",
      R"({"layers":[{"id":1,"kind":)" + g + R"(,"mask":{"art":{"id":2},"clip":5}}]})",
      R"({"layers":[{"id":1,"kind":)" + g + R"(,"mask":{"art":{"id":2,"kind":)" + g + R"(},"art":{"id":3}}}]})",
      // Node-list keys where no node list is read: skipped, or held as free JSON.
      R"({"layers":[{"id":1,"kind":{"type":"path","path":{"subpaths":[]},"children":[{"id":-1}]}}]})",
      R"({"layers":[{"id":1,"kind":)" + g + R"(,"trace":{"children":[{"id":-5}],"kind":{"x":1},"mask":{"art":{}}}}]})",
      R"({"layers":[{"id":1,"kind":)" + g + R"(,"attrs":{"kind":{"children":[{}]}}}]})",
      // Envelope content and repeat source on either side of the kind's own union.
      R"({"layers":[{"id":1,"kind":{"type":"envelope","content":[{}],"kind":{"type":"warp","style":"arc"}}}]})",
      R"({"layers":[{"id":1,"kind":{"type":"envelope","kind":{"type":"warp","style":5},"content":[{}]}}]})",
      R"({"layers":[{"id":1,"kind":{"type":"repeat","source":[{"id":2,"kind":)" + g +
          R"(}],"kind":{"type":"mirror","angle":1,"center":[0,0]}}}]})",
      // Array-form nodes, masks and symbol art.
      R"({"layers":[)" + node17 + R"({"art":{"id":-1}},null,null,null,null,null,)" + g + "]]}",
      R"({"layers":[)" + node17 + R"([[2]],null,null,null,null,null,)" + g + "]]}",
      R"({"layers":[)" + node17 +
          R"({"art":[2,null,true,false,1,"Normal",false,"on",false,{},null,null,null,)"
          R"(null,null,null,)" +
          g + R"(]},{"t":1},[3],null,null,null,)" + g + "]]}",
      R"({"layers":[{"id":1,"kind":{"type":"group","children":[)" + node17 + R"(null,null,null,null,null,null,)" + g +
          R"(,null,null,null,0,null,1]]}}]})",
      R"({"layers":[{"id":1,"kind":)" + g + R"(}],"symbols":[["s",{"id":3,"kind":)" + g + R"(,"mask":{"art":[]}}]]})",
      R"({"layers":[{"id":1,"kind":{"type":"layer","color":[1,0,0],"children":[{"id":2,"kind":)" + g +
          R"(,"knockout":" on "}]}}]})",
  };
  for (const std::string& text : docs) {
    auto streamed = document_from_text(text);
    auto tree = jr::parse_tree(text);
    ASSERT_TRUE(tree) << text;
    auto whole = document_from_value(*tree);
    ASSERT_EQ(streamed.has_value(), whole.has_value()) << text;
    if (streamed)
      EXPECT_EQ(tl::json::write(document_to_json(*streamed)), tl::json::write(document_to_json(*whole))) << text;
    else
      EXPECT_EQ(streamed.error().message, whole.error().message) << text;
  }
}

// The image store is a map ordered by key: a file's list comes back in key order, and a key given
// twice keeps the later picture.
TEST(ReadDocument, ImagesKeptInKeyOrderOnePerKey) {
  auto d = document_from_text(R"({"layers":[],"images":[{"key":"img2","media_type":"image/png","data":"AA=="},)"
                              R"({"key":"img10","media_type":"image/png","data":"AQ=="},)"
                              R"({"key":"img2","media_type":"image/jpeg","data":"Ag=="}]})");
  ASSERT_TRUE(d) << d.error().message;
  ASSERT_EQ(d->images.size(), 2u);
  const EmbeddedImage* twice = d->find_image("img2");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->media_type, "image/jpeg");
  EXPECT_EQ(*twice->data, (Bytes{2}));
  const tl::json::Value saved = document_to_json(*d);
  const auto* images = saved.find("images");
  ASSERT_TRUE(images && images->as_array());
  std::vector<std::string> keys;
  for (const auto& i : *images->as_array()) keys.push_back(*i.find("key")->as_string());
  EXPECT_EQ(keys, (std::vector<std::string>{"img10", "img2"}));
}
