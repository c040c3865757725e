// Helpers of the melt with their own tests: solid contact of one particle, burst picks, group selection, posed rings.
#include "physics/melt_helpers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "physics/rings.hpp"
#include "physics/sph.hpp"

namespace ostrel_physics::melt {

namespace {

// Resolves a liquid particle against the solids in each solid's own frame, where its distance
// field stands still, then turns the result back to world coordinates. The burst functions draw
// from one random state passed by reference, so the order of calls and of draws within them
// decides the outcome for a given seed. The rest merges distance transforms into signed distances,
// lists a group's particles in a box, and turns posed rings and the board's walls into polylines.
Point rot(float t, Point p) {
  const float c = std::cos(t), s = std::sin(t);
  return {c * p[0] - s * p[1], s * p[0] + c * p[1]};
}

// The first of up to 16 samples from `from` along `d` (half a cell apart) that lies inside.
std::optional<Point> sweep(const Field& f, Point from, Point d) {
  const float len = std::hypot(d[0], d[1]);
  float ns = std::ceil(len / (0.5f * f.cell));
  if (ns != ns) return std::nullopt;  // a NaN length gives no samples
  ns = std::min(std::max(1.0f, ns), 16.0f);
  const int n = static_cast<int>(ns);
  for (int j = 1; j <= n; ++j) {
    const float t = j == n ? 1.0f : static_cast<float>(j) / static_cast<float>(n);
    const Point q{from[0] + t * d[0], from[1] + t * d[1]};
    if (f.sample_at(q) < 0.0f) return q;
  }
  return std::nullopt;
}

}  // namespace

// Solids are taken in list order, and the position and velocity left by one are the input to the
// next, while the start point a stays the same for all.
void advance_particle(const solids::SolidRun& run, Point a, Point& P, Point& v, float m,
                      std::vector<solids::LiquidImpulse>& impulses) {
  for (std::size_t k = 0; k < run.solids.size(); ++k) {
    const auto& s = run.solids[k];
    if (!s.field) continue;
    const Field& f = *s.field;
    // The start uses the solid's previous pose and the end its current one, so L1 - L0 is motion
    // relative to the solid: a resting particle at x = 5 and a solid moving from 0 to 1 give 5 and
    // 4, a motion of -1.
    const Point L0 = rot(-s.previous_angle, {a[0] - s.previous_position[0], a[1] - s.previous_position[1]});
    const Point L1 = rot(-s.angle, {P[0] - s.position[0], P[1] - s.position[1]});
    const float d1 = f.sample_at(L1), d0 = f.sample_at(L0);
    Point L, n;
    if (d0 < 0.0f) {
      if (!(d1 < 0.0f)) continue;
      n = f.normal_at(L1);
      // The push aims 0.05 past the surface but is held to 1 a call: a depth of 0.3 moves 0.35,
      // while a depth of 2 moves 1 and needs further calls.
      const float push = std::min(0.05f - d1, 1.0f);
      L = {L1[0] + push * n[0], L1[1] + push * n[1]};
    } else {
      const Point dL{L1[0] - L0[0], L1[1] - L0[1]};
      Point q;
      if (d1 < 0.0f) {
        q = L1;
      } else {
        // Both ends are outside, yet the path may have crossed a thin part; the sweep looks for
        // that.
        auto hit = sweep(f, L0, dL);
        if (!hit) continue;
        q = *hit;
      }
      n = f.normal_at(q);
      // Only motion against the normal is taken back: dL = (3, -2) with n = (0, 1) gives into =
      // -2, so the particle keeps its 3 sideways.
      const float into = std::min(dL[0] * n[0] + dL[1] * n[1], 0.0f);
      const Point slid{L1[0] - into * n[0], L1[1] - into * n[1]};
      // If the slid end or the path to it is inside, the particle returns to L0, which was
      // outside; placed with the current pose below, it is carried along with the solid.
      if (f.sample_at(slid) < 0.0f) L = L0;
      else L = sweep(f, L0, {slid[0] - L0[0], slid[1] - L0[1]}) ? L0 : slid;
    }
    const Point rl = rot(s.angle, L);
    const Point W{s.position[0] + rl[0], s.position[1] + rl[1]};
    P = W;
    const Point N = rot(s.angle, n);
    const Point r{W[0] - s.position[0], W[1] - s.position[1]};
    // The solid's velocity at the contact point includes its spin: an angular velocity of 2 at r =
    // (3, 0) adds (0, 6).
    const Point u{s.velocity[0] - s.angular_velocity * r[1], s.velocity[1] + s.angular_velocity * r[0]};
    const float vn = (v[0] - u[0]) * N[0] + (v[1] - u[1]) * N[1];
    if (vn < 0.0f) {
      // Removing just the approaching normal part leaves sliding speed untouched and gives no
      // bounce.
      v = {v[0] - vn * N[0], v[1] - vn * N[1]};
      auto& rec = impulses.at(k);
      // With vn negative this points into the solid, equal and opposite to the particle's change
      // of momentum: m = 2, vn = -3 and N = (0, -1) give jy = 6.
      const float jx = m * vn * N[0], jy = m * vn * N[1];
      rec.fx += jx;
      rec.fy += jy;
      rec.torque += r[0] * jy - r[1] * jx;
      rec.mass += m;
    }
  }
}

// A state of 0 stays 0 and draws 0 for good, so the seed must not be 0. States close to 2^32 round
// to exactly 1 as a float.
float xorshift_draw(std::uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return static_cast<float>(static_cast<double>(s) * (1.0 / 4294967296.0));
}

std::vector<BurstPick> random_indices(const std::vector<Point>& points, std::size_t n, std::uint32_t& state,
                                      std::size_t count) {
  std::vector<BurstPick> out(count);
  for (auto& pick : out) {
    const float u = xorshift_draw(state);
    const float prod = u * static_cast<float>(n);
    std::uint64_t idx = 0;
    if (prod > 0.0f) idx = prod >= 1.8446744e19f ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(prod);
    // A draw of 1 would index one past the end: with n = 10, 0.37 picks entry 3 and 1 is brought
    // back from 10 to 9.
    idx = std::min<std::uint64_t>(idx, n - 1);
    pick.point = points.at(idx);
    pick.weight = xorshift_draw(state) + 0.5f;
  }
  return out;
}

std::vector<BurstDirection> average_job(std::vector<Point>& sums, const std::vector<std::uint64_t>& counts, Point origin,
                                        std::uint32_t& state, float S, float F, float M) {
  std::vector<BurstDirection> out(sums.size());
  for (std::size_t i = 0; i < sums.size(); ++i) {
    // A centre with no members divides by 1 instead of 0, leaving its sum unchanged.
    const float c = static_cast<float>(std::max<std::uint64_t>(counts.at(i), 1));
    sums[i] = {sums[i][0] / c, sums[i][1] / c};
    const Point d{sums[i][0] - origin[0], sums[i][1] - origin[1]};
    const float g = std::hypot(d[0], d[1]);
    // Close to the origin there is no usable direction, so a random one is drawn; such a centre
    // uses three draws instead of two, which shifts the draws of those after it.
    float angle = g > 0.001f ? std::atan2(d[1], d[0]) : xorshift_draw(state) * 6.2831855f;
    angle += (xorshift_draw(state) - 0.5f) * 0.5f;
    const float h = std::exp(-g / F);
    const float q = g / M;
    // Speed is 0 at the origin, rises with distance and then falls off: at g = F = M the base is
    // (1 - 0.368) * S / 2, about 0.316 S.
    const float base = (1.0f - h) * S / (q * q + 1.0f);
    const float speed = (xorshift_draw(state) * 1.2f + 0.4f) * base;
    out[i] = {std::cos(angle), std::sin(angle), speed};
  }
  return out;
}

// The half cell puts zero on the border between cells: at c = 0.35, neighbours one cell apart
// across it get -0.175 and 0.175. The cap keeps values finite where a transform found no target.
std::vector<float> cell_signed_distance_job(const std::vector<std::uint8_t>& inside, const std::vector<float>& d_in,
                                            const std::vector<float>& d_out, float c) {
  std::vector<float> out(inside.size());
  auto capped = [](float d) { return d < 1000000.0f ? d : 1000000.0f; };  // NaN takes the cap
  for (std::size_t k = 0; k < inside.size(); ++k)
    out[k] = inside[k] ? -(capped(d_in.at(k)) - 0.5f) * c : (capped(d_out.at(k)) - 0.5f) * c;
  return out;
}

namespace {

// The box is ordered x0, x1, y0, y1, unlike the clip of shape_fields, which lists both minimums
// first. A NaN coordinate fails the test.
bool in_group_box(const ParticleBoxContext& c, std::size_t i) {
  if (c.group->at(i) != c.wanted) return false;
  const Point& q = c.positions->at(i);
  return c.box[0] <= q[0] && q[0] <= c.box[1] && c.box[2] <= q[1] && q[1] <= c.box[3];
}

}  // namespace

bool melting_particle_in_box(const ParticleBoxContext& c, std::size_t i) {
  return c.melt_kind->at(i) != 0 && in_group_box(c, i);
}

bool solid_particle_in_box(const ParticleBoxContext& c, std::size_t i) {
  return c.melt_kind->at(i) == 0 && in_group_box(c, i);
}

std::vector<std::vector<std::uint64_t>> group_particles_in_box(const std::vector<Point>& positions,
                                                               const std::vector<std::uint16_t>& group,
                                                               const std::vector<std::uint32_t>& melt_kind,
                                                               std::size_t groups, std::array<float, 4> box,
                                                               MeltFilter filter) {
  std::vector<std::vector<std::uint64_t>> out(groups);
  // Each call writes to out[g] alone, so groups need no lock; scanning particles in order keeps
  // each list ascending.
  sph::parallel_for(groups, [&](std::size_t g) {
    const ParticleBoxContext c{&positions, &group, &melt_kind, g, box};
    for (std::size_t p = 0; p < positions.size(); ++p) {
      if (filter == MeltFilter::Melting) {
        if (melting_particle_in_box(c, p)) out[g].push_back(p);
        continue;
      }
      if (group.at(p) != g) continue;
      // Just the low byte counts here, while the Melting filter tests the whole word.
      if (filter == MeltFilter::Solid && (melt_kind.at(p) & 0xFF) != 0) continue;
      const Point& q = positions[p];
      if (box[0] <= q[0] && q[0] <= box[1] && box[2] <= q[1] && q[1] <= box[3]) out[g].push_back(p);
    }
  });
  return out;
}

Rings box_centres_and_rings(const std::vector<PosedItem>& items, const std::vector<moving::Pose>& poses) {
  Rings out;
  for (std::size_t i = 0; i < items.size() && i < poses.size(); ++i) {
    const auto& it = items[i];
    const Point c{(it.a[0] + it.b[0]) * 0.5f, (it.a[1] + it.b[1]) * 0.5f};
    for (auto& r : transform_rings_by_pose(it.rings, poses[i], c))
      if (r.size() >= 2) out.push_back(std::move(r));
  }
  return out;
}

std::optional<field::Polyline> board_walls(const std::optional<std::array<float, 2>>& board) {
  if (!board) return std::nullopt;
  const auto [bw, bh] = *board;
  // y grows downwards from the board's top at 0: a 10 by 20 board gives (0, -20), (0, 20), (10,
  // 20), (10, -20), left open so that no lid is added.
  return field::Polyline{{{0, -bh}, {0, bh}, {bw, bh}, {bw, -bh}}, false};
}

std::vector<field::Polyline> outline_polylines_next(Rings rings, std::optional<field::Polyline> extra) {
  std::vector<field::Polyline> lines;
  lines.reserve(rings.size() + (extra ? 1 : 0));
  for (auto& r : rings)
    if (r.size() >= 2) lines.push_back({std::move(r), true});
  if (extra) lines.push_back(std::move(*extra));
  return lines;
}

// The rings are copied into one list because outline_polylines_next moves its input away, and the
// shapes must stay intact.
std::vector<field::Polyline> solid_polylines_next(const std::vector<Rings>& shapes, std::optional<field::Polyline> extra) {
  Rings rings;
  for (const auto& shape : shapes) rings.insert(rings.end(), shape.begin(), shape.end());
  return outline_polylines_next(std::move(rings), std::move(extra));
}

}  // namespace ostrel_physics::melt
