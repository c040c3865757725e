/*
 * Builds the whole SVG text of a traced picture. emit_svg works out nesting and visibility,
 * gathers paints, opacity attributes and ids per face, hangs each drawn face under its nearest
 * drawn ancestor and has that tree written. With a positive underlap, the paint order of this
 * first writing decides which faces may reach under their neighbours, and the faces are written
 * again if that yields overrides. Per-face lists share the face index; several input lists may be
 * shorter, so lookups in them check the index first.
 */
#include "tracer/scrivet-cli/emit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "common/numbers.hpp"
#include "tracer/scrivet-trace/color/science.hpp"
#include "tracer/scrivet-cli/harmonize.hpp"
#include "tracer/scrivet-cli/seams.hpp"
#include "tracer/scrivet-cli/switches.hpp"

namespace scrivet_cli::emit {
namespace {

constexpr const char* kSvgNs = "http://www.w3.org/2000/svg";

std::string dbg(double v) { return tl::num::shortest(v); }
std::string dbg(Point p) { return "Point { x: " + dbg(p.x) + ", y: " + dbg(p.y) + " }"; }
std::string dbg(const Segment& s) {
  if (const auto* l = std::get_if<pathdata::Line>(&s)) return "Line(" + dbg(l->end) + ")";
  if (const auto* c = std::get_if<pathdata::Cubic>(&s))
    return "Cubic(" + dbg(c->c1) + ", " + dbg(c->c2) + ", " + dbg(c->end) + ")";
  const auto& a = std::get<pathdata::Arc>(s);
  return "Arc { rx: " + dbg(a.rx) + ", ry: " + dbg(a.ry) + ", phi: " + dbg(a.phi) +
         ", large_arc: " + (a.large_arc ? "true" : "false") + ", sweep: " + (a.sweep ? "true" : "false") +
         ", end: " + dbg(a.end) + " }";
}
template <class T, class F>
std::string dbg_list(const std::vector<T>& v, F f) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + f(v[i]);
  return s + "]";
}
std::string num(std::size_t v) { return tl::num::integer(static_cast<std::uint64_t>(v)); }

void debug_lines(const EmitInput& in, const rings::FaceNesting& nest, const Visibility& vis) {
  for (std::size_t i = 0; i < in.region_rings.size(); ++i) {
    const std::string areas = dbg_list(nest.polygons[i], [](const std::vector<Point>& p) {
      return "(" + num(p.size()) + ", " + dbg(std::round(rings::polygon_area(p))) + ")";
    });
    const std::string clear = i < in.clear.size() ? std::string("Some(") + (in.clear[i] ? "true" : "false") + ")" : "None";
    const std::string parent = nest.parent[i] ? "Some(" + num(*nest.parent[i]) + ")" : "None";
    const std::string holes = "Some(" + dbg_list(vis.extra_holes[i], [](std::size_t h) { return num(h); }) + ")";
    std::string line = "  emit " + num(i) + ": rings " + num(in.region_rings[i].size()) + " areas " + areas +
                       " outer " + num(nest.outer[i].size()) + " clear " + clear + " parent " + parent + " drop " +
                       (vis.dropped[i] ? "true" : "false") + " holes " + holes + "\n";
    // A face without an outer ring is not drawn, so its edges are written out in full to show what
    // it was made of.
    if (nest.outer[i].empty()) {
      for (const Ring& ring : in.region_rings[i])
        for (const RingPiece& p : ring) {
          const TracedPath& path = in.edge_paths.at(p.edge);
          line += "      edge " + num(p.edge) + " rev " + (p.reversed ? "true" : "false") + " start " +
                  dbg(path.start) + " segs " + dbg_list(path.segments, [](const Segment& s) { return dbg(s); }) + "\n";
        }
    }
    std::fputs(line.c_str(), stderr);
  }
}

// The colour the seam contrast compares: layer override, flat colour or gradient mean, palette colour.
std::optional<Rgb> contrast_colour(const EmitInput& in, const std::vector<std::optional<Rgb>>& layer, std::size_t f) {
  // The first source that has the face wins: the layer colour, then the fill, where a gradient
  // counts as the mean of its two end colours. The palette is used only for faces beyond the fill
  // list.
  if (f < layer.size() && layer[f]) return layer[f];
  if (f < in.fills.size()) {
    const FaceFill& fill = in.fills[f];
    if (fill.flat) return fill.colour;
    return Rgb{(fill.start[0] + fill.end[0]) / 2.0f, (fill.start[1] + fill.end[1]) / 2.0f,
               (fill.start[2] + fill.end[2]) / 2.0f};
  }
  if (f < in.labels.size() && in.labels[f] < in.palette.size()) return in.palette[in.labels[f]];
  return std::nullopt;
}

// Only the polygons listed as outer are added; holes are not subtracted, so a face keeps its full
// size however much is nested in it.
double outer_area(const rings::FaceNesting& nest, std::size_t f) {
  double a = 0.0;
  for (std::size_t k : nest.outer[f]) a += rings::polygon_area(nest.polygons[f].at(k));
  return a;
}


// An opaque picture whose faces tile the canvas with no face under them all (a photo) would let the
// anti-aliased seams between neighbours show the page through; a canvas rectangle in the faces'
// mean colour goes under them. Pictures with any transparency, and those with a background face,
// get none.
std::string opaque_underlay(const EmitInput& in, const rings::FaceNesting& nest,
                            const std::vector<std::optional<Rgb>>& layer, const std::vector<std::size_t>& roots,
                            const std::vector<double>& areas) {
  if (in.no_background || in.cutout || roots.empty() || in.width == 0 || in.height == 0) return {};
  if (std::any_of(in.clear.begin(), in.clear.end(), [](bool c) { return c; })) return {};
  if (std::any_of(in.opacities.begin(), in.opacities.end(), [](float o) { return o < 1.0f; })) return {};
  if (std::any_of(in.alpha_paints.begin(), in.alpha_paints.end(), [](const auto& p) { return p.has_value(); }))
    return {};
  if (std::any_of(in.alpha_ramps.begin(), in.alpha_ramps.end(), [](const auto& r) { return r.has_value(); }))
    return {};
  // One root that covers the canvas already hides the page behind the seams.
  for (std::size_t r : roots)
    if (covers_canvas(in, nest, r)) return {};
  double sum[3] = {0, 0, 0}, weight = 0;
  for (std::size_t r : roots) {
    const auto c = contrast_colour(in, layer, r);
    // Roots without a colour or a positive area are left out, so the weight cannot be spoiled by
    // zero or NaN.
    if (!c || !(areas[r] > 0)) continue;
    // A mean weighted by area: a white root of area 300 and a black one of 100 give 0.75 per
    // channel, written as bf.
    for (int k = 0; k < 3; ++k) sum[k] += areas[r] * (*c)[k];
    weight += areas[r];
  }
  if (!(weight > 0)) return {};
  const Rgb mean{static_cast<float>(sum[0] / weight), static_cast<float>(sum[1] / weight),
                 static_cast<float>(sum[2] / weight)};
  // The rectangle starts at -0.5 to fill exactly the viewBox that emit_svg writes.
  return "<rect x=\"-0.5\" y=\"-0.5\" width=\"" + tl::num::integer(std::uint64_t{in.width}) + "\" height=\"" +
         tl::num::integer(std::uint64_t{in.height}) + "\" fill=\"" + scrivet_trace::color::hex_string(mean) + "\"/>";
}

}  // namespace

