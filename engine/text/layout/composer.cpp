/*
 * Finds the breaks with the lowest total demerits over a whole paragraph by dynamic programming.
 * Each candidate break is tried against the active nodes, the earlier breaks from which a line
 * could still reach it. The cheapest way to arrive is kept per line number and fitness class and
 * becomes a new node linked to its predecessor. Following those links back from the best node at
 * the paragraph's end yields the result. Candidates must come in ascending position.
 */
#include "engine/text/layout/composer.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "engine/text/layout/cjk.hpp"

namespace tindrel_text::composer {
namespace {

// A break reached by some chain of lines. position is the item that starts the next line,
// hyphenated and fitness describe the line that ended here, and previous is empty only for the
// paragraph start.
struct BreakNode {
  std::optional<std::size_t> previous;
  std::size_t position = 0, line = 0;
  double total_demerits = 0;
  bool hyphenated = false;
  std::uint8_t fitness = 1;
  double width = 0, trim = 0;  // of the line that starts here
};

constexpr std::size_t kMaxActive = 4096;

}  // namespace

// Drops positions 0 and n: a break at 0 would make an empty line, and compose_paragraph adds the
// end itself.
std::vector<BreakCandidate> inner_breaks(std::span<const BreakCandidate> candidates, std::size_t n) {
  std::vector<BreakCandidate> out;
  out.reserve(4);
  for (const auto& c : candidates)
    if (c.position > 0 && c.position < n) out.push_back(c);
  return out;
}

std::optional<std::vector<LineBreak>> compose_paragraph(std::span<const shape::ShapedItem> items,
                                                        const std::function<double(std::size_t)>& line_width,
                                                        const std::function<double(std::size_t)>& start_trim,
                                                        std::span<const BreakCandidate> candidates,
                                                        const ComposerOptions& opt) {
  const std::size_t n = items.size();
  if (n == 0) return std::vector<LineBreak>{};
  // Prefix sums: items a to b - 1 measure W[b] - W[a], and S does the same for spaces alone, so a
  // line's width costs two lookups.
  std::vector<double> W(n + 1, 0), S(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    W[i + 1] = W[i] + items[i].advance;
    S[i + 1] = S[i] + (layout::is_space_item(items[i]) ? items[i].advance : 0);
  }
  // An infinite or NaN advance carries through to the last sum, so testing the total covers all
  // items.
  if (!std::isfinite(W[n])) return std::nullopt;
  const bool rg = opt.ragged;
  const double jump_penalty = rg ? 1000 : 10000, hyphen_penalty = rg ? 625 : 2500;
  const double t0 = rg ? 0.15 : -0.5, t1 = rg ? 0.4 : 0.5, t2 = rg ? 0.75 : 1.0;
  const double inf = std::numeric_limits<double>::infinity();

  auto cands = inner_breaks(candidates, n);
  cands.push_back({n, 0});
  std::vector<BreakNode> nodes{BreakNode{}};
  nodes[0].width = line_width(0);
  std::vector<std::size_t> active{0};
  struct Best {
    std::size_t line;
    std::uint8_t fitness;
    double total;
    std::size_t pred;
  };
  std::vector<Best> best;
  std::vector<std::size_t> survivors;
  for (const auto& b : cands) {
    const std::size_t p = b.position;
    const double h = b.hyphen_width;
    const bool justify_line = p != n || opt.justify_last;
    best.clear();
    survivors.clear();
    // The line's end without trailing spaces, for the earliest start; later starts clip it.
    std::size_t e0 = p;
    while (e0 > 0 && layout::is_space_item(items[e0 - 1])) --e0;
    // Raw pointers in the hot loop: checked indexing would dominate it.
    const double* Wp = W.data();
    const double* Sp = S.data();
    // Stays valid because nodes grows only after the loop over the active nodes.
    const BreakNode* np = nodes.data();
    for (std::size_t ai : active) {
      const BreakNode& a = np[ai];
      const std::size_t e = std::max(e0, a.position);
      // e never falls before the line's start, so a line of spaces alone measures zero before trim
      // and hyphen.
      const double L = Wp[e] - Wp[a.position] - a.trim + h;
      const double w = a.width;
      double r = 0;
      if (rg) {
        // An overfull start is left out of survivors and so never tried again, as later breaks
        // would only lengthen the line.
        if (L > w + 1e-6) continue;
        r = justify_line ? std::max(w - L, 0.0) / std::max(w / 6, 1.0)
                         : std::max((w / 3 - L) / std::max(w / 3, 1.0), 0.0);
      } else {
        const double sigma = Sp[e] - Sp[a.position];
        // Most nodes are too short to end a line here: reject them without the division.
        if (p != n && w > L && sigma > 0 && (w - L) > opt.tolerance * 0.5 * sigma) {
          // Still active, because a later candidate may fill the line.
          survivors.push_back(ai);
          continue;
        }
        if (w > L) {
          // Spaces may grow by half their width per unit of r and shrink by a fifth. With w 100, L
          // 95 and sigma 20, r is 5 / 10 = 0.5; with L 102 it is -2 / 4 = -0.5.
          r = !justify_line ? 0 : sigma > 0 ? (w - L) / (0.5 * sigma) : inf;
        } else if (L > w) {
          if (sigma <= 0) continue;
          r = (w - L) / (0.2 * sigma);
          if (r < -1) continue;
        }
      }
      survivors.push_back(ai);
      bool feasible = r <= opt.tolerance;
      // Rescues the last line, which has no later break to fall back on: any ragged one that fits,
      // or a justified one without spaces.
      if (p == n && (rg || (opt.justify_last && r == inf))) feasible = true;
      if (!feasible) continue;
      // Equals (10000 + 10) squared, the cost of the capped badness below, so an infinite r costs
      // as much as the worst finite one.
      double d = 100200100.0;
      if (std::isfinite(r)) {
        const double ar = std::fabs(r), badness = std::min(100 * ar * ar * ar, 10000.0) + 10;
        d = badness * badness;
      }
      if (h > 0) {
        d += hyphen_penalty;
        if (a.hyphenated) d += 3000;
      }
      std::uint8_t fit;
      // Inheriting the class spares a ragged last line the jump penalty.
      if (rg && p == n) fit = a.fitness;
      else fit = r < t0 ? 0 : r <= t1 ? 1 : r <= t2 ? 2 : 3;
      if (a.previous && std::abs(int(fit) - int(a.fitness)) >= 2) d += jump_penalty;
      const double total = d + a.total_demerits;
      // Line numbers stop at uniform_from, which merges states that differ only in line count and
      // keeps the active list short.
      const std::size_t line = std::min(a.line + 1, opt.uniform_from);
      auto slot = std::find_if(best.begin(), best.end(), [&](const Best& x) { return x.line == line && x.fitness == fit; });
      if (slot == best.end()) best.push_back({line, fit, total, ai});
      else if (total < slot->total) slot->total = total, slot->pred = ai;
    }
    active.swap(survivors);
    const double trim = best.empty() ? 0 : start_trim(p);
    for (const auto& x : best) {
      nodes.push_back({x.pred, p, x.line, x.total, h > 0, x.fitness, line_width(x.line), trim});
      active.push_back(nodes.size() - 1);
    }
    if (active.empty() || active.size() > kMaxActive) return std::nullopt;
  }
  std::optional<std::size_t> end;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].position != n || !nodes[i].previous) continue;
    if (!end || std::strong_order(nodes[i].total_demerits, nodes[*end].total_demerits) < 0) end = i;
  }
  if (!end) return std::nullopt;
  std::vector<LineBreak> out;
  // Node 0 is the start and is not reported; the paragraph end n is, as the last entry.
  for (std::optional<std::size_t> k = end; k && *k != 0; k = nodes[*k].previous) {
    if (out.size() >= n) return std::nullopt;
    out.push_back({nodes[*k].position, nodes[*k].hyphenated});
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace tindrel_text::composer
