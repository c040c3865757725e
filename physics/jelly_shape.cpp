// Keeping shape: hang weights, the cartoon and plastic rest shapes, the springs that pull back to
// them, the hanging flow and the repair of outlines that have folded over.
#include "physics/jelly.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "physics/cdt.hpp"
#include "physics/fragments.hpp"
#include "physics/jelly_shared.hpp"
#include "physics/moving.hpp"
#include "physics/rings.hpp"
#include "physics/shape_tests.hpp"

namespace ostrel_physics::jelly {

using namespace detail;

// Horizontal extent of each piece, one entry per range in the same order, so hang_weight can index
// it with the piece's number. A NaN x fails both comparisons and is passed over; a piece without
// points keeps the inverted pair (inf, -inf).
std::vector<std::array<float, 2>> range_bounds(const std::vector<PieceSpan>& ranges, const std::vector<Point>& points) {
  std::vector<std::array<float, 2>> extents;
  extents.reserve(ranges.size());
  for (const auto& r : ranges) {
    float lo = kInf, hi = -kInf;
    for (auto i = r.first_point; i < r.end_point; ++i) {
      float x = points.at(i)[0];
      if (x < lo) lo = x;
      if (x > hi) hi = x;
    }
    extents.push_back({lo, hi});
  }
  return extents;
}

// How freely one element may flow under its hang line. The product joins a smoothstep of the depth
// below the line, a factor for the distance from the piece's sides, a noise streak along x and a
// random spread of 0.85 to 1.15. One number is drawn from rng per call, even when the weight comes
// out zero, so the order of the elements decides which element gets which draw.
float hang_weight(const JellyElement& e, const std::vector<Point>& points, const std::vector<PieceSpan>& ranges,
                  const std::vector<std::array<float, 2>>& extents, const std::vector<HangLine>& lines, HangNoise n1,
                  HangNoise n2, shapes::SplitMix& rng) {
  Point pa = points.at(e.a), pb = points.at(e.b), pc = points.at(e.c);
  Point g{(pc[0] + (pb[0] + pa[0])) / 3, (pc[1] + (pb[1] + pa[1])) / 3};
  // The largest float as level is the fallback for an element outside every range: its depth
  // becomes hugely negative, the ramp clamps to 0 and the weight is 0.
  float L = g[0], R = g[0], level = 3.4028235e38f, height = 1;
  for (std::size_t k = 0; k < ranges.size(); ++k)
    if (e.a >= ranges[k].first_point && e.a < ranges[k].end_point) {
      L = extents.at(k)[0];
      R = extents.at(k)[1];
      level = lines.at(k).level;
      height = lines.at(k).height;
      break;
    }
  float H = std::min(g[0] - L, R - g[0]);
  if (H != H) H = g[0] - L;
  // Depth of the centroid below the wavy line, with y growing downwards. JellyRun::start pins
  // points with the same noise, seed and 0.16 amplitude, so the weight starts from zero exactly
  // where the pinned part ends; change one and the other must follow.
  float D = ((noise_at(g[0], n1.cell, n1.seed) - 0.5f) * -0.16f) * height + (g[1] - level);
  // Full weight is reached at 14% of the piece's height below the line. With height 10 and depth
  // 0.7, O is 0.5 and O * O * (3 - 2 * O) gives 0.5.
  float O = std::min(1.0f, std::max(0.0f, D / (0.14f * height)));
  // Q reaches 1 at 12% of the width from the nearer side; at the side itself a quarter of the
  // weight remains. The 0.001 floor keeps a piece of no width from dividing by zero.
  float Q = std::min(1.0f, std::max(0.0f, H / (0.12f * std::max(R - L, 0.001f))));
  float k = noise_at(g[0], n2.cell, n2.seed);
  float r = rng.uniform();
  return (3 - 2 * O) * (((0.25f + 0.75f * (Q * Q)) * (1.5f * k + 0.12f)) * (0.85f + 0.3f * r) * O * O);
}

// The result runs parallel to elements, which is how flow_hanging looks it up. The elements share
// one generator, so reordering them changes their weights.
std::vector<float> element_hang_weights(const std::vector<JellyElement>& elements, const std::vector<Point>& points,
                                        const std::vector<PieceSpan>& ranges,
                                        const std::vector<std::array<float, 2>>& extents,
                                        const std::vector<HangLine>& lines, HangNoise n1, HangNoise n2,
                                        shapes::SplitMix& rng) {
  std::vector<float> out;
  out.reserve(elements.size());
  for (const auto& e : elements) out.push_back(hang_weight(e, points, ranges, extents, lines, n1, n2, rng));
  return out;
}

// Turns each piece's stretch vector, advanced by bounce_and_spring, into a target matrix. The
// vector (x, y) stands for the symmetric, traceless matrix [[x, y], [y, -x]], and E is its matrix
// exponential, so its determinant is 1 and the stretch keeps the area. Q is the same stretch seen
// in the piece's own unrotated frame.
void JellyRun::update_cartoon_shapes() {
  for (std::size_t i = 0; i < cartoon_states.size(); ++i) {
    const auto& st = cartoon_states[i];
    auto& shape = cartoon_shapes.at(i);
    const auto& r = piece_ranges.at(i);
    Point sv = st.stretch;
    float L = len(sv);
    // Below this length the stretch is switched off. The negated test also catches a NaN length.
    if (!(L >= 1e-4f)) {
      shape.active = 0;
      continue;
    }
    auto centre = piece_centre(r, positions, inverse_masses);
    // Without a centre the piece keeps the shape it had from the previous call.
    if (!centre) continue;
    Point c = centre->centre;
    float th = piece_rotation(r, positions, inverse_masses, rest_offsets, c);
    float ch = std::cosh(L), k = L > 1e-6f ? std::sinh(L) / L : 1.0f;
    // For the stretch (0.1, 0) this gives about 1.105 along x and 0.905 along y: wider by e^0.1,
    // lower by e^-0.1, product 1.
    std::array<float, 4> E{ch + k * sv[0], k * sv[1], k * sv[1], ch - k * sv[0]};  // row-major
    float co = std::cos(th), si = std::sin(th);
    // Q = R^T E R, row-major, with R = [[co, -si], [si, co]].
    float er00 = E[0] * co + E[1] * si, er01 = -E[0] * si + E[1] * co;
    float er10 = E[2] * co + E[3] * si, er11 = -E[2] * si + E[3] * co;
    float q00 = co * er00 + si * er10, q01 = co * er01 + si * er11;
    float q10 = -si * er00 + co * er10, q11 = -si * er01 + co * er11;
    float dq = q00 * q11 - q01 * q10;
    if (dq == 0) {
      shape.active = 0;
      continue;
    }
    shape.active = 1;
    shape.E = E;
    // The inverse in the element layout (column-major).
    shape.Q_inverse = {q11 / dq, -q10 / dq, -q01 / dq, q00 / dq};
  }
}

// Works on whole pieces in two passes. The first sums each piece's momentum and contact push and
// runs its bounce phases: 0 pressing into a surface, 1 leaving it, 2 free. The second drives the
// cartoon stretch as a damped spring and, in jump mode, the wait, crouch and leap. The second pass
// needs the phases and contact counters that the first has just updated.
void JellyRun::bounce_and_spring() {
  float kb = jump ? 0.1f : bounce;
  float gl = len(gravity);
  // Slowest approach that counts as a hit, a twentieth of gravity's length. The floor of 1 keeps a
  // threshold of 0.05 when there is no gravity.
  float g5 = 0.05f * std::max(gl, 1.0f);
  auto mean_velocity = [&](const PieceSpan& r) {
    float M = 0;
    Point P{0, 0};
    for (auto j = r.first_point; j < r.end_point; ++j) {
      // A held point has inverse mass 0 and mass_of gives it mass 0, so it takes no part in the
      // sums.
      float m = mass_of(inverse_masses[j]);
      M += m;
      P = add(P, mul(velocities[j], m));
    }
    return M > 0 ? mul(P, 1 / M) : Point{0, 0};
  };
  for (std::size_t i = 0; i < piece_ranges.size(); ++i) {
    const auto& r = piece_ranges[i];
    float M = 0;
    Point P{0, 0}, C{0, 0};
    for (auto j = r.first_point; j < r.end_point; ++j) {
      float m = mass_of(inverse_masses[j]);
      M += m;
      P = add(P, mul(velocities[j], m));
      C = add(C, mul(contact_velocities[j], m));
      // Cleared as it is summed, so a contact counts once; this also happens for a piece that is
      // skipped below for having no movable mass.
      contact_velocities[j] = {0, 0};
    }
    if (!(M > 0)) continue;
    float q = dot(C, C);
    if (i < cartoon_states.size()) {
      auto& cnt = cartoon_states[i].airborne_substeps;
      // The count stops at 65535 instead of wrapping to 0, which would read as a fresh contact.
      if (q > 1e-12f) cnt = 0;
      else if (cnt < 65535) ++cnt;
    }
    auto& b = bounce_states.at(i);
    std::uint16_t f = (q > 1e-12f || b.phase == 2) ? 0 : static_cast<std::uint16_t>(b.free_substeps + 1);
    Point V = mul(P, 1 / M);
    Point dv{0, 0};
    if (b.phase == 0) {
      float vn = dot(V, b.normal);
      // The press ends after eight substeps without contact, or once at most 5% of the impact
      // speed still goes inwards. With impact 10 and kb 0.5, a piece at vn -0.4 gets 5.4 along the
      // normal and leaves at 5. The max with 0 means the kick cannot slow a piece that is already
      // faster.
      if ((q <= 1e-12f && f >= 8) || vn >= -0.05f * b.impact) {
        dv = mul(b.normal, std::max(kb * b.impact - vn, 0.0f));
        b.phase = 1;
      }
    } else if (b.phase == 1) {
      float vn = dot(V, b.normal);
      // While leaving, a new hit needs twice the usual threshold, so the tail of the same contact
      // does not restart the press. It keeps the old normal; just a hit from phase 2 takes a new
      // one.
      if (q > 1e-12f && vn < -2 * g5) {
        b.phase = 0;
        b.impact = -vn;
      } else {
        // Elastic rebound of the mesh may add speed of its own, so the excess over the wanted
        // rebound is taken off: at vn 7 with a target of 5, 2 is removed.
        if (vn > kb * b.impact) dv = mul(b.normal, -(vn - kb * b.impact));
        // 120 substeps without contact are 0.1 s at kDt.
        if (f >= 120) b.phase = 2;
      }
    } else if (q > 1e-12f) {
      // The summed contact push points away from the surface, and q is its squared length, so n is
      // the unit normal. The q test above rules out a division by zero.
      Point n = mul(C, 1 / std::sqrt(q));
      float vn = dot(V, n);
      if (-vn > g5) {
        b.phase = 0;
        b.normal = n;
        b.impact = -vn;
        f = 0;
      }
    }
    b.free_substeps = f;
    // The same change for each point shifts the whole piece and leaves its spin and its
    // deformation as they are.
    if (dv[0] != 0 || dv[1] != 0)
      for (auto j = r.first_point; j < r.end_point; ++j) velocities[j] = add(velocities[j], dv);
  }
  if (cartoon_states.empty()) return;
  Point up = gl * gl > 0 ? mul(gravity, -1 / gl) : Point{0, -1};
  float uu = dot(up, up);
  // A stretch has an axis but no sign, so directions are stored with their angle doubled: up and
  // down give the same vector. Up as (0, -1) becomes (-1, 0), which update_cartoon_shapes turns
  // into taller and narrower.
  Point cs_up = uu < 1e-12f ? Point{0, 0} : Point{(up[0] * up[0] - up[1] * up[1]) / uu, 2 * up[0] * up[1] / uu};
  float ks = jump ? 1.0f : bounce;
  for (std::size_t i = 0; i < cartoon_states.size(); ++i) {
    auto& st = cartoon_states[i];
    const auto& r = piece_ranges.at(i);
    const auto& b = bounce_states.at(i);
    Point V = mean_velocity(r);
    float vscale = std::max(std::sqrt(6 * gl * st.piece_size), 3 * st.piece_size);
    if (vscale != vscale) vscale = std::sqrt(6 * gl * st.piece_size);
    Point T{0, 0};
    float z = 0.45f, w = st.frequency;
    if (st.airborne_substeps >= 8) {
      float u = dot(V, V);
      Point dir = u >= 1e-12f ? Point{(V[0] * V[0] - V[1] * V[1]) / u, 2 * V[0] * V[1] / u} : Point{0, 0};
      // In the air the piece stretches along its flight; tanh lets the amount grow with speed but
      // stay within stretch_limit.
      T = mul(dir, std::tanh(std::sqrt(u) / vscale) * st.stretch_limit);
    }
    if (b.phase == 0) {
      float nn = dot(b.normal, b.normal);
      Point cn = nn < 1e-12f ? Point{0, 0}
                             : Point{(b.normal[0] * b.normal[0] - b.normal[1] * b.normal[1]) / nn,
                                     2 * b.normal[0] * b.normal[1] / nn};
      // The minus sign flattens the piece along the contact normal, harder hits more, up to 1.4
      // times squash. This replaces the flight stretch, and the tripled frequency makes the squash
      // arrive while the piece is still pressing.
      T = mul(cn, -std::min(b.impact / vscale, 1.4f) * st.squash * ks);
      z = 0.7f;
      w = 3 * st.frequency;
    }
    if (jump) {
      st.timer += kDt;
      if (st.jump_phase == 0) {
        // The half second of rest before a jump starts over when the piece is airborne, moves
        // faster than a tenth of vscale or a pointer holds something.
        if (st.airborne_substeps >= 8 || len(V) > 0.1f * vscale || grab.kind != PointerHold::Kind::None) {
          st.timer = 0;
        } else if (st.timer > 0.5f) {
          st.jump_phase = 1;
          st.timer = 0;
        }
      } else if (st.jump_phase == 1) {
        // Crouch: for 0.3 s the target is flattened along the up axis.
        T = mul(cs_up, -st.squash * 0.8f);
        w = 1.5f * st.frequency;
        z = 0.9f;
        if (st.timer > 0.3f) {
          // Take-off speed sqrt(2 * g * h) for a leap of height h. With bounce 0.5, h is one
          // piece_size.
          float H = std::sqrt((1.2f * bounce + 0.4f) * st.piece_size * 2 * gl);
          // The upward part of each point's velocity is replaced, not added to, so the piece
          // leaves evenly at H and keeps its sideways motion.
          for (auto j = r.first_point; j < r.end_point; ++j)
            velocities[j] = add(velocities[j], mul(up, H - dot(velocities[j], up)));
          st.stretch_velocity = add(st.stretch_velocity, mul(cs_up, st.squash * st.frequency));
          // Phase 2 keeps the rebound code from capping the leap, and the full counter makes the
          // piece count as airborne at once, without waiting eight substeps.
          bounce_states.at(i).phase = 2;
          st.airborne_substeps = 65535;
          st.jump_phase = 2;
          st.timer = 0;
        }
      } else if (st.airborne_substeps <= 7 && st.timer > 0.15f) {
        // Contact within the first 0.15 s after take-off is not taken for a landing.
        st.jump_phase = 0;
        st.timer = 0;
      }
    }
    // Damped spring with acceleration w * w * (T - stretch) - 2 * z * w * velocity. The velocity
    // is advanced first and the stretch then uses the new value; swapping the two lines would feed
    // energy into the swing.
    st.stretch_velocity = add(st.stretch_velocity, mul(sub(mul(sub(T, st.stretch), w * w), mul(st.stretch_velocity, 2 * z * w)), kDt));
    st.stretch = add(st.stretch, mul(st.stretch_velocity, kDt));
    float sl = len(st.stretch);
    // Caps the longest axis at e^0.9, about 2.5 times its rest length.
    if (sl > 0.9f) st.stretch = mul(st.stretch, 0.9f / sl);
  }
}

// Edges from a to b and a to c, in the layout of dm, so that multiplying by the element's inverse
// gives its deformation.
std::array<float, 4> JellyRun::current_edges(const JellyElement& e) const {
  Point d1 = sub(positions.at(e.b), positions.at(e.a)), d2 = sub(positions.at(e.c), positions.at(e.a));
  return {d1[0], d1[1], d2[0], d2[1]};
}

// While a pointer holds something, moves both rest shapes towards the present one: the offsets
// that the piece's rotation is measured from, and the edge matrix of each element.
void JellyRun::reshape_plastically() {
  if (!(plasticity > 0) || grab.kind == PointerHold::Kind::None) return;
  for (const auto& r : piece_ranges) {
    auto centre = piece_centre(r, positions, inverse_masses);
    if (!centre) continue;
    Point c = centre->centre;
    float th = piece_rotation(r, positions, inverse_masses, rest_offsets, c);
    float co = std::cos(th), si = std::sin(th);
    Point mean{0, 0};
    for (auto i = r.first_point; i < r.end_point; ++i) {
      Point d = sub(positions[i], c);
      // The present offset turned back by the piece's rotation, so that turning alone is not
      // stored as a change of shape.
      Point target{co * d[0] + si * d[1], co * d[1] - si * d[0]};
      rest_offsets[i] = add(rest_offsets[i], mul(sub(target, rest_offsets[i]), plasticity));
      mean = add(mean, mul(rest_offsets[i], mass_of(inverse_masses[i])));
    }
    mean = mul(mean, 1 / centre->mass);
    // Blending can move the mass centre of the offsets, so it is taken out again; otherwise they
    // would no longer be measured from the centre.
    for (auto i = r.first_point; i < r.end_point; ++i) rest_offsets[i] = sub(rest_offsets[i], mean);
  }
  for (auto& e : elements) {
    Mat Ds = current_edges(e);
    Mat F = mat_mul(Ds, e.inverse);
    // A pure rotation has Frobenius norm sqrt(2) and determinant 1, hence deviation 0. Elements
    // under 0.05, or with a NaN, are left alone.
    float dev = std::fabs(frobenius(F) - 1.4142135f) + std::fabs(det(F) - 1);
    if (!(dev >= 0.05f)) continue;
    Mat M = blend(e.dm, Ds, plasticity);
    float d0 = det(e.dm), d1 = det(M);
    // Refuses a rest shape that has flipped over or nearly collapsed.
    if (!(d0 * d1 > 0) || !(std::fabs(d1) >= 1e-9f)) continue;
    // Scales the blend back to the old rest area: if the determinant grew from 1 to 1.21, k is
    // about 0.909. This keeps rest_area and the masses derived from it valid.
    float k = std::sqrt(std::fabs(d0 / d1));
    for (auto& v : M) v *= k;
    if (det(M) == 0) continue;
    e.dm = M;
    e.inverse = inverse_of(M);
  }
}

// Lets elements under the hang line creep: the rest shape follows the present shape at constant
// area, so the pull back fades and the sag stays. Unlike reshape_plastically it needs no pointer
// and leaves the rest offsets alone.
void JellyRun::flow_hanging() {
  if (!hang_weights || elements.empty()) return;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto& e = elements[i];
    Mat Ds = current_edges(e);
    Mat F = mat_mul(Ds, e.inverse);
    float n = frobenius(F);
    float dev = std::fabs(n - 1.4142135f) + std::fabs(det(F) - 1);
    // Small strains do not flow, and neither do elements stretched beyond a norm of 7.
    if (!(dev >= 0.003f && n <= 7.0f)) continue;
    // The share rises with the strain but levels off. A deviation of 0.303 with weight 1 and
    // hang_flow 0.11 gives 0.3 / 0.603 * 0.11, about 0.055. No call moves the rest shape more than
    // halfway.
    float a = std::min((dev - 0.003f) / (dev + 0.3f) * hang_weights->at(i) * hang_flow, 0.5f);
    Mat M = blend(e.dm, Ds, a);
    float d0 = det(e.dm), d1 = det(M);
    if (!(d0 * d1 > 0) || !(std::fabs(d1) >= 1e-9f)) continue;
    float k = std::sqrt(std::fabs(d0 / d1));
    for (auto& v : M) v *= k;
    // Limits the total flow since the start: sqrt(2) is the undeformed norm, and a step that would
    // take the rest shape past 2.2 is dropped.
    if (det(e.initial) != 0 && frobenius(mat_mul(M, inverse_of(e.initial))) > 2.2f) continue;
    if (det(M) == 0) continue;
    e.dm = M;
    e.inverse = inverse_of(M);
  }
}

