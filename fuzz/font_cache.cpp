// The font registry's cache files as a damaged or foreign file gives them: each input decoded as it
// is, and again as the body of a registry cache whose header (magic, producer, size, hash) is made
// right, so that mutations reach the body's reader past the hash. A cache that decodes must encode
// to bytes that decode to the same files. The same for the catalogue image: one that opens is read
// whole through its look-ups, and its own bytes open again to the same tables.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/text/fontdb/catalogue.hpp"
#include "engine/text/fontdb/names.hpp"
#include "engine/text/fontdb/registry_cache.hpp"

namespace {

constexpr std::uint64_t kProducer = 0x5eed;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fd = tindrel_text::fontdb;
  const std::span<const std::uint8_t> input(data, size);
  (void)fd::decode_registry_cache(input, kProducer);
  (void)fd::decode_folder_cache(input);

  for (const std::string& image : {std::string(input.begin(), input.end()), fd::frame_catalogue(input, kProducer)}) {
    const auto cat = fd::SystemCatalogue::open(std::vector<std::uint8_t>(image.begin(), image.end()), kProducer);
    if (!cat) continue;
    const auto names = cat->family_names();
    for (const auto& entry : cat->families()) {
      (void)cat->family(fd::ascii_lower(entry.name));
      (void)cat->targets(entry.name);
      (void)cat->postscript(entry.name);
    }
    (void)cat->files();
    (void)cat->walk();
    (void)cat->cataloged();
    const std::string again = cat->file_bytes(kProducer);
    const auto back = fd::SystemCatalogue::open(std::vector<std::uint8_t>(again.begin(), again.end()), kProducer);
    if (!back || back->family_count() != cat->family_count() || back->family_names() != names) __builtin_trap();
  }

  const std::string framed = fd::frame_registry_cache(input, kProducer);
  const auto cache = fd::decode_registry_cache(bytes_of(framed), kProducer);
  if (!cache) return 0;
  const std::string again = fd::encode_registry_cache(*cache, kProducer);
  const auto back = fd::decode_registry_cache(bytes_of(again), kProducer);
  if (!back || back->files.size() != cache->files.size()) __builtin_trap();
  for (const auto& [path, file] : cache->files)
    if (!back->files.contains(path) || back->files.at(path).faces.size() != file.faces.size()) __builtin_trap();
  return 0;
}
