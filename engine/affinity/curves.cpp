/*
 * Turns a curve, shape or compound object into cubic subpaths in that object's own coordinates.
 * convert_outline picks the route by class; for a compound it calls compound, which calls
 * convert_outline again on its operands and moves their subpaths into the compound's coordinates.
 * One OutlineBudget goes by reference through the whole recursion, carrying the chain of objects
 * being expanded, the visits and work left, and whether a limit was already reported. Passing a
 * limit yields no outline and a warning, not an error that ends the import.
 */
#include "engine/affinity/curves.hpp"

#include <algorithm>
#include <cmath>
#include <bit>

#include "engine/affinity/shapes.hpp"
#include "engine/affinity/stream.hpp"

namespace tindrel_affinity {

namespace {

constexpr std::size_t kMaxCompoundDepth = 128;
constexpr std::uint64_t kMaxCurveNodes = 4'000'000;

// NaN counts as not finite, because a comparison with it is false.
bool finite(double v) { return std::fabs(v) < INFINITY; }
bool finite(const Affine& t) {
  return finite(t.a) && finite(t.b) && finite(t.c) && finite(t.d) && finite(t.e) && finite(t.f);
}

// Only the first limit hit under a budget is reported. The flag then stays set, and compound reads
// it to tell a stop from a missing outline.
void limit_warning(OutlineBudget& b, ConvertContext& ctx, const char* text) {
  if (!b.warned) push_warning(ctx, text);
  b.warned = true;
}

const StreamValue* field_at(const ObjectGraph& g, std::size_t obj, std::size_t i) {
  if (obj >= g.objects.size() || i >= g.objects[obj].fields.size()) return nullptr;
  return &g.objects[obj].fields[i].value;
}

// Builds the value lowest byte first, whatever the byte order of the machine. There is no range
// check: the caller must ensure that eight bytes start at `at`.
double f64_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= std::uint64_t(b[at + i]) << (8 * i);
  return std::bit_cast<double>(u);
}

std::optional<Outline> compound(ConvertContext& ctx, std::size_t obj, const Affine& t, OutlineBudget& budget) {
  const auto& g = ctx.graph;
  Outline out;
  out.fill_rule = FillRule::EvenOdd;
  for (std::size_t op : g.object_list_field(obj, fourcc("Chld"))) {
    if (op >= g.objects.size()) return std::nullopt;
    const Affine own = stream_transform(g, op);
    if (const auto* m = g.first_field(op, fourcc("ComO")); m && m->get<StreamValue::Enum>()) {
      auto v = m->get<StreamValue::Enum>()->value;
      if (v != 0 && v != 2) push_warning(ctx, "compound shapes that intersect or exclude (imported as add)");
    }
    const Affine composed = object_transform(t, own);
    // Two finite transforms can still overflow when multiplied, so the product is what gets
    // tested.
    if (!finite(composed)) {
      push_warning_once(budget.warned, ctx, "a compound operand with an invalid transform");
      return std::nullopt;
    }
    // The composed transform goes down only for shapes whose outline depends on it; the subpaths
    // still come back in the operand's own coordinates.
    auto inner = convert_outline(ctx, op, g.objects[op].klass, composed, budget);
    if (!inner) {
      // With no limit reported, the operand merely has no outline and is skipped; after one, the
      // whole compound is given up rather than returned with parts left out.
      if (budget.warned) return std::nullopt;
      continue;
    }
    if (!charge_geometry_work(budget, ctx, inner->subpaths)) return std::nullopt;
    // Only the operand's own transform is applied here. Using the composed one would put t into an
    // outline that must stay in the compound's coordinates.
    for (auto& s : transform_subpaths(inner->subpaths, own)) out.subpaths.push_back(std::move(s));
  }
  return out;
}

}  // namespace

bool charge_geometry_work(OutlineBudget& budget, ConvertContext& ctx, const std::vector<Subpath>& subpaths) {
  for (const auto& s : subpaths) {
    // A subpath costs one unit plus one per segment, so empty ones are not free. Zero is tested
    // first because work_left is unsigned and would wrap when 1 is taken off. With 5 units left, 4
    // segments just fit and leave 0.
    if (budget.work_left == 0 || budget.work_left - 1 < s.segments.size()) {
      limit_warning(budget, ctx, "compound outlines exceeding the geometry work limit");
      return false;
    }
    budget.work_left -= 1 + s.segments.size();
  }
  return true;
}

