// The PostScript scanner and interpreter over any program text: every token either reads or fails
// with an error of the scanner's set, and every run ends (by its limits at the latest) with the
// interpreter torn down cleanly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/eps/import/interp.hpp"
#include "engine/eps/import/scan.hpp"
#include "fuzz/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tindrel_eps::import;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ScanState s{text};
  for (;;) {
    std::uint64_t before = s.pos;
    auto t = scan_token(s, 0);
    if (s.pos > text.size()) tl_fuzz::fail("eps: scan position past the end of the text");
    if (!t) {
      if (t.error().name != "syntaxerror" && t.error().name != "procedures nested too deeply")
        tl_fuzz::fail("eps: unexpected scanner error");
      break;
    }
    if (!*t) break;
    if (s.pos == before) tl_fuzz::fail("eps: a token consumed nothing");
  }
  InterpOptions options;
  options.hash_seed = 1;
  // A tenth of the real limit: endless loops still reach it, at a hundred inputs a second or more.
  options.step_limit = limits::kSteps / 10;
  auto in = new_interpreter(text, PsGraphicsState{}, PsImportState{}, options);
  (void)run_program(*in);
  if (in->steps > options.step_limit + 1'000'000) tl_fuzz::fail("eps: the step counter ran past its limit");
  if (in->ostack.size() > limits::kOperands) tl_fuzz::fail("eps: the operand stack passed its limit");
  teardown(*in);
  return 0;
}
