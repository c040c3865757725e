/*
 * Turns the text document embedded in an Illustrator object stream into stories, frames and style
 * runs. read_text_document finds and decodes the block, parses it into a tree of values and moves
 * the parts it needs into a TextDocument. build_story and read_text_frame then read one story or
 * frame from that by index, so it must exist first. Dictionary keys are digit strings, and lookups
 * pass null on so that they can be chained. Broken structure mostly gives an empty result, while
 * an unusable style value falls back to a default.
 */
#include "engine/eps/import/ai/text_document.hpp"

#include <algorithm>
#include <cmath>

#include "engine/eps/import/obj.hpp"
#include "engine/text/layout/utf8.hpp"

namespace tindrel_eps::import::ai {
namespace {

// Null for a null parent, another kind of value or a missing key, so nested calls need no check at
// each level. The pointer aims into the tree and is valid only as long as that stays unchanged.
const TextDocValue* at(const TextDocValue* v, const char* key) {
  if (!v) return nullptr;
  const auto* d = std::get_if<TextDocDict>(&v->v);
  if (!d) return nullptr;
  auto it = d->find(key);
  return it == d->end() ? nullptr : &it->second;
}
bool is_dict(const TextDocValue* v) { return v && std::holds_alternative<TextDocDict>(v->v); }
const TextDocArray* array_of(const TextDocValue* v) { return v ? std::get_if<TextDocArray>(&v->v) : nullptr; }
std::optional<double> finite(const TextDocValue* v) {
  const double* d = v ? std::get_if<double>(&v->v) : nullptr;
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return *d;
}
// Truncated toward zero; negative as 0, beyond the 64-bit range as the largest value.
std::uint64_t to_index(double v) {
  const double t = std::trunc(v);
  // Written as a negated test so that NaN, for which every comparison is false, also ends up as 0.
  if (!(t > 0)) return 0;
  // The constant is 2 to the power 64. Converting a double that large to a 64-bit integer is
  // undefined, so it is caught before the cast.
  if (t >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(t);
}
// All finite numbers of an array; empty for another kind; none for an array with anything else.
std::optional<std::vector<double>> number_list(const TextDocValue* v) {
  const auto* a = array_of(v);
  if (!a) return std::vector<double>{};
  std::vector<double> out;
  out.reserve(a->size());
  for (const auto& e : *a) {
    auto n = finite(&e);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}
const std::vector<TextDocValue> kNoValues;
// The elements moved out of an array of the parsed tree, none for another kind.
std::vector<TextDocValue> take_elements(const TextDocValue* v) {
  // The cast drops const so that the elements can be moved instead of copied. The array in the
  // tree must not be relied on afterwards.
  auto* a = v ? std::get_if<TextDocArray>(&const_cast<TextDocValue*>(v)->v) : nullptr;
  return a ? std::move(*a) : std::vector<TextDocValue>{};
}
// Key "99" holds a node's class as a name; only a name of exactly this one letter matches.
bool is_class(const TextDocValue& v, char letter) {
  const auto* k = at(&v, "99");
  const auto* n = k ? std::get_if<TextDocName>(&k->v) : nullptr;
  return n && n->text.size() == 1 && n->text[0] == letter;
}
// The elements of an array, none for another kind.
const std::vector<TextDocValue>& items(const TextDocValue* v) {
  const auto* a = array_of(v);
  return a ? *a : kNoValues;
}

// The run's attribute, else the document default's; absent when neither holds the key.
const TextDocValue* attribute(const TextDocValue* run, const TextDocValue& defaults, const char* key) {
  // The fallback works key by key. A value the run does hold hides the default even when it is of
  // the wrong kind; the caller then uses its own fixed fallback.
  if (is_dict(run))
    if (const auto* v = at(run, key)) return v;
  if (is_dict(&defaults)) return at(&defaults, key);
  return nullptr;
}

// A value that fails the test is replaced by the fallback, not moved to the nearest limit.
double bounded(const TextDocValue* v, double fallback, bool (*ok)(double)) {
  auto n = finite(v);
  return n && ok(*n) ? *n : fallback;
}

ParaRun para_run(const TextDocValue* attrs, const TextDocValue& defaults, std::uint64_t length) {
  ParaRun r;
  r.length = length;
  // Clamped before the cast, since an out-of-range double has no defined 8-bit value: 2.7 gives 2,
  // -1 gives 0 and 9 gives 6.
  if (auto j = finite(attribute(attrs, defaults, "0"))) r.justification = static_cast<std::uint8_t>(std::clamp(std::trunc(*j), 0.0, 6.0));
  auto small = [](double v) { return std::fabs(v) < 100000; };
  r.first_line_indent = bounded(attribute(attrs, defaults, "1"), 0, small);
  r.start_indent = bounded(attribute(attrs, defaults, "2"), 0, small);
  r.end_indent = bounded(attribute(attrs, defaults, "3"), 0, small);
  r.space_before = bounded(attribute(attrs, defaults, "4"), 0, small);
  r.space_after = bounded(attribute(attrs, defaults, "5"), 0, small);
  const auto* h = attribute(attrs, defaults, "9");
  const bool* b = h ? std::get_if<bool>(&h->v) : nullptr;
  // Hyphenation is on unless a boolean says otherwise.
  r.hyphenate = b ? *b : true;
  return r;
}

// element/0/0/<key>, absent when element/0 or element/0/0 is not a dictionary.
const TextDocValue* run_attributes(const TextDocValue& element, const char* key) {
  const auto* a = at(&element, "0");
  if (!is_dict(a)) return nullptr;
  const auto* b = at(a, "0");
  if (!is_dict(b)) return nullptr;
  return at(b, key);
}

}  // namespace

std::u32string chars_of(std::string_view s) {
  // Repairing first means that the lead byte alone can be trusted to tell the length of each
  // sequence below.
  const std::string valid = utf8_repair(s);
  std::u32string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto b = static_cast<unsigned char>(valid[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    // Each continuation byte adds six bits. For E2 82 AC the lead gives 2, then 0x82, then 0x20AC.
    for (int k = 1; k < n && i + k < valid.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string chars_to_string(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) tindrel_text::utf8::append(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Pushes one name per record, empty where none is found, because character styles refer to fonts
// by position in this list.
std::vector<std::string> font_names(const TextDocValue& records) {
  std::vector<std::string> out;
  for (const auto& r : items(&records)) {
    const auto* s = at(at(at(&r, "0"), "0"), "0");
    const auto* text = s ? std::get_if<std::string>(&s->v) : nullptr;
    out.push_back(text ? *text : std::string());
  }
  return out;
}

std::optional<TextDocument> read_text_document(std::span<const std::uint8_t> body) {
  const std::string_view t(reinterpret_cast<const char*>(body.data()), body.size());
  // Each search starts at the previous hit, so the filter name and the end mark are those that
  // follow the text document's marker.
  const std::size_t mark = t.find("%AI11_BeginTextDocument");
  if (mark == std::string_view::npos) return std::nullopt;
  const std::size_t filter = t.find("/ASCII85Decode", mark);
  if (filter == std::string_view::npos) return std::nullopt;
  // 14 is the length of "/ASCII85Decode".
  const std::size_t start = filter + 14;
  const std::size_t end = t.find("~>", start);
  if (end == std::string_view::npos) return std::nullopt;
  // The two extra bytes keep the closing "~>" in the data handed to the decoder.
  const std::string_view data = t.substr(start, end + 2 - start);
  if (data.size() > kMaxTextBlock) return std::nullopt;
  const std::string text = utf8_repair(data);
  std::string joined;
  joined.reserve(text.size());
  bool first = true;
  // Joins the lines, taking one leading percent sign off each line but the first: "ab", "%cd"
  // becomes "abcd". Only one is removed because the percent sign is also an ASCII85 digit. A CR LF
  // pair gives an empty piece, which adds nothing.
  for (std::size_t p = 0;;) {
    const std::size_t e = text.find_first_of("\r\n", p);
    std::string_view piece = std::string_view(text).substr(p, e == std::string::npos ? std::string::npos : e - p);
    if (!first && piece.starts_with('%')) piece.remove_prefix(1);
    first = false;
    joined.append(piece);
    if (e == std::string::npos) break;
    p = e + 1;
  }
  // Commas and spaces between the filter name and the first digit are not part of the data.
  const std::size_t lead = joined.find_first_not_of(", ");
  auto decoded = decode_ascii85(lead == std::string::npos ? std::string_view() : std::string_view(joined).substr(lead));
  if (!decoded || decoded->size() > kMaxTextDecoded) return std::nullopt;
  auto root = parse_text_document({reinterpret_cast<const char*>(decoded->data()), decoded->size()});
  if (!root || !std::holds_alternative<TextDocDict>(root->v)) return std::nullopt;

  TextDocument doc;
  // Paths read from the root: fonts at 0/1/0, frames at 0/8/0, stories at 1/1, default character
  // style at 1/2 and default paragraph style at 1/3. Only the last may be absent, which leaves
  // default_para an empty dictionary.
  const auto* r0 = at(&*root, "0");
  if (!is_dict(r0) || !is_dict(at(r0, "1")) || !at(at(r0, "1"), "0")) return std::nullopt;
  doc.font_names = font_names(*at(at(r0, "1"), "0"));
  const auto* r1 = at(&*root, "1");
  if (!is_dict(r1) || !at(r1, "1")) return std::nullopt;
  doc.stories = take_elements(at(r1, "1"));
  if (!at(r1, "2")) return std::nullopt;
  doc.default_char = *at(r1, "2");
  if (const auto* p = at(r1, "3")) doc.default_para = *p;
  const auto* f = at(r0, "8");
  if (!is_dict(f) || !at(f, "0")) return std::nullopt;
  doc.frames = take_elements(at(f, "0"));
  return doc;
}

std::optional<std::vector<AiCubic>> read_frame_segments(const TextDocValue& D) {
  const auto* d1 = at(&D, "1");
  if (!is_dict(d1)) return std::nullopt;
  auto nums = number_list(at(d1, "0"));
  // A segment is four points, eight numbers: 16 numbers give two segments and 12 are refused. A
  // value that is not an array comes back as an empty list and fails the count test below.
  if (!nums || nums->size() % 8 != 0) return std::nullopt;
  const std::size_t n = nums->size() / 8;
  if (n < 1 || n > kMaxFrameSegments) return std::nullopt;
  std::vector<AiCubic> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double* v = nums->data() + 8 * i;
    out[i] = {{v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}, {v[6], v[7]}};
  }
  return out;
}

std::optional<TextFrame> read_text_frame(const TextDocument& doc, std::uint64_t index) {
  if (index >= doc.frames.size()) return std::nullopt;
  const auto& record = doc.frames[index];
  const auto* D = at(&record, "0");
  const auto* E = at(D, "2");
  if (!is_dict(D) || !is_dict(E)) return std::nullopt;
  // An absent, non-finite or zero type means point text, 1 an area and 2 text on a path; another
  // number is refused.
  int type = 0;
  if (auto t = finite(at(E, "0")); t && std::trunc(*t) != 0) {
    if (std::trunc(*t) == 1) type = 1;
    else if (std::trunc(*t) == 2) type = 2;
    else return std::nullopt;
  }
  if (type == 0) {
    // Point text at the text document's own origin is written without a matrix.
    frame::Point p;
    p.matrix = {1, 0, 0, 1, 0, 0};
    // A matrix that is present but malformed fails the frame instead of falling back to the
    // identity.
    if (at(E, "2")) {
      auto m = number_list(at(E, "2"));
      if (!m || m->size() != 6) return std::nullopt;
      std::copy(m->begin(), m->end(), p.matrix.begin());
    }
    return p;
  }
  auto segs = read_frame_segments(*D);
  if (!segs) return std::nullopt;
  if (type == 1) return frame::Area{std::move(*segs)};
  const double n = static_cast<double>(segs->size());
  auto range = number_list(at(E, "6"));
  // Start and end are positions counted in segments, from 0 to `n`. Without a usable range the
  // text takes the whole path.
  std::vector<double> R = range ? *range : std::vector<double>{};
  frame::OnPath op;
  op.start = R.empty() ? 0 : std::clamp(R[0], 0.0, n);
  op.end = R.size() >= 2 ? R[1] : n;
  // The end may not fall before the start: a range of 3 to 1 on four segments becomes 3 to 3.
  // `start` is already at most `n`, as std::clamp needs its limits in order.
  op.end = std::clamp(op.end, op.start, n);
  op.segments = std::move(*segs);
  return op;
}

// Each attribute comes from the run, else from the document default, else from a constant. The
// run's length is not set here; the caller has to do so.
CharRun read_char_style(const TextDocument& doc, const TextDocValue* attrs) {
  const TextDocValue& def = doc.default_char;
  auto get = [&](const char* key) { return attribute(attrs, def, key); };
  CharRun s;
  if (auto f = finite(get("0"))) {
    const std::uint64_t i = to_index(*f);
    // An index beyond the list or an empty entry leaves font_name as it was initialized.
    if (i < doc.font_names.size() && !doc.font_names[i].empty()) s.font_name = doc.font_names[i];
  }
  auto size_ok = [](double v) { return v > 0 && v < 100000; };
  auto small = [](double v) { return std::fabs(v) < 100000; };
  auto scale_ok = [](double v) { return v > 0 && v < 100; };
  // A missing, zero or negative size becomes 12.
  s.size = bounded(get("1"), 12, size_ok);
  // An explicit leading counts only when the flag under "4" is present and false. Without it
  // has_leading is not set, and type_nodes.cpp can supply a leading measured from the lines.
  if (const auto* auto_leading = get("4")) {
    const bool* b = std::get_if<bool>(&auto_leading->v);
    if (b && !*b)
      if (auto l = finite(get("5")); l && size_ok(*l)) {
        s.has_leading = true;
        s.leading = *l;
      }
  }
  s.tracking = bounded(get("8"), 0, small);
  s.baseline_shift = bounded(get("9"), 0, small);
  s.h_factor = bounded(get("6"), 1, scale_ok);
  s.v_factor = bounded(get("7"), 1, scale_ok);
  const auto* fill_on = get("56");
  const bool* fb = fill_on ? std::get_if<bool>(&fill_on->v) : nullptr;
  // Fill is on unless its flag is explicitly false, and then gets RGB with zero components when it
  // has no usable colour. Stroke below works the other way: it needs a flag that is explicitly
  // true.
  if (!(fb && !*fb)) {
    const auto* c = get("53");
    s.fill_color = c ? text_color(*c) : TextColor{};
    if (s.fill_color.is_none()) s.fill_color = TextColor{TextColor::kRgb, {0, 0, 0, 0}};
  }
  const auto* stroke_on = get("57");
  const bool* sb = stroke_on ? std::get_if<bool>(&stroke_on->v) : nullptr;
  if (sb && *sb)
    if (const auto* c = get("54")) s.stroke_color = text_color(*c);
  s.stroke_width = bounded(get("63"), 1, [](double v) { return v >= 0 && v < 10000; });
  // Other values are dropped, leaving the capitals as typed.
  if (auto caps = finite(get("12")); caps && (std::trunc(*caps) == 1 || std::trunc(*caps) == 2))
    s.caps = static_cast<std::uint8_t>(std::trunc(*caps));
  return s;
}

std::optional<Story> build_story(const TextDocument& doc, std::uint64_t index) {
  if (index >= doc.stories.size()) return std::nullopt;
  const TextDocValue& S = doc.stories[index];
  const auto* s0 = at(&S, "0");
  if (!is_dict(&S) || !is_dict(s0)) return std::nullopt;
  const auto* text = at(s0, "0") ? std::get_if<std::string>(&at(s0, "0")->v) : nullptr;
  if (!text || text->size() > kMaxStoryText) return std::nullopt;
  const auto* W = at(&S, "1");
  if (!is_dict(W)) return std::nullopt;
  Story story;
  story.text = *text;

  // One unreadable reference or frame rejects the whole story, so that positions in `frames` keep
  // matching the references. References beyond kMaxStoryFrames are ignored.
  if (const auto* refs = array_of(at(W, "0"))) {
    for (std::size_t i = 0; i < refs->size() && i < kMaxStoryFrames; ++i) {
      const auto& ref = (*refs)[i];
      auto n = is_dict(&ref) ? finite(at(&ref, "0")) : std::nullopt;
      if (!n) return std::nullopt;
      auto f = read_text_frame(doc, to_index(*n));
      if (!f) return std::nullopt;
      story.frames.push_back(std::move(*f));
    }
  }
  if (story.frames.empty()) return std::nullopt;

  // The cached layout is optional: without it the story has no line origins and its origin stays
  // at 0, 0. Only the first 'F' object found is used.
  if (const auto* cache = at(W, "2")) {
    std::vector<const TextDocValue*> fs;
    find_text_objects(*cache, 'F', fs);
    if (!fs.empty()) {
      const TextDocValue* F = fs.front();
      if (auto o = number_list(at(at(F, "0"), "0")); o && o->size() >= 2) story.origin = {(*o)[0], (*o)[1]};
      std::vector<const TextDocValue*> lines;
      find_text_objects(*F, 'L', lines);
      for (const auto* L : lines) {
        // A missing position, or an array holding something other than finite numbers, counts as
        // 0, 0. A list of fewer than two numbers, or a value of another kind, drops the line.
        const auto* pv = at(at(L, "0"), "0");
        std::pair<double, double> P{0, 0};
        if (pv) {
          auto p = number_list(pv);
          if (p) {
            if (p->size() < 2) continue;
            P = {(*p)[0], (*p)[1]};
          }
        }
        const TextDocValue* piece = nullptr;
        for (const auto& e : items(at(L, "6")))
          if (is_dict(&e) && is_class(e, 'S')) {
            piece = &e;
            break;
          }
        if (!piece) continue;
        // The first 'S' piece may be shifted along the line: a line at (10, 70) with a shift of 5
        // has its origin at (15, 70).
        double Q = 0;
        if (const auto* qv = at(at(piece, "0"), "0")) {
          auto q = number_list(qv);
          if (q) {
            if (q->empty()) continue;
            Q = (*q)[0];
          }
        }
        story.line_origins.emplace_back(P.first + Q, P.second);
      }
    }
  }

  const auto* paras = at(s0, "5");
  if (is_dict(paras))
    for (const auto& e : items(at(paras, "0"))) {
      auto len = is_dict(&e) ? finite(at(&e, "1")) : std::nullopt;
      // Run positions are sums of the lengths before them, so one missing length would misplace
      // all later runs; the story is refused instead.
      if (!len) return std::nullopt;
      story.para_runs.push_back(para_run(run_attributes(e, "5"), doc.default_para, to_index(*len)));
    }
  const auto* chars = at(s0, "6");
  if (is_dict(chars))
    for (const auto& e : items(at(chars, "0"))) {
      auto len = is_dict(&e) ? finite(at(&e, "1")) : std::nullopt;
      if (!len) return std::nullopt;
      CharRun r = read_char_style(doc, run_attributes(e, "6"));
      r.length = to_index(*len);
      story.char_runs.push_back(std::move(r));
    }
  // Gives a story without character runs one default run over the whole text, so `char_runs` is
  // never empty on return. The length counts characters, not UTF-8 bytes.
  if (story.char_runs.empty()) {
    CharRun r = read_char_style(doc, nullptr);
    r.length = chars_of(story.text).size();
    story.char_runs.push_back(std::move(r));
  }
  return story;
}

}  // namespace tindrel_eps::import::ai
