#include "engine/effects/polylines.hpp"

namespace tindrel_effects {

std::vector<std::vector<tindrel_geom::Point>> flatten_to_polylines(const tindrel_geom::CurvePath& path, double tolerance) {
  using tindrel_geom::CurveElement;
  using tindrel_geom::ElemKind;
  std::vector<std::vector<tindrel_geom::Point>> out;
  tindrel_geom::Point start{}, cur{};
  for (const CurveElement& e : path) {
    switch (e.kind) {
      case ElemKind::MoveTo:
        start = cur = e.p[0];
        out.push_back({cur});
        break;
      case ElemKind::ClosePath:
        // The closing repeat is kept even where the path already returned to its start: callers
        // that walk edges see a zero-length one, which crosses nothing.
        if (!out.empty() && !out.back().empty()) out.back().push_back(out.back().front());
        cur = start;
        break;
      default: {
        const tindrel_geom::Point end = e.kind == ElemKind::LineTo ? e.p[0] : e.kind == ElemKind::QuadTo ? e.p[1] : e.p[2];
        // Before the first move-to there is no polyline to extend: the element draws nothing.
        if (!out.empty()) {
          if (e.kind == ElemKind::LineTo) {
            out.back().push_back(end);
          } else {
            const tindrel_geom::CurvePath one{CurveElement::move_to(cur), e};
            const auto chords = tindrel_geom::flatten(one, tolerance);
            if (!chords.empty())
              out.back().insert(out.back().end(), chords.front().points.begin() + 1, chords.front().points.end());
          }
        }
        cur = end;
        break;
      }
    }
  }
  return out;
}

}  // namespace tindrel_effects
