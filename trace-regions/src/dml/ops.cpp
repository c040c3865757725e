/*
 * Builds tensor operators, runs them with CPU kernels and assembles them into a recorded model.
 * The builders describe an operator's tensors and binding slots and pass both to compile_op, which
 * also counts the descriptors and weight bytes it needs. prepare_model copies those weights out of
 * a shared buffer into one buffer per operator, turns the slots into float pointers and records
 * one command per operator, which calls execute_op when the list runs. upload_weights fills the
 * shared buffer for the region network and stores the offsets of its tensors in the runtime.
 * Failures come back as error values, apart from an overrun descriptor heap, which throws.
 */
#include "trace-regions/src/dml/ops.hpp"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "trace-regions/src/dml/runtime.hpp"

namespace trace_regions::dml {

std::uint64_t TensorDesc::elements() const {
  std::uint64_t n = 1;
  // The product is taken in 64 bits, so sizes such as 1 × 64 × 8192 × 8192, which is 2^32
  // elements, do not wrap.
  for (auto s : sizes) n *= s;
  return n;
}

std::uint64_t TensorDesc::total_bytes() const {
  if (!strides) return 4 * elements();
  // With strides the extent is the offset of the last element plus one, not the element count.
  // Sizes {1, 2, 2, 2} with strides {16, 8, 4, 1} give 1 + 0 + 8 + 4 + 1 = 14 floats or 56 bytes,
  // where the packed tensor takes 32. An axis of size 1 adds nothing, whatever its stride.
  std::uint64_t span = 1;
  for (int i = 0; i < 4; ++i) span += static_cast<std::uint64_t>(sizes[i] - 1) * (*strides)[i];
  return 4 * span;
}

TensorDesc TensorDesc::make(std::array<std::uint32_t, 4> sizes, std::optional<std::array<std::uint32_t, 4>> strides,
                            bool owned) {
  return TensorDesc{sizes, strides, owned};
}

// There are three outcomes: an error code, success with a null reference, or a new operator.
// Callers have to test the reference as well as the expected value, as compile_op does.
std::expected<OperatorRef, std::uint32_t> create_operator(const Device& device, const OpDesc& desc) {
  const auto r = device.seam.check("create_op");
  if (r.code) return std::unexpected(*r.code);
  if (r.nothing) return OperatorRef{};
  return std::make_shared<const OperatorObject>(OperatorObject{desc});
}

std::expected<OperatorRef, std::uint32_t> compile_operator(const Device& device, const OperatorObject& op,
                                                           std::uint32_t flags) {
  (void)flags;
  const auto r = device.seam.check("compile_op");
  if (r.code) return std::unexpected(*r.code);
  if (r.nothing) return OperatorRef{};
  return std::make_shared<const OperatorObject>(op);
}

// Creates and then compiles the operator, reporting a failure code and a null result with separate
// messages at both steps. The slots are stored in the order given, and the kernels rely on that
// order.
OpResult compile_op(const Device& device, OpDesc desc, std::vector<BindingSlot> inputs,
                    std::vector<BindingSlot> outputs) {
  const auto created = create_operator(device, desc);
  if (!created) return std::unexpected(gpu_error("연산을 만들지 못했습니다", created.error()));
  if (!*created) return std::unexpected(std::string("연산을 만들지 못했습니다."));
  const auto compiled = compile_operator(device, **created, 0);
  if (!compiled) return std::unexpected(gpu_error("연산을 컴파일하지 못했습니다", compiled.error()));
  if (!*compiled) return std::unexpected(std::string("연산을 컴파일하지 못했습니다."));
  // desc is moved only here, because create_operator above still reads it.
  CompiledOp op{std::move(desc), std::move(inputs), std::move(outputs), {}};
  // One descriptor per input and output. prepare_model adds these up to size the heap, so the
  // count has to agree with the slots.
  op.properties.descriptors = static_cast<std::uint32_t>(op.inputs.size() + op.outputs.size());
  // Persistent storage is the sum of the weight slots' bytes, without gaps. prepare_model lays the
  // weights end to end in exactly that much space, rounded up to 16.
  for (const auto& s : op.inputs)
    if (s.kind == BindingSlot::Kind::Weights) op.properties.persistent += s.size;
  return op;
}

namespace {
Shape nchw(std::uint32_t c, std::uint32_t h, std::uint32_t w) { return {1, c, h, w}; }
}  // namespace

// The output keeps the input's height and width, since the kernels pad by kernel / 2 with zeros;
// this holds for odd kernel sizes. The filter slot must come before the bias slot, because conv
// reads them as params[0] and params[1].
OpResult build_conv(const Device& d, std::uint32_t kernel, std::uint32_t cin, std::uint32_t cout, std::uint32_t h,
                    std::uint32_t w, const WeightPair& wp, BindingSlot in, BindingSlot out, bool relu) {
  OpDesc desc{OpType::Convolution,
              {TensorDesc::make(nchw(cin, h, w)), TensorDesc::make({cout, cin, kernel, kernel}, {}, true),
               TensorDesc::make({1, cout, 1, 1}, {}, true)},
              {TensorDesc::make(nchw(cout, h, w))}};
  desc.kernel = kernel;
  desc.relu = relu;
  return compile_op(d, std::move(desc),
                    {in, BindingSlot::weights(wp.first_offset, wp.first_count),
                     BindingSlot::weights(wp.second_offset, wp.second_count)},
                    {out});
}

OpResult build_conv3x3(const Device& d, std::uint32_t cin, std::uint32_t cout, std::uint32_t h, std::uint32_t w,
                       const WeightPair& wp, BindingSlot in, BindingSlot out, bool relu) {
  return build_conv(d, 3, cin, cout, h, w, wp, in, out, relu);
}

// The four groups are expressed as the batch axis: [1, C, H, W] is viewed as [4, C/4, H, W], which
// is the same memory in the same order, so normalising per batch entry normalises per group. With
// c = 48 each group has 12 channels. c must be a multiple of 4, or c / 4 would leave channels out.
OpResult build_group_norm(const Device& d, std::uint32_t c, std::uint32_t h, std::uint32_t w, const WeightPair& wp,
                          BindingSlot in, BindingSlot out) {
  OpDesc desc{OpType::MeanVarianceNormalization,
              {TensorDesc::make({4, c / 4, h, w}), TensorDesc::make({4, c / 4, 1, 1}, {}, true),
               TensorDesc::make({4, c / 4, 1, 1}, {}, true)},
              {TensorDesc::make({4, c / 4, h, w})}};
  return compile_op(d, std::move(desc),
                    {in, BindingSlot::weights(wp.first_offset, wp.first_count),
                     BindingSlot::weights(wp.second_offset, wp.second_count)},
                    {out});
}

// The kernel averages 2 × 2 squares whatever the sizes say, so the caller must pass ho and wo with
// 2 · ho ≤ h and 2 · wo ≤ w.
OpResult build_avg_pool(const Device& d, std::uint32_t c, std::uint32_t h, std::uint32_t w, std::uint32_t ho,
                        std::uint32_t wo, BindingSlot in, BindingSlot out) {
  OpDesc desc{OpType::AveragePooling, {TensorDesc::make(nchw(c, h, w))}, {TensorDesc::make(nchw(c, ho, wo))}};
  return compile_op(d, std::move(desc), {in}, {out});
}

OpResult build_sigmoid(const Device& d, Shape sizes, BindingSlot in, BindingSlot out) {
  return compile_op(d, OpDesc{OpType::Sigmoid, {TensorDesc::make(sizes)}, {TensorDesc::make(sizes)}}, {in}, {out});
}

OpResult build_swish(const Device& d, Shape sizes, BindingSlot in, BindingSlot out) {
  return compile_op(d, OpDesc{OpType::Swish, {TensorDesc::make(sizes)}, {TensorDesc::make(sizes)}}, {in}, {out});
}

OpResult build_multiply(const Device& d, Shape sizes, BindingSlot a, BindingSlot b, BindingSlot out) {
  return compile_op(d,
                    OpDesc{OpType::Multiply, {TensorDesc::make(sizes), TensorDesc::make(sizes)},
                           {TensorDesc::make(sizes)}},
                    {a, b}, {out});
}

OpResult build_add(const Device& d, Shape sizes, BindingSlot a, BindingSlot b, BindingSlot out) {
  return compile_op(
      d, OpDesc{OpType::Add, {TensorDesc::make(sizes), TensorDesc::make(sizes)}, {TensorDesc::make(sizes)}}, {a, b},
      {out});
}

// No scale is stored; the kernel derives it for each axis from the input and output sizes, so
// height and width may scale differently.
OpResult build_resample(const Device& d, std::uint32_t c, std::uint32_t ih, std::uint32_t iw, std::uint32_t oh,
                        std::uint32_t ow, BindingSlot in, BindingSlot out) {
  return compile_op(d, OpDesc{OpType::Resample, {TensorDesc::make(nchw(c, ih, iw))}, {TensorDesc::make(nchw(c, oh, ow))}},
                    {in}, {out});
}

// c is the output channel count: the input has 4 · c channels, and the output is twice as high and
// twice as wide.
OpResult build_depth_to_space(const Device& d, std::uint32_t c, std::uint32_t h, std::uint32_t w, BindingSlot in,
                              BindingSlot out) {
  return compile_op(d,
                    OpDesc{OpType::DepthToSpace, {TensorDesc::make(nchw(4 * c, h, w))},
                           {TensorDesc::make(nchw(c, 2 * h, 2 * w))}},
                    {in}, {out});
}

// ---- CPU kernels ----------------------------------------------------------------------------------------

namespace {
using RowMat = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Rows per band: fixed by the image width alone, so results never depend on the thread count.
std::uint32_t band_rows(std::uint32_t w) { return std::max<std::uint32_t>(1, 2048 / std::max<std::uint32_t>(w, 1)); }

// The convolution of one band of rows is a matrix product, [Cout × K] · [K × pixels] with K = Cin·k·k and
// the band's im2col matrix on the right. It is computed exactly as Eigen's sequential product of the two
// would be: the same blocking of pixels and K, the same packing and kernel, the same order of the K blocks,
// so every output value comes out as it did when the im2col matrix was built whole. That matrix is never
// built: 128 of its pixels at a time, one K block after another, are gathered into a buffer that stays in
// cache, packed and multiplied.
// (A band's matrix is megabytes — K = 864 by 2,048 pixels is 7 MB — and building it whole made the
// threads wait on memory.) Pieces of a band write separate pixels, so bands split into pieces for threads.
namespace gemm {
using Index = Eigen::Index;
using Traits = Eigen::internal::gebp_traits<float, float>;
// The blocking Eigen gives a row-major [Cout × pixels] result; it multiplies the transposed product.
using Blocking = Eigen::internal::gemm_blocking_space<Eigen::RowMajor, float, float, Eigen::Dynamic, Eigen::Dynamic,
                                                      Eigen::Dynamic>;
using Mapper = Eigen::internal::const_blas_data_mapper<float, Index, Eigen::ColMajor>;
using ResMapper = Eigen::internal::blas_data_mapper<float, Index, Eigen::ColMajor, Eigen::Unaligned, 1>;
using PackLhs = Eigen::internal::gemm_pack_lhs<float, Index, Mapper, Traits::mr, Traits::LhsProgress,
                                               Traits::LhsPacket4Packing, Eigen::ColMajor>;
using PackRhs = Eigen::internal::gemm_pack_rhs<float, Index, Mapper, Traits::nr, Eigen::ColMajor>;
using Kernel = Eigen::internal::gebp_kernel<float, float, Index, ResMapper, Traits::mr, Traits::nr, false, false>;
using Floats = std::vector<float, Eigen::aligned_allocator<float>>;
// Rows of the im2col matrix's transpose (pixels) gathered at once. A multiple of the kernel's row panel,
// so a piece that starts a multiple of it into a block meets the same kernel paths as the whole block.
constexpr Index kPiece = 16 * Traits::mr;

// How bands of n pixels are multiplied, with the filter packed for it once.
struct Plan {
  // n is the pixels in the band, mc the pixels per block, kc the rows of K per block and nc the
  // output channels per block.
  Index n = 0, mc = 0, kc = 0, nc = 0;
  Floats packed_filter;  // block (K block k2, Cout block j2) at k2 · Cout + j2 · (its K rows)

