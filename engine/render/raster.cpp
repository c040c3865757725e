// Recording side of the render context: every drawing call becomes one display-list entry that
// carries the state it needs, so that a replay can start anywhere.
#include "engine/render/raster.hpp"

#include <sys/mman.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>

#include "common/numbers.hpp"

namespace tindrel_render::raster {

std::string RasterError::message() const {
  if (kind == Kind::Failed) return "the render failed: " + detail;
  return "render target of " + tl::num::integer(std::uint64_t{width}) + " x " + tl::num::integer(std::uint64_t{height}) +
         " pixels is larger than the pixel budget of " + tl::num::integer(std::uint64_t{kMaxPixels}) + " pixels";
}

std::expected<void, RasterError> check_size(std::uint64_t width, std::uint64_t height) {
  // Divides instead of multiplying, since the product of two 64-bit sides can wrap around and look
  // small. A width of 0 passes and must not reach the division.
  if (width != 0 && height > kMaxPixels / width) return std::unexpected(RasterError{RasterError::Kind::TooLarge, width, height, {}});
  return {};
}

namespace {

// Asks for huge pages over the whole 2 MB pages of a fresh buffer, before it is first written: a page
// at 300 dpi is then touched in a few dozen faults instead of one per 4 KB, which was half the CPU
// time of rendering a text page. Only a hint: the pixels are the same either way.
void advise_huge_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  // Rounds the start up and the end down to 2 MB. A buffer starting at 3 MB and 5 MB long gives
  // the range 4 to 8 MB; one that holds no whole huge page gives none, and the call is skipped.
  const std::uintptr_t first = (a + kHuge - 1) & ~(kHuge - 1), last = (a + n) & ~(kHuge - 1);
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace

std::expected<Pixmap, RasterError> Pixmap::make(std::uint32_t width, std::uint32_t height, std::uint8_t fill) {
  // The sides are stored in 16 bits, so this limit holds even where the pixel budget would allow a
  // long thin image.
  if (width > 65535 || height > 65535) return std::unexpected(RasterError{RasterError::Kind::TooLarge, width, height, {}});
  if (auto ok = check_size(width, height); !ok) return std::unexpected(ok.error());
  Pixmap p;
  p.width = static_cast<std::uint16_t>(width);
  p.height = static_cast<std::uint16_t>(height);
  const std::size_t n = std::size_t{width} * height * 4;
  // From 8 MiB on, memory is reserved first without being written, then advised, then filled by
  // assign within that same allocation. Advising after the fill would come too late, as the pages
  // would already be mapped.
  if (n >= (std::size_t{8} << 20)) {
    p.rgba.reserve(n);
    advise_huge_pages(p.rgba.data(), n);
  }
  // The same value goes into all four channels: 0 gives transparent black, 255 opaque white.
  p.rgba.assign(n, fill);
  return p;
}

MaskRef make_mask(std::uint16_t width, std::uint16_t height, std::vector<std::uint8_t> values) {
  auto m = std::make_shared<Mask>();
  m->width = width;
  m->height = height;
  // Missing values become 0 and surplus ones are cut off, so readers can index the whole width by
  // height.
  values.resize(std::size_t{width} * height, 0);
  m->values = std::move(values);
  return m;
}

// This mask carries a recording instead of values: `values` stays empty and `art` shares ownership
// of the context to be drawn.
MaskRef make_art_mask(std::uint16_t width, std::uint16_t height, std::shared_ptr<const RenderContext> art, bool clip,
                      bool invert) {
  auto m = std::make_shared<Mask>();
  m->width = width;
  m->height = height;
  m->art = std::make_shared<const MaskArt>(MaskArt{std::move(art), clip, invert});
  return m;
}

// Both swap the red and blue bytes of each word: as whole words (which the compiler vectorises)
// where the bytes of a word lie in memory as on little-endian machines.
void rgba_to_argb(const std::uint8_t* rgba, std::uint32_t* argb, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    // For the bytes 11 22 33 44 (hex), v is 0x44332211 and the result 0x44112233: alpha and green
    // stay where they are while red and blue change places. memcpy is used because the byte
    // pointer need not be aligned for words.
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t v;
      std::memcpy(&v, rgba + i * 4, 4);  // 0xAABBGGRR
      argb[i] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = rgba + i * 4;
    argb[i] = (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  }
}

// The inverse of rgba_to_argb. `n` counts pixels, not bytes, in all three conversions.
void argb_to_rgba(const std::uint32_t* argb, std::uint8_t* rgba, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t v = argb[i];
      const std::uint32_t w = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      std::memcpy(rgba + i * 4, &w, 4);
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t v = argb[i];
    std::uint8_t* p = rgba + i * 4;
    p[0] = static_cast<std::uint8_t>(v >> 16);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v);
    p[3] = static_cast<std::uint8_t>(v >> 24);
  }
}

