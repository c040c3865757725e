#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

namespace scrivet_trace::gradient {

// Scores for a pattern search that reads one trial at a time, four trials a pass. A pass scores the
// trial asked for and the next three the search would ask for were each of them to fail (the search
// run again from its last round's start over the scores read since, every later trial failing); a
// later request takes a lane only when it is bit for bit that lane's trial. Each score read is its own
// trial's, so the walk goes as with a pass a trial; a success only wastes the lanes after it.
template <class Trial, class State>
class Lookahead {
 public:
  // `walk(state, get, stop, mark)` runs the search from `state`, reading trial t's score as get(t),
  // calling mark(state) as each round starts (the search resumes from that state as from there) and
  // ending early once stop() holds; `score4(trials, out)` scores four trials.
  template <class Walk, class Score4>
  static void run(State& state, Walk&& walk, Score4&& score4) {
    State start = state;
    std::size_t start_at = 0;
    std::vector<double> read;
    std::array<Trial, 4> lanes{};
    std::array<double, 4> scores{};
    std::size_t from = 0, count = 0;
    auto same = [](const Trial& a, const Trial& b) { return std::memcmp(&a, &b, sizeof(Trial)) == 0; };
    auto get = [&](const Trial& t) {
      const std::size_t k = read.size();
      if (!(k >= from && k < from + count && same(lanes[k - from], t))) {
        State probe = start;
        std::size_t asked = start_at, found = 0;
        // A failing score: no best beats infinity.
        auto predict = [&](const Trial& u) {
          const std::size_t at = asked++;
          if (at < k) return read[at];
          if (found < 4) lanes[found++] = u;
          return std::numeric_limits<double>::infinity();
        };
        walk(probe, predict, [&] { return found >= 4; }, [](const State&) {});
        if (found == 0 || !same(lanes[0], t)) lanes[0] = t, found = 1;
        for (std::size_t m = found; m < 4; ++m) lanes[m] = lanes[found - 1];
        score4(lanes, scores);
        from = k, count = found;
      }
      const double v = scores[k - from];
      read.push_back(v);
      return v;
    };
    walk(state, get, [] { return false; }, [&](const State& st) { start = st, start_at = read.size(); });
  }
};


}  // namespace scrivet_trace::gradient
