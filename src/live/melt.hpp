#pragma once
// The melt run's commands: the request reader, the start that registers the run and starts its worker,
// the worker that computes frames ahead and streams them, and the read of one frame at full detail.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "common/json.hpp"
#include "physics/melt.hpp"
#include "src/live/physics_state.hpp"
#include "src/live/worker.hpp"

namespace app_lib::live {

inline constexpr const char* kMeltEnded = "시뮬레이션이 끝났습니다. 다시 실행해 주세요.";
inline constexpr const char* kTakeFailed = "이 프레임을 가져오지 못했습니다.";

std::expected<ostrel_physics::melt::MeltRequest, std::string> read_melt_request(const tl::json::Value& v);

// The worker's waits: the hold after an obstacle move and the slices of the hold and rest states.
struct MeltTiming {
  std::chrono::nanoseconds hold{500'000'000};
  std::chrono::nanoseconds slice{250'000'000};
};

// Stops every melt run, then builds the new one (on the calling thread) and starts its worker. The
// answer is the new run's id.
std::expected<tl::json::Value, std::string> start_melt(physics::PhysicsState& state,
                                                       ostrel_physics::melt::MeltRequest request, EventSink sink,
                                                       MeltTiming timing = {});
// Frame `frame` (or the last stored one) of a registered run at full detail.
std::expected<tl::json::Value, std::string> take_melt(physics::PhysicsState& state, std::uint32_t run,
                                                      std::uint64_t frame);
void stop_all_melt(physics::PhysicsState& state);

tl::json::Value outline_json(const ostrel_physics::melt::MeltOutline& o);

}  // namespace app_lib::live
