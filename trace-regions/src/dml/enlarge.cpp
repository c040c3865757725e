/*
 * Enlarges an RGB image four times per side by adding a network's correction to a bicubic
 * enlargement; a factor of 2 is made by averaging the fourfold result. run_enlarge_network loads
 * the weights once, cuts the image into equally sized overlapping tiles and builds one network for
 * that size. For each tile it writes the upload buffer, submits the network's list, reads the
 * result back and adds only the tile's core. The weights stay in rt.enlarge between images, while
 * the tile network is dropped after a successful run.
 */
#include "trace-regions/src/dml/enlarge.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace trace_regions::dml {
std::expected<std::vector<std::uint8_t>, std::string> read_model_file(const std::string& path,
                                                                      std::string_view missing);
std::vector<float> f32_values(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t count);
}  // namespace trace_regions::dml

namespace trace_regions::dml::enlarge {

namespace {
// Rounds up to a multiple of 16: 17 gives 32, while 0 and 16 stay as they are.
std::uint64_t ceil16(std::uint64_t n) { return (n + 15) / 16 * 16; }
// Reads little-endian whatever the host's byte order. The caller must make sure that four bytes
// exist at `at`.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
// (in, out) of the convolutions in layer order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> layers(std::uint32_t c, std::uint32_t n) {
  // Gives 2n + 5 layers: the head, two per residual block, one closing the body, two that raise
  // the resolution, and the tail. The value count, the weight packing and the layer indices in
  // build_tiles all depend on this order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> l{{3, c}};
  for (std::uint32_t k = 0; k < 2 * n + 1; ++k) l.push_back({c, c});
  l.push_back({c, 4 * c});
  l.push_back({c, 4 * c});
  l.push_back({c, 3});
  return l;
}
}  // namespace

// Picks the largest of 4, 2 and 1 that keeps the longer side within s, though 1 is returned even
// if the image is already larger. For s = 1000, a side of 250 gives 4, 251 to 500 give 2, and 501
// gives 1.
std::uint64_t scale_for_target(std::uint64_t w, std::uint64_t h, std::uint64_t s) {
  const std::uint64_t m = std::max(w, h);
  if (m <= s / 4) return 4;  // s >= 4m, without overflow
  if (m > s / 2) return 1;   // s < 2m
  return 2;
}

// Splits a side into windows of one common length, returned as the second value, whose cores meet
// without gap or overlap. The shared length lets a single network serve every tile. A side of up
// to 216 is one window, which is also the longest window a split produces: a core of at most 192
// plus 24 of context.
std::pair<std::vector<TileSpan>, std::uint64_t> tile_spans(std::uint64_t a) {
  if (a <= 216) return {{{0, 0, a}}, a};
  // Both divisions round up. A side of 217 gives n = 2 and f = 109, so windows are 133 long.
  const std::uint64_t n = (a + 191) / 192, f = (a + n - 1) / n;
  std::vector<TileSpan> spans;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t lo = f * i >= 12 ? f * i - 12 : 0;
    // A window normally starts 12 before its core; at the far end it is pulled back to stay inside
    // the image. For 217 the windows start at 0 and 84, with cores 0 to 109 and 109 to 217, so the
    // second has 25 of context before its core and none after.
    spans.push_back({std::min(a - f - 24, lo), f * i, std::min(a, f * (i + 1))});
  }
  return {spans, f + 24};
}

