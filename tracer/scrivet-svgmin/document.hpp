#pragma once
// The minifier's document pass: everything in an SVG document that is not path data, rewritten as
// byte-range edits of the source text; and the value and markup compaction it relies on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tracer/scrivet-svgmin/xml.hpp"

namespace scrivet_svgmin {

// Replace bytes [start, end) of the source by `replacement`; an empty range is an insertion.
struct TextEdit {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string replacement;
  friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

using ByteRange = std::pair<std::uint64_t, std::uint64_t>;

}  // namespace scrivet_svgmin

namespace scrivet_svgmin::document {

// Shortest equivalent colour, or none when it cannot or need not change.
std::optional<std::string> minify_color(std::string_view value);
// Shortest text of a plain decimal number; anything else comes back trimmed.
std::string minify_number(std::string_view text);
bool has_undoubled_pair(std::string_view hex_digits);

// Drops white-space-only text between tags (outside text-bearing elements) and collapses the white
// space inside tags.
std::string compact_markup(std::string_view text);

struct Tags {
  ByteRange start_tag;
  ByteRange end_tag;
};
std::optional<Tags> element_tags(std::string_view source, const xml::Node& element);
std::size_t extend_over_whitespace(std::string_view source, std::size_t position);
bool is_boilerplate_desc(const xml::Document& doc, const xml::Node& desc);

// Hoisting edits first, then the node pass in document order. `path_edits` are the ranges the path
// rewrites already claimed.
std::vector<TextEdit> rewrite_document(std::string_view source, const xml::Document& doc,
                                       const std::vector<ByteRange>& path_edits);

}  // namespace scrivet_svgmin::document
