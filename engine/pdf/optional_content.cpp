#include "engine/pdf/optional_content.hpp"

#include "common/numbers.hpp"
#include "common/utf8.hpp"
#include "engine/pdf/locate.hpp"

namespace tindrel_pdf::optional_content {

using tl::utf8::append;

std::string clean_utf8(const Bytes& b, std::size_t from) {
  std::string s;
  std::size_t i = from;
  const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
  while (i < text.size()) {
    const auto [c, n] = tl::utf8::at(text, i);
    append(s, c);
    i += n;
  }
  return s;
}

std::string decode_text(const Bytes& b) {
  std::string s;
  if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    for (std::size_t i = 2; i + 1 < b.size(); i += 2) {
      char32_t u = char32_t(b[i]) << 8 | b[i + 1];
      if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
        const char32_t lo = char32_t(b[i + 2]) << 8 | b[i + 3];
        if (lo >= 0xDC00 && lo < 0xE000) {
          append(s, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
          i += 2;
          continue;
        }
      }
      append(s, u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
    return s;
  }
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return clean_utf8(b, 3);
  for (auto c : b) append(s, c);
  return s;
}

std::size_t add_group(OcTable& t, const pdfi::RawGroup& g, bool locked) {
  const ObjectId id{g.number, g.generation};
  if (const auto it = t.index.find(id); it != t.index.end()) return it->second;
  OcGroup out;
  if (g.name) out.name = decode_text(*g.name);
  if (out.name.empty()) out.name = "Layer " + tl::num::integer(std::uint64_t(t.groups.size() + 1));
  out.printable = g.print_state != 0;
  if (g.view_state >= 0 && t.view_usage_set.contains(id)) out.visible = g.view_state == 1;
  else if (g.view_state == 0) out.visible = false;
  else out.visible = !t.off_set.contains(id);
  out.locked = locked;
  t.groups.push_back(std::move(out));
  t.index[id] = t.groups.size() - 1;
  return t.groups.size() - 1;
}

std::optional<std::size_t> group_for_ref(OcTable& t, const pdfi::RawGroup& g) {
  if (const auto it = t.index.find({g.number, g.generation}); it != t.index.end()) return it->second;
  if (t.groups.size() >= kMaxContentGroups) return std::nullopt;
  return add_group(t, g, false);
}

OcTable read_properties(pdfi::Document& doc) {
  OcTable t;
  const auto raw = pdfi::read_optional_content(doc);
  if (!raw.present) return t;
  if (raw.base_off)
    for (const auto& id : raw.ocgs) t.off_set.insert(id);
  for (const auto& id : raw.on) t.off_set.erase(id);
  for (const auto& id : raw.off) t.off_set.insert(id);
  for (const auto& id : raw.view_usage) t.view_usage_set.insert(id);
  const std::set<ObjectId> locked(raw.locked.begin(), raw.locked.end());
  for (const auto& g : raw.groups) add_group(t, g, locked.contains({g.number, g.generation}));
  // The order walk: a group's parent is the group placed just before the array that holds it.
  struct Level {
    std::optional<std::size_t> parent;
    std::optional<std::size_t> last_placed;
  };
  std::vector<Level> stack{{std::nullopt, std::nullopt}};
  for (const auto& item : raw.order) {
    using K = pdfi::RawOrderItem::Kind;
    Level& top = stack.back();
    switch (item.kind) {
      case K::Group: {
        top.last_placed.reset();
        const auto it = t.index.find({item.number, item.generation});
        if (it == t.index.end() || t.placed_set.contains(it->second)) break;
        t.groups[it->second].parent = top.parent;
        t.placed_set.insert(it->second);
        top.last_placed = it->second;
        break;
      }
      case K::Enter: {
        const auto parent = top.last_placed && !item.first_is_string ? top.last_placed : top.parent;
        top.last_placed.reset();
        stack.push_back({parent, std::nullopt});
        break;
      }
      case K::Leave:
        if (stack.size() > 1) stack.pop_back();
        stack.back().last_placed.reset();
        break;
      case K::Other: top.last_placed.reset(); break;
    }
  }
  return t;
}

namespace {

std::string padded(std::uint64_t v, std::size_t width) {
  std::string s = tl::num::integer(v);
  return s.size() < width ? std::string(width - s.size(), '0') + s : s;
}

// The dictionary of the object's last definition whose number follows whitespace or the file start.
std::optional<value::Dict> object_dict(ByteView data, ObjectId id) {
  const std::string text = tl::num::integer(std::uint64_t(id.first)) + " " + tl::num::integer(std::uint64_t(id.second)) + " obj";
  ByteView hay = data;
  while (const auto at = rfind_bytes(hay, text)) {
    if (*at == 0 || is_pdf_whitespace(data[*at - 1])) {
      PdfLexer lx{data, *at};
      if (!read_object_header(lx)) return std::nullopt;
      auto v = parse_value(lx, 0);
      if (!v || !v->as<value::Dict>()) return std::nullopt;
      return std::move(std::get<value::Dict>(v->v));
    }
    hay = hay.first(*at + text.size() - 1);
  }
  return std::nullopt;
}

void put(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
void put(Bytes& out, ByteView s) { out.insert(out.end(), s.begin(), s.end()); }

}  // namespace

std::optional<Bytes> disable_optional_content(ByteView data, ObjectId catalog) {
  const auto cat = object_dict(data, catalog);
  if (!cat || cat->end - cat->start < 2) return std::nullopt;
  if (data.size() < 9) return std::nullopt;
  const auto sx = rfind_bytes(data, "startxref");
  if (!sx) return std::nullopt;
  PdfLexer lx{data, *sx + 9};
  const auto tok = next_token(lx);
  if (!tok || tok->kind != TokenKind::Regular) return std::nullopt;
  std::string_view num = as_text(tok->slice);
  if (!num.empty() && num.front() == '+') num.remove_prefix(1);
  if (num.empty() || num.front() == '+' || num.front() == '-') return std::nullopt;
  const auto prev = tl::num::parse_u64(num);
  if (!prev || *prev >= data.size()) return std::nullopt;
  std::uint64_t p = *prev;
  while (p < data.size() && (data[p] == 0x09 || data[p] == 0x0A || data[p] == 0x0C || data[p] == 0x0D || data[p] == 0x20)) ++p;
  if (data.size() - p < 4 || as_text(data.subspan(p, 4)) != "xref") return std::nullopt;
  const auto tr = find_bytes(data, "trailer", p);
  if (!tr) return std::nullopt;
  const auto open = find_bytes(data, "<<", *tr);
  if (!open) return std::nullopt;
  PdfLexer tlx{data, *open};
  const auto trailer = parse_value(tlx, 0);
  if (!trailer || !trailer->as<value::Dict>()) return std::nullopt;
  const auto* td = trailer->as<value::Dict>();
  if (td->end - td->start < 4) return std::nullopt;

  Bytes out(data.begin(), data.end());
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  const std::uint64_t obj_at = out.size();
  put(out, tl::num::integer(std::uint64_t(catalog.first)) + " " + tl::num::integer(std::uint64_t(catalog.second)) + " obj\n");
  put(out, data.subspan(cat->start, cat->end - 2 - cat->start));
  put(out, " /OCProperties null >>\nendobj\n");
  const std::uint64_t xref_at = out.size();
  put(out, "xref\n" + tl::num::integer(std::uint64_t(catalog.first)) + " 1\n");
  put(out, padded(obj_at, 10) + " " + padded(catalog.second, 5) + " n \n");
  put(out, "trailer\n<<");
  put(out, data.subspan(td->start + 2, td->end - 2 - (td->start + 2)));
  put(out, " /Prev " + tl::num::integer(*prev) + " >>\nstartxref\n" + tl::num::integer(xref_at) + "\n%%EOF\n");
  return out;
}

}  // namespace tindrel_pdf::optional_content
