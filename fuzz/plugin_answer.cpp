// A plug-in's answer over arbitrary bytes: the envelope, every object, path and paint check.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/plugins/effect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = tindrel_plugins::effect::parse_output(std::span<const std::uint8_t>(data, size));
  if (r)
    for (auto& o : *r) (void)tindrel_plugins::effect::object_path(std::move(o));
  return 0;
}
