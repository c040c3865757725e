// The fast-web-view layout, a second serialiser over the same objects as the plain one.
#include "engine/pdf/export_linearize.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/numbers.hpp"
#include "engine/pdf/security.hpp"
#include "engine/pdf/object_lists.hpp"

namespace tindrel_pdf::exporting {

namespace {

// Puts one common lead before the detail of each failure of this layout, as in "can't linearise
// the PDF: no pages".
EngineError fail(std::string_view detail) { return EngineError::write("can't linearise the PDF: " + std::string(detail)); }

// Pads with trailing spaces to ten characters, 42 becoming "42" and eight spaces, so the text
// around the number keeps its length whatever the value. A number of more than ten digits comes
// out longer, which would move all that follows it.
std::string padded10(std::uint64_t v) {
  std::string s = tl::num::integer(v);
  if (s.size() < 10) s.append(10 - s.size(), ' ');
  return s;
}

// Pads with leading zeros, 1234 becoming "0000001234". With the " 00000 n\r\n" its callers add, a
// cross-reference entry is exactly 20 bytes, the size the format fixes.
std::string offset10(std::uint64_t v) {
  std::string s = tl::num::integer(v);
  if (s.size() < 10) s.insert(0, 10 - s.size(), '0');
  return s;
}

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// --- references in the writer's object text -----------------------------------------------------

// A reference "n 0 R" in a syntax part of a body: where its number stands and the key whose value
// it is part of at the top level of the object's dictionary ("" inside arrays of the top level and
// deeper, where it is the nearest enclosing top-level key).

enum class Tok : std::uint8_t { Open, Close, Name, Number, Keyword, String };

// `part` is the index in the body's parts, `at` and `length` are bytes within that part. `text` is
// a view into the part's own string, so tokens hold only while that string lives unchanged.
struct Token {
  Tok kind;
  std::size_t part, at, length;
  std::string_view text;
};

bool delimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}
bool space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// Appends the tokens of one text part to `out`. Strings are taken whole and comments dropped, so a
// "1 0 R" inside either isn't mistaken for a reference.
void tokenize(std::string_view s, std::size_t part, std::vector<Token>& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (space(c)) {
      ++i;
    } else if (c == '<' && i + 1 < s.size() && s[i + 1] == '<') {
      out.push_back({Tok::Open, part, i, 2, s.substr(i, 2)}), i += 2;
    } else if (c == '>' && i + 1 < s.size() && s[i + 1] == '>') {
      out.push_back({Tok::Close, part, i, 2, s.substr(i, 2)}), i += 2;
    } else if (c == '[' || c == '{') {
      out.push_back({Tok::Open, part, i, 1, s.substr(i, 1)}), ++i;
    } else if (c == ']' || c == '}') {
      out.push_back({Tok::Close, part, i, 1, s.substr(i, 1)}), ++i;
    } else if (c == '<') {
      // A hex string with no closing ">" runs to the end of the part.
      const auto e = s.find('>', i);
      const std::size_t end = e == std::string_view::npos ? s.size() : e + 1;
      out.push_back({Tok::String, part, i, end - i, s.substr(i, end - i)}), i = end;
    } else if (c == '(') {
      // Balanced parentheses belong to the string, and a backslash takes the next character with
      // it: "(a\)b)" is one token, not ended by the escaped parenthesis.
      std::size_t j = i + 1;
      int depth = 1;
      while (j < s.size() && depth > 0) {
        if (s[j] == '\\') ++j;
        else if (s[j] == '(') ++depth;
        else if (s[j] == ')') --depth;
        ++j;
      }
      out.push_back({Tok::String, part, i, j - i, s.substr(i, j - i)}), i = j;
    } else if (c == '%') {
      while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
    } else {
      std::size_t j = i + 1;
      while (j < s.size() && !space(s[j]) && !delimiter(s[j])) ++j;
      const auto t = s.substr(i, j - i);
      // A loose test that lets through "1.2.3" too; reference_sites asks for digits alone before
      // it reads an object number.
      const bool num = std::all_of(t.begin(), t.end(), [](char d) { return (d >= '0' && d <= '9') || d == '.' || d == '-' || d == '+'; });
      out.push_back({c == '/' ? Tok::Name : num ? Tok::Number : Tok::Keyword, part, i, j - i, t});
      i = j;
    }
  }
}

}  // namespace

