// The live-run commands (play, stop, pointer, obstacles, starts, melt frames). The run registries come
// with the physics subsystem; until then no run can be registered, so every control answers as it does
// for an unregistered run and the starts answer that simulation is unavailable.
#include "src/commands/helpers.hpp"
#include "src/commands/table.hpp"

namespace app_lib::commands {

using tl::shell::arg;
using tl::shell::Detail;

namespace {

struct PointerSample {
  float x = 0, y = 0, r = 0;
  bool down = false;
};
struct RigidPointerSample {
  float x = 0, y = 0;
  bool down = false;
};

}  // namespace
}  // namespace app_lib::commands

template <>
struct tl::shell::FromJson<app_lib::commands::PointerSample> {
  static std::expected<app_lib::commands::PointerSample, Detail> read(const tl::json::Value& v) {
    auto f = record_fields(v, "Pointer", {"x", "y", "r", "down"});
    if (!f) return std::unexpected(f.error());
    app_lib::commands::PointerSample p;
    auto x = record_field<float>((*f)[0], "x");
    if (!x) return std::unexpected(x.error());
    auto y = record_field<float>((*f)[1], "y");
    if (!y) return std::unexpected(y.error());
    auto r = record_field<float>((*f)[2], "r");
    if (!r) return std::unexpected(r.error());
    auto d = record_field<bool>((*f)[3], "down");
    if (!d) return std::unexpected(d.error());
    p.x = *x;
    p.y = *y;
    p.r = *r;
    p.down = *d;
    return p;
  }
};

template <>
struct tl::shell::FromJson<app_lib::commands::RigidPointerSample> {
  static std::expected<app_lib::commands::RigidPointerSample, Detail> read(const tl::json::Value& v) {
    auto f = record_fields(v, "Pointer", {"x", "y", "down"});
    if (!f) return std::unexpected(f.error());
    app_lib::commands::RigidPointerSample p;
    auto x = record_field<float>((*f)[0], "x");
    if (!x) return std::unexpected(x.error());
    auto y = record_field<float>((*f)[1], "y");
    if (!y) return std::unexpected(y.error());
    auto d = record_field<bool>((*f)[2], "down");
    if (!d) return std::unexpected(d.error());
    p.x = *x;
    p.y = *y;
    p.down = *d;
    return p;
  }
};

namespace app_lib::commands {

namespace {

void play(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  TL_PARAM(playing, arg<bool>(inv, "playing"));
  inv.reply.resolve_null();
}

void stop(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  inv.reply.resolve_null();
}

template <class P>
void pointer(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  TL_PARAM(sample, arg<P>(inv, "pointer"));
  inv.reply.resolve_null();
}

void start(Invocation& inv, bool takes_rest) {
  TL_PARAM(request, arg<tl::json::Value>(inv, "request"));
  TL_PARAM(channel, tl::shell::channel_arg(inv, "onEvent"));
  if (takes_rest) {
    TL_PARAM(rest, arg<std::optional<bool>>(inv, "rest"));
  }
  inv.reply.reject(kUnavailable);
}

}  // namespace

void physics_rigid_play(Invocation& inv) { play(inv); }
void physics_jelly_play(Invocation& inv) { play(inv); }
void physics_pack_play(Invocation& inv) { play(inv); }
void physics_marble_play(Invocation& inv) { play(inv); }
void physics_shatter_play(Invocation& inv) { play(inv); }
void physics_burst_play(Invocation& inv) { play(inv); }
void physics_particles_play(Invocation& inv) { play(inv); }
void physics_rope_play(Invocation& inv) { play(inv); }

void physics_rigid_stop(Invocation& inv) { stop(inv); }
void physics_jelly_stop(Invocation& inv) { stop(inv); }
void physics_pack_stop(Invocation& inv) { stop(inv); }
void physics_marble_stop(Invocation& inv) { stop(inv); }
void physics_shatter_stop(Invocation& inv) { stop(inv); }
void physics_burst_stop(Invocation& inv) { stop(inv); }
void physics_particles_stop(Invocation& inv) { stop(inv); }
void physics_rope_stop(Invocation& inv) { stop(inv); }

void physics_rigid_pointer(Invocation& inv) { pointer<RigidPointerSample>(inv); }
void physics_jelly_pointer(Invocation& inv) { pointer<PointerSample>(inv); }
void physics_pack_pointer(Invocation& inv) { pointer<PointerSample>(inv); }
void physics_marble_pointer(Invocation& inv) { pointer<PointerSample>(inv); }
void physics_shatter_pointer(Invocation& inv) { pointer<PointerSample>(inv); }
void physics_burst_pointer(Invocation& inv) { pointer<PointerSample>(inv); }
void physics_particles_pointer(Invocation& inv) { pointer<PointerSample>(inv); }
void physics_rope_pointer(Invocation& inv) { pointer<PointerSample>(inv); }

void physics_live_obstacle(Invocation& inv) {
  TL_PARAM(kind, arg<std::string>(inv, "kind"));
  TL_PARAM(run, arg<std::optional<std::uint32_t>>(inv, "run"));
  TL_PARAM(index, arg<std::uint64_t>(inv, "index"));
  TL_PARAM(dx, arg<float>(inv, "dx"));
  TL_PARAM(dy, arg<float>(inv, "dy"));
  TL_PARAM(angle, arg<float>(inv, "angle"));
  TL_PARAM(sx, arg<std::optional<float>>(inv, "sx"));
  TL_PARAM(sy, arg<std::optional<float>>(inv, "sy"));
  inv.reply.resolve(false);
}

void physics_melt_shown(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  TL_PARAM(frame, arg<std::uint64_t>(inv, "frame"));
  inv.reply.resolve_null();
}

void physics_melt_obstacle(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  TL_PARAM(index, arg<std::uint64_t>(inv, "index"));
  TL_PARAM(dx, arg<float>(inv, "dx"));
  TL_PARAM(dy, arg<float>(inv, "dy"));
  TL_PARAM(angle, arg<float>(inv, "angle"));
  TL_PARAM(sx, arg<std::optional<float>>(inv, "sx"));
  TL_PARAM(sy, arg<std::optional<float>>(inv, "sy"));
  TL_PARAM(frame, arg<std::optional<std::uint64_t>>(inv, "frame"));
  inv.reply.resolve_null();
}

void physics_stop(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  inv.reply.resolve_null();
}

void physics_rigid_start(Invocation& inv) { start(inv, true); }
void physics_jelly_start(Invocation& inv) { start(inv, true); }
void physics_pack_start(Invocation& inv) { start(inv, true); }
void physics_marble_start(Invocation& inv) { start(inv, true); }
void physics_shatter_start(Invocation& inv) { start(inv, true); }
void physics_burst_start(Invocation& inv) { start(inv, true); }
void physics_particles_start(Invocation& inv) { start(inv, false); }
void physics_rope_start(Invocation& inv) { start(inv, false); }
void physics_start(Invocation& inv) { start(inv, false); }

void physics_take(Invocation& inv) {
  TL_PARAM(run, arg<std::uint32_t>(inv, "run"));
  TL_PARAM(frame, arg<std::uint64_t>(inv, "frame"));
  inv.reply.reject("시뮬레이션이 끝났습니다. 다시 실행해 주세요.");
}

}  // namespace app_lib::commands
