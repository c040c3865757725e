/*
 * Keeps the warning tally of an import: conversion steps add texts to the context, and the counts
 * become readable lines once at the end.
 */
#include "engine/affinity/context.hpp"

#include "common/numbers.hpp"

namespace tindrel_affinity {

void push_warning(ConvertContext& ctx, std::string_view text) {
  // The map compares without converting its key type, so a string is built only for a text not
  // seen before.
  auto it = ctx.warnings.find(text);
  if (it == ctx.warnings.end()) it = ctx.warnings.emplace(std::string(text), 0).first;
  ++it->second;
}

void push_warning_owned(ConvertContext& ctx, std::string text) { ++ctx.warnings.try_emplace(std::move(text), 0).first->second; }

void push_warning_once(bool& warned, ConvertContext& ctx, std::string_view text) {
  if (warned) return;
  push_warning(ctx, text);
  warned = true;
}

std::vector<std::string> finish_warnings(const WarningMap& warnings) {
  std::vector<std::string> out;
  out.reserve(warnings.size());
  for (const auto& [text, n] : warnings) {
    if (n == 1) out.push_back(text);
    else out.push_back(text + " (" + tl::num::integer(std::uint64_t(n)) + "\u00D7)");
  }
  return out;
}

}  // namespace tindrel_affinity
