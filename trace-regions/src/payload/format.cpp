// Paint evaluation, crack offsets, the piece limit and the payload object.
#include <algorithm>
#include <cmath>

#include "common/base64.hpp"
#include "common/numbers.hpp"
#include "trace-regions/src/payload.hpp"

namespace trace_regions::payload {

using tl::json::Value;

// Turns the point into a position t from 0 to 1, finds the two colours around it and blends them.
// color sits at 0, end_color at 1 and the stops between, which must be in ascending order of
// offset. A flat paint takes the linear branch, where two equal end colours and no stops give the
// same colour for any t.
Cell RegionPaint::color_at(float u, float v) const {
  float t = 0;
  if (kind == FillKind::Radial) {
    const auto r = static_cast<float>(geometry[0]), ry = static_cast<float>(geometry[1]);
    const auto cx = static_cast<float>(geometry[2]), cy = static_cast<float>(geometry[3]);
    t = std::hypot((u - cx) / r, (v - cy) / ry);
  } else {
    const auto dx = static_cast<float>(geometry[2] - geometry[0]), dy = static_cast<float>(geometry[3] - geometry[1]);
    const auto fx = static_cast<float>(geometry[0]), fy = static_cast<float>(geometry[1]);
    // Projection on the start-to-end vector over its squared length. From (0.2, 0.5) to (0.8,
    // 0.5), u = 0.35 gives 0.15 × 0.6 / 0.36 = 0.25. The floor avoids dividing by zero when both
    // ends coincide.
    t = ((u - fx) * dx + (v - fy) * dy) / std::max(dx * dx + dy * dy, 1e-12f);
  }
  t = std::clamp(t, 0.0f, 1.0f);
  float a = 0, b = 1;
  Cell A = color, B = end_color;
  if (!stops.empty()) {
    if (t < stops.front().offset) {
      b = stops.front().offset;
      B = stops.front().colour;
    } else {
      // Finds the last stop at or before t. Past the final stop, b and B keep their values of 1
      // and end_color: with stops at 0.4 and 0.7, t = 0.85 is halfway between the second stop and
      // the end.
      std::size_t i = 0;
      while (i + 1 < stops.size() && t >= stops[i + 1].offset) ++i;
      a = stops[i].offset;
      A = stops[i].colour;
      if (i + 1 < stops.size()) {
        b = stops[i + 1].offset;
        B = stops[i + 1].colour;
      }
    }
  }
  // Two stops at one offset leave no width to divide by, so the lower colour is used as it is.
  const float m = b > a ? (t - a) / (b - a) : 0.0f;
  return {A[0] * (1 - m) + B[0] * m, A[1] * (1 - m) + B[1] * m, A[2] * (1 - m) + B[2] * m};
}

namespace {
// A paint takes precedence over the palette entry of the same label.
Cell colour_of(const PaintMap& paints, const Palette& palette, std::uint8_t label, float u, float v) {
  const auto it = paints.find(label);
  if (it != paints.end()) return it->second.color_at(u, v);
  return palette.at(label);
}
Value unit_rgb(const Cell& c) {
  return Value::array({static_cast<double>(c[0]) / 255.0, static_cast<double>(c[1]) / 255.0,
                       static_cast<double>(c[2]) / 255.0});
}
}  // namespace

// Counts the side neighbours with another label; the image border doesn't count. The minimum of 1
// lets mix_fraction divide by the result for any pixel.
std::vector<float> crack_counts(const Labels& labels, std::uint64_t W, std::uint64_t H) {
  std::vector<float> out(W * H);
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x) {
      const auto p = y * W + x;
      const auto l = labels[p];
      int n = 0;
      if (x > 0 && labels[p - 1] != l) ++n;
      if (x + 1 < W && labels[p + 1] != l) ++n;
      if (y > 0 && labels[p - W] != l) ++n;
      if (y + 1 < H && labels[p + W] != l) ++n;
      out[p] = static_cast<float>(std::max(n, 1));
    }
  return out;
}

