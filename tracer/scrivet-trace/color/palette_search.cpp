// The palette of the composited colour driver, searched in stages: the picture samples and their
// crosses, then each histogram candidate measured against the inks so far and taken when it pays for
// itself, then the inks that turn out to be blends or shades dropped, and each pixel assigned.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/big_buffer.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-trace/color/palette.hpp"
#include "tracer/scrivet-trace/color/palette_kernels.hpp"
#include "tracer/scrivet-trace/diag.hpp"
#include "tracer/scrivet-trace/parallel.hpp"

namespace scrivet_trace::color {
namespace {

using namespace palette_kernels;

// From this OKLab distance to every ink found before it a line's colour is one of its own, half-way
// between two inks rather than one's shade.
constexpr float kHalfway = 0.3f;
// A block-coded copy's small patch under the share floor is an ink of its own this many merge distances
// from every ink, with at least this share of its pixels inside it.
constexpr float kPatchApart = 2.0f;
// How far (OKLab) a hairline under the share floor lies from every ink to be a colour of its own.
constexpr float kLineApart = 0.1f;
constexpr double kPatchInside = 0.5;

// A distinct neighbourhood's box against its sample: the first column and row, -1 or 0, and how many
// columns and rows the picture holds of it, 1 to 3: a byte each holds them (one box per found
// neighbourhood).
struct Box {
  std::int8_t dx = 0, dy = 0, cols = 0, rows = 0;
};

bool needs_own_histogram(const OklabHistogram* histogram, std::size_t n) {
  return histogram == nullptr || histogram->bins.size() != n;
}

// The palette search's state from one stage to the next: its inputs, the inks taken so far, the picture
// samples' colours and crosses, each measured colour's distance to its nearest ink, the buffers each
// candidate reuses, and the neighbourhoods and outline memos kept from one candidate to the next.
struct PaletteSearch {
  PaletteSearch(std::span<const Rgb> lab_, std::size_t width_, std::size_t height_, float merge_,
                std::uint64_t colors_, const NoiseParams& noise_, const OklabHistogram* histogram_)
      : lab(lab_),
        width(width_),
        height(height_),
        merge(merge_),
        colors(colors_),
        noise(noise_),
        n(lab_.size()),
        paldbg(scrivet_core::env_flag("SCRIVET_PALDBG")),
        k(sampling_stride(n, width)),
        own(needs_own_histogram(histogram_, n) ? oklab_histogram(lab) : OklabHistogram{}),
        histogram(needs_own_histogram(histogram_, n) ? &own : histogram_),
        cands(histogram->candidates),
        nf(static_cast<float>(std::max<std::size_t>(n, 1))),
        penalty(3.0 * noise.log_scale),
        samples(n == 0 ? 0 : (n - 1) / k + 1),
        spread_mod(std::max<std::size_t>(n / 8192, 1)),
        spatial(width != 0 && height != 0 && n >= width * height),
        clean(noise.sigma <= 2.0 / 255.0),
        wh(width * height),
        ws(spatial ? (wh - 1) / k + 1 : 0),
        sw(lab, histogram->bins, std::min(n, samples + 9 * ws)) {}
  // `histogram` may point at `own`.
  PaletteSearch(const PaletteSearch&) = delete;
  PaletteSearch& operator=(const PaletteSearch&) = delete;

  const std::span<const Rgb> lab;
  const std::size_t width, height;
  const float merge;
  const std::uint64_t colors;
  const NoiseParams& noise;
  const std::size_t n;
  const bool paldbg;
  const std::uint64_t k;
  OklabHistogram own;
  const OklabHistogram* const histogram;
  const std::vector<ColourCandidate>& cands;
  std::vector<Rgb> inks;
  // Each ink in sRGB and linear light, for the blend search.
  std::vector<Rgb> ink_srgb, ink_linear;
  std::vector<double> ink_interior;
  // Inks taken though they lie on a mix of two others.
  std::vector<std::uint8_t> ink_mixed;
  // Each ink's distance to the nearest one found before it.
  std::vector<float> ink_near;
  // Inks taken as a line half-way between two others.
  std::vector<std::uint8_t> ink_halfway;
  const float nf;
  const double penalty;
  const std::size_t samples;
  const std::size_t spread_mod;
  const bool spatial;
  // Under two levels of noise: in grain a neighbour can look like a mix by chance.
  const bool clean;
  const std::size_t wh;
  const std::size_t ws;
  Swatches sw;
  // Each picture sample's colour and its 4 neighbours' (its own where the picture ends), and how many
  // samples share that cross: a sample is inside a candidate's pixels when all five are won.
  // At a stride of 1 the samples gave every pixel its colour already, in this same order.
  std::unique_ptr<std::array<std::uint32_t, 5>[]> sample_crosses;
  // The picture samples by their colour (each place written below).
  std::unique_ptr<std::uint32_t[]> by_centre;
  std::vector<std::uint32_t> centre_first;
  // The distinct crosses with their counts, sorted: by middle colour through the index above, then
  // each colour's few.
  std::vector<std::array<std::uint32_t, 6>> crosses;
  // The measured colours in their order as planes, for the distances in vector lanes, and in the same
  // order each one's distance to its nearest ink so far and its weights.
  std::array<std::vector<float>, 3> measured_lab;
  std::vector<float> nearest;
  std::vector<std::uint32_t> weight, spread_weight;
  // The crosses by their middle colour (they are sorted by it).
  std::vector<std::uint32_t> cross_first;
  // Per candidate: whether each group is within its reach, each sampled colour's distance to it, the
  // spread list (distance, samples in the list) and the mark of the colours it wins.
  std::vector<std::uint8_t> reachable;
  std::vector<float> cand_d;
  std::vector<std::pair<float, std::uint32_t>> spread;
  std::vector<std::uint32_t> won_mark;
  // Marks of the distinct colours of one candidate's neighbourhoods.
  std::vector<std::uint32_t> stamp, local;
  std::uint32_t stamp_now = 0;
  // Each picture sample's 3 x 3 neighbourhood, made the first time a candidate wins its colour: its box
  // against the sample (the first column and row, -1 or 0, and how many columns and rows the picture
  // holds of it) and its colours row by row. With them, each colour's neighbourhoods' distinct colours.
  // They depend on the picture alone, so each candidate reads them instead of making them.
  // A colour's samples with the same neighbourhood (box and colours) have the same sides of every chord
  // and the same outline test: one of them stands for all, weighted by their count. Only these are kept
  // (a flat colour's thousands of samples have a few distinct neighbourhoods).
  // Distinct neighbourhood r < hoods_found: its colours from 9 * r, its box and its count of samples;
  // each colour's are r = reps_first[cu] .. reps_last[cu], in the order of the colour's samples. Room
  // for one per sample is taken once, its pages written only as neighbourhoods are found.
  std::unique_ptr<std::uint32_t[]> hood_ids;
  std::unique_ptr<Box[]> hood_box;
  std::unique_ptr<std::uint32_t[]> hood_weight;
  std::uint32_t hoods_found = 0;
  std::vector<std::uint8_t> hoods_made;
  std::vector<std::uint32_t> hood_colours, hood_colours_first, hood_colours_last;
  // The colours one make_hoods has listed so far, cleared again as it ends (a byte, not the colour's id).
  std::vector<std::uint8_t> built_mark;
  std::vector<std::uint32_t> reps_first, reps_last, rep_table;
  // The chords through a swatch towards an outline ink, all but a fill (key: swatch, fill, ink), shared by
  // the chord tasks and kept from one candidate to the next while the inks stay the same: they depend on
  // the colour and the inks alone.
  // A plain map under a lock: the tasks come to it only on a miss of their own view, and its nodes stay
  // where they are as it grows.
  std::unordered_map<std::uint64_t, std::vector<BlendChord>> flank_chord_memo;
  std::mutex flank_chord_lock;
  std::size_t flank_inks = 0;
  // Each distinct neighbourhood's outline test for each ink, kept as the chord memo is: it depends on the
  // neighbourhood, the ink and the inks alone. 0 not known yet, 1 known not to hold, 3 known to hold; an
  // ink's row is made when a chord first needs it, and grows with the neighbourhoods.
  std::vector<std::vector<std::uint8_t>> flank_known;
};

// Each sampled colour's weight, and its weight in the spread's sparser list.
void weigh_samples(PaletteSearch& search) {
  const std::uint64_t k = search.k;
  const std::size_t samples = search.samples, spread_mod = search.spread_mod;
  Swatches& sw = search.sw;
  for (std::size_t s = 0; s < samples; ++s) {
    const std::size_t i = s * k;
    const std::uint32_t u = sw.of(i);
    ++sw.weight[u];
    if (i % spread_mod == 0) ++sw.spread_weight[u];
  }
}

