/*
 * Maps the names of the base PostScript fonts and their PDF aliases to the clone that stands in
 * for each. One constexpr table, kRows, feeds everything: standard_font_clone searches it by
 * PostScript name, standard_font_names exposes its names, and family_rows derives a second table
 * from it, keyed by normalized family and style, for standard_family_clone. Both lookups scan from
 * the top and return a copy of the first match, or nothing. The views in a result point at string
 * literals, so they stay valid for the whole run.
 */
#include "engine/text/fontdb/standard_fonts.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "engine/text/fontdb/names.hpp"

namespace tindrel_text::fontdb {
namespace {

struct Row {
  std::string_view name;
  StandardFontClone clone;
};

constexpr StandardFontClone clone(std::string_view family, std::string_view style, std::string_view ps, bool bold,
                                  bool italic) {
  return StandardFontClone{family, style, ps, bold, italic};
}

// These twelve faces are shared by base names and aliases, so "Helvetica", "Arial" and "ArialMT"
// all give kSansR, and a change to one constant reaches every name that refers to it.
constexpr StandardFontClone kRomanR = clone("Nimbus Roman", "Regular", "NimbusRoman-Regular", false, false);
constexpr StandardFontClone kRomanI = clone("Nimbus Roman", "Italic", "NimbusRoman-Italic", false, true);
constexpr StandardFontClone kRomanB = clone("Nimbus Roman", "Bold", "NimbusRoman-Bold", true, false);
constexpr StandardFontClone kRomanBI = clone("Nimbus Roman", "Bold Italic", "NimbusRoman-BoldItalic", true, true);
constexpr StandardFontClone kSansR = clone("Nimbus Sans", "Regular", "NimbusSans-Regular", false, false);
constexpr StandardFontClone kSansI = clone("Nimbus Sans", "Italic", "NimbusSans-Italic", false, true);
constexpr StandardFontClone kSansB = clone("Nimbus Sans", "Bold", "NimbusSans-Bold", true, false);
constexpr StandardFontClone kSansBI = clone("Nimbus Sans", "Bold Italic", "NimbusSans-BoldItalic", true, true);
constexpr StandardFontClone kMonoR = clone("Nimbus Mono PS", "Regular", "NimbusMonoPS-Regular", false, false);
constexpr StandardFontClone kMonoI = clone("Nimbus Mono PS", "Italic", "NimbusMonoPS-Italic", false, true);
constexpr StandardFontClone kMonoB = clone("Nimbus Mono PS", "Bold", "NimbusMonoPS-Bold", true, false);
constexpr StandardFontClone kMonoBI = clone("Nimbus Mono PS", "Bold Italic", "NimbusMonoPS-BoldItalic", true, true);

// The size is deduced, so a new row reaches kNames and family_rows without another edit. Demi
// faces also count as bold. The style and PostScript names are the clone's own and follow no
// single pattern: Helvetica-Oblique gives the style "Italic", Helvetica-Narrow-Oblique gives
// "Oblique".
constexpr std::array kRows{
    // The 35 base fonts.
    Row{"Times-Roman", kRomanR},
    Row{"Times-Italic", kRomanI},
    Row{"Times-Bold", kRomanB},
    Row{"Times-BoldItalic", kRomanBI},
    Row{"Helvetica", kSansR},
    Row{"Helvetica-Oblique", kSansI},
    Row{"Helvetica-Bold", kSansB},
    Row{"Helvetica-BoldOblique", kSansBI},
    Row{"Helvetica-Narrow", clone("Nimbus Sans Narrow", "Regular", "NimbusSansNarrow-Regular", false, false)},
    Row{"Helvetica-Narrow-Oblique", clone("Nimbus Sans Narrow", "Oblique", "NimbusSansNarrow-Oblique", false, true)},
    Row{"Helvetica-Narrow-Bold", clone("Nimbus Sans Narrow", "Bold", "NimbusSansNarrow-Bold", true, false)},
    Row{"Helvetica-Narrow-BoldOblique",
        clone("Nimbus Sans Narrow", "Bold Oblique", "NimbusSansNarrow-BoldOblique", true, true)},
    Row{"Courier", kMonoR},
    Row{"Courier-Oblique", kMonoI},
    Row{"Courier-Bold", kMonoB},
    Row{"Courier-BoldOblique", kMonoBI},
    Row{"AvantGarde-Book", clone("URW Gothic", "Book", "URWGothic-Book", false, false)},
    Row{"AvantGarde-BookOblique", clone("URW Gothic", "Book Oblique", "URWGothic-BookOblique", false, true)},
    Row{"AvantGarde-Demi", clone("URW Gothic", "Demi", "URWGothic-Demi", true, false)},
    Row{"AvantGarde-DemiOblique", clone("URW Gothic", "Demi Oblique", "URWGothic-DemiOblique", true, true)},
    Row{"Bookman-Light", clone("URW Bookman", "Light", "URWBookman-Light", false, false)},
    Row{"Bookman-LightItalic", clone("URW Bookman", "Light Italic", "URWBookman-LightItalic", false, true)},
    Row{"Bookman-Demi", clone("URW Bookman", "Demi", "URWBookman-Demi", true, false)},
    Row{"Bookman-DemiItalic", clone("URW Bookman", "Demi Italic", "URWBookman-DemiItalic", true, true)},
    Row{"NewCenturySchlbk-Roman", clone("C059", "Roman", "C059-Roman", false, false)},
    Row{"NewCenturySchlbk-Italic", clone("C059", "Italic", "C059-Italic", false, true)},
    Row{"NewCenturySchlbk-Bold", clone("C059", "Bold", "C059-Bold", true, false)},
    Row{"NewCenturySchlbk-BoldItalic", clone("C059", "Bold Italic", "C059-BdIta", true, true)},
    Row{"Palatino-Roman", clone("P052", "Roman", "P052-Roman", false, false)},
    Row{"Palatino-Italic", clone("P052", "Italic", "P052-Italic", false, true)},
    Row{"Palatino-Bold", clone("P052", "Bold", "P052-Bold", true, false)},
    Row{"Palatino-BoldItalic", clone("P052", "Bold Italic", "P052-BoldItalic", true, true)},
    Row{"Symbol", clone("Standard Symbols PS", "Regular", "StandardSymbolsPS", false, false)},
    Row{"ZapfChancery-MediumItalic", clone("Z003", "Medium Italic", "Z003-MediumItalic", false, true)},
    Row{"ZapfDingbats", clone("D050000L", "Regular", "D050000L", false, false)},
    // Names PDF writers use for the standard 14 (the PDF reference's alternates and common spellings).
    Row{"Times", kRomanR},
    Row{"Times-Regular", kRomanR},
    Row{"Times-Oblique", kRomanI},
    Row{"Times-BoldOblique", kRomanBI},
    Row{"TimesNewRoman", kRomanR},
    Row{"TimesNewRoman,Italic", kRomanI},
    Row{"TimesNewRoman,Bold", kRomanB},
    Row{"TimesNewRoman,BoldItalic", kRomanBI},
    Row{"TimesNewRomanPSMT", kRomanR},
    Row{"TimesNewRomanPS-ItalicMT", kRomanI},
    Row{"TimesNewRomanPS-BoldMT", kRomanB},
    Row{"TimesNewRomanPS-BoldItalicMT", kRomanBI},
    Row{"Helvetica-Italic", kSansI},
    Row{"Helvetica-BoldItalic", kSansBI},
    Row{"Arial", kSansR},
    Row{"Arial,Italic", kSansI},
    Row{"Arial,Bold", kSansB},
    Row{"Arial,BoldItalic", kSansBI},
    Row{"ArialMT", kSansR},
    Row{"Arial-ItalicMT", kSansI},
    Row{"Arial-BoldMT", kSansB},
    Row{"Arial-BoldItalicMT", kSansBI},
    Row{"Courier-Italic", kMonoI},
    Row{"Courier-BoldItalic", kMonoBI},
    Row{"CourierNew", kMonoR},
    Row{"CourierNew,Italic", kMonoI},
    Row{"CourierNew,Bold", kMonoB},
    Row{"CourierNew,BoldItalic", kMonoBI},
    Row{"CourierNewPSMT", kMonoR},
    Row{"CourierNewPS-ItalicMT", kMonoI},
    Row{"CourierNewPS-BoldMT", kMonoB},
    Row{"CourierNewPS-BoldItalicMT", kMonoBI},
};

// "ABCDEF+Name": six capital letters and a plus mark a subset.
std::string_view without_subset_tag(std::string_view name) {
  // More than seven characters means that name[6] exists and that something is left after the plus
  // sign. "ABCDEF+Arial" becomes "Arial"; "Abcdef+Arial" fails the capitals test and is returned
  // whole.
  if (name.size() > 7 && name[6] == '+') {
    for (std::size_t i = 0; i < 6; ++i) {
      if (name[i] < 'A' || name[i] > 'Z') return name;
    }
    return name.substr(7);
  }
  return name;
}

std::string_view without_name_suffix(std::string_view part) {
  // PSMT has to be tested before MT, or "TimesNewRomanPSMT" would lose only its MT and keep the
  // PS. At most one suffix is removed.
  if (part.ends_with("PSMT")) return part.substr(0, part.size() - 4);
  if (part.ends_with("MT") || part.ends_with("PS")) return part.substr(0, part.size() - 2);
  return part;
}

struct FamilyRow {
  std::string family, style;  // normalized
  StandardFontClone clone;
};

// Table rows and requests both pass through here, so the names of a regular face meet in one key.
// Light is not among them: Bookman-Light is found under "Light", not under "Regular".
std::string style_key(std::string_view style) {
  std::string s = normalize_name(style);
  if (s.empty() || s == "roman" || s == "book" || s == "normal") return "regular";
  return s;
}

const std::vector<FamilyRow>& family_rows() {
  // Built on the first call and never changed afterwards; the initialization of a local static is
  // thread-safe, so callers can share the reference.
  static const std::vector<FamilyRow> rows = [] {
    std::vector<FamilyRow> out;
    for (const Row& row : kRows) {
      const std::size_t dash = row.name.find('-');
      // Only the first dash splits, so "Helvetica-Narrow-Bold" gives "Helvetica" and
      // "Narrow-Bold". Without a dash, substr takes the whole name and the style is empty, which
      // makes "Arial,Bold" a family of its own with a regular style.
      const std::string_view family = row.name.substr(0, dash);
      const std::string_view style = dash == std::string_view::npos ? std::string_view{} : row.name.substr(dash + 1);
      // The suffixes go first because they are matched in capitals. Several names can end in the
      // same key, as "Times", "Times-Roman" and "Times-Regular" do; the first row then answers,
      // and these three share one clone.
      out.push_back({normalize_name(without_name_suffix(family)), style_key(without_name_suffix(style)), row.clone});
    }
    return out;
  }();
  return rows;
}

// Filled at compile time in the order of kRows. It has static storage, so the span that
// standard_font_names returns never dangles.
constexpr auto kNames = [] {
  std::array<std::string_view, kRows.size()> names{};
  for (std::size_t i = 0; i < kRows.size(); ++i) names[i] = kRows[i].name;
  return names;
}();

}  // namespace

std::optional<StandardFontClone> standard_family_clone(std::string_view family, std::string_view style) {
  const std::string f = normalize_name(family);
  // A family that normalizes to nothing is turned away before the table is built or searched.
  if (f.empty()) return std::nullopt;
  const std::string s = style_key(style);
  for (const FamilyRow& row : family_rows())
    if (row.family == f && row.style == s) return row.clone;
  return std::nullopt;
}

std::span<const std::string_view> standard_font_names() { return kNames; }

std::optional<StandardFontClone> standard_font_clone(std::string_view postscript_name) {
  const std::string_view name = without_subset_tag(postscript_name);
  // Nothing is normalized here, unlike in the family lookup, so case, commas and spaces count:
  // "ABCDEF+Arial,Bold" loses its tag and gives kSansB, "arial,bold" gives nothing.
  for (const Row& row : kRows) {
    if (row.name == name) return row.clone;
  }
  return std::nullopt;
}

}  // namespace tindrel_text::fontdb