  // Works on the transposed product, [pixels × K] · [K × Cout], so pixels are the left side that
  // is blocked by mc and the filter is the right side that is packed once and shared by the
  // pieces.
  Plan(const float* filter, Index cout, Index depth, Index pixels) : n(pixels) {
    Blocking blocking(cout, n, depth, 1, true);
    mc = std::min(n, blocking.mc()), kc = blocking.kc(), nc = std::min(cout, blocking.nc());
    // The blocks partition the K × Cout filter and are packed without padding, so together they
    // fill exactly depth · cout floats.
    packed_filter.resize(static_cast<std::size_t>(depth * cout));
    // The row-major [Cout × K] filter read as column-major [K × Cout] is its transpose, so no copy
    // is needed before packing.
    Mapper rhs(filter, depth);
    PackRhs pack;
    // The last K block may be shorter, and its own row count goes into the offset. With depth 864
    // and kc 320 the blocks start at 0, 320 and 640 and the last has 224 rows, so its Cout block
    // j2 lies at 640 · cout + j2 · 224. multiply_piece computes the same offset and must change
    // along with this one.
    for (Index k2 = 0; k2 < depth; k2 += kc)
      for (Index j2 = 0; j2 < cout; j2 += nc)
        pack(packed_filter.data() + k2 * cout + j2 * std::min(kc, depth - k2), rhs.getSubMapper(k2, j2),
             std::min(kc, depth - k2), std::min(nc, cout - j2));
  }
};

// Working buffers of one thread, kept from piece to piece so that they are not allocated again
// each time.
struct Scratch {
  Floats gathered, packed;
};

// A piece of a band: `rows` pixels from pixel `first` of the band starting at image row y0.
struct Piece {
  std::uint32_t y0 = 0;
  // Index into conv's list of plans; it is not read when rows is 0.
  std::uint32_t plan = 0;
  // rows = 0 does not mean an empty piece: it marks a band that multiply_band_whole handles in one
  // go.
  Index first = 0, rows = 0;
};
}  // namespace gemm

// The input's channels, height and width with the kernel size, for a batch of 1.
struct ConvShape {
  std::uint32_t cin, h, w, k;
  std::uint64_t plane() const { return static_cast<std::uint64_t>(h) * w; }
};

// gathered[j · rows + q] = im2col row k2 + j at band pixel first + q: the input at that pixel shifted by
// row j's kernel offset, zero outside the image.
void gather(const ConvShape& c, const float* x, const gemm::Piece& piece, gemm::Index k2, gemm::Index kcount,
            float* gathered) {
  // 0 for a 1 × 1 kernel and 1 for a 3 × 3 one, so the kernel is centred on the output pixel.
  const int pad = static_cast<int>(c.k / 2);
  for (gemm::Index j = 0; j < kcount; ++j) {
    const auto r = static_cast<std::uint32_t>(k2 + j);
    // Undoes the filter's row numbering, (ci · k + ky) · k + kx. For k = 3, row 14 is input
    // channel 1, ky = 1, kx = 2, which reads one pixel to the right on the same image row.
    const std::uint32_t ci = r / (c.k * c.k), ky = r / c.k % c.k, kx = r % c.k;
    const int dx = static_cast<int>(kx) - pad;
    // [lo, hi) are the output columns whose shifted source column lies inside the image. For w =
    // 5, dx = 1 gives [0, 4) and dx = −1 gives [1, 5).
    const int lo = std::max(0, -dx), hi = std::min(static_cast<int>(c.w), static_cast<int>(c.w) - dx);
    float* dst = gathered + j * piece.rows;
    // A piece may begin and end in the middle of an image row, so each turn handles the part of it
    // within one row. With w = 100, a piece of 128 pixels from pixel 128 takes columns 28 to 99 of
    // row 1, which is 72 pixels, and then columns 0 to 55 of row 2.
    for (gemm::Index q = 0; q < piece.rows;) {
      const gemm::Index pixel = piece.first + q;
      // The padding is subtracted after the conversion to int, so a row above the image comes out
      // negative and is caught below.
      const int sy = static_cast<int>(piece.y0 + pixel / c.w + ky) - pad;
      const int x0 = static_cast<int>(pixel % c.w);
      const int x1 = static_cast<int>(std::min<gemm::Index>(c.w, x0 + (piece.rows - q)));
      float* d = dst + q - x0;  // d[xx] is pixel xx of this image row
      // The whole stretch is padding when the source row is outside the image, or when the image
      // is too narrow for the shift: w = 1 with dx = 1 gives lo = hi = 0.
      if (sy < 0 || sy >= static_cast<int>(c.h) || lo >= hi) {
        std::fill(d + x0, d + x1, 0.0f);
      } else {
        // dx is already part of src, so src[xx] is the source of output column xx and the same
        // indices serve both sides of the copy.
        const float* src = x + ci * c.plane() + static_cast<std::uint64_t>(sy) * c.w + dx;
        // Clamping to this stretch keeps x0 ≤ a ≤ b ≤ x1 even when the stretch lies wholly in the
        // border, so none of the three lengths below can be negative.
        const int a = std::clamp(lo, x0, x1), b = std::clamp(hi, x0, x1);
        std::fill(d + x0, d + a, 0.0f);
        std::copy(src + a, src + b, d + a);
        std::fill(d + b, d + x1, 0.0f);
      }
      q += x1 - x0;
    }
  }
}

// One piece of a band: its pixels of every output channel, written over `band_out` (row stride `stride`).
void multiply_piece(const ConvShape& c, const float* x, const gemm::Plan& plan, std::uint32_t cout,
                    const gemm::Piece& piece, float* band_out, std::uint64_t stride, gemm::Scratch& scratch) {
  using gemm::Index;
  const Index depth = static_cast<Index>(c.cin) * c.k * c.k, cols = cout;
  // The kernel adds to its destination, and each K block contributes a partial sum, so the piece's
  // pixels must start at zero.
  for (std::uint32_t ch = 0; ch < cout; ++ch) std::fill_n(band_out + ch * stride + piece.first, piece.rows, 0.0f);
  // Sized for a full piece and a full K block; shorter ones use the front part. gather writes
  // every element that pack reads, so contents left from an earlier piece do no harm.
  scratch.gathered.resize(static_cast<std::size_t>(gemm::kPiece * plan.kc));
  scratch.packed.resize(static_cast<std::size_t>(gemm::kPiece * plan.kc));
  // Seen column-major, a column is one output channel and the stride is a whole plane. The
  // transposed product therefore lands directly in the channel-by-channel output.
  gemm::ResMapper res(band_out, static_cast<Index>(stride), 1);
  gemm::PackLhs pack;
  gemm::Kernel kernel;
  // The K blocks are added in ascending order. Floating-point sums depend on order, so reordering
  // or parallelising this loop could change the results.
  for (Index k2 = 0; k2 < depth; k2 += plan.kc) {
    const Index kc = std::min(plan.kc, depth - k2);
    gather(c, x, piece, k2, kc, scratch.gathered.data());
    pack(scratch.packed.data(), gemm::Mapper(scratch.gathered.data(), piece.rows), kc, piece.rows);
    // kc here is the size of the current K block, not plan.kc, which is what places the packed
    // filter block correctly when the last block is short.
    for (Index j2 = 0; j2 < cols; j2 += plan.nc)
      kernel(res.getSubMapper(piece.first, j2), scratch.packed.data(), plan.packed_filter.data() + k2 * cols + j2 * kc,
             piece.rows, kc, std::min(plan.nc, cols - j2), 1.0f);
  }
}

// The band's im2col matrix built whole and multiplied by Eigen: for one output channel or one pixel, where
// Eigen's product is a matrix-vector product, and for products so small that it sums them coefficient-wise.
void multiply_band_whole(const ConvShape& c, const float* x, Eigen::Map<const RowMat> f, std::uint32_t y0,
                         std::uint32_t y1, Eigen::Map<RowMat, 0, Eigen::OuterStride<>>& out) {
  const int pad = static_cast<int>(c.k / 2);
  const std::uint64_t kk = static_cast<std::uint64_t>(c.cin) * c.k * c.k, n = std::uint64_t{y1 - y0} * c.w;
  // Starts at zero, and positions outside the image are skipped below, which is what pads the
  // border.
  std::vector<float> col(kk * n, 0.0f);
  for (std::uint32_t ci = 0; ci < c.cin; ++ci)
    for (std::uint32_t ky = 0; ky < c.k; ++ky)
      for (std::uint32_t kx = 0; kx < c.k; ++kx) {
        // Channel, then kernel row, then kernel column: the order in which the filter's K values
        // are stored, and the one gather decodes.
        float* row = col.data() + ((static_cast<std::uint64_t>(ci) * c.k + ky) * c.k + kx) * n;
        for (std::uint32_t yy = y0; yy < y1; ++yy) {
          const int sy = static_cast<int>(yy + ky) - pad;
          if (sy < 0 || sy >= static_cast<int>(c.h)) continue;
          const float* src = x + ci * c.plane() + static_cast<std::uint64_t>(sy) * c.w;
          float* dst = row + static_cast<std::uint64_t>(yy - y0) * c.w;
          const int dx = static_cast<int>(kx) - pad;
          const int lo = std::max(0, -dx), hi = std::min(static_cast<int>(c.w), static_cast<int>(c.w) - dx);
          for (int xx = lo; xx < hi; ++xx) dst[xx] = src[xx + dx];
        }
      }
  Eigen::Map<const RowMat> cm(col.data(), static_cast<Eigen::Index>(kk), static_cast<Eigen::Index>(n));
  // noalias lets Eigen write straight into the output; this is allowed because out overlaps
  // neither the filter nor the gathered matrix.
  out.noalias() = f * cm;
}

// Splits the image into bands and the bands into pieces, multiplies the pieces in parallel, then
// adds the bias and the optional ReLU to each piece while its thread still holds it.
void conv(const CompiledOp& op, const BindingTable& t) {
  const auto& s = op.desc.inputs[0].sizes;
  const ConvShape c{s[1], s[2], s[3], op.desc.kernel};
  const std::uint32_t cout = op.desc.outputs[0].sizes[1];
  const auto depth = static_cast<Eigen::Index>(std::uint64_t{c.cin} * c.k * c.k);
  const float* x = t.inputs[0];
  const float* filter = t.params[0];
  float* y = t.outputs[0];
  const std::uint32_t rows = band_rows(c.w);
  // Rounded up, so the last band may be short. For w = 1000 and h = 5 a band has 2 rows, which
  // makes 3 bands with 1 row in the last.
  const std::uint32_t bands = (c.h + rows - 1) / rows;
  const std::uint64_t plane = c.plane();
  const Eigen::Map<const RowMat> f(filter, cout, depth);
  const Eigen::Map<const Eigen::VectorXf> b(t.params[1], cout);
  // A view of count pixels in all output channels, starting at pixel first of the band; successive
  // channels are a whole plane apart.
  auto band_out = [&](std::uint32_t y0, gemm::Index first, gemm::Index count) {
    return Eigen::Map<RowMat, 0, Eigen::OuterStride<>>(y + std::uint64_t{y0} * c.w + first, cout, count,
                                                      Eigen::OuterStride<>(static_cast<Eigen::Index>(plane)));
  };
  // Must run exactly once per pixel and only after all its K blocks are summed, because the bias
  // is added in place and the ReLU would otherwise clip partial sums.
  auto finish = [&](Eigen::Map<RowMat, 0, Eigen::OuterStride<>> out) {
    out.colwise() += b;
    if (op.desc.relu) out = out.cwiseMax(0.0f);
  };

  // Every band has `rows` rows but the last; the plans are the blocking of those two sizes.
  const std::uint32_t last_rows = c.h - (bands - 1) * rows;
  std::vector<gemm::Plan> plans;
  std::vector<gemm::Piece> pieces;
  for (std::uint32_t band = 0; band < bands; ++band) {
    const std::uint32_t y0 = band * rows, n_rows = band + 1 == bands ? last_rows : rows;
    const gemm::Index n = static_cast<gemm::Index>(n_rows) * c.w;
    // These are the shapes for which Eigen would not use its blocked product, so they keep to the
    // route Eigen itself picks.
    if (cout == 1 || n == 1 || depth + cout + n < EIGEN_GEMM_TO_COEFFBASED_THRESHOLD) {
      pieces.push_back({y0, 0, 0, 0});  // no rows: the band built whole
      continue;
    }
    // Only two values of n can occur, the full band and the last one, so the filter is packed at
    // most twice however many bands there are.
    auto plan = std::find_if(plans.begin(), plans.end(), [&](const gemm::Plan& p) { return p.n == n; });
    if (plan == plans.end()) plan = plans.emplace(plans.end(), filter, cout, depth, n);
    // An index is stored rather than a pointer, since adding the second plan can move the first in
    // memory.
    const auto index = static_cast<std::uint32_t>(plan - plans.begin());
    // Pieces start afresh at each mc block and do not cross its end. With n = 2000, mc = 800 and
    // pieces of 128, the first block gives six pieces of 128 and one of 32, and the next piece
    // starts at pixel 800.
    for (gemm::Index i2 = 0; i2 < n; i2 += plan->mc) {
      const gemm::Index block_end = std::min(i2 + plan->mc, n);
      for (gemm::Index i = i2; i < block_end; i += gemm::kPiece)
        pieces.push_back({y0, index, i, std::min(gemm::kPiece, block_end - i)});
    }
  }
  tbb::enumerable_thread_specific<gemm::Scratch> scratch;
  // Pieces write disjoint pixels and share only read-only data, so they need no locks and may
  // finish in any order.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces.size(), 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const auto& piece = pieces[i];
      if (piece.rows == 0) {
        // A piece without rows does not carry its band's height, so the end is worked out again
        // and cut off at the image's last row.
        const std::uint32_t y1 = std::min(c.h, piece.y0 + rows);
        auto out = band_out(piece.y0, 0, static_cast<gemm::Index>(y1 - piece.y0) * c.w);
        multiply_band_whole(c, x, f, piece.y0, y1, out);
        finish(out);
        continue;
      }
      float* out = y + std::uint64_t{piece.y0} * c.w;
      multiply_piece(c, x, plans[piece.plan], cout, piece, out, plane, scratch.local());
      finish(band_out(piece.y0, piece.first, piece.rows));
    }
  });
}

