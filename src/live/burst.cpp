/*
 * Turns a JSON request into a BurstRequest, then into a running burst whose opening layout is
 * answered as JSON. The readers nest: read_burst_request splits the record by key and hands inner
 * values to read_stamp and read_settings, and the latter hands the pattern word to read_pattern.
 * Errors travel back up as the unexpected value in place of the record. start_burst gives
 * start_kind two callables, one that builds the run and one that describes it once built.
 */
#include "src/live/burst.hpp"

#include "physics/moving.hpp"
#include "src/live/readers.hpp"
#include "src/live/start_kind.hpp"

namespace app_lib::live {

using namespace ostrel_physics::burst;
using namespace readers;
using tl::shell::record_field;
using tl::shell::record_fields;

std::optional<NumberLists> Hooks<BurstRun>::obstacles(const BurstRun& r) {
  // Nullopt means the run has no poses to report, which keeps that case apart from an empty list.
  auto poses = r.flagged_poses();
  if (!poses) return std::nullopt;
  return ostrel_physics::moving::encode_poses(*poses);
}

namespace {

// A missing key means Burst, but a JSON null is present and is not a string, so it is refused. The
// match is exact: `ring` gives Ring, while `RING` falls through to the unknown variant message.
std::expected<Pattern, Detail> read_pattern(const tl::json::Value* v) {
  if (!v) return Pattern::Burst;
  const auto* s = v->as_string();
  if (!s) return std::unexpected(tl::shell::invalid_type(*v, "a string"));
  static constexpr std::pair<const char*, Pattern> kWords[] = {{"burst", Pattern::Burst},   {"fountain", Pattern::Fountain},
                                                               {"jet", Pattern::Jet},       {"ring", Pattern::Ring},
                                                               {"spiral", Pattern::Spiral}, {"flutter", Pattern::Flutter}};
  for (auto [w, p] : kWords)
    if (*s == w) return p;
  // The words are spelled out by hand here, so a pattern added to kWords has to be added to this
  // text too.
  return std::unexpected("unknown variant `" + *s +
                         "`, expected one of `burst`, `fountain`, `jet`, `ring`, `spiral`, `flutter`");
}

std::expected<BurstSettings, Detail> read_settings(const tl::json::Value& v) {
  auto f = record_fields(v, "BurstSettings",
                         {"count", "density", "strength", "sizeJitter", "gravity", "seed", "frames", "pattern",
                          "direction", "spin", "sizeMin", "sizeMax", "shapeJitter", "fade", "life", "gravityStrength"});
  if (!f) return std::unexpected(std::move(f.error()));
  // F follows the order of the key list above, so F[7] is `pattern` and F[15] is
  // `gravityStrength`. A key put in the middle shifts the indices after it, and the reads below
  // must move with it.
  const auto& F = *f;
  BurstSettings s;
  TL_TAKE(s.count, field_or<std::uint32_t>(F[0], 0));
  TL_TAKE(s.density, optional_f32(F[1]));
  TL_TAKE(s.strength, f32_field(F[2], "strength"));
  TL_TAKE(s.size_jitter, f32_or(F[3], 0.0f));
  TL_TAKE(s.gravity, field_or<bool>(F[4], false));
  TL_TAKE(s.seed, field_or<std::uint32_t>(F[5], 0));
  TL_TAKE(s.frames, (record_field<std::optional<std::uint32_t>>(F[6], "frames")));
  TL_TAKE(s.pattern, read_pattern(F[7]));
  TL_TAKE(s.direction, optional_f32(F[8]));
  TL_TAKE(s.spin, optional_f32(F[9]));
  TL_TAKE(s.size_min, optional_f32(F[10]));
  TL_TAKE(s.size_max, optional_f32(F[11]));
  TL_TAKE(s.shape_jitter, f32_or(F[12], 0.0f));
  TL_TAKE(s.fade, field_or<bool>(F[13], true));
  TL_TAKE(s.life, optional_f32(F[14]));
  TL_TAKE(s.gravity_strength, optional_f32(F[15]));
  return s;
}

std::expected<Stamp, Detail> read_stamp(const tl::json::Value& v) {
  auto f = record_fields(v, "Stamp", {"size", "outline"});
  if (!f) return std::unexpected(std::move(f.error()));
  auto size = required((*f)[0], "size", read_point);
  if (!size) return std::unexpected(std::move(size.error()));
  Stamp s;
  s.size = *size;
  // Only a missing key skips this; an explicit JSON null is a value and still goes to read_ring.
  if ((*f)[1]) {
    auto o = read_ring(*(*f)[1]);
    if (!o) return std::unexpected(std::move(o.error()));
    s.outline = std::move(*o);
  }
  return s;
}

}  // namespace

std::expected<BurstRequest, std::string> read_burst_request(const tl::json::Value& v) {
  auto f = record_fields(v, "BurstRequest", {"stampSize", "stamp", "stamps", "origin", "obstacles", "board", "settings"});
  if (!f) return std::unexpected(std::move(f.error()));
  const auto& F = *f;
  BurstRequest r;
  // The three stamp keys are independent: none is required here, several may come together, and
  // each fills its own field. This reader does not choose between them.
  if (F[0]) {
    auto s = read_point(*F[0]);
    if (!s) return std::unexpected(std::move(s.error()));
    r.stamp_size = *s;
  }
  if (F[1]) {
    auto s = read_ring(*F[1]);
    if (!s) return std::unexpected(std::move(s.error()));
    r.stamp = std::move(*s);
  }
  if (F[2]) {
    auto s = read_list(*F[2], read_stamp);
    if (!s) return std::unexpected(std::move(s.error()));
    r.stamps = std::move(*s);
  }
  auto origin = required(F[3], "origin", read_point);
  if (!origin) return std::unexpected(std::move(origin.error()));
  r.origin = *origin;
  auto obstacles = read_obstacles(F[4]);
  if (!obstacles) return std::unexpected(std::move(obstacles.error()));
  r.obstacles = std::move(*obstacles);
  TL_TAKE(r.board, optional_point(F[5]));
  auto settings = required(F[6], "settings", read_settings);
  if (!settings) return std::unexpected(std::move(settings.error()));
  r.settings = *settings;
  return r;
}

std::expected<tl::json::Value, std::string> start_burst(Runs<BurstRun>& runs, BurstRequest request, EventSink sink,
                                                        bool rest, WorkerTiming timing) {
  // The builder holds `request` by reference, which is valid only until this function returns, so
  // start_kind has to call it before then.
  return start_kind(
      runs, [&](const std::atomic<bool>* stop) { return start(request, stop); }, std::move(sink), rest, timing,
      [](const BurstRun& r) {
        tl::json::Value copies = tl::json::Value::array();
        for (const auto& e : r.start_entries()) {
          tl::json::Value m = tl::json::Value::array();
          for (float x : e.matrix) m.push(tl::json::Value(x));
          // A copy is sent as a pair, the stamp and then its flat matrix, as in [2, [m0, m1,
          // ...]], so the client relies on position and not on key names.
          copies.push(tl::json::Value::array({tl::json::Value(e.stamp), std::move(m)}));
        }
        return tl::json::Value::object({{"total", tl::json::Value(r.total_frames())},
                                        {"count", tl::json::Value(r.count())},
                                        {"copies", std::move(copies)}});
      });
}

}  // namespace app_lib::live
