/*
 * Checks how a placed document gets from a frame and some bytes to nodes that can be drawn. The
 * tests cover the fit of content bounds into the frame, the two stores and their eviction rules,
 * the content built from a preview image, and its embedding into a document. Preview content is
 * left where lookup_content finds it from the placed record, with no registry passed in, so tests
 * that build previews use keys of their own.
 */
#include "engine/doc/placed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "common/image.hpp"
#include "engine/doc/placed_embed.hpp"

namespace {

using namespace tindrel_doc::placed_document;
using tindrel_doc::Bytes;
using tindrel_doc::Document;
using tindrel_doc::EmbeddedImage;
using tindrel_doc::node::Node;
namespace node = tindrel_doc::node;
namespace kind = tindrel_doc::node::kind;

// Sets just what the registry tests need; the default kind makes lookups with kPreview match.
SharedContent content(std::string key, tindrel_doc::SharedBytes source, std::uint8_t k = kPreview) {
  auto c = std::make_shared<PlacedContent>();
  c->key = std::move(key);
  c->kind = k;
  c->source = std::move(source);
  return c;
}
SharedContent content(std::string key, std::size_t bytes) { return content(std::move(key), std::make_shared<const Bytes>(bytes)); }

Bytes png(std::uint32_t w, std::uint32_t h) {
  tl::image::Pixels px;
  px.width = w;
  px.height = h;
  px.layout = tl::image::Layout::Rgba8;
  // Four bytes a pixel; widening w to size_t first keeps the product out of 32-bit arithmetic.
  px.data.assign(std::size_t{w} * h * 4, 200);
  return *tl::image::encode_png(px);
}

TEST(FitTransform, StretchesBoundsIntoTheFrame) {
  PlacedDocument r;
  r.width = 200;
  r.height = 100;
  r.xf = {1, 0, 0, 1, 5, 5};
  // Bounds of 100 x 50 go into a 200 x 100 frame, so both scales are 2. Moving the corner (10, 20)
  // to the frame's origin gives -20 and -40, and the frame's own shift of 5 then makes -15 and
  // -35.
  EXPECT_EQ(fit_transform(r, {10, 20, 110, 70}), (tindrel_geom::Affine{2, 0, 0, 2, -15, -35}));
  r.width = 0;
  EXPECT_FALSE(fit_transform(r, {10, 20, 110, 70}));
  r.width = 200;
  EXPECT_FALSE(fit_transform(r, {10, 20, 10, 70}));
  EXPECT_FALSE(fit_transform(r, {NAN, 20, 110, 70}));
}

TEST(Registry, EvictsLeastRecentPastBothLimits) {
  Registry reg;
  // One buffer shared by every entry: the sizes add up to 1 GiB without holding it.
  const auto big = std::make_shared<const Bytes>((1ull << 30) / 64);
  const auto bigger = std::make_shared<const Bytes>((1ull << 30) / 16);
  for (int i = 0; i < 64; ++i) reg.insert(content("k" + std::to_string(i), big));
  EXPECT_EQ(reg.size(), 64u);
  EXPECT_TRUE(reg.lookup("k0", kPreview));  // k0 is now recent; k1 the least recent
  // The 65th entry brings the sum to 1 GiB and one byte, past both limits, so one entry has to go.
  reg.insert(content("new", 1));
  EXPECT_EQ(reg.size(), 64u);
  EXPECT_FALSE(reg.contains("k1", kPreview));
  EXPECT_TRUE(reg.contains("k0", kPreview));
  Registry small;
  for (int i = 0; i < 70; ++i) small.insert(content("s" + std::to_string(i), 10));
  EXPECT_EQ(small.size(), 70u);  // many entries, but the sum stays under the limit
  Registry few;
  for (int i = 0; i < 63; ++i) few.insert(content("f" + std::to_string(i), bigger));
  // 63 entries of 64 MiB and this one of 16 MiB come to 4048 MiB, far over the size limit, yet
  // nothing goes because 64 entries are still within the count.
  few.insert(content("last", big));
  EXPECT_EQ(few.size(), 64u);
}

TEST(Registry, ExpectedSourceIsByIdentity) {
  Registry reg;
  auto c = content("a", 3);
  reg.insert(c);
  const auto same = c->source;
  // Same contents as the stored source but another buffer: a comparison by value would let the
  // second lookup through.
  const auto other = std::make_shared<const Bytes>(3);
  EXPECT_TRUE(reg.lookup("a", kPreview, &same));
  EXPECT_FALSE(reg.lookup("a", kPreview, &other));
  EXPECT_FALSE(reg.lookup("a", kImported));
}

TEST(LoadedFileCache, NewestAlwaysStays) {
  LoadedFileCache cache(512);  // the rule at a small scale: an old entry past the limit goes
  // 600 is already over 512, but an entry is not dropped while it is the newest. One more byte
  // makes 601, and then the older entry goes.
  cache.append("old", std::make_shared<const Bytes>(600));
  cache.append("new", std::make_shared<const Bytes>(1));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.find("new"));
  EXPECT_FALSE(cache.find("old"));
  LoadedFileCache alone(512);
  alone.append("huge", std::make_shared<const Bytes>(600));
  EXPECT_TRUE(alone.find("huge"));
}

