/*
 * Compares the run settings with default-constructed ones and appends the flags of those that
 * differ to a fixed note on fast mode. The order of the checks is the order in the note, and
 * without a difference the note ends before "; ignored:".
 */
#include "tracer/scrivet-cli/fast_note.hpp"

namespace scrivet_cli {

std::vector<std::string_view> ignored_fast_flags(const args::RunSettings& s) {
  const args::RunSettings d;  // the defaults that matter here do not depend on the environment
  std::vector<std::string_view> out;
  if (!(s.tau == d.tau)) out.push_back("--tau");  // NaN counts as different
  if (s.content_units) out.push_back("--content-units");
  if (s.bezier_cost) out.push_back("--bezier-cost");
  if (s.corner_angle) out.push_back("--corner-angle");
  if (s.time_budget > 0) out.push_back("--time-budget");
  if (s.simplify_faint) out.push_back("--simplify-faint");
  if (!(s.harmonize_threshold == d.harmonize_threshold)) out.push_back("--harmonize-threshold");
  if (s.use_symbols) out.push_back("--use-symbols");
  if (s.no_repair) out.push_back("--no-repair");
  // The flag named is the one that leads away from the default: with a default of on, turning it
  // off gives "--no-harmonize". The views point at string literals, so they outlive the settings.
  if (s.harmonize != d.harmonize) out.push_back(s.harmonize ? "--harmonize" : "--no-harmonize");
  return out;
}

std::string fast_mode_note(const args::RunSettings& settings) {
  std::string note =
      "fast mode     Potrace-class fit, flat fills; not run: boundary solve, curve DP, gradients, ring repair, "
      "harmonization";
  auto flags = ignored_fast_flags(settings);
  if (!flags.empty()) {
    note += "; ignored:";
    for (auto f : flags) {
      note += ' ';
      note += f;
    }
  }
  return note;
}

}  // namespace scrivet_cli
