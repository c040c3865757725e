#include "physics/melt.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "physics/melt_helpers.hpp"
#include "physics/moving.hpp"
#include "physics/rigid.hpp"
#include "physics/rings.hpp"
#include "physics/sph.hpp"

namespace ostrel_physics::melt {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kTwoPi = 6.2831855f;
using Vec = sph::Vec;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
float nearest(float v) { return std::round(v); }
std::uint64_t sat_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1.8446744073709552e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}
std::uint32_t sat_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(v);
}
std::int32_t sat_i32(double v) {
  if (v != v) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}
float next_draw(std::uint32_t& r) {
  r ^= r << 13;
  r ^= r >> 17;
  r ^= r << 5;
  return static_cast<float>(static_cast<double>(r) * (1.0 / 4294967296.0));
}
Point rot(float a, Point p) {
  const float c = std::cos(a), s = std::sin(a);
  return {c * p[0] - s * p[1], s * p[0] + c * p[1]};
}
float hyp(Point p) { return std::hypot(p[0], p[1]); }
bool is_identity(const moving::Pose& p) { return p.x == 0 && p.y == 0 && p.angle == 0 && p.sx == 1 && p.sy == 1; }
bool differs(const moving::Pose& a, const moving::Pose& b) {
  return !(a.x == b.x) || !(a.y == b.y) || !(a.angle == b.angle) || !(a.sx == b.sx) || !(a.sy == b.sy);
}
float bounded_scale(float s) {
  const float m = std::clamp(std::fabs(s), 0.01f, 100.0f);
  return std::signbit(s) ? -m : m;
}
Point box_centre(const Box& b) { return {(b.min_x + b.max_x) / 2, (b.min_y + b.max_y) / 2}; }
Point mul(Point a, Point b) { return {a[0] * b[0], a[1] * b[1]}; }
Point div(Point a, Point b) { return {a[0] / b[0], a[1] / b[1]}; }
bool same(Point a, Point b) { return a[0] == b[0] && a[1] == b[1]; }

// ---- The liquid from its input ----

