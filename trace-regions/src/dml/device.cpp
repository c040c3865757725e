/*
 * Builds the runtime that the region and enlarge networks run on, and runs their recorded commands
 * on the CPU. create_device passes a fixed series of set-up steps, picks an adapter, reads the
 * region weights and uploads them. Work is queued as closures in a CommandList, closed with
 * close_list, then played in order by submit_and_wait. Nearly every step asks the FaultSeam first;
 * copies of a seam share one Faults record, so the order and number of checks decide where an
 * injected failure lands. Failures travel back as ready-made message texts.
 */
#include "trace-regions/src/dml/device.hpp"

#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>

#include "common/env.hpp"
#include "common/numbers.hpp"
#include "trace-regions/src/dml/ops.hpp"
#include "trace-regions/src/dml/runtime.hpp"

namespace trace_regions::dml {

// The seam is const, yet a check spends one pass from the shared `after` counter, so asking twice
// for one step is not harmless. With after["buffer"] = 2 the first two checks answer clean and the
// third reports the entry in `codes` or `nothing`. A seam without a Faults record lets every step
// through.
Injected FaultSeam::check(std::string_view step) const {
  if (!f_) return {};
  if (auto a = f_->after.find(step); a != f_->after.end() && a->second > 0) {
    --a->second;
    return {};
  }
  Injected r;
  if (auto c = f_->codes.find(step); c != f_->codes.end()) r.code = c->second;
  r.nothing = f_->nothing.contains(step);
  return r;
}

std::string system_error_text(std::uint32_t code) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex = "0x";
  // Walks the eight hex digits from the top one down, so leading zeros stay and the code has a
  // fixed width: 0x8007000E prints as 0x8007000E, and 1 would print as 0x00000001.
  for (int shift = 28; shift >= 0; shift -= 4) hex += digits[(code >> shift) & 0xF];
  const char* message = nullptr;
  switch (code) {
    case kOutOfMemory: message = "이 작업을 완료하는 데 필요한 메모리 리소스가 부족합니다."; break;
    case kInvalidArg: message = "매개 변수가 틀립니다."; break;
    case kDeviceRemoved: message = "GPU 장치 인스턴스가 일시 중단되었습니다."; break;
    case kModNotFound: message = "지정된 모듈을 찾을 수 없습니다."; break;
    default: break;
  }
  if (!message) return hex;
  return std::string(message) + " (" + hex + ")";
}

std::string gpu_error(std::string_view label, std::uint32_t code) {
  return std::string(label) + ": " + system_error_text(code);
}

namespace {
// A step whose call fails (with its code) or yields nothing (with the fallback code) answers `label`.
std::optional<std::string> failed(const FaultSeam& seam, std::string_view step, std::string_view label,
                                  std::uint32_t nothing_code = kFail) {
  // One check is made and its answer reused, because a second check could spend another `after`
  // pass. A code takes precedence when a step is listed under both `codes` and `nothing`.
  const auto r = seam.check(step);
  if (r.code) return gpu_error(label, *r.code);
  if (r.nothing) return gpu_error(label, nothing_code);
  return std::nullopt;
}

// The steady clock has no meaningful zero point, so these values serve only for differences such
// as the one in trace_time.
std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}
}  // namespace