// Estimates how much of the other label's colour is in pixel p by projecting it on the line from
// own colour A to other colour B. With A = (0, 0, 0), B = (100, 0, 0) and P = (25, 0, 0), F is
// 0.25, and a pixel with two cracks gives each 0.125.
float mix_fraction(const RgbGrid& g, const Palette& palette, const PaintMap& paints, std::span<const float> counts,
                   std::uint64_t p, std::uint8_t own, std::uint8_t other) {
  const std::uint64_t W = g.width, H = g.height;
  const float u = (static_cast<float>(p % W) + 0.5f) / static_cast<float>(W);
  const float v = (static_cast<float>(p / W) + 0.5f) / static_cast<float>(H);
  const Cell A = colour_of(paints, palette, own, u, v), B = colour_of(paints, palette, other, u, v);
  const Cell& P = g.cells[p];
  const auto D = grid::sub(B, A);
  const float L2 = grid::dot(D, D);
  const float F = std::clamp(grid::dot(grid::sub(P, A), D) / std::max(L2, 0.000001f), 0.0f, 1.0f);
  const float r = grid::distance(P, Cell{A[0] + F * D[0], A[1] + F * D[1], A[2] + F * D[2]});
  // The fraction counts only if the two colours are at least 20 apart (400 squared) and the pixel
  // is within 30 of the line between them; otherwise it isn't a believable blend and the crack
  // stays put.
  return (L2 >= 400.0f && r <= 30.0f) ? F / counts[p] : 0.0f;
}

CrackOffsets crack_offsets(const RgbGrid& g, const Labels& labels, const Palette& palette, const PaintMap& paints) {
  const std::uint64_t W = g.width, H = g.height;
  CrackOffsets out;
  // Each row has W + 1 vertical cracks and there are H + 1 rows of horizontal ones, as the outer
  // border is included. The loops below leave border entries, and those between equal labels, at
  // 0.
  out.vertical.assign(H * (W + 1), 0.0f);
  out.horizontal.assign((H + 1) * W, 0.0f);
  if (W == 0) return out;
  const auto counts = crack_counts(labels, W, H);
  const auto mix = [&](std::uint64_t p, std::uint8_t own, std::uint8_t other) {
    return mix_fraction(g, palette, paints, counts, p, own, other);
  };
  // Positive when p, the right or lower pixel, holds more of q's colour than q holds of p's: 0.3
  // against 0.1 gives 0.2. The clamp also keeps the value within a signed byte once
  // quantise_offset multiplies it by 100.
  const auto shift = [&](std::uint64_t p, std::uint64_t q) {
    return std::clamp(mix(p, labels[p], labels[q]) - mix(q, labels[q], labels[p]), -0.95f, 0.95f);
  };
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 1; x < W; ++x) {
      const auto p = y * W + x, q = p - 1;
      if (labels[p] != labels[q]) out.vertical[y * (W + 1) + x] = shift(p, q);
    }
  for (std::uint64_t y = 1; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x) {
      const auto p = y * W + x, q = p - W;
      if (labels[p] != labels[q]) out.horizontal[y * W + x] = shift(p, q);
    }
  return out;
}

// Relabels the smallest connected pieces to a neighbouring label until at most N remain. It
// changes labels in place and stops after 16 passes even if more are left.
void fit_pieces(const RgbGrid& g, Labels& labels, std::uint64_t pieces) {
  const std::uint64_t W = g.width, H = g.height, N = std::max<std::uint64_t>(pieces, 1);
  const std::uint64_t K = labels.empty() ? 0 : std::uint64_t{*std::max_element(labels.begin(), labels.end())} + 1;
  std::vector<std::uint64_t> votes(K);
  for (int pass = 0; pass < 16; ++pass) {
    // The component ids are a snapshot for the whole pass, while labels changes as pieces are
    // merged. Merges can thus affect one another, so the pieces are counted afresh on the next
    // pass.
    const auto comps = grid::find_components(labels, W, H, true, false, 0);
    const std::uint64_t C = comps.list.size();
    if (C <= N) return;
    std::vector<std::uint64_t> order(C);
    for (std::uint64_t i = 0; i < C; ++i) order[i] = i;
    // The stable sort keeps equal areas in component order, which makes the choice of pieces
    // repeatable.
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return comps.list[a].area < comps.list[b].area; });
    for (std::uint64_t e = 0; e < C - N; ++e) {
      const auto c = order[e];
      const auto& comp = comps.list[c];
      // The box is one pixel larger than the piece, where the image allows, so that the ring of
      // neighbours found by the dilation fits inside it.
      const auto box = grid::grown_box(comp, 1, W, H);
      std::vector<std::uint8_t> mask(box.width * box.height);
      for (std::uint64_t i = 0; i < mask.size(); ++i)
        mask[i] = comps.ids[(box.y0 + i / box.width) * W + box.x0 + i % box.width] == static_cast<std::int32_t>(c);
      const auto dil = grid::morph(mask, box.width, box.height, 1, true);
      std::fill(votes.begin(), votes.end(), 0);
      for (std::uint64_t i = 0; i < mask.size(); ++i)
        if (dil[i] && !mask[i]) votes[labels[(box.y0 + i / box.width) * W + box.x0 + i % box.width]] += 1;
      // The piece's own label can't win, or the merge would change nothing.
      votes[comp.value] = 0;
      std::uint64_t best = 0;
      // The strict comparison gives a tie to the lowest label.
      for (std::uint64_t l = 1; l < K; ++l)
        if (votes[l] > votes[best]) best = l;
      // No neighbour with another label, so there is nothing to merge into and the piece stays.
      if (votes[best] == 0) continue;
      for (std::uint64_t i = 0; i < mask.size(); ++i)
        if (mask[i]) labels[(box.y0 + i / box.width) * W + box.x0 + i % box.width] = static_cast<std::uint8_t>(best);
    }
  }
}

