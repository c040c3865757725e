#pragma once
// The liquid's data-parallel pool: a oneTBB task arena of a fixed size that runs index-range jobs. Every
// job writes only its own slots, so what a pass computes does not depend on how many threads share it.
// (It was a pool of its own; on the liquid benchmark the arena gives the same state at 1, 2, 4 and 8
// threads with the same wall and CPU time, within the noise of a shared machine.)
#include <tbb/task_arena.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel_physics::sph {

// A fixed-size oneTBB arena; made only through `create`, never copied.
class Pool {
 public:
  // An arena of `threads` (at least 1). `prefix` names the pool in errors; the threads are oneTBB's.
  static std::expected<std::unique_ptr<Pool>, std::string> create(std::size_t threads, std::string prefix);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  std::size_t size() const { return threads_; }
  // Runs `job` inside the arena and waits for it; directly when the caller is already inside.
  // An exception of the job reaches the caller.
  void run(const std::function<void()>& job);
  // Calls body(i) for every i below n, spread over the arena when the caller is inside it, on the
  // caller alone otherwise. Returns when every call has ended.
  void for_each(std::size_t n, const std::function<void(std::size_t)>& body);
  // Whether the calling thread is one of the arena's.
  bool owns_current_thread() const;

 private:
  Pool() = default;
  std::size_t threads_ = 1;
  std::unique_ptr<tbb::task_arena> arena_;
};

// Calls body(i) for every i below n on the pool the calling thread belongs to (on the caller alone
// outside any pool).
void parallel_for(std::size_t n, const std::function<void(std::size_t)>& body);

// The largest arena a pool is built with, whatever size it is asked for.
inline constexpr std::size_t kMaxArenaThreads = 1024;

// The size asked for by `OSTREL_LIQUID_THREADS` (its text, or nothing when unset) over the default.
// An empty value, a lone sign, another character or an overflow keeps the default; 0 is answered as
// 0, which leaves the size to the pool's own default. Not capped.
std::size_t liquid_thread_count(std::optional<std::string_view> value, std::size_t fallback);
// Threads available to the process (4 when unknown), at most 8.
std::size_t default_liquid_threads();
// The data-parallel library's own default size (what a size of 0 asks for).
std::size_t pool_default_threads();
// The built pool, released for the life of the process; a pool that could not be built ends the
// process with "the liquid's threads" and the build error.
Pool& pool_or_stop(std::expected<std::unique_ptr<Pool>, std::string> made);

// The liquid's pool, started on first use and kept for the life of the process.
Pool& liquid_pool();

// Runs `job` inside the liquid pool (directly when the caller already belongs to it).
// Never returns an error as it stands; an exception of the job reaches the caller.
std::expected<void, std::string> run_on_liquid_pool(const std::function<void()>& job);

}  // namespace ostrel_physics::sph
