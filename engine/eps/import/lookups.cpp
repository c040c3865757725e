/*
 * Reads numbers leniently out of PostScript objects, turns bad indexes, sizes and resource keys
 * into PostScript errors, and carries out steps of pattern, user-path and shading painting. The
 * number readers build on one another and drop what isn't numeric, whereas the checked helpers
 * return an error. The painting helpers change the interpreter's graphics state and leave
 * restoring it to their caller.
 */
#include "engine/eps/import/lookups.hpp"

#include <cmath>

#include "engine/eps/import/ops.hpp"
#include "engine/eps/import/try.hpp"

namespace tindrel_eps::import {

std::optional<double> object_number(const PsObject& o) {
  if (o.is_number()) return o.number();
  return std::nullopt;
}

// Skipped entries close up, so [1 /a 3] gives {1, 3}: positions and length may differ from the
// array's. An absent or non-array object gives an empty vector.
std::vector<double> array_numbers(const std::optional<PsObject>& o) {
  std::vector<double> out;
  if (!o || o->kind != Kind::Array) return out;
  for (const auto& e : array_to_vec(*o))
    if (e.is_number()) out.push_back(e.number());
  return out;
}

std::vector<double> dict_numbers(const DictRef& d, std::string_view key) { return array_numbers(dict_get(d, key)); }

std::optional<std::vector<std::uint32_t>> mask_color_values(const PsObject& o) {
  if (o.kind != Kind::Array) return std::nullopt;
  std::vector<std::uint32_t> out;
  for (double v : array_numbers(o)) {
    // Negated so that NaN also becomes 0; the cast below then sees only values in range and
    // truncates, 3.9 to 3.
    if (!(v > 0))
      out.push_back(0);
    else if (v >= 4294967295.0)
      out.push_back(4294967295u);
    else
      out.push_back(static_cast<std::uint32_t>(v));
  }
  return out;
}

Result<PsObject> colorspace_element(const std::vector<PsObject>& elements, std::size_t index) {
  if (index < elements.size()) return elements[index];
  return ps_error("rangecheck", "setcolorspace");
}

Result<std::int64_t> image_dimension(std::int64_t v) {
  if (v >= 1 && v <= 65535) return v;
  return ps_error("rangecheck", "image");
}

std::unexpected<PsError> undefined_resource(const PsObject& key) {
  return ps_error("undefinedresource", as_name_text(key).value_or(""));
}

Status run_paint_proc(PsInterp& in, const PatternCell& cell) {
  if (cell.paint) in.gs.paint = *cell.paint;
  // The paint procedure finds its pattern dictionary on top of the operand stack.
  PS_TRY(push_operand(in, PsObject::dict(cell.pattern)));
  return exec_object(in, cell.paint_proc);
}

Status paint_user_path(PsInterp& in, std::optional<Matrix6> matrix, std::uint16_t op, const PathPainters& painters) {
  if (matrix) in.gs.ctm = in.gs.ctm.after(to_affine(*matrix));
  // Taken before the painter is looked at, so the path is consumed even when none is set, which
  // counts as success.
  std::vector<CurveElement> path = in.gs.path.take();
  in.gs.current_point.reset();
  in.gs.subpath_start.reset();
  if (op == ops::ustroke) return painters.stroke ? painters.stroke(in, std::move(path)) : Status{};
  return painters.fill ? painters.fill(in, std::move(path), op == ops::ueofill) : Status{};
}

// The domain is ordered x0, x1, y0, y1; with x from 2 to 10, u = 0.25 gives x = 4.
Point function_shading_point(const std::array<double, 4>& domain, const Affine& m, double u, double v) {
  double x = domain[0] + (domain[1] - domain[0]) * u;
  double y = domain[2] + (domain[3] - domain[2]) * v;
  return m.apply({x, y});
}

tindrel_color::Color function_shading_color(std::uint64_t n, const std::vector<tindrel_color::Color>& samples, double u,
                                            double v) {
  auto grid = [](double t) -> std::uint64_t {
    double r = std::round(t);
    if (!(r > 0)) return 0;
    // Stops short of 2^64, beyond which the cast would be undefined.
    if (r >= 1.8e19) return UINT64_MAX;
    return static_cast<std::uint64_t>(r);
  };
  std::uint64_t i = grid(u * static_cast<double>(n)), j = grid(v * static_cast<double>(n));
  // Saturating j * (n + 1) + i.
  std::uint64_t k;
  // Rows hold n + 1 samples: n = 4, u = 0.5, v = 1 gives i = 2, j = 4, index 22. Overflow
  // saturates, so it can't wrap onto a valid sample.
  if (__builtin_mul_overflow(j, n + 1, &k) || __builtin_add_overflow(k, i, &k)) k = UINT64_MAX;
  if (k < samples.size()) return samples[k];
  tindrel_color::Color zero;
  zero.model = static_cast<tindrel_color::ColorModel>(0);
  return zero;
}

}  // namespace tindrel_eps::import
