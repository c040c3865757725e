// Band regions and their boundaries, the map band merging works on.
#include "tracer/scrivet-trace/gradient/regions.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include <tbb/parallel_for.h>

#include "tracer/scrivet-core/big_buffer.hpp"
#include "tracer/scrivet-trace/color/science.hpp"
#include "tracer/scrivet-trace/gradient/checks.hpp"

namespace scrivet_trace::gradient::regions {

namespace {
std::uint32_t get(const CountMap& m, std::uint32_t k) {
  auto it = m.find(k);
  return it == m.end() ? 0 : it->second;
}

void fold_maps(std::vector<CountMap>& maps, std::uint32_t a, std::uint32_t b) {
  CountMap taken = std::move(maps.at(b));
  maps[b] = CountMap{};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries(taken.begin(), taken.end());
  std::sort(entries.begin(), entries.end());
  for (auto [n, c] : entries) {
    if (n == a) continue;
    maps[a][n] += c;
    maps.at(n).erase(b);
    maps[n][a] += c;
  }
  maps[a].erase(b);
}
}  // namespace

BandRegions label_regions(std::span<const std::uint16_t> labels, std::size_t width, std::size_t height) {
  std::size_t total = width * height;
  checks::require_len(labels.size(), total, "label_regions: label map");
  // The fits add their pixels up in flood order, so the lists keep it. The fill writes them end to end
  // into one buffer, each region's list is copied out once at its size.
  BandRegions out;
  out.region_of = scrivet_core::big_vector<std::uint32_t>(total, kUnassigned);
  // Written before it is read: left uninitialised.
  const auto flat = std::make_unique_for_overwrite<std::size_t[]>(total > 0 ? total : 1);
  scrivet_core::advise_huge_pages(flat.get(), total * sizeof(std::size_t));
  std::vector<std::size_t> start{0};
  std::size_t* next = flat.get();
  // flood_fill_4 written out over plain arrays, in its order (a pixel as it leaves the stack; then its
  // left, right, upper and lower neighbours pushed). Each pixel is pushed once at most.
  const auto stack = std::make_unique_for_overwrite<std::size_t[]>(total > 0 ? total : 1);
  scrivet_core::advise_huge_pages(stack.get(), total * sizeof(std::size_t));
  std::uint32_t* of = out.region_of.data();
  const std::uint16_t* lab_at = labels.data();
  for (std::size_t s = 0; s < total; ++s) {
    if (of[s] != kUnassigned) continue;
    auto r = static_cast<std::uint32_t>(start.size() - 1);
    const std::uint16_t lab = lab_at[s];
    out.region_label.push_back(lab);
    of[s] = r;
    std::size_t top = 0;
    stack[top++] = s;
    auto join = [&](std::size_t q) {
      if (of[q] != kUnassigned || lab_at[q] != lab) return;
      of[q] = r;
      stack[top++] = q;
    };
    while (top > 0) {
      const std::size_t i = stack[--top];
      *next++ = i;
      const std::size_t x = i % width;
      if (x > 0) join(i - 1);
      if (x + 1 < width) join(i + 1);
      if (i >= width) join(i - width);
      if (i + width < total) join(i + width);
    }
    start.push_back(static_cast<std::size_t>(next - flat.get()));
  }
  const std::size_t n = start.size() - 1;
  out.region_pixels.resize(n);
  tbb::parallel_for(std::size_t{0}, n, [&](std::size_t r) {
    const std::span<const std::size_t> px(flat.get() + start[r], start[r + 1] - start[r]);
    auto& list = out.region_pixels[r];
    scrivet_core::reserve_big(list, px.size());
    list.assign(px.begin(), px.end());
  });
  out.boundary.assign(n, CountMap{});
  out.smooth.assign(n, CountMap{});
  return out;
}

void count_adjacency(BandRegions& rg, std::span<const Rgb> image, std::size_t width, std::size_t height,
                     const PairFilter& pair_filter, bool grad_regions) {
  checks::require_len(rg.region_of.size(), width * height, "count_adjacency: regions");
  if (grad_regions) checks::require_len(image.size(), width * height, "count_adjacency: image");
  rg.boundary.assign(rg.size(), CountMap{});
  rg.smooth.assign(rg.size(), CountMap{});
  // A boundary pixel meets up to four pairs, and flat art's boundaries hold few colours: each Lab
  // colour is kept by its sRGB bits, one colour to a slot.
  struct LabSlot {
    std::array<std::uint32_t, 3> bits{};
    bool used = false;
    Rgb lab{};
  };
  constexpr unsigned kSlotBits = 12;
  std::vector<LabSlot> lab_slots(grad_regions ? std::size_t{1} << kSlotBits : 0);
  // By value: the second colour of a pair may take the first one's slot.
  auto lab_of = [&](std::size_t p) -> Rgb {
    const Rgb& c = image[p];
    const std::array<std::uint32_t, 3> bits{std::bit_cast<std::uint32_t>(c[0]), std::bit_cast<std::uint32_t>(c[1]),
                                            std::bit_cast<std::uint32_t>(c[2])};
    const std::uint32_t h = bits[0] * 0x9E3779B1u ^ bits[1] * 0x85EBCA77u ^ bits[2] * 0xC2B2AE3Du;
    LabSlot& slot = lab_slots[h >> (32 - kSlotBits)];
    if (!slot.used || slot.bits != bits) slot = {bits, true, color::srgb_to_lab(c)};
    return slot.lab;
  };
  auto pair = [&](std::size_t p, std::size_t q) {
    std::uint32_t a = rg.region_of[p], b = rg.region_of[q];
    if (a == b) return;
    if (pair_filter && !pair_filter(rg.region_label[a], rg.region_label[b])) return;
    ++rg.boundary[a][b];
    ++rg.boundary[b][a];
    if (grad_regions) {
      const Rgb la = lab_of(p), lb = lab_of(q);
      float d2 = 0;
      for (int c = 0; c < 3; ++c) d2 += (la[c] - lb[c]) * (la[c] - lb[c]);
      if (d2 < 9.0f) {
        ++rg.smooth[a][b];
        ++rg.smooth[b][a];
      }
    }
  };
  // A pair within one region does nothing, so each row's differing pairs are found first without
  // branches (the loop vectorises), then visited in the same order: right, then down, at each pixel.
  if (width == 0) return;
  std::vector<std::uint8_t> differs(width + 8, 0);
  const std::uint32_t* of = rg.region_of.data();
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint32_t* row = of + y * width;
    const std::size_t last = width - 1;
    std::uint8_t* d = differs.data();
    if (y + 1 < height) {
      const std::uint32_t* down = row + width;
      for (std::size_t x = 0; x < last; ++x)
        d[x] = static_cast<std::uint8_t>((row[x] != row[x + 1]) | ((row[x] != down[x]) << 1));
      d[last] = static_cast<std::uint8_t>((row[last] != down[last]) << 1);
    } else {
      for (std::size_t x = 0; x < last; ++x) d[x] = static_cast<std::uint8_t>(row[x] != row[x + 1]);
      d[last] = 0;
    }
    const std::size_t p0 = y * width;
    for (std::size_t x = 0; x < width; x += 8) {
      // Eight pixels at a time past runs where nothing differs (the row buffer has eight spare zeros).
      std::uint64_t word;
      std::memcpy(&word, d + x, 8);
      if (word == 0) continue;
      for (std::size_t k = x; k < x + 8 && k < width; ++k) {
        if (d[k] & 1) pair(p0 + k, p0 + k + 1);
        if (d[k] & 2) pair(p0 + k, p0 + k + width);
      }
    }
  }
}