TEST(PlacedBytes, LinkedFilesAreNeverReadFromTheirPath) {
  // A real file at the path the document names: with no loader, nothing reads it.
  const std::string path = ::testing::TempDir() + "placed_link_target.pdf";
  { std::ofstream(path) << "%PDF-1.4 secret"; }
  PlacedDocument r;
  r.key = "linked.pdf";
  EmbeddedImage img;
  img.data = std::make_shared<const Bytes>(png(4, 2));
  img.preview = img.data;  // the document holds only the preview of a linked file
  EXPECT_EQ(cached_bytes(r, img), nullptr);
  EXPECT_EQ(prepare(r, img), nullptr);
  EmbeddedImage own;
  own.data = std::make_shared<const Bytes>(Bytes{1, 2, 3});
  own.preview = std::make_shared<const Bytes>(png(1, 1));
  // Data that differs from the preview counts as the document's own and comes back as the very
  // same buffer.
  EXPECT_EQ(cached_bytes(r, own), own.data);
  std::remove(path.c_str());
}

TEST(PreviewContent, FillsTheFrameAndExpands) {
  PlacedDocument r;
  r.key = "preview-test.pdf";
  r.width = 100;
  r.height = 50;
  const auto preview = std::make_shared<const Bytes>(png(400, 200));
  const auto c = preview_content(r, preview);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, kPreview);
  EXPECT_EQ(c->bounds, (tindrel_geom::Rect{0, 0, 100, 50}));
  ASSERT_EQ(c->document->images.size(), 1u);
  EXPECT_EQ(c->document->images.begin()->second.media_type, "image/png");
  EXPECT_EQ(c->document->images.begin()->second.data, preview);
  const auto& img = std::get<kind::Image>(std::get<kind::Group>(c->root->kind).children.at(0)->kind);
  // 100 / 400 and 50 / 200 both give 0.25, which takes the picture's pixels to frame units.
  EXPECT_EQ(img.image->xf, (tindrel_geom::Affine{0.25, 0, 0, 0.25, 0, 0}));
  EXPECT_EQ(lookup_content(r), c);
  Node placed = Node::make(77, kind::Placed{tindrel_doc::Box<PlacedDocument>(r)});
  const auto out = expand_placed(r, placed);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].id, 77u);
  // A zero width leaves no fit transform, so there is nothing to draw even though a preview was
  // registered for this key.
  r.width = 0;
  EXPECT_TRUE(expand_placed(r, placed).empty());
  PlacedDocument none;
  none.key = "nothing-registered";
  // These bytes are too short to give a picture size, and without one no preview content is made.
  EXPECT_FALSE(preview_content(none, std::make_shared<const Bytes>(Bytes{0xFF, 0xD8, 0})));
}