  // Each picture sample's colour and its 4 neighbours' (its own where the picture ends), and how many
  // samples share that cross: a sample is inside a candidate's pixels when all five are won.
  // At a stride of 1 the samples gave every pixel its colour already, in this same order.
void cross_samples(PaletteSearch& search) {
  const std::uint64_t k = search.k;
  const std::size_t width = search.width, height = search.height, ws = search.ws;
  Swatches& sw = search.sw;
  search.sample_crosses = std::make_unique_for_overwrite<std::array<std::uint32_t, 5>[]>(ws);
  auto& sample_crosses = search.sample_crosses;
  auto cross_at = [&](std::size_t s, std::size_t x, std::size_t y) {
    const std::size_t i = s * k;
    const std::uint32_t c = sw.id[i];
    sample_crosses[s] = {c, x > 0 ? sw.id[i - 1] : c, x + 1 < width ? sw.id[i + 1] : c,
                         y > 0 ? sw.id[i - width] : c, y + 1 < height ? sw.id[i + width] : c};
  };
  if (k == 1) {
    // Sample s is pixel s: row by row, a row's own place standing in for the one above or below it
    // off the picture.
    for (std::size_t y = 0, s = 0; s < ws; ++y) {
      const std::uint32_t* row = sw.id.data() + y * width;
      const std::uint32_t* up = y > 0 ? row - width : row;
      const std::uint32_t* down = y + 1 < height ? row + width : row;
      for (std::size_t x = 0; x < width; ++x, ++s) {
        const std::uint32_t c = row[x];
        sample_crosses[s] = {c, x > 0 ? row[x - 1] : c, x + 1 < width ? row[x + 1] : c, up[x], down[x]};
      }
    }
  } else {
    for (std::size_t s = 0, x = 0, y = 0; s < ws; ++s, x += k) {
      for (; x >= width; x -= width) ++y;
      const std::size_t i = s * k;
      if (x > 0 && x + 1 < width && y > 0 && y + 1 < height) {
        // Inside the picture: the same nine places in the same order, less those known to hold their
        // colour already (of() changes nothing there): the sample itself and, at a stride of 2 along a
        // row, the column the sample before took in its own box.
        const std::size_t up = i - width, down = i + width;
        if (k == 2 && x >= 2) {
          sw.of(up);
          sw.of(up + 1);
          sw.of(i + 1);
          sw.of(down);
          sw.of(down + 1);
        } else {
          sw.of(up - 1);
          sw.of(up);
          sw.of(up + 1);
          sw.of(i - 1);
          sw.of(i + 1);
          sw.of(down - 1);
          sw.of(down);
          sw.of(down + 1);
        }
      } else {
        const std::size_t x1 = std::min(x + 1, width - 1), y1 = std::min(y + 1, height - 1);
        for (std::size_t yy = (y > 0 ? y - 1 : 0); yy <= y1; ++yy)
          for (std::size_t xx = (x > 0 ? x - 1 : 0); xx <= x1; ++xx) sw.of(yy * width + xx);
      }
      cross_at(s, x, y);
    }
  }
}

  // The picture samples by their colour (each place written below).
void index_by_centre(PaletteSearch& search) {
  const std::size_t samples = search.samples, ws = search.ws;
  Swatches& sw = search.sw;
  const auto& sample_crosses = search.sample_crosses;
  search.by_centre = std::make_unique_for_overwrite<std::uint32_t[]>(ws);
  search.centre_first.assign(sw.lab.size() + 1, 0);
  const auto& by_centre = search.by_centre;
  std::vector<std::uint32_t>& centre_first = search.centre_first;
  // Where the samples are the picture's alone, each colour's weight is its count of them already.
  if (ws == samples)
    for (std::size_t u = 0; u < sw.lab.size(); ++u) centre_first[u + 1] = centre_first[u] + sw.weight[u];
  else {
    for (std::size_t s = 0; s < ws; ++s) ++centre_first[sample_crosses[s][0] + 1];
    for (std::size_t u = 0; u < sw.lab.size(); ++u) centre_first[u + 1] += centre_first[u];
  }
  {
    std::vector<std::uint32_t> next(centre_first.begin(), centre_first.end() - 1);
    for (std::size_t s = 0; s < ws; ++s) by_centre[next[sample_crosses[s][0]]++] = static_cast<std::uint32_t>(s);
  }
}

