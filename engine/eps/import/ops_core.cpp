// The language core: stack, arithmetic, relational, control, type, array, string, dictionary, VM
// and environment operators.
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/numbers.hpp"
#include "common/utf8.hpp"
#include "engine/eps/import/interp.hpp"
#include "engine/eps/import/ops.hpp"
#include "engine/eps/import/try.hpp"

namespace tindrel_eps::import {
namespace {

// The trigonometric operators work in degrees while the C++ functions take radians, so sin_ and
// cos_ multiply by this before the call and atan_ multiplies its result by the inverse below.
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

// Pushes a real only when it is a finite number. Infinity and NaN both end as undefinedresult, so
// callers can hand over a raw math result, or NAN on purpose, and leave the error to this check.
Status need_finite(PsInterp& in, double v) {
  if (!std::isfinite(v)) return ps_error("undefinedresult");
  return push_operand(in, PsObject::real(v));
}

// Shared by getinterval, copy and execstack. A count of zero is valid even at the very end: with a
// length of 5, start 5 and count 0 give an empty view, while start 4 and count 2 give rangecheck.
Status get_interval_obj(PsInterp& in, const PsObject& o, std::uint64_t start, std::uint64_t count) {
  if (!o.is_string() && o.kind != Kind::Array) return ps_error("typecheck", "getinterval");
  // The first test keeps start + count from wrapping around in 64 bits. Without it a huge start
  // could come out as a small sum and pass the length test.
  if (start > UINT64_MAX - count || start + count > o.len) return ps_error("rangecheck");
  return push_operand(in, sub_view(o, start, count));
}

// Two integers stay an integer as long as the result fits 64 bits. On overflow the wrapped r is
// dropped and the sum is done again in doubles, so 9223372036854775807 1 add gives a real near
// 9.22e18. One real operand is enough to make the result real.
Status arith(PsInterp& in, std::uint16_t n) {
  PS_LET(y, pop_any(in));
  PS_LET(x, pop_any(in));
  if (x.kind == Kind::Integer && y.kind == Kind::Integer) {
    std::int64_t r;
    bool ovf = n == ops::add   ? __builtin_add_overflow(x.v.i, y.v.i, &r)
               : n == ops::sub ? __builtin_sub_overflow(x.v.i, y.v.i, &r)
                               : __builtin_mul_overflow(x.v.i, y.v.i, &r);
    if (!ovf) return push_operand(in, PsObject::integer(r));
  } else if (!x.is_number() || !y.is_number()) {
    return ps_error("typecheck");
  }
  double a = x.number(), b = y.number();
  return push_operand(in, PsObject::real(n == ops::add ? a + b : n == ops::sub ? a - b : a * b));
}

// Serves cvi and cvr, which take either a number or a literal string holding one. The string is
// checked by hand against sign, digits, point and exponent before parse_f64 sees it, so a later
// parse failure can be read as a value out of range and not as bad syntax.
Result<double> pop_numeric_string(PsInterp& in) {
  PS_LET(o, pop_any(in));
  if (o.kind == Kind::LitString) {
    std::string t = utf8_repair(string_bytes(o));
    // White space as Unicode has it: a no-break or em space around the digits goes too.
    std::string_view body = tl::utf8::trim_white_space(t);
    // The sign is taken off here and put back at the end, so the checks below and parse_f64 work
    // on the unsigned text.
    bool neg = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
      neg = body[0] == '-';
      body.remove_prefix(1);
    }
    std::string lower;
    for (char c : body) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    if (lower == "inf" || lower == "infinity") return neg ? -HUGE_VAL : HUGE_VAL;
    if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
    // The digit count covers both sides of the point, so "5." and ".5" pass while "." and "e5"
    // fail. An exponent mark needs at least one digit after it, and any leftover character, as in
    // "16#FF", gives typecheck.
    std::size_t i = 0, digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
      ++i;
      while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
    }
    bool ok = digits > 0;
    if (ok && i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      ++i;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
      std::size_t e = 0;
      while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++e;
      ok = e > 0;
    }
    if (!ok || i != body.size()) return ps_error("typecheck");
    auto v = tl::num::parse_f64(std::string(body));
    double r;
    if (v) {
      r = *v;
    } else {
      auto e = body.find_first_of("eE");
      // With valid syntax but no value, the exponent's sign decides: a negative one, as in
      // "1e-999", counts as zero and anything else, as in "1e999", as infinity.
      r = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-' ? 0.0 : HUGE_VAL;
    }
    return neg ? -r : r;
  }
  if (o.is_number()) return o.number();
  return ps_error("typecheck");
}

