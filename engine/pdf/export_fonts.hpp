#pragma once
// Fonts of the PDF export: whether a face may be written as real text, and the subsets of the
// faces used, embedded as CID fonts with glyph ids as character codes and a ToUnicode map.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/pdf/export_writer.hpp"
#include "engine/text/fontdb.hpp"
#include "engine/text/fontdb/database.hpp"

namespace tindrel_pdf::exporting {

// The fonts of one export, gathered while the pages are written and embedded once at the end.
// Holds its faces by reference count; single-threaded.
class FontEmbedder {
 public:
  // The resource name of the face's font, or none when its text is to be outlines (the reason
  // noted once per face).
  std::optional<std::string> font_for(PdfFileWriter& file, const tindrel_text::fontdb::FaceRef& face,
                                      std::vector<std::string>& notes);
  // Records a glyph drawn with the font and the characters it stands for; false (nothing
  // recorded) when the face's static instance doesn't draw the glyph as the face does.
  // The glyph's outline at the face's location is kept for faces whose program is drawn from
  // their outlines.
  bool use(std::uint32_t face_id, std::uint32_t glyph, const std::string& text,
           const tindrel_text::fontdb::GlyphPathRef& outline = nullptr);
  // The resource name of the face's font whose every width is `extra` thousandths of an em wider,
  // for a glyph already recorded with `use`: tracked text then advances by the widths alone and
  // reads as words (readers take spacing between glyphs for word gaps).
  std::string widened(std::uint32_t face_id, std::uint32_t glyph, int extra);
  // The characters a recorded glyph stands for in the font's own map (the first text it was
  // recorded with); none for a glyph not recorded.
  std::optional<std::string> text_of(std::uint32_t face_id, std::uint32_t glyph) const;
  // A variable face's static instance: its font bytes and a shaping font over them.
  struct Instance;
  // Writes every font used; (resource name, object number) pairs.
  // Fails with a Write error when a face in a collection can't be subset, or a stream can't be written.
  std::expected<std::vector<std::pair<std::string, std::uint32_t>>, EngineError> finish(PdfFileWriter& file);

 private:
  struct Entry {
    tindrel_text::fontdb::FaceRef face;
    std::optional<std::string> name;
    std::uint32_t object = 0;
    bool drawn = false;  // a CFF face: its program is written from the outlines below
    std::map<std::uint32_t, tindrel_text::fontdb::GlyphPathRef> outlines;
    std::shared_ptr<const Instance> instance;  // variable faces: the static font written instead
    std::map<std::uint32_t, std::string> glyphs;  // glyph -> characters
    std::map<int, std::pair<std::string, std::set<std::uint32_t>>> widened;  // extra -> (name, glyphs)
  };
  std::map<std::uint32_t, Entry> faces_;
};

}  // namespace tindrel_pdf::exporting
