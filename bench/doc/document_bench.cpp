// A generated 100 MB document (many nodes, long path data, a few large embedded images) read into
// records, side by side with a bare SAX pass of the same bytes by the JSON library underneath.
// Peak memory is counted by the global allocation functions of this program.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <ctime>
#include <string>

#include "common/numbers.hpp"
#include "engine/doc/read_document.hpp"

namespace {

// Bytes asked for and not yet released, without the 16-byte headers. The benchmarks take
// differences of this count, so it never needs resetting.
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

// fetch_add returns the count before the addition, so n is added again to get this thread's new
// total. A failed exchange reloads p, and the loop ends once the stored peak is at least now. With
// 100 live and a peak of 120, a request for 50 gives now = 150 and raises the peak to 150.
void note_alloc(std::size_t n) {
  const std::int64_t now = g_live.fetch_add(static_cast<std::int64_t>(n)) + static_cast<std::int64_t>(n);
  std::int64_t p = g_peak.load();
  while (now > p && !g_peak.compare_exchange_weak(p, now)) {
  }
}

}  // namespace

// Each block carries its size in front so that the release can count it.
void* operator new(std::size_t n) {
  // The size needs fewer than 16 bytes, but shifting by the full 16 keeps the caller's pointer on
  // a 16-byte boundary wherever malloc returns one. A request for 100 bytes takes 116 and counts
  // 100.
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  note_alloc(n);
  return static_cast<char*>(p) + 16;
}
// Steps back over the header to the address malloc returned, which is the one free must get. The
// size is read before the block is freed. Null has no header, so it returns first.
void operator delete(void* p) noexcept {
  if (!p) return;
  char* base = static_cast<char*>(p) - 16;
  g_live.fetch_sub(static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(base)));
  std::free(base);
}
// The size passed in is ignored, since the header already holds it. The array forms go through the
// same pair, so every block released here has the same layout.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr std::size_t kTarget = 100u * 1024 * 1024;
constexpr std::size_t kImageBytes = 4u * 1024 * 1024;  // each of four images, as base64 text

std::string number(double v) { return tl::num::shortest(v); }

// Built on the first call and kept for the whole run. Callers fetch it before they read g_live, so
// that the text itself is part of the baseline and not of the measured peak.
const std::string& document() {
  static const std::string text = [] {
    std::string s;
    // The loop over groups tests the size only between groups, so the text runs past kTarget by
    // the rest of the last group and the closing brackets. The spare 1 MiB takes that without
    // regrowing the string.
    s.reserve(kTarget + (1u << 20));
    s += R"({"name":"generated","artboards":[{"name":"A1","x":0,"y":0,"width":612,"height":792}],"images":[)";
    for (int i = 0; i < 4; ++i) {
      s += i ? "," : "";
      s += R"({"key":"img)" + std::to_string(i) + R"(","media_type":"image/png","data":")";
      static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      // 7 shares no factor with 64, so each run of 64 characters uses the whole alphabet, and i
      // shifts the start: image 0 begins A, H, O and image 1 begins B, I, P.
      for (std::size_t k = 0; k < kImageBytes; ++k) s += alphabet[(k * 7 + i) % 64];
      s += R"("})";
    }
    s += R"(],"layers":[{"id":1,"kind":{"type":"layer","color":{"Preset":0},"children":[)";
    // The layer above already has id 1. The first group takes 2, its twenty paths 3 to 22, and the
    // next group 23, so no id repeats.
    std::uint64_t id = 2;
    for (std::size_t g = 0; s.size() < kTarget; ++g) {
      s += g ? "," : "";
      s += R"({"id":)" + std::to_string(id++) + R"(,"name":"group )" + std::to_string(g) +
           R"(","kind":{"type":"group","children":[)";
      for (int p = 0; p < 20; ++p) {
        s += p ? "," : "";
        s += R"({"id":)" + std::to_string(id++) +
             R"(,"appearance":{"items":[{"kind":"fill","paint":{"type":"solid","color":{"model":"rgb","r":0.2,"g":0.4,"b":0.6}}},)"
             R"({"kind":"stroke","paint":{"type":"none"},"width":1}]},"kind":{"type":"path","path":{"subpaths":[{"anchors":[)";
        for (int a = 0; a < 40; ++a) {
          // For g = 0, p = 1, a = 2 the anchor is (1, 2), with its handles at (0.5, 2) and (1.5,
          // 2).
          const double x = g * 1.25 + a * 0.5, y = p * 2.5 - a * 0.25;
          s += a ? "," : "";
          s += R"({"p":[)" + number(x) + "," + number(y) + R"(],"in":[)" + number(x - 0.5) + "," + number(y) +
               R"(],"out":[)" + number(x + 0.5) + "," + number(y) + R"(],"kind":"Smooth"})";
        }
        s += R"(],"closed":true}]}}})";
      }
      s += "]}}";
    }
    s += "]}}]}";
    return s;
  }();
  return text;
}

// Returning true tells the parser to go on, so the whole text is scanned while no value is kept.
// Only parse_error returns false, which ends the parse as failed.
struct NullSax : nlohmann::json_sax<nlohmann::json> {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// Subtracting the baseline leaves what the loop added at its highest point. A peak 300 MiB above
// it on a 100 MiB text gives peak_x_input = 3.
void report(benchmark::State& state, std::int64_t before, std::size_t bytes) {
  const double peak = static_cast<double>(g_peak.load() - before);
  state.counters["peak_MB"] = peak / 1048576.0;
  state.counters["peak_x_input"] = peak / static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
// Set by BM_BareSaxParse, which is registered first. It stays 0 when a filter leaves that
// benchmark out, and vs_bare_sax is then not reported.
double g_sax_seconds = 0;  // a bare pass's CPU time in this run, for the ratio

void BM_BareSaxParse(benchmark::State& state) {
  const std::string& text = document();
  const std::int64_t before = g_live.load();
  g_peak = before;
  const double t0 = cpu_now();
  for (auto _ : state) {
    NullSax sax;
    const bool ok = nlohmann::json::sax_parse(text, &sax);
    benchmark::DoNotOptimize(ok);
  }
  g_sax_seconds = (cpu_now() - t0) / double(state.iterations());
  report(state, before, text.size());
}
BENCHMARK(BM_BareSaxParse)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadDocument(benchmark::State& state) {
  const std::string& text = document();
  const std::int64_t before = g_live.load();
  // Drops the peak back to the present level, or the highest point of earlier work would be
  // reported here. Each doc is destroyed before the next pass, so the peak is not a sum over
  // passes.
  g_peak = before;
  const double t0 = cpu_now();
  for (auto _ : state) {
    auto doc = tindrel_doc::document_from_text(text);
    if (!doc) state.SkipWithError(doc.error().message.c_str());
    benchmark::DoNotOptimize(doc);
  }
  // The read's CPU time (every thread) over the bare pass's, both of this run.
  if (g_sax_seconds > 0) state.counters["vs_bare_sax"] = (cpu_now() - t0) / double(state.iterations()) / g_sax_seconds;
  report(state, before, text.size());
}
BENCHMARK(BM_ReadDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
