/*
 * Parses XML text in one forward pass into a flat vector of nodes that refer to each other by
 * index. parse handles the prologue and top level, element runs a loop with its own stack of open
 * elements, and the smaller readers start at p_ and leave it just past what they consumed.
 * Namespace scopes are pushed by start_tag and popped by element. Errors are thrown as Failure and
 * turned by run into a message with line and column.
 */
#include "tracer/scrivet-svgmin/xml.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "common/numbers.hpp"
#include "common/utf8.hpp"

namespace scrivet_svgmin::xml {

const Attribute* Document::attribute(const Node& n, std::string_view local) {
  // Prefixes are not compared, so "href" also finds "xlink:href", and the first in source order
  // wins. The pointer points into n and lives no longer than its attribute list.
  for (const Attribute& a : n.attributes)
    if (a.local == local) return &a;
  return nullptr;
}

bool Document::has_ancestor(std::size_t i, std::string_view local) const {
  // The search starts at the parent, so the node itself does not count, and stops at index 0,
  // because the root is its own parent and would loop forever.
  std::size_t p = nodes_.at(i).parent;
  while (p != 0) {
    const Node& n = nodes_[p];
    if (n.kind == NodeKind::Element && n.local == local) return true;
    p = n.parent;
  }
  return false;
}

namespace {

struct Failure {
  std::string what;
  std::size_t at;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool is_name_char(unsigned char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::expected<Document, std::string> run() {
    try {
      parse();
    } catch (const Failure& f) {
      return std::unexpected(f.what + " at " + position(f.at));
    }
    // The document is moved out, so a Reader is good for one run.
    return std::move(doc_);
  }

 private:
  std::string_view s_;
  std::size_t p_ = 0;
  Document doc_;
  // Prefix bindings in scope, innermost last; "" is the default namespace.
  std::vector<std::vector<std::pair<std::string, std::string>>> scopes_;

  [[noreturn]] void fail(std::string what, std::size_t at) { throw Failure{std::move(what), at}; }
  [[noreturn]] void fail(std::string what) { fail(std::move(what), p_); }

  std::string position(std::size_t at) const {
    std::size_t line = 1, col = 1;
    // Continuation bytes add no column, so columns count characters, not bytes. For "ab", a line
    // feed and "cd", offset 4 gives 2:2.
    for (std::size_t i = 0; i < at && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        col = 1;
      } else if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) {
        ++col;
      }
    }
    return tl::num::integer(static_cast<std::uint64_t>(line)) + ":" +
           tl::num::integer(static_cast<std::uint64_t>(col));
  }

  bool at(std::string_view lit) const { return s_.substr(p_).starts_with(lit); }
  bool eof() const { return p_ >= s_.size(); }
  void skip_space() {
    while (!eof() && is_space(s_[p_])) ++p_;
  }

  // push_back may move the existing nodes, so callers hold indices rather than references across a
  // call.
  std::size_t add(Node n) {
    doc_.nodes_.push_back(std::move(n));
    return doc_.nodes_.size() - 1;
  }
  void attach(std::size_t parent, std::size_t child) {
    doc_.nodes_[child].parent = parent;
    doc_.nodes_[parent].children.push_back(child);
  }

  std::string_view name() {
    const std::size_t b = p_;
    if (eof() || !is_name_start(static_cast<unsigned char>(s_[p_]))) fail("expected a name");
    while (!eof() && is_name_char(static_cast<unsigned char>(s_[p_]))) ++p_;
    return s_.substr(b, p_ - b);
  }

