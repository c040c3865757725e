#pragma once
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/test_files.hpp"

namespace pdf_test {

inline std::string fixture_path(const std::string& name) {
  const char* dir = std::getenv("TL_TEST_DATA");
  return std::string(dir ? dir : ".") + "/fixtures/" + name;
}

inline std::vector<std::uint8_t> read_file(const std::string& path) { return test_files::read_bytes(path); }

inline std::vector<std::uint8_t> fixture(const std::string& name) { return read_file(fixture_path(name)); }

// A command's standard output (its errors discarded), or none when it cannot run or fails.
inline std::optional<std::string> run_output(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  char buf[4096];
  while (auto n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

}  // namespace pdf_test
