#pragma once
// PostScript program text to objects, one token per call.
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/eps/import/obj.hpp"

namespace tindrel_eps::import {

struct ScanState {
  std::string_view text;  // not owned
  std::uint64_t pos = 0;
  bool skip_space = false;      // set by callers after each token; consumed by current-file reads
  bool immediate_name = false;  // set when a //name token was read
  Heap* heap = nullptr;         // tracks the procedures read, when given
};

// One token: an object, none at the end of the text, or an error.
Result<std::optional<PsObject>> scan_token(ScanState& s, std::uint64_t depth = 0);

inline bool is_ps_space(unsigned char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
inline bool is_ps_delimiter(unsigned char c) {
  return c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}';
}

}  // namespace tindrel_eps::import
