#pragma once
// The jelly: closed shapes and text become soft bodies on refined triangle meshes that fall, squash,
// collide with obstacles, the board and each other, and follow the pointer. Single-threaded; a run is
// stepped on its worker under the run's lock.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "physics/geometry.hpp"
#include "physics/moving_obstacles.hpp"
#include "physics/pointer.hpp"
#include "physics/pose.hpp"
#include "physics/region.hpp"
#include "physics/rigid.hpp"
#include "physics/shape_tests.hpp"
#include "physics/spacing.hpp"

namespace ostrel_physics::jelly {

inline constexpr const char* kSelectShapes = "말랑하게 만들 닫힌 도형이나 글자를 골라주세요.";
inline constexpr const char* kSelectMould = "끼울 틀이 될 도형을 고르거나 판을 써 주세요.";
inline constexpr const char* kEmptyMould = "끼울 틀의 안쪽이 비어 있습니다.";

struct JellyBurst {
  Point origin{0, 0};
  float strength = 0.0f;
  float density = 0.5f;
  std::uint32_t seed = 0;
};

struct Hang {
  float free = 0.5f;
  float flow = 0.5f;
  std::uint32_t seed = 0;
};

struct JellySettings {
  float softness = 0.0f;
  float springback = 0.0f;
  bool gravity = false;
  bool ball = false;
  float bounce = 0.0f;
  bool cartoon = true;
  bool jump = false;
  std::optional<std::uint32_t> frames;
  std::optional<float> density;
  std::optional<JellyBurst> burst;
  std::optional<Hang> hang;
  bool stir = false;
};

struct JellyRequest {
  std::vector<rigid::Source> sources;
  std::vector<Rings> obstacles;  // entries with no ring of three or more points are dropped: indexes count the kept ones
  std::optional<std::array<float, 2>> board;
  JellySettings settings;
};

struct GrowSettings {
  float inflate = 0.0f;
  float fill = 0.0f;
};

struct GrowRequest {
  JellyRequest request;
  GrowSettings grow;
  std::vector<Rings> container;
};
// The grow form as the live start command reads it.
using JellyGrowRequest = GrowRequest;

// One piece's mesh, in local point indices.
struct PieceMesh {
  std::vector<Point> points;
  std::vector<std::array<std::uint64_t, 3>> triangles;
  std::vector<std::array<std::uint64_t, 2>> boundary_edges;
  std::vector<std::vector<std::uint64_t>> loops;
};
// The refined mesh of the rings at spacing `sp`: empty lists when the rings give no mesh. Refused only
// for cost (too many points or crossings) or a stop.
std::expected<PieceMesh, cdt::Refusal> mesh_piece(const Rings& rings, float sp, const std::atomic<bool>* stop = nullptr);
// The outline points of one ring at spacing `sp` (empty when the ring drops out).
Ring resample_ring(const Ring& ring, float sp);

struct ObstacleMesh {
  std::vector<Point> corners;
  Rings rings;  // unscaled
  region::CompoundShape region;
  std::shared_ptr<const region::PolylineShape> outline;
  std::uint64_t body = 0;
  Point bounds_min{0, 0};
  Point bounds_max{0, 0};
  Point scale{1, 1};
};
std::optional<ObstacleMesh> mesh_obstacle(std::uint64_t body, const Rings& rings, Rings unscaled, Point scale);
std::vector<Point> ring_corners(const Ring& ring, float o);
// Vertex i of the ring's first n points when the outline turns there by more than 0.4 rad toward the
// fill (o orients the ring); edges shorter than 1e-6 make no corner.
std::optional<Point> corner_at(const Ring& ring, std::size_t n, std::size_t i, float o);
// The mesh of one obstacle shape from its rings of three or more points, at scale (1, 1).
std::optional<ObstacleMesh> piece_from_shape(const Rings& shape, std::uint64_t index);

struct JellyElement {
  std::array<float, 4> dm{};       // e1.x, e1.y, e2.x, e2.y
  std::array<float, 4> inverse{};  // inverse of [e1 e2], same layout
  std::array<float, 4> initial{};
  std::uint64_t a = 0, b = 0, c = 0;
  float rest_area = 0.0f;
  float stiffness = 0.0f;
};

struct PieceSpan {
  std::uint64_t first_point = 0, end_point = 0, first_element = 0, end_element = 0;
};

struct PieceCell {
  std::vector<Point> cell;
  std::uint32_t source = 0;
};

// What the front end receives of each piece.
struct JellyPiece {
  std::string owner;
  std::vector<float> rest;
  std::vector<std::uint32_t> triangles;
  std::vector<std::vector<std::uint32_t>> boundary;
  std::optional<PieceCell> piece;
};

// The contact record of one piece: 0 landed, 1 rebounding, 2 airborne.
struct BounceState {
  Point normal{0, 0};
  float impact = 0.0f;
  std::uint16_t free_substeps = 0;
  std::uint8_t phase = 2;
};
struct CartoonShape {
  std::uint32_t active = 0;
  std::array<float, 4> E{};          // row-major
  std::array<float, 4> Q_inverse{};  // element layout
};

// Where a growing run's pieces must stay: nowhere in particular, the board, or a container shape.
struct Mould {
  enum class Kind { None, Board, Container };
  Kind kind = Kind::None;
  float width = 0.0f, height = 0.0f;
  region::CompoundShape region;
  std::shared_ptr<const region::PolylineShape> outline;
};

struct GrowState {
  Mould mould;
  std::vector<std::array<float, 4>> start_rest_edges;
  std::vector<std::array<float, 4>> grown_rest_edges;
  std::vector<Point> start_rest_offsets;
  std::vector<Point> grown_rest_offsets;
  std::vector<float> start_areas;
  std::vector<Point> start_positions;
  float grow_frames = 30.0f;
  float grow_progress = 0.0f;
  float grow_motion = 0.0f;
  float grow_quiet_frame = 0.0f;
};

struct GrabEntry {
  std::uint64_t point = 0;
  Point offset{0, 0};
  float weight = 0.0f;
};

struct PointerHold {
  enum class Kind { None, Push, Stir, Grab };
  Kind kind = Kind::None;
  Point press{0, 0};
  std::vector<GrabEntry> grab;
};

class JellyRun {
 public:
  using pointer_type = Pointer;

