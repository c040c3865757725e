// Checking the layers against the file's page.
#include "engine/eps/import/ai/page_check.hpp"

namespace tindrel_eps::import::ai {

double check_scale(const Rect& area) {
  const double w = area.x1 - area.x0, h = area.y1 - area.y0;
  return std::min(400.0 / std::max(std::max(w, h), 1.0), 4.0);
}

PageCheck PageCheck::make(const PageReference& reference) {
  PageCheck c;
  c.scale = check_scale(reference.page_area);
  return c;
}
std::pair<double, double> PageCheck::compare(const tindrel_doc::Document&, const Rect&) { return {0.0, 0.0}; }
double PageCheck::difference(const tindrel_doc::Document&, const Rect&) { return 0.0; }
std::pair<double, double> compare_rasters(const Raster&, const Raster&, const std::vector<Rect>&) { return {0.0, 0.0}; }
void collect_text_boxes(const tindrel_doc::node::Children&, double, double, double, std::vector<Rect>&) {}
void take_made_text(tindrel_doc::node::Children&, bool, std::vector<MadeText>&) {}
std::size_t drop_undrawn_text(const PageReference&, PageCheck&, tindrel_doc::Document&) { return 0; }
PageNote check_layers_against_page(const PageReference&, PageCheck&, const tindrel_doc::Document&) { return {}; }
bool hide_non_printing_layers(tindrel_doc::node::Children&) { return false; }
bool hide_or_remove_node(tindrel_doc::node::Children&, std::uint64_t, bool) { return false; }

}  // namespace tindrel_eps::import::ai