std::vector<Point> wall_samples(Point a, Point b, Point d) {
  std::vector<Point> out;
  for (int i = 0; i < 2; ++i) {
    const float k = static_cast<float>(i) + 0.5f;
    const Ring r{{a[0] + k * d[0], a[1] + k * d[1]}, {b[0] + k * d[0], b[1] + k * d[1]}};
    auto s = outline_samples({r}, 1.0f);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

std::pair<std::unique_ptr<sph::Liquid>, std::vector<BoundaryRecord>> build_liquid(const LiquidInput& in) {
  std::vector<sph::BoundaryGroup> groups;
  std::vector<BoundaryRecord> records;
  for (const auto& loops : in.obstacle_loops) {
    if (loops.empty()) {
      records.push_back({});
      continue;
    }
    auto samples = ring_boundary_samples(loops, 1.0f, 2.0f);
    if (samples.empty()) {
      records.push_back({});
      continue;
    }
    const Point c = box_centre(rings_bounds(loops));
    sph::BoundaryGroup g;
    for (auto& p : samples) g.points.push_back({p[0] - c[0], p[1] - c[1]});
    g.position = c;
    records.push_back({true, groups.size(), c});
    groups.push_back(std::move(g));
  }
  if (in.walls) {
    const auto [t, y0, w, v, yt] = *in.walls;
    const std::vector<Point> rows[3] = {wall_samples({t, y0 + v}, {t + w, y0 + v}, {0, 1}),
                                        wall_samples({t, yt}, {t, y0 + v + 2}, {-1, 0}),
                                        wall_samples({t + w, yt}, {t + w, y0 + v + 2}, {1, 0})};
    for (const auto& r : rows) {
      if (r.empty()) continue;
      sph::BoundaryGroup g;
      for (const auto& p : r) g.points.push_back({p[0], p[1]});
      groups.push_back(std::move(g));
    }
  }
  for (std::size_t n = 0; n < in.solid_outlines.size(); ++n) {
    sph::BoundaryGroup g;
    g.kind = 1;
    g.index = n;
    for (const auto& p : in.solid_outlines[n]) g.points.push_back({p[0], p[1]});
    groups.push_back(std::move(g));
  }
  const float b = in.b;
  sph::LiquidParams prm;
  prm.max_density_iterations = 12;
  prm.max_divergence_iterations = 8;
  prm.viscosity = 0.88f * std::pow(b, 1.2f) + 0.02f;
  prm.boundary_viscosity = 0.95f * b + 0.05f;
  prm.cohesion = 3.2f * b + 2.4f;
  prm.adhesion = 0.8f * b + 0.2f;
  prm.rest_density = 1000.0f;
  prm.cohesion_boost = in.stiffness;
  prm.drag = in.drag;
  thick::ThickField thick;
  thick.viscosity_coefficient = 1500.0f * b * b + 60.0f;
  thick.wall_coefficient = 400.0f * b + 100.0f;
  std::vector<Vec> pos(in.positions.begin(), in.positions.end());
  return {std::make_unique<sph::Liquid>(std::move(pos), std::move(groups), std::move(thick), prm), std::move(records)};
}

// The solids' groups are the liquid's last ones: they follow the bodies.
void refresh_solid_groups(MeltRun& run) {
  if (!run.solids || !run.liquid) return;
  auto& groups = run.liquid->groups;
  const std::size_t k = std::min(run.solids->solids.size(), groups.size());
  for (std::size_t j = 0; j < k; ++j) {
    auto& g = groups[groups.size() - k + j];
    const auto& s = run.solids->solids[j];
    g.kind = 1;
    g.index = j;
    g.cos = std::cos(s.angle);
    g.sin = std::sin(s.angle);
    g.position = {s.position[0], s.position[1]};
    g.velocity = {s.velocity[0], s.velocity[1]};
    g.angular_velocity = s.angular_velocity;
  }
}

void apply_fresh_masses(MeltRun& run, bool prune) {
  for (const auto& [i, b] : run.fresh_particles)
    run.liquid->rest_volumes.at(i) = (std::min(static_cast<float>(run.frame - b) * 0.125f, 1.0f) * 0.85f + 0.15f) * 0.8f;
  if (prune)
    std::erase_if(run.fresh_particles, [&](const auto& e) { return run.frame - e.second >= 8; });
}

// ---- Seeding ----

std::uint32_t mix_hash(std::uint32_t z) {
  z ^= z >> 13;
  z *= 1274126177u;
  z ^= z >> 16;
  return z;
}

}  // namespace

float value_noise(std::uint32_t q, float X, float Y) {
  const float fi = std::floor(X), fj = std::floor(Y);
  const std::int32_t i = sat_i32(fi), j = sat_i32(fj);
  const float fx = X - fi, fy = Y - fj;
  const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  auto h = [&](std::int32_t a, std::int32_t b) {
    const std::uint32_t z = q ^ (static_cast<std::uint32_t>(a) * 374761393u) ^ (static_cast<std::uint32_t>(b) * 668265263u);
    return static_cast<float>(static_cast<double>(mix_hash(z)) * (1.0 / 4294967296.0));
  };
  return h(i + 1, j + 1) * sx * sy + h(i, j + 1) * (1 - sx) * sy + h(i + 1, j) * sx * (1 - sy) +
         h(i, j) * (1 - sx) * (1 - sy);
}

std::uint64_t warped_nearest_seed(float Sx, std::uint32_t Wx, float Sy, std::uint32_t Wy, float a,
                                  const std::vector<std::array<float, 3>>& seeds, Point p) {
  if (seeds.empty()) return 0;
  auto noise = [&](float S, std::uint32_t W) {
    const float X = p[0] / S, Y = p[1] / S;
    const std::uint32_t ix = static_cast<std::uint32_t>(sat_i32(std::floor(X)));
    const std::uint32_t iy = static_cast<std::uint32_t>(sat_i32(std::floor(Y)));
    const std::uint32_t K = W * 0x4BF19F61u;
    auto v = [&](std::uint32_t xp, std::uint32_t yp) {
      std::uint32_t h = xp ^ K ^ yp;
      h = (h ^ (h >> 13)) * 0x4BF19F61u;
      return static_cast<float>(static_cast<double>(h ^ (h >> 16)) * (1.0 / 4294967296.0));
    };
    const std::uint32_t x0 = ix * 0x165667B1u, y0 = iy * 0x27D4EB2Fu;
    const std::uint32_t x1 = x0 + 0x165667B1u, y1 = y0 + 0x27D4EB2Fu;
    const float fx = X - static_cast<float>(static_cast<std::int32_t>(ix));
    const float fy = Y - static_cast<float>(static_cast<std::int32_t>(iy));
    const float sx = (3 - 2 * fx) * fx * fx, sy = (3 - 2 * fy) * fy * fy;
    return v(x1, y1) * sx * sy + v(x0, y1) * (1 - sx) * sy + v(x1, y0) * sx * (1 - sy) + v(x0, y0) * (1 - sx) * (1 - sy);
  };
  const Point q{p[0] + 1.6f * a * (noise(Sx, Wx) - 0.5f), p[1] + 1.6f * a * (noise(Sy, Wy) - 0.5f)};
  std::uint64_t best = 0;
  float bs = kInf;
  for (std::size_t k = 0; k < seeds.size(); ++k) {
    const float dx = q[0] - seeds[k][0], dy = q[1] - seeds[k][1];
    const float score = (dx * dx + dy * dy) / (seeds[k][2] * seeds[k][2]);
    if (k == 0 || score < bs) {
      bs = score;
      best = k;
    }
  }
  return best;
}

std::uint32_t frame_limit(std::optional<std::uint32_t> frames) {
  return frames ? std::clamp<std::uint32_t>(*frames, 10, 600) : 120;
}

std::uint32_t particle_state(std::uint32_t seed) { return seed == 0 ? 1u : seed * 2654435761u; }

namespace {

struct SeedContext {
  Point origin, high;
  float g;
  std::uint64_t cols, rows;
  float s, L;
  std::uint32_t F;
  float amount;
  bool water, burst;
  std::uint32_t noise_seed;
  const std::vector<Rings>* solid_loops;
  const std::vector<Box>* solid_boxes;
};

bool inside_solid(const SeedContext& c, Point p) {
  for (std::size_t k = 0; k < c.solid_loops->size(); ++k) {
    const Box& b = (*c.solid_boxes)[k];
    const Rings& loops = (*c.solid_loops)[k];
    if (loops.empty()) continue;
    if (!(p[0] > b.min_x - c.s / 2 && p[0] < b.max_x + c.s / 2 && p[1] > b.min_y - c.s / 2 && p[1] < b.max_y + c.s / 2))
      continue;
    int wn = 0;
    for (const auto& r : loops)
      for (std::size_t i = 0; i < r.size(); ++i) {
        const Point& a = r[i];
        const Point& e = r[(i + 1) % r.size()];
        const float cr = (e[0] - a[0]) * (p[1] - a[1]) - (e[1] - a[1]) * (p[0] - a[0]);
        if (a[1] <= p[1] && p[1] < e[1] && cr > 0) ++wn;
        else if (e[1] <= p[1] && p[1] < a[1] && cr < 0) --wn;
      }
    if (wn != 0) return true;
    for (const auto& r : loops) {
      if (r.size() < 2) continue;
      for (std::size_t i = 0; i < r.size(); ++i) {
        const Point& a = r[i];
        const Point& e = r[(i + 1) % r.size()];
        const Point d{e[0] - a[0], e[1] - a[1]};
        const float t = std::clamp(((p[0] - a[0]) * d[0] + (p[1] - a[1]) * d[1]) / std::max(d[0] * d[0] + d[1] * d[1], 1e-12f), 0.0f, 1.0f);
        if (hyp({p[0] - (a[0] + t * d[0]), p[1] - (a[1] + t * d[1])}) < c.s / 2) return true;
      }
    }
  }
  return false;
}

void seed_particles(MeltRun& run, const MeltRequest& req, const SeedContext& c,
                    const std::vector<std::optional<colour::ResolvedPaint>>& paints, std::uint32_t& r) {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> seeded;
  const float Bh = c.high[1] - c.origin[1];
  const auto lattice_rows = sat_u64(std::ceil(Bh / c.s));
  for (std::size_t si = 0; si < req.sources.size(); ++si) {
    const auto& src = req.sources[si];
    const Box b = rings_bounds(src.loops);
    if (!std::isfinite(b.min_x) || !std::isfinite(b.min_y) || !std::isfinite(b.max_x) || !std::isfinite(b.max_y)) continue;
    const auto lo = [&](float v, float o) { return std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor((v - o) / c.g)) - 2); };
    const auto hi = [&](float v, float o, std::uint64_t n) {
      return std::min<std::int64_t>(static_cast<std::int64_t>(n) - 1, static_cast<std::int64_t>(std::ceil((v - o) / c.g)) + 2);
    };
    const std::int64_t x0 = lo(b.min_x, c.origin[0]), x1 = hi(b.max_x, c.origin[0], c.cols);
    const std::int64_t y0 = lo(b.min_y, c.origin[1]), y1 = hi(b.max_y, c.origin[1], c.rows);
    if (x1 < x0 || y1 < y0) continue;
    const std::uint64_t ww = std::uint64_t(x1 - x0 + 1), wh = std::uint64_t(y1 - y0 + 1);
    const auto mask = field::rasterize_rings(src.loops, {c.cols, c.rows, c.origin[0], c.origin[1], c.g},
                                             {std::uint64_t(x0), std::uint64_t(y0), ww, wh});
    std::vector<std::uint8_t> outside(mask.size());
    for (std::size_t k = 0; k < mask.size(); ++k) outside[k] = mask[k] ? 0 : 1;
    const auto depth = field::distance_transform(outside, ww, wh);
    float dmax = 0.0f;
    for (std::size_t k = 0; k < mask.size(); ++k)
      if (mask[k] && depth[k] > dmax) dmax = depth[k];
    if (!(dmax > 0.0f)) continue;
    const float Dd = std::max(dmax - 1.0f, 1.0f);
    // Only the lattice rows and columns near the window can fall in it; the tests below stay exact.
    const auto near = [&](std::int64_t cell_lo, std::int64_t cell_hi, std::uint64_t& lo, std::uint64_t& hi) {
      lo = sat_u64(std::floor(static_cast<double>(cell_lo) * c.g / c.s) - 2);
      hi = sat_u64(std::ceil(static_cast<double>(cell_hi + 1) * c.g / c.s) + 2);
    };
    std::uint64_t n_lo, n_hi, k_lo, k_hi;
    near(y0, y1, n_lo, n_hi);
    near(x0, x1, k_lo, k_hi);
    for (std::uint64_t n = n_lo; n < lattice_rows && n <= n_hi; ++n) {
      const float y = c.origin[1] + (static_cast<float>(n) + 0.5f) * c.s;
      const float gyf = std::floor((y - c.origin[1]) / c.g);
      if (!(gyf >= static_cast<float>(y0) && gyf <= static_cast<float>(y1) && gyf < static_cast<float>(c.rows))) continue;
      const auto gy = static_cast<std::int64_t>(gyf);
      for (std::uint64_t k = k_lo; k <= k_hi; ++k) {
        const float x = c.origin[0] + (static_cast<float>(k) + 0.5f) * c.s;
        if (!(x < c.high[0])) break;
        const float gxf = std::floor((x - c.origin[0]) / c.g);
        if (!(gxf >= static_cast<float>(x0) && gxf <= static_cast<float>(x1) && gxf < static_cast<float>(c.cols))) continue;
        const auto gx = static_cast<std::int64_t>(gxf);
        const std::size_t cell = std::size_t(gy - y0) * ww + std::size_t(gx - x0);
        if (!mask[cell]) continue;
        if (!c.solid_loops->empty() && inside_solid(c, {x, y})) continue;
        const float u1 = next_draw(r), u2 = next_draw(r);
        const Point q{x + (u1 - 0.5f) * 0.08f * c.s, y + (u2 - 0.5f) * 0.08f * c.s};
        std::optional<colour::PaintRecord> paint;
        if (run.colours) {
          colour::Rgb rgb{0, 0, 0};
          if (paints[si]) rgb = colour::ramp_lookup(*paints[si], q);
          paint = colour::rgb_to_ryb(rgb);
        }
        const float u3 = next_draw(r);
        MeltEvent ev;
        float frames = 1.0f;
        if (c.burst) {
          ev = {1, 0};
          frames = 1.0f;
        } else if (c.water) {
          const float u4 = next_draw(r);
          ev = {1, static_cast<std::uint32_t>(nearest(u4 * 2))};
          frames = 2.0f;
        } else {
          const float v = value_noise(c.noise_seed, q[0] / (0.1f * c.L), q[1] / (0.1f * c.L));
          const float dn = clamp01((depth[cell] - 1.0f) / Dd);
          const float th = c.amount >= 0.98f ? 2.0f : (0.9f + 0.2f * v) * (0.12f + 0.88f * c.amount);
          if (th >= dn) {
            const float R = std::min(0.4f * static_cast<float>(c.F), 200.0f);
            ev = {1, sat_u32(nearest(std::max(0.0f, (u3 - 0.5f) * 3 + dn / (0.8f * v + 0.6f) * R)))};
          } else {
            ev = {0, 0};
          }
          frames = ((1 - v) * 0.8f + 0.6f) * 24.0f;
        }
        const Point lat{(q[0] - c.origin[0]) / c.s, (q[1] - c.origin[1]) / c.s};
        auto [it, fresh] = seeded.try_emplace({n, k}, run.group.size());
        const std::size_t idx = it->second;
        if (fresh) {
          run.liquid_input.positions.push_back(lat);
          run.group.push_back(static_cast<std::uint16_t>(si));
          if (run.colours) run.colours->push_back(*paint);
          run.melt_event.push_back(ev);
          run.melt_frames.push_back(frames);
        } else {
          run.liquid_input.positions[idx] = lat;
          run.group[idx] = static_cast<std::uint16_t>(si);
          if (run.colours) (*run.colours)[idx] = *paint;
          run.melt_event[idx] = ev;
          run.melt_frames[idx] = frames;
        }
      }
    }
  }
}

void burst_velocities(MeltRun& run, Point O, float k, float A, float Ls, std::uint32_t seed) {
  auto& L = *run.liquid;
  const std::size_t n = L.positions.size();
  if (n == 0) return;
  std::uint32_t st = seed * static_cast<std::uint32_t>(-2048144777) + 7u;
  if (seed == 8369423u) st += 1;
  const std::size_t K = n < 200 ? 1 : std::min<std::size_t>(n / 200, 400);
  const auto picks = random_indices(L.positions, n, st, K);
  std::vector<std::array<float, 3>> centres(K);
  for (std::size_t c = 0; c < K; ++c) centres[c] = {picks[c].point[0], picks[c].point[1], picks[c].weight};
  std::vector<std::uint64_t> chunk(n);
  sph::parallel_for(n, [&](std::size_t i) {
    chunk[i] = warped_nearest_seed(7.9788456f, seed + 71u, 7.9788456f, seed + 72u, 7.9788456f, centres,
                                   {L.positions[i][0], L.positions[i][1]});
  });
  std::vector<Point> centroid(K, Point{0, 0});
  std::vector<std::uint64_t> counts(K, 0);
  for (std::size_t i = 0; i < n; ++i) {
    centroid[chunk[i]][0] += L.positions[i][0];
    centroid[chunk[i]][1] += L.positions[i][1];
    ++counts[chunk[i]];
  }
  // The sums become the centroids.
  const auto dirs = average_job(centroid, counts, O, st, k * A, 0.12f * Ls, 0.8f * Ls);
  std::vector<Point> dir(K);
  std::vector<float> speed(K);
  for (std::size_t c = 0; c < K; ++c) {
    dir[c] = {dirs[c].cos, dirs[c].sin};
    speed[c] = dirs[c].speed;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t c = chunk[i];
    const float along = (L.positions[i][0] - centroid[c][0]) * dir[c][0] + (L.positions[i][1] - centroid[c][1]) * dir[c][1];
    const float v = speed[c] + 0.8f * along;
    L.velocities[i] = {dir[c][0] * v, dir[c][1] * v};
  }
}

}  // namespace