  // At '&': appends the resolved reference.
  void reference(std::string& out) {
    // p_ moves past the semicolon before the body is checked, so errors have to be reported at b.
    const std::size_t b = p_;
    const std::size_t semi = s_.find(';', p_);
    if (semi == std::string_view::npos || semi - p_ > 12) fail("malformed reference", b);
    const std::string_view body = s_.substr(p_ + 1, semi - p_ - 1);
    p_ = semi + 1;
    if (body == "lt") out += '<';
    else if (body == "gt") out += '>';
    else if (body == "amp") out += '&';
    else if (body == "apos") out += '\'';
    else if (body == "quot") out += '"';
    else if (body.starts_with('#')) {
      std::uint32_t cp = 0;
      const bool hex = body.size() > 1 && body[1] == 'x';
      const std::string_view digits = body.substr(hex ? 2 : 1);
      if (digits.empty()) fail("malformed character reference", b);
      for (char c : digits) {
        std::uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
        else fail("malformed character reference", b);
        // The range check after each digit keeps cp at most 0x10FFFF before the next step, so cp *
        // 16 + 15 cannot overflow 32 bits. For "#x41" cp goes to 4, then to 4 * 16 + 1 = 65, the
        // letter A.
        cp = cp * (hex ? 16 : 10) + d;
        if (cp > 0x10FFFF) fail("character reference out of range", b);
      }
      // XML forbids other control characters below 0x20, surrogates, U+FFFE and U+FFFF even when
      // they are written as references.
      const bool valid = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                         (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
      if (!valid) fail("character reference to an invalid character", b);
      tl::utf8::append(out, cp);
    } else {
      fail("unknown entity '" + std::string(body) + "'", b);
    }
  }

  void parse() {
    // The root has to take index 0, because has_ancestor stops there and element uses 0 for no
    // text node.
    add(Node{});  // root
    if (at("\xEF\xBB\xBF")) p_ += 3;
    // The white space tells the declaration from a target such as "xml-stylesheet". The
    // declaration is accepted only here, at the start, and gets no node.
    if (at("<?xml") && p_ + 5 < s_.size() && is_space(s_[p_ + 5])) {
      const std::size_t e = s_.find("?>", p_);
      if (e == std::string_view::npos) fail("unterminated XML declaration");
      p_ = e + 2;
    }
    bool seen_root = false;
    while (true) {
      skip_space();
      if (eof()) break;
      if (at("<!--")) {
        attach(0, comment());
      } else if (at("<?")) {
        attach(0, processing_instruction());
      } else if (at("<!DOCTYPE") || at("<!doctype")) {
        fail("document type declarations are not allowed");
      } else if (at("<") && !seen_root) {
        doc_.root_element_ = element();
        seen_root = true;
      } else if (at("<")) {
        fail("more than one root element");
      } else {
        fail("text outside the root element");
      }
    }
    if (!seen_root) fail("no root element");
    doc_.nodes_[0].end = s_.size();
  }

  std::size_t comment() {
    const std::size_t b = p_;
    // Searching from past the opening keeps its own two dashes from counting as part of the end
    // marker.
    const std::size_t e = s_.find("-->", p_ + 4);
    if (e == std::string_view::npos) fail("unterminated comment");
    p_ = e + 3;
    Node n;
    n.kind = NodeKind::Comment;
    n.start = b;
    n.end = p_;
    n.text = std::string(s_.substr(b + 4, e - b - 4));
    return add(std::move(n));
  }

  std::size_t processing_instruction() {
    const std::size_t b = p_;
    p_ += 2;
    const std::string target(name());
    // Setting bit 0x20 lowers ASCII letters, so "xml" in any case is refused here; a proper
    // declaration was already consumed by parse.
    if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
      fail("misplaced XML declaration", b);
    const std::size_t e = s_.find("?>", p_);
    if (e == std::string_view::npos) fail("unterminated processing instruction", b);
    p_ = e + 2;
    Node n;
    n.kind = NodeKind::ProcessingInstruction;
    n.start = b;
    n.end = p_;
    n.name = target;
    return add(std::move(n));
  }

  std::string resolve_prefix(std::string_view prefix, std::size_t where) const {
    if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
    // Inner scopes are searched first, so a nested declaration hides an outer one. An unprefixed
    // name without a default namespace gets an empty URI, while an unknown prefix fails.
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it)
      for (const auto& [k, v] : *it)
        if (k == prefix) return v;
    if (prefix.empty()) return {};
    throw Failure{"unknown namespace prefix '" + std::string(prefix) + "'", where};
  }

