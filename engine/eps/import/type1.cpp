/*
 * Undoes the eexec layer of an embedded Type 1 font, finds the charstrings, Subrs and lenIV in the
 * plain text by searching for their keys rather than by interpreting PostScript, and runs single
 * charstrings to outlines. The two halves treat bad data differently: the text readers stop at a
 * malformed entry and keep what came before it, while the charstring machine returns an error.
 * Charstrings and Subrs stay under their own encryption until they are run, so a Program's len_iv
 * has to go to glyph_outline along with its bytes. No state outlives a call.
 */
#include "engine/eps/import/type1.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "common/hex.hpp"
#include "common/numbers.hpp"
#include "engine/eps/import/encodings.hpp"
#include "engine/eps/import/scan.hpp"

namespace tindrel_eps::import::type1 {
namespace {

// eexec: r = 55665, c1 = 52845, c2 = 22719; the first four plain bytes are padding.
std::vector<std::uint8_t> decrypt(std::span<const std::uint8_t> in) {
  std::size_t start = 0;
  while (start < in.size() && is_ps_space(in[start])) ++start;
  // The data counts as hexadecimal only when four hex digits follow any leading white space;
  // anything shorter is read as binary.
  bool hex = in.size() - start >= 4;
  for (std::size_t k = 0; hex && k < 4; ++k) hex = tl::hex_digit(in[start + k]) >= 0;
  std::vector<std::uint8_t> cipher;
  if (hex) {
    cipher.reserve((in.size() - start) / 2);
    int high = -1;
    // White space between digits is skipped, the first other character ends the data, and an odd
    // last digit is dropped.
    for (std::size_t k = start; k < in.size(); ++k) {
      const int v = tl::hex_digit(in[k]);
      if (v < 0) {
        if (is_ps_space(in[k])) continue;
        break;
      }
      if (high < 0) {
        high = v;
      } else {
        cipher.push_back(std::uint8_t(high << 4 | v));
        high = -1;
      }
    }
  } else {
    cipher.assign(in.begin(), in.end());
  }
  std::vector<std::uint8_t> plain;
  plain.reserve(cipher.size());
  std::uint16_t r = 55665;
  for (std::uint8_t c : cipher) {
    plain.push_back(std::uint8_t(c ^ (r >> 8)));
    // The key advances by the cipher byte, not the plain one. The largest product, (255 + 65535) *
    // 52845, still fits 32 unsigned bits, and the cast then keeps the low 16. The first key byte
    // is 55665 >> 8 = 0xD9, so a first cipher byte of 0xD9 decrypts to 0.
    r = std::uint16_t((c + r) * 52845u + 22719u);
  }
  if (plain.size() <= 4) return {};
  plain.erase(plain.begin(), plain.begin() + 4);
  return plain;
}

// A cursor over the decrypted text. The words it returns are views into `s`. An empty word means
// the end of the text or a delimiter other than '/', which the cursor doesn't pass, so loops over
// words must stop on it. After a word the cursor stands on the byte that ended it: the readers
// below rely on this to find where binary data starts.
struct Reader {
  std::string_view s;
  std::size_t pos = 0;
  void skip_space() {
    while (pos < s.size() && is_ps_space(static_cast<unsigned char>(s[pos]))) ++pos;
  }
  // A run of bytes up to white space or a delimiter; a leading '/' is kept.
  std::string_view word() {
    skip_space();
    const std::size_t from = pos;
    if (pos < s.size() && s[pos] == '/') ++pos;
    while (pos < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[pos]);
      if (is_ps_space(c) || c == '/' || c == '[' || c == ']' || c == '{' || c == '}' || c == '(' || c == ')' ||
          c == '<' || c == '>' || c == '%')
        break;
      ++pos;
    }
    return s.substr(from, pos - from);
  }
};

}  // namespace

