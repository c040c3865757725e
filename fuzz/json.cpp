// The JSON parser and the exact writer: any text either fails with an offset inside it or parses to
// a value whose written form parses back to the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json.hpp"
#include "fuzz/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  tl::json::ParseOptions options;
  options.duplicates = (data[0] & 1) ? tl::json::Duplicates::Refuse : tl::json::Duplicates::KeepLastAtFirst;
  options.max_depth = 1 + (data[0] >> 1);
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto v = tl::json::parse(text, options);
  if (!v) {
    if (v.error().offset > text.size()) tl_fuzz::fail("json: error offset past the end of the text");
    return 0;
  }
  std::string written = tl::json::write(*v);
  auto again = tl::json::parse(written, {tl::json::Duplicates::Refuse, options.max_depth});
  if (!again) tl_fuzz::fail("json: written value does not parse back: " + again.error().message);
  if (tl::json::write(*again) != written) tl_fuzz::fail("json: written value changes on a second round");
  return 0;
}
