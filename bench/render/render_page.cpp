// One real page drawn at 300 dpi, for profilers (callgrind counts every thread's instructions, which
// load can't disturb): render_page NAME THREADS [REPEATS] [fresh] [nohash]. Prints the page, the
// pixels' FNV-1a (0 with nohash: hashing a page's pixels byte by byte costs about what drawing it
// does, which a whole-process timing must not count) and the CPU time of all threads per render
// (the renders alone).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bench/render/real_pages.hpp"
#include "engine/render/render.hpp"

using namespace tl_bench::real;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s NAME THREADS [REPEATS] [fresh] [nohash]\n", argv[0]);
    for (const auto& p : kPages) std::fprintf(stderr, "  %s\n", p.name);
    return 2;
  }
  std::size_t k = std::size(kPages);
  for (std::size_t i = 0; i < std::size(kPages); ++i)
    if (std::string(argv[1]) == kPages[i].name) k = i;
  if (k == std::size(kPages)) return std::fprintf(stderr, "no page %s\n", argv[1]), 2;
  const int threads = std::atoi(argv[2]);
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 1;
  const bool fresh = argc > 4 && std::string(argv[4]) == "fresh";
  const bool hashed = !(argc > 5 && std::string(argv[5]) == "nohash");
  if (threads < 1 || threads > 64 || repeats < 1) return std::fprintf(stderr, "bad arguments\n"), 2;
  const Loaded& l = loaded(k);
  if (!l.error.empty()) return std::fprintf(stderr, "%s\n", l.error.c_str()), 1;
  const auto& ab = l.doc.artboards.at(0);
  auto warm = tindrel_render::new_renderer();
  warm.thread_count = static_cast<std::uint16_t>(threads - 1);
  std::uint64_t hash = 0;
  double cpu = 0;
  // A warm renderer has drawn the page once (caches filled, workers started) before the timed renders.
  if (!fresh)
    (void)tindrel_render::draw_document_area(warm, l.doc, ab.x, ab.y, ab.x + ab.width, ab.y + ab.height, kScale, true);
  for (int r = 0; r < repeats; ++r) {
    timespec t0{}, t1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    auto fresh_rs = tindrel_render::new_renderer();
    fresh_rs.thread_count = warm.thread_count;
    auto im = tindrel_render::draw_document_area(fresh ? fresh_rs : warm, l.doc, ab.x, ab.y, ab.x + ab.width,
                                                 ab.y + ab.height, kScale, true);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
    cpu += double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) * 1e-9;
    if (!im) return std::fprintf(stderr, "render failed\n"), 1;
    if (hashed && r + 1 == repeats) hash = fnv1a(im->pixels);
  }
  std::printf("%s threads %d hash %016llx cpu_ms %.1f\n", kPages[k].name, threads, static_cast<unsigned long long>(hash),
              cpu / repeats * 1e3);
  return 0;
}
