// A stand-in for the external restorer and upscaler in tests: fake_program <mode> <in> <out> [extra].
//   copy    writes the input unchanged          double  writes it twice as large
//   scale4  writes it four times as large       none    exits 0 without writing
//   fail    prints to stderr and exits 3        hang    sleeps until killed
//   check   like copy, when extra == in + ".sfx"
//   fail_wide  like fail, its message between an ideographic and a no-break space
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tracer/scrivet-restore/image_file.hpp"

namespace {

int write_scaled(const std::string& in, const std::string& out, std::size_t k) {
  auto img = scrivet_trace::read_image_file(in);
  if (!img) return 4;
  const std::size_t w = img->width * k, h = img->height * k;
  std::vector<std::uint8_t> bytes(w * h * 4);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      for (std::size_t c = 0; c < 4; ++c)
        bytes[(y * w + x) * 4 + c] =
            static_cast<std::uint8_t>(img->data[((y / k) * img->width + x / k) * 4 + c] * 255.0f + 0.5f);
  return scrivet_restore::write_png(out, bytes, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 4) ? 0
                                                                                                                : 5;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1], in = argv[2], out = argv[3];
  if (mode == "copy") return write_scaled(in, out, 1);
  if (mode == "double") return write_scaled(in, out, 2);
  if (mode == "scale4") return write_scaled(in, out, 4);
  if (mode == "none") return 0;
  if (mode == "fail") {
    std::fputs("  model file missing\n", stderr);
    return 3;
  }
  if (mode == "fail_wide") {
    std::fputs("\u3000model file missing\u00a0\n", stderr);
    return 3;
  }
  if (mode == "hang") {
    for (;;) ::pause();
  }
  if (mode == "check") return argc > 4 && std::string(argv[4]) == in + ".sfx" ? write_scaled(in, out, 1) : 6;
  return 2;
}
