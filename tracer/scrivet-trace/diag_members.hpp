#pragma once
// Diagnostic texts of key=value words as JSON members.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet_trace::diag {

// Each next() gives the next member "key":"value" (double quotes in values become '), or none at the
// end. Words without "=" are skipped; words are split at Unicode white space.
class JsonFields {
 public:
  explicit JsonFields(std::string_view text) : text_(text) {}
  std::optional<std::string> next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

inline JsonFields json_fields(std::string_view text) { return JsonFields(text); }

}  // namespace scrivet_trace::diag
