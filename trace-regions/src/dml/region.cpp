/*
 * Labels each pixel of an image with the index of the palette colour that scores highest there.
 * Weights are read from a file and checked; prepare_region_network builds a network for the
 * image's size, or keeps the one in rt.region, and uploads the image. score_colour then replays
 * the recorded command list for one colour, so it must come after prepare_region_network.
 * infer_regions drives both, keeping the best score per pixel and sharing rt.cache between calls
 * on the same image.
 */
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "trace-regions/src/dml/enlarge.hpp"
#include "trace-regions/src/dml/runtime.hpp"

namespace trace_regions::dml {

namespace {
// Rounds a byte count up to a multiple of 16: 60 becomes 64, and 64 stays 64.
std::uint64_t ceil16(std::uint64_t n) { return (n + 15) / 16 * 16; }

// Reads four bytes as little-endian whatever the host's byte order. There is no bounds check, so
// the caller must ensure at + 4 <= b.size().
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
}  // namespace

// Reads a whole file into memory. Each failure, whether opening, sizing or a short read, returns
// the caller's message followed by the path. An empty file is not a failure here and gives an
// empty vector, so content checks belong to the caller.
std::expected<std::vector<std::uint8_t>, std::string> read_model_file(const std::string& path,
                                                                      std::string_view missing) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(missing) + ": " + path);
  in.seekg(0, std::ios::end);
  // tellg gives -1 on failure, which the size < 0 test below catches before the value is cast to
  // size_t.
  const auto size = in.tellg();
  // The largest model data we read is a few megabytes; refuse anything absurd before allocating.
  if (size < 0 || size > (std::streamoff{1} << 30)) return std::unexpected(std::string(missing) + ": " + path);
  in.seekg(0);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  if (!in) return std::unexpected(std::string(missing) + ": " + path);
  return bytes;
}

// Decodes count floats starting at byte at. The caller guarantees that at + 4 * count bytes exist.
// memcpy moves the bit pattern without breaking aliasing rules.
std::vector<float> f32_values(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t count) {
  std::vector<float> v(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t w = u32_at(bytes, at + 4 * i);
    std::memcpy(&v[i], &w, 4);
  }
  return v;
}

// The layout is a 16-byte header (tag, the value 1, base channel count, value count) followed by
// exactly count floats. With count 100 the data must be 416 bytes, so both truncated and trailing
// data are refused.
std::expected<RegionWeights, std::string> parse_region_weights(const std::vector<std::uint8_t>& bytes) {
  const std::string bad = kRegionWeightsMismatch;
  // The length test has to come first: it protects the header reads here and keeps bytes.size() -
  // 16 below from wrapping around.
  if (bytes.size() < 16 || std::memcmp(bytes.data(), "QVRM", 4) != 0 || u32_at(bytes, 4) != 1)
    return std::unexpected(bad);
  // c must be a multiple of 4 from 4 to 1024, and it is range-checked before region_value_count
  // uses it. The multiple of 4 also makes 4 * C * HW and 8 * C * Q2, the offsets build_region
  // binds inside buffers 4 and 5, multiples of 16.
  const std::uint32_t c = u32_at(bytes, 8), count = u32_at(bytes, 12);
  if (bytes.size() - 16 != std::uint64_t{count} * 4 || c == 0 || c % 4 != 0 || c > 1024 ||
      count != region_value_count(c))
    return std::unexpected(bad);
  return RegionWeights{c, f32_values(bytes, 16, count)};
}

std::expected<RegionWeights, std::string> load_region_weights(const std::string& path) {
  auto bytes = read_model_file(path, "추적 모델 가중치를 찾지 못했습니다");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return parse_region_weights(*bytes);
}

// Width, height and hash keep their old values, but infer_regions ignores them while valid is 0.
void DmlRuntime::clear_cache() {
  cache.entries.clear();
  cache.valid = 0;
}

void release_networks(DmlRuntime& rt) {
  rt.region.reset();
  enlarge::release_tile_network(rt);
  rt.clear_cache();
}