// Gives -1, 0 or 1 for the lower operand against the top one, which gt, ge, lt and le then test
// against zero. Strings compare byte by byte and a string against a number is a typecheck. For 3 5
// lt, b is 5 and a is 3, so the result is -1 and lt is true.
Result<int> compare(PsInterp& in) {
  PS_LET(b, pop_any(in));
  PS_LET(a, pop_any(in));
  if (a.kind == Kind::LitString && b.kind == Kind::LitString) {
    auto x = string_bytes(a), y = string_bytes(b);
    int c = x.compare(y);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (!a.is_number() || !b.is_number()) return ps_error("typecheck");
  double x = a.number(), y = b.number();
  // NaN is neither below nor above any number, so without this test the last line would report it
  // as equal to everything.
  if (std::isnan(x) || std::isnan(y)) return ps_error("typecheck");
  return x < y ? -1 : x > y ? 1 : 0;
}

// Two booleans combine logically and two integers bit by bit; a mix of the two is a typecheck. For
// example, 12 10 and gives 8, and 12 10 xor gives 6.
Status logic(PsInterp& in, std::uint16_t n) {
  PS_LET(b, pop_any(in));
  PS_LET(a, pop_any(in));
  if (a.kind == Kind::Boolean && b.kind == Kind::Boolean) {
    bool r = n == ops::and_ ? (a.v.b && b.v.b) : n == ops::or_ ? (a.v.b || b.v.b) : (a.v.b != b.v.b);
    return push_bool(in, r);
  }
  if (a.kind == Kind::Integer && b.kind == Kind::Integer) {
    std::int64_t r = n == ops::and_ ? (a.v.i & b.v.i) : n == ops::or_ ? (a.v.i | b.v.i) : (a.v.i ^ b.v.i);
    return push_int(in, r);
  }
  return ps_error("typecheck");
}

// Counts in integers when all three control values are integers, otherwise in reals. The limit is
// tested before each round, so a start already past it runs nothing: 1 2 6 pushes 1, 3 and 5, then
// 7 ends the loop. A false from exec_counted ends it without an error.
Status for_loop(PsInterp& in) {
  PS_LET(body, pop_procedure(in));
  PS_LET(limit, pop_any(in));
  PS_LET(incr, pop_any(in));
  PS_LET(init, pop_any(in));
  if (init.kind == Kind::Integer && incr.kind == Kind::Integer && limit.kind == Kind::Integer) {
    std::int64_t c = init.v.i, inc = incr.v.i, lim = limit.v.i;
    for (;;) {
      if (!((inc >= 0 && c <= lim) || (inc < 0 && c >= lim))) return {};
      PS_TRY(push_int(in, c));
      PS_LET(done, exec_counted(in, body));
      if (!done) return {};
      std::int64_t next;
      // A counter that would leave the 64-bit range stops with rangecheck. If it wrapped, it would
      // land back on the near side of the limit and the loop would go on.
      if (__builtin_add_overflow(c, inc, &next)) return ps_error("rangecheck");
      // A zero increment never moves the counter past the limit, so such a loop counts an extra
      // step each round.
      if (inc == 0) PS_TRY(count_steps(in));
      c = next;
    }
  }
  for (const PsObject* o : {&init, &incr, &limit})
    if (!o->is_number() || !std::isfinite(o->number())) return ps_error("typecheck");
  double i0 = init.number(), d = incr.number(), lim = limit.number();
  for (std::uint64_t k = 0;; ++k) {
    // The counter is worked out afresh from the round number instead of by repeated adding, so
    // rounding errors don't pile up over a long loop. 0 0.25 1 gives 0, 0.25, 0.5, 0.75 and 1.
    double c = i0 + static_cast<double>(k) * d;
    // The second test makes an increment of -0.0 count upwards, as 0.0 does, though its sign bit
    // is set.
    bool up = !std::signbit(d) || d == 0.0;
    if (!((up && c <= lim) || (!up && c >= lim))) return {};
    PS_TRY(push_operand(in, PsObject::real(c)));
    PS_LET(done, exec_counted(in, body));
    if (!done) return {};
  }
}

// The top operand picks the form: an integer repeats that many stack entries, while a string,
// array or dictionary is the destination and the source of the same type lies below it. For
// strings and arrays the result is only the part of the destination that was filled.
Status copy_operator(PsInterp& in) {
  PS_LET(top, pop_any(in));
  if (top.kind == Kind::Integer) {
    std::int64_t n = top.v.i;
    if (n < 0) return ps_error("rangecheck");
    // This test has to come before the next lines: it keeps base from going below zero and bounds
    // the product handed to charge_memory.
    if (static_cast<std::uint64_t>(n) > in.ostack.size()) return ps_error("stackunderflow");
    PS_TRY(charge_memory(in, 32 * static_cast<std::uint64_t>(n)));
    // Base is fixed before the pushes, so the loop reads only the original entries. With a b c on
    // the stack, 2 copy has base 1 and leaves a b c b c.
    std::size_t base = in.ostack.size() - static_cast<std::size_t>(n);
    for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) PS_TRY(push_operand(in, in.ostack[base + k]));
    return {};
  }
  if (top.kind == Kind::LitString) {
    PS_LET(src, pop_string(in));
    // The source bytes are copied out before the write, so the two operands may overlap in the
    // same storage.
    std::string bytes(string_bytes(src));
    if (top.len < bytes.size() || !string_put_bytes(top, 0, bytes)) return ps_error("rangecheck", "copy");
    return get_interval_obj(in, top, 0, bytes.size());
  }
  if (top.kind == Kind::Array) {
    PS_LET(src, pop_array(in));
    auto items = array_to_vec(src);
    if (top.len < items.size() || !array_put_range(top, 0, items)) return ps_error("rangecheck", "copy");
    return get_interval_obj(in, top, 0, items.size());
  }
  if (top.kind == Kind::Dict) {
    PS_LET(src, pop_dict(in));
    auto entries = src->map.entries();
    DictRef dst = top.dict();
    for (auto& [k, v] : entries) PS_TRY(dict_put(in, dst, k, v));
    return push_operand(in, top);
  }
  return ps_error("typecheck", "copy");
}

// Runs the procedure once for each byte, element or key and value pair. An empty container runs it
// zero times and leaves nothing on the stack.
Status forall_operator(PsInterp& in) {
  PS_LET(proc, pop_procedure(in));
  PS_LET(obj, pop_any(in));
  // One round: push the items, count a step, run the procedure. The answer is true to go on and
  // false when the body ran exit, which arrives as an error of kind Exit and stops here. Any other
  // error goes on to the caller.
  auto step = [&](std::vector<PsObject> pushes) -> Result<bool> {
    for (auto& p : pushes) PS_TRY(push_operand(in, std::move(p)));
    PS_TRY(count_steps(in));
    Status r = exec_object(in, proc);
    if (r) return true;
    if (r.error().kind == PsError::Kind::Exit) return false;
    return std::unexpected(std::move(r.error()));
  };
  if (obj.is_string()) {
    // The loop walks a copy, so a procedure that writes into the string doesn't change which bytes
    // it is given. The unsigned type makes bytes above 127 arrive as 128 to 255 and not as
    // negative numbers.
    std::string bytes(string_bytes(obj));
    for (unsigned char c : bytes) {
      PS_LET(go, step({PsObject::integer(c)}));
      if (!go) return {};
    }
    return {};
  }
  if (obj.kind == Kind::Array) {
    for (std::uint64_t i = 0;; ++i) {
      // Each element is read when its turn comes, not copied ahead as the string bytes are. The
      // end of the array is the first index for which array_get gives nothing.
      auto e = array_get(obj, i);
      if (!e) return {};
      PS_LET(go, step({std::move(*e)}));
      if (!go) return {};
    }
  }
  if (obj.kind == Kind::Dict) {
    auto entries = obj.dict_store().map.entries();
    for (auto& [k, v] : entries) {
      PS_LET(go, step({key_to_object(k), v}));
      if (!go) return {};
    }
    return {};
  }
  return ps_error("typecheck", "forall");
}

