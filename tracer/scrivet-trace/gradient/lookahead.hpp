#pragma once
// Scores of a pattern search read four trials a pass, so a fit's search can score in vector lanes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace scrivet_trace::gradient {

// Scores for a pattern search that reads one trial at a time, four trials a pass. A pass scores the
// trial asked for and the next three new ones the search would ask for were each of them to fail (the
// search run again from its last round's start over the scores read since, every later new trial
// failing). Every trial scored is kept by its bits, and a trial asked for again (a clamped step, a step
// back) takes its kept score: the score is a function of the trial alone. Each score read is its own
// trial's, so the walk goes as with a pass a trial; only the passes are fewer.
template <class Trial, class State>
class Lookahead {
  static constexpr std::uint32_t kEmpty = 0xffffffffu;

 public:
  // `walk(state, get, stop, mark)` runs the search from `state`, reading trial t's score as get(t),
  // calling mark(state) as each round starts (the search resumes from that state as from there) and
  // ending early once stop() holds; `score4(trials, out)` scores four trials.
  template <class Walk, class Score4>
  static void run(State& state, Walk&& walk, Score4&& score4) {
    State start = state;
    std::size_t start_at = 0;
    std::vector<double> read;
    // The trials scored, found through an open-addressed table of their bits.
    std::vector<Trial> known;
    std::vector<double> known_score;
    std::vector<std::uint32_t> slots(64, kEmpty);
    auto same = [](const Trial& a, const Trial& b) { return std::memcmp(&a, &b, sizeof(Trial)) == 0; };
    auto slot_of = [&](const Trial& t) {
      static_assert(sizeof(Trial) % 8 == 0);
      std::uint64_t words[sizeof(Trial) / 8];
      std::memcpy(words, &t, sizeof words);
      std::uint64_t h = 0;
      for (std::uint64_t w : words) h = (h ^ w) * 0x9E3779B97F4A7C15ull;
      std::size_t at = static_cast<std::size_t>(h >> 40) & (slots.size() - 1);
      while (slots[at] != kEmpty && !same(known[slots[at]], t)) at = (at + 1) & (slots.size() - 1);
      return at;
    };
    auto find = [&](const Trial& t) -> const double* {
      const std::size_t at = slot_of(t);
      return slots[at] == kEmpty ? nullptr : &known_score[slots[at]];
    };
    auto keep = [&](const Trial& t, double v) {
      if (2 * (known.size() + 1) > slots.size()) {
        slots.assign(2 * slots.size(), kEmpty);
        for (std::uint32_t i = 0; i < known.size(); ++i) slots[slot_of(known[i])] = i;
      }
      const std::size_t at = slot_of(t);
      if (slots[at] != kEmpty) return;
      slots[at] = static_cast<std::uint32_t>(known.size());
      known.push_back(t);
      known_score.push_back(v);
    };
    auto get = [&](const Trial& t) {
      const std::size_t k = read.size();
      const double* hit = find(t);
      if (!hit) {
        State probe = start;
        std::size_t asked = start_at, found = 0;
        std::array<Trial, 4> lanes{};
        // A failing score: no best beats infinity.
        auto predict = [&](const Trial& u) {
          const std::size_t at = asked++;
          if (at < k) return read[at];
          if (const double* h = find(u)) return *h;
          bool lane = false;
          for (std::size_t m = 0; m < found; ++m) lane = lane || same(lanes[m], u);
          if (!lane && found < 4) lanes[found++] = u;
          return std::numeric_limits<double>::infinity();
        };
        walk(probe, predict, [&] { return found >= 4; }, [](const State&) {});
        if (found == 0 || !same(lanes[0], t)) lanes[0] = t, found = 1;
        for (std::size_t m = found; m < 4; ++m) lanes[m] = lanes[found - 1];
        std::array<double, 4> scores{};
        score4(lanes, scores);
        for (std::size_t m = 0; m < found; ++m) keep(lanes[m], scores[m]);
        hit = find(t);
      }
      const double v = *hit;
      read.push_back(v);
      return v;
    };
    walk(state, get, [] { return false; }, [&](const State& st) { start = st, start_at = read.size(); });
  }
};

}  // namespace scrivet_trace::gradient
