// The translucent-layer search: quads of regions propose layers, clustered, fitted and accepted one
// layer at a time.
#include "tracer/scrivet-trace/alpha/layers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace scrivet_trace::alpha {
namespace {

// Regions are explained as p = (1 - alpha) * g + alpha * c, a ground g seen through one flat
// layer. Each pass collects four-region cycles that agree with that equation, groups their
// estimates of alpha and c, refits each group over the regions that match it and keeps the best
// result. That layer is then taken off the stored colours and the next pass reads the changed
// ones, so stacked layers come off one after another. The passes share one LayerContext, whose
// colours, OKLab values, slopes and noise change together while the adjacency stays fixed.
struct QuadCandidate {
  double alpha = 0;
  Colour64 c{};
  double chi2 = 0;
  std::size_t i = 0, a = 0, cc = 0, d = 0;
};

// Quads that agree on one layer. Each quad adds two entries of (covered, ground, chi2) but raises
// `count` by one, so the means are sums over quads, not over entries.
struct LayerCluster {
  std::vector<std::tuple<std::size_t, std::size_t, double>> entries;
  double sum_alpha = 0;
  Colour64 sum_c{};
  double count = 0;
};

using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

// A multiple of the base colour noise, not a noise in channel units: callers square it and
// multiply by ctx.sigma2.
double sigma(const LayerContext& ctx, std::size_t r, int k) { return ctx.slopes[r][k] * ctx.noise[r]; }

Rgb oklab_of_working(const Colour64& c, bool srgb_space) { return color::srgb_to_oklab(working_to_srgb(c, srgb_space)); }

// A region that serves as a ground can't also count as covered. The grounds are gathered before
// anything is erased, so order doesn't matter: (1,2),(2,3) leaves (1,2), while (1,2),(2,1) leaves
// nothing.
void drop_covered_grounds(Pairs& pairs) {
  std::vector<std::size_t> grounds;
  for (const auto& p : pairs) grounds.push_back(p.second);
  std::erase_if(pairs, [&](const auto& p) { return std::find(grounds.begin(), grounds.end(), p.first) != grounds.end(); });
}

}  // namespace

bool LayerContext::is_adjacent(std::size_t a, std::size_t b) const {
  const std::size_t n = colours.size();
  const std::size_t lo = std::min(a, b), hi = std::max(a, b);
  // hi is below n, so each unordered pair has its own key: with n = 5, regions 3 and 1 give 1 * 5
  // + 3 = 8. The insertion in detect_translucent_layers must build keys the same way.
  return adjacent.contains(static_cast<std::uint64_t>(lo) * n + hi);
}

Colour64 transfer_slope(const Colour64& w, bool srgb_space) {
  Colour64 s{1, 1, 1};
  if (srgb_space) return s;
  for (int k = 0; k < 3; ++k) {
    const double e = color::linear_to_srgb(static_cast<float>(std::clamp(w[k], 0.0, 1.0)));
    s[k] = e <= 0.04045 ? 0.2 : std::max(0.2, 2.2748815165876777 * std::pow((e + 0.055) / 1.055, 1.4));
  }
  return s;
}

double overlay_cost(const LayerContext& ctx, std::size_t cov, std::size_t gr, double alpha, const Colour64& c) {
  const double t = 1 - alpha;
  double cost = 0;
  for (int k = 0; k < 3; ++k) {
    const double sc = sigma(ctx, cov, k), sg = sigma(ctx, gr, k);
    // The ground shows through the layer scaled by t, so its variance counts t * t times; the
    // layer's own colour is taken as exact.
    const double v = ctx.sigma2 * (sc * sc + t * t * sg * sg);
    if (!(v > 0)) return std::numeric_limits<double>::infinity();
    const double r = ctx.colours[cov][k] - (t * ctx.colours[gr][k] + alpha * c[k]);
    cost += r * r / v;
  }
  return cost;
}

