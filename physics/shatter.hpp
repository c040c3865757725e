#pragma once
// The shatter simulation: the selected closed shapes break into fragments that fly apart from the
// blow, fall onto the board's floor between its walls, hit obstacles and are pushed by the pointer.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "physics/cdt.hpp"
#include "physics/engine.hpp"
#include "physics/fragments.hpp"
#include "physics/geometry.hpp"
#include "physics/pointer.hpp"
#include "physics/pose.hpp"
#include "physics/rigid.hpp"

namespace ostrel_physics::shatter {

struct ShatterSettings {
  float strength = 0;
  std::optional<float> density;
  bool gravity = true;
  std::uint32_t seed = 0;
  std::uint32_t pieces = 0;
  float crack = 0;
  std::optional<std::uint32_t> frames;
};

struct ShatterRequest {
  std::vector<rigid::Source> sources;
  std::vector<Rings> obstacles;
  std::optional<Point> impact;
  std::optional<std::array<float, 2>> board;
  ShatterSettings settings;
};

inline constexpr const char* kSelectShapes = "깨뜨릴 닫힌 도형이나 글자를 골라주세요.";

struct Piece {
  std::string owner;
  std::vector<Point> cell;
  Point center{0, 0};
};

Box sources_bounds(const std::vector<rigid::Source>& sources);
// The piece count of a shape of this area at density factor k: A k / 200 rounded (halves away from
// zero) in f32, within 1..200; a non-finite quotient gives 1.
std::uint32_t density_piece_count(float area, float k);
// Per fragment the square root of the sum of its pieces' areas (half the f32 shoelace sum each); a
// fragment without pieces gives -0.
std::vector<float> fragment_sizes(const std::vector<Fragment>& fragments);
// The same for one shape (its rings) and for a list of shapes.
float shape_size(const Rings& shape);
std::vector<float> shape_sizes(const std::vector<Rings>& shapes);
// The compound collider of the shape's rings' region inserted without a body (friction 0.6,
// restitution 0), or none when it has no piece.
std::expected<std::optional<engine::ColliderHandle>, cdt::Refusal> insert_shape_collider(const Rings& shape,
                                                                                        engine::World& world,
                                                                                        const cdt::Limits& limits);
// Per shape the compound collider of its rings' region, inserted without a body (friction 0.6,
// restitution 0); none for a shape without one.
std::expected<std::vector<std::optional<engine::ColliderHandle>>, cdt::Refusal> shape_colliders(
    const std::vector<Rings>& shapes, engine::World& world, const cdt::Limits& limits);
inline std::expected<std::vector<std::optional<engine::ColliderHandle>>, cdt::Refusal> obstacle_colliders(
    const std::vector<Rings>& shapes, engine::World& world, const cdt::Limits& limits) {
  return shape_colliders(shapes, world, limits);
}

// Per body [x, y, angle]: its current centre of mass and its angle, up to the shorter list.
std::vector<std::vector<float>> body_positions(const engine::World& world, const std::vector<engine::BodyHandle>& bodies,
                                               const std::vector<float>& angles);

class ShatterRun {
 public:
  using pointer_type = Pointer;
  struct State;

  explicit ShatterRun(std::unique_ptr<State> s);
  ShatterRun(ShatterRun&&) noexcept;
  ShatterRun& operator=(ShatterRun&&) noexcept;
  ~ShatterRun();

  bool step();
  void set_pointer(const Pointer& p);
  bool is_at_rest() const;
  bool set_obstacle_target(std::size_t index, const moving::Pose& pose);
  std::optional<std::vector<moving::Pose>> flagged_poses() const;
  // Per piece [x, y, angle].
  std::vector<std::vector<float>> frame_bodies() const;
  const std::vector<Piece>& pieces() const;
  std::uint32_t frame() const;
  std::uint32_t total_frames() const;

 private:
  std::unique_ptr<State> s_;
};

std::expected<ShatterRun, std::string> start(const ShatterRequest& request, const std::atomic<bool>* stop = nullptr);

}  // namespace ostrel_physics::shatter
