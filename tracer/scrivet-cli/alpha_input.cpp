/*
 * Flattens a transparent image onto an opaque matte and keeps its alpha beside it, so that later
 * passes see solid pixels without losing the transparency. flatten_transparency takes white at
 * once in native mode; otherwise it walks the outline of the visible shape, gathers its colours
 * into coarse bins and lets choose_matte pick a matte the outline stands out from. Its carry_out
 * flag is what settings_for_input reads to switch cutout on, so flattening has to come first.
 * block_upscale_factor is independent of all this and detects images enlarged by pixel repetition.
 */
#include "tracer/scrivet-cli/alpha_input.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "common/numbers.hpp"
#include "tracer/scrivet-trace/color/science.hpp"

namespace scrivet_cli::alpha {

namespace color = scrivet_trace::color;

namespace {

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

void print(const std::string& line) { std::fputs(line.c_str(), stderr); }

double transparent_share(const std::vector<float>& alpha) {
  std::size_t clear = 0;
  for (float a : alpha) clear += a < 0.05f ? 1 : 0;
  // The floor of 1 makes an empty list give 0 percent instead of dividing by zero.
  return static_cast<double>(clear) * 100.0 / static_cast<double>(std::max<std::size_t>(alpha.size(), 1));
}

// Outline pixels sharing one rounded colour and alpha; count is their weight in the vote on a
// matte.
struct Bin {
  Rgb colour;
  float alpha;
  std::uint64_t count;
};

// The first candidate that less than a third of the outline resembles, else the least resembled.
Rgb choose_matte(const std::vector<Bin>& bins, std::uint64_t outline) {
  // Needs a nonzero outline equal to the sum of the bin counts, since shares are taken against it.
  std::size_t best = 0;
  double best_share = 0.0;
  for (std::size_t k = 0; k < std::size(kMatteCandidates); ++k) {
    const Rgb& m = kMatteCandidates[k];
    std::uint64_t vanish = 0;
    for (const Bin& b : bins) {
      Rgb over;
      for (int c = 0; c < 3; ++c) over[c] = m[c] * (1.0f - b.alpha) + b.colour[c] * b.alpha;
      // Compares the pixel as it would look over the candidate with the bare candidate. A faint
      // pixel comes close to any matte, so its alpha counts as much as its colour.
      if (color::delta_e2000(over, m) < 10.0f) vanish += b.count;
    }
    const double share = static_cast<double>(vanish) / static_cast<double>(outline);
    if (share < 0.33) return m;
    // The strict comparison keeps the earlier candidate on a tie.
    if (k == 0 || share < best_share) {
      best = k;
      best_share = share;
    }
  }
  return kMatteCandidates[best];
}

}  // namespace

std::pair<FloatImage, std::vector<float>> composite_over_matte(const FloatImage& image, const Rgb& matte) {
  FloatImage out{image.data, image.width, image.height};
  const std::size_t n = image.data.size() / 4;
  std::vector<float> alpha(n);
  for (std::size_t i = 0; i < n; ++i) {
    float* px = &out.data[4 * i];
    const float a = clamp01(px[3]);
    // Colour 0.2 at alpha 0.25 over a white matte gives 0.05 + 0.75 = 0.8.
    for (int c = 0; c < 3; ++c) px[c] = px[c] * a + matte[c] * (1.0f - a);
    px[3] = 1.0f;
    alpha[i] = a;
  }
  return {std::move(out), std::move(alpha)};
}

std::optional<AlphaInput> flatten_transparency(const FloatImage& image, bool quiet, bool cutout, bool native_alpha) {
  const std::size_t n = std::min(image.data.size() / 4, image.width * image.height);
  if (n == 0) return std::nullopt;
  bool opaque = true;
  for (std::size_t i = 0; i < n && opaque; ++i) opaque = image.data[4 * i + 3] >= 0.999f;
  if (opaque) return std::nullopt;

  // Native mode fixes the matte to white and carries the transparency out whatever cutout says;
  // the outline is not examined.
  if (native_alpha) {
    auto [flat, alpha] = composite_over_matte(image, {1, 1, 1});
    if (!quiet)
      print("  alpha         native, " + tl::num::fixed(transparent_share(alpha), 0) + "% of the image transparent\n");
    return AlphaInput{std::move(flat), std::move(alpha), {1, 1, 1}, true};
  }

  const std::size_t w = image.width, h = image.height;
  auto alpha_at = [&](std::size_t x, std::size_t y) { return image.data[4 * (y * w + x) + 3]; };
  std::uint64_t outline = 0, soft = 0, white = 0;
  std::unordered_map<std::uint32_t, std::uint64_t> bins;
  const Rgb kWhite{1, 1, 1};
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const float t = alpha_at(x, y);
      // Skips clear pixels, and NaN alphas too because the test is negated.
      if (!(t >= 0.05f)) continue;
      bool clear_nb = false, solid_nb = false;
      float lo = t, hi = t;
      auto visit = [&](std::size_t nx, std::size_t ny) {
        const float a = alpha_at(nx, ny);
        clear_nb = clear_nb || a < 0.05f;
        solid_nb = solid_nb || a >= 0.5f;
        lo = std::min(lo, a);
        hi = std::max(hi, a);
      };
      if (x > 0) visit(x - 1, y);
      if (x + 1 < w) visit(x + 1, y);
      if (y > 0) visit(x, y - 1);
      if (y + 1 < h) visit(x, y + 1);
      if (t >= 0.5f) {
        // A solid pixel is outline only if it touches a clear one or is itself partly transparent;
        // solid pixels away from the edge are skipped.
        if (!(clear_nb || t < 0.999f)) continue;
      } else if (hi - lo > 0.02f && !solid_nb) {
        ++soft;
        continue;
      }
      ++outline;
      const float* px = &image.data[4 * (y * w + x)];
      Rgb over;
      for (int c = 0; c < 3; ++c) over[c] = px[c] * t + (1.0f - t);
      // The cheap channel checks run first, so the colour difference is computed only for pixels
      // already near white.
      if (over[0] >= 0.9f && over[1] >= 0.9f && over[2] >= 0.9f && color::delta_e2000(over, kWhite) < 1.5f) ++white;
      std::uint32_t key = 0;
      // Packs red, green, blue and alpha into one byte each, rounded to 16 levels: 0.5 becomes 8
      // and is read back as 8 / 15, about 0.53. This keeps the list for choose_matte short.
      for (int c = 0; c < 4; ++c) key = key << 8 | static_cast<std::uint32_t>(std::round(clamp01(px[c]) * 15.0f));
      ++bins[key];
    }
  }

  Rgb matte = kWhite;
  bool carry_out = false;
  std::optional<double> cutout_share;
  // No outline, or more than 5 percent soft pixels, keeps the white matte. With 100 outline and 6
  // soft pixels the limit is 5.3, so the image counts as soft.
  if (outline == 0 || static_cast<double>(soft) > 0.05 * static_cast<double>(outline + soft)) {
    carry_out = cutout;
  } else {
    const double share = static_cast<double>(white) / static_cast<double>(outline);
    // Without cutout the matte changes only when over half the outline is near white: 120 of 200
    // gives 0.6, so transparency is carried out and 60% is reported.
    if (cutout || share > 0.5) {
      std::vector<Bin> list;
      for (const auto& [key, count] : bins) {
        list.push_back({{static_cast<float>(key >> 24 & 0xFF) / 15.0f, static_cast<float>(key >> 16 & 0xFF) / 15.0f,
                         static_cast<float>(key >> 8 & 0xFF) / 15.0f},
                        static_cast<float>(key & 0xFF) / 15.0f,
                        count});
      }
      matte = choose_matte(list, outline);
      carry_out = true;
      if (!cutout) cutout_share = share * 100.0;
    }
  }
  auto [flat, alpha] = composite_over_matte(image, matte);
  if (!quiet) {
    print("  alpha         " + color::hex_string(matte) + " matte, " + tl::num::fixed(transparent_share(alpha), 0) +
          "% of the image transparent\n");
    if (cutout_share)
      print("  cutout        " + tl::num::fixed(*cutout_share, 0) +
            "% of the outline is white and would vanish into a white matte; carrying the transparency out as "
            "--cutout does\n");
  }
  return AlphaInput{std::move(flat), std::move(alpha), matte, carry_out};
}