std::vector<std::uint64_t> widen_indices(const std::vector<std::uint32_t>& list, std::uint64_t base) {
  std::vector<std::uint64_t> out;
  out.reserve(list.size());
  for (const std::uint32_t i : list) out.push_back(base + i);
  return out;
}

// Gives one edge per call and resumes from the cursor, so a caller can stop early. Empty loops are
// stepped over, the last point joins the first, and nullopt marks the end.
std::optional<OutlineEdge> piece_outline_edges_next(const std::vector<std::vector<std::uint32_t>>& loops,
                                                    std::uint64_t base, const std::vector<Point>& positions,
                                                    OutlineEdgeCursor& cursor) {
  while (cursor.ring < loops.size()) {
    const auto& loop = loops[cursor.ring];
    if (cursor.pos >= loop.size()) {
      ++cursor.ring;
      cursor.pos = 0;
      continue;
    }
    const std::size_t j = cursor.pos++;
    Point a = positions.at(base + loop[j]), b = positions.at(base + loop[(j + 1) % loop.size()]);
    Box bx;
    fold_point(bx, a);
    fold_point(bx, b);
    return OutlineEdge{cursor.ring, j, a, b, bx};
  }
  return std::nullopt;
}

std::vector<OutlineEdge> piece_outline_edges(const std::vector<std::vector<std::uint32_t>>& loops, std::uint64_t base,
                                             const std::vector<Point>& positions) {
  std::vector<OutlineEdge> edges;
  OutlineEdgeCursor cursor;
  while (auto e = piece_outline_edges_next(loops, base, positions, cursor)) edges.push_back(*e);
  return edges;
}

