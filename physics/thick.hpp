#pragma once
// The liquid's viscosity: an implicit smoothing of each particle's predicted velocity towards its
// neighbours' and towards the velocities of nearby solid walls, solved by a fixed number of Jacobi
// sweeps over chunks of particles; the change is added to the accelerations.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace ostrel_physics::thick {

inline constexpr std::size_t kChunk = 128;
inline constexpr int kSweeps = 6;

using Vec = std::array<float, 2>;

// One neighbour of a particle as the liquid's neighbour search lists it.
struct Neighbour {
  float gradient_x = 0.0f;
  float gradient_y = 0.0f;
  std::uint32_t index = 0;
  float kernel = 0.0f;
};

// The neighbours of one chunk of particles: per particle of the chunk the position of its first entry,
// then the total (chunk size + 1 offsets), for the fluid and for the boundary neighbours. A cache line
// of its own: threads fill neighbouring chunks at the same time, and each entry moves a list's end.
struct alignas(64) NeighbourChunk {
  std::vector<std::uint32_t> fluid_offsets;
  std::vector<Neighbour> fluid;
  std::vector<std::uint32_t> boundary_offsets;
  std::vector<Neighbour> boundary;
};

struct ThickRow {
  Vec wall_velocity_sum{0, 0};
  Vec predicted{0, 0};
  float wall_weight = 0.0f;
  float retention = 1.0f;
  float fluid_coupling = 0.0f;
  float wall_coupling = 0.0f;
  float diagonal = 1.0f;
};

struct alignas(64) ThickLinks {  // filled like NeighbourChunk
  std::vector<std::uint32_t> offsets;
  std::vector<std::pair<std::uint32_t, float>> links;
};

// What one pass reads; all lists are indexed by the particle (or boundary particle) number.
struct ViscosityInputs {
  float dt = 0.0f;
  float inv_dt = 0.0f;
  float weight_scale = 1.0f;
  const std::vector<NeighbourChunk>* chunks = nullptr;
  const std::vector<float>* masses = nullptr;
  const std::vector<float>* densities = nullptr;
  const std::vector<float>* boundary_weights = nullptr;
  const std::vector<Vec>* boundary_velocities = nullptr;
  // (damping amount, viscosity scale) per particle; particles past its end use (0, 1).
  const std::vector<Vec>* damping = nullptr;
  const std::vector<Vec>* velocities = nullptr;
};

struct ThickField {
  std::vector<ThickRow> cells;
  std::vector<ThickLinks> chunk_links;
  std::vector<Vec> iterate, next_iterate;
  float viscosity_coefficient = 0.0f;
  float wall_coefficient = 0.0f;
  bool ready = false;

  // Adds the viscosity change to `accelerations` (one per particle). Nothing changes when dt is not
  // positive or there are no particles. An index past a list's end throws std::out_of_range.
  void apply_viscosity(const ViscosityInputs& in, std::vector<Vec>& accelerations);

  // The same in parts, for a caller that folds them into its own passes: `begin` (false when nothing
  // is to change), `fill` for every chunk of particles once each chunk's accelerations are final, then
  // `solve`, which calls `after(c)` for every chunk c once the change of its particles is added.
  bool begin(const ViscosityInputs& in, const std::vector<Vec>& accelerations);
  void fill(const ViscosityInputs& in, const std::vector<Vec>& accelerations, std::size_t chunk);
  void solve(const ViscosityInputs& in, std::vector<Vec>& accelerations,
             const std::function<void(std::size_t)>& after = {});
};

// Resizes the per-chunk link lists to `chunks` entries (new ones empty).
void resize_chunk_links(std::vector<ThickLinks>& links, std::size_t chunks);

}  // namespace ostrel_physics::thick