// Each group's mean and variance are one sum each, in pixel order; once a group has them its channels are
// written in parallel, so the threads the four sums leave idle take part.
void group_norm(const CompiledOp& op, const BindingTable& t) {
  // The batch axis holds the groups, as set up by build_group_norm; the second axis is the
  // channels per group.
  const auto& s = op.desc.inputs[0].sizes;
  const std::uint32_t groups = s[0], cg = s[1];
  const std::uint64_t plane = static_cast<std::uint64_t>(s[2]) * s[3];
  const std::uint64_t count = cg * plane;
  const float* x = t.inputs[0];
  const float* scale = t.params[0];
  const float* bias = t.params[1];
  float* y = t.outputs[0];
  const double eps = op.desc.epsilon;
  constexpr std::uint64_t kSpan = 1 << 16;
  // Planes are cut into spans of 65,536 pixels, rounded up: a plane of 200,000 pixels has 4 spans.
  const std::uint64_t spans = (plane + kSpan - 1) / kSpan;
  tbb::parallel_for(std::uint32_t{0}, groups, [&](std::uint32_t g) {
    const float* gx = x + g * count;
    // Summed in double, because a float total over a large group would lose the small terms.
    double sum = 0;
    for (std::uint64_t i = 0; i < count; ++i) sum += gx[i];
    const double mean = sum / static_cast<double>(count);
    double sq = 0;
    for (std::uint64_t i = 0; i < count; ++i) sq += (gx[i] - mean) * (gx[i] - mean);
    // eps is added to the variance inside the root, so with a positive eps a group of equal values
    // does not divide by zero.
    const double inv = 1.0 / std::sqrt(sq / static_cast<double>(count) + eps);
    // A job is one span of one channel. With cg = 12 and 4 spans, job 30 is channel 7 of the
    // group, span 2, pixels 131,072 up to 196,608.
    tbb::parallel_for(std::uint64_t{0}, cg * spans, [&](std::uint64_t job) {
      const std::uint32_t ch = g * cg + static_cast<std::uint32_t>(job / spans);
      // Normalising, scaling and adding the bias are folded into x · a + o. With mean 2, inv 0.5,
      // scale 3 and bias 1, a is 1.5 and o is −2, so x = 4 gives 4, the same as (4 − 2) · 0.5 · 3
      // + 1. scale and bias are per channel, while mean and inv are per group.
      const float a = static_cast<float>(inv) * scale[ch];
      const float o = bias[ch] - static_cast<float>(mean * inv) * scale[ch];
      const std::uint64_t i0 = job % spans * kSpan, i1 = std::min(plane, i0 + kSpan);
      const float* src = x + ch * plane;
      float* dst = y + ch * plane;
      for (std::uint64_t i = i0; i < i1; ++i) dst[i] = src[i] * a + o;
    });
  });
}

