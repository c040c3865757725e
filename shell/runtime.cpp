/*
 * Runs jobs on detached threads that share one queue per pool. submit() queues a job and may add a
 * thread, and worker_main() takes jobs in order until an elastic worker has had nothing to do for
 * ten seconds.
 */
#include "shell/runtime.hpp"

#include <chrono>

#include "common/log.hpp"
#include "common/numbers.hpp"
#include "common/threads.hpp"

namespace tl::shell {

Pool::Pool(std::string name, std::size_t fixed, std::size_t max_threads)
    : name_(std::move(name)), max_threads_(fixed ? fixed : max_threads), elastic_(fixed == 0) {
  for (std::size_t i = 0; i < fixed; ++i) {
    ++threads_;
    std::thread([this] { worker_main(); }).detach();
  }
}

void Pool::submit(std::function<void()> job) {
  bool grow = false;
  {
    std::lock_guard l(mutex_);
    jobs_.push_back(std::move(job));
    // Idle workers are compared with the whole queue, as a woken worker counts as idle until it
    // takes its job: one idle worker and two queued jobs (1 < 2) add a thread.
    if (elastic_ && idle_ < jobs_.size() && threads_ < max_threads_) {
      ++threads_;
      grow = true;
    }
  }
  if (grow) std::thread([this] { worker_main(); }).detach();
  cv_.notify_one();
}

void Pool::worker_main() {
  set_current_thread_name(name_);
  std::unique_lock l(mutex_);
  for (;;) {
    ++idle_;
    bool got;
    if (elastic_) {
      got = cv_.wait_for(l, std::chrono::seconds(10), [&] { return !jobs_.empty(); });
    } else {
      cv_.wait(l, [&] { return !jobs_.empty(); });
      got = true;
    }
    --idle_;
    if (!got) {
      --threads_;
      return;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // The job runs unlocked so that others can proceed and it can submit more work itself.
    l.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      // A task that throws has a bug; it must not take the worker with it.
      log::error("shell_runtime", "task_failed", {{"what", e.what()}});
    } catch (...) {
      log::error("shell_runtime", "task_failed", {{"what", "unknown"}});
    }
    l.lock();
  }
}

Runtime& Runtime::global() {
  static Runtime* r = new Runtime();  // never destroyed: detached tasks may still run at exit
  return *r;
}

namespace {
std::size_t worker_count() {
  // hardware_concurrency() may answer 0 when the count is unknown.
  auto n = std::thread::hardware_concurrency();
  return n < 2 ? 2 : n;
}
}  // namespace

// A fixed count of 0 makes a pool elastic, so only the workers start threads here.
Runtime::Runtime()
    : workers_("async-worker", worker_count(), 0), long_("long-task", 0, 256), blocking_("blocking", 0, 512) {}

}  // namespace tl::shell
