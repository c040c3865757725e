#include "physics/sph.hpp"

#include <sched.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <tbb/info.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "common/env.hpp"
#include "common/panic.hpp"

namespace ostrel_physics::sph {

namespace {
thread_local Pool* current_pool = nullptr;
}

std::expected<std::unique_ptr<Pool>, std::string> Pool::create(std::size_t threads, std::string prefix) {
  std::unique_ptr<Pool> pool(new Pool());
  pool->threads_ = threads == 0 ? 1 : threads;
  try {
    // The arena sets up one slot per thread at once, and a size near 2^31 brings it down; workers
    // come from the process-wide TBB market, held to the machine's count, so a size beyond
    // kMaxArenaThreads starts no more threads than that one would.
    const int arena = static_cast<int>(std::min<std::size_t>(pool->threads_, kMaxArenaThreads));
    pool->arena_ = std::make_unique<tbb::task_arena>(arena, 1);
    pool->arena_->initialize();
  } catch (const std::exception& e) {
    return std::unexpected(prefix + ": " + e.what());
  }
  return pool;
}

Pool::~Pool() = default;

bool Pool::owns_current_thread() const { return current_pool == this; }

namespace {

// Marks the calling thread as inside `pool` for the scope, so that nested ranges find it.
struct Inside {
  Pool* saved;
  explicit Inside(Pool* pool) : saved(current_pool) { current_pool = pool; }
  ~Inside() { current_pool = saved; }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
};

}  // namespace

void Pool::run(const std::function<void()>& job) {
  if (owns_current_thread()) return job();
  arena_->execute([&] {
    Inside inside(this);
    job();
  });
}

void Pool::for_each(std::size_t n, const std::function<void(std::size_t)>& body) {
  if (n == 0) return;
  if (!owns_current_thread() || threads_ < 2 || n < 2) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
    Inside inside(this);
    for (std::size_t i = r.begin(); i != r.end(); ++i) body(i);
  });
}

void parallel_for(std::size_t n, const std::function<void(std::size_t)>& body) {
  if (current_pool) return current_pool->for_each(n, body);
  for (std::size_t i = 0; i < n; ++i) body(i);
}

std::size_t liquid_thread_count(std::optional<std::string_view> value, std::size_t fallback) {
  if (!value) return fallback;
  std::string_view v = *value;
  if (v.empty() || v == "+" || v == "-") return fallback;
  if (v.front() == '+') v.remove_prefix(1);
  std::size_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return fallback;
    const std::size_t d = static_cast<std::size_t>(c - '0');
    if (n > (SIZE_MAX - d) / 10) return fallback;
    n = n * 10 + d;
  }
  return n;
}

std::size_t pool_default_threads() {
  const int n = tbb::info::default_concurrency();
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

Pool& pool_or_stop(std::expected<std::unique_ptr<Pool>, std::string> made) {
  if (!made) tl::panic("the liquid's threads: " + made.error());
  return *made->release();
}

std::size_t default_liquid_threads() {
  std::size_t n = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<std::size_t>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  if (n == 0) n = 4;
  return std::min<std::size_t>(n, 8);
}

Pool& liquid_pool() {
  // Kept for the life of the process and never torn down: detached workers may use it until exit.
  static Pool* pool = [] {
    const auto v = tl::env::get("OSTREL_LIQUID_THREADS");
    std::size_t n =
        liquid_thread_count(v ? std::optional<std::string_view>(*v) : std::nullopt, default_liquid_threads());
    if (n == 0) n = pool_default_threads();
    return &pool_or_stop(Pool::create(n, "ostrel-liquid-"));
  }();
  return *pool;
}

std::expected<void, std::string> run_on_liquid_pool(const std::function<void()>& job) {
  liquid_pool().run(job);
  return {};
}

}  // namespace ostrel_physics::sph
