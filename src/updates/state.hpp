#pragma once
// The update commands' shared state: the release the last check found, and the mark that lets one
// check or install run at a time.
#include <atomic>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/locks.hpp"
#include "src/updates/install.hpp"
#include "src/updates/updater.hpp"

namespace tl::shell {
class App;
}

namespace app_lib::updates {

class UpdateState {
 public:
  tl::Mutex<std::optional<AvailableUpdate>> found;
  std::atomic<bool> busy{false};
  InstallPlatform platform = this_platform();
};

// Whether the updater settings allow updates at all (signed, https only, no downgrades).
bool updater_configured(const tl::json::Value* updater);
// https, a host, no user name, no password, no fragment.
bool is_safe_update_url(std::string_view text);

// The two commands; a reply, or one text for the user.
std::expected<tl::json::Value, std::string> check_update(tl::shell::App& app);
// A text only on failure: after the install the program starts again and nothing answers (none,
// when a restart that returns stands in for it).
std::optional<std::string> install_update(tl::shell::App& app, const std::string& version);

}  // namespace app_lib::updates
