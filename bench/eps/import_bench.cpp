// Importing an EPS file that paints many clipped, stroked paths and an image through filters.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/eps/import/import.hpp"

namespace {

// Builds the PostScript text: 2,000 squares (i from 0 to 1999), each filled and then stroked under
// one clip, followed by a 64 x 64 image. The `gsave fill grestore` keeps the current path alive,
// because fill clears it and the stroke needs it again.
std::string program() {
  std::string p =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 600 600\n"
      "gsave 10 10 580 580 rectclip\n"
      "0 1 1999 { /i exch def i 7 mod 0.1 mul i 11 mod 0.05 mul 0.5 setrgbcolor\n"
      "  newpath i 37 mod 15 mul i 41 mod 14 mul moveto 20 0 rlineto 0 20 rlineto -20 0 rlineto closepath\n"
      "  gsave fill grestore 0 setgray 0.5 setlinewidth stroke } for\n"
      "grestore\n"
      "gsave 100 100 translate 200 200 scale 64 64 8 [64 0 0 64 0 0] currentfile /ASCIIHexDecode filter image\n";
  // One 8-bit sample per pass, written as two hex digits. The 4,096 samples are just what `64 64
  // 8` makes the image operator read, so the two sizes have to change together.
  for (int k = 0; k < 64 * 64; ++k) p += k % 3 ? "7f" : "e0";
  // The `>` ends the hex data; what follows it is read as program text again.
  p += ">\ngrestore showpage\n";
  return p;
}

void BM_ImportEps(benchmark::State& state) {
  const std::string text = program();
  // The span only points into `text`, so the string must outlive the loop and stay unchanged.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  for (auto _ : state) {
    auto r = tindrel_eps::import::import_eps(bytes);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ImportEps)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Shadings sampled into gradients and meshes, and one tiling pattern used many times.
std::string shading_program() {
  // The sampled function needs 256 samples x 3 outputs x 1 byte = 768 bytes, the length of its
  // string. The first loop puts 200 clipped shadings in cells 20 wide, 30 to a row: i = 65 lands
  // in column 5 of row 2, at (100, 40). The last loop fills 500 strips with one pattern made
  // beforehand.
  return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 600 600\n"
         "/sampled << /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [256] /BitsPerSample 8 "
         "/DataSource 768 string >> def\n"
         "0 1 199 { /i exch def gsave i 30 mod 20 mul i 30 idiv 20 mul translate 0 0 9 0 360 arc clip "
         "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 20 0] /Function sampled >> shfill grestore } for\n"
         "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Function [sampled sampled sampled] >> shfill\n"
         "/p << /PatternType 1 /PaintType 1 /BBox [0 0 8 8] /XStep 8 /YStep 8 "
         "/PaintProc { pop 0 0 4 4 rectfill 4 4 moveto 8 8 lineto stroke } >> matrix makepattern def\n"
         "0 1 499 { /i exch def p setpattern i 3 mul 0 2 600 rectfill } for showpage\n";
}

void BM_ImportEpsShadings(benchmark::State& state) {
  const std::string text = shading_program();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  for (auto _ : state) {
    auto r = tindrel_eps::import::import_eps(bytes);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ImportEpsShadings)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
