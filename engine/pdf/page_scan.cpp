/*
 * Walks a page's content without drawing it and records marked sections, group flags, fonts and
 * whether a form is hidden. walk_page starts the walk, walk_bytes has ContentReader turn the bytes
 * into batches, and walk_ops acts on each operation; a Do goes through scan_form and form_info and
 * enters the walk again one level deeper. Every level shares one PageScan with its visibility
 * stack, operation budget and caches. Sections and flags are appended as their operators are met,
 * so the order of the walk is part of the result.
 */
#include "engine/pdf/page_scan.hpp"

#include "common/hash.hpp"
#include "engine/pdf/syntax.hpp"

#include "common/hex.hpp"

namespace tindrel_pdf::import {

namespace obj = pdfi::obj;
using pdfi::Obj;
using pdfi::ObjectId;

namespace {

// Form contents kept for one walk, decoded and (up to a length) parsed: a form drawn many times is
// read once. Longer contents, and the page's, are parsed in batches as they are walked.
constexpr std::uint64_t kMaxCachedBytes = 64ull << 20;
constexpr std::uint64_t kMaxCachedOps = 1u << 20;
// ContentReader::next returns once it holds this many, before it has seen the end, so a form is
// kept parsed only with at most 65535 such operations.
constexpr std::size_t kMaxOpsPerForm = 1u << 16;
constexpr std::size_t kBatch = 4096;

// A name token's bytes with #xx escapes decoded, as the interpreter hands names over.
std::string decode_name(ByteView b) {
  std::string s;
  s.reserve(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Both digits must be there and be hex: A#20B becomes "A B", while a # without them is kept as
    // it stands.
    if (b[i] == '#' && i + 2 < b.size()) {
      const int hi = tl::hex_digit(b[i + 1]), lo = tl::hex_digit(b[i + 2]);
      if (hi >= 0 && lo >= 0) {
        s += char(hi << 4 | lo);
        i += 2;
        continue;
      }
    }
    s += char(b[i]);
  }
  return s;
}

bool is_operand(ByteView t) {
  // Needs a token of at least one byte; the first byte alone settles a number, so -.5 is an
  // operand.
  const std::uint8_t c = t[0];
  if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') return true;
  const auto s = as_text(t);
  return s == "true" || s == "false" || s == "null" || s == "{" || s == "}";
}

using Operand = ContentOperand;

// Skips an array operand whose `[` was just read; false when the content ends inside it.
bool skip_array(PdfLexer& lx) {
  int depth = 1;
  while (depth > 0) {
    const auto t = next_token(lx);
    if (!t) return false;
    if (t->kind == TokenKind::ArrayOpen) ++depth;
    else if (t->kind == TokenKind::ArrayClose) --depth;
    else if (t->kind == TokenKind::DictOpen) {
      // Goes back to the opening of the dictionary and parses it whole, so arrays inside it never
      // touch the depth counted here.
      lx.pos = t->start;
      if (!parse_value(lx, 0)) return false;
    }
  }
  return true;
}

// Moves past an inline image's data after `ID`: to the `EI` that whitespace surrounds.
bool skip_inline_image(PdfLexer& lx) {
  for (;;) {
    const auto t = next_token(lx);
    if (!t) return false;
    if (t->is("ID")) break;
    if (t->kind == TokenKind::ArrayOpen && !skip_array(lx)) return false;
  }
  const ByteView d = lx.data;
  // The search starts one byte past the position after ID, so d[p - 1] is always inside the data
  // and an image with no bytes ("ID EI") still ends.
  for (std::uint64_t p = lx.pos + 1; p + 2 <= d.size(); ++p) {
    if (d[p] != 'E' || d[p + 1] != 'I' || !is_pdf_whitespace(d[p - 1])) continue;
    if (p + 2 == d.size() || !is_regular(d[p + 2])) {
      lx.pos = p + 2;
      return true;
    }
  }
  return false;
}

// Each value pushed is already combined with the one below it, so the top alone answers for all
// enclosing levels.
bool top(const PageScan& s) { return s.visibility.empty() || s.visibility.back(); }

void walk_bytes(PageScan& s, ByteView content, const ScanResources& res, int depth);

// The table's index answers first; for an id it lacks, group_for_ref decides from the description
// built out of `dict`.
std::optional<std::size_t> group_of(PageScan& s, ObjectId id, Obj dict) {
  if (!s.config) return std::nullopt;
  if (const auto it = s.config->index.find(id); it != s.config->index.end()) return it->second;
  return optional_content::group_for_ref(*s.config, obj::group(*s.doc, id, dict));
}

// The reference returned points either into the map or at `scratch`, which the next form that
// isn't kept overwrites.
const PageScan::Form& form_info(PageScan& s, Obj entry) {
  auto& d = *s.doc;
  const Obj form = obj::resolve(d, entry);
  if (const auto it = s.forms.find(form.p); it != s.forms.end())
    return it->second;
  PageScan::Form f;
  // A form that fails these tests is still stored, with `walkable` false, so drawing it again
  // costs only the look-up.
  if (form && obj::name(d, obj::get(d, form, "Subtype")) == "Form" && obj::is_rect(d, obj::get(d, form, "BBox")))
    if (auto bytes = obj::contents(d, entry)) {
      f.walkable = true;
      f.bytes = std::make_shared<const Bytes>(std::move(*bytes));
      ContentReader reader(*f.bytes);
      auto ops = reader.next(kMaxOpsPerForm);
      // done() is false when the count limit stopped the reader; such a partial list must not be
      // kept, and scan_form then walks the bytes instead.
      if (reader.done() && s.cached_ops + ops.ops.size() <= kMaxCachedOps) {
        s.cached_ops += ops.ops.size();
        f.ops = std::make_shared<const ContentOps>(std::move(ops));
      }
      const Obj oc_entry = obj::get(d, form, "OC");
      if (const Obj oc = obj::resolve(d, oc_entry); obj::is_dict(d, oc)) {
        f.oc = oc;
        // Identity comes from the entry as written, because the off set is searched by object id
        // and the resolved dictionary is only its target.
        if (obj::is_reference(d, oc_entry)) f.oc_ref = obj::identity(d, oc_entry);
      }
      if (const Obj group = obj::resolve(d, obj::get(d, form, "Group")); obj::is_dict(d, group))
        f.group = GroupFlags{obj::boolean(d, obj::get(d, group, "I")) == true, obj::boolean(d, obj::get(d, group, "K")) == true};
      // Without a dictionary of its own the form keeps a null one, and names are then found
      // through the parent level.
      if (const Obj own = obj::resolve(d, obj::get(d, form, "Resources")); obj::is_dict(d, own)) f.resources = own;
    }
  if (!form || (f.bytes && s.cached_bytes + f.bytes->size() > kMaxCachedBytes)) {
    s.scratch = std::move(f);  // too much held already: read again when drawn again
    return s.scratch;
  }
  if (f.bytes) s.cached_bytes += f.bytes->size();
  return s.forms[form.p] = std::move(f);
}

void scan_form(PageScan& s, const std::string& name, const ScanResources& res, int depth) {
  auto& d = *s.doc;
  // The page is walked at depth 0, so forms nest at most 50 deep; this is also what ends a form
  // that draws itself.
  if (!top(s) || depth >= kScanMaxDepth) return;
  Obj entry;
  // The nearest level that has the name wins. Misses are stored as null objects too, so a name
  // sought in vain is looked up once per dictionary.
  for (const ScanResources* r = &res; r && !entry; r = r->parent) {
    auto key = std::pair{r->dict.p, name};
    auto it = s.xobject_names.find(key);
    if (it == s.xobject_names.end())
      it = s.xobject_names.emplace(std::move(key), obj::get(d, obj::resolve(d, obj::get(d, r->dict, "XObject")), name)).first;
    entry = it->second;
  }
  if (!entry) return;
  // Copied on purpose: a form drawn inside this one may replace `scratch`, and the copy's shared
  // pointers keep the bytes and operations alive during the walk.
  const PageScan::Form f = form_info(s, entry);
  if (!f.walkable) return;
  if (f.oc) {
    push_oc_visibility(s, f.oc, f.oc_ref);
    // The level was visible on entry, so a false value here comes from the form's own /OC.
    if (!s.visibility.back()) s.hidden_form_seen = true;
  }
  if (top(s)) {
    // Pushed before the content is walked, so an outer group's flags precede those of the groups
    // inside it.
    if (f.group && s.group_flags.size() < kScanGroupFlagLimit) s.group_flags.push_back(*f.group);
    const ScanResources inner{f.resources, &res};
    if (f.ops) scan_content(s, *f.ops, inner, depth + 1);
    else walk_bytes(s, *f.bytes, inner, depth + 1);
  }
  // The form's content works on the same stack, and a surplus EMC in it may have emptied the stack
  // already.
  if (f.oc && !s.visibility.empty()) s.visibility.pop_back();
}

// Every path pushes one visibility and one section, which lets walk_ops pop a single entry at EMC
// whatever the properties were.
void scan_bdc(PageScan& s, const Operand& tag, const Operand& props, const ScanResources& res) {
  auto& d = *s.doc;
  const std::uint64_t hash = tag_hash(tag.kind == Operand::Kind::Name ? tag.name : std::string());
  std::optional<ObjectId> ref;
  Obj oc;
  if (props.kind == Operand::Kind::Name) {
    const Obj entry = obj::get(d, obj::resolve(d, obj::get(d, res.dict, "Properties")), props.name);
    // Only an entry that is a reference can name a group; one written in place leaves `ref` empty
    // and the section without a group.
    if (obj::is_reference(d, entry)) {
      const Obj dict = obj::resolve(d, entry);
      oc = obj::is_dict(d, dict) ? dict : Obj{};
      // Under another tag only a group or a membership dictionary is optional content.
      const auto type = obj::name(d, obj::get(d, oc, "Type"));
      if (tag.name == "OC" || type == "OCG" || type == "OCMD") ref = obj::identity(d, entry);
    }
  } else if (props.kind == Operand::Kind::Dict && props.oc) {
    ref = props.oc;
    const Obj dict = obj::object(d, *props.oc);
    oc = obj::is_dict(d, dict) ? dict : Obj{};
  }
  // No optional content: the section inherits the current visibility.
  if (!ref) {
    s.visibility.push_back(top(s));
    s.sections.push_back({hash, std::nullopt});
    return;
  }
  push_oc_visibility(s, oc, ref);
  std::optional<std::size_t> group;
  // A section records a single group, so a membership dictionary is represented by its first
  // referenced one, though its visibility counts them all.
  if (obj::name(d, obj::get(d, oc, "Type")) == "OCMD") {
    const Obj ocgs = obj::get(d, oc, "OCGs");
    Obj first;
    if (obj::is_array(d, ocgs)) {
      const Obj list = obj::resolve(d, ocgs);
      for (std::size_t i = 0, n = obj::size(d, list); i < n && !first; ++i)
        if (obj::is_reference(d, obj::item(d, list, i))) first = obj::item(d, list, i);
    } else if (obj::is_reference(d, ocgs)) {
      first = ocgs;
    }
    const Obj dict = obj::resolve(d, first);
    if (first && dict) group = group_of(s, obj::identity(d, first), obj::is_dict(d, dict) ? dict : Obj{});
  } else {
    group = group_of(s, *ref, oc);
  }
  s.sections.push_back({hash, group});
}

}  // namespace

std::uint64_t tag_hash(std::string_view tag) { return tl::hash::fnv1a64(tag); }

void push_oc_visibility(PageScan& s, Obj oc, std::optional<ObjectId> ref) {
  auto& d = *s.doc;
  bool on = true;
  // A group is on unless its id is in the off set; a membership dictionary, or a dictionary with
  // no reference, is judged by its /OCGs below.
  if (ref && obj::name(d, obj::get(d, oc, "Type")) != "OCMD") {
    on = !s.off_set.contains(*ref);
  } else {
    std::size_t groups = 0, off = 0;
    auto count = [&](Obj r) {
      ++groups;
      off += s.off_set.contains(obj::identity(d, r)) ? 1 : 0;
    };
    const Obj ocgs = obj::get(d, oc, "OCGs");
    if (obj::is_array(d, ocgs)) {
      const Obj list = obj::resolve(d, ocgs);
      for (std::size_t i = 0, n = obj::size(d, list); i < n; ++i)
        if (const Obj e = obj::item(d, list, i); obj::is_reference(d, e)) count(e);
    } else if (obj::is_reference(d, ocgs)) {
      count(ocgs);
    }
    // With no referenced group the content stays visible. With 3 groups and 1 off, AllOn and
    // AllOff give false, AnyOff gives true, and any other or missing /P gives true since 1 < 3.
    if (groups > 0) {
      const auto p = obj::name(d, obj::get(d, oc, "P"));
      if (p == "AllOn") on = off == 0;
      else if (p == "AnyOff") on = off > 0;
      else if (p == "AllOff") on = off == groups;
      else on = off < groups;
    }
  }
  s.visibility.push_back(on && top(s));
}

void inventory_fonts(pdfi::Document& d, FontTable& fonts, Obj resources, std::vector<std::pair<Obj, pdfi::FontKey>>* dicts) {
  const Obj list = obj::resolve(d, obj::get(d, resources, "Font"));
  auto has_file = [&](Obj descriptor) {
    const Obj fd = obj::resolve(d, descriptor);
    if (!obj::is_dict(d, fd)) return false;
    // A font program is a stream, and streams are indirect objects, so only a reference counts.
    for (const char* k : {"FontFile", "FontFile2", "FontFile3"})
      if (obj::is_reference(d, obj::get(d, fd, k))) return true;
    return false;
  };
  for (std::size_t i = 0, n = obj::is_dict(d, list) ? obj::size(d, list) : 0; i < n; ++i) {
    const Obj font = obj::resolve(d, obj::value_at(d, list, i));
    if (!obj::is_dict(d, font)) continue;
    const auto base = obj::name(d, obj::get(d, font, "BaseFont"));
    if (!base) continue;
    const auto key = obj::font_key(d, font);
    // Fonts with the default key are left out, as they would all share one table entry.
    if (key == pdfi::FontKey{}) continue;
    // Added before the duplicate test, so two dictionaries with one key are both listed while the
    // table holds one entry.
    if (dicts) dicts->emplace_back(obj::value_at(d, list, i), key);
    if (fonts.contains(key)) continue;
    FontInfo info;
    info.name = optional_content::clean_utf8(Bytes(base->begin(), base->end()));
    info.embedded = obj::name(d, obj::get(d, font, "Subtype")) == "Type3" || has_file(obj::get(d, font, "FontDescriptor"));
    // For a composite font the first descendant's descriptor replaces this one below.
    Obj descriptor = obj::get(d, font, "FontDescriptor");
    {
      const Obj kids = obj::resolve(d, obj::get(d, font, "DescendantFonts"));
      if (obj::is_array(d, kids) && obj::size(d, kids) > 0) {
        const Obj kid = obj::resolve(d, obj::item(d, kids, 0));
        if (obj::is_dict(d, kid)) {
          descriptor = obj::get(d, kid, "FontDescriptor");
          if (!info.embedded) info.embedded = has_file(descriptor);
        }
      }
    }
    if (const Obj fd = obj::resolve(d, descriptor); obj::is_dict(d, fd)) {
      const double flags = obj::number(d, obj::resolve(d, obj::get(d, fd, "Flags"))).value_or(0);
      // The range is tested first because converting an out-of-range double is undefined. Flags
      // 262208 (262144 + 64) sets both hints below.
      const auto bits = flags >= 0 && flags < 4294967296.0 ? std::uint32_t(flags) : 0u;
      info.bold_hint = (bits & (1u << 18)) != 0;  // ForceBold, bit 19
      info.italic = (bits & (1u << 6)) != 0;      // Italic, bit 7
      const double w = obj::number(d, obj::resolve(d, obj::get(d, fd, "FontWeight"))).value_or(0);
      info.weight = w > 0 && w < 4294967296.0 ? std::uint32_t(w) : 0u;
    }
    fonts.emplace(key, std::move(info));
  }
}

// Keeps the four operators the walk acts on and only counts the others: "q /Fm0 Do Q" gives one Do
// with `skipped` 1 and `trailing` 1. Input that can't be read ends the stream, but what was
// gathered before it is returned.
ContentOps ContentReader::next(std::size_t max_ops) {
  ContentOps out;
  PdfLexer& lx = lexer_;
  auto finished = [&] {
    done_ = true;
    return std::move(out);
  };
  if (done_) return out;
  // Two operands are enough: BDC takes a tag and properties, so "/OC /MC0 BDC" leaves OC first and
  // MC0 second.
  Operand last[2];
  auto push = [&](Operand o) {
    last[0] = std::move(last[1]);
    last[1] = std::move(o);
  };
  for (;;) {
    auto t = next_token(lx);
    if (!t) return finished();
    switch (t->kind) {
      case TokenKind::Name: push({Operand::Kind::Name, decode_name(t->slice), std::nullopt}); continue;
      // Operands of no interest are pushed as well, so that they move older ones out of their
      // places.
      case TokenKind::String: push({}); continue;
      case TokenKind::ArrayOpen:
        if (!skip_array(lx)) return finished();
        push({});
        continue;
      case TokenKind::DictOpen: {
        lx.pos = t->start;
        const auto v = parse_value(lx, 0);
        if (!v) return finished();
        Operand o{Operand::Kind::Dict, {}, std::nullopt};
        const auto* oc = dict_get(*v, "OC");
        if (const auto* r = oc ? oc->as<value::Reference>() : nullptr) o.oc = ObjectId{r->number, r->generation};
        push(std::move(o));
        continue;
      }
      case TokenKind::DictClose:
      case TokenKind::ArrayClose: continue;
      case TokenKind::Regular: break;
    }
    if (is_operand(t->slice)) {
      push({});
      continue;
    }
    const auto op = as_text(t->slice);
    using K = ContentOp::Kind;
    const std::optional<K> kind = op == "Do"    ? std::optional(K::Do)
                                  : op == "BMC" ? std::optional(K::BMC)
                                  : op == "BDC" ? std::optional(K::BDC)
                                  : op == "EMC" ? std::optional(K::EMC)
                                                : std::nullopt;
    if (kind) {
      out.ops.push_back({*kind, out.trailing, std::move(last[0]), std::move(last[1])});
      out.trailing = 0;
      // `done_` stays false, and the next call goes on from the lexer's position; the operands
      // were used up by this operator.
      if (out.ops.size() >= max_ops) return out;
    } else {
      ++out.trailing;
      // The image's data must be stepped over, or its bytes would be read as operators; the whole
      // image counts as one operation.
      if (op == "BI" && !skip_inline_image(lx)) return finished();
    }
    last[0] = last[1] = Operand{};
  }
}

ContentOps parse_content(ByteView content) {
  ContentReader reader(content);
  return reader.next(SIZE_MAX);
}

namespace {

// Takes `n` operations from the parser; false when the walk must end first.
bool take(PageScan& s, std::uint64_t n) {
  if (n == 0) return true;
  // The min keeps the subtraction from wrapping once the count is past the limit. With limit 100
  // and count 98, 2 more pass, while 3 are refused and leave the count at 101.
  if (s.sections.size() >= kScanSectionLimit || n > s.operation_limit - std::min(s.operation_limit, s.operation_count)) {
    s.operation_count += n;
    s.truncated = true;
    return false;
  }
  s.operation_count += n;
  return true;
}

void walk_ops(PageScan& s, const ContentOps& content, const ScanResources& res, int depth) {
  for (const auto& op : content.ops) {
    // A form walked by the previous operation may have used up the budget, hence the test before
    // each one. Skipped operations are charged before the one they precede.
    if (s.truncated || !take(s, op.skipped) || !take(s, 1)) return;
    switch (op.kind) {
      case ContentOp::Kind::Do:
        if (op.second.kind == Operand::Kind::Name) scan_form(s, op.second.name, res, depth);
        break;
      case ContentOp::Kind::BMC:
        s.visibility.push_back(top(s));
        s.sections.push_back({tag_hash(op.second.kind == Operand::Kind::Name ? op.second.name : std::string()), std::nullopt});
        break;
      case ContentOp::Kind::BDC: scan_bdc(s, op.first, op.second, res); break;
      case ContentOp::Kind::EMC:
        // An EMC with no open section is ignored. `sections` is not popped, being a record and not
        // a stack.
        if (!s.visibility.empty()) s.visibility.pop_back();
        break;
    }
  }
  if (!s.truncated) take(s, content.trailing);
}

}  // namespace

void scan_content(PageScan& s, const ContentOps& content, const ScanResources& res, int depth) {
  // Done once per dictionary, by its address, however many forms share it; the insert both tests
  // and marks.
  if (s.fonts && res.dict && s.fonts_done.insert(res.dict.p).second) inventory_fonts(*s.doc, *s.fonts, res.dict, &s.font_dicts);
  walk_ops(s, content, res, depth);
}

namespace {

void walk_bytes(PageScan& s, ByteView content, const ScanResources& res, int depth) {
  ContentReader reader(content);
  bool first = true;
  // A new reader is not done, so even empty content gets one pass and its fonts are listed. 10000
  // kept operations come as 4096, 4096 and 1808.
  while (!s.truncated && !reader.done()) {
    const ContentOps batch = reader.next(kBatch);
    if (first) scan_content(s, batch, res, depth);  // the level's fonts once
    else walk_ops(s, batch, res, depth);
    first = false;
  }
}

PageScan walk_page(pdfi::Document& doc, std::size_t page, optional_content::OcTable& config, bool all_visible,
                   FontTable* fonts, std::uint64_t operation_limit) {
  PageScan s;
  s.doc = &doc;
  s.config = &config;
  s.fonts = fonts;
  s.operation_limit = operation_limit;
  // With `all_visible` the off set stays empty, so every group counts as on.
  if (!all_visible) s.off_set = config.off_set;
  const Obj own = obj::resolve(doc, obj::page_resources(doc, page));
  const ScanResources res{obj::is_dict(doc, own) ? own : Obj{}, nullptr};
  bool whole = false;
  if (auto content = obj::contents(doc, obj::page_contents(doc, page), &whole)) {
    walk_bytes(s, *content, res, 0);
    // Moved only after the walk, which reads these bytes.
    if (whole && content->size() <= kKeptContentBytes) s.content = std::make_shared<const Bytes>(std::move(*content));
  } else if (fonts && res.dict) {
    inventory_fonts(doc, *fonts, res.dict, &s.font_dicts);
  }
  return s;
}

}  // namespace

PageScan scan_page(pdfi::Document& doc, std::size_t page, optional_content::OcTable& config, bool all_visible,
                   FontTable& fonts, std::uint64_t operation_limit) {
  return walk_page(doc, page, config, all_visible, &fonts, operation_limit);
}

// The font table of this walk would be dropped unread: the fonts are not inventoried.
bool page_has_hidden_form(pdfi::Document& doc, std::size_t page, optional_content::OcTable& config) {
  // If the walk stops at its budget, the answer covers only what was met before that.
  return walk_page(doc, page, config, false, nullptr, kScanOperationLimit).hidden_form_seen;
}

}  // namespace tindrel_pdf::import
