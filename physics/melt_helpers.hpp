#pragma once
// Helpers of the melt run: a liquid particle against the solids, the seeded burst, signed distances
// from two distance transforms, the particles of one group inside a box, and the posed obstacle rings.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "physics/field.hpp"
#include "physics/geometry.hpp"
#include "physics/moving.hpp"
#include "physics/solids.hpp"

namespace ostrel_physics::melt {

// Moves the particle out of the solids it entered, removes the part of its velocity that runs into a
// solid and adds the impulse each solid receives to `impulses` (one per solid).
void advance_particle(const solids::SolidRun& run, Point previous, Point& position, Point& velocity, float mass,
                      std::vector<solids::LiquidImpulse>& impulses);

// xorshift32 with the draw in [0, 1].
float xorshift_draw(std::uint32_t& state);

struct BurstPick {
  Point point{0, 0};
  float weight = 1.0f;
};
// `count` picks among the first n entries of `points` (n at least 1).
std::vector<BurstPick> random_indices(const std::vector<Point>& points, std::size_t n, std::uint32_t& state,
                                      std::size_t count);

struct BurstDirection {
  float cos = 1.0f, sin = 0.0f, speed = 0.0f;
};
// Per centre: the sums become averages, and a jittered direction from the origin with its speed.
std::vector<BurstDirection> average_job(std::vector<Point>& sums, const std::vector<std::uint64_t>& counts, Point origin,
                                        std::uint32_t& state, float strength, float falloff, float radius);

// Per cell, the signed distance from the two transforms' counts of cells (inside negative, each less
// half a cell, capped at 1e6 cells, NaN taking the cap) times the cell size.
std::vector<float> cell_signed_distance_job(const std::vector<std::uint8_t>& inside, const std::vector<float>& d_in,
                                            const std::vector<float>& d_out, float cell);

// One particle of the wanted group inside the box (x0, x1, y0, y1; bounds included), with the melt kind
// not 0 (melting) or 0 (solid).
struct ParticleBoxContext {
  const std::vector<Point>* positions;
  const std::vector<std::uint16_t>* group;
  const std::vector<std::uint32_t>* melt_kind;
  std::size_t wanted;
  std::array<float, 4> box;
};
bool melting_particle_in_box(const ParticleBoxContext& c, std::size_t i);
bool solid_particle_in_box(const ParticleBoxContext& c, std::size_t i);

// Which particles of each group lie in the box (x0, x1, y0, y1; bounds included), in group order:
// all of them, the melting ones (melt kind not 0) or the solid ones (low byte of the kind 0).
enum class MeltFilter { All, Melting, Solid };
std::vector<std::vector<std::uint64_t>> group_particles_in_box(const std::vector<Point>& positions,
                                                               const std::vector<std::uint16_t>& group,
                                                               const std::vector<std::uint32_t>& melt_kind,
                                                               std::size_t groups, std::array<float, 4> box,
                                                               MeltFilter filter);

inline std::vector<std::vector<std::uint64_t>> flagged_group_particles_in_box(
    const std::vector<Point>& positions, const std::vector<std::uint16_t>& group,
    const std::vector<std::uint32_t>& melt_kind, std::size_t groups, std::array<float, 4> box) {
  return group_particles_in_box(positions, group, melt_kind, groups, box, MeltFilter::Melting);
}
inline std::vector<std::vector<std::uint64_t>> unflagged_group_particles_in_box(
    const std::vector<Point>& positions, const std::vector<std::uint16_t>& group,
    const std::vector<std::uint32_t>& melt_kind, std::size_t groups, std::array<float, 4> box) {
  return group_particles_in_box(positions, group, melt_kind, groups, box, MeltFilter::Solid);
}

// An item's rings posed about the middle of its two corners.
struct PosedItem {
  Rings rings;
  Point a{0, 0}, b{0, 0};
};
// Every posed ring of at least 2 points, item by item (poses pair with items up to the shorter list).
Rings box_centres_and_rings(const std::vector<PosedItem>& items, const std::vector<moving::Pose>& poses);

// The board's walls for the segment grid: left wall, floor and right wall (open), each reaching one
// board height above the board's top; none without a board.
std::optional<field::Polyline> board_walls(const std::optional<std::array<float, 2>>& board);
// The segment grid's polylines of a frame: each ring (of 2 or more points) of the obstacles at their
// current poses, closed, then once the optional extra polyline.
std::vector<field::Polyline> outline_polylines_next(Rings rings, std::optional<field::Polyline> extra);
// The same over the run's outlines as they stand at its start.
std::vector<field::Polyline> solid_polylines_next(const std::vector<Rings>& shapes, std::optional<field::Polyline> extra);

}  // namespace ostrel_physics::melt
