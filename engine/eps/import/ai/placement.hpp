#pragma once
// What takes each text placeholder's place: an editable text object built from its story, pieces
// of the type the file's page paints, or nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/doc/node.hpp"
#include "engine/eps/import/ai/text_document.hpp"

namespace tindrel_eps::import::ai {

using tindrel_doc::Node;
using tindrel_doc::NodeRef;
using tindrel_doc::node::Children;
using tindrel_geom::Affine;
using tindrel_geom::Rect;

struct TextPlaceholder {
  std::optional<tindrel_geom::path::PathData> path;
  bool has_key = false;
  std::uint32_t story_index = 0;
  std::uint64_t frame_index = 0;
  bool visible = true;
};

// Type nodes of the page with the stroked paths that belong to them, in page order.
using TypeGroup = Children;
struct PageTypeGroups {
  std::vector<TypeGroup> visible, hidden;
};

namespace placed {
struct Built {
  std::optional<Rect> bounds;
  Children attached;
  Node node;
  bool seen_on_page = false;
};
struct PageType {
  Children nodes;
};
struct Empty {};
struct Vacant {};
}  // namespace placed
using PlacedText = std::variant<placed::Built, placed::PageType, placed::Empty, placed::Vacant>;

struct LineItem {
  std::string text;
  double x = 0, y = 0;
};

using SharedStory = std::shared_ptr<const Story>;

// `stories` runs parallel to `placeholders` (null where none was read).
std::vector<PlacedText> place_text(const std::vector<TextPlaceholder>& placeholders,
                                   const std::vector<SharedStory>& stories,
                                   std::optional<std::pair<double, double>> centre, const Affine& page_transform,
                                   const PageTypeGroups& page_type, std::vector<std::string>& warnings);

std::vector<LineItem> story_line_items(const Story& story, double cx, double cy);
std::optional<Rect> story_expected_bounds(const Story& story, double cx, double cy, const Affine& page_transform);
std::pair<bool, double> match_type_node(const std::vector<LineItem>& items, const Node& node);
std::pair<bool, double> score_line_item(const std::string& node_key, double ux, double uy, double ox, double oy,
                                        double size, const LineItem& item);
bool group_covered(const TypeGroup& group, const std::vector<PlacedText>& results);
std::string alnum_key(std::string_view text);

}  // namespace tindrel_eps::import::ai
