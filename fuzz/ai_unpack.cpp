// Seeds for fuzz_ai_read from real files: the object stream that the private data of a native
// Illustrator file (in its PDF page) unpacks to, or the private data of an EPS that carries one,
// each written as OUT/<file name>.stream.
// Usage: fuzz_ai_unpack OUT FILE... Files with nothing to unpack are passed over.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "engine/eps/import/ai/container.hpp"
#include "engine/pdf/illustrator.hpp"

namespace ai = tindrel_eps::import::ai;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: fuzz_ai_unpack OUT FILE...\n", stderr);
    return 2;
  }
  const std::filesystem::path out(argv[1]);
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  int written = 0;
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path p(argv[i]);
    std::ifstream in(p, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::optional<ai::Bytes> stream;
    if (auto data = tindrel_pdf::find_illustrator_private_data(file, std::nullopt)) {
      // A native file: the private data of its PDF page, expanded as the import reads it.
      if (auto native = ai::unpack_compressed_file(*data)) stream = std::move(*native);
    } else if (auto eps = ai::extract_private_data(file); eps && *eps) {
      stream = std::move(**eps);
    }
    if (!stream) continue;
    std::ofstream(out / (p.filename().string() + ".stream"), std::ios::binary)
        .write(reinterpret_cast<const char*>(stream->data()), static_cast<std::streamsize>(stream->size()));
    ++written;
  }
  std::printf("%d unpacked\n", written);
  return 0;
}