// For each output position from start up to, not including, end, gives the four source positions
// and weights of cubic convolution with a = -0.75.
std::vector<BicubicTaps> bicubic_taps_x4(std::uint64_t n, std::uint64_t start, std::uint64_t end) {
  std::vector<BicubicTaps> out;
  // Without source pixels `last` would be -1, and clamp requires its lower bound not to exceed the
  // upper one.
  if (n == 0) return out;
  const auto last = static_cast<std::int64_t>(n) - 1;
  const auto outer = [](float x) { return ((-0.75f * x + 3.75f) * x - 6.0f) * x + 3.0f; };
  const auto inner = [](float x) { return (1.25f * x - 2.25f) * (x * x) + 1.0f; };  // x squared first: the weights carry that rounding
  for (std::uint64_t i = start; i < end; ++i) {
    // Maps output pixel centres to source coordinates. For i = 0, s = -0.375, so f = -1 and u =
    // 0.625.
    const float s = (static_cast<float>(i) + 0.5f) * 0.25f - 0.5f;
    const float fl = std::floor(s);
    std::int64_t f = 0;
    if (fl >= 9.2e18f) f = std::numeric_limits<std::int64_t>::max();
    else if (fl <= -9.2e18f) f = std::numeric_limits<std::int64_t>::min();
    else if (!std::isnan(fl)) f = static_cast<std::int64_t>(fl);
    BicubicTaps t;
    // Positions outside the image repeat the edge pixel: with f = -1 the taps -2, -1, 0, 1 become
    // 0, 0, 0, 1 if n is at least 2.
    for (int k = 0; k < 4; ++k) t.index[k] = static_cast<std::uint64_t>(std::clamp<std::int64_t>(f - 1 + k, 0, last));
    const float u = s - static_cast<float>(f);
    t.weight = {outer(1.0f + u), inner(u), inner(1.0f - u), outer(2.0f - u)};
    out.push_back(t);
  }
  return out;
}

std::vector<grid::Cell> bicubic_x4(const grid::RgbGrid& image) {
  const auto W = image.width, H = image.height;
  const auto tx = bicubic_taps_x4(W, 0, 4 * W), ty = bicubic_taps_x4(H, 0, 4 * H);
  std::vector<grid::Cell> out(16 * W * H);
  // Filters each of four source rows horizontally, then blends the four sums vertically. The
  // division brings 0 to 255 input to a 0 to 1 scale; overshoot from the negative weights is kept,
  // since the network's output is still to be added.
  for (std::uint64_t y = 0; y < 4 * H; ++y)
    for (std::uint64_t x = 0; x < 4 * W; ++x)
      for (int c = 0; c < 3; ++c) {
        float sum = 0;
        for (int i = 0; i < 4; ++i) {
          float row = 0;
          for (int j = 0; j < 4; ++j) row += tx[x].weight[j] * image.cells[ty[y].index[i] * W + tx[x].index[j]][c];
          sum += ty[y].weight[i] * row;
        }
        out[y * 4 * W + x][c] = sum / 255.0f;
      }
  return out;
}

std::vector<float> bytes_to_f32(const std::vector<std::uint8_t>& bytes) { return dml::bytes_to_f32(bytes); }

// Turns cells on a 0 to 1 scale into interleaved bytes placed between the leading and trailing
// bytes. Values are clipped and halves round up, so 0.5 becomes 127.5 and then 128.
std::vector<std::uint8_t> cells_to_rgb_bytes(const std::vector<std::uint8_t>& leading, const std::vector<grid::Cell>& cells,
                                             const std::vector<std::uint8_t>& trailing) {
  std::vector<std::uint8_t> out(leading);
  out.reserve(leading.size() + 3 * cells.size() + trailing.size());
  for (const auto& c : cells)
    for (float v : c) {
      // NaN has to be caught first: it passes through std::max here, and converting it to an
      // integer is undefined.
      if (std::isnan(v)) out.push_back(0);
      else if (v > 1.0f) out.push_back(255);
      else out.push_back(static_cast<std::uint8_t>(std::clamp(std::round(std::max(v, 0.0f) * 255.0f), 0.0f, 255.0f)));
    }
  out.insert(out.end(), trailing.begin(), trailing.end());
  return out;
}

// Counts a 3x3 kernel for each input and output pair plus one further value per output channel.
// One channel and no blocks give 28 + 10 + 40 + 40 + 30 = 148.
std::uint64_t enlarge_value_count(std::uint32_t channels, std::uint32_t blocks) {
  std::uint64_t n = 0;
  for (auto [in, out] : layers(channels, blocks)) n += std::uint64_t{out} * in * 9 + out;
  return n;
}

