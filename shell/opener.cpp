#include "shell/opener.hpp"

#include "shell/spawn.hpp"

namespace tl::shell {

std::expected<void, std::string> SpawnOpener::open(const std::string& program, const std::string& target) {
  return spawn_detached(program.empty() ? "xdg-open" : program, {target});
}

std::expected<void, std::string> RecordingOpener::open(const std::string& program, const std::string& target) {
  std::lock_guard l(mutex_);
  if (!failure_.empty()) return std::unexpected(failure_);
  entries_.push_back({program.empty() ? "xdg-open" : program, target});
  return {};
}

std::vector<RecordingOpener::Entry> RecordingOpener::entries() const {
  std::lock_guard l(mutex_);
  return entries_;
}

void RecordingOpener::fail_with(std::string text) {
  std::lock_guard l(mutex_);
  failure_ = std::move(text);
}

std::expected<void, std::string> Opener::open_url(const std::string& url) { return backend()->open("", url); }
std::expected<void, std::string> Opener::open_path(const std::string& path) { return backend()->open("", path); }
std::expected<void, std::string> Opener::reveal_folder(const std::string& folder) {
  return backend()->open("", folder);
}

Plugin opener_plugin() {
  return Plugin{"opener", [](App& app) -> std::expected<void, std::string> {
                  app.states().try_manage<Opener>();
                  return {};
                }};
}

}  // namespace tl::shell
