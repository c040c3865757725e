#pragma once
// The rope simulation: selected lines and shapes become chains of points held by stretch and bending
// constraints (position-based, solved per strand by a banded direct solve), pulled by the pointer,
// falling onto the board and pushed out of obstacles.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "physics/geometry.hpp"
#include "physics/pointer.hpp"
#include "physics/region.hpp"

namespace ostrel_physics {

// Non-finite points dropped, a point within 1e-4 of the previous kept one dropped, and for a closed
// line the last point when within 1e-4 of the first.
std::vector<Point> dedup_close_points(const std::vector<Point>& points, bool closed);
// x0, y0, x1, y1, … of the points.
std::vector<float> flat_coordinates(const std::vector<Point>& points);

}  // namespace ostrel_physics

namespace ostrel_physics::rope {

using ostrel_physics::dedup_close_points;

struct RopeSource {
  std::string owner;
  std::vector<Point> points;
  bool closed = false;
};

struct RopeSettings {
  float stretch = 0;
  float stiffness = 0;
  bool gravity = false;
  bool pin_ends = false;
  std::optional<std::uint32_t> frames;
};

struct RopeRequest {
  std::vector<RopeSource> sources;
  std::vector<Ring> obstacles;
  std::optional<std::array<float, 2>> board;
  RopeSettings settings;
};

inline constexpr const char* kSelectLines = "당기거나 늘릴 선이나 도형을 골라주세요.";

struct RopeOutline {
  std::string owner;
  std::vector<float> rest;
  bool closed = false;
};

struct RopeStrand {
  std::vector<float> rest_lengths, rest_turns, multipliers;
  std::vector<std::uint8_t> slack;
  std::size_t start = 0, end = 0;
  bool stiff = false, closed = false, taut = false;
  float bend_compliance = 0, stretch_compliance = 0, stretch_damping = 0, bend_damping = 0;
};

struct RopeObstacle {
  std::vector<region::ConvexPiece> pieces;
  Ring ring;
  std::vector<std::array<std::uint32_t, 2>> segments;  // the ring as a closed polyline
  Box box;
};

// The pairs (k, (k + 1) mod n) for k in [b, c); b = 0, c = n gives the closed chain of n points.
std::vector<std::array<std::uint32_t, 2>> segment_index_pairs(std::uint64_t b, std::uint64_t c, std::uint64_t n);
// An obstacle ring's convex pieces, its closed polyline and its box (a ring of more than 2 points).
RopeObstacle build_rope(const Ring& ring);
// One obstacle per ring of more than 2 points, in order.
std::vector<RopeObstacle> build_ropes(const std::vector<Ring>& rings);
// The rest length of every segment of a rope's points, point i to point (i + 1) mod n.
std::vector<float> segment_lengths(const std::vector<Point>& points, bool closed);
// The rest turning angle of every point (0 at the ends of an open rope).
std::vector<float> turn_angles(const std::vector<Point>& points, bool closed);
// A rope source kept for the run, with its cleaned points and their length.
struct RopeRecord {
  const RopeSource* source = nullptr;
  std::vector<Point> points;
  float length = 0.0f;
};
// From sources[next] on, the next source that can become a rope, with its cleaned points; `next`
// moves past it. Nothing at the end.
std::optional<RopeRecord> rope_source_next(const std::vector<RopeSource>& sources, std::size_t& next);
// The sources that can become ropes, in request order, with their cleaned points.
std::vector<RopeRecord> rope_records(const std::vector<RopeSource>& sources);
// The points of every record, record after record.
std::vector<Point> all_rope_points(const std::vector<RopeRecord>& records);

// A grabbed point: its index and its offset from the pointer.
struct GrabbedPoint {
  std::size_t index;
  Point offset;
};
// The candidates that are not pinned, in candidate order.
std::vector<GrabbedPoint> grabbed_points(const std::vector<std::size_t>& candidates,
                                         const std::vector<float>& base_inverse_masses,
                                         const std::vector<Point>& positions, Point pointer);
// Per strand, the flat coordinates of its points.
std::vector<std::vector<float>> rope_point_lists(const std::vector<RopeStrand>& strands,
                                                 const std::vector<Point>& positions);

// One constraint row of a strand's solve.
struct RopeRow {
  std::array<std::size_t, 3> points{};
  std::array<Point, 3> gradients{};
  std::size_t count = 2;
  std::size_t multiplier = 0;
  float value = 0, compliance = 0, motion = 0, damping = 0;
};

class RopeRun {
 public:
  using pointer_type = Pointer;

  bool step();
  void set_pointer(const Pointer& p);
  bool is_at_rest() const { return false; }
  std::vector<std::vector<float>> shapes() const;
  std::uint32_t frame() const { return frame_; }
  std::uint32_t total_frames() const { return frame_limit_; }
  const std::vector<RopeOutline>& outlines() const { return outlines_; }
  const std::vector<RopeStrand>& strands() const { return strands_; }
  const std::vector<Point>& positions() const { return positions_; }
  const std::vector<float>& base_inverse_masses() const { return base_inverse_masses_; }
  const std::vector<float>& inverse_masses() const { return inverse_masses_; }

 private:
  friend std::expected<RopeRun, std::string> start(const RopeRequest&);
  RopeRow stretch_row(const RopeStrand& s, std::size_t c) const;
  RopeRow bend_row(const RopeStrand& s, std::size_t c) const;
  void chain_solve(RopeStrand& s);
  void solve_alone(RopeStrand& s, const RopeRow& r);
  void keep_within_reach(bool include_grabbed);

  std::vector<std::string> owners_;
  std::vector<RopeStrand> strands_;
  std::vector<Point> positions_, previous_, velocities_;
  std::vector<float> base_inverse_masses_, inverse_masses_, arc_lengths_;
  std::vector<RopeRow> rows_;
  std::vector<std::array<double, 5>> band_;
  std::vector<std::array<double, 4>> factor_;
  std::vector<double> pivots_, solution_;
  std::vector<Point> corrections_, frame_start_;
  std::vector<RopeObstacle> obstacles_;
  std::vector<GrabbedPoint> grabbed_;
  Pointer pointer_;
  Point previous_pointer_{0, 0};
  Point gravity_{0, 0};
  std::optional<std::array<float, 2>> board_;
  float segment_length_ = 1;
  std::uint32_t frame_ = 0, frame_limit_ = 300;
  bool limp_ = false, cut_half_ = false;
  std::vector<RopeOutline> outlines_;
};

std::expected<RopeRun, std::string> start(const RopeRequest& request);

}  // namespace ostrel_physics::rope