namespace {

// "/name length RD <bytes> ND" entries after "n dict dup begin", up to "end"; `take` gets each.
template <class Take>
void read_charstrings(std::string_view text, std::size_t max, Take&& take) {
  const std::size_t at = text.find("/CharStrings");
  if (at == std::string_view::npos) return;
  Reader r{text, at + 12};
  std::string_view w = r.word();
  while (!w.empty() && w != "begin" && !w.starts_with("/")) w = r.word();
  // The words between the key and "begin" are passed over, but a name turning up first means this
  // isn't the expected dictionary header, and nothing is read.
  if (w != "begin") return;
  for (std::size_t n = 0; n < max; ++n) {
    w = r.word();
    // The closing "end" has no slash and stops the loop here.
    if (w.size() < 2 || w[0] != '/') break;
    const auto len = tl::num::parse_u64(r.word());
    if (!len) break;
    const std::string_view rd = r.word();
    if (rd.empty() || r.pos >= text.size()) break;
    ++r.pos;  // the one space before the binary bytes
    // The position is at most the text's size here, so the subtraction can't wrap, while adding a
    // huge length to the position could.
    if (*len > text.size() - r.pos) break;
    // Both views point into `text`, so a taker that keeps them must copy them. A name that occurs
    // twice is handed over twice.
    take(w.substr(1), text.substr(r.pos, std::size_t(*len)));
    r.pos += std::size_t(*len);
    r.word();  // ND, |- or noaccess def
    // "noaccess def" is two words and ND only one. The word after the first is therefore swallowed
    // only if it is "def"; otherwise it is the next entry's name and the cursor goes back to it.
    const std::size_t keep = r.pos;
    if (r.word() != "def") r.pos = keep;
  }
}

// "dup index length RD <bytes> NP" entries after "/Subrs n array".
void read_subrs(std::string_view text, std::size_t max, std::vector<Bytes>& out) {
  const std::size_t at = text.find("/Subrs");
  if (at == std::string_view::npos) return;
  Reader r{text, at + 6};
  const auto count = tl::num::parse_u64(r.word());
  if (!count || r.word() != "array") return;
  // The declared count sizes the array only up to `max`, so a huge number in the font can't force
  // a huge allocation. Subrs the font never defines stay empty but keep their place, since
  // charstrings call them by index.
  out.resize(std::size_t(std::min<std::uint64_t>(*count, max)));
  for (;;) {
    std::size_t keep = r.pos;
    if (r.word() != "dup") {
      r.pos = keep;
      break;
    }
    const auto index = tl::num::parse_u64(r.word());
    const auto len = tl::num::parse_u64(r.word());
    if (!index || !len) break;
    if (r.word().empty() || r.pos >= text.size()) break;
    ++r.pos;
    if (*len > text.size() - r.pos) break;
    const auto* b = reinterpret_cast<const std::uint8_t*>(text.data() + r.pos);
    // An entry beyond the array is dropped, yet its bytes are still stepped over so that the next
    // "dup" is found. A repeated index overwrites the earlier one.
    if (*index < out.size()) out[std::size_t(*index)].assign(b, b + *len);
    r.pos += std::size_t(*len);
    r.word();  // NP, | or noaccess
    keep = r.pos;
    if (r.word() != "put") r.pos = keep;
  }
}

}  // namespace

std::vector<std::string> charstring_names(std::span<const std::uint8_t> encrypted, std::size_t max_names) {
  const std::vector<std::uint8_t> plain = decrypt(encrypted);
  const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
  std::vector<std::string> names;
  read_charstrings(text, max_names, [&](std::string_view name, std::string_view) { names.emplace_back(name); });
  return names;
}

Program read_program(std::span<const std::uint8_t> encrypted, std::size_t max_glyphs) {
  const std::vector<std::uint8_t> plain = decrypt(encrypted);
  const std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
  Program p;
  const std::size_t glyphs_at = text.find("/CharStrings");
  // Subrs and lenIV are looked for only ahead of the CharStrings key, so binary glyph data after
  // it can't be mistaken for them. Without that key the whole text is searched.
  const std::string_view priv = text.substr(0, glyphs_at);
  if (const std::size_t at = priv.find("/lenIV"); at != std::string_view::npos) {
    Reader r{priv, at + 6};
    const std::string_view w = r.word();
    const bool negative = w.starts_with("-");
    // A value that doesn't parse or has a magnitude of 256 or more leaves the default of 4.
    if (auto v = tl::num::parse_u64(negative ? w.substr(1) : w); v && *v < 256) p.len_iv = negative ? -int(*v) : int(*v);
  }
  read_subrs(priv, max_glyphs, p.subrs);
  // Names and bytes are copied because the views die with `plain`.
  read_charstrings(text, max_glyphs, [&](std::string_view name, std::string_view bytes) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
    p.charstrings.emplace_back(std::string(name), Bytes(b, b + bytes.size()));
  });
  return p;
}