std::expected<MeltRun, std::string> start(const MeltRequest& req) {
  const auto& set = req.settings;
  const float a = clamp01(set.amount), v = clamp01(set.viscosity);
  const std::uint32_t F = frame_limit(set.frames);
  float D = 1.0f;
  if (set.density && std::isfinite(*set.density)) {
    const float d = clamp01(*set.density);
    D = d < 0.5f ? std::pow(0.35f, 1 - 2 * d) : std::pow(2.0f, 2 * d - 1);
  }
  const bool burst = set.burst && std::isfinite(set.burst->origin[0]) && std::isfinite(set.burst->origin[1]) &&
                     std::isfinite(set.burst->strength);
  const float kick = burst ? 4.5f * clamp01(set.burst->strength) : 0.0f;
  const float inflate = std::isfinite(set.inflate) ? clamp01(set.inflate) : 0.0f;
  const float b = v * (set.water ? 0.35f : 1.0f);
  const float m = set.mix && std::isfinite(*set.mix) ? clamp01(*set.mix) : 0.03f + 0.97f * (1 - b) * (1 - b) * (1 - b);
  const bool terminal = set.terminal && std::isfinite(*set.terminal) && *set.terminal > 0;

  Box sel;
  for (const auto& s : req.sources) sel = rings_bounds(s.loops, sel);
  if (!std::isfinite(sel.min_x)) return std::unexpected(kNothingToMelt);
  // The range checks of the other runs: coordinates the lattice's f32 arithmetic cannot hold.
  auto in_range = [](const Rings& rings) {
    for (const auto& r : rings)
      for (const auto& p : r)
        for (float c : p)
          if (c == c && !(std::fabs(c) <= rigid::kMaxCoordinate)) return false;
    return true;
  };
  for (const auto& src : req.sources)
    if (!in_range(src.loops)) return std::unexpected(rigid::kOutOfRange);
  for (const auto& ob : req.obstacles)
    if (!in_range(ob)) return std::unexpected(rigid::kOutOfRange);
  for (const auto& sd : req.solids)
    if (!in_range(sd.loops)) return std::unexpected(rigid::kOutOfRange);
  if (req.board)
    for (float c : *req.board)
      if (!(std::fabs(c) <= rigid::kMaxCoordinate)) return std::unexpected(rigid::kOutOfRange);
  const float W = std::max(sel.max_x - sel.min_x, 0.001f), H = std::max(sel.max_y - sel.min_y, 0.001f);
  const float L = std::max(W, H);

  // Coverage and spacing.
  const float c0 = L / 300.0f;
  const std::uint64_t ccols = sat_u64(std::ceil(W / c0)) + 2, crows = sat_u64(std::ceil(H / c0)) + 2;
  const Point corner{sel.min_x - c0, sel.min_y - c0};
  std::uint64_t covered = 0;
  for (const auto& s : req.sources) {
    const Box sb = rings_bounds(s.loops);
    if (!std::isfinite(sb.min_x) || !std::isfinite(sb.max_x) || !std::isfinite(sb.min_y) || !std::isfinite(sb.max_y)) continue;
    const auto x0 = std::max<std::int64_t>(0, std::int64_t(std::floor((sb.min_x - corner[0]) / c0)) - 2);
    const auto x1 = std::min<std::int64_t>(std::int64_t(ccols) - 1, std::int64_t(std::ceil((sb.max_x - corner[0]) / c0)) + 2);
    const auto y0 = std::max<std::int64_t>(0, std::int64_t(std::floor((sb.min_y - corner[1]) / c0)) - 2);
    const auto y1 = std::min<std::int64_t>(std::int64_t(crows) - 1, std::int64_t(std::ceil((sb.max_y - corner[1]) / c0)) + 2);
    if (x1 < x0 || y1 < y0) continue;
    const auto mask = field::rasterize_rings(s.loops, {ccols, crows, corner[0], corner[1], c0},
                                             {std::uint64_t(x0), std::uint64_t(y0), std::uint64_t(x1 - x0 + 1), std::uint64_t(y1 - y0 + 1)});
    for (auto byte : mask) covered += byte != 0;
  }
  const float Ac = static_cast<float>(covered) * c0 * c0;
  const float N = (set.water ? 6000.0f : 8000.0f) * D / (1 + inflate);
  const float s = std::clamp(std::sqrt(std::max(Ac, 1e-6f) / N), L / 500.0f, L / 40.0f);

  float mx = 0.0f, mt = 0.0f;
  if (burst) {
    const float M = std::max(H, L / 4), r = M * kick * kick / 8;
    mx = 4 * r;
    mt = H + r;
  }
  Point low, high;
  if (req.board) {
    const auto [bw, bh] = *req.board;
    low = {std::min(sel.min_x, 0.0f), std::min(sel.min_y, 0.0f) - 0.3f * H - mt};
    high = {std::max(bw, sel.max_x), std::max(bh, sel.max_y)};
  } else {
    low = {sel.min_x - 0.3f * L - mx, sel.min_y - 0.3f * H - mt};
    high = {sel.max_x + 0.3f * L + mx, sel.max_y + std::max(1.4f * H, 0.4f * L)};
  }
  Box solid_all;
  std::vector<Rings> solid_loops;
  std::vector<Box> solid_boxes;
  for (const auto& sd : req.solids) {
    solid_loops.push_back(sd.loops);
    solid_boxes.push_back(rings_bounds(sd.loops));
    solid_all = rings_bounds(sd.loops, solid_all);
  }
  if (std::isfinite(solid_all.min_x) && std::isfinite(solid_all.max_x) && std::isfinite(solid_all.min_y) &&
      std::isfinite(solid_all.max_y)) {
    low = {std::min(low[0], solid_all.min_x), std::min(low[1], solid_all.min_y)};
    high = {std::max(high[0], solid_all.max_x), std::max(high[1], solid_all.max_y)};
  }
  // Shapes, solids and board too far apart for the lattice: its box would hold too many spacings.
  constexpr float kMaxSpacings = 200000.0f;
  if (!((high[0] - low[0]) / s <= kMaxSpacings) || !((high[1] - low[1]) / s <= kMaxSpacings))
    return std::unexpected(rigid::kOutOfRange);
  MeltRun run;
  run.origin = low;
  run.spacing = s;
  run.board = req.board;
  run.frame_limit = F;
  run.water = set.water;
  run.mix_rate = 0.35f * m;
  run.rng2 = set.seed * 1597334677u + 19u + (set.seed == 997113849u ? 1u : 0u);

  float g = s / 2;
  while (((high[0] - low[0]) / g) * ((high[1] - low[1]) / g) > 2'500'000.0f) g *= 1.25f;
  const std::uint64_t cols = sat_u64(std::ceil((high[0] - low[0]) / g)) + 1;
  const std::uint64_t rows = sat_u64(std::ceil((high[1] - low[1]) / g)) + 1;
  std::uint32_t pr = particle_state(set.seed);
  const std::uint32_t noise_seed = set.seed * 927017359u - 616228883u;

  std::vector<std::optional<colour::ResolvedPaint>> paints;
  bool any_paint = false;
  for (const auto& src : req.sources) {
    std::optional<colour::ResolvedPaint> p;
    if (src.fill) {
      auto r = colour::resolve_paint(*src.fill);
      if (!std::holds_alternative<colour::Invalid>(r)) p = r;
    }
    any_paint = any_paint || p.has_value();
    paints.push_back(p);
  }
  if (any_paint) run.colours.emplace();

  const SeedContext sc{low, high, g, cols, rows, s, L, F, a, set.water, burst, noise_seed, &solid_loops, &solid_boxes};
  seed_particles(run, req, sc, paints, pr);
  const std::size_t n = run.group.size();
  if (n == 0) return std::unexpected(kNothingToMelt);
  run.firmness.assign(n, 1.0f);
  run.material.assign(n, Point{1, 1});
  run.hardening.assign(n, 0.0f);
  run.previous_velocity.assign(n, Point{0, 0});

  // Scale of the lattice world.
  const float A = std::max(H, L / 4) / s;
  const float Hb = (high[1] - low[1]) / s, Wb = (high[0] - low[0]) / s;
  run.gravity = {0, 4 * A};
  run.speed_limit = std::min(1.1f * std::sqrt(2 * 4 * A * Hb), 3 * A);
  run.burst_speed_limit = burst ? std::max(run.speed_limit, 1.25f * kick * A) : run.speed_limit;
  // Outlines take the particles within the simulation box (and half a selection height above it).
  run.clip_box = {low[0], low[1] - 0.5f * H, high[0], high[1]};
  if (req.board) {
    const auto [bw, bh] = *req.board;
    run.board_box = std::array<float, 3>{-low[0] / s, (bw - low[0]) / s, (bh - low[1]) / s};
  }

  // Liquid input.
  auto& in = run.liquid_input;
  for (const auto& ob : req.obstacles) in.obstacle_loops.push_back(rings_in_lattice_units(ob, low, s));
  if (req.board) {
    const auto [bw, bh] = *req.board;
    in.walls = std::array<float, 5>{-low[0] / s, -low[1] / s, bw / s, bh / s, -(low[1] + 0.3f * H) / s};
  }
  in.b = b;
  in.stiffness = (set.water || burst) ? 0.0f : 40.0f;
  const float Tt = terminal ? *set.terminal : 0.0f;
  if (set.water || burst) in.drag = terminal ? 4 * A / ((Tt * A) * (Tt * A)) : 0.0f;
  else in.drag = terminal ? 4 * A / ((Tt * A) * (Tt * A)) : 4 * A / std::pow(std::max(1.5f * A, Hb / 14), 2.0f);

  // Solids.
  if (!req.solids.empty()) {
    std::optional<solids::Board> sb;
    if (in.walls) sb = solids::Board{(*in.walls)[0], (*in.walls)[1], (*in.walls)[2], (*in.walls)[3]};
    run.solids = solids::build_solids(req.solids, {low, s}, in.obstacle_loops, sb, run.gravity, run.speed_limit, low, s);
    if (run.solids) {
      for (const auto& st : run.solids->solids) in.solid_outlines.push_back(st.samples);
      run.solid_rest.assign(run.solids->solids.size(), 0);
    }
  }
  std::tie(run.liquid, run.obstacle_boundaries) = build_liquid(in);
  refresh_solid_groups(run);

  // Obstacle geometry.
  run.obstacle_loops = in.obstacle_loops;
  for (const auto& src : req.sources) {
    auto l = rings_in_lattice_units(src.loops, low, s);
    run.source_loops.insert(run.source_loops.end(), l.begin(), l.end());
  }
  run.field_bounds = {0, 0, Wb, Hb};
  run.obstacle_field = shape_fields(run.obstacle_loops, run.source_loops, run.field_bounds);
  std::vector<field::Polyline> lines;
  for (const auto& ob : req.obstacles) {
    run.obstacles.push_back({ob, rings_bounds(ob)});
    for (const auto& l : ob)
      if (l.size() > 1) lines.push_back({l, true});
  }
  if (req.board) {
    const auto [bw, bh] = *req.board;
    lines.push_back({{{0, -bh}, {0, bh}, {bw, bh}, {bw, -bh}}, false});
  }
  run.segment_index = field::build_segment_grid(std::move(lines), 1.6f * s);

  // Owners and holes.
  run.smallest_hole = kInf;
  for (const auto& src : req.sources) {
    run.owners.push_back(src.owner);
    const auto areas = ring_areas(src.loops);
    float total = 0;
    for (float ar : areas) total += ar;
    for (std::size_t k = 0; k < src.loops.size(); ++k) {
      if (!(areas[k] * total < 0)) continue;
      run.smallest_hole = std::min(run.smallest_hole, std::fabs(areas[k]) / 2);
      const Box hb = rings_bounds({src.loops[k]});
      run.kept_holes.push_back({hb.min_x - 2 * s, hb.min_y - 2 * s, hb.max_x + 2 * s, hb.max_y + 2 * s});
    }
  }
  if (burst)
    burst_velocities(run, {(set.burst->origin[0] - low[0]) / s, (set.burst->origin[1] - low[1]) / s}, kick, A, L / s,
                     set.seed);
  run.update_particle_state();
  std::vector<Point> first(n);
  for (std::size_t i = 0; i < n; ++i)
    first[i] = {run.liquid->positions[i][0] * s + low[0], run.liquid->positions[i][1] * s + low[1]};
  run.frames.push_back(std::move(first));
  run.record_colour_changes();
  std::uint64_t melting = 0;
  for (const auto& e : run.melt_event) melting += e.kind == 1;
  run.inflate_budget = sat_u64(nearest(inflate * static_cast<float>(melting)));
  return run;
}

