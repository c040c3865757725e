#include "engine/text/fontdb/metrics.hpp"

#include <gtest/gtest.h>

#include "engine/text/fontdb/face_info.hpp"
#include "engine/text/fontdb/glyphs.hpp"
#include "fixtures.hpp"

namespace tindrel_text::fontdb {
namespace {

FaceRef make_face(const fixtures::Bytes& bytes) {
  FaceInfo info = read_face_records(sfnt::Bytes(bytes)).at(0);
  return *Face::make(FontData::shared(bytes), 0, info, std::nullopt);
}

// DejaVu glyphs for A and B with vertical metrics: every glyph advances `advance` down with a top
// side bearing of 200; a VORG with a default origin when `vorg` is given.
fixtures::Bytes vertical_font(std::uint16_t advance, std::optional<std::int16_t> vorg) {
  auto tables = fixtures::split_sfnt(fixtures::subset(fixtures::kDejaVu, "AB"));
  const std::uint32_t n = 64;
  fixtures::Bytes vhea(36, 0), vmtx;
  fixtures::set16(vhea, 34, n);
  for (std::uint32_t g = 0; g < n; ++g) fixtures::put16(vmtx, advance), fixtures::put16(vmtx, 200);
  tables[fixtures::tag("vhea")] = vhea;
  tables[fixtures::tag("vmtx")] = vmtx;
  if (vorg) {
    fixtures::Bytes v;
    fixtures::put16(v, 1), fixtures::put16(v, 0), fixtures::put16(v, std::uint16_t(*vorg)), fixtures::put16(v, 0);
    tables[fixtures::tag("VORG")] = v;
  }
  return fixtures::build_sfnt(tables);
}

TEST(IdeoMetrics, FaceWithoutVerticalTablesOrCjkGlyphsGivesTheDefaults) {
  FaceRef f = make_face(fixtures::subset(fixtures::kDejaVu, "AB"));
  EXPECT_FALSE(vertical_glyph_metrics(*f, glyph_for_char(*f, 'A')));
  EXPECT_DOUBLE_EQ(f->ideo_centre(), 0.38);
  EXPECT_EQ(f->icf_insets(), (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_FALSE(base_icf_insets(*f));
  EXPECT_FALSE(glyph_icf_insets(*f));
}

TEST(IdeoMetrics, VerticalMetricsFromVmtxAndVorg) {
  FaceRef f = make_face(vertical_font(2048, std::nullopt));
  std::uint32_t a = glyph_for_char(*f, 'A');
  ASSERT_NE(a, 0u);
  hb_glyph_extents_t e{};
  ASSERT_TRUE(hb_font_get_glyph_extents(f->shaper_instance(), a, &e));
  auto m = vertical_glyph_metrics(*f, a);
  ASSERT_TRUE(m);
  EXPECT_DOUBLE_EQ(m->first, 2048);
  EXPECT_DOUBLE_EQ(m->second, 200 + e.y_bearing);  // side bearing plus the top of the box

  FaceRef g = make_face(vertical_font(2048, 1800));
  auto mv = vertical_glyph_metrics(*g, glyph_for_char(*g, 'A'));
  ASSERT_TRUE(mv);
  EXPECT_DOUBLE_EQ(mv->second, 1800);  // the VORG default wins

  FaceRef tiny = make_face(vertical_font(100, std::nullopt));  // below a tenth of an em
  EXPECT_FALSE(vertical_glyph_metrics(*tiny, glyph_for_char(*tiny, 'A')));
  FaceRef tall = make_face(vertical_font(4 * 2048, std::nullopt));  // exactly four em
  EXPECT_FALSE(vertical_glyph_metrics(*tall, glyph_for_char(*tall, 'A')));
}

// DejaVu's space and A with a format 12 character map that gives U+3042 the A and U+56FD the
// space, which has no outline.
TEST(IdeoMetrics, GlyphInsetsLeaveOutGlyphsWithoutAnOutline) {
  fixtures::Bytes plain = fixtures::subset(fixtures::kDejaVu, " A");
  FaceRef p = make_face(plain);
  const std::uint32_t space = glyph_for_char(*p, ' '), a = glyph_for_char(*p, 'A');
  ASSERT_NE(space, 0u);
  ASSERT_NE(a, 0u);
  auto tables = fixtures::split_sfnt(plain);
  fixtures::Bytes cmap;
  fixtures::put16(cmap, 0), fixtures::put16(cmap, 1);
  fixtures::put16(cmap, 3), fixtures::put16(cmap, 10), fixtures::put32(cmap, 12);
  fixtures::put16(cmap, 12), fixtures::put16(cmap, 0), fixtures::put32(cmap, 16 + 2 * 12);
  fixtures::put32(cmap, 0), fixtures::put32(cmap, 2);
  for (auto [c, g] : {std::pair{0x3042u, a}, std::pair{0x56FDu, space}})
    fixtures::put32(cmap, c), fixtures::put32(cmap, c), fixtures::put32(cmap, g);
  tables[fixtures::tag("cmap")] = cmap;
  FaceRef f = make_face(fixtures::build_sfnt(tables));
  ASSERT_EQ(glyph_for_char(*f, 0x56FD), space);
  auto boxes = sample_glyph_boxes(*f, 1.0, {0x56FD, 0x3042});
  ASSERT_EQ(boxes.size(), 1u);  // the space is left out, A's box stays
  auto insets = glyph_icf_insets(*f);
  ASSERT_TRUE(insets);
  EXPECT_DOUBLE_EQ((*insets)[3], boxes[0].x_min / 2048.0);
}

}  // namespace
}  // namespace tindrel_text::fontdb