// Puts the text at the start of the caller's string and pushes just the part written: "42" in a
// 10-byte string gives a 2-byte result. Text longer than the string gives rangecheck before
// anything is written. The result is literal even if the destination was executable.
Status write_text(PsInterp& in, const PsObject& dst, const std::string& text) {
  if (dst.len < text.size() || !string_put_bytes(dst, 0, text)) return ps_error("rangecheck");
  PsObject out = sub_view(dst, 0, text.size());
  out.kind = Kind::LitString;
  return push_operand(in, std::move(out));
}

// Only rules out non-integers and negatives, so that the casts to unsigned in get_op and put_op
// can't turn -1 into a huge index. The upper bound is left to the string and array calls that
// follow.
Status index_check(const PsObject& idx) {
  if (idx.kind != Kind::Integer || idx.v.i < 0) return ps_error("rangecheck", "an index");
  return {};
}

Status get_op(PsInterp& in) {
  PS_LET(idx, pop_any(in));
  PS_LET(c, pop_any(in));
  if (c.is_string()) {
    PS_TRY(index_check(idx));
    auto b = string_get(c, static_cast<std::uint64_t>(idx.v.i));
    if (!b) return ps_error("rangecheck");
    return push_int(in, *b);
  }
  if (c.kind == Kind::Array) {
    PS_TRY(index_check(idx));
    auto e = array_get(c, static_cast<std::uint64_t>(idx.v.i));
    if (!e) return ps_error("rangecheck");
    return push_operand(in, std::move(*e));
  }
  if (c.kind == Kind::Dict) {
    // The buffer is declared out here so that it lives as long as the key view made with its help.
    std::string scratch;
    auto k = to_key_view(idx, scratch);
    if (!k) return ps_error("typecheck");
    const PsObject* v = c.dict_store().find(*k);
    if (!v) return ps_error("undefined", cvs_text(idx));
    return push_operand(in, *v);
  }
  return ps_error("typecheck");
}

// Drops the fraction and keeps the low 8 bits: 300.7 becomes 300 and then 44, and -1 becomes 255.
// NaN gives 0.
std::uint8_t byte_of(double v) {
  if (std::isnan(v)) return 0;
  double t = std::trunc(v);
  // Casting a double outside the 64-bit range is undefined in C++, so values at or beyond 2^63 in
  // either direction are pinned to the nearest limit first.
  std::int64_t i = t >= 9.2233720368547758e18 ? INT64_MAX : t <= -9.2233720368547758e18 ? INT64_MIN : static_cast<std::int64_t>(t);
  return static_cast<std::uint8_t>(i & 0xFF);
}

// Pops value, index and container in that order and pushes nothing. The effect is seen through the
// other references to the same container, so the write must reach the shared storage and not a
// copy.
Status put_op(PsInterp& in) {
  PS_LET(val, pop_any(in));
  PS_LET(idx, pop_any(in));
  PS_LET(c, pop_any(in));
  if (c.kind == Kind::LitString) {
    if (!val.is_number()) return ps_error("typecheck");
    PS_TRY(index_check(idx));
    char b = static_cast<char>(byte_of(val.number()));
    if (!string_put_bytes(c, static_cast<std::uint64_t>(idx.v.i), std::string_view(&b, 1))) return ps_error("rangecheck");
    return {};
  }
  if (c.kind == Kind::Array) {
    PS_TRY(index_check(idx));
    if (!array_put_range(c, static_cast<std::uint64_t>(idx.v.i), {val})) return ps_error("rangecheck");
    return {};
  }
  if (c.kind == Kind::Dict) {
    auto k = to_dict_key(idx);
    if (!k) return ps_error("typecheck");
    return dict_put(in, c.dict(), std::move(*k), std::move(val));
  }
  return ps_error("typecheck");
}

// Source and destination must be of the same type. The source is copied out in full before the
// first write, so an array can be shifted within itself: putting the first three elements of [1 2
// 3 4] at index 1 gives [1 1 2 3].
Status putinterval_op(PsInterp& in) {
  PS_LET(src, pop_any(in));
  PS_LET(idx, pop_count(in));
  PS_LET(dst, pop_any(in));
  if (dst.kind == Kind::Array) {
    if (src.kind != Kind::Array) return ps_error("typecheck");
    if (!array_put_range(dst, idx, array_to_vec(src))) return ps_error("rangecheck");
    return {};
  }
  if (dst.kind == Kind::LitString) {
    if (src.kind != Kind::LitString) return ps_error("typecheck");
    std::string bytes(string_bytes(src));
    if (!string_put_bytes(dst, idx, bytes)) return ps_error("rangecheck");
    return {};
  }
  return ps_error("typecheck");
}

