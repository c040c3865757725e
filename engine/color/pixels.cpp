// Distinct colours are found with a 2^24-bit presence set, numbered by their rank in it (prefix
// counts per 64-bit word), converted in parallel, then every pixel takes its colour's result.
#include "engine/color/pixels.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/color/generic.hpp"

namespace tindrel_color::cms {

// Sizes the result to the whole pixels in the input; trailing bytes that fill no pixel are
// dropped.
std::vector<Cmyk4> rgb8_to_cmyk(const CmsState& state, std::span<const std::uint8_t> pixels, int channels,
                                RenderingIntent intent) {
  std::vector<Cmyk4> out(pixels.size() / (channels == 4 ? 4 : 3));
  rgb8_to_cmyk(state, pixels, channels, intent, out);
  return out;
}

void rgb8_to_cmyk(const CmsState& state, std::span<const std::uint8_t> pixels, int channels, RenderingIntent intent,
                  std::span<Cmyk4> out) {
  // Any channel count other than 4 is read as 3 bytes per pixel; a fourth byte is stepped over and
  // does not affect the result.
  const std::size_t step = channels == 4 ? 4 : 3;
  // The shorter of input and output decides, so entries of `out` past the last pixel keep their
  // old values.
  const std::size_t n = std::min(pixels.size() / step, out.size());
  if (n == 0) return;
  auto key = [&](std::size_t i) {
    const std::uint8_t* p = pixels.data() + i * step;
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  };
  // One bit per 24-bit colour makes 262144 words, or 2 MiB, whatever the image size.
  constexpr std::size_t kWords = (std::size_t{1} << 24) / 64;
  const std::unique_ptr<std::atomic<std::uint64_t>[]> seen(new std::atomic<std::uint64_t>[kWords]);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kWords, 4096), [&](const auto& r) {
    for (std::size_t w = r.begin(); w != r.end(); ++w) seen[w].store(0, std::memory_order_relaxed);
  });
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 16384), [&](const auto& r) {
    // Lies above every 24-bit key, so the first pixel of a chunk is never taken for a repeat;
    // after it, runs of equal pixels cost one comparison each.
    std::uint32_t last = ~0u;
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const std::uint32_t k = key(i);
      if (k == last) continue;
      last = k;
      const std::uint64_t bit = std::uint64_t{1} << (k & 63);
      // The plain load avoids an atomic write once the bit is set, which keeps threads from
      // contending for common colours. Relaxed order is enough because the end of the parallel
      // loop orders these writes before the later reads.
      if (!(seen[k >> 6].load(std::memory_order_relaxed) & bit)) seen[k >> 6].fetch_or(bit, std::memory_order_relaxed);
    }
  });
  // Rank of each word's first colour: counts per block of words in parallel, then a short serial sum.
  constexpr std::size_t kBlock = 1024;
  // Ends up holding, at index w, the number of distinct colours in the words before w; the extra
  // last entry is the total.
  std::vector<std::uint32_t> prefix(kWords + 1, 0);
  std::vector<std::uint32_t> block_start(kWords / kBlock + 1, 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kWords / kBlock), [&](const auto& r) {
    for (std::size_t b = r.begin(); b != r.end(); ++b) {
      std::uint32_t sum = 0;
      for (std::size_t w = b * kBlock; w < (b + 1) * kBlock; ++w) {
        // Counts only within the block for now. Block b writes entries b * 1024 + 1 to (b + 1) *
        // 1024, so no two tasks share an entry.
        prefix[w + 1] = sum += static_cast<std::uint32_t>(std::popcount(seen[w].load(std::memory_order_relaxed)));
      }
      block_start[b + 1] = sum;
    }
  });
  // Turns block counts into block offsets: counts 5 and 3 make the starts 0, 5 and 8.
  for (std::size_t b = 0; b < kWords / kBlock; ++b) block_start[b + 1] += block_start[b];
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kWords / kBlock), [&](const auto& r) {
    for (std::size_t b = r.begin(); b != r.end(); ++b)
      for (std::size_t w = b * kBlock; w < (b + 1) * kBlock; ++w) prefix[w + 1] += block_start[b];
  });
  const std::size_t distinct = prefix[kWords];
  // Each colour is converted once, straight from the presence bits, into its rank's slot.
  const std::unique_ptr<Cmyk4[]> table(new Cmyk4[distinct]);  // every slot is written below
  // The generic model separates a chunk's colours together (its solves share vectors), each
  // exactly as `color_to_cmyk` does alone.
  const generic::GenericCmykModel* model =
      state.cmyk.kind == CmykModel::Kind::Generic && state.cmyk.generic ? state.cmyk.generic.get() : nullptr;
  // In an sRGB working space each channel's decoded value is one of 256, worked out once here.
  const bool srgb = !state.rgb;
  std::array<float, 256> decoded{};
  if (model && srgb)
    for (std::size_t v = 0; v < 256; ++v) decoded[v] = srgb_decode(static_cast<float>(v) / 255.0f);
  // A chunk holds at most 64 words, so at most 4096 colours are gathered for one joint solve. Its
  // slots run on from the prefix of its first word, so tasks write separate parts of the table
  // without locking.
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, kWords, 64),
      [&](const auto& r) {
        std::vector<Lab3> labs;
        for (std::size_t w = r.begin(); w != r.end(); ++w) {
          std::uint64_t bits = seen[w].load(std::memory_order_relaxed);
          std::uint32_t slot = prefix[w];
          while (bits) {
            const auto c = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
            // Clears the lowest set bit, so colours come out in ascending key order, the same
            // order as their ranks.
            bits &= bits - 1;
            if (model && srgb) {
              // Only the Lab value is queued here and `slot` stays put; the position in `labs`
              // stands for the slot until the batch is solved.
              labs.push_back(generic::gamut_map(
                  *model, linear_srgb_to_lab(decoded[c >> 16], decoded[(c >> 8) & 255], decoded[c & 255]),
                  static_cast<int>(intent), state.settings.bpc));
              continue;
            }
            const Color col = Color::rgb(static_cast<float>(c >> 16) / 255.0f, static_cast<float>((c >> 8) & 255) / 255.0f,
                                         static_cast<float>(c & 255) / 255.0f);
            if (model) {
              // With a working RGB profile the bytes are not sRGB, so the colour goes through the
              // state before it is turned into Lab.
              const Rgb3 rgb = color_to_rgb_with(state, col);
              labs.push_back(generic::gamut_map(*model, srgb_to_lab(rgb[0], rgb[1], rgb[2]), static_cast<int>(intent),
                                                state.settings.bpc));
            } else {
              table[slot++] = color_to_cmyk(state, col, intent);
            }
          }
        }
        if (model && !labs.empty())
          generic::lab_to_cmyk_many(*model, labs, std::span(table.get() + prefix[r.begin()], labs.size()));
      },
      tbb::simple_partitioner());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 16384), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const std::uint32_t k = key(i);
      const std::uint64_t word = seen[k >> 6].load(std::memory_order_relaxed);
      // Keeps the bits of smaller keys in the same word. If colours 1, 3 and 5 are present, key 5
      // masks with 31, finds two bits below it and takes slot 2.
      const std::uint64_t below = word & ((std::uint64_t{1} << (k & 63)) - 1);
      out[i] = table[prefix[k >> 6] + static_cast<std::uint32_t>(std::popcount(below))];
    }
  });
}

