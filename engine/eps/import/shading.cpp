// Shadings. Axial and radial ones become gradient paints whose stops sample the function (exactly
// at the breakpoints of a function of straight pieces); the others become gradient meshes.
#include "engine/eps/import/shading.hpp"

#include <algorithm>
#include <cmath>

#include "engine/color/gradient.hpp"
#include "engine/doc/mesh.hpp"
#include "engine/doc/mesh_patch.hpp"
#include "engine/eps/import/files.hpp"
#include "engine/eps/import/functions.hpp"
#include "engine/eps/import/graphics.hpp"
#include "engine/eps/import/lookups.hpp"
#include "engine/eps/import/text.hpp"
#include "engine/eps/import/try.hpp"
#include "engine/geom/path.hpp"

namespace tindrel_eps::import {

using tindrel_color::Color;
using tindrel_doc::NodeRef;
using tindrel_doc::node::Node;
namespace nk = tindrel_doc::node::kind;

// Replaces a group that clips one shading fill by a single path with the clip's outline and rule
// and the fill's id and appearance. shfill paints a rectangle over the bounds of the clip and
// records its id in shading_fill_ids, so filling the outline itself shows the same picture. `ids`
// names the fills to treat this way; other nodes with children are searched further down.
void merge_shading_clips(std::vector<NodeRef>& nodes, const std::unordered_set<std::uint64_t>& ids) {
  for (auto& ref : nodes) {
    const Node& n = *ref;
    if (const auto* g = std::get_if<nk::Group>(&n.kind); g && g->clip && g->children.size() == 2 && !ids.empty() &&
                                                         ids.contains(g->children[1]->id)) {
      const auto* clip = std::get_if<nk::Path>(&g->children[0]->kind);
      const auto* fill = std::get_if<nk::Path>(&g->children[1]->kind);
      if (clip && clip->clipping && fill) {
        // The merged node is finished before ref is replaced, because clip and fill point into the
        // node that ref still holds.
        Node merged = Node::path_with_appearance(g->children[1]->id, clip->data, *g->children[1]->appearance);
        if (auto* p = std::get_if<nk::Path>(&merged.kind)) p->rule = clip->rule;
        ref = NodeRef::make(std::move(merged));
        continue;
      }
    }
    // Nodes without children are left before make_mut, so only containers are opened for change.
    if (!tindrel_doc::node::children_of(n.kind)) continue;
    Node& own = ref.make_mut();
    if (auto* kids = tindrel_doc::node::children_of(own.kind)) merge_shading_clips(*kids, ids);
  }
}

namespace shading {
namespace {

constexpr std::string_view kUnknownShading = "shadings of an unknown type were left out";
constexpr std::string_view kTooManyPatches = "shadings of more than 4096 patches or triangles were left out";
constexpr std::size_t kMaxElements = 4096;

std::optional<PsObject> entry(const DictRef& d, std::string_view key) {
  const PsObject* v = d->find(key);
  if (!v) return std::nullopt;
  return *v;
}

// The numbers of an array when every element is one; none otherwise.
std::optional<std::vector<double>> all_numbers(const std::optional<PsObject>& o) {
  if (!o || o->kind != Kind::Array) return std::nullopt;
  std::vector<double> out;
  for (const auto& e : array_to_vec(*o)) {
    if (!e.is_number()) return std::nullopt;
    out.push_back(e.number());
  }
  return out;
}

Result<std::shared_ptr<const PsColorSpace>> shading_space(PsInterp& in, const DictRef& d) {
  auto cs = entry(d, "ColorSpace");
  if (!cs) return ps_error("undefined", "ColorSpace");
  return graphics::parse_colour_space(in, *cs);
}

// Mesh data: a bit-packed stream mapped through Decode, or a list of numbers taken as they are.
struct MeshSource {
  // The list form uses numbers and next, and the packed form uses the other fields; `packed` tells
  // which one is in force.
  std::vector<std::uint8_t> bytes;
  std::vector<double> numbers;
  bool packed = true;
  std::vector<double> decode;
  std::uint64_t bit = 0;
  std::size_t next = 0;
  std::uint32_t flag_bits = 0, coord_bits = 0, comp_bits = 0;

