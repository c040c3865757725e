#pragma once
// The two wrappers of Illustrator editing data: a native file (plain object stream up to a
// compression marker, then one zlib or Zstandard body) and the private-data section of an EPS file
// (plain lines or an ASCII85 data stream). Both unpack into one object stream of at most 256 MiB.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tindrel_eps::import::ai {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

inline constexpr std::size_t kMaxObjectStream = 268'435'456;
inline constexpr std::size_t kMaxZstdFrames = 4096;
inline constexpr std::size_t kMaxZstdWindow = 134'217'728;

enum class Compression : std::uint8_t { Zlib, Zstandard };

struct CompressionMarker {
  std::size_t offset = 0;  // the body starts 20 bytes later
  Compression kind = Compression::Zlib;
};
// The first Zstandard marker, else the first zlib marker; none in a file of fewer than 20 bytes.
std::optional<CompressionMarker> find_compression_marker(ByteSpan file);

// The failure text when unpacking would pass the limit.
std::string too_large_text();

std::expected<Bytes, std::string> unpack_compressed_file(ByteSpan file);
// None when the file has no private-data section.
std::expected<std::optional<Bytes>, std::string> extract_private_data(ByteSpan file);
// At most `limit` bytes out; Zstandard bodies hold at most `max_frames` frames.
std::expected<Bytes, std::string> inflate_private_data(Compression kind, ByteSpan body, std::size_t limit,
                                                       std::size_t max_frames = kMaxZstdFrames);

}  // namespace tindrel_eps::import::ai