// ---- Per-particle state ----

void MeltRun::update_particle_state() {
  const float f = static_cast<float>(frame);
  const std::size_t n = firmness.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& e = melt_event[i];
    if (e.kind == 0 || frame < e.start) firmness[i] = 1.0f;
    else {
      const float d = (f - static_cast<float>(e.start)) / std::max(melt_frames[i], 1.0f);
      const float t = 1 - std::min(d, 1.0f);
      firmness[i] = t * t;
    }
  }
  if (std::any_of(moving.begin(), moving.end(), [](const MovingObstacle& m) { return m.moving; }))
    std::fill(hardening.begin(), hardening.end(), 0.0f);
  const float a = 0.04f * speed_limit;
  if (solids) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!(hardening[i] > 0)) continue;
      const auto& p = liquid->positions[i];
      for (const auto& sd : solids->solids) {
        const float sp = hyp(sd.velocity) + std::fabs(sd.angular_velocity) * sd.radius;
        if (!(sp >= a)) continue;
        const Point q{p[0] - sd.position[0], p[1] - sd.position[1]};
        const float c = std::cos(sd.angle), sn = std::sin(sd.angle);
        const float x = c * q[0] + sn * q[1], y = c * q[1] - sn * q[0];
        const float e = sp / 30 + 6;
        if (sd.bounds[0] - e < x && x < sd.bounds[2] + e && sd.bounds[1] - e < y && y < sd.bounds[3] + e) {
          hardening[i] = 0;
          break;
        }
      }
    }
  }
  const Point g1{gravity[0] / 30, gravity[1] / 30};
  const float g1l = hyp(g1);
  for (std::size_t i = 0; i < n; ++i) {
    const Vec uv = liquid->velocity(i);
    const Point u{uv[0], uv[1]};
    const auto& e = melt_event[i];
    if (e.kind == 1 && f - static_cast<float>(e.start) - melt_frames[i] > 60 && hyp(u) < a &&
        hyp({u[0] - previous_velocity[i][0] - g1[0], u[1] - previous_velocity[i][1] - g1[1]}) >= 0.5f * g1l)
      hardening[i] = std::min(hardening[i] + 1.0f / 90.0f, 1.0f);
    previous_velocity[i] = u;
    firmness[i] = std::max(firmness[i], hardening[i] * hardening[i]);
    material[i] = {firmness[i], 1 + 9 * hardening[i]};
  }
}

void MeltRun::record_colour_changes() {
  if (!colours) return;
  const auto* last = colour_history.empty() ? nullptr : &colour_history.back();
  const std::size_t n = colours->size();
  std::vector<std::uint32_t> entry(n);
  sph::parallel_for((n + 255) / 256, [&](std::size_t c) {
    for (std::size_t i = c * 256; i < std::min(n, (c + 1) * 256); ++i) {
      if (last && i < last->size() && i < previous_colours.size() && (*colours)[i] == previous_colours[i]) {
        entry[i] = (*last)[i];
        continue;
      }
      const auto rgb = colour::paint_to_display((*colours)[i]);
      const auto bytes = colour::to_bytes({clamp01(rgb[0]), clamp01(rgb[1]), clamp01(rgb[2])});
      entry[i] = (std::uint32_t(bytes[0]) << 16) | (std::uint32_t(bytes[1]) << 8) | bytes[2];
    }
  });
  previous_colours = *colours;
  colour_history.push_back(std::move(entry));
}

void MeltRun::sync_obstacle_boundary(std::size_t e) {
  auto& m = moving.at(e);
  if (solids) solids::move_obstacle(*solids, m.index, m.centre, m.position, m.angle);
  if (m.index >= obstacle_boundaries.size() || !obstacle_boundaries[m.index].present) return;
  const auto& rec = obstacle_boundaries[m.index];
  if (rec.index >= liquid->groups.size() || liquid->groups[rec.index].has_body()) return;
  auto& g = liquid->groups[rec.index];
  const Point mc{rec.centre[0] - m.centre[0], rec.centre[1] - m.centre[1]};
  if (same(m.scale, {1, 1}) && !m.boundary_samples) {
    const Point r = rot(m.angle, mc);
    g.position = {m.position[0] + r[0], m.position[1] + r[1]};
  } else {
    if (!m.boundary_samples) {
      std::vector<Point> c;
      for (const auto& p : g.points) c.push_back({p[0] + mc[0], p[1] + mc[1]});
      m.boundary_samples = std::move(c);
      m.boundary_scale = {1, 1};
    }
    g.points.clear();
    const bool as_made = same(m.scale, m.boundary_scale);
    for (const auto& p : *m.boundary_samples) {
      const Point q = as_made ? p : Point{p[0] * (m.scale[0] / m.boundary_scale[0]), p[1] * (m.scale[1] / m.boundary_scale[1])};
      g.points.push_back({q[0], q[1]});
    }
    g.position = {m.position[0], m.position[1]};
  }
  g.cos = std::cos(m.angle);
  g.sin = std::sin(m.angle);
  const Point r{g.position[0] - m.position[0], g.position[1] - m.position[1]};
  Point v{m.velocity[0] - m.angular_velocity * r[1], m.velocity[1] + m.angular_velocity * r[0]};
  if (!same(m.scale_rate, {0, 0})) {
    const Point l = rot(-m.angle, r);
    const Point w = rot(m.angle, {m.scale_rate[0] * l[0], m.scale_rate[1] * l[1]});
    v = {v[0] + w[0], v[1] + w[1]};
  }
  g.velocity = {v[0], v[1]};
}

void MeltRun::set_obstacle_poses_at(float t) {
  for (std::size_t e = 0; e < moving.size(); ++e) {
    auto& m = moving[e];
    if (!m.moving) continue;
    const auto& A = m.from_pose;
    const auto& B = m.to_pose;
    float x = B.x, y = B.y, an = B.angle, sx = B.sx, sy = B.sy;
    if (t < 1) {
      x = A.x + t * (B.x - A.x);
      y = A.y + t * (B.y - A.y);
      an = A.angle + t * (B.angle - A.angle);
      sx = bounded_scale(A.sx + t * (B.sx - A.sx));
      sy = bounded_scale(A.sy + t * (B.sy - A.sy));
    }
    m.previous_position = m.position;
    m.previous_scale = m.scale;
    m.previous_angle = m.angle;
    m.position = {x / spacing + m.centre[0], y / spacing + m.centre[1]};
    m.scale = {sx, sy};
    m.angle = an;
    m.velocity = {(B.x - A.x) * 30 / spacing, (B.y - A.y) * 30 / spacing};
    m.angular_velocity = (B.angle - A.angle) * 30;
    m.scale_rate = (A.sx == B.sx && A.sy == B.sy) ? Point{0, 0} : Point{(B.sx - A.sx) / sx * 30, (B.sy - A.sy) / sy * 30};
    sync_obstacle_boundary(e);
  }
}

std::vector<std::string> MeltRun::solid_owners() const {
  std::vector<std::string> out;
  if (solids)
    for (const auto& o : solids->origins) out.push_back(o.owner);
  return out;
}

std::optional<std::vector<moving::Pose>> MeltRun::frame_at(std::uint64_t i) const {
  if (!obstacle_poses || frames.empty()) return std::nullopt;
  const std::uint64_t j = std::min<std::uint64_t>(i, frames.size() - 1);
  const auto& op = *obstacle_poses;
  if (j < op.first_pose_frame || j >= op.first_pose_frame + op.pose_frames.size()) return std::nullopt;
  return op.pose_frames[j - op.first_pose_frame];
}

