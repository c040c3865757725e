// Clips by an image mask: the content drawn while the clip holds shows through the mask's coverage.
#include "engine/pdf/import_device.hpp"

namespace tindrel_pdf::import {

namespace nd = tindrel_doc::node;

void ImportDevice::clip_mask(const pdfi::Image& coverage, const tindrel_geom::Affine& xf) {
  flush_pending_text();
  flush_pending(frames.back());
  auto mask = std::make_shared<ImportedMask>();
  mask->mask = nd::wrap_node(image_node(coverage, xf), true);
  GroupFrame f;
  f.kind = GroupFrame::Kind::Masked;
  f.mask = std::move(mask);
  f.layer = current_layer;
  frames.push_back(std::move(f));
}

}  // namespace tindrel_pdf::import
