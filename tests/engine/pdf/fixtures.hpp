#pragma once
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pdf_test {

inline std::string fixture_path(const std::string& name) {
  const char* dir = std::getenv("TL_TEST_DATA");
  return std::string(dir ? dir : ".") + "/fixtures/" + name;
}

inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::uint8_t> fixture(const std::string& name) { return read_file(fixture_path(name)); }

}  // namespace pdf_test