std::optional<std::vector<Subpath>> convert_curve_data(ConvertContext& ctx, std::size_t c, OutlineBudget& budget) {
  const auto& g = ctx.graph;
  if (c >= g.objects.size()) return std::nullopt;
  auto d = g.object_field(c, fourcc("Data"));
  if (!d || *d >= g.objects.size()) return std::nullopt;
  // Field 1 holds the number of subpaths, and each subpath then takes two fields, a closed flag
  // and a node array: subpath 0 is in fields 2 and 3, subpath 1 in 4 and 5.
  const auto* count = field_at(g, *d, 1);
  if (!count || !count->get<StreamValue::UInt>()) return std::nullopt;
  const std::uint64_t n = count->get<StreamValue::UInt>()->v;
  // The count comes from the file, so it is charged before the loop trusts it; this also keeps the
  // field index 3 + 2 * k far from overflow.
  if (budget.work_left < n) {
    limit_warning(budget, ctx, "compound outlines exceeding the geometry work limit");
    return std::nullopt;
  }
  budget.work_left -= n;

  bool corner_data = false;
  std::vector<std::pair<std::int64_t, double>> corners;
  if (auto cd = g.object_field(c, fourcc("CnrD"))) {
    const auto* keys = field_at(g, *cd, 1);
    const auto* radii = field_at(g, *cd, 2);
    if (keys && radii && keys->get<StreamValue::Array>() && radii->get<StreamValue::Array>()) {
      corner_data = true;
      corners = width_pairs(keys->get<StreamValue::Array>()->items, radii->get<StreamValue::Array>()->items);
    }
  }

  std::vector<Subpath> out;
  std::uint64_t nodes_seen = 0;
  for (std::uint64_t k = 0; k < n; ++k) {
    const auto* closed_v = field_at(g, *d, std::size_t(2 + 2 * k));
    const auto* nodes_v = field_at(g, *d, std::size_t(3 + 2 * k));
    if (!closed_v || !nodes_v || !closed_v->get<StreamValue::Bool>() || !nodes_v->get<StreamValue::Array>())
      return std::nullopt;
    const auto& nodes = nodes_v->get<StreamValue::Array>()->items;
    const std::uint64_t m = nodes.size();
    if (nodes_seen + m > kMaxCurveNodes) {
      push_warning_once(budget.warned, ctx, "curves with more than four million nodes");
      return std::nullopt;
    }
    nodes_seen += m;
    if (budget.work_left < m) {
      limit_warning(budget, ctx, "compound outlines exceeding the geometry work limit");
      return std::nullopt;
    }
    budget.work_left -= m;
    if (m == 0) continue;
    std::vector<CurveNode> anchors;
    std::optional<Point> pending_in;
    std::vector<std::uint64_t> anchor_node;  // each anchor's position among the subpath's nodes
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // A node is 18 bytes: x and y as doubles, then the type in the last byte. Type 0 is an
      // anchor, 1 the outgoing handle of the anchor before it, 2 the incoming handle of the anchor
      // after it.
      const auto* b = nodes[i].get<StreamValue::Bytes>();
      if (!b || b->bytes.size() != 18) return std::nullopt;
      const Point p{f64_at(b->bytes, 0), f64_at(b->bytes, 8)};
      const std::uint8_t type = b->bytes[17];
      if (!finite(p.x) || !finite(p.y) || type > 2) return std::nullopt;
      if (type == 0) {
        CurveNode a;
        a.pos = p;
        a.in = pending_in;
        // The key counts handles too, since corner data refers to positions in the full node list:
        // anchor, out, in, anchor gives the keys 0 and 3.
        a.key = i;
        pending_in.reset();
        anchors.push_back(a);
        anchor_node.push_back(i);
      } else if (type == 1) {
        if (!anchors.empty()) anchors.back().out = p;
      } else {
        pending_in = p;
      }
    }
    if (anchors.empty()) continue;
    const bool closed = closed_v->get<StreamValue::Bool>()->v;
    // Corners are rounded only between straight edges, so every handle must be absent or lie on
    // its anchor.
    const bool plain = std::ranges::all_of(anchors, [](const CurveNode& a) {
      return (!a.in || *a.in == a.pos) && (!a.out || *a.out == a.pos);
    });
    if (k == 0 && !corners.empty() && plain) {
      std::vector<std::pair<Point, double>> verts;
      for (const auto& w : node_widths(anchors, corners)) verts.push_back({{w.x, w.y}, w.w});
      // A closed polygon may repeat its first vertex at the end. The two are merged, or the corner
      // would have an edge of zero length; the larger radius wins, so 3 and 5 give 5.
      if (closed && verts.size() > 1 && verts.back().first == verts.front().first) {
        verts.front().second = std::max(verts.front().second, verts.back().second);
        verts.pop_back();
      }
      out.push_back(round_polygon_corners(verts, closed));
      continue;
    }
    Subpath s;
    s.start = anchors.front().pos;
    s.segments = nodes_to_cubics(anchors);
    s.closed = closed ? 1 : 0;
    out.push_back(std::move(s));
  }
  if (corner_data && n > 1)
    push_warning(ctx, "rounded corners on curves with several subpaths (only the first is rounded)");
  return out;
}

