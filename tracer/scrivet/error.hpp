#pragma once
// The tracing library's error: a kind (with its display name) and a message.
#include <string>
#include <string_view>

namespace scrivet {

enum class TraceErrorKind { InvalidImage, InvalidOptions, Internal };

inline std::string_view kind_name(TraceErrorKind k) {
  switch (k) {
    case TraceErrorKind::InvalidImage: return "invalid image";
    case TraceErrorKind::InvalidOptions: return "invalid options";
    case TraceErrorKind::Internal: return "internal error";
  }
  return "internal error";
}

struct TraceError {
  TraceErrorKind kind = TraceErrorKind::Internal;
  std::string message;

  // "{kind name}: {message}"
  std::string display() const { return std::string(kind_name(kind)) + ": " + message; }
  friend bool operator==(const TraceError&, const TraceError&) = default;
};

}  // namespace scrivet
