#pragma once
// The particles run commands' bodies: the ParticleRequest reader, the worker hooks and the start.
#include <expected>
#include <string>

#include "common/json.hpp"
#include "physics/particles.hpp"
#include "src/live/worker.hpp"

namespace app_lib::live {

template <>
struct Hooks<ostrel_physics::particles::ParticleRun> {
  using Run = ostrel_physics::particles::ParticleRun;
  static void apply_pointer(Run& r, const ostrel_physics::Pointer& p) { r.set_pointer(p); }
  static void apply_move(Run&, const ObstacleMove&) {}  // particle obstacles never move
  static bool step(Run& r) { return r.step(); }
  static std::uint32_t frame(const Run& r) { return r.frame_number(); }
  static NumberLists positions(const Run& r);
  static bool at_rest(const Run&) { return false; }
  static std::optional<NumberLists> obstacles(const Run&) { return std::nullopt; }
};

std::expected<ostrel_physics::particles::ParticleRequest, std::string> read_particle_request(const tl::json::Value& v);

// Builds and registers the run (earlier particle runs stopped) and answers {run, total, count}.
std::expected<tl::json::Value, std::string> start_particles(Runs<ostrel_physics::particles::ParticleRun>& runs,
                                                            ostrel_physics::particles::ParticleRequest request,
                                                            EventSink sink, WorkerTiming timing = {});

}  // namespace app_lib::live