// Element offset of (c, y, x) in a batch-1 tensor, packed or strided.
std::uint64_t at(const TensorDesc& d, std::uint64_t c, std::uint64_t y, std::uint64_t x) {
  // The batch stride is left out because the batch index is 0.
  if (d.strides) return c * (*d.strides)[1] + y * (*d.strides)[2] + x * (*d.strides)[3];
  return (c * d.sizes[2] + y) * d.sizes[3] + x;
}

// Runs `row(c, y)` for every row of every channel of a batch-1 tensor, rows in parallel.
template <class F>
void for_rows(const TensorDesc& d, F row) {
  const std::uint32_t h = d.sizes[2];
  // Aims at about 4,096 pixels per task: rows 1,000 wide go in grains of 4, and rows wider than
  // 4,096 one at a time.
  const std::uint64_t grain = std::max<std::uint64_t>(1, 4096 / std::max<std::uint32_t>(d.sizes[3], 1));
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, std::uint64_t{d.sizes[1]} * h, grain), [&](const auto& r) {
    for (std::uint64_t i = r.begin(); i != r.end(); ++i)
      row(static_cast<std::uint32_t>(i / h), static_cast<std::uint32_t>(i % h));
  });
}

// Applies f to matching elements of one or two inputs. f always takes two arguments; for a
// one-input operator the second is 0 and the callers' functions ignore it.
template <class F>
void elementwise(const CompiledOp& op, const BindingTable& t, F f) {
  const auto& o = op.desc.outputs[0];
  const std::uint64_t n = o.elements();
  const bool packed = std::all_of(op.desc.inputs.begin(), op.desc.inputs.end(), [](auto& d) { return !d.strides; });
  const std::size_t arity = op.desc.inputs.size();
  if (packed) {
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n, 1 << 16), [&](const auto& r) {
      for (std::uint64_t i = r.begin(); i != r.end(); ++i)
        t.outputs[0][i] = f(t.inputs[0][i], arity > 1 ? t.inputs[1][i] : 0.0f);
    });
    return;
  }
  // With a strided input each element is located by channel, row and column, and each tensor uses
  // its own strides.
  for_rows(o, [&](std::uint32_t ch, std::uint32_t y) {
    for (std::uint32_t x = 0; x < o.sizes[3]; ++x) {
      const float a = t.inputs[0][at(op.desc.inputs[0], ch, y, x)];
      const float b = arity > 1 ? t.inputs[1][at(op.desc.inputs[1], ch, y, x)] : 0.0f;
      t.outputs[0][at(o, ch, y, x)] = f(a, b);
    }
  });
}

