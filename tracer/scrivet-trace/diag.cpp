/*
 * Builds diagnostic lines and writes them to standard error in a form picked by an environment
 * variable. The writers get the cached mode, hand it to a formatter and send the finished line
 * with one fwrite; an empty string means there is nothing to write. The formatters take the mode
 * as an argument, so they depend on neither the environment nor the cache.
 */
#include "tracer/scrivet-trace/diag.hpp"

#include <atomic>
#include <cstdio>
#include <vector>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-trace/diag_members.hpp"

namespace scrivet_trace {
namespace {

std::atomic<unsigned char> g_mode{0};

std::string pad(std::string_view s, std::size_t w) {
  std::string out(s);
  // Only widens: a stage of 14 characters or more keeps its full length and shifts the rest of the
  // line.
  if (out.size() < w) out.append(w - out.size(), ' ');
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
  // Unset, empty and "0" all mean Off; any other text except exactly "json" selects Plain, even
  // "off".
  if (v == nullptr || v->empty() || *v == "0") return DiagMode::Off;
  if (*v == "json") return DiagMode::Json;
  return DiagMode::Plain;
}

DiagMode diag_mode() {
  unsigned char m = g_mode.load(std::memory_order_relaxed);
  // Zero is DiagMode::Unread, which diag_mode_from never returns, so it can mark an empty cache.
  // Threads racing here may each read the variable; relaxed order is enough because the byte
  // publishes no other data.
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
  auto fields = diag::json_fields(text);
  while (auto member = fields.next()) out += "," + *member;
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
  // "3.0" becomes "3", while the size test keeps a bare ".0" from shrinking to nothing.
  if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

std::string short_num(double v) { return tl::num::plain(v); }

}  // namespace scrivet_trace
