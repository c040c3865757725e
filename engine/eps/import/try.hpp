/*
 * Passes a failed std::expected up to the caller at once, with its error moved out.
 */
#pragma once
// Early return of a failed interpreter result.
#include <expected>
#include <utility>

#define PS_TRY(expr)                                                         \
  do {                                                                       \
    if (auto ps_try_r_ = (expr); !ps_try_r_)                                 \
      return std::unexpected(std::move(ps_try_r_.error()));                  \
  } while (0)

#define PS_CAT2(a, b) a##b
#define PS_CAT(a, b) PS_CAT2(a, b)
// Expands to several statements, so it can't be the unbraced body of an if; the line number keeps
// temporaries apart, one use per line.
#define PS_LET(var, expr)                                                    \
  auto PS_CAT(ps_let_r_, __LINE__) = (expr);                                 \
  if (!PS_CAT(ps_let_r_, __LINE__))                                          \
    return std::unexpected(std::move(PS_CAT(ps_let_r_, __LINE__).error()));  \
  [[maybe_unused]] auto var = std::move(*PS_CAT(ps_let_r_, __LINE__))
