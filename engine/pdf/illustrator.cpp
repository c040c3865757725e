/*
 * Reads three things from a PDF's bytes: the joined private data, a reason why that data may be
 * missing, and the names of the fonts embedded for the first page. Each entry point opens the
 * document afresh and keeps nothing between calls. The search and the damage check walk the same
 * streams with callbacks that return false to refuse a piece, so their rules for filters and size
 * must change together.
 */
#include "engine/pdf/illustrator.hpp"

#include <algorithm>

#include "common/inflate.hpp"
#include "engine/pdf/open.hpp"

namespace tindrel_pdf {

namespace {

// Inflates a zlib stream, reading at most `limit` + 1 bytes of output; none on an error or beyond.
std::optional<Bytes> inflate_limited(ByteView in, std::size_t limit) {
  auto r = tl::inflate::zlib(in, {.limit = limit});
  if (r.end != tl::inflate::End::Finished) return std::nullopt;
  return std::move(r.bytes);
}

namespace ob = pdfi::obj;

// A simple font holds its descriptor itself, while a composite font keeps it on its descendant, so
// the first descendant is tried second.
bool embeds_its_program(pdfi::Document& doc, pdfi::Obj font) {
  auto has_file = [&](pdfi::Obj descriptor) {
    if (!ob::is_dict(doc, descriptor)) return false;
    for (const char* key : {"FontFile", "FontFile2", "FontFile3"})
      if (ob::get(doc, descriptor, key)) return true;
    return false;
  };
  if (has_file(ob::get(doc, font, "FontDescriptor"))) return true;
  const pdfi::Obj kids = ob::get(doc, font, "DescendantFonts");
  if (ob::is_array(doc, kids) && ob::size(doc, kids) > 0) {
    const pdfi::Obj cid = ob::resolve(doc, ob::item(doc, kids, 0));
    return ob::is_dict(doc, cid) && has_file(ob::get(doc, cid, "FontDescriptor"));
  }
  return false;
}

void collect_fonts(pdfi::Document& doc, pdfi::Obj resources, int depth, std::vector<std::string>& out) {
  // The depth limit ends the walk when forms refer back to themselves. The page's resources are
  // depth 0, so forms are followed four levels down.
  if (!ob::is_dict(doc, resources) || depth > 4) return;
  const pdfi::Obj fonts = ob::get(doc, resources, "Font");
  if (ob::is_dict(doc, fonts))
    for (std::size_t i = 0, n = std::min<std::size_t>(ob::size(doc, fonts), 4096); i < n; ++i) {
      const pdfi::Obj font = ob::resolve(doc, ob::value_at(doc, fonts, i));
      if (!ob::is_dict(doc, font) || !embeds_its_program(doc, font)) continue;
      auto base = ob::name(doc, ob::get(doc, font, "BaseFont"));
      if (!base || base->empty()) continue;
      std::string_view ps = *base;
      // Six capitals and a plus sign mark a subset: ABCDEF+Serif-Bold becomes Serif-Bold. The
      // length test makes sure a name remains after the cut.
      if (ps.size() > 7 && ps[6] == '+' && std::all_of(ps.begin(), ps.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
        ps.remove_prefix(7);
      // Compared after the tag is dropped, so two subsets of one font are listed once, in the
      // order first met.
      if (std::find(out.begin(), out.end(), ps) == out.end()) out.emplace_back(ps);
    }
  const pdfi::Obj forms = ob::get(doc, resources, "XObject");
  if (ob::is_dict(doc, forms))
    for (std::size_t i = 0, n = std::min<std::size_t>(ob::size(doc, forms), 4096); i < n; ++i) {
      const pdfi::Obj form = ob::resolve(doc, ob::value_at(doc, forms, i));
      // An entry without a resource dictionary, such as an image, ends at the first check of the
      // call.
      if (ob::is_dict(doc, form)) collect_fonts(doc, ob::get(doc, form, "Resources"), depth + 1, out);
    }
}

}  // namespace

std::vector<std::string> illustrator_embedded_fonts(ByteView data) {
  std::vector<std::string> out;
  auto doc = open_document(data, std::nullopt);
  if (!doc || pdfi::page_count(**doc) == 0) return out;
  collect_fonts(**doc, ob::page_resources(**doc, 0), 0, out);
  return out;
}

std::optional<Bytes> find_illustrator_private_data(ByteView data, std::optional<ByteView> password) {
  auto doc = open_document(data, password);
  if (!doc || pdfi::page_count(**doc) == 0) return std::nullopt;
  Bytes joined;
  // Each piece counts against the allowance as it is read.
  const bool found = pdfi::illustrator_private_streams(**doc, [&](ByteView raw, std::size_t filters) {
    // A piece may be unfiltered or carry one filter, which is read as zlib.
    if (filters >= 2) return false;
    // Cannot wrap below zero, since each accepted piece is no larger than the room left before it.
    const std::size_t room = kMaxPrivateData - joined.size();
    if (filters == 0) {
      if (raw.size() > room) return false;
      joined.insert(joined.end(), raw.begin(), raw.end());
      return true;
    }
    const auto piece = inflate_limited(raw, room);
    // The inflater may deliver one byte past the limit, so the size is checked again.
    if (!piece || piece->size() > room) return false;
    joined.insert(joined.end(), piece->begin(), piece->end());
    return true;
  });
  if (!found) return std::nullopt;
  if (joined.empty()) return std::nullopt;
  return joined;
}

std::optional<std::string> illustrator_private_data_damage(ByteView data, std::optional<ByteView> password) {
  auto doc = open_document(data, password);
  if (!doc || pdfi::page_count(**doc) == 0) return std::nullopt;
  const std::optional<std::string> rebuilt =
      pdfi::was_repaired(**doc) ? std::optional<std::string>("the file is cut short or damaged") : std::nullopt;
  std::size_t room = kMaxPrivateData;
  std::optional<std::string> damage;
  // The same walk as the search: the first piece it would refuse says why.
  pdfi::illustrator_private_streams(**doc, [&](ByteView raw, std::size_t filters) {
    if (filters >= 2) return false;
    if (filters == 0) {
      if (raw.size() > room) return false;
      room -= raw.size();
      return true;
    }
    // Called directly because inflate_limited drops the reason for stopping, and only damage or a
    // cut counts here; exceeding the room ends the walk without a reason.
    auto r = tl::inflate::zlib(raw, {.limit = room});
    if (r.end == tl::inflate::End::Damaged || r.end == tl::inflate::End::CutShort) {
      damage = "its zlib compression is damaged";
      return false;
    }
    if (r.end != tl::inflate::End::Finished || r.bytes.size() > room) return false;
    room -= r.bytes.size();
    return true;
  });
  // A damaged piece is the more exact reason and wins over a rebuilt file. A rebuilt file gives a
  // reason even when every piece reads well, so the answer means something only after the search
  // has found nothing.
  return damage ? damage : rebuilt;
}

}  // namespace tindrel_pdf