std::optional<Outline> convert_outline(ConvertContext& ctx, std::size_t obj, std::uint32_t klass,
                                       const Affine& transform, OutlineBudget& budget) {
  const auto& g = ctx.graph;
  // The chain holds only the objects above this one, so the same operand may appear twice side by
  // side but not inside itself.
  if (std::ranges::find(budget.visiting, obj) != budget.visiting.end()) {
    limit_warning(budget, ctx, "a compound outline that contains itself");
    return std::nullopt;
  }
  if (budget.visiting.size() >= kMaxCompoundDepth) {
    limit_warning(budget, ctx, "compound outlines nested deeper than 128 levels");
    return std::nullopt;
  }
  // Visits are counted, not distinct objects. If each compound listed the next one twice, 17
  // levels would already need 131,071 visits without any cycle or great depth.
  if (budget.operand_visits_left == 0) {
    limit_warning(budget, ctx, "compound outlines exceeding the operand visit limit");
    return std::nullopt;
  }
  --budget.operand_visits_left;
  // From here on there is no early return, so the pop at the end matches this push.
  budget.visiting.push_back(obj);
  std::optional<Outline> out;
  if (klass == fourcc("Comp")) {
    out = compound(ctx, obj, transform, budget);
  } else if (klass == fourcc("PCrv") || klass == fourcc("TxtC")) {
    auto curve = g.object_field(obj, fourcc("Crvs"));
    if (!curve)
      if (auto m = g.object_field(obj, fourcc("MCrM"))) curve = g.object_field(*m, fourcc("Crvs"));
    if (curve)
      if (auto subs = convert_curve_data(ctx, *curve, budget); subs && charge_geometry_work(budget, ctx, *subs)) {
        // With several subpaths, even-odd lets an inner one cut a hole whichever way it runs.
        const FillRule rule = subs->size() >= 2 ? FillRule::EvenOdd : FillRule::NonZero;
        out = Outline{std::move(*subs), rule};
      }
  } else {
    std::optional<std::size_t> shape = g.object_field(obj, fourcc("Shpe"));
    std::optional<Rect> box;
    // The shape and its box are read from the same object: a shape found directly but without a
    // box does not fall back to the other one.
    if (shape) {
      box = g.rect_field(obj, fourcc("ShpB"));
    } else if (auto m = g.object_field(obj, fourcc("ShpM"))) {
      shape = g.object_field(*m, fourcc("Shpe"));
      box = g.rect_field(*m, fourcc("ShpB"));
    }
    if (shape && box)
      if (auto subs = special_shape_outline(ctx, *shape, *box, transform);
          subs && charge_geometry_work(budget, ctx, *subs))
        out = Outline{std::move(*subs), FillRule::NonZero};
  }
  budget.visiting.pop_back();
  return out;
}

const char* kind_name(std::uint32_t k) {
  if (k == fourcc("PCrv")) return "curve";
  if (k == fourcc("ShpN") || k == fourcc("ShRN") || k == fourcc("SNEN") || k == fourcc("SNRR")) return "shape";
  if (k == fourcc("Slic") || k == fourcc("SlcP")) return "slice";
  if (k == fourcc("Comp")) return "compound";
  if (k == fourcc("Rstr")) return "pixel";
  if (k == fourcc("ImgN")) return "image";
  if (k == fourcc("EmbN")) return "embedded document";
  if (k == fourcc("MPIN")) return "master page instance";
  if (k == fourcc("MRst")) return "mask";
  if (k == fourcc("FRst")) return "fill";
  if (k == fourcc("3DLA")) return "3D";
  // Any class whose two lowest bytes are R and A gets this name, whatever the upper two hold.
  if (((k >> 8) & 0xFF) == 'R' && (k & 0xFF) == 'A') return "adjustment";
  return "unknown";
}

}  // namespace tindrel_affinity
