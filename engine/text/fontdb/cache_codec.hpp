#pragma once
// The byte codec and the file frame of the per-user font caches (registry, folders, catalogue):
// little helpers shared by their readers and writers, not part of the module's interface.
#include <sys/stat.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/text/fontdb/registry_cache.hpp"

namespace tindrel_text::fontdb::cache_codec {

class Writer {
 public:
  void u8(std::uint8_t v) { out.push_back(char(v)); }
  void u32(std::uint32_t v) { raw(&v, sizeof v); }
  void u64(std::uint64_t v) { raw(&v, sizeof v); }
  void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
  void str(const std::string& s) {
    u32(std::uint32_t(s.size()));
    out.append(s);
  }
  void strs(const std::vector<std::string>& v) {
    u32(std::uint32_t(v.size()));
    for (const auto& s : v) str(s);
  }
  std::string out;

 private:
  void raw(const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); }
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && at_ == b_.size(); }
  std::size_t pos() const { return at_; }
  std::uint8_t u8() {
    std::uint8_t v = 0;
    raw(&v, 1);
    return v;
  }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    raw(&v, sizeof v);
    return v;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    raw(&v, sizeof v);
    return v;
  }
  float f32() { return std::bit_cast<float>(u32()); }
  bool flag() {
    const std::uint8_t v = u8();
    if (v > 1) ok_ = false;
    return v == 1;
  }
  // A count of items each at least `min_bytes` long: refused when the rest cannot hold them.
  std::uint32_t count(std::size_t min_bytes) {
    const std::uint32_t n = u32();
    if (ok_ && std::uint64_t(n) * min_bytes > b_.size() - at_) ok_ = false;
    return ok_ ? n : 0;
  }
  // The next string's bytes, in place.
  std::string_view view() {
    const std::uint32_t n = count(1);
    if (!ok_) return {};
    std::string_view s(reinterpret_cast<const char*>(b_.data() + at_), n);
    at_ += n;
    return s;
  }
  std::string str() {
    const std::uint32_t n = count(1);
    std::string s;
    if (ok_) {
      s.assign(reinterpret_cast<const char*>(b_.data() + at_), n);
      at_ += n;
    }
    return s;
  }
  // `count` pairs of u32.
  std::vector<std::pair<char32_t, char32_t>> pairs() {
    std::vector<std::pair<char32_t, char32_t>> v(count(8));
    const std::uint8_t* p = b_.data() + at_;
    for (auto& [a, b] : v) {
      std::uint32_t x, y;
      std::memcpy(&x, p, 4);
      std::memcpy(&y, p + 4, 4);
      a = char32_t(x), b = char32_t(y);
      p += 8;
    }
    at_ += 8 * v.size();
    return v;
  }
  std::vector<std::string> strs() {
    std::vector<std::string> v(count(4));
    for (auto& s : v) s = str();
    return v;
  }

 private:
  void raw(void* p, std::size_t n) {
    if (!ok_ || b_.size() - at_ < n) {
      ok_ = false;
      return;
    }
    std::memcpy(p, b_.data() + at_, n);
    at_ += n;
  }
  std::span<const std::uint8_t> b_;
  std::size_t at_ = 0;
  bool ok_ = true;
};


FileStamp stat_stamp(const struct stat& st);
void write_stamp(Writer& w, const FileStamp& s);
FileStamp read_stamp(Reader& r);
// Magic, producer, body size, body hash, body.
std::string framed(const char (&magic)[8], std::uint64_t producer, const std::string& body);
// The body when the frame holds, else nothing.
std::optional<std::span<const std::uint8_t>> unframed(const char (&magic)[8], std::uint64_t producer,
                                                      std::span<const std::uint8_t> bytes);
// The bytes of a regular file of at most 256 MiB; nothing when it is missing or cannot be read.
std::optional<std::vector<std::uint8_t>> read_small_file(const std::filesystem::path& file);
// Replaces the file atomically with a private one; makes its folder (0700) when missing.
bool write_private_file(const std::filesystem::path& file, const std::string& bytes);

}  // namespace tindrel_text::fontdb::cache_codec
