/*
 * Turns an ordered list of shapes into the result of one pathfinder operation. Apart from Add,
 * which resolves each operand and then their sum, apply builds one shared arrangement of all
 * shapes. Most kinds then differ only in a test on the coverage flags of a region, which say which
 * shapes cover it. The regions that pass are extracted as contours and become path data tagged
 * with the item of a source shape. Divide and Outline hand the same arrangement to their own
 * functions.
 */
#include "engine/pathops/pathfinder.hpp"

#include <algorithm>

namespace tindrel_pathops::pathfinder {
namespace {

using boolean::Contour;
using boolean::ShapeWindings;

// Covering flags of every shape for one region's windings.
std::vector<bool> coverage(const std::vector<FillRule>& rules, const ShapeWindings& w) {
  // Shapes that the windings do not mention keep false, as they do not cover the region.
  std::vector<bool> c(rules.size(), false);
  for (const auto& [s, n] : w.pairs)
    if (s < rules.size()) c[s] = boolean::covers(rules[s], n);
  return c;
}

// The highest covering shape below `below` (exclusive), or none.
std::optional<std::size_t> top_cover(const std::vector<bool>& c, std::size_t below) {
  // The test comes before the decrement, so the scan starts at below - 1, and a limit of 0 finds
  // nothing. With flags 1 0 1, a limit of 3 gives 2 and a limit of 2 gives 0.
  for (std::size_t i = std::min(below, c.size()); i-- > 0;)
    if (c[i]) return i;
  return std::nullopt;
}

}  // namespace

std::optional<PathfinderKind> kind_of_id(std::string_view id) {
  for (const auto& k : kKinds)
    if (k.id == id) return k.kind;
  return std::nullopt;
}

std::vector<PathfinderShape> single_piece(PathData geometry, std::size_t item) {
  // Empty geometry gives an empty list, so the loops in apply add nothing for a region that does
  // not exist.
  if (tindrel_geom::path::path_data_is_empty(geometry)) return {};
  return {PathfinderShape{std::move(geometry), item, FillRule::NonZero}};
}

std::vector<CurvePath> source_curve_paths(const std::vector<std::pair<PathData, FillRule>>& operands) {
  std::vector<CurvePath> out;
  out.reserve(operands.size());
  for (const auto& [p, r] : operands) out.push_back(boolean::sweep_bezpath(p));
  return out;
}

namespace {

// Each operand is first resolved alone under its own rule. Only then can the collected contours be
// resolved together under a single non-zero rule.
PathData unite_local(const std::vector<std::pair<PathData, FillRule>>& operands) {
  CurvePath combined;
  for (const auto& [geometry, rule] : operands) {
    const CurvePath bez = boolean::sweep_bezpath(geometry);
    if (bez.empty()) continue;
    auto contours = boolean::resolve_path(bez, rule == FillRule::NonZero ? FillRule::NonZero : FillRule::EvenOdd);
    if (!contours) continue;
    for (const auto& c : *contours) combined.insert(combined.end(), c.path.begin(), c.path.end());
  }
  if (combined.empty()) return {};
  // The source curves come from the operands themselves, not from the contours of the first pass.
  // The view holds pointers into paths, which must therefore not be resized afterwards.
  const auto paths = source_curve_paths(operands);
  std::vector<const CurvePath*> view;
  for (const auto& p : paths) view.push_back(&p);
  const auto source = boolean::build_source_curves(view);
  auto contours = boolean::resolve_path(combined, FillRule::NonZero);
  if (!contours) return {};
  return boolean::contours_to_path_data(*contours, source);
}

}  // namespace

// Moves the operands by -o, unites them there and moves the result back by o, so callers get their
// own coordinates. A zero origin skips the copies.
PathData unite_paths(const std::vector<std::pair<PathData, FillRule>>& operands) {
  std::vector<const PathData*> all;
  for (const auto& op : operands) all.push_back(&op.first);
  const Point o = boolean::local_origin(all);
  if (o.x == 0.0 && o.y == 0.0) return unite_local(operands);
  std::vector<std::pair<PathData, FillRule>> local;
  local.reserve(operands.size());
  for (const auto& [geometry, rule] : operands) local.push_back({boolean::translated(geometry, -o), rule});
  return boolean::translated(unite_local(local), o);
}

// Index 0 is the back-most shape, and the order decides both which region survives and whose item
// the result carries.
std::vector<PathfinderShape> apply(PathfinderKind kind, const std::vector<PathfinderShape>& shapes) {
  const std::size_t n = shapes.size();
  if (n == 0) return {};
  if (kind == PathfinderKind::Add) {
    std::vector<std::pair<PathData, FillRule>> ops;
    ops.reserve(n);
    for (const auto& s : shapes) ops.push_back({s.geometry, s.fill_rule});
    return single_piece(unite_paths(ops), shapes.back().item);
  }
  std::vector<boolean::SweepShape> sweep_shapes;
  sweep_shapes.reserve(n);
  for (const auto& s : shapes) sweep_shapes.push_back({boolean::sweep_bezpath(s.geometry), s.fill_rule});
  auto in = boolean::build_sweep_input(std::move(sweep_shapes));
  if (!in) return {};
  // The rules and the sweep input are captured by reference in the lambdas below, so the input
  // must stay alive and unmoved until the last extraction.
  const auto& rules = in->fill_rules;
  auto extract = [&](auto&& test) {
    return boolean::extract(*in, [&](const ShapeWindings& w) { return test(coverage(rules, w)); });
  };
  auto one = [&](auto&& test, std::size_t item) {
    return single_piece(boolean::contours_to_path_data(extract(test), in->source), item);
  };
  std::vector<PathfinderShape> out;
  switch (kind) {
    case PathfinderKind::Subtract:
      return one(
          [&](const std::vector<bool>& c) {
            // A count of one together with c[0] means that the back shape covers the region and
            // nothing else does.
            return c[0] && std::count(c.begin(), c.end(), true) == 1;
          },
          shapes[0].item);
    case PathfinderKind::Intersect:
      return one([&](const std::vector<bool>& c) { return std::all_of(c.begin(), c.end(), [](bool b) { return b; }); },
                 shapes[n - 1].item);
    case PathfinderKind::Exclude:
      // An odd count is kept: where three shapes overlap the region stays, where exactly two do it
      // drops out.
      return one([&](const std::vector<bool>& c) { return std::count(c.begin(), c.end(), true) % 2 == 1; },
                 shapes[n - 1].item);
    case PathfinderKind::MinusBack:
      return one(
          [&](const std::vector<bool>& c) {
            return c[n - 1] && std::count(c.begin(), c.end(), true) == 1;
          },
          shapes[n - 1].item);
    case PathfinderKind::Divide:
      for (auto& p : divide(*in)) {
        // Pieces without an owner are skipped before back() is read, and the highest owner names
        // the item.
        if (p.owners.empty() || p.owners.back() >= n) continue;
        for (auto& s : single_piece(std::move(p.geometry), shapes[p.owners.back()].item)) out.push_back(std::move(s));
      }
      return out;
    case PathfinderKind::Trim:
      for (std::size_t k = 0; k < n; ++k)
        for (auto& s : one([&](const std::vector<bool>& c) { return top_cover(c, n) == k; }, shapes[k].item))
          out.push_back(std::move(s));
      return out;
    case PathfinderKind::Merge: {
      std::vector<std::size_t> items;
      for (const auto& s : shapes)
        if (std::find(items.begin(), items.end(), s.item) == items.end()) items.push_back(s.item);
      for (std::size_t v : items) {
        // The test compares items, not shape indices, so neighbouring visible regions of different
        // shapes with the same item join into one.
        const auto contours = extract([&](const std::vector<bool>& c) {
          const auto t = top_cover(c, n);
          return t && shapes[*t].item == v;
        });
        // Each outer contour with everything nested in it becomes a separate result.
        for (const auto& g : sweep::group_contours(contours))
          for (auto& s : single_piece(boolean::contour_group_to_path_data(contours, g, in->source), v))
            out.push_back(std::move(s));
      }
      return out;
    }
    // The front shape is only the mask: it yields no piece, and top_cover with limit n - 1 looks
    // beneath it. A single shape has nothing to crop.
    case PathfinderKind::Crop:
      if (n <= 1) return {};
      for (std::size_t k = 0; k + 1 < n; ++k)
        for (auto& s : one(
                 [&](const std::vector<bool>& c) { return c[n - 1] && top_cover(c, n - 1) == k; }, shapes[k].item))
          out.push_back(std::move(s));
      return out;
    case PathfinderKind::Outline: return outline(*in, shapes);
    case PathfinderKind::Add: break;
  }
  return out;
}

}  // namespace tindrel_pathops::pathfinder
