/*
 * Runs the GPU engine through its slot in RegionsShared. start_warm_up moves an unloaded slot to
 * loading, and warm_up puts in the engine or the failure; label_step and enlarge_step wait for
 * that and then work under the model lock. release_step arms a timer whose thread drops the engine
 * once it has been idle long enough. Progress and cancellation go through atomics, so they can be
 * read or raised while a step holds the lock.
 */
#include "src/regions/state.hpp"

#include "src/regions/request.hpp"
#include "trace-regions/src/dml/enlarge.hpp"

#include <filesystem>
#include <iostream>

namespace app_lib::regions {

namespace dml = trace_regions::dml;

const char* stage_name(std::uint64_t code) {
  switch (code) {
    case 1: return "gpu";
    case 2: return "labels";
    case 3: return "enlarge";
    default: return "idle";
  }
}

RegionsProgressReport RegionsState::progress_report() const { return progress_of(*shared); }

dml::DeviceConfig default_device_config() {
  std::error_code ec;
  // The link names the running executable on Linux. If it cannot be read, the models are looked
  // for under the working directory.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto dir = ec ? std::filesystem::path(".") : exe.parent_path();
  return {(dir / "models" / "regions.qvrm").string(), (dir / "models" / "enlarge.qvsr").string(), nullptr};
}

RegionsShared::RegionsShared() : config(default_device_config()) {}

RegionsShared::~RegionsShared() {
  {
    // stopping_ changes under the timer lock, so timer_loop cannot miss it between its test and
    // its wait. The thread uses this object, so it is joined before the members go; an unload
    // under way is waited for.
    std::lock_guard g(timer_lock_);
    stopping_ = true;
  }
  timer_cv_.notify_all();
  if (timer_.joinable()) timer_.join();
}

void RegionsShared::arm_unload(std::uint64_t g) {
  std::lock_guard t(timer_lock_);
  armed_ = {std::chrono::steady_clock::now() + idle_time, g};
  if (!timer_.joinable()) timer_ = std::thread([this] { timer_loop(); });
  timer_cv_.notify_all();
}

void RegionsShared::timer_loop() {
  std::unique_lock t(timer_lock_);
  while (!stopping_) {
    if (!armed_) {
      timer_cv_.wait(t);
      continue;
    }
    const auto [deadline, g] = *armed_;
    if (std::chrono::steady_clock::now() < deadline) {
      timer_cv_.wait_until(t, deadline);
      continue;
    }
    // Cleared before the lock is let go: an arm_unload that comes in during idle_unload sets a new
    // pair, which a later reset would erase.
    armed_.reset();
    t.unlock();
    idle_unload(*this, g);
    t.lock();
  }
}

void idle_unload(RegionsShared& shared, std::uint64_t g) {
  // The first test without the lock, the deciding one under it.
  if (shared.generation.load() != g) return;
  // Declared before the guard and so destroyed after it: the engine is torn down with the model
  // lock already free.
  std::unique_ptr<dml::DmlRuntime> dropped;
  std::lock_guard m(shared.lock);
  if (shared.generation.load() != g) return;
  if (auto* r = std::get_if<Ready>(&shared.model)) {
    dropped = std::move(r->runtime);
    shared.model = Unloaded{};
  }
}

void warm_up(const std::shared_ptr<RegionsShared>& shared) {
  ModelSlot next;
  try {
    auto rt = dml::create_device(shared->config);
    if (rt) next = Ready{std::move(*rt)};
    else next = Failed{std::move(rt.error())};
  } catch (...) {
    next = Failed{"GPU 엔진을 시작하지 못했습니다."};
  }
  if (const auto* f = std::get_if<Failed>(&next)) std::cerr << "AI 추적: GPU 엔진을 쓸 수 없습니다: " + f->text + "\n";
  ModelSlot old;
  {
    std::lock_guard g(shared->lock);
    old = std::exchange(shared->model, std::move(next));
  }
  shared->model_changed.notify_all();
}

void start_warm_up(const std::shared_ptr<RegionsShared>& shared) {
  {
    std::lock_guard g(shared->lock);
    if (!std::holds_alternative<Unloaded>(shared->model)) return;
    shared->model = Loading{};
  }
  shared->warm_ups.fetch_add(1);
  try {
    // The thread holds its own shared_ptr, so the record outlives the detached set-up.
    std::thread([shared] { warm_up(shared); }).detach();
  } catch (...) {
    // No thread: the set-up runs here instead, so the slot never stays Loading.
    warm_up(shared);
  }
}

void start_idle_timer(const std::shared_ptr<RegionsShared>& shared) {
  // fetch_add gives the old value: from 4 the counter goes to 5 and g is 5. If another request
  // moves it to 6 first, idle_unload for 5 leaves the engine alone.
  const auto g = shared->generation.fetch_add(1) + 1;
  shared->arm_unload(g);
}

std::expected<std::vector<std::uint8_t>, std::string> label_step(RegionsShared& shared,
                                                                 const trace_regions::grid::RgbGrid& grid,
                                                                 const std::vector<Colour>& colours) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock g(shared.lock);
  for (;;) {
    if (std::holds_alternative<Loading>(shared.model)) {
      if (shared.cancelled.load()) return std::unexpected(std::string("trace-cancelled"));
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(90))
        return std::unexpected(std::string("native-failed: GPU 엔진이 너무 늦게 시작합니다."));
      // The wait frees the lock so that warm_up can store its result. cancel() sets the flag but
      // notifies nobody, hence the short slices: a cancel is noticed after about 200 ms at most.
      shared.model_changed.wait_for(g, std::chrono::milliseconds(200));
      continue;
    }
    if (std::holds_alternative<Unloaded>(shared.model))
      return std::unexpected(std::string("native-failed: GPU 엔진이 준비되지 않았습니다."));
    if (const auto* f = std::get_if<Failed>(&shared.model)) return std::unexpected("native-unavailable: " + f->text);
    break;
  }
  auto& rt = *std::get<Ready>(shared.model).runtime;
  shared.stage.store(2);
  auto labels = dml::infer_regions(
      rt, grid, colours, [&] { return shared.cancelled.load(); },
      [&](std::uint64_t done, std::uint64_t total) {
        shared.done.store(done);
        shared.total.store(total);
      });
  if (labels) return labels;
  if (labels.error() == "trace-cancelled") return labels;
  // start_warm_up acts on an unloaded slot only, so this lets a later call build a new engine,
  // which a Failed slot would not. The reference rt dangles from here on.
  shared.model = Unloaded{};
  return std::unexpected("native-failed: " + labels.error());
}

