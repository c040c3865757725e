// Cell textures (craquelure, mosaic tiles, stained glass) and patchwork.
#include <limits>

#include "engine/effects/raster/effects.hpp"
#include "engine/effects/raster/noise.hpp"

namespace tindrel_effects::pixel {

namespace {

// Each texture hashes with its own key, so the same cell coordinates give different feature points
// in each. cell_point also uses the key with its lowest bit flipped, so two keys must not differ
// in that bit alone.
constexpr std::uint64_t kCraquelureKey = 0x20a156ccaa805068ull;
constexpr std::uint64_t kMosaicKey = 0xf5d4c030997bf260ull;
constexpr std::uint64_t kStainedGlassKey = 0xd94c5bc88e23b3b0ull;
// Fixed direction that the relief shading is dotted with. Each use negates the product, so edges
// whose normal points towards larger x and y get lighter and the opposite ones darker.
constexpr double kLx = -kSqrtHalf, kLy = -kSqrtHalf;

// The 5 by 5 block around a cell, nearest cells first, so that cell_pair finds close points early
// and can skip most outer cells. The block is large enough: the cell itself and its nearest side
// neighbour each hold a point within about 1.81 units, while cells three steps away start at 2.
// The index of an entry is also its cache slot.
constexpr std::array<std::array<int, 2>, 25> kSlots = {{
    {0, 0},   {-1, 0},  {1, 0},   {0, -1}, {0, 1},  {-1, -1}, {1, -1}, {-1, 1}, {1, 1},
    {-2, -2}, {-1, -2}, {0, -2},  {1, -2}, {2, -2}, {-2, -1}, {2, -1}, {-2, 0}, {2, 0},
    {-2, 1},  {2, 1},   {-2, 2},  {-1, 2}, {0, 2},  {1, 2},   {2, 2},
}};

// Feature points around one centre cell, filled on demand, because neighbouring pixels mostly fall
// in the same cell. The key is not stored, so a cache must serve one key only. The row passes
// declare it inside the for_rows callback, which gives each band its own and needs no lock.
struct CellCache {
  bool valid = false;
  std::int64_t x = 0, y = 0;
  std::array<bool, 25> filled{};
  std::array<std::array<double, 2>, 25> point{};
};

// The slot must be the kSlots index that leads from the cached centre cell to X, Y; a filled slot
// is returned without comparing coordinates. The point is the cell's corner plus one hashed
// fraction per axis, so it depends on nothing but key and cell and comes out the same in every
// band.
std::array<double, 2> cell_point(std::uint64_t k, std::int64_t X, std::int64_t Y, std::size_t slot, CellCache& cache) {
  if (!cache.filled[slot]) {
    cache.point[slot] = {static_cast<double>(X) + unit_value(lattice_hash(k ^ 1, X, Y)),
                         static_cast<double>(Y) + unit_value(lattice_hash(k, X, Y))};
    cache.filled[slot] = true;
  }
  return cache.point[slot];
}

// a² < b², decided on lengths when the squares are within a relative 2^-49 of each other.
bool closer(double a2, double ax, double ay, double b2, double bx, double by) {
  // An infinite b2 also takes this branch, since infinity <= infinity holds. That is why cell_pair
  // starts bx, by, sx and sy at infinity too: with zeros there, hypot would give 0 and no first
  // candidate would ever be accepted.
  if (std::fabs(a2 - b2) <= (a2 + b2) * 0x1p-49) return std::hypot(ax, ay) < std::hypot(bx, by);
  return a2 < b2;
}

// Nearest and second nearest feature points, in cell units and absolute coordinates; f1 belongs to
// the cell that owns the queried point.
struct Pair {
  std::array<double, 2> f1, f2;
};

std::optional<Pair> cell_pair(std::uint64_t k, double x, double y, CellCache& cache) {
  const double fx = std::floor(x), fy = std::floor(y);
  // Tested before the casts, because converting a double that does not fit into int64 is undefined
  // behaviour.
  if (!lattice_ok(fx) || !lattice_ok(fy)) return std::nullopt;
  const auto X0 = static_cast<std::int64_t>(fx), Y0 = static_cast<std::int64_t>(fy);
  // Assigning the whole struct also clears the filled flags, so points of the previous centre cell
  // cannot be taken for this one's.
  if (!cache.valid || cache.x != X0 || cache.y != Y0) cache = {true, X0, Y0, {}, {}};
  constexpr double inf = std::numeric_limits<double>::infinity();
  double b2 = inf, bx = inf, by = inf, s2 = inf, sx = inf, sy = inf;
  std::array<double, 2> best{}, second{};
  bool have_best = false, have_second = false;
  for (std::size_t slot = 0; slot < kSlots.size(); ++slot) {
    const std::int64_t X = X0 + kSlots[slot][0], Y = Y0 + kSlots[slot][1];
    const double cx = static_cast<double>(X), cy = static_cast<double>(Y);
    // Gap from the query to the nearest edge of the cell square, 0 inside its span. With x = 2.3,
    // cell 4 gives 1.7 and cell 1 gives 0.3.
    const double gx = std::max({cx - x, x - cx - 1.0, 0.0}), gy = std::max({cy - y, y - cy - 1.0, 0.0});
    // A cell whose nearest edge is no closer than the second best point cannot improve either
    // result, so its hash is saved. The loop goes on, as a later slot may lie on the nearer side.
    if (!closer(gx * gx + gy * gy, gx, gy, s2, sx, sy)) continue;
    const auto F = cell_point(k, X, Y, slot, cache);
    const double dx = F[0] - x, dy = F[1] - y, d2 = dx * dx + dy * dy;
    if (closer(d2, dx, dy, b2, bx, by)) {
      // The old best moves down to second before it is overwritten; in the other order both
      // entries would hold the new point.
      second = best, s2 = b2, sx = bx, sy = by, have_second = have_best;
      best = F, b2 = d2, bx = dx, by = dy, have_best = true;
    } else if (closer(d2, dx, dy, s2, sx, sy)) {
      second = F, s2 = d2, sx = dx, sy = dy, have_second = true;
    }
  }
  if (!have_best || !have_second) return std::nullopt;
  return Pair{best, second};
}

// Distance (cell units) from q to the border between the two cells, and the border's normal.
struct Border {
  double v = 0, nx = 0, ny = 0;
};
// Uses the squared distances d1 and d2 to find how far q lies from the perpendicular bisector of
// the two points. With f1 = (0,0), f2 = (2,0) and q = (0.5,0) this is (2.25 - 0.25) / (2 * 2) =
// 0.5, and the bisector is indeed at x = 1. The normal points from f2 to f1, into q's own cell.
// Coinciding points keep the zero defaults, so q counts as lying on the border with no slope.
Border border_of(const Pair& p, double qx, double qy) {
  const double ddx = p.f1[0] - p.f2[0], ddy = p.f1[1] - p.f2[1];
  const double delta = std::hypot(ddx, ddy);
  Border b;
  if (delta > 1e-12 && std::isfinite(delta)) {
    const double d2 = (qx - p.f2[0]) * (qx - p.f2[0]) + (qy - p.f2[1]) * (qy - p.f2[1]);
    const double d1 = (qx - p.f1[0]) * (qx - p.f1[0]) + (qy - p.f1[1]) * (qy - p.f1[1]);
    b.v = (d2 - d1) / (2.0 * delta);
    b.nx = ddx / delta;
    b.ny = ddy / delta;
  }
  return b;
}

// Negative sigma scales towards black, positive sigma moves towards white: c = 0.8 becomes 0.6 at
// -0.25 and 0.85 at +0.25. A sigma that is not finite leaves the colour as it was.
inline float shade(float c, double sigma) {
  if (!std::isfinite(sigma)) return c;
  const float s = static_cast<float>(clampv(sigma, -1.0, 1.0));
  return s < 0.0f ? c * (1.0f + s) : c + s * (1.0f - c);
}

struct BlurredCopy {
  Image16 image;
  std::vector<std::uint8_t> alpha;
};
// Snapshot taken before a row pass overwrites px in place, since those passes read pixels far from
// the one they write. The colour is blurred but the separate alpha is the source's own, so
// coverage is decided on unblurred edges.
BlurredCopy blurred_copy(std::span<const std::uint8_t> px, std::size_t count, std::size_t w, double sigma) {
  BlurredCopy b;
  count = std::min(count, px.size() / 4);
  b.image = widen_to_16bit(px.first(4 * count));
  gaussian_blur_rgba16(b.image, b.image.size(), w, sigma);
  b.alpha.resize(count);
  for (std::size_t i = 0; i < count; ++i) b.alpha[i] = px[4 * i + 3];
  return b;
}

}  // namespace

namespace {

// The row pass: every pixel of the whole rows, read from the values made before it.
void craquelure_rows(const PixelFrame& f, Buffer px, std::size_t count, const std::vector<float>& lam, double S, double ps,
                     double d, float Q, double wc, double phi) {
  const std::size_t w = f.width, h = f.height;
  // Coordinates beyond the image are clamped to its edge, so the differences taken below work on
  // border pixels without reading outside lam.
  auto Lam = [&](std::int64_t j, std::int64_t i) {
    const std::size_t jj = static_cast<std::size_t>(clampv<std::int64_t>(j, 0, static_cast<std::int64_t>(w) - 1));
    const std::size_t ii = static_cast<std::size_t>(clampv<std::int64_t>(i, 0, static_cast<std::int64_t>(h) - 1));
    const std::size_t idx = ii * w + jj;
    return idx < lam.size() ? static_cast<double>(lam[idx]) : 0.0;
  };
  for_rows(whole_rows(count, w, h), [&](std::size_t y0, std::size_t y1) {
    CellCache cache;
    for (std::size_t i = y0; i < y1; ++i)
      for (std::size_t j = 0; j < w; ++j) {
        std::uint8_t* o = &px[4 * (i * w + j)];
        if (o[3] == 0) continue;
        const auto P = f.local(j + 0.5, i + 0.5);
        // These stay zero when no cell pair is found; the pixel then still gets the brightness
        // contours and relief below.
        double kappa = 0.0, bnx = 0.0, bny = 0.0;
        if (const auto pair = cell_pair(kCraquelureKey, P[0] / S, P[1] / S, cache)) {
          const Border br = border_of(*pair, P[0] / S, P[1] / S);
          double b = 0.0;
          if (std::isfinite(phi) && phi > 0.0) {
            const double t = clampv((br.v * S - wc) / phi, 0.0, 1.0);
            // A hump across the strip beside the crack: 0 at the crack edge, 0.9 halfway, and 0
            // again at distance phi, so the relief fades out on both sides.
            b = t * 6.0 * (1.0 - t) * 0.6;
          }
          // Crack coverage with a ramp one pixel wide. With wc = 0.6 and ps = 1, a distance of 0.1
          // gives 1, 0.6 gives 0.5 and 1.1 gives 0.
          kappa = clampv((wc - br.v * S) / ps + 0.5, 0.0, 1.0);
          bnx = br.nx * b;
          bny = br.ny * b;
        }
        const auto J = static_cast<std::int64_t>(j), I = static_cast<std::int64_t>(i);
        const double l = Lam(J, I);
        const double gx = (Lam(J + 1, I) - Lam(J - 1, I)) / 2.0, gy = (Lam(J, I + 1) - Lam(J, I - 1)) / 2.0;
        const double ggx = f.i0 * gx + f.i1 * gy, ggy = f.i2 * gx + f.i3 * gy;
        const double gl = std::hypot(ggx, ggy);
        // Flat areas have no usable contour distance, and dividing by a tiny gradient would blow
        // it up.
        if (gl > 1e-4) {
          // Extra cracks follow the brightness levels 0.25, 0.5 and 0.75. For l = 0.6 the nearest
          // is 0.5, and 0.1 / gl estimates the distance to that contour. Taking the maximum merges
          // them with the cell cracks instead of darkening crossings twice.
          const double level = clampv(std::round(l * 4.0), 1.0, 3.0) * 0.25;
          kappa = std::max(kappa, clampv((0.8 * wc - std::fabs(l - level) / gl) / ps + 0.5, 0.0, 1.0));
        }
        const double sigma = -0.5 * d * (kLx * (bnx + ggx * 0.8 * S / 6.0) + kLy * (bny + ggy * 0.8 * S / 6.0));
        // A full crack at full depth keeps 15 percent of the colour; depth 0 gives k = 1 and shows
        // no cracks.
        const float k = static_cast<float>(1.0 - 0.85 * kappa * d);
        const float A = o[3];
        for (int ch = 0; ch < 3; ++ch) {
          const float c = shade(unpremul(o[ch], o[3]), sigma);
          o[ch] = byte_of(clampv(c * Q * k, 0.0f, 1.0f), A);
        }
      }
  });
}

}  // namespace

// Turns the settings into document-unit widths and blurs the brightness before the row pass
// starts, because that pass changes px in place. Alpha is left alone throughout.
void craquelure(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                double spacing, double depth, double brightness) {
  const PixelFrame f = pixel_frame(ctx, w, h);
  // Written as a negated test so that NaN is refused along with zero, negative and infinite
  // spacing.
  if (!f.valid || !(std::isfinite(spacing) && spacing > 0.0)) return;
  const double S = spacing, ps = f.pixel_size;
  const double d = std::min(std::max(depth / 10.0, 0.0), 1.0);
  const float Q = std::min(static_cast<float>(0.5 + 0.05 * brightness), 1.0f);
  const auto lam = blurred_luma(px, count, w, h, S / 6.0 / ps);
  // The 0.15 * S cap keeps cracks narrow in small cells. Spacing 20 at full depth gives wc = 0.75
  // and phi = 2.4; spacing 2 gives wc = 0.3 and phi = 0.9.
  const double wc = std::min(d * 0.6 + 0.15, 0.15 * S);
  const double phi = std::max(3.0 * wc, 0.12 * S);
  craquelure_rows(f, px, count, lam, S, ps, d, Q, wc, phi);
}

namespace {

// The row pass: every pixel of the whole rows, read from the values made before it.
void mosaic_tiles_rows(const PixelFrame& f, Buffer px, std::size_t count, double T, double ps, double g, double B, float M) {
  const std::size_t w = f.width, h = f.height;
  for_rows(whole_rows(count, w, h), [&](std::size_t y0, std::size_t y1) {
    CellCache cache;
    for (std::size_t i = y0; i < y1; ++i)
      for (std::size_t j = 0; j < w; ++j) {
        std::uint8_t* o = &px[4 * (i * w + j)];
        if (o[3] == 0) continue;
        const auto P = f.local(j + 0.5, i + 0.5);
        const auto pair = cell_pair(kMosaicKey, P[0] / T, P[1] / T, cache);
        // Without a pair there is no tile to belong to, so the pixel keeps its source value.
        if (!pair) continue;
        const Border br = border_of(*pair, P[0] / T, P[1] / T);
        double b = 0.0;
        if (std::isfinite(B) && B > 0.0) {
          const double t = clampv((br.v * T - g) / B, 0.0, 1.0);
          // Bevel strength beside the grout, 0 at both ends and 1.5 in the middle, so sigma stays
          // within about 0.53 either way.
          b = 6.0 * t * (1.0 - t);
        }
        const double sigma = -0.35 * b * (kLx * br.nx + kLy * br.ny);
        const float gamma = static_cast<float>(clampv((g - br.v * T) / ps + 0.5, 0.0, 1.0));
        const float A = o[3];
        for (int ch = 0; ch < 3; ++ch) {
          const float c = unpremul(o[ch], o[3]);
          const float tile = shade(c, sigma);
          // Grout is the pixel's own colour halved, then moved towards white by M: c = 0.8 with M
          // = 0.4 gives 0.4 + 0.4 * 0.6 = 0.64.
          const float grout = c / 2.0f + M * (1.0f - c / 2.0f);
          o[ch] = byte_of(clampv(gamma * grout + (1.0f - gamma) * tile, 0.0f, 1.0f), A);
        }
      }
  });
}

}  // namespace

void mosaic_tiles(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                  double tile_size, double grout_width, double lighten_grout) {
  const PixelFrame f = pixel_frame(ctx, w, h);
  if (!f.valid || !(std::isfinite(tile_size) && tile_size > 0.0) || !std::isfinite(grout_width)) return;
  const double T = tile_size, ps = f.pixel_size;
  // g is the grout's reach on one side of a border; the tile across it adds the same. Size 10 and
  // width 4 give g = 1 and B = 1.2, and the cap at 0.225 * T leaves a tile visible at any width.
  const double g = std::min(0.225 * T, std::max(grout_width * 0.25, 0.0));
  const double B = std::max(1.2 * g, 0.08 * T);
  const float M = static_cast<float>(clampv(lighten_grout, 0.0, 10.0) * 0.08);
  mosaic_tiles_rows(f, px, count, T, ps, g, B, M);
}

namespace {

// The row pass: every pixel of the whole rows, read from the values made before it.
void stained_glass_rows(const PixelFrame& f, Buffer px, std::size_t count, const BlurredCopy& src, double C, double ps,
                        double b, double l, double R) {
  const std::size_t w = f.width, h = f.height;
  // Returns the unblurred source alpha at a feature point, scaled from cell units back to pixels,
  // and fills colour only when asked. Points outside the image count as transparent; the negated
  // comparison catches NaN too, before the casts to an index.
  auto sample = [&](const std::array<double, 2>& F, float* colour) -> float {
    const auto p = f.to_pixel(F[0] * C, F[1] * C);
    if (!(p[0] >= 0.0 && p[1] >= 0.0 && p[0] < static_cast<double>(w) && p[1] < static_cast<double>(h))) return 0.0f;
    const std::size_t idx = w * static_cast<std::size_t>(std::floor(p[1])) + static_cast<std::size_t>(std::floor(p[0]));
    if (idx >= src.image.size() || idx >= src.alpha.size() || src.image[idx][3] == 0) return 0.0f;
    if (colour)
      for (int ch = 0; ch < 3; ++ch)
        colour[ch] = clampv(static_cast<float>(src.image[idx][ch]) / src.image[idx][3], 0.0f, 1.0f);
    return src.alpha[idx] / 255.0f;
  };
  for_rows(whole_rows(count, w, h), [&](std::size_t y0, std::size_t y1) {
    CellCache cache;
    for (std::size_t i = y0; i < y1; ++i)
      for (std::size_t j = 0; j < w; ++j) {
        std::uint8_t* o = &px[4 * (i * w + j)];
        const auto P = f.local(j + 0.5, i + 0.5);
        // Transparent pixels are not skipped here: a pixel takes the coverage of its cell's
        // feature point, so glass can fill empty pixels and clear covered ones.
        const auto pair = cell_pair(kStainedGlassKey, P[0] / C, P[1] / C, cache);
        if (!pair) continue;
        const Border br = border_of(*pair, P[0] / C, P[1] / C);
        float colour[3] = {0, 0, 0};
        const float a1 = sample(pair->f1, colour);
        const float a2 = sample(pair->f2, nullptr);
        double F = 0.0;
        if (std::isfinite(R) && R > 0.0) {
          const double rho = std::hypot(P[0], P[1]) / R;
          // Light falls off with the squared distance from the local origin: at full intensity 0.6
          // at the centre, 0.45 halfway to R and 0 from R outwards.
          F = std::max(1.0 - rho * rho, 0.0) * l * 0.6;
        }
        if (a1 > 0.0f)
          for (float& c : colour) c = shade(c, F);
        else
          colour[0] = colour[1] = colour[2] = 0.0f;
        const float lead = static_cast<float>(clampv((b - C * br.v) / ps + 0.5, 0.0, 1.0));
        // Lead takes the larger alpha of the two cells, so the line between a covered and an empty
        // cell is drawn on both sides. Glass takes only its own cell's alpha.
        const float A = std::max(a1, a2) * lead + a1 * (1.0f - lead);
        if (!(A > 0.0f)) {
          o[0] = o[1] = o[2] = o[3] = 0;
          continue;
        }
        const float Ab = A > 1.0f ? 255.0f : std::round(A * 255.0f);
        // Lead adds coverage but no colour, which makes it black. With a1 = 0, a2 = 1 and lead =
        // 0.5 the result is black at half alpha.
        for (int ch = 0; ch < 3; ++ch) o[ch] = byte_of(clampv(colour[ch] * a1 * (1.0f - lead) / A, 0.0f, 1.0f), Ab);
        o[3] = static_cast<std::uint8_t>(Ab);
      }
  });
}

}  // namespace

void stained_glass(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
                   double cell_size, double border_thickness, double light_intensity) {
  const PixelFrame f = pixel_frame(ctx, w, h);
  if (!f.valid || !(std::isfinite(cell_size) && cell_size > 0.0) || !std::isfinite(border_thickness)) return;
  const double C = cell_size, ps = f.pixel_size;
  // The copy has to exist before the row pass, which samples feature points in rows it may already
  // have overwritten.
  const BlurredCopy src = blurred_copy(px, count, w, C / ps * 0.25);
  const double b = std::min(C * 0.25, std::max(border_thickness * 0.25, 0.0));
  const double l = clampv(light_intensity / 10.0, 0.0, 1.0);
  const double R = ctx.half_diagonal;
  // Source alpha (and the blurred colour) at the feature point of a cell.
  stained_glass_rows(f, px, count, src, C, ps, b, l, R);
}

namespace {

// The row pass: every pixel of the whole rows, read from the values made before it.
void patchwork_rows(const PixelFrame& f, Buffer px, std::size_t count, const BlurredCopy& src, double S, double ps, double r,
                    double bev, std::uint64_t key) {
  const std::size_t w = f.width, h = f.height;
  for_rows(whole_rows(count, w, h), [&](std::size_t y0, std::size_t y1) {
    for (std::size_t i = y0; i < y1; ++i)
      for (std::size_t j = 0; j < w; ++j) {
        std::uint8_t* o = &px[4 * (i * w + j)];
        const auto P = f.local(j + 0.5, i + 0.5);
        const double fx = std::floor(P[0] / S), fy = std::floor(P[1] / S);
        if (!lattice_ok(fx) || !lattice_ok(fy)) continue;
        // Every pixel of a square reads the same source point, the square's centre, which gives
        // the square one colour and one alpha.
        const auto uv = f.to_pixel((fx + 0.5) * S, (fy + 0.5) * S);
        auto clear = [&] { o[0] = o[1] = o[2] = o[3] = 0; };
        // A square whose centre lies outside the image is dropped whole, even where part of it is
        // inside.
        if (!(uv[0] >= 0.0 && uv[1] >= 0.0 && uv[0] < static_cast<double>(w) && uv[1] < static_cast<double>(h))) {
          clear();
          continue;
        }
        const std::size_t k = w * static_cast<std::size_t>(std::floor(uv[1])) + static_cast<std::size_t>(std::floor(uv[0]));
        const float alpha = k < src.alpha.size() ? src.alpha[k] / 255.0f : 0.0f;
        if (k >= src.image.size() || alpha <= 0.0f || src.image[k][3] == 0) {
          clear();
          continue;
        }
        const float A16 = src.image[k][3];
        float c[3] = {src.image[k][0] / A16, src.image[k][1] / A16, src.image[k][2] / A16};
        const double q = unit_value(lattice_hash(key, static_cast<std::int64_t>(fx), static_cast<std::int64_t>(fy)));
        const double y = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
        // Height is half brightness and half a per-square random value, lifted so that even a dark
        // square keeps 35 percent. With y = 0.6, q = 0.4 and r = 1 it is 0.675 * 1.5 = 1.0125.
        const double hgt = ((y * 0.5 + q * 0.5) * 0.65 + 0.35) * r * 1.5;
        const double dx = P[0] - fx * S, dy = P[1] - fy * S;
        // +1 along the low side of the square, -1 along the high side and 0 between. With S = 20,
        // bev = 5 and ps = 1, dd = 2 gives 1, 10 gives 0 and 18 gives -1.
        auto edge = [&](double dd) {
          return clampv((bev - dd) / ps + 0.5, 0.0, 1.0) - clampv((bev - (S - dd)) / ps + 0.5, 0.0, 1.0);
        };
        const double sigma = -0.9 * hgt * (kLx * edge(dx) + kLy * edge(dy));
        for (float& v : c) v = shade(v, sigma);
        const float T = std::round(std::min(alpha, 1.0f) * 255.0f);
        for (int ch = 0; ch < 3; ++ch) o[ch] = byte_of(clampv(c[ch], 0.0f, 1.0f), T);
        o[3] = static_cast<std::uint8_t>(T);
      }
  });
}

}  // namespace

void patchwork(Buffer px, std::size_t count, std::size_t w, std::size_t h, const RasterContext& ctx,
               double square_size, double relief) {
  const PixelFrame f = pixel_frame(ctx, w, h);
  if (!f.valid) return;
  // A size of NaN passes through std::max, which returns its first argument when the comparison
  // fails, so the finite test has to follow.
  const double S = std::max(square_size, 1.0);
  if (!std::isfinite(S)) return;
  const double ps = f.pixel_size;
  const double r = clampv(relief / 25.0, 0.0, 1.0), bev = S * 0.25;
  const BlurredCopy src = blurred_copy(px, count, w, S / 3.0 / ps);
  const std::uint64_t key = noise_key(96);
  patchwork_rows(f, px, count, src, S, ps, r, bev, key);
}

}  // namespace tindrel_effects::pixel
