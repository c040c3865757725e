// What one object draws by itself: containers, artboards, shapes, fill layers and text objects.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/utf8.hpp"
#include "engine/affinity/curves.hpp"
#include "engine/affinity/layers.hpp"
#include "engine/affinity/raster.hpp"
#include "engine/affinity/shapes.hpp"

namespace tindrel_affinity {

namespace {

// Turns one object of the graph into what it draws by itself, leaving its children to the layer
// list that calls in here. convert_object picks a path by class: containers get an empty marker,
// pictures go to the raster code, and outlines, fill layers and text are built by the helpers
// above it. Those helpers read loosely typed fields through small accessors that give none or null
// for a missing, mistyped or out-of-range value. A helper that can't read its object warns through
// the shared context and returns empty content, so the layer survives; the errors passed on here
// come from the raster calls.
bool finite(double v) { return std::fabs(v) < INFINITY; }

// Counted over all the blocks of one text object, not per block.
constexpr std::size_t kMaxTextChars = 1'048'576;

// Either sign is enough: the flag set to true, or a phrp reference to an object of class aprp.
bool is_artboard(const ObjectGraph& g, std::size_t obj) {
  if (g.bool_field(obj, fourcc("ABEn")) == true) return true;
  auto p = g.object_field(obj, fourcc("phrp"));
  return p && *p < g.objects.size() && g.objects[*p].klass == fourcc("aprp");
}

// Takes a null list, so callers can pass on the result of array_field unchecked.
std::optional<double> float_at(const std::vector<StreamValue>* items, std::size_t i) {
  if (!items || i >= items->size()) return std::nullopt;
  const auto* f = (*items)[i].get<StreamValue::Float>();
  if (!f || !finite(f->v)) return std::nullopt;
  return f->v;
}

// An unsigned value above the signed maximum gives none instead of wrapping to a negative number.
std::optional<std::int64_t> integer(const StreamValue* v) {
  if (!v) return std::nullopt;
  if (const auto* i = v->get<StreamValue::Int>()) return i->v;
  if (const auto* u = v->get<StreamValue::UInt>(); u && u->v <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return std::int64_t(u->v);
  return std::nullopt;
}

const std::vector<StreamValue>* array_field(const ObjectGraph& g, std::size_t obj, std::uint32_t tag) {
  const auto* v = g.first_field(obj, tag);
  const auto* a = v ? v->get<StreamValue::Array>() : nullptr;
  return a ? &a->items : nullptr;
}

// The outline is read in the object's own coordinates and moved to document units by t only when
// it is stored.
std::expected<LayerContent, AffinityError> shape_or_artboard(ConvertContext& ctx, std::size_t obj, std::uint32_t klass,
                                                             const Affine& t) {
  const auto& g = ctx.graph;
  LayerContent out;
  if (is_artboard(g, obj)) {
    auto box = g.rect_field(obj, fourcc("ShpB"));
    // The negated comparisons also turn away NaN, which a plain x0 >= x1 test would let through.
    if (!box || !(box->x0 < box->x1) || !(box->y0 < box->y1)) {
      push_warning(ctx, "an artboard without valid bounds (its children are kept without clipping)");
      return out;
    }
    // This only warns: the artboard is still built, with the upright bounding box as its rect and
    // the transformed outline in outlines.
    if (std::fabs(t.b) > 1e-9 || std::fabs(t.c) > 1e-9 || t.a <= 0 || t.d <= 0)
      push_warning(ctx, "a rotated or flipped artboard (export bounds are its bounding box; artwork keeps its outline)");
    const Rect r = transformed_bounds(*box, t);
    // Finite bounds and a finite transform can still overflow when multiplied, or shrink to no
    // size, so the result is checked again.
    if (!finite(r.x0) || !finite(r.y0) || !finite(r.x1) || !finite(r.y1) || !(r.x0 < r.x1) || !(r.y0 < r.y1)) {
      push_warning(ctx, "an artboard with an invalid transformed size (its children are kept without clipping)");
      return out;
    }
    OutlineBudget budget;
    auto outline = convert_outline(ctx, obj, klass, t, budget);
    LayerContent::Artboard a;
    if (!outline) {
      push_warning(ctx, "an artboard whose outline could not be read (clipped to its rectangle)");
      // Built from the untransformed box, not from r, because the fallback goes through
      // transform_subpaths below like an outline that was read.
      outline = Outline{{rect_outline(box->x0, box->y0, box->x1, box->y1)}, FillRule::NonZero};
    }
    auto look = read_appearance(ctx, obj, t);
    a.outlines = transform_subpaths(outline->subpaths, t);
    a.fills = std::move(look.fills);
    a.strokes = std::move(look.strokes);
    a.rect = r;
    a.fill_rule = outline->fill_rule;
    out.v.emplace<4>(std::move(a));
    return out;
  }
  OutlineBudget budget;
  auto outline = convert_outline(ctx, obj, klass, t, budget);
  if (!outline) {
    push_warning_owned(ctx, std::string("a ") + kind_name(klass) + " that could not be read");
    return out;
  }
  auto look = read_appearance(ctx, obj, t);
  out.v.emplace<5>(LayerContent::Shape{transform_subpaths(outline->subpaths, t), std::move(look.fills),
                                       std::move(look.strokes), outline->fill_rule});
  return out;
}

// The layer becomes a plain shape: a rectangle from 0,0 to the bitmap's width and height, carrying
// the object's fill.
LayerContent fill_layer(ConvertContext& ctx, std::size_t obj, const Affine& t, const Affine& parent) {
  const auto& g = ctx.graph;
  LayerContent out;
  auto bitmap = g.object_field(obj, fourcc("Bitm"));
  std::optional<std::int64_t> w, h;
  if (bitmap && *bitmap < g.objects.size()) {
    w = integer(g.first_field(*bitmap, fourcc("BmpW")));
    h = integer(g.first_field(*bitmap, fourcc("BmpH")));
  }
  if (!w || !h || *w <= 0 || *h <= 0) {
    push_warning(ctx, "fill layers without an area");
    return out;
  }
  LayerContent::Shape s;
  const Subpath area = rect_outline(0, 0, double(*w), double(*h));
  s.outlines = transform_subpaths(std::span(&area, 1), t);
  // The area is placed by the object's own transform, but the fill is read against the parent's.
  s.fills = read_object_fill(ctx, obj, parent);
  out.v.emplace<5>(std::move(s));
  return out;
}

// Appends the scalar values of `text` to `chars` until the limit, one past it at most; true when cut.
bool append_chars(std::vector<char32_t>& chars, std::string_view text, std::size_t limit) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Tested before each push, so the size can reach limit + 1, and that extra character is the
    // sign of a cut. With a limit of 3 and an empty list, "abc" returns false with 3 held, while
    // "abcde" stops at 4 and returns true.
    if (chars.size() > limit) return true;
    const auto [cp, n] = tl::utf8::at(text, i);
    chars.push_back(cp);
    i += n;
  }
  return chars.size() > limit;
}

// The characters the layout starts a new line at (the conversion turns both separators into U+000A).
bool ends_line(char32_t c) { return c == 0x0A || c == 0x2028 || c == 0x2029; }

std::string utf8_of(std::span<const char32_t> chars) {
  std::string out;
  for (char32_t c : chars) {
    // Field placeholders and nulls are dropped only here, after the run ranges were applied, since
    // the runs' indexes count them.
    if (c == 0xFFFC || c == 0) continue;
    tl::utf8::append(out, c);
  }
  return out;
}

// Each block is handled in three passes over the same character indexes: gather the characters,
// cut them into spans by the attribute runs, then walk the paragraph runs for leading, space after
// and alignment.
LayerContent text_object(ConvertContext& ctx, std::size_t obj, std::uint32_t klass, const Affine& t) {
  const auto& g = ctx.graph;
  LayerContent out;
  auto story = g.object_field(obj, fourcc("StSt"));
  auto holder = g.object_field(obj, fourcc("TxtH"));
  std::optional<Rect> frame;
  if (story && holder) frame = g.rect_field(*holder, fourcc("FrmB"));
  // Text on a path keeps no frame: it comes in as point text where its path starts, its story whole.
  const bool on_path = klass == fourcc("SPTN");
  if (!frame && on_path && story) frame = Rect{0, 0, 0, 0};
  if (!frame) {
    push_warning(ctx, "text whose story could not be read (master-page text, or an unknown layout)");
    return out;
  }
  // An index one past the last object stands for a missing holder, which only text on a path can
  // have at this point.
  const std::size_t h = holder ? *holder : g.objects.size();
  const bool point = on_path || (h < g.objects.size() && g.objects[h].klass == fourcc("ArFr"));
  LayerContent::Text text;
  text.frame = *frame;
  text.transform = t;
  std::optional<std::uint8_t> alignment;
  bool fields = false;
  std::size_t kept = 0;  // characters kept so far in this text object
  TextBudget budget = kTextBudget;
  std::vector<double> space_after;
  double last_after = 0;
  for (std::size_t b : g.object_list_field(*story, fourcc("Blok"))) {
    std::vector<char32_t> chars;
    // Once the limit is used up the room is 0, and a further block with characters is cut to
    // nothing.
    const std::size_t room = kMaxTextChars - kept;
    bool cut = false;
    auto glyphs = b < g.objects.size() ? g.object_field(b, fourcc("Glyp")) : std::nullopt;
    const bool have = glyphs && *glyphs < g.objects.size();
    const auto* utf8 = have ? g.first_field(*glyphs, fourcc("Utf8")) : nullptr;
    const auto* mixed = have ? array_field(g, *glyphs, fourcc("Mixd")) : nullptr;
    if (utf8 && utf8->get<StreamValue::Str>()) {
      cut = append_chars(chars, utf8->get<StreamValue::Str>()->text, room);
    } else if (mixed && !object_refs(*mixed).empty()) {
      for (std::size_t m : object_refs(*mixed)) {
        if (const auto* glys = array_field(g, m, fourcc("Glys"))) {
          const std::size_t n = object_refs(*glys).size();
          if (n > 0) fields = true;
          // One placeholder per glyph reference keeps the later characters at the positions the
          // runs refer to.
          for (std::size_t k = 0; k < n && chars.size() <= room; ++k) chars.push_back(0xFFFC);
        }
        if (const auto* u = g.first_field(m, fourcc("Utf8")); u && u->get<StreamValue::Str>())
          append_chars(chars, u->get<StreamValue::Str>()->text, room);
        if (chars.size() > room) break;
      }
      cut = chars.size() > room;
    } else {
      push_warning(ctx, "a text block without readable characters (left out)");
      continue;
    }
    if (cut) {
      chars.resize(room);
      push_warning(ctx, "text longer than a million characters (truncated)");
    }
    kept += chars.size();

    // Where each span of this block starts, for the paragraph leading below.
    const std::size_t first_span = text.spans.size();
    std::vector<std::size_t> span_starts;
    std::size_t end = 0;
    if (auto runs_of = g.object_field(b, fourcc("GAtt")))
      for (std::size_t r : g.object_list_field(*runs_of, fourcc("Runs"))) {
        auto index = integer(g.first_field(r, fourcc("Indx")));
        // A skipped run leaves end where it was, so its characters fall to the next valid run or
        // to the default tail.
        if (!index || *index < 0) {
          push_warning(ctx, "invalid text attribute range (bounded; unassigned characters use defaults)");
          continue;
        }
        // Indx is the exclusive end of a run, and its start is the previous run's end. Ends 5 and
        // 9 over 12 characters give 0 to 5, 5 to 9, and a tail of 9 to 12 with default attributes.
        std::size_t e = std::size_t(*index);
        if (e > chars.size() || e < end) {
          push_warning(ctx, "invalid text attribute range (bounded; unassigned characters use defaults)");
          // An end past the text is pulled back to it; one before the current end stays as it is
          // and is passed over by the next test.
          e = std::min(e, chars.size());
        }
        if (e > end) {
          convert_text_span(ctx, text.spans, g.object_field(r, fourcc("Item")),
                            utf8_of(std::span(chars).subspan(end, e - end)), t, budget);
          // However many spans the call appended, each new entry gets this run's start, so end
          // must not move until afterwards.
          span_starts.resize(text.spans.size() - first_span, end);
          end = e;
        }
      }
    if (end < chars.size()) {
      convert_text_span(ctx, text.spans, std::nullopt, utf8_of(std::span(chars).subspan(end)), t, budget);
      span_starts.resize(text.spans.size() - first_span, end);
    }

    // Both cursors only move forward across the paragraphs, so a span or character is settled by
    // the first paragraph that reaches it.
    std::size_t next_span = 0, next_char = 0;
    double after = 0;  // the space after the paragraph that holds the block's last character
    if (auto paras = g.object_field(b, fourcc("PAtt")))
      for (std::size_t r : g.object_list_field(*paras, fourcc("Runs"))) {
        auto index = integer(g.first_field(r, fourcc("Indx")));
        // A missing or negative index makes the paragraph run to the end of the block.
        const std::size_t para_end = index && *index >= 0 ? std::size_t(*index) : SIZE_MAX;
        auto p = g.object_field(r, fourcc("Item"));
        const auto* doub = p ? array_field(g, *p, fourcc("Doub")) : nullptr;
        // The line spacing is element 0 of Doub, a multiple of the type size; a span's own fixed
        // leading wins. 1.2 is the layout's automatic leading, so it stays automatic.
        double spacing = 1.2;
        if (auto v = float_at(doub, 0); v && *v > 0 && *v < 1000) spacing = *v;
        // A span belongs to the paragraph it starts in, even if it runs on into the next.
        for (; next_span < span_starts.size() && span_starts[next_span] < para_end; ++next_span) {
          auto& span = text.spans[first_span + next_span];
          // A spacing of 1.5 on a 12 unit span gives a leading of 18.
          if (!span.leading && std::fabs(spacing - 1.2) > 1e-9) span.leading = spacing * span.size;
        }
        // Element 6 is the space after the paragraph; a line separator ends a line, not a paragraph.
        after = 0;
        if (auto v = float_at(doub, 6); v && *v > 0 && *v < 1'000'000) after = *v;
        // Each line end adds exactly one entry, zero or not, to keep the list in step with the
        // lines.
        for (; next_char < chars.size() && next_char < para_end; ++next_char)
          if (ends_line(chars[next_char])) space_after.push_back(chars[next_char] == 0x2029 ? after : 0);
        // Comes after the walk so that a run without attributes still uses up its characters; it
        // has no say in the alignment.
        if (!p) continue;
        // Elements 1 to 5 are not imported; one nonzero value among them is enough for the
        // warning.
        if (doub)
          for (std::size_t k = 1; k <= 5 && k < doub->size(); ++k)
            if (const auto* f = (*doub)[k].get<StreamValue::Float>(); f && finite(f->v) && std::fabs(f->v) > 1e-9) {
              push_warning(ctx, "paragraph indents or spacing (imported with defaults)");
              break;
            }
        std::uint8_t align = 0;
        if (const auto* ints = array_field(g, *p, fourcc("Ints")); ints && !ints->empty()) {
          auto v = integer(&(*ints)[0]);
          if (v && *v >= 0 && *v <= 3) {
            align = std::uint8_t(*v);
          } else if (v) {
            push_warning(ctx, "an unknown paragraph alignment (imported as left)");
          }
        }
        if (!alignment)
          alignment = align;
        else if (*alignment != align)
          push_warning(ctx, "mixed paragraph alignments (the first alignment is used)");
      }
    // If the paragraph runs stop short of the block's end, its last character has no paragraph and
    // so no space after it.
    last_after = next_char >= chars.size() ? after : 0;
    for (; next_char < chars.size(); ++next_char)
      if (ends_line(chars[next_char])) space_after.push_back(0);
  }
  // Kept only when some line end has space. Two paragraphs split by U+2029, with 6 after the first
  // and none after the second, give 6 and 0.
  if (std::ranges::any_of(space_after, [](double v) { return v > 0; })) {
    space_after.push_back(last_after);
    text.space_after = std::move(space_after);
  }
  if (fields) push_warning(ctx, "text fields such as page numbers (left out of the text)");
  text.alignment = alignment.value_or(0);
  // The fourth alignment value, 3, anchors at the left edge like 0. For a frame from 10 to 110,
  // centre gives 60 and right gives 110.
  text.anchor_x = text.alignment == 1 ? (frame->x0 + frame->x1) * 0.5 : text.alignment == 2 ? frame->x1 : frame->x0;
  double artv = 0;
  if (auto v = g.float_field(h, fourcc("ArtV")); v && finite(*v)) artv = *v;
  text.anchor_y = frame->y0 + artv;
  if (!point) {
    if (const auto* cols = array_field(g, h, fourcc("ColW")); cols && cols->size() >= 2)
      push_warning(ctx, "text frames with several columns (imported as one column)");
    if (klass == fourcc("TxtC")) push_warning(ctx, "text frames with a curved outline (imported as rectangular frames)");
  }
  // Both text alternatives have the same type, so they can only be told apart by index: 0 for
  // point text, 1 for frame text.
  if (point)
    out.v.emplace<0>(std::move(text));
  else
    out.v.emplace<1>(std::move(text));
  return out;
}

}  // namespace