namespace {

// A separation sampled at 17 levels per channel, 17 * 17 * 17 = 4913 entries, together with the
// settings and intent it was made for.
struct GridTable {
  ColorSettings settings;
  RenderingIntent intent{};
  std::vector<Cmyk4> entries;  // index 289 r + 17 g + b
};

// Holds just the latest grid, so switching between two intents rebuilds it each time. The shared
// pointer keeps a replaced grid alive for callers still reading it.
std::shared_ptr<const GridTable> grid_for(const CmsState& state, RenderingIntent intent) {
  static std::mutex lock;
  static std::shared_ptr<const GridTable> last;
  std::lock_guard g(lock);
  if (last && last->settings == state.settings && last->intent == intent) return last;
  auto t = std::make_shared<GridTable>();
  t->settings = state.settings;
  t->intent = intent;
  t->entries.resize(4913);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, 4913, 16), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      // Steps of 1/16 are exact in a float and reach both ends: index 4912 splits into 16, 16, 16,
      // which is white.
      const float cr = static_cast<float>(i / 289) * 0.0625f, cg = static_cast<float>(i / 17 % 17) * 0.0625f,
                  cb = static_cast<float>(i % 17) * 0.0625f;
      t->entries[i] = color_to_cmyk(state, Color::rgb(cr, cg, cb), intent);
    }
  });
  last = t;
  return last;
}

}  // namespace

// Approximates rgb8_to_cmyk by trilinear interpolation: the costly conversion runs for the 4913
// grid colours only, and each pixel blends the eight corners of its cell.
std::vector<Cmyk4> rgb8_to_cmyk_grid(const CmsState& state, std::span<const std::uint8_t> pixels, int channels,
                                     RenderingIntent intent) {
  const std::size_t step = channels == 4 ? 4 : 3;
  const std::size_t n = pixels.size() / step;
  std::vector<Cmyk4> out(n);
  if (n == 0) return out;
  // States with equal settings convert alike and share the grid.
  const auto grid = grid_for(state, intent);
  const Cmyk4* e = grid->entries.data();
  // Grid cell and fraction of every byte value.
  std::array<std::uint32_t, 256> cell{};
  std::array<float, 256> frac{};
  for (int v = 0; v < 256; ++v) {
    const float x = static_cast<float>(v) / 255.0f * 16.0f;
    // Capped at 15 so that the upper corner still exists: byte 255 lands in cell 15 with fraction
    // 1, while 128 gives cell 8 and a fraction of about 0.03.
    const int i = std::min(static_cast<int>(x), 15);
    cell[static_cast<std::size_t>(v)] = static_cast<std::uint32_t>(i);
    frac[static_cast<std::size_t>(v)] = x - static_cast<float>(i);
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 16384), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const std::uint8_t* p = pixels.data() + i * step;
      const std::uint32_t base = cell[p[0]] * 289 + cell[p[1]] * 17 + cell[p[2]];
      const float fr = frac[p[0]], fg = frac[p[1]], fb = frac[p[2]];
      Cmyk4 acc{0, 0, 0, 0};
      for (int c = 0; c < 8; ++c) {
        // The bits of c choose the lower or upper corner per channel: c = 5 moves up in red and
        // blue, an offset of 289 + 1 = 290.
        const int dr = c >> 2, dg = (c >> 1) & 1, db = c & 1;
        const float w = (dr ? fr : 1 - fr) * (dg ? fg : 1 - fg) * (db ? fb : 1 - fb);
        // Black and white each keep a single corner of weight 1, so they take their grid entry
        // unchanged.
        if (w == 0.0f) continue;
        const Cmyk4& q = e[base + static_cast<std::uint32_t>(dr * 289 + dg * 17 + db)];
        for (int k = 0; k < 4; ++k) acc[static_cast<std::size_t>(k)] += w * q[static_cast<std::size_t>(k)];
      }
      out[i] = acc;
    }
  });
  return out;
}

}  // namespace tindrel_color::cms
