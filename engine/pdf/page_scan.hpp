#pragma once
// A walk of a page's content that draws nothing, before the page is drawn: the layer of every
// marked-content section, the isolated and knockout flags of every transparency-group form, the
// fonts of the resources met and whether optional content hides a form. The drawing device takes
// the sections and flags in the order the interpreter meets the same operators.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pdf/optional_content.hpp"
#include "engine/pdf/pdfi.hpp"

namespace tindrel_pdf::import {

// 64-bit FNV-1a of a section's tag name, as the walk and the drawing device both take it.
std::uint64_t tag_hash(std::string_view tag);

struct MarkedSection {
  std::uint64_t tag_hash = 0;
  std::optional<std::size_t> group;  // position in the optional-content table
  friend bool operator==(const MarkedSection&, const MarkedSection&) = default;
};

struct GroupFlags {
  bool isolated = false, knockout = false;
  friend bool operator==(const GroupFlags&, const GroupFlags&) = default;
};

struct FontInfo {
  std::string name;  // the /BaseFont bytes as UTF-8, invalid sequences as U+FFFD
  bool embedded = false;
  // From the font's description (a composite font's from its descendant's); all false and 0 without
  // one: the ForceBold and Italic flags and the FontWeight (0 when it gives none).
  bool bold_hint = false, italic = false;
  std::uint32_t weight = 0;
};
using FontTable = std::map<pdfi::FontKey, FontInfo>;

inline constexpr std::uint64_t kScanOperationLimit = 64000000;
inline constexpr std::size_t kScanSectionLimit = 4000000;
inline constexpr std::size_t kScanGroupFlagLimit = 10000;
inline constexpr int kScanMaxDepth = 50;
// A page's content up to this size, read whole by the scan, is kept for the page's run to read
// again from memory; a larger one is decoded again rather than held through the run.
inline constexpr std::size_t kKeptContentBytes = 4u << 20;

// A content stream's operations as the walk needs them: the few operators it acts on, each with
// the count of other operations before it, and their operands.
struct ContentOperand {
  enum class Kind : std::uint8_t { Name, Dict, Other } kind = Kind::Other;
  std::string name;                   // Name: the bytes, escapes decoded
  std::optional<pdfi::ObjectId> oc;   // Dict: its /OC entry when that is a reference
};
struct ContentOp {
  enum class Kind : std::uint8_t { Do, BMC, BDC, EMC } kind = Kind::EMC;
  std::uint64_t skipped = 0;  // operations before this one that the walk doesn't act on
  ContentOperand first, second;  // the last two operands, the nearer one second
};
struct ContentOps {
  std::vector<ContentOp> ops;
  std::uint64_t trailing = 0;  // operations after the last one kept
};
// Reads a content stream's operations in batches, up to the end or to the first thing that can't
// be read.
class ContentReader {
 public:
  explicit ContentReader(ByteView content) : lexer_{content, 0} {}
  ContentOps next(std::size_t max_ops);
  bool done() const { return done_; }

 private:
  PdfLexer lexer_;
  bool done_ = false;
};
ContentOps parse_content(ByteView content);

// One level of resources: its own dictionary and the level it falls back to.
struct ScanResources {
  pdfi::Obj dict;
  const ScanResources* parent = nullptr;
};

struct PageScan {
  std::vector<bool> visibility;  // top = current; empty = visible
  std::vector<MarkedSection> sections;
  std::vector<GroupFlags> group_flags;
  bool truncated = false;
  optional_content::OcTable* config = nullptr;
  std::set<pdfi::ObjectId> off_set;
  FontTable* fonts = nullptr;
  std::uint64_t operation_count = 0;
  std::uint64_t operation_limit = kScanOperationLimit;
  bool hidden_form_seen = false;
  std::vector<std::pair<pdfi::Obj, pdfi::FontKey>> font_dicts;  // every font entry met, as written
  std::shared_ptr<const Bytes> content;  // the page's own content when read whole and kept

  pdfi::Document* doc = nullptr;
  // What the walk read of each form object, read once per walk: a form drawn many times (or
  // drawing itself) costs one look-up. Contents are kept up to a total size.
  struct Form {
    bool walkable = false;
    std::shared_ptr<const Bytes> bytes;
    std::shared_ptr<const ContentOps> ops;  // parsed once, for forms of moderate length
    pdfi::Obj oc;
    std::optional<pdfi::ObjectId> oc_ref;
    std::optional<GroupFlags> group;
    pdfi::Obj resources;
  };
  std::map<const void*, Form> forms;
  Form scratch;  // a form read past the size of what is kept
  std::map<std::pair<const void*, std::string>, pdfi::Obj> xobject_names;
  std::uint64_t cached_bytes = 0, cached_ops = 0;
  std::set<const void*> fonts_done;
};

// Walks the page's content; `operation_limit` is for tests of the budget.
PageScan scan_page(pdfi::Document& doc, std::size_t page, optional_content::OcTable& config, bool all_visible,
                   FontTable& fonts, std::uint64_t operation_limit = kScanOperationLimit);
// Walks one content stream (the page's or a form's) with its resources at a nesting depth.
void scan_content(PageScan& scan, const ContentOps& operations, const ScanResources& resources, int depth);
// Whether optional content that is off hides a form that the page draws.
bool page_has_hidden_form(pdfi::Document& doc, std::size_t page, optional_content::OcTable& config);
// Pushes the visibility of an optional content (a group, or a membership dictionary), ANDed with
// the current one; `ref` is the reference it was found under.
void push_oc_visibility(PageScan& scan, pdfi::Obj oc, std::optional<pdfi::ObjectId> ref);
// Records name and embedding of the fonts of one level's own /Font dictionary; `dicts` gathers each
// entry as written with its key.
void inventory_fonts(pdfi::Document& doc, FontTable& fonts, pdfi::Obj resources,
                     std::vector<std::pair<pdfi::Obj, pdfi::FontKey>>* dicts = nullptr);

}  // namespace tindrel_pdf::import