// Converts words stored in the byte buffer itself. Each word is copied out completely before its
// bytes are overwritten, which is what makes working in place possible.
void argb_to_rgba_in_place(std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = bytes + i * 4;
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::little) {
      const std::uint32_t w = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
      std::memcpy(p, &w, 4);
    } else {
      p[0] = static_cast<std::uint8_t>(v >> 16);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      p[2] = static_cast<std::uint8_t>(v);
      p[3] = static_cast<std::uint8_t>(v >> 24);
    }
  }
}

namespace {

// Over the elements [first, last) of each part in turn.
Rect control_box(const CurvePath& path, const Affine& t, std::span<const PathParts::value_type> parts) {
  const double inf = std::numeric_limits<double>::infinity();
  // Starts inside out, so the first point sets all four sides; with no points the box stays empty.
  // It covers control points rather than the curve itself, which may make it too large but not too
  // small, as a Bézier curve lies within the hull of its control points.
  Rect r{inf, inf, -inf, -inf};
  // A NaN coordinate, in any of an element's three points, makes the box unknown: the op is then
  // never culled.
  bool nan = false;
  for (const auto& [first, last] : parts)
    for (std::size_t i = first; i < last; ++i) {
      const auto& e = path[i];
      // Checked separately because std::min and std::max as called below would silently drop a NaN
      // and leave a box that looks valid.
      for (const auto& p : e.p) nan = nan || std::isnan(p.x) || std::isnan(p.y);
      const std::size_t n = e.points().size();
      for (std::size_t k = 0; k < n; ++k) {
        const Point q = t.apply(e.p[k]);
        r.x0 = std::min(r.x0, q.x);
        r.y0 = std::min(r.y0, q.y);
        r.x1 = std::max(r.x1, q.x);
        r.y1 = std::max(r.y1, q.y);
      }
    }
  return nan ? Rect{-inf, -inf, inf, inf} : r;
}

Rect control_box(const CurvePath& path, const Affine& t) {
  const PathParts::value_type whole{0, static_cast<std::uint32_t>(path.size())};
  return control_box(path, t, std::span(&whole, 1));
}

constexpr double kInf = std::numeric_limits<double>::infinity();
// The neutral value for join: joining it to a box leaves that box unchanged.
constexpr Rect kEmpty{kInf, kInf, -kInf, -kInf};
constexpr Rect kEverywhere{-kInf, -kInf, kInf, kInf};

// Grows `acc` to cover `b`. A NaN side makes the result unlimited, and it stays so, since further
// joins cannot shrink it.
void join(Rect& acc, const Rect& b) {
  if (std::isnan(b.x0) || std::isnan(b.y0) || std::isnan(b.x1) || std::isnan(b.y1)) {
    acc = kEverywhere;
    return;
  }
  acc.x0 = std::min(acc.x0, b.x0);
  acc.y0 = std::min(acc.y0, b.y0);
  acc.x1 = std::max(acc.x1, b.x1);
  acc.y1 = std::max(acc.y1, b.y1);
}

double shadow_reach(const DropShadow& f) {
  // One distance used for all four sides, covering the offset in either direction, three standard
  // deviations of blur and 2 pixels of slack. An offset of 4 and -3 with a deviation of 2 gives 4
  // + 3 + 6 + 2 = 15.
  const double m = std::abs(f.dx) + std::abs(f.dy) + 3.0 * std::max(f.std_dev, 0.0) + 2.0;
  return std::isfinite(m) ? m : kInf;
}

// One shared state for all contexts. That works because the setters build a new PaintState rather
// than change the current one.
PaintRef default_paint() {
  static const PaintRef p = std::make_shared<PaintState>();
  return p;
}

}  // namespace

RenderContext::RenderContext(std::uint16_t width, std::uint16_t height, std::uint16_t workers,
                             std::optional<std::uint8_t> aliasing)
    : width_(width), height_(height), workers_(workers), aliasing_(aliasing), paint_(default_paint()),
      stroke_(std::make_shared<StrokeStyle>()), bounds_(kEmpty) {}

