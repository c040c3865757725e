#include "engine/text/layout/outline.hpp"

#include <gtest/gtest.h>

#include "engine/geom/path.hpp"

namespace {

using namespace tindrel_doc::node;

TEST(TextOutliner, TypeNodeBecomesGlyphPathsInDocumentSpace) {
  auto db = tindrel_text::fontdb::FontDatabase::make();
  auto t = tindrel_doc::text::new_point_text(0, 0, "Ab c", {});
  t.xf = tindrel_geom::Affine::translate(100, 50);
  Node n = Node::make(5, kind::Type{tindrel_doc::Box<tindrel_doc::TextObject>(t)});
  const TextOutliner outliner = tindrel_text::layout::text_outliner(*db);
  std::vector<OutlineEntry> out;
  ASSERT_TRUE(collect_paths(n, &outliner, {}, out));
  ASSERT_EQ(out.size(), 3u);  // the space has no outline
  auto b = tindrel_geom::path::path_data_bounds(tindrel_geom::path::path_data_from_curve_path(out[0].path));
  ASSERT_TRUE(b);
  EXPECT_GE(b->x0, 100 - 1e-6);
  EXPECT_LT(b->y1, 50 + 1);   // the A stands on the baseline at y 50, y down
  EXPECT_GT(50 - b->y0, 6);   // and is several points tall at 12 pt
  // Other nodes are not the outliner's.
  EXPECT_FALSE(outliner(Node::make(1, kind::Group{})));
}

}  // namespace
