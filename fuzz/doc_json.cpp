// The document JSON form's readers of the top records (paint, appearance, path data, a node with
// its whole subtree, a whole document): any text is read or refused with a message, and what was
// read writes out in a form that reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "engine/doc/read_document.hpp"
#include "engine/doc/records_node.hpp"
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
  switch (data[0] % 5) {
    case 0: round_trip<tindrel_color::Paint>(text, "paint"); break;
    case 1: round_trip<tindrel_doc::Appearance>(text, "appearance"); break;
    case 2: round_trip<tindrel_geom::path::PathData>(text, "path"); break;
    case 3: round_trip<tindrel_doc::NodeRef>(text, "node"); break;
    default: {
      auto doc = tindrel_doc::document_from_text(text);
      if (!doc) {
        if (doc.error().message.empty()) tl_fuzz::fail("doc json: empty failure text reading a document");
        break;
      }
      const std::string written = tl::json::write(tindrel_doc::document_to_json(*doc));
      auto again = tindrel_doc::document_from_text(written);
      if (!again) tl_fuzz::fail("doc json: written document does not read back: " + again.error().message);
      if (tl::json::write(tindrel_doc::document_to_json(*again)) != written) tl_fuzz::fail("doc json: document changes on a second round");
    }
  }
  return 0;
}
