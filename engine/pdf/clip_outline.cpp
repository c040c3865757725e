#include "engine/pdf/clip_outline.hpp"

#include <algorithm>
#include <cmath>

#include "engine/effects/stroke_outline.hpp"

namespace tindrel_pdf::pdfi {

bool dash_is_valid(const std::vector<double>& d) {
  bool any = false;
  for (double v : d) {
    if (!std::isfinite(v) || v < 0) return false;
    any = any || v > 0;
  }
  return any;
}

CurvePath stroke_clip_outline(const CurvePath& path, const Stroke& s, const Affine& xf) {
  const double scale = std::sqrt(std::fabs(xf.determinant()));
  const double hairline = scale > 1e-12 ? kHairline / scale : kHairline;
  tindrel_doc::StrokeLayer st;
  st.width = std::isfinite(s.width) && s.width > hairline ? s.width : hairline;
  st.cap = static_cast<tindrel_doc::LineCap>(std::min<int>(s.cap, 2));
  st.join = static_cast<tindrel_doc::LineJoin>(std::min<int>(s.join, 2));
  st.miter_limit = std::isfinite(s.miter) ? std::max(1.0, s.miter) : 10.0;
  if (dash_is_valid(s.dash)) st.dash = tindrel_doc::Dash{s.dash, std::isfinite(s.dash_phase) ? s.dash_phase : 0.0, false};
  // The outline is made where the stroke was specified; the tolerance follows the transform's scale
  // so that the clip is as smooth on the page whatever that scale is.
  const double tolerance = scale > 1e-12 ? 0.01 / scale : 0.01;
  CurvePath out = tindrel_effects::stroke::outline_stroke(path, st, st.width, tolerance);
  for (auto& e : out)
    for (std::size_t i = 0; i < e.points().size(); ++i) e.p[i] = xf.apply(e.p[i]);
  return out;
}

}  // namespace tindrel_pdf::pdfi
