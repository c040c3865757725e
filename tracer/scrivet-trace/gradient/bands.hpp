#pragma once
// Band merging: palette bands that together form one smooth ramp become one region with a fitted
// ramp fill, one pair per round, always the pair whose union saves the most description cost.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-trace/gradient.hpp"
#include "tracer/scrivet-trace/gradient/checks.hpp"
#include "tracer/scrivet-trace/gradient/evidence.hpp"
#include "tracer/scrivet-trace/gradient/regions.hpp"

namespace scrivet_trace::gradient::bands {

// Process-wide counts of band fits made and pixels fitted, for diagnostics; never reset.
extern std::atomic<std::uint64_t> BAND_FIT_COUNT;
extern std::atomic<std::uint64_t> BAND_FIT_PIXELS;

// The merge's result: one fill per label of the relabelled map (the palette's labels first), and per
// fill the palette label it came from.
struct MergedBands {
  std::vector<ScoredFill> fills;
  std::vector<std::size_t> fill_labels;
};

// A stale union (fitted before a neighbour changed, or on a thinned sample) is refitted in full
// before it can be taken.
struct CachedUnion {
  ScoredFill fit;
  bool stale = false;
};

// One round of candidate fits, for the timing report: how many, and how long in milliseconds.
struct MergeWave {
  std::size_t candidates = 0;
  double ms = 0;
};

// Same-region tests.
struct LabelEq {
  std::span<const std::uint16_t> labels;
  std::size_t target = 0;
  bool operator()(std::size_t i) const { return static_cast<std::size_t>(checks::at(labels, i)) == target; }
};
// A pixel test for one label; an index outside the map throws std::out_of_range.
LabelEq label_eq(std::span<const std::uint16_t> labels, std::size_t target);

// Band ids here are the region ids of the band regions.
struct LabelEqEither {
  const std::vector<std::uint32_t>* band = nullptr;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  bool operator()(std::size_t i) const {
    std::uint32_t v = band->at(i);
    return v == a || v == b;
  }
};
// A pixel test for membership of band region a or b; the map is borrowed.
LabelEqEither label_eq_either(const std::vector<std::uint32_t>& band, std::uint32_t a, std::uint32_t b);

// Pure pixels, and with `use_blends` the blends whose recorded partners all lie in A or B.
struct UsablePixel {
  const std::vector<std::uint8_t>* pure_mask = nullptr;
  bool use_blends = false;
  const std::vector<evidence::BlendPartners>* table = nullptr;
  const std::vector<std::uint32_t>* band = nullptr;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  // Inline: the sample gathers call it at nearly every pixel of a region.
  bool operator()(std::size_t i) const {
    if (pure_mask->at(i) != 0) return true;
    if (!use_blends) return false;
    const auto& slots = table->at(i).slots;
    if (slots[0] == evidence::AMBIGUOUS_BLEND) return false;
    if (slots[0] == evidence::NO_PARTNER) return true;
    auto in_pair = [&](std::uint32_t s) {
      std::uint32_t v = band->at(s);
      return v == a || v == b;
    };
    if (!in_pair(slots[0])) return false;
    if (slots[1] == evidence::NO_PARTNER) return true;
    if (!in_pair(slots[1])) return false;
    if (slots[2] == evidence::NO_PARTNER) return true;
    return in_pair(slots[2]);
  }
};

// The band fits' select test for the region or pair (a, b), a == b for one region.
inline UsablePixel usable_pixel(const std::vector<std::uint8_t>* pure_mask, bool use_blends,
                                const std::vector<evidence::BlendPartners>* table,
                                const std::vector<std::uint32_t>* band, std::uint32_t a, std::uint32_t b) {
  return {pure_mask, use_blends, table, band, a, b};
}

// What every band fit reads, borrowed for the merge; `sigma` the noise, `lambda` the cost of a parameter.
struct FitContext {
  std::span<const Rgb> image;
  std::size_t width = 0;
  std::size_t height = 0;
  const std::vector<std::uint8_t>* pure_mask = nullptr;
  const std::vector<evidence::BlendPartners>* table = nullptr;
  const regions::BandRegions* regions = nullptr;
  double sigma = 0;
  double lambda = 0;
  bool grad_regions = true;
  bool grain = false;  // a continuous-tone picture's own noise (fill_candidates)
  FitMemo* memo = nullptr;  // the pixel-set fits made so far, for this image, sigma and lambda
};

// `cap` > 0 makes a rough fit for ranking: no elliptic ramps, and a larger set fitted on about `cap`
// of its pixels (3 x 3 blocks on a grid, so that samples keep their neighbours), its misfit scaled
// up to the whole set.
ScoredFill fit_pixel_set(const FitContext& ctx, const std::vector<std::size_t>& pixels, std::uint32_t a,
                         std::uint32_t b, bool use_blends, std::size_t cap = 0);
// Sets of at most this many pixels are fitted on all of them, larger ones on a stride of them.
inline constexpr std::size_t kWholeFitPixels = 65536;
// Each region's samples as fit_pixel_set gathers them for the region's own full fit (pure pixels or
// usable blends, strict interior): for the regions fitted whole found in one pass over the picture.
std::vector<std::vector<std::size_t>> own_fit_samples(const FitContext& ctx);
// fit_pixel_set's full fit of a set of `set_size` pixels from those samples, when there are any.
ScoredFill fit_samples(const FitContext& ctx, std::vector<std::size_t> samples, std::size_t set_size);
// Pixels of the blocks kept by a `cap` thinning (all of them when there are not more than `cap`).
std::vector<std::size_t> block_thinned(const std::vector<std::size_t>& pixels, std::size_t width, std::size_t cap);

// With this many band regions or more, candidate unions are ranked on thinned fits and only the
// pair about to be merged is fitted in full.
inline constexpr std::size_t kCoarseRankingRegions = 128;
inline constexpr std::size_t kCoarseFitPixels = 1024;
inline constexpr std::size_t kFullRefitBatch = 8;
// How far down the stale ranking full fits are made ahead of their turn, at most.
inline constexpr std::size_t kFullRefitAheadMax = 64;
// The pair with its union's fit (blends used on a mostly smooth boundary; rough with `cap` > 0, and
// then stale). Throws Cancelled once the progress is cancelled.
std::pair<std::pair<std::uint32_t, std::uint32_t>, CachedUnion> fit_candidate_union(
    const FitContext& ctx, const scrivet_core::progress::ProgressHandle& progress,
    std::pair<std::uint32_t, std::uint32_t> pair, std::size_t cap = 0);
// The full fit of the union of regions i and j, blends allowed.
ScoredFill fit_union_of(const FitContext& ctx, std::uint32_t i, std::uint32_t j);
// A region much smaller than its neighbour (at most 1/kAbsorbRatio of its pixels) joins it under the
// neighbour's fill as it is. Refitting so large a union would mostly refit the large part, and its
// misfit, estimated from a sample, moves by more than the small part adds; this way the gain is
// exact and costs a pass over the small part's surroundings.
inline constexpr std::size_t kAbsorbRatio = 32;
struct AbsorbedUnion {
  ScoredFill fit;       // the large part's fill, its misfit raised by what the union adds
  double evidence = 0;  // the pair's evidence gain; -inf when not finite
};
// Only within two pixels of the small part can the union's samples differ from the large part's
// (strict interior, blend partners), so the misfit change is summed there, over every pixel.
AbsorbedUnion absorb_union(const FitContext& ctx, std::uint32_t large, std::uint32_t small, const ScoredFill& large_fill,
                           const ScoredFill& small_fill);
inline UsablePixel pair_usable(const FitContext& ctx, std::uint32_t a, std::uint32_t b, bool use_blends) {
  return usable_pixel(ctx.pure_mask, use_blends, ctx.table, &ctx.regions->region_of, a, b);
}
// What merging a and b saves: the parameters dropped times lambda plus the misfit the union removes
// (over a stride of the pair's samples, scaled up); -inf without samples or when not finite.
double evidence_gain(const FitContext& ctx, const RegionFill& fill_a, const RegionFill& fill_b,
                     const RegionFill& fill_union, std::uint32_t a, std::uint32_t b);

// Flat palette fills of labels first..last-1 (black beyond the palette), chi2 0, cost 3 lambda.
std::vector<ScoredFill> flat_fills(std::span<const Rgb> palette, std::size_t first, std::size_t last,
                                      double lambda);

// Comma-separated unsigned decimal numbers, read until the first piece that does not parse.
std::vector<std::uint64_t> parse_window(std::string_view text);
// "[(count, ms), ...]" of the five longest waves, longest first.
std::string slowest_waves(const std::vector<MergeWave>& waves);

// Whether a pair with `gain` replaces the best pair so far: a first pick needs a positive gain, later
// ones a larger gain, or an equal gain and an earlier pair. NaN never wins.
bool pick_better(const std::optional<std::pair<std::uint32_t, std::uint32_t>>& best, double best_gain,
                 std::pair<std::uint32_t, std::uint32_t> pair, double gain);

// Candidate pairs in pick order: larger gain first, then the earlier pair; only pairs that
// `pick_better` could ever pick (a positive gain, not NaN) are held. Stale pairs are also ranked
// on their own, for the refits.
class RankedPairs {
 public:
  using Pair = std::pair<std::uint32_t, std::uint32_t>;
  // Enters or replaces a pair's gain (a pair that could never be picked is only dropped); `drop` removes
  // it; `best` is the first in pick order, none when empty.
  void put(Pair pair, double gain, bool stale);
  void drop(Pair pair);
  std::optional<Pair> best() const;
  // The first `count` stale pairs in pick order.
  std::vector<Pair> best_stale(std::size_t count) const;
  std::size_t size() const { return gain_of_.size(); }

 private:
  struct Entry {
    double gain;
    Pair pair;
    bool operator<(const Entry& o) const { return pick_better(o.pair, o.gain, pair, gain); }
  };
  std::map<Pair, std::pair<double, bool>> gain_of_;
  std::set<Entry> all_;
  std::set<Entry> stale_;
};

// When merging must stop; none for no limit.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// `grain`: a continuous-tone picture's own noise, whose split no longer passes for two flats (flat
// art's fills are flat, and there the split's turning a ramp down costs nothing).
// Merges the band regions of `labels` in place (a region that stays on its own gets a new label; small
// flat ones keep their palette label), rounds ending at `deadline` if one is given. `pair_filter` limits
// which labels may merge. Maps shorter than width × height throw std::logic_error.
MergedBands merge_bands(std::span<std::uint16_t> labels, std::span<const Rgb> image, std::size_t width,
                        std::size_t height, std::span<const Rgb> palette, double sigma, double lambda,
                        Deadline deadline, const regions::PairFilter& pair_filter, bool grad_regions,
                        bool grain = false);

}  // namespace scrivet_trace::gradient::bands