// Tokenises the text parts and walks them with a stack of open containers, which tells keys from
// values. Sites marked as skipped are returned as well: the closures pass over them, but their
// numbers must still be rewritten when the objects are renumbered.
std::vector<RefSite> reference_sites(const PdfObject& o) {
  std::vector<Token> toks;
  for (std::size_t p = 0; p < o.body.parts.size(); ++p) {
    // A part that isn't text stands as one empty String token. It then counts as a value in its
    // dictionary, and no reference can be matched across it.
    if (const auto* s = std::get_if<std::string>(&o.body.parts[p])) tokenize(*s, p, toks);
    else toks.push_back({Tok::String, p, 0, 0, {}});
  }
  std::vector<RefSite> out;
  std::string top_key;
  // Each open container: a dictionary, and whether its next token is a key.
  struct Level {
    bool dict, key_next;
  };
  std::vector<Level> open;
  // The value of a /Parent or /Thumb entry, at any depth, is left out of the closures with all it
  // holds: `skip_next` for the value to come, `skip_below` while inside one that is a container.
  bool skip_next = false;
  constexpr std::size_t kNotSkipping = SIZE_MAX;
  std::size_t skip_below = kNotSkipping;
  // Run once for each value: the enclosing dictionary waits for a key again and a pending skip is
  // used up. An array has no keys, so there only the skip changes.
  auto value_taken = [&] {
    if (!open.empty() && open.back().dict) open.back().key_next = true;
    skip_next = false;
  };
  for (std::size_t i = 0; i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (t.kind == Tok::Open) {
      // Read before value_taken clears it. The depth kept is the one before the push: for "/Thumb
      // <<" in the object's own dictionary it is 1, and the skip ends when the matching close
      // brings the stack back to 1. A skip already under way keeps its outer depth.
      const bool skip = skip_next;
      value_taken();
      if (skip && skip_below == kNotSkipping) skip_below = open.size();
      const bool dict = t.text == "<<";
      open.push_back({dict, dict});
      continue;
    }
    if (t.kind == Tok::Close) {
      if (!open.empty()) open.pop_back();
      if (skip_below != kNotSkipping && open.size() <= skip_below) skip_below = kNotSkipping;
      continue;
    }
    // A name is a key only where the dictionary waits for one; in "/Type /Page" the second name is
    // a value and falls through. `top_key` changes at depth 1 only, so references nested deeper
    // keep the top-level key they stand under.
    if (t.kind == Tok::Name && !open.empty() && open.back().dict && open.back().key_next) {
      if (open.size() == 1) top_key = std::string(t.text.substr(1));
      open.back().key_next = false;
      skip_next = t.text == "/Parent" || t.text == "/Thumb";
      continue;
    }
    // Must come before value_taken, which resets `skip_next`.
    const bool skipped = skip_next || skip_below != kNotSkipping;
    value_taken();
    if (t.kind == Tok::Number && i + 2 < toks.size() && toks[i + 1].kind == Tok::Number && toks[i + 1].text == "0" &&
        toks[i + 2].kind == Tok::Keyword && toks[i + 2].text == "R" &&
        std::all_of(t.text.begin(), t.text.end(), [](char d) { return d >= '0' && d <= '9'; })) {
      // Number 0 and numbers beyond 32 bits give no site, though their three tokens are still
      // passed over as one value.
      const auto n = tl::num::parse_u64(t.text);
      if (n && *n > 0 && *n <= 0xFFFFFFFFull)
        out.push_back({t.part, t.at, t.length, std::uint32_t(*n), open.empty() ? std::string() : top_key, skipped});
      i += 2;
    }
  }
  return out;
}

namespace {

// --- the hint tables ----------------------------------------------------------------------------

struct BitWriter {
  Bytes out;
  int used = 0;  // bits of the last byte in use
  // Writes the low `bits` bits of `v`, highest first: put(5, 3) on an empty writer leaves the byte
  // 0xA0 and `used` at 3. With 0 bits nothing is written, which is how a column of equal values
  // takes no room.
  void put(std::uint64_t v, int bits) {
    for (int b = bits - 1; b >= 0; --b) {
      if (used == 0) out.push_back(0);
      if ((v >> b) & 1) out.back() |= std::uint8_t(0x80 >> used);
      used = (used + 1) % 8;
    }
  }
  // The unused bits of the last byte are already 0, so it is enough to make the next put open a
  // new byte.
  void pad() { used = 0; }
};

// The width needed to hold `x`: 0 for 0, 3 for 5, 4 for 8.
int bits_for(std::uint64_t x) {
  int n = 0;
  while (x) ++n, x >>= 1;
  return n;
}

}  // namespace

}  // namespace tindrel_pdf::exporting

