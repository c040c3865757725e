#pragma once
// Type 42 fonts' own TrueType programs: the text of glyphs whose names don't tell it, and the
// outlines of those whose text nothing tells.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/eps/import/obj.hpp"
#include "engine/eps/import/type1.hpp"

namespace tindrel_eps::import::type42 {

// One TrueType program, read once.
class Program {
 public:
  // The program of the joined sfnts strings; none when the data holds no font.
  static std::shared_ptr<const Program> read(std::string bytes);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // A glyph's text by the program's character map, else by its own glyph name (the post table).
  const std::string* text(std::uint32_t glyph) const;
  // A glyph's outline and advance in glyph space (ems, as a Type 42 font's identity matrix reads
  // them); none for a glyph the program doesn't hold.
  std::optional<type1::Outline> outline(std::uint32_t glyph) const;

 private:
  Program() = default;
  std::string bytes_;
  struct Face;
  std::unique_ptr<Face> face_;
  std::unordered_map<std::uint32_t, std::string> texts_;
};

// The sfnts of a Type 42 font joined (a string of odd length ends in a byte that only pads it),
// or none for another font.
std::optional<std::string> sfnt_bytes(const DictRef& font);

// The glyph index the font's CharStrings give the glyph name, or none.
std::optional<std::uint32_t> glyph_index(const DictRef& font, std::string_view name);

}  // namespace tindrel_eps::import::type42