  static std::expected<JellyRun, std::string> start(const JellyRequest& request, const std::atomic<bool>* stop = nullptr);
  // The mould start: the plain start, then the mould checks of a fill (container rings or the board).
  static std::expected<JellyRun, std::string> start_grow(const GrowRequest& request,
                                                         const std::atomic<bool>* stop = nullptr);

  void set_pointer(const Pointer& p);
  // One frame of 40 substeps; false (and nothing changed) once the frame limit is reached.
  bool step();
  bool is_at_rest() const;
  std::optional<std::vector<moving::Pose>> flagged_poses() const;
  std::vector<std::vector<Point>> shapes() const;
  // A received obstacle pose (end pose of the next frame); false when refused: not finite, out of
  // range, or an index past the obstacles.
  bool set_obstacle_target(std::size_t index, const moving::Pose& pose);

  std::uint32_t frame_number() const { return frame; }
  std::uint32_t total_frames() const { return frames; }

  void solve_element(std::uint64_t e);
  float min_area_ratio(std::uint64_t first, std::uint64_t last) const;
  void damp_deformation();
  void collide();
  void push_edges_off_corners();
  void separate_pieces();

  // The record, in the order the start builds it.
  std::optional<GrowState> grow;
  std::vector<std::string> piece_owners;
  std::vector<PieceSpan> piece_ranges;
  std::vector<Point> positions;
  std::vector<Point> previous;
  std::vector<Point> velocities;
  std::vector<float> inverse_masses;
  std::vector<Point> contacts;
  std::vector<float> impact_speeds;
  std::vector<std::array<std::uint64_t, 2>> piece_elements;
  std::vector<std::uint16_t> point_piece;
  std::vector<JellyElement> elements;
  std::vector<std::vector<std::array<std::uint64_t, 2>>> piece_boundary_edges;
  std::vector<std::uint8_t> on_boundary;
  std::vector<std::vector<std::vector<std::uint32_t>>> piece_loops;
  std::vector<ObstacleMesh> obstacle_meshes;
  moving::MovingObstacles obstacle_bounds;
  std::vector<Point> contact_velocities;
  std::vector<BounceState> bounce_states;
  std::vector<CartoonState> cartoon_states;
  std::vector<CartoonShape> cartoon_shapes;
  std::vector<Point> rest_offsets;
  std::vector<std::uint16_t> crossing_frames;
  std::vector<std::array<std::uint64_t, 3>> smoothing;
  std::optional<std::vector<float>> hang_weights;
  float hang_flow = 0.0f;
  std::optional<std::vector<Point>> burst_positions;
  std::vector<Point> burst_start_positions;
  float burst_damping = 0.0f;
  float burst_calm_frames = 0.0f;
  float burst_rest_speed = 0.0f;
  float burst_motion = 0.0f;
  PointerHold grab;
  Pointer pointer;
  Point gravity{0, 0};
  Point last_pointer{0, 0};
  bool has_board = false;
  float board_width = 0.0f, board_height = 0.0f;
  float max_fall_speed = 0.0f;
  float bounce = 0.0f;
  float plasticity = 0.0f;
  float shape_pull = 0.0f;
  float substep_fraction = 1.0f;
  std::uint32_t frame = 0;
  std::uint32_t frames = 300;
  float rest_speed = 0.0f;
  bool obstacles_moving = false;
  bool ball_motion = false;
  bool jump = false;
  bool weightless = false;
  bool stir = false;
  std::vector<JellyPiece> pieces;