std::expected<Buffer, std::string> create_buffer(const Device& device, std::uint64_t size, HeapType heap,
                                                 bool unordered_access) {
  // The limit is compared with the widened size, so a request for 0 bytes still counts as 16.
  const std::uint64_t width = std::max<std::uint64_t>(size, 16);
  const auto inj = device.seam.check("buffer");
  const std::uint64_t limit = device.seam.faults() ? device.seam.faults()->memory_limit : std::uint64_t{16} << 30;
  if (inj.code || width > limit) {
    // The shift rounds down to whole mebibytes, so a refused request below 1 MiB reads as 0 MB. An
    // injected code replaces the out-of-memory code in the text.
    return std::unexpected("GPU 메모리가 부족합니다 (" + tl::num::integer(size >> 20) + " MB): " +
                           system_error_text(inj.code.value_or(kOutOfMemory)));
  }
  if (inj.nothing) return std::unexpected(std::string("GPU 메모리를 만들지 못했습니다."));
  auto b = std::make_shared<BufferObject>();
  b->heap = heap;
  b->unordered_access = unordered_access;
  b->width = width;
  // The starting state follows from the heap: upload buffers are sources for copies, readback
  // buffers are destinations, and default buffers start neutral.
  b->state = heap == HeapType::Default  ? ResourceState::Common
             : heap == HeapType::Upload ? ResourceState::GenericRead
                                        : ResourceState::CopyDest;
  // Rounds up to whole floats and zero-fills: a width of 17 gets 5 floats, 20 bytes. Bounds checks
  // elsewhere use `width`, not this rounded size.
  b->storage.assign((width + 3) / 4, 0.0f);
  return b;
}

Status write_buffer(const Device& device, BufferObject& buffer, std::uint64_t offset, const void* src,
                    std::uint64_t length) {
  if (auto e = failed(device.seam, "write", "GPU 메모리에 쓰지 못했습니다")) return std::unexpected(*e);
  // Testing the offset first keeps `width - offset` from wrapping below zero, and comparing by
  // subtraction avoids an overflow in offset + length. Default buffers are refused here; they are
  // filled by a recorded copy from an upload buffer.
  if (buffer.heap != HeapType::Upload || offset > buffer.width || length > buffer.width - offset)
    return std::unexpected(gpu_error("GPU 메모리에 쓰지 못했습니다", kInvalidArg));
  std::memcpy(buffer.data() + offset, src, length);
  return {};
}

Status read_buffer(const Device& device, BufferObject& buffer, void* dst, std::uint64_t length) {
  if (auto e = failed(device.seam, "read", "GPU 메모리를 읽지 못했습니다")) return std::unexpected(*e);
  // Reads start at byte 0, so the length alone has to fit. Data in a default buffer must first be
  // copied to a readback buffer by a submitted list.
  if (buffer.heap != HeapType::Readback || length > buffer.width)
    return std::unexpected(gpu_error("GPU 메모리를 읽지 못했습니다", kInvalidArg));
  std::memcpy(dst, buffer.data(), length);
  return {};
}

std::expected<std::unique_ptr<CommandList>, std::string> create_command_list(const Device& device) {
  if (auto e = failed(device.seam, "allocator", "명령 할당자를 만들지 못했습니다")) return std::unexpected(*e);
  auto allocator = std::make_shared<Allocator>();
  // The allocator is checked before the list, so a failure injected into both steps reports the
  // allocator.
  if (auto e = failed(device.seam, "list", "명령 목록을 만들지 못했습니다")) return std::unexpected(*e);
  auto list = std::make_unique<CommandList>();
  list->allocator = std::move(allocator);
  return list;
}

void copy_buffer_region(CommandList& list, Buffer dst, std::uint64_t dst_offset, Buffer src,
                        std::uint64_t src_offset, std::uint64_t length) {
  // The closure captures both shared pointers by value, so the buffers live as long as the list,
  // even if the caller drops its own handles. The ranges are checked when the command runs, so a
  // bad copy surfaces at submission as a removed device, not while recording.
  list.commands.push_back([=]() -> Status {
    if (src_offset > src->width || length > src->width - src_offset || dst_offset > dst->width ||
        length > dst->width - dst_offset)
      return std::unexpected(gpu_error("GPU가 응답하지 않습니다", kDeviceRemoved));
    // memmove allows source and destination to be overlapping ranges of one buffer.
    std::memmove(dst->data() + dst_offset, src->data() + src_offset, length);
    return {};
  });
}

