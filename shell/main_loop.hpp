#pragma once
// The message loop stand-in: a task queue drained by the thread that runs it (the main thread).
// Synchronous commands, hooks and the second-instance callback run here, one after another.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tl::shell {

class MainLoop {
 public:
  using Task = std::function<void()>;

  // Queues a task; tasks posted after the loop ended are dropped.
  void post(Task task);
  // Runs `on_ready` first, then drains tasks until quit() is called; answers the exit code. The calling
  // thread becomes the loop's.
  int run(Task on_ready = {});
  // Ends the loop after the task that is running; the first code wins.
  void quit(int code);
  bool is_loop_thread() const;
  bool running() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  std::optional<int> exit_code_;
  bool running_ = false;
  std::thread::id loop_thread_{};
};

}  // namespace tl::shell