 private:
  void grab_pull();
  void stir_brush();
  void pull_shapes();
  void weightless_drag();
  void update_cartoon_shapes();
  void bounce_and_spring();
  void ease_growth();
  void set_mould();
  void reshape_plastically();
  void flow_hanging();
  void repair_outlines();
  std::array<float, 4> current_edges(const JellyElement& e) const;
};

// The grown start under the live command's name: the mould start of `JellyRun::start_grow`.
inline std::expected<JellyRun, std::string> check_mould(const JellyGrowRequest& request,
                                                       const std::atomic<bool>* stop = nullptr) {
  return JellyRun::start_grow(request, stop);
}

// Mass centre of each piece (points weighted by 1 / inverse mass; (0, 0) when massless).
std::vector<Point> piece_mass_centres(const std::vector<PieceSpan>& ranges, const std::vector<Point>& positions,
                                      const std::vector<float>& inverse_masses);
// Mass and mass centre of one piece, or nothing when it has no points or no mass (the step skips
// such pieces).
struct PieceMass {
  float mass;
  Point centre;
};
std::optional<PieceMass> piece_centre(const PieceSpan& range, const std::vector<Point>& positions,
                                      const std::vector<float>& inverse_masses);
float piece_rotation(const PieceSpan& range, const std::vector<Point>& positions,
                     const std::vector<float>& inverse_masses, const std::vector<Point>& rest_offsets, Point c);
std::vector<GrabEntry> points_near_pointer(const std::vector<Point>& positions, std::uint64_t first,
                                           std::uint64_t last, Point at, float radius);
// One boundary edge of a piece: its ring, its position in the ring, its end points and their box.
struct OutlineEdge {
  std::size_t ring, pos;
  Point a, b;
  Box box;
};
// Each index of a piece's list as a run-wide point index: base + index.
std::vector<std::uint64_t> widen_indices(const std::vector<std::uint32_t>& list, std::uint64_t base);
// Loop by loop, edge k from point k to point k + 1 (the last back to point 0); empty loops give none.
std::vector<OutlineEdge> piece_outline_edges(const std::vector<std::vector<std::uint32_t>>& loops, std::uint64_t base,
                                             const std::vector<Point>& positions);
// The walk of `piece_outline_edges`: where it stands (ring, position in the ring).
struct OutlineEdgeCursor {
  std::size_t ring = 0, pos = 0;
};
// The next outline edge from the cursor, which moves past it; none once every loop is walked.
std::optional<OutlineEdge> piece_outline_edges_next(const std::vector<std::vector<std::uint32_t>>& loops,
                                                    std::uint64_t base, const std::vector<Point>& positions,
                                                    OutlineEdgeCursor& cursor);
// One ring of local indices (from `first`) as current positions, in ring order.
std::vector<Point> points_by_index(const std::vector<std::uint32_t>& ring, std::uint64_t first,
                                   const std::vector<Point>& positions);
// Pieces first … last − 1: each piece's rings as current positions.
std::vector<std::vector<std::vector<Point>>> piece_ring_points(const std::vector<PieceSpan>& pieces,
                                                               const std::vector<Point>& positions,
                                                               const std::vector<std::vector<std::vector<std::uint32_t>>>& loops,
                                                               std::size_t first, std::size_t last);
// Per piece, the box of its ring points, NaN coordinates skipped (no points: +inf … −inf).
std::vector<Box> piece_bounds(const std::vector<std::vector<std::vector<Point>>>& rings);
// A uniform grid over the valid piece boxes; a cell lists the pieces whose box touches it, in
// increasing order, each once.
struct PieceGrid {
  Point origin{0, 0};
  float cell = 0.001f;
  std::uint64_t nx = 0, ny = 0;
  std::vector<std::uint32_t> offsets{0}, entries;

