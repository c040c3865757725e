#include "tracer/scrivet-cli/rings_repair.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <tbb/parallel_for.h>

#include "common/numbers.hpp"
#include "tracer/scrivet-cli/progress_scopes.hpp"
#include "tracer/scrivet-cli/rings.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-fit/merge.hpp"
#include "tracer/scrivet-fit/multimodel.hpp"
#include "tracer/scrivet-fit/simple.hpp"

namespace scrivet_cli::rings {

namespace progress = scrivet_core::progress;

namespace {

constexpr std::size_t kMaxPairs = 32;
// A refit of more segments than this and four times its full fit's is thrown away.
constexpr std::size_t kExplodedFrom = 32;
constexpr std::size_t kRounds = 10;
constexpr std::size_t kBoundaryBudget = 96;
constexpr std::size_t kTotalBudget = 384;

std::string ms(scrivet_core::Instant since) { return tl::num::fixed(scrivet_core::elapsed_ms(since), 1); }

void timing_line(const std::string& text) {
  const std::string line = "  [t] " + text + "\n";
  std::fputs(line.c_str(), stderr);
}

std::string uint_text(std::uint64_t v) { return tl::num::integer(v); }

// Parallel map over 0..n with results in index order.
template <class T, class F>
std::vector<T> ordered_map(std::size_t n, F&& body) {
  std::vector<std::optional<T>> slots(n);
  if (n > 0) {
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) { slots[i].emplace(body(i)); });
  }
  std::vector<T> out;
  out.reserve(n);
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

// True when some ring that holds `e` (the rings `holding` lists, in ring order) crosses with one of
// e's own segments.
bool crosses_any_ring(const std::vector<const Ring*>& ring_list, const std::vector<std::size_t>& holding,
                      const std::vector<TracedPath>& boundaries, std::size_t e) {
  for (const std::size_t r : holding) {
    auto [path, owners] = ring_path_with_owners(*ring_list[r], boundaries);
    std::vector<std::uint8_t> mask(owners.size());
    for (std::size_t k = 0; k < owners.size(); ++k) mask[k] = owners[k] == e ? 1 : 0;
    if (!scrivet_fit::simple::self_intersections_masked(path, kMaxPairs, mask).empty()) return true;
  }
  return false;
}

}  // namespace

std::pair<TracedPath, std::vector<std::size_t>> ring_path_with_owners(const Ring& ring,
                                                                      const std::vector<TracedPath>& boundaries) {
  TracedPath out;
  out.closed = true;
  std::vector<std::size_t> owners;
  std::size_t total = 0;
  for (const RingPiece& piece : ring) total += boundaries.at(piece.edge).segments.size();
  out.segments.reserve(total);
  owners.reserve(total);
  bool first = true;
  // Each piece's segments are copied straight in, walked backwards as TracedPath::reversed walks them.
  for (const RingPiece& piece : ring) {
    const TracedPath& p = boundaries.at(piece.edge);
    const std::vector<Segment>& segs = p.segments;
    if (first) {
      out.start = piece.reversed && !segs.empty() ? segs.back().end() : p.start;
      first = false;
    }
    if (!piece.reversed) {
      out.segments.insert(out.segments.end(), segs.begin(), segs.end());
    } else {
      for (std::size_t k = segs.size(); k-- > 0;) {
        const Point begin = k == 0 ? p.start : segs[k - 1].end();
        const Segment& seg = segs[k];
        if (std::holds_alternative<pathdata::Line>(seg)) {
          out.segments.push_back(pathdata::Line{begin});
        } else if (const auto* c = std::get_if<pathdata::Cubic>(&seg)) {
          out.segments.push_back(pathdata::Cubic{c->c2, c->c1, begin});
        } else {
          const auto& a = std::get<pathdata::Arc>(seg);
          out.segments.push_back(pathdata::Arc{a.rx, a.ry, a.phi, a.large_arc, !a.sweep, begin});
        }
      }
    }
    owners.insert(owners.end(), segs.size(), piece.edge);
  }
  return {std::move(out), std::move(owners)};
}

std::vector<std::size_t> ring_crossing_edges(const std::vector<TracedPath>& boundaries, const Ring& ring) {
  std::vector<std::size_t> out;
  if (ring.size() < 2) return out;
  auto [path, owners] = ring_path_with_owners(ring, boundaries);
  for (const auto& [i, j] : scrivet_fit::simple::self_intersections(path, kMaxPairs)) {
    out.push_back(owners.at(i));
    out.push_back(owners.at(j));
  }
  return out;
}