namespace tindrel_pdf {

// While the padded values fit ten digits, the length depends only on the digits of the object
// numbers and the page count. serialise_linearized relies on this: it measures the text with empty
// values first and writes it with the real ones later.
std::string linearization_dict(std::uint32_t number, std::uint32_t first_page_object, std::size_t page_count,
                               const LinearizationValues& v) {
  using exporting::padded10;
  return tl::num::integer(std::uint64_t(number)) + " 0 obj\n<</Linearized 1/L " + padded10(v.length) + "/H[" +
         padded10(v.hint_offset) + " " + padded10(v.hint_length) + "]/O " +
         tl::num::integer(std::uint64_t(first_page_object)) + "/E " + padded10(v.first_page_end) + "/N " +
         tl::num::integer(std::uint64_t(page_count)) + "/T " + padded10(v.main_xref) + ">>\nendobj\n";
}

}  // namespace tindrel_pdf

namespace tindrel_pdf::linearize {

using exporting::bits_for;
using exporting::BitWriter;
using exporting::fail;

// Sizes go into 32-bit fields of the hint tables, hence the limit. An object that was not placed
// counts as 0 bytes.
std::expected<std::uint64_t, EngineError> object_size_or_error(const ObjectPlacement& placement, std::uint32_t n) {
  const auto it = placement.find(n);
  const std::uint64_t size = it == placement.end() ? 0 : it->second.second;
  if (size >= (1ull << 32)) return std::unexpected(fail("the file is too large"));
  return size;
}

// The limit applies to the sum, as a page's length is one 32-bit field too.
std::expected<std::uint64_t, EngineError> group_size_or_error(const ObjectPlacement& placement,
                                                              const std::vector<std::uint32_t>& group) {
  std::uint64_t total = 0;
  for (const auto n : group)
    if (const auto it = placement.find(n); it != placement.end()) total += it->second.second;
  if (total >= (1ull << 32)) return std::unexpected(fail("the file is too large"));
  return total;
}

// Builds the page offset table, then the shared object table. `placement` holds positions as if
// the hint stream were not in the file. The identifiers in `shared_refs` count through the objects
// of `first` and then those of `shared`. A size or written offset that needs more than 32 bits is
// an error.
std::expected<HintStream, EngineError> build_hint_stream(const std::vector<std::uint32_t>& first,
                                                         const std::vector<std::vector<std::uint32_t>>& others,
                                                         const std::vector<std::uint32_t>& shared,
                                                         const std::vector<std::vector<std::uint32_t>>& shared_refs,
                                                         const ObjectPlacement& placement) {
  const EngineError too_large = fail("the file is too large");
  auto offset_of = [&](std::uint32_t n) -> std::optional<std::uint64_t> {
    const auto it = placement.find(n);
    if (it == placement.end()) return std::nullopt;
    return it->second.first;
  };
  // Parallel lists with one entry a page, the first page at index 0.
  std::vector<std::uint64_t> objects, lengths, refs;
  auto add_page = [&](const std::vector<std::uint32_t>& list, std::size_t nrefs) -> std::optional<EngineError> {
    const auto len = group_size_or_error(placement, list);
    if (!len) return len.error();
    objects.push_back(list.size());
    lengths.push_back(*len);
    refs.push_back(nrefs);
    return std::nullopt;
  };
  // The first page is given no shared references. This entry also keeps the three lists from being
  // empty, which the dereferenced minimum and maximum below depend on.
  if (auto e = add_page(first, 0)) return std::unexpected(std::move(*e));
  for (std::size_t i = 0; i < others.size(); ++i)
    if (auto e = add_page(others[i], i < shared_refs.size() ? shared_refs[i].size() : 0)) return std::unexpected(std::move(*e));
  // One entry an object, the first page's before the shared ones. This order defines the
  // identifiers, so `table_index` in serialise_linearized has to count the same way.
  std::vector<std::uint64_t> entry_lengths;
  for (const auto& list : {std::cref(first), std::cref(shared)})
    for (auto n : list.get()) {
      const auto len = object_size_or_error(placement, n);
      if (!len) return std::unexpected(len.error());
      entry_lengths.push_back(*len);
    }
  const std::uint64_t S = entry_lengths.size();
  // Identifiers run from 0 to S - 1: five entries need bits_for(4) = 3 bits. A single entry needs
  // none, and the identifiers are then left out.
  const int id_bits = S >= 2 ? bits_for(S - 1) : 0;

  const auto [min_obj, max_obj] = std::minmax_element(objects.begin(), objects.end());
  const auto [min_len, max_len] = std::minmax_element(lengths.begin(), lengths.end());
  const std::uint64_t first_offset = first.empty() ? 0 : offset_of(first.front()).value_or(0);
  if (first_offset >= (1ull << 32)) return std::unexpected(too_large);
  // Values are stored as their distance from the least one: page lengths 900, 1000 and 1300 become
  // 0, 100 and 400, in 9 bits each.
  const int obj_bits = bits_for(*max_obj - *min_obj), len_bits = bits_for(*max_len - *min_len);
  const int ref_bits = bits_for(*std::max_element(refs.begin(), refs.end()));
  BitWriter b;
  b.put(*min_obj, 32);
  b.put(first_offset, 32);
  b.put(std::uint64_t(obj_bits), 16);
  b.put(*min_len, 32);
  b.put(std::uint64_t(len_bits), 16);
  // The page's content is described as the whole page: offset 0 with no bits a page, then the same
  // least length and width as the page lengths. That is why the length column is written again at
  // the end of this table.
  b.put(0, 32);
  b.put(0, 16);
  b.put(*min_len, 32);
  b.put(std::uint64_t(len_bits), 16);
  b.put(std::uint64_t(ref_bits), 16);
  b.put(std::uint64_t(id_bits), 16);
  // Numerators of 0 bits over a denominator of 1, so no column follows for them.
  b.put(0, 16);
  b.put(1, 16);
  // The table goes column by column, each over all pages and each ending on a whole byte. Every
  // width used here must be the one announced in the header above, or a reader loses its place.
  for (auto v : objects) b.put(v - *min_obj, obj_bits);
  b.pad();
  for (auto v : lengths) b.put(v - *min_len, len_bits);
  b.pad();
  for (auto v : refs) b.put(v, ref_bits);
  b.pad();
  if (id_bits > 0)
    for (const auto& page : shared_refs)
      for (auto id : page) b.put(id, id_bits);
  b.pad();
  for (auto v : lengths) b.put(v - *min_len, len_bits);
  b.pad();
  HintStream h;
  // Taken after the padding, so the second table starts on a byte; serialise_linearized writes
  // this offset as /S.
  h.shared_table = b.out.size();

  // Without shared objects the object number and offset are both 0; the entries of the first page
  // are still listed.
  const std::uint64_t shared_first = shared.empty() ? 0 : shared.front();
  const auto shared_offset = shared.empty() ? std::optional<std::uint64_t>(0) : offset_of(shared.front());
  if (shared_offset && *shared_offset >= (1ull << 32)) return std::unexpected(too_large);
  b.put(shared_offset ? shared_first : 0, 32);
  b.put(shared_offset.value_or(0), 32);
  b.put(first.size(), 32);
  b.put(S, 32);
  // 0 bits for the number of objects in a group, as each entry stands for one object.
  b.put(0, 16);
  std::uint64_t least = 0, greatest = 0;
  if (!entry_lengths.empty()) {
    least = *std::min_element(entry_lengths.begin(), entry_lengths.end());
    greatest = *std::max_element(entry_lengths.begin(), entry_lengths.end());
  }
  const int entry_bits = bits_for(greatest - least);
  b.put(least, 32);
  b.put(std::uint64_t(entry_bits), 16);
  for (auto l : entry_lengths) b.put(l - least, entry_bits);
  b.pad();
  // One flag bit an entry, 0 because no signature follows.
  for (std::uint64_t i = 0; i < S; ++i) b.put(0, 1);
  b.pad();
  h.data = std::move(b.out);
  return h;
}

}  // namespace tindrel_pdf::linearize

