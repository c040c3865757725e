#pragma once
// The rigid (drop) simulation: the selected closed shapes fall as rigid bodies inside the board and
// around obstacles. The engine stays behind the run's private state, so this header is light.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "physics/geometry.hpp"
#include "physics/pose.hpp"

namespace ostrel_physics::rigid {

// The rigid run's pointer: no radius, a press grabs the body under it.
struct Pointer {
  float x = 0.0f;
  float y = 0.0f;
  bool down = false;
};

struct Source {
  std::string owner;
  Rings loops;
};

struct RigidSettings {
  float bounce = 0.0f;
  float friction = 0.0f;
  bool gravity = true;
  std::optional<std::uint32_t> frames;
  float inflate = 0.0f;
  bool stir = false;
};

struct RigidRequest {
  std::vector<Source> sources;
  std::vector<Rings> obstacles;
  std::optional<std::array<float, 2>> board;
  RigidSettings settings;
};

inline constexpr const char* kSelectShapes = "떨어뜨릴 닫힌 도형이나 글자를 골라주세요.";
inline constexpr const char* kOutOfRange = "도형이나 보드가 너무 크거나 서로 너무 멀리 떨어져 있어 시뮬레이션할 수 없습니다.";
inline constexpr const char* kTooComplex = "도형이 너무 복잡해서 시뮬레이션을 준비할 수 없습니다. 점이나 교차가 더 적은 도형을 골라주세요.";
inline constexpr const char* kSetupStopped = "시뮬레이션 준비를 멈췄습니다.";

// Range of a request: every coordinate and the board within this many document units of 0, and every
// point (board walls included) within this many size units of the middle of the sources, where the
// engine's f32 still resolves its slop.
inline constexpr float kMaxCoordinate = 1e8f;
inline constexpr float kMaxReach = 65536.0f;
// Obstacle poses beyond the reach, or turned by more than this many radians, are refused.
inline constexpr float kMaxPoseAngle = 1e5f;

// What a set-up may cost before it answers kTooComplex, and the flag that stops it (kSetupStopped).
struct SetupLimits {
  std::uint64_t max_points = 1'000'000;    // points of all sources and obstacles together
  std::size_t max_vertices = 250'000;      // vertices of one shape's triangulation, crossings included
  std::uint64_t max_ring_tests = 200'000'000;  // point tests of the nesting test within one source
  const std::atomic<bool>* stop = nullptr;
};
enum class SetupFailure { OutOfRange, TooComplex, Stopped };

struct BodyInfo {
  std::string owner;
  float center[2] = {0.0f, 0.0f};
};

class RigidRun;
// Builds the run, or answers the selection message (or the range, cost or stop message).
std::expected<RigidRun, std::string> start(const RigidRequest& request);
std::expected<RigidRun, std::string> start(const RigidRequest& request, const SetupLimits& limits);

// The rings with more than 2 points that enclose the fill of the reference rings (a source's outlines,
// its holes left out), in order.
std::vector<const Ring*> rings_passing_bbox_test(const Rings& rings, const Rings& reference);
// The larger side of each source's box, for the sources whose side is finite and above 0.
std::vector<float> shape_bounds(const std::vector<Source>& sources);
// The rings (a body's region polygons) with every point q moved to (q - c) * k + c.
std::vector<std::vector<Point>> scale_rings_uniform_about(const std::vector<std::vector<Point>>& rings, Point c, float k);

// Accepts ring A (position a of L) unless another ring of L contains it (or coincides with it and
// comes earlier).
bool ring_pair_test(const std::vector<const Ring*>& list, std::size_t a);
// The positions of L whose ring the nesting test accepts, in order: the same answers as
// ring_pair_test for each, but only rings whose boxes contain each other are compared.
std::expected<std::vector<std::size_t>, SetupFailure> rings_passing_pair_test(const std::vector<const Ring*>& list,
                                                                             const SetupLimits& limits);

class RigidRun {
 public:
  using pointer_type = Pointer;
  struct State;

  explicit RigidRun(std::unique_ptr<State> state);
  RigidRun(RigidRun&&) noexcept;
  RigidRun& operator=(RigidRun&&) noexcept;
  ~RigidRun();

  // Press, move or release at once.
  void set_pointer(const Pointer& p);
  // Advances one frame; false (and nothing changed) once the frame limit is reached.
  bool step();
  bool is_at_rest() const;
  // Per body [x, y, angle] (and the scale when the run inflates).
  std::vector<std::vector<float>> body_frame() const;
  // Every obstacle's pose once any obstacle was moved, else none.
  std::optional<std::vector<moving::Pose>> flagged_poses() const;
  // A received obstacle pose; false when refused (non-finite, or carrying the obstacle out of reach).
  bool set_obstacle_target(std::size_t index, const moving::Pose& pose);

  std::uint32_t frame() const;
  std::uint32_t total_frames() const;
  const std::vector<BodyInfo>& body_origins() const;

  // The held body's index, or -1 (for tests of the pointer).
  long state_grabbing_for_test() const;
  State& state() { return *state_; }
  const State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ostrel_physics::rigid
