#pragma once
// A mutex that remembers a holder that failed: a guard released while an exception unwinds marks the
// mutex poisoned. Each user decides what a poisoned lock means: stop the program (lock_or_panic) or take
// the lock over and go on (lock).
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "common/panic.hpp"

namespace tl {

template <class T>
class Mutex {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)), poisoned_(o.poisoned_), unwinding_(o.unwinding_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() { release(); }

    T& operator*() const { return m_->value_; }
    T* operator->() const { return &m_->value_; }
    // True when an earlier holder failed while holding the lock.
    bool was_poisoned() const { return poisoned_; }
    void release() {
      if (!m_) return;
      if (std::uncaught_exceptions() > unwinding_) m_->poisoned_ = true;
      m_->mutex_.unlock();
      m_ = nullptr;
    }

   private:
    friend class Mutex;
    explicit Guard(Mutex* m) : m_(m), unwinding_(std::uncaught_exceptions()) {
      m_->mutex_.lock();
      poisoned_ = m_->poisoned_;
    }
    Mutex* m_;
    bool poisoned_ = false;
    int unwinding_;
  };

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Takes the lock whether or not it is poisoned; the poison mark stays (was_poisoned tells).
  Guard lock() { return Guard(this); }

  // Takes the lock; a poisoned lock ends the program with `what` named in the message.
  Guard lock_or_panic(std::string_view what) {
    Guard g(this);
    if (g.was_poisoned()) {
      g.release();
      panic(std::string(what) + ": lock poisoned by a failed holder");
    }
    return g;
  }

  bool is_poisoned() const {
    std::lock_guard<std::mutex> l(mutex_);
    return poisoned_;
  }
  void clear_poison() {
    std::lock_guard<std::mutex> l(mutex_);
    poisoned_ = false;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace tl
