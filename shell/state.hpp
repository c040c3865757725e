#pragma once
// The registry of managed states: exactly one process-wide object per type, registered at start-up and
// reachable from every thread afterwards. Objects never move and are never replaced.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/panic.hpp"

namespace tl::shell {

// Full C++ name of a type, as registry messages quote it ("app_lib::auth::AuthState").
std::string type_name(const std::type_info& info);
template <class T>
std::string type_name() {
  return type_name(typeid(T));
}

class StateRegistry {
 public:
  // Registers an object built in place from `args` (states hold locks, so they never move); a type
  // already present is refused (false) and nothing changes.
  template <class T, class... Args>
  bool try_manage(Args&&... args) {
    return try_manage_shared<T>(std::make_shared<T>(std::forward<Args>(args)...));
  }
  template <class T>
  bool try_manage_shared(std::shared_ptr<T> object) {
    std::lock_guard l(mutex_);
    auto key = std::type_index(typeid(T));
    if (states_.contains(key)) return false;
    states_.emplace(key, std::move(object));
    order_.push_back(type_name<T>());
    return true;
  }

  // As try_manage; a second registration of a type is a panic (the process ends with 101).
  template <class T, class... Args>
  void manage(Args&&... args) {
    if (!try_manage<T>(std::forward<Args>(args)...))
      panic("state for type '" + type_name<T>() + "' is already being managed");
  }

  // Tolerant look-up.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard l(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Strict look-up: a type never registered is fatal.
  template <class T>
  std::shared_ptr<T> get() const {
    auto s = try_get<T>();
    if (!s) panic("state not managed for type '" + type_name<T>() + "'");
    return s;
  }

  // Full type names in registration order.
  std::vector<std::string> registration_order() const {
    std::lock_guard l(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::string> order_;
};

}  // namespace tl::shell
