#include "physics/liquid.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>

#include "physics/sph.hpp"

namespace ostrel_physics::sph {

namespace {

constexpr float kTiny = 1.4210855e-14f;  // 2^-46
constexpr std::size_t kChunk = thick::kChunk;
constexpr std::uint32_t kNoBody = 0xFFFFFFFFu;
// A particle keeps at most this many neighbours and looks at most at this many candidates: a liquid
// squeezed into a pile (or boundary points heaped up) then costs a step in proportion to its particle
// count instead of its square. A resting liquid has about 13 neighbours a particle.
constexpr std::size_t kMaxNeighbours = Liquid::kMaxNeighbours;
constexpr std::size_t kMaxScanned = 1024;

std::int64_t cell_of(float v, float h) {
  const double c = std::floor(static_cast<double>(v) / h);
  if (c != c) return 0;
  if (c >= 9.2e18) return std::numeric_limits<std::int64_t>::max() / 4;
  if (c <= -9.2e18) return std::numeric_limits<std::int64_t>::min() / 4;
  return static_cast<std::int64_t>(c);
}

struct Kernel {
  float k;
  float w(float r2) const { return w_of_q(std::sqrt(r2) * 0.5f); }
  float w_of_q(float q) const {
    if (q <= 0.5f) return k * (6.0f * (q * q * q - q * q) + 1.0f);
    if (q <= 1.0f) {
      const float t = 1.0f - q;
      return k * 2.0f * t * t * t;
    }
    return 0.0f;
  }
  // The kernel and its gradient at once, from one square root.
  struct Both {
    float w, gx, gy;
  };
  Both both(Vec d, float r2) const {
    const float r = std::sqrt(r2), q = r * 0.5f;
    const float w = w_of_q(q);
    if (r2 <= kTiny) return {w, 0.0f, 0.0f};
    float g = 0.0f;
    if (q > 1e-5f && q <= 0.5f) g = 6.0f * q * (3.0f * q - 2.0f);
    else if (q > 0.5f && q <= 1.0f) g = -6.0f * (1.0f - q) * (1.0f - q);
    const float s = k * g * 0.5f / r;
    return {w, s * d[0], s * d[1]};
  }
};

float dot(Vec a, Vec b) { return a[0] * b[0] + a[1] * b[1]; }
float len(Vec a) { return std::sqrt(dot(a, a)); }

// Cohesion kernel c(r) and adhesion kernel a(r) for smoothing radius h.
// The cohesion kernel's factors depend on h alone: taken once, not for every pair.
struct CohesionKernel {
  float h, h6, f;
  explicit CohesionKernel(float radius) : h(radius) {
    const float h2 = h * h, h8 = h2 * h2 * h2 * h2;
    h6 = h2 * h2 * h2;
    f = 32.0f / (3.14159265f * h8);
  }
  float operator()(float r) const {
    const float t = (h - r) * (h - r) * (h - r) * r * r * r;
    if (r <= h * 0.5f) return f * (2.0f * t - h6 / 64.0f);
    if (r <= h) return f * t;
    return 0.0f;
  }
};
float adhesion_kernel(float r, float h) {
  if (!(r > h * 0.5f && r <= h)) return 0.0f;
  const float v = std::max(6.0f * r - 4.0f * r * r / h - 2.0f * h, 0.0f);
  return 0.007f / std::pow(h, 2.25f) * std::pow(v, 0.25f);
}

}  // namespace

// The velocity of each vertex of a turning solid: its linear velocity plus the turn about its centre.
void solid_vertex_velocities(const std::vector<Vec>& points, Vec rotation, Vec velocity, float angular,
                             std::vector<Vec>& out) {
  const float c = rotation[0], s = rotation[1];
  for (const auto& p : points) {
    const float rx = p[0] * c - p[1] * s, ry = p[0] * s + p[1] * c;
    out.push_back({velocity[0] - angular * ry, velocity[1] + angular * rx});
  }
}

namespace {

// The values of a pass added up in index order while the pass runs: each chunk marks itself done, and
// whichever thread finds the next chunks to add done adds them (one thread at a time), so the sum a
// sequential loop gives is ready when the pass ends instead of being a serial stretch after it.
//
// Only the values that are not zero are added (kept in order per chunk by the chunk's own thread, a
// thread of the pass): adding a zero leaves the sum as it is, which never becomes -0 (it starts at +0
// and adding two numbers gives -0 only when both are -0). Many of the values are zero, and the adding
// that follows the pass's last chunk is its one serial stretch.
class OrderedSum {
 public:
  OrderedSum(const std::vector<float>& values, std::size_t chunks, std::vector<float>& kept)
      : values_(values), chunks_(chunks), done_(std::make_unique<std::atomic<bool>[]>(chunks)),
        counts_(std::make_unique<std::uint32_t[]>(chunks)), kept_(kept) {
    kept_.resize(chunks * kChunk);
  }
  // Before the pass, on the thread that opens it.
  void start() {
    for (std::size_t c = 0; c < chunks_; ++c) done_[c].store(false, std::memory_order_relaxed);
    next_.store(0, std::memory_order_relaxed);
    sum_ = 0.0f;
  }
  // Once chunk c's values are written.
  void finished(std::size_t c) {
    float* out = kept_.data() + c * kChunk;
    std::uint32_t m = 0;
    for (std::size_t i = c * kChunk; i < std::min(values_.size(), (c + 1) * kChunk); ++i) {
      out[m] = values_[i];
      m += values_[i] != 0.0f;
    }
    counts_[c] = m;
    done_[c].store(true);
    // Sequentially consistent with the flags: a thread that finds the adder busy has its chunk seen by
    // the adder's look after it lets go, or takes over itself.
    while (!busy_.exchange(true)) {
      std::size_t k = next_.load(std::memory_order_relaxed);
      for (; k < chunks_ && done_[k].load(std::memory_order_acquire); ++k) add(k);
      next_.store(k, std::memory_order_relaxed);
      busy_.store(false);
      if (k >= chunks_ || !done_[k].load()) return;
    }
  }
  // After the pass, in which every chunk has been marked finished.
  float total() {
    for (std::size_t k = next_.load(std::memory_order_relaxed); k < chunks_; ++k) add(k);
    next_.store(chunks_, std::memory_order_relaxed);
    return sum_;
  }

