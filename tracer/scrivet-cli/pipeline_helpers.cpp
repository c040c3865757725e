/*
 * Converts planar edges and face rings into the shapes the fitting and output code takes, builds
 * the fit timing text, and works out layer outlines, face relabelling and the layered-or-flat
 * choice. The functions share no state and mostly stand alone. Two chains exist: the timing line
 * sorts its records and then formats the leading ones, and layer outlines relabel the map, trace
 * its face rings and convert them with the same ring conversion used for a whole map.
 */
#include "tracer/scrivet-cli/pipeline_helpers.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "common/numbers.hpp"
#include "tracer/scrivet-trace/color/science.hpp"

namespace scrivet_cli::pipeline {

namespace planar = scrivet_trace::planar;

std::vector<scrivet_core::SigmaPoints> edge_fit_inputs(const std::vector<planar::PlanarEdge>& edges, double scale) {
  std::vector<scrivet_core::SigmaPoints> out;
  out.reserve(edges.size());
  for (const auto& e : edges) {
    auto sp = scrivet_core::SigmaPoints::from_edge(e);
    out.push_back(scale == 1.0 ? std::move(sp) : sp.with_scaled_sigma(scale));
  }
  return out;
}

std::vector<std::vector<Ring>> path_rings(const planar::FaceRings& rings) {
  // Sized up front so the outer index stays the face number; a face without rings keeps an empty
  // list.
  std::vector<std::vector<Ring>> out(rings.size());
  for (std::size_t f = 0; f < rings.size(); ++f) {
    for (const auto& r : rings[f]) {
      Ring ring;
      ring.reserve(r.size());
      for (const auto& step : r) ring.push_back({static_cast<std::size_t>(step.edge), step.reversed});
      out[f].push_back(std::move(ring));
    }
  }
  return out;
}

namespace {
// IEEE total order as a signed integer key.
std::int64_t total_order_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  // Negative doubles grow in bit pattern as they fall in value, so their lower 63 bits are
  // flipped: -0.0 becomes -1, just below +0.0 at 0. NaNs get a place too, which keeps the sort's
  // comparison a valid ordering.
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}
}  // namespace

void sort_fit_times(std::vector<FitTime>& records) {
  if (records.size() < 2) return;
  std::stable_sort(records.begin(), records.end(), [](const FitTime& a, const FitTime& b) {
    return total_order_key(a.ms) > total_order_key(b.ms);
  });
}

std::vector<std::string> fit_time_entries(const std::vector<FitTime>& records, std::size_t limit) {
  std::vector<std::string> out;
  // Takes records in the order given, so they must already be sorted for these to be the slowest.
  for (std::size_t k = 0; k < std::min(limit, records.size()); ++k)
    out.push_back(tl::num::fixed(records[k].ms, 0) + " ms/" + tl::num::integer(records[k].points) + " pts");
  return out;
}

// Takes its records by value, so sorting leaves the caller's order alone. The sum covers every
// ring, not just the five listed.
std::string fit_timing_line(std::vector<FitTime> records) {
  sort_fit_times(records);
  double sum = 0.0;
  for (const auto& r : records) sum += r.ms;
  std::string joined;
  for (const auto& e : fit_time_entries(records, 5)) {
    if (!joined.empty()) joined += ", ";
    joined += e;
  }
  return "  [t] fit_dp rings: " + tl::num::integer(static_cast<std::uint64_t>(records.size())) + " rings, " +
         tl::num::fixed(sum, 0) + " ms of ring work, top " + joined + "\n";
}

std::vector<std::vector<Ring>> layer_rings(const std::vector<alpha::TranslucentLayer>& layers,
                                           const planar::PlanarMap& map) {
  std::vector<std::vector<Ring>> out;
  out.reserve(layers.size());
  const std::uint64_t n = map.face_count;
  for (const auto& layer : layers) {
    // An empty layer still gets an entry, keeping results aligned with the layers, and front()
    // below needs a face.
    if (layer.faces.empty()) {
      out.emplace_back();
      continue;
    }
    const std::uint64_t g = layer.faces.front();
    std::vector<std::uint64_t> relabel(n);
    for (std::uint64_t f = 0; f < n; ++f) relabel[f] = f;
    for (std::uint64_t f : layer.faces)
      if (f < n) relabel[f] = g;
    // With layer faces {2, 5}, an edge between 2 and 5 gets 2 on both sides and is turned to the
    // outside face, while 5|7 becomes 2|7. Ring 2 is then the union's outline. Edge order is
    // unchanged, so its edge numbers also fit the original map.
    const planar::PlanarMap copy = relabelled_edges(map, map.face_count, [&](planar::FaceId f) {
      return f < n ? static_cast<planar::FaceId>(relabel[f]) : f;
    });
    const auto rings = path_rings(planar::face_rings(copy));
    out.push_back(g < rings.size() ? rings[g] : std::vector<Ring>{});
  }
  return out;
}

std::vector<planar::FaceId> layer_relabel(const alpha::TranslucentLayers& layers, std::span<const alpha::Rgb> colours,
                                          std::size_t faces) {
  std::vector<planar::FaceId> table(faces);
  for (std::size_t f = 0; f < faces; ++f) table[f] = static_cast<planar::FaceId>(f);
  for (const auto& layer : layers.layers) {
    for (const std::uint64_t m : layer.faces) {
      if (m >= faces) continue;
      const alpha::Rgb ground = m < layers.ground_colours.size() ? layers.ground_colours[m] : alpha::Rgb{0, 0, 0};
      for (std::size_t f = 0; f < colours.size() && f < faces; ++f) {
        // The binary search needs each layer's faces in ascending order.
        if (f == m || std::binary_search(layer.faces.begin(), layer.faces.end(), std::uint64_t{f})) continue;
        if (scrivet_trace::color::delta_e2000(colours[f], ground) < 1.0f) {
          table[m] = static_cast<planar::FaceId>(f);
          // The lowest matching face wins; with no match, m keeps its entry.
          break;
        }
      }
    }
  }
  return table;
}

std::pair<std::uint64_t, std::uint64_t> shape_count(std::string_view svg) {
  std::uint64_t count = 0;
  for (std::string_view tag : {"<path", "<rect", "<circle", "<ellipse"}) {
    for (std::size_t at = svg.find(tag); at != std::string_view::npos; at = svg.find(tag, at + tag.size())) ++count;
  }
  return {count, svg.size()};
}

bool keep_layered(std::string_view layered, std::string_view flat, bool quiet) {
  const auto [ls, lb] = shape_count(layered);
  const auto [fs, fb] = shape_count(flat);
  // 3 shapes against 5 at equal bytes is kept; equal shape counts are dropped even when the
  // layered text is shorter.
  const bool keep = ls < fs && lb <= fb;
  if (!quiet) {
    const std::string line = std::string(16, ' ') + "as layers " + tl::num::integer(ls) + " shapes / " +
                             tl::num::integer(lb) + " bytes, flat " + tl::num::integer(fs) + " / " +
                             tl::num::integer(fb) + ": " + (keep ? "kept" : "dropped") + "\n";
    std::fputs(line.c_str(), stderr);
  }
  return keep;
}

}  // namespace scrivet_cli::pipeline
