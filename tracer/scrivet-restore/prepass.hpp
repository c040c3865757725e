#pragma once
// The pre-pass step of a pipeline run: restore, then super-resolution, each Off, On or Auto (run only
// when the direct trace reproduces the image badly), with the run's notes. The direct trace made for
// an automatic decision is handed back for reuse while the image stays unchanged.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/numbers.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-restore/external.hpp"
#include "tracer/scrivet-restore/restore.hpp"
#include "tracer/scrivet-sr/upscale.hpp"

namespace scrivet_restore {

enum class PrePassMode : std::uint8_t { Auto = 0, On = 1, Off = 2 };

struct PrePassSettings {
  PrePassMode restore_mode = PrePassMode::Off;
  std::optional<std::string> restore_command;
  double restore_threshold = 0.5;
  PrePassMode sr_mode = PrePassMode::Off;
  std::optional<std::string> sr_command;
  double sr_threshold = 0.5;
  std::size_t sr_factor = 2;
  bool sr_recolour = true;
  bool monochrome = false;  // a direct trace is never reused
};

namespace prepass {

// The restorer the run settings give: kNoRestorer without a command, "--restore-command is empty".
std::expected<external::ExternalRestorer, std::string> make_restorer(const std::optional<std::string>& command);

// The progress note said before the direct trace that decides an automatic restore.
inline constexpr const char* kFirstTraceNote = "a first trace, to see whether the denoiser is needed";
void note_first_trace();

std::string fixed3(double v);
std::string restore_note(const std::string& body);  // "restore" padded to 14 characters
std::string sr_note(const std::string& body);
std::string size_text(const FloatImage& image);
double seconds_since(std::chrono::steady_clock::time_point t0);

template <class Trace>
struct Outcome {
  FloatImage image;
  std::optional<Trace> direct;     // a direct trace of `image`, when one was made and may be reused
  std::vector<std::string> notes;  // restore note first, then the super-resolution note
  bool restored = false;           // the restorer ran and `image` is its picture
};

// trace(image) or trace(image, restored) -> Trace (may throw Cancelled), `restored` telling a trace made
// after the restore, which the rest of the run traces as restored; svg_of(trace) -> SVG text.
template <class Trace, class TraceFn, class SvgOf>
std::expected<Outcome<Trace>, std::string> run(const FloatImage& input, const PrePassSettings& s, TraceFn&& trace,
                                               SvgOf&& svg_of) {
  Outcome<Trace> out{input, std::nullopt, {}};
  auto direct_of = [&]() -> const Trace& {
    if (!out.direct) {
      if constexpr (std::is_invocable_v<TraceFn&, const FloatImage&, bool>) out.direct = trace(out.image, out.restored);
      else out.direct = trace(out.image);
    }
    return *out.direct;
  };
  auto after_decision = [&] {
    if (s.monochrome) out.direct.reset();
  };
  // Restore.
  if (s.restore_mode != PrePassMode::Off) {
    std::string prefix;
    bool run_it = s.restore_mode == PrePassMode::On;
    std::optional<external::ExternalRestorer> restorer;
    if (s.restore_mode == PrePassMode::Auto) {
      note_first_trace();
      const Judgement j = judge_fit(out.image, svg_of(direct_of()), s.restore_threshold);
      after_decision();
      if (j.direct) {
        out.notes.push_back(restore_note(j.measured ? "residual " + fixed3(j.residual) + " <= " +
                                                          fixed3(s.restore_threshold) + ", traced directly"
                                                    : "could not measure the fit; traced directly"));
      } else {
        auto r = make_restorer(s.restore_command);
        if (!r) {
          out.notes.push_back(restore_note("residual " + fixed3(j.residual) + " > " + fixed3(s.restore_threshold) +
                                           ", but no restorer is available (" + r.error() + "); traced directly"));
        } else {
          restorer.emplace(std::move(*r));
          prefix = "residual " + fixed3(j.residual) + " > " + fixed3(s.restore_threshold) + "; ";
          run_it = true;
        }
      }
    } else {
      auto r = make_restorer(s.restore_command);
      if (!r) return std::unexpected(r.error());
      restorer.emplace(std::move(*r));
    }
    if (run_it) {
      scrivet_core::progress::stage("restore");
      const auto t0 = std::chrono::steady_clock::now();
      auto restored = restore(*restorer, out.image);
      const double secs = seconds_since(t0);
      // A failed restore fails the run: only a restore that ran through has a duration.
      if (!restored) return std::unexpected(restored.error());
      scrivet_core::progress::record_duration("restore", secs * 1000.0);
      out.image = std::move(*restored);
      out.restored = true;
      out.direct.reset();
      out.notes.push_back(restore_note(prefix + "restored " + size_text(out.image) + " in " +
                                       tl::num::fixed(secs, 2) + "s, " + restorer->describe()));
    }
  }
  // Super-resolution.
  if (s.sr_mode != PrePassMode::Off) {
    std::string prefix;
    bool run_it = s.sr_mode == PrePassMode::On;
    if (s.sr_mode == PrePassMode::Auto) {
      const Judgement j = judge_fit(out.image, svg_of(direct_of()), s.sr_threshold);
      after_decision();
      if (j.direct) {
        out.notes.push_back(sr_note(j.measured ? "residual " + fixed3(j.residual) + " <= " + fixed3(s.sr_threshold) +
                                                     ", traced directly"
                                               : "could not measure the fit; traced directly"));
      } else {
        prefix = "residual " + fixed3(j.residual) + " > " + fixed3(s.sr_threshold) + "; ";
        run_it = true;
      }
    }
    if (run_it) {
      auto up = scrivet_sr::find_upscaler(s.sr_command);
      if (!up) return std::unexpected(up.error());
      const auto t0 = std::chrono::steady_clock::now();
      auto enlarged = scrivet_sr::upscale(*up, out.image, s.sr_factor, s.sr_recolour);
      const double secs = seconds_since(t0);
      if (!enlarged) return std::unexpected(enlarged.error());
      out.image = std::move(*enlarged);
      out.direct.reset();
      out.notes.push_back(sr_note(prefix + "cleaned to " + size_text(out.image) + (s.sr_recolour ? "" : ", no recolour") +
                                  " in " + tl::num::fixed(secs, 2) + "s, " + up->describe()));
    }
  }
  return out;
}

}  // namespace prepass
}  // namespace scrivet_restore
