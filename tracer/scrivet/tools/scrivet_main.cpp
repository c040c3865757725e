// scrivet IN [-o OUT.svg] [options]: traces a PNG, JPEG, WebP, TIFF, GIF or BMP image to SVG with the
// tracing library. "-" reads standard input or writes standard output; usage errors end with 2, every
// other failure with 1.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <tbb/global_control.h>
#include <tbb/info.h>

#include "common/image.hpp"
#include "common/numbers.hpp"
#include "tracer/scrivet-core/big_buffer.hpp"
#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet/options.hpp"
#include "tracer/scrivet/tools/output_target.hpp"
#include "tracer/scrivet/tools/progress_view.hpp"
#include "tracer/scrivet/trace.hpp"
#include "tracer/scrivet-sr/upscale.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kUsageExit = 2;

// Adds the program prefix and the final newline, so messages come in without either. The code is
// handed back so that main can print and leave in one statement, as in return fail(...).
int fail(const std::string& message, int code = 1) {
  std::fputs(("scrivet: " + message + "\n").c_str(), stderr);
  return code;
}

// Gives 0 for auto, 1 for on and 2 for anything else. The IsMember checks on --restore and --sr
// let just three words through, so 2 means off here, and main relies on that when it compares
// run.sr with 2.
std::uint8_t mode_byte(const std::string& m) { return m == "auto" ? 0 : m == "on" ? 1 : 2; }

// An empty file or an empty standard input comes back as an empty vector, not as an error; it is
// left to the decoder to judge the bytes.
std::expected<std::vector<std::uint8_t>, std::string> read_input(const std::string& input) {
  std::vector<std::uint8_t> bytes;
  if (input == "-") {
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      // A signal that arrives during the read makes it return -1 with EINTR although nothing is
      // wrong with the input, so the read is tried again. This test has to come before the general
      // one below, which would turn the interruption into a failure.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected("could not read standard input: " + std::string(std::strerror(errno)));
      // Zero is the end of the input. A pipe may return fewer bytes than the buffer holds long
      // before that, so a short read is simply appended and the loop goes on.
      if (n == 0) return bytes;
      bytes.insert(bytes.end(), buf, buf + n);
    }
  }
  std::ifstream in(input, std::ios::binary);
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A file that cannot be opened leaves the stream failed and the iterators yield nothing. The
  // stream state is what tells this case from a file that is really empty.
  if (!in.eof() && in.fail()) return std::unexpected("could not read " + input);
  return bytes;
}

// The first argument that looks like an option this program doesn't have (before a "--").
std::optional<std::string> unknown_option(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--") break;
    // Passes over what cannot be an option name: plain words, a lone "-" (standard input or
    // output), and numbers such as -5 or -.5, which are values.
    if (a.size() < 2 || a[0] != '-' || (a[1] >= '0' && a[1] <= '9') || a[1] == '.') continue;
    // Cuts the value off before the lookup: "--tau=2" is looked up as "--tau". Without a "=", find
    // gives npos and substr keeps the whole argument.
    std::string name(a.substr(0, a.find('=')));
    if (name.size() > 2 && name[1] != '-') name.resize(2);  // -q5: the short option -q
    // The argument is returned as typed, with any value still attached, so that the message shows
    // what the user wrote.
    if (!app.get_option_no_throw(name) && name != "-h" && name != "--help") return std::string(a);
  }
  return std::nullopt;
}

}  // namespace