std::expected<std::vector<float>, std::string> parse_enlarge_data(const std::vector<std::uint8_t>& bytes,
                                                                 std::uint32_t& channels, std::uint32_t& blocks) {
  const std::string bad = kEnlargeWeightsMismatch;
  // The length test comes first because the tag and the header words are read from the first 20
  // bytes.
  if (bytes.size() < 20 || std::memcmp(bytes.data(), "QVSR", 4) != 0 || u32_at(bytes, 4) != 1)
    return std::unexpected(bad);
  channels = u32_at(bytes, 8);
  blocks = u32_at(bytes, 12);
  const std::uint32_t count = u32_at(bytes, 16);
  // The limits on channels and blocks are tested before the count, which keeps the 32-bit products
  // in layers small. The size must match exactly: 148 values need a file of 20 + 592 bytes, and
  // trailing data is refused. Zero blocks are accepted.
  if (channels == 0 || channels > 1024 || blocks > 1024 || bytes.size() - 20 != std::uint64_t{count} * 4 ||
      count != enlarge_value_count(channels, blocks))
    return std::unexpected(bad);
  return f32_values(bytes, 20, count);
}

// Frees the tile buffers and the compiled model but keeps the weights, so the next image needs no
// file access.
void release_tile_network(DmlRuntime& rt) {
  if (rt.enlarge) rt.enlarge->tiles.reset();
}