// On a match this pushes the part after it, the match, the part before it unless anchored, and
// true. For (abbc) (bb) search, k is 1, m is 2 and n is 4, so the stack gets (c) (bb) (a) true.
// Without a match the string comes back with false on top.
Status search_op(PsInterp& in, bool anchored) {
  PS_LET(seek, pop_string(in));
  PS_LET(str, pop_string(in));
  std::string hay(string_bytes(str)), needle(string_bytes(seek));
  std::optional<std::size_t> k;
  if (anchored) {
    if (hay.size() >= needle.size() && hay.compare(0, needle.size(), needle) == 0) k = 0;
  } else {
    k = find_bytes(hay, needle);
  }
  // The results are views cut from the operand itself, made literal whatever the operand was.
  PsObject lit = str;
  lit.kind = Kind::LitString;
  if (!k) {
    PS_TRY(push_operand(in, lit));
    return push_bool(in, false);
  }
  std::uint64_t m = needle.size(), n = str.len;
  PS_TRY(push_operand(in, sub_view(lit, *k + m, n - *k - m)));
  PS_TRY(push_operand(in, sub_view(lit, *k, m)));
  if (!anchored) PS_TRY(push_operand(in, sub_view(lit, 0, *k)));
  return push_bool(in, true);
}

// The save object holds only an index into in.saves. The entry there records how deep the graphics
// stack and how long the undo log are now, and restore_op rolls both back to those marks.
Status save_op(PsInterp& in) {
  PS_TRY(graphics::gsave(in));
  PsObject s;
  s.kind = Kind::Save;
  s.v.save = in.saves.size();
  PS_TRY(push_operand(in, s));
  // The entry is added only after the push has succeeded, so a failed push leaves no entry without
  // an object. Its graphics depth is read after the gsave above.
  in.saves.push_back(SaveEntry{in.gstack.size(), in.undo.size()});
  return {};
}

Status restore_op(PsInterp& in) {
  PS_LET(s, pop_any(in));
  if (s.kind != Kind::Save) return ps_error("typecheck");
  if (s.v.save >= in.saves.size()) return ps_error("invalidrestore");
  SaveEntry e = in.saves[s.v.save];
  // Drops this save and every later one, so the objects of saves nested inside it are no longer
  // valid, and restoring the same one twice with no save between gives invalidrestore.
  in.saves.resize(s.v.save);
  // The log is undone newest first, which matters when a key changed more than once. If x went
  // from 1 to 2 to 3, the records hold 1 and then 2, and going backwards ends at 1. A record
  // without a previous value means the key was new, so it is erased.
  while (in.undo.size() > e.undo_length) {
    UndoRecord r = std::move(in.undo.back());
    in.undo.pop_back();
    if (r.previous)
      r.dict->map.insert_or_assign(std::move(r.key), std::move(*r.previous));
    else
      r.dict->map.erase(r.key);
  }
  while (!in.gstack.empty() && in.gstack.size() >= e.gstack_depth) graphics::grestore(in);
  return {};
}

Status push_all(PsInterp& in, std::initializer_list<PsObject> objs) {
  for (const auto& o : objs) PS_TRY(push_operand(in, o));
  return {};
}