bool mostly_smooth(const BandRegions& rg, std::uint32_t a, std::uint32_t b) {
  std::uint32_t len = get(rg.boundary.at(a), b);
  std::uint32_t s = get(rg.smooth.at(a), b);
  return len != 0 && static_cast<double>(s) >= 0.5 * static_cast<double>(len);
}

void merge_into(BandRegions& rg, std::uint32_t a, std::uint32_t b) {
  for (std::size_t p : rg.region_pixels.at(b)) rg.region_of[p] = a;
  auto& dst = rg.region_pixels.at(a);
  auto& src = rg.region_pixels.at(b);
  dst.insert(dst.end(), src.begin(), src.end());
  src = {};
  fold_maps(rg.boundary, a, b);
  fold_maps(rg.smooth, a, b);
}

}  // namespace scrivet_trace::gradient::regions

namespace scrivet_trace::gradient::bands {

std::vector<std::pair<std::uint32_t, std::uint32_t>> upper_neighbours(const regions::BandRegions& rg, std::uint32_t a) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (auto [b, len] : rg.boundary.at(a))
    if (len >= 3 && b > a) out.emplace_back(b, len);
  return out;
}

std::size_t interior_count(const std::vector<std::size_t>& pixels, std::size_t width, std::size_t height,
                           const std::vector<std::uint32_t>& region_of, std::uint32_t id, std::size_t enough) {
  std::size_t count = 0;
  const std::size_t last_row = height > 0 ? (height - 1) * width : 0;
  for (std::size_t p : pixels) {
    if (count >= enough) break;
    std::size_t x = p % width;
    if (x == 0 || p < width || x + 1 >= width || p >= last_row) continue;
    if (region_of.at(p - 1) == id && region_of.at(p + 1) == id && region_of.at(p - width) == id &&
        region_of.at(p + width) == id)
      ++count;
  }
  return count;
}

}  // namespace scrivet_trace::gradient::bands