std::optional<std::vector<solids::Pose3>> MeltRun::solid_frame_at(std::uint64_t i) const {
  if (!solids || solids->frames.empty()) return std::nullopt;
  return solids->frames[std::min<std::uint64_t>(i, solids->frames.size() - 1)];
}

bool MeltRun::point_in_obstacle(Point p, const std::vector<moving::Pose>* poses) const {
  if (board) {
    const auto [w, h] = *board;
    if (p[0] < 0 || p[0] > w || p[1] > h) return true;
  }
  const bool posed = poses && poses->size() >= obstacles.size();
  for (std::size_t k = 0; k < obstacles.size(); ++k) {
    const auto& ob = obstacles[k];
    Point q = p;
    if (posed) {
      const auto& ps = (*poses)[k];
      const Point c = box_centre(ob.bbox);
      if (ps.sx == 1 && ps.sy == 1 && ps.angle == 0) q = {p[0] - ps.x, p[1] - ps.y};
      else {
        const Point d{p[0] - ps.x - c[0], p[1] - ps.y - c[1]};
        const float ca = std::cos(ps.angle), sa = std::sin(ps.angle);
        q = {ca * d[0] + sa * d[1], ca * d[1] - sa * d[0]};
        if (!(ps.sx == 1 && ps.sy == 1)) q = {q[0] / ps.sx, q[1] / ps.sy};
        q = {q[0] + c[0], q[1] + c[1]};
      }
    }
    if (!(ob.bbox.min_x <= q[0] && q[0] <= ob.bbox.max_x && ob.bbox.min_y <= q[1] && q[1] <= ob.bbox.max_y)) continue;
    int wn = 0;
    for (const auto& r : ob.loops)
      for (std::size_t i = 0; i < r.size(); ++i) {
        const Point& a = r[i];
        const Point& b = r[(i + 1) % r.size()];
        const float cr = (b[0] - a[0]) * (q[1] - a[1]) - (b[1] - a[1]) * (q[0] - a[0]);
        if (a[1] <= q[1] && q[1] < b[1] && cr > 0) ++wn;
        else if (b[1] <= q[1] && q[1] < a[1] && cr < 0) --wn;
      }
    if (wn != 0) return true;
  }
  return false;
}

void MeltRun::request_obstacle_pose(std::size_t index, const moving::Pose& pose) {
  if (index >= obstacles.size()) return;
  if (!obstacle_poses) {
    obstacle_poses = ObstaclePoses{std::vector<moving::Pose>(obstacles.size()), std::vector<moving::Pose>(obstacles.size()),
                                   {}, frames.size()};
  }
  obstacle_poses->requested[index] = pose;
}

// ---- Particle passes ----

namespace {

struct AdvanceContext {
  const std::vector<Point>* p0;
  const std::vector<float>* firmness;
  float cap, dt;
  const std::optional<Field>* field;
  const std::optional<std::array<float, 3>>* board_box;
  float r;
  const std::vector<MovingObstacle>* moving;
};

std::optional<Point> march(const Field& f, Point a, Point b) {
  const float d = hyp({b[0] - a[0], b[1] - a[1]});
  float mf = std::ceil(d / (0.5f * f.cell));
  mf = std::clamp(mf != mf ? 1.0f : mf, 1.0f, 16.0f);
  const int m = static_cast<int>(mf);
  for (int k = 1; k <= m; ++k) {
    const float t = static_cast<float>(k) / static_cast<float>(m);
    const Point q{a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t};
    if (f.sample_at(q) < 0) return q;
  }
  return std::nullopt;
}

void advance_particle_job(const AdvanceContext& c, std::size_t i, Vec& pv, Vec& vv) {
  Point p{pv[0], pv[1]}, v{vv[0], vv[1]};
  const Point p0 = c.p0->at(i);
  auto bad = [](float x) { return !std::isfinite(x) || std::fabs(x) > 100000.0f; };
  if (bad(p[0]) || bad(p[1]) || bad(v[0]) || bad(v[1]) || c.firmness->at(i) >= 1) {
    pv = {p0[0], p0[1]};
    vv = {0, 0};
    return;
  }
  const float sp = hyp(v);
  if (sp > c.cap) v = {v[0] * c.cap / sp, v[1] * c.cap / sp};
  const float R = c.cap * c.dt;
  const Point dp{p[0] - p0[0], p[1] - p0[1]};
  const float dl = hyp(dp);
  if (dl > R) p = {p0[0] + dp[0] * R / dl, p0[1] + dp[1] * R / dl};
  if (*c.field) {
    const Field& f = **c.field;
    const float f1 = f.sample_at(p), f0 = f.sample_at(p0);
    if (f0 >= 0) {
      std::optional<Point> h;
      if (f1 < 0) h = p;
      else h = f.first_inside_on_segment(p0, p);
      if (h) {
        const Point n = f.normal_at(*h);
        const Point d{p[0] - p0[0], p[1] - p0[1]};
        const float into = std::min(d[0] * n[0] + d[1] * n[1], 0.0f);
        const Point cc{p0[0] + d[0] - into * n[0], p0[1] + d[1] - into * n[1]};
        p = (f.sample_at(cc) >= 0 && !f.first_inside_on_segment(p0, cc)) ? cc : p0;
        const float vn = v[0] * n[0] + v[1] * n[1];
        if (vn < 0) v = {v[0] - vn * n[0], v[1] - vn * n[1]};
      }
    } else if (f1 < 0) {
      const Point n = f.normal_at(p);
      const float k = std::min(0.05f - f1, 1.0f);
      p = {p[0] + k * n[0], p[1] + k * n[1]};
      const float vn = v[0] * n[0] + v[1] * n[1];
      if (vn < 0) v = {v[0] - vn * n[0], v[1] - vn * n[1]};
    }
  }
  if (*c.board_box) {
    const auto [left, right, floor] = **c.board_box;
    if (p[1] > floor) {
      const float y = std::min(p0[1], floor - 0.1f * c.r);
      p[1] = y != y ? p0[1] : y;
      v[1] = std::min(v[1], 0.0f);
    }
    if (p[0] < left) {
      p[0] = std::max(p0[0], left + 0.1f * c.r);
      v[0] = std::max(v[0], 0.0f);
    } else if (p[0] > right) {
      p[0] = std::min(p0[0], right - 0.1f * c.r);
      v[0] = std::min(v[0], 0.0f);
    }
  }
  for (const auto& m : *c.moving) {
    if (!m.field) continue;
    const Field& f = *m.field;
    Point q0{p0[0] - m.previous_position[0], p0[1] - m.previous_position[1]};
    if (m.previous_angle != 0) q0 = rot(-m.previous_angle, q0);
    if (!same(m.field_scale, m.previous_scale)) q0 = mul(q0, div(m.field_scale, m.previous_scale));
    Point q1{p[0] - m.position[0], p[1] - m.position[1]};
    if (m.angle != 0) q1 = rot(-m.angle, q1);
    if (!same(m.field_scale, m.scale)) q1 = mul(q1, div(m.field_scale, m.scale));
    const float f1 = f.sample_at(q1), f0 = f.sample_at(q0);
    Point local, nh;
    if (f0 >= 0) {
      std::optional<Point> hit = f1 < 0 ? std::optional<Point>(q1) : march(f, q0, q1);
      if (!hit) continue;
      nh = f.normal_at(*hit);
      const Point d{q1[0] - q0[0], q1[1] - q0[1]};
      const float into = std::min(d[0] * nh[0] + d[1] * nh[1], 0.0f);
      const Point cc{q0[0] + d[0] - into * nh[0], q0[1] + d[1] - into * nh[1]};
      local = (f.sample_at(cc) >= 0 && !march(f, q0, cc)) ? cc : q0;
    } else if (f1 < 0) {
      nh = f.normal_at(q1);
      float k = std::min(0.05f - f1, std::max(f0 - f1, 0.0f) + 1);
      if (k != k) k = 0.05f - f1;
      local = {q1[0] + k * nh[0], q1[1] + k * nh[1]};
    } else {
      continue;
    }
    if (!same(m.field_scale, m.scale)) local = mul(local, div(m.scale, m.field_scale));
    local = rot(m.angle, local);
    p = {local[0] + m.position[0], local[1] + m.position[1]};
    Point nw = same(m.field_scale, m.scale) ? rot(m.angle, nh) : rot(m.angle, mul(nh, div(m.field_scale, m.scale)));
    if (!same(m.field_scale, m.scale)) {
      const float l = hyp(nw);
      if (l > 1e-12f) nw = {nw[0] / l, nw[1] / l};
    }
    const Point e{p[0] - m.position[0], p[1] - m.position[1]};
    Point u{m.velocity[0] - m.angular_velocity * e[1], m.velocity[1] + m.angular_velocity * e[0]};
    if (!same(m.scale_rate, {0, 0})) {
      const Point w = rot(m.angle, mul(rot(-m.angle, e), m.scale_rate));
      u = {u[0] + w[0], u[1] + w[1]};
    }
    const float rel = (v[0] - u[0]) * nw[0] + (v[1] - u[1]) * nw[1];
    if (rel < 0) v = {v[0] - rel * nw[0], v[1] - rel * nw[1]};
  }
  pv = {p[0], p[1]};
  vv = {v[0], v[1]};
}

std::vector<colour::PaintRecord> diffuse_colours(const MeltRun& run, std::size_t k) {
  const auto& cols = *run.colours;
  const auto& pos = run.liquid->positions;
  std::vector<std::array<std::int32_t, 3>> items;
  for (std::size_t i = 0; i < k; ++i) {
    if (!(run.firmness[i] < 1) || !std::isfinite(pos[i][0]) || !std::isfinite(pos[i][1])) continue;
    items.push_back({sat_i32(std::floor(pos[i][0] * 0.5f)), sat_i32(std::floor(pos[i][1] * 0.5f)), static_cast<std::int32_t>(i)});
  }
  const auto index = field::build_point_grid(items, 4'194'304);
  const float E = 0.05f * run.speed_limit;
  std::vector<colour::PaintRecord> out(k);
  sph::parallel_for((k + 255) / 256, [&](std::size_t ch) {
    for (std::size_t i = ch * 256; i < std::min(k, (ch + 1) * 256); ++i) {
      auto rec = cols[i];
      out[i] = rec;
      if (!(run.firmness[i] < 1) || !std::isfinite(pos[i][0]) || !std::isfinite(pos[i][1]) || !(run.hardening[i] < 1))
        continue;
      const std::int64_t cx = sat_i32(std::floor(pos[i][0] * 0.5f)), cy = sat_i32(std::floor(pos[i][1] * 0.5f));
      float W = 0;
      std::array<float, 4> Acc{0, 0, 0, 0};
      float S = 0;
      Point V{0, 0};
      for (std::int64_t y = cy - 1; y <= cy + 1; ++y)
        for (std::int64_t x = cx - 1; x <= cx + 1; ++x)
          index.cell(x, y, [&](std::uint32_t j) {
            if (j == i) return;
            const float dx = pos[j][0] - pos[i][0], dy = pos[j][1] - pos[i][1];
            const float s = (dx * dx + dy * dy) / 4;
            if (!(s < 1)) return;
            const float w = (1 - s) * (1 - s);
            W += w;
            const auto& c = cols[j];
            Acc[0] += w * c.red;
            Acc[1] += w * c.yellow;
            Acc[2] += w * c.blue;
            Acc[3] += w * c.value;
            S += w * c.lightness;
            const Vec vj = run.liquid->velocity(j);
            V = {V[0] + w * vj[0], V[1] + w * vj[1]};
          });
      if (!(W > 0)) continue;
      float F = 0.15f;
      const Vec vi = run.liquid->velocity(i);
      const float Hh = hyp({vi[0] - V[0] / W, vi[1] - V[1] / W});
      if (E > 0 && std::isfinite(Hh)) F = std::min(std::max(Hh / E, 0.15f), 1.0f);
      const float rate = (1 - run.hardening[i]) * F * run.mix_rate;
      rec.red += rate * (Acc[0] / W - rec.red);
      rec.yellow += rate * (Acc[1] / W - rec.yellow);
      rec.blue += rate * (Acc[2] / W - rec.blue);
      rec.value += rate * (Acc[3] / W - rec.value);
      rec.lightness += rate * (S / W - rec.lightness);
      out[i] = rec;
    }
  });
  return out;
}

void push_out(MeltRun& run, const MovingObstacle& m) {
  auto& pos = run.liquid->positions;
  const Field& f = *m.field;
  sph::parallel_for((pos.size() + 255) / 256, [&](std::size_t ch) {
    for (std::size_t i = ch * 256; i < std::min(pos.size(), (ch + 1) * 256); ++i) {
      Point q{pos[i][0] - m.position[0], pos[i][1] - m.position[1]};
      if (m.angle != 0) q = rot(-m.angle, q);
      if (!same(m.field_scale, m.scale)) q = mul(q, div(m.field_scale, m.scale));
      const float v = f.sample_at(q);
      if (!(v < 0) || run.firmness[i] >= 1) continue;
      const Point n = f.normal_at(q);
      Point r{q[0] + (0.05f - v) * n[0], q[1] + (0.05f - v) * n[1]};
      if (!same(m.field_scale, m.scale)) r = mul(r, div(m.scale, m.field_scale));
      r = rot(m.angle, r);
      pos[i] = {r[0] + m.position[0], r[1] + m.position[1]};
    }
  });
}

}  // namespace

