#pragma once
// The back end a plug-in state works through (the real programs, or a scripted or recording one that
// a test puts in), replaceable while calls are running: each call takes its own reference.
#include <memory>
#include <mutex>
#include <utility>

namespace tl::shell {

template <class B>
class BackendSlot {
 public:
  explicit BackendSlot(std::shared_ptr<B> b) : backend_(std::move(b)) {}
  void set(std::shared_ptr<B> b) {
    std::lock_guard l(mutex_);
    backend_ = std::move(b);
  }
  std::shared_ptr<B> get() const {
    std::lock_guard l(mutex_);
    return backend_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<B> backend_;
};

}  // namespace tl::shell