std::size_t apply_merge_budget(std::vector<JointEntry>& entries, const std::vector<TracedPath>& boundaries) {
  std::vector<JointEntry> kept;
  std::size_t total = 0;
  for (auto& entry : entries) {
    const std::size_t n = boundaries.at(entry.first).segments.size();
    if (n > kBoundaryBudget || total + n > kTotalBudget) continue;
    total += n;
    kept.push_back(std::move(entry));
  }
  entries = std::move(kept);
  return total;
}

std::uint64_t repair_rings(const std::vector<std::vector<Ring>>& faces, std::vector<TracedPath>& boundaries,
                           const std::vector<scrivet_core::SigmaPoints>& points, const scrivet_fit::FitParams& params,
                           std::vector<std::optional<scrivet_fit::tangents::PointTangents>> tangents) {
  namespace mm = scrivet_fit::multimodel;
  const bool timing = scrivet_core::env_flag("SCRIVET_TIMING");
  const std::vector<TracedPath> full = boundaries;
  std::vector<std::uint64_t> caps(points.size());
  for (std::size_t e = 0; e < points.size(); ++e) caps[e] = std::max<std::uint64_t>(points[e].size(), 2);
  std::vector<const Ring*> ring_list;
  for (const auto& face : faces)
    for (const Ring& r : face) ring_list.push_back(&r);
  const progress::ProgressHandle shared = progress::current();

  std::optional<std::unordered_set<std::size_t>> previous;
  std::map<std::size_t, std::vector<std::uint64_t>> joints;  // ascending edge order for the safety check
  // Per edge, the widest span its latest refit was chosen from: a tighter cap that still allows it
  // gives the same refit, so that is not fitted again.
  std::vector<std::uint64_t> widest(points.size(), mm::kNoSpanCap);
  std::vector<mm::RefitMemo> memos(points.size());
  // The full fits' tangents: a refit would work out the same again.
  for (std::size_t e = 0; e < std::min(points.size(), tangents.size()); ++e)
    memos[e].tangents = std::move(tangents[e]);
  std::uint64_t refits = 0;
  // A ring's crossings depend on its edges' paths alone: one whose edges kept their paths since it was
  // last looked at (a refit reused, or none taken) crosses as it did. The round from which each edge's
  // path is new, and the round each ring's crossings were found in.
  std::vector<std::size_t> new_from(points.size(), 0);
  std::vector<std::size_t> found_in(ring_list.size(), kRounds);
  std::vector<std::vector<std::size_t>> crossings(ring_list.size());
  for (std::size_t round = 0; round < kRounds; ++round) {
    progress::set_work("repair rounds", round, kRounds);
    const auto round_start = std::chrono::steady_clock::now();

    auto found = ordered_map<std::vector<std::size_t>>(ring_list.size(), [&](std::size_t k) {
      const Ring& ring = *ring_list[k];
      if (previous && std::none_of(ring.begin(), ring.end(),
                                   [&](const RingPiece& p) { return previous->contains(p.edge); }))
        return std::vector<std::size_t>{};
      if (found_in[k] == kRounds || std::any_of(ring.begin(), ring.end(), [&](const RingPiece& p) {
            return p.edge < new_from.size() && new_from[p.edge] > found_in[k];
          })) {
        crossings[k] = ring_crossing_edges(boundaries, ring);
        found_in[k] = round;
      }
      return crossings[k];
    });
    std::vector<std::size_t> guilty;
    for (auto& f : found) guilty.insert(guilty.end(), f.begin(), f.end());
    std::sort(guilty.begin(), guilty.end());
    guilty.erase(std::unique(guilty.begin(), guilty.end()), guilty.end());
    if (guilty.empty()) break;
    std::erase_if(guilty, [&](std::size_t e) { return caps.at(e) < 2; });
    if (guilty.empty()) break;

    note_crossing_round(round, guilty);
    if (timing) {
      std::string sizes = "[";
      for (std::size_t k = 0; k < guilty.size(); ++k) {
        if (k) sizes += ", ";
        sizes += uint_text(points.at(guilty[k]).size());
      }
      sizes += "]";
      timing_line("repair round: " + uint_text(guilty.size()) + " guilty, sizes " + sizes + ", detect " +
                  ms(round_start) + " ms");
    }

    // A refit the latest one stands for keeps its path, breaks and span as they are.
    std::vector<std::uint8_t> same(guilty.size(), 0);
    auto results = ordered_map<scrivet_fit::MultimodelFit>(guilty.size(), [&](std::size_t k) {
      const std::size_t e = guilty[k];
      progress::check_cancelled(shared);
      const std::uint64_t target = std::max<std::uint64_t>(caps.at(e) / 2, 1);
      if (widest.at(e) <= target) {
        same[k] = 1;
        return scrivet_fit::MultimodelFit{};
      }
      // Whatever deadline the worker thread was running under, a refit runs to its end.
      const mm::FitDeadline scope(std::nullopt);
      return fit_with_progress(shared, points, e, target, params, &memos.at(e));
    });
    for (std::size_t k = 0; k < guilty.size(); ++k) {
      const std::size_t e = guilty[k];
      caps[e] = std::max<std::uint64_t>(caps[e] / 2, 1);
      ++refits;
      if (same[k]) continue;
      widest[e] = results[k].widest_span;
      if (results[k].path != boundaries.at(e)) new_from[e] = round + 1;
      boundaries.at(e) = std::move(results[k].path);
      joints[e] = std::move(results[k].breaks);
    }
    if (timing)
      timing_line("repair round total " + ms(round_start) + " ms");
    previous.emplace(guilty.begin(), guilty.end());
  }

  if (joints.empty()) return refits;

  // Smoothing of the refits, smallest boundaries first.
  const auto smooth_start = std::chrono::steady_clock::now();
  std::vector<JointEntry> entries(joints.begin(), joints.end());
  std::stable_sort(entries.begin(), entries.end(), [&](const JointEntry& a, const JointEntry& b) {
    const std::size_t na = boundaries.at(a.first).segments.size(), nb = boundaries.at(b.first).segments.size();
    return na != nb ? na < nb : a.first < b.first;
  });
  const std::size_t refit_edges = entries.size();
  const std::size_t segments = apply_merge_budget(entries, boundaries);
  if (timing && entries.size() < refit_edges) {
    timing_line("repair merge budget: " + uint_text(entries.size()) + " of " + uint_text(refit_edges) +
                " boundary/ies, " + uint_text(segments) + " segment(s)");
  }
  progress::set_work("refits smoothed", 0, entries.size());
  // Each kept refit is smoothed on its own copy; the boundaries stay as they are until the check.
  auto done = ordered_map<TracedPath>(entries.size(), [&](std::size_t k) {
    const std::size_t edge = entries[k].first;
    progress::check_cancelled(shared);
    TracedPath copy = boundaries.at(edge);
    std::vector<std::uint64_t> breaks = entries[k].second;
    const mm::FitDeadline scope(std::nullopt);
    scrivet_fit::merge::merge_pieces(copy, points.at(edge), breaks, params);
    scrivet_fit::merge::sharpen_corners(copy);
    progress::tick(shared);
    return copy;
  });
  std::unordered_map<std::size_t, TracedPath> smoothed;
  for (std::size_t k = 0; k < entries.size(); ++k) smoothed.emplace(entries[k].first, std::move(done[k]));
  if (timing) timing_line("repair merge " + uint_text(entries.size()) + " edge(s) " + ms(smooth_start) + " ms");
  auto exploded = [&](std::size_t e) {
    const std::size_t cur = boundaries.at(e).segments.size();
    const std::size_t full_n = std::max<std::size_t>(full.at(e).segments.size(), 1);
    return cur > kExplodedFrom && cur > 4 * full_n;
  };

  // Safety check: the best candidate that makes no ring holding the edge cross.
  const auto safety_start = std::chrono::steady_clock::now();
  // Per refitted edge, the rings that hold it, in ring order.
  std::unordered_map<std::size_t, std::vector<std::size_t>> holding;
  for (const auto& [e, unused] : joints) {
    (void)unused;
    holding[e];
  }
  for (std::size_t r = 0; r < ring_list.size(); ++r) {
    for (const RingPiece& p : *ring_list[r]) {
      auto it = holding.find(p.edge);
      if (it != holding.end() && (it->second.empty() || it->second.back() != r)) it->second.push_back(r);
    }
  }
  for (const auto& [e, unused] : joints) {
    (void)unused;
    progress::checkpoint();
    if (exploded(e)) {
      boundaries[e] = full[e];
      if (timing) timing_line("repair: edge " + uint_text(e) + " refit exploded, full fit restored");
      continue;
    }
    TracedPath aside = std::exchange(boundaries[e], full[e]);
    if (!crosses_any_ring(ring_list, holding.at(e), boundaries, e)) continue;
    boundaries[e] = std::move(aside);
    const auto it = smoothed.find(e);
    if (it == smoothed.end()) continue;
    aside = std::exchange(boundaries[e], it->second);
    if (!crosses_any_ring(ring_list, holding.at(e), boundaries, e)) continue;
    boundaries[e] = std::move(aside);
  }
  if (timing) timing_line("repair safety " + ms(safety_start) + " ms");
  return refits;
}

}  // namespace scrivet_cli::rings