namespace {
Status load_weights(DmlRuntime& rt) {
  if (!rt.enlarge) rt.enlarge = std::make_shared<EnlargeSlot>();
  // Weights are stored only at the very end, so a failed attempt leaves them empty and the next
  // call starts over.
  if (rt.enlarge->weights) return {};
  auto bytes = read_model_file(rt.enlarge_weights_path, "확대 모델 가중치를 찾지 못했습니다");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  EnlargeWeights ew;
  auto values = parse_enlarge_data(*bytes, ew.channels, ew.blocks);
  if (!values) return std::unexpected(std::move(values.error()));
  std::vector<float> packed;
  packed.reserve(values->size() + 256);
  std::size_t read = 0;
  // Appends the next n values and returns their byte offset, padding first so that each range
  // starts on a 16-byte boundary. In a one-channel model the head's 27 kernel values start at 0,
  // its single second value at byte 112, and the next layer at byte 128.
  auto take = [&](std::uint64_t n) {
    while (packed.size() % 4 != 0) packed.push_back(0.0f);
    const std::uint64_t at = 4 * packed.size();
    packed.insert(packed.end(), values->begin() + static_cast<std::ptrdiff_t>(read),
                  values->begin() + static_cast<std::ptrdiff_t>(read + n));
    read += n;
    return at;
  };
  for (auto [in, out] : layers(ew.channels, ew.blocks)) {
    WeightPair p;
    p.first_count = std::uint64_t{out} * in * 9;
    // The calls to take consume the file's values in sequence, so the kernel must be taken before
    // the per-channel values, and the layers in their listed order.
    p.first_offset = take(p.first_count);
    p.second_count = out;
    p.second_offset = take(out);
    ew.layers.push_back(p);
  }
  const std::uint64_t bytes_n = ceil16(4 * packed.size());
  auto buf = create_buffer(rt.device, bytes_n, HeapType::Default, true);
  if (!buf) return std::unexpected(std::move(buf.error()));
  // write_buffer accepts only upload buffers, so the values go through this one and a recorded
  // copy carries them into the default buffer.
  auto up = create_buffer(rt.device, bytes_n, HeapType::Upload, false);
  if (!up) return std::unexpected(std::move(up.error()));
  if (auto w = write_buffer(rt.device, **up, 0, packed.data(), 4 * packed.size()); !w) return w;
  auto list = create_command_list(rt.device);
  if (!list) return std::unexpected(std::move(list.error()));
  copy_buffer_region(**list, *buf, 0, *up, 0, 4 * packed.size());
  if (auto c = close_list(rt.device, **list); !c) return c;
  // The copy happens during submission; only after it succeeds does the buffer hold the weights.
  if (auto s = submit_and_wait(rt, **list); !s) return s;
  ew.buffer = *buf;
  rt.enlarge->weights = std::move(ew);
  return {};
}

// X counts the tile's rows and Y its columns. The network is fixed to this size and to the weights
// already loaded, so load_weights must have succeeded.
Status build_tiles(DmlRuntime& rt, TileNetwork& net, std::uint32_t X, std::uint32_t Y) {
  const Device& d = rt.device;
  const auto& ew = *rt.enlarge->weights;
  const std::uint64_t e = std::uint64_t{X} * Y, C = ew.channels;
  // The slots below refer to these buffers by position. 0 is the input, 1 the head's output, 2 the
  // running body, 3 and 4 scratch, 5 and 6 hold the first resolution step, 7 and 8 the second, 9
  // the output. Sizes are in bytes: three channels of floats need 12e, and the output with 16
  // times the pixels 192e.
  const std::uint64_t sizes[] = {ceil16(12 * e),    ceil16(4 * C * e),  ceil16(4 * C * e),  ceil16(4 * C * e),
                                 ceil16(4 * C * e), ceil16(16 * C * e), ceil16(16 * C * e), ceil16(64 * C * e),
                                 ceil16(64 * C * e), ceil16(192 * e)};
  for (auto s : sizes) {
    auto b = create_buffer(d, s, HeapType::Default, true);
    if (!b) return std::unexpected(std::move(b.error()));
    net.buffers.push_back(std::move(*b));
  }
  auto up = create_buffer(d, ceil16(12 * e), HeapType::Upload, false);
  if (!up) return std::unexpected(std::move(up.error()));
  net.upload = *up;
  auto rb = create_buffer(d, 192 * e, HeapType::Readback, false);
  if (!rb) return std::unexpected(std::move(rb.error()));
  net.readback = *rb;

  const auto c = ew.channels;
  std::vector<CompiledOp> ops;
  // Keeps the operators in execution order and hands the first build error back, so the caller
  // stops there.
  auto push = [&](OpResult r) -> Status {
    if (!r) return std::unexpected(std::move(r.error()));
    ops.push_back(std::move(*r));
    return {};
  };
  auto slot = [](std::uint64_t i, std::uint64_t bytes) { return BindingSlot::buffer(i, 0, bytes); };
  const std::uint64_t full = 4 * C * e;
  const Shape shape{1, c, X, Y};
  if (auto s = push(build_conv3x3(d, 3, c, X, Y, ew.layers[0], slot(0, 12 * e), slot(1, full), false)); !s) return s;
  for (std::uint32_t k = 0; k < ew.blocks; ++k) {
    // The first block reads buffer 1 but writes its sum to buffer 2, because the head's output is
    // needed again after the last block. Later blocks update buffer 2 in place.
    const auto x = slot(k == 0 ? 1 : 2, full);
    if (auto s = push(build_conv3x3(d, c, c, X, Y, ew.layers[2 * k + 1], x, slot(3, full), true)); !s) return s;
    if (auto s = push(build_conv3x3(d, c, c, X, Y, ew.layers[2 * k + 2], slot(3, full), slot(4, full), false)); !s)
      return s;
    if (auto s = push(build_add(d, shape, x, slot(4, full), slot(2, full))); !s) return s;
  }
  // With no residual block the body starts from the head's output.
  const auto body = slot(ew.blocks == 0 ? 1 : 2, full);
  const std::size_t n = ew.layers.size();
  // Layers are counted from the end here; n - 4 is the convolution that closes the body. With 3
  // blocks there are 11 layers, the blocks use 1 to 6 and this is 7.
  if (auto s = push(build_conv3x3(d, c, c, X, Y, ew.layers[n - 4], body, slot(4, full), false)); !s) return s;
  // The long skip connection: the head's output is added back to the finished body.
  if (auto s = push(build_add(d, shape, slot(1, full), slot(4, full), slot(2, full))); !s) return s;
  // Each resolution step makes 4c channels and then rearranges them into c channels at twice the
  // height and width, so the byte count is unchanged by the rearrangement. Two steps give 4X by
  // 4Y.
  if (auto s = push(build_conv3x3(d, c, 4 * c, X, Y, ew.layers[n - 3], slot(2, full), slot(5, 4 * full), false)); !s)
    return s;
  if (auto s = push(build_depth_to_space(d, c, X, Y, slot(5, 4 * full), slot(6, 4 * full))); !s) return s;
  if (auto s = push(build_conv3x3(d, c, 4 * c, 2 * X, 2 * Y, ew.layers[n - 2], slot(6, 4 * full), slot(7, 16 * full),
                                  false));
      !s)
    return s;
  if (auto s = push(build_depth_to_space(d, c, 2 * X, 2 * Y, slot(7, 16 * full), slot(8, 16 * full))); !s) return s;
  if (auto s = push(build_conv3x3(d, c, 3, 4 * X, 4 * Y, ew.layers[n - 1], slot(8, 16 * full), slot(9, 192 * e),
                                  false));
      !s)
    return s;

  // Copies of the shared pointers let the two closures below own their buffers instead of
  // referring to `net`.
  const Buffer upload = net.upload, input_buf = net.buffers[0], out = net.buffers[9], readback = net.readback;
  auto input = [=](CommandList& l) {
    copy_buffer_region(l, input_buf, 0, upload, 0, 12 * e);
    transition(l, input_buf, ResourceState::CopyDest, ResourceState::UnorderedAccess);
  };
  auto output = [=](CommandList& l) {
    transition(l, out, ResourceState::UnorderedAccess, ResourceState::CopySource);
    copy_buffer_region(l, readback, 0, out, 0, 192 * e);
  };
  // The tile loop touches only the upload and readback buffers, so the copies into buffer 0 and
  // out of buffer 9 have to travel with the model.
  auto pm = prepare_model(rt, std::move(ops), net.buffers, ew.buffer, input, output);
  if (!pm) return std::unexpected(std::move(pm.error()));
  net.model = std::move(*pm);
  net.x = X;
  net.y = Y;
  return {};
}
}  // namespace