  static std::pair<std::string_view, std::string_view> split_qname(std::string_view q) {
    const auto c = q.find(':');
    if (c == std::string_view::npos) return {{}, q};
    return {q.substr(0, c), q.substr(c + 1)};
  }

  // Reads one start tag at '<'; returns the element index and whether it was empty ("/>").
  std::pair<std::size_t, bool> start_tag() {
    // The caller must set the element's end, and must pop the scope pushed here exactly once, for
    // empty elements too.
    const std::size_t b = p_;
    ++p_;
    const std::string qname(name());
    Node n;
    n.kind = NodeKind::Element;
    n.start = b;
    n.name = qname;
    std::vector<std::pair<std::string, std::string>> scope;
    std::vector<std::pair<std::string, std::size_t>> seen;  // qualified names, for duplicates
    bool empty = false;
    while (true) {
      const std::size_t before = p_;
      skip_space();
      if (eof()) fail("unterminated start tag", b);
      if (at("/>")) {
        p_ += 2;
        empty = true;
        break;
      }
      if (at(">")) {
        ++p_;
        break;
      }
      if (p_ == before) fail("expected white space before an attribute");
      const std::size_t ab = p_;
      const std::string aname(name());
      skip_space();
      if (eof() || s_[p_] != '=') fail("expected '=' after attribute name");
      ++p_;
      skip_space();
      if (eof() || (s_[p_] != '"' && s_[p_] != '\'')) fail("expected a quoted attribute value");
      const char q = s_[p_++];
      std::string value;
      while (true) {
        if (eof()) fail("unterminated attribute value", ab);
        const char c = s_[p_];
        if (c == q) {
          ++p_;
          break;
        }
        if (c == '<') fail("'<' in an attribute value");
        if (c == '&') {
          reference(value);
        } else if (c == '\r' && p_ + 1 < s_.size() && s_[p_ + 1] == '\n') {
          value += ' ';
          p_ += 2;
        } else {
          // Literal tabs and line breaks become spaces, and a CR LF pair just one, while a line
          // feed written as a character reference goes through reference and stays a line feed.
          value += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
          ++p_;
        }
      }
      // Names are compared as written and include xmlns declarations, so a repeated declaration is
      // caught too.
      for (const auto& [k, at_] : seen)
        if (k == aname) fail("duplicate attribute '" + aname + "'", ab);
      seen.emplace_back(aname, ab);
      if (aname == "xmlns") {
        scope.emplace_back("", value);
      } else if (aname.starts_with("xmlns:")) {
        scope.emplace_back(aname.substr(6), value);
      } else {
        Attribute a;
        a.name = aname;
        a.local = std::string(split_qname(aname).second);
        a.value = std::move(value);
        a.start = ab;
        a.end = p_;
        n.attributes.push_back(std::move(a));
      }
    }
    n.start_tag_end = p_;
    // The scope must be pushed before any prefix is resolved, since a tag's declarations apply to
    // its own name and attributes.
    scopes_.push_back(std::move(scope));
    const auto [prefix, local] = split_qname(qname);
    n.local = std::string(local);
    n.ns = resolve_prefix(prefix, b);
    // Only checks that the prefixes are declared; the URI is dropped. Attributes without a prefix
    // are skipped because the default namespace does not apply to them.
    for (const Attribute& a : n.attributes) {
      const auto [ap, al] = split_qname(a.name);
      if (!ap.empty()) resolve_prefix(ap, a.start);
    }
    return {add(std::move(n)), empty};
  }

