#pragma once
// The update state (least form): a slot for an update found by the check, and an install flag.
#include <atomic>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/locks.hpp"

namespace app_lib::updates {

struct FoundUpdate {
  std::string version;
};

class UpdateState {
 public:
  tl::Mutex<std::optional<FoundUpdate>> found;
  std::atomic<bool> installing{false};
};

// Whether the compiled-in updater settings allow updates at all (signed, https only, no downgrades).
bool updater_configured(const tl::json::Value* updater);

}  // namespace app_lib::updates
