#pragma once
// The optional content groups of a PDF being imported: names, visibility, printing, locking and
// their nesting in the default configuration's order.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/pdf/pdfi.hpp"

namespace tindrel_pdf::optional_content {

struct OcGroup {
  std::optional<std::size_t> parent;
  std::string name;
  bool visible = true;
  bool printable = true;
  bool locked = false;
};

using ObjectId = std::pair<std::uint32_t, std::uint32_t>;

struct OcTable {
  std::vector<OcGroup> groups;
  std::map<ObjectId, std::size_t> index;
  std::set<ObjectId> off_set;
  std::set<ObjectId> view_usage_set;
  std::set<std::size_t> placed_set;
};

// The most groups that page content may add beyond the catalog's list.
inline constexpr std::size_t kMaxContentGroups = 10000;

OcTable read_properties(pdfi::Document& doc);
std::size_t add_group(OcTable& table, const pdfi::RawGroup& group, bool locked);
std::optional<std::size_t> group_for_ref(OcTable& table, const pdfi::RawGroup& group);
// A copy of the file whose catalog has no optional content, as an incremental update; none when the
// catalog or the last classic cross-reference section can't be found.
std::optional<Bytes> disable_optional_content(ByteView data, ObjectId catalog);
// A group name's bytes as text: UTF-16BE after FE FF, UTF-8 after EF BB BF, else one byte each.
std::string decode_text(const Bytes& bytes);
// Valid UTF-8 kept from `from` on; every invalid sequence becomes U+FFFD.
std::string clean_utf8(const Bytes& bytes, std::size_t from = 0);

}  // namespace tindrel_pdf::optional_content
