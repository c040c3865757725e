#pragma once
// The device layer of our DirectML stand-in: adapters, the runtime record, committed buffers on the three
// heap types, recorded command lists, the shared fence and the GPU failure texts. Work recorded into a
// command list runs on the CPU when the list is submitted.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace trace_regions::dml {

using Status = std::expected<void, std::string>;

// Platform failure codes the seam can inject (the usual HRESULT values).
inline constexpr std::uint32_t kOutOfMemory = 0x8007000E;
inline constexpr std::uint32_t kInvalidArg = 0x80070057;
inline constexpr std::uint32_t kDeviceRemoved = 0x887A0005;
inline constexpr std::uint32_t kModNotFound = 0x8007007E;
inline constexpr std::uint32_t kFail = 0x80004005;  // a call that succeeded without yielding its object

struct Adapter {
  std::string name;
  bool software = false;
  bool description_fails = false;
  bool creates_device = true;
};

// Error-injection seam: a step named here fails with its code, or succeeds without yielding an object.
// Step names: load, proc, factory, dml_device, feature_query, queue, fence, event, recorder, allocator,
// list, list_query, signal, wait, removed, buffer, write, read, create_op, compile_op, initializer, heap,
// init_dispatchable, op_dispatchable, binding_table, close. `after` lets a step pass that many times first.
struct Faults {
  std::map<std::string, std::uint32_t, std::less<>> codes;
  std::set<std::string, std::less<>> nothing;
  std::map<std::string, int, std::less<>> after;
  std::optional<std::vector<Adapter>> adapters;  // replaces the one hardware adapter of the CPU device
  std::uint32_t feature_level = 0x6200;
  std::uint64_t memory_limit = std::uint64_t{16} << 30;  // larger buffers are refused as out of memory
};

// What a step of the seam answers: nothing (go on), a failure code, or "succeeded with no object".
struct Injected {
  std::optional<std::uint32_t> code;
  bool nothing = false;
  bool failed() const { return code || nothing; }
};

class FaultSeam {
 public:
  FaultSeam() = default;
  explicit FaultSeam(std::shared_ptr<Faults> f) : f_(std::move(f)) {}
  Injected check(std::string_view step) const;
  const Faults* faults() const { return f_.get(); }

 private:
  std::shared_ptr<Faults> f_;
};

// "<platform message> (0xXXXXXXXX)", or the code alone when there is no message.
std::string system_error_text(std::uint32_t code);
// "<label>: <system error text>".
std::string gpu_error(std::string_view label, std::uint32_t code);

enum class HeapType : std::uint32_t { Default = 1, Upload = 2, Readback = 3 };
enum class ResourceState : std::uint8_t { Common, GenericRead, CopyDest, CopySource, UnorderedAccess };

// A committed buffer resource. Its storage is at least 16 bytes and aligned for floats.
struct BufferObject {
  HeapType heap = HeapType::Default;
  bool unordered_access = false;
  std::uint64_t width = 0;  // max(requested, 16)
  ResourceState state = ResourceState::Common;
  std::vector<float> storage;  // width rounded up to whole floats
  std::byte* data() { return reinterpret_cast<std::byte*>(storage.data()); }
};
using Buffer = std::shared_ptr<BufferObject>;

struct Device {
  std::string adapter;
  FaultSeam seam;
};

struct Allocator {};
// The completion event and the operator recorder: the CPU runs a list to its end on submission, so
// neither has anything to hold.
struct Event {};
struct Recorder {};
// A command list: commands recorded while open, replayed on every submission once closed.
struct CommandList {
  std::shared_ptr<Allocator> allocator;
  std::vector<std::function<Status()>> commands;
  bool closed = false;
};

struct DmlRuntime;

std::expected<Buffer, std::string> create_buffer(const Device& device, std::uint64_t size, HeapType heap,
                                                 bool unordered_access);
Status write_buffer(const Device& device, BufferObject& buffer, std::uint64_t offset, const void* src,
                    std::uint64_t length);
Status read_buffer(const Device& device, BufferObject& buffer, void* dst, std::uint64_t length);

std::expected<std::unique_ptr<CommandList>, std::string> create_command_list(const Device& device);
void copy_buffer_region(CommandList& list, Buffer dst, std::uint64_t dst_offset, Buffer src,
                        std::uint64_t src_offset, std::uint64_t length);
void transition(CommandList& list, Buffer buffer, ResourceState from, ResourceState to);
Status close_list(const Device& device, CommandList& list);

// The auto-reset, unsignalled, unnamed completion event, or the platform's failure code.
std::expected<Event, std::uint32_t> create_event(const FaultSeam& seam);
// The device's operator recorder, or the failure code (also when the call yields no recorder).
std::expected<Recorder, std::uint32_t> create_command_recorder(const Device& device);

// Runs a closed list on the runtime's queue and waits on the shared fence.
Status submit_and_wait(DmlRuntime& rt, CommandList& list);
// The same with a fence of its own (network initialisation).
Status submit_and_wait_once(DmlRuntime& rt, CommandList& list);

// Where the set-up finds the model data, and the seam it runs under.
struct DeviceConfig {
  std::string region_weights_path;
  std::string enlarge_weights_path;
  std::shared_ptr<Faults> faults;
};

// Builds the runtime (the region weights are read and uploaded here). Reads OSTREL_DML_TRACE,
// OSTREL_DML_ADAPTER and OSTREL_DML_SWISH.
std::expected<std::unique_ptr<DmlRuntime>, std::string> create_device(const DeviceConfig& config);

// Adapters in the order OSTREL_DML_ADAPTER asks for ("minimum": minimum power first).
bool prefers_minimum_power();
// Whether networks use the swish operator rather than sigmoid times input.
bool decide_swish(const FaultSeam& seam);

// One timing line on standard error when OSTREL_DML_TRACE is present.
void trace_time(std::string_view label, std::uint64_t start_ns);

}  // namespace trace_regions::dml
