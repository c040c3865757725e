#pragma once
// Crafted modules that try to make the interpreter spend far more time or memory than their size
// or their fuel, written byte by byte (their locals would be pages of text), and a reading of the
// process's peak resident memory to hold them to a cap.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace hostile {

using Bytes = std::vector<std::uint8_t>;

inline void uleb(Bytes& b, std::uint64_t v) {
  do {
    std::uint8_t c = v & 0x7F;
    v >>= 7;
    b.push_back(v ? c | 0x80 : c);
  } while (v);
}
inline void name(Bytes& b, const std::string& s) {
  uleb(b, s.size());
  b.insert(b.end(), s.begin(), s.end());
}
inline void section(Bytes& m, std::uint8_t id, const Bytes& body) {
  m.push_back(id);
  uleb(m, body.size());
  m.insert(m.end(), body.begin(), body.end());
}
inline Bytes header() { return {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00}; }
inline void body(Bytes& code, const Bytes& b) {
  uleb(code, b.size());
  code.insert(code.end(), b.begin(), b.end());
}
// A body with `locals` i32 locals in one group and no code.
inline Bytes locals_body(std::uint32_t locals) {
  Bytes b{0x01};
  uleb(b, locals);
  b.push_back(0x7F);
  b.push_back(0x0B);
  return b;
}

// `functions` functions of type () -> () with `locals` locals each, nothing exported.
inline Bytes many_locals(std::uint32_t functions, std::uint32_t locals) {
  Bytes m = header(), types{0x01, 0x60, 0x00, 0x00}, funcs, code;
  uleb(funcs, functions);
  for (std::uint32_t i = 0; i < functions; ++i) funcs.push_back(0x00);
  uleb(code, functions);
  const Bytes b = locals_body(locals);
  for (std::uint32_t i = 0; i < functions; ++i) body(code, b);
  section(m, 1, types);
  section(m, 3, funcs);
  section(m, 10, code);
  return m;
}

// Function 0 has `locals` locals and does nothing; the loop calls it for ever, counting the calls in
// the exported global "calls". As a plug-in, the loop is tdq_run, with "memory" and a tdq_alloc;
// otherwise it is exported as "spin".
inline Bytes locals_loop(std::uint32_t locals, bool plugin) {
  Bytes m = header();
  section(m, 1, {0x03, 0x60, 0x00, 0x00, 0x60, 0x01, 0x7F, 0x01, 0x7F, 0x60, 0x04, 0x7F, 0x7F, 0x7F, 0x7F, 0x01, 0x7E});
  section(m, 3, plugin ? Bytes{0x03, 0x00, 0x01, 0x02} : Bytes{0x02, 0x00, 0x00});
  if (plugin) section(m, 5, {0x01, 0x00, 0x01});
  section(m, 6, {0x01, 0x7F, 0x01, 0x41, 0x00, 0x0B});
  Bytes exports;
  exports.push_back(plugin ? 0x04 : 0x02);
  name(exports, "calls");
  exports.insert(exports.end(), {0x03, 0x00});
  if (plugin) {
    name(exports, "memory");
    exports.insert(exports.end(), {0x02, 0x00});
    name(exports, "tdq_alloc");
    exports.insert(exports.end(), {0x00, 0x01});
    name(exports, "tdq_run");
    exports.insert(exports.end(), {0x00, 0x02});
  } else {
    name(exports, "spin");
    exports.insert(exports.end(), {0x00, 0x01});
  }
  section(m, 7, exports);
  Bytes code{std::uint8_t(plugin ? 0x03 : 0x02)};
  body(code, locals_body(locals));
  // loop: calls += 1; call 0; br 0
  const Bytes spin{0x00, 0x03, 0x40, 0x23, 0x00, 0x41, 0x01, 0x6A, 0x24, 0x00, 0x10, 0x00, 0x0C, 0x00, 0x0B};
  if (plugin) {
    body(code, {0x00, 0x41, 0x10, 0x0B});  // tdq_alloc: 16
    Bytes run = spin;
    run.insert(run.end(), {0x00, 0x0B});  // unreachable after the endless loop
    body(code, run);
  } else {
    Bytes run = spin;
    run.push_back(0x0B);
    body(code, run);
  }
  section(m, 10, code);
  return m;
}

// One function of `depth` nested blocks.
inline Bytes nested_blocks(std::uint32_t depth) {
  Bytes m = header();
  section(m, 1, {0x01, 0x60, 0x00, 0x00});
  section(m, 3, {0x01, 0x00});
  Bytes b{0x00};
  for (std::uint32_t i = 0; i < depth; ++i) b.insert(b.end(), {0x02, 0x40});
  b.insert(b.end(), depth + 1, 0x0B);
  Bytes code{0x01};
  body(code, b);
  section(m, 10, code);
  return m;
}

// Under AddressSanitizer its shadow memory and the quarantine of freed blocks make resident
// memory no measure of what the code holds.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool resident_measurable = false;
#else
inline constexpr bool resident_measurable = true;
#endif

// Peak resident memory of this process in bytes since the last reset (VmHWM).
inline std::uint64_t peak_resident() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
// Sets the peak back to what is resident now; false where the system does not allow it.
inline bool reset_peak_resident() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return bool(out);
}

}  // namespace hostile
