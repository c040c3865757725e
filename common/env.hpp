#pragma once
// Environment switches, read once per name and cached for the life of the process. Tests inject values
// with ScopedOverride instead of changing the real environment.
#include <optional>
#include <string>
#include <string_view>

namespace tl::env {

// The variable's value, or nothing when unset. The first read of a name is cached.
std::optional<std::string> get(std::string_view name);

// The variable's value now, or nothing when unset: read afresh on every call and not cached, for
// the few switches that are read each time they are used. Overrides of tests apply as for get.
std::optional<std::string> read_now(std::string_view name);

// True when the variable is set to something other than "", "0", "false", "off" or "no".
bool flag(std::string_view name);

// Replaces what get(name) answers until destroyed (nothing = unset). For tests.
class ScopedOverride {
 public:
  ScopedOverride(std::string name, std::optional<std::string> value);
  ~ScopedOverride();
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  std::string name_;
  bool had_previous_ = false;
  std::optional<std::string> previous_;
};

}  // namespace tl::env