Value point_json(double x, double y) { return Value::array({x, y}); }

std::vector<std::array<double, 3>> palette_unit_rgb(const Palette& palette) {
  std::vector<std::array<double, 3>> out;
  for (const auto& c : palette)
    out.push_back({static_cast<double>(c[0]) / 255.0, static_cast<double>(c[1]) / 255.0, static_cast<double>(c[2]) / 255.0});
  return out;
}

Value stops_json(const std::vector<PaintStop>& stops) {
  Value out = Value::array();
  for (const auto& s : stops) out.push(Value::array({static_cast<double>(s.offset), unit_rgb(s.colour)}));
  return out;
}

// Any kind other than radial, flat included, is written as linear, reading geometry as two points.
// For radial the centre is in entries 2 and 3 and the radii are in 0 and 1.
Value paint_json(const RegionPaint& p) {
  Value o = Value::object();
  o.set("type", p.kind == FillKind::Radial ? "radial" : "linear");
  if (p.kind == FillKind::Radial) {
    o.set("from", point_json(p.geometry[2], p.geometry[3]));
    o.set("radius", p.geometry[0]);
    o.set("radiusY", p.geometry[1]);
  } else {
    o.set("from", point_json(p.geometry[0], p.geometry[1]));
    o.set("to", point_json(p.geometry[2], p.geometry[3]));
  }
  o.set("color", unit_rgb(p.color));
  o.set("endColor", unit_rgb(p.end_color));
  if (!p.stops.empty()) o.set("stops", stops_json(p.stops));
  o.set("opacity", 1);
  return o;
}

Value paints_json(const PaintMap& paints) {
  Value o = Value::object();
  for (const auto& [label, paint] : paints) o.set(tl::num::integer(std::uint64_t{label}), paint_json(paint));
  return o;
}

std::string base64(std::span<const std::uint8_t> b) { return tl::base64::encode(b); }

// Stores hundredths, matching the scale of 0.01 in payload_json: 0.2 becomes 20. NaN is tested
// before the cast because converting it to an integer is undefined, and the clamp does the same
// duty for large values.
std::int8_t quantise_offset(float v) {
  const float q = std::nearbyint(v * 100.0f);
  if (std::isnan(q)) return 0;
  return static_cast<std::int8_t>(std::clamp(q, -128.0f, 127.0f));
}

Value payload_json(const RgbGrid& g, const Labels& labels, const Palette& palette, const CrackOffsets& offsets,
                   const PaintMap& paints) {
  Value o = Value::object();
  o.set("width", g.width);
  o.set("height", g.height);
  o.set("encoding", "base64");
  o.set("labels", base64(labels));
  Value pal = Value::array();
  for (const auto& c : palette_unit_rgb(palette)) pal.push(Value::array({c[0], c[1], c[2]}));
  o.set("palette", std::move(pal));
  const auto bytes = [](const std::vector<float>& v) {
    std::vector<std::uint8_t> b(v.size());
    // The cast keeps the two's complement bits, so an offset of -20 is stored as byte 236 and must
    // be read back as signed.
    for (std::size_t i = 0; i < v.size(); ++i) b[i] = static_cast<std::uint8_t>(quantise_offset(v[i]));
    return b;
  };
  Value off = Value::object();
  off.set("scale", 0.01);
  off.set("vertical", base64(bytes(offsets.vertical)));
  off.set("horizontal", base64(bytes(offsets.horizontal)));
  o.set("offsets", std::move(off));
  // Paints and pitch are written only when they differ from the default, so a reader must take a
  // missing key as no paints or a pitch of 1.
  if (!paints.empty()) o.set("paints", paints_json(paints));
  if (g.scale != 1.0f) o.set("pitch", static_cast<double>(g.scale));
  return o;
}

}  // namespace trace_regions::payload
