/*
 * Lets any thread hand tasks to the one thread inside run(). One mutex guards the queue, the exit
 * code and the loop's identity.
 */
#include "shell/main_loop.hpp"

namespace tl::shell {

void MainLoop::post(Task task) {
  {
    std::lock_guard l(mutex_);
    if (exit_code_) return;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

int MainLoop::run(Task on_ready) {
  {
    std::lock_guard l(mutex_);
    running_ = true;
    loop_thread_ = std::this_thread::get_id();
  }
  if (on_ready) on_ready();
  for (;;) {
    Task task;
    {
      std::unique_lock l(mutex_);
      cv_.wait(l, [&] { return exit_code_ || !tasks_.empty(); });
      // Tested before the queue, so tasks still waiting at quit() are dropped unrun.
      if (exit_code_) {
        running_ = false;
        tasks_.clear();
        return *exit_code_;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs without the lock, since a task may itself call post() or quit().
    task();
  }
}

void MainLoop::quit(int code) {
  {
    std::lock_guard l(mutex_);
    if (!exit_code_) exit_code_ = code;
  }
  cv_.notify_all();
}

bool MainLoop::is_loop_thread() const {
  std::lock_guard l(mutex_);
  return running_ && loop_thread_ == std::this_thread::get_id();
}

bool MainLoop::running() const {
  std::lock_guard l(mutex_);
  return running_;
}

}  // namespace tl::shell