  // The distinct crosses with their counts, sorted: by middle colour through the index above, then
  // each colour's few.
void count_crosses(PaletteSearch& search) {
  const std::size_t ws = search.ws;
  Swatches& sw = search.sw;
  const auto& sample_crosses = search.sample_crosses;
  const auto& by_centre = search.by_centre;
  const std::vector<std::uint32_t>& centre_first = search.centre_first;
  auto& crosses = search.crosses;
  {
    std::vector<std::array<std::uint32_t, 6>> sorted;
    sorted.reserve(ws);
    // One colour's crosses share the middle and each still counts 1: their four sides, read as two
    // words, order them.
    // Most of a flat colour's crosses have it on all four sides: those are counted, not sorted, and
    // their one entry goes in at its place.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> one;
    for (std::size_t u = 0; u < sw.lab.size(); ++u) {
      if (centre_first[u] == centre_first[u + 1]) continue;
      one.clear();
      const std::uint64_t own = (std::uint64_t{u} << 32) | u;
      const std::pair<std::uint64_t, std::uint64_t> within{own, own};
      std::uint32_t inside = 0;
      for (std::uint32_t at = centre_first[u]; at != centre_first[u + 1]; ++at) {
        const auto& c = sample_crosses[by_centre[at]];
        const std::pair<std::uint64_t, std::uint64_t> key{(std::uint64_t{c[1]} << 32) | c[2],
                                                          (std::uint64_t{c[3]} << 32) | c[4]};
        if (key == within) ++inside;
        else one.push_back(key);
      }
      std::sort(one.begin(), one.end());
      auto add = [&](const std::pair<std::uint64_t, std::uint64_t>& key, std::uint32_t times) {
        sorted.push_back({static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(key.first >> 32),
                          static_cast<std::uint32_t>(key.first), static_cast<std::uint32_t>(key.second >> 32),
                          static_cast<std::uint32_t>(key.second), times});
      };
      for (std::size_t q = 0; q < one.size(); ++q) {
        if (inside > 0 && within < one[q]) {
          add(within, inside);
          inside = 0;
        }
        if (q > 0 && one[q] == one[q - 1]) ++sorted.back()[5];
        else add(one[q], 1);
      }
      if (inside > 0) add(within, inside);
    }
    crosses = std::move(sorted);
  }
}

// The colours read from here on measured once and laid out as planes, the crosses' buffer and the
// histogram's bins given back.
void lay_out_measured(PaletteSearch& search) {
  Swatches& sw = search.sw;
  auto& sample_crosses = search.sample_crosses;
  const auto& crosses = search.crosses;
  OklabHistogram& own = search.own;
  // Read no more: its pages go to the buffers below.
  sample_crosses.reset();
  {
    std::vector<std::uint8_t> read(sw.lab.size(), 0);
    for (const auto& c : crosses)
      for (int q = 0; q < 5; ++q) read[c[q]] = 1;
    sw.finish(read);
    own.bins = std::vector<std::uint16_t>();
  }
  // The measured colours in their order as planes, for the distances in vector lanes, and in the same
  // order each one's distance to its nearest ink so far and its weights.
  auto& measured_lab = search.measured_lab;
  for (std::size_t a = 0; a < 3; ++a) {
    measured_lab[a].resize(sw.measured.size());
    for (std::size_t q = 0; q < sw.measured.size(); ++q) measured_lab[a][q] = sw.lab[sw.measured[q]][a];
  }
  search.nearest.assign(sw.measured.size(), kInf);
  search.weight.resize(sw.measured.size());
  search.spread_weight.resize(sw.measured.size());
  std::vector<std::uint32_t>& weight = search.weight;
  std::vector<std::uint32_t>& spread_weight = search.spread_weight;
  for (std::size_t q = 0; q < sw.measured.size(); ++q) {
    weight[q] = sw.weight[sw.measured[q]];
    spread_weight[q] = sw.spread_weight[sw.measured[q]];
  }
  // Read no more (finish took the bins): their pages go to the buffers below.
  sw.bin = std::vector<std::uint16_t>();
  sw.weight = std::vector<std::uint32_t>();
  sw.spread_weight = std::vector<std::uint32_t>();
}

// The crosses indexed by their middle colour, and the buffers each candidate uses again.
void index_crosses(PaletteSearch& search) {
  const Swatches& sw = search.sw;
  const auto& crosses = search.crosses;
  // The crosses by their middle colour (they are sorted by it).
  search.cross_first.assign(sw.lab.size() + 1, 0);
  std::vector<std::uint32_t>& cross_first = search.cross_first;
  for (const auto& c : crosses) ++cross_first[c[0] + 1];
  for (std::size_t u = 0; u < sw.lab.size(); ++u) cross_first[u + 1] += cross_first[u];
  // Per candidate: whether each group is within its reach, each sampled colour's distance to it, the
  // spread list (distance, samples in the list) and the mark of the colours it wins.
  search.reachable.assign(sw.groups.size(), 0);
  search.cand_d.assign(sw.measured.size(), kInf);
  search.won_mark.assign(sw.lab.size(), 0);
  // Marks of the distinct colours of one candidate's neighbourhoods.
  search.stamp.assign(sw.lab.size(), 0);
  search.local.assign(sw.lab.size(), 0);
}

std::size_t hood_hash(const Box& box, const std::uint32_t* ids, std::size_t entries) {
  std::uint64_t hash = static_cast<std::uint64_t>((box.dx + 1) | (box.dy + 1) << 1 | box.cols << 2 | box.rows << 4);
  for (std::size_t e = 0; e < entries; ++e) hash = (hash ^ ids[e]) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(hash ^ (hash >> 29));
}

// Colour cu's distinct neighbourhoods, made the first time a candidate wins it.
void make_hoods(PaletteSearch& search, std::uint32_t cu) {
  const std::uint64_t k = search.k;
  const std::size_t width = search.width, height = search.height, ws = search.ws;
  const Swatches& sw = search.sw;
  const auto& by_centre = search.by_centre;
  const std::vector<std::uint32_t>& centre_first = search.centre_first;
  auto& hood_ids = search.hood_ids;
  auto& hood_box = search.hood_box;
  auto& hood_weight = search.hood_weight;
  std::uint32_t& hoods_found = search.hoods_found;
  auto& hoods_made = search.hoods_made;
  auto& hood_colours = search.hood_colours;
  auto& hood_colours_first = search.hood_colours_first;
  auto& hood_colours_last = search.hood_colours_last;
  auto& built_mark = search.built_mark;
  auto& reps_first = search.reps_first;
  auto& reps_last = search.reps_last;
  auto& rep_table = search.rep_table;
  if (hoods_made.empty()) {
    hood_ids = std::make_unique_for_overwrite<std::uint32_t[]>(9 * ws);
    hood_box = std::make_unique_for_overwrite<Box[]>(ws);
    hood_weight = std::make_unique_for_overwrite<std::uint32_t[]>(ws);
    hoods_made.assign(sw.lab.size(), 0);
    hood_colours_first.assign(sw.lab.size(), 0);
    hood_colours_last.assign(sw.lab.size(), 0);
    built_mark.assign(sw.lab.size(), 0);
    reps_first.assign(sw.lab.size(), 0);
    reps_last.assign(sw.lab.size(), 0);
  }
  hoods_made[cu] = 1;
  hood_colours_first[cu] = static_cast<std::uint32_t>(hood_colours.size());
  const std::uint32_t first = hoods_found;
  reps_first[cu] = first;
  // The colour's table of its distinct neighbourhoods, kept at most half full: slots for twice its
  // samples, or fewer until its neighbourhoods overrun them (a flat colour's few need no big table).
  std::size_t full = 16;
  while (full < 2 * static_cast<std::size_t>(centre_first[cu + 1] - centre_first[cu])) full *= 2;
  std::size_t slots = std::min<std::size_t>(full, 256);
  rep_table.assign(slots, kNoSwatch);
  auto place = [&](std::uint32_t r) {
    std::size_t slot = hood_hash(hood_box[r], hood_ids.get() + 9 * std::size_t{r},
                                 static_cast<std::size_t>(hood_box[r].cols * hood_box[r].rows)) & (slots - 1);
    while (rep_table[slot] != kNoSwatch) slot = (slot + 1) & (slots - 1);
    rep_table[slot] = r;
  };
  for (std::uint32_t at = centre_first[cu]; at != centre_first[cu + 1]; ++at) {
    const std::size_t i = std::size_t{by_centre[at]} * k, x = i % width, y = i / width;
    const std::size_t x0 = x > 0 ? x - 1 : 0, x1 = std::min(x + 1, width - 1);
    const std::size_t y0 = y > 0 ? y - 1 : 0, y1 = std::min(y + 1, height - 1);
    const Box box{static_cast<std::int8_t>(static_cast<int>(x0) - static_cast<int>(x)),
                  static_cast<std::int8_t>(static_cast<int>(y0) - static_cast<int>(y)),
                  static_cast<std::int8_t>(x1 - x0 + 1), static_cast<std::int8_t>(y1 - y0 + 1)};
    // Written where the next neighbourhood goes: a repeated one is written over by the sample after.
    std::uint32_t* const ids = hood_ids.get() + 9 * std::size_t{hoods_found};
    std::uint32_t* out = ids;
    for (std::size_t yy = y0; yy <= y1; ++yy)
      for (std::size_t xx = x0; xx <= x1; ++xx) *out++ = sw.id[yy * width + xx];
    const auto entries = static_cast<std::size_t>(out - ids);
    std::size_t slot = hood_hash(box, ids, entries) & (slots - 1);
    bool seen = false;
    for (; rep_table[slot] != kNoSwatch; slot = (slot + 1) & (slots - 1)) {
      const std::uint32_t r = rep_table[slot];
      const Box& rb = hood_box[r];
      if (rb.dx == box.dx && rb.dy == box.dy && rb.cols == box.cols && rb.rows == box.rows &&
          std::equal(ids, out, hood_ids.get() + 9 * std::size_t{r})) {
        ++hood_weight[r];
        seen = true;
        break;
      }
    }
    if (seen) continue;
    const std::uint32_t r = hoods_found++;
    rep_table[slot] = r;
    hood_box[r] = box;
    hood_weight[r] = 1;
    for (std::size_t e = 0; e < entries; ++e)
      if (!built_mark[ids[e]]) {
        built_mark[ids[e]] = 1;
        hood_colours.push_back(ids[e]);
      }
    if (2 * (r + 1 - first) > slots) {
      slots = std::max(full, 2 * slots);
      rep_table.assign(slots, kNoSwatch);
      for (std::uint32_t q = first; q <= r; ++q) place(q);
    }
  }
  hood_colours_last[cu] = static_cast<std::uint32_t>(hood_colours.size());
  for (std::uint32_t q = hood_colours_first[cu]; q != hood_colours_last[cu]; ++q) built_mark[hood_colours[q]] = 0;
  reps_last[cu] = hoods_found;
}

// Each sampled colour that the candidate of `mark` wins.
template <class F>
void for_each_won(const PaletteSearch& search, std::uint32_t mark, F&& body) {
  const Swatches& sw = search.sw;
  for (std::size_t gi = 0; gi < sw.groups.size(); ++gi) {
    if (!search.reachable[gi]) continue;
    for (std::size_t gq = sw.groups[gi].begin; gq != sw.groups[gi].mid; ++gq)
      if (search.won_mark[sw.measured[gq]] == mark) body(sw.measured[gq]);
  }
}

// What a candidate wins: the samples' count in pixels, its share of the picture, and how far it reaches
// (the spread's median distance, held off the noise).
struct Claim {
  float reach;
  std::uint64_t claim;
  float w;
};

Claim claim_of(PaletteSearch& search, const ColourCandidate& C) {
  const std::uint64_t k = search.k;
  const float merge = search.merge, nf = search.nf;
  const NoiseParams& noise = search.noise;
  Swatches& sw = search.sw;
  const auto& measured_lab = search.measured_lab;
  const std::vector<float>& nearest = search.nearest;
  const std::vector<std::uint32_t>& weight = search.weight;
  const std::vector<std::uint32_t>& spread_weight = search.spread_weight;
  std::vector<std::uint8_t>& reachable = search.reachable;
  std::vector<float>& cand_d = search.cand_d;
  auto& spread = search.spread;
  // The distances in parallel, then the count and the spread's median in group order: the same in
  // any split of the samples.
  par_for(sw.groups.size(), 16, [&](std::size_t gi) {
    const Swatches::Group& g = sw.groups[gi];
    reachable[gi] = !sw.out_of_reach(g, C.centre);
    if (!reachable[gi]) return;
    distances(measured_lab, cand_d, g.begin, g.mid, C.centre);
  });
  std::uint64_t captured = 0, spread_n = 0;
  spread.clear();
  for (std::size_t gi = 0; gi < sw.groups.size(); ++gi) {
    if (!reachable[gi]) continue;
    for (std::size_t q = sw.groups[gi].begin; q != sw.groups[gi].mid; ++q) {
      const float d = cand_d[q];
      if (!(nearest[q] > d)) continue;
      captured += weight[q];
      if (d < merge && spread_weight[q] != 0) {
        spread.push_back({d, spread_weight[q]});
        spread_n += spread_weight[q];
      }
    }
  }
  // The middle one of the distances, each taken as often as its colour's samples in the list.
  std::sort(spread.begin(), spread.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  float raw_reach = 0.0f;
  for (std::uint64_t seen = 0; const auto& [d, times] : spread) {
    seen += times;
    if (seen > spread_n / 2) {
      raw_reach = d;
      break;
    }
  }
  const float reach = raw_reach * noise.noise_guard;
  const std::uint64_t claim = k * captured;
  const float w = static_cast<float>(claim) / nf;
  return {reach, claim, w};
}

// The won samples' distinct neighbourhoods with their weights, and the distinct colours they hold.
struct WonHoods {
  std::vector<std::uint32_t> hood_samples, weights, distinct;
  std::array<std::vector<float>, 6> planes;
};

WonHoods won_hoods(PaletteSearch& search, std::uint32_t mark) {
  Swatches& sw = search.sw;
  std::vector<std::uint32_t>& stamp = search.stamp;
  std::vector<std::uint32_t>& local = search.local;
  std::uint32_t& stamp_now = search.stamp_now;
  const auto& hood_weight = search.hood_weight;
  const auto& hoods_made = search.hoods_made;
  const auto& hood_colours = search.hood_colours;
  const auto& hood_colours_first = search.hood_colours_first;
  const auto& hood_colours_last = search.hood_colours_last;
  const auto& reps_first = search.reps_first;
  const auto& reps_last = search.reps_last;
  auto make_hoods = [&](std::uint32_t cu) { ::scrivet_trace::color::make_hoods(search, cu); };
  auto each_won = [&](auto&& body) { for_each_won(search, mark, body); };
  WonHoods won;
  std::vector<std::uint32_t>& hood_samples = won.hood_samples;
  std::vector<std::uint32_t>& weights = won.weights;
  std::vector<std::uint32_t>& distinct = won.distinct;
  std::array<std::vector<float>, 6>& planes = won.planes;
  // The won samples' distinct neighbourhoods and their distinct colours in sRGB and linear light; then each
  // chord over those colours alone, chords in parallel.
  // Each distinct colour's index in `distinct` is local[u], so that a chord places each colour once.
  // Their sRGB and linear channels as planes, for a vector loop.
  ++stamp_now;
  {
    std::size_t won_hoods = 0;
    each_won([&](std::uint32_t cu) {
      if (hoods_made.empty() || !hoods_made[cu]) make_hoods(cu);
      won_hoods += reps_last[cu] - reps_first[cu];
    });
    hood_samples.reserve(won_hoods);
    weights.reserve(won_hoods);
  }
  // The won samples by their colour (the neighbourhoods' order changes no count).
  each_won([&](std::uint32_t cu) {
    for (std::uint32_t q = reps_first[cu]; q != reps_last[cu]; ++q) {
      hood_samples.push_back(q);
      weights.push_back(hood_weight[q]);
    }
    for (std::uint32_t q = hood_colours_first[cu]; q != hood_colours_last[cu]; ++q) {
      const std::uint32_t u = hood_colours[q];
      if (stamp[u] == stamp_now) continue;
      stamp[u] = stamp_now;
      local[u] = static_cast<std::uint32_t>(distinct.size());
      distinct.push_back(u);
      if (!sw.made[u]) {
        sw.srgb[u] = oklab_to_srgb(sw.lab[u]);
        sw.linear[u] = decode(sw.srgb[u]);
        sw.made[u] = 1;
      }
    }
  });
  for (auto& plane : planes) plane.resize(distinct.size());
  for (std::size_t e = 0; e < distinct.size(); ++e)
    for (std::size_t a = 0; a < 3; ++a) {
      planes[a][e] = sw.srgb[distinct[e]][a];
      planes[a + 3][e] = sw.linear[distinct[e]][a];
    }
  return won;
}

// Each chord's start and direction in its space, and its middle span along it.
struct Span {
  Rgb a{}, dv{};
  float dd = 0, lo = 0, hi = 0;
  bool valid = false;
};

// Each neighbourhood's sides of the middle spans of the chords (bit 1 below, bit 2 above), 16 chords to
// a word, and each chord's span (not valid for a chord of two like inks).
struct HoodSides {
  std::vector<Span> spans;
  std::vector<std::uint32_t> hood_sides;
};

HoodSides hood_sides_of(const PaletteSearch& search, const std::vector<BlendChord>& chords, const Rgb& cs,
                        const Rgb& cs_linear, const WonHoods& won) {
  const std::vector<Rgb>& ink_srgb = search.ink_srgb;
  const std::vector<Rgb>& ink_linear = search.ink_linear;
  const std::vector<std::uint32_t>& local = search.local;
  const auto& hood_ids = search.hood_ids;
  const auto& hood_box = search.hood_box;
  const std::vector<std::uint32_t>& hood_samples = won.hood_samples;
  const std::vector<std::uint32_t>& distinct = won.distinct;
  const std::array<std::vector<float>, 6>& planes = won.planes;
  auto hood_from = [&](std::size_t h) { return 9 * static_cast<std::size_t>(hood_samples[h]); };
  auto hood_to = [&](std::size_t h) {
    const Box& box = hood_box[hood_samples[h]];
    return hood_from(h) + static_cast<std::size_t>(box.cols * box.rows);
  };
  const std::size_t nd = distinct.size();
  const std::size_t hoods = hood_samples.size();
  const std::size_t words = (chords.size() + 15) / 16;
  HoodSides out;
  std::vector<Span>& spans = out.spans;
  spans.resize(chords.size());
  for (std::size_t q = 0; q < chords.size(); ++q) {
    const BlendChord& ch = chords[q];
    const Rgb& A = ch.linear ? ink_linear[ch.first] : ink_srgb[ch.first];
    const Rgb& B = ch.linear ? ink_linear[ch.second] : ink_srgb[ch.second];
    const Rgb& c = ch.linear ? cs_linear : cs;
    const Rgb dv = sub(B, A);
    const float dd = dot(dv, dv);
    if (dd < 1e-9f) continue;
    const float t0 = dot(sub(c, A), dv) / dd;
    spans[q] = {A, dv, dd, t0 - std::max(std::min(0.5f * t0, 0.12f), 0.02f),
                t0 + std::max(std::min(0.5f * (1.0f - t0), 0.12f), 0.02f), true};
  }
  std::vector<std::uint32_t> packed(nd * words, 0);
  out.hood_sides.assign(hoods * words, 0);
  std::vector<std::uint32_t>& hood_sides = out.hood_sides;
  constexpr std::size_t kBlock = 1024;
  par_for((nd + kBlock - 1) / kBlock, 1, [&](std::size_t block) {
    const std::size_t e0 = block * kBlock, e1 = std::min(nd, e0 + kBlock);
    for (std::size_t q = 0; q < chords.size(); ++q) {
      const Span& span = spans[q];
      if (!span.valid) continue;
      const std::size_t o = chords[q].linear ? 3 : 0;
      chord_sides(planes[o].data(), planes[o + 1].data(), planes[o + 2].data(), packed.data() + (q / 16) * nd,
                  e0, e1,
                  {span.a[0], span.a[1], span.a[2], span.dv[0], span.dv[1], span.dv[2], span.dd, span.lo,
                   span.hi, 1u << (2 * (q % 16)), 2u << (2 * (q % 16))});
    }
  });
  par_for(hoods, 1024, [&](std::size_t h) {
    const std::size_t from = hood_from(h), to = hood_to(h);
    for (std::size_t w = 0; w < words; ++w) {
      const std::uint32_t* word = packed.data() + w * nd;
      std::uint32_t bits = 0;
      for (std::size_t p = from; p < to; ++p) bits |= word[local[hood_ids[p]]];
      hood_sides[w * hoods + h] = bits;
    }
  });
  return out;
}

// The share of the candidate's straddling neighbourhoods: those with colours on both sides of the middle
// span of one of its chords, or beside a thin outline between two fills. The largest over its chords.
double straddle_of(PaletteSearch& search, const std::vector<BlendChord>& chords, const Rgb& cs,
                   const Rgb& cs_linear, std::uint32_t mark, std::uint64_t won_n) {
  const float merge = search.merge;
  const bool clean = search.clean;
  const std::vector<Rgb>& inks = search.inks;
  const std::vector<Rgb>& ink_srgb = search.ink_srgb;
  const std::vector<Rgb>& ink_linear = search.ink_linear;
  const std::vector<double>& ink_interior = search.ink_interior;
  const std::vector<std::uint8_t>& ink_mixed = search.ink_mixed;
  Swatches& sw = search.sw;
  std::vector<std::uint32_t>& local = search.local;
  const auto& hood_ids = search.hood_ids;
  const auto& hood_box = search.hood_box;
  const std::uint32_t& hoods_found = search.hoods_found;
  auto& flank_chord_memo = search.flank_chord_memo;
  std::mutex& flank_chord_lock = search.flank_chord_lock;
  std::size_t& flank_inks = search.flank_inks;
  auto& flank_known = search.flank_known;
  const WonHoods won = won_hoods(search, mark);
  const std::vector<std::uint32_t>& hood_samples = won.hood_samples;
  const std::vector<std::uint32_t>& weights = won.weights;
  const std::vector<std::uint32_t>& distinct = won.distinct;
  double straddle = 0.0;
  // Neighbourhood h's entries in hood_ids, and each entry's colour in OKLab and sRGB.
  auto hood_from = [&](std::size_t h) { return 9 * static_cast<std::size_t>(hood_samples[h]); };
  auto hood_to = [&](std::size_t h) {
    const Box& box = hood_box[hood_samples[h]];
    return hood_from(h) + static_cast<std::size_t>(box.cols * box.rows);
  };
  auto hood_lab = [&](std::size_t p) -> const Rgb& { return sw.lab[hood_ids[p]]; };
  auto hood_srgb = [&](std::size_t p) -> const Rgb& { return sw.srgb[hood_ids[p]]; };
  // The share of ink `own` in `c` on its mix with ink `to`, in sRGB, as renderers blend.
  auto share_of = [&](const Rgb& c, std::size_t own, std::size_t to) {
    const Rgb dv = sub(ink_srgb[to], ink_srgb[own]);
    const float dd = dot(dv, dv);
    return dd < 1e-9f ? 0.0f : 1.0f - dot(sub(c, ink_srgb[own]), dv) / dd;
  };
  // A chord task's memo of the fill that depends on a neighbourhood colour (by its index in
  // `distinct`) and the outline ink alone: a picture's many neighbourhoods hold few colours. The ink
  // is one end of the task's chord, slot 0 or 1.
  struct FlankMemo {
    std::size_t ends[2];
    std::vector<std::uint32_t> fill;  // 2 per colour, kUnknown until found
    // The task's own view of flank_chord_memo, quicker to search.
    std::unordered_map<std::uint64_t, const std::vector<BlendChord>*> chords;
  };
  if (flank_inks != inks.size()) {
    flank_chord_memo.clear();
    flank_inks = inks.size();
    flank_known.assign(inks.size(), {});
  }
  constexpr std::uint32_t kUnknown = std::numeric_limits<std::uint32_t>::max();
  // The first ink other than `own` with an inside within the merge distance of colour e, or
  // inks.size().
  auto fill_near = [&](FlankMemo& memo, std::size_t e, std::size_t own) {
    std::uint32_t& at = memo.fill[2 * e + (own == memo.ends[0] ? 0 : 1)];
    if (at != kUnknown) return static_cast<std::size_t>(at);
    std::size_t fill = inks.size();
    for (std::size_t j = 0; j < inks.size() && fill == inks.size(); ++j)
      if (j != own && ink_interior[j] >= 0.25 && oklab_distance(sw.lab[distinct[e]], inks[j]) < merge) fill = j;
    at = static_cast<std::uint32_t>(fill);
    return fill;
  };
  // The chords through colour e towards `own`, all but `fill`.
  auto flank_chords = [&](FlankMemo& memo, std::size_t e, std::size_t fill,
                          std::size_t own) -> const std::vector<BlendChord>& {
    const std::uint64_t key = (static_cast<std::uint64_t>(distinct[e]) << 32) |
                              (static_cast<std::uint64_t>(fill) << 16) | own;
    const auto mine = memo.chords.find(key);
    if (mine != memo.chords.end()) return *mine->second;
    const std::vector<BlendChord>* found = nullptr;
    {
      const std::lock_guard<std::mutex> hold(flank_chord_lock);
      const auto it = flank_chord_memo.find(key);
      if (it != flank_chord_memo.end()) found = &it->second;
    }
    if (found == nullptr) {
      // Two tasks may both make one: they make the same chords, and the first one in is kept.
      std::vector<BlendChord> made =
          blend_chords(sw.lab[distinct[e]], ink_srgb, ink_linear, 1.6f * merge, fill, own);
      const std::lock_guard<std::mutex> hold(flank_chord_lock);
      found = &flank_chord_memo.try_emplace(key, std::move(made)).first->second;
    }
    memo.chords.emplace(key, found);
    return *found;
  };
  // Whether neighbourhood h has a fill beside its middle and, right across from it, ink `own`
  // mixed with another fill, the two shares of `own` a line over 1.1 px wide. `own` is an outline:
  // an ink of its own, almost all edge (a photo's soft inks have insides).
  auto outline_flank = [&](FlankMemo& memo, std::size_t h, std::size_t own) {
    if (ink_mixed[own] || ink_interior[own] >= 0.1) return false;
    const std::size_t from = hood_from(h), to = hood_to(h);
    const Box& box = hood_box[hood_samples[h]];
    // The entry at (dx, dy) from the middle, or `to` off the picture.
    auto at = [&](int dx, int dy) {
      const int c = dx - box.dx, r = dy - box.dy;
      if (c < 0 || c >= box.cols || r < 0 || r >= box.rows) return to;
      return from + static_cast<std::size_t>(r * box.cols + c);
    };
    const std::size_t mid = at(0, 0);
    if (mid == to) return false;
    for (std::size_t q = from; q < to; ++q) {
      const int o = static_cast<int>(q - from);
      const int dx = box.dx + o % box.cols, dy = box.dy + o / box.cols;
      // Across along a row or a column: a diagonal pair measures two rows of a slanting line.
      if (dx != 0 && dy != 0) continue;
      const std::size_t fill = fill_near(memo, local[hood_ids[q]], own);
      const std::size_t p = at(-dx, -dy);
      if (fill == inks.size() || p == to || p == mid || oklab_distance(hood_lab(p), hood_lab(mid)) < merge)
        continue;
      const float own_share = share_of(hood_srgb(mid), own, fill);
      for (const BlendChord& c : flank_chords(memo, local[hood_ids[p]], fill, own)) {
        const std::size_t side = c.first == own ? c.second : c.first;
        if (ink_interior[side] >= 0.25 && own_share + share_of(hood_srgb(p), own, side) > 1.1f) return true;
      }
    }
    return false;
  };
  std::vector<double> fracs(chords.size(), 0.0);
  // Each distinct colour's side of each chord's middle span (bit 1 below, bit 2 above), 16 chords
  // to a word, then each neighbourhood's sides of them all: its entries are read once for all the
  // chords, not once per chord.
  const std::size_t nd = distinct.size();
  const std::size_t hoods = hood_samples.size();
  const HoodSides sides = hood_sides_of(search, chords, cs, cs_linear, won);
  const std::vector<Span>& spans = sides.spans;
  const std::vector<std::uint32_t>& hood_sides = sides.hood_sides;
  // The chords by their two inks (the linear one and the sRGB one of a pair), each pair a task with
  // one memo: what it memoises depends on the outline ink and the colour alone.
  std::vector<std::vector<std::size_t>> pairs;
  for (std::size_t q = 0; q < chords.size(); ++q) {
    if (!spans[q].valid) continue;
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](const std::vector<std::size_t>& g) {
      return chords[g[0]].first == chords[q].first && chords[g[0]].second == chords[q].second;
    });
    if (it == pairs.end()) pairs.push_back({q});
    else it->push_back(q);
  }
  auto outline_ink = [&](std::size_t own) { return !ink_mixed[own] && ink_interior[own] < 0.1; };
  if (clean)
    for (const auto& g : pairs)
      for (const std::size_t end : {chords[g[0]].first, chords[g[0]].second})
        if (outline_ink(end) && flank_known[end].size() < hoods_found) flank_known[end].resize(hoods_found, 0);
  par_for(pairs.size(), 1, [&](std::size_t g) {
    const BlendChord& first = chords[pairs[g][0]];
    FlankMemo memo{{first.first, first.second}, std::vector<std::uint32_t>(2 * nd, kUnknown), {}};
    // Two tasks with an ink in common may find one test at once: both find the same value.
    auto flank = [&](std::size_t h, std::size_t own) {
      if (!outline_ink(own)) return false;
      std::atomic_ref<std::uint8_t> known(flank_known[own][hood_samples[h]]);
      std::uint8_t v = known.load(std::memory_order_relaxed);
      if (v == 0) {
        v = outline_flank(memo, h, own) ? 3 : 1;
        known.store(v, std::memory_order_relaxed);
      }
      return v == 3;
    };
    for (const std::size_t q : pairs[g]) {
      const BlendChord& ch = chords[q];
      const std::uint32_t* word = hood_sides.data() + (q / 16) * hoods;
      const unsigned shift = static_cast<unsigned>(2 * (q % 16));
      std::uint64_t sn = 0;
      for (std::size_t h = 0; h < hoods; ++h) {
        // Bit 1 below, bit 2 above: both, it straddles.
        const std::uint32_t sides = (word[h] >> shift) & 3;
        // A thin outline between two fills: its pixel mixed with the fill on one side has that fill
        // beside it and, where the line falls between two pixels, across from it the outline mixed
        // with the other side's fill, not the outline's own ink. (A line of a pixel or less is drawn
        // in its shades: they are its colour as the picture shows it.)
        if (sides == 3 || (clean && sides != 0 && flank(h, sides == 1 ? ch.second : ch.first)))
          sn += weights[h];
      }
      fracs[q] = won_n == 0 ? 1.0 : static_cast<double>(sn) / static_cast<double>(won_n);
    }
  });
  for (const double frac : fracs)
    if (!std::isnan(frac)) straddle = std::max(straddle, frac);
  return straddle;
}

// How much of what the candidate wins lies inside its pixels (the samples whose four neighbours it wins
// too), and, for a blend mostly without an inside, how much of it straddles.
void measure_neighbourhoods(PaletteSearch& search, std::size_t ci, const ColourCandidate& C,
                            const std::vector<BlendChord>& chords, bool blend, const Rgb& cs,
                            const Rgb& cs_linear, double& interior, double& straddle) {
  Swatches& sw = search.sw;
  const auto& measured_lab = search.measured_lab;
  const std::vector<float>& nearest = search.nearest;
  const std::vector<std::uint8_t>& reachable = search.reachable;
  std::vector<float>& cand_d = search.cand_d;
  std::vector<std::uint32_t>& won_mark = search.won_mark;
  const auto& crosses = search.crosses;
  const std::vector<std::uint32_t>& cross_first = search.cross_first;
  // Won colours carry this candidate's mark; the others were out of its reach or keep an older one.
  const std::uint32_t mark = static_cast<std::uint32_t>(ci + 1);
  // The colours without a weight get their distances here; those with one have theirs already.
  par_for(sw.groups.size(), 16, [&](std::size_t gi) {
    if (!reachable[gi]) return;
    const Swatches::Group& g = sw.groups[gi];
    distances(measured_lab, cand_d, g.mid, g.end, C.centre);
    for (std::size_t q = g.begin; q != g.end; ++q)
      if (nearest[q] > cand_d[q]) won_mark[sw.measured[q]] = mark;
  });
  auto won = [&](std::uint32_t u) { return won_mark[u] == mark; };
  // Each sampled colour the candidate wins.
  auto each_won = [&](auto&& body) { for_each_won(search, mark, body); };
  std::uint64_t won_n = 0, inner_n = 0;
  each_won([&](std::uint32_t cu) {
    for (std::uint32_t at = cross_first[cu]; at != cross_first[cu + 1]; ++at) {
      const auto& c = crosses[at];
      won_n += c[5];
      if (won(c[1]) && won(c[2]) && won(c[3]) && won(c[4])) inner_n += c[5];
    }
  });
  interior = won_n == 0 ? 0.0 : static_cast<double>(inner_n) / static_cast<double>(won_n);
  if (interior < 0.25 && blend) straddle = straddle_of(search, chords, cs, cs_linear, mark, won_n);
}

// The candidate taken as an ink: the measured colours' nearest distances and the groups' farthest
// updated, and the ink's traits kept for the later candidates and the pruning.
void take_ink(PaletteSearch& search, const ColourCandidate& C, const Rgb& cs, const Rgb& cs_linear,
              double interior, bool blend, float near, bool halfway_line) {
  const bool spatial = search.spatial;
  Swatches& sw = search.sw;
  const auto& measured_lab = search.measured_lab;
  std::vector<float>& nearest = search.nearest;
  const std::vector<std::uint8_t>& reachable = search.reachable;
  std::vector<float>& cand_d = search.cand_d;
  std::vector<Rgb>& inks = search.inks;
  std::vector<Rgb>& ink_srgb = search.ink_srgb;
  std::vector<Rgb>& ink_linear = search.ink_linear;
  std::vector<double>& ink_interior = search.ink_interior;
  std::vector<std::uint8_t>& ink_mixed = search.ink_mixed;
  std::vector<float>& ink_near = search.ink_near;
  std::vector<std::uint8_t>& ink_halfway = search.ink_halfway;
  // No group's farthest distance has changed since `reachable` was found, and every distance to the
  // candidate is in cand_d already where the interior was measured.
  par_for(sw.groups.size(), 16, [&](std::size_t gi) {
    Swatches::Group& g = sw.groups[gi];
    if (!reachable[gi]) return;
    if (!spatial)
      distances(measured_lab, cand_d, g.mid, g.end, C.centre);
    float farthest = -kInf;
    for (std::size_t q = g.begin; q != g.end; ++q) {
      nearest[q] = std::min(nearest[q], cand_d[q]);
      if (nearest[q] > farthest) farthest = nearest[q];
    }
    g.farthest = farthest;
  });
  inks.push_back(C.centre);
  ink_srgb.push_back(cs);
  ink_linear.push_back(cs_linear);
  ink_interior.push_back(interior);
  ink_mixed.push_back(blend);
  ink_near.push_back(near);
  ink_halfway.push_back(blend && halfway_line);
}

// Candidate ci: measured against the inks so far and taken as an ink when it pays for itself and is no
// other ink's shade, grain or blend.
void judge_candidate(PaletteSearch& search, std::size_t ci) {
  const std::size_t n = search.n;
  const float merge = search.merge;
  const NoiseParams& noise = search.noise;
  const bool paldbg = search.paldbg, spatial = search.spatial, clean = search.clean;
  const double penalty = search.penalty;
  const std::vector<Rgb>& inks = search.inks;
  const std::vector<Rgb>& ink_srgb = search.ink_srgb;
  const std::vector<Rgb>& ink_linear = search.ink_linear;
  const std::vector<ColourCandidate>& cands = search.cands;
  scrivet_core::progress::set_work("colour candidates", ci, cands.size());
  const ColourCandidate& C = cands[ci];
  const Claim claimed = claim_of(search, C);
  const float reach = claimed.reach;
  const std::uint64_t claim = claimed.claim;
  const float w = claimed.w;
  // Under the share floor. A block-coded copy spreads a small patch of a colour of its own (a
  // cartoon's eye whites) over several bins, and each claims under the floor while a grey between the
  // patch and its outline, met later, claims the patch with part of the ringing round it: such a
  // candidate far from every ink is measured, and taken if it is compact.
  const bool small = w < 0.004f && !inks.empty();
  // So does a hairline of a colour of its own on a large clean picture (a 1 px red ellipse): its
  // blends with the ground, met after it, won its pixels and it came out in dashes of two colours.
  // Where its own colour is a good share of what it wins, it wins a line's worth of pixels (as the
  // fast palette counts a minor colour) and it is no darker core of an ink, it is measured too, as a
  // colour a tenth or more from every ink.
  const bool small_line = small && clean && spatial && !noise.smeared && C.count * 8 >= claim &&
                          static_cast<double>(claim) >= std::max(8.0, 0.0005 * static_cast<double>(n)) &&
                          !past_an_ink(C.centre, inks, merge);
  if (small && !noise.smeared && !small_line) return;
  float near = kInf;
  if (!inks.empty()) {
    std::size_t best = 0;
    for (std::size_t j = 0; j < inks.size(); ++j) {
      const float d = oklab_distance(C.centre, inks[j]);
      if (d < near) {
        near = d;
        best = j;
      }
    }
    const Rgb cs = oklab_to_srgb(C.centre), is = oklab_to_srgb(inks[best]);
    if (small && !(near >= kPatchApart * merge)) return;
    if (small_line && !(near >= kLineApart)) return;
    const float de = delta_e2000(cs, is);
    // Two near-blacks a hundredth of full light apart or less in every channel are one ink: a compressed
    // copy's halved colour planes tint black letters brown, blue and purple (#0f0300, #00000e, #080009
    // beside #000002 at JPEG quality 85), no screen or print shows them apart, yet near black CIEDE2000
    // reads them 2 to 8 apart.
    const bool blacks = near_blacks(cs, is);
    const float same_ink = blacks ? kInf : noise.same_ink;
    if (de < same_ink) {
      if (paldbg)
        write_line("  cand " + pad_left(hex_string(cs), 9) + " same ink as " + hex_string(is) + " (dE00 " +
                   tl::num::fixed(de, 2) + " < " + scrivet_trace::short_num(same_ink) + ")\n");
      return;
    }
  }
  // In grain a candidate whose own bin holds under a 25th of what it wins is no colour of the
  // picture: its pixels are other inks' grain and blends, nearer to it only for want of a nearer
  // ink, and its centre a noise tint (a second, reddish near-black along a contour map's lines, a
  // green or violet grey on a map's graticule, which cut the lines into two inks). The picture's
  // inks hold a 15th and more.
  if (noise.grain && !inks.empty() && static_cast<double>(C.count) * 25 < static_cast<double>(claim)) return;
  const bool under_merge = !(near > std::max(merge, reach));
  if (under_merge) {
    const bool gain = near > reach && near > 0.012f && noise.sigma > 0 &&
                      (near / noise.sigma) * (near / noise.sigma) * static_cast<double>(claim) * 0.5 > penalty;
    if (!gain) return;
  }
  // Blend search: is C on the mix between two inks?
  const Rgb cs = oklab_to_srgb(C.centre);
  const Rgb cs_linear = decode(cs);
  std::vector<BlendChord> chords = blend_chords(C.centre, ink_srgb, ink_linear, 1.6f * merge, inks.size());
  const bool blend = !chords.empty();
  float chord_min = std::numeric_limits<float>::quiet_NaN();
  for (const auto& ch : chords) chord_min = std::isnan(chord_min) ? ch.chord : std::min(chord_min, ch.chord);
  double interior = 1.0, straddle = 0.0;
  if (spatial) measure_neighbourhoods(search, ci, C, chords, blend, cs, cs_linear, interior, straddle);
  if (paldbg) {
    write_line("  cand " + pad_left(hex_string(cs), 9) + " bin=" + pad_left(std::to_string(C.count), 6) +
               " claim=" + pad_left(std::to_string(claim), 6) + " w=" + tl::num::fixed(w, 4) +
               " sig=" + tl::num::fixed(noise.sigma, 5) + " reach=" + tl::num::fixed(reach, 4) +
               " near=" + tl::num::fixed(near, 4) + " blend=" + (blend ? "true" : "false") +
               " chord=" + (blend ? tl::num::fixed(chord_min, 4) : std::string("NaN")) +
               " interior=" + tl::num::fixed(interior, 3) + " straddle=" + tl::num::fixed(straddle, 3) + "\n");
  }
  if (small && !small_line && !(interior >= kPatchInside)) return;
  // A one-pixel line of a colour half-way between two inks that meets lines of one of them wins
  // their anti-aliased pixels too, and half of its neighbourhoods straddle (a map's grey graticule,
  // 0.39 from black and white, in n8 noise 0.53 of them straddled). As a blend it went to the darker
  // ink or the ground. In clean art such a line is one only where its lines cross and give it an
  // inside here and there: a dark line's shades there lie along its sides alone (a diagram's
  // outlines, 0.46 from black and white and without an inside, keep to their own inks).
  const bool halfway_line = near >= kHalfway && straddle < 0.6 && (!clean || interior > 0);
  if (blend && interior < 0.25 && straddle >= 0.5 && !halfway_line) return;
  // Grain, not an ink: a colour within twice the noise reach of an ink whose pixels almost never
  // have a whole neighbourhood of their own is that ink's noise (a real ink has an inside, or is a
  // thin line of a colour of its own, far from the others). So is such a colour within the merge
  // distance, taken only for its count: a hairline's darkest pixel changes with where the line falls
  // on the grid, and as a second ink the line's shades would split it.
  if (!blend && spatial && interior < 0.1 && (under_merge || (reach > 0 && near < 2 * reach))) return;
  // Nor is a blend without an inside that lies next to one end of its mix, within twice the merge
  // distance of that ink and eight times nearer it than the other end: it is that ink's shade where
  // a hairline falls across the grid (a cut of the Norwegian map took #3b3b3b beside #313131, and the
  // lines split between the two: 52 pieces against the uncut map's 40).
  if (blend && spatial && interior < 0.1 && near < 2 * merge) {
    bool shade = false;
    for (const auto& ch : chords) {
      const float a = oklab_distance(C.centre, inks[ch.first]), b = oklab_distance(C.centre, inks[ch.second]);
      shade = shade || std::min(a, b) * 8 <= std::max(a, b);
    }
    if (shade) return;
  }
  take_ink(search, C, cs, cs_linear, interior, blend, near, halfway_line);
}

