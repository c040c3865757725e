#pragma once
// The marble simulation: the outlines are ink on water, deformed by drops, strokes of a stylus or a
// comb and preset patterns; edges that stretch are subdivided within a fixed point budget.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "physics/geometry.hpp"
#include "physics/pointer.hpp"
#include "physics/rigid.hpp"

namespace ostrel_physics::marble {

enum class Preset { Combed, Swirl, Feather };

struct MarbleSettings {
  std::optional<Preset> preset;
  float spacing = 0.5f;
  float pull = 0.5f;
  bool comb = false;
  std::optional<std::uint32_t> frames;
};

struct MarbleRequest {
  std::vector<rigid::Source> sources;
  std::optional<std::array<float, 2>> board;
  MarbleSettings settings;
};

inline constexpr const char* kSelectShapes = "마블링할 닫힌 도형이나 글자를 골라주세요.";
// Points all operations of one step may leave in the rings together.
inline constexpr std::uint64_t kPointBudget = 600'000;

struct Drop { Point at; float radius; };
struct Tine { Point origin, direction; float amount, falloff; };
struct Wave { Point shift, axis; float amplitude, wavelength, phase; };
struct Swirl { Point center; float angle, radius; };
struct Stroke { std::vector<Point> offsets; Point from, to; std::uint64_t steps; float radius, strength; };
using MarbleOperation = std::variant<Drop, Tine, Wave, Swirl, Stroke>;

struct CombLine;
class MarbleRun;

struct MarbleRing {
  std::vector<Point> points;
  std::uint64_t owner = 0;
};

// A copy of every ring of source `owner`, in list order.
std::vector<std::vector<Point>> rings_of_owner(const std::vector<MarbleRing>& rings, std::uint64_t owner);
// One record per source: its owner text and a copy of its rings.
struct SourceRecord {
  std::string owner;
  std::vector<std::vector<Point>> rings;
};
// One record per owner index in [first, last), appended in order.
void source_rings(const MarbleRun& run, std::uint64_t first, std::uint64_t last, std::vector<SourceRecord>& out);
// The records of owners [first, last), in order, in a list sized for the range.
std::vector<SourceRecord> source_records(const MarbleRun& run, std::uint64_t first, std::uint64_t last);

Point displace(const MarbleOperation& op, Point p);
// The tooth offsets o, in order, for which the stroke from S + o to E + o passes strictly within r of P
// (projection ((P - A) . d) / max(d . d, 1e-12) clamped to 0..1, d = (E + o) - (S + o)).
std::vector<Point> teeth_near_point(const std::vector<Point>& offsets, Point P, Point S, Point E, float r);
void apply_operation(std::vector<MarbleRing>& rings, const MarbleOperation& op, std::uint64_t& budget);
// Splits the edge a-b (images A, B) while its image bends or is longer than 1, appending the inserted
// images in order; each split takes one point of the budget.
void refine_edge(Point a, Point b, Point A, Point B, const MarbleOperation& op, int depth, std::uint64_t& budget,
                 std::vector<Point>& out);
// Appends the preset's operations to the run's pending list.
void preset_operations(MarbleRun& run, Preset preset);

class MarbleRun {
 public:
  using pointer_type = Pointer;

  bool step();
  void set_pointer(const Pointer& p);
  void apply_pending();
  bool is_at_rest() const { return pending_.empty(); }
  // Per ring [owner index, x1, y1, ...], by owner then ring order.
  std::vector<std::vector<float>> frame_positions() const;
  const std::vector<std::string>& owners() const { return owners_; }
  const std::vector<MarbleRing>& rings() const { return rings_; }
  const std::vector<MarbleOperation>& pending() const { return pending_; }
  // One record per owner: its text and copies of its current rings.
  std::vector<SourceRecord> source_layers() const;
  std::uint32_t frame() const { return frame_; }
  std::uint32_t total_frames() const { return total_; }

 private:
  friend std::expected<MarbleRun, std::string> start(const MarbleRequest&);
  friend void preset_operations(MarbleRun& run, Preset preset);
  CombLine comb_line(Point from, Point to, Point direction) const;

  std::vector<std::string> owners_;
  std::vector<MarbleRing> initial_, rings_;
  std::vector<MarbleOperation> history_, pending_;
  std::vector<std::uint64_t> frames_;
  Pointer pointer_;
  Box area_, bounds_;
  float pull_ = 0.5f, spacing_ = 0.5f;
  bool comb_ = false;
  enum class Gesture { Idle, Pressed, Stroking } gesture_ = Gesture::Idle;
  Point direction_{0, 0}, press_{0, 0}, last_{0, 0};
  float size_ = 1;
  std::uint32_t frame_ = 0, total_ = 1800;
};

std::expected<MarbleRun, std::string> start(const MarbleRequest& request);

// One comb line: the tine offsets i x spacing x direction for i from `i` to `last`, each kept when
// the stroke's middle moved by it lies within `radius` of the area's centre.
struct CombLine {
  std::int64_t i = 0, last = -1;
  bool done = false;
  Point direction{0, 0};
  float spacing = 0;
  Point middle{0, 0}, centre{0, 0};
  float radius = 0;
};
// The line's next kept offset, or nothing once it is used up (and ever after).
std::optional<Point> comb_points_next(CombLine& line);
// Every kept offset of the line, in order.
std::vector<Point> comb_points(CombLine line);

}  // namespace ostrel_physics::marble