void RenderContext::reset() {
  // Most ops own a paint of their own: a long recording is let go on the workers.
  if (workers_ > 0 && ops_.size() >= 4096) {
    // One slot more than the workers, reserved for the calling thread, which takes part in the
    // loop. Overwriting an op releases its references, and the ranges do not overlap; clear() then
    // has little left to free.
    tbb::task_arena arena(static_cast<int>(std::min(workers_, kMaxWorkers)) + 1, 1);
    arena.execute([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ops_.size(), 1024),
                        [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) ops_[i] = Op{};
                        });
    });
  }
  ops_.clear();
  open_ = 0;
  filter_margin_ = 0.0;
  bounds_ = kEmpty;
  open_ops_.clear();
  open_bounds_.clear();
  transform_ = Affine{};
  paint_ = default_paint();
  rule_ = FillRule::NonZero;
  blend_ = Blend{};
  stroke_ = std::make_shared<StrokeStyle>();
}

// Returns a context with the same size and drawing state but no ops, so that a part can be
// recorded apart and put back with append. Its open_ is 0 although open_bounds_ has one element,
// so pop_layer still refuses a pop without a push in the part.
RenderContext RenderContext::fork() const {
  RenderContext part(width_, height_, workers_, aliasing_);
  part.transform_ = transform_;
  part.paint_ = paint_;
  part.rule_ = rule_;
  part.blend_ = blend_;
  part.stroke_ = stroke_;
  // What the part draws outside its own layers, joined into the layer open here when it is appended.
  part.open_bounds_.push_back(kEmpty);
  return part;
}

void RenderContext::append(RenderContext&& part) {
  if (part.open_ != 0) throw std::logic_error("render context: part appended with a layer still pushed");
  const auto base = static_cast<std::uint32_t>(ops_.size());
  // Grows to at least double the capacity. Reserving just what is needed would move the whole list
  // again for each of many small parts.
  if (const std::size_t need = ops_.size() + part.ops_.size(); need > ops_.capacity())
    ops_.reserve(std::max(need, 2 * ops_.capacity()));
  for (Op& op : part.ops_) {
    // `end` is an index into the part's own list and has to move with it: an end of 7 appended
    // after 100 ops becomes 107.
    if (op.kind == OpKind::PushLayer || op.kind == OpKind::PushClip) op.end += base;
    ops_.push_back(std::move(op));
  }
  // Unions are exact, so joining the part's unions gives what joining its ops one by one gives.
  join(bounds_, part.bounds_);
  if (!open_bounds_.empty() && !part.open_bounds_.empty()) join(open_bounds_.back(), part.open_bounds_.front());
  if (part.filter_margin_ > 0.0) filter_margin_ = std::min(filter_margin_ + part.filter_margin_, 2048.0);
  // Takes over the state the part ended with, as if its calls had been made here. When several
  // parts are appended, they must therefore come in drawing order.
  transform_ = part.transform_;
  paint_ = std::move(part.paint_);
  rule_ = part.rule_;
  blend_ = part.blend_;
  stroke_ = std::move(part.stroke_);
  // The paint and stroke pointers were moved out above and are null now; reset gives the part
  // valid defaults again.
  part.reset();
}

void RenderContext::set_paint(Paint p) {
  // A new state rather than a change in place, because recorded ops share the old one. The paint
  // transform is kept, so a caller that needs another one has to set it as well.
  auto s = std::make_shared<PaintState>();
  s->paint = std::move(p);
  s->paint_transform = paint_->paint_transform;
  paint_ = std::move(s);
}

void RenderContext::set_paint_transform(const Affine& t) {
  auto s = std::make_shared<PaintState>(*paint_);
  s->paint_transform = t;
  paint_ = std::move(s);
}

void RenderContext::set_stroke(StrokeStyle s) { stroke_ = std::make_shared<StrokeStyle>(std::move(s)); }

