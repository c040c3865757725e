#pragma once
// Named threads with a chosen stack size. A body that throws ends its thread with a failed result
// instead of terminating the process; join() reports it.
#include <time.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tl {

class Thread {
 public:
  Thread() = default;
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  ~Thread();  // detaches a thread that was neither joined nor detached

  // Starts `body` on a new thread named `name` (at most 15 bytes are shown by the system) with a stack
  // of `stack_bytes` (0 = the system default). Fails with the system's error text.
  static std::expected<Thread, std::string> spawn(std::string name, std::size_t stack_bytes,
                                                  std::function<void()> body);

  // Waits for the thread. Answers the failure text when the body threw.
  std::expected<void, std::string> join();
  void detach();
  bool joinable() const { return state_ != nullptr; }

 struct State;  // shared with the thread's entry routine

 private:
  std::shared_ptr<State> state_;
};

// Names the calling thread.
void set_current_thread_name(const std::string& name);
std::string current_thread_name();

// The processor time a thread has run, by its clock (CLOCK_THREAD_CPUTIME_ID for the calling one, or
// what pthread_getcpuclockid gives for another); zero when the clock can't be read.
std::chrono::nanoseconds thread_time(clockid_t clock = CLOCK_THREAD_CPUTIME_ID);

}  // namespace tl
