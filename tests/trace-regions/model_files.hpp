#pragma once
// Model data files made by the tests: generated weights in the region and enlargement layouts.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trace-regions/src/dml/enlarge.hpp"
#include "trace-regions/src/dml/runtime.hpp"

namespace regions_test {

inline void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline std::vector<std::uint8_t> model_bytes(const char* magic, const std::vector<std::uint32_t>& header,
                                             const std::vector<float>& values) {
  std::vector<std::uint8_t> b(magic, magic + 4);
  put_u32(b, 1);
  for (auto h : header) put_u32(b, h);
  put_u32(b, static_cast<std::uint32_t>(values.size()));
  for (float v : values) {
    std::uint32_t w;
    std::memcpy(&w, &v, 4);
    put_u32(b, w);
  }
  return b;
}

// The files a test process wrote, removed when it ends.
struct TempFiles {
  std::vector<std::string> paths;
  ~TempFiles() {
    for (const auto& p : paths) std::remove(p.c_str());
  }
};
inline TempFiles& temp_files() {
  static TempFiles files;
  return files;
}

inline std::string write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  // Each test runs in a process of its own: the process id keeps parallel runs apart.
  const std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "-" + name;
  temp_files().paths.push_back(path);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Random region weights for base channel count c; normalisation scales near 1.
inline std::vector<float> random_region_values(std::uint32_t c, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  std::vector<float> v(trace_regions::dml::region_value_count(c));
  for (auto& x : v) x = u(rng);
  return v;
}

inline std::string region_file(const std::string& name, std::uint32_t c, const std::vector<float>& values) {
  return write_file(name, model_bytes("QVRM", {c}, values));
}

inline std::string zero_enlarge_file(const std::string& name, std::uint32_t c, std::uint32_t n, int extra = 0) {
  std::vector<float> v(trace_regions::dml::enlarge::enlarge_value_count(c, n) + extra, 0.0f);
  return write_file(name, model_bytes("QVSR", {c, n}, v));
}

}  // namespace regions_test
