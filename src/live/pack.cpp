/*
 * Reads a pack request from JSON, starts the run it describes and turns a run's state into number
 * lists for the worker. Each nested record has its own reader, and the first bad value ends the
 * whole read with its detail, so a request comes out complete or not at all. Fields are addressed
 * by their position in the name list given to record_fields, so a list and the indices used after
 * it must change together.
 */
#include "src/live/pack.hpp"

#include "physics/moving.hpp"
#include "src/live/readers.hpp"
#include "src/live/start_kind.hpp"

namespace app_lib::live {

using namespace ostrel_physics::pack;
using namespace readers;
using tl::shell::record_field;
using tl::shell::record_fields;

NumberLists Hooks<PackRun>::positions(const PackRun& r) {
  NumberLists out(2);
  // List 0 holds the body entries, list 1 the stamp indices as floats: 0, 2, 1 go out as 0.0, 2.0,
  // 1.0.
  out[0] = r.body_entries();
  for (auto i : r.stamp_indices()) out[1].push_back(static_cast<float>(i));
  return out;
}

std::optional<NumberLists> Hooks<PackRun>::obstacles(const PackRun& r) {
  // A run without flagged poses gives none, which the caller can tell apart from an empty list.
  auto poses = r.flagged_poses();
  if (!poses) return std::nullopt;
  return ostrel_physics::moving::encode_poses(*poses);
}

namespace {

std::expected<PackSettings, Detail> read_settings(const tl::json::Value& v) {
  auto f = record_fields(v, "PackSettings", {"fill", "count", "sizeJitter", "gravity", "seed", "frames"});
  if (!f) return std::unexpected(std::move(f.error()));
  PackSettings s;
  // Only an absent field takes the fallback; null reaches read_f32 and is refused.
  auto fill = f32_or((*f)[0], 0.8f);
  if (!fill) return std::unexpected(std::move(fill.error()));
  auto count = record_field<std::optional<std::uint32_t>>((*f)[1], "count");
  if (!count) return std::unexpected(std::move(count.error()));
  auto jitter = f32_or((*f)[2], 0.0f);
  if (!jitter) return std::unexpected(std::move(jitter.error()));
  // Gravity is on when left out, while the rope reader's default is off.
  auto gravity = field_or<bool>((*f)[3], true);
  if (!gravity) return std::unexpected(std::move(gravity.error()));
  auto seed = field_or<std::uint32_t>((*f)[4], 0);
  if (!seed) return std::unexpected(std::move(seed.error()));
  auto frames = record_field<std::optional<std::uint32_t>>((*f)[5], "frames");
  if (!frames) return std::unexpected(std::move(frames.error()));
  // The values go in by position, and `count` and `frames` have the same type, so swapping those
  // two would still compile.
  return PackSettings{*fill, *count, *jitter, *gravity, *seed, *frames};
}

std::expected<PackStamp, Detail> read_stamp(const tl::json::Value& v) {
  auto f = record_fields(v, "PackStamp", {"size", "outline"});
  if (!f) return std::unexpected(std::move(f.error()));
  auto size = required((*f)[0], "size", read_point);
  if (!size) return std::unexpected(std::move(size.error()));
  PackStamp s;
  s.size = *size;
  // An absent outline leaves the stamp's default one; null goes to read_rings and is refused.
  if ((*f)[1]) {
    auto outline = read_rings(*(*f)[1]);
    if (!outline) return std::unexpected(std::move(outline.error()));
    s.outline = std::move(*outline);
  }
  return s;
}

}  // namespace

std::expected<PackRequest, std::string> read_pack_request(const tl::json::Value& v) {
  auto f = record_fields(v, "PackRequest", {"stamps", "container", "obstacles", "board", "settings"});
  if (!f) return std::unexpected(std::move(f.error()));
  PackRequest r;
  auto stamps = required((*f)[0], "stamps", [](const tl::json::Value& x) { return read_list(x, read_stamp); });
  if (!stamps) return std::unexpected(std::move(stamps.error()));
  r.stamps = std::move(*stamps);
  // Unlike a stamp's outline, the container may also be null, which counts as absent.
  if ((*f)[1] && !(*f)[1]->is_null()) {
    auto c = read_rings(*(*f)[1]);
    if (!c) return std::unexpected(std::move(c.error()));
    r.container = std::move(*c);
  }
  auto obstacles = read_obstacles((*f)[2]);
  if (!obstacles) return std::unexpected(std::move(obstacles.error()));
  r.obstacles = std::move(*obstacles);
  TL_TAKE(r.board, optional_point((*f)[3]));
  auto settings = required((*f)[4], "settings", read_settings);
  if (!settings) return std::unexpected(std::move(settings.error()));
  r.settings = *settings;
  return r;
}

std::expected<tl::json::Value, std::string> start_pack(Runs<PackRun>& runs, PackRequest request, EventSink sink,
                                                       bool rest, WorkerTiming timing) {
  // The build lambda holds `request` by reference, so it may run only while this call lasts.
  return start_kind(
      runs, [&](const std::atomic<bool>* stop) { return start(request, stop); }, std::move(sink), rest, timing,
      [](const PackRun& r) { return tl::json::Value::object({{"total", tl::json::Value(r.total_frames())}}); });
}

}  // namespace app_lib::live