// Appends convolution, normalisation and swish, twice over, for block k. Buffers 2 and 3 are the
// working space and are overwritten. The input may lie in buffer 3, because only the first
// convolution reads it and that one writes to buffer 2. The output may be buffer 2, in which case
// the last activation works in place. An error leaves the operators pushed so far in ops.
Status build_conv_block(DmlRuntime& rt, std::vector<CompiledOp>& ops, std::size_t k, BindingSlot in, BindingSlot out,
                        std::uint32_t h, std::uint32_t w) {
  const Device& d = rt.device;
  const BlockWeights& bw = rt.blocks.at(k);
  const std::uint64_t bytes = 4ull * bw.out * h * w;
  const auto s2 = BindingSlot::buffer(2, 0, bytes), s3 = BindingSlot::buffer(3, 0, bytes);
  const Shape shape{1, bw.out, h, w};
  auto push = [&](OpResult r) -> Status {
    if (!r) return std::unexpected(std::move(r.error()));
    ops.push_back(std::move(*r));
    return {};
  };
  // Computes x * sigmoid(x), as one operator or as two. In the two-step form scratch must differ
  // from src, since the multiply still needs the original src; dst may equal either one.
  auto swish = [&](BindingSlot src, BindingSlot scratch, BindingSlot dst) -> Status {
    if (rt.use_swish) return push(build_swish(d, shape, src, dst));
    if (auto s = push(build_sigmoid(d, shape, src, scratch)); !s) return s;
    return push(build_multiply(d, shape, src, scratch, dst));
  };
  if (auto s = push(build_conv(d, 3, bw.in, bw.out, h, w, bw.conv1, in, s2)); !s) return s;
  if (auto s = push(build_group_norm(d, bw.out, h, w, bw.norm1, s2, s3)); !s) return s;
  if (auto s = swish(s3, s2, s2); !s) return s;
  if (auto s = push(build_conv(d, 3, bw.out, bw.out, h, w, bw.conv2, s2, s3)); !s) return s;
  if (auto s = push(build_group_norm(d, bw.out, h, w, bw.norm2, s3, s2)); !s) return s;
  return swish(s2, s3, out);
}

