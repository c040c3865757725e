#pragma once
// The melt run: selected shapes seeded with liquid particles that melt on a schedule, flow around
// obstacles and rigid solids inside an optional board, and mix their paint. The run computes frames
// ahead and keeps every one; a frame's outlines are built on demand.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "physics/colour.hpp"
#include "physics/field.hpp"
#include "physics/geometry.hpp"
#include "physics/liquid.hpp"
#include "physics/melt_grid.hpp"
#include "physics/pose.hpp"
#include "physics/solids.hpp"

namespace ostrel_physics::melt {

// A burst that throws the melt outward from `origin` (document units) with `strength` 0..1.
struct Burst {
  Point origin{0, 0};
  float strength = 0.6f;
};
// The run's settings, each clamped to 0..1 where it is a share: `amount` how much melts, `viscosity`
// how thick the liquid is (`water` thinner still), `density` the particle count (0.5 the usual, 0 a
// third, 1 twice), `inflate` extra inflowing particles as a share of the melting ones, `mix` how fast
// paint mixes (none: from the viscosity), `terminal` the fall speed drag allows (selection heights a
// second; none or ≤ 0: the usual).
struct MeltSettings {
  float amount = 0.0f;
  float viscosity = 0.0f;
  std::uint32_t seed = 0;
  // Frames to compute, clamped to 10..600; none for 120.
  std::optional<std::uint32_t> frames;
  bool water = false;
  std::optional<float> density;
  std::optional<Burst> burst;
  float inflate = 0.0f;
  std::optional<float> mix;
  std::optional<float> terminal;
};
// One selected shape: its owner id, closed loops (document units) and paint.
struct MeltSource {
  std::string owner;
  Rings loops;
  std::optional<colour::Fill> fill;
};
// What a melt is started from, in document units (y down): the shapes that melt, the still obstacles,
// an optional board (width, height from the origin) that walls the run in, and rigid solids.
struct MeltRequest {
  std::vector<MeltSource> sources;
  std::vector<Rings> obstacles;
  std::optional<std::array<float, 2>> board;
  MeltSettings settings;
  std::vector<solids::MeltSolid> solids;
};

// The error text of a selection without a closed shape that gives particles.
inline constexpr const char* kNothingToMelt = "녹일 수 있는 닫힌 도형이나 글자를 골라주세요.";

// The frames a run computes: the setting clamped to 10..600, 120 when none is given.
std::uint32_t frame_limit(std::optional<std::uint32_t> frames);
// The particle random state of a seed (never 0).
std::uint32_t particle_state(std::uint32_t seed);

struct MeltEvent {
  std::uint32_t kind = 0;  // 1: melts from `start` on
  std::uint32_t start = 0;
};
// An obstacle's loops as the request gave them, with their box.
struct ObstacleRecord {
  Rings loops;
  Box bbox;
};
// A phase's duration as (seconds, nanoseconds).
struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};
// The phases of the last frame, measured with a monotonic clock; nothing paces the step by them.
struct StepTimings {
  Duration preparation, liquid, particle_passes, colour, finishing, total;
};
// Where an obstacle's boundary samples sit in the liquid's solids, when it has any.
struct BoundaryRecord {
  bool present = false;
  std::uint64_t index = 0;
  Point centre{0, 0};
};
// What the liquid is built from, in lattice units: particle positions, obstacle and solid outlines.
struct LiquidInput {
  std::vector<Point> positions;
  std::vector<Rings> obstacle_loops;
  std::vector<std::vector<Point>> solid_outlines;
  // Left x, board top y, width, height, walls' top y (lattice units).
  std::optional<std::array<float, 5>> walls;
  // The effective viscosity 0..1; `stiffness` and `drag` as the liquid takes them.
  float b = 0.0f;
  float stiffness = 40.0f;
  float drag = 0.0f;
};

// An obstacle the caller has moved, in lattice units about its box centre: its local loops and field,
// the poses it moves between this step and its motion state.
struct MovingObstacle {
  Rings local_loops, local_sources;
  std::optional<Field> field;
  Point boundary_scale{1, 1};
  std::optional<std::vector<Point>> boundary_samples;
  bool moving = false;
  moving::Pose from_pose, to_pose;
  float motion = 0.0f;
  std::size_t index = 0;
  Point field_scale{1, 1};
  Point centre{0, 0};
  Point velocity{0, 0};
  Point scale_rate{0, 0};
  Box bbox;
  Point previous_position{0, 0}, previous_scale{1, 1};
  float previous_angle = 0.0f;
  Point position{0, 0}, scale{1, 1};
  float angle = 0.0f;
  float angular_velocity = 0.0f;
  float radius = 0.0f;
};