namespace tindrel_pdf::exporting {

// Breadth first from `start`, whose objects come first in the result and are taken even if
// excluded. Each object appears once, and references to missing numbers are ignored. `sites` is
// indexed by the object number, `objects` by the number less one.
std::vector<std::uint32_t> reachable_objects(const std::vector<std::optional<PdfObject>>& objects,
                                             const std::vector<std::vector<RefSite>>& sites,
                                             const std::vector<std::uint32_t>& start, std::uint32_t root,
                                             const ReachExclusions& exclusions) {
  auto exists = [&](std::uint32_t n) { return n >= 1 && n <= objects.size() && objects[n - 1].has_value(); };
  auto excluded = [&](std::uint32_t n) {
    if (n == root) return false;
    return n == exclusions.object || (exclusions.first && exclusions.first->count(n)) ||
           (exclusions.second && exclusions.second->count(n));
  };
  std::vector<std::uint32_t> out;
  std::unordered_set<std::uint32_t> seen;
  for (const auto n : start)
    if (exists(n) && seen.insert(n).second) out.push_back(n);
  // `out` is the result and the queue at once. It grows inside the loop, so it is walked by index;
  // iterators would be invalidated.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] >= sites.size()) continue;
    for (const auto& r : sites[out[i]])
      if (!r.skipped && exists(r.number) && !excluded(r.number) && seen.insert(r.number).second) out.push_back(r.number);
  }
  return out;
}

