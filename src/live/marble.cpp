/*
 * Reads marble requests and starts marble runs from them. The board and the whole settings record
 * may be left out of a request, and read_settings fills its struct only once the last value has
 * passed. start_marble hands start_kind a builder and a lambda that answers with the frame total
 * and the owners.
 */
#include "src/live/marble.hpp"

#include "src/live/readers.hpp"
#include "src/live/start_kind.hpp"

namespace app_lib::live {

using namespace ostrel_physics::marble;
using namespace readers;
using tl::shell::record_field;
using tl::shell::record_fields;

namespace {

// The expected carries a bad value and the optional an absent one: missing or null succeeds with
// no preset, `swirl` gives Swirl, and an unknown word is an error.
std::expected<std::optional<Preset>, Detail> read_preset(const tl::json::Value* v) {
  if (!v || v->is_null()) return std::optional<Preset>{};
  const auto* s = v->as_string();
  if (!s) return std::unexpected(tl::shell::invalid_type(*v, "a string"));
  if (*s == "combed") return Preset::Combed;
  if (*s == "swirl") return Preset::Swirl;
  if (*s == "feather") return Preset::Feather;
  return std::unexpected("unknown variant `" + *s + "`, expected one of `combed`, `swirl`, `feather`");
}

std::expected<MarbleSettings, Detail> read_settings(const tl::json::Value& v) {
  auto f = record_fields(v, "MarbleSettings", {"pull", "spacing", "comb", "preset", "frames"});
  if (!f) return std::unexpected(std::move(f.error()));
  const auto& F = *f;
  MarbleSettings s;
  // Values are checked in key order, so with both `pull` and `comb` wrong the error for `pull` is
  // returned.
  auto pull = f32_or(F[0], 0.5f);
  if (!pull) return std::unexpected(std::move(pull.error()));
  auto spacing = f32_or(F[1], 0.5f);
  if (!spacing) return std::unexpected(std::move(spacing.error()));
  auto comb = field_or<bool>(F[2], false);
  if (!comb) return std::unexpected(std::move(comb.error()));
  auto preset = read_preset(F[3]);
  if (!preset) return std::unexpected(std::move(preset.error()));
  auto frames = record_field<std::optional<std::uint32_t>>(F[4], "frames");
  if (!frames) return std::unexpected(std::move(frames.error()));
  s.pull = *pull;
  s.spacing = *spacing;
  s.comb = *comb;
  s.preset = *preset;
  s.frames = *frames;
  return s;
}

}  // namespace

std::expected<MarbleRequest, std::string> read_marble_request(const tl::json::Value& v) {
  auto f = record_fields(v, "MarbleRequest", {"sources", "board", "settings"});
  if (!f) return std::unexpected(std::move(f.error()));
  const auto& F = *f;
  MarbleRequest r;
  auto sources = required(F[0], "sources", [](const tl::json::Value& x) { return read_list(x, read_source); });
  if (!sources) return std::unexpected(std::move(sources.error()));
  r.sources = std::move(*sources);
  TL_TAKE(r.board, optional_point(F[1]));
  // Without this key the settings stay as MarbleRequest sets them up, and the fallbacks in
  // read_settings are not applied.
  if (F[2]) {
    auto s = read_settings(*F[2]);
    if (!s) return std::unexpected(std::move(s.error()));
    r.settings = *s;
  }
  return r;
}

std::expected<tl::json::Value, std::string> start_marble(Runs<MarbleRun>& runs, MarbleRequest request, EventSink sink,
                                                         bool rest, WorkerTiming timing) {
  // The stop flag is left unnamed because start takes only the request here, so raising it does
  // not cut this build short.
  return start_kind(
      runs, [&](const std::atomic<bool>*) { return start(request); }, std::move(sink), rest, timing,
      [](const MarbleRun& r) {
        tl::json::Value owners = tl::json::Value::array();
        for (const auto& o : r.owners()) owners.push(tl::json::Value(o));
        return tl::json::Value::object({{"total", tl::json::Value(r.total_frames())}, {"owners", std::move(owners)}});
      });
}

}  // namespace app_lib::live
