// The document JSON form's readers of a few top records (paint, appearance, path data): any text is
// read or refused with a message, and what was read writes out in a form that reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "engine/doc/records.hpp"
#include "fuzz/input.hpp"

namespace {

namespace jr = tindrel_doc::json_read;

template <class T>
void round_trip(std::string_view text, const char* what) {
  auto first = jr::read_text<T>(text);
  if (!first) {
    if (first.error().message.empty()) tl_fuzz::fail(std::string("doc json: empty failure text reading ") + what);
    return;
  }
  const std::string written = tl::json::write(jr::to_json(*first));
  auto second = jr::read_text<T>(written);
  if (!second) tl_fuzz::fail(std::string("doc json: written ") + what + " does not read back: " + second.error().message);
  if (tl::json::write(jr::to_json(*second)) != written) tl_fuzz::fail(std::string("doc json: ") + what + " changes on a second round");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: round_trip<tindrel_color::Paint>(text, "paint"); break;
    case 1: round_trip<tindrel_doc::Appearance>(text, "appearance"); break;
    default: round_trip<tindrel_geom::path::PathData>(text, "path"); break;
  }
  return 0;
}
