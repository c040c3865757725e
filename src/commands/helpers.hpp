#pragma once
// What every command wrapper uses: reading a parameter or rejecting the call with its text, and
// answering a body's result.
#include <expected>
#include <string>

#include "common/json.hpp"
#include "shell/app.hpp"
#include "shell/args.hpp"
#include "shell/invoke.hpp"

// Reads one parameter; on failure rejects the call and leaves the wrapper (nothing later is read).
#define TL_PARAM(var, expr)                          \
  auto var##_read_ = (expr);                         \
  if (!var##_read_) {                                \
    inv.reply.reject(std::move(var##_read_.error())); \
    return;                                          \
  }                                                  \
  [[maybe_unused]] auto var = std::move(*var##_read_)

namespace app_lib::commands {

using tl::shell::Invocation;
using Handler = void (*)(Invocation&);

inline void answer(Invocation& inv, std::expected<tl::json::Value, std::string> r) {
  if (r) inv.reply.resolve(*r);
  else inv.reply.reject(std::move(r.error()));
}

inline void answer(Invocation& inv, std::expected<void, std::string> r) {
  if (r) inv.reply.resolve_null();
  else inv.reply.reject(std::move(r.error()));
}

inline void answer_bytes(Invocation& inv, std::expected<tl::shell::Bytes, std::string> r) {
  if (r) inv.reply.bytes(std::move(*r));
  else inv.reply.reject(std::move(r.error()));
}

// The code the front end handles itself when a native capability is not in this build.
inline constexpr const char* kUnavailable = "native-unavailable";

}  // namespace app_lib::commands