  std::size_t element() {
    std::vector<std::size_t> open;  // element indices
    std::size_t text_node = 0;      // the text node being extended, 0 when none
    // p_ must already be past the end tag. Clearing text_node makes text after the element start a
    // new node under the parent.
    auto finish_element = [&](std::size_t e) {
      doc_.nodes_[e].end = p_;
      scopes_.pop_back();
      open.pop_back();
      text_node = 0;
    };
    auto [first, first_empty] = start_tag();
    attach(0, first);
    if (first_empty) {
      doc_.nodes_[first].end = p_;
      scopes_.pop_back();
      return first;
    }
    open.push_back(first);
    while (!open.empty()) {
      if (eof()) fail("unclosed element '" + doc_.nodes_[open.back()].name + "'", doc_.nodes_[open.back()].start);
      const std::size_t parent = open.back();
      if (at("</")) {
        const std::size_t b = p_;
        p_ += 2;
        const std::string_view nm = name();
        if (nm != doc_.nodes_[parent].name)
          fail("end tag '" + std::string(nm) + "' does not match '" + doc_.nodes_[parent].name + "'", b);
        skip_space();
        if (eof() || s_[p_] != '>') fail("expected '>'");
        ++p_;
        finish_element(parent);
      } else if (at("<!--")) {
        attach(parent, comment());
        text_node = 0;
      } else if (at("<![CDATA[")) {
        const std::size_t b = p_;
        const std::size_t e = s_.find("]]>", p_ + 9);
        if (e == std::string_view::npos) fail("unterminated CDATA section");
        p_ = e + 3;
        // Passing text_node on lets CDATA extend neighbouring text: "a", a CDATA section with "b",
        // then "c" become one node with the text "abc", whose range covers the CDATA markers as
        // well.
        append_text(parent, text_node, b, s_.substr(b + 9, e - b - 9));
      } else if (at("<?")) {
        attach(parent, processing_instruction());
        text_node = 0;
      } else if (at("<!")) {
        fail("unexpected declaration");
      } else if (at("<")) {
        auto [e, empty] = start_tag();
        attach(parent, e);
        text_node = 0;
        if (empty) {
          doc_.nodes_[e].end = p_;
          scopes_.pop_back();
        } else {
          // Tested before the push, so 1024 elements can be open at once and the next one that
          // stays open fails.
          if (open.size() >= kMaxDepth) fail("elements nested deeper than 1024 levels", doc_.nodes_[e].start);
          open.push_back(e);
        }
      } else {
        const std::size_t b = p_;
        std::string piece;
        while (!eof() && s_[p_] != '<') {
          const char c = s_[p_];
          if (c == '&') {
            reference(piece);
          } else if (c == '\r') {
            piece += '\n';
            ++p_;
            if (!eof() && s_[p_] == '\n') ++p_;
          } else {
            // Looks back at the source, not at piece, so a ">" written as a reference does not
            // trigger the error.
            if (c == '>' && p_ >= 2 && s_.substr(p_ - 2, 3) == "]]>") fail("']]>' in text");
            piece += c;
            ++p_;
          }
        }
        append_text_resolved(parent, text_node, b, std::move(piece));
      }
    }
    return first;
  }

  void append_text(std::size_t parent, std::size_t& text_node, std::size_t b, std::string_view raw) {
    std::string t;
    // CR LF and a lone CR both become one line feed. Nothing else changes, since references are
    // not resolved inside CDATA.
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\r') {
        t += '\n';
        if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      } else {
        t += raw[i];
      }
    }
    append_text_resolved(parent, text_node, b, std::move(t));
  }

  void append_text_resolved(std::size_t parent, std::size_t& text_node, std::size_t b, std::string t) {
    // Index 0 is the root and so can stand for no open text node. Both branches take the end from
    // p_, so the caller must have moved past the piece first.
    if (text_node != 0) {
      doc_.nodes_[text_node].text += t;
      doc_.nodes_[text_node].end = p_;
      return;
    }
    Node n;
    n.kind = NodeKind::Text;
    n.start = b;
    n.end = p_;
    n.text = std::move(t);
    text_node = add(std::move(n));
    attach(parent, text_node);
  }
};

// Nodes hold copies of their strings, so the document stays usable after the text is gone, though
// its byte ranges still refer to that source.
std::expected<Document, std::string> read(std::string_view text) { return Reader(text).run(); }

}  // namespace scrivet_svgmin::xml