std::optional<std::uint32_t> block_upscale_factor(const FloatImage& image) {
  const std::size_t w = image.width, h = image.height;
  if (image.data.size() / 4 < w * h) return std::nullopt;
  // A side below 128 pixels leaves fmax under 2 and the loop does not run. 1024 by 640 gives
  // min(32, 16, 10) = 10.
  const std::size_t fmax = std::min<std::size_t>({32, w / 64, h / 64});
  // Largest factor first, because a fourfold enlargement also passes the test for 2.
  for (std::size_t f = fmax; f >= 2; --f) {
    if (w % f != 0 || h % f != 0) continue;
    bool ok = true;
    for (std::size_t y = 0; y < h && ok; ++y) {
      for (std::size_t x = 0; x < w && ok; ++x) {
        const float* px = &image.data[4 * (y * w + x)];
        const float* tl = &image.data[4 * ((y - y % f) * w + (x - x % f))];
        // Each pixel is held against the top left pixel of its block. The tolerance of 1/512 is
        // just under half an 8-bit step, so neighbouring 8-bit levels still count as different.
        for (int c = 0; c < 4 && ok; ++c) ok = std::fabs(px[c] - tl[c]) < 0.001953125f;
      }
    }
    if (ok) return static_cast<std::uint32_t>(f);
  }
  return std::nullopt;
}

}  // namespace scrivet_cli::alpha

namespace scrivet_cli::pipeline {

std::optional<args::RunSettings> settings_for_input(const args::RunSettings& settings,
                                                    const std::optional<alpha::AlphaInput>& input) {
  if (!input || !input->carry_out || settings.cutout) return std::nullopt;
  // Works on a copy; the caller's settings stay as they were.
  args::RunSettings copy = settings;
  copy.cutout = true;
  return copy;
}

}  // namespace scrivet_cli::pipeline