  // A compressed copy smears a thin line: its darkest pixels grow lighter and fewer, and the blends
  // round it, more numerous, were met first and taken for inks. With the line's own ink found, an
  // earlier ink that lies on a mix of two others and has little inside is such a blend (the ringing
  // beside the lines makes a halo that is a few pixels wide, a third of them or so inside it). The
  // ringing and the halved colour planes also push such a blend off the straight mix, further than a
  // clean picture's anti-aliasing does.
  // In grain a blend met before the outline it lies on is one too: the noise keeps an outline's side
  // towards a fill from straddling, and as an ink of its own it cut the line into short faces of two
  // colours (a logo's dark outline beside its teal letters, 1.8 times the clean trace's bytes). Only a
  // mix of a line and a fill, a tenth of the way or more from each: a line's own darker shade stays, and
  // so does a grey line half-way between black and white, taken as such.
bool outline_side(const PaletteSearch& search, std::size_t j, std::span<const BlendChord> chords) {
  const std::vector<Rgb>& ink_srgb = search.ink_srgb;
  const std::vector<double>& ink_interior = search.ink_interior;
  const std::vector<float>& ink_near = search.ink_near;
  if (ink_interior[j] >= 0.1 || ink_near[j] >= kHalfway) return false;
  return std::any_of(chords.begin(), chords.end(), [&](const BlendChord& c) {
    const double a = ink_interior[c.first], b = ink_interior[c.second];
    if (std::min(a, b) >= 0.1 || std::max(a, b) < 0.25) return false;
    const Rgb dv = sub(ink_srgb[c.second], ink_srgb[c.first]);
    const float t = dot(sub(ink_srgb[j], ink_srgb[c.first]), dv) / dot(dv, dv);
    return t >= 0.1f && t <= 0.9f;
  });
}