// ---- The step ----

std::vector<PoseChange> changed_obstacle_poses(const ObstaclePoses& poses) {
  std::vector<PoseChange> out;
  for (std::size_t i = 0; i < poses.requested.size(); ++i) {
    const moving::Pose A = i < poses.applied.size() ? poses.applied[i] : moving::Pose{};
    if (differs(A, poses.requested[i])) out.push_back({i, A, poses.requested[i]});
  }
  return out;
}

std::vector<std::size_t> mostly_liquid_particles(const std::vector<float>& firmness) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < firmness.size(); ++i)
    if (firmness[i] < 0.5f) out.push_back(i);
  return out;
}

std::vector<Rings> still_obstacle_loops(const std::vector<Rings>& obstacle_loops,
                                        const std::vector<MovingObstacle>& moving) {
  std::vector<Rings> still;
  for (std::size_t k = 0; k < obstacle_loops.size(); ++k)
    if (std::none_of(moving.begin(), moving.end(), [&](const MovingObstacle& e) { return e.index == k; }))
      still.push_back(obstacle_loops[k]);
  return still;
}

namespace {

// Adds the time since the last lap to one phase.
struct PhaseClock {
  using Clock = std::chrono::steady_clock;
  Clock::time_point begin = Clock::now(), last = begin;
  void lap(std::uint64_t& phase) {
    const auto now = Clock::now();
    phase += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count());
    last = now;
  }
};

Duration as_duration(std::uint64_t ns) {
  return {ns / 1'000'000'000u, static_cast<std::uint32_t>(ns % 1'000'000'000u)};
}

}  // namespace

