// The playback state: units, the object table, saved contexts, warnings and the result.
#include "engine/eps/metafile/playback.hpp"

#include <algorithm>
#include <cmath>

#include "common/numbers.hpp"
#include "engine/doc/bounds.hpp"
#include "engine/eps/import/import.hpp"

namespace tindrel_eps::metafile {

using tindrel_doc::NodeRef;
using tindrel_doc::node::Node;

PlaybackState PlaybackState::make(bool from_wmf, const Affine& base_transform, double mm_per_unit, const Rect& page) {
  // A NaN or infinite extent becomes 1, and so does a zero or negative one, as from a page whose
  // edges are swapped.
  auto extent = [](double v) { return std::isfinite(v) ? std::clamp(v, 1.0, 1'000'000.0) : 1.0; };
  const double w = extent(page.x1 - page.x0), h = extent(page.y1 - page.y0);
  PlaybackState s;
  s.document = tindrel_doc::Document::make(w, h);
  s.document.layers.clear();
  s.base_transform = base_transform;
  s.mm_per_unit = mm_per_unit;
  s.page_rect = Rect{0, 0, w, h};
  s.from_wmf = from_wmf;
  return s;
}

Affine PlaybackState::current_transform() const {
  // For WMF the base transform is the whole answer: the map mode, origins, extents and world
  // transform in `dc` have no effect here.
  if (from_wmf) return base_transform;
  double sx = 1, sy = 1;
  const std::uint32_t mode = dc.map_mode;
  if (mode >= 2 && mode <= 6) {
    // Millimetres per logical unit for modes 2 to 6. In mode 3 with mm_per_unit 0.02, m is 0.01 /
    // 0.02 = 0.5; y is negated because it grows upwards in these modes.
    static constexpr double kMm[] = {0.1, 0.01, 0.254, 0.0254, 0.017638888888888888};
    const double m = kMm[mode - 2] / std::max(mm_per_unit, 1e-12);
    sx = m, sy = -m;
  } else if (mode == 7 || mode == 8) {
    auto axis = [](double vp, double win) { return std::fabs(win) > 1e-12 && std::isfinite(vp) ? vp / win : 1.0; };
    sx = axis(dc.viewport_ext.x, dc.window_ext.x);
    sy = axis(dc.viewport_ext.y, dc.window_ext.y);
    // Mode 7 keeps both axes at one scale, the smaller, but each keeps its own sign: 2 and -3
    // become 2 and -2.
    if (mode == 7) {
      const double m = std::min(std::fabs(sx), std::fabs(sy));
      sx = std::copysign(m, sx), sy = std::copysign(m, sy);
    }
  }
  // The translation makes window_org land exactly on viewport_org. A point goes through the world
  // transform first, then this page mapping, then the base.
  const Affine page{sx, 0, 0, sy, dc.viewport_org.x - sx * dc.window_org.x, dc.viewport_org.y - sy * dc.window_org.y};
  return base_transform.after(page.after(dc.world));
}

void PlaybackState::modify_world_transform(const std::array<double, 6>& m, std::uint32_t mode) {
  for (double v : m)
    if (!std::isfinite(v)) return;
  const Affine given{m[0], m[1], m[2], m[3], m[4], m[5]};
  if (mode == 1) dc.world = Affine::identity();
  else if (mode == 2) dc.world = dc.world.after(given);
  else if (mode == 3) dc.world = given.after(dc.world);
  else dc.world = given;
}

void PlaybackState::store_object(std::uint64_t index, GdiObject object) {
  if (index < 1 || index > 65535) return;
  if (objects.size() <= index) objects.resize(index + 1);
  objects[index] = std::move(object);
}

void PlaybackState::delete_object(std::uint64_t index) {
  if (index >= objects.size()) return;
  objects[index].reset();
  // Lowering the mark keeps create_object's rule that no slot below lowest_free_slot is empty. A
  // pen, brush or font already selected stays in use, since `dc` holds a copy.
  lowest_free_slot = std::min(lowest_free_slot, index);
}

// The object takes the lowest empty slot, and later records name it by that number. With slots 0
// to 2 full, deleting 1 makes the next object take 1 and the one after it 3, at the end.
void PlaybackState::create_object(GdiObject object) {
  std::uint64_t slot = objects.size();
  if (lowest_free_slot < objects.size()) {
    for (std::uint64_t k = lowest_free_slot; k < objects.size(); ++k)
      if (!objects[k]) {
        slot = k;
        break;
      }
  }
  // A full table drops the object and leaves the mark as it was.
  if (slot >= 65536) return;
  if (slot == objects.size()) objects.emplace_back();
  objects[slot] = std::move(object);
  lowest_free_slot = slot + 1;
}

void PlaybackState::select_object(std::uint32_t index) {
  // In EMF the high bit marks a stock object, which needs no table entry; in WMF the index always
  // goes to the table.
  if (!from_wmf && (index & 0x80000000u)) {
    const std::uint32_t n = index & 0x7FFFFFFFu;
    auto solid = [&](std::uint8_t v) { dc.brush = GdiObject::Brush{1, {v, v, v}}; };
    auto pen = [&](std::uint32_t style, std::uint8_t v) { dc.pen = GdiObject::Pen{{}, 0.0, style, {v, v, v}}; };
    switch (n) {
      case 0: case 18: solid(255); break;
      case 1: solid(192); break;
      case 2: solid(128); break;
      case 3: solid(64); break;
      case 4: solid(0); break;
      // Only the kind changes, so the brush keeps its last colour.
      case 5: dc.brush.kind = 0; break;
      case 6: pen(0, 255); break;
      case 7: case 19: pen(0, 0); break;
      case 8: pen(kNullPen, 0); break;
      case 10: case 11: case 12: case 13: case 14: case 16: case 17: dc.font = GdiObject::Font{}; break;
      default: break;
    }
    return;
  }
  if (index >= objects.size() || !objects[index]) return;
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        // A Placeholder matches none of these: it occupies a slot number, and selecting it changes
        // nothing.
        if constexpr (std::is_same_v<T, GdiObject::Pen>) dc.pen = o;
        else if constexpr (std::is_same_v<T, GdiObject::Brush>) dc.brush = o;
        else if constexpr (std::is_same_v<T, GdiObject::Font>) dc.font = o;
      },
      objects[index]->value);
}

