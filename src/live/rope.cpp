/*
 * Reads a rope request from JSON and starts the run, answering with the frame total and a
 * description of each body. The sources and the settings must be present, while obstacles and
 * board may be left out. Every reader returns at its first error, so start_rope works from a
 * request whose parts have all been read. The answer's bodies are taken from the built run, in the
 * order the run lists its outlines.
 */
#include "src/live/rope.hpp"

#include "src/live/readers.hpp"
#include "src/live/start_kind.hpp"

namespace app_lib::live {

using namespace ostrel_physics::rope;
using namespace readers;
using tl::shell::record_field;
using tl::shell::record_fields;

namespace {

std::expected<RopeSettings, Detail> read_settings(const tl::json::Value& v) {
  auto f = record_fields(v, "RopeSettings", {"stretch", "stiffness", "gravity", "pinEnds", "frames"});
  if (!f) return std::unexpected(std::move(f.error()));
  const auto& F = *f;
  // Stretch and stiffness have no fallback: leaving either out refuses the request.
  auto stretch = f32_field(F[0], "stretch");
  if (!stretch) return std::unexpected(std::move(stretch.error()));
  auto stiffness = f32_field(F[1], "stiffness");
  if (!stiffness) return std::unexpected(std::move(stiffness.error()));
  auto gravity = field_or<bool>(F[2], false);
  if (!gravity) return std::unexpected(std::move(gravity.error()));
  auto pin = field_or<bool>(F[3], false);
  if (!pin) return std::unexpected(std::move(pin.error()));
  auto frames = record_field<std::optional<std::uint32_t>>(F[4], "frames");
  if (!frames) return std::unexpected(std::move(frames.error()));
  // The order of the values matters: the two floats and the two bools sit side by side, so a swap
  // within a pair would compile unnoticed.
  return RopeSettings{*stretch, *stiffness, *gravity, *pin, *frames};
}

std::expected<RopeSource, Detail> read_rope_source(const tl::json::Value& v) {
  auto f = record_fields(v, "RopeSource", {"owner", "points", "closed"});
  if (!f) return std::unexpected(std::move(f.error()));
  auto owner = record_field<std::string>((*f)[0], "owner");
  if (!owner) return std::unexpected(std::move(owner.error()));
  // Open and closed ropes both list their points in the ring format; only the `closed` flag tells
  // them apart, and it is false when absent.
  auto points = required((*f)[1], "points", read_ring);
  if (!points) return std::unexpected(std::move(points.error()));
  auto closed = field_or<bool>((*f)[2], false);
  if (!closed) return std::unexpected(std::move(closed.error()));
  return RopeSource{std::move(*owner), std::move(*points), *closed};
}

}  // namespace

std::expected<RopeRequest, std::string> read_rope_request(const tl::json::Value& v) {
  auto f = record_fields(v, "RopeRequest", {"sources", "obstacles", "board", "settings"});
  if (!f) return std::unexpected(std::move(f.error()));
  const auto& F = *f;
  RopeRequest r;
  auto sources = required(F[0], "sources", [](const tl::json::Value& x) { return read_list(x, read_rope_source); });
  if (!sources) return std::unexpected(std::move(sources.error()));
  r.sources = std::move(*sources);
  // Each obstacle is a single ring here. A shape made of several rings, which read_obstacles would
  // take, is refused, and so is null in place of the list.
  if (F[1]) {
    auto o = read_list(*F[1], read_ring);
    if (!o) return std::unexpected(std::move(o.error()));
    r.obstacles = std::move(*o);
  }
  TL_TAKE(r.board, optional_point(F[2]));
  auto settings = required(F[3], "settings", read_settings);
  if (!settings) return std::unexpected(std::move(settings.error()));
  r.settings = *settings;
  return r;
}

std::expected<tl::json::Value, std::string> start_rope(Runs<RopeRun>& runs, RopeRequest request, EventSink sink,
                                                       WorkerTiming timing) {
  // The stop flag is left unused because this `start` takes only the request, so stopping the
  // set-up does not cut the build short. `request` is borrowed and must outlive the build.
  return start_kind(
      runs, [&](const std::atomic<bool>*) { return start(request); }, std::move(sink), false, timing,
      [](const RopeRun& r) {
        tl::json::Value bodies = tl::json::Value::array();
        for (const auto& o : r.outlines()) {
          // This `rest` is the outline's own list of numbers, not the run option of that name that
          // start_pack takes. It is filled before it is moved into the body's object.
          tl::json::Value rest = tl::json::Value::array();
          for (float x : o.rest) rest.push(tl::json::Value(x));
          bodies.push(tl::json::Value::object(
              {{"owner", tl::json::Value(o.owner)}, {"closed", tl::json::Value(o.closed)}, {"rest", std::move(rest)}}));
        }
        return tl::json::Value::object({{"total", tl::json::Value(r.total_frames())}, {"bodies", std::move(bodies)}});
      });
}

}  // namespace app_lib::live
