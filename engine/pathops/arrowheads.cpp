/*
 * Merges several outlines into one filled path. Each outline is closed, resolved under NonZero by
 * itself, and its contours are pooled into one path that is resolved again. The conversion gets an
 * empty set of source curves, and an outline that fails to resolve is left out of the pool.
 */
#include "engine/pathops/arrowheads.hpp"

namespace tindrel_pathops {

using tindrel_geom::CurveElement;
using tindrel_geom::CurvePath;
using tindrel_geom::ElemKind;

CurvePath close_open_sub_paths(const CurvePath& path) {
  CurvePath out;
  out.reserve(path.size() + 1);
  bool open = false;
  for (const auto& e : path) {
    if (e.kind == ElemKind::MoveTo) {
      // A new MoveTo ends the previous contour, so its close goes in before the MoveTo is copied.
      if (open) out.push_back(CurveElement::close_path());
      open = true;
    } else if (e.kind == ElemKind::ClosePath) {
      open = false;
    }
    out.push_back(e);
  }
  if (open) out.push_back(CurveElement::close_path());
  return out;
}

std::vector<CurvePath> closed_outline_paths(const std::vector<CurvePath>& paths) {
  std::vector<CurvePath> out;
  for (const auto& p : paths) {
    CurvePath c = close_open_sub_paths(p);
    if (!c.empty()) out.push_back(std::move(c));
  }
  return out;
}

boolean::PathData unite_outlines(const std::vector<CurvePath>& input) {
  const auto paths = closed_outline_paths(input);
  const boolean::SourceCurves empty;
  if (paths.empty()) return {};
  if (paths.size() == 1) {
    auto c = boolean::resolve_path(paths[0], boolean::FillRule::NonZero);
    return c ? boolean::contours_to_path_data(*c, empty) : boolean::PathData{};
  }
  CurvePath combined;
  for (const auto& p : paths) {
    // Pooled unresolved, outlines of opposite direction could sum +1 and -1 to 0 where they
    // overlap, a hole under NonZero.
    auto c = boolean::resolve_path(p, boolean::FillRule::NonZero);
    if (!c) continue;
    for (const auto& k : *c) combined.insert(combined.end(), k.path.begin(), k.path.end());
  }
  if (combined.empty()) return {};
  auto c = boolean::resolve_path(combined, boolean::FillRule::NonZero);
  return c ? boolean::contours_to_path_data(*c, empty) : boolean::PathData{};
}

}  // namespace tindrel_pathops