bool MeltRun::step() {
  const std::uint32_t f = frame + 1;
  if (f >= frame_limit) return false;
  const std::uint32_t previous = frame;
  frame = f;
  PhaseClock clock;
  std::uint64_t t_prep = 0, t_liquid = 0, t_passes = 0, t_colour = 0, t_finish = 0;
  float M = 0.0f;
  if (obstacle_poses) {
    for (const auto& change : changed_obstacle_poses(*obstacle_poses)) {
      const std::size_t i = change.index;
      const auto A = change.applied;
      auto B = change.requested;
      auto it = std::find_if(moving.begin(), moving.end(), [&](const MovingObstacle& m) { return m.index == i; });
      if (it == moving.end()) {
        MovingObstacle m;
        m.index = i;
        const Point bc = box_centre(obstacles.at(i).bbox);
        m.centre = {(bc[0] - origin[0]) / spacing, (bc[1] - origin[1]) / spacing};
        m.local_loops = shift_rings(obstacle_loops.at(i), m.centre);
        m.local_sources = shift_rings(source_loops, m.centre);
        constexpr float inf = std::numeric_limits<float>::infinity();
        m.field = shape_fields({m.local_loops}, m.local_sources, {-inf, -inf, inf, inf});
        for (const auto& r : m.local_loops)
          for (const auto& p : r) m.radius = nan_max(m.radius, hyp(p));
        m.bbox = rings_bounds(m.local_loops);
        m.previous_position = m.position = m.centre;
        moving.push_back(std::move(m));
        obstacle_field = shape_fields(still_obstacle_loops(obstacle_loops, moving), source_loops, field_bounds);
        it = moving.end() - 1;
      }
      auto& m = *it;
      const float smax = std::max({std::fabs(A.sx), std::fabs(A.sy), std::fabs(B.sx), std::fabs(B.sy)});
      const float ex = std::max(std::fabs(m.bbox.min_x), std::fabs(m.bbox.max_x));
      const float ey = std::max(std::fabs(m.bbox.min_y), std::fabs(m.bbox.max_y));
      const float d = std::hypot(B.x - A.x, B.y - A.y) / spacing + std::fabs(B.angle - A.angle) * m.radius * smax +
                      std::hypot(std::fabs(B.sx - A.sx) * ex, std::fabs(B.sy - A.sy) * ey);
      if (d > 72 && 72 / d < 1) {
        const float t = 72 / d;
        B = {A.x + (B.x - A.x) * t, A.y + (B.y - A.y) * t, A.angle + (B.angle - A.angle) * t,
             bounded_scale(A.sx + (B.sx - A.sx) * t), bounded_scale(A.sy + (B.sy - A.sy) * t)};
      }
      m.moving = true;
      m.from_pose = A;
      m.to_pose = B;
      m.motion = std::min(d, 72.0f);
      M = std::max(M, m.motion);
    }
  }
  update_particle_state();
  bool busy = false;
  for (std::size_t i = 0; i < firmness.size() && !busy; ++i)
    busy = firmness[i] < 1 || (melt_event[i].kind == 1 && melt_event[i].start > frame);
  bool obstacles_only = false;
  if (!busy) {
    if (!solids) {
      if (M == 0) {
        frame = previous;
        return false;
      }
      obstacles_only = true;
    } else if (M > 0) {
      busy = true;
    } else if (std::any_of(solid_rest.begin(), solid_rest.end(), [](std::uint32_t r) { return r <= 9; })) {
      busy = true;
    } else {
      frame = previous;
      return false;
    }
  }

  // Inflow.
  if (inflated < inflate_budget || !fresh_particles.empty()) {
    const float q = std::min(static_cast<float>(frame) / 30, 1.0f);
    const std::uint64_t target =
        std::min<std::uint64_t>(sat_u64(std::round((2 - q) * static_cast<float>(inflate_budget) * q)), inflate_budget);
    const std::uint64_t want = target > inflated ? target - inflated : 0;
    if (want > 0) {
      const std::vector<std::size_t> cand = mostly_liquid_particles(firmness);
      std::vector<Vec> np, nv;
      std::vector<std::size_t> from;
      for (std::uint64_t tries = 0; !cand.empty() && tries < 3 * want && np.size() < want; ++tries) {
        const float u = next_draw(rng2);
        const std::size_t c = cand[std::min(static_cast<std::size_t>(u * static_cast<float>(cand.size())), cand.size() - 1)];
        const float th = next_draw(rng2) * kTwoPi;
        const Point p{liquid->positions[c][0] + 0.35f * std::cos(th), liquid->positions[c][1] + 0.35f * std::sin(th)};
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
        if (obstacle_field && obstacle_field->sample_at(p) < 0.1f) continue;
        bool blocked = false;
        for (const auto& m : moving) {
          if (!m.field) continue;
          Point l{p[0] - m.position[0], p[1] - m.position[1]};
          if (m.angle != 0) l = rot(-m.angle, l);
          if (!same(m.scale, m.field_scale)) l = mul(l, div(m.field_scale, m.scale));
          if (m.field->sample_at(l) < 0.1f) blocked = true;
        }
        if (solids)
          for (const auto& sd : solids->solids)
            if (sd.field && sd.field->sample_at(rot(-sd.angle, {p[0] - sd.position[0], p[1] - sd.position[1]})) < 0.1f)
              blocked = true;
        if (board_box) {
          const auto [left, right, floor] = *board_box;
          if (!(left < p[0] && p[0] < right && p[1] < floor)) blocked = true;
        }
        if (blocked) continue;
        np.push_back({p[0], p[1]});
        nv.push_back(liquid->velocity(c));
        from.push_back(c);
      }
      const std::size_t base = liquid->positions.size();
      liquid->add_particles(np, nv);
      for (std::size_t k = 0; k < from.size(); ++k) {
        const std::size_t c = from[k];
        group.push_back(group[c]);
        melt_event.push_back(melt_event[c]);
        melt_frames.push_back(melt_frames[c]);
        firmness.push_back(firmness[c]);
        hardening.push_back(hardening[c]);
        previous_velocity.push_back(previous_velocity[c]);
        if (colours) colours->push_back((*colours)[c]);
        material.push_back(material[c]);
        liquid_input.positions.push_back({np[k][0], np[k][1]});
        fresh_particles.push_back({base + k, frame});
      }
      inflated += from.size();
    }
    apply_fresh_masses(*this, true);
  }

  // Sub-steps.
  float basev = burst_speed_limit;
  if (M > 0) basev = std::max(basev, 1.25f * 30 * M);
  float vl = 0.0f;
  for (std::size_t i = 0; i < liquid->positions.size(); ++i) {
    const Vec u = liquid->velocity(i);
    const float sp = std::hypot(u[0], u[1]);
    if (std::isfinite(sp)) vl = std::max(vl, sp);
  }
  float cap = basev, vf = vl;
  if (solids) {
    float S = 0.0f;
    for (const auto& sd : solids->solids) S = nan_max(S, hyp(sd.velocity) + std::fabs(sd.angular_velocity) * sd.radius);
    cap = std::max(basev, 1.25f * S);
    vf = std::max(vl, S);
  }
  float vv = std::min(vf + hyp(gravity) / 30, cap);
  if (vv != vv) vv = cap;
  std::uint32_t n = std::clamp<std::uint32_t>(sat_u32(std::ceil(vv / 30 / 1.5f)), 4, 48);
  if (M > 0) n = std::max(n, std::min<std::uint32_t>(sat_u32(std::ceil(M / 1.5f)), 48));
  if (obstacles_only) n = 0;
  const float dt = (1.0f / 30.0f) / static_cast<float>(std::max<std::uint32_t>(n, 1));
  const Vec grav{gravity[0], gravity[1]};
  for (std::uint32_t sidx = 1; sidx <= n; ++sidx) {
    if (M > 0) set_obstacle_poses_at(static_cast<float>(sidx) / static_cast<float>(n));
    step_positions.assign(liquid->positions.size(), Point{0, 0});
    for (std::size_t i = 0; i < step_positions.size(); ++i) step_positions[i] = {liquid->positions[i][0], liquid->positions[i][1]};
    clock.lap(t_prep);
    const auto kept_v = liquid->velocities;
    const auto kept_dv = liquid->pending_dv;
    bool ok = false;
    for (int k : {1, 2, 4}) {
      bool failed = false;
      std::vector<Vec> pairs(material.begin(), material.end());
      for (int j = 0; j < k && !failed; ++j) failed = liquid->step(grav, dt / static_cast<float>(k), pairs);
      if (!failed) {
        ok = true;
        break;
      }
      ++liquid_restarts;
      auto rebuilt = build_liquid(liquid_input);
      liquid = std::move(rebuilt.first);
      obstacle_boundaries = std::move(rebuilt.second);
      for (std::size_t i = 0; i < step_positions.size(); ++i) liquid->positions[i] = {step_positions[i][0], step_positions[i][1]};
      liquid->velocities = kept_v;
      liquid->pending_dv = kept_dv;
      apply_fresh_masses(*this, false);
      for (std::size_t e = 0; e < moving.size(); ++e) sync_obstacle_boundary(e);
      refresh_solid_groups(*this);
    }
    if (!ok) {
      std::fill(liquid->velocities.begin(), liquid->velocities.end(), Vec{0, 0});
      std::fill(liquid->pending_dv.begin(), liquid->pending_dv.end(), Vec{0, 0});
    }
    if (solids) {
      std::vector<solids::ExchangeRecord> recs;
      for (const auto& b : liquid->body_impulses) recs.push_back({b[0], b[1], {b[2], b[3]}, b[4], {b[5], b[6]}, b[7]});
      liquid->body_impulses.clear();
      solids::exchange_and_step(*solids, recs, dt);
    }
    clock.lap(t_liquid);
    // The liquid's pending change is part of each particle's velocity; the passes see and set the sum.
    auto& pos = liquid->positions;
    const std::size_t np = pos.size();
    std::vector<Vec> vel(np);
    for (std::size_t i = 0; i < np; ++i) vel[i] = liquid->velocity(i);
    const AdvanceContext ac{&step_positions, &firmness, cap, dt, &obstacle_field, &board_box, 0.5f, &moving};
    sph::parallel_for((np + 255) / 256, [&](std::size_t ch) {
      for (std::size_t i = ch * 256; i < std::min(np, (ch + 1) * 256); ++i) advance_particle_job(ac, i, pos[i], vel[i]);
    });
    if (solids) {
      const std::size_t chunks = (np + 255) / 256;
      std::vector<std::vector<solids::LiquidImpulse>> parts(chunks,
                                                            std::vector<solids::LiquidImpulse>(solids->solids.size()));
      sph::parallel_for(chunks, [&](std::size_t ch) {
        for (std::size_t i = ch * 256; i < std::min(np, (ch + 1) * 256); ++i) {
          if (!(firmness[i] < 1)) continue;
          Point p{pos[i][0], pos[i][1]}, v{vel[i][0], vel[i][1]};
          advance_particle(*solids, step_positions[i], p, v, 1000.0f * liquid->rest_volumes[i], parts[ch]);
          pos[i] = {p[0], p[1]};
          vel[i] = {v[0], v[1]};
        }
      });
      std::vector<solids::LiquidImpulse> sum(solids->solids.size());
      for (const auto& part : parts)
        for (std::size_t j = 0; j < sum.size(); ++j) {
          sum[j].fx += part[j].fx;
          sum[j].fy += part[j].fy;
          sum[j].torque += part[j].torque;
          sum[j].mass += part[j].mass;
        }
      solids::apply_liquid_forces(*solids, sum);
      refresh_solid_groups(*this);
    }
    for (std::size_t i = 0; i < np; ++i) {
      const Vec dv = i < liquid->pending_dv.size() ? liquid->pending_dv[i] : Vec{0, 0};
      liquid->velocities[i] = {vel[i][0] - dv[0], vel[i][1] - dv[1]};
    }
    clock.lap(t_passes);
  }
  clock.lap(t_prep);

  // Obstacle wrap-up.
  if (obstacles_only) set_obstacle_poses_at(1);
  for (std::size_t e = 0; e < moving.size(); ++e) {
    auto& m = moving[e];
    if (!m.moving) continue;
    m.moving = false;
    m.previous_position = m.position;
    m.previous_scale = m.scale;
    m.previous_angle = m.angle;
    m.angular_velocity = 0;
    m.velocity = {0, 0};
    m.scale_rate = {0, 0};
    if (obstacle_poses) obstacle_poses->applied[m.index] = m.to_pose;
    if (!(m.scale[0] == m.field_scale[0]) || !(m.scale[1] == m.field_scale[1])) {
      const Rings Ls = scale_rings(m.local_loops, m.scale), Ss = scale_rings(m.local_sources, m.scale);
      constexpr float inf = std::numeric_limits<float>::infinity();
      m.field = shape_fields({Ls}, Ss, {-inf, -inf, inf, inf});
      m.field_scale = m.scale;
      if (m.field) push_out(*this, m);
      if (m.index < obstacle_boundaries.size() && obstacle_boundaries[m.index].present) {
        m.boundary_samples = ring_boundary_samples(region::rings_with_three_or_more_points(Ls), 1.0f, 2.0f);
        m.boundary_scale = m.scale;
      }
    }
    sync_obstacle_boundary(e);
  }

  // Stored frame.
  std::vector<Point> world(liquid->positions.size());
  for (std::size_t i = 0; i < world.size(); ++i)
    world[i] = {liquid->positions[i][0] * spacing + origin[0], liquid->positions[i][1] * spacing + origin[1]};
  frames.push_back(std::move(world));
  if (obstacle_poses) obstacle_poses->pose_frames.push_back(obstacle_poses->applied);
  if (solids) {
    solids->frames.push_back(solids::frame_poses(*solids));
    for (std::size_t j = 0; j < solids->solids.size(); ++j) {
      const auto& sd = solids->solids[j];
      if (0.04f * speed_limit > hyp(sd.velocity) + std::fabs(sd.angular_velocity) * sd.radius) ++solid_rest[j];
      else solid_rest[j] = 0;
    }
  }
  clock.lap(t_finish);
  if (colours) {
    if (mix_rate > 0) {
      const std::size_t k = std::min(colours->size(), liquid->positions.size());
      auto mixed = diffuse_colours(*this, k);
      std::copy(mixed.begin(), mixed.end(), colours->begin());
    }
    record_colour_changes();
  }
  clock.lap(t_colour);
  const auto total = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(PhaseClock::Clock::now() - clock.begin).count());
  timings = {as_duration(t_prep), as_duration(t_liquid), as_duration(t_passes), as_duration(t_colour),
             as_duration(t_finish), as_duration(total)};
  last_substeps = n;
  return true;
}

// ---- Frame outlines ----

