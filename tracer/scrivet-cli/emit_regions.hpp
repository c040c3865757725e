#pragma once
// The body of the full-colour document: one element per drawn face, siblings of one paint merged into
// one path, a group around a face and the faces painted inside it, and the paint-order serials.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tracer/scrivet-cli/emit_primitives.hpp"
#include "tracer/scrivet-cli/pathdata.hpp"
#include "tracer/scrivet-cli/rings.hpp"

namespace scrivet_cli::seams {
// (face, edge index) -> replacement path of that edge for that face, oriented along the ring.
using SeamOverrides = std::map<std::pair<std::size_t, std::size_t>, TracedPath>;
}  // namespace scrivet_cli::seams

namespace scrivet_cli::emit {

using seams::SeamOverrides;

// (face, serial number of the element that holds it), in writing order.
using PaintOrder = std::vector<std::pair<std::size_t, std::size_t>>;

struct RegionInputs {
  const std::vector<std::vector<Ring>>& region_rings;
  const OuterLists& outer;
  const std::vector<std::vector<std::size_t>>& extra_holes;
  const std::vector<std::vector<std::size_t>>& children;
  const std::vector<TracedPath>& edge_paths;
  const Primitives& primitives;
  const std::vector<std::string>& paints;
  const std::vector<std::string>& opacity_attrs;
  const std::vector<std::string>& ids;
  const SettledPaths& settled;
  const ReuseEntries& reuse;
  const StrokeElements& strokes;
  const SeamOverrides& seams;
  std::uint16_t decimals;
};

struct WrittenElement {
  std::string text;
  bool shape = false;  // a circle, ellipse or rect element
};

// Each face's element, and its path data when it is a path, as one writing made them.
struct WrittenFaces {
  std::vector<std::size_t> faces;  // ascending
  struct Written {
    std::optional<WrittenElement> element;
    std::string d;
  };
  std::vector<Written> written;  // per entry of `faces`
};

std::string region_path_data(std::size_t face, const RegionInputs& in);
// A path element's path data goes to `d` as well, where given (it is the costly part to write).
std::optional<WrittenElement> write_region_element(std::size_t face, const RegionInputs& in,
                                                   std::string* d = nullptr);
// With `written`, faces the seam overrides leave alone are taken from it (the inputs otherwise the
// same), and it is then replaced by this writing's.
void write_region_siblings(const std::vector<std::size_t>& faces, const RegionInputs& in, PaintOrder& order,
                           std::string& out, WrittenFaces* written = nullptr);

}  // namespace scrivet_cli::emit