// A very negative v makes the exponential infinite and the result 0, and a very large one gives 1,
// so neither end yields NaN.
float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// Concatenates the inputs along the channel axis. With inputs of 4 and 2 channels, output channel
// 5 is channel 1 of input 1.
void join(const CompiledOp& op, const BindingTable& t) {
  const auto& o = op.desc.outputs[0];
  // The output channel's source: input and channel within it.
  std::vector<std::pair<std::size_t, std::uint32_t>> source;
  for (std::size_t i = 0; i < op.desc.inputs.size(); ++i)
    for (std::uint32_t c = 0; c < op.desc.inputs[i].sizes[1]; ++c) source.emplace_back(i, c);
  for_rows(o, [&](std::uint32_t ch, std::uint32_t y) {
    const auto [i, c] = source[ch];
    for (std::uint32_t x = 0; x < o.sizes[3]; ++x)
      t.outputs[0][at(o, ch, y, x)] = t.inputs[i][at(op.desc.inputs[i], c, y, x)];
  });
}

// Adds the squares of all channels at each pixel into a one-channel output. It indexes plane by
// plane, so both tensors must be packed.
void reduce_sum_square(const CompiledOp& op, const BindingTable& t) {
  const auto& d = op.desc.inputs[0];
  const std::uint64_t plane = static_cast<std::uint64_t>(d.sizes[2]) * d.sizes[3];
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, plane, 1 << 14), [&](const auto& r) {
    for (std::uint64_t i = r.begin(); i != r.end(); ++i) {
      float s = 0;
      for (std::uint32_t c = 0; c < d.sizes[1]; ++c) s += t.inputs[0][c * plane + i] * t.inputs[0][c * plane + i];
      t.outputs[0][i] = s;
    }
  });
}

