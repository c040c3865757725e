#pragma once
// A managed state that is one lock over its value. A holder that failed leaves the value in doubt, so
// taking the lock after that stops the program, naming the state.
#include "common/locks.hpp"

namespace app_lib {

template <class T>
class LockedState {
 public:
  explicit LockedState(const char* what) : what_(what) {}
  typename tl::Mutex<T>::Guard lock() { return value_.lock_or_panic(what_); }

 private:
  const char* what_;
  tl::Mutex<T> value_;
};

}  // namespace app_lib
