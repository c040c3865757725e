/*
 * Supplies the small parts that the pre-pass template in the header calls: choosing the restorer,
 * announcing the first trace, formatting notes and timing.
 */
#include "tracer/scrivet-restore/prepass.hpp"

#include "common/numbers.hpp"

namespace scrivet_restore::prepass {

// No command and an empty command differ: the first gives kNoRestorer here, the second goes on to
// from_command, which rejects it.
std::expected<external::ExternalRestorer, std::string> make_restorer(const std::optional<std::string>& command) {
  if (!command) return std::unexpected(std::string(kNoRestorer));
  return external::from_command(*command);
}

void note_first_trace() {
  scrivet_core::progress::note([] { return kFirstTraceNote; });
}

std::string fixed3(double v) { return tl::num::fixed(v, 3); }
std::string restore_note(const std::string& body) { return "restore       " + body; }
std::string sr_note(const std::string& body) { return "sr            " + body; }
std::string size_text(const FloatImage& image) {
  return tl::num::integer(static_cast<std::uint64_t>(image.width)) + "x" +
         tl::num::integer(static_cast<std::uint64_t>(image.height));
}
// Both ends use the steady clock, so a change of the system time cannot distort the duration.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace scrivet_restore::prepass