// A face may grow under its neighbours only if it has a place in the paint order and none of the
// settled paths, reuse entries or stroke elements holds it.
std::vector<bool> may_extend(const std::vector<std::optional<std::size_t>>& serial, const SettledPaths& settled,
                             const ReuseEntries& reuse, const StrokeElements& strokes, std::size_t faces) {
  std::vector<bool> out(faces);
  for (std::size_t i = 0; i < faces; ++i)
    out[i] = i < serial.size() && serial[i] && !settled.contains(i) && !reuse.contains(i) && !strokes.contains(i);
  return out;
}

// A face may hide a neighbour's extension only if it was written and is opaque; under an opacity
// attribute, alpha paint or ramp the extension would show through.
std::vector<bool> may_cover(const std::vector<std::optional<std::size_t>>& serial,
                            const std::vector<std::string>& opacity_attrs,
                            const std::vector<std::optional<AlphaPaint>>& alpha_paints,
                            const std::vector<std::optional<alpha::AlphaRamp>>& alpha_ramps, std::size_t faces) {
  std::vector<bool> out(faces);
  for (std::size_t i = 0; i < faces; ++i) {
    const bool attr = i < opacity_attrs.size() && !opacity_attrs[i].empty();
    const bool paint = i < alpha_paints.size() && alpha_paints[i];
    const bool ramp = i < alpha_ramps.size() && alpha_ramps[i];
    out[i] = i < serial.size() && serial[i] && !attr && !paint && !ramp;
  }
  return out;
}

