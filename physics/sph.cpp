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
}

// One range job: the caller and the helpers that started before it closed take indices in turn.
struct Pool::Batch {
  std::size_t n = 0;
  const std::function<void(std::size_t)>* body = nullptr;
  std::atomic<std::size_t> next{0};
  std::size_t started = 0, finished = 0;  // helpers, under the pool's lock
  bool closed = false;
  std::exception_ptr error;
  std::mutex error_m;
  std::condition_variable done;

  void work() {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) {
      try {
        (*body)(i);
      } catch (...) {
        std::lock_guard l(error_m);
        if (!error) error = std::current_exception();
        next.store(n);
      }
    }
  }
};

std::expected<std::unique_ptr<Pool>, std::string> Pool::create(std::size_t threads, std::string prefix) {
  std::unique_ptr<Pool> pool(new Pool());
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) {
    Pool* self = pool.get();
    auto t = tl::Thread::spawn(prefix + std::to_string(i), 0, [self, i] { self->loop(i); });
    if (!t) return std::unexpected(t.error());  // the destructor stops the started ones
    pool->threads_.push_back(std::move(*t));
  }
  return pool;
}

Pool::~Pool() {
  {
    std::lock_guard l(m_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) (void)t.join();
}

bool Pool::owns_current_thread() const { return current_pool == this; }

void Pool::loop(std::size_t) {
  current_pool = this;
  std::unique_lock l(m_);
  for (;;) {
    if (queue_.empty() && !stopping_) {
      // A pass is usually followed at once by the next one: look for it a little while before
      // sleeping, so that the helpers join it without a wake-up's delay.
      l.unlock();
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
      while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      l.lock();
    }
    wake_.wait(l, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    auto task = std::move(queue_.front());
    queue_.erase(queue_.begin());
    queued_.store(queue_.size(), std::memory_order_release);
    l.unlock();
    task();
    l.lock();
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
  wake_.notify_one();
  std::unique_lock d(done_m);
  done.wait(d, [&] { return finished; });
  if (error) std::rethrow_exception(error);
}

void Pool::for_each(std::size_t n, const std::function<void(std::size_t)>& body) {
  if (n == 0) return;
  if (!owns_current_thread() || threads_.size() < 2 || n == 1) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }
  auto batch = std::make_shared<Batch>();
  batch->n = n;
  batch->body = &body;
  const std::size_t helpers = std::min(threads_.size() - 1, n - 1);
  {
    std::lock_guard l(m_);
    for (std::size_t h = 0; h < helpers; ++h) {
      queue_.push_back([this, batch] {
        {
          std::lock_guard l(m_);
          if (batch->closed) return;
          ++batch->started;
        }
        batch->work();
        std::lock_guard l(m_);
        ++batch->finished;
        batch->done.notify_all();
      });
    }
    queued_.store(queue_.size(), std::memory_order_release);
  }
  wake_.notify_all();
  batch->work();
  {
    // Helpers that have not started by now never will; the ones running finish their last index.
    std::unique_lock l(m_);
    batch->closed = true;
    batch->done.wait(l, [&] { return batch->started == batch->finished; });
  }
  if (batch->error) std::rethrow_exception(batch->error);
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