// Sorts the objects into sections, gives them new numbers, makes each object's bytes, and only
// then works out positions. Two circles have to be broken. The dictionary and first
// cross-reference table hold offsets that depend on their own length, so both are kept at a fixed
// length and measured beforehand. The hint stream describes positions that it would itself move,
// so it is built from a placement without it, and the objects behind it are shifted afterwards.
// `file` is left unchanged.
std::expected<Bytes, EngineError> serialise_linearized(const PdfFileWriter& file, std::string_view version,
                                                       const LinearizedPages& in,
                                                       const std::array<std::uint8_t, 16>& id,
                                                       const std::optional<FileSecurity>& security) {
  const auto& objs = file.objects();
  const std::uint32_t count = std::uint32_t(objs.size());
  const std::uint32_t root = in.root;
  if (root == 0 || root > count || !objs[root - 1]) return std::unexpected(fail("no catalog"));
  if (in.pages.empty()) return std::unexpected(fail("no pages"));

  // References of every object, /Parent and /Thumb values left out of the closures.
  std::vector<std::vector<RefSite>> sites(count + 1);
  for (std::uint32_t n = 1; n <= count; ++n)
    if (objs[n - 1]) sites[n] = reference_sites(*objs[n - 1]);
  auto exists = [&](std::uint32_t n) { return n >= 1 && n <= count && objs[n - 1].has_value(); };
  const std::unordered_set<std::uint32_t> page_set(in.pages.begin(), in.pages.end());
  const std::unordered_set<std::uint32_t> tree_set(in.page_tree.begin(), in.page_tree.end());
  auto excluded = [&](std::uint32_t n) { return n == root || page_set.count(n) || tree_set.count(n); };

  // The catalog and the document-level objects it names, breadth first. Optional-content groups
  // are not among them (the standard's list has no OCProperties, and readers check it): pages that
  // use them carry them like any other resource.
  std::vector<std::uint32_t> catalog_section{root};
  {
    // Other references of the catalog are not followed here; their objects end up with a page or
    // in `other`.
    static constexpr std::string_view keys[] = {"ViewerPreferences", "Threads", "OpenAction", "AcroForm"};
    std::deque<std::uint32_t> queue;
    std::unordered_set<std::uint32_t> seen;
    for (const auto key : keys)
      for (const auto& r : sites[root])
        if (r.top_key == key && !r.skipped && exists(r.number) && !excluded(r.number) && seen.insert(r.number).second)
          queue.push_back(r.number);
    while (!queue.empty()) {
      const auto n = queue.front();
      queue.pop_front();
      catalog_section.push_back(n);
      for (const auto& r : sites[n])
        if (!r.skipped && exists(r.number) && !excluded(r.number) && seen.insert(r.number).second) queue.push_back(r.number);
    }
  }
  const std::unordered_set<std::uint32_t> in_catalog(catalog_section.begin(), catalog_section.end());

  // Keeps the catalog, the other pages and the page tree out of each closure. Without this a link
  // to another page would draw in that page and all its resources.
  const ReachExclusions page_exclusions{root, &page_set, &tree_set};
  std::vector<std::vector<std::uint32_t>> closures;
  for (const auto p : in.pages) {
    if (!exists(p)) return std::unexpected(fail("a page object is used by something else"));
    closures.push_back(reachable_objects(objs, sites, {p}, p, page_exclusions));
  }
  const std::vector<std::uint32_t> first_section = numbers_outside_set(closures[0], in_catalog);
  const std::unordered_set<std::uint32_t> in_first(first_section.begin(), first_section.end());
  // A closure holds an object once, so this counts the later pages that use it. One used by the
  // second and fourth pages counts 2 and becomes shared; one that the first page uses too stays in
  // the first section and isn't counted.
  std::unordered_map<std::uint32_t, int> uses;
  for (std::size_t p = 1; p < closures.size(); ++p)
    for (const auto n : closures[p])
      if (!in_catalog.count(n) && !in_first.count(n)) ++uses[n];
  std::vector<std::vector<std::uint32_t>> later(closures.size() - 1);
  std::vector<std::uint32_t> shared;
  std::unordered_set<std::uint32_t> placed(in_catalog.begin(), in_catalog.end());
  placed.insert(first_section.begin(), first_section.end());
  for (std::size_t p = 1; p < closures.size(); ++p)
    for (const auto n : closures[p])
      if (!placed.count(n) && uses[n] == 1) later[p - 1].push_back(n);
  for (const auto& l : later) placed.insert(l.begin(), l.end());
  for (std::size_t p = 1; p < closures.size(); ++p)
    for (const auto n : closures[p])
      if (!placed.count(n) && uses[n] >= 2) shared.push_back(n), placed.insert(n);
  // Whatever no section took, page tree nodes and numbers without an object included, so that each
  // old number receives a new one.
  std::vector<std::uint32_t> other;
  for (std::uint32_t n = 1; n <= count; ++n)
    if (!placed.count(n)) other.push_back(n);
  // The page object must lead its section. A page listed twice is caught here or just below: the
  // second time it is already placed or counts two uses, so it is missing from its own section.
  if (first_section.empty() || first_section.front() != in.pages[0])
    return std::unexpected(fail("a page object is used by something else"));
  for (std::size_t p = 0; p < later.size(); ++p)
    if (later[p].empty() || later[p].front() != in.pages[p + 1])
      return std::unexpected(fail("a page object is used by something else"));

  // New numbers: the later pages, shared and other objects first; then the dictionary, the
  // catalog section, the hint stream and the first page; the encryption dictionary comes last, as
  // the encryption of the plain layout appends it (it stands after the catalog section all the same).
  std::vector<std::uint32_t> renumber(count + 1, 0);
  std::uint32_t next = 1;
  for (const auto& l : later)
    for (const auto n : l) renumber[n] = next++;
  for (const auto n : shared) renumber[n] = next++;
  for (const auto n : other) renumber[n] = next++;
  const std::uint32_t lin_number = next++;
  for (const auto n : catalog_section) renumber[n] = next++;
  const std::uint32_t hint_number = next++;
  for (const auto n : first_section) renumber[n] = next++;
  const std::uint32_t encrypt_number = security ? next++ : 0;
  const std::uint32_t size = next;
  // Object 0, the linearization dictionary and the hint stream make the 3: ten objects give
  // numbers 1 to 12 and a size of 13. Any other result means that an object was dropped or
  // numbered twice.
  if (size != count + 3 + (security ? 1 : 0)) return std::unexpected(fail("objects were left out"));

  // Each object's final bytes under its new number.
  std::optional<PdfRandom> random;
  if (security) random = PdfRandom::seeded(id, security->setup.file_key, {});
  std::vector<Bytes> slices(size);
  for (std::uint32_t n = 1; n <= count; ++n) {
    // A copy, since the recorded positions refer to the original text and `file` must stay as it
    // is.
    std::optional<PdfObject> o = objs[n - 1];
    if (o) {
      // Splice the new numbers in, from the back of each part so the positions stay valid.
      auto refs = sites[n];
      // In "[7 0 R 8 0 R]", writing 12 over the 8 first leaves the 7 where its site says it is;
      // the other way round the 8 would have moved.
      std::sort(refs.begin(), refs.end(), [](const RefSite& a, const RefSite& b) {
        return a.part != b.part ? a.part > b.part : a.at > b.at;
      });
      for (const auto& r : refs) {
        // A reference beyond the last object has no new number and ends the export with an error.
        const std::uint32_t to = r.number <= count ? renumber[r.number] : 0;
        if (to == 0) return std::unexpected(fail("bad reference"));
        std::get<std::string>(o->body.parts[r.part]).replace(r.at, r.length, tl::num::integer(std::uint64_t(to)));
      }
    }
    // Comes after the splice and is given the new number, under which the object stands in the
    // file.
    auto bytes = object_bytes(renumber[n], o, security, random);
    if (!bytes) return std::unexpected(bytes.error());
    slices[renumber[n]] = std::move(*bytes);
  }
  if (security) {
    // Put together here rather than by object_bytes, because the strings of an encryption
    // dictionary must stay unencrypted for a reader to open the file.
    slices[encrypt_number].clear();
    append(slices[encrypt_number], tl::num::integer(std::uint64_t(encrypt_number)) + " 0 obj\n" +
                                       security->setup.dictionary + "\nendobj\n");
  }

  Bytes header;
  append(header, "%PDF-");
  append(header, version);
  // Four bytes above 127 in a comment mark the file as binary for programs that move it.
  append(header, "\n%\xE2\xE3\xCF\xD3\n");
  const std::string idhex = hex_string(id);
  // Left open on purpose: first_xref adds /Prev and the closing brackets.
  std::string trailer_entries = "<</Size " + tl::num::integer(std::uint64_t(size)) + "/Root " +
                                tl::num::integer(std::uint64_t(renumber[root])) + " 0 R";
  if (in.info && in.info <= count) trailer_entries += "/Info " + tl::num::integer(std::uint64_t(renumber[in.info])) + " 0 R";
  if (security) trailer_entries += "/Encrypt " + tl::num::integer(std::uint64_t(encrypt_number)) + " 0 R";
  trailer_entries += "/ID[" + idhex + idhex + "]";
  std::vector<std::uint64_t> offsets(size, 0);
  // Covers the dictionary's number up to the last one. It reads `offsets` when called, so the call
  // below with zeros only measures the length, and the one after the offsets are filled gives the
  // real text.
  auto first_xref = [&](std::uint64_t prev) {
    std::string t = "xref\n" + tl::num::integer(std::uint64_t(lin_number)) + " " +
                    tl::num::integer(std::uint64_t(size - lin_number)) + "\n";
    for (std::uint32_t n = lin_number; n < size; ++n) t += offset10(offsets[n]) + " 00000 n\r\n";
    return t + "trailer\n" + trailer_entries + "/Prev " + padded10(prev) + ">>\nstartxref\n0\n%%EOF\n";
  };
  const std::uint32_t first_page_new = renumber[in.pages[0]];
  const std::size_t lin_length = linearization_dict(lin_number, first_page_new, in.pages.size(), {}).size();
  const std::size_t first_xref_length = first_xref(0).size();

  // Placement without the hint stream.
  ObjectPlacement placement;
  // Everything from here to `xref_at` is placed in the order in which the slices are written out
  // at the end; the two must be changed together.
  std::uint64_t pos = header.size() + lin_length + first_xref_length;
  auto place = [&](std::uint32_t n) {
    placement[n] = {pos, slices[n].size()};
    pos += slices[n].size();
  };
  std::vector<std::uint32_t> front;  // the catalog section and the encryption dictionary, new numbers
  for (const auto n : catalog_section) front.push_back(renumber[n]);
  if (security) front.push_back(encrypt_number);
  for (const auto n : front) place(n);
  // Where the hint stream will be inserted, before the first page's objects.
  const std::uint64_t hint_at = pos;
  std::vector<std::uint32_t> first_new;
  for (const auto n : first_section) first_new.push_back(renumber[n]), place(renumber[n]);
  const std::uint64_t first_end = pos;
  // Ascending new numbers are also section order: the later pages one after another, then the
  // shared and the other objects. Each page's objects thus lie together in the file.
  for (std::uint32_t n = 1; n < lin_number; ++n) place(n);
  const std::uint64_t xref_at = pos;

  std::vector<std::vector<std::uint32_t>> later_new;
  std::vector<std::vector<std::uint32_t>> page_refs;
  std::unordered_map<std::uint32_t, std::uint32_t> table_index;
  std::uint32_t idx = 0;
  // Identifiers as build_hint_stream lists its entries: with four objects in the first section,
  // the first shared object is number 4.
  for (const auto n : first_section) table_index[n] = idx++;
  for (const auto n : shared) table_index[n] = idx++;
  std::vector<std::uint32_t> shared_new;
  for (const auto n : shared) shared_new.push_back(renumber[n]);
  for (std::size_t p = 0; p < later.size(); ++p) {
    std::vector<std::uint32_t> l;
    for (const auto n : later[p]) l.push_back(renumber[n]);
    later_new.push_back(std::move(l));
    std::vector<std::uint32_t> r;
    // Objects used by this page alone are no shared references. Those of the catalog section pass
    // the first test but have no index, so they drop out at the lookup.
    for (const auto n : closures[p + 1])
      if (uses[n] != 1 || in_first.count(n))
        if (const auto it = table_index.find(n); it != table_index.end()) r.push_back(it->second);
    page_refs.push_back(std::move(r));
  }
  auto hints = linearize::build_hint_stream(first_new, later_new, shared_new, page_refs, placement);
  if (!hints) return std::unexpected(hints.error());
  Bytes hint_data = std::move(hints->data);
  if (security) {
    // Encryption may change the length, so /Length and `hint_length` are taken from the result,
    // while /S still counts in the plain data.
    auto e = encrypt_object_data(security->setup, hint_number, 0, hint_data, *random);
    if (!e) return std::unexpected(e.error());
    hint_data = std::move(*e);
  }
  // No filter; /Length first, then the shared table's offset.
  Bytes& hint = slices[hint_number];
  hint.clear();
  append(hint, tl::num::integer(std::uint64_t(hint_number)) + " 0 obj\n<</Length " +
                   tl::num::integer(std::uint64_t(hint_data.size())) + "/S " + tl::num::integer(hints->shared_table) +
                   ">>\nstream\n");
  hint.insert(hint.end(), hint_data.begin(), hint_data.end());
  append(hint, "\nendstream\nendobj\n");
  const std::uint64_t hint_length = slices[hint_number].size();

  // Makes room for the hint stream: with `hint_at` 2000 and a length of 300, an object at 1500
  // stays and one at 2000 moves to 2300.
  for (const auto& [n, at] : placement) offsets[n] = at.first >= hint_at ? at.first + hint_length : at.first;
  offsets[hint_number] = hint_at;
  offsets[lin_number] = header.size();
  const std::uint64_t E = first_end + hint_length, X = xref_at + hint_length;
  std::string main_xref = "xref\n0 " + tl::num::integer(std::uint64_t(lin_number)) + "\n";
  // The offset of the line end just before the first entry, not of the "xref" keyword: "xref\n0
  // 20\n" is 10 bytes, which gives X + 9.
  const std::uint64_t T = X + main_xref.size() - 1;
  main_xref += "0000000000 65535 f\r\n";
  for (std::uint32_t n = 1; n < lin_number; ++n) main_xref += offset10(offsets[n]) + " 00000 n\r\n";
  // The file's last startxref points to the first-page table behind the dictionary; that table's
  // /Prev leads back to this one.
  const std::string main_trailer = "trailer\n<</Size " + tl::num::integer(std::uint64_t(lin_number)) +
                                   ">>\nstartxref\n" + tl::num::integer(std::uint64_t(header.size() + lin_length)) +
                                   "\n%%EOF\n";
  // The total length bounds the other padded values, so this one test keeps them all within ten
  // digits.
  const std::uint64_t L = X + main_xref.size() + main_trailer.size();
  if (L > 9999999999ull) return std::unexpected(fail("the file is too large"));
  const std::string lin = linearization_dict(lin_number, first_page_new, in.pages.size(), {L, hint_at, hint_length, E, T});
  // `offsets` is complete by now. A length other than the measured one would put every offset
  // already computed out of place, hence the check that follows.
  const std::string fx = first_xref(X);
  if (lin.size() != lin_length || fx.size() != first_xref_length) return std::unexpected(fail("the layout moved"));

  Bytes out;
  out.reserve(L);
  out.insert(out.end(), header.begin(), header.end());
  append(out, lin);
  append(out, fx);
  for (const auto n : front) out.insert(out.end(), slices[n].begin(), slices[n].end());
  out.insert(out.end(), slices[hint_number].begin(), slices[hint_number].end());
  for (const auto n : first_new) out.insert(out.end(), slices[n].begin(), slices[n].end());
  for (std::uint32_t n = 1; n < lin_number; ++n) out.insert(out.end(), slices[n].begin(), slices[n].end());
  // Confirms that the bytes written match the placement before the main table is added at the
  // offset already stated in /Prev.
  if (out.size() != X) return std::unexpected(fail("the layout moved"));
  append(out, main_xref);
  append(out, main_trailer);
  return out;
}

}  // namespace tindrel_pdf::exporting
