/*
 * Checks the text of the fast mode note, the notes left for crossing rounds, and the fits that run
 * under a progress object. The note tests compare whole strings, so wording and flag order are
 * both pinned. The fit test takes a direct fit as its reference and repeats it through the
 * progress wrappers on a second thread. After the wrapped fits it looks at the worker slot, which
 * must be null again whether the call returned or threw.
 */
#include "tracer/scrivet-cli/fast_note.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "tracer/scrivet-cli/progress_scopes.hpp"

namespace pr = scrivet_core::progress;
using scrivet_cli::args::RunSettings;

namespace {
const std::string kBase =
    "fast mode     Potrace-class fit, flat fills; not run: boundary solve, curve DP, gradients, ring repair, "
    "harmonization";
}

TEST(FastNote, IgnoredFlags) {
  struct Case {
    // A plain function pointer is enough because the lambdas capture nothing; one with a capture
    // would not convert.
    void (*change)(RunSettings&);
    std::string suffix;
  } cases[] = {
      {[](RunSettings&) {}, ""},
      {[](RunSettings& s) { s.tau = 3; s.no_repair = true; }, "; ignored: --tau --no-repair"},
      {[](RunSettings& s) { s.tau = NAN; }, "; ignored: --tau"},
      {[](RunSettings& s) { s.harmonize = false; s.content_units = true; }, "; ignored: --content-units --no-harmonize"},
      {[](RunSettings& s) {
         // Flags are listed in a fixed order, not the order they were set: the case above sets
         // harmonize first, yet --no-harmonize comes last.
         s.bezier_cost = 6; s.corner_angle = 10; s.time_budget = 1; s.simplify_faint = true;
         s.harmonize_threshold = 0.5; s.use_symbols = true;
       },
       "; ignored: --bezier-cost --corner-angle --time-budget --simplify-faint --harmonize-threshold --use-symbols"},
      {[](RunSettings& s) { s.time_budget = -1; s.precision = 5; }, ""},
  };
  for (const auto& c : cases) {
    // Fresh defaults for each case, so a flag changed by one case cannot show up in the next.
    auto s = RunSettings::defaults();
    s.fast = true;
    c.change(s);
    EXPECT_EQ(scrivet_cli::fast_mode_note(s), kBase + c.suffix);
  }
}

TEST(RingNote, RoundText) {
  auto p = pr::Progress::create();
  pr::install(p);
  // Rounds are passed from zero and worded from one: 0 with one id reads "round 1: 1 crossing
  // boundary", 1 with two ids takes the plural.
  scrivet_cli::rings::note_crossing_round(0, std::vector<std::uint64_t>{7});
  scrivet_cli::rings::note_crossing_round(1, std::vector<std::uint64_t>{7, 9});
  pr::install(nullptr);
  scrivet_cli::rings::note_crossing_round(2, std::vector<std::uint64_t>{});  // nothing installed
  auto s = p->take_snapshot();
  // Fatal, since the lines below index the history. Two entries also show that the third call
  // added none.
  ASSERT_EQ(s.history.size(), 2u);
  EXPECT_EQ(std::get<pr::NoteEntry>(s.history[0]).text, "round 1: 1 crossing boundary, refitting");
  EXPECT_EQ(std::get<pr::NoteEntry>(s.history[1]).text, "round 2: 2 crossing boundaries, refitting");
}

namespace {
scrivet_core::SigmaPoints square(int per_side) {
  std::vector<scrivet_core::Point> pts;
  for (int s = 0; s < 4; ++s)
    for (int i = 0; i < per_side; ++i) {
      // t stops one step short of 10, so each corner comes once, from the side that starts there:
      // 12 per side gives 48 distinct points.
      double t = 10.0 * i / per_side;
      scrivet_core::Point p[] = {{t, 0}, {10, t}, {10 - t, 10}, {0, 10 - t}};
      pts.push_back(p[s]);
    }
  return scrivet_core::SigmaPoints(pts, std::vector<double>(pts.size(), 0.3), true);
}
}  // namespace

TEST(WorkerScope, FitsRunInTheScopeAndRestoreTheSlot) {
  auto sp = square(12);
  scrivet_fit::FitParams params;
  auto direct = scrivet_fit::multimodel::fit_path(sp, params);
  auto p = pr::Progress::create();
  std::thread pool([&] {
    EXPECT_EQ(scrivet_cli::fit_path_with_progress(p, sp, params).segments.size(), direct.segments.size());
    EXPECT_EQ(pr::detail::worker_slot(), nullptr);
    const std::vector<scrivet_core::SigmaPoints> list{sp};
    // A null progress must still give the full fit.
    auto fit = scrivet_cli::rings::fit_with_progress(nullptr, list, 0, scrivet_fit::multimodel::kNoSpanCap, params);
    EXPECT_EQ(fit.path.segments.size(), direct.segments.size());
    // The cap reaches the fit: the same call outside the scope gives the same capped path.
    EXPECT_EQ(scrivet_cli::rings::fit_with_progress(p, list, 0, 8, params).path,
              scrivet_fit::multimodel::fit(sp, params, 8).path);
    EXPECT_EQ(pr::detail::worker_slot(), nullptr);
    // The list holds one entry, so index 1 is just past its end.
    EXPECT_THROW(scrivet_cli::rings::fit_with_progress(p, list, 1, 8, params), std::out_of_range);
    EXPECT_EQ(pr::detail::worker_slot(), nullptr);
    // Cancelling comes after the other uses of p, because a fit under it now throws.
    p->cancel();
    EXPECT_THROW(scrivet_cli::fit_path_with_progress(p, square(200), params), pr::Cancelled);
    EXPECT_EQ(pr::detail::worker_slot(), nullptr);
  });
  // The lambda holds references to locals of this test, so the thread must end before they do.
  pool.join();
}
