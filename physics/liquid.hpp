#pragma once
// The particle liquid of the melt run: a divergence-free smoothed-particle scheme. Each step corrects
// the velocities so that the density stops changing, adds gravity, drag, viscosity, surface tension,
// adhesion and the thick-liquid smoothing, corrects the predicted velocities back to the rest density
// and moves the particles. Solids and obstacles enter as boundary particles; the liquid's push on the
// solids that are rigid bodies is gathered per body. Lengths are liquid units (smoothing radius 2).
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "physics/thick.hpp"

namespace ostrel_physics::sph {

using Vec = std::array<float, 2>;

// A group of boundary particles: kind 0 a wall or obstacle, kind 1 the solid body `index`.
struct LiquidSolid {
  std::uint64_t kind = 0;
  std::uint64_t index = 0;
  std::vector<Vec> points;  // relative to the group's translation
  Vec rotation{1.0f, 0.0f};  // cos, sin of the pose's angle
  Vec translation{0, 0};
  Vec linear_velocity{0, 0};
  float angular_velocity = 0.0f;
  bool has_body() const { return kind == 1; }
};

// The scheme's constants: solver iteration caps, viscosities, cohesion and adhesion, the rest density
// and the drag (liquid units and seconds).
struct LiquidParams {
  std::uint64_t max_density_iterations = 12;
  std::uint64_t max_divergence_iterations = 8;
  float viscosity = 0.02f;
  float boundary_viscosity = 0.05f;
  float cohesion = 2.4f;
  float adhesion = 0.2f;
  float rest_density = 1000.0f;
  float cohesion_boost = 0.0f;
  float drag = 0.0f;
};

// Per body: drag weight, its lever-arm moment, pressure impulse (x, y, angular), drag impulse (x, y,
// angular).
using BodyLiquidImpulse = std::array<float, 8>;

struct PartialImpulse {
  float x = 0, y = 0, angular = 0, c = 0, cr2 = 0;
};

// Appends the velocity of every local vertex of a solid turning at `angular` (rotation (cos, sin)) and
// moving at `velocity`: v + angular x (the rotated vertex).
void solid_vertex_velocities(const std::vector<Vec>& points, Vec rotation, Vec velocity, float angular,
                             std::vector<Vec>& out);

// The particles and boundary groups of one run, in liquid units; single owner, one step at a time (a step
// spreads over the liquid pool).
class Liquid {
 public:
  // Every particle starts at rest with rest volume 0.8.
  Liquid(std::vector<Vec> positions, std::vector<LiquidSolid> solids, thick::ThickField thick, LiquidParams params);

  // New particles at the end, with their velocities (missing ones at rest) and rest volume 0.8.
  void add_particles(const std::vector<Vec>& positions, const std::vector<Vec>& velocities);
  // Advances by dt; true when the step failed (a density summed or predicted to exactly 0).
  // `pairs`: per particle (firmness 0..1, thickness factor), as the melt's material; missing entries count as (0, 0).
  bool step(Vec gravity, float dt, const std::vector<Vec>& pairs);

  std::vector<Vec> positions;
  std::vector<Vec> velocities;
  std::vector<float> rest_volumes;
  std::vector<Vec> pending_dv;
  std::vector<LiquidSolid> solids;
  thick::ThickField thick;
  std::vector<BodyLiquidImpulse> body_impulses;
  LiquidParams params;

  // Adds a coupling pass's per-body sums into `body_impulses` (grown to the body count, never shrunk):
  // the pressure impulse with `pressure`, else the drag impulse; the drag weights either way.
  void merge_body_impulses(const std::vector<PartialImpulse>& sum, bool pressure);
  // The current velocity of particle i: the velocity with its pending change.
  Vec velocity(std::size_t i) const;
  std::size_t body_count() const { return body_count_; }
  // Fluid and boundary neighbour entries of the last step's search, over all particles.
  std::size_t neighbour_entries() const;
  // What one particle keeps at most.
  static constexpr std::size_t kMaxNeighbours = 128;

 private:
  // The cell list over all particles, kept from step to step for its buffers: particles grouped by
  // cell, each cell's in index order. A compact box of cells is one table (a cell's slot is its place
  // in the box), a spread-out one a map (slots in first-seen order).
  struct Grid {
    std::vector<std::array<std::int64_t, 2>> cell_of_particle;
    std::vector<std::uint32_t> slot_of_particle, starts, sorted, counts;
    bool dense = false;
    std::int64_t min_x = 0, min_y = 0, width = 0, height = 0;
    struct Hash {
      std::size_t operator()(const std::array<std::int64_t, 2>& c) const;
    };
    std::unordered_map<std::array<std::int64_t, 2>, std::uint32_t, Hash> map;

    void build(const std::vector<Vec>& pts, float h);
    void sort_dense(std::size_t slots);
    std::int64_t slot(std::int64_t cx, std::int64_t cy) const;
    // Writes the particles of the 3 x 3 block of cells around particle i's cell to `out`, in cell
    // order, no more than the scan looks at; answers how many.
    std::size_t candidates(std::size_t i, std::uint32_t* out) const;
  };
  // The neighbour lists, and each particle's mass, density, volume, solver factor and predicted
  // velocity; true when a density came out exactly 0.
  bool build_neighbours();
  void boundary_volumes(std::size_t block);

  float smoothing_radius_ = 2.0f;
  float kernel_constant_ = 0.4547284f;  // 40 / (7 pi h^2)
  float prev_dt_ = 0.0f, prev_inv_dt_ = 0.0f;
  std::vector<Vec> boundary_positions_, boundary_velocities_;
  std::vector<std::uint32_t> boundary_body_;
  std::vector<float> boundary_volumes_, boundary_masses_;
  std::vector<Vec> all_positions_;
  std::vector<float> densities_, factors_, volumes_, masses_, stiffness_, errors_, error_terms_;
  std::vector<Vec> predicted_velocities_, normals_, accelerations_, moved_;
  std::vector<thick::NeighbourChunk> chunks_;
  std::vector<std::vector<std::uint32_t>> boundary_neighbours_;  // per boundary particle, boundary indices within h
  std::size_t body_count_ = 0;
  std::vector<Vec> body_centres_;
  std::vector<PartialImpulse> partials_;  // the body coupling's per-chunk sums
  Grid grid_;
};

}  // namespace ostrel_physics::sph