void avg_pool(const CompiledOp& op, const BindingTable& t) {
  const auto& i = op.desc.inputs[0].sizes;
  const auto& o = op.desc.outputs[0].sizes;
  const std::uint32_t w = i[3];
  const std::uint64_t ip = static_cast<std::uint64_t>(i[2]) * w, op_ = static_cast<std::uint64_t>(o[2]) * o[3];
  tbb::parallel_for(std::uint32_t{0}, o[1], [&](std::uint32_t c) {
    const float* src = t.inputs[0] + c * ip;
    float* dst = t.outputs[0] + c * op_;
    for (std::uint32_t y = 0; y < o[2]; ++y)
      for (std::uint32_t x = 0; x < o[3]; ++x) {
        // The top left of the 2 × 2 square; p[w] is the pixel below it. Reducing width 5 to 2
        // reads columns 0 to 3 and leaves the last one out.
        const float* p = src + static_cast<std::uint64_t>(2 * y) * w + 2 * x;
        dst[y * o[3] + x] = (p[0] + p[1] + p[w] + p[w + 1]) * 0.25f;
      }
  });
}

// Linear taps with half-pixel centres: source = (o + 0.5) / scale − 0.5, clamped to the image.
void linear_taps(std::uint32_t in, std::uint32_t out, std::vector<std::uint32_t>& i0, std::vector<std::uint32_t>& i1,
                 std::vector<float>& frac) {
  const float scale = static_cast<float>(out) / static_cast<float>(in);
  i0.resize(out), i1.resize(out), frac.resize(out);
  for (std::uint32_t o = 0; o < out; ++o) {
    // Going from 2 to 4 pixels the sources are −0.25, 0.25, 0.75 and 1.25, clamped to 0, 0.25,
    // 0.75 and 1.
    float s = (static_cast<float>(o) + 0.5f) / scale - 0.5f;
    s = std::clamp(s, 0.0f, static_cast<float>(in - 1));
    const auto a = static_cast<std::uint32_t>(std::floor(s));
    i0[o] = a;
    // At the last pixel a + 1 would lie outside the image; the second tap then repeats the first,
    // and frac is 0 there.
    i1[o] = std::min(a + 1, in - 1);
    frac[o] = s - static_cast<float>(a);
  }
}

void resample(const CompiledOp& op, const BindingTable& t) {
  const auto& i = op.desc.inputs[0].sizes;
  const auto& o = op.desc.outputs[0].sizes;
  std::vector<std::uint32_t> y0, y1, x0, x1;
  std::vector<float> fy, fx;
  // The taps depend only on the row or the column, so they are computed once and the channel
  // threads just read them.
  linear_taps(i[2], o[2], y0, y1, fy);
  linear_taps(i[3], o[3], x0, x1, fx);
  const std::uint64_t ip = static_cast<std::uint64_t>(i[2]) * i[3], opl = static_cast<std::uint64_t>(o[2]) * o[3];
  tbb::parallel_for(std::uint32_t{0}, o[1], [&](std::uint32_t c) {
    const float* src = t.inputs[0] + c * ip;
    float* dst = t.outputs[0] + c * opl;
    for (std::uint32_t y = 0; y < o[2]; ++y) {
      const float* r0 = src + static_cast<std::uint64_t>(y0[y]) * i[3];
      const float* r1 = src + static_cast<std::uint64_t>(y1[y]) * i[3];
      for (std::uint32_t x = 0; x < o[3]; ++x) {
        // Blends along the row in both source rows first, then between the two results by fy.
        const float top = r0[x0[x]] + (r0[x1[x]] - r0[x0[x]]) * fx[x];
        const float bottom = r1[x0[x]] + (r1[x1[x]] - r1[x0[x]]) * fx[x];
        dst[static_cast<std::uint64_t>(y) * o[3] + x] = top + (bottom - top) * fy[y];
      }
    }
  });
}

void depth_to_space(const CompiledOp& op, const BindingTable& t) {
  const auto& i = op.desc.inputs[0].sizes;
  const std::uint32_t c = i[1] / 4, h = i[2], w = i[3];
  const std::uint64_t ip = static_cast<std::uint64_t>(h) * w;
  tbb::parallel_for(std::uint32_t{0}, c, [&](std::uint32_t ch) {
    for (std::uint32_t di = 0; di < 2; ++di)
      for (std::uint32_t dj = 0; dj < 2; ++dj) {
        // Each output channel owns four consecutive input planes, one for each position in its 2 ×
        // 2 squares. Plane 6 is ch = 1, di = 1, dj = 0, and fills the odd rows and even columns of
        // output channel 1.
        const float* src = t.inputs[0] + (ch * 4 + di * 2 + dj) * ip;
        for (std::uint32_t y = 0; y < h; ++y)
          for (std::uint32_t x = 0; x < w; ++x)
            t.outputs[0][(static_cast<std::uint64_t>(ch) * 2 * h + 2 * y + di) * 2 * w + 2 * x + dj] = src[y * w + x];
      }
  });
}
}  // namespace

// Runs one operator to completion on the calling thread and TBB's workers. The pointers in t must
// already be resolved, and their order must match the operator's slots.
void execute_op(const CompiledOp& op, const BindingTable& t) {
  switch (op.desc.type) {
    case OpType::Convolution: return conv(op, t);
    case OpType::MeanVarianceNormalization: return group_norm(op, t);
    case OpType::AveragePooling: return avg_pool(op, t);
    case OpType::Join: return join(op, t);
    case OpType::Subtract: return elementwise(op, t, [](float a, float b) { return a - b; });
    case OpType::Add: return elementwise(op, t, [](float a, float b) { return a + b; });
    case OpType::Multiply: return elementwise(op, t, [](float a, float b) { return a * b; });
    case OpType::ReduceSumSquare: return reduce_sum_square(op, t);
    case OpType::Sigmoid: return elementwise(op, t, [](float a, float) { return sigmoid(a); });
    case OpType::Swish: return elementwise(op, t, [](float a, float) { return a * sigmoid(a); });
    case OpType::Resample: return resample(op, t);
    case OpType::DepthToSpace: return depth_to_space(op, t);
  }
}

// ---- model preparation ---------------------------------------------------------------------------------

