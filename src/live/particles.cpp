/*
 * Reads a particle request from JSON, starts the run and flattens the particles' poses into one
 * number list for the worker. A request is read field by field through TL_TAKE, which returns from
 * the reader at the first error, so later fields are not looked at. The settings are read last,
 * after the geometry, and start_particles then builds the run from the finished request.
 */
#include "src/live/particles.hpp"

#include "src/live/readers.hpp"
#include "src/live/start_kind.hpp"

namespace app_lib::live {

using namespace ostrel_physics::particles;
using namespace readers;
using tl::shell::record_field;
using tl::shell::record_fields;

NumberLists Hooks<ParticleRun>::positions(const ParticleRun& r) {
  NumberLists out(1);
  // Room for four floats per particle, so 3 particles reserve 12. The insert below takes each pose
  // at its own length, so the 4 only saves regrowth.
  out[0].reserve(4 * r.count());
  for (const auto& p : r.poses()) out[0].insert(out[0].end(), p.begin(), p.end());
  return out;
}

namespace {

std::expected<ParticleMode, Detail> read_mode(const tl::json::Value& v) {
  const auto* s = v.as_string();
  if (!s) return std::unexpected(tl::shell::invalid_type(v, "a string"));
  // A new mode needs an entry here and its word in the error text below, which is written out by
  // hand.
  static constexpr std::pair<const char*, ParticleMode> kWords[] = {
      {"scatter", ParticleMode::Scatter}, {"flock", ParticleMode::Flock}, {"flow", ParticleMode::Flow}};
  // The comparison is exact and case matters: `flock` matches, `Flock` is refused.
  for (auto [w, m] : kWords)
    if (*s == w) return m;
  return std::unexpected("unknown variant `" + *s + "`, expected one of `scatter`, `flock`, `flow`");
}

std::expected<ParticleSettings, Detail> read_settings(const tl::json::Value& v) {
  auto f = record_fields(v, "ParticleSettings", {"mode", "count", "spread", "sizeJitter", "seed", "frames"});
  if (!f) return std::unexpected(std::move(f.error()));
  const auto& F = *f;
  ParticleSettings s;
  TL_TAKE(s.mode, required(F[0], "mode", read_mode));
  TL_TAKE(s.count, record_field<std::uint32_t>(F[1], "count"));
  TL_TAKE(s.spread, f32_field(F[2], "spread"));
  // Left out, the jitter and the seed are 0; a missing mode or spread is an error instead.
  TL_TAKE(s.size_jitter, f32_or(F[3], 0.0f));
  TL_TAKE(s.seed, field_or<std::uint32_t>(F[4], 0));
  TL_TAKE(s.frames, record_field<std::optional<std::uint32_t>>(F[5], "frames"));
  return s;
}

}  // namespace

std::expected<ParticleRequest, std::string> read_particle_request(const tl::json::Value& v) {
  // Field order: the array form lists the values in it.
  auto f = record_fields(v, "ParticleRequest", {"stampSize", "area", "obstacles", "board", "settings"});
  if (!f) return std::unexpected(std::move(f.error()));
  const auto& F = *f;
  ParticleRequest r;
  TL_TAKE(r.stamp_size, required(F[0], "stampSize", read_point));
  // The lists may be left out, but null is no list; only `board` may be null.
  if (F[1]) {
    TL_TAKE(r.area, read_rings(*F[1]));
  }
  if (F[2]) {
    TL_TAKE(r.obstacles, read_rings(*F[2]));
  }
  TL_TAKE(r.board, optional_point(F[3]));
  TL_TAKE(r.settings, required(F[4], "settings", read_settings));
  return r;
}


std::expected<tl::json::Value, std::string> start_particles(Runs<ParticleRun>& runs, ParticleRequest request,
                                                            EventSink sink, WorkerTiming timing) {
  // `request` is captured by reference, so the build must happen before this call returns. The
  // `false` stands where start_pack passes its `rest` argument.
  return start_kind(
      runs, [&](const std::atomic<bool>* stop) { return ParticleRun::start(request, stop); }, std::move(sink), false,
      timing, [](const ParticleRun& r) {
        // Both numbers are asked of the built run, not copied from the request.
        return tl::json::Value::object({{"total", tl::json::Value(r.total_frames())},
                                        {"count", tl::json::Value(static_cast<std::uint64_t>(r.count()))}});
      });
}

}  // namespace app_lib::live
