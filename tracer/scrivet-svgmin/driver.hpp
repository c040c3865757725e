#pragma once
// The minifier driver: reads the document once, rewrites every path's data (in parallel), merges those
// edits with the document pass's, applies them back to front and compacts the markup.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tracer/scrivet-svgmin/document.hpp"
#include "tracer/scrivet-svgmin/minify.hpp"
#include "tracer/scrivet-svgmin/xml.hpp"

namespace scrivet_svgmin::driver {

struct PathJob {
  std::string d;
  std::optional<std::vector<std::string>> other_attributes;
  ByteRange d_range;
  ByteRange element_range;
  double scale = 1.0;
  char quote = '"';
};

struct PathOutcome {
  std::optional<TextEdit> edit;
  std::uint64_t paths = 1;
  std::uint64_t paths_rewritten = 0;
  std::uint64_t subpaths = 0;
  std::uint64_t commands_before = 0;
  std::uint64_t commands_after = 0;
  double coordinates_before = 0;
  double coordinates_after = 0;
  std::uint64_t runs_kept = 0;
  std::uint64_t forms = 0;
};

struct PathCost {
  std::uint64_t commands = 0;
  double coordinates = 0;
};
PathCost path_cost(std::string_view d);

// Linear scale of the element's coordinate system against the root.
double transform_scale(const xml::Document& doc, std::size_t element);
// The larger side from the root's viewBox or width/height, or none.
std::optional<double> document_size(const xml::Document& doc);

std::optional<PathJob> path_job(std::string_view source, const xml::Document& doc, std::size_t element);
std::vector<PathJob> collect_path_jobs(std::string_view source, const xml::Document& doc);

// T: tolerance in document units; S: the document's size.
PathOutcome rewrite_path(const PathJob& job, double T, double S, const MinifyOptions& options, bool refit);

// Sorts, drops overlaps and applies the survivors to a copy of the source.
std::string apply_edits(std::string_view source, std::vector<TextEdit> edits);

std::expected<MinifyReport, std::string> minify_document(std::string_view text, const MinifyOptions& options,
                                                         bool refit);

}  // namespace scrivet_svgmin::driver