std::optional<OverlayFit> fit_overlay(const LayerContext& ctx, std::span<const std::pair<std::size_t, std::size_t>> pairs) {
  if (pairs.size() < 2) return std::nullopt;
  double W = 0;
  Colour64 P{}, Q{};
  std::vector<double> w;
  for (const auto& [p, q] : pairs) {
    // One weight serves all three channels and leaves the curve slopes out. Two zero noise scales
    // give an infinite weight, which the test on W turns into no fit.
    const double wi = 1.0 / (ctx.noise[p] * ctx.noise[p] + ctx.noise[q] * ctx.noise[q]);
    w.push_back(wi);
    W += wi;
  }
  if (!(W > 0) || !std::isfinite(W)) return std::nullopt;
  for (std::size_t m = 0; m < pairs.size(); ++m)
    for (int k = 0; k < 3; ++k) {
      P[k] += w[m] * ctx.colours[pairs[m].first][k];
      Q[k] += w[m] * ctx.colours[pairs[m].second][k];
    }
  for (int k = 0; k < 3; ++k) {
    P[k] /= W;
    Q[k] /= W;
  }
  // The model is a straight line from ground to covered colour: one slope, 1 - alpha, shared by
  // the channels, and an offset alpha * c[k] for each. Centring on P and Q takes the offsets out.
  double Sqq = 0, Sqp = 0;
  for (std::size_t m = 0; m < pairs.size(); ++m)
    for (int k = 0; k < 3; ++k) {
      const double dq = ctx.colours[pairs[m].second][k] - Q[k], dp = ctx.colours[pairs[m].first][k] - P[k];
      Sqq += w[m] * dq * dq;
      Sqp += w[m] * dq * dp;
    }
  // Identical grounds give Sqq = 0 and leave here, before the divisions by Sqq below. The negated
  // comparison also refuses NaN.
  if (!(static_cast<double>(pairs.size()) * Sqq / W >= 0.002)) return std::nullopt;
  // This is the standard error of the slope, and so of alpha. With the default noise of 3/255, Sqq
  // must reach about 0.087.
  if (!(std::sqrt(ctx.sigma2 / Sqq) <= 0.04)) return std::nullopt;
  OverlayFit f;
  // Grey grounds 1 and 0 seen as 0.7 and 0.2 give a slope of 0.5, so alpha = 0.5. With P = 0.45
  // and Q = 0.5 the colour is (0.45 - 0.25) / 0.5 = 0.4.
  f.alpha = 1 - Sqp / Sqq;
  if (!(f.alpha >= 0.05 && f.alpha <= 0.98)) return std::nullopt;
  for (int k = 0; k < 3; ++k) {
    f.c[k] = (P[k] - (1 - f.alpha) * Q[k]) / f.alpha;
    if (!(f.c[k] >= -0.04 && f.c[k] <= 1.04)) return std::nullopt;
  }
  return f;
}

