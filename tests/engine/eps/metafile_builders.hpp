#pragma once
// Writers of small EMF and WMF files and device-independent bitmaps, record by record.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace metafile_test {

using Bytes = std::vector<std::uint8_t>;

inline void put16(Bytes& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
inline void put32(Bytes& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(std::uint8_t(v >> (8 * k)));
}
inline void set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = std::uint8_t(v >> (8 * k));
}
inline std::uint32_t rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return r | g << 8 | b << 16; }

// An EMF: a 108-byte header, then records of 32-bit words (raw bytes where a record needs them).
struct Emf {
  Bytes b;
  // Frame in 0.01 mm; a reference device of 1000 units over 250 mm (0.25 mm a unit).
  explicit Emf(std::int32_t fw = 10000, std::int32_t fh = 10000, std::int32_t bounds_r = 99, std::int32_t bounds_b = 99) {
    b.assign(108, 0);
    set32(b, 0, 1);
    set32(b, 4, 108);
    set32(b, 16, std::uint32_t(bounds_r));
    set32(b, 20, std::uint32_t(bounds_b));
    set32(b, 32, std::uint32_t(fw));
    set32(b, 36, std::uint32_t(fh));
    set32(b, 40, 0x464D4520);
    set32(b, 72, 1000);
    set32(b, 76, 1000);
    set32(b, 80, 250);
    set32(b, 84, 250);
  }
  Emf& rec(std::uint32_t type, std::initializer_list<std::uint32_t> words) {
    put32(b, type);
    put32(b, std::uint32_t(8 + 4 * words.size()));
    for (auto w : words) put32(b, w);
    return *this;
  }
  Emf& raw(std::uint32_t type, const Bytes& payload) {
    put32(b, type);
    put32(b, std::uint32_t(8 + payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return *this;
  }
  Bytes done() {
    Bytes out = b;
    put32(out, 14);
    put32(out, 20);
    for (int k = 0; k < 3; ++k) put32(out, 0);
    return out;
  }
};

// A WMF, with the placeable header when a frame is given; records of 16-bit words.
struct Wmf {
  Bytes b;
  explicit Wmf(bool placeable = false, std::int16_t l = 0, std::int16_t t = 0, std::int16_t r = 0, std::int16_t bt = 0,
               std::uint16_t upi = 1440) {
    if (placeable) {
      put32(b, 0x9AC6CDD7);
      put16(b, 0);
      put16(b, std::uint16_t(l));
      put16(b, std::uint16_t(t));
      put16(b, std::uint16_t(r));
      put16(b, std::uint16_t(bt));
      put16(b, upi);
      put32(b, 0);
      put16(b, 0);
    }
    put16(b, 1);
    put16(b, 9);
    put16(b, 0x0300);
    put32(b, 0);
    put16(b, 0);
    put32(b, 0);
    put16(b, 0);
  }
  Wmf& rec(std::uint16_t fn, std::initializer_list<std::int32_t> params) {
    put32(b, std::uint32_t(3 + params.size()));
    put16(b, fn);
    for (auto p : params) put16(b, std::uint32_t(p));
    return *this;
  }
  Wmf& raw(std::uint16_t fn, const Bytes& params) {
    put32(b, std::uint32_t(3 + (params.size() + 1) / 2));
    put16(b, fn);
    b.insert(b.end(), params.begin(), params.end());
    if (params.size() % 2) b.push_back(0);
    return *this;
  }
  Bytes done() {
    Bytes out = b;
    put32(out, 3);
    put16(out, 0);
    return out;
  }
};

// A bitmap-info header of 40 bytes.
inline Bytes info_header(std::int32_t w, std::int32_t h, std::uint16_t bits, std::uint32_t compression = 0,
                         std::uint32_t used = 0) {
  Bytes b;
  put32(b, 40);
  put32(b, std::uint32_t(w));
  put32(b, std::uint32_t(h));
  put16(b, 1);
  put16(b, bits);
  put32(b, compression);
  for (int k = 0; k < 3; ++k) put32(b, 0);
  put32(b, used);
  put32(b, 0);
  return b;
}

// A 2 x 2 24-bit bottom-up bitmap (header and rows): top row red, green; bottom row blue, white.
inline Bytes rgb_2x2() {
  Bytes b = info_header(2, 2, 24);
  const std::uint8_t rows[] = {255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0};
  b.insert(b.end(), rows, rows + sizeof rows);
  return b;
}

}  // namespace metafile_test
