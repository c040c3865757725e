#pragma once
// The operator layer: tensor descriptions, binding slots, compiled operators and their CPU kernels, model
// preparation (initialisation into persistent resources, binding tables, one recorded command list) and
// the packing of the region weights.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "trace-regions/src/dml/device.hpp"

namespace trace_regions::dml {

struct TensorDesc {
  std::array<std::uint32_t, 4> sizes{};
  std::optional<std::array<std::uint32_t, 4>> strides;
  bool owned_by_dml = false;
  // 4 × product of sizes, or 4 × (1 + Σ (size − 1) × stride) with strides.
  std::uint64_t total_bytes() const;
  std::uint64_t elements() const;
  static TensorDesc make(std::array<std::uint32_t, 4> sizes,
                         std::optional<std::array<std::uint32_t, 4>> strides = std::nullopt, bool owned = false);
};

struct BindingSlot {
  enum class Kind : std::uint8_t { Weights, Buffer } kind = Kind::Buffer;
  std::uint64_t index = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  static BindingSlot buffer(std::uint64_t index, std::uint64_t offset, std::uint64_t size) {
    return {Kind::Buffer, index, offset, size};
  }
  static BindingSlot weights(std::uint64_t offset, std::uint64_t values) {
    return {Kind::Weights, 0, offset, (values + 3) / 4 * 16};
  }
};

struct WeightPair {
  std::uint64_t first_offset = 0, first_count = 0;
  std::uint64_t second_offset = 0, second_count = 0;
};

struct BlockWeights {
  WeightPair conv1, norm1, conv2, norm2;
  std::uint32_t in = 0, out = 0;
};

enum class OpType : std::uint8_t {
  Convolution, MeanVarianceNormalization, AveragePooling, Join, Subtract, Add, Multiply, ReduceSumSquare,
  Sigmoid, Swish, Resample, DepthToSpace
};

struct BindingProperties {
  std::uint32_t descriptors = 0;
  std::uint64_t temporary = 0;
  std::uint64_t persistent = 0;
};

// One operator's description: its tensors in DirectML's order (inputs then outputs) and its parameters.
struct OpDesc {
  OpType type{};
  std::vector<TensorDesc> inputs;
  std::vector<TensorDesc> outputs;
  std::uint32_t kernel = 0;  // convolution
  bool relu = false;         // convolution's fused activation
  float epsilon = 1e-5f;     // normalisation
};

struct CompiledOp {
  OpDesc desc;
  std::vector<BindingSlot> inputs;
  std::vector<BindingSlot> outputs;
  BindingProperties properties;
};

using OpResult = std::expected<CompiledOp, std::string>;

// What IDMLOperator and IDMLCompiledOperator stand for here: the description they were made from. An
// empty reference is a call that succeeded without yielding its object.
struct OperatorObject {
  OpDesc desc;
};
using OperatorRef = std::shared_ptr<const OperatorObject>;

// The device calls behind `compile_op`: the failure code is the error (the seam's create_op and
// compile_op steps).
std::expected<OperatorRef, std::uint32_t> create_operator(const Device& device, const OpDesc& desc);
std::expected<OperatorRef, std::uint32_t> compile_operator(const Device& device, const OperatorObject& op,
                                                           std::uint32_t flags);

// Creation and compilation of one operator.
OpResult compile_op(const Device& device, OpDesc desc, std::vector<BindingSlot> inputs,
                    std::vector<BindingSlot> outputs);

using Shape = std::array<std::uint32_t, 4>;

OpResult build_conv(const Device& d, std::uint32_t kernel, std::uint32_t cin, std::uint32_t cout,
                    std::uint32_t h, std::uint32_t w, const WeightPair& wp, BindingSlot in, BindingSlot out,
                    bool relu = false);
OpResult build_conv3x3(const Device& d, std::uint32_t cin, std::uint32_t cout, std::uint32_t h, std::uint32_t w,
                       const WeightPair& wp, BindingSlot in, BindingSlot out, bool relu);
OpResult build_group_norm(const Device& d, std::uint32_t c, std::uint32_t h, std::uint32_t w, const WeightPair& wp,
                          BindingSlot in, BindingSlot out);
OpResult build_avg_pool(const Device& d, std::uint32_t c, std::uint32_t h, std::uint32_t w, std::uint32_t ho,
                        std::uint32_t wo, BindingSlot in, BindingSlot out);
OpResult build_sigmoid(const Device& d, Shape sizes, BindingSlot in, BindingSlot out);
OpResult build_swish(const Device& d, Shape sizes, BindingSlot in, BindingSlot out);
OpResult build_multiply(const Device& d, Shape sizes, BindingSlot a, BindingSlot b, BindingSlot out);
OpResult build_add(const Device& d, Shape sizes, BindingSlot a, BindingSlot b, BindingSlot out);
OpResult build_resample(const Device& d, std::uint32_t c, std::uint32_t ih, std::uint32_t iw, std::uint32_t oh,
                        std::uint32_t ow, BindingSlot in, BindingSlot out);
OpResult build_depth_to_space(const Device& d, std::uint32_t c, std::uint32_t h, std::uint32_t w, BindingSlot in,
                              BindingSlot out);

// A DML_BUFFER_BINDING: a range of a buffer, or the empty binding (no buffer, 0, 0).
struct BufferBinding {
  Buffer buffer;
  std::uint64_t offset = 0, size = 0;
};

// One binding per input slot of an operator: a slot of kind 0 (`Weights`) binds its range of the shared
// buffer, any other slot the empty binding. What the initialiser receives for the operator.
std::vector<BufferBinding> operator_buffer_bindings(const CompiledOp& op, const Buffer& shared);
// The bindings of every operator, in operator order.
std::vector<std::vector<BufferBinding>> collect_bindings(const std::vector<CompiledOp>& ops, const Buffer& shared);

// Where the binding tables of one model take their descriptors: `next` is the first free one of the heap.
struct DescriptorCursor {
  std::uint32_t heap_size = 0;
  std::uint32_t next = 0;
};

// A binding table: where each tensor of one operator lives once bound.
struct BindingTable {
  std::vector<const float*> inputs;  // null for parameter tensors (they live in `persistent`)
  std::vector<float*> outputs;
  std::vector<const float*> params;  // the parameter tensors, in the operator's persistent resource
  float* persistent = nullptr;
  float* temporary = nullptr;
  std::uint32_t first_descriptor = 0;
  std::uint32_t descriptors = 1;
};

// Takes max(required, 1) descriptors at the cursor and advances it (the seam's binding_table step).
std::expected<BindingTable, std::string> create_binding_table(const Device& device, DescriptorCursor& cursor,
                                                              std::uint32_t required);

struct PreparedModel {
  std::vector<CompiledOp> ops;
  std::vector<BindingTable> tables;
  std::vector<Buffer> persistent;
  std::uint32_t heap_descriptors = 0;
  std::uint32_t init_descriptors = 1;  // the initialiser's table, the heap's first descriptors
  std::unique_ptr<CommandList> list;
  Buffer temporary;
};

using RecordStep = std::function<void(CommandList&)>;

std::expected<PreparedModel, std::string> prepare_model(DmlRuntime& rt, std::vector<CompiledOp> ops,
                                                        const std::vector<Buffer>& buffers,
                                                        const Buffer& weights, const RecordStep& input,
                                                        const RecordStep& output);

// Runs one bound operator on the CPU (what a recorded dispatch does on submission).
void execute_op(const CompiledOp& op, const BindingTable& table);

// Region weights: the value count the layout takes for base channel count c.
std::uint64_t region_value_count(std::uint32_t c);
Status upload_weights(DmlRuntime& rt, const std::vector<float>& values);

}  // namespace trace_regions::dml