// Works in an order that lets cheap failures come first: command line, option check, reading and
// decoding, output target, upscaler, and then the long trace. The SVG is committed after the trace
// has succeeded, so each earlier return leaves without calling commit.
int main(int argc, char** argv) {
  scrivet_core::keep_freed_memory();
  scrivet::Options o = scrivet::Options::defaults();
  auto s = scrivet_cli::args::RunSettings::defaults();
  std::string input, output;
  // These zeros are placeholders, not settings; they lie outside the ranges given in the help.
  // That is why the two options show no default and are copied into the run just when app.count
  // finds them on the command line.
  double bezier_cost = 0, corner_angle = 0;
  std::string restore = "off", sr = "off", bands;
  bool harmonize = false, no_harmonize = false, no_native_alpha = false, quiet = false;

  CLI::App app{"scrivet: trace a raster image (PNG, JPEG, WebP, TIFF, GIF, BMP) to SVG"};
  app.set_version_flag("-V,--version", std::string("scrivet ") + TL_VERSION);
  // In CLI11 a validator returns an empty string for success and the error text otherwise. "-" is
  // accepted before ExistingFile can look for a file of that name.
  const CLI::Validator file_or_stdin(
      [](std::string& v) { return v == "-" ? std::string() : CLI::ExistingFile(v); }, "FILE", "FILE or -");
  app.add_option("input", input, "image file to trace (- reads standard input)")->required()->check(file_or_stdin);
  app.add_option("-o,--output", output,
                 "SVG file to write, - for standard output (default: the input with .svg; standard output for -)");
  // Trace options.
  app.add_option("--mode", o.mode, "quality or fast")->capture_default_str();
  // capture_default_str takes the value the bound field holds at this moment, so o and s must have
  // their defaults before the options are registered. Parsing then writes straight into those
  // fields.
  app.add_option("--precision", o.precision, "positional precision in pixels")->capture_default_str();
  app.add_option("--min-area", o.min_area, "smallest region kept, in pixels")->capture_default_str();
  app.add_option("--colors", o.colors, "largest palette")->capture_default_str();
  app.add_option("--merge", o.merge, "OKLab distance under which colours merge")->capture_default_str();
  app.add_option("--max-dim", o.max_dim, "longest side traced (0: no limit)")->capture_default_str();
  app.add_option("--time-budget", o.time_budget, "seconds allowed for the slow stages (0: none)")->capture_default_str();
  app.add_option("--margin", o.margin, "canvas margin as a fraction of the larger side")->capture_default_str();
  app.add_flag("--no-background", o.no_background, "drop the full-canvas background shape");
  app.add_flag("--monochrome", o.monochrome, "black and white output");
  app.add_flag("--minify", o.minify, "minify the SVG");
  app.add_flag("--editability", o.editability, "align nodes and handles for editing");
  app.add_flag("--no-native-alpha", no_native_alpha, "flatten transparency instead of tracing it");
  app.add_flag("--cutout", o.cutout, "carry the input's transparency out into the SVG");
  app.add_flag("--content-units", o.content_units, "measure precision in detail units");
  auto* harmonize_on = app.add_flag("--harmonize", harmonize, "redraw repeated marks from one shape (the default)");
  // Giving both flags is a parse error. So at most one of harmonize and no_harmonize is true after
  // parsing, and the order of the two assignments further down does not decide anything.
  app.add_flag("--no-harmonize", no_harmonize, "do not redraw repeated marks from one shape")->excludes(harmonize_on);
  app.add_option("--harmonize-threshold", o.harmonize_threshold, "similarity of repeated marks")->capture_default_str();
  app.add_option("--merge-colors", o.merge_colors, "colour groups to draw as one (a,b;c>d=#rrggbb)");
  // Run settings.
  app.add_option("--tau", s.tau, "fit tolerance")->capture_default_str();
  app.add_option("--lambda", s.lambda, "size penalty multiplier")->capture_default_str();
  app.add_option("--bezier-cost", bezier_cost, "cost of one cubic segment (2..12)");
  app.add_option("--corner-angle", corner_angle, "corner angle in degrees (1..60)");
  app.add_flag("--strict", s.strict, "fail on a single flat colour");
  app.add_flag("--no-repair", s.no_repair, "skip the ring repair");
  app.add_flag("--use-symbols", s.use_symbols, "write repeated marks as symbol uses");
  app.add_flag("--simplify-faint", s.simplify_faint, "simplify faint boundaries");
  app.add_flag("--flat-fills", s.flat_fills, "flat palette colours, no gradients");
  app.add_flag("--find-layers", s.find_layers, "look for translucent layers");
  app.add_flag("--strokes", s.strokes, "trace line art as centre-line strokes");
  app.add_flag("--coverage", s.coverage, "trace ink coverage as contours instead of colour regions");
  app.add_flag("-q,--quiet", quiet, "print no progress, notes or warnings (errors still show)");
  app.add_flag("--no-unblock", s.no_unblock, "do not undo a pixel upscale");
  app.add_option("--stroke-accept", s.stroke_accept, "ink ratio a stroke trace must reach")->capture_default_str();
  app.add_option("--stroke-refine", s.stroke_refine, "stroke refinement strength")->capture_default_str();
  app.add_option("--stroke-misfit", s.stroke_misfit, "largest misfit of a kept stroke")->capture_default_str();
  app.add_option("--restore", restore, "denoiser pre-pass: auto, on, off")->check(CLI::IsMember({"auto", "on", "off"}));
  app.add_option("--restore-command", s.restore_command, "external denoiser program and arguments");
  app.add_option("--restore-threshold", s.restore_threshold, "residual above which to restore")->capture_default_str();
  app.add_option("--sr", sr, "super-resolution pre-pass: auto, on, off")->check(CLI::IsMember({"auto", "on", "off"}));
  app.add_option("--sr-command", s.sr_command, "external upscaler program and arguments");
  app.add_option("--sr-threshold", s.sr_threshold, "residual above which to upscale")->capture_default_str();
  app.add_option("--sr-scale", s.sr_scale, "upscale factor")->capture_default_str();
  app.add_flag("--no-recolour", s.no_recolour, "keep the upscaler's colours");
  app.add_option("--bands", bands, "write the confidence bands SVG to this file");
  app.add_option("--bands-scale", s.bands_scale, "scale of the confidence bands")->capture_default_str();
  // Set before the option is registered, so the help shows this machine's own number. The range
  // check keeps the value at 1 or more, which makes the later cast to size_t harmless.
  int threads = tbb::info::default_concurrency();
  app.add_option("--threads", threads, "worker threads (default: all)")->capture_default_str()->check(CLI::Range(1, 4096));
  // CLI11 also throws for --help and --version, with exit code 0. The handler therefore has to
  // separate those from real mistakes before it chooses an exit code.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version end with 0; every mistake on the command line ends with the usual 2. A
    // mistyped option is named first: it is often why the input seems missing.
    if (e.get_exit_code() != 0)
      if (auto unknown = unknown_option(app, argc, argv))
        return fail("unknown option " + *unknown + "\nRun with --help for more information.", kUsageExit);
    // For help and version, app.exit prints the requested text and returns 0. Real mistakes go
    // through fail instead, so they get the program's prefix and exit code 2 in place of CLI11's
    // own codes.
    if (e.get_exit_code() == 0) return app.exit(e);
    return fail(std::string(e.what()) + "\nRun with --help for more information.", kUsageExit);
  }

  // The defaults (native alpha from SCRIVET_NATIVE_ALPHA) stand unless a flag says otherwise.
  if (no_native_alpha) o.native_alpha = false;
  if (no_harmonize) o.harmonize = false;
  if (harmonize) o.harmonize = true;
  // Checked before the options are turned into run settings, so that a bad value counts as a usage
  // error with exit code 2. The trace entry checks the same record again, but a failure there
  // would end with 1.
  if (auto ok = scrivet::options::validate(o); !ok) return fail(ok.error().display(), kUsageExit);
  // The option record's settings, then the run-settings flags on top.
  auto run = o.to_run_settings();
  // s holds its defaults wherever no flag was given, and these fields are copied regardless. They
  // therefore replace what to_run_settings put there, even without a flag; a new run-settings flag
  // needs its own copy line in this block to take effect.
  run.tau = s.tau;
  run.lambda = s.lambda;
  // Copied on request only: without the flag bezier_cost is still 0, and a plain copy would
  // overwrite the value that came from the options.
  if (app.count("--bezier-cost")) run.bezier_cost = bezier_cost;
  if (app.count("--corner-angle")) run.corner_angle = corner_angle;
  run.strict = s.strict;
  run.no_repair = s.no_repair;
  run.use_symbols = s.use_symbols;
  run.simplify_faint = s.simplify_faint;
  run.flat_fills = s.flat_fills;
  run.find_layers = s.find_layers;
  run.strokes = s.strokes;
  run.coverage = s.coverage;
  run.quiet = quiet;
  run.no_unblock = s.no_unblock;
  run.stroke_accept = s.stroke_accept;
  run.stroke_refine = s.stroke_refine;
  run.stroke_misfit = s.stroke_misfit;
  run.restore = mode_byte(restore);
  run.restore_command = s.restore_command;
  run.restore_threshold = s.restore_threshold;
  run.sr = mode_byte(sr);
  run.sr_command = s.sr_command;
  run.sr_threshold = s.sr_threshold;
  run.sr_scale = s.sr_scale;
  run.no_recolour = s.no_recolour;
  // Without --bands the path keeps whatever to_run_settings gave it.
  if (!bands.empty()) run.bands_path = bands;
  run.bands_scale = s.bands_scale;

  // "art/logo.png" becomes "art/logo.svg", beside the input; only the last extension is replaced,
  // so "a.b.png" becomes "a.b.svg". Standard input has no name to derive one from, so its result
  // goes to standard output.
  if (output.empty()) output = input == "-" ? "-" : fs::path(input).replace_extension(".svg").string();

  auto bytes = read_input(input);
  if (!bytes) return fail(bytes.error());
  const std::string shown_input = input == "-" ? "standard input" : input;
  // Kept in a variable because the message for a refused size reads its limits from the same
  // object that the decoder was given. There max_bytes is divided by 4, as an RGBA pixel takes
  // four bytes.
  const tl::image::DecodeOptions decoding;
  auto pixels = tl::image::decode(*bytes, decoding);
  if (!pixels) {
    std::string message = shown_input + ": " + pixels.error().message();
    // The decoder names the size it refused; the reader needs the limit too.
    if (pixels.error().kind == tl::image::ErrorKind::TooLarge)
      message += " (at most " + tl::num::integer(decoding.limits.max_bytes / 4) + " pixels and " +
                 tl::num::integer(std::uint64_t{decoding.limits.max_side}) + " a side)";
    return fail(message);
  }
  // The tracer takes four bytes a pixel and compares the buffer's size with that, so any other
  // layout has to stop here, where the message can name the input.
  if (pixels->layout != tl::image::Layout::Rgba8) return fail(shown_input + ": not an RGBA image after decoding");
  // The encoded file is of no use once decoded. clear alone would keep the capacity, so
  // shrink_to_fit asks for the memory back before the trace needs it.
  bytes->clear();
  bytes->shrink_to_fit();

  // A target that can never be written fails now, not after a long trace.
  auto target = scrivet_tool::OutputTarget::open(output);
  if (!target) return fail(target.error());

  // Nor a pre-pass whose upscaler cannot run here: that is the machine's lack, said plainly, not a
  // failure of the trace.
  if (run.sr != 2 && !run.sr_command) {
    // Reached for auto as well as on, because either may call for the upscaler. A program given
    // with --sr-command skips both checks, which concern the packaged one.
    auto upscaler = scrivet_sr::find_upscaler(std::nullopt);
    if (!upscaler) return fail(upscaler.error());
    if (auto ok = scrivet_sr::check_packaged(*upscaler); !ok) return fail(ok.error());
  }

  // The output does not depend on it: only the wall time does.
  tbb::global_control thread_limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
  // One progress object links both sides: the run finds it through this thread's slot, and the
  // view polls it through its handle. It must be installed before the trace starts, and on this
  // same thread.
  auto progress = scrivet_core::progress::Progress::create();
  scrivet_core::progress::install(progress);
  std::expected<scrivet::TraceResult, scrivet::TraceError> result;
  {
    // The inner block ends the view before anything else is printed: its destructor stops the
    // poller and finishes the bar's line, so notes and errors start on a line of their own. With
    // --quiet the optional stays empty and no poller runs.
    std::optional<scrivet_tool::ProgressView> view;
    // Strokes wins over coverage, and coverage over fast, when several are set. The road picks the
    // stages the view counts; the trace itself reads the run settings.
    const auto road = run.strokes ? scrivet_tool::Road::Strokes
                      : run.coverage ? scrivet_tool::Road::Coverage
                      : run.fast     ? scrivet_tool::Road::Fast
                                     : scrivet_tool::Road::Quality;
    // Standard error is tested for a terminal, not standard output, since the bar is drawn there
    // and standard output may be carrying the SVG.
    if (!quiet)
      view.emplace(progress, ::isatty(2) == 1, scrivet_tool::stage_plan(road, !o.merge_colors.empty()),
                   scrivet_tool::idle_stages(road));
    // Handed over: the run's float planes hold the picture from its start.
    result = scrivet::trace_rgba_with_settings(std::move(pixels->data), pixels->width, pixels->height, o, run);
  }
  // Empties the slot before the result is looked at, so that success and failure both pass through
  // here.
  scrivet_core::progress::take_installed();
  if (!result) return fail(result.error().display());

  if (!quiet)
    for (const auto& n : result->notes) std::fputs(("  " + n + "\n").c_str(), stderr);
  // A write can still fail after a good trace, for instance on a full disk, so the closing message
  // waits for this result.
  if (auto written = target->commit(result->svg); !written) return fail(written.error());
  // The size shown is the input's, even when --max-dim made the traced copy smaller. It goes to
  // standard error, which keeps an SVG on standard output free of other text.
  if (!quiet)
    std::fputs(("scrivet: wrote " + target->shown() + " (" + tl::num::integer(std::uint64_t{result->width}) + "x" +
              tl::num::integer(std::uint64_t{result->height}) + ")\n").c_str(),
             stderr);
  return 0;
}