namespace {
// Returns no value on success. A step that reports neither a code nor a result counts as a failure
// here, with kFail as its code.
std::optional<std::string> gpu_step(const Device& d, std::string_view step, std::string_view label) {
  const auto r = d.seam.check(step);
  if (r.code) return gpu_error(label, *r.code);
  if (r.nothing) return gpu_error(label, kFail);
  return std::nullopt;
}

// Resolves a slot to float storage, refusing a range outside its buffer.
std::expected<float*, std::string> resolve(const BindingSlot& s, const std::vector<Buffer>& buffers,
                                           const Buffer& weights) {
  const Buffer* b = nullptr;
  if (s.kind == BindingSlot::Kind::Weights) b = &weights;
  else if (s.index < buffers.size()) b = &buffers[s.index];
  // The offset is compared with the width before the subtraction, so width − offset cannot wrap.
  // In a buffer of 64 bytes, offset 48 with size 32 is refused because only 16 bytes remain.
  // Offsets must be multiples of 4, since the storage is floats.
  if (!b || !*b || s.offset % 4 != 0 || s.offset > (*b)->width || s.size > (*b)->width - s.offset)
    return std::unexpected(gpu_error("바인딩 표를 만들지 못했습니다", kInvalidArg));
  return (*b)->storage.data() + s.offset / 4;
}
}  // namespace

// Gives one entry per input, empty for those that are not weights, so positions still match
// op.inputs; prepare_model skips the empty ones.
std::vector<BufferBinding> operator_buffer_bindings(const CompiledOp& op, const Buffer& shared) {
  std::vector<BufferBinding> out;
  out.reserve(op.inputs.size());
  for (const auto& slot : op.inputs)
    out.push_back(slot.kind == BindingSlot::Kind::Weights ? BufferBinding{shared, slot.offset, slot.size} : BufferBinding{});
  return out;
}

std::vector<std::vector<BufferBinding>> collect_bindings(const std::vector<CompiledOp>& ops, const Buffer& shared) {
  std::vector<std::vector<BufferBinding>> out;
  out.reserve(ops.size());
  for (const auto& op : ops) out.push_back(operator_buffer_bindings(op, shared));
  return out;
}

// Hands out the next run of descriptors from the heap and moves the cursor on, so tables do not
// overlap as long as they share one cursor.
std::expected<BindingTable, std::string> create_binding_table(const Device& device, DescriptorCursor& cursor,
                                                              std::uint32_t required) {
  if (auto e = gpu_step(device, "binding_table", "바인딩 표를 만들지 못했습니다")) return std::unexpected(*e);
  BindingTable t;
  t.first_descriptor = cursor.next;
  t.descriptors = std::max<std::uint32_t>(required, 1);
  // The inner min keeps the subtraction from wrapping if the cursor is past the end. Running out
  // here means that the heap was sized wrongly, so it throws instead of returning an error.
  if (t.descriptors > cursor.heap_size - std::min(cursor.next, cursor.heap_size))
    throw std::logic_error("binding tables beyond their descriptor heap");
  cursor.next += t.descriptors;
  return t;
}

// Works in two lists: the first copies the weights and is run to its end here, the second holds
// the input step, the operators and the output step and is returned closed but not yet submitted.
std::expected<PreparedModel, std::string> prepare_model(DmlRuntime& rt, std::vector<CompiledOp> ops,
                                                        const std::vector<Buffer>& buffers, const Buffer& weights,
                                                        const RecordStep& input, const RecordStep& output) {
  const Device& d = rt.device;
  if (auto e = gpu_step(d, "initializer", "모델을 준비하지 못했습니다")) return std::unexpected(*e);
  PreparedModel pm;
  // One descriptor is set aside for the initialisation table, which asks for 0 and gets the
  // minimum of 1. Operators with 4 and 2 descriptors then make a heap of 7.
  pm.heap_descriptors = 1;
  for (const auto& op : ops) pm.heap_descriptors += std::max<std::uint32_t>(op.properties.descriptors, 1);
  if (auto e = gpu_step(d, "heap", "서술자 힙을 만들지 못했습니다")) return std::unexpected(*e);
  std::uint64_t temp = 0;
  // One temporary buffer, as large as the greatest single need, is shared by the operators instead
  // of one buffer each.
  for (const auto& op : ops) temp = std::max(temp, op.properties.temporary);
  if (temp > 0) {
    auto t = create_buffer(d, (temp + 15) / 16 * 16, HeapType::Default, true);
    if (!t) return std::unexpected(std::move(t.error()));
    pm.temporary = std::move(*t);
  }
  // An operator without weights keeps a null entry, so indices still match ops.
  std::vector<Buffer> persistent(ops.size());
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].properties.persistent == 0) continue;
    auto p = create_buffer(d, (ops[i].properties.persistent + 15) / 16 * 16, HeapType::Default, true);
    if (!p) return std::unexpected(std::move(p.error()));
    persistent[i] = std::move(*p);
  }
  if (auto e = gpu_step(d, "init_dispatchable", "초기화")) return std::unexpected(*e);
  DescriptorCursor cursor{pm.heap_descriptors, 0};
  auto init_table = create_binding_table(d, cursor, 0);
  if (!init_table) return std::unexpected(std::move(init_table.error()));
  pm.init_descriptors = init_table->descriptors;

  // Initialisation: the parameter tensors move into each operator's persistent resource.
  auto init = create_command_list(d);
  if (!init) return std::unexpected(std::move(init.error()));
  const auto bindings = collect_bindings(ops, weights);
  for (std::size_t i = 0; i < ops.size(); ++i) {
    // Byte position within the operator's own buffer. The weights go in end to end in input order,
    // and the table loop below advances the same way to find them again.
    std::uint64_t at = 0;
    for (std::size_t k = 0; k < bindings[i].size(); ++k) {
      const auto& b = bindings[i][k];
      if (!b.buffer) continue;
      // Resolved only to check the range before the copy is recorded; the pointer itself is not
      // used.
      if (auto r = resolve(ops[i].inputs[k], buffers, weights); !r) return std::unexpected(std::move(r.error()));
      copy_buffer_region(**init, persistent[i], at, b.buffer, b.offset, b.size);
      at += b.size;
    }
  }
  if (auto c = close_list(d, **init); !c) return std::unexpected(std::move(c.error()));
  // The weights must be in place before any dispatch reads them, so the copy is waited for here.
  if (auto s = submit_and_wait_once(rt, **init); !s) return std::unexpected(std::move(s.error()));

  auto list = create_command_list(d);
  if (!list) return std::unexpected(std::move(list.error()));
  // The input step is recorded before the operators and the output step after them; the order of
  // commands is the order of the data flow.
  input(**list);
  pm.tables.resize(ops.size());
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (auto e = gpu_step(d, "op_dispatchable", "연산")) return std::unexpected(*e);
    auto table = create_binding_table(d, cursor, ops[i].properties.descriptors);
    if (!table) return std::unexpected(std::move(table.error()));
    BindingTable& t = pm.tables[i];
    t = std::move(*table);
    std::uint64_t at = 0;
    for (const auto& s : ops[i].inputs) {
      if (s.kind == BindingSlot::Kind::Weights) {
        // The null entry keeps t.inputs in step with the operator's input list. The weights
        // themselves go to params, numbered from 0 in slot order.
        t.inputs.push_back(nullptr);
        // Points into the persistent copy, not the shared buffer. After a filter of 144 bytes the
        // bias starts at float 36.
        t.params.push_back(persistent[i]->storage.data() + at / 4);
        at += s.size;
        continue;
      }
      auto r = resolve(s, buffers, weights);
      if (!r) return std::unexpected(std::move(r.error()));
      t.inputs.push_back(*r);
    }
    for (const auto& s : ops[i].outputs) {
      auto r = resolve(s, buffers, weights);
      if (!r) return std::unexpected(std::move(r.error()));
      t.outputs.push_back(*r);
    }
    if (persistent[i]) t.persistent = persistent[i]->storage.data();
    if (pm.temporary && ops[i].properties.temporary > 0) t.temporary = pm.temporary->storage.data();
  }
  // The operators move to their final place before any command takes their address.
  pm.ops = std::move(ops);
  pm.persistent = std::move(persistent);
  // The dispatches refer to the model's operators and tables, which live on the heap of their vectors.
  for (std::size_t i = 0; i < pm.ops.size(); ++i) {
    // Moving the model keeps these addresses valid, but adding to pm.ops or pm.tables, or
    // replacing them, would leave the recorded commands pointing at freed memory.
    const CompiledOp* op = &pm.ops[i];
    const BindingTable* t = &pm.tables[i];
    (*list)->commands.push_back([op, t]() -> Status {
      execute_op(*op, *t);
      return {};
    });
  }
  output(**list);
  if (auto c = close_list(d, **list); !c) return std::unexpected(std::move(c.error()));
  pm.list = std::move(*list);
  return pm;
}

