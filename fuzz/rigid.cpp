// The live simulations over any request: reading it, setting it up and stepping it with pointer
// presses and drags and obstacle moves in between. Debian's Box2D keeps its assertions, so any request
// that reaches one aborts here; frames must also stay finite.
//
// Input: one byte whose remainder by 17 is the action count (at most 16) and whose quotient picks the
// simulation (0 rigid, then pack, burst, shatter, marble, rope, melt, jelly and particles), that many actions of 13 bytes (a
// kind byte and three f32 from their bits), then the request's JSON text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "common/json.hpp"
#include "fuzz/input.hpp"
#include "physics/burst.hpp"
#include "physics/marble.hpp"
#include "physics/jelly.hpp"
#include "physics/liquid.hpp"
#include "physics/melt.hpp"
#include "physics/particles.hpp"
#include "physics/pack.hpp"
#include "physics/rigid.hpp"
#include "physics/rope.hpp"
#include "physics/shatter.hpp"
#include "src/live/burst.hpp"
#include "src/live/marble.hpp"
#include "src/live/jelly.hpp"
#include "src/live/melt.hpp"
#include "src/live/particles.hpp"
#include "src/live/pack.hpp"
#include "src/live/rope.hpp"
#include "src/live/shatter.hpp"
#include "src/rigid.hpp"