TranslucentLayers detect_translucent_layers(std::span<const Rgb> colours, std::span<const std::size_t> areas,
                                            std::span<const std::pair<std::size_t, std::size_t>> adjacency,
                                            const LayerSearch& search) {
  TranslucentLayers out;
  const std::size_t n = colours.size();
  if (n == 0 || areas.size() != n) {
    out.ground_colours.assign(colours.begin(), colours.end());
    return out;
  }
  const bool srgb = search.srgb_space;
  LayerContext ctx;
  ctx.search = search;
  ctx.areas.assign(areas.begin(), areas.end());
  ctx.sigma2 = search.colour_sigma * search.colour_sigma;
  for (const Rgb& c : colours) {
    Colour64 w{};
    for (int k = 0; k < 3; ++k) w[k] = srgb ? static_cast<double>(c[k]) : static_cast<double>(color::srgb_to_linear(c[k]));
    ctx.colours.push_back(w);
    ctx.oklab.push_back(color::srgb_to_oklab(c));
    ctx.slopes.push_back(transfer_slope(w, srgb));
  }
  ctx.noise.assign(n, 1.0);
  ctx.neighbours.assign(n, {});
  for (const auto& [u, v] : adjacency) {
    if (u == v || u >= n || v >= n) continue;
    ctx.neighbours[u].push_back(v);
    ctx.neighbours[v].push_back(u);
    ctx.adjacent.insert(static_cast<std::uint64_t>(std::min(u, v)) * n + std::max(u, v));
  }
  for (auto& l : ctx.neighbours) {
    std::sort(l.begin(), l.end());
    l.erase(std::unique(l.begin(), l.end()), l.end());
    // The index sort above is needed for `unique` and also settles ties, as the stable sort keeps
    // equal areas in ascending index. Only the lists are cut short; ctx.adjacent keeps every valid
    // pair.
    std::stable_sort(l.begin(), l.end(), [&](std::size_t a, std::size_t b) { return areas[a] > areas[b]; });
    if (l.size() > search.max_neighbours) l.resize(search.max_neighbours);
  }
  const std::size_t minp = search.min_pixels;
  auto big = [&](std::size_t r) { return areas[r] >= minp; };
  auto okd = [&](std::size_t a, std::size_t b) { return color::oklab_distance(ctx.oklab[a], ctx.oklab[b]); };
  std::vector<std::uint8_t> covered(n, 0);
  for (std::size_t pass = 0; pass < search.max_layers; ++pass) {
    std::vector<QuadCandidate> quads;
    bool full = false;
    // i and c are the covered pair, a and d their grounds, touching in the cycle i-c-d-a as where
    // a layer's edge crosses the border of two grounds. Requiring c > i takes each covered pair
    // once.
    for (std::size_t i = 0; i < n && !full; ++i) {
      if (!big(i)) continue;
      for (std::size_t c : ctx.neighbours[i]) {
        if (full) break;
        if (c <= i || !big(c)) continue;
        for (std::size_t a : ctx.neighbours[i]) {
          if (full) break;
          if (a == c || !big(a) || !(okd(i, a) >= 0.03f)) continue;
          for (std::size_t d : ctx.neighbours[c]) {
            if (d == i || d == a || !big(d)) continue;
            if (!ctx.is_adjacent(a, d)) continue;
            if (ctx.is_adjacent(d, i) && ctx.is_adjacent(a, c)) continue;
            if (!(okd(c, d) >= 0.03f) || !(okd(a, d) >= 0.1f)) continue;
            Colour64 D1{}, D2{};
            double d11 = 0, d12 = 0;
            for (int k = 0; k < 3; ++k) {
              D1[k] = ctx.colours[a][k] - ctx.colours[d][k];
              D2[k] = ctx.colours[i][k] - ctx.colours[c][k];
              d11 += D1[k] * D1[k];
              d12 += D2[k] * D1[k];
            }
            if (d11 < 1e-6) continue;
            // Under one layer its colour cancels from both differences, leaving D2 = t * D1,
            // solved here by least squares. Swapping covered and ground pairs would give about 1 /
            // t, above 1, so alpha turns negative and the quad is refused.
            const double t = d12 / d11, alpha = 1 - t;
            if (!(alpha >= 0.05 && alpha <= 0.98)) continue;
            double chi2 = 0;
            bool bad = false;
            for (int k = 0; k < 3 && !bad; ++k) {
              const double si = sigma(ctx, i, k), sc = sigma(ctx, c, k), sa = sigma(ctx, a, k), sd = sigma(ctx, d, k);
              const double v = ctx.sigma2 * ((si * si + sc * sc) + t * t * (sa * sa + sd * sd));
              if (!(v > 0)) bad = true;
              else chi2 += (D2[k] - t * D1[k]) * (D2[k] - t * D1[k]) / v;
            }
            if (bad || !std::isfinite(chi2) || chi2 > 9) continue;
            QuadCandidate q{alpha, {}, chi2, i, a, c, d};
            for (int k = 0; k < 3 && !bad; ++k) {
              // The mean of the two colour estimates, (i - t * a) / alpha and (c - t * d) / alpha.
              q.c[k] = (ctx.colours[i][k] + ctx.colours[c][k] - t * (ctx.colours[a][k] + ctx.colours[d][k])) * 0.5 / alpha;
              if (!(q.c[k] >= -0.04 && q.c[k] <= 1.04)) bad = true;
            }
            if (bad) continue;
            quads.push_back(q);
            // A cap on memory and time: `full` unwinds the outer loops, and the quads found so far
            // still go on to clustering.
            if (quads.size() >= 400000) {
              full = true;
              break;
            }
          }
        }
      }
    }
    std::vector<std::size_t> order(quads.size());
    std::iota(order.begin(), order.end(), 0);
    // Best fits come first, so they found the clusters and looser quads join them.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return quads[x].chi2 < quads[y].chi2; });
    std::vector<LayerCluster> clusters;
    for (std::size_t qi : order) {
      const QuadCandidate& q = quads[qi];
      const Rgb qlab = oklab_of_working(q.c, srgb);
      // Dividing by alpha magnifies colour errors, so faint layers get a wider radius: 0.06 at
      // alpha 1, 0.2 at 0.3 and below.
      const float radius = 0.06f / std::clamp(static_cast<float>(q.alpha), 0.3f, 1.0f);
      LayerCluster* home = nullptr;
      for (auto& cl : clusters) {
        const double ma = cl.sum_alpha / cl.count;
        const Colour64 mc{cl.sum_c[0] / cl.count, cl.sum_c[1] / cl.count, cl.sum_c[2] / cl.count};
        if (std::fabs(ma - q.alpha) <= 0.05 && color::oklab_distance(oklab_of_working(mc, srgb), qlab) <= radius) {
          home = &cl;
          break;
        }
      }
      if (!home) {
        // Past 64 clusters a quad that matches none is dropped, but later quads can still join the
        // existing ones.
        if (clusters.size() >= 64) continue;
        clusters.emplace_back();
        home = &clusters.back();
      }
      home->sum_alpha += q.alpha;
      for (int k = 0; k < 3; ++k) home->sum_c[k] += q.c[k];
      home->count += 1;
      home->entries.emplace_back(q.i, q.a, q.chi2);
      home->entries.emplace_back(q.cc, q.d, q.chi2);
    }
    struct Accepted {
      Pairs pairs;
      OverlayFit fit;
      double residual = 0;
      std::size_t area = 0;
    };
    std::optional<Accepted> best;
    for (const auto& cl : clusters) {
      std::vector<std::pair<std::size_t, std::pair<std::size_t, double>>> keep;  // covered -> (ground, chi2)
      for (const auto& entry : cl.entries) {
        const auto& [cv, gr, chi] = entry;
        const auto covered = cv;
        auto it = std::find_if(keep.begin(), keep.end(), [&](const auto& e) { return e.first == covered; });
        // Each covered region keeps the one ground from its lowest-chi2 quad; on a tie the earlier
        // entry stays.
        if (it == keep.end()) keep.push_back({cv, {gr, chi}});
        else if (chi < it->second.second) it->second = {gr, chi};
      }
      Pairs pairs;
      for (const auto& e : keep) pairs.push_back({e.first, e.second.first});
      std::sort(pairs.begin(), pairs.end());
      drop_covered_grounds(pairs);
      auto fit = fit_overlay(ctx, pairs);
      if (!fit) continue;
      bool rejected = false;
      // Up to four rounds alternate between giving every large enough region its cheapest ground
      // under the current fit and refitting. Regions that were in no quad can join here, and
      // earlier members can fall out.
      for (int r = 0; r < 4; ++r) {
        Pairs next;
        for (std::size_t t = 0; t < n; ++t) {
          if (!big(t)) continue;
          std::optional<std::size_t> g;
          double gc = 0;
          for (std::size_t e : ctx.neighbours[t]) {
            if (!big(e) || !(okd(t, e) >= 0.03f)) continue;
            const double cost = overlay_cost(ctx, t, e, fit->alpha, fit->c);
            if (!(cost <= 12)) continue;
            if (!g || cost < gc) {
              g = e;
              gc = cost;
            }
          }
          if (g) next.push_back({t, *g});
        }
        drop_covered_grounds(next);
        if (next.size() < 2) {
          rejected = true;
          break;
        }
        // Unchanged pairs mean the fit has settled. The comparison depends on order: `next` is
        // built by ascending region, and the first `pairs` was sorted to match.
        if (next == pairs) break;
        pairs = std::move(next);
        fit = fit_overlay(ctx, pairs);
        if (!fit) {
          rejected = true;
          break;
        }
      }
      if (rejected) continue;
      // connectivity through covered regions
      std::vector<std::size_t> cov;
      for (const auto& p : pairs) cov.push_back(p.first);
      // Flood fill from the first covered region, stepping only through covered ones, so a layer
      // must form one connected patch. The fit needed two pairs, so cov[0] exists.
      std::vector<std::size_t> seen = {cov[0]}, stack = {cov[0]};
      while (!stack.empty()) {
        const std::size_t r = stack.back();
        stack.pop_back();
        for (std::size_t e : ctx.neighbours[r])
          if (std::find(cov.begin(), cov.end(), e) != cov.end() && std::find(seen.begin(), seen.end(), e) == seen.end()) {
            seen.push_back(e);
            stack.push_back(e);
          }
      }
      bool connected = true;
      for (std::size_t r : cov) connected = connected && std::find(seen.begin(), seen.end(), r) != seen.end();
      if (!connected) continue;
      float spread = 0;
      for (std::size_t x = 0; x < pairs.size(); ++x)
        for (std::size_t y = x + 1; y < pairs.size(); ++y) spread = std::max(spread, okd(pairs[x].second, pairs[y].second));
      // Two pairs leave little to contradict a layer, so their grounds must differ far more than
      // those of a larger set.
      if (!(spread >= (pairs.size() == 2 ? 0.32f : 0.1f))) continue;
      double total = 0;
      bool bad = false;
      for (const auto& [p, g] : pairs) {
        const double c = overlay_cost(ctx, p, g, fit->alpha, fit->c);
        if (!std::isfinite(c) || c > 12) bad = true;
        total += c;
      }
      const double m = static_cast<double>(pairs.size());
      // 3m channel misses less the four fitted values (alpha and three colour channels) leave 3m -
      // 4 degrees of freedom, allowed 4 each: 20 for three pairs. Two pairs get 4 where the
      // formula would give 8.
      const double bound = pairs.size() == 2 ? 4.0 : 4.0 * (3 * m - 4);
      if (bad || !std::isfinite(total) || total > bound) continue;
      std::sort(pairs.begin(), pairs.end());
      double ss = 0;
      std::size_t area = 0;
      for (const auto& [p, g] : pairs) {
        area += areas[p];
        for (int k = 0; k < 3; ++k) {
          const double r = ctx.colours[p][k] - ((1 - fit->alpha) * ctx.colours[g][k] + fit->alpha * fit->c[k]);
          ss += r * r;
        }
      }
      Accepted acc{pairs, *fit, std::sqrt(ss / (3 * m)), area};
      // More covered regions win, then more covered area, then the smaller residual; a full tie
      // keeps the earlier cluster.
      if (!best || acc.pairs.size() > best->pairs.size() ||
          (acc.pairs.size() == best->pairs.size() &&
           (acc.area > best->area || (acc.area == best->area && acc.residual < best->residual))))
        best = std::move(acc);
    }
    if (!best) break;
    const double a = best->fit.alpha, m = static_cast<double>(best->pairs.size());
    TranslucentLayer layer;
    for (const auto& [r, g] : best->pairs) {
      covered[r] = 1;
      // Taking the layer off divides by 1 - a, which magnifies noise, and 1 / m adds the fit's own
      // uncertainty. Noise 1 with a = 0.5 and m = 4 becomes sqrt(1.25) / 0.5, about 2.24. Later
      // passes then trust this region less.
      ctx.noise[r] = std::min(24.0, std::sqrt(ctx.noise[r] * ctx.noise[r] + 1.0 / m) / (1 - a));
      // Solves the layer equation for the ground. Alpha is at most 0.98, so the divisor stays at
      // 0.02 or more. OKLab and slopes are derived from the new colour, so they must follow this
      // line.
      for (int k = 0; k < 3; ++k) ctx.colours[r][k] = std::clamp((ctx.colours[r][k] - a * best->fit.c[k]) / (1 - a), 0.0, 1.0);
      ctx.oklab[r] = oklab_of_working(ctx.colours[r], srgb);
      ctx.slopes[r] = transfer_slope(ctx.colours[r], srgb);
      layer.members.push_back(r);
    }
    std::sort(layer.members.begin(), layer.members.end());
    layer.residual = best->residual;
    layer.colour = working_to_srgb(best->fit.c, srgb);
    layer.alpha = static_cast<float>(a);
    out.layers.push_back(std::move(layer));
  }
  // `covered` gathers over all passes, so a region under several layers is a member of each but is
  // left out here once.
  for (std::size_t r = 0; r < n; ++r)
    if (!covered[r]) out.uncovered.push_back(r);
  for (const auto& c : ctx.colours) out.ground_colours.push_back(working_to_srgb(c, srgb));
  return out;
}

}  // namespace scrivet_trace::alpha