TEST(PreviewContent, JpegPreviewKeepsItsMediaType) {
  // A 400 x 200 JPEG's header: start, a one-component frame, a scan header, the end.
  const Bytes jpeg{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0xC8, 0x01, 0x90, 0x01, 0x01, 0x11, 0x00,
                   0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0xFF, 0xD9};
  ASSERT_EQ(image_dimensions(jpeg), (std::pair<std::uint32_t, std::uint32_t>{400, 200}));
  PlacedDocument r;
  r.key = "preview-jpeg.pdf";
  r.width = 100;
  r.height = 50;
  const auto preview = std::make_shared<const Bytes>(jpeg);
  const auto c = preview_content(r, preview);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->document->images.begin()->second.media_type, "image/jpeg");
  EXPECT_EQ(c->document->images.begin()->second.data, preview);  // shared, not copied
  EXPECT_EQ(c->bounds, (tindrel_geom::Rect{0, 0, 100, 50}));
  const auto& img = *std::get<kind::Image>(std::get<kind::Group>(c->root->kind).children.at(0)->kind).image;
  EXPECT_EQ(img.xf, (tindrel_geom::Affine{0.25, 0, 0, 0.25, 0, 0}));
  // Bounds and frame have the same size and r keeps its default xf, so nothing is left to move or
  // scale.
  EXPECT_EQ(fit_transform(r, c->bounds), tindrel_geom::Affine::identity());
}

TEST(PreviewContent, ZeroWidthFrameAndPlacement) {
  PlacedDocument r;
  r.key = "preview-zero-width.pdf";
  r.width = 0;
  r.height = 50;
  const auto c = preview_content(r, std::make_shared<const Bytes>(png(40, 20)));
  ASSERT_TRUE(c);
  // The preview document is at least a point wide; the content keeps the frame's own size.
  ASSERT_EQ(c->document->artboards.size(), 1u);
  EXPECT_EQ(c->document->artboards[0].width, 1.0);
  EXPECT_EQ(c->document->artboards[0].height, 50.0);
  EXPECT_TRUE(c->document->layers.empty());
  EXPECT_TRUE(c->document->swatches->empty());
  EXPECT_EQ(c->document->graphic_styles->size(), 4u);
  EXPECT_EQ(c->bounds, (tindrel_geom::Rect{0, 0, 0, 50}));
  const auto& img = *std::get<kind::Image>(std::get<kind::Group>(c->root->kind).children.at(0)->kind).image;
  EXPECT_EQ(img.key, "preview");
  EXPECT_EQ(img.placement, (node::PlacementOptions{tindrel_doc::Preserve::bounds, tindrel_doc::Align::center, false}));
  // The width raised to 1 is for the artboard alone; bounds keep 0, so there is no fit and the
  // expansion below is empty.
  EXPECT_FALSE(fit_transform(r, c->bounds));
  EXPECT_TRUE(expand_placed(r, Node::make(3, kind::Placed{tindrel_doc::Box<PlacedDocument>(r)})).empty());
  // A size that is not a number is raised to a point too.
  r.key = "preview-nan-size.pdf";
  r.width = NAN;
  r.height = NAN;
  const auto n = preview_content(r, std::make_shared<const Bytes>(png(40, 20)));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->document->artboards[0].width, 1.0);
  EXPECT_EQ(n->document->artboards[0].height, 1.0);
}

TEST(Embedding, WithoutPlacedNodesReturnsTheSameDocument) {
  auto doc = std::make_shared<const Document>(Document::make(100, 100));
  // Shared pointers compare by address: no copy is made when there is nothing to embed.
  EXPECT_EQ(embed_placed_documents(doc), doc);
}

TEST(Embedding, MergesPreviewLibrariesOnce) {
  Document d = Document::make(100, 100);
  PlacedDocument r;
  r.key = "embed-a.pdf";
  r.width = 10;
  r.height = 10;
  EmbeddedImage img;
  img.data = std::make_shared<const Bytes>(png(2, 2));
  img.preview = img.data;
  d.images.insert_or_assign(r.key, img);
  auto placed = node::NodeRef::make(Node::make(5, kind::Placed{tindrel_doc::Box<PlacedDocument>(r)}));
  node::Node layer = Node::layer(1, "L", node::LayerColor::preset(0));
  // One node listed twice, so its preview could be merged twice.
  std::get<kind::Layer>(layer.kind).children = {placed, placed};
  d.layers = {node::NodeRef::make(std::move(layer))};
  auto doc = std::make_shared<const Document>(std::move(d));
  const auto out = embed_placed_documents(doc);
  ASSERT_NE(out, doc);
  int merged = 0;
  // The merged key joins the placed key and the image's key in the preview document, which is
  // "preview".
  for (const auto& [k, v] : out->images) merged += k == "placed:embed-a.pdf/preview";
  EXPECT_EQ(merged, 1);
  EXPECT_TRUE(lookup_content(r));
}

}  // namespace
