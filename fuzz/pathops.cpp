// The boolean combine and the pathfinder over arbitrary paths: every call returns, and every result
// holds only finite coordinates.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/pathops/boolean.hpp"
#include "engine/pathops/pathfinder.hpp"
#include "fuzz/input.hpp"

namespace {

namespace b = tindrel_pathops::boolean;
using tindrel_geom::CurveElement;
using tindrel_geom::Point;

// Coordinates on a coarse grid (so that edges meet, overlap and touch often), or any double.
Point point(tl_fuzz::Input& in, bool raw) {
  if (raw) return {in.f64(), in.f64()};
  return {static_cast<std::int8_t>(in.byte()) / 4.0, static_cast<std::int8_t>(in.byte()) / 4.0};
}

b::PathData path(tl_fuzz::Input& in, bool raw) {
  tindrel_geom::CurvePath c;
  const int n = in.byte() % 24;
  for (int i = 0; i < n; ++i) {
    switch (in.byte() % 5) {
      case 0: c.push_back(CurveElement::move_to(point(in, raw))); break;
      case 1: c.push_back(CurveElement::line_to(point(in, raw))); break;
      // Points read into named values first: the order of a call's arguments is the compiler's
      // choice, so the same input would be another path under gcc than under clang.
      case 2: {
        const Point c1 = point(in, raw), p = point(in, raw);
        c.push_back(CurveElement::quad_to(c1, p));
        break;
      }
      case 3: {
        const Point c1 = point(in, raw), c2 = point(in, raw), p = point(in, raw);
        c.push_back(CurveElement::cubic_to(c1, c2, p));
        break;
      }
      default: c.push_back(CurveElement::close_path()); break;
    }
  }
  if (!c.empty() && c.front().kind != tindrel_geom::ElemKind::MoveTo) c.insert(c.begin(), CurveElement::move_to({0, 0}));
  return tindrel_geom::path::path_data_from_curve_path(c);
}

void check(const b::PathData& p) {
  for (const auto& sp : p.subpaths)
    for (const auto& a : sp.anchors)
      for (Point q : {a.point, a.in, a.out})
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) tl_fuzz::fail("pathops: a result coordinate is not finite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tl_fuzz::Input in(data, size);
  const std::uint8_t mode = in.byte();
  const bool raw = (mode & 0x10) != 0;
  const auto a = path(in, raw), bb = path(in, raw);
  const auto ra = (mode & 1) ? b::FillRule::EvenOdd : b::FillRule::NonZero;
  const auto rb = (mode & 2) ? b::FillRule::EvenOdd : b::FillRule::NonZero;
  check(b::combine_paths(a, ra, bb, rb, static_cast<b::BooleanOp>((mode >> 2) & 3)));
  const auto kind = tindrel_pathops::pathfinder::kKinds[(mode >> 5) % 10].kind;
  for (const auto& piece : tindrel_pathops::pathfinder::apply(kind, {{a, 0, ra}, {bb, 1, rb}, {a, 2, rb}}))
    check(piece.geometry);
  return 0;
}
