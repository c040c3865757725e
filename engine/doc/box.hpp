/*
 * Wraps one heap-allocated value behind pointer-like access; const on the Box reaches through to
 * the value.
 */
#pragma once
// A separately owned value that copies deeply and compares by content.
#include <memory>
#include <utility>

namespace tindrel_doc {

template <class T>
class Box {
 public:
  Box() : p_(std::make_unique<T>()) {}
  Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  // Moving leaves the source without a value, so it must be assigned again before anyone
  // dereferences, copies or compares it.
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }
  friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace tindrel_doc
