/*
 * Runs a callable on a pthread and carries its outcome back through a State held jointly by the
 * Thread handle and the running routine. spawn fills the State before the thread starts,
 * thread_main records a failure in it, and join reads that record once the thread has ended.
 * Giving up the handle, by join or detach, empties state_, so a pthread handle is joined or
 * detached once.
 */
#include "common/threads.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <stdexcept>

namespace tl {

struct Thread::State {
  pthread_t handle{};
  std::string name;
  std::function<void()> body;
  std::string failure;
  bool failed = false;
};

namespace {
void* thread_main(void* arg) {
  // The creator keeps a reference until join/detach; this one keeps the state alive for the body.
  auto* holder = static_cast<std::shared_ptr<Thread::State>*>(arg);
  std::shared_ptr<Thread::State> state = std::move(*holder);
  // Only the heap-allocated pointer goes; the local copy now owns the state, so a detached thread
  // can outlive its Thread object.
  delete holder;
  set_current_thread_name(state->name);
  try {
    state->body();
  } catch (const std::exception& e) {
    state->failed = true;
    state->failure = e.what();
  } catch (...) {
    state->failed = true;
    state->failure = "unknown failure";
  }
  // Destroys whatever the body captured on this thread, before join can return, even if the Thread
  // object still holds the state.
  state->body = nullptr;
  return nullptr;
}
}  // namespace

Thread::Thread(Thread&& o) noexcept : state_(std::move(o.state_)) {}
Thread& Thread::operator=(Thread&& o) noexcept {
  if (this != &o) {
    if (state_) detach();
    state_ = std::move(o.state_);
  }
  return *this;
}
Thread::~Thread() {
  if (state_) detach();
}

std::expected<Thread, std::string> Thread::spawn(std::string name, std::size_t stack_bytes,
                                                 std::function<void()> body) {
  auto state = std::make_shared<State>();
  state->name = std::move(name);
  state->body = std::move(body);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_bytes > 0) {
    if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
      pthread_attr_destroy(&attr);
      return std::unexpected(std::string(std::strerror(rc)));
    }
  }
  auto* arg = new std::shared_ptr<State>(state);
  int rc = pthread_create(&state->handle, &attr, &thread_main, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread started, so thread_main will not free the holder.
    delete arg;
    return std::unexpected(std::string(std::strerror(rc)));
  }
  Thread t;
  t.state_ = std::move(state);
  return t;
}

std::expected<void, std::string> Thread::join() {
  if (!state_) return std::unexpected(std::string("thread already joined or detached"));
  auto state = std::move(state_);
  pthread_join(state->handle, nullptr);
  // pthread_join has returned, so the thread's writes to failed and failure are complete and need
  // no lock.
  if (state->failed) return std::unexpected(state->failure);
  return {};
}

void Thread::detach() {
  if (!state_) return;
  pthread_detach(state_->handle);
  state_.reset();
}

void set_current_thread_name(const std::string& name) {
  // Linux limits a thread name to 16 bytes with the terminating zero and rejects a longer one
  // outright, so the name is cut first.
  std::string shown = name.substr(0, 15);
  pthread_setname_np(pthread_self(), shown.c_str());
}

std::string current_thread_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

std::chrono::nanoseconds thread_time(clockid_t clock) {
  timespec t{};
  if (::clock_gettime(clock, &t) != 0) return {};
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace tl