std::expected<std::vector<grid::Cell>, std::string> run_enlarge_network(DmlRuntime& rt, const grid::RgbGrid& image,
                                                                   const CancelCheck& cancelled) {
  const auto W = image.width, H = image.height;
  if (W == 0 || H == 0) return std::unexpected(std::string("그림이 너무 작습니다."));
  // Rows come first: X is the window height and Y the window width, which matches the network's
  // shape.
  const auto [hs, X] = tile_spans(H);
  const auto [ws, Y] = tile_spans(W);
  if (auto s = load_weights(rt); !s) return std::unexpected(std::move(s.error()));
  auto& slot = *rt.enlarge;
  // A network is reused only for the same window size. The old one is released before the new one
  // is built, so both never need memory at once. A write, submit or read error below leaves the
  // network in the slot for a later call.
  if (!slot.tiles || slot.tiles->x != X || slot.tiles->y != Y) {
    slot.tiles.reset();
    auto net = std::make_unique<TileNetwork>();
    if (auto s = build_tiles(rt, *net, static_cast<std::uint32_t>(X), static_cast<std::uint32_t>(Y)); !s)
      return std::unexpected(std::move(s.error()));
    slot.tiles = std::move(net);
  }
  auto result = bicubic_x4(image);
  const std::uint64_t e = X * Y;
  std::vector<float> tile(3 * e), outp(48 * e);
  for (const auto& hy : hs)
    for (const auto& wx : ws) {
      // Cancellation is noticed between tiles, not during one, and an empty callback means the run
      // cannot be cancelled. The partial result is discarded.
      if (cancelled && cancelled()) {
        release_networks(rt);
        return std::unexpected(std::string("trace-cancelled"));
      }
      auto& net = *slot.tiles;
      const std::uint64_t r0 = hy.window, c0 = wx.window;
      // Rearranges interleaved pixels into one plane per channel and shifts the values from 0 to
      // 255 into -0.5 to 0.5.
      for (int c = 0; c < 3; ++c)
        for (std::uint64_t r = 0; r < X; ++r)
          for (std::uint64_t q = 0; q < Y; ++q)
            tile[c * e + r * Y + q] = image.cells[(r0 + r) * W + c0 + q][c] / 255.0f - 0.5f;
      if (auto w = write_buffer(rt.device, *net.upload, 0, tile.data(), 12 * e); !w)
        return std::unexpected(std::move(w.error()));
      if (auto s = submit_and_wait(rt, *net.model.list); !s) return std::unexpected(std::move(s.error()));
      if (auto r = read_buffer(rt.device, *net.readback, outp.data(), 192 * e); !r)
        return std::unexpected(std::move(r.error()));
      // Adds only the core, since the surrounding context belongs to neighbouring tiles; as cores
      // do not overlap, each output pixel is corrected once. With the second window of a side of
      // 217, output rows 436 to 867 are taken from tile rows 100 onwards, as 4 * 109 - 4 * 84 =
      // 100.
      for (std::uint64_t y = 4 * hy.core_start; y < 4 * hy.core_end; ++y)
        for (std::uint64_t x = 4 * wx.core_start; x < 4 * wx.core_end; ++x)
          for (int c = 0; c < 3; ++c)
            result[y * 4 * W + x][c] += outp[c * 16 * e + (y - 4 * r0) * 4 * Y + (x - 4 * c0)];
    }
  release_tile_network(rt);
  return result;
}

