/*
 * Recolours an image by groups of the fills fitted to it. Each group's members are matched to fits
 * by OKLab distance, and a group that changes something claims its fits, so later groups can't
 * take them. Its outcome is either one flat colour or gradients refitted to its connected pieces.
 * Outcomes and pieces have to be settled for every group before repainting starts, because a pixel
 * on an edge may need the new colours of both sides. Repainting then shifts each pixel by the
 * difference between its old and its new model colour.
 */
#include "tracer/scrivet-trace/regroup/regroup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tracer/scrivet-trace/color/science.hpp"
#include "tracer/scrivet-trace/color/palette.hpp"
#include "tracer/scrivet-trace/gradient/evidence.hpp"
#include "tracer/scrivet-trace/neighbours.hpp"
#include "tracer/scrivet-trace/parallel.hpp"

namespace scrivet_trace::regroup {
namespace {

// Marks a pixel in no refitted piece; piece numbers count up from 0 within each group.
constexpr std::uint32_t kNoPiece = std::numeric_limits<std::uint32_t>::max();

// `colour` counts only for Flat, `pieces` and `radial` only for Refit. `pieces` is indexed by the
// piece number stored per pixel, and `radial` says which kind of gradient the refit tries first.
struct GroupOutcome {
  enum class Kind { Unchanged, Flat, Refit } kind = Kind::Unchanged;
  Rgb colour{};
  std::vector<gradient::RegionFill> pieces;
  bool radial = false;
};

// End colours with the mid stops between them, in gradient order; two entries at least for a
// gradient, none for any other fill, which callers read as no match.
std::vector<Rgb> fill_colour_list(const gradient::RegionFill& f) {
  std::vector<Rgb> out;
  const Rgb* c0 = nullptr;
  const Rgb* c1 = nullptr;
  const std::vector<gradient::GradientStop>* mids = nullptr;
  if (const auto* l = f.as_linear()) {
    c0 = &l->c0;
    c1 = &l->c1;
    mids = &l->mids;
  } else if (const auto* r = f.as_radial()) {
    c0 = &r->c0;
    c1 = &r->c1;
    mids = &r->mids;
  } else {
    return out;
  }
  out.push_back(*c0);
  for (const auto& m : *mids) out.push_back(m.colour);
  out.push_back(*c1);
  return out;
}

float okd(const Rgb& a, const Rgb& b) { return color::oklab_distance(color::srgb_to_oklab(a), color::srgb_to_oklab(b)); }

Rgb sub(const Rgb& a, const Rgb& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(const Rgb& a, const Rgb& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Borrowed views, so what they point into has to outlive the repaint. `labels` and `piece` go by
// pixel, `fits` and `claim` by label; a claim is an index into `outcomes`.
struct RepaintContext {
  std::size_t width = 0;
  std::size_t height = 0;
  std::span<const std::uint16_t> labels;
  std::span<const FillFit> fits;
  std::span<const std::size_t> claim;
  std::span<const GroupOutcome> outcomes;
  std::span<const std::uint32_t> piece;
};

// Has to equal the value regroup_image fills `claim` with, since repaint_row tests against it
// before indexing `outcomes`.
constexpr std::size_t kUnclaimed = std::numeric_limits<std::size_t>::max();

// One row of the copy: each pixel exchanges its modelled colours for the new ones, keeping its blend
// weight with the best-explaining neighbour and its own detail.
void repaint_row(const RepaintContext& c, std::size_t y, std::span<float> row) {
  constexpr std::size_t kNone = kUnclaimed;
  // A label without a fit counts as black here, and new_at gives it no new colour.
  auto old_at = [&](std::uint16_t L, double px, double py) {
    return L < c.fits.size() ? c.fits[L].fill.color_at(px, py) : Rgb{0, 0, 0};
  };
  // `src` is the pixel whose piece is looked up, (px, py) the place the fill is evaluated: a
  // neighbour's gradient is read at the pixel being painted. Nothing comes back where the old
  // colour is to stay.
  auto new_at = [&](std::uint16_t L, std::size_t src, double px, double py) -> std::optional<Rgb> {
    if (L >= c.fits.size() || c.claim[L] == kNone) return std::nullopt;
    const GroupOutcome& oc = c.outcomes[c.claim[L]];
    if (oc.kind == GroupOutcome::Kind::Flat) return oc.colour;
    if (oc.kind == GroupOutcome::Kind::Refit && c.piece[src] != kNoPiece && c.piece[src] < oc.pieces.size())
      return oc.pieces[c.piece[src]].color_at(px, py);
    return std::nullopt;
  };
  for (std::size_t x = 0; x < c.width; ++x) {
    const std::size_t i = y * c.width + x;
    float* p = &row[x * 4];
    // Fully transparent pixels keep their stored colour; alpha itself is never written.
    if (!(p[3] > 0) || i >= c.labels.size()) continue;
    const double fx = static_cast<double>(x), fy = static_cast<double>(y);
    const std::uint16_t L = c.labels[i];
    const Rgb own = old_at(L, fx, fy);
    const Rgb pix{p[0], p[1], p[2]};
    float best_r = 0, best_t = 0;
    std::optional<std::size_t> best_j;
    Rgb best_old{};
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx == 0 && dy == 0) continue;
        const long xx = static_cast<long>(x) + dx, yy = static_cast<long>(y) + dy;
        if (xx < 0 || yy < 0 || xx >= static_cast<long>(c.width) || yy >= static_cast<long>(c.height)) continue;
        const std::size_t j = static_cast<std::size_t>(yy) * c.width + static_cast<std::size_t>(xx);
        if (c.labels[j] == L) continue;
        const Rgb nb = old_at(c.labels[j], fx, fy);
        const Rgb u = sub(nb, own);
        const float uu = dot(u, u);
        // Two fills of one colour here span no line to project on, and the division below would be
        // by zero.
        if (uu <= 1e-12f) continue;
        // Share of the neighbour in the pixel, by projection on the line between the two old
        // colours. In greys, own 0.2, neighbour 0.6 and pixel 0.3 give t = 0.25.
        const float t = std::clamp(dot(sub(pix, own), u) / uu, 0.0f, 1.0f);
        const Rgb r{pix[0] - (own[0] + t * u[0]), pix[1] - (own[1] + t * u[1]), pix[2] - (own[2] + t * u[2])};
        const float res = dot(r, r);
        // The neighbour whose blend leaves the least squared residual wins; on a tie the first in
        // reading order stays.
        if (!best_j || res < best_r) {
          best_r = res;
          best_t = t;
          best_j = j;
          best_old = nb;
        }
      }
    const std::optional<Rgb> new_own = new_at(L, i, fx, fy);
    const std::optional<Rgb> new_nb = best_j ? new_at(c.labels[*best_j], *best_j, fx, fy) : std::nullopt;
    // A colour that comes out as it was changes nothing: the sum below would not give the bits back.
    if ((!new_own || *new_own == own) && (!new_nb || *new_nb == best_old)) continue;
    // Without a neighbour of another label t is 0, and the sum below reduces to pixel - own + new
    // own.
    const float t = best_j ? best_t : 0.0f;
    const Rgb no = new_own.value_or(own), nn = best_j ? new_nb.value_or(best_old) : Rgb{0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      const float before = (1 - t) * own[k] + t * (best_j ? best_old[k] : 0.0f);
      const float after = (1 - t) * no[k] + t * nn[k];
      // Whatever the old blend did not explain is carried over. With the greys above and own going
      // from 0.2 to 0.4, before is 0.3, after is 0.75 * 0.4 + 0.25 * 0.6 = 0.45, and the pixel
      // becomes 0.45.
      p[k] = std::clamp(pix[k] - before + after, 0.0f, 1.0f);
    }
  }
}

}  // namespace


// A flat member matches only a flat fill, within 0.03 in OKLab. A gradient member needs as many
// stops in the same order, each within 0.05; stop positions, geometry and linear or radial are not
// compared.
bool member_matches(const GroupMember& m, const gradient::RegionFill& fill) {
  if (const Rgb* c = std::get_if<Rgb>(&m.value)) {
    const auto* f = fill.as_flat();
    return f && okd(*c, f->colour) <= 0.03;
  }
  const auto& stops = std::get<std::vector<Rgb>>(m.value);
  const std::vector<Rgb> cols = fill_colour_list(fill);
  if (cols.empty() || cols.size() != stops.size()) return false;
  for (std::size_t i = 0; i < cols.size(); ++i)
    // The f32 distance against the f64 limit: 0.05f lies above 0.05.
    if (!(okd(stops[i], cols[i]) <= 0.05)) return false;
  return true;
}

// Copies the members of [begin, end) whose match list is empty. The range is cut to the members
// there are, and one without an entry in `matches` is left out.
std::vector<GroupMember> clone_unmatched(std::span<const GroupMember> members,
                                         std::span<const std::vector<std::size_t>> matches, std::size_t begin,
                                         std::size_t end) {
  std::vector<GroupMember> out;
  for (std::size_t k = begin; k < end && k < members.size(); ++k)
    if (k < matches.size() && matches[k].empty()) out.push_back(members[k]);
  return out;
}

RegroupResult regroup_image(const coverage::FloatImage& image, const PlanarTrace& first,
                            std::span<const ColourGroup> groups) {
  const std::size_t W = image.width, H = image.height, n = W * H;
  const auto& labels = first.labels;
  const std::size_t nf = first.fits.size();
  // Pixels per fit, used to weigh members and fits against each other; labels past the fits are
  // not counted.
  std::vector<std::uint64_t> count(nf, 0);
  for (std::size_t i = 0; i < std::min(n, labels.size()); ++i)
    if (labels[i] < nf) ++count[labels[i]];
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> claim(nf, kNone);
  std::vector<GroupOutcome> outcomes(groups.size());
  RegroupResult out;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const ColourGroup& grp = groups[g];
    // Claims are set only after the whole group is matched, so one fit may match several members
    // of the same group and then counts towards each of them.
    std::vector<std::vector<std::size_t>> matches(grp.members.size());
    std::size_t matched = 0;
    for (std::size_t m = 0; m < grp.members.size(); ++m) {
      for (std::size_t f = 0; f < nf; ++f)
        if (claim[f] == kNone && member_matches(grp.members[m], first.fits[f].fill)) matches[m].push_back(f);
      if (!matches[m].empty()) ++matched;
    }
    GroupReport rep;
    GroupOutcome& oc = outcomes[g];
    // A single matched member that would be merged into the largest is already its own target. An
    // unchanged group claims nothing, so its fits stay open to later groups, and it reports only
    // its missing members.
    const bool unchanged = matched == 0 || (matched == 1 && grp.target.kind == GroupTarget::Kind::Largest);
    if (!unchanged) {
      std::size_t K = 0;
      if (grp.target.kind == GroupTarget::Kind::Largest) {
        std::uint64_t best = 0;
        bool any = false;
        for (std::size_t m = 0; m < grp.members.size(); ++m) {
          std::uint64_t px = 0;
          for (std::size_t f : matches[m]) px += count[f];
          if (matches[m].empty()) continue;
          // On equal pixel counts the later member wins: with 300, 500 and 500 pixels K is 2.
          if (!any || px >= best) {
            best = px;
            K = m;
            any = true;
          }
        }
      } else if (grp.target.kind == GroupTarget::Kind::Member) {
        K = grp.target.member;
      }
      if (grp.target.kind == GroupTarget::Kind::Colour) {
        oc.kind = GroupOutcome::Kind::Flat;
        oc.colour = grp.target.colour;
      } else if (K < grp.members.size() && !grp.members[K].is_gradient()) {
        oc.kind = GroupOutcome::Kind::Flat;
        oc.colour = std::get<Rgb>(grp.members[K].value);
      } else {
        oc.kind = GroupOutcome::Kind::Refit;
        // The target's matched fit with the most pixels decides between radial and linear. A
        // target member that matched nothing leaves `radial` false, so linear is tried first.
        if (K < grp.members.size() && !matches[K].empty()) {
          std::size_t bf = matches[K][0];
          for (std::size_t f : matches[K])
            if (count[f] >= count[bf]) bf = f;
          oc.radial = first.fits[bf].fill.as_radial() != nullptr;
        }
      }
      for (const auto& ms : matches)
        for (std::size_t f : ms) claim[f] = g;
    }
    rep.missing = clone_unmatched(grp.members, matches, 0, grp.members.size());
    for (std::size_t m = 0; m < grp.members.size(); ++m) {
      if (matches[m].empty()) {
        continue;
      } else if (!unchanged) {
        const auto& v = grp.members[m].value;
        if (const Rgb* c = std::get_if<Rgb>(&v)) rep.found.push_back(*c);
        else {
          const auto& st = std::get<std::vector<Rgb>>(v);
          // A gradient is reported by its first stop alone.
          rep.found.push_back(st.empty() ? Rgb{0, 0, 0} : st[0]);
        }
      }
    }
    if (oc.kind == GroupOutcome::Kind::Flat) rep.flat = oc.colour;
    rep.refit = oc.kind == GroupOutcome::Kind::Refit;
    out.reports.push_back(std::move(rep));
  }
  out.image = image;
  // With no fit claimed the copy goes out untouched, and the compositing and refits are skipped.
  if (std::none_of(claim.begin(), claim.end(), [](std::size_t c) { return c != kNone; })) return out;
  const std::vector<Rgb> rgb = coverage::composite_over(image, Rgb{1, 1, 1}, 0, n);
  auto claimed_by = [&](std::size_t i, std::size_t g) {
    return i < labels.size() && labels[i] < nf && claim[labels[i]] == g;
  };
  std::vector<std::uint32_t> piece(n, kNoPiece);
  const double lambda = color::log_scale_for(W, H);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    GroupOutcome& oc = outcomes[g];
    if (oc.kind != GroupOutcome::Kind::Refit) continue;
    std::vector<std::size_t> stack;
    for (std::size_t s = 0; s < n; ++s) {
      // Pieces join across labels: neighbouring fits claimed by one group are refitted as a single
      // gradient, while parts that don't touch side to side get one each.
      if (piece[s] != kNoPiece || !claimed_by(s, g)) continue;
      // Taken before the fill is appended, so it holds only while each piece pushes exactly one
      // fill at the end of this loop.
      const auto id = static_cast<std::uint32_t>(oc.pieces.size());
      std::vector<std::size_t> px;
      piece[s] = id;
      flood_fill_4(
          s, W, H, stack,
          [&](std::size_t j) {
            if (piece[j] != kNoPiece || !claimed_by(j, g)) return false;
            piece[j] = id;
            return true;
          },
          [&](std::size_t i) { px.push_back(i); });
      // Puts the flood's visiting order back into reading order for the fit.
      std::sort(px.begin(), px.end());
      // Both tests are needed, since another group's pieces reuse the same numbers.
      const auto cands = gradient::fit_region(
          rgb, W, H, px, [&](std::size_t i) { return piece[i] == id && claimed_by(i, g); }, {}, first.noise_sigma,
          lambda);
      auto pick = [&](auto keep) -> const gradient::ScoredFill* {
        const gradient::ScoredFill* b = nullptr;
        for (const auto& c : cands)
          if (keep(c.fill) && (!b || c.chi2 < b->chi2)) b = &c;
        return b;
      };
      // Lowest chi2 among the wanted gradient kind, then among all gradients, then among whatever
      // was fitted; black stands in when there are no candidates.
      const gradient::ScoredFill* best =
          pick([&](const gradient::RegionFill& f) { return oc.radial ? f.as_radial() != nullptr : f.as_linear() != nullptr; });
      if (!best) best = pick([](const gradient::RegionFill& f) { return !f.is_flat(); });
      if (!best) best = pick([](const gradient::RegionFill&) { return true; });
      oc.pieces.push_back(best ? best->fill : gradient::RegionFill::flat({0, 0, 0}));
    }
  }
  const RepaintContext rc{W, H, labels, first.fits, claim, outcomes, piece};
  // A row writes only its own floats and reads neighbours through labels and fits, not through
  // their pixels, so the order of the rows doesn't matter.
  par_for(H, 1, [&](std::size_t y) {
    repaint_row(rc, y, std::span<float>(out.image.data).subspan(y * W * 4, W * 4));
  });
  return out;
}

}  // namespace scrivet_trace::regroup
