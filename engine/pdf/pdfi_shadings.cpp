// The device's shadings: axial and radial ones as gradients, function-based ones and meshes as
// gradient meshes, and what is left painted by the interpreter into a picture.
#include "engine/pdf/pdfi_device.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/color/gradient.hpp"
#include "engine/color/ops.hpp"

namespace tindrel_pdf::pdfi::dev {

namespace {

// ---- shadings ----
struct GradientSamples {
  bool radial;
  bool extend[2];
  float coords[2][3];
  fz_matrix m;         // shading space to the sink's
  float rgb[65][3];
  PlainColor* native;  // 65 samples in the shading's own colour space (the run's buffer)
};

// How far a cubic arc of `sweep` radians (handles 4/3 tan(sweep / 4) long) strays from the unit
// circle, at most.
double unit_arc_error(double sweep) {
  const double h = 4.0 / 3.0 * std::tan(sweep / 4), c = std::cos(sweep / 2), s = std::sin(sweep / 2);
  const tindrel_geom::Point p0{c, -s}, p1{c + h * s, -s + h * c}, p2{c + h * s, s - h * c}, p3{c, s};
  double worst = 0;
  for (int i = 1; i < 64; ++i) {
    const double t = i / 64.0, u = 1 - t;
    const double x = u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x;
    const double y = u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y;
    worst = std::max(worst, std::fabs(std::hypot(x, y) - 1));
  }
  return worst;
}

// A circle of cubic arcs within 0.1 of it (four arcs at the least), mapped by `m`.
void add_circle(CurvePath& out, const Affine& m, double cx, double cy, double r) {
  using E = tindrel_geom::CurveElement;
  constexpr double kTolerance = 0.1, kTau = 6.283185307179586;
  int n = 4;
  while (n < 4096 && r * unit_arc_error(kTau / n) > kTolerance) n *= 2;
  const double k = 4.0 / 3.0 * std::tan(kTau / n / 4) * r;
  // The quarter points exactly on the axes.
  auto unit = [&](int i) -> tindrel_geom::Point {
    if (i % n == 0) return {1, 0};
    if (4 * i == n) return {0, 1};
    if (2 * i == n) return {-1, 0};
    if (4 * i == 3 * n) return {0, -1};
    return {std::cos(kTau * i / n), std::sin(kTau * i / n)};
  };
  auto p = [&](double x, double y) { return m.apply({cx + x, cy + y}); };
  out.push_back(E::move_to(p(r, 0)));
  for (int i = 0; i < n; ++i) {
    const auto a = unit(i), b = unit(i + 1);
    out.push_back(E::cubic_to(p(r * a.x - k * a.y, r * a.y + k * a.x), p(r * b.x + k * b.y, r * b.y - k * b.x), p(r * b.x, r * b.y)));
  }
  out.push_back(E::close_path());
}

// The part of `area` (the sink's space) that a shading not extended at both ends paints: for an
// axial one the band across the axis, for a radial one its end circle less its start circle. None
// when it paints all of the area or its geometry is degenerate.
std::optional<CurvePath> shading_fill_outline(const GradientSamples& g, const Rect& area) {
  using E = tindrel_geom::CurveElement;
  if (g.extend[0] && g.extend[1]) return std::nullopt;
  const Affine m = affine(g.m);
  const double det = m.a * m.d - m.b * m.c;
  if (!(std::fabs(det) >= 1e-12)) return std::nullopt;
  const Affine inv{m.d / det, -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.d * m.e) / det, (m.b * m.e - m.a * m.f) / det};
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const auto c : {tindrel_geom::Point{area.x0, area.y0}, {area.x1, area.y0}, {area.x1, area.y1}, {area.x0, area.y1}}) {
    const auto q = inv.apply(c);
    x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
  }
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return std::nullopt;
  CurvePath out;
  if (!g.radial) {
    const tindrel_geom::Point p0{g.coords[0][0], g.coords[0][1]}, p1{g.coords[1][0], g.coords[1][1]};
    const double ax = p1.x - p0.x, ay = p1.y - p0.y, len = std::hypot(ax, ay);
    if (!(len >= 1e-9)) return std::nullopt;
    const double ux = ax / len, uy = ay / len, nx = -uy, ny = ux;
    double s_lo = INFINITY, s_hi = -INFINITY, t_lo = INFINITY, t_hi = -INFINITY;
    for (const auto c : {tindrel_geom::Point{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}) {
      const double s = (c.x - p0.x) * ux + (c.y - p0.y) * uy, t = (c.x - p0.x) * nx + (c.y - p0.y) * ny;
      s_lo = std::min(s_lo, s), s_hi = std::max(s_hi, s), t_lo = std::min(t_lo, t), t_hi = std::max(t_hi, t);
    }
    if (!g.extend[0]) s_lo = std::max(s_lo, 0.0);
    if (!g.extend[1]) s_hi = std::min(s_hi, len);
    if (!(s_lo < s_hi)) return out;
    auto at = [&](double s, double t) { return m.apply({p0.x + s * ux + t * nx, p0.y + s * uy + t * ny}); };
    out = {E::move_to(at(s_lo, t_lo)), E::line_to(at(s_hi, t_lo)), E::line_to(at(s_hi, t_hi)), E::line_to(at(s_lo, t_hi)),
           E::close_path()};
    return out;
  }
  const double r0 = std::max(double(g.coords[0][2]), 0.0), r1 = std::max(double(g.coords[1][2]), 0.0);
  if (g.extend[1]) {
    out = {E::move_to(m.apply({x0 - 1, y0 - 1})), E::line_to(m.apply({x1 + 1, y0 - 1})), E::line_to(m.apply({x1 + 1, y1 + 1})),
           E::line_to(m.apply({x0 - 1, y1 + 1})), E::close_path()};
  } else {
    add_circle(out, m, g.coords[1][0], g.coords[1][1], r1);
  }
  if (!g.extend[0] && r0 > 1e-9) add_circle(out, m, g.coords[0][0], g.coords[0][1], r0);
  return out;
}

// The ramp of 65 samples thinned to the stops a piecewise-linear ramp needs, and the geometry.
void emit_gradient(Run* r, const GradientSamples& g, const Rect& area, float alpha) noexcept {
  guarded(r, [&] {
    using tindrel_color::Color;
    auto rgb_at = [&](int j) {
      const auto c = tindrel_color::color_to_rgb(Color::rgb(g.rgb[j][0], g.rgb[j][1], g.rgb[j][2]));
      return std::array<float, 3>{c[0], c[1], c[2]};
    };
    std::array<std::array<float, 3>, 65> c{};
    for (int j = 0; j <= 64; ++j) c[j] = rgb_at(j);
    // Sample b is kept when the line from the last kept one to b + 1 misses any sample between
    // them: checking b alone lets a slow drift (a faint ramp that goes flat) run to the end unseen.
    std::vector<int> kept{0};
    for (int b = 1; b <= 63; ++b) {
      const int h = kept.back();
      double err = 0;
      for (int i = h + 1; i <= b; ++i) {
        const double f = double(i - h) / double(b + 1 - h);
        for (int k = 0; k < 3; ++k) err = std::max(err, std::fabs(c[h][k] + f * (c[b + 1][k] - c[h][k]) - c[i][k]));
      }
      if (err > 0.005882353) kept.push_back(b);
    }
    kept.push_back(64);
    tindrel_color::GradientPaint paint;
    r->stop_inks.clear();
    paint.gradient.kind = g.radial ? tindrel_color::GradientKind::Radial : tindrel_color::GradientKind::Linear;
    const Affine m = affine(g.m);
    const float r0 = std::max(g.coords[0][2], 0.0f), r1 = std::max(g.coords[1][2], 0.000001f);
    for (int j : kept) {
      tindrel_color::GradientStop st;
      const float t = float(j) / 64.0f;
      st.offset = g.radial ? (r0 + t * (r1 - r0)) / r1 : t;
      st.color = engine_color(g.native[j]);
      paint.gradient.stops.push_back(st);
      InkColor inks;
      const InkColor* ic = ink_color(inks, g.native[j]);
      r->stop_inks.push_back(ic ? std::optional<InkColor>(std::move(inks)) : std::nullopt);
    }
    tindrel_color::GradientGeom geom;
    if (g.radial) {
      geom.start = {g.coords[1][0], g.coords[1][1]};
      geom.end = {g.coords[1][0] + r1, g.coords[1][1]};
      tindrel_color::gradient_set_focal(geom, tindrel_geom::Point{g.coords[0][0], g.coords[0][1]});
      tindrel_color::gradient_apply_affine(geom, m, true);
    } else {
      geom.start = m.apply({g.coords[0][0], g.coords[0][1]});
      geom.end = m.apply({g.coords[1][0], g.coords[1][1]});
    }
    paint.geom = geom;
    const auto outline = shading_fill_outline(g, area);
    r->sink->fill_gradient(paint, area, alpha, r->stop_inks, outline ? &*outline : nullptr);
  });
}

PlainColor* stop_buffer(Run* r) noexcept {
  try {
    r->stop_colors.resize(65);
    return r->stop_colors.data();
  } catch (...) {
    return nullptr;
  }
}

// The function of a shading recorded in the run, loaded from its dictionary: one function of n
// outputs, or one of one output per colour component.
struct ShadeFunction {
  pdf_function* fn[FZ_MAX_COLORS] = {};
  int count = 0;  // loaded
  int n = 0;      // colour components
  float t0 = 0, t1 = 1;  // the shading's Domain
};

pdf_obj* recorded_dict(const Run* r, const fz_shade* shade) noexcept {
  for (const auto& [s, d] : r->function_shadings)
    if (s == shade) return d;
  return nullptr;
}

void drop_shade_function(fz_context* ctx, ShadeFunction& f) noexcept {
  for (int k = 0; k < f.count; ++k) pdf_drop_function(ctx, f.fn[k]);
  f.count = 0;
}

// C-style: the function of the dictionary recorded for `shade`; false (nothing loaded) when the
// shading was not recorded or its function can't be loaded.
bool load_shade_function(fz_context* ctx, Run* r, fz_shade* shade, ShadeFunction& f) noexcept {
  pdf_obj* const dict = recorded_dict(r, shade);
  f.n = shade->colorspace ? fz_colorspace_n(ctx, shade->colorspace) : 0;
  if (!dict || f.n < 1 || f.n > FZ_MAX_COLORS) return false;
  volatile bool ok = true;
  fz_try(ctx) {
    pdf_obj* fobj = pdf_dict_get(ctx, dict, PDF_NAME(Function));
    pdf_obj* domain = pdf_dict_get(ctx, dict, PDF_NAME(Domain));
    if (pdf_array_len(ctx, domain) == 2) f.t0 = pdf_array_get_real(ctx, domain, 0), f.t1 = pdf_array_get_real(ctx, domain, 1);
    if (pdf_is_array(ctx, fobj)) {
      if (pdf_array_len(ctx, fobj) != f.n) fz_throw(ctx, FZ_ERROR_GENERIC, "one function per colour component");
      while (f.count < f.n) {
        f.fn[f.count] = pdf_load_function(ctx, pdf_array_get(ctx, fobj, f.count), 1, 1);
        ++f.count;
      }
    } else {
      f.fn[0] = pdf_load_function(ctx, fobj, 1, f.n);
      f.count = 1;
    }
  }
  fz_catch(ctx) ok = false;
  if (!ok) drop_shade_function(ctx, f);
  return ok;
}

// C-style: the function's n outputs at `t`. May throw a MuPDF error.
void eval_shade_function(fz_context* ctx, const ShadeFunction& f, float t, float* out) {
  if (f.count == 1) pdf_eval_function(ctx, f.fn[0], &t, 1, out, f.n);
  else
    for (int k = 0; k < f.n; ++k) pdf_eval_function(ctx, f.fn[k], &t, 1, &out[k], 1);
}

// The shading's function outputs at the 65 parameters t = j / 64.
using FunctionSamples = float[65][FZ_MAX_COLORS];

// C-style: the function recorded for `shade` evaluated at t0 + t (t1 - t0) for each of the 65
// parameters; false when the shading was not recorded or its function can't be evaluated.
bool function_samples(fz_context* ctx, Run* r, fz_shade* shade, FunctionSamples& out) noexcept {
  ShadeFunction f;
  if (!load_shade_function(ctx, r, shade, f)) return false;
  volatile bool ok = true;
  fz_try(ctx) {
    for (int j = 0; j <= 64; ++j) {
      const float t = float(j) / 64.0f;
      eval_shade_function(ctx, f, f.t0 + t * (f.t1 - f.t0), out[j]);
    }
  }
  fz_always(ctx) drop_shade_function(ctx, f);
  fz_catch(ctx) ok = false;
  return ok;
}

// C-style: samples an axial or radial shading; 0 for every other shading. The samples come from
// the shading's function; where it can't be had, from the interpreter's table of 256.
int gradient_samples(fz_context* ctx, Run* r, fz_shade* shade, fz_matrix ctm, fz_color_params cp, GradientSamples* out) {
  if ((shade->type != FZ_LINEAR && shade->type != FZ_RADIAL) || !shade->use_function || !shade->colorspace) return 0;
  out->radial = shade->type == FZ_RADIAL;
  out->extend[0] = shade->u.l_or_r.extend[0] != 0, out->extend[1] = shade->u.l_or_r.extend[1] != 0;
  std::memcpy(out->coords, shade->u.l_or_r.coords, sizeof out->coords);
  out->m = fz_concat(shade->matrix, ctm);
  FunctionSamples exact;
  const bool evaluated = function_samples(ctx, r, shade, exact);
  for (int j = 0; j <= 64; ++j) {
    const float* c = evaluated ? exact[j] : shade->function[int(std::lround(j / 64.0 * 255.0))];
    float rgb[3] = {0, 0, 0};
    fz_convert_color(ctx, shade->colorspace, c, fz_device_rgb(ctx), rgb, nullptr, cp);
    for (int k = 0; k < 3; ++k) out->rgb[j][k] = std::round(std::clamp(rgb[k], 0.0f, 1.0f) * 1000.0f) / 1000.0f;
    out->native[j] = plain_color(ctx, shade->colorspace, c, cp);
  }
  return 1;
}

// ---- function-based shadings: their sampled grid as a gradient mesh ----
constexpr int kMaxFunctionGrid = 200;

bool size_grid(Run* r, std::size_t n) noexcept {
  try {
    r->stop_colors.resize(n);
    return true;
  } catch (...) {
    return false;
  }
}

bool emit_function_grid(Run* r, int xdivs, int ydivs, fz_matrix m, float alpha) noexcept {
  bool kept = false;
  guarded(r, [&] {
    std::vector<Color> colors;
    std::vector<std::optional<InkColor>> inks;
    colors.reserve(r->stop_colors.size());
    for (const auto& p : r->stop_colors) {
      colors.push_back(engine_color(p));
      InkColor ic;
      inks.push_back(ink_color(ic, p) ? std::optional<InkColor>(std::move(ic)) : std::nullopt);
    }
    kept = r->sink->fill_function_grid(std::uint32_t(ydivs), std::uint32_t(xdivs), affine(m), colors, inks, alpha);
  });
  return kept;
}

// C-style: 1 when the sink took the shading's grid.
int function_grid(fz_context* ctx, Run* r, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params cp) {
  if (shade->type != FZ_FUNCTION_BASED || !shade->u.f.fn_vals || !shade->colorspace) return 0;
  const int xd = shade->u.f.xdivs, yd = shade->u.f.ydivs;
  if (xd < 1 || yd < 1 || xd > kMaxFunctionGrid || yd > kMaxFunctionGrid) return 0;
  const int n = fz_colorspace_n(ctx, shade->colorspace);
  if (!size_grid(r, std::size_t(xd + 1) * std::size_t(yd + 1))) return 0;
  for (int y = 0; y <= yd; ++y)
    for (int x = 0; x <= xd; ++x) {
      const std::size_t i = std::size_t(y) * std::size_t(xd + 1) + std::size_t(x);
      r->stop_colors[i] = plain_color(ctx, shade->colorspace, shade->u.f.fn_vals + i * std::size_t(n), cp);
    }
  // The unit square onto the domain, then the shading's matrices.
  const float x0 = shade->u.f.domain[0][0], y0 = shade->u.f.domain[0][1];
  const float x1 = shade->u.f.domain[1][0], y1 = shade->u.f.domain[1][1];
  const fz_matrix unit = {x1 - x0, 0, 0, y1 - y0, x0, y0};
  const fz_matrix m = fz_concat(fz_concat(fz_concat(unit, shade->u.f.matrix), shade->matrix), ctm);
  return emit_function_grid(r, xd, yd, m, alpha) ? 1 : 0;
}

// ---- mesh shadings: their triangles as gradient meshes ----
constexpr std::size_t kMaxMeshTriangles = 4096;

struct MeshRun {
  Run* r;
  fz_shade* shade;
  fz_color_params cp;
  int n;
  const ShadeFunction* fn;  // the shading's own function, when loaded
};

void keep_mesh_vertex(Run* r, fz_point p, const PlainColor& c) noexcept {
  guarded(r, [&] {
    Sink::MeshVertex v;
    v.point = {p.x, p.y};
    v.color = engine_color(c);
    InkColor ic;
    if (ink_color(ic, c)) v.inks = std::move(ic);
    r->mesh_vertices.push_back(std::move(v));
  });
}

std::size_t mesh_vertex_count(Run* r) noexcept { return r->mesh_vertices.size(); }

void clear_mesh(Run* r) noexcept { r->mesh_vertices.clear(); }

bool emit_triangles(Run* r, float alpha) noexcept {
  bool kept = false;
  guarded(r, [&] { kept = r->sink->fill_triangles(r->mesh_vertices, alpha); });
  r->mesh_vertices.clear();
  return kept;
}

// C-style: a vertex's colour in the shading's own space: a function's input through the function
// (looked up in the interpreter's samples where it isn't loaded). May throw a MuPDF error.
void mesh_prepare(fz_context* ctx, void* arg, fz_vertex* v, const float* c) {
  auto* m = static_cast<MeshRun*>(arg);
  if (m->shade->use_function && m->fn) {
    eval_shade_function(ctx, *m->fn, c[0], v->c);
  } else if (m->shade->use_function) {
    const float t0 = m->shade->u.m.c0[0], t1 = m->shade->u.m.c1[0];
    const float t = t1 != t0 ? (c[0] - t0) / (t1 - t0) : 0.0f;
    const int i = int(std::lround(std::clamp(std::isfinite(t) ? t : 0.0f, 0.0f, 1.0f) * 255.0f));
    for (int k = 0; k < m->n; ++k) v->c[k] = m->shade->function[i][k];
  } else {
    for (int k = 0; k < m->n; ++k) v->c[k] = c[k];
  }
}

void mesh_process(fz_context* ctx, void* arg, fz_vertex* a, fz_vertex* b, fz_vertex* c) {
  auto* m = static_cast<MeshRun*>(arg);
  if (mesh_vertex_count(m->r) >= 3 * kMaxMeshTriangles) fz_throw(ctx, FZ_ERROR_GENERIC, "mesh too large");
  for (fz_vertex* v : {a, b, c}) keep_mesh_vertex(m->r, v->p, plain_color(ctx, m->shade->colorspace, v->c, m->cp));
}

// C-style: 1 when the sink took the mesh's triangles.
int mesh_triangles(fz_context* ctx, Run* r, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params cp) {
  if (shade->type < FZ_MESH_TYPE4 || shade->type > FZ_MESH_TYPE7 || !shade->colorspace) return 0;
  ShadeFunction f;
  const bool own = shade->use_function && load_shade_function(ctx, r, shade, f);
  MeshRun m{r, shade, cp, fz_colorspace_n(ctx, shade->colorspace), own ? &f : nullptr};
  int ok = 1;
  clear_mesh(r);
  fz_try(ctx) fz_process_shade(ctx, shade, ctm, fz_infinite_rect, mesh_prepare, mesh_process, &m);
  fz_always(ctx) drop_shade_function(ctx, f);
  fz_catch(ctx) ok = 0;
  if (!ok) {
    clear_mesh(r);
    return 0;
  }
  return emit_triangles(r, alpha) ? 1 : 0;
}

// ---- patch meshes: one gradient mesh per patch ----
struct PatchRun {
  Run* r;
  fz_shade* shade;
  fz_color_params cp;
  int n;
  fz_matrix ctm;
  std::vector<Sink::Patch>* out;
  const ShadeFunction* fn;  // the shading's own function, when loaded
};

bool keep_patch(Run* r, std::vector<Sink::Patch>& out, const fz_point* v, const PlainColor* c) noexcept {
  bool ok = true;
  guarded(r, [&] {
    Sink::Patch p;
    for (int i = 0; i < 12; ++i) p.points[std::size_t(i)] = {v[i].x, v[i].y};
    for (int k = 0; k < 4; ++k) {
      auto& m = p.corners[std::size_t(k)];
      m.point = p.points[std::size_t(k) * 3];
      m.color = engine_color(c[k]);
      InkColor ic;
      if (ink_color(ic, c[k])) m.inks = std::move(ic);
    }
    out.push_back(std::move(p));
  });
  return ok && !r->failed;
}

float read_sample(fz_context* ctx, fz_stream* stm, int bits, float lo, float hi) {
  const double scale = bits >= 32 ? 1.0 / 4294967295.0 : 1.0 / double((1ull << bits) - 1);
  return float(lo + double(fz_read_bits(ctx, stm, bits)) * (hi - lo) * scale);
}

// C-style: a component list read from the file as a colour of the shading's space: a function's
// input through the function (looked up in the interpreter's samples where it isn't loaded). May
// throw a MuPDF error.
PlainColor patch_color(fz_context* ctx, const PatchRun& m, const float* c) {
  float v[FZ_MAX_COLORS] = {0};
  if (m.shade->use_function && m.fn) {
    eval_shade_function(ctx, *m.fn, c[0], v);
  } else if (m.shade->use_function) {
    const float t0 = m.shade->u.m.c0[0], t1 = m.shade->u.m.c1[0];
    const float t = t1 != t0 ? (c[0] - t0) / (t1 - t0) : 0.0f;
    const int i = int(std::lround(std::clamp(std::isfinite(t) ? t : 0.0f, 0.0f, 1.0f) * 255.0f));
    for (int k = 0; k < m.n; ++k) v[k] = m.shade->function[i][k];
  } else {
    for (int k = 0; k < m.n; ++k) v[k] = c[k];
  }
  return plain_color(ctx, m.shade->colorspace, v, m.cp);
}

// C-style: reads the patches of a type 6 or 7 shading as the file gives them, a shared edge taken
// from the patch before; 0 when there are more than 4096 or they can't be read. May throw.
int read_patches(fz_context* ctx, PatchRun* m) {
  fz_shade* shade = m->shade;
  const bool tensor = shade->type == FZ_MESH_TYPE7;
  const int points = tensor ? 16 : 12;
  const int ncomp = shade->use_function ? 1 : m->n;
  const int bpflag = shade->u.m.bpflag, bpcoord = shade->u.m.bpcoord, bpcomp = shade->u.m.bpcomp;
  if (bpflag < 1 || bpflag > 8 || bpcoord < 1 || bpcoord > 32 || bpcomp < 1 || bpcomp > 16 || ncomp > FZ_MAX_COLORS) return 0;
  fz_point v[16], prev[16];
  float c[4][FZ_MAX_COLORS], prevc[4][FZ_MAX_COLORS];
  PlainColor pc[4];
  volatile int have_prev = 0, ok = 1, count = 0;
  fz_stream* stm = fz_open_compressed_buffer(ctx, shade->buffer);
  fz_try(ctx) {
    while (!fz_is_eof_bits(ctx, stm)) {
      const unsigned flag = fz_read_bits(ctx, stm, bpflag);
      const int first_pt = flag == 0 ? 0 : 4, first_c = flag == 0 ? 0 : 2;
      for (int i = first_pt; i < points; ++i) {
        v[i].x = read_sample(ctx, stm, bpcoord, shade->u.m.x0, shade->u.m.x1);
        v[i].y = read_sample(ctx, stm, bpcoord, shade->u.m.y0, shade->u.m.y1);
        v[i] = fz_transform_point(v[i], m->ctm);
      }
      for (int i = first_c; i < 4; ++i)
        for (int k = 0; k < ncomp; ++k) c[i][k] = read_sample(ctx, stm, bpcomp, shade->u.m.c0[k], shade->u.m.c1[k]);
      if (flag != 0) {
        if (!have_prev || flag > 3) continue;
        static const int kEdge[4][4] = {{0, 0, 0, 0}, {3, 4, 5, 6}, {6, 7, 8, 9}, {9, 10, 11, 0}};
        for (int i = 0; i < 4; ++i) v[i] = prev[kEdge[flag][i]];
        std::memcpy(c[0], prevc[flag], sizeof c[0]);
        std::memcpy(c[1], prevc[(flag + 1) % 4], sizeof c[1]);
      }
      count = count + 1;
      if (count > int(kMaxMeshTriangles)) {
        ok = 0;
        break;
      }
      for (int k = 0; k < 4; ++k) pc[k] = patch_color(ctx, *m, c[k]);
      if (!keep_patch(m->r, *m->out, v, pc)) {
        ok = 0;
        break;
      }
      std::memcpy(prev, v, sizeof prev);
      std::memcpy(prevc, c, sizeof prevc);
      have_prev = 1;
    }
  }
  fz_always(ctx) fz_drop_stream(ctx, stm);
  fz_catch(ctx) ok = 0;
  return ok;
}

bool emit_patches(Run* r, const std::vector<Sink::Patch>& patches, float alpha) noexcept {
  bool kept = false;
  guarded(r, [&] { kept = r->sink->fill_patches(patches, alpha); });
  return kept;
}

std::vector<Sink::Patch>* patch_buffer(Run* r) noexcept {
  try {
    r->patches.clear();
    return &r->patches;
  } catch (...) {
    return nullptr;
  }
}

// C-style: 1 when the sink took the mesh's patches.
int mesh_patches(fz_context* ctx, Run* r, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params cp) {
  if ((shade->type != FZ_MESH_TYPE6 && shade->type != FZ_MESH_TYPE7) || !shade->colorspace || !shade->buffer) return 0;
  std::vector<Sink::Patch>* out = patch_buffer(r);
  if (!out) return 0;
  ShadeFunction f;
  const bool own = shade->use_function && load_shade_function(ctx, r, shade, f);
  PatchRun m{r, shade, cp, fz_colorspace_n(ctx, shade->colorspace), fz_concat(shade->matrix, ctm), out, own ? &f : nullptr};
  const int read = read_patches(ctx, &m);
  drop_shade_function(ctx, f);
  if (!read) return 0;
  return emit_patches(r, *out, alpha) ? 1 : 0;
}

}  // namespace

