#include "src/regions/state.hpp"

#include "trace-regions/src/dml/enlarge.hpp"

#include <filesystem>
#include <iostream>

namespace app_lib::regions {

namespace dml = trace_regions::dml;

const char* stage_name(std::uint8_t code) {
  switch (code) {
    case 1: return "gpu";
    case 2: return "labels";
    case 3: return "enlarge";
    default: return "idle";
  }
}

tl::json::Value RegionsState::progress_report() const {
  auto code = progress->stage.load();
  auto done = progress->done.load();
  auto total = progress->total.load();
  return tl::json::Value::object({{"stage", stage_name(code)}, {"done", done}, {"total", total}});
}

dml::DeviceConfig default_device_config() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto dir = ec ? std::filesystem::path(".") : exe.parent_path();
  return {(dir / "models" / "regions.qvrm").string(), (dir / "models" / "enlarge.qvsr").string(), nullptr};
}

ModelSlot::ModelSlot() : config(default_device_config()) {}

ModelSlot::~ModelSlot() {
  {
    std::lock_guard g(timer_lock_);
    stopping_ = true;
  }
  timer_cv_.notify_all();
  if (timer_.joinable()) timer_.join();
}

void ModelSlot::arm_unload(std::uint64_t g) {
  std::lock_guard t(timer_lock_);
  armed_ = {std::chrono::steady_clock::now() + idle_time, g};
  if (!timer_.joinable()) timer_ = std::thread([this] { timer_loop(); });
  timer_cv_.notify_all();
}

void ModelSlot::timer_loop() {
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
    armed_.reset();
    if (generation.load() != g) continue;
    t.unlock();
    std::unique_ptr<dml::DmlRuntime> dropped;
    {
      std::lock_guard m(lock);
      if (generation.load() == g)
        if (auto* r = std::get_if<Ready>(&engine)) {
          dropped = std::move(r->runtime);
          engine = Unloaded{};
        }
    }
    dropped.reset();
    t.lock();
  }
}

void warm_up(const std::shared_ptr<ModelSlot>& slot) {
  EngineState next;
  try {
    auto rt = dml::create_device(slot->config);
    if (rt) next = Ready{std::move(*rt)};
    else next = Failed{std::move(rt.error())};
  } catch (...) {
    next = Failed{"GPU 엔진을 시작하지 못했습니다."};
  }
  if (const auto* f = std::get_if<Failed>(&next)) std::cerr << "AI 추적: GPU 엔진을 쓸 수 없습니다: " + f->text + "\n";
  EngineState old;
  {
    std::lock_guard g(slot->lock);
    old = std::exchange(slot->engine, std::move(next));
  }
  slot->changed.notify_all();
}

void start_warm_up(const std::shared_ptr<ModelSlot>& slot) {
  {
    std::lock_guard g(slot->lock);
    if (!std::holds_alternative<Unloaded>(slot->engine)) return;
    slot->engine = Loading{};
  }
  slot->warm_ups.fetch_add(1);
  try {
    std::thread([slot] { warm_up(slot); }).detach();
  } catch (...) {
    // No thread: the set-up runs here instead, so the slot never stays Loading.
    warm_up(slot);
  }
}

void start_idle_timer(const std::shared_ptr<ModelSlot>& slot) {
  const auto g = slot->generation.fetch_add(1) + 1;
  slot->arm_unload(g);
}

std::expected<std::vector<std::uint8_t>, std::string> label_step(ModelSlot& slot, RegionProgress& progress,
                                                                 const trace_regions::grid::RgbGrid& grid,
                                                                 const std::vector<Colour>& colours) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock g(slot.lock);
  for (;;) {
    if (std::holds_alternative<Loading>(slot.engine)) {
      if (progress.cancelled.load()) return std::unexpected(std::string("trace-cancelled"));
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(90))
        return std::unexpected(std::string("native-failed: GPU 엔진이 너무 늦게 시작합니다."));
      slot.changed.wait_for(g, std::chrono::milliseconds(200));
      continue;
    }
    if (std::holds_alternative<Unloaded>(slot.engine))
      return std::unexpected(std::string("native-failed: GPU 엔진이 준비되지 않았습니다."));
    if (const auto* f = std::get_if<Failed>(&slot.engine)) return std::unexpected("native-unavailable: " + f->text);
    break;
  }
  auto& rt = *std::get<Ready>(slot.engine).runtime;
  progress.stage.store(2);
  auto labels = dml::infer_regions(
      rt, grid, colours, [&] { return progress.cancelled.load(); },
      [&](std::uint64_t done, std::uint64_t total) {
        progress.done.store(done);
        progress.total.store(total);
      });
  if (labels) return labels;
  if (labels.error() == "trace-cancelled") return labels;
  slot.engine = Unloaded{};
  return std::unexpected("native-failed: " + labels.error());
}

std::expected<trace_regions::grid::RgbGrid, std::string> enlarge_step(ModelSlot& slot, RegionProgress& progress,
                                                                      const trace_regions::grid::RgbGrid& grid,
                                                                      std::uint64_t factor) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock g(slot.lock);
  progress.stage.store(1);
  struct Idle {
    RegionProgress& p;
    ~Idle() { p.stage.store(0); }
  } idle{progress};
  for (;;) {
    if (std::holds_alternative<Loading>(slot.engine)) {
      if (progress.cancelled.load()) return std::unexpected(std::string("trace-cancelled"));
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(90)) return grid;
      slot.changed.wait_for(g, std::chrono::milliseconds(200));
      continue;
    }
    if (!std::holds_alternative<Ready>(slot.engine)) return grid;
    break;
  }
  progress.stage.store(3);
  auto& rt = *std::get<Ready>(slot.engine).runtime;
  auto big = dml::enlarge::enlarge_image(rt, grid, factor, [&] { return progress.cancelled.load(); });
  if (big) {
    big->scale = static_cast<float>(factor);
    return big;
  }
  if (big.error() == "trace-cancelled") return big;
  std::cerr << "AI 추적: 그림을 키우지 못했습니다: " + big.error() + "\n";
  slot.engine = Unloaded{};
  return grid;
}

void release_step(ModelSlot& slot) {
  std::unique_lock g(slot.lock, std::try_to_lock);
  if (!g) return;
  if (auto* r = std::get_if<Ready>(&slot.engine)) dml::release_networks(*r->runtime);
}

}  // namespace app_lib::regions
