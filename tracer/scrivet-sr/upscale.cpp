/*
 * Enlarges an image through an outside program and hands back the result at the wanted factor.
 * find_upscaler picks the program, either the given command or the packaged Python tool located by
 * find_tools_dir, and check_packaged can try the latter beforehand. The free upscale function
 * drives a run: it blanks near-transparent pixels, calls the Upscaler, reduces the result and
 * recolours it on request. ExternalUpscaler exchanges images as PNG files in a temporary folder,
 * so samples are cut to 8 bits on the way out.
 */
#include "tracer/scrivet-sr/upscale.hpp"

#include <algorithm>
#include <cmath>

#include "common/numbers.hpp"
#include "tracer/scrivet-cli/command_line.hpp"
#include "tracer/scrivet-core/env.hpp"
#include "tracer/scrivet-restore/external.hpp"
#include "tracer/scrivet-restore/image_file.hpp"
#include "tracer/scrivet-sr/clean.hpp"

namespace scrivet_sr {
namespace {

std::string u64(std::uint64_t v) { return tl::num::integer(v); }

// Any entry of that name, file or folder, as the search asks; what runs it finds out what it is.
bool has_entry(const std::filesystem::path& p) {
  // symlink_status does not follow a final link, so a dangling link counts as an entry; a failed
  // lookup counts as no entry.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

}  // namespace

std::expected<FloatImage, std::string> ExternalUpscaler::upscale(const FloatImage& image) {
  auto dir = scrivet_restore::external::make_temp_dir("scrivet-sr");
  if (!dir) return std::unexpected(dir.error());
  const auto in = dir->path() / "in.png";
  const auto out = dir->path() / "out.png";
  const std::uint64_t w = image.width, h = image.height;
  // Both sides must fit the 32-bit sizes write_png is given, and the data must hold four samples a
  // pixel, or the loop below would read past its end.
  if (w > 0xFFFFFFFFu || h > 0xFFFFFFFFu || (h != 0 && w * h / h != w) || image.data.size() < w * h * 4)
    return std::unexpected(std::string("could not build the PNG buffer"));
  std::vector<std::uint8_t> bytes(w * h * 4);
  // Samples outside 0 to 1 are clamped first, then rounded: 0.5 gives 127.5 and is stored as 128.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(std::clamp(std::round(std::clamp(image.data[i], 0.0f, 1.0f) * 255.0f), 0.0f, 255.0f));
  if (auto r = scrivet_restore::write_png(in, bytes, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 4); !r)
    return std::unexpected(r.error());
  if (auto r = scrivet_restore::external::run_external("upscaler", program, args, cwd, in, out); !r)
    return std::unexpected(r.error());
  auto img = scrivet_trace::read_image_file(out);
  if (!img) return std::unexpected(img.error());
  // The caller reduces by a ratio worked out from the factor, so the size must match exactly: at
  // x4 a 100x50 input has to come back as 400x200.
  if (img->width != w * factor || img->height != h * factor)
    return std::unexpected("external upscaler returned " + u64(img->width) + "x" + u64(img->height) + ", expected " +
                           u64(w * factor) + "x" + u64(h * factor));
  return std::move(*img);
}

std::string ExternalUpscaler::describe() const { return "external x" + u64(factor) + " via `" + program + "`"; }

std::string python_interpreter() {
  if (const auto& v = scrivet_core::env_cached("SCRIVET_PYTHON")) return *v;
  return "python";
}

// The working folder is the tools folder so that Python's -m finds scrivet_sr there. The "--scale"
// argument and the factor at the end must stay equal, or the size check in upscale rejects the
// result.
ExternalUpscaler packaged_upscaler(const std::filesystem::path& tools_dir) {
  return ExternalUpscaler(python_interpreter(),
                          {"-m", "scrivet_sr", "{in}", "-o", "{out}", "--png-only", "--mode", "on", "--scale", "4"},
                          tools_dir, 4);
}

std::optional<std::filesystem::path> find_tools_dir(const std::optional<std::filesystem::path>& executable) {
  // A set variable settles the search: when its folder lacks scrivet_sr the answer is none, with
  // no fallback to the places below.
  if (const auto env = scrivet_core::env_string("SCRIVET_TOOLS_DIR")) {
    const std::filesystem::path p(*env);
    if (has_entry(p / "scrivet_sr")) return p;
    return std::nullopt;
  }
  if (executable) {
    std::filesystem::path folder = executable->parent_path();
    for (int i = 0; i < 4 && !folder.empty(); ++i) {
      if (has_entry(folder / "tools" / "scrivet_sr")) return folder / "tools";
      // The root folder is its own parent, so climbing further would only repeat it.
      if (folder == folder.parent_path()) break;
      folder = folder.parent_path();
    }
  }
#ifdef SCRIVET_SR_DEV_TOOLS_DIR
  // Development builds only: the source tree's tools folder. Release builds never look at a path of
  // the build machine.
  {
    const std::filesystem::path dev(SCRIVET_SR_DEV_TOOLS_DIR);
    if (has_entry(dev / "scrivet_sr")) {
      std::error_code ec;
      auto canon = std::filesystem::canonical(dev, ec);
      return ec ? dev : canon;
    }
  }
#endif
  return std::nullopt;
}

std::expected<ExternalUpscaler, std::string> find_upscaler(const std::optional<std::string>& sr_command) {
  if (sr_command) {
    auto words = scrivet_cli::split_command_line(*sr_command);
    if (words.empty()) return std::unexpected(std::string("--sr-command is empty"));
    std::string program = std::move(words.front());
    words.erase(words.begin());
    // A given command has to enlarge by 4 as well; it runs without a working folder of its own.
    return ExternalUpscaler(std::move(program), std::move(words), std::nullopt, 4);
  }
  std::optional<std::filesystem::path> exe;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, exe stays empty and the search goes on without the executable's
  // folder.
  if (!ec) exe = self;
  const auto tools = find_tools_dir(exe);
  if (!tools) return std::unexpected(std::string(kToolsNotFound));
  return packaged_upscaler(*tools);
}

std::expected<void, std::string> check_packaged(const ExternalUpscaler& upscaler) {
  static constexpr const char* kInstall =
      "install the Debian packages python-is-python3, python3-numpy and python3-pil (scripts/setup does), or set "
      "SCRIVET_PYTHON to a Python 3 that has NumPy and Pillow";
  auto dir = scrivet_restore::external::make_temp_dir("scrivet-sr");
  if (!dir) return std::unexpected(dir.error());
  const auto marker = dir->path() / "check.txt";
  auto ran = scrivet_restore::external::run_external("upscaler", upscaler.program, {"-m", "scrivet_sr", "--check", "{out}"},
                                                     upscaler.cwd, marker, marker);
  if (ran) return {};
  // Started but refused: the tool says what it lacks on its standard error, which the message ends with.
  std::string why = ran.error();
  if (why.ends_with(": ")) why.resize(why.size() - 2);  // it wrote nothing on its standard error
  // The case is told apart by the wording of run_external's error, so this prefix must follow any
  // change there. Only the part after the last ": " goes into the message.
  if (why.starts_with("could not run"))
    return std::unexpected("the SR pre-pass runs its upscaler with `" + upscaler.program +
                           "`, which could not be started (" + why.substr(why.rfind(": ") + 2) + "): " + kInstall);
  return std::unexpected("the SR pre-pass's upscaler cannot run (" + why + "): " + kInstall);
}

std::expected<FloatImage, std::string> upscale(Upscaler& upscaler, const FloatImage& image, std::size_t factor,
                                               bool recolour) {
  const std::size_t s = upscaler.scale();
  // The zero test comes first because the remainder by zero is undefined. An x4 upscaler can serve
  // 1, 2 and 4, but not 3.
  if (factor == 0 || s % factor != 0)
    return std::unexpected("cannot produce x" + u64(factor) + " from an x" + u64(s) + " upscaler");
  // Colour hidden under almost fully transparent pixels is zeroed in a copy, so it reaches neither
  // the upscaler nor the recolouring; the caller's image stays as it was.
  FloatImage copy = image;
  for (std::size_t i = 0; i + 3 < copy.data.size(); i += 4)
    if (copy.data[i + 3] <= 1e-4f) copy.data[i] = copy.data[i + 1] = copy.data[i + 2] = 0.0f;
  auto result = upscaler.upscale(copy);
  if (!result) return std::unexpected(result.error());
  FloatImage out = std::move(*result);
  // For factor 2 from an x4 upscaler the box is 2 wide; for factor 4 the ratio is 1 and nothing is
  // reduced.
  if (s / factor > 1) out = scrivet_trace::coverage::downscale_box(out, s / factor);
  if (recolour) clean::recolour(out, copy);
  return out;
}

}  // namespace scrivet_sr