std::expected<LayerContent, AffinityError> convert_object(ConvertContext& ctx, std::size_t obj, std::uint32_t klass,
                                                          const Affine& transform, const Affine& parent_transform) {
  LayerContent out;
  if (klass == fourcc("Grup")) {
    out.v.emplace<3>();
  } else if (klass == fourcc("Scop")) {
    out.v.emplace<2>();
  } else if (klass == fourcc("PCrv") || klass == fourcc("ShpN") || klass == fourcc("ShRN") ||
             klass == fourcc("SNEN") || klass == fourcc("SNRR") || klass == fourcc("Comp")) {
    return shape_or_artboard(ctx, obj, klass, transform);
  } else if (klass == fourcc("FRst")) {
    return fill_layer(ctx, obj, transform, parent_transform);
  } else if (klass == fourcc("TxtA") || klass == fourcc("TxtC") || klass == fourcc("TxtF") || klass == fourcc("SPTN")) {
    return text_object(ctx, obj, klass, transform);
  } else if (klass == fourcc("Rstr") || klass == fourcc("ImgN")) {
    auto picture = raster::convert_pixel_layer(ctx, obj, transform);
    if (!picture) return std::unexpected(picture.error());
    // A result of Nothing leaves the content empty, and no warning is added here.
    if (picture->kind != PixelImage::Kind::Nothing) out.v.emplace<7>(LayerContent::Picture{std::move(*picture)});
  } else if (klass == fourcc("EmbN")) {
    auto picture = raster::convert_cached_bitmap(ctx, obj, transform);
    if (!picture) return std::unexpected(picture.error());
    // Without a cached picture the layer list reads the document itself, or warns.
    if (picture->kind != PixelImage::Kind::Nothing) {
      push_warning(ctx, "embedded documents and symbols (imported as pictures of them)");
      out.v.emplace<7>(LayerContent::Picture{std::move(*picture)});
    }
  } else {
    push_warning_owned(ctx, std::string(kind_name(klass)) + " layers");
  }
  return out;
}

}  // namespace tindrel_affinity
