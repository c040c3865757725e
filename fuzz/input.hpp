#pragma once
// Reads choices out of a fuzz input from the front: numbers, flags, short strings; the rest is left
// for the payload. Past the end every read gives zero, so any input is a valid choice list.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace tl_fuzz {

// A broken property: abort (not exit) so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const std::string& what) {
  std::fputs(what.c_str(), stderr);
  std::fputc('\n', stderr);
  std::abort();
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool flag() { return (byte() & 1) != 0; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  // Any bit pattern, NaN and infinities included.
  double f64() {
    std::uint64_t bits = (static_cast<std::uint64_t>(u32()) << 32) | u32();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  // A length byte, then that many bytes (cut at the end of input).
  std::string text() {
    std::size_t n = byte();
    std::size_t take = n < size_ - pos_ ? n : size_ - pos_;
    std::string s(reinterpret_cast<const char*>(data_ + pos_), take);
    pos_ += take;
    return s;
  }
  std::span<const std::uint8_t> rest() const { return {data_ + pos_, size_ - pos_}; }
  std::string_view rest_text() const { return {reinterpret_cast<const char*>(data_ + pos_), size_ - pos_}; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace tl_fuzz