  static PieceGrid build(const std::vector<Box>& boxes);
  // The entries of the cell holding p (empty when p lies in no cell).
  std::span<const std::uint32_t> candidates(Point p) const;
};
// Per loop of one piece (indices local to the piece from `first`), its current positions in loop order.
std::vector<std::vector<Point>> loop_point_lists(const std::vector<std::vector<std::uint32_t>>& loops, std::uint64_t first,
                                                 const std::vector<Point>& positions);
// Per piece, a copy of its slice of the positions.
std::vector<std::vector<Point>> piece_point_lists(const std::vector<PieceSpan>& pieces, const std::vector<Point>& positions);
// Every container ring of more than 2 points, shapes and rings in order.
Rings container_rings(const std::vector<Rings>& container);
// Per triangle (b − a, c − a) over `points`; grown_rest_edges is it over the grown points.
std::vector<std::array<float, 4>> triangle_edge_vectors(const std::vector<JellyElement>& elements,
                                                        const std::vector<Point>& points);
std::vector<std::array<float, 4>> grown_rest_edges(const std::vector<JellyElement>& elements,
                                                    const std::vector<Point>& grown);
// Pieces first … last − 1: max(|area of the piece's loops over the run's positions|, 1e-6).
std::vector<float> rest_areas(const JellyRun& run, std::size_t first, std::size_t last);
// The piece's loops' signed area over `points` (opposite loops subtract).
float indexed_rings_area(const JellyRun& run, std::size_t piece, const std::vector<Point>& points);
// Writes the grown positions of one piece into `points` (other pieces untouched).
void grow_piece(const JellyRun& run, std::size_t piece, float amount, float softness, float start_area,
                std::vector<Point>& points);

// The yield weight of one element of a hanging piece (0 above the wavy hang line).
struct HangLine {
  float level = 0.0f, height = 0.0f;
};
struct HangNoise {
  float cell = 1.0f;
  std::uint32_t seed = 0;
};
// Per range the (minimum, maximum) of its points' x (NaN skipped); (+inf, -inf) for an empty range.
std::vector<std::array<float, 2>> range_bounds(const std::vector<PieceSpan>& ranges, const std::vector<Point>& points);
// One element's hang weight (one draw of `rng`): 0 above the wavy hang line, growing below it and away
// from the piece's sides.
float hang_weight(const JellyElement& e, const std::vector<Point>& points, const std::vector<PieceSpan>& ranges,
                  const std::vector<std::array<float, 2>>& extents, const std::vector<HangLine>& lines, HangNoise n1,
                  HangNoise n2, shapes::SplitMix& rng);
std::vector<float> element_hang_weights(const std::vector<JellyElement>& elements, const std::vector<Point>& points,
                                        const std::vector<PieceSpan>& ranges,
                                        const std::vector<std::array<float, 2>>& extents,
                                        const std::vector<HangLine>& lines, HangNoise n1, HangNoise n2,
                                        shapes::SplitMix& rng);
// Even-odd test of a point against rings of points.
bool inside_even_odd(const std::vector<std::vector<Point>>& rings, Point p);

}  // namespace ostrel_physics::jelly
