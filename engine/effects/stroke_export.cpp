/*
 * Turns a stroke into filled geometry, or decides that a native stroke is enough for export. In
 * both cases an aligned stroke on a closed path is made at double width and its unwanted half is
 * removed, either by a boolean operation in outline_with_arrowheads or by the clip code that
 * expand_for_export returns. Arrowheads are built before the body, because the body is outlined
 * from the path that their result hands back.
 */
#include "engine/effects/stroke_export.hpp"

#include <algorithm>
#include <cmath>

#include "engine/effects/stroke_outline.hpp"
#include "engine/pathops/arrowheads.hpp"
#include "engine/pathops/boolean.hpp"

namespace tindrel_effects::stroke {

using tindrel_doc::StrokeAlign;
using tindrel_geom::ElemKind;

namespace {
constexpr double kTolerance = 0.01;

// Looks at the last element only, so a path of several sub-paths counts as closed when its last
// one is.
bool path_closed(const CurvePath& p) { return !p.empty() && p.back().kind == ElemKind::ClosePath; }
bool has_zero_entry(const tindrel_doc::Dash& d) {
  return std::any_of(d.pattern.begin(), d.pattern.end(), [](double v) { return v == 0; });
}
const tindrel_color::GradientPaint* gradient_of(const tindrel_doc::StrokeLayer& s) {
  return std::get_if<tindrel_color::GradientPaint>(&s.paint);
}
}  // namespace

bool stroke_is_plain(const tindrel_doc::StrokeLayer& s) {
  if (s.align != StrokeAlign::Center) return false;
  if (s.start_arrow != tindrel_doc::kNoArrow || s.end_arrow != tindrel_doc::kNoArrow) return false;
  if (s.profile || s.pressure) return false;
  // A zero dash entry matters only when the cap is not butt, since a butt cap paints nothing
  // there. expand_for_export repeats this test, so the two must change together.
  if (s.dash && tindrel_doc::appearance::dash_is_effective(*s.dash) &&
      (s.dash->align_corners || (s.cap != tindrel_doc::LineCap::Butt && has_zero_entry(*s.dash))))
    return false;
  if (const auto* g = gradient_of(s); g && s.gradient_mode != tindrel_doc::StrokeGradientMode::Within)
    return g->gradient.kind == tindrel_color::GradientKind::Freeform;
  return true;
}

PathData outline_with_arrowheads(const PathData& path, FillRule rule, const tindrel_doc::StrokeLayer& s) {
  double w = s.width;
  if (!std::isfinite(w) || !(w > 0) || tindrel_geom::path::path_data_is_empty(path)) return {};
  const CurvePath B = tindrel_geom::path::path_data_to_curve_path(path);
  const bool closed = path_closed(B);
  const arrow::ArrowheadResult heads = arrow::arrowheads(B, s);
  // Only half of the outline lies on the wanted side: a width of 4 is outlined at 8 and the cut
  // below leaves 4. The heads were built from s, so they do not see the doubled value.
  if (s.align != StrokeAlign::Center && closed) w *= 2;
  std::vector<CurvePath> parts{outline_stroke(heads.path(B), s, w, kTolerance)};
  for (const auto& h : heads.heads) parts.push_back(h.shape);
  PathData united = tindrel_pathops::combine_point_paths(parts);
  if (!closed || s.align == StrokeAlign::Center) return united;
  const auto op = s.align == StrokeAlign::Inside ? tindrel_pathops::boolean::BooleanOp::Intersection
                                                 : tindrel_pathops::boolean::BooleanOp::Difference;
  return tindrel_pathops::boolean::combine_paths(united, tindrel_doc::node::FillRule::NonZero, path, rule, op);
}

StrokeExport expand_for_export(const CurvePath& path, const tindrel_doc::StrokeLayer& s) {
  if (stroke_is_plain(s)) return Native{s.width, kNoClip};
  const bool closed = path_closed(path);
  const bool aligned = closed && s.align != StrokeAlign::Center;
  // The enum value itself becomes the clip code, so the values of StrokeAlign have to agree with
  // the codes 1 and 2 in the header.
  const std::uint8_t clip = aligned ? static_cast<std::uint8_t>(s.align) : kNoClip;
  const double w = aligned ? 2 * s.width : s.width;
  const arrow::ArrowheadResult heads = arrow::arrowheads(path, s);
  bool expand = !heads.heads.empty() || s.profile.has_value();
  if (s.dash && tindrel_doc::appearance::dash_is_effective(*s.dash) &&
      (s.dash->align_corners || (s.cap != tindrel_doc::LineCap::Butt && has_zero_entry(*s.dash))))
    expand = true;
  if (const auto* g = gradient_of(s); g && s.gradient_mode != tindrel_doc::StrokeGradientMode::Within &&
                                      g->gradient.kind != tindrel_color::GradientKind::Freeform)
    expand = true;
  if (!expand) return Native{w, clip};
  Outlined out{{}, clip};
  out.paths.push_back(outline_stroke(heads.path(path), s, w, kTolerance));
  for (const auto& h : heads.heads) out.paths.push_back(h.shape);
  // outline_stroke gives an empty path for a width that is not positive.
  std::erase_if(out.paths, [](const CurvePath& p) { return p.empty(); });
  return out;
}

}  // namespace tindrel_effects::stroke