// ---- region weights ------------------------------------------------------------------------------------

namespace {
// Input and output channels of the five blocks for base width c. The fourth input, 6c, is the 4c
// and 2c of the third and second outputs together; the fifth, 3c, is the 2c and c of the fourth
// and first.
std::array<std::pair<std::uint32_t, std::uint32_t>, 5> block_channels(std::uint32_t c) {
  return {{{10, c}, {c, 2 * c}, {2 * c, 4 * c}, {6 * c, 2 * c}, {3 * c, c}}};
}
}  // namespace

// The number of floats upload_weights expects. For c = 4 the blocks hold 528, 912, 3,552, 2,352
// and 600 values, and with the final 5 the total is 7,949.
std::uint64_t region_value_count(std::uint32_t c) {
  std::uint64_t n = 0;
  for (auto [in, out] : block_channels(c)) {
    const std::uint64_t i = in, o = out;
    // In order: first 3 × 3 filter, its bias, the norm's two vectors, then the same for the second
    // convolution. upload_weights reads the values with these counts, so the two must change
    // together.
    n += o * i * 9 + o + o + o + o * o * 9 + o + o + o;
  }
  return n + c + 1;
}

// Splits the flat list into tensors in a fixed order, aligns each one, and copies the result
// through an upload buffer into the runtime's weight buffer.
Status upload_weights(DmlRuntime& rt, const std::vector<float>& values) {
  const std::uint32_t c = rt.base_channels;
  // c must divide by 4 for the four normalisation groups. The exact size check also guarantees
  // that take below stops at the end of values.
  if (c == 0 || c % 4 != 0 || values.size() != region_value_count(c))
    return std::unexpected(std::string(kRegionWeightsMismatch));
  std::vector<float> packed;
  // There are 42 tensors with at most 3 floats of padding before each, 126 at most, so packed does
  // not have to grow.
  packed.reserve(values.size() + 256);
  std::size_t read = 0;
  // Starts every tensor on a 16-byte boundary by filling with zeros, then returns its byte offset.
  // With 6 floats packed, two zeros are added and the tensor starts at byte 32. Offsets are in
  // bytes, while n and the counts are in floats.
  auto take = [&](std::uint64_t n) {
    while (packed.size() % 4 != 0) packed.push_back(0.0f);
    const std::uint64_t offset = 4 * packed.size();
    packed.insert(packed.end(), values.begin() + static_cast<std::ptrdiff_t>(read),
                  values.begin() + static_cast<std::ptrdiff_t>(read + n));
    read += n;
    return offset;
  };
  std::vector<BlockWeights> blocks;
  for (auto [in, out] : block_channels(c)) {
    BlockWeights b;
    b.in = in, b.out = out;
    const std::uint64_t o = out;
    // The calls to take consume values in sequence, so the first tensor must be taken before the
    // second, and the pairs below must stay in file order.
    auto pair = [&](std::uint64_t n1, std::uint64_t n2) {
      WeightPair p;
      p.first_count = n1;
      p.first_offset = take(n1);
      p.second_count = n2;
      p.second_offset = take(n2);
      return p;
    };
    b.conv1 = pair(o * in * 9, o);
    b.norm1 = pair(o, o);
    b.conv2 = pair(o * o * 9, o);
    b.norm2 = pair(o, o);
    blocks.push_back(b);
  }
  // The last c + 1 values: a tensor of c values followed by a single one.
  WeightPair head;
  head.first_count = c;
  head.first_offset = take(c);
  head.second_count = 1;
  head.second_offset = take(1);

  // Rounded up to a multiple of 16 bytes, while only the packed bytes are written and copied.
  const std::uint64_t bytes = (4 * packed.size() + 15) / 16 * 16;
  auto buffer = create_buffer(rt.device, bytes, HeapType::Default, true);
  if (!buffer) return std::unexpected(std::move(buffer.error()));
  rt.weights_buffer = *buffer;
  auto upload = create_buffer(rt.device, bytes, HeapType::Upload, false);
  if (!upload) return std::unexpected(std::move(upload.error()));
  if (auto w = write_buffer(rt.device, **upload, 0, packed.data(), 4 * packed.size()); !w) return w;
  auto list = create_command_list(rt.device);
  if (!list) return std::unexpected(std::move(list.error()));
  copy_buffer_region(**list, rt.weights_buffer, 0, *upload, 0, 4 * packed.size());
  if (auto cl = close_list(rt.device, **list); !cl) return cl;
  // The upload buffer belongs to this function, so the copy has to finish before it returns.
  if (auto s = submit_and_wait(rt, **list); !s) return s;
  // These offsets are positions in the packed buffer, so they are stored only once the copy has
  // succeeded.
  rt.blocks = std::move(blocks);
  rt.head = head;
  return {};
}

}  // namespace trace_regions::dml
