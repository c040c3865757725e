// The run around the trace paths: input checks, the colour path, the first trace, the pre-passes and
// the process-wide fit-cost overrides.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "common/numbers.hpp"
#include "tracer/scrivet-cli/coverage_output.hpp"
#include "tracer/scrivet-cli/merge_report.hpp"
#include "tracer/scrivet-cli/pipeline.hpp"
#include "tracer/scrivet-cli/post.hpp"
#include "tracer/scrivet-fit/geometry.hpp"
#include "tracer/scrivet-restore/prepass.hpp"
#include "tracer/scrivet-trace/color/science.hpp"
#include "tracer/scrivet-trace/coverage/colour_regions.hpp"
#include "tracer/scrivet-trace/regroup/regroup.hpp"
#include "tracer/scrivet-trace/stage_timer.hpp"

namespace scrivet_cli {

using args::RunSettings;
using scrivet_trace::coverage::FloatImage;
using tl::num::fixed;
using tl::num::integer;

namespace {

void say(const RunSettings& s, const std::string& line) {
  if (!s.quiet) std::fputs(line.c_str(), stderr);
}

std::uint64_t rnd(double x) { return static_cast<std::uint64_t>(std::max(std::round(x), 0.0)); }

FloatImage resize(const FloatImage& image, std::uint64_t w, std::uint64_t h) {
  return scrivet_trace::coverage::resample_area(image, w, h);
}

// First value of the noise estimate of the image over white: its edge width, without the ringing. With
// `mean` (each pixel's (r + g + b) / 3 of `rgb`), the edge width reads it instead of making it.
double detail_width(const FloatImage& image, std::span<const scrivet_trace::coverage::Rgb> rgb,
                    std::span<const float> mean = {}) {
  const std::size_t n = std::min(rgb.size(), image.width * image.height);
  return scrivet_trace::coverage::edge_width(rgb, n, image.width, image.height, mean);
}
double detail_width(const FloatImage& image) {
  return detail_width(image, scrivet_trace::coverage::composite_image_over(image, {1.0f, 1.0f, 1.0f}));
}

double upscale_factor(const FloatImage& image, std::span<const scrivet_trace::coverage::Rgb> rgb) {
  return static_cast<double>(
      scrivet_trace::coverage::detect_upscale_factor(rgb, image.width * image.height, image.width, image.height));
}


// From this share of hairline pixels on, a picture is hairline art to the colour driver (the outline
// maps read 0.31 to 0.37, flat art under 0.1).
constexpr double kHairlineArt = 0.3;

scrivet_trace::regroup::ColourGroup to_group(const args::MergeGroup& g) {
  scrivet_trace::regroup::ColourGroup out;
  for (const auto& m : g.members) {
    if (const auto* c = std::get_if<args::Colour>(&m)) out.members.push_back({*c});
    else out.members.push_back({std::get<std::vector<args::Colour>>(m)});
  }
  if (const auto* c = std::get_if<args::Colour>(&g.target)) {
    out.target.kind = scrivet_trace::regroup::GroupTarget::Kind::Colour;
    out.target.colour = *c;
  } else if (const auto* i = std::get_if<args::MemberIndex>(&g.target)) {
    out.target.kind = scrivet_trace::regroup::GroupTarget::Kind::Member;
    out.target.member = i->index;
  }
  return out;
}

}  // namespace

TraceInput prepare_input(FloatImage image, const RunSettings& settings,
                         std::optional<std::pair<std::uint64_t, std::uint64_t>> output_size) {
  TraceInput in;
  const auto [ow, oh] = output_size.value_or(std::pair<std::uint64_t, std::uint64_t>{image.width, image.height});
  in.output_width = ow;
  in.output_height = oh;
  bool unblocked = false;
  // 1. A nearest-neighbour enlargement is traced at its true size.
  if (!settings.no_unblock) {
    if (const auto k = alpha::block_upscale_factor(image)) {
      const std::uint64_t w = image.width, h = image.height;
      say(settings, "  unblock       " + integer(w) + "x" + integer(h) + " is a " + integer(std::uint64_t{*k}) +
                        "x pixel upscale of " + integer(w / *k) + "x" + integer(h / *k) + "; tracing the original\n");
      image = resize(image, w / *k, h / *k);
      unblocked = in.unblocked = in.resampled = true;
    }
  }
  // 2. Intake reduction of a blurry image.
  if (!unblocked && settings.intake_reduce == 1 && settings.sr == 2) {
    const double f = detail_width(image);
    if (f >= 1.5) {
      const double fc = std::min(f, 8.0);
      const std::uint64_t w = image.width, h = image.height;
      const std::uint64_t nw = std::max<std::uint64_t>(rnd(double(w) / fc), 8);
      const std::uint64_t nh = std::max<std::uint64_t>(rnd(double(h) / fc), 8);
      if (nw < w && nh < h) {
        say(settings, "  intake        " + fixed(f, 2) + " px per detail unit; tracing at " + integer(nw) + "x" +
                          integer(nh) + " and              emitting at " + integer(w) + "x" + integer(h) + "\n");
        image = resize(image, nw, nh);
        in.resampled = true;
      }
    }
  }
  // 3. Size limit.
  const std::uint64_t longer = std::max<std::uint64_t>(image.width, image.height);
  if (settings.max_dim != 0 && longer > settings.max_dim) {
    const double r = double(longer) / double(settings.max_dim);
    const std::uint64_t w = image.width, h = image.height;
    const std::uint64_t nw = std::max<std::uint64_t>(rnd(double(w) / r), 8);
    const std::uint64_t nh = std::max<std::uint64_t>(rnd(double(h) / r), 8);
    say(settings, "  max-dim       " + integer(w) + "x" + integer(h) + " -> " + integer(nw) + "x" + integer(nh) +
                      " for tracing; output keeps " + integer(ow) + "x" + integer(oh) + "\n");
    image = resize(image, nw, nh);
    in.resampled = true;
  }
  // 4. Oversampling analysis.
  double v = 1.0, f = 1.0;
  if (!settings.fast) {
    in.reads.over_white.colour = scrivet_trace::coverage::composite_over(image, {1.0f, 1.0f, 1.0f});
    f = upscale_factor(image, in.reads.over_white.colour);
    if (f > 1.0) in.reads.hairline = pipeline::hairline_read(image, &in.reads.over_white);
    // The edge width only chooses between f and 1: at a factor of 1 it is not read. Past a factor of 1
    // the hairline read has left the grey plane of the same pixels.
    v = f > 1.0 && detail_width(image, in.reads.over_white.colour, in.reads.over_white.grey) > 1.75 ? f : 1.0;
  }
  double a = 1.0, u = 1.0;
  if (std::max(image.width, image.height) > 128) {
    a = f * f;
    u = std::max(f, 1.0);
  }
  if (v > 1.0)
    say(settings, "  intake        oversampled x" + fixed(v, 0) + ": scaling precision x" + fixed(v, 0) +
                      ", min-area x" + fixed(a, 0) + ", lambda x" + fixed(u, 0) + "\n");
  else if (a > 1.0 || u > 1.0)
    say(settings, "  intake        " + fixed(f, 0) + "x more pixels than detail: scaling min-area x" + fixed(a, 0) +
                      " and lambda x" + fixed(u, 0) + "\n");
  in.settings = settings;
  if (v > 1.0 || a > 1.0 || u > 1.0) {
    in.settings.precision *= v;
    in.settings.min_area *= a;
    in.settings.lambda *= u;
  }
  in.image = std::move(image);
  return in;
}

std::pair<double, double> cost_overrides(const RunSettings& s) {
  const double cubic =
      s.bezier_cost && std::isfinite(*s.bezier_cost) ? std::clamp(*s.bezier_cost, 2.0, 12.0) : 6.0;
  const double corner =
      s.corner_angle && std::isfinite(*s.corner_angle) ? std::clamp(*s.corner_angle, 1.0, 60.0) : 10.0;
  return {cubic, corner};
}

RunResult run_with_cost_overrides(double cubic_cost, double corner_angle, TraceInput input) {
  if (scrivet_fit::run_flag()) return pipeline::run(std::move(input));
  scrivet_fit::run_flag() = true;
  struct FlagReset {
    ~FlagReset() { scrivet_fit::clear_run_flag(); }
  } flag_reset;
  if (cubic_cost != 6.0 || corner_angle != 10.0) {
    std::unique_lock lock(scrivet_fit::cost_override_lock());
    scrivet_fit::cubic_cost_override.store(cubic_cost);
    scrivet_fit::corner_angle_override.store(corner_angle);
    struct CellReset {
      ~CellReset() { scrivet_fit::clear_cost_overrides(); }
    } cell_reset;
    return pipeline::run(std::move(input));
  }
  std::shared_lock lock(scrivet_fit::cost_override_lock());
  return pipeline::run(std::move(input));
}

std::optional<TraceOutput> pixel_rects(const FloatImage& image) {
  const std::size_t w = image.width, h = image.height;
  if (w == 0 || h == 0 || std::min(w, h) > 2 || image.data.size() < w * h * 4) return std::nullopt;
  auto byte = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  auto key = [&](std::size_t i) {
    const float* p = &image.data[i * 4];
    return std::array<int, 4>{byte(p[0]), byte(p[1]), byte(p[2]), byte(p[3])};
  };
  // Runs of one colour along the longer side, one line of runs per pixel of the shorter side.
  const bool rows = w >= h;
  const std::size_t lines = rows ? h : w, length = rows ? w : h;
  std::string body;
  for (std::size_t l = 0; l < lines; ++l)
    for (std::size_t a = 0; a < length;) {
      auto at = [&](std::size_t k) { return rows ? l * w + k : k * w + l; };
      const auto c = key(at(a));
      std::size_t b = a + 1;
      while (b < length && key(at(b)) == c) ++b;
      if (c[3] > 0) {
        const std::size_t x = rows ? a : l, y = rows ? l : a;
        const std::size_t rw = rows ? b - a : 1, rh = rows ? 1 : b - a;
        const float* p = &image.data[at(a) * 4];
        body += "<rect x=\"" + fixed(double(x) - 0.5, 1) + "\" y=\"" + fixed(double(y) - 0.5, 1) + "\" width=\"" +
                integer(std::uint64_t{rw}) + "\" height=\"" + integer(std::uint64_t{rh}) + "\" fill=\"" +
                scrivet_trace::color::hex_string({p[0], p[1], p[2]}) + "\"";
        if (c[3] < 255) body += " fill-opacity=\"" + fixed(c[3] / 255.0, 3) + "\"";
        body += "/>";
      }
      a = b;
    }
  TraceOutput out;
  out.width = w;
  out.height = h;
  const std::string ws = integer(std::uint64_t{w}), hs = integer(std::uint64_t{h});
  out.svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-0.5 -0.5 " + ws + " " + hs + "\" width=\"" + ws +
            "\" height=\"" + hs + "\">" + body + "</svg>";
  return out;
}

RunResult run_pipeline(FloatImage image, const RunSettings& settings,
                       std::optional<std::pair<std::uint64_t, std::uint64_t>> output_size) {
  // A line or two of pixels has no shapes to find: the pixels themselves are the picture.
  if (auto tiny = pixel_rects(image)) {
    if (output_size && (output_size->first != tiny->width || output_size->second != tiny->height))
      tiny->svg = post::set_svg_size(std::move(tiny->svg), output_size->first, output_size->second);
    return std::move(*tiny);
  }
  TraceInput input = prepare_input(std::move(image), settings, output_size);
  const auto [cubic, corner] = cost_overrides(input.settings);
  return run_with_cost_overrides(cubic, corner, std::move(input));
}

namespace pipeline {

HairlineRead hairline_read(const FloatImage& image, scrivet_trace::coverage::OverWhite* planes) {
  const std::size_t w = image.width, h = image.height;
  if (w < 3 || h < 3) return {};
  const std::size_t n = std::min(w * h, image.data.size() / 4);
  std::vector<scrivet_trace::coverage::Rgb> rgb;
  std::vector<float> luma;
  if (planes && planes->colour.size() == n) {
    rgb = std::move(planes->colour);
    if (planes->luma.size() == n) luma = std::move(planes->luma);
  }
  if (rgb.size() != n) rgb = scrivet_trace::coverage::composite_over(image, {1.0f, 1.0f, 1.0f});
  if (luma.size() != n) luma = scrivet_trace::coverage::luma_plane(rgb);
  // A block-coded copy's blocks blur its lines: their steps read at about two thirds.
  const bool blocks = scrivet_trace::coverage::block_coded(rgb, luma, w, h);
  const float step = (blocks ? 32.0f : 48.0f) / 255.0f;
  // Each pixel's grey is read by five pixels' tests; a row's tests, without branches, go in vector
  // lanes (counts, so in any order).
  std::vector<float> grey = scrivet_trace::coverage::grey_plane(rgb);
  std::uint64_t ridges = 0, edges = 0;
  for (std::size_t y = 1; y + 1 < h; ++y) {
    const float* __restrict row = grey.data() + y * w;
    const float* __restrict above = row - w;
    const float* __restrict below = row + w;
    std::uint32_t row_ridges = 0, row_edges = 0;
    for (std::size_t x = 1; x + 1 < w; ++x) {
      // Each neighbour's step from the middle once: c - a is -(a - c) exactly, so it is over the step
      // where a - c is under its negative, and |a - c| over it where either holds (neither for NaN).
      const float c = row[x], l = row[x - 1] - c, r = row[x + 1] - c, u = above[x] - c, d = below[x] - c;
      auto line = [&](float a, float b) { return ((a > step) & (b > step)) | ((a < -step) & (b < -step)); };
      row_ridges += line(l, r) | line(u, d);
      row_edges += (r > step) | (r < -step) | (d > step) | (d < -step);
    }
    ridges += row_ridges;
    edges += row_edges;
  }
  if (planes) {
    planes->colour = std::move(rgb);
    planes->luma = std::move(luma);
    planes->grey = std::move(grey);  // the edge width reads it again
  }
  // A handful of ridges says nothing: a smooth picture with few edges at all is no line art.
  if (ridges * 1000 < w * h) return {0.0, blocks};
  return {double(ridges) / double(edges), blocks};
}

scrivet_trace::ColourTraceSettings colour_config(const RunSettings& s) {
  scrivet_trace::ColourTraceSettings c;
  if (s.time_budget > 0) scrivet_trace::coverage::set_time_budget(c, s.time_budget, std::chrono::steady_clock::now());
  c.max_colours = s.colors;
  c.min_region = scrivet_trace::coverage::min_region_of(s.min_area);
  c.merge_distance = s.merge;
  c.gradients = !s.flat_fills;
  c.cutout = s.cutout;
  c.subpixel_flag = s.simplify_faint;
  c.lossy_hint = s.restored == 1;
  c.native_alpha = s.native_alpha;
  c.fast = s.fast;
  return c;
}

TraceAnswer trace_colour(const FloatImage& image, const RunSettings& settings, const PenaltyPair& pair,
                         const std::optional<alpha::AlphaInput>& layers, IntakeReads* intake) {
  std::optional<std::span<const float>> alpha_plane;
  if (layers) alpha_plane = std::span<const float>(layers->alpha);
  scrivet_trace::StageTimer timer;
  const FloatImage* current = &image;
  FloatImage recoloured;
  std::vector<std::string> merge_notes;
  if (!settings.merge_groups.empty()) {
    auto first = scrivet_trace::coverage::trace_colour_regions(image, colour_config(settings), alpha_plane);
    scrivet_core::progress::stage("merge_colors");
    std::vector<scrivet_trace::regroup::ColourGroup> groups;
    for (const auto& g : settings.merge_groups) groups.push_back(to_group(g));
    auto regrouped = scrivet_trace::regroup::regroup_image(image, first, groups);
    timer.lap("merge_colors");
    merge_notes = merge_report_lines(regrouped.reports);
    recoloured = std::move(regrouped.image);
    current = &recoloured;
  }
  scrivet_trace::ColourTraceSettings config = colour_config(settings);
  // Colour groups recolour the picture: its reads are made afresh.
  if (current != &image) intake = nullptr;
  // The composited and native-alpha flows take the read's picture over white; the fast one does not
  // read it.
  scrivet_trace::coverage::OverWhite over_white;
  if (intake) over_white = std::move(intake->over_white);
  const HairlineRead hairline = intake && intake->hairline ? *intake->hairline : hairline_read(*current, &over_white);
  if (config.fast) over_white = {};
  config.hairline_art = hairline.share >= kHairlineArt;
  config.measured_block_coded = hairline.block_coded;
  auto colour = scrivet_trace::coverage::trace_colour_regions(*current, config, alpha_plane, &over_white);
  timer.lap("trace_total");
  auto traced = trace_from_labels(*current, settings, pair, layers, std::move(colour));
  if (traced && !merge_notes.empty())
    traced->notes.insert(traced->notes.begin(), merge_notes.begin(), merge_notes.end());
  return traced;
}

namespace {

// The colour (or coverage-free) trace of one image under its penalty pair; layers found by the input's
// transparency steer the settings and the traced image.
TracedSvg coverage_trace(const FloatImage& image, const RunSettings& settings, const PenaltyPair& pair) {
  auto c = trace_coverage_contours(image, settings, {pair.tau, pair.size_penalty});
  return TracedSvg{std::move(c.svg), std::move(c.lines)};
}

TraceAnswer trace_by_mode(const FloatImage& image, const RunSettings& settings, bool quiet_layers, bool strokes,
                          std::optional<double>* penalty, IntakeReads* intake = nullptr) {
  // The first trace takes the coverage path on the image as given, before any layer search.
  if (!strokes && settings.coverage) {
    const double s = detail_scale(image, settings).first;
    const PenaltyPair pair = penalty_pair(settings, static_cast<double>(std::max(image.width, image.height)), s);
    if (penalty) *penalty = pair.size_penalty;
    return coverage_trace(image, settings, pair);
  }
  auto layers = alpha::flatten_transparency(image, quiet_layers || settings.quiet, settings.cutout,
                                            settings.native_alpha);
  const RunSettings effective = settings_for_input(settings, layers).value_or(settings);
  const FloatImage& traced = layers ? layers->image : image;
  // The first trace measures the picture it was given, before the layer search; the final one the
  // ground it traces.
  const FloatImage& measured = strokes ? traced : image;
  const RunSettings& measured_settings = strokes ? effective : settings;
  const double s = detail_scale(measured, measured_settings).first;
  const PenaltyPair pair =
      penalty_pair(measured_settings, static_cast<double>(std::max(measured.width, measured.height)), s);
  if (penalty) *penalty = pair.size_penalty;
  if (strokes && effective.strokes) {
    if (auto r = trace_strokes(traced, effective, pair)) return std::move(*r);
  }
  if (effective.coverage) return coverage_trace(traced, effective, pair);
  // A picture flattened from its layers is not the one the intake read.
  return trace_colour(traced, effective, pair, layers, layers ? nullptr : intake);
}

}  // namespace

std::expected<std::string, TraceStop> trace_once(const FloatImage& image, const RunSettings& settings) {
  RunSettings s = settings;
  s.monochrome = false;
  auto r = trace_by_mode(image, s, true, false, nullptr);
  if (!r) return std::unexpected(r.error());
  return std::move(r->svg);
}

RunResult run(TraceInput input) {
  const RunSettings& settings = input.settings;
  scrivet_restore::PrePassSettings pre;
  pre.restore_mode = static_cast<scrivet_restore::PrePassMode>(settings.restore);
  pre.restore_command = settings.restore_command;
  pre.restore_threshold = settings.restore_threshold;
  pre.sr_mode = static_cast<scrivet_restore::PrePassMode>(settings.sr);
  pre.sr_command = settings.sr_command;
  pre.sr_threshold = settings.sr_threshold;
  pre.sr_factor = static_cast<std::size_t>(settings.sr_scale);
  pre.sr_recolour = !settings.no_recolour;
  pre.monochrome = settings.monochrome;

  std::vector<std::string> pre_notes;
  std::optional<std::string> first;
  FloatImage image = std::move(input.image);
  bool restored = false;
  if (settings.restore != 2 || settings.sr != 2) {
    // The pre-passes trace pictures of their own.
    input.reads = {};
    struct StopSeen {
      TraceStop stop;
    };
    try {
      // A trace made after the restore is of a restored picture, as the rest of the run's are.
      auto trace = [&](const FloatImage& img, bool restored_image) {
        RunSettings as_traced = settings;
        if (restored_image) as_traced.restored = 1;
        auto r = trace_once(img, as_traced);
        if (!r) throw StopSeen{r.error()};
        return std::move(*r);
      };
      auto out = scrivet_restore::prepass::run<std::string>(image, pre, trace, [](const std::string& s) { return s; });
      if (!out) return std::unexpected(out.error());
      restored = out->restored;
      const bool upscaled = std::any_of(out->notes.begin(), out->notes.end(), [](const std::string& n) {
        return n.starts_with("sr ") && n.find("cleaned to ") != std::string::npos;
      });
      if (upscaled && !input.unblocked) {
        input.output_width = out->image.width;
        input.output_height = out->image.height;
      }
      image = std::move(out->image);
      first = std::move(out->direct);
      pre_notes = std::move(out->notes);
    } catch (StopSeen& s) {
      return std::unexpected(s.stop.display());
    }
  }
  RunSettings effective = settings;
  if (restored && effective.restored != 1) effective.restored = 1;

  TraceOutput result;
  if (first) {
    result.svg = std::move(*first);
  } else {
    std::optional<double> penalty;
    // The pre-passes hand on a picture of their own: the intake's reads are of the one it prepared.
    const bool prepared = settings.restore == 2 && settings.sr == 2;
    auto r = trace_by_mode(image, effective, false, true, &penalty, prepared ? &input.reads : nullptr);
    if (!r) return std::unexpected(r.error().display());
    result.penalty = penalty;
    result.svg = std::move(r->svg);
    result.warnings = std::move(r->notes);
  }
  result.warnings.insert(result.warnings.begin(), pre_notes.begin(), pre_notes.end());
  result.width = image.width;
  result.height = image.height;
  if (image.width != input.output_width || image.height != input.output_height || input.resampled)
    result.svg = post::set_svg_size(std::move(result.svg), input.output_width, input.output_height);
  return result;
}

}  // namespace pipeline
}  // namespace scrivet_cli