void PlaybackState::save_dc() {
  if (saved.size() >= kMaxSaved) return;
  saved.push_back(dc);
}

// Negative n counts back from the newest save, positive n counts from the oldest, starting at 1.
// With three saved, -1 restores the third and keeps two, while 1 restores the first and keeps
// none. Zero or a count beyond the stack changes nothing.
void PlaybackState::restore_dc(std::int64_t n) {
  const auto d = static_cast<std::int64_t>(saved.size());
  if (n == 0) return;
  std::int64_t keep;
  if (n < 0) {
    if (-n > d) return;
    keep = d + n;
  } else {
    if (n > d) return;
    keep = n - 1;
  }
  dc = std::move(saved[static_cast<std::size_t>(keep)]);
  // The restored context and every one saved after it leave the stack.
  saved.resize(static_cast<std::size_t>(keep));
}

void PlaybackState::warn(std::string_view text) {
  if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) warnings.emplace_back(text);
}

MetafileImport PlaybackState::finish() && {
  flush_figure();
  // A mask still waiting adds its warning here, ahead of the summary lines below.
  drop_pending_mask();
  if (skipped != 0) {
    const bool one = skipped == 1;
    warnings.push_back(tl::num::integer(skipped) + " record" + (one ? "" : "s") + " of kinds Tindrel doesn't read " +
                       (one ? "was" : "were") + " skipped");
  }
  // This test must come before `items` is moved into the layer.
  if (items.empty() && emf_plus_seen)
    warnings.emplace_back("the picture is drawn with EMF+ records, which aren't read yet: nothing was imported");
  auto top = import::nodes_from_clipped_objects(document, std::move(items), 0);
  Node layer = Node::layer(document.next_id++, "Layer 1", tindrel_doc::node::LayerColor::preset(0));
  if (auto* l = std::get_if<tindrel_doc::node::kind::Layer>(&layer.kind)) l->children = std::move(top);
  document.layers.clear();
  document.layers.push_back(NodeRef::make(std::move(layer)));
  return MetafileImport{std::move(document), std::move(warnings), from_wmf};
}

}  // namespace tindrel_eps::metafile

namespace tindrel_eps {

MetafileResult import_metafile(std::span<const std::uint8_t> bytes) {
  constexpr const char* kNot = "not an EMF or WMF file";
  if (bytes.size() < 4) return std::unexpected(kNot);
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
  };
  const std::uint32_t first = u32(0);
  // 44 bytes are the least that let the four at offset 40 be read.
  if (first == 1 && bytes.size() >= 44) {
    if (u32(40) == 0x464D4520) return read_emf(bytes);
    return std::unexpected(kNot);
  }
  if (first == 0x9AC6CDD7) return read_wmf(bytes);
  const std::uint32_t lo = first & 0xFFFF, hi = first >> 16;
  // The bytes 01 00 09 00 00 03 give lo 1, hi 9 and version 0x0300, so they go to read_wmf.
  if ((lo == 1 || lo == 2) && hi == 9 && bytes.size() >= 6) {
    const std::uint32_t version = bytes[4] | bytes[5] << 8;
    if (version == 0x0100 || version == 0x0300) return read_wmf(bytes);
  }
  return std::unexpected(kNot);
}

}  // namespace tindrel_eps