std::expected<trace_regions::grid::RgbGrid, std::string> enlarge_step(RegionsShared& shared,
                                                                      const trace_regions::grid::RgbGrid& grid,
                                                                      std::uint64_t factor) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock g(shared.lock);
  shared.stage.store(1);
  // Puts the stage back to idle on each way out, and, being declared after the lock, does so
  // before the lock is freed.
  struct Idle {
    RegionsShared& s;
    ~Idle() { s.stage.store(0); }
  } idle{shared};
  for (;;) {
    if (std::holds_alternative<Loading>(shared.model)) {
      if (shared.cancelled.load()) return std::unexpected(std::string("trace-cancelled"));
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(90)) return grid;
      shared.model_changed.wait_for(g, std::chrono::milliseconds(200));
      continue;
    }
    if (!std::holds_alternative<Ready>(shared.model)) return grid;
    break;
  }
  shared.stage.store(3);
  auto& rt = *std::get<Ready>(shared.model).runtime;
  auto big = dml::enlarge::enlarge_image(rt, grid, factor, [&] { return shared.cancelled.load(); });
  if (big) {
    big->scale = static_cast<float>(factor);
    return big;
  }
  if (big.error() == "trace-cancelled") return big;
  std::cerr << "AI 추적: 그림을 키우지 못했습니다: " + big.error() + "\n";
  shared.model = Unloaded{};
  return grid;
}

void release_step(const std::shared_ptr<RegionsShared>& shared) {
  {
    // A running GPU step holds this lock for its whole inference. The networks are then left alone
    // instead of waited for, and the idle timer is armed all the same.
    std::unique_lock g(shared->lock, std::try_to_lock);
    if (g)
      if (auto* r = std::get_if<Ready>(&shared->model)) dml::release_networks(*r->runtime);
  }
  start_idle_timer(shared);
}

}  // namespace app_lib::regions
