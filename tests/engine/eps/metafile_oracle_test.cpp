// A WMF written here, imported and rendered by the engine, against libwmf's reading of the same
// file (wmf2svg, rendered by rsvg-convert). libwmf fits the picture to what it draws, so both are
// drawn over the drawing's bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

#include "common/image.hpp"
#include "common/numbers.hpp"
#include "engine/eps/metafile/metafile.hpp"
#include "engine/render/render.hpp"
#include "engine/render/state.hpp"
#include "tests/engine/eps/metafile_builders.hpp"

namespace {

using namespace metafile_test;

int run(const std::string& cmd) { return std::system((cmd + " > /dev/null 2>&1").c_str()); }

// The header fields libwmf checks: file size, object count, largest record; the placeable checksum.
Bytes finished_wmf(Wmf w, std::uint16_t objects) {
  Bytes b = w.done();
  std::uint32_t largest = 0;
  for (std::size_t p = 40; p + 6 <= b.size();) {
    const std::uint32_t words = b[p] | b[p + 1] << 8 | b[p + 2] << 16 | std::uint32_t(b[p + 3]) << 24;
    largest = std::max(largest, words);
    p += 2 * std::size_t(words);
  }
  set32(b, 22 + 6, std::uint32_t((b.size() - 22) / 2));
  b[22 + 10] = std::uint8_t(objects), b[22 + 11] = 0;
  set32(b, 22 + 12, largest);
  std::uint16_t sum = 0;
  for (int k = 0; k < 20; k += 2) sum ^= std::uint16_t(b[k] | b[k + 1] << 8);
  b[20] = std::uint8_t(sum), b[21] = std::uint8_t(sum >> 8);
  return b;
}

TEST(MetafileOracle, WmfMatchesLibwmf) {
  if (run("command -v wmf2svg") != 0 || run("command -v rsvg-convert") != 0) GTEST_SKIP() << "libwmf-bin or rsvg-convert missing";
  Wmf w(true, 0, 0, 1600, 1600);
  w.rec(0x02FA, {5, 0, 0, 0, 0});                 // null pen, slot 0
  w.rec(0x012D, {0});
  w.rec(0x02FC, {0, 0x00FF, 0x0000, 0});          // red, slot 1
  w.rec(0x02FC, {0, 0x0000, 0x00FF, 0});          // blue, slot 2
  w.rec(0x02FC, {0, 0xFF00, 0x0000, 0});          // green, slot 3
  w.rec(0x012D, {1});
  w.rec(0x041B, {900, 900, 200, 200});            // rectangle 200..900
  w.rec(0x012D, {2});
  w.rec(0x0418, {1400, 1400, 700, 700});          // ellipse 700..1400
  w.rec(0x012D, {3});
  w.rec(0x0324, {3, 200, 1400, 700, 1000, 200, 1000});  // triangle
  // (libwmf writes rounded rectangles with a negative height, so none is drawn here.)
  const Bytes wmf = finished_wmf(w, 4);
  const std::string dir = testing::TempDir(), in = dir + "/oracle.wmf", svg = dir + "/oracle.svg", png = dir + "/oracle.png";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(wmf.data()), std::streamsize(wmf.size()));

  auto m = tindrel_eps::import_metafile(wmf);
  ASSERT_TRUE(m) << m.error();
  const auto box = m->document.visual_bounds();
  ASSERT_TRUE(box);
  const double side = 256, scale = side / std::max(box->x1 - box->x0, box->y1 - box->y0);
  auto rs = tindrel_render::new_renderer();
  const auto ours = tindrel_render::draw_document_area(rs, m->document, box->x0, box->y0, box->x1, box->y1, scale, false);
  ASSERT_TRUE(ours);

  ASSERT_EQ(run("wmf2svg -o '" + svg + "' '" + in + "'"), 0);
  ASSERT_EQ(run("rsvg-convert -b white -w " + tl::num::integer(std::uint64_t(ours->width)) + " -h " +
                tl::num::integer(std::uint64_t(ours->height)) + " -o '" + png + "' '" + svg + "'"),
            0);
  std::ifstream f(png, std::ios::binary);
  const Bytes ref_bytes((std::istreambuf_iterator<char>(f)), {});
  const auto ref = tl::image::decode(ref_bytes);
  ASSERT_TRUE(ref);
  ASSERT_EQ(ref->width, ours->width);
  ASSERT_EQ(ref->height, ours->height);
  double sum = 0;
  for (std::size_t p = 0; p < std::size_t(ref->width) * ref->height; ++p)
    for (int c = 0; c < 3; ++c) {
      // Ours is premultiplied over transparency: put it over white.
      const double a = ours->pixels[p * 4 + 3] / 255.0;
      const double v = ours->pixels[p * 4 + c] + 255.0 * (1 - a);
      sum += std::fabs(v - ref->data[p * 4 + c]);
    }
  const double mean = sum / (double(ref->width) * ref->height * 3);
  std::cout << "libwmf difference " << tl::num::fixed(mean, 3) << "\n";
  EXPECT_LT(mean, 4.0);
}

}  // namespace
