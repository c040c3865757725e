// The font registry's cache files as a damaged or foreign file gives them: each input decoded as it
// is, and again as the body of a registry cache whose header (magic, producer, size, hash) is made
// right, so that mutations reach the body's reader past the hash. A cache that decodes must encode
// to bytes that decode to the same files.
#include <cstdint>
#include <span>
#include <string>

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
