#pragma once
// Deep links of the program's URL schemes: the URLs the process was started with, the hand-over of a
// second launch's command line, and the event "deep-link://new-url".
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace tl::shell {

// The scheme of a URL text ("com.dunmere.ostrel" of "com.dunmere.ostrel://auth?x"), lower-cased, when the
// text starts with a valid scheme followed by ':'.
std::optional<std::string> url_scheme(std::string_view text);

// The schemes of the configuration ("deep-link" → desktop.schemes).
std::vector<std::string> deep_link_schemes(const App& app);
// Exactly [program, url] with one of `schemes`: a start by the system's URL handler.
bool is_deep_link_start(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

class DeepLink {
 public:
  DeepLink(std::weak_ptr<App> app, std::vector<std::string> schemes);

  // Makes the schemes known to the system. Here the registration is kept with the process; the desktop
  // entry export belongs to the file association.
  std::expected<void, std::string> register_all();
  bool is_registered(const std::string& scheme) const;
  std::expected<std::vector<std::string>, std::string> get_current() const;

  // At start: the first argument after the program becomes the current URL when its scheme is one of
  // ours (later arguments are documents and are left to the launch files).
  void take_startup_url(const std::vector<std::string>& args);

  // Acts only for exactly [program, url] with a registered scheme: the URL becomes current and
  // "deep-link://new-url" is emitted with [url].
  void handle_cli_arguments(const std::vector<std::string>& args);

  const std::vector<std::string>& schemes() const { return schemes_; }
  static constexpr const char* kEvent = "deep-link://new-url";

 private:
  std::optional<std::string> matching_url(const std::vector<std::string>& args) const;
  std::weak_ptr<App> app_;
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::vector<std::string> current_;
  std::vector<std::string> registered_;
};

// The plug-in: reads the schemes from the configuration ("deep-link" → desktop.schemes), takes the
// start-up URL from the process's own command line and manages the DeepLink state.
Plugin deep_link_plugin();

}  // namespace tl::shell