// The poses the caller asked for and those applied, and the applied poses of every frame from
// `first_pose_frame` on.
struct ObstaclePoses {
  std::vector<moving::Pose> applied, requested;
  std::vector<std::vector<moving::Pose>> pose_frames;
  std::uint64_t first_pose_frame = 0;
};

// One outline item of a frame.
struct MeltOutline {
  std::string owner;
  Rings loops;
  std::vector<std::vector<std::array<std::uint32_t, 2>>> contact;  // empty when no ring has a run
  std::optional<std::string> colour;
  std::vector<LoopRecord> bands;
};

// Which particles a frame's outlines are built from: those that melted, those still solid, or all.
enum class FramePart { Melting, Solid, All };

struct FrameNeighbourhood;

// A started run. Coordinates are in lattice units (document units = origin + lattice × spacing)
// except `frames`, which are in document units. It owns its liquid and solids; one thread drives it,
// its steps and outlines run on the liquid pool.
struct MeltRun {
  // Geometry and scale.
  Point origin{0, 0};
  // Document units per lattice unit.
  float spacing = 1.0f;
  std::optional<std::array<float, 2>> board;
  std::optional<std::array<float, 3>> board_box;  // left, right, floor (lattice units)
  std::array<float, 4> clip_box{};
  Point gravity{0, 0};
  float speed_limit = 0.0f;
  float burst_speed_limit = 0.0f;
  float smallest_hole = 0.0f;
  std::vector<std::array<float, 4>> kept_holes;
  std::vector<std::string> owners;

  // Particles.
  // Per particle: its source's index, its melt event, its firmness (1 solid .. 0 liquid) and colour.
  std::vector<std::uint16_t> group;
  std::vector<MeltEvent> melt_event;
  std::vector<float> melt_frames, firmness, hardening;
  std::vector<Point> material, previous_velocity;
  std::optional<std::vector<colour::PaintRecord>> colours;
  std::vector<colour::PaintRecord> previous_colours;
  // Per recorded frame, each particle's packed 0xRRGGBB colour.
  std::vector<std::vector<std::uint32_t>> colour_history;

  // Liquid and bodies.
  LiquidInput liquid_input;
  std::unique_ptr<sph::Liquid> liquid;
  std::vector<BoundaryRecord> obstacle_boundaries;
  std::optional<solids::SolidRun> solids;
  std::vector<std::uint32_t> solid_rest;

  // Obstacles.
  std::vector<ObstacleRecord> obstacles;
  field::SegmentGrid segment_index;
  std::vector<MovingObstacle> moving;
  std::vector<Rings> obstacle_loops;
  Rings source_loops;
  std::optional<Field> obstacle_field;
  std::array<float, 4> field_bounds{};
  std::optional<ObstaclePoses> obstacle_poses;

  // Frames and counters.
  // Every computed frame's particle positions (document units), the start first.
  std::vector<std::vector<Point>> frames;
  std::uint32_t frame = 0;
  std::uint32_t frame_limit = 120;
  std::uint64_t inflate_budget = 0, inflated = 0;
  float mix_rate = 0.0f;
  bool water = false;
  bool history_enabled = true;
  bool contact_enabled = true;
  std::uint32_t rng2 = 0;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> fresh_particles;
  std::vector<Point> step_positions;
  std::uint32_t liquid_restarts = 0;
  StepTimings timings;
  std::uint32_t last_substeps = 0;

  // One frame of 1/30 s; false when the frame limit is reached or everything rests.
  bool step();
  // Sets every moving obstacle's target; created on the first move with every pose the identity.
  // An index past the obstacles is ignored; the pose is reached over the next step.
  void request_obstacle_pose(std::size_t index, const moving::Pose& pose);
  std::size_t obstacle_count() const { return obstacles.size(); }

  // The per-frame passes the step runs: firmness and hardening, colours recorded, a moved obstacle's
  // boundary and poses at `t` (0..1 through the step) made current.
  void update_particle_state();
  void record_colour_changes();
  void sync_obstacle_boundary(std::size_t entry);
  void set_obstacle_poses_at(float t);
  // The solids' owner ids in request order; empty without solids.
  std::vector<std::string> solid_owners() const;
  // The solid bodies' owners and start centres, in the order of the request's solids; empty without.
  std::vector<solids::SolidOrigin> solid_bodies() const;
  // The obstacles' applied poses at frame i (the last frame past the end); none when none were recorded for it.
  std::optional<std::vector<moving::Pose>> frame_at(std::uint64_t i) const;
  // The solids' poses at frame i (the last one past the end); none without solids.
  std::optional<std::vector<solids::Pose3>> solid_frame_at(std::uint64_t i) const;
  // Whether a point (document units) lies outside the board or inside an obstacle, posed by `poses`
  // when given (borrowed for the call).
  bool point_in_obstacle(Point p, const std::vector<moving::Pose>* poses) const;

