// The rigid run over any request: reading it, setting it up and stepping it with pointer presses and
// drags and obstacle moves in between. Debian's Box2D keeps its assertions, so any request that
// reaches one aborts here; frames must also stay finite.
//
// Input: one byte of action count (at most 16), that many actions of 13 bytes (a kind byte and three
// f32 from their bits), then the request's JSON text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "common/json.hpp"
#include "fuzz/input.hpp"
#include "physics/rigid.hpp"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tl_fuzz::Input in(data, size);
  std::size_t count = in.byte() % 17;
  Action actions[16];
  for (std::size_t i = 0; i < count; ++i) actions[i] = {in.byte(), f32(in), f32(in), f32(in)};
  auto json = tl::json::parse(in.rest_text());
  if (!json) return 0;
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
        float s = std::isfinite(x.c) ? std::fmod(x.c, 4.0f) : x.c;
        run->set_obstacle_target((x.kind >> 2) % 4, {x.a, x.b, x.c, s, (x.kind & 64) ? s : 1.0f});
        break;
      }
      default:
        step(1 + (x.kind >> 2) % 16);
    }
  }
  step(20);
  return 0;
}
