#include "physics/sph.hpp"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include "common/env.hpp"

namespace ostrel_physics::sph {

namespace {
thread_local Pool* current_pool = nullptr;
thread_local std::size_t current_index = 0;
}

void Pool::Slot::work(std::size_t self) {
  for (std::size_t k = 0; k < run_count; ++k) {
    Run& r = runs[(self + k) % run_count];
    const std::size_t end = r.end;
    if (r.next.load(std::memory_order_relaxed) >= end) continue;
    std::size_t i;
    while ((i = r.next.fetch_add(1, std::memory_order_relaxed)) < end) {
      if (failed.load(std::memory_order_relaxed)) continue;  // after an error the rest only drain
      try {
        (*body)(i);
      } catch (...) {
        std::lock_guard l(error_m);
        if (!error) error = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
    if (i == end) left.fetch_sub(1, std::memory_order_relaxed);  // only the first to run past the end
  }
}

std::expected<std::unique_ptr<Pool>, std::string> Pool::create(std::size_t threads, std::string prefix) {
  std::unique_ptr<Pool> pool(new Pool());
  if (threads == 0) threads = 1;
  // Only the pool's own threads open ranges, so one slot each is always enough.
  pool->slot_count_ = threads;
  pool->slots_ = std::make_unique<Slot[]>(threads);
  for (std::size_t k = 0; k < threads; ++k) {
    pool->slots_[k].runs = std::make_unique<Run[]>(threads);
    pool->slots_[k].run_count = threads;
  }
  for (std::size_t i = 0; i < threads; ++i) {
    Pool* self = pool.get();
    auto t = tl::Thread::spawn(prefix + std::to_string(i), 0, [self, i] { self->loop(i); });
    if (!t) return std::unexpected(t.error());  // the destructor stops the started ones
    pool->threads_.push_back(std::move(*t));
  }
  return pool;
}

Pool::~Pool() {
  stopping_.store(true);
  publish();
  epoch_.notify_all();
  for (auto& t : threads_) (void)t.join();
}

bool Pool::owns_current_thread() const { return current_pool == this; }

void Pool::publish() {
  // Sequentially consistent with the sleepers' count: either a thread going to sleep sees the new
  // epoch, or this side sees it sleeping and wakes it.
  epoch_.fetch_add(1);
  if (sleepers_.load() != 0) epoch_.notify_all();
}

bool Pool::take_job() {
  if (queued_.load(std::memory_order_acquire) == 0) return false;
  std::unique_lock l(m_);
  if (queue_.empty()) return false;
  auto task = std::move(queue_.front());
  queue_.erase(queue_.begin());
  queued_.store(queue_.size(), std::memory_order_release);
  l.unlock();
  task();
  return true;
}

bool Pool::help(std::size_t self) {
  for (std::size_t k = 0; k < slot_count_; ++k) {
    Slot& s = slots_[k];
    std::uint32_t st = s.state.load(std::memory_order_acquire);
    if (!(st & Slot::kOpen) || s.left.load(std::memory_order_relaxed) == 0) continue;
    // Joining fails once the owner has closed the range; a range opened again in the slot meanwhile is
    // a fine one to join.
    if (!s.state.compare_exchange_strong(st, st + 1, std::memory_order_acq_rel)) continue;
    s.work(self);
    if (s.state.fetch_sub(1, std::memory_order_acq_rel) == 1) s.state.notify_all();
    return true;
  }
  return false;
}

void Pool::loop(std::size_t index) {
  current_pool = this;
  current_index = index;
  using clock = std::chrono::steady_clock;
  for (;;) {
    const std::uint32_t seen = epoch_.load();
    if (take_job() || help(index)) continue;
    if (stopping_.load()) return;
    // A pass is usually followed at once by the next one: watch for it a little while before sleeping,
    // so that the helpers join it without a wake-up's delay. Briefly with pause, then giving the core
    // up between looks (on a busy machine it may be the core of a thread with work); not longer than
    // 50 µs either way.
    const auto until = clock::now() + std::chrono::microseconds(50);
    bool changed = false;
    for (unsigned spin = 1;; ++spin) {
      if (epoch_.load(std::memory_order_relaxed) != seen) {
        changed = true;
        break;
      }
      if (spin > 256) {
        std::this_thread::yield();
      } else {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
      if ((spin > 256 || spin % 64 == 0) && clock::now() >= until) break;
    }
    if (changed) continue;
    sleepers_.fetch_add(1);
    epoch_.wait(seen);
    sleepers_.fetch_sub(1);
  }
}

void Pool::run(const std::function<void()>& job) {
  if (owns_current_thread()) return job();
  std::mutex done_m;
  std::condition_variable done;
  bool finished = false;
  std::exception_ptr error;
  {
    std::lock_guard l(m_);
    queue_.push_back([&] {
      try {
        job();
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard d(done_m);
      finished = true;
      done.notify_all();
    });
    queued_.store(queue_.size(), std::memory_order_release);
  }
  publish();
  std::unique_lock d(done_m);
  done.wait(d, [&] { return finished; });
  if (error) std::rethrow_exception(error);
}

void Pool::for_each(std::size_t n, const std::function<void(std::size_t)>& body) {
  if (n == 0) return;
  Slot* s = nullptr;
  if (owns_current_thread() && threads_.size() >= 2 && n >= 2)
    for (std::size_t k = 0; k < slot_count_ && !s; ++k)
      if (!slots_[k].busy.exchange(true, std::memory_order_acquire)) s = &slots_[k];
  if (!s) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }
  std::size_t used = 0;
  for (std::size_t r = 0; r < s->run_count; ++r) {
    const std::size_t first = n * r / s->run_count;
    s->runs[r].next.store(first, std::memory_order_relaxed);
    s->runs[r].end = n * (r + 1) / s->run_count;
    used += s->runs[r].end > first;
  }
  s->left.store(used, std::memory_order_relaxed);
  s->body = &body;
  s->error = nullptr;
  s->failed.store(false, std::memory_order_relaxed);
  s->state.store(Slot::kOpen, std::memory_order_release);
  publish();
  s->work(current_index);
  // Every index is taken: no one may join any more; wait for those still inside to finish theirs. That
  // is at most one index each, so watch with pause for up to 50 µs before sleeping: a futex wake-up
  // can take longer than a short pass's last index.
  std::uint32_t st = s->state.fetch_and(~Slot::kOpen, std::memory_order_acq_rel) & ~Slot::kOpen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  bool watch = true;
  for (unsigned spin = 1; st != 0; ++spin) {
    if (watch) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (spin % 64 == 0 && std::chrono::steady_clock::now() >= until) watch = false;
    } else {
      s->state.wait(st, std::memory_order_acquire);
    }
    st = s->state.load(std::memory_order_acquire);
  }
  std::exception_ptr error = std::move(s->error);
  s->error = nullptr;
  s->busy.store(false, std::memory_order_release);
  if (error) std::rethrow_exception(error);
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
  if (n == 0) return fallback;
  return std::min(n, kMaxLiquidThreads);
}

std::size_t default_liquid_threads() {
  std::size_t n = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<std::size_t>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  if (n == 0) n = 4;
  return std::min<std::size_t>(n, 8);
}

std::expected<Pool*, std::string> liquid_pool() {
  // Kept for the life of the process and never torn down: detached workers may use it until exit.
  static std::mutex m;
  static Pool* pool = nullptr;
  std::lock_guard l(m);
  if (pool) return pool;
  const auto v = tl::env::get("OSTREL_LIQUID_THREADS");
  const std::size_t n =
      liquid_thread_count(v ? std::optional<std::string_view>(*v) : std::nullopt, default_liquid_threads());
  auto made = Pool::create(n, "ostrel-liquid-");
  if (!made) return std::unexpected("the liquid's threads: " + made.error());
  pool = made->release();
  return pool;
}

std::expected<void, std::string> run_on_liquid_pool(const std::function<void()>& job) {
  auto pool = liquid_pool();
  if (!pool) return std::unexpected(pool.error());
  (*pool)->run(job);
  return {};
}

}  // namespace ostrel_physics::sph