namespace {
// Creates the buffers, lists the operators of a U-shaped network with two halvings and two
// enlargements, and has prepare_model record them. Buffer 0 holds the image, 1 the colour, 2 and 3
// are scratch, 4 and 5 hold the full-size and half-size features, and 6 the scores. Slots refer to
// these by position, so the order of sizes matters.
Status build_region(DmlRuntime& rt, RegionNetwork& net, std::uint32_t W, std::uint32_t H) {
  const Device& d = rt.device;
  const std::uint64_t C = rt.base_channels, HW = std::uint64_t{W} * H;
  // Integer division rounds down, so H = 7 gives h2 = 3 and h4 = 1. The resample steps name their
  // target sizes explicitly and so return to the exact H and W.
  const std::uint32_t h2 = H / 2, w2 = W / 2, h4 = H / 4, w4 = W / 4;
  const std::uint64_t Q2 = std::uint64_t{h2} * w2, Q4 = std::uint64_t{h4} * w4;
  // Scratch must fit the largest tensor placed in buffers 2 and 3. For C = 4 and a 64 x 64 image
  // the four candidates are 16384, 8192, 4096 and 40960 values, so the ten-channel joined input
  // decides: 163840 bytes. A new use of these buffers has to be covered here.
  const std::uint64_t scratch = ceil16(4 * std::max({C * HW, 2 * C * Q2, 4 * C * Q4, 10 * HW}));
  const std::uint64_t sizes[] = {ceil16(12 * HW), 16, scratch, scratch, ceil16(12 * C * HW), ceil16(24 * C * Q2),
                                 ceil16(4 * HW)};
  for (auto s : sizes) {
    auto b = create_buffer(d, s, HeapType::Default, true);
    if (!b) return std::unexpected(std::move(b.error()));
    net.buffers.push_back(std::move(*b));
  }
  // The image's planes come first and the 16-byte colour follows at ceil16(12 * HW), so a new
  // colour can be written without touching the image.
  auto up = create_buffer(d, ceil16(12 * HW) + 16, HeapType::Upload, false);
  if (!up) return std::unexpected(std::move(up.error()));
  net.upload = *up;
  auto rb = create_buffer(d, ceil16(4 * HW), HeapType::Readback, false);
  if (!rb) return std::unexpected(std::move(rb.error()));
  net.readback = *rb;

  const auto c32 = static_cast<std::uint32_t>(C);
  std::vector<CompiledOp> ops;
  auto push = [&](OpResult r) -> Status {
    if (!r) return std::unexpected(std::move(r.error()));
    ops.push_back(std::move(*r));
    return {};
  };
  const auto image = TensorDesc::make({1, 3, H, W});
  // Zero strides for height and width make each pixel read the same three floats, so the colour is
  // broadcast without being expanded. The tensor spans 4 * (1 + 2 * 1) = 12 bytes, inside the
  // 16-byte slot.
  const auto colour = TensorDesc::make({1, 3, H, W}, std::array<std::uint32_t, 4>{3, 1, 0, 0});
  const auto img_slot = BindingSlot::buffer(0, 0, 12 * HW), col_slot = BindingSlot::buffer(1, 0, 16);
  // The squared distance borrows the start of buffer 4. Join consumes it before block 0 overwrites
  // that range with its output.
  const auto diff_slot = BindingSlot::buffer(2, 0, 12 * HW), dist_slot = BindingSlot::buffer(4, 0, ceil16(4 * HW));
  if (auto s = push(compile_op(d, OpDesc{OpType::Subtract, {image, colour}, {image}}, {img_slot, col_slot},
                               {diff_slot}));
      !s)
    return s;
  const auto one = TensorDesc::make({1, 1, H, W});
  if (auto s = push(compile_op(d, OpDesc{OpType::ReduceSumSquare, {image}, {one}}, {diff_slot}, {dist_slot})); !s)
    return s;
  // Ten channels per pixel: image 3, colour 3, difference 3 and squared distance 1.
  if (auto s = push(compile_op(d, OpDesc{OpType::Join, {image, colour, image, one}, {TensorDesc::make({1, 10, H, W})}},
                               {img_slot, col_slot, diff_slot, dist_slot}, {BindingSlot::buffer(3, 0, 40 * HW)}));
      !s)
    return s;
  auto in3 = [](std::uint64_t bytes) { return BindingSlot::buffer(3, 0, bytes); };
  if (auto s = build_conv_block(rt, ops, 0, in3(40 * HW), BindingSlot::buffer(4, 0, 4 * C * HW), H, W); !s) return s;
  if (auto s = push(build_avg_pool(d, c32, H, W, h2, w2, BindingSlot::buffer(4, 0, 4 * C * HW), in3(4 * C * Q2)));
      !s)
    return s;
  if (auto s = build_conv_block(rt, ops, 1, in3(4 * C * Q2), BindingSlot::buffer(5, 0, 8 * C * Q2), h2, w2); !s)
    return s;
  if (auto s = push(build_avg_pool(d, 2 * c32, h2, w2, h4, w4, BindingSlot::buffer(5, 0, 8 * C * Q2), in3(8 * C * Q4)));
      !s)
    return s;
  if (auto s = build_conv_block(rt, ops, 2, in3(8 * C * Q4), BindingSlot::buffer(2, 0, 16 * C * Q4), h4, w4); !s)
    return s;
  // Writes 4C channels directly behind the 2C channels that block 1 left in buffer 5. Block 3 then
  // reads the whole 24 * C * Q2 bytes as one tensor of 6C channels, so no join operator is needed.
  // Block 1's output must therefore stay untouched until then.
  if (auto s = push(build_resample(d, 4 * c32, h4, w4, h2, w2, BindingSlot::buffer(2, 0, 16 * C * Q4),
                                   BindingSlot::buffer(5, 8 * C * Q2, 16 * C * Q2)));
      !s)
    return s;
  if (auto s = build_conv_block(rt, ops, 3, BindingSlot::buffer(5, 0, 24 * C * Q2), BindingSlot::buffer(2, 0, 8 * C * Q2),
                           h2, w2);
      !s)
    return s;
  // The same adjacency at full size: 2C channels go behind block 0's C channels in buffer 4, and
  // block 4 reads all 3C.
  if (auto s = push(build_resample(d, 2 * c32, h2, w2, H, W, BindingSlot::buffer(2, 0, 8 * C * Q2),
                                   BindingSlot::buffer(4, 4 * C * HW, 8 * C * HW)));
      !s)
    return s;
  if (auto s = build_conv_block(rt, ops, 4, BindingSlot::buffer(4, 0, 12 * C * HW), BindingSlot::buffer(2, 0, 4 * C * HW),
                           H, W);
      !s)
    return s;
  if (auto s = push(build_conv(d, 1, c32, 1, H, W, rt.head, BindingSlot::buffer(2, 0, 4 * C * HW),
                               BindingSlot::buffer(6, 0, ceil16(4 * HW))));
      !s)
    return s;
  // Must be read before ops is moved into prepare_model. The count is 38 with the single swish
  // operator and 48 with sigmoid plus multiply: five blocks of 6 or 8, and 8 others.
  net.ops_built = ops.size();

  const Buffer upload = net.upload, colour_buf = net.buffers[1], scores = net.buffers[6], readback = net.readback;
  const std::uint64_t colour_at = ceil16(12 * HW);
  // Recorded ahead of the operators, so each replay picks up whatever colour is in the upload
  // buffer at that time. The image is not copied here; prepare_region_network does that once per
  // image.
  auto input = [=](CommandList& l) {
    copy_buffer_region(l, colour_buf, 0, upload, colour_at, 16);
    transition(l, colour_buf, ResourceState::CopyDest, ResourceState::UnorderedAccess);
  };
  auto output = [=](CommandList& l) {
    transition(l, scores, ResourceState::UnorderedAccess, ResourceState::CopySource);
    copy_buffer_region(l, readback, 0, scores, 0, 4 * HW);
  };
  auto pm = prepare_model(rt, std::move(ops), net.buffers, rt.weights_buffer, input, output);
  if (!pm) return std::unexpected(std::move(pm.error()));
  net.model = std::move(*pm);
  net.width = W;
  net.height = H;
  return {};
}
}  // namespace