  // In grain small lettering on a band shows its strokes only in shades, and the noise keeps their
  // neighbourhoods from straddling: a pale shade without an inside, part of the way from a fill to the
  // band, was taken for the letters' ink. Their darker pixels went to the fill, and each letter split
  // between the two (a flag's motto came out at grey 132 against the clean trace's 83).
bool fills_blend(const PaletteSearch& search, std::size_t j) {
  const float merge = search.merge;
  const std::vector<Rgb>& inks = search.inks;
  const std::vector<Rgb>& ink_srgb = search.ink_srgb;
  const std::vector<double>& ink_interior = search.ink_interior;
  const std::vector<float>& ink_near = search.ink_near;
  if (ink_interior[j] >= 0.1 || ink_near[j] >= kHalfway) return false;
  for (std::size_t a = 0; a < inks.size(); ++a)
    for (std::size_t b = a + 1; b < inks.size(); ++b) {
      if (a == j || b == j || std::min(ink_interior[a], ink_interior[b]) < 0.1 ||
          std::max(ink_interior[a], ink_interior[b]) < 0.25)
        continue;
      if (mix_distance(inks[j], ink_srgb[a], ink_srgb[b]) <= 2.5f * merge) return true;
    }
  return false;
}

// Ink j and its traits dropped.
void drop_ink(PaletteSearch& search, std::size_t j, const char* why) {
  std::vector<Rgb>& inks = search.inks;
  std::vector<Rgb>& ink_srgb = search.ink_srgb;
  std::vector<Rgb>& ink_linear = search.ink_linear;
  std::vector<double>& ink_interior = search.ink_interior;
  std::vector<std::uint8_t>& ink_mixed = search.ink_mixed;
  std::vector<float>& ink_near = search.ink_near;
  std::vector<std::uint8_t>& ink_halfway = search.ink_halfway;
  const bool paldbg = search.paldbg;
  if (paldbg) write_line("  ink " + pad_left(hex_string(ink_srgb[j]), 9) + " dropped: " + why + "\n");
  const auto at = static_cast<std::ptrdiff_t>(j);
  inks.erase(inks.begin() + at);
  ink_srgb.erase(ink_srgb.begin() + at);
  ink_linear.erase(ink_linear.begin() + at);
  ink_interior.erase(ink_interior.begin() + at);
  ink_mixed.erase(ink_mixed.begin() + at);
  ink_near.erase(ink_near.begin() + at);
  ink_halfway.erase(ink_halfway.begin() + at);
}

// In a compressed copy or in grain, the inks that are blends of inks met after them.
void drop_blends_of_later_inks(PaletteSearch& search) {
  const float merge = search.merge;
  const NoiseParams& noise = search.noise;
  const std::vector<Rgb>& inks = search.inks;
  const std::vector<Rgb>& ink_srgb = search.ink_srgb;
  const std::vector<Rgb>& ink_linear = search.ink_linear;
  const std::vector<double>& ink_interior = search.ink_interior;
  const std::vector<std::uint8_t>& ink_halfway = search.ink_halfway;
  auto outline_side = [&](std::size_t j, std::span<const BlendChord> chords) {
    return ::scrivet_trace::color::outline_side(search, j, chords);
  };
  auto fills_blend = [&](std::size_t j) { return ::scrivet_trace::color::fills_blend(search, j); };
  auto drop = [&](std::size_t j, const char* why) { drop_ink(search, j, why); };
  if (noise.smeared || noise.grain) {
    for (std::size_t j = inks.size(); j-- > 1;) {
      // A line half-way between two inks is no halo: its pixels straddle under the halo's share.
      if (ink_interior[j] >= 0.4 || (noise.smeared && ink_halfway[j])) continue;
      const std::vector<BlendChord> chords = blend_chords(inks[j], ink_srgb, ink_linear, 2.5f * merge, j);
      if (chords.empty() || (!noise.smeared && !outline_side(j, chords) && !fills_blend(j))) continue;
      drop(j, "a blend of later inks");
    }
  }
}