// Counts, per piece, the calls in a row in which its outline crosses itself. Beyond five, it lists
// the points around each crossing with their two neighbours in smoothing, which is rebuilt on each
// call.
void JellyRun::repair_outlines() {
  smoothing.clear();
  // Twice the signed area of a, b, x: the sign tells on which side of the line a-b the point x
  // lies.
  auto orient = [](Point a, Point b, Point x) { return (b[0] - a[0]) * (x[1] - a[1]) - (b[1] - a[1]) * (x[0] - a[0]); };
  for (std::size_t k = 0; k < piece_ranges.size(); ++k) {
    auto base = piece_ranges[k].first_point;
    const auto& loops = piece_loops.at(k);
    auto edges = piece_outline_edges(loops, base, positions);
    std::vector<std::pair<std::size_t, std::size_t>> crossings;
    for (std::size_t j = 0; j < edges.size(); ++j)
      for (std::size_t m = j + 1; m < edges.size(); ++m) {
        const OutlineEdge& E = edges[j];
        const OutlineEdge& G = edges[m];
        // Boxes apart cannot cross (a NaN point gives an empty box and never crosses).
        if (E.box.max_x < G.box.min_x || G.box.max_x < E.box.min_x || E.box.max_y < G.box.min_y ||
            G.box.max_y < E.box.min_y)
          continue;
        if (E.ring == G.ring) {
          std::size_t L = loops[E.ring].size();
          // Neighbouring edges share a point and would meet there without being folded.
          if ((E.pos + 1) % L == G.pos || (G.pos + 1) % L == E.pos) continue;
        }
        // Each edge must have the other's ends strictly on opposite sides; a mere touch gives a
        // product of 0 and does not count.
        if (orient(G.a, G.b, E.b) * orient(G.a, G.b, E.a) < 0 && orient(E.a, E.b, G.b) * orient(E.a, E.b, G.a) < 0) {
          crossings.emplace_back(E.ring, E.pos);
          crossings.emplace_back(G.ring, G.pos);
        }
      }
    auto& count = crossing_frames.at(k);
    // A held piece may be folded on purpose for a moment, so the count starts again after the
    // pointer lets go.
    if (grab.kind != PointerHold::Kind::None) count = 0;
    else if (crossings.empty()) count = 0;
    else if (count < 65535) ++count;
    if (count <= 5) continue;
    for (auto [ring, pos] : crossings) {
      const auto& loop = loops[ring];
      std::size_t L = loop.size();
      // The two ends of the crossing edge and one more point on each side. In a loop of 10 with
      // pos 0 these are points 9, 0, 1 and 2.
      for (std::size_t o : {L - 1, std::size_t(0), std::size_t(1), std::size_t(2)}) {
        std::size_t q = (pos + o) % L, prev = (q + L - 1) % L, next = (q + 1) % L;
        smoothing.push_back({base + loop[q], base + loop[prev], base + loop[next]});
      }
    }
  }
  if (smoothing.size() >= 2) {
    // Crossings close together list the same points; sorting brings equal triples side by side so
    // that each is kept once.
    std::sort(smoothing.begin(), smoothing.end());
    smoothing.erase(std::unique(smoothing.begin(), smoothing.end()), smoothing.end());
  }
}

}  // namespace ostrel_physics::jelly