  // One outline per source for frame i (the last one past the end). Uses the liquid pool's workers:
  // call it through run_frame_on_pool or from inside the pool.
  std::vector<MeltOutline> frame_outlines(std::uint64_t i, FramePart part) const;
  // The chosen particles of stored frame i (the last one past the end) by cell, with the frame before.
  FrameNeighbourhood frame_neighbourhood(std::uint64_t i, const std::vector<std::uint64_t>& indices) const;
};

// Seeds the run and records frame 0. Fails with kNothingToMelt when the sources hold no point or give
// no particle, or
// rigid::kOutOfRange for coordinates the lattice can't hold.
std::expected<MeltRun, std::string> start(const MeltRequest& request);
// Each obstacle's loops with their box, in request order.
std::vector<ObstacleRecord> obstacle_records(const std::vector<Rings>& obstacles);
// Per listed point (floor(x / c), floor(y / c), its index): the cells saturate to i32, NaN gives 0; the
// index is kept in the point grid's 32-bit slot.
std::vector<std::array<std::int32_t, 3>> point_cell_keys(const std::vector<std::uint64_t>& indices,
                                                         const std::vector<Point>& points, float c);
// The box of every source's rings, NaN coordinates passed over; (+inf, +inf, -inf, -inf) without points.
std::vector<Box> source_bounds(const std::vector<MeltSource>& sources);
// The rings in lattice units: (p - origin) / spacing, every ring kept.
Rings lattice_rings(const Rings& rings, Point origin, float spacing);
// One item's step of the rings of several items in lattice units, item after item: appends the
// item's lattice_rings to out (the melt start's source loops).
void normalised_rings_next(const Rings& rings, Point origin, float spacing, Rings& out);
// The outline samples of every solid body, in solid order (lattice units).
std::vector<std::vector<Point>> solid_outlines(const solids::SolidRun& run);

// The stream-detail outlines of frame i, built on the liquid pool.
// These run on the liquid pool, the run borrowed for the call. No error is returned as things stand (a
// pool that can't start ends the process); an exception inside reaches the caller.
std::expected<std::vector<MeltOutline>, std::string> run_frame_on_pool(const MeltRun& run, std::uint64_t i);
// The full-detail liquid and solid outlines of frame i: the melting and the solid part as one join.
std::expected<std::pair<std::vector<MeltOutline>, std::vector<MeltOutline>>, std::string> run_frame_parts_on_pool(
    const MeltRun& run, std::uint64_t i);
// The take command's name for the same join.
inline std::expected<std::pair<std::vector<MeltOutline>, std::vector<MeltOutline>>, std::string> take_on_pool(
    const MeltRun& run, std::uint64_t i) {
  return run_frame_parts_on_pool(run, i);
}
// `step` on the liquid pool.
std::expected<bool, std::string> step_on_pool(MeltRun& run);

// The obstacles whose applied pose differs from the requested one (NaN counts as different), in index order.
struct PoseChange {
  std::size_t index = 0;
  moving::Pose applied, requested;
};
std::vector<PoseChange> changed_obstacle_poses(const ObstaclePoses& poses);
// Particles with firmness below 0.5, ascending: the inflow's sources.
std::vector<std::size_t> mostly_liquid_particles(const std::vector<float>& firmness);
// The loops of every obstacle that has not moved yet, in obstacle order.
std::vector<Rings> still_obstacle_loops(const std::vector<Rings>& obstacle_loops,
                                        const std::vector<MovingObstacle>& moving);

// Helpers with their own rules.
// Particle i's packed 0xRRGGBB colour: the previous word when its record is unchanged, else the record's
// display colour clamped to 0..1 and rounded to bytes.
std::uint32_t packed_colour_job(const std::vector<colour::PaintRecord>& previous_records,
                                const std::vector<std::uint32_t>* previous_words, std::size_t i,
                                const colour::PaintRecord& record);
// Smooth value noise of seed `q` at (x, y) over cells of one unit; in [0, 1).
float value_noise(std::uint32_t q, float x, float y);
// The burst regions' value noise N(S, W) at p, in [0, 1).
float burst_value_noise(float S, std::uint32_t W, Point p);
// The index of the seed (x, y, radius) nearest to p after p is warped by `a` times burst noise,
// distances scaled by each seed's radius; 0 without seeds.
std::uint64_t warped_nearest_seed(float sx, std::uint32_t wx, float sy, std::uint32_t wy, float a,
                                  const std::vector<std::array<float, 3>>& seeds, Point p);

}  // namespace ostrel_physics::melt