 private:
  void add(std::size_t k) {
    const float* v = kept_.data() + k * kChunk;
    for (std::uint32_t i = 0; i < counts_[k]; ++i) sum_ += v[i];
  }
  const std::vector<float>& values_;
  std::size_t chunks_;
  std::unique_ptr<std::atomic<bool>[]> done_;
  std::unique_ptr<std::uint32_t[]> counts_;
  std::vector<float>& kept_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> busy_{false};
  float sum_ = 0.0f;
};

}  // namespace

Liquid::Liquid(std::vector<Vec> p, std::vector<LiquidSolid> g, thick::ThickField t, LiquidParams prm)
    : positions(std::move(p)), solids(std::move(g)), thick(std::move(t)), params(prm) {
  velocities.assign(positions.size(), Vec{0, 0});
  rest_volumes.assign(positions.size(), 0.8f);
}

void Liquid::add_particles(const std::vector<Vec>& p, const std::vector<Vec>& v) {
  positions.insert(positions.end(), p.begin(), p.end());
  velocities.insert(velocities.end(), v.begin(), v.end());
  velocities.resize(positions.size(), Vec{0, 0});
  rest_volumes.resize(positions.size(), 0.8f);
}

Vec Liquid::velocity(std::size_t i) const {
  Vec v = velocities.at(i);
  if (i < pending_dv.size()) v = {v[0] + pending_dv[i][0], v[1] + pending_dv[i][1]};
  return v;
}

// Calls f(i) for every i below count, in blocks spread over the pool.
template <class F>
void each_index(std::size_t count, const F& f) {
  parallel_for((count + kChunk - 1) / kChunk, [&](std::size_t c) {
    for (std::size_t i = c * kChunk; i < std::min(count, (c + 1) * kChunk); ++i) f(i);
  });
}

std::size_t Liquid::Grid::Hash::operator()(const std::array<std::int64_t, 2>& c) const {
  return std::hash<std::int64_t>()(c[0] * 0x9E3779B97F4A7C15ll ^ c[1]);
}

void Liquid::Grid::build(const std::vector<Vec>& pts, float h) {
  const std::size_t n = pts.size();
  auto& pc = cell_of_particle;
  pc.resize(n);
  // Cells and their bounds per block of particles on the pool, the bounds then joined.
  constexpr std::size_t kBlock = 1024;
  using Box = std::array<std::int64_t, 4>;
  std::vector<Box> boxes((n + kBlock - 1) / kBlock);
  parallel_for(boxes.size(), [&](std::size_t k) {
    Box b{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
          std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
    for (std::size_t i = k * kBlock; i < std::min(n, (k + 1) * kBlock); ++i) {
      pc[i] = {cell_of(pts[i][0], h), cell_of(pts[i][1], h)};
      b = {std::min(b[0], pc[i][0]), std::max(b[1], pc[i][0]), std::min(b[2], pc[i][1]), std::max(b[3], pc[i][1])};
    }
    boxes[k] = b;
  });
  std::int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  for (std::size_t k = 0; k < boxes.size(); ++k) {
    const Box& b = boxes[k];
    x0 = k == 0 ? b[0] : std::min(x0, b[0]);
    x1 = k == 0 ? b[1] : std::max(x1, b[1]);
    y0 = k == 0 ? b[2] : std::min(y0, b[2]);
    y1 = k == 0 ? b[3] : std::max(y1, b[3]);
  }
  map.clear();
  slot_of_particle.resize(n);
  width = x1 - x0 + 1;
  height = y1 - y0 + 1;
  dense = n > 0 && width > 0 && height > 0 && width <= (1 << 20) && height <= (1 << 20) / width;
  min_x = x0;
  min_y = y0;
  sorted.resize(n);
  if (dense) return sort_dense(static_cast<std::size_t>(width * height));
  std::size_t slots = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto [it, fresh] = map.try_emplace(pc[i], static_cast<std::uint32_t>(slots));
    slots += fresh;
    slot_of_particle[i] = it->second;
  }
  starts.assign(slots + 1, 0);
  for (std::size_t i = 0; i < n; ++i) ++starts[slot_of_particle[i] + 1];
  for (std::size_t s = 0; s < slots; ++s) starts[s + 1] += starts[s];
  std::vector<std::uint32_t> fill(starts.begin(), starts.end() - 1);
  for (std::size_t i = 0; i < n; ++i) sorted[fill[slot_of_particle[i]]++] = static_cast<std::uint32_t>(i);
}

// The same grouping over a box of cells, on the pool: a few blocks of particles count their cells,
// each block's places in a cell follow those of the blocks before it, and each block places its own.
void Liquid::Grid::sort_dense(std::size_t slots) {
  const std::size_t n = cell_of_particle.size();
  // Blocks of at least 2,048 particles, and no more counts than four per particle.
  const std::size_t blocks = std::max<std::size_t>(1, std::min({std::size_t{8}, n / 2048, 4 * n / slots}));
  auto first = [&](std::size_t k) { return n * k / blocks; };
  counts.resize(blocks * slots);
  parallel_for(blocks, [&](std::size_t k) {
    std::uint32_t* row = counts.data() + k * slots;
    std::fill(row, row + slots, 0u);
    for (std::size_t i = first(k); i < first(k + 1); ++i) {
      const auto& c = cell_of_particle[i];
      const auto s = static_cast<std::uint32_t>((c[1] - min_y) * width + (c[0] - min_x));
      slot_of_particle[i] = s;
      ++row[s];
    }
  });
  constexpr std::size_t kRange = 1024;
  const std::size_t ranges = (slots + kRange - 1) / kRange;
  std::vector<std::uint32_t> base(ranges + 1, 0);
  parallel_for(ranges, [&](std::size_t r) {
    std::uint32_t t = 0;
    for (std::size_t s = r * kRange; s < std::min(slots, (r + 1) * kRange); ++s)
      for (std::size_t k = 0; k < blocks; ++k) t += counts[k * slots + s];
    base[r + 1] = t;
  });
  for (std::size_t r = 0; r < ranges; ++r) base[r + 1] += base[r];
  starts.resize(slots + 1);
  starts[slots] = static_cast<std::uint32_t>(n);
  parallel_for(ranges, [&](std::size_t r) {
    std::uint32_t at = base[r];
    for (std::size_t s = r * kRange; s < std::min(slots, (r + 1) * kRange); ++s) {
      starts[s] = at;
      for (std::size_t k = 0; k < blocks; ++k) {
        const std::uint32_t c = counts[k * slots + s];
        counts[k * slots + s] = at;  // from here on the block's next place in the cell
        at += c;
      }
    }
  });
  parallel_for(blocks, [&](std::size_t k) {
    std::uint32_t* next = counts.data() + k * slots;
    for (std::size_t i = first(k); i < first(k + 1); ++i) sorted[next[slot_of_particle[i]]++] = static_cast<std::uint32_t>(i);
  });
}

std::int64_t Liquid::Grid::slot(std::int64_t cx, std::int64_t cy) const {
  if (dense) {
    if (cx < min_x || cy < min_y || cx - min_x >= width || cy - min_y >= height) return -1;
    return (cy - min_y) * width + (cx - min_x);
  }
  auto it = map.find({cx, cy});
  return it == map.end() ? std::int64_t{-1} : std::int64_t{it->second};
}

std::size_t Liquid::Grid::candidates(std::size_t i, std::uint32_t* out) const {
  const auto c = cell_of_particle[i];
  std::size_t m = 0;
  for (std::int64_t dy = -1; dy <= 1; ++dy) {
    if (dense) {
      // A row's three cells follow one another in the box (cells past its sides are left out).
      const std::int64_t y = c[1] + dy - min_y, x = c[0] - min_x;
      if (y < 0 || y >= height) continue;
      const std::int64_t row = y * width;
      const std::uint32_t b = starts[row + std::max<std::int64_t>(x - 1, 0)];
      const std::uint32_t e = starts[row + std::min<std::int64_t>(x + 1, width - 1) + 1];
      const std::size_t take = std::min<std::size_t>(e - b, kMaxScanned - m);
      std::copy(sorted.data() + b, sorted.data() + b + take, out + m);
      m += take;
    } else {
      for (std::int64_t dx = -1; dx <= 1 && m < kMaxScanned; ++dx) {
        const std::int64_t s = slot(c[0] + dx, c[1] + dy);
        if (s < 0) continue;
        const std::size_t take = std::min<std::size_t>(starts[s + 1] - starts[s], kMaxScanned - m);
        std::copy(sorted.data() + starts[s], sorted.data() + starts[s] + take, out + m);
        m += take;
      }
    }
    if (m == kMaxScanned) break;
  }
  return m;
}

// The volume and mass of boundary particles 64 t to 64 t + 63, from the boundary particles near each.
void Liquid::boundary_volumes(std::size_t t) {
  const std::size_t n = positions.size(), nb = boundary_positions_.size();
  const Kernel K{kernel_constant_};
  const float h2 = smoothing_radius_ * smoothing_radius_;
  const Grid& grid = grid_;
  std::uint32_t cand[kMaxScanned];
  for (std::size_t b = t * 64; b < std::min(nb, (t + 1) * 64); ++b) {
    float S = 0.0f;
    const std::size_t m = grid.candidates(n + b, cand);
    for (std::size_t e = 0, kept = 0; e < m && kept < kMaxNeighbours; ++e) {
      const std::uint32_t j = cand[e];
      if (j < n) continue;
      const Vec d{all_positions_[n + b][0] - all_positions_[j][0], all_positions_[n + b][1] - all_positions_[j][1]};
      const float r2 = dot(d, d);
      if (r2 <= h2) {
        S += K.w(r2);
        ++kept;
      }
    }
    boundary_volumes_[b] = S == 0.0f ? 0.0f : 1.0f / S;
    boundary_masses_[b] = params.rest_density * boundary_volumes_[b];
  }
}

bool Liquid::build_neighbours() {
  const std::size_t n = positions.size(), nb = boundary_positions_.size();
  Grid& grid = grid_;
  grid.build(all_positions_, smoothing_radius_);
  const Kernel K{kernel_constant_};
  const float h2 = smoothing_radius_ * smoothing_radius_, rho0 = params.rest_density;
  chunks_.resize((n + kChunk - 1) / kChunk);
  densities_.resize(n, 0.0f);
  factors_.resize(n, 0.0f);
  volumes_.resize(n, 0.0f);
  predicted_velocities_.resize(n, Vec{0, 0});
  masses_.resize(n);
  boundary_volumes_.resize(nb);
  boundary_masses_.resize(nb);
  // The boundary particles' volumes first, in blocks of 64: the fluid's densities are taken in the
  // pass that lists the neighbours.
  parallel_for((nb + 63) / 64, [&](std::size_t t) { boundary_volumes(t); });
  std::atomic<bool> failed{false};
  // The fluid particles' chunks alone, so that each thread fills the chunks it reads in the passes
  // after (a pass splits its chunks evenly over the threads).
  parallel_for(chunks_.size(), [&](std::size_t c) {
    auto& ch = chunks_[c];
    ch.fluid_offsets.clear();
    ch.fluid.clear();
    ch.boundary_offsets.clear();
    ch.boundary.clear();
    std::uint32_t cand[kMaxScanned], near[kMaxScanned];
    Vec dist[kMaxScanned];
    float dist2[kMaxScanned];
    thick::Neighbour fl[kMaxNeighbours], bl[kMaxNeighbours];
    const Vec* ap = all_positions_.data();
    for (std::size_t i = c * kChunk; i < std::min(n, (c + 1) * kChunk); ++i) {
      ch.fluid_offsets.push_back(static_cast<std::uint32_t>(ch.fluid.size()));
      ch.boundary_offsets.push_back(static_cast<std::uint32_t>(ch.boundary.size()));
      // The first kMaxNeighbours candidates within h, in the cells' order: every candidate is written
      // and only those within h move the end, a block of candidates at a time until enough are kept.
      const std::size_t m = grid.candidates(i, cand);
      const Vec pi = ap[i];
      std::size_t kept = 0;
      for (std::size_t e0 = 0; e0 < m && kept < kMaxNeighbours; e0 += 64)
        for (std::size_t e = e0; e < std::min(m, e0 + 64); ++e) {
          const std::uint32_t j = cand[e];
          const Vec d{pi[0] - ap[j][0], pi[1] - ap[j][1]};
          const float r2 = dot(d, d);
          near[kept] = j;
          dist[kept] = d;
          dist2[kept] = r2;
          kept += r2 <= h2;
        }
      kept = std::min(kept, kMaxNeighbours);
      std::size_t nf = 0, nbd = 0;
      for (std::size_t e = 0; e < kept; ++e) {
        const std::uint32_t j = near[e];
        const Kernel::Both kg = K.both(dist[e], dist2[e]);
        const bool fluid = j < n;
        const thick::Neighbour rec{kg.gx, kg.gy, fluid ? j : static_cast<std::uint32_t>(j - n), kg.w};
        fl[nf] = rec;
        bl[nbd] = rec;
        nf += fluid;
        nbd += !fluid;
      }
      ch.fluid.insert(ch.fluid.end(), fl, fl + nf);
      ch.boundary.insert(ch.boundary.end(), bl, bl + nbd);
      // Density and solver factor while the lists are at hand; the fluid's masses are their rest
      // volumes' share of the rest density.
      float rho = 0.0f, Sx = 0.0f, Sy = 0.0f, Q = 0.0f;
      for (std::size_t e = 0; e < nf; ++e) {
        const auto& r = fl[e];
        const float m = rho0 * rest_volumes[r.index];
        rho += m * r.kernel;
        const float gx = m * r.gradient_x, gy = m * r.gradient_y;
        Sx += gx;
        Sy += gy;
        Q += gx * gx + gy * gy;
      }
      for (std::size_t e = 0; e < nbd; ++e) {
        const auto& r = bl[e];
        rho += boundary_masses_[r.index] * r.kernel;
        const float w = rho0 * boundary_volumes_[r.index];
        const float gx = w * r.gradient_x, gy = w * r.gradient_y;
        Sx += gx;
        Sy += gy;
        Q += gx * gx + gy * gy;
      }
      if (rho == 0.0f) failed = true;
      masses_[i] = rho0 * rest_volumes[i];
      densities_[i] = rho;
      volumes_[i] = masses_[i] / rho;
      predicted_velocities_[i] = {velocities[i][0] + pending_dv[i][0], velocities[i][1] + pending_dv[i][1]};
      const float D = Q + Sx * Sx + Sy * Sy;
      factors_[i] = D <= 1e-5f ? 0.0f : 1.0f / D;
    }
    ch.fluid_offsets.push_back(static_cast<std::uint32_t>(ch.fluid.size()));
    ch.boundary_offsets.push_back(static_cast<std::uint32_t>(ch.boundary.size()));
  });
  return failed;
}

void Liquid::merge_body_impulses(const std::vector<PartialImpulse>& sum, bool pressure) {
  if (body_impulses.size() < body_count_) body_impulses.resize(body_count_, BodyLiquidImpulse{});
  for (std::size_t j = 0; j < std::min(sum.size(), body_count_); ++j) {
    auto& b = body_impulses[j];
    b[0] += sum[j].c;
    b[1] += sum[j].cr2;
    const std::size_t o = pressure ? 2 : 5;
    b[o] += sum[j].x;
    b[o + 1] += sum[j].y;
    b[o + 2] += sum[j].angular;
  }
}

bool Liquid::step(Vec gravity, float dt, const std::vector<Vec>& pairs) {
  const std::size_t n = positions.size();
  const float rho0 = params.rest_density;
  pending_dv.resize(n, Vec{0, 0});
  velocities.resize(n, Vec{0, 0});
  rest_volumes.resize(n, 0.8f);

  // Boundary particles and bodies.
  boundary_positions_.clear();
  boundary_velocities_.clear();
  boundary_body_.clear();
  body_count_ = 0;
  for (const auto& g : solids)
    if (g.has_body()) body_count_ = std::max<std::size_t>(body_count_, g.index + 1);
  if (body_count_ > (1u << 20)) throw std::length_error("too many liquid bodies");
  body_centres_.assign(body_count_, Vec{0, 0});
  for (const auto& g : solids) {
    if (g.has_body()) body_centres_[g.index] = g.translation;
    for (const auto& p : g.points) {
      const float c = g.rotation[0], s = g.rotation[1];
      const float rx = p[0] * c - p[1] * s, ry = p[0] * s + p[1] * c;
      boundary_positions_.push_back({rx + g.translation[0], ry + g.translation[1]});
      if (body_count_) boundary_body_.push_back(g.has_body() ? static_cast<std::uint32_t>(g.index) : kNoBody);
    }
    if (g.has_body() && !(g.angular_velocity == 0.0f))
      solid_vertex_velocities(g.points, g.rotation, g.linear_velocity, g.angular_velocity, boundary_velocities_);
    else
      boundary_velocities_.insert(boundary_velocities_.end(), g.points.size(), g.linear_velocity);
  }
  all_positions_ = positions;
  all_positions_.insert(all_positions_.end(), boundary_positions_.begin(), boundary_positions_.end());
  if (build_neighbours()) return true;
  const std::size_t chunks = chunks_.size();
  // Calls f for every particle, chunk by chunk, and after(c) once chunk c is done.
  auto each_then = [&](auto f, auto after) {
    parallel_for(chunks, [&](std::size_t c) {
      const auto& ch = chunks_[c];
      for (std::size_t i = c * kChunk; i < std::min(n, (c + 1) * kChunk); ++i) {
        const std::size_t l = i - c * kChunk;
        f(i, ch, ch.fluid_offsets[l], ch.fluid_offsets[l + 1], ch.boundary_offsets[l], ch.boundary_offsets[l + 1]);
      }
      after(c);
    });
  };
  auto each = [&](auto f) { each_then(f, [](std::size_t) {}); };
  std::atomic<bool> failed{false};

  // Body coupling: one partial list per chunk, added per body in chunk order. The lists share one
  // buffer with a gap of more than a cache line between them, so threads filling neighbouring chunks
  // never write the same line.
  auto couple = [&](auto contact) {
    const std::size_t stride = body_count_ + 4;
    partials_.resize(chunks * stride);
    parallel_for(chunks, [&](std::size_t c) {
      const auto& ch = chunks_[c];
      PartialImpulse* part = partials_.data() + c * stride;
      std::fill(part, part + body_count_, PartialImpulse{});
      for (std::size_t d = c * kChunk; d < std::min(n, (c + 1) * kChunk); ++d) {
        const std::size_t l = d - c * kChunk;
        for (std::uint32_t e = ch.boundary_offsets[l]; e < ch.boundary_offsets[l + 1]; ++e) {
          const auto& r = ch.boundary[e];
          const std::uint32_t j = boundary_body_.at(r.index);
          if (j == kNoBody) continue;
          if (j >= body_count_) throw std::out_of_range("liquid: boundary particle of an unknown body");
          const Vec lever{boundary_positions_[r.index][0] - body_centres_[j][0],
                          boundary_positions_[r.index][1] - body_centres_[j][1]};
          contact(d, r, lever, part[j]);
        }
      }
    });
    std::vector<PartialImpulse> sum(body_count_);
    parallel_for((body_count_ + 63) / 64, [&](std::size_t t) {
      for (std::size_t j = t * 64; j < std::min(body_count_, (t + 1) * 64); ++j)
        for (std::size_t c = 0; c < chunks; ++c) {
          const PartialImpulse& p = partials_[c * stride + j];
          sum[j].x += p.x;
          sum[j].y += p.y;
          sum[j].angular += p.angular;
          sum[j].c += p.c;
          sum[j].cr2 += p.cr2;
        }
    });
    return sum;
  };
  auto add_force = [](PartialImpulse& p, Vec F, Vec r) {
    if (!std::isfinite(F[0]) || !std::isfinite(F[1])) return;
    p.x += F[0];
    p.y += F[1];
    p.angular += r[0] * F[1] - r[1] * F[0];
  };
  // Divergence solve.
  stiffness_.resize(n, 0.0f);
  errors_.resize(n, 0.0f);
  OrderedSum error_sum(errors_, chunks, error_terms_);
  // Runs a pass that writes the errors, adding them up as it goes; their average after it.
  auto errors_then_average = [&](auto f) {
    error_sum.start();
    each_then(f, [&](std::size_t c) { error_sum.finished(c); });
    const float s = error_sum.total();
    if (n == 0) return 0.0f;
    const float a = s / static_cast<float>(n);
    return a > 0.0f ? a : 0.0f;
  };
  const bool has_bodies = body_count_ != 0;
  // The surface normals, from the volumes; the divergence solve's first pass takes them while it reads
  // the lists.
  normals_.resize(n, Vec{0, 0});
  auto normal = [&](std::size_t t, const thick::NeighbourChunk& ch, std::uint32_t f0, std::uint32_t f1) {
    float x = 0.0f, y = 0.0f;
    for (std::uint32_t e = f0; e < f1; ++e) {
      const auto& r = ch.fluid[e];
      x += volumes_[r.index] * r.gradient_x;
      y += volumes_[r.index] * r.gradient_y;
    }
    normals_[t] = {smoothing_radius_ * x, smoothing_radius_ * y};
  };
  if (params.max_divergence_iterations == 0)
    each([&](std::size_t t, const thick::NeighbourChunk& ch, std::uint32_t f0, std::uint32_t f1, std::uint32_t,
             std::uint32_t) { normal(t, ch, f0, f1); });
  for (std::uint64_t it = 0; it < params.max_divergence_iterations; ++it) {
    const float avg = errors_then_average([&](std::size_t t, const thick::NeighbourChunk& ch, std::uint32_t f0, std::uint32_t f1, std::uint32_t b0,
             std::uint32_t b1) {
      if (it == 0) normal(t, ch, f0, f1);
      if ((f1 - f0) + (b1 - b0) <= 5) {
        stiffness_[t] = factors_[t] * 0.0f;
        errors_[t] = 0.0f;
        return;
      }
      float R = 0.0f;
      for (std::uint32_t e = f0; e < f1; ++e) {
        const auto& r = ch.fluid[e];
        R += masses_[r.index] * ((predicted_velocities_[t][0] - predicted_velocities_[r.index][0]) * r.gradient_x +
                                 (predicted_velocities_[t][1] - predicted_velocities_[r.index][1]) * r.gradient_y);
      }
      for (std::uint32_t e = b0; e < b1; ++e) {
        const auto& r = ch.boundary[e];
        Vec u{0, 0};
        if (has_bodies && boundary_body_[r.index] != kNoBody) u = boundary_velocities_[r.index];
        R += rho0 * boundary_volumes_[r.index] *
             ((predicted_velocities_[t][0] - u[0]) * r.gradient_x + (predicted_velocities_[t][1] - u[1]) * r.gradient_y);
      }
      const float Rp = std::max(R, 0.0f);
      stiffness_[t] = factors_[t] * Rp;
      errors_[t] = Rp / rho0;
    });
    if (it > 0 && avg <= (0.1f * prev_inv_dt_) * 0.01f) break;
    each([&](std::size_t t, const thick::NeighbourChunk& ch, std::uint32_t f0, std::uint32_t f1, std::uint32_t b0,
             std::uint32_t b1) {
      float dx = 0.0f, dy = 0.0f;
      for (std::uint32_t e = f0; e < f1; ++e) {
        const auto& r = ch.fluid[e];
        const float s = (stiffness_[t] + stiffness_[r.index]) * masses_[r.index];
        dx += s * r.gradient_x;
        dy += s * r.gradient_y;
      }
      for (std::uint32_t e = b0; e < b1; ++e) {
        const auto& r = ch.boundary[e];
        const float s = stiffness_[t] * rho0 * boundary_volumes_[r.index];
        dx += s * r.gradient_x;
        dy += s * r.gradient_y;
      }
      pending_dv[t][0] -= dx;
      pending_dv[t][1] -= dy;
      predicted_velocities_[t] = {velocities[t][0] + pending_dv[t][0], velocities[t][1] + pending_dv[t][1]};
    });
    if (has_bodies)
      merge_body_impulses(couple([&](std::size_t d, const thick::Neighbour& r, Vec lever, PartialImpulse& p) {
              const float s = stiffness_[d] * boundary_volumes_[r.index] * rho0 * rho0 * rest_volumes[d];
              add_force(p, {s * r.gradient_x, s * r.gradient_y}, lever);
            }),
            true);
  }

  // Non-pressure forces. Each particle's solved velocity is its predicted one (the velocity and its
  // pending change, added up the same way), so the pass reads the neighbours' velocities from there
  // while it moves its own particles' changes into their velocities.
  accelerations_.resize(n);
  const float s_prev = prev_inv_dt_;
  const CohesionKernel cohesion_kernel(smoothing_radius_);
  auto pair_of = [&](std::size_t i) { return i < pairs.size() ? pairs[i] : Vec{0, 0}; };
  // The viscosity's rows are filled in the same pass, chunk by chunk, while the neighbour lists are at
  // hand; its last sweep then moves the accelerations into the velocity changes.
  const thick::ViscosityInputs visc{prev_dt_, prev_inv_dt_, kernel_constant_, &chunks_, &masses_, &densities_, &boundary_volumes_,
                                    &boundary_velocities_, &pairs, &velocities};
  const bool viscous = thick.begin(visc, accelerations_);
  each_then([&](std::size_t t, const thick::NeighbourChunk& ch, std::uint32_t f0, std::uint32_t f1, std::uint32_t b0,
           std::uint32_t b1) {
    velocities[t][0] += pending_dv[t][0];
    velocities[t][1] += pending_dv[t][1];
    pending_dv[t] = {0, 0};
    const Vec vt = velocities[t];
    const float sp = len(vt);
    Vec a{gravity[0] - params.drag * sp * vt[0], gravity[1] - params.drag * sp * vt[1]};
    Vec Av{0, 0}, Ab{0, 0};
    if (params.viscosity != 0.0f)
      for (std::uint32_t e = f0; e < f1; ++e) {
        const auto& r = ch.fluid[e];
        const float w = params.viscosity * r.kernel * rho0 * rest_volumes[r.index] / densities_[r.index];
        Av[0] += w * (predicted_velocities_[r.index][0] - vt[0]);
        Av[1] += w * (predicted_velocities_[r.index][1] - vt[1]);
      }
    if (params.boundary_viscosity != 0.0f)
      for (std::uint32_t e = b0; e < b1; ++e) {
        const auto& r = ch.boundary[e];
        const float w = params.boundary_viscosity * r.kernel * rho0 * boundary_volumes_[r.index] / densities_[t];
        Ab[0] += w * (boundary_velocities_[r.index][0] - vt[0]);
        Ab[1] += w * (boundary_velocities_[r.index][1] - vt[1]);
      }
    a[0] += s_prev * Ab[0] + s_prev * Av[0];
    a[1] += s_prev * Ab[1] + s_prev * Av[1];
    if (params.cohesion != 0.0f) {
      const Vec pt = pair_of(t);
      for (std::uint32_t e = f0; e < f1; ++e) {
        const auto& r = ch.fluid[e];
        const std::size_t j = r.index;
        const Vec d{positions[t][0] - positions[j][0], positions[t][1] - positions[j][1]};
        const float r2 = dot(d, d);
        Vec C{0, 0};
        if (r2 > kTiny) {
          const float rr = std::sqrt(r2), c = cohesion_kernel(rr);
          C = {c * d[0] / rr, c * d[1] / rr};
        }
        const Vec pj = pair_of(j);
        const float G = pj[1] > 1.001f ? 1.0f : 1.0f + params.cohesion_boost * pj[0] * (1.0f - pt[0]);
        const float Kt = 2.0f * rho0 / (densities_[t] + densities_[j]);
        const float m = params.cohesion * G * rho0 * rest_volumes[j];
        a[0] += Kt * (-m * C[0] - params.cohesion * (normals_[t][0] - normals_[j][0]));
        a[1] += Kt * (-m * C[1] - params.cohesion * (normals_[t][1] - normals_[j][1]));
      }
    }
    if (params.adhesion != 0.0f)
      for (std::uint32_t e = b0; e < b1; ++e) {
        const auto& r = ch.boundary[e];
        const Vec d{positions[t][0] - boundary_positions_[r.index][0], positions[t][1] - boundary_positions_[r.index][1]};
        const float r2 = dot(d, d);
        if (!(r2 > kTiny)) continue;
        const float rr = std::sqrt(r2), al = adhesion_kernel(rr, smoothing_radius_);
        const float s = boundary_volumes_[r.index] * rho0 * params.adhesion * al / rr;
        a[0] -= s * d[0];
        a[1] -= s * d[1];
      }
    accelerations_[t] = a;
  }, [&](std::size_t c) {
    if (viscous) thick.fill(visc, accelerations_, c);
  });
  // Nothing after this reads the accelerations or the predicted velocities before the density solve.
  const std::function<void(std::size_t)> apply = [&](std::size_t c) {
    for (std::size_t i = c * kChunk; i < std::min(n, (c + 1) * kChunk); ++i) {
      pending_dv[i][0] += dt * accelerations_[i][0];
      pending_dv[i][1] += dt * accelerations_[i][1];
      accelerations_[i] = {0, 0};
      predicted_velocities_[i] = {velocities[i][0] + pending_dv[i][0], velocities[i][1] + pending_dv[i][1]};
    }
  };
  if (viscous) thick.solve(visc, accelerations_, apply);
  else parallel_for(chunks, apply);

  // Body drag.
  if (prev_dt_ > 0.0f && has_bodies) {
    const float lambda = dt / prev_dt_;
    merge_body_impulses(couple([&](std::size_t d, const thick::Neighbour& r, Vec lever, PartialImpulse& p) {
            const std::size_t b = r.index;
            float l = 0.0f;
            Vec m{0, 0};
            if (params.boundary_viscosity != 0.0f) {
              l = params.boundary_viscosity * r.kernel * boundary_volumes_[b] * rho0 / densities_[d] * s_prev * dt;
              m = {l * (boundary_velocities_[b][0] - velocities[d][0]), l * (boundary_velocities_[b][1] - velocities[d][1])};
            }
            const Vec xd{positions[d][0] - boundary_positions_[b][0], positions[d][1] - boundary_positions_[b][1]};
            const float r2 = dot(xd, xd);
            if (params.adhesion != 0.0f && r2 > kTiny) {
              const float rr = std::sqrt(r2);
              const float s = params.adhesion * adhesion_kernel(rr, smoothing_radius_) * boundary_volumes_[b] * rho0 * dt / rr;
              m[0] -= s * xd[0];
              m[1] -= s * xd[1];
            }
            if (thick.ready && d < thick.cells.size()) {
              // The thick pass's wall share of the particle's solved velocity drags the body.
              const auto& row = thick.cells[d];
              const float u = row.diagonal != 0.0f ? row.retention * row.wall_coupling / row.diagonal : 0.0f;
              float f = r.kernel * boundary_volumes_[b] * rho0 / densities_[d];
              if (std::isfinite(f)) {
                f = u * f * lambda;
                const Vec tau = d < thick.iterate.size() ? thick.iterate[d] : Vec{0, 0};
                m[0] += f * (boundary_velocities_[b][0] - tau[0]);
                m[1] += f * (boundary_velocities_[b][1] - tau[1]);
                l += f;
              }
            }
            l = std::isfinite(l) ? l * rho0 * rest_volumes[d] : 0.0f;
            const Vec J{-rho0 * rest_volumes[d] * m[0], -rho0 * rest_volumes[d] * m[1]};
            if (std::isfinite(J[0]) && std::isfinite(J[1]) && std::isfinite(l)) {
              p.x += J[0];
              p.y += J[1];
              p.angular += lever[0] * J[1] - lever[1] * J[0];
              p.c += l;
              p.cr2 += dot(lever, lever) * l;
            }
          }),
          false);
  }
  prev_dt_ = dt;
  prev_inv_dt_ = dt == 0.0f ? 0.0f : 1.0f / dt;

  // Density solve. A pass after which the solve may stop also moves the particles, into a second list
  // that takes the positions' place when it does (saving a pass over them at the end).
  const float inv_dt = dt == 0.0f ? 0.0f : 1.0f / dt;
  moved_.resize(n);
  bool moved = false;
  for (std::uint64_t it = 0; it < params.max_density_iterations; ++it) {
    failed = false;
    const bool may_stop = it > 0;
    const float avg = errors_then_average([&](std::size_t t, const thick::NeighbourChunk& ch, std::uint32_t f0, std::uint32_t f1, std::uint32_t b0,
             std::uint32_t b1) {
      if (may_stop) moved_[t] = {positions[t][0] + dt * predicted_velocities_[t][0], positions[t][1] + dt * predicted_velocities_[t][1]};
      float R = 0.0f;
      for (std::uint32_t e = f0; e < f1; ++e) {
        const auto& r = ch.fluid[e];
        R += masses_[r.index] * ((predicted_velocities_[t][0] - predicted_velocities_[r.index][0]) * r.gradient_x +
                                 (predicted_velocities_[t][1] - predicted_velocities_[r.index][1]) * r.gradient_y);
      }
      for (std::uint32_t e = b0; e < b1; ++e) {
        const auto& r = ch.boundary[e];
        R += boundary_masses_[r.index] * ((predicted_velocities_[t][0] - boundary_velocities_[r.index][0]) * r.gradient_x +
                                          (predicted_velocities_[t][1] - boundary_velocities_[r.index][1]) * r.gradient_y);
      }
      const float rs = densities_[t] + dt * R;
      if (rs == 0.0f) failed = true;
      errors_[t] = rs < rho0 ? 0.0f : rs / rho0 - 1.0f;
      stiffness_[t] = std::max((rs - rho0) * factors_[t], 0.0f);
    });
    if (failed) return true;
    if (may_stop && avg <= 0.05f) {
      moved = true;
      break;
    }
    each([&](std::size_t t, const thick::NeighbourChunk& ch, std::uint32_t f0, std::uint32_t f1, std::uint32_t b0,
             std::uint32_t b1) {
      float dx = 0.0f, dy = 0.0f;
      for (std::uint32_t e = f0; e < f1; ++e) {
        const auto& r = ch.fluid[e];
        const float k = stiffness_[t] + stiffness_[r.index];
        if (!(k > 0.0f)) continue;
        dx += k * masses_[r.index] * r.gradient_x;
        dy += k * masses_[r.index] * r.gradient_y;
      }
      if (stiffness_[t] > 0.0f)
        for (std::uint32_t e = b0; e < b1; ++e) {
          const auto& r = ch.boundary[e];
          const float s = stiffness_[t] * rho0 * boundary_volumes_[r.index];
          dx += s * r.gradient_x;
          dy += s * r.gradient_y;
        }
      pending_dv[t][0] -= inv_dt * dx;
      pending_dv[t][1] -= inv_dt * dy;
      predicted_velocities_[t] = {velocities[t][0] + pending_dv[t][0], velocities[t][1] + pending_dv[t][1]};
    });
    if (has_bodies)
      merge_body_impulses(couple([&](std::size_t d, const thick::Neighbour& r, Vec lever, PartialImpulse& p) {
              if (!(stiffness_[d] > 0.0f)) return;
              const float s = stiffness_[d] * boundary_volumes_[r.index] * rho0 * inv_dt * rho0 * rest_volumes[d];
              add_force(p, {s * r.gradient_x, s * r.gradient_y}, lever);
            }),
            true);
  }
  if (moved) {
    positions.swap(moved_);
    return false;
  }
  each_index(n, [&](std::size_t i) {
    positions[i][0] += dt * predicted_velocities_[i][0];
    positions[i][1] += dt * predicted_velocities_[i][1];
  });
  return false;
}

std::size_t Liquid::neighbour_entries() const {
  std::size_t total = 0;
  for (const auto& c : chunks_) total += c.fluid.size() + c.boundary.size();
  return total;
}

}  // namespace ostrel_physics::sph