  // Takes w bits, highest first, across byte borders; with w = 4 the byte 0xA5 gives 10 and then
  // 5. The first test keeps the unsigned subtraction from wrapping. A field that doesn't fit whole
  // gives none and leaves `bit` where it was.
  std::optional<std::uint64_t> bits(std::uint32_t w) {
    if (bytes.size() * 8 < bit || bytes.size() * 8 - bit < w) return std::nullopt;
    std::uint64_t v = 0;
    for (std::uint32_t k = 0; k < w; ++k, ++bit) v = v << 1 | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
    return v;
  }
  // A number that isn't finite ends the data: next stays on it, so later calls give none too.
  std::optional<double> number() {
    if (next >= numbers.size() || !std::isfinite(numbers[next])) return std::nullopt;
    return numbers[next++];
  }
  // Value `pair` of Decode: 0 x, 1 y, 2 + i colour value i.
  std::optional<double> value(std::size_t pair, std::uint32_t w) {
    if (!packed) return number();
    auto v = bits(w);
    if (!v) return std::nullopt;
    // A pair absent from Decode means 0 to 1. The largest code maps to hi: with 8 bits and the
    // pair 0 100, 255 gives 100 and 51 gives 20.
    const double lo = 2 * pair < decode.size() ? decode[2 * pair] : 0.0;
    const double hi = 2 * pair + 1 < decode.size() ? decode[2 * pair + 1] : 1.0;
    return lo + (hi - lo) * double(*v) / (std::ldexp(1.0, int(w)) - 1);
  }
  std::optional<std::uint64_t> flag() {
    if (packed) return bits(flag_bits);
    auto v = number();
    if (!v) return std::nullopt;
    // Clamping first keeps the conversion to an integer defined. The fraction is cut off, so 1.9
    // is read as flag 1, and -3 as 0.
    return static_cast<std::uint64_t>(std::clamp(*v, 0.0, 4294967295.0));
  }
  // Rounds up to a byte border: bit 13 becomes 16, and 16 stays. A list of numbers has no bits to
  // skip.
  void align() {
    if (packed) bit = (bit + 7) / 8 * 8;
  }
};

std::optional<std::uint32_t> width_entry(const DictRef& d, std::string_view key) {
  auto v = obj::dict_get_number(d, key);
  // The negated range test also refuses NaN. A fraction is cut off, so 8.5 gives 8.
  if (!v || !(*v >= 1 && *v <= 32)) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// Gathers the vertex or patch data and how to read it. Strings and files are packed and need their
// bit widths. An array already holds plain numbers, so it returns early, without looking at the
// widths or Decode.
Result<MeshSource> mesh_source(PsInterp& in, const DictRef& d, double type) {
  auto ds = entry(d, "DataSource");
  if (!ds) return ps_error("undefined", "DataSource");
  MeshSource s;
  if (ds->is_string()) {
    auto b = string_bytes(*ds);
    s.bytes.assign(b.begin(), b.end());
  } else if (ds->kind == Kind::Array) {
    for (const auto& e : array_to_vec(*ds)) {
      if (!e.is_number()) return ps_error("typecheck", "DataSource");
      s.numbers.push_back(e.number());
    }
    s.packed = false;
    return s;
  } else if (ds->kind == Kind::File) {
    PS_LET(b, data::remaining_file_bytes(in, *ds));
    s.bytes = std::move(b);
  } else {
    return ps_error("typecheck", "DataSource");
  }
  auto coord = width_entry(d, "BitsPerCoordinate"), comp = width_entry(d, "BitsPerComponent");
  if (!coord || !comp) return ps_error("rangecheck", "BitsPerCoordinate");
  s.coord_bits = *coord;
  s.comp_bits = *comp;
  // Type 5 rows carry no edge flags, so the width isn't required and flag_bits stays 0.
  if (type != 5) {
    auto flag = width_entry(d, "BitsPerFlag");
    if (!flag) return ps_error("rangecheck", "BitsPerFlag");
    s.flag_bits = *flag;
  }
  if (auto dec = all_numbers(entry(d, "Decode"))) s.decode = std::move(*dec);
  return s;
}

Node mesh_node(tindrel_doc::live::GradientMesh m) { return Node::make(0, std::move(m)); }

// Several meshes from one shading are emitted as one group, so they stay a single object under the
// current clips; no mesh at all is a success that paints nothing.
Status emit_meshes(PsInterp& in, std::vector<Node> meshes) {
  if (meshes.empty()) return {};
  if (meshes.size() == 1) {
    emit_object(in.import, std::move(meshes[0]), in.gs.clips);
    return {};
  }
  tindrel_doc::node::Children kids;
  for (auto& m : meshes) {
    // The meshes come with id 0 from mesh_node, and those placed inside a group are numbered here.
    m.id = in.import.next_id++;
    kids.push_back(NodeRef::make(std::move(m)));
  }
  emit_object(in.import, Node::group(0, std::move(kids)), in.gs.clips);
  return {};
}

bool finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Samples a function of x and y over its domain and builds one mesh from the samples. The domain
// is the unit square unless Domain holds four numbers.
Status paint_function_shading(PsInterp& in, const DictRef& d, const PsColorSpace* space, const Affine& to_output) {
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
  if (auto dom = all_numbers(entry(d, "Domain")); dom && dom->size() == 4)
    x0 = (*dom)[0], x1 = (*dom)[1], y0 = (*dom)[2], y1 = (*dom)[3];
  auto fn = entry(d, "Function");
  if (!fn) return ps_error("undefined", "Function");
  Affine m = to_output;
  if (auto mm = all_numbers(entry(d, "Matrix")); mm && mm->size() == 6)
    m = to_output.after(Affine{(*mm)[0], (*mm)[1], (*mm)[2], (*mm)[3], (*mm)[4], (*mm)[5]});
  // Seventeen samples a side bound sixteen cells, so index 0 lies on x0 and index 16 on x1.
  // Samples are stored row by row, with x changing fastest, and the 289 of them count 18,496
  // steps.
  constexpr int kGrid = 17;
  std::vector<Color> samples;
  samples.reserve(kGrid * kGrid);
  for (int j = 0; j < kGrid; ++j)
    for (int i = 0; i < kGrid; ++i) {
      PS_TRY(count_steps(in, 64));
      const double x = x0 + (x1 - x0) * i / 16.0, y = y0 + (y1 - y0) * j / 16.0;
      PS_LET(c, shading_colour(in, space, fn, {x, y}));
      samples.push_back(c);
    }
  const std::array<double, 4> domain{x0, x1, y0, y1};
  auto mesh = tindrel_doc::live::mesh_from_function(
      16, 16, [&](double u, double v) { return function_shading_point(domain, m, u, v); },
      [&](double u, double v) { return function_shading_color(kGrid - 1, samples, u, v); });
  std::vector<Node> out;
  out.push_back(mesh_node(std::move(mesh)));
  return emit_meshes(in, std::move(out));
}

// Twelve points run round the boundary, with corner k at point 3k and its colour in c[k]; the edge
// tables below rely on this order.
struct Patch {
  std::array<Point, 12> p{};
  std::array<Color, 4> c{};
};

// Reads patches until the data ends and makes a mesh of each. A patch cut short is dropped along
// with the rest, but the whole ones before it are painted. Nothing is emitted until the loop is
// over, so an error on the way paints nothing.
Status paint_patch_mesh(PsInterp& in, const DictRef& d, const PsColorSpace* space, const std::optional<PsObject>& fn,
                        double type, const Affine& to_output) {
  PS_LET(src, mesh_source(in, d, type));
  // With a Function each corner carries one parameter for it; otherwise it carries one value per
  // component of the colour space.
  const std::uint32_t n = fn ? 1 : graphics::component_count(space);
  auto point = [&]() -> std::optional<Point> {
    auto x = src.value(0, src.coord_bits);
    if (!x) return std::nullopt;
    auto y = src.value(1, src.coord_bits);
    if (!y) return std::nullopt;
    return to_output.apply(Point{*x, *y});
  };
  // None when the data ended.
  auto colour = [&]() -> Result<std::optional<Color>> {
    std::vector<double> v(n);
    for (std::uint32_t k = 0; k < n; ++k) {
      auto c = src.value(2 + k, src.comp_bits);
      if (!c) return std::optional<Color>{};
      v[k] = *c;
    }
    PS_LET(c, shading_colour(in, space, fn, v));
    return std::optional<Color>{c};
  };
  std::vector<Node> meshes;
  std::optional<Patch> prev;
  std::size_t patches = 0;
  while (true) {
    auto flag = src.flag();
    if (!flag) break;
    // Flags 1 to 3 share an edge with the patch before, so the first patch must have flag 0.
    if (*flag > 3 || (*flag != 0 && !prev)) return ps_error("rangecheck", "a patch flag");
    Patch pt;
    std::size_t first = 0;
    std::size_t first_colour = 0;
    if (*flag != 0) {
      const Patch& q = *prev;
      // The shared edge of the last patch becomes points 0 to 3 of the new one. Flag 2 takes
      // points 6 to 9, whose ends are corners 2 and 3, hence colours 2 and 3. Eight points and two
      // colours are then left to read instead of twelve and four.
      static constexpr std::array<std::array<int, 4>, 3> kEdge{{{3, 4, 5, 6}, {6, 7, 8, 9}, {9, 10, 11, 0}}};
      static constexpr std::array<std::array<int, 2>, 3> kCorners{{{1, 2}, {2, 3}, {3, 0}}};
      for (int k = 0; k < 4; ++k) pt.p[k] = q.p[kEdge[*flag - 1][k]];
      pt.c[0] = q.c[kCorners[*flag - 1][0]];
      pt.c[1] = q.c[kCorners[*flag - 1][1]];
      first = 4;
      first_colour = 2;
    }
    bool complete = true;
    for (std::size_t k = first; k < 12 && complete; ++k) {
      auto p = point();
      if (!p) complete = false;
      else pt.p[k] = *p;
    }
    // Type 7 adds four inner control points after the boundary. They are read to keep the position
    // in the data right and then dropped, so the patch is built from its boundary alone.
    if (complete && type == 7)
      for (int k = 0; k < 4 && complete; ++k) complete = point().has_value();
    for (std::size_t k = first_colour; k < 4 && complete; ++k) {
      PS_LET(c, colour());
      if (!c) complete = false;
      else pt.c[k] = *c;
    }
    if (!complete) break;
    PS_TRY(count_steps(in, 64));
    // The count is tested before it goes up, so 4096 patches pass and one more leaves out the
    // whole shading, including the meshes already built.
    if (patches++ >= kMaxElements) {
      warn_once(in.import, kTooManyPatches);
      return {};
    }
    if (std::all_of(pt.p.begin(), pt.p.end(), finite))
      if (auto m = tindrel_doc::live::mesh_from_coons_patch(pt.p, pt.c)) meshes.push_back(mesh_node(std::move(*m)));
    // A patch that gave no mesh is remembered too, since the next flag refers to the patch just
    // before it in the data.
    prev = pt;
  }
  return emit_meshes(in, std::move(meshes));
}

// Collects vertices and the index triples that join them, then makes one mesh per triangle. Type 4
// joins them by edge flags and type 5 by their place in rows of equal length. An unfinished vertex
// at the end of the data is dropped.
Status paint_triangle_mesh(PsInterp& in, const DictRef& d, const PsColorSpace* space, const std::optional<PsObject>& fn,
                           double type, const Affine& to_output) {
  PS_LET(src, mesh_source(in, d, type));
  const std::uint32_t n = fn ? 1 : graphics::component_count(space);
  std::optional<std::uint64_t> per_row;
  // Outside this range, or without the entry, per_row stays empty and a type 5 shading gives no
  // triangles.
  if (auto v = obj::dict_get_number(d, "VerticesPerRow"); v && *v >= 2 && *v <= 1'000'000)
    per_row = static_cast<std::uint64_t>(*v);
  std::vector<tindrel_doc::live::MeshVertex> verts;
  std::vector<std::array<std::size_t, 3>> tris;
  int missing = 0;
  while (true) {
    // Tested before each vertex, also after the last one, so more than 4096 triangles leave out
    // the whole shading.
    if (tris.size() > kMaxElements) {
      warn_once(in.import, kTooManyPatches);
      return {};
    }
    const std::size_t k = verts.size();
    std::uint64_t flag = 0;
    if (type == 4) {
      auto f = src.flag();
      if (!f) break;
      flag = *f;
    }
    auto x = src.value(0, src.coord_bits);
    if (!x) break;
    auto y = src.value(1, src.coord_bits);
    if (!y) break;
    std::vector<double> v(n);
    bool ended = false;
    for (std::uint32_t c = 0; c < n && !ended; ++c) {
      auto cv = src.value(2 + c, src.comp_bits);
      if (!cv) ended = true;
      else v[c] = *cv;
    }
    if (ended) break;
    PS_LET(colour, shading_colour(in, space, fn, v));
    // Each type 4 vertex starts on a whole byte, so the padding after the colour is skipped.
    if (type == 4) src.align();
    PS_TRY(count_steps(in, 64));
    verts.push_back({to_output.apply(Point{*x, *y}), colour});
    if (type == 5) {
      // From the second row on, each vertex but the first of its row closes a cell of two
      // triangles. With rows of 3, vertex 4 gives {0, 1, 3} and {1, 3, 4}.
      if (per_row && k >= *per_row && k % *per_row != 0) {
        const std::size_t w = *per_row;
        tris.push_back({k - w - 1, k - w, k - 1});
        tris.push_back({k - w, k - 1, k});
      }
      continue;
    }
    // While a new triangle is being gathered the flags of its second and third vertices are read
    // but ignored; the third one completes it.
    if (missing > 0) {
      if (--missing == 0 && k >= 2) tris.push_back({k - 2, k - 1, k});
      continue;
    }
    // The first vertex starts a triangle whatever its flag is, which also keeps tris.back() below
    // from being used on an empty list.
    if (tris.empty()) {
      missing = 2;
    } else if (flag == 1) {
      // Flag 1 keeps the last two corners of the previous triangle and flag 2 its first and last.
      // After {0, 1, 2}, vertex 3 gives {1, 2, 3} or {0, 2, 3}.
      tris.push_back({tris.back()[1], tris.back()[2], k});
    } else if (flag == 2) {
      tris.push_back({tris.back()[0], tris.back()[2], k});
    } else {
      missing = 2;
    }
  }
  std::vector<Node> meshes;
  for (const auto& t : tris) {
    const auto &a = verts[t[0]], &b = verts[t[1]], &c = verts[t[2]];
    // One bad point costs only the triangles that use it; the others are still painted.
    if (!finite(a.point) || !finite(b.point) || !finite(c.point)) continue;
    if (auto m = tindrel_doc::live::mesh_from_triangle(a, b, c)) meshes.push_back(mesh_node(std::move(*m)));
  }
  return emit_meshes(in, std::move(meshes));
}

}  // namespace

// Builds a gradient paint from an axial or radial shading: it chooses positions from 0 to 1,
// evaluates the function at each for a stop, and then places the geometry in output space.
Result<std::optional<tindrel_color::GradientPaint>> shading_gradient(PsInterp& in, const DictRef& d,
                                                                     const Affine& to_output) {
  const auto type = obj::dict_get_number(d, "ShadingType");
  // An absent ShadingType also compares unequal to both numbers, so it ends here with the warning
  // and without a paint.
  if (type != 2.0 && type != 3.0) {
    warn_once(in.import, kUnknownShading);
    return std::optional<tindrel_color::GradientPaint>{};
  }
  const bool radial = *type == 3.0;
  PS_LET(space, shading_space(in, d));
  const auto coords = all_numbers(entry(d, "Coords")).value_or(std::vector<double>{});
  auto coord = [&](std::size_t k) { return k < coords.size() ? coords[k] : 0.0; };
  const auto domain = all_numbers(entry(d, "Domain")).value_or(std::vector<double>{});
  const double t0 = domain.empty() ? 0.0 : domain[0], t1 = domain.size() < 2 ? 1.0 : domain[1];
  auto fn = entry(d, "Function");
  if (!fn) return ps_error("undefined", "Function");

  std::vector<double> positions;
  auto breaks = function_breakpoints(*fn);
  // Without usable breakpoints, or with 1025 or more, 33 even positions stand in for the
  // function's shape.
  if (!breaks || breaks->size() >= 1025) {
    for (int i = 0; i <= 32; ++i) positions.push_back(i / 32.0);
  } else {
    positions = {0.0, 1.0};
    // Taking the smaller and larger end lets a domain run backwards. A break at 0.5 lands at 0.25
    // in the domain 0 2 and at 0.75 in 2 0; a domain of no length puts it at 0.
    for (double b : *breaks)
      if (std::min(t0, t1) <= b && b <= std::max(t0, t1)) positions.push_back(t1 != t0 ? (b - t0) / (t1 - t0) : 0.0);
  }
  std::sort(positions.begin(), positions.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  std::vector<double> kept;
  // Drops near-equal neighbours, such as a breakpoint on an end of the domain; this works only
  // because the positions are sorted.
  for (double s : positions)
    if (kept.empty() || !(std::fabs(s - kept.back()) <= 1e-9)) kept.push_back(s);

  const double r0 = coords.size() >= 3 ? std::max(coords[2], 0.0) : 0.0;
  // The lower bound keeps r1 from being zero where the radial offsets divide by it.
  const double r1 = coords.size() >= 6 ? std::max(coords[5], 1e-6) : 1e-6;
  tindrel_color::GradientPaint g;
  g.gradient.kind = radial ? tindrel_color::GradientKind::Radial : tindrel_color::GradientKind::Linear;
  for (double s : kept) {
    PS_LET(out, eval_function(in, *fn, {t0 + (t1 - t0) * s}));
    // A solid paint keeps its swatch and tint as well as its colour; a paint of another kind
    // becomes a black stop.
    PS_LET(p, graphics::paint_from_components(in, space.get(), out));
    tindrel_color::GradientStop stop;
    if (const auto* sp = std::get_if<tindrel_color::SolidPaint>(&p)) {
      stop.color = sp->color;
      stop.swatch = sp->swatch;
      stop.tint = sp->tint;
    } else {
      stop.color = Color::rgb(0, 0, 0);
    }
    // Radial offsets are measured from the centre of the second circle's radius range, not from
    // the first circle. With r0 = 10 and r1 = 40, s = 0 gives 0.25 and s = 1 gives 1.
    stop.offset = float(radial ? (s * (r1 - r0) + r0) / r1 : s);
    g.gradient.stops.push_back(std::move(stop));
  }
  tindrel_color::GradientGeom geom;
  if (!radial) {
    geom.start = to_output.apply(Point{coord(0), coord(1)});
    geom.end = to_output.apply(Point{coord(2), coord(3)});
  } else {
    // The circle is set up in the shading's own space, with the first centre as its focal point,
    // and mapped afterwards, since a transform may turn it into an ellipse.
    geom.start = Point{coord(3), coord(4)};
    geom.end = Point{coord(3) + r1, coord(4)};
    tindrel_color::gradient_set_focal(geom, Point{coord(0), coord(1)});
    tindrel_color::gradient_apply_affine(geom, to_output, true);
  }
  g.geom = geom;
  return std::optional<tindrel_color::GradientPaint>{std::move(g)};
}

// Paints the mesh kinds. `space` owns the colour space for the whole call, so the raw pointers
// passed on stay valid. An absent Function is passed as none and means that types 4 to 7 carry
// colours directly.
Status paint_shading(PsInterp& in, const DictRef& d, const Affine& to_output) {
  const double type = obj::dict_get_number(d, "ShadingType").value_or(0.0);
  PS_LET(space, shading_space(in, d));
  auto fn = entry(d, "Function");
  if (type == 1) return paint_function_shading(in, d, space.get(), to_output);
  if (type == 6 || type == 7) return paint_patch_mesh(in, d, space.get(), fn, type, to_output);
  return paint_triangle_mesh(in, d, space.get(), fn, type, to_output);
}

}  // namespace shading

namespace graphics {

// Gives the box of the innermost clip that has a path, or the page when there is none or the path
// has no points. Outer clips needn't be combined here because they still cut whatever is emitted
// under them.
Result<std::array<double, 4>> clip_bounds(PsInterp& in) {
  for (auto it = in.gs.clips.rbegin(); it != in.gs.clips.rend(); ++it) {
    if (!(*it)->path) continue;
    const auto& path = *(*it)->path;
    PS_TRY(count_steps(in, path.size()));
    // Control points are included, so the box may be larger than a curved outline but doesn't cut
    // into it.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& e : path)
      for (const Point& p : e.points())
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    // Without any point the limits are still the infinities they started from, so x0 > x1 marks an
    // empty path.
    if (x0 > x1) break;
    return std::array<double, 4>{x0, y0, x1, y1};
  }
  const auto& im = in.import;
  return std::array<double, 4>{im.page_x, im.page_y, im.page_x + im.page_width, im.page_y + im.page_height};
}

// The dictionary is popped before the test for suppressed painting, so the operand stack ends up
// the same either way. Meshes are painted directly, while a gradient fills a rectangle over
// clip_bounds and leaves the shape to the clips.
Status shfill(PsInterp& in) {
  PS_LET(d, pop_dict(in));
  if (in.gs.painting_suppressed) return {};
  const Affine m = graphics::effective_ctm(in);
  if (shading_is_mesh(d)) return shading::paint_shading(in, d, m);
  PS_LET(g, shading::shading_gradient(in, d, m));
  if (!g) return {};
  PS_LET(b, clip_bounds(in));
  std::vector<CurveElement> rect{CurveElement::move_to({b[0], b[1]}), CurveElement::line_to({b[2], b[1]}),
                                 CurveElement::line_to({b[2], b[3]}), CurveElement::line_to({b[0], b[3]}),
                                 CurveElement::close_path()};
  if (emit_filled_path(in.import, std::move(rect), false, std::move(*g), in.gs.overprint, in.gs.clips))
    in.import.shading_fill_ids.insert(in.import.output.back().node.id);
  return {};
}

// Paints the pattern's shading with the path as an extra clip. It uses the matrix kept with the
// pattern, not the current one.
Status fill_with_shading_pattern(PsInterp& in, std::vector<CurveElement> path, bool even_odd) {
  const auto slot = in.gs.shading_pattern;
  auto kept = in.gs.clips;
  if (auto e = make_clip_entry(in.import, std::move(path), even_odd)) push_clip(in.import, in.gs.clips, std::move(*e));
  Status r = shading::paint_shading(in, slot->shading, slot->matrix);
  // The status is held in r rather than returned at once, so the former clips come back after an
  // error too.
  in.gs.clips = std::move(kept);
  return r;
}

}  // namespace graphics
}  // namespace tindrel_eps::import