std::expected<grid::RgbGrid, std::string> enlarge_image(DmlRuntime& rt, const grid::RgbGrid& image,
                                                        std::uint64_t factor, const CancelCheck& cancelled) {
  auto values = run_enlarge_network(rt, image, cancelled);
  if (!values) return std::unexpected(std::move(values.error()));
  if (factor != 2 && factor != 4) return std::unexpected(std::string("확대 배율을 확인해주세요."));
  // Clipping and rounding to bytes happen before the reduction, so a factor of 2 averages finished
  // 8-bit pixels.
  const auto bytes = cells_to_rgb_bytes({}, *values, {});
  const auto W = image.width, H = image.height;
  if (factor == 4) return grid::RgbGrid{grid::pixels_to_rgb_f32(bytes, 3), 4 * W, 4 * H, 1.0f};
  std::vector<std::uint8_t> half(12 * W * H);
  const std::uint64_t row = 4 * W * 3;
  for (std::uint64_t y = 0; y < 2 * H; ++y)
    for (std::uint64_t x = 0; x < 2 * W; ++x)
      for (int c = 0; c < 3; ++c) {
        const auto at = [&](std::uint64_t yy, std::uint64_t xx) { return unsigned{bytes[yy * row + xx * 3 + c]}; };
        // Averages a 2x2 block; adding 2 before the shift rounds halves up, so 10, 10, 11, 11
        // gives 44 >> 2 = 11.
        half[(y * 2 * W + x) * 3 + c] = static_cast<std::uint8_t>(
            (at(2 * y, 2 * x) + at(2 * y, 2 * x + 1) + at(2 * y + 1, 2 * x) + at(2 * y + 1, 2 * x + 1) + 2) >> 2);
      }
  return grid::RgbGrid{grid::pixels_to_rgb_f32(half, 3), 2 * W, 2 * H, 1.0f};
}

}  // namespace trace_regions::dml::enlarge