namespace {

using tindrel_geom::CurveElement;
using tindrel_geom::Point;

// The same cipher as eexec with another starting key. A negative `len_iv` means the bytes aren't
// encrypted at all; a string shorter than its padding comes out empty.
Bytes decrypt_charstring(std::span<const std::uint8_t> in, int len_iv) {
  if (len_iv < 0) return Bytes(in.begin(), in.end());
  Bytes out;
  out.reserve(in.size());
  std::uint16_t r = 4330;
  for (std::uint8_t c : in) {
    out.push_back(std::uint8_t(c ^ (r >> 8)));
    r = std::uint16_t((c + r) * 52845u + 22719u);
  }
  out.erase(out.begin(), out.begin() + std::min<std::ptrdiff_t>(len_iv, std::ptrdiff_t(out.size())));
  return out;
}

// Limits that make hostile or looping programs end: operand stack depth, subroutine nesting, steps
// for one machine, and path elements.
constexpr std::size_t kStack = 48, kCallDepth = 16, kSteps = 1'000'000, kElements = 65'536;

// The state of one glyph's run. Nested subroutines share all of it, so operands left on the stack
// pass into and out of them, and `done` set at any depth ends every level. `ps_stack` holds what
// callothersubr leaves for pop to fetch.
struct Machine {
  std::span<const std::span<const std::uint8_t>> subrs;
  int len_iv;
  Outline out;
  std::vector<double> stack, ps_stack;
  Point at{0, 0}, side{0, 0};
  bool open = false, done = false, in_flex = false;
  std::vector<Point> flex;
  std::size_t steps = 0;
  std::optional<std::array<double, 5>> seac;

  // During flex the moves only mark points and draw nothing. Otherwise a move straight after
  // another replaces it, so no empty subpath is left behind.
  void move(Point p) {
    at = p;
    if (in_flex) {
      flex.push_back(p);
      return;
    }
    if (open && !out.path.empty() && out.path.back().kind == tindrel_geom::ElemKind::MoveTo) out.path.pop_back();
    out.path.push_back(CurveElement::move_to(p));
    open = true;
  }
  void line(Point p) {
    // After a closepath, drawing may go on without a move; the new subpath then starts at the
    // current point.
    if (!open) move(at);
    at = p;
    out.path.push_back(CurveElement::line_to(p));
  }
  void curve(Point a, Point b, Point c) {
    if (!open) move(at);
    at = c;
    out.path.push_back(CurveElement::cubic_to(a, b, c));
  }
  double arg(std::size_t k) const { return stack[k]; }

