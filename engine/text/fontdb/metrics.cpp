/*
 * Works out where ideographic characters sit in the em, from font tables if they give plausible
 * values and from glyph outlines otherwise. vertical_glyph_metrics gives one glyph's advance and
 * origin, from which Face::ideo_centre derives the centre that glyph_icf_insets measures against.
 * Face::icf_insets tries the BASE table before the outlines. Both Face values are computed once
 * per face, and if no source yields one the member keeps its initial value.
 */
#include "engine/text/fontdb/metrics.hpp"

#include <cmath>

#include "engine/text/fontdb/glyphs.hpp"
#include "engine/text/fontdb/sfnt.hpp"

namespace tindrel_text::fontdb {
namespace {

std::optional<sfnt::Bytes> table(const Face& f, const char (&t)[5]) {
  return sfnt::find_table(f.data.bytes(), f.index, sfnt::make_tag(t));
}

// Insets are fractions of the em. The negated form also rejects a NaN, which fails both
// comparisons.
bool insets_plausible(const std::array<double, 4>& v) {
  for (double x : v)
    if (!(x >= 0 && x < 0.5)) return false;
  return true;
}

std::optional<double> lookup(const std::map<std::uint32_t, std::int16_t>& m, const char (&t)[5]) {
  auto it = m.find(sfnt::make_tag(t));
  if (it == m.end()) return std::nullopt;
  return double(it->second);
}

}  // namespace

std::optional<std::pair<double, double>> vertical_glyph_metrics(const Face& f, std::uint32_t glyph) {
  auto vhea = table(f, "vhea");
  auto vmtx = table(f, "vmtx");
  if (!vhea || !vmtx) return std::nullopt;
  auto vm = sfnt::vertical_metric(*vhea, *vmtx, glyph);
  if (!vm) return std::nullopt;
  const double advance = vm->advance;
  double origin = 0;
  auto vorg = table(f, "VORG");
  std::optional<std::int16_t> o;
  if (vorg && vorg->size() > 7) o = sfnt::vert_origin_y(*vorg, glyph);
  if (o) {
    origin = *o;
  } else {
    hb_glyph_extents_t e{};
    bool box = hb_font_get_glyph_extents(f.shaper_instance(), glyph, &e) && (e.width != 0 || e.height != 0);
    // Without a VORG value the origin lies the top side bearing above the glyph's top: 30 + 850
    // gives 880. A glyph without a box uses the ascender as its top.
    origin = vm->top_side_bearing + (box ? double(e.y_bearing) : f.ascender);
  }
  const double u = f.upem;
  // With 1000 units per em, an advance must lie strictly between 100 and 4000. An em of zero fails
  // here too, before it could be a divisor.
  if (!(advance > 0.1 * u && advance < 4 * u && std::fabs(origin) < 4 * u)) return std::nullopt;
  return std::pair{advance, origin};
}

std::optional<std::array<double, 4>> base_icf_insets(const Face& f) {
  auto base = table(f, "BASE");
  if (!base || base->size() <= 7) return std::nullopt;
  auto H = sfnt::axis_baseline_values(*base, sfnt::BaseAxis::Horizontal);
  if (!H) return std::nullopt;
  auto b = lookup(*H, "icfb");
  if (!b) return std::nullopt;
  const double u = f.upem;
  auto e = lookup(*H, "ideo");
  if (!e) {
    auto os2 = table(f, "OS/2");
    if (!os2 || os2->size() <= 77) return std::nullopt;
    e = double(sfnt::read_os2(*os2).typo_descender);
  }
  // Missing baselines are derived from those present. With an em of 1000, ideo -120 and icfb -70,
  // t is 880, a is 50 and fh is 830, so top and bottom insets are both 0.05. Without vertical
  // values the sides become 0.05 as well.
  const double t = lookup(*H, "idtp").value_or(u + *e);
  const double a = *b - *e;
  const double fh = lookup(*H, "icft").value_or(t - a);
  std::map<std::uint32_t, std::int16_t> V;
  if (auto v = sfnt::axis_baseline_values(*base, sfnt::BaseAxis::Vertical)) V = *v;
  const double bv = lookup(V, "icfb").value_or(a);
  const double tv = lookup(V, "idtp").value_or(u);
  const double fv = lookup(V, "icft").value_or(tv - bv);
  std::array<double, 4> r{(t - fh) / u, a / u, (tv - fv) / u, bv / u};
  if (!insets_plausible(r)) return std::nullopt;
  return r;
}

std::optional<std::array<double, 4>> glyph_icf_insets(const Face& f) {
  auto boxes = sample_glyph_boxes(f, 1.0, {0x56FD, 0x6771, 0x6C38, 0x66F8, 0x3042, 0x30A2});
  if (boxes.empty()) return std::nullopt;
  double ymax = 0, ymin = 0, xmax = 0, xmin = 0;
  for (const auto& b : boxes) ymax += b.y_max, ymin += b.y_min, xmax += b.x_max, xmin += b.x_min;
  const double k = double(boxes.size()), u = f.upem, c = f.ideo_centre();
  ymax /= k, ymin /= k, xmax /= k, xmin /= k;
  // The em box is centred on c: for c = 0.38 and 1000 units it runs from -120 to 880, so an
  // average top of 830 gives 0.05. The order is top, bottom, right, left, as in base_icf_insets.
  std::array<double, 4> r{((c + 0.5) * u - ymax) / u, (ymin - (c - 0.5) * u) / u, (u - xmax) / u, xmin / u};
  if (!insets_plausible(r)) return std::nullopt;
  return r;
}

double Face::ideo_centre() const {
  // The acquire load pairs with the release store below, so a thread that sees the flag also sees
  // the finished centre.
  if (ideo_known_.load(std::memory_order_acquire)) return ideo_centre_;
  std::call_once(ideo_once_, [this] {
    for (std::uint32_t c : {0x56FDu, 0x3042u, 0x4E00u}) {
      std::uint32_t g = glyph_for_char(*this, c);
      if (g == 0) continue;
      // The first sample character the font has decides, even if its metrics are missing. Origin
      // 880 and advance 1000 give (880 - 500) / 1000 = 0.38.
      if (auto vm = vertical_glyph_metrics(*this, g)) ideo_centre_ = (vm->second - 0.5 * vm->first) / upem;
      return;
    }
  });
  ideo_known_.store(true, std::memory_order_release);
  return ideo_centre_;
}

std::array<double, 4> Face::icf_insets() const {
  std::call_once(icf_once_, [this] {
    if (auto b = base_icf_insets(*this)) icf_insets_ = *b;
    else if (auto g = glyph_icf_insets(*this)) icf_insets_ = *g;
  });
  return icf_insets_;
}

}  // namespace tindrel_text::fontdb