  // Halved colour planes give a thin dark line its neighbour's hue at the line's own lightness: an ink
  // without an inside, as light as an earlier dark line ink (within a quarter of the step to a fill) and
  // with its hue part of the way from that line to the fill, is the line again (a cartoon's navy outline
  // read dark green along the grass, and the outline's faces split between the two: 1.86 times the
  // clean trace's bytes).
void drop_line_shades_in_fill_hue(PaletteSearch& search) {
  const NoiseParams& noise = search.noise;
  const std::vector<Rgb>& inks = search.inks;
  const std::vector<double>& ink_interior = search.ink_interior;
  auto drop = [&](std::size_t j, const char* why) { drop_ink(search, j, why); };
  if (noise.smeared) {
    for (std::size_t j = inks.size(); j-- > 1;) {
      if (ink_interior[j] >= 0.1) continue;
      const Rgb c = inks[j];
      const bool shade = [&] {
        for (std::size_t k = 0; k < j; ++k) {
          const Rgb l = inks[k];
          if (ink_interior[k] >= 0.4 || l[0] > 0.5f) continue;
          for (std::size_t f = 0; f < inks.size(); ++f) {
            const Rgb fill = inks[f];
            if (f == j || ink_interior[f] < 0.4) continue;
            if (std::fabs(c[0] - l[0]) * 4 > std::fabs(fill[0] - l[0])) continue;
            const float va = fill[1] - l[1], vb = fill[2] - l[2], vv = va * va + vb * vb;
            if (vv <= 0) continue;
            const float da = c[1] - l[1], db = c[2] - l[2];
            const float t = (da * va + db * vb) / vv;
            const float off = std::fabs(da * vb - db * va) / std::sqrt(vv);
            if (t >= 0.1f && t <= 0.9f && off * 4 <= t * std::sqrt(vv)) return true;
          }
        }
        return false;
      }();
      if (shade) drop(j, "a line's shade in a fill's hue");
    }
  }
}

// Final assignment and recentring: each pixel to its nearest ink within the merge distance, and each
// ink moved to the mean of its pixels.
Palette recentred_palette(PaletteSearch& search) {
  const std::span<const Rgb> lab = search.lab;
  const std::size_t n = search.n;
  const std::uint64_t k = search.k;
  const float merge = search.merge, nf = search.nf;
  const std::vector<Rgb>& inks = search.inks;
  const Swatches& sw = search.sw;
  // Inks come one per histogram bin, fewer than 0xFFFF.
  constexpr std::uint16_t kNone = 0xFFFF;
  std::vector<std::uint16_t> owner;
  scrivet_core::reserve_big(owner, n);
  owner.resize(n);
  auto owner_of = [&](const Rgb& c) {
    float best = kInf;
    std::uint16_t bi = kNone;
    for (std::size_t j = 0; j < inks.size(); ++j) {
      const float d = oklab_distance(c, inks[j]);
      if (d < best) {
        best = d;
        bi = static_cast<std::uint16_t>(j);
      }
    }
    return (bi != kNone && best <= merge) ? bi : kNone;
  };
  // The owner is a pure function of the colour's bits: a colour met again is not measured again. At a
  // stride of 1 the swatches hold every pixel's colour, each measured once (a blurred copy's many
  // colours overrun the per-block memo).
  if (k == 1) {
    std::vector<std::uint16_t> swatch_owner(sw.lab.size());
    par_for(sw.lab.size(), 1024, [&](std::size_t u) { swatch_owner[u] = owner_of(sw.lab[u]); });
    for_each_run(
        lab,
        [&](std::size_t i) {
          const std::uint32_t u = sw.id[i];
          owner[i] = u != kNoSwatch ? swatch_owner[u] : owner_of(lab[i]);
        },
        [&](std::size_t i) { owner[i] = owner[i - 1]; });
  } else {
    for_each_colour<std::uint16_t>(
        lab, [&](std::size_t i) { return owner_of(lab[i]); }, [&](std::size_t i, std::uint16_t o) { owner[i] = o; });
  }
  std::vector<std::array<double, 3>> sums(inks.size(), {0, 0, 0});
  std::vector<std::uint64_t> counts(inks.size(), 0);
  add_by_key<std::uint64_t>(owner, lab, n, kNone, counts, sums);
  Palette p;
  for (std::size_t j = 0; j < inks.size(); ++j) {
    Rgb c = inks[j];
    if (counts[j] > 0) {
      const double cnt = static_cast<double>(counts[j]);
      c = {static_cast<float>(sums[j][0] / cnt), static_cast<float>(sums[j][1] / cnt),
           static_cast<float>(sums[j][2] / cnt)};
    }
    p.oklab.push_back(c);
    p.srgb.push_back(oklab_to_srgb(c));
    p.share.push_back(static_cast<float>(counts[j]) / nf);
    p.alpha.push_back(1.0f);
  }
  return p;
}

}  // namespace

Palette palette_from_oklab(std::span<const Rgb> lab, std::size_t width, std::size_t height, float merge,
                           std::uint64_t colors, const NoiseParams& noise, const OklabHistogram* histogram) {
  PaletteSearch search(lab, width, height, merge, colors, noise, histogram);
  weigh_samples(search);
  cross_samples(search);
  index_by_centre(search);
  count_crosses(search);
  lay_out_measured(search);
  index_crosses(search);
  for (std::size_t ci = 0; ci < search.cands.size(); ++ci) {
    if (search.inks.size() >= search.colors) break;
    judge_candidate(search, ci);
  }
  drop_blends_of_later_inks(search);
  drop_line_shades_in_fill_hue(search);
  if (search.inks.empty()) search.inks.push_back(search.cands.empty() ? Rgb{1, 0, 0} : search.cands[0].centre);
  return recentred_palette(search);
}

}  // namespace scrivet_trace::color
