// The Illustrator container and private-data readers over any bytes: an unpacked stream stays
// within its limit, every failure is one of the reader's texts, and the text document of what
// comes out reads without harm.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/eps/import/ai/container.hpp"
#include "engine/eps/import/ai/text_document.hpp"
#include "fuzz/input.hpp"

namespace {

void check_error(const std::string& e) {
  for (std::string_view known : {"it decompresses to more than 256 MB", "its zlib compression is damaged",
                                 "its Zstandard compression is damaged", "its ASCII85 encoding is damaged"})
    if (e == known) return;
  tl_fuzz::fail("illustrator container: an unknown error text");
}

void check_stream(const std::vector<std::uint8_t>& s) {
  namespace ai = tindrel_eps::import::ai;
  if (s.size() > ai::kMaxObjectStream) tl_fuzz::fail("illustrator container: a stream past the limit");
  if (auto doc = ai::read_text_document(s))
    for (std::uint64_t i = 0; i < doc->stories.size() && i < 64; ++i) (void)ai::build_story(*doc, i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ai = tindrel_eps::import::ai;
  const std::span<const std::uint8_t> in{data, size};
  if (auto native = ai::unpack_compressed_file(in)) check_stream(*native);
  else check_error(native.error());
  if (auto eps = ai::extract_private_data(in); !eps) check_error(eps.error());
  else if (*eps) check_stream(**eps);
  return 0;
}
