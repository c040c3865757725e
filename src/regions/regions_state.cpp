#include "src/regions/state.hpp"

namespace app_lib::regions {

const char* stage_name(std::uint8_t code) {
  switch (code) {
    case 1: return "gpu";
    case 2: return "labels";
    case 3: return "enlarge";
    default: return "idle";
  }
}

tl::json::Value RegionsState::progress_report() const {
  auto code = progress->stage.load();
  auto done = progress->done.load();
  auto total = progress->total.load();
  return tl::json::Value::object({{"stage", stage_name(code)}, {"done", done}, {"total", total}});
}

}  // namespace app_lib::regions