// The single entry point for the operators registered in add_core_operators, with n telling them
// apart. Operands come off in reverse order, so the first pop in a case is the last operand
// written. Any failure returns at once, and operands already popped are not put back.
Status core(PsInterp& in, std::uint16_t n) {
  using namespace ops;
  switch (n) {
    case pop: {
      PS_LET(o, pop_any(in));
      return {};
    }
    case exch: {
      PS_LET(b, pop_any(in));
      PS_LET(a, pop_any(in));
      // These go straight onto the stack because the two pops above have just made room, so the
      // depth can't grow.
      in.ostack.push_back(std::move(b));
      in.ostack.push_back(std::move(a));
      return {};
    }
    case dup_: {
      if (in.ostack.empty()) return ps_error("stackunderflow");
      return push_operand(in, in.ostack.back());
    }
    case copy:
      return copy_operator(in);
    case index_: {
      PS_LET(k, pop_count(in));
      if (k >= in.ostack.size()) return ps_error("rangecheck");
      // The index itself is already popped, so 0 means the entry that is now on top: a b 1 index
      // pushes a.
      return push_operand(in, in.ostack[in.ostack.size() - 1 - k]);
    }
    case roll: {
      PS_LET(j, pop_int(in));
      PS_LET(cnt, pop_count(in));
      if (cnt > in.ostack.size()) return ps_error("rangecheck");
      // A count of zero has to leave here, as the remainder below would divide by zero.
      if (cnt == 0) return {};
      auto m = static_cast<std::int64_t>(cnt);
      // Brings any roll amount, negative ones too, into 0 to m - 1. With a b c, 3 1 roll has r = 1
      // and gives c a b; 3 -1 roll has r = 2 and gives b c a.
      std::int64_t r = ((j % m) + m) % m;
      auto first = in.ostack.end() - m;
      std::rotate(first, in.ostack.end() - r, in.ostack.end());
      return {};
    }
    case clear:
      in.ostack.clear();
      return {};
    case count:
      return push_int(in, static_cast<std::int64_t>(in.ostack.size()));
    // All three push the same kind of mark, so the closing operators can't tell which of them
    // opened the group.
    case mark:
    case lbracket:
    case ldict:
      return push_operand(in, PsObject::mark());
    case rbracket: {
      PS_LET(items, collect_to_mark(in));
      return push_operand(in, make_array(std::move(items), &in.heap));
    }
    case rdict: {
      PS_LET(items, collect_to_mark(in));
      DictRef d = in.new_dict();
      // Keys and values must come in pairs. When a key is repeated the later value wins, so << /a
      // 1 /a 2 >> holds 2. The entries go directly into the map, since nothing else refers to this
      // new dictionary yet.
      if (items.size() % 2) return ps_error("rangecheck", ">>");
      for (std::size_t k = 0; k < items.size(); k += 2) {
        auto key = to_dict_key(items[k]);
        if (!key) return ps_error("typecheck", ">>");
        d->map.insert_or_assign(std::move(*key), std::move(items[k + 1]));
      }
      return push_operand(in, PsObject::dict(std::move(d)));
    }
    case cleartomark:
    case pdfmark: {
      PS_LET(items, collect_to_mark(in));
      return {};
    }
    case counttomark:
      // Scans down from the top without popping anything and counts what lies above the nearest
      // mark. For mark 5 6 it is found at k = 0 with a size of 3, which gives 2.
      for (std::size_t k = in.ostack.size(); k-- > 0;)
        if (in.ostack[k].kind == Kind::Mark) return push_int(in, static_cast<std::int64_t>(in.ostack.size() - 1 - k));
      return ps_error("unmatchedmark");
    case add:
    case sub:
    case mul:
      return arith(in, n);
    case div_: {
      PS_LET(y, pop_number(in));
      PS_LET(x, pop_number(in));
      if (y == 0) return ps_error("undefinedresult");
      return push_real(in, x / y);
    }
    case idiv:
    case mod: {
      PS_LET(j, pop_int(in));
      PS_LET(i, pop_int(in));
      // Besides zero, the smallest integer divided by -1 is ruled out, because its quotient
      // doesn't fit 64 bits and C++ leaves both / and % undefined there. Otherwise division goes
      // toward zero: -7 2 idiv gives -3 and mod gives -1.
      if (j == 0 || (i == INT64_MIN && j == -1)) return ps_error("undefinedresult");
      return push_int(in, n == idiv ? i / j : i % j);
    }
    case neg:
    case abs_: {
      PS_LET(x, pop_any(in));
      if (x.kind == Kind::Integer) {
        // The smallest integer has no positive counterpart in 64 bits, so both operators give the
        // largest integer instead of overflowing.
        if (x.v.i == INT64_MIN) return push_int(in, INT64_MAX);
        return push_int(in, n == neg ? -x.v.i : (x.v.i < 0 ? -x.v.i : x.v.i));
      }
      if (x.kind == Kind::Real) return push_operand(in, PsObject::real(n == neg ? -x.v.r : std::fabs(x.v.r)));
      return ps_error("typecheck");
    }
    case sqrt_: {
      PS_LET(x, pop_number(in));
      return need_finite(in, x < 0 ? NAN : std::sqrt(x));
    }
    case sin_:
    case cos_: {
      PS_LET(x, pop_number(in));
      return need_finite(in, n == sin_ ? std::sin(x * kDegToRad) : std::cos(x * kDegToRad));
    }
    case atan_: {
      PS_LET(v, pop_numbers<2>(in));
      double a = std::fmod(std::atan2(v[0], v[1]) * kRadToDeg, 360.0);
      // atan2 gives negative angles for the lower half plane, and this moves them into 0 to 360:
      // -90 becomes 270.
      if (a < 0) a += 360.0;
      // Adding 0.0 turns a negative zero, which the test above lets through, into plain zero.
      return need_finite(in, a + 0.0);
    }
    case exp_: {
      PS_LET(v, pop_numbers<2>(in));
      // A power without a real value, such as a negative base with a fractional exponent, comes
      // back as NaN and ends as undefinedresult, as does an overflow to infinity.
      return need_finite(in, std::pow(v[0], v[1]));
    }
    case ln:
    case log_: {
      PS_LET(x, pop_number(in));
      if (x <= 0) return ps_error("undefinedresult");
      return need_finite(in, n == ln ? std::log(x) : std::log10(x));
    }
    case round_:
    case floor_:
    case ceiling:
    case truncate_: {
      PS_LET(x, pop_any(in));
      if (x.kind == Kind::Integer) return push_operand(in, x);
      if (x.kind != Kind::Real) return ps_error("typecheck");
      double r = x.v.r;
      // Rounding by floor(r + 0.5) sends halves upward, so 2.5 gives 3 and -2.5 gives -2, where
      // std::round would give -3. A real operand stays a real.
      r = n == round_ ? std::floor(r + 0.5) : n == floor_ ? std::floor(r) : n == ceiling ? std::ceil(r) : std::trunc(r);
      return push_operand(in, PsObject::real(r));
    }
    case cvi: {
      PS_LET(v, pop_numeric_string(in));
      // Infinity, NaN and magnitudes from 9e15 up are refused. That bound is below 2^53, so the
      // values let through have an exact whole part in a double, and the cast can't overflow.
      if (!std::isfinite(v) || std::fabs(v) >= 9e15) return ps_error("rangecheck");
      return push_int(in, static_cast<std::int64_t>(std::trunc(v)));
    }
    case cvr: {
      PS_LET(v, pop_numeric_string(in));
      return push_real(in, v);
    }
    case rand_:
      // A linear congruential step. After 1 srand the state becomes 1103527590 and rand pushes
      // half of it, 551763795. rrand pushes the state itself, so giving that to srand later takes
      // up the sequence at the same point.
      in.rand_state = in.rand_state * 1103515245u + 12345u;
      return push_int(in, in.rand_state >> 1);
    case srand_: {
      PS_LET(i, pop_int(in));
      in.rand_state = static_cast<std::uint32_t>(i);
      return {};
    }
    case rrand:
      return push_int(in, in.rand_state);
    case eq:
    case ne: {
      PS_LET(b, pop_any(in));
      PS_LET(a, pop_any(in));
      bool e = objects_equal(a, b);
      return push_bool(in, n == eq ? e : !e);
    }
    case gt:
    case ge:
    case lt:
    case le: {
      PS_LET(c, compare(in));
      bool r = n == gt ? c > 0 : n == ge ? c >= 0 : n == lt ? c < 0 : c <= 0;
      return push_bool(in, r);
    }
    case and_:
    case or_:
    case xor_:
      return logic(in, n);
    case not_: {
      PS_LET(a, pop_any(in));
      if (a.kind == Kind::Boolean) return push_bool(in, !a.v.b);
      if (a.kind == Kind::Integer) return push_int(in, ~a.v.i);
      return ps_error("typecheck");
    }
    case bitshift: {
      PS_LET(sh, pop_int(in));
      PS_LET(v, pop_int(in));
      // The shift is capped at 63 because C++ leaves shifts of 64 or more undefined, and the work
      // is done unsigned so the bits move as a plain pattern.
      if (sh >= 0) return push_int(in, static_cast<std::int64_t>(static_cast<std::uint64_t>(v) << std::min<std::int64_t>(sh, 63)));
      // The smallest integer can't be negated, so it is sent to the cap directly. Right shifts
      // keep the sign: -8 -1 bitshift gives -4.
      std::int64_t s = sh == INT64_MIN ? 63 : std::min<std::int64_t>(-sh, 63);
      return push_int(in, v >> s);
    }
    case true_:
      return push_bool(in, true);
    // The packing and global modes are not tracked: setpacking, setglobal and setshared drop their
    // operand, and these queries answer false whatever was set.
    case false_:
    case currentpacking:
    case currentglobal:
    case currentshared:
      return push_bool(in, false);
    case null:
      return push_operand(in, PsObject::null());
    case exec: {
      PS_LET(o, pop_any(in));
      return exec_object(in, o);
    }
    case if_: {
      PS_LET(body, pop_procedure(in));
      PS_LET(c, pop_bool(in));
      if (c) return exec_object(in, body);
      return {};
    }
    case ifelse: {
      PS_LET(b2, pop_procedure(in));
      PS_LET(b1, pop_procedure(in));
      PS_LET(c, pop_bool(in));
      return exec_object(in, c ? b1 : b2);
    }
    case for_:
      return for_loop(in);
    case repeat: {
      PS_LET(body, pop_procedure(in));
      PS_LET(k, pop_int(in));
      if (k < 0) return ps_error("rangecheck");
      for (std::int64_t i = 0; i < k; ++i) {
        PS_LET(done, exec_counted(in, body));
        if (!done) return {};
      }
      return {};
    }
    case loop: {
      PS_LET(body, pop_procedure(in));
      for (;;) {
        // Counted in each round even when the body is empty. An error from here ends the loop just
        // as one from the body does.
        PS_TRY(count_steps(in));
        Status r = exec_object(in, body);
        if (!r) {
          if (r.error().kind == PsError::Kind::Exit) return {};
          return r;
        }
      }
    }
    case exit_:
      // Exit, stop and quit travel as errors of their own kind, passing up through nested
      // exec_object calls until something handles that kind: loops take Exit, and stopped lets
      // Quit through.
      return std::unexpected(PsError{PsError::Kind::Exit, "exit", {}});
    case forall:
      return forall_operator(in);
    case stopped: {
      PS_LET(o, pop_any(in));
      std::uint32_t depth = in.depth;
      Status r = exec_object(in, o);
      if (r) return push_bool(in, false);
      // Quit and Limit must get past stopped, or a program could catch them and carry on. The
      // other kinds become true on the stack.
      if (r.error().kind == PsError::Kind::Quit || r.error().kind == PsError::Kind::Limit) return r;
      // The failed run may have left the depth raised, so it goes back to the value noted before
      // the call. The operand stack is not rolled back: true lands on top of whatever the body
      // left.
      in.depth = depth;
      in.error_context.reset();
      return push_bool(in, true);
    }
    case stop:
      return std::unexpected(PsError{PsError::Kind::Stop, "stop", {}});
    case quit:
      return std::unexpected(PsError{PsError::Kind::Quit, "quit", {}});
    case countexecstack:
      return push_int(in, static_cast<std::int64_t>(in.depth) + 1);
    case execstack: {
      PS_LET(a, pop_array(in));
      a.exec = false;
      return get_interval_obj(in, a, 0, 0);
    }
    case type: {
      PS_LET(o, pop_any(in));
      return push_operand(in, make_name(type_name(o.kind), true));
    }
    case cvx:
    case cvlit: {
      PS_LET(o, pop_any(in));
      bool x = n == cvx;
      // Only the tag or flag of the popped object changes, not its contents. Types with no such
      // distinction are pushed back as they came.
      if (o.is_name()) o.kind = x ? Kind::ExecName : Kind::LitName;
      else if (o.is_string()) o.kind = x ? Kind::ExecString : Kind::LitString;
      else if (o.kind == Kind::Array || o.kind == Kind::File) o.exec = x;
      return push_operand(in, std::move(o));
    }
    case xcheck: {
      PS_LET(o, pop_any(in));
      bool x = o.kind == Kind::ExecName || o.kind == Kind::ExecString || o.kind == Kind::Operator ||
               ((o.kind == Kind::Array || o.kind == Kind::File) && o.exec);
      return push_bool(in, x);
    }
    case cvn: {
      PS_LET(s, pop_string(in));
      return push_operand(in, make_name(utf8_repair(string_bytes(s))));
    }
    case cvs: {
      PS_LET(dst, pop_string(in));
      PS_LET(o, pop_any(in));
      return write_text(in, dst, cvs_text(o));
    }
    case cvrs: {
      PS_LET(dst, pop_string(in));
      PS_LET(radix, pop_int(in));
      PS_LET(v, pop_number(in));
      if (radix < 2 || radix > 36) return ps_error("rangecheck");
      double t = std::trunc(v);
      // Pins out-of-range values before the cast in the same way as byte_of, since a real can be
      // far larger than a 64-bit integer.
      std::int64_t i = t >= 9.2233720368547758e18 ? INT64_MAX : t <= -9.2233720368547758e18 ? INT64_MIN : static_cast<std::int64_t>(t);
      return write_text(in, dst, radix_text(i, static_cast<int>(radix)));
    }
    // Access rights are not tracked, so the first three leave their operand on the stack
    // untouched, and rcheck and wcheck below answer true for any object.
    case readonly:
    case executeonly:
    case noaccess:
    case pstack:
    case stack:
    case flush:
      return {};
    case rcheck:
    case wcheck:
    case scheck: {
      PS_LET(o, pop_any(in));
      return push_bool(in, n == rcheck || n == wcheck);
    }
    case gcheck: {
      // Every composite object lives in local memory here, and a simple object counts as global:
      // Ghostscript's ps2write prologue leaves a simple value twice on the stack otherwise.
      PS_LET(o, pop_any(in));
      const bool composite = o.kind == Kind::Array || o.kind == Kind::LitString || o.kind == Kind::ExecString ||
                             o.kind == Kind::Dict || o.kind == Kind::File || o.kind == Kind::Save || o.kind == Kind::GState;
      return push_bool(in, !composite);
    }
    case array: {
      PS_LET(k, pop_count(in));
      // The memory is charged before the allocation, so an oversized count fails here and nothing
      // is allocated.
      PS_TRY(charge_memory(in, array_bytes(k)));
      PsObject a = make_array(std::vector<PsObject>(k), &in.heap);
      // These bytes were already charged above, so they come off in.heap.made again, and the
      // minimum keeps the subtraction from going below zero.
      in.heap.made -= std::min(in.heap.made, array_bytes(k));
      return push_operand(in, std::move(a));
    }
    case packedarray: {
      PS_LET(k, pop_count(in));
      if (k > in.ostack.size()) return ps_error("stackunderflow");
      std::vector<PsObject> items(std::make_move_iterator(in.ostack.end() - static_cast<std::ptrdiff_t>(k)),
                                  std::make_move_iterator(in.ostack.end()));
      // The moved-from slots are cut off only after their contents have reached the new vector.
      in.ostack.resize(in.ostack.size() - k);
      return push_operand(in, make_array(std::move(items), &in.heap));
    }
    case setpacking:
    case setglobal:
    case print:
    case eq1:
    case eq2:
    case setobjectformat:
    case echo:
    case setshared:
    case setvmthreshold:
    case vmreclaim: {
      PS_LET(o, pop_any(in));
      return {};
    }
    case length: {
      PS_LET(o, pop_any(in));
      if (o.is_name()) return push_int(in, static_cast<std::int64_t>(o.name().size()));
      if (o.is_string() || o.kind == Kind::Array) return push_int(in, static_cast<std::int64_t>(o.len));
      if (o.kind == Kind::Dict) return push_int(in, static_cast<std::int64_t>(o.dict_store().map.size()));
      return ps_error("typecheck");
    }
    case get:
      return get_op(in);
    case put:
      return put_op(in);
    case getinterval: {
      PS_LET(cnt, pop_count(in));
      PS_LET(start, pop_count(in));
      PS_LET(o, pop_any(in));
      return get_interval_obj(in, o, start, cnt);
    }
    case putinterval:
      return putinterval_op(in);
    case aload: {
      PS_LET(a, pop_array(in));
      for (std::uint64_t i = 0;; ++i) {
        auto e = array_get(a, i);
        if (!e) break;
        PS_TRY(push_operand(in, std::move(*e)));
      }
      // The array goes back on top of its elements, as a literal so that it counts as data: [1 2]
      // aload leaves 1 2 [1 2].
      a.exec = false;
      return push_operand(in, std::move(a));
    }
    case astore: {
      PS_LET(a, pop_array(in));
      if (a.len > in.ostack.size()) return ps_error("stackunderflow");
      std::vector<PsObject> items(in.ostack.end() - static_cast<std::ptrdiff_t>(a.len), in.ostack.end());
      if (!array_put_range(a, 0, items)) return ps_error("rangecheck");
      // The elements leave the stack only once the array has taken them, so after a failed store
      // they are still there.
      in.ostack.resize(in.ostack.size() - a.len);
      a.exec = false;
      return push_operand(in, std::move(a));
    }
    case string: {
      PS_LET(k, pop_count(in));
      PS_TRY(charge_memory(in, string_bytes_held(k)));
      return push_operand(in, make_string(std::vector<std::uint8_t>(k, 0)));
    }
    case search:
      return search_op(in, false);
    case anchorsearch:
      return search_op(in, true);
    case dict: {
      // The requested capacity must be a valid count but is otherwise unused, as new_dict takes no
      // size.
      PS_LET(k, pop_count(in));
      return push_operand(in, PsObject::dict(in.new_dict()));
    }
    case maxlength: {
      PS_LET(d, pop_dict(in));
      return push_int(in, static_cast<std::int64_t>(d->max_length()));
    }
    case begin: {
      PS_LET(d, pop_dict(in));
      if (in.dstack.size() >= limits::kDictStack) return limit_stop(msg::kDictOverflow);
      in.dstack.push_back(std::move(d));
      // Begin, end and cleardictstack each raise this counter, since pushing or popping a
      // dictionary can change what a name resolves to. A new operator that changes the dictionary
      // stack needs to do the same.
      ++in.heap.key_changes;
      return {};
    }
    case end:
      // The bottom three dictionaries can't be popped, and cleardictstack cuts back to the same
      // three. That is why def, store and currentdict can use dstack.back() without testing for an
      // empty stack.
      if (in.dstack.size() < 4) return ps_error("dictstackunderflow", "end");
      in.dstack.pop_back();
      ++in.heap.key_changes;
      return {};
    case def: {
      PS_LET(v, pop_any(in));
      PS_LET(k, pop_any(in));
      auto key = to_dict_key(k);
      if (!key) return ps_error("typecheck");
      return dict_put(in, in.dstack.back(), std::move(*key), std::move(v));
    }
    case load: {
      PS_LET(k, pop_any(in));
      std::string scratch;
      auto key = to_key_view(k, scratch);
      if (!key) return ps_error("typecheck");
      auto v = lookup_name(in, *key);
      if (!v) return ps_error("undefined", cvs_text(k));
      return push_operand(in, std::move(*v));
    }
    case store: {
      PS_LET(v, pop_any(in));
      PS_LET(k, pop_any(in));
      auto key = to_dict_key(k);
      if (!key) return ps_error("typecheck");
      auto at = find_defining_dict(in, KeyEq::view(*key));
      // Store writes where the name is already defined, even deep in the dictionary stack, and
      // falls back to the current dictionary. Def writes to the current one in every case.
      DictRef d = at ? in.dstack[*at] : in.dstack.back();
      return dict_put(in, d, std::move(*key), std::move(v));
    }
    case known:
    case undef: {
      PS_LET(k, pop_any(in));
      auto key = to_dict_key(k);
      // An array or a dictionary can't be stored as a key here, so no dictionary holds it: `known`
      // answers false (Ghostscript's own PostScript output asks that of its colour spaces and filters).
      if (!key && n == known && (k.kind == Kind::Array || k.kind == Kind::Dict)) {
        PS_TRY(pop_dict(in));
        return push_bool(in, false);
      }
      if (!key) return ps_error("typecheck");
      PS_LET(d, pop_dict(in));
      if (n == known) return push_bool(in, d->find(KeyEq::view(*key)) != nullptr);
      // Undef takes the same path as def and put, with no value in place of a new one.
      return dict_put(in, d, std::move(*key), std::nullopt);
    }
    case where: {
      PS_LET(k, pop_any(in));
      std::string scratch;
      auto key = to_key_view(k, scratch);
      if (!key) return ps_error("typecheck");
      auto at = find_defining_dict(in, *key);
      // When no dictionary holds the key only false is pushed, with no dictionary under it, so
      // callers must test the boolean first.
      if (!at) return push_bool(in, false);
      PS_TRY(push_operand(in, PsObject::dict(in.dstack[*at])));
      return push_bool(in, true);
    }
    case currentdict:
      return push_operand(in, PsObject::dict(in.dstack.back()));
    case countdictstack:
      return push_int(in, static_cast<std::int64_t>(in.dstack.size()));
    case dictstack: {
      PS_LET(a, pop_array(in));
      std::vector<PsObject> dicts;
      for (const auto& d : in.dstack) dicts.push_back(PsObject::dict(d));
      if (!store_into_array(a, dicts, dicts.size())) return ps_error("rangecheck");
      a.exec = false;
      // The array may be longer than the dictionary stack, so only the filled front part is
      // returned, ordered from the bottom of the stack up.
      return push_operand(in, sub_view(a, 0, in.dstack.size()));
    }
    case systemdict:
      return push_operand(in, PsObject::dict(in.systemdict));
    case userdict:
      return push_operand(in, PsObject::dict(in.userdict));
    case globaldict:
      return push_operand(in, PsObject::dict(in.globaldict));
    case statusdict:
      return push_operand(in, PsObject::dict(in.statusdict));
    // Both names give the same dictionary, so what is stored through one is seen through the
    // other.
    case errordict:
    case dollar_error:
      return push_operand(in, PsObject::dict(in.errordict));
    case internaldict: {
      PS_LET(i, pop_int(in));
      return push_operand(in, PsObject::dict(in.internaldict));
    }
    case bind_: {
      PS_LET(o, pop_any(in));
      // Anything but an array goes back unchanged, so bind on another type is not an error.
      if (o.kind == Kind::Array) bind_procedure(in, o, 0);
      return push_operand(in, std::move(o));
    }
    case cleardictstack:
      in.dstack.resize(3);
      ++in.heap.key_changes;
      return {};
    case save:
      return save_op(in);
    case restore:
      return restore_op(in);
    case vmstatus:
      return push_all(in, {PsObject::integer(0), PsObject::integer(1048576), PsObject::integer(1073741824)});
    case version:
      return push_operand(in, make_string(std::string_view("3010")));
    case product:
      return push_operand(in, make_string(std::string_view("Tindrel")));
    case realtime:
    case usertime:
    case currentobjectformat:
    case serialnumber:
      // The clocks stand still, so a program that times itself measures zero elapsed time.
      return push_int(in, 0);
    case revision:
      return push_int(in, 1);
    case setdevparams: {
      PS_LET(d, pop_dict(in));
      PS_LET(o, pop_any(in));
      return {};
    }
    case currentdevparams: {
      PS_LET(o, pop_any(in));
      return push_operand(in, PsObject::dict(in.new_dict()));
    }
    case setcacheparams: {
      PS_LET(items, collect_to_mark(in));
      return {};
    }
    case currentcacheparams:
      // Starts with a mark, which lets the result be passed straight to setcacheparams, as that
      // discards everything down to the nearest mark.
      return push_all(in, {PsObject::mark(), PsObject::integer(1048576), PsObject::integer(1048576)});
    case cachestatus:
      return push_all(in, {PsObject::integer(0), PsObject::integer(1048576), PsObject::integer(0), PsObject::integer(1000),
                           PsObject::integer(0), PsObject::integer(10000), PsObject::integer(25000)});
    case ucachestatus:
      return push_all(in, {PsObject::mark(), PsObject::integer(1048576), PsObject::integer(1048576),
                           PsObject::integer(1048576), PsObject::integer(1048576), PsObject::integer(1048576)});
    case startjob: {
      PS_LET(a, pop_any(in));
      PS_LET(b, pop_any(in));
      return push_bool(in, false);
    }
    default:
      // Reached by numbers registered for core that have no case above; the error carries the
      // operator's name.
      return ps_error("undefined", builtin_name(n));
  }
}

}  // namespace

// These numbers must agree with the constants in ops that core switches on. A case added to core
// is reached only if its number is set here too; a number set without a case ends as undefined.
void add_core_operators(OperatorTable& t) {
  for (std::uint16_t n = 0; n <= 126; ++n) t.set(n, core);
  for (std::uint16_t n : {177, 280, 288}) t.set(n, core);
  for (std::uint16_t n = 298; n <= 315; ++n) t.set(n, core);
}

// Gives other source files access to the range check and view above, which is local to this one.
Status get_interval(PsInterp& in, const PsObject& o, std::uint64_t start, std::uint64_t count) {
  return get_interval_obj(in, o, start, count);
}

// Builds the full operator table from the core, font and path groups, and returns it by value, so
// each call makes a separate table.
OperatorTable core_operators() {
  OperatorTable t;
  add_core_operators(t);
  add_font_operators(t);
  add_path_operators(t);
  return t;
}

}  // namespace tindrel_eps::import
