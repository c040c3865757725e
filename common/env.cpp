/*
 * Looks up environment variables by name, with overrides ahead of the real environment. get keeps
 * its first answer for the life of the process, while read_now asks again and leaves that cache
 * alone. Lookups and scoped overrides share one mutex.
 */
#include "common/env.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

namespace tl::env {
namespace {

struct Cache {
  std::mutex mutex;
  // An empty optional records a variable found unset, so a later setenv goes unseen by get.
  std::map<std::string, std::optional<std::string>, std::less<>> values;
  // What tests put in place of the environment, ahead of the values read.
  std::map<std::string, std::optional<std::string>, std::less<>> overrides;
};

// Never destroyed: detached workers may still read a switch while the process exits.
Cache& cache() {
  static Cache* c = new Cache();
  return *c;
}

}  // namespace

std::optional<std::string> get(std::string_view name) {
  auto& c = cache();
  std::lock_guard l(c.mutex);
  if (auto it = c.overrides.find(name); it != c.overrides.end()) return it->second;
  if (auto it = c.values.find(name); it != c.values.end()) return it->second;
  std::string key(name);
  std::optional<std::string> value;
  if (const char* v = std::getenv(key.c_str())) value = std::string(v);
  c.values.emplace(std::move(key), value);
  return value;
}

std::optional<std::string> read_now(std::string_view name) {
  auto& c = cache();
  std::lock_guard l(c.mutex);
  if (auto it = c.overrides.find(name); it != c.overrides.end()) return it->second;
  if (const char* v = std::getenv(std::string(name).c_str())) return std::string(v);
  return std::nullopt;
}

bool flag(std::string_view name) {
  auto v = get(name);
  if (!v) return false;
  // Case matters: "off" gives false, but "OFF" gives true.
  return !(v->empty() || *v == "0" || *v == "false" || *v == "off" || *v == "no");
}

ScopedOverride::ScopedOverride(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  auto& c = cache();
  std::lock_guard l(c.mutex);
  if (auto it = c.overrides.find(name_); it != c.overrides.end()) {
    // Kept apart from previous_, which is itself empty when the outer override makes the variable
    // look unset.
    had_previous_ = true;
    previous_ = it->second;
    it->second = std::move(value);
  } else {
    c.overrides.emplace(name_, std::move(value));
  }
}

// Overrides of one name must end in reverse order of creation, or a stale value is put back.
ScopedOverride::~ScopedOverride() {
  auto& c = cache();
  std::lock_guard l(c.mutex);
  if (had_previous_)
    c.overrides[name_] = previous_;
  else
    c.overrides.erase(name_);
}

}  // namespace tl::env