std::string emit_svg(const EmitInput& in) {
  const std::size_t n = in.region_rings.size();
  const std::uint16_t decimals = switches::emit_decimals();
  const rings::FaceNesting nest = rings::face_nesting(in.region_rings, in.edge_paths);
  // Visibility needs the nesting, and nearly everything below needs its dropped flags, so this
  // order is fixed.
  Visibility vis = region_visibility(in, nest);
  if (switches::alpha_debug()) debug_lines(in, nest, vis);

  harmonize::HarmonizeResult marks;
  if (in.harmonize)
    marks = harmonize::harmonize_marks(in.region_rings, in.edge_paths, in.primitives, nest.polygons, nest.outer,
                                       vis.extra_holes, vis.dropped, in.harmonize_threshold, in.use_symbols, decimals);
  // Definitions pile up here, those of the marks and the content beneath first, then those each
  // face's paint needs.
  std::string defs = marks.defs + in.beneath_defs;

  const auto layer = layer_colours(in.layer_set, n);
  std::vector<std::string> paints(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto [d, paint] = face_paint(i, in, vis.opacity, layer);
    defs += d;
    paints[i] = std::move(paint);
  }
  const auto attrs = opacity_attributes(in.alpha_paints, vis.opacity, n);

  // Paint tree: each drawn face under its nearest drawn ancestor.
  std::vector<std::size_t> roots;
  std::vector<std::vector<std::size_t>> children(n);
  std::vector<bool> drawn(n, false);
  // A face is drawn if it has rings, at least one of them outer, and was not dropped.
  for (std::size_t i = 0; i < n; ++i) drawn[i] = !in.region_rings[i].empty() && !nest.outer[i].empty() && !vis.dropped[i];
  // Skips dropped faces on the way up: with parents 5 to 3 to 1 and face 3 dropped, face 5 hangs
  // under 1. The step limit ends the walk even if the parent links formed a loop.
  auto drawn_ancestor = [&](std::size_t f) -> std::optional<std::size_t> {
    std::optional<std::size_t> p = nest.parent.at(f);
    for (std::size_t steps = 0; p && vis.dropped.at(*p) && steps <= n; ++steps) p = nest.parent.at(*p);
    return p && !vis.dropped.at(*p) ? p : std::nullopt;
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (!drawn[i]) continue;
    if (auto a = drawn_ancestor(i))
      children[*a].push_back(i);
    else
      roots.push_back(i);
  }
  std::vector<double> areas(n);
  for (std::size_t i = 0; i < n; ++i) areas[i] = outer_area(nest, i);
  const std::string underlay = opaque_underlay(in, nest, layer, roots, areas);
  // Larger faces come first among siblings, so smaller ones follow and are not hidden by them. The
  // sort is stable, which leaves equal areas in face order and the output repeatable.
  auto by_area = [&](std::size_t a, std::size_t b) { return areas[a] > areas[b]; };
  std::stable_sort(roots.begin(), roots.end(), by_area);
  for (auto& c : children) std::stable_sort(c.begin(), c.end(), by_area);

  const auto ids = element_ids(in.fills, in.labels, in.palette, n);

  // Stays empty unless native alpha is on, and then no face is held back from extending on account
  // of strokes.
  StrokeElements strokes;
  if (in.native_alpha)
    collect_stroke_elements(StrokeFaceInputs{vis.dropped, vis.extra_holes, paints, attrs, nest.outer, in.region_rings,
                                             in.primitives, marks.settled, marks.reuse},
                            0, n, decimals, strokes);

  const SeamOverrides no_seams;
  RegionInputs rin{in.region_rings, nest.outer, vis.extra_holes, children, in.edge_paths, in.primitives, paints, attrs,
                   ids, marks.settled, marks.reuse, strokes, no_seams, decimals};
  PaintOrder order;
  // SVG paints in document order, so the underlay and the content beneath must come before the
  // faces.
  std::string body = underlay + in.beneath;
  WrittenFaces written;
  write_region_siblings(roots, rin, order, body, &written);

  const double u = switches::underlap();
  // An underlap of zero or less skips the seam work, and the first writing stands.
  if (u > 0.0) {
    std::vector<std::optional<std::size_t>> serial(n);
    // Faces that were not written keep an empty serial, which makes both may_extend and may_cover
    // refuse them.
    for (const auto& [face, s] : order) serial.at(face) = s;
    const std::vector<bool> extend = may_extend(serial, marks.settled, marks.reuse, strokes, n);
    const std::vector<bool> cover = may_cover(serial, attrs, in.alpha_paints, in.alpha_ramps, n);
    // Lists the drawn ancestors, nearest first; the size check stops a loop.
    auto drawn_chain = [&](std::size_t f) {
      std::vector<std::size_t> chain;
      for (auto p = drawn_ancestor(f); p && chain.size() <= n; p = drawn_ancestor(*p)) chain.push_back(*p);
      return chain;
    };
    // Rates how visible a gap between two faces would be. What shows through is their nearest
    // common drawn ancestor, so its colour is compared with the mean of the two. A parent of grey
    // 0.5 over faces of 0.2 and 0.4 differs by 0.2 per channel, which gives about 0.35. Without a
    // common ancestor or a known colour the result is 1.
    seams::Contrast contrast = [&](std::size_t a, std::size_t b) -> float {
      const auto up_a = drawn_chain(a);
      std::optional<std::size_t> p;
      for (std::size_t c : drawn_chain(b))
        if (std::find(up_a.begin(), up_a.end(), c) != up_a.end()) {
          p = c;
          break;
        }
      if (!p) return 1.0f;
      const auto cp = contrast_colour(in, layer, *p), ca = contrast_colour(in, layer, a),
                 cb = contrast_colour(in, layer, b);
      if (!cp || !ca || !cb) return 1.0f;
      float sum = 0.0f;
      for (int k = 0; k < 3; ++k) {
        const float d = (*cp)[k] - ((*ca)[k] + (*cb)[k]) / 2.0f;
        sum += d * d;
      }
      return std::sqrt(sum);
    };
    // Follows the plain parent links, through dropped faces too, and answers true only if `a`
    // itself was not dropped.
    seams::IsNested is_nested = [&](std::size_t a, std::size_t b) {
      std::optional<std::size_t> p = nest.parent.at(b);
      for (std::size_t steps = 0; p && steps <= n; ++steps) {
        if (*p == a) return !vis.dropped.at(a);
        p = nest.parent.at(*p);
      }
      return false;
    };
    SeamOverrides seam = seams::underlap_seams(in.region_rings, in.edge_paths, nest.polygons, nest.outer, serial,
                                               extend, cover, contrast, is_nested, u, &nest.indexes);
    if (!seam.empty()) {
      // The second writing uses the same inputs apart from the seam overrides.
      RegionInputs again{in.region_rings, nest.outer, vis.extra_holes, children, in.edge_paths, in.primitives, paints,
                         attrs, ids, marks.settled, marks.reuse, strokes, seam, decimals};
      PaintOrder unused;
      // The body restarts from its opening part, because the first writing has already added the
      // faces to it.
      body = underlay + in.beneath;
      write_region_siblings(roots, again, unused, body, &written);
    }
  }

  // Layers come after all faces and so lie on top of them. They follow the traced edges without
  // seam overrides. A layer with no outline is skipped but keeps its number, so the ids may have
  // gaps.
  if (in.layer_set) {
    const auto& layers = in.layer_set->layers.layers;
    for (std::size_t k = 0; k < layers.size(); ++k) {
      if (k >= in.layer_set->outlines.size()) continue;
      std::string d;
      for (const Ring& ring : in.layer_set->outlines[k])
        pathdata::write_ring(ring, in.edge_paths, pathdata::no_override(), decimals, d);
      if (d.empty()) continue;
      body += "<path id=\"layer-" + num(k) + "\" d=\"" + d + "\" fill=\"" +
              scrivet_trace::color::hex_string(layers[k].colour) + "\" fill-opacity=\"" +
              pathdata::coord(layers[k].opacity, 3) + "\" fill-rule=\"evenodd\"/>";
    }
  }

  const std::string w = tl::num::integer(static_cast<std::uint64_t>(in.width));
  const std::string h = tl::num::integer(static_cast<std::uint64_t>(in.height));
  // The viewBox starts at -0.5, so coordinate 0 falls in the middle of the first pixel, and one
  // unit equals one pixel because width and height match the canvas.
  std::string svg = std::string("<svg xmlns=\"") + kSvgNs + "\" viewBox=\"-0.5 -0.5 " + w + " " + h + "\" width=\"" + w +
                    "\" height=\"" + h + "\">";
  if (!defs.empty()) svg += "<defs>" + defs + "</defs>";
  svg += body;
  svg += "</svg>";
  return svg;
}

}  // namespace scrivet_cli::emit
