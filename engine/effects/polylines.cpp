#include "engine/effects/polylines.hpp"

namespace tindrel_effects::stylize {

std::vector<std::vector<tindrel_geom::Point>> flatten_to_polylines(const tindrel_geom::CurvePath& path, double tolerance) {
  // Elements before the first move-to draw nothing.
  auto first = path.begin();
  while (first != path.end() && first->kind != tindrel_geom::ElemKind::MoveTo) ++first;
  std::vector<std::vector<tindrel_geom::Point>> out;
  if (first == path.end()) return out;
  const tindrel_geom::CurvePath drawn(first, path.end());
  for (auto& pl : tindrel_geom::flatten(drawn, tolerance)) {
    std::vector<tindrel_geom::Point> pts = std::move(pl.points);
    if (pl.closed && !pts.empty()) pts.push_back(pts.front());
    out.push_back(std::move(pts));
  }
  return out;
}

}  // namespace tindrel_effects::stylize
