#pragma once
// The async runtime: worker threads that run command tasks, and a blocking pool for heavy bodies so
// that workers stay free. One process-wide runtime, made on first use and never torn down.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace tl::shell {

class Pool {
 public:
  // `fixed`: that many threads from the start; otherwise threads are added while none is idle, up to
  // `max_threads`, and leave after a while without work.
  Pool(std::string name, std::size_t fixed, std::size_t max_threads);
  void submit(std::function<void()> job);

 private:
  void worker_main();
  std::string name_;
  std::size_t max_threads_;
  bool elastic_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

class Runtime {
 public:
  static Runtime& global();

  // Runs a detached task on a worker.
  void spawn(std::function<void()> task) { workers_.submit(std::move(task)); }
  // Runs a detached task that may wait a long time (a dialog, a wait for the blocking pool) on its
  // own elastic pool, so that the workers stay free for short tasks.
  void spawn_long(std::function<void()> task) { long_.submit(std::move(task)); }

  // Runs `fn` on the blocking pool; the future carries its result or exception.
  template <class F>
  auto spawn_blocking(F fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto fut = task->get_future();
    blocking_.submit([task] { (*task)(); });
    return fut;
  }

 private:
  Runtime();
  Pool workers_;
  Pool long_;
  Pool blocking_;
};

}  // namespace tl::shell
