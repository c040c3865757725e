/*
 * Turns a JSON request into a running shatter simulation and encodes that run's data as JSON.
 * read_shatter_request gives up at the first field it can't read and hands that error back.
 * start_shatter then passes a builder and a reply maker to start_kind, which stops earlier runs,
 * builds the world and registers it. Hooks::obstacles is called afterwards, for the opening frame
 * and after each successful step.
 */
#include "src/live/shatter.hpp"

#include "physics/moving.hpp"
#include "src/live/readers.hpp"
#include "src/live/start_kind.hpp"

namespace app_lib::live {

using namespace ostrel_physics::shatter;
using namespace readers;
using tl::shell::record_field;
using tl::shell::record_fields;

// An empty optional from flagged_poses is passed on as nullopt, and frame_event then leaves the
// obstacles key out of the event.
std::optional<NumberLists> Hooks<ShatterRun>::obstacles(const ShatterRun& r) {
  auto poses = r.flagged_poses();
  if (!poses) return std::nullopt;
  return ostrel_physics::moving::encode_poses(*poses);
}

namespace {

std::expected<ShatterSettings, Detail> read_settings(const tl::json::Value& v) {
  // The entries of F follow the order of this name list, so F[0] is pieces and F[6] is frames;
  // adding or moving a name means renumbering the reads below.
  auto f = record_fields(v, "ShatterSettings", {"pieces", "density", "strength", "gravity", "crack", "seed", "frames"});
  if (!f) return std::unexpected(std::move(f.error()));
  const auto& F = *f;
  ShatterSettings s;
  auto pieces = field_or<std::uint32_t>(F[0], 0);
  if (!pieces) return std::unexpected(std::move(pieces.error()));
  s.pieces = *pieces;
  // An absent or null density keeps the default held by ShatterSettings.
  if (F[1] && !F[1]->is_null()) {
    auto d = read_f32(*F[1]);
    if (!d) return std::unexpected(std::move(d.error()));
    s.density = *d;
  }
  auto strength = f32_field(F[2], "strength");
  if (!strength) return std::unexpected(std::move(strength.error()));
  s.strength = *strength;
  auto gravity = field_or<bool>(F[3], true);
  if (!gravity) return std::unexpected(std::move(gravity.error()));
  s.gravity = *gravity;
  auto crack = f32_or(F[4], 0.0f);
  if (!crack) return std::unexpected(std::move(crack.error()));
  s.crack = *crack;
  auto seed = field_or<std::uint32_t>(F[5], 0);
  if (!seed) return std::unexpected(std::move(seed.error()));
  s.seed = *seed;
  auto frames = record_field<std::optional<std::uint32_t>>(F[6], "frames");
  if (!frames) return std::unexpected(std::move(frames.error()));
  s.frames = *frames;
  return s;
}

tl::json::Value pair(ostrel_physics::Point p) {
  return tl::json::Value::array({tl::json::Value(p[0]), tl::json::Value(p[1])});
}

}  // namespace

std::expected<ShatterRequest, std::string> read_shatter_request(const tl::json::Value& v) {
  auto f = record_fields(v, "ShatterRequest", {"sources", "impact", "obstacles", "board", "settings"});
  if (!f) return std::unexpected(std::move(f.error()));
  const auto& F = *f;
  ShatterRequest r;
  auto sources = required(F[0], "sources", [](const tl::json::Value& x) { return read_list(x, read_source); });
  if (!sources) return std::unexpected(std::move(sources.error()));
  r.sources = std::move(*sources);
  TL_TAKE(r.impact, optional_point(F[1]));
  // An absent list leaves r.obstacles as constructed; a null one, unlike a null density, is still
  // handed to read_list.
  if (F[2]) {
    auto o = read_list(*F[2], read_obstacle);
    if (!o) return std::unexpected(std::move(o.error()));
    r.obstacles = std::move(*o);
  }
  TL_TAKE(r.board, optional_point(F[3]));
  auto settings = required(F[4], "settings", read_settings);
  if (!settings) return std::unexpected(std::move(settings.error()));
  r.settings = *settings;
  return r;
}

std::expected<tl::json::Value, std::string> start_shatter(Runs<ShatterRun>& runs, ShatterRequest request,
                                                          EventSink sink, bool rest, WorkerTiming timing) {
  // The builder holds request by reference, which works because start_kind calls it before
  // returning; a builder kept for later would outlive the parameter.
  return start_kind(
      runs, [&](const std::atomic<bool>* stop) { return start(request, stop); }, std::move(sink), rest, timing,
      [](const ShatterRun& r) {
        // Built before start_kind moves the world into its record, so no lock is needed. A cell
        // with corners (0, 0), (1, 0), (0, 1) becomes [[0,0],[1,0],[0,1]].
        tl::json::Value pieces = tl::json::Value::array();
        for (const auto& p : r.pieces()) {
          tl::json::Value cell = tl::json::Value::array();
          for (const auto& q : p.cell) cell.push(pair(q));
          pieces.push(tl::json::Value::object(
              {{"owner", tl::json::Value(p.owner)}, {"cell", std::move(cell)}, {"center", pair(p.center)}}));
        }
        return tl::json::Value::object({{"total", tl::json::Value(r.total_frames())}, {"pieces", std::move(pieces)}});
      });
}

}  // namespace app_lib::live