// Records a fill or stroke together with the current state. `path` must not be null; `parts`, if
// given, limits the op and its bounds to those element ranges.
void RenderContext::add_draw(OpKind kind, PathRef path, std::shared_ptr<const PathParts> parts) {
  Op op;
  op.kind = kind;
  op.device_bounds = parts ? control_box(*path, transform_, *parts) : control_box(*path, transform_);
  op.parts = std::move(parts);
  if (kind == OpKind::Stroke) {
    // The sum of the absolute matrix entries is at least the largest stretch of the transform, so
    // the reach errs on the large side. With the identity k is 2; a width of 10 and a miter limit
    // of 4 give 0.5 * 10 * 2 * 4 + 2 = 42. The minimum factor of 1.5 leaves room for square caps,
    // whose corners lie about 1.41 half widths out.
    const double k = std::abs(transform_.a) + std::abs(transform_.b) + std::abs(transform_.c) + std::abs(transform_.d);
    const double reach = 0.5 * stroke_->width * k * std::max(stroke_->miter_limit, 1.5) + 2.0;
    op.device_bounds.x0 -= reach;
    op.device_bounds.y0 -= reach;
    op.device_bounds.x1 += reach;
    op.device_bounds.y1 += reach;
    op.stroke = stroke_;
  }
  op.path = std::move(path);
  op.paint = paint_;
  op.transform = transform_;
  op.rule = rule_;
  op.blend = blend_;
  join(bounds_, op.device_bounds);
  // Just the innermost open layer is updated here; pop_layer passes its box on to the layer around
  // it.
  if (!open_bounds_.empty()) join(open_bounds_.back(), op.device_bounds);
  ops_.push_back(std::move(op));
}

void RenderContext::fill_path(const CurvePath& path) {
  if (path.empty()) return;
  add_draw(OpKind::Fill, std::make_shared<const CurvePath>(path));
}

// Shares the caller's path instead of copying it, so the same outline can be drawn repeatedly
// without a copy per op.
void RenderContext::fill_path(PathRef path) {
  if (!path || path->empty()) return;
  add_draw(OpKind::Fill, std::move(path));
}

void RenderContext::fill_path_parts(PathRef path, PathParts parts) {
  if (!path) return;
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(path->size(), UINT32_MAX));
  // Brings the ranges inside the path and drops empty ones. With 10 elements, {4, 20} becomes {4,
  // 10}, while {12, 15} and {6, 3} collapse and vanish. `first` has to be limited before `second`,
  // as clamp needs a lower bound not above the upper one.
  std::erase_if(parts, [size](auto& r) {
    r.first = std::min(r.first, size);
    r.second = std::clamp(r.second, r.first, size);
    return r.first == r.second;
  });
  if (parts.empty()) return;
  // One range over the whole path is the same as a plain fill, so it is recorded as one.
  if (parts.size() == 1 && parts[0].first == 0 && parts[0].second == path->size()) {
    add_draw(OpKind::Fill, std::move(path));
    return;
  }
  add_draw(OpKind::Fill, std::move(path), std::make_shared<const PathParts>(std::move(parts)));
}

void RenderContext::stroke_path(const CurvePath& path) {
  if (path.empty()) return;
  add_draw(OpKind::Stroke, std::make_shared<const CurvePath>(path));
}

void RenderContext::fill_rect(const Rect& r) {
  using tindrel_geom::CurveElement;
  CurvePath p{CurveElement::move_to({r.x0, r.y0}), CurveElement::line_to({r.x1, r.y0}),
              CurveElement::line_to({r.x1, r.y1}), CurveElement::line_to({r.x0, r.y1}), CurveElement::close_path()};
  add_draw(OpKind::Fill, std::make_shared<const CurvePath>(std::move(p)));
}

void RenderContext::push_layer(LayerSpec spec) {
  Op op;
  op.kind = OpKind::PushLayer;
  // The clip moves from the spec into the op's path, the same place where push_clip_layer puts its
  // own; the stored spec no longer has it.
  if (spec.clip) {
    op.path = std::make_shared<const CurvePath>(std::move(*spec.clip));
    spec.clip.reset();
  }
  if (spec.filter) {
    const double m = shadow_reach(*spec.filter);
    // Margins add up because a shadow can itself be shadowed by an enclosing layer. The sum is not
    // lowered on pop, is capped at 2048, and a reach that is not finite adds nothing.
    filter_margin_ = std::min(filter_margin_ + (std::isfinite(m) ? m : 0.0), 2048.0);
  }
  op.layer = std::make_shared<const LayerSpec>(std::move(spec));
  open_push(std::move(op));
}

void RenderContext::push_clip_layer(const CurvePath& path) {
  Op op;
  op.kind = OpKind::PushClip;
  op.path = std::make_shared<const CurvePath>(path);
  open_push(std::move(op));
}

