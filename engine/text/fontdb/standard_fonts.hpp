#pragma once
// The standard PostScript and PDF font names and the installed metric clones that stand in for them.
// Files from PostScript printers and PDF writers name Times, Helvetica, Courier and the other base
// fonts without embedding them; fonts-urw-base35 ships faces with the same metrics under other names,
// so every importer maps a standard name here before it falls back to a general font.
#include <optional>
#include <span>
#include <string_view>

namespace tindrel_text::fontdb {

struct StandardFontClone {
  std::string_view family;           // fontconfig family of the clone: "Nimbus Roman"
  std::string_view style;            // its style name: "Bold Italic"
  std::string_view postscript_name;  // its PostScript name: "NimbusRoman-BoldItalic"
  bool bold = false;
  bool italic = false;
};

// The clone for one of the 35 base fonts by PostScript name ("Times-Roman", "Helvetica-BoldOblique",
// "ZapfDingbats"), or for a common alias of the standard 14 that PDF writers use ("Arial,Bold",
// "TimesNewRomanPSMT", "CourierNew-Italic", "Times-Regular"). A subset tag ("ABCDEF+") is ignored; the
// match is exact otherwise, so "Helvetica-Light" or "Arial Unicode" find nothing.
std::optional<StandardFontClone> standard_font_clone(std::string_view postscript_name);

// The clone for a standard font as a text object names it by family and style: the names above,
// each split at its first "-" with "PSMT", "MT" or "PS" dropped from both parts ("Times New Roman"
// "Bold" for "TimesNewRomanPS-BoldMT", "Helvetica" "Regular", "Arial,Bold" "Regular"). Both compare
// normalized, a style of Roman, Book, Normal or nothing as Regular; another style of such a family
// finds nothing.
std::optional<StandardFontClone> standard_family_clone(std::string_view family, std::string_view style);
// The names standard_font_clone knows, without a subset tag.
std::span<const std::string_view> standard_font_names();

}  // namespace tindrel_text::fontdb
