/*
 * Recognises a URL of a configured scheme on a command line and keeps it for later readers. The
 * plug-in's init takes the start-up URL before it manages the state and emits no event for it, so
 * get_current is the way to read it. A later command line goes through handle_cli_arguments, which
 * replaces the URL and emits kEvent. mutex_ guards current_ and registered_; schemes_ does not
 * change after construction.
 */
#include "shell/deep_link.hpp"

#include <algorithm>
#include <cctype>

namespace tl::shell {

std::optional<std::string> url_scheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // The first character must be a letter; digits, '+', '-' and '.' count only after it, so
    // "a1:x" gives "a1" and "1a:x" gives nothing.
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

std::vector<std::string> deep_link_schemes(const App& app) {
  std::vector<std::string> schemes;
  // A missing level, or a list of another kind, yields no schemes; entries that are not strings
  // are passed over.
  if (const auto* dl = app.context().config.plugins.find("deep-link"))
    if (const auto* desktop = dl->find("desktop"))
      if (const auto* list = desktop->find("schemes"); list && list->as_array())
        for (const auto& s : *list->as_array())
          if (const auto* t = s.as_string()) schemes.push_back(*t);
  return schemes;
}

bool is_deep_link_start(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  if (args.size() != 2) return false;
  auto scheme = url_scheme(args[1]);
  // url_scheme gives lower case and the comparison is exact, so configured schemes have to be in
  // lower case to match.
  return scheme && std::find(schemes.begin(), schemes.end(), *scheme) != schemes.end();
}

DeepLink::DeepLink(std::weak_ptr<App> app, std::vector<std::string> schemes)
    : app_(std::move(app)), schemes_(std::move(schemes)) {}

std::expected<void, std::string> DeepLink::register_all() {
  std::lock_guard l(mutex_);
  registered_ = schemes_;
  return {};
}

bool DeepLink::is_registered(const std::string& scheme) const {
  std::lock_guard l(mutex_);
  for (const auto& s : registered_)
    if (s == scheme) return true;
  return false;
}

std::expected<std::vector<std::string>, std::string> DeepLink::get_current() const {
  std::lock_guard l(mutex_);
  return current_;
}

std::optional<std::string> DeepLink::matching_url(const std::vector<std::string>& args) const {
  if (!is_deep_link_start(args, schemes_)) return std::nullopt;
  return args[1];
}

void DeepLink::take_startup_url(const std::vector<std::string>& args) {
  if (args.size() < 2) return;
  auto scheme = url_scheme(args[1]);
  if (!scheme) return;
  for (const auto& s : schemes_) {
    if (s == *scheme) {
      std::lock_guard l(mutex_);
      current_ = {args[1]};
      return;
    }
  }
}

void DeepLink::handle_cli_arguments(const std::vector<std::string>& args) {
  auto url = matching_url(args);
  if (!url) return;
  {
    std::lock_guard l(mutex_);
    current_ = {*url};
  }
  // Emitted after the lock is released, so a listener can call get_current without blocking on
  // mutex_. Once the App is gone the URL is still kept, but no event goes out.
  if (auto app = app_.lock()) app->events().emit(kEvent, json::Value::array({*url}));
}

Plugin deep_link_plugin() {
  Plugin p;
  p.name = "deep-link";
  p.init = [](App& app) -> std::expected<void, std::string> {
    auto schemes = deep_link_schemes(app);
    auto state = std::make_shared<DeepLink>(app.handle(), schemes);
    state->take_startup_url(process_args());
    if (!app.states().try_manage_shared(std::move(state)))
      return std::unexpected(std::string("deep-link state registered twice"));
    return {};
  };
  return p;
}

}  // namespace tl::shell
