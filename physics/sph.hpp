#pragma once
// The liquid's own data-parallel pool: a fixed set of named threads that run index-range jobs. Every job
// writes only its own slots, so what a pass computes does not depend on how many threads share it.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/threads.hpp"

namespace ostrel_physics::sph {

class Pool {
 public:
  // Starts `threads` threads named `prefix` + index; fails with the system's text when one cannot start
  // (the ones already started are stopped again).
  static std::expected<std::unique_ptr<Pool>, std::string> create(std::size_t threads, std::string prefix);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  std::size_t size() const { return threads_.size(); }
  // Runs `job` on one of the pool's threads and waits for it; directly when the caller is one of them.
  // An exception of the job reaches the caller.
  void run(const std::function<void()>& job);
  // Calls body(i) for every i below n, spread over the pool's threads when the caller is one of them,
  // on the caller alone otherwise. Returns when every call has ended.
  void for_each(std::size_t n, const std::function<void(std::size_t)>& body);
  bool owns_current_thread() const;

 private:
  Pool() = default;
  void loop(std::size_t index);
  bool take_job();
  bool help(std::size_t self);
  void publish();
  // One open range job. Its indices are cut into one run per pool thread; each thread takes its own
  // run first (so a thread keeps touching the same particles pass after pass) and then helps with the
  // others'. `state` holds kOpen while others may join, and the number of threads inside; `busy` is
  // set while an owner holds the slot.
  struct alignas(64) Run {
    std::atomic<std::size_t> next{0};
    std::size_t end = 0;
  };
  struct Slot {
    static constexpr std::uint32_t kOpen = 1u << 31;
    alignas(64) std::atomic<bool> busy{false};
    std::atomic<std::uint32_t> state{0};
    std::atomic<std::size_t> left{0};  // runs not yet used up, a hint for idle threads
    const std::function<void(std::size_t)>* body = nullptr;
    std::unique_ptr<Run[]> runs;
    std::size_t run_count = 0;
    std::atomic<bool> failed{false};
    std::mutex error_m;
    std::exception_ptr error;
    void work(std::size_t self);
  };
  std::mutex m_;
  std::vector<std::function<void()>> queue_;
  std::atomic<std::size_t> queued_{0};  // queue_.size(), readable without the lock
  // Bumped whenever there is something new to do (a job, an open range, the end); idle threads
  // watch it, spinning a little before they sleep on it.
  alignas(64) std::atomic<std::uint32_t> epoch_{0};
  std::atomic<std::uint32_t> sleepers_{0};
  std::atomic<bool> stopping_{false};
  std::unique_ptr<Slot[]> slots_;
  std::size_t slot_count_ = 0;
  std::vector<tl::Thread> threads_;
};

// Calls body(i) for every i below n on the pool the calling thread belongs to (on the caller alone
// outside any pool).
void parallel_for(std::size_t n, const std::function<void(std::size_t)>& body);

// The size asked for by `OSTREL_LIQUID_THREADS` (its text, or nothing when unset) over the default.
// An empty value, a lone sign, another character or an overflow keeps the default; 0 means the
// default; a number above `kMaxLiquidThreads` is held to it.
inline constexpr std::size_t kMaxLiquidThreads = 64;
std::size_t liquid_thread_count(std::optional<std::string_view> value, std::size_t fallback);
// Threads available to the process (4 when unknown), at most 8.
std::size_t default_liquid_threads();

// The liquid's pool, started on first use and kept for the life of the process. A pool that cannot
// start answers its error (and the next call tries again) instead of ending the process.
std::expected<Pool*, std::string> liquid_pool();

// Runs `job` inside the liquid pool (directly when the caller already belongs to it).
std::expected<void, std::string> run_on_liquid_pool(const std::function<void()>& job);

}  // namespace ostrel_physics::sph