void RenderContext::open_push(Op op) {
  op.transform = transform_;
  op.rule = rule_;
  // Remembers an index, not a pointer, because ops_ may move its elements when it grows. It must
  // be taken before the push_back below.
  open_ops_.push_back(static_cast<std::uint32_t>(ops_.size()));
  open_bounds_.push_back(kEmpty);
  ops_.push_back(std::move(op));
  ++open_;
}

void RenderContext::pop_layer() {
  if (open_ == 0) throw std::logic_error("render context: pop without a pushed layer");
  Op& push = ops_[open_ops_.back()];
  // Set before the Pop is recorded, so `end` is the index of the Pop itself: a push at 0 with two
  // fills at 1 and 2 gets 3. The `push` reference is valid just until the push_back at the end of
  // this method.
  push.end = static_cast<std::uint32_t>(ops_.size());
  Rect b = open_bounds_.back();
  // A drop shadow paints beyond its content.
  if (push.kind == OpKind::PushLayer && push.layer->filter && b.x0 <= b.x1 && b.y0 <= b.y1) {
    const double m = shadow_reach(*push.layer->filter);
    b = Rect{b.x0 - m, b.y0 - m, b.x1 + m, b.y1 + m};
  }
  push.device_bounds = b;
  open_ops_.pop_back();
  open_bounds_.pop_back();
  // The enclosing layer receives the widened box, so its own bounds include the shadow.
  if (!open_bounds_.empty()) join(open_bounds_.back(), b);
  Op op;
  op.kind = OpKind::Pop;
  ops_.push_back(std::move(op));
  --open_;
}

Rect RenderContext::paint_bounds() const {
  // With nothing drawn the box is still inside out and is returned as it is. Otherwise the margin
  // is added here, because bounds_ collects the draws without their shadows.
  if (!(bounds_.x0 <= bounds_.x1 && bounds_.y0 <= bounds_.y1)) return bounds_;
  const double m = std::ceil(filter_margin_);
  return Rect{bounds_.x0 - m, bounds_.y0 - m, bounds_.x1 + m, bounds_.y1 + m};
}

// The cap of 2048 on the margin keeps the conversion to int in range.
int RenderContext::tile_margin() const { return static_cast<int>(std::ceil(filter_margin_)); }

std::size_t RenderContext::count(OpKind k) const {
  return static_cast<std::size_t>(std::count_if(ops_.begin(), ops_.end(), [k](const Op& o) { return o.kind == k; }));
}

// Gaussian blur of one plane with at least width * height values. A deviation that is zero,
// negative or NaN leaves the plane unchanged.
void blur_plane(std::vector<float>& plane, int width, int height, double std_dev) {
  if (!(std_dev > 0.0) || width <= 0 || height <= 0) return;
  // Three deviations to each side, with the radius limited to 1800. A deviation of 2 gives r = 6
  // and 13 weights.
  const int r = static_cast<int>(std::ceil(3.0 * std::min(std_dev, 600.0)));
  std::vector<double> k(static_cast<std::size_t>(2 * r + 1));
  double sum = 0.0;
  for (int i = -r; i <= r; ++i) {
    const double w = std::exp(-(double(i) * i) / (2.0 * std_dev * std_dev));
    k[static_cast<std::size_t>(i + r)] = w;
    sum += w;
  }
  // Scales the weights to a sum of 1, so flat areas keep their value despite the cut-off tails.
  for (auto& w : k) w /= sum;
  std::vector<float> tmp(plane.size());
  auto at = [&](const std::vector<float>& src, int x, int y) -> double {
    // Outside the plane counts as 0, so content touching an edge fades there. A caller that needs
    // the full blur has to leave a margin.
    if (x < 0 || y < 0 || x >= width || y >= height) return 0.0;
    return src[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  };
  // The Gaussian splits into a pass along rows and one along columns, which costs 2 * (2r + 1)
  // reads per pixel instead of (2r + 1) squared. The first pass writes to `tmp`, because
  // neighbouring pixels still need the unblurred values; the second reads `tmp` and writes back to
  // `plane`.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double s = 0.0;
      for (int i = -r; i <= r; ++i) s += k[static_cast<std::size_t>(i + r)] * at(plane, x + i, y);
      tmp[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          static_cast<float>(s);
    }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double s = 0.0;
      for (int i = -r; i <= r; ++i) s += k[static_cast<std::size_t>(i + r)] * at(tmp, x, y + i);
      plane[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          static_cast<float>(s);
    }
}

}  // namespace tindrel_render::raster