namespace {

struct Neighbourhood {
  field::PointGrid index;
  const std::vector<Point>* positions = nullptr;
  const std::vector<Point>* previous = nullptr;
  float cell = 1, radius = 1;
  bool settled_near(Point p) const {
    const std::int64_t cx = sat_i32(std::floor(p[0] / cell)), cy = sat_i32(std::floor(p[1] / cell));
    float d = cell;
    std::optional<std::uint32_t> best;
    for (std::int64_t y = cy - 1; y <= cy + 1; ++y)
      for (std::int64_t x = cx - 1; x <= cx + 1; ++x)
        index.cell(x, y, [&](std::uint32_t j) {
          const float e = hyp({(*positions)[j][0] - p[0], (*positions)[j][1] - p[1]});
          if (e < d) {
            d = e;
            best = j;
          }
        });
    if (!best || *best >= previous->size()) return false;
    return hyp({(*positions)[*best][0] - (*previous)[*best][0], (*positions)[*best][1] - (*previous)[*best][1]}) < radius;
  }
};

Neighbourhood frame_neighbourhood(const MeltRun& run, std::uint64_t i, const std::vector<std::uint64_t>& indices) {
  const std::uint64_t j = std::min<std::uint64_t>(i, run.frames.size() - 1);
  Neighbourhood nb;
  nb.cell = 0.9f * run.spacing;
  nb.radius = 0.35f * run.spacing;
  nb.positions = &run.frames[j];
  nb.previous = &run.frames[j == 0 ? 0 : j - 1];
  std::vector<std::array<std::int32_t, 3>> items;
  for (auto k : indices) {
    const auto& p = run.frames[j].at(k);
    items.push_back({sat_i32(std::floor(p[0] / nb.cell)), sat_i32(std::floor(p[1] / nb.cell)), static_cast<std::int32_t>(k)});
  }
  nb.index = field::build_point_grid(items, 4'194'304);
  return nb;
}

// The outline stretches that lie along the obstacle outlines where the liquid rests, moved onto them.
field::FlaggedRing contact_marks(const Ring& ring, const Neighbourhood& nb, float reach, std::size_t min_run,
                                 const MeltRun& run, const field::SegmentGrid& grid,
                                 const std::vector<moving::Pose>* poses) {
  const auto blocked = [&](Point p) { return run.point_in_obstacle(p, poses); };
  return field::snap_ring_to_outlines(
      ring, grid, reach, min_run,
      [&](float r) { return field::ring_point_neighbours_job(ring, 0, ring.size(), grid, r, blocked); },
      [&](Point e) { return nb.settled_near(e); });
}

struct FrameContext {
  const MeltRun* run;
  std::uint64_t frame;
  const std::vector<Point>* positions;
  const field::SegmentGrid* grid;
  const std::vector<moving::Pose>* poses;
  const std::vector<std::uint32_t>* words;
  float loop_value, tolerance;
  bool fine;
};

// One outline ring of a group: resampled, then snapped onto the obstacles where the liquid rests and
// simplified around the snapped runs, or simplified plainly when the run does not snap.
std::pair<Ring, std::vector<std::array<std::uint32_t, 2>>> loop_ring_outline(const Ring& ring, const MeltRun& run,
                                                                             float factor, float tolerance,
                                                                             const Neighbourhood& nb,
                                                                             const field::SegmentGrid& grid,
                                                                             const std::vector<moving::Pose>* poses) {
  const float s = run.spacing;
  const Ring q = field::resample_ring(ring, 0.5f * s, s, factor * s);
  if (!run.contact_enabled) return {field::simplify_ring(q, tolerance), {}};
  const auto marked = contact_marks(q, nb, 1.6f * s, 4, run, grid, poses);
  auto simple = field::simplify_flagged_ring(marked.points, marked.flags, tolerance);
  return {std::move(simple.points), field::mark_runs(simple.flags)};
}

MeltOutline frame_loops(const FrameContext& c, std::size_t g, const std::vector<std::uint64_t>& indices,
                        const Rings& rings, const Neighbourhood* shared) {
  const MeltRun& run = *c.run;
  const float s = run.spacing;
  MeltOutline out;
  out.owner = run.owners.at(g);
  const auto pts = gather_points(indices, *c.positions);
  std::optional<Neighbourhood> own;
  if (!shared) own = frame_neighbourhood(run, c.frame, indices);
  const Neighbourhood& nb = shared ? *shared : *own;
  bool any_run = false;
  for (const auto& ring : rings) {
    auto [loop, runs] = loop_ring_outline(ring, run, c.loop_value, c.tolerance, nb, *c.grid, c.poses);
    out.loops.push_back(std::move(loop));
    out.contact.push_back(std::move(runs));
    any_run = any_run || !out.contact.back().empty();
  }
  if (!any_run) out.contact.clear();
  if (c.words && !out.loops.empty()) {
    const auto words = gather_colour_words(indices, *c.words);
    const bool coarse = !c.fine;
    auto bands = colour::analyse_bands(pts, words, s, coarse ? 1.2f : 0.8f, coarse ? 0.35f * s : 0.2f * s);
    if (bands) {
      out.colour = colour::hex_text(bands->base);
      loop_records_next(bands->bands, out.bands);
    }
  }
  return out;
}

}  // namespace

std::vector<MeltOutline> MeltRun::frame_outlines(std::uint64_t i, FramePart part) const {
  const bool fine = part != FramePart::All;
  const float loop_value = part == FramePart::Solid ? 0.5f : 0.0f;
  const bool use_history = part != FramePart::Solid;
  const bool merge = part != FramePart::Solid;
  const float s = spacing;
  const float r = fine ? 0.35f * s : 0.8f * s;
  const float r2 = fine ? 0.2f * r : 0.45f * r;
  const float a1 = fine ? 6 * s * s : 1.44f * s * s, a2 = (12 * s) * (12 * s);
  i = std::min<std::uint64_t>(i, frames.size() - 1);
  const auto& P = frames[i];
  const std::vector<std::uint32_t>* words =
      use_history && history_enabled && i < colour_history.size() ? &colour_history[i] : nullptr;
  std::optional<std::vector<moving::Pose>> poses = frame_at(i);
  std::optional<field::SegmentGrid> moved;
  if (poses && std::any_of(poses->begin(), poses->end(), [](const moving::Pose& p) { return !is_identity(p); })) {
    std::vector<field::Polyline> lines;
    std::vector<PosedItem> items;
    items.reserve(obstacles.size());
    for (const auto& ob : obstacles) items.push_back({ob.loops, {ob.bbox.min_x, ob.bbox.min_y}, {ob.bbox.max_x, ob.bbox.max_y}});
    for (auto& l : box_centres_and_rings(items, *poses)) lines.push_back({std::move(l), true});
    if (board) {
      const auto [bw, bh] = *board;
      lines.push_back({{{0, -bh}, {0, bh}, {bw, bh}, {bw, -bh}}, false});
    }
    moved = field::build_segment_grid(std::move(lines), 1.6f * s);
  }
  const field::SegmentGrid& grid = moved ? *moved : segment_index;
  const std::size_t groups = owners.size();
  std::vector<std::uint32_t> kind(melt_event.size());
  for (std::size_t k = 0; k < kind.size(); ++k) kind[k] = melt_event[k].kind;
  const MeltFilter filter = part == FramePart::Melting ? MeltFilter::Melting
                            : part == FramePart::Solid ? MeltFilter::Solid
                                                       : MeltFilter::All;
  std::vector<std::uint16_t> grp(group.begin(), group.begin() + static_cast<std::ptrdiff_t>(std::min(group.size(), P.size())));
  const std::vector<Point> Pg(P.begin(), P.begin() + static_cast<std::ptrdiff_t>(grp.size()));
  const auto sel = group_particles_in_box(Pg, grp, kind, groups, {clip_box[0], clip_box[2], clip_box[1], clip_box[3]}, filter);
  field::OutlineSettings os;
  os.simplify = 0;
  os.min_area = a1;
  os.hole_keep_area = a2;
  os.hole_test_area = smallest_hole;
  if (!(water && i > 12)) os.boxes = kept_holes;
  std::size_t nonempty = 0;
  for (const auto& l : sel) nonempty += !l.empty();
  std::vector<Rings> rings(groups);
  std::optional<Neighbourhood> shared;
  if (merge && nonempty >= 2) {
    std::vector<std::uint64_t> flat;
    for (const auto& l : sel) flat.insert(flat.end(), l.begin(), l.end());
    std::vector<Point> pts;
    std::vector<std::uint32_t> gs;
    for (auto k : flat) {
      pts.push_back(P[k]);
      gs.push_back(group[k]);
    }
    rings = field::group_region_contours(pts, gs, groups, s, r / s, 1.7f, os);
    shared = frame_neighbourhood(*this, i, flat);
  } else {
    sph::parallel_for(groups, [&](std::size_t g) {
      rings[g] = field::point_region_contours(gather_points(sel[g], P), s, r / s, 1.7f, os);
    });
  }
  const FrameContext ctx{this, i, &P, &grid, poses ? &*poses : nullptr, words, loop_value, r2, fine};
  std::vector<MeltOutline> out(groups);
  sph::parallel_for(groups, [&](std::size_t g) { out[g] = frame_loops(ctx, g, sel[g], rings[g], shared ? &*shared : nullptr); });
  return out;
}

namespace {

template <class F>
auto on_pool(F f) -> std::expected<decltype(f()), std::string> {
  std::optional<decltype(f())> result;
  auto r = sph::run_on_liquid_pool([&] { result = f(); });
  if (!r) return std::unexpected(r.error());
  return std::move(*result);
}

}  // namespace

std::expected<std::vector<MeltOutline>, std::string> run_frame_on_pool(const MeltRun& run, std::uint64_t i) {
  return on_pool([&] { return run.frame_outlines(i, FramePart::All); });
}

std::expected<std::pair<std::vector<MeltOutline>, std::vector<MeltOutline>>, std::string> take_on_pool(
    const MeltRun& run, std::uint64_t i) {
  return on_pool([&] {
    std::vector<MeltOutline> a, b;
    sph::parallel_for(2, [&](std::size_t k) {
      if (k == 0) a = run.frame_outlines(i, FramePart::Melting);
      else b = run.frame_outlines(i, FramePart::Solid);
    });
    return std::pair{std::move(a), std::move(b)};
  });
}

std::expected<bool, std::string> step_on_pool(MeltRun& run) {
  return on_pool([&] { return run.step(); });
}

}  // namespace ostrel_physics::melt
