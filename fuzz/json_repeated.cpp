// The parser's mark of a key given twice, seen through the public parse only: an object read with the
// last value kept has unique keys, its mark (if any) is one of its own members, arrays and scalars are
// never marked, the refusing parse fails exactly when some object is marked, and the written form,
// whose keys are unique, reads back without a mark.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "fuzz/input.hpp"

namespace {

// Checks the marks below v; true when one was found.
bool check(const tl::json::Value& v) {
  bool marked = false;
  const auto* m = v.repeated_member();
  if (const auto* o = v.as_object()) {
    std::set<std::string_view> keys;
    for (const auto& member : *o) {
      if (!keys.insert(member.key).second) tl_fuzz::fail("json: a kept object holds a key twice");
      marked |= check(member.value);
    }
    if (m) {
      if (o->empty() || m < o->data() || m >= o->data() + o->size()) tl_fuzz::fail("json: mark outside its object");
      marked = true;
    }
  } else {
    if (m) tl_fuzz::fail("json: a value that is not an object is marked");
    if (const auto* a = v.as_array())
      for (const auto& item : *a) marked |= check(item);
  }
  return marked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t depth = 1 + data[0];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto kept = tl::json::parse(text, {tl::json::Duplicates::KeepLastAtFirst, depth});
  auto refused = tl::json::parse(text, {tl::json::Duplicates::Refuse, depth});
  if (!kept) {
    if (refused) tl_fuzz::fail("json: the refusing parse takes what the keeping one refuses");
    return 0;
  }
  const bool marked = check(*kept);
  if (marked == static_cast<bool>(refused))
    tl_fuzz::fail(marked ? "json: a marked text passes the refusing parse" : "json: an unmarked text is refused");
  if (refused && !(*refused == *kept)) tl_fuzz::fail("json: the two parses differ on a text without repeats");
  auto again = tl::json::parse(tl::json::write(*kept), {tl::json::Duplicates::KeepLastAtFirst, depth});
  if (!again) tl_fuzz::fail("json: written value does not parse back");
  if (check(*again)) tl_fuzz::fail("json: the written form of a kept value is marked");
  return 0;
}