// Makes rt.region match the image's size and puts the image in buffer 0. A network of the same
// size is kept and only the pixels are replaced. Each side needs at least 4 pixels, or the
// quarter-size level would be empty.
Status prepare_region_network(DmlRuntime& rt, const grid::RgbGrid& image) {
  const auto W = image.width, H = image.height;
  if (!rt.region || rt.region->width != W || rt.region->height != H) {
    // Drops the old network before building the new one, so rt does not hold both at once. If the
    // build fails, rt.region stays empty and score_colour reports an error.
    rt.region.reset();
    if (W / 4 == 0 || H / 4 == 0) return std::unexpected(std::string("그림이 너무 작습니다."));
    if (W > std::numeric_limits<std::uint32_t>::max() || H > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected("GPU 메모리가 부족합니다 (" + std::string("0") + " MB): " + system_error_text(kOutOfMemory));
    auto net = std::make_unique<RegionNetwork>();
    if (auto s = build_region(rt, *net, static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H)); !s) return s;
    rt.region = std::move(net);
    rt.network_builds += 1;
  }
  auto& net = *rt.region;
  const std::uint64_t HW = W * H;
  std::vector<float> planes(3 * HW, 0.0f);
  // Turns interleaved cells into three planes scaled by 1/255. In a 4 x 4 image, channel 1 of
  // pixel 5 lands at 1 * 16 + 5 = 21.
  for (std::uint64_t k = 0; k < HW; ++k)
    for (int c = 0; c < 3; ++c) planes[c * HW + k] = image.cells[k][c] / 255.0f;
  if (auto w = write_buffer(rt.device, *net.upload, 0, planes.data(), 12 * HW); !w) return w;
  auto list = create_command_list(rt.device);
  if (!list) return std::unexpected(std::move(list.error()));
  copy_buffer_region(**list, net.buffers[0], 0, net.upload, 0, 12 * HW);
  if (auto c = close_list(rt.device, **list); !c) return c;
  return submit_and_wait(rt, **list);
}

// Returns one score per pixel, in row order as uploaded, for a colour already scaled by 1/255. The
// colour must be written before the list is submitted, and the readback is valid only once the
// wait has ended.
std::expected<std::vector<float>, std::string> score_colour(DmlRuntime& rt, std::array<float, 3> colour01) {
  if (!rt.region) return std::unexpected(std::string("추적할 그림이 준비되지 않았습니다."));
  auto& net = *rt.region;
  const std::uint64_t HW = net.width * net.height;
  const float bytes[4] = {colour01[0], colour01[1], colour01[2], 0.0f};
  // This offset must equal colour_at in build_region, where the recorded copy reads the colour.
  if (auto w = write_buffer(rt.device, *net.upload, ceil16(12 * HW), bytes, 16); !w)
    return std::unexpected(std::move(w.error()));
  if (auto s = submit_and_wait(rt, *net.model.list); !s) return std::unexpected(std::move(s.error()));
  std::vector<float> scores(HW);
  if (auto r = read_buffer(rt.device, *net.readback, scores.data(), 4 * HW); !r)
    return std::unexpected(std::move(r.error()));
  return scores;
}