namespace {

namespace rigid = ostrel_physics::rigid;

float f32(tl_fuzz::Input& in) {
  std::uint32_t bits = in.u32();
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

struct Action {
  std::uint8_t kind = 0;
  float a = 0, b = 0, c = 0;
};

void check_frame(const rigid::RigidRun& run) {
  for (const auto& body : run.body_frame())
    for (float v : body)
      if (!std::isfinite(v)) tl_fuzz::fail("rigid: a frame holds a non-finite number");
}

void check_numbers(const char* kind, const std::vector<float>& numbers) {
  for (float v : numbers)
    if (!std::isfinite(v)) tl_fuzz::fail((std::string(kind) + ": a frame holds a non-finite number").c_str());
}
void check_numbers(const char* kind, const std::vector<std::vector<float>>& lists) {
  for (const auto& l : lists) check_numbers(kind, l);
}

ostrel_physics::moving::Pose pose_of(const Action& x) {
  float s = std::isfinite(x.c) ? std::fmod(x.c, 4.0f) : x.c;
  return {x.a, x.b, x.c, s, (x.kind & 64) ? s : 1.0f};
}

// One of the other kinds: its reader, its start and up to 40 frames under the actions. `frame` reads
// the run's payload.
template <class Read, class Start, class Frame, class Obstacle>
int drive(const char* kind, const tl::json::Value& json, const Action* actions, std::size_t count, Read read,
          Start start, Frame frame, Obstacle obstacle) {
  auto request = read(json);
  if (!request) return 0;
  auto run = start(*request);
  if (!run) {
    if (run.error().empty()) tl_fuzz::fail((std::string(kind) + ": empty start message").c_str());
    return 0;
  }
  check_numbers(kind, frame(*run));
  int steps = 0;
  auto step = [&](int n) {
    for (int i = 0; i < n && steps < 40; ++i, ++steps) {
      if (!run->step()) return;
      check_numbers(kind, frame(*run));
    }
  };
  for (std::size_t i = 0; i < count; ++i) {
    const Action& x = actions[i];
    switch (x.kind % 4) {
      case 0:
      case 1:
        run->set_pointer({x.a, x.b, x.c, (x.kind & 4) != 0});
        break;
      case 2:
        obstacle(*run, (x.kind >> 2) % 4, pose_of(x));
        break;
      default:
        step(1 + (x.kind >> 2) % 8);
    }
  }
  step(10);
  return 0;
}

int other_kind(std::size_t which, const tl::json::Value& json, const Action* actions, std::size_t count) {
  namespace op = ostrel_physics;
  namespace live = app_lib::live;
  auto no_obstacle = [](auto&, std::size_t, const op::moving::Pose&) {};
  switch (which) {
    case 1:
      return drive(
          "pack", json, actions, count, live::read_pack_request, [](const auto& r) { return op::pack::start(r); },
          [](const op::pack::PackRun& r) { return r.body_entries(); },
          [](op::pack::PackRun& r, std::size_t i, const op::moving::Pose& p) { r.move_obstacle(i, p); });
    case 2:
      return drive(
          "burst", json, actions, count, live::read_burst_request, [](const auto& r) { return op::burst::start(r); },
          [](const op::burst::BurstRun& r) { return r.body_data(); },
          [](op::burst::BurstRun& r, std::size_t i, const op::moving::Pose& p) { r.set_obstacle(i, p); });
    case 3:
      return drive(
          "shatter", json, actions, count, live::read_shatter_request,
          [](const auto& r) { return op::shatter::start(r); },
          [](const op::shatter::ShatterRun& r) { return r.frame_bodies(); },
          [](op::shatter::ShatterRun& r, std::size_t i, const op::moving::Pose& p) { r.set_obstacle_target(i, p); });
    case 4:
      return drive(
          "marble", json, actions, count, live::read_marble_request,
          [](const auto& r) { return op::marble::start(r); },
          [](const op::marble::MarbleRun& r) { return r.frame_positions(); }, no_obstacle);
    case 6: {
      // The melt run: a few frames with obstacle moves, and the outlines of the last one.
      auto request = live::read_melt_request(json);
      if (!request) return 0;
      auto& settings = request->settings;
      if (settings.frames) settings.frames = std::min<std::uint32_t>(*settings.frames, 12);
      // The liquid's work per frame is its neighbour pairs times up to 48 substeps, some 30 times
      // slower under the sanitizers: the fewest particles a density gives (about 2,800), and no
      // further frame once the pairs stepped pass a budget. The checks are the same at any size.
      settings.density = 0.0f;
      constexpr std::uint64_t kMeltWork = 1'000'000;
      auto run = op::melt::start(*request);
      if (!run) {
        if (run.error().empty()) tl_fuzz::fail("melt: empty start message");
        return 0;
      }
      std::uint64_t work = 0;
      for (std::size_t i = 0; i < count && i < 4 && work < kMeltWork; ++i) {
        const Action& x = actions[i];
        if (auto pose = op::moving::checked_pose(pose_of(x))) run->request_obstacle_pose((x.kind >> 2) % 4, *pose);
        if (!run->step()) break;
        if (run->liquid)
          work += std::uint64_t{run->last_substeps} *
                  std::max<std::uint64_t>(run->liquid->neighbour_entries(), run->liquid->positions.size());
      }
      for (const auto& f : run->frames)
        for (const auto& p : f)
          if (!std::isfinite(p[0]) || !std::isfinite(p[1])) tl_fuzz::fail("melt: a frame holds a non-finite number");
      (void)run->frame_outlines(run->frames.size() - 1, op::melt::FramePart::All);
      (void)run->frame_outlines(run->frames.size() - 1, op::melt::FramePart::Melting);
      return 0;
    }
    case 7:
      return drive(
          "jelly", json, actions, count, live::read_jelly_request,
          [](const live::JellyAnyRequest& r) {
            if (const auto* g = std::get_if<op::jelly::GrowRequest>(&r)) return op::jelly::JellyRun::start_grow(*g);
            return op::jelly::JellyRun::start(std::get<op::jelly::JellyRequest>(r));
          },
          [](const op::jelly::JellyRun& r) { return live::Hooks<op::jelly::JellyRun>::positions(r); },
          [](op::jelly::JellyRun& r, std::size_t i, const op::moving::Pose& p) { r.set_obstacle_target(i, p); });
    case 8:
      return drive(
          "particles", json, actions, count, live::read_particle_request,
          [](const auto& r) { return op::particles::ParticleRun::start(r); },
          [](const op::particles::ParticleRun& r) { return live::Hooks<op::particles::ParticleRun>::positions(r); },
          no_obstacle);
    default:
      return drive(
          "rope", json, actions, count, live::read_rope_request, [](const auto& r) { return op::rope::start(r); },
          [](const op::rope::RopeRun& r) { return r.shapes(); }, no_obstacle);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tl_fuzz::Input in(data, size);
  const std::uint8_t head = in.byte();
  std::size_t count = head % 17;
  const std::size_t which = (head / 17) % 9;
  Action actions[16];
  for (std::size_t i = 0; i < count; ++i) actions[i] = {in.byte(), f32(in), f32(in), f32(in)};
  auto json = tl::json::parse(in.rest_text());
  if (!json) return 0;
  if (which != 0) return other_kind(which, *json, actions, count);
  auto request = app_lib::live::read_rigid_request(*json);
  if (!request) return 0;
  // Small limits keep each input quick; the checks are the same at any size.
  rigid::SetupLimits limits;
  limits.max_points = 4000;
  limits.max_vertices = 20000;
  limits.max_ring_tests = 2'000'000;
  auto run = rigid::start(*request, limits);
  if (!run) {
    if (run.error().empty()) tl_fuzz::fail("rigid: empty start message");
    return 0;
  }
  check_frame(*run);
  auto centre = run->body_origins().at(0).center;
  int steps = 0;
  auto step = [&](int n) {
    for (int i = 0; i < n && steps < 90; ++i, ++steps) {
      if (!run->step()) return;
      check_frame(*run);
    }
  };
  for (std::size_t i = 0; i < count; ++i) {
    const Action& x = actions[i];
    switch (x.kind % 4) {
      case 0:  // press, drag or release near the first body (the offset may be anything)
        run->set_pointer({centre[0] + x.a, centre[1] + x.b, (x.kind & 4) != 0});
        break;
      case 1:  // a pointer anywhere
        run->set_pointer({x.a, x.b, (x.kind & 4) != 0});
        break;
      case 2: {  // an obstacle move: index from the kind byte, scales from the third number
        run->set_obstacle_target((x.kind >> 2) % 4, pose_of(x));
        break;
      }
      default:
        step(1 + (x.kind >> 2) % 16);
    }
  }
  step(20);
  return 0;
}