void keep_function_shading(fz_context* ctx, Run* r, pdf_obj* key, pdf_obj* dict) noexcept {
  fz_shade* shade = nullptr;
  fz_var(shade);
  fz_try(ctx) {
    const int type = pdf_dict_get_int(ctx, dict, PDF_NAME(ShadingType));
    if (type >= 2 && type <= 7 && pdf_dict_get(ctx, dict, PDF_NAME(Function))) shade = pdf_load_shading(ctx, r->d->doc, key);
  }
  fz_catch(ctx) shade = nullptr;
  if (!shade) return;
  try {
    r->function_shadings.emplace_back(shade, dict);
  } catch (...) {
    fz_drop_shade(ctx, shade);
  }
}

void drop_function_shadings(fz_context* ctx, Run* r) noexcept {
  for (const auto& [s, d] : r->function_shadings) fz_drop_shade(ctx, s);
  r->function_shadings.clear();
}

void d_fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params cp) {
  Run* r = run_of(dev);
  if (r->skip || r->t3_clip || !spend_draw(r)) return;
  r->mask_group_next = false;
  const fz_rect sb = fz_bound_shade(ctx, shade, ctm);
  const Rect top = r->scissors.empty() ? r->page : r->scissors.back();
  const double x0 = std::max<double>(sb.x0, top.x0), y0 = std::max<double>(sb.y0, top.y0);
  const double x1 = std::min<double>(sb.x1, top.x1), y1 = std::min<double>(sb.y1, top.y1);
  if (!(x1 > x0 && y1 > y0)) return;
  GradientSamples g;
  g.native = stop_buffer(r);
  if (g.native && gradient_samples(ctx, r, shade, ctm, cp, &g)) {
    emit_gradient(r, g, Rect{x0, y0, x1, y1}, alpha * r->t3_alpha);
    return;
  }
  // A function-based shading has no gradient of its own: its samples are kept, and the note says so.
  if (function_grid(ctx, r, shade, ctm, alpha, cp)) {
    note(r, "function-based shadings were imported as gradient meshes sampled from their function");
    return;
  }
  if (mesh_patches(ctx, r, shade, ctm, alpha, cp)) return;
  if (mesh_triangles(ctx, r, shade, ctm, alpha, cp)) return;
  if (shade->type >= FZ_MESH_TYPE4 && shade->type <= FZ_MESH_TYPE7)
    note(r, "a mesh shading too large to keep as a gradient mesh was imported as a picture");
  if (shade->type == FZ_FUNCTION_BASED) note(r, "function-based shadings were imported as pictures sampled from their function");
  double s = 2.0;
  if ((x1 - x0) * (y1 - y0) * s * s > kMaxShadePixels) s = std::sqrt(kMaxShadePixels / ((x1 - x0) * (y1 - y0)));
  const fz_irect ib = {int(std::floor(x0 * s)), int(std::floor(y0 * s)), int(std::ceil(x1 * s)), int(std::ceil(y1 * s))};
  if (ib.x1 <= ib.x0 || ib.y1 <= ib.y0) return;
  fz_pixmap* pix = nullptr;
  fz_var(pix);
  fz_try(ctx) {
    pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), ib, nullptr, 1);
    fz_clear_pixmap(ctx, pix);
    fz_paint_shade(ctx, shade, nullptr, fz_concat(ctm, fz_scale(float(s), float(s))), pix, cp, ib, nullptr, nullptr);
    const Raster px = raster_of(pix);
    // Each painted shading is its own image: no cache entry by object.
    const Image* made = store_raster(ctx, r->d, reinterpret_cast<fz_image*>(0), px, nullptr, nullptr);
    if (made) {
      const fz_matrix place = {float(1.0 / s), 0, 0, float(1.0 / s), float(ib.x0 / s), float(ib.y0 / s)};
      guarded(r, [&] { r->sink->fill_image(*made, affine(place), alpha); });
    }
  }
  fz_always(ctx) fz_drop_pixmap(ctx, pix);
  fz_catch(ctx) fz_rethrow(ctx);
}

}  // namespace tindrel_pdf::pdfi::dev