void transition(CommandList& list, Buffer buffer, ResourceState from, ResourceState to) {
  list.commands.push_back([=]() -> Status {
    (void)from;
    // The state changes when the list is played, not when the transition is recorded, and changes
    // again on each replay.
    buffer->state = to;
    return {};
  });
}

std::expected<Event, std::uint32_t> create_event(const FaultSeam& seam) {
  const auto r = seam.check("event");
  if (r.code) return std::unexpected(*r.code);
  if (r.nothing) return std::unexpected(kFail);
  return Event{};
}

std::expected<Recorder, std::uint32_t> create_command_recorder(const Device& device) {
  const auto r = device.seam.check("recorder");
  if (r.code) return std::unexpected(*r.code);
  if (r.nothing) return std::unexpected(kFail);
  return Recorder{};
}

Status close_list(const Device& device, CommandList& list) {
  if (auto e = failed(device.seam, "close", "명령을 닫지 못했습니다")) return std::unexpected(*e);
  // run_list rejects a list until this flag is set; a failed close leaves it open.
  list.closed = true;
  return {};
}

namespace {
// `signalled` is the fence's counter: it moves only once the list has been queried and executed, and
// keeps its new value even when the signal fails.
Status run_list(DmlRuntime& rt, CommandList& list, std::uint64_t& signalled) {
  const auto& seam = rt.device.seam;
  if (!list.closed) return std::unexpected(gpu_error("명령 목록", kInvalidArg));
  if (auto e = failed(seam, "list_query", "명령 목록")) return std::unexpected(*e);
  Status work;
  // Commands run in recording order and stop at the first failure, with the effects of earlier
  // ones left in place. They are not removed from the list, which is what lets one closed list be
  // submitted again for each tile.
  for (auto& c : list.commands) {
    work = c();
    if (!work) break;
  }
  // The counter advances even when a command failed. From here a signal failure outranks a wait
  // failure, which outranks the command's own error.
  signalled += 1;
  if (auto e = failed(seam, "signal", "GPU 신호")) return std::unexpected(*e);
  // The CPU has finished the work by now, so the fence has reached the value unless the work broke off.
  if (!work) {
    if (auto e = failed(seam, "wait", "GPU 대기")) return std::unexpected(*e);
  }
  if (!work) return work;
  if (auto e = failed(seam, "removed", "GPU가 응답하지 않습니다", kDeviceRemoved)) return std::unexpected(*e);
  return {};
}
}  // namespace

Status submit_and_wait(DmlRuntime& rt, CommandList& list) { return run_list(rt, list, rt.fence_value); }

Status submit_and_wait_once(DmlRuntime& rt, CommandList& list) {
  if (auto e = failed(rt.device.seam, "fence", "펜스를 만들지 못했습니다")) return std::unexpected(*e);
  // A local counter leaves the runtime's fence value untouched. The "fence" step checked above is
  // the same one create_device passes, so its `after` count spans both.
  std::uint64_t own = 0;
  return run_list(rt, list, own);
}

bool prefers_minimum_power() {
  const auto v = tl::env::get("OSTREL_DML_ADAPTER");
  return v && *v == "minimum";
}

bool decide_swish(const FaultSeam& seam) {
  const auto v = tl::env::get("OSTREL_DML_SWISH");
  // Only the exact value "0" switches swish off; other values leave the decision to the feature
  // level. Returning here also skips the "feature_query" check, so none of its passes is spent.
  if (v && *v == "0") return false;
  if (seam.check("feature_query").failed()) return false;
  const std::uint32_t level = seam.faults() ? seam.faults()->feature_level : 0x6200;
  return level >= 0x6200;
}

void trace_time(std::string_view label, std::uint64_t start_ns) {
  if (!tl::env::get("OSTREL_DML_TRACE")) return;
  // Elapsed time is measured from the caller's start, so the lines printed by create_device are
  // running totals, not the length of each step. 2,500,000 ns is 2.5 ms before rounding.
  const double ms = static_cast<double>(now_ns() - start_ns) / 1e6;
  std::cerr << std::string(label) + ": " + tl::num::fixed(ms, 0) + " ms\n";
}