  std::expected<void, std::string> run(std::span<const std::uint8_t> encrypted, std::size_t depth) {
    if (depth > kCallDepth) return std::unexpected("subroutines nest too deep");
    const Bytes code = decrypt_charstring(encrypted, len_iv);
    std::size_t i = 0;
    auto need = [&](std::size_t n) -> std::expected<void, std::string> {
      if (stack.size() < n) return std::unexpected("a charstring operator lacks operands");
      return {};
    };
    while (i < code.size() && !done) {
      // Numbers count as steps just as operators do, and the count runs on through subroutines.
      if (++steps > kSteps || out.path.size() > kElements) return std::unexpected("a charstring runs too long");
      const int v = code[i++];
      if (v >= 32) {
        double n = 0;
        if (v <= 246) {
          n = v - 139;
        } else if (v <= 254) {
          if (i >= code.size()) return std::unexpected("a charstring ends inside a number");
          const int w = code[i++];
          // Two-byte numbers continue where the one-byte range of -107 to 107 ends: 247 0 is 108,
          // 250 255 is 3 * 256 + 255 + 108 = 1131, and 251 0 is -108.
          n = v <= 250 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108;
        } else {
          if (i + 4 > code.size()) return std::unexpected("a charstring ends inside a number");
          n = double(std::int32_t(std::uint32_t(code[i]) << 24 | std::uint32_t(code[i + 1]) << 16 |
                                  std::uint32_t(code[i + 2]) << 8 | code[i + 3]));
          i += 4;
        }
        if (stack.size() >= kStack) return std::unexpected("a charstring's stack overflows");
        stack.push_back(n);
        continue;
      }
      int op = v;
      if (op == 12) {
        if (i >= code.size()) return std::unexpected("a charstring ends inside an operator");
        // Two-byte operators are numbered from 100 up, clear of the one-byte ones below 32: 12 12
        // becomes 112, div.
        op = 100 + code[i++];
      }
      // Path, metric and hint operators read operands from the bottom of the stack and then empty
      // it. Those that take from the top, such as div and callsubr, turn this off because what
      // lies beneath belongs to a later operator.
      bool clear = true;
      switch (op) {
        case 13:  // hsbw
          if (auto r = need(2); !r) return r;
          side = {arg(0), 0};
          // The first relative move counts from the side bearing point; nothing is drawn yet.
          at = side;
          out.advance = {arg(1), 0};
          break;
        case 107:  // sbw
          if (auto r = need(4); !r) return r;
          side = {arg(0), arg(1)};
          at = side;
          out.advance = {arg(2), arg(3)};
          break;
        case 21:
          if (auto r = need(2); !r) return r;
          move({at.x + arg(0), at.y + arg(1)});
          break;
        case 22:
          if (auto r = need(1); !r) return r;
          move({at.x + arg(0), at.y});
          break;
        case 4:
          if (auto r = need(1); !r) return r;
          move({at.x, at.y + arg(0)});
          break;
        case 5:
          if (auto r = need(2); !r) return r;
          line({at.x + arg(0), at.y + arg(1)});
          break;
        case 6:
          if (auto r = need(1); !r) return r;
          line({at.x + arg(0), at.y});
          break;
        case 7:
          if (auto r = need(1); !r) return r;
          line({at.x, at.y + arg(0)});
          break;
        case 8: {
          if (auto r = need(6); !r) return r;
          const Point a{at.x + arg(0), at.y + arg(1)}, b{a.x + arg(2), a.y + arg(3)}, c{b.x + arg(4), b.y + arg(5)};
          curve(a, b, c);
          break;
        }
        case 30: {  // vhcurveto
          if (auto r = need(4); !r) return r;
          const Point a{at.x, at.y + arg(0)}, b{a.x + arg(1), a.y + arg(2)}, c{b.x + arg(3), b.y};
          curve(a, b, c);
          break;
        }
        case 31: {  // hvcurveto
          if (auto r = need(4); !r) return r;
          const Point a{at.x + arg(0), at.y}, b{a.x + arg(1), a.y + arg(2)}, c{b.x, b.y + arg(3)};
          curve(a, b, c);
          break;
        }
        case 9:
          // The current point stays where it was, not at the subpath's start, and the next
          // relative move counts from it.
          if (open) out.path.push_back(CurveElement::close_path());
          open = false;
          break;
        case 14:
          done = true;
          break;
        case 1:
        case 3:
        case 100:
        case 101:
        case 102:
          break;  // hints
        case 10: {
          if (auto r = need(1); !r) return r;
          const double n = stack.back();
          stack.pop_back();
          if (!(n >= 0 && n < double(subrs.size()))) return std::unexpected("a charstring calls a missing subroutine");
          if (auto r = run(subrs[std::size_t(n)], depth + 1); !r) return r;
          clear = false;
          break;
        }
        case 11:
          return {};
        case 112: {  // div
          if (auto r = need(2); !r) return r;
          const double b = stack.back();
          stack.pop_back();
          // Division by zero yields 0, so no infinity gets into the coordinates.
          stack.back() = b == 0 ? 0 : stack.back() / b;
          clear = false;
          break;
        }
        case 116: {  // callothersubr
          if (auto r = need(2); !r) return r;
          const double other = stack.back();
          stack.pop_back();
          const double count = stack.back();
          stack.pop_back();
          if (!(count >= 0 && count <= double(stack.size()))) return std::unexpected("callothersubr lacks operands");
          const std::size_t n = std::size_t(count);
          std::vector<double> args(stack.end() - std::ptrdiff_t(n), stack.end());
          stack.resize(stack.size() - n);
          ps_stack.clear();
          if (other == 1) {
            in_flex = true;
            flex.clear();
          } else if (other == 0 && in_flex) {
            // The reference point, then the two curves' points.
            in_flex = false;
            // Seven moves are expected: flex[0] is the reference point and isn't drawn, the other
            // six are the control and end points of two curves. With fewer, a line to the last
            // point keeps the outline connected.
            if (flex.size() >= 7) {
              curve(flex[1], flex[2], flex[3]);
              curve(flex[4], flex[5], flex[6]);
            } else if (!flex.empty()) {
              line(flex.back());
            }
            // pop takes from the back, so x is fetched first and then y, the order in which
            // setcurrentpoint reads them.
            ps_stack = {at.y, at.x};
          } else if (other != 2) {
            // Hint replacement (3) and any other: the operands come back as they went in.
            ps_stack.assign(args.rbegin(), args.rend());
          }
          clear = false;
          break;
        }
        case 117:  // pop
          if (stack.size() >= kStack) return std::unexpected("a charstring's stack overflows");
          if (ps_stack.empty()) return std::unexpected("pop finds nothing");
          stack.push_back(ps_stack.back());
          ps_stack.pop_back();
          clear = false;
          break;
        case 133:  // setcurrentpoint
          if (auto r = need(2); !r) return r;
          at = {arg(0), arg(1)};
          break;
        case 106:  // seac
          if (auto r = need(5); !r) return r;
          // Only recorded here; glyph_outline runs the two parts, as the machine has no access to
          // glyphs by name.
          seac = std::array<double, 5>{arg(0), arg(1), arg(2), arg(3), arg(4)};
          done = true;
          break;
        default:
          return std::unexpected("a charstring uses an unknown operator");
      }
      if (clear) stack.clear();
    }
    // Running off the end without endchar or return is accepted as a normal finish.
    return {};
  }
};

}  // namespace

