// The melt's start: the liquid built from its input, the particles seeded inside the pieces and the
// run's first state. Apart from the step because it runs once, before any frame.
#include "physics/melt.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <unordered_map>

#include "physics/melt_helpers.hpp"
#include "physics/melt_shared.hpp"
#include "physics/moving.hpp"
#include "physics/rigid.hpp"
#include "physics/rings.hpp"
#include "physics/sph.hpp"

namespace ostrel_physics::melt {

using namespace detail;

// ---- The liquid from its input ----

std::vector<Point> wall_samples(Point a, Point b, Point d) {
  // Two rows of samples parallel to the line from a to b, half a unit and one and a half units
  // along d. For a floor at y = 10 and d = (0, 1) they lie at 10.5 and 11.5, outside the board.
  std::vector<Point> out;
  for (int i = 0; i < 2; ++i) {
    const float k = static_cast<float>(i) + 0.5f;
    const Ring r{{a[0] + k * d[0], a[1] + k * d[1]}, {b[0] + k * d[0], b[1] + k * d[1]}};
    auto s = outline_samples({r}, 1.0f);
    out.insert(out.end(), s.begin(), s.end());
  }
  return out;
}

// The group order matters: obstacles, then walls, then solids. refresh_solid_groups finds the
// solids by counting from the end.
std::pair<std::unique_ptr<sph::Liquid>, std::vector<BoundaryRecord>> build_liquid(const LiquidInput& in) {
  std::vector<sph::LiquidSolid> groups;
  std::vector<BoundaryRecord> records;
  for (const auto& loops : in.obstacle_loops) {
    if (loops.empty()) {
      // An obstacle without samples still gets a record, so records stay indexed by obstacle;
      // sync_obstacle_boundary looks at present before it uses one.
      records.push_back({});
      continue;
    }
    auto samples = ring_boundary_samples(loops, 1.0f, 2.0f);
    if (samples.empty()) {
      records.push_back({});
      continue;
    }
    const Point c = box_centre(rings_bounds(loops));
    sph::LiquidSolid g;
    // Points are stored relative to the box centre, which becomes the translation, so that a later
    // rotation turns the group about that centre.
    for (auto& p : samples) g.points.push_back({p[0] - c[0], p[1] - c[1]});
    g.translation = c;
    // The group count is taken before the push below and is therefore the index this group is
    // about to get.
    records.push_back({true, groups.size(), c});
    groups.push_back(std::move(g));
  }
  if (in.walls) {
    // Left edge, top, width and height of the board in lattice units, then the height at which the
    // side walls begin. The sides run 2 units past the floor line, beside the floor's two rows,
    // which closes the corners.
    const auto [t, y0, w, v, yt] = *in.walls;
    const std::vector<Point> rows[3] = {wall_samples({t, y0 + v}, {t + w, y0 + v}, {0, 1}),
                                        wall_samples({t, yt}, {t, y0 + v + 2}, {-1, 0}),
                                        wall_samples({t + w, yt}, {t + w, y0 + v + 2}, {1, 0})};
    for (const auto& r : rows) {
      if (r.empty()) continue;
      sph::LiquidSolid g;
      for (const auto& p : r) g.points.push_back({p[0], p[1]});
      groups.push_back(std::move(g));
    }
  }
  for (std::size_t n = 0; n < in.solid_outlines.size(); ++n) {
    sph::LiquidSolid g;
    g.kind = 1;
    g.index = n;
    for (const auto& p : in.solid_outlines[n]) g.points.push_back({p[0], p[1]});
    groups.push_back(std::move(g));
  }
  // Thickness from 0 to 1 drives the parameters below. At 0.5 the cohesion is 4, the wall
  // coefficient 300 and the thick field's viscosity coefficient 435.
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

namespace detail {

// The solids' groups are the liquid's last ones: they follow the bodies.
void refresh_solid_groups(MeltRun& run) {
  if (!run.solids || !run.liquid) return;
  auto& groups = run.liquid->solids;
  const std::size_t k = std::min(run.solids->solids.size(), groups.size());
  for (std::size_t j = 0; j < k; ++j) {
    // With 7 groups and 3 solids, solid 0 is group 4. Groups added after the solids would break
    // this mapping.
    auto& g = groups[groups.size() - k + j];
    const auto& s = run.solids->solids[j];
    g.kind = 1;
    g.index = j;
    g.rotation = {std::cos(s.angle), std::sin(s.angle)};
    g.translation = {s.position[0], s.position[1]};
    g.linear_velocity = {s.velocity[0], s.velocity[1]};
    g.angular_velocity = s.angular_velocity;
  }
}

// A new particle's rest volume grows over its first 8 frames instead of appearing at once: 0.12 at
// age 0, 0.46 at age 4 and 0.8 from age 8.
void apply_fresh_masses(MeltRun& run, bool prune) {
  for (const auto& [i, b] : run.fresh_particles)
    run.liquid->rest_volumes.at(i) = (std::min(static_cast<float>(run.frame - b) * 0.125f, 1.0f) * 0.85f + 0.15f) * 0.8f;
  // Pruning comes after the volumes are written, so a particle leaves the list with its final 0.8
  // in place.
  if (prune)
    std::erase_if(run.fresh_particles, [&](const auto& e) { return run.frame - e.second >= 8; });
}

}  // namespace detail

// ---- Seeding ----

namespace {

// Relies on unsigned arithmetic wrapping around, which makes the result the same on every
// platform.
std::uint32_t mix_hash(std::uint32_t z) {
  z ^= z >> 13;
  z *= 1274126177u;
  z ^= z >> 16;
  return z;
}

}  // namespace

// Blends the hashed values of the four surrounding grid corners, giving a smooth value between 0
// and 1 that depends on nothing but q and the place. The easing flattens the blend at the corners:
// a fraction of 0.25 counts as about 0.156.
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

float burst_value_noise(float S, std::uint32_t W, Point p) {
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
  // Adding the multiplier equals multiplying ix + 1 by it, as the arithmetic wraps, so the next
  // corner costs no second product.
  const std::uint32_t x1 = x0 + 0x165667B1u, y1 = y0 + 0x27D4EB2Fu;
  const float fx = X - static_cast<float>(static_cast<std::int32_t>(ix));
  const float fy = Y - static_cast<float>(static_cast<std::int32_t>(iy));
  const float sx = (3 - 2 * fx) * (fx * fx), sy = (3 - 2 * fy) * (fy * fy);
  return v(x1, y1) * sx * sy + v(x0, y1) * (1 - sx) * sy + v(x1, y0) * sx * (1 - sy) + v(x0, y0) * (1 - sx) * (1 - sy);
}

// Assigns p to a seed after shifting it by noise of up to 0.8 a along each axis, which makes the
// borders between regions uneven. Without seeds the answer is 0, so a caller has to rule that case
// out before indexing.
std::uint64_t warped_nearest_seed(float Sx, std::uint32_t Wx, float Sy, std::uint32_t Wy, float a,
                                  const std::vector<std::array<float, 3>>& seeds, Point p) {
  if (seeds.empty()) return 0;
  auto noise = [&](float S, std::uint32_t W) { return burst_value_noise(S, W, p); };
  const Point q{p[0] + 1.6f * a * (noise(Sx, Wx) - 0.5f), p[1] + 1.6f * a * (noise(Sy, Wy) - 0.5f)};
  std::uint64_t best = 0;
  float bs = kInf;
  for (std::size_t k = 0; k < seeds.size(); ++k) {
    const float dx = q[0] - seeds[k][0], dy = q[1] - seeds[k][1];
    // A larger weight widens a seed's region: distance 2 at weight 2 scores 1 and beats distance
    // 1.5 at weight 1, which scores 2.25. On a tie the earlier seed stays.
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

// The multiplier is odd, so a nonzero seed cannot wrap to 0; seed 0 is replaced by 1. The random
// state thus starts nonzero.
std::uint32_t particle_state(std::uint32_t seed) { return seed == 0 ? 1u : seed * 2654435761u; }

namespace {

// s is the spacing of the particle lattice and g the cell of the finer mask grid; both grids begin
// at origin. solid_loops and solid_boxes run in parallel and are borrowed from start.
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

// Also true within half a spacing outside an outline, so that particles do not start pressed into
// a solid.
bool inside_solid(const SeedContext& c, Point p) {
  for (std::size_t k = 0; k < c.solid_loops->size(); ++k) {
    const Box& b = (*c.solid_boxes)[k];
    const Rings& loops = (*c.solid_loops)[k];
    if (loops.empty()) continue;
    // The box is widened by the same half spacing; a tighter box would skip points that the
    // distance test below has to catch.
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
        // Nearest place on the edge, clamped to its ends. The small lower bound avoids a division
        // by zero when two neighbouring points coincide.
        const float t = std::clamp(((p[0] - a[0]) * d[0] + (p[1] - a[1]) * d[1]) / std::max(d[0] * d[0] + d[1] * d[1], 1e-12f), 0.0f, 1.0f);
        if (hyp({p[0] - (a[0] + t * d[0]), p[1] - (a[1] + t * d[1])}) < c.s / 2) return true;
      }
    }
  }
  return false;
}

// Walks the lattice points under each source's mask and gives each accepted one a place, colour
// and melt start. The lists for position, group, colour, event and melt frames grow together, so
// one index serves them all.
void seed_particles(MeltRun& run, const MeltRequest& req, const SeedContext& c,
                    const std::vector<std::optional<colour::ResolvedPaint>>& paints, std::uint32_t& r) {
  // Lattice point to particle index. Where sources overlap, the later one overwrites the particle
  // of the earlier, so a point holds at most one.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> seeded;
  const float Bh = c.high[1] - c.origin[1];
  const auto lattice_rows = sat_u64(std::ceil(Bh / c.s));
  const std::vector<Box> bounds = source_bounds(req.sources);
  for (std::size_t si = 0; si < req.sources.size(); ++si) {
    const auto& src = req.sources[si];
    const Box b = bounds[si];
    if (!std::isfinite(b.min_x) || !std::isfinite(b.min_y) || !std::isfinite(b.max_x) || !std::isfinite(b.max_y)) continue;
    // The window gets 2 cells of slack on each side and is then cut to the grid, so a source near
    // the edge cannot ask for cells outside it.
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
    // The mask is inverted so that the distance transform yields, for a cell inside, its distance
    // to the outside.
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
        // x grows with k, so the rest of the row lies beyond the box too.
        if (!(x < c.high[0])) break;
        const float gxf = std::floor((x - c.origin[0]) / c.g);
        if (!(gxf >= static_cast<float>(x0) && gxf <= static_cast<float>(x1) && gxf < static_cast<float>(c.cols))) continue;
        const auto gx = static_cast<std::int64_t>(gxf);
        const std::size_t cell = std::size_t(gy - y0) * ww + std::size_t(gx - x0);
        if (!mask[cell]) continue;
        if (!c.solid_loops->empty() && inside_solid(c, {x, y})) continue;
        // The draws are taken for accepted points and in a fixed order. An additional draw or an
        // earlier one shifts the state r for all later particles and changes the result for a
        // given seed.
        const float u1 = next_draw(r), u2 = next_draw(r);
        // Moves the particle by at most 4 percent of the spacing along each axis, enough to break
        // the strict lattice.
        const Point q{x + (u1 - 0.5f) * 0.08f * c.s, y + (u2 - 0.5f) * 0.08f * c.s};
        std::optional<colour::PaintRecord> paint;
        if (run.colours) {
          colour::Rgb rgb{0, 0, 0};
          // When some source has a paint, sources without a usable one are black, because the
          // colour list needs an entry for each particle.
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
          // Water starts within the first frames: rounding u4 * 2 gives 0, 1 or 2.
          ev = {1, static_cast<std::uint32_t>(nearest(u4 * 2))};
          frames = 2.0f;
        } else {
          const float v = value_noise(c.noise_seed, q[0] / (0.1f * c.L), q[1] / (0.1f * c.L));
          // 0 at the rim and 1 at the deepest cell of this source.
          const float dn = clamp01((depth[cell] - 1.0f) / Dd);
          // The relative depth down to which the piece melts. With amount 0.5 and noise 0.5 it is
          // 0.56, so the deeper core stays solid. From 0.98 on the value 2 exceeds any depth and
          // everything melts.
          const float th = c.amount >= 0.98f ? 2.0f : (0.9f + 0.2f * v) * (0.12f + 0.88f * c.amount);
          if (th >= dn) {
            const float R = std::min(0.4f * static_cast<float>(c.F), 200.0f);
            // Melting moves inwards from the rim over R frames, 48 for a run of 120. At half depth
            // and noise 0.5 the start is about frame 24, give or take 1.5 from u3.
            ev = {1, sat_u32(nearest(std::max(0.0f, (u3 - 0.5f) * 3 + dn / (0.8f * v + 0.6f) * R)))};
          } else {
            ev = {0, 0};
          }
          // Ranges from 14.4 to 33.6 frames; high noise melts faster.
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

// Gives the liquid its first velocities by splitting it into K chunks that fly off separately. It
// overwrites what the liquid holds, so it has to run before the first step and after the liquid is
// built.
void burst_velocities(MeltRun& run, Point O, float k, float A, float Ls, std::uint32_t seed) {
  auto& L = *run.liquid;
  const std::size_t n = L.positions.size();
  if (n == 0) return;
  std::uint32_t st = seed * static_cast<std::uint32_t>(-2048144777) + 7u;
  if (seed == 8369423u) st += 1;
  // One chunk for each 200 particles, at least 1 and at most 400: 1000 particles make 5.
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
  // Done serially because many particles add to the same chunk.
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
    // How far the particle lies ahead of its chunk's centroid in the direction of flight, negative
    // when behind.
    const float along = (L.positions[i][0] - centroid[c][0]) * dir[c][0] + (L.positions[i][1] - centroid[c][1]) * dir[c][1];
    // The front moves faster than the back, which stretches the chunk as it flies. At speed 10, a
    // particle 5 units ahead gets 14 and one 5 behind gets 6.
    const float v = speed[c] + 0.8f * along;
    L.velocities[i] = {dir[c][0] * v, dir[c][1] * v};
  }
}

}  // namespace

// Rings in lattice units, every ring kept (also those of one or two points, which the obstacle fields
// stamp as thin walls); each coordinate a true division by the spacing.
Rings lattice_rings(const Rings& rings, Point o, float s) {
  return normalise_rings(rings, o, s);
}

void normalised_rings_next(const Rings& rings, Point o, float s, Rings& out) {
  auto l = lattice_rings(rings, o, s);
  out.insert(out.end(), std::make_move_iterator(l.begin()), std::make_move_iterator(l.end()));
}

// Kept in source order with a box for empty sources too, since callers index it by source.
std::vector<Box> source_bounds(const std::vector<MeltSource>& sources) {
  std::vector<Box> out;
  out.reserve(sources.size());
  for (const auto& s : sources) out.push_back(rings_bounds(s.loops));
  return out;
}

// Every obstacle as the request gave it, with its box ((inf, inf, -inf, -inf) without a point).
std::vector<ObstacleRecord> obstacle_records(const std::vector<Rings>& obstacles) {
  std::vector<ObstacleRecord> out;
  out.reserve(obstacles.size());
  for (const auto& ob : obstacles) out.push_back({ob, rings_bounds(ob)});
  return out;
}

// The outline samples of every solid body, in solid order: the liquid's solid boundaries.
std::vector<std::vector<Point>> solid_outlines(const solids::SolidRun& run) {
  std::vector<std::vector<Point>> out;
  out.reserve(run.solids.size());
  for (const auto& st : run.solids) out.push_back(st.samples);
  return out;
}

// Validates the request, fixes the spacing and simulation box, seeds the particles, builds solids
// and liquid, and records frame 0. The order is bound by data: seeding fills the liquid's
// positions, the solids supply its boundary outlines, and the burst needs the finished liquid.
std::expected<MeltRun, std::string> start(const MeltRequest& req) {
  const auto& set = req.settings;
  const float a = clamp01(set.amount), v = clamp01(set.viscosity);
  const std::uint32_t F = frame_limit(set.frames);
  float D = 1.0f;
  if (set.density && std::isfinite(*set.density)) {
    const float d = clamp01(*set.density);
    // Maps the density setting to a factor on the particle count: 0 gives 0.35, 0.5 gives 1 and 1
    // gives 2.
    D = d < 0.5f ? std::pow(0.35f, 1 - 2 * d) : std::pow(2.0f, 2 * d - 1);
  }
  const bool burst = set.burst && std::isfinite(set.burst->origin[0]) && std::isfinite(set.burst->origin[1]) &&
                     std::isfinite(set.burst->strength);
  const float kick = burst ? 4.5f * clamp01(set.burst->strength) : 0.0f;
  const float inflate = std::isfinite(set.inflate) ? clamp01(set.inflate) : 0.0f;
  const float b = v * (set.water ? 0.35f : 1.0f);
  // Without a mix setting, thin paint mixes fully and the thickest at 0.03, falling with the cube
  // of 1 - b.
  const float m = set.mix && std::isfinite(*set.mix) ? clamp01(*set.mix) : 0.03f + 0.97f * (1 - b) * (1 - b) * (1 - b);
  const bool terminal = set.terminal && std::isfinite(*set.terminal) && *set.terminal > 0;

  Box sel;
  for (const auto& s : req.sources) sel = rings_bounds(s.loops, sel);
  if (!std::isfinite(sel.min_x)) return std::unexpected(kNothingToMelt);
  // The range checks of the other runs: coordinates the lattice's f32 arithmetic cannot hold.
  auto in_range = [](const Rings& rings) {
    // A coordinate that is not a number passes this test, while an infinite one is refused. The
    // board test further down refuses both.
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
  // The lower bound keeps a selection without width or height from causing divisions by zero.
  const float W = std::max(sel.max_x - sel.min_x, 0.001f), H = std::max(sel.max_y - sel.min_y, 0.001f);
  const float L = std::max(W, H);

  // Coverage and spacing.
  const float c0 = L / 300.0f;
  const std::uint64_t ccols = sat_u64(std::ceil(W / c0)) + 2, crows = sat_u64(std::ceil(H / c0)) + 2;
  const Point corner{sel.min_x - c0, sel.min_y - c0};
  std::uint64_t covered = 0;
  const std::vector<Box> bounds = source_bounds(req.sources);
  for (std::size_t si = 0; si < req.sources.size(); ++si) {
    const auto& s = req.sources[si];
    const Box& sb = bounds[si];
    if (!std::isfinite(sb.min_x) || !std::isfinite(sb.max_x) || !std::isfinite(sb.min_y) || !std::isfinite(sb.max_y)) continue;
    const auto x0 = std::max<std::int64_t>(0, std::int64_t(std::floor((sb.min_x - corner[0]) / c0)) - 2);
    const auto x1 = std::min<std::int64_t>(std::int64_t(ccols) - 1, std::int64_t(std::ceil((sb.max_x - corner[0]) / c0)) + 2);
    const auto y0 = std::max<std::int64_t>(0, std::int64_t(std::floor((sb.min_y - corner[1]) / c0)) - 2);
    const auto y1 = std::min<std::int64_t>(std::int64_t(crows) - 1, std::int64_t(std::ceil((sb.max_y - corner[1]) / c0)) + 2);
    if (x1 < x0 || y1 < y0) continue;
    const auto mask = field::rasterize_rings(s.loops, {ccols, crows, corner[0], corner[1], c0},
                                             {std::uint64_t(x0), std::uint64_t(y0), std::uint64_t(x1 - x0 + 1), std::uint64_t(y1 - y0 + 1)});
    // Counted per source, so an area covered by two sources counts twice.
    for (auto byte : mask) covered += byte != 0;
  }
  const float Ac = static_cast<float>(covered) * c0 * c0;
  const float N = (set.water ? 6000.0f : 8000.0f) * D / (1 + inflate);
  // Chosen so that about N particles fill the area. A filled 300 by 300 square with N = 8000 gives
  // about 3.35. The limits, here 0.6 and 7.5, hold for very thin or very full selections.
  const float s = std::clamp(std::sqrt(std::max(Ac, 1e-6f) / N), L / 500.0f, L / 40.0f);

  float mx = 0.0f, mt = 0.0f;
  if (burst) {
    // Additional room for the flight, growing with the square of the kick. For M = 100 and a kick
    // of 4, r is 200, which adds 800 on both sides and H + 200 above.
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
    // y grows downwards, so the larger margin added to the high end is room for the liquid to fall
    // into.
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
    // Solids may lie outside the selection, so the box is widened to hold them before the lattice
    // is sized.
    low = {std::min(low[0], solid_all.min_x), std::min(low[1], solid_all.min_y)};
    high = {std::max(high[0], solid_all.max_x), std::max(high[1], solid_all.max_y)};
  }
  // Shapes, solids and board too far apart for the lattice: its box would hold too many spacings.
  constexpr float kMaxSpacings = 200000.0f;
  // Written as a negated comparison so that a ratio that is not a number is refused as well.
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

  // The mask cell begins at half a spacing and grows by a quarter until the grid has at most 2.5
  // million cells, which bounds the memory for a wide scene.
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
      // An invalid paint counts as none. The entry is still pushed below, as seed_particles looks
      // paints up by source index.
      if (!std::holds_alternative<colour::Invalid>(r)) p = r;
    }
    any_paint = any_paint || p.has_value();
    paints.push_back(p);
  }
  // Has to come before the seeding, which stores colours when this list exists. Without any paint
  // it stays unset and record_colour_changes does nothing.
  if (any_paint) run.colours.emplace();

  const SeedContext sc{low, high, g, cols, rows, s, L, F, a, set.water, burst, noise_seed, &solid_loops, &solid_boxes};
  seed_particles(run, req, sc, paints, pr);
  const std::size_t n = run.group.size();
  if (n == 0) return std::unexpected(kNothingToMelt);
  // The state lists are sized after the seeding, when the final particle count is known.
  run.firmness.assign(n, 1.0f);
  run.material.assign(n, Point{1, 1});
  run.hardening.assign(n, 0.0f);
  run.previous_velocity.assign(n, Point{0, 0});

  // Scale of the lattice world.
  const float A = std::max(H, L / 4) / s;
  const float Hb = (high[1] - low[1]) / s, Wb = (high[0] - low[0]) / s;
  run.gravity = {0, 4 * A};
  // A tenth above the speed of a free fall through the box, but at most 3 A. For A = 50 and Hb =
  // 100 the fall gives 220 and the cap of 150 applies.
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
  in.obstacle_loops = normalise_shapes_over_two(req.obstacles, low, s);
  if (req.board) {
    const auto [bw, bh] = *req.board;
    // The last value puts the top of the side walls 0.3 H above the board's upper edge.
    in.walls = std::array<float, 5>{-low[0] / s, -low[1] / s, bw / s, bh / s, -(low[1] + 0.3f * H) / s};
  }
  in.b = b;
  in.stiffness = (set.water || burst) ? 0.0f : 40.0f;
  const float Tt = terminal ? *set.terminal : 0.0f;
  if (set.water || burst) in.drag = terminal ? 4 * A / ((Tt * A) * (Tt * A)) : 0.0f;
  else {
    // The square as a product: std::pow's library call rounds it otherwise now and then (seen in
    // unoptimised builds), and an optimised build folds it to this product anyway.
    const float reach = std::max(1.5f * A, Hb / 14);
    // Drag times the square of the terminal speed equals gravity: for Tt = 2 and A = 50 the speed
    // is 100 and the drag 0.02. Without a setting, reach takes the place of that speed.
    in.drag = terminal ? 4 * A / ((Tt * A) * (Tt * A)) : 4 * A / (reach * reach);
  }

  // Solids.
  if (!req.solids.empty()) {
    std::optional<solids::Board> sb;
    if (in.walls) sb = solids::Board{(*in.walls)[0], (*in.walls)[1], (*in.walls)[2], (*in.walls)[3]};
    run.solids = solids::build_solids(req.solids, {low, s}, in.obstacle_loops, sb, run.gravity, run.speed_limit, low, s);
    if (run.solids) {
      // Filled before build_liquid, which turns each outline into a boundary group.
      in.solid_outlines = solid_outlines(*run.solids);
      run.solid_rest.assign(run.solids->solids.size(), 0);
    }
  }
  std::tie(run.liquid, run.obstacle_boundaries) = build_liquid(in);
  // build_liquid gives the solid groups their points but no pose, so the bodies' poses are copied
  // in before anything reads them.
  refresh_solid_groups(run);

  // Obstacle geometry.
  run.obstacle_loops = normalise_shapes(req.obstacles, low, s);
  for (const auto& src : req.sources) normalised_rings_next(src.loops, low, s, run.source_loops);
  run.field_bounds = {0, 0, Wb, Hb};
  run.obstacle_field = shape_fields(run.obstacle_loops, run.source_loops, run.field_bounds);
  run.obstacles = obstacle_records(req.obstacles);
  // Kept in world units, as the outlines are, unlike the obstacle field above, which uses lattice
  // units.
  run.segment_index = field::build_segment_grid(solid_polylines_next(req.obstacles, board_walls(req.board)), 1.6f * s);

  // Owners and holes.
  run.smallest_hole = kInf;
  for (const auto& src : req.sources) {
    run.owners.push_back(src.owner);
    const auto areas = ring_areas(src.loops);
    float total = 0;
    for (float ar : areas) total += ar;
    for (std::size_t k = 0; k < src.loops.size(); ++k) {
      // A ring whose area has the opposite sign to the source's sum is a hole. Areas of 100 and
      // -20 sum to 80, so the second is one and sets smallest_hole to 10. Rings of zero area are
      // passed over.
      if (!(areas[k] * total < 0)) continue;
      run.smallest_hole = std::min(run.smallest_hole, std::fabs(areas[k]) / 2);
      const Box hb = rings_bounds({src.loops[k]});
      // The box is widened by 2 spacings on each side, so an outline that has shifted a little at
      // the hole's edge still falls within it.
      run.kept_holes.push_back({hb.min_x - 2 * s, hb.min_y - 2 * s, hb.max_x + 2 * s, hb.max_y + 2 * s});
    }
  }
  if (burst)
    burst_velocities(run, {(set.burst->origin[0] - low[0]) / s, (set.burst->origin[1] - low[1]) / s}, kick, A, L / s,
                     set.seed);
  // Runs after the burst so that previous_velocity begins with the velocities the particles really
  // have.
  run.update_particle_state();
  std::vector<Point> first(n);
  // Frames are stored in world units, the liquid in lattice units, so each position is scaled and
  // shifted by the origin.
  for (std::size_t i = 0; i < n; ++i)
    first[i] = {run.liquid->positions[i][0] * s + low[0], run.liquid->positions[i][1] * s + low[1]};
  run.frames.push_back(std::move(first));
  // Follows the push of frame 0, so that entry 0 of the colour history belongs to frame 0.
  run.record_colour_changes();
  std::uint64_t melting = 0;
  for (const auto& e : run.melt_event) melting += e.kind == 1;
  // A share of the melting particles: 0.5 with 4000 of them gives 2000. Particles that stay firm
  // do not count.
  run.inflate_budget = sat_u64(nearest(inflate * static_cast<float>(melting)));
  return run;
}

}  // namespace ostrel_physics::melt
