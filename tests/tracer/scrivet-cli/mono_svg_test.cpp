/*
 * Checks that monochrome_svg gives the note and the document that follow from marking the right
 * faces black. The test labels a small raster, builds its planar map, turns the edges into
 * straight paths and passes them all in one input. That input holds the map by pointer, so the map
 * must outlive it. The expected document comes from write_mono_document with hand-written marks,
 * so the marks are tested here and not the writer's own text.
 */
#include <gtest/gtest.h>

#include "tracer/scrivet-cli/mono.hpp"
#include "tracer/scrivet-cli/pipeline_helpers.hpp"

namespace scrivet_cli::mono {
namespace {

namespace planar = scrivet_trace::planar;

TEST(MonochromeSvg, MarksBecomeTheDocumentAndTheNote) {
  // A white page holding a red square that holds a white counter.
  std::vector<std::uint16_t> labels(8 * 8, 0);
  // Label 2 covers columns and rows 3 and 4 inside a square over 1 to 6.
  for (std::uint64_t y = 1; y < 7; ++y)
    for (std::uint64_t x = 1; x < 7; ++x) labels[y * 8 + x] = (x >= 3 && x < 5 && y >= 3 && y < 5) ? 2 : 1;
  const auto map = planar::build_map(labels, 8, 8, 3);
  MonoInput in;
  in.map = &map;
  in.face_rings = pipeline::path_rings(planar::face_rings(map));
  for (const auto& e : map.edges) {
    TracedPath p{e.points.front(), {}, e.closed};
    for (std::size_t k = 1; k < e.points.size(); ++k) p.segments.push_back(pathdata::Line{e.points[k]});
    if (e.closed) p.segments.push_back(pathdata::Line{e.points.front()});
    in.edge_paths.push_back(std::move(p));
  }
  in.labels = labels;
  in.palette = {Rgb{1, 1, 1}, Rgb{1, 0, 0}};
  // Faces 0 and 2 share the white entry.
  in.palette_index = {0, 1, 0};
  for (const bool no_background : {false, true}) {
    const MonoTrace t = monochrome_svg(in, {}, no_background);
    EXPECT_EQ(t.note, "monochrome    ground #ffffff; 1 of 3 faces painted black");
    EXPECT_EQ(t.svg, write_mono_document(map, {0, 1, 0}, in.edge_paths, {}, no_background, 8, 8));
  }
  // Without a map nothing is painted and the document is empty.
  const MonoTrace none = monochrome_svg(MonoInput{}, {}, true);
  EXPECT_EQ(none.note, "monochrome    ground transparent; 0 of 0 faces painted black");
  EXPECT_EQ(none.svg,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-0.5 -0.5 0 0\" width=\"0\" height=\"0\"></svg>");
}

}  // namespace
}  // namespace scrivet_cli::mono