// An accented glyph takes up to three machines, each with a step limit of its own; the returned
// `steps` is their sum. The composite's own advance is kept, not that of either part.
std::expected<Outline, std::string> glyph_outline(std::span<const std::uint8_t> charstring, std::span<const std::span<const std::uint8_t>> subrs,
                                                  int len_iv, const GlyphLookup& standard_glyph) {
  Machine m{subrs, len_iv, {}, {}, {}, {}, {}, false, false, false, {}, 0, std::nullopt};
  if (auto r = m.run(charstring, 0); !r) return std::unexpected(r.error());
  m.out.steps = m.steps;
  if (!m.seac) return std::move(m.out);
  // seac: the base glyph where it stands, the accent moved by (adx - asb, ady).
  const auto [asb, adx, ady, bchar, achar] = *m.seac;
  const auto part = [&](double code) -> std::expected<Outline, std::string> {
    if (!(code >= 0 && code < 256)) return std::unexpected("seac names a code out of range");
    const auto program = standard_glyph(encodings::standard()[std::size_t(code)]);
    if (program.empty()) return std::unexpected("seac names a missing glyph");
    Machine p{subrs, len_iv, {}, {}, {}, {}, {}, false, false, false, {}, 0, std::nullopt};
    if (auto r = p.run(program, 1); !r) return std::unexpected(r.error());
    // A part that is itself a composite is refused, which bounds the work and rules out glyphs
    // that name each other in a circle.
    if (p.seac) return std::unexpected("seac within seac");
    p.out.steps = p.steps;
    return std::move(p.out);
  };
  auto base = part(bchar);
  if (!base) return base;
  auto accent = part(achar);
  if (!accent) return accent;
  Outline out;
  out.advance = m.out.advance;
  out.steps = m.steps + base->steps + accent->steps;
  out.path = std::move(base->path);
  for (auto e : accent->path) {
    for (auto& pt : e.p) pt = {pt.x + adx - asb, pt.y + ady};
    out.path.push_back(e);
  }
  return out;
}

}  // namespace tindrel_eps::import::type1
