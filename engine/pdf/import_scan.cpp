// What the import device takes from the page's pre-scan: each marked section the interpreter opens
// is matched, in order, with the section the scan recorded, whose optional-content group gives the
// layer; text takes its font's name and embedding from the font dictionary the scan read.
#include "engine/pdf/import_device.hpp"

namespace tindrel_pdf::import {

void ImportDevice::take_scan(PageScan&& scan) {
  sections = std::move(scan.sections);
  font_dicts = std::move(scan.font_dicts);
  scan_truncated = scan.truncated;
  sections_seen = 0;
  sections_in_step = true;
  open_sections.clear();
  tracking = oc && !oc->groups.empty();
}

void ImportDevice::set_layer(std::optional<std::size_t> layer) {
  if (layer == current_layer) return;
  flush_pending_text();
  flush_pending(frames.back());
  current_layer = layer;
}

void ImportDevice::begin_marked(std::string_view tag) {
  // Sections inside mask contents and pattern cells are not the page's own: the scan never sees them.
  if (capture_depth() > 0) {
    open_sections.push_back({});
    return;
  }
  const std::size_t n = sections_seen++;
  std::optional<std::size_t> layer;
  bool matched = false;
  if (sections_in_step && n < sections.size() && sections[n].tag_hash == tag_hash(tag)) {
    matched = true;
    layer = sections[n].group;
  } else if (sections_in_step && tracking) {
    sections_in_step = false;
    add_note(std::string(scan_truncated ? "a page draws more than can be read for its layers: " : "") +
             "some art couldn't be told apart by layer and went to " +
             (hidden_or_unprintable ? "a hidden, non-printing layer of its page" : "its page's layer"));
  }
  if (!tracking) layer.reset();
  else if (!matched && !sections_in_step && hidden_or_unprintable) layer = kUnsortedLayer;
  open_sections.push_back({layer});
  if (!layer) return;
  set_layer(layer);
  // The frame the section opens in (a form's clip, a group) takes the first layer named inside it.
  if (frames.size() > 1 && !frames.back().layer) frames.back().layer = layer;
}

void ImportDevice::end_marked() {
  if (open_sections.empty()) return;
  open_sections.pop_back();
  std::optional<std::size_t> layer;
  for (auto it = open_sections.rbegin(); it != open_sections.rend() && !layer; ++it) layer = it->layer;
  set_layer(layer);
}

const pdfi::TextFont& ImportDevice::with_file_font(const pdfi::TextFont& font) {
  const auto it = fonts.find(font.key);
  if (it == fonts.end()) return font;
  patched_font_ = font;
  patched_font_->name = it->second.name;
  patched_font_->bold_hint = it->second.bold_hint;
  patched_font_->italic = it->second.italic;
  patched_font_->weight = it->second.weight;
  // A program the interpreter couldn't use is drawn in a substitute: not the file's glyphs either.
  patched_font_->embedded = it->second.embedded && font.embedded;
  return *patched_font_;
}

}  // namespace tindrel_pdf::import