// One to three trailing bytes are dropped: 10 bytes give 2 floats.
std::vector<float> bytes_to_f32(const std::vector<std::uint8_t>& bytes) { return f32_values(bytes, 0, bytes.size() / 4); }

// FNV-1a over the floats' 32-bit patterns (one word per step, not one byte).
std::uint64_t image_hash(const grid::RgbGrid& image) {
  // The dimensions are not hashed, so 2 x 8 and 4 x 4 images with equal cells collide;
  // infer_regions compares width and height separately.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const auto& c : image.cells)
    for (float v : c) {
      std::uint32_t w;
      std::memcpy(&w, &v, 4);
      h = (h ^ w) * 0x100000001b3ull;
    }
  return h;
}

// A first run on an image stores each colour's scores. The next run on the same image takes scores
// from close cached colours, computes the rest, and then empties the cache. Cancellation empties
// it too. An empty palette gives all zeros.
std::expected<std::vector<std::uint8_t>, std::string> infer_regions(DmlRuntime& rt, const grid::RgbGrid& image,
                                                                    const std::vector<std::array<float, 3>>& palette,
                                                                    const CancelQuery& cancelled,
                                                                    const ProgressReport& progress) {
  // A label is one byte: a longer palette would wrap indices onto other colours.
  if (palette.size() > 256) return std::unexpected(std::string("추적할 색 수를 확인해주세요."));
  const std::uint64_t n = image.width * image.height;
  std::vector<float> best(n, -std::numeric_limits<float>::infinity());
  std::vector<std::uint8_t> labels(n, 0);
  const auto hash = image_hash(image);
  auto& cache = rt.cache;
  const bool reuse = cache.valid == 1 && cache.width == image.width && cache.height == image.height &&
                     cache.image_hash == hash && !cache.entries.empty();
  if (!reuse) {
    cache.entries.clear();
    cache.valid = 1;
    cache.width = image.width;
    cache.height = image.height;
    cache.image_hash = hash;
  }
  // Preparation waits for the first colour that needs computing and happens once per call. If the
  // cache answers for the whole palette, the network is not touched.
  bool prepared = false;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    if (cancelled && cancelled()) {
      rt.clear_cache();
      return std::unexpected(std::string("trace-cancelled"));
    }
    const auto& c = palette[i];
    const std::vector<float>* scores = nullptr;
    std::vector<float> computed;
    if (reuse) {
      double nearest = std::numeric_limits<double>::infinity();
      for (const auto& e : cache.entries) {
        double d2 = 0;
        for (int k = 0; k < 3; ++k) d2 += (double(e.colour[k]) - c[k]) * (double(e.colour[k]) - c[k]);
        const double dist = std::sqrt(d2);
        if (dist < nearest) nearest = dist, scores = &e.scores;
      }
      // The distance is in the palette's own units, before the division by 255, and the limit is
      // inclusive: (10, 20, 30) against (12, 21, 32) is sqrt(4 + 1 + 4) = 3, which still reuses
      // the scores.
      if (nearest > 3.0) scores = nullptr;
    }
    if (!scores) {
      if (!prepared) {
        if (auto s = prepare_region_network(rt, image); !s) return std::unexpected(std::move(s.error()));
        prepared = true;
      }
      auto r = score_colour(rt, {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f});
      if (!r) return std::unexpected(std::move(r.error()));
      computed = std::move(*r);
      scores = &computed;
    }
    // The strict comparison gives a tie to the earlier palette index. A NaN score never wins, and
    // a pixel with no winner keeps label 0.
    for (std::uint64_t j = 0; j < n; ++j)
      if ((*scores)[j] > best[j]) best[j] = (*scores)[j], labels[j] = static_cast<std::uint8_t>(i);
    // Moves computed away, so it must follow the loop above, which reads it through scores. During
    // reuse entries is left unchanged, which keeps pointers into it valid.
    if (!reuse) cache.entries.push_back({c, std::move(computed)});
    if (progress) progress(i + 1, palette.size());
  }
  if (reuse) rt.clear_cache();
  return labels;
}

}  // namespace trace_regions::dml
