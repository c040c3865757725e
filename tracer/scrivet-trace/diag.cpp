#include "tracer/scrivet-trace/diag.hpp"

#include <atomic>
#include <cstdio>
#include <vector>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/env.hpp"

namespace scrivet_trace {
namespace {

std::atomic<unsigned char> g_mode{0};

std::string pad(std::string_view s, std::size_t w) {
  std::string out(s);
  if (out.size() < w) out.append(w - out.size(), ' ');
  return out;
}

// ASCII white space and the common non-ASCII separators (UTF-8), so that a run of any counts as one.
std::size_t space_len(std::string_view t, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(t[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto starts = [&](std::string_view seq) { return t.substr(i, seq.size()) == seq; };
  for (std::string_view seq : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                               "\xE2\x81\x9F", "\xE3\x80\x80"})
    if (starts(seq)) return seq.size();
  if (starts("\xE2\x80") && i + 2 < t.size()) {
    const unsigned char d = static_cast<unsigned char>(t[i + 2]);
    if (d >= 0x80 && d <= 0x8A) return 3;
  }
  return 0;
}

std::vector<std::string_view> tokens(std::string_view t) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  bool in = false;
  while (i < t.size()) {
    const std::size_t s = space_len(t, i);
    if (s > 0) {
      if (in) out.push_back(t.substr(start, i - start));
      in = false;
      i += s;
    } else {
      if (!in) start = i;
      in = true;
      ++i;
    }
  }
  if (in) out.push_back(t.substr(start));
  return out;
}

}  // namespace

std::string_view diag_status_text(DiagStatus s) {
  switch (s) {
    case DiagStatus::AtFloor: return "AT FLOOR";
    case DiagStatus::AtCap: return "AT CAP";
    case DiagStatus::BudgetSpent: return "BUDGET SPENT";
    case DiagStatus::GateNeverFired: return "GATE NEVER FIRED";
  }
  return "";
}

DiagMode diag_mode_from(const std::string_view* v) {
  if (v == nullptr || v->empty() || *v == "0") return DiagMode::Off;
  if (*v == "json") return DiagMode::Json;
  return DiagMode::Plain;
}

DiagMode diag_mode() {
  unsigned char m = g_mode.load(std::memory_order_relaxed);
  if (m == 0) {
    const auto v = scrivet_core::env_str("SCRIVET_DIAG");
    const std::string_view sv = v ? *v : std::string_view{};
    m = static_cast<unsigned char>(diag_mode_from(v ? &sv : nullptr));
    g_mode.store(m, std::memory_order_relaxed);
  }
  return static_cast<DiagMode>(m);
}

std::string format_diag_line(DiagMode mode, std::string_view stage, std::string_view text) {
  if (mode == DiagMode::Plain) return "  diag " + pad(stage, 14) + " " + std::string(text) + "\n";
  if (mode != DiagMode::Json) return {};
  std::string out = "{\"stage\":\"" + std::string(stage) + "\"";
  for (std::string_view tok : tokens(text)) {
    const auto eq = tok.find('=');
    if (eq == std::string_view::npos) continue;
    std::string value(tok.substr(eq + 1));
    for (char& c : value)
      if (c == '"') c = '\'';
    out += ",\"" + std::string(tok.substr(0, eq)) + "\":\"" + value + "\"";
  }
  return out + "}\n";
}

std::string format_diag_threshold(DiagMode mode, std::string_view stage, std::string_view key, double value,
                                  double limit, DiagStatus status) {
  if (mode == DiagMode::Plain)
    return "  diag " + pad(stage, 14) + " " + std::string(key) + "=" + tl::num::fixed(value, 5) + " " +
           std::string(diag_status_text(status)) + " (" + tl::num::fixed(limit, 5) + ")\n";
  if (mode != DiagMode::Json) return {};
  return "{\"stage\":\"" + std::string(stage) + "\",\"" + std::string(key) + "\":\"" + tl::num::plain(value) +
         "\",\"saturated\":\"" + std::string(diag_status_text(status)) + "\",\"limit\":\"" + tl::num::plain(limit) +
         "\"}\n";
}

void diag_line(std::string_view stage, std::string_view text) {
  const std::string s = format_diag_line(diag_mode(), stage, text);
  if (!s.empty()) std::fwrite(s.data(), 1, s.size(), stderr);
}

void diag_threshold(std::string_view stage, std::string_view key, double value, double limit, DiagStatus status) {
  const std::string s = format_diag_threshold(diag_mode(), stage, key, value, limit, status);
  if (!s.empty()) std::fwrite(s.data(), 1, s.size(), stderr);
}

std::string short_num(float v) {
  std::string s = tl::num::shortest(v);
  if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

std::string short_num(double v) { return tl::num::plain(v); }

}  // namespace scrivet_trace
