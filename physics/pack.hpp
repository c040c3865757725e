#pragma once
// The fill and pack simulation: copies of the stamps are dropped at free places inside a container
// and settle there as rigid bodies; the pointer kicks the pile and the obstacles can be moved.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "physics/cdt.hpp"
#include "physics/geometry.hpp"
#include "physics/pointer.hpp"
#include "physics/pose.hpp"
#include "physics/region.hpp"
#include "physics/shape_tests.hpp"

namespace ostrel_physics::pack {

struct PackStamp {
  std::array<float, 2> size{0, 0};
  Rings outline;
};

struct PackSettings {
  float fill = 0.8f;
  std::optional<std::uint32_t> count;
  float size_jitter = 0.0f;
  bool gravity = true;
  std::uint32_t seed = 0;
  std::optional<std::uint32_t> frames;
};

struct PackRequest {
  std::vector<PackStamp> stamps;
  std::optional<Rings> container;
  std::vector<Rings> obstacles;
  std::optional<std::array<float, 2>> board;
  PackSettings settings;
};

inline constexpr const char* kSelectStamps = "채울 도형을 골라주세요.";
inline constexpr const char* kSelectContainer = "채울 그릇이 될 도형을 골라주세요.";
inline constexpr const char* kClosedContainer = "채울 그릇이 될 닫힌 도형을 골라주세요.";

struct DropEntry {
  std::uint64_t stamp = 0;
  float size = 1.0f;
  float angle = 0.0f;
};

// One queue entry for a position of the drop queue: the stamp it picks ((position - 1) mod n), its
// size factor and its turn, from the next two draws of `state`.
DropEntry draw_item(std::uint64_t position, std::uint64_t n, float j, shapes::SplitMix& state);

// The drops for the indices b - 1 down to a, in that order: stamp i mod n, a size factor jittered by
// up to j / 2 (at least 0.05) and an angle offset within 0.35 either way, two draws each.
std::vector<DropEntry> stamp_picks(std::uint64_t a, std::uint64_t b, std::uint64_t n, float j, shapes::SplitMix& state);

// The copy count, drops per frame and frame limit a request gives (before any world is built).
std::uint32_t frame_limit(std::optional<std::uint32_t> frames);
std::uint32_t copy_count(std::optional<std::uint32_t> count, float area, float fill, float jitter, float mean_area);
std::uint64_t drops_per_frame(std::uint32_t count);
// The first list's pieces, then each inner list's pieces, list after list.
// The region of every stamp that has one, in order; the walk ends early once `stop` is set.
std::vector<region::StampShape> container_regions(const std::vector<PackStamp>& stamps,
                                                  const std::atomic<bool>* stop = nullptr);
// The collider pieces of the polygons (consumed), identity placement, in order.
std::vector<region::ConvexPiece> container_pieces(std::vector<region::RegionPolygon> polygons);
// container_pieces of the filled region of the rings, within the triangulation limits.
std::expected<std::vector<region::ConvexPiece>, cdt::Refusal> container_polygons(const Rings& rings,
                                                                                 const cdt::Limits& limits);
std::vector<region::ConvexPiece> joined_pieces(const std::vector<region::ConvexPiece>& first,
                                               const std::vector<std::vector<region::ConvexPiece>>& lists);

class PackRun {
 public:
  using pointer_type = Pointer;
  struct State;

  explicit PackRun(std::unique_ptr<State> s);
  PackRun(PackRun&&) noexcept;
  PackRun& operator=(PackRun&&) noexcept;
  ~PackRun();

  bool step();
  void set_pointer(const Pointer& p);
  bool is_at_rest() const;
  // A received obstacle pose; the first one taken splits the obstacles out of the walls.
  bool move_obstacle(std::size_t index, const moving::Pose& pose);

  // Per body [x, y, angle, size], flattened in drop order, and each body's stamp index.
  std::vector<float> body_entries() const;
  std::vector<std::uint32_t> stamp_indices() const;
  std::optional<std::vector<moving::Pose>> flagged_poses() const;

  std::uint32_t frame() const;
  std::uint32_t total_frames() const;
  std::uint32_t count() const;
  std::uint64_t drops_per_frame() const;
  const std::vector<DropEntry>& queue() const;

 private:
  std::unique_ptr<State> s_;
};

std::expected<PackRun, std::string> start(const PackRequest& request, const std::atomic<bool>* stop = nullptr);

}  // namespace ostrel_physics::pack