std::expected<std::unique_ptr<DmlRuntime>, std::string> create_device(const DeviceConfig& config) {
  const auto start = now_ns();
  FaultSeam seam(config.faults);
  if (auto e = failed(seam, "load", "DirectML을 불러오지 못했습니다", kModNotFound)) return std::unexpected(*e);
  if (seam.check("proc").failed()) return std::unexpected(std::string("DirectML이 너무 오래되었습니다."));
  trace_time("directml.dll", start);
  if (auto e = failed(seam, "factory", "그래픽 장치를 찾지 못했습니다")) return std::unexpected(*e);
  trace_time("dxgi factory", start);

  // The stand-in offers one hardware adapter; the seam may list others (in preference order).
  std::vector<Adapter> adapters = config.faults && config.faults->adapters
                                      ? *config.faults->adapters
                                      : std::vector<Adapter>{{"CPU", false, false, true}};
  // Reverses the preference order, so with {A, B} and both usable, B is chosen instead of A.
  if (prefers_minimum_power() && adapters.size() > 1) std::reverse(adapters.begin(), adapters.end());
  std::optional<std::string> chosen;
  // The first hardware adapter that can be described and creates a device wins. One that cannot
  // create a device is still traced, then passed over, so several "adapter" lines may appear.
  for (const auto& a : adapters) {
    if (a.description_fails || a.software) continue;
    trace_time("adapter", start);
    if (!a.creates_device) continue;
    chosen = a.name;
    break;
  }
  if (!chosen) return std::unexpected(std::string("Direct3D 12를 쓸 수 있는 GPU가 없습니다."));
  trace_time("d3d12 device", start);
  if (auto e = failed(seam, "dml_device", "DirectML 장치를 만들지 못했습니다")) return std::unexpected(*e);
  trace_time("dml device", start);
  // A failed feature query is no set-up error; it only makes the networks do without the swish
  // operator.
  const bool swish = decide_swish(seam);
  if (auto e = failed(seam, "queue", "명령 큐를 만들지 못했습니다")) return std::unexpected(*e);
  if (auto e = failed(seam, "fence", "펜스를 만들지 못했습니다")) return std::unexpected(*e);
  auto event = create_event(seam);
  if (!event) return std::unexpected(gpu_error("이벤트를 만들지 못했습니다", event.error()));
  Device device{*chosen, seam};
  auto recorder = create_command_recorder(device);
  if (!recorder) return std::unexpected(gpu_error("DirectML 기록기를 만들지 못했습니다", recorder.error()));

  // The weights are read before the first buffer is created, so an unreadable file is reported
  // ahead of any memory failure.
  auto weights = load_region_weights(config.region_weights_path);
  if (!weights) return std::unexpected(std::move(weights.error()));

  // Gives weights_buffer a valid minimum-size buffer before upload_weights receives the runtime.
  auto placeholder = create_buffer(device, 16, HeapType::Default, true);
  if (!placeholder) return std::unexpected(std::move(placeholder.error()));

  auto rt = std::make_unique<DmlRuntime>();
  rt->device = std::move(device);
  rt->event = *event;
  rt->recorder = *recorder;
  rt->weights_buffer = std::move(*placeholder);
  rt->base_channels = weights->base_channels;
  rt->use_swish = swish;
  // Only the path is kept; the enlarge weights are read when the first image is enlarged, so a bad
  // path does not show up here.
  rt->enlarge_weights_path = config.enlarge_weights_path;
  // Comes after the fields are set because the upload works on the runtime itself. On failure the
  // half-built runtime is destroyed with its unique_ptr.
  if (auto up = upload_weights(*rt, weights->values); !up) return std::unexpected(std::move(up.error()));
  trace_time("weights", start);
  return rt;
}

}  // namespace trace_regions::dml
