/*
 * Turns a run's character-attribute object into a styled TextSpan. convert_text_span reads the
 * positional lists Doub, Ints and Objs, then chooses a font object and appends one span; a value
 * that is missing or unusable leaves the span's default, often with a warning. The caller's budget
 * carries over from call to call and is spent in order on gradient fill, PostScript name, family
 * and features, so what comes later is lost first. Once a charge fails the budget is empty, and
 * later spans keep just their text and default styling.
 */
#include "engine/affinity/text.hpp"

#include <cmath>
#include <limits>

namespace tindrel_affinity {

namespace {

// NaN compares false with everything, so this one comparison turns away NaN as well as both
// infinities.
bool finite(double v) { return std::fabs(v) < INFINITY; }

const std::vector<StreamValue>* array_field(const ObjectGraph& g, std::size_t obj, std::uint32_t tag) {
  const auto* v = g.first_field(obj, tag);
  const auto* a = v ? v->get<StreamValue::Array>() : nullptr;
  return a ? &a->items : nullptr;
}

std::optional<double> float_at(const std::vector<StreamValue>* items, std::size_t i) {
  if (!items || i >= items->size()) return std::nullopt;
  const auto* f = (*items)[i].get<StreamValue::Float>();
  if (!f || !finite(f->v)) return std::nullopt;
  return f->v;
}

// An unsigned value above the signed maximum gives none instead of wrapping negative: 2^63 is
// refused, 2^63 - 1 passes.
std::optional<std::int64_t> integer(const StreamValue& v) {
  if (const auto* i = v.get<StreamValue::Int>()) return i->v;
  if (const auto* u = v.get<StreamValue::UInt>(); u && u->v <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return std::int64_t(u->v);
  return std::nullopt;
}

// A non-null reference at position i of an Objs list.
std::optional<std::size_t> ref_at(const std::vector<StreamValue>* items, std::size_t i) {
  if (!items || i >= items->size()) return std::nullopt;
  const auto* o = (*items)[i].get<StreamValue::Object>();
  return o ? o->index : std::nullopt;
}

// A missing object, a missing field and a wrong kind all read as empty, so callers test for empty
// alone. The view points into the graph's own string and must be copied to outlive it.
std::string_view str_field(const ObjectGraph& g, std::optional<std::size_t> obj, std::uint32_t tag) {
  if (!obj || *obj >= g.objects.size()) return {};
  const auto* v = g.first_field(*obj, tag);
  const auto* s = v ? v->get<StreamValue::Str>() : nullptr;
  return s ? std::string_view(s->text) : std::string_view();
}

// A name costs its bytes plus 24, so a 9-byte name costs 33; the sum stops at the maximum instead
// of wrapping to a small charge.
std::uint64_t name_charge(std::size_t len) {
  return len > std::numeric_limits<std::uint64_t>::max() - 24 ? std::numeric_limits<std::uint64_t>::max() : len + 24;
}

bool alnum(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void read_features(ConvertContext& ctx, TextSpan& span, std::size_t settings, TextBudget& budget) {
  const auto& g = ctx.graph;
  const auto* list = settings < g.objects.size() ? array_field(g, settings, fourcc("Setn")) : nullptr;
  if (!list) return;
  constexpr const char* kSelectors = "text feature selectors or non-boolean OpenType settings (imported with defaults)";
  std::size_t seen = 0;
  for (const auto& item : *list) {
    if (++seen > 256) {
      push_warning(ctx, "more than 256 text feature settings (truncated)");
      return;
    }
    // Only a null or non-object element is unreadable; a reference past the graph has no Feat.
    const auto* o = item.get<StreamValue::Object>();
    if (!o || !o->index) {
      push_warning(ctx, "unreadable text feature settings (imported with defaults)");
      continue;
    }
    const std::size_t s = *o->index;
    const auto* fv = g.first_field(s, fourcc("Feat"));
    const auto* vv = g.first_field(s, fourcc("Valu"));
    auto feat = fv ? integer(*fv) : std::nullopt;
    auto value = vv ? integer(*vv) : std::nullopt;
    if (!feat || *feat < 0 || *feat > 0xFFFFFFFFll || !value) {
      push_warning(ctx, kSelectors);
      continue;
    }
    const std::uint32_t tag = std::uint32_t(*feat);
    // The tag 0x43415001 sets caps instead of adding a feature. It has to be caught before the
    // alphanumeric test below, which its last byte, 1, would fail.
    if (tag == ((std::uint32_t('C') << 24) | (std::uint32_t('A') << 16) | (std::uint32_t('P') << 8) | 1u)) {
      if (*value == 0 || *value == 1)
        span.caps = *value == 1;
      else
        push_warning(ctx, kSelectors);
      continue;
    }
    const std::uint8_t b[4] = {std::uint8_t(tag >> 24), std::uint8_t(tag >> 16), std::uint8_t(tag >> 8),
                               std::uint8_t(tag)};
    if ((*value != 0 && *value != 1) || !alnum(b[0]) || !alnum(b[1]) || !alnum(b[2]) || !alnum(b[3])) {
      push_warning(ctx, kSelectors);
      continue;
    }
    // The cost follows name_charge: 4 letters plus 24 is 28, and the leading minus makes it 29. A
    // failed charge has emptied the budget, so the remaining settings are given up too.
    if (!charge_text_budget(ctx, budget, *value == 1 ? 28 : 29)) return;
    std::string text(reinterpret_cast<const char*>(b), 4);
    span.features.push_back(*value == 1 ? text : "-" + text);
  }
}

}  // namespace

// The first charge that does not fit warns and empties the budget for good, even if a smaller one
// would still have fitted: with 100 left, a charge of 128 fails and the 100 are lost. Later calls
// then fail without another warning. An exact fit succeeds and leaves 0.
bool charge_text_budget(ConvertContext& ctx, TextBudget& budget, std::uint64_t amount) {
  if (budget && *budget >= amount) {
    *budget -= amount;
    return true;
  }
  if (budget) push_warning(ctx, "text attribute budget exceeded (excess font names, features and gradients left out)");
  budget.reset();
  return false;
}

void convert_text_span(ConvertContext& ctx, std::vector<TextSpan>& spans, std::optional<std::size_t> attributes,
                       std::string text, const Affine& transform, TextBudget& budget) {
  if (text.empty()) return;
  const auto& g = ctx.graph;
  TextSpan span;
  // 12 points in document units, at 72 points to the inch: 16 at 96 dpi.
  span.size = ctx.dpi * 12.0 / 72.0;
  span.text = std::move(text);
  // A reference past the graph is still an attribute object: its fields read as missing.
  if (!attributes) {
    push_warning(ctx, "text without character attributes (characters preserved with default attributes)");
    spans.push_back(std::move(span));
    return;
  }
  if (!budget) {
    spans.push_back(std::move(span));
    return;
  }
  const std::size_t a = *attributes;
  const auto* doub = array_field(g, a, fourcc("Doub"));
  if (auto size = float_at(doub, 0); size && *size > 0 && *size < 1'000'000) span.size = *size;
  if (auto tr = float_at(doub, 4)) span.tracking = *tr;
  if (auto shift = float_at(doub, 5); shift && std::fabs(*shift) < 1'000'000) span.baseline_shift = *shift;
  if (const auto* ints = array_field(g, a, fourcc("Ints"))) {
    if (ints->size() >= 3)
      if (auto pos = integer((*ints)[2]); pos == 1 || pos == 2) span.position = std::uint8_t(*pos);
    // Doub position 13 counts as a fixed leading only when Ints position 4 is 1; otherwise leading
    // stays automatic.
    if (ints->size() >= 5 && integer((*ints)[4]) == 1)
      if (auto lead = float_at(doub, 13); lead && *lead > 0) span.leading = *lead;
  }

  const auto* objs = array_field(g, a, fourcc("Objs"));
  bool fill_read = false;
  if (auto f = ref_at(objs, 0)) {
    if (auto paint = read_fill_paint(ctx, *f, transform)) {
      fill_read = true;
      if (const auto* gr = std::get_if<FillPaint::Gradient>(&paint->v)) {
        // Only gradients are charged, 64 per stop, so three stops cost 192. When that does not
        // fit, the default black stays, but fill_read is already true and no missing-fill warning
        // follows.
        const std::uint64_t cost = std::uint64_t(gr->stops.size()) * 64;
        if (charge_text_budget(ctx, budget, cost)) span.fill = std::move(*paint);
      } else {
        span.fill = std::move(*paint);
      }
    }
  }
  if (!fill_read) push_warning(ctx, "text without readable fill attributes (default black used)");
  if (budget)
    if (auto s = ref_at(objs, 1))
      if (auto paint = read_fill_paint(ctx, *s, transform); paint && !paint->blank())
        push_warning(ctx, "outlined (stroked) text");
  if (auto scale = float_at(doub, 10); scale && std::fabs(*scale - 1) > 0.001)
    push_warning(ctx, "horizontally scaled text");

  // The stored fallback font wins over the one asked for.
  std::optional<std::size_t> asked = g.object_field(a, fourcc("DFnt"));
  std::optional<std::size_t> stored = g.object_field(a, fourcc("RFnt"));
  // A stored font that lies past the graph, or has neither a family nor a PostScript name, is
  // dropped so that the asked font can take over.
  if (stored && (*stored >= g.objects.size() ||
                 (str_field(g, stored, fourcc("Famy")).empty() && str_field(g, stored, fourcc("Post")).empty())))
    stored.reset();
  std::optional<std::size_t> font;
  if (stored) {
    font = stored;
    if (str_field(g, stored, fourcc("Famy")) != str_field(g, asked, fourcc("Famy")) ||
        str_field(g, stored, fourcc("Post")) != str_field(g, asked, fourcc("Post")))
      push_warning(ctx, "text uses a stored fallback font (imported with that font)");
  } else if (asked) {
    font = asked;
  }
  const bool font_in_graph = font && *font < g.objects.size();
  if (font_in_graph) {
    if (auto w = g.int_field(*font, fourcc("Widh")); w && *w != 5)
      push_warning(ctx, "font width variants (exact face depends on the installed PostScript font)");
    if (auto post = str_field(g, font, fourcc("Post")); !post.empty() && charge_text_budget(ctx, budget, name_charge(post.size())))
      span.postscript_name = std::string(post);
    if (auto fam = str_field(g, font, fourcc("Famy")); !fam.empty() && charge_text_budget(ctx, budget, name_charge(fam.size())))
      span.family = std::string(fam);
  }
  if (budget)
    if (auto fs = ref_at(objs, 7)) read_features(ctx, span, *fs, budget);
  // Weight and italic cost nothing, so they are still read if the names or features have just used
  // up the budget.
  if (font_in_graph) {
    if (auto w = g.int_field(*font, fourcc("Wegt"))) {
      if (*w >= 1 && *w <= 1000)
        span.weight = std::uint64_t(*w);
      else
        push_warning(ctx, "invalid font weight (imported as regular)");
    }
    span.italic = g.bool_field(*font, fourcc("Ital")).value_or(false);
  }
  spans.push_back(std::move(span));
}

}  // namespace tindrel_affinity
