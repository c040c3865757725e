/*
 * Builds two tables from character code to glyph name and turns glyph names into Unicode text.
 * Both tables start from the same ASCII half and differ above it. The reverse map from names to
 * characters is filled from these tables and from lists of further names, and glyph_text consults
 * it for each part of a name before it tries the forms that spell out a code in hexadecimal.
 * Tables and map are built on first use and then stay unchanged for the life of the process.
 */
#include "engine/eps/import/encodings.hpp"

#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/text/layout/utf8.hpp"

namespace tindrel_eps::import::encodings {
namespace {

constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// 0x20 to 0x7E, as both vectors have them (ISO Latin 1 puts minus at 0x2D).
Vector with_ascii() {
  Vector v;
  // Codes that no later step assigns keep this name, so each entry holds a usable string.
  v.fill(".notdef");
  constexpr std::string_view punct[] = {
      "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quoteright", "parenleft",
      "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash", "zero", "one", "two", "three", "four",
      "five", "six", "seven", "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question", "at"};
  // The 33 names run without a gap from 0x20 to 0x40, so a name's place in the list decides its
  // code.
  for (std::size_t k = 0; k < std::size(punct); ++k) v[0x20 + k] = punct[k];
  // One-letter views into kLetters serve as names; they stay valid because kLetters has static
  // storage.
  for (std::size_t k = 0; k < 26; ++k) {
    v[0x41 + k] = kLetters.substr(k, 1);
    v[0x61 + k] = kLetters.substr(26 + k, 1);
  }
  v[0x5B] = "bracketleft", v[0x5C] = "backslash", v[0x5D] = "bracketright", v[0x5E] = "asciicircum";
  v[0x5F] = "underscore", v[0x60] = "quoteleft";
  v[0x7B] = "braceleft", v[0x7C] = "bar", v[0x7D] = "braceright", v[0x7E] = "asciitilde";
  return v;
}

// The upper half is sparse, so codes are written out with their names. Those not listed, such as
// 0xB0 and 0xB5, stay .notdef.
Vector make_standard() {
  Vector v = with_ascii();
  const std::pair<int, std::string_view> upper[] = {
      {0xA1, "exclamdown"},     {0xA2, "cent"},           {0xA3, "sterling"},       {0xA4, "fraction"},
      {0xA5, "yen"},            {0xA6, "florin"},         {0xA7, "section"},        {0xA8, "currency"},
      {0xA9, "quotesingle"},    {0xAA, "quotedblleft"},   {0xAB, "guillemotleft"},  {0xAC, "guilsinglleft"},
      {0xAD, "guilsinglright"}, {0xAE, "fi"},             {0xAF, "fl"},             {0xB1, "endash"},
      {0xB2, "dagger"},         {0xB3, "daggerdbl"},      {0xB4, "periodcentered"}, {0xB6, "paragraph"},
      {0xB7, "bullet"},         {0xB8, "quotesinglbase"}, {0xB9, "quotedblbase"},   {0xBA, "quotedblright"},
      {0xBB, "guillemotright"}, {0xBC, "ellipsis"},       {0xBD, "perthousand"},    {0xBF, "questiondown"},
      {0xC1, "grave"},          {0xC2, "acute"},          {0xC3, "circumflex"},     {0xC4, "tilde"},
      {0xC5, "macron"},         {0xC6, "breve"},          {0xC7, "dotaccent"},      {0xC8, "dieresis"},
      {0xCA, "ring"},           {0xCB, "cedilla"},        {0xCD, "hungarumlaut"},   {0xCE, "ogonek"},
      {0xCF, "caron"},          {0xD0, "emdash"},         {0xE1, "AE"},             {0xE3, "ordfeminine"},
      {0xE8, "Lslash"},         {0xE9, "Oslash"},         {0xEA, "OE"},             {0xEB, "ordmasculine"},
      {0xF1, "ae"},             {0xF5, "dotlessi"},       {0xF8, "lslash"},         {0xF9, "oslash"},
      {0xFA, "oe"},             {0xFB, "germandbls"}};
  for (const auto& [code, name] : upper) v[std::size_t(code)] = name;
  return v;
}

// Codes 0x7F to 0x8F stay .notdef, as do 0x99 and 0x9C among the accents.
Vector make_iso_latin1() {
  Vector v = with_ascii();
  // Replaces the hyphen of the shared half; in this vector the name hyphen stands at 0xAD instead.
  v[0x2D] = "minus";
  constexpr std::string_view accents[] = {"dotlessi", "grave",    "acute", "circumflex", "tilde",        "macron",
                                          "breve",    "dotaccent", "dieresis", ".notdef", "ring",        "cedilla",
                                          ".notdef",  "hungarumlaut", "ogonek", "caron"};
  for (std::size_t k = 0; k < std::size(accents); ++k) v[0x90 + k] = accents[k];
  constexpr std::string_view upper[] = {
      "space",       "exclamdown",    "cent",           "sterling",     "currency",      "yen",
      "brokenbar",   "section",       "dieresis",       "copyright",    "ordfeminine",   "guillemotleft",
      "logicalnot",  "hyphen",        "registered",     "macron",       "degree",        "plusminus",
      "twosuperior", "threesuperior", "acute",          "mu",           "paragraph",     "periodcentered",
      "cedilla",     "onesuperior",   "ordmasculine",   "guillemotright", "onequarter",  "onehalf",
      "threequarters", "questiondown", "Agrave",        "Aacute",       "Acircumflex",   "Atilde",
      "Adieresis",   "Aring",         "AE",             "Ccedilla",     "Egrave",        "Eacute",
      "Ecircumflex", "Edieresis",     "Igrave",         "Iacute",       "Icircumflex",   "Idieresis",
      "Eth",         "Ntilde",        "Ograve",         "Oacute",       "Ocircumflex",   "Otilde",
      "Odieresis",   "multiply",      "Oslash",         "Ugrave",       "Uacute",        "Ucircumflex",
      "Udieresis",   "Yacute",        "Thorn",          "germandbls",   "agrave",        "aacute",
      "acircumflex", "atilde",        "adieresis",      "aring",        "ae",            "ccedilla",
      "egrave",      "eacute",        "ecircumflex",    "edieresis",    "igrave",        "iacute",
      "icircumflex", "idieresis",     "eth",            "ntilde",       "ograve",        "oacute",
      "ocircumflex", "otilde",        "odieresis",      "divide",       "oslash",        "ugrave",
      "uacute",      "ucircumflex",   "udieresis",      "yacute",       "thorn",         "ydieresis"};
  // The list is placed by position from 0xA0 to 0xFF, so a dropped or doubled name would shift all
  // those after it. The check turns a wrong count into a build error.
  static_assert(std::size(upper) == 96);
  for (std::size_t k = 0; k < std::size(upper); ++k) v[0xA0 + k] = upper[k];
  return v;
}

using NameMap = std::unordered_map<std::string_view, char32_t>;

// Where a name occurs more than once, the order of the steps decides: emplace keeps the first
// entry, while the two assignments by index replace what is there. The keys are views of literals
// or of the static vectors, so they outlive the map.
NameMap make_names() {
  NameMap m;
  // ASCII names stand for their codes; the quotes of both vectors are the curly ones.
  const Vector& s = standard();
  for (int c = 0x20; c <= 0x7E; ++c) m.emplace(s[std::size_t(c)], char32_t(c));
  // The loop has just given these two names 0x27 and 0x60, which emplace would leave in place,
  // hence the assignment.
  m["quoteright"] = 0x2019;
  m["quoteleft"] = 0x2018;
  const std::pair<std::string_view, char32_t> named[] = {
      {"quotesingle", 0x27},      {"grave", 0x60},           {"minus", 0x2212},         {"circumflex", 0x2C6},
      {"tilde", 0x2DC},           {"breve", 0x2D8},          {"dotaccent", 0x2D9},      {"ring", 0x2DA},
      {"hungarumlaut", 0x2DD},    {"ogonek", 0x2DB},         {"caron", 0x2C7},          {"dotlessi", 0x131},
      {"fraction", 0x2044},       {"florin", 0x192},         {"quotedblleft", 0x201C},  {"quotedblright", 0x201D},
      {"guilsinglleft", 0x2039},  {"guilsinglright", 0x203A}, {"fi", 0xFB01},           {"fl", 0xFB02},
      {"endash", 0x2013},         {"emdash", 0x2014},        {"dagger", 0x2020},        {"daggerdbl", 0x2021},
      {"bullet", 0x2022},         {"quotesinglbase", 0x201A}, {"quotedblbase", 0x201E}, {"ellipsis", 0x2026},
      {"perthousand", 0x2030},    {"Lslash", 0x141},         {"lslash", 0x142},         {"OE", 0x152},
      {"oe", 0x153},              {"ff", 0xFB00},            {"ffi", 0xFB03},           {"ffl", 0xFB04},
      {"dotlessj", 0x237},        {"Euro", 0x20AC},          {"trademark", 0x2122},     {"Scaron", 0x160},
      {"scaron", 0x161},          {"Zcaron", 0x17D},         {"zcaron", 0x17E},         {"Ydieresis", 0x178},
      {"nbspace", 0xA0},          {"sfthyphen", 0xAD}};
  // The names quotesingle and grave take over 0x27 and 0x60 here, the codes at which the vectors
  // have the curly quotes.
  for (const auto& [name, c] : named) m.emplace(name, c);
  // Greek and mathematical names, as TeX's math fonts (CMMI, CMSY, CMEX) and Symbol name them.
  const std::pair<std::string_view, char32_t> math[] = {
      {"Gamma", 0x393},          {"Delta", 0x394},          {"Theta", 0x398},          {"Lambda", 0x39B},
      {"Xi", 0x39E},             {"Pi", 0x3A0},             {"Sigma", 0x3A3},          {"Upsilon", 0x3A5},
      {"Phi", 0x3A6},            {"Psi", 0x3A8},            {"Omega", 0x3A9},          {"alpha", 0x3B1},
      {"beta", 0x3B2},           {"gamma", 0x3B3},          {"delta", 0x3B4},          {"epsilon", 0x3B5},
      {"epsilon1", 0x3B5},       {"zeta", 0x3B6},           {"eta", 0x3B7},            {"theta", 0x3B8},
      {"theta1", 0x3D1},         {"iota", 0x3B9},           {"kappa", 0x3BA},          {"lambda", 0x3BB},
      {"nu", 0x3BD},             {"xi", 0x3BE},             {"omicron", 0x3BF},
      {"pi", 0x3C0},             {"pi1", 0x3D6},            {"rho", 0x3C1},            {"rho1", 0x3F1},
      {"sigma", 0x3C3},          {"sigma1", 0x3C2},         {"tau", 0x3C4},            {"upsilon", 0x3C5},
      {"phi", 0x3C6},            {"phi1", 0x3D5},           {"chi", 0x3C7},            {"psi", 0x3C8},
      {"omega", 0x3C9},          {"infinity", 0x221E},      {"radical", 0x221A},       {"integral", 0x222B},
      {"summation", 0x2211},     {"product", 0x220F},       {"coproduct", 0x2210},     {"partialdiff", 0x2202},
      {"nabla", 0x2207},         {"element", 0x2208},       {"owner", 0x220B},         {"universal", 0x2200},
      {"existential", 0x2203},   {"emptyset", 0x2205},      {"lessequal", 0x2264},     {"greaterequal", 0x2265},
      {"notequal", 0x2260},      {"equivalence", 0x2261},   {"approxequal", 0x2248},   {"similar", 0x223C},
      {"similarequal", 0x2243},  {"proportional", 0x221D},  {"propersubset", 0x2282}, {"propersuperset", 0x2283},
      {"reflexsubset", 0x2286},  {"reflexsuperset", 0x2287}, {"union", 0x222A},        {"intersection", 0x2229},
      {"logicaland", 0x2227},    {"logicalor", 0x2228},     {"minusplus", 0x2213},     {"asteriskmath", 0x2217},
      {"circleplus", 0x2295},    {"circlemultiply", 0x2297}, {"circledot", 0x2299},    {"prime", 0x2032},
      {"arrowleft", 0x2190},     {"arrowup", 0x2191},       {"arrowright", 0x2192},    {"arrowdown", 0x2193},
      {"arrowboth", 0x2194},     {"arrowdblleft", 0x21D0},  {"arrowdblup", 0x21D1},    {"arrowdblright", 0x21D2},
      {"arrowdbldown", 0x21D3},  {"arrowdblboth", 0x21D4},  {"mapsto", 0x21A6},        {"lessmuch", 0x226A},
      {"greatermuch", 0x226B},   {"precedes", 0x227A},      {"follows", 0x227B},       {"perpendicular", 0x22A5},
      {"aleph", 0x2135},         {"angbracketleft", 0x27E8}, {"angbracketright", 0x27E9}, {"floorleft", 0x230A},
      {"floorright", 0x230B},    {"ceilingleft", 0x2308},   {"ceilingright", 0x2309},  {"bardbl", 0x2016},
      {"diamondmath", 0x22C4},   {"openbullet", 0x25E6},    {"club", 0x2663},          {"diamond", 0x2662},
      {"heart", 0x2661},         {"spade", 0x2660},         {"summationtext", 0x2211}, {"summationdisplay", 0x2211},
      {"producttext", 0x220F},   {"productdisplay", 0x220F}, {"integraltext", 0x222B}, {"integraldisplay", 0x222B},
      {"radicalbig", 0x221A},    {"radicalBig", 0x221A},    {"radicalbigg", 0x221A},   {"radicalBigg", 0x221A},
      {"contintegral", 0x222E}};
  for (const auto& [name, c] : math) m.emplace(name, c);
  // The upper half of ISO Latin 1 names the Latin-1 characters of the same codes.
  const Vector& l = iso_latin1();
  // Starts after 0xA0, which is a second space. The hyphen at 0xAD keeps 0x2D from the ASCII loop,
  // while acute, dieresis, macron and mu get their codes only here.
  for (int c = 0xA1; c <= 0xFF; ++c) m.emplace(l[std::size_t(c)], char32_t(c));
  return m;
}

// Takes digits of either case and gives nothing on another character. There is no overflow check:
// callers pass four to six digits, which fit in 32 bits. An empty view would give 0.
std::optional<std::uint32_t> hex_number(std::string_view digits) {
  std::uint32_t v = 0;
  for (char ch : digits) {
    int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + std::uint32_t(d);
  }
  return v;
}

// Surrogates and values above 0x10FFFF are no characters and have no valid UTF-8 form.
bool scalar(std::uint32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Tries the known names first, then a known name with a size suffix, then the two hexadecimal
// forms. On failure, characters may already have been appended, so the caller has to discard the
// text.
bool append_component(std::string& out, std::string_view part) {
  // Built once, on the first call. Building it calls standard() and iso_latin1(), which must
  // therefore never come to depend on this function.
  static const NameMap names = make_names();
  if (auto it = names.find(part); it != names.end()) {
    tindrel_text::utf8::append(out, it->second);
    return true;
  }
  // TeX's extension font names each size of a delimiter or operator after it: "parenleftBig",
  // "bracketrightbigg", "contintegraldisplay".
  for (std::string_view size : {"bigg", "Bigg", "big", "Big", "text", "display"})
    if (part.size() > size.size() && part.ends_with(size))
      if (auto it = names.find(part.substr(0, part.size() - size.size())); it != names.end()) {
        // The size is dropped from the text: "parenleftbigg" gives the same character as
        // "parenleft".
        tindrel_text::utf8::append(out, it->second);
        return true;
      }
  // Each group of four digits is one character, so "uni00410042" gives "AB". Surrogates are
  // refused, not paired, so a character above 0xFFFF needs the form with a plain u.
  if (part.starts_with("uni") && part.size() > 3 && (part.size() - 3) % 4 == 0) {
    for (std::size_t k = 3; k < part.size(); k += 4) {
      auto c = hex_number(part.substr(k, 4));
      if (!c || !scalar(*c)) return false;
      tindrel_text::utf8::append(out, char32_t(*c));
    }
    return true;
  }
  // The length test leaves four to six digits after the u: "u1F600" gives the single character
  // U+1F600.
  if (part.starts_with("u") && part.size() >= 5 && part.size() <= 7) {
    auto c = hex_number(part.substr(1));
    if (!c || !scalar(*c)) return false;
    tindrel_text::utf8::append(out, char32_t(*c));
    return true;
  }
  return false;
}

}  // namespace

// The vector is built on the first call, and later calls return the same one, so references and
// views into it stay valid.
const Vector& standard() {
  static const Vector v = make_standard();
  return v;
}

const Vector& iso_latin1() {
  static const Vector v = make_iso_latin1();
  return v;
}

// Gives the text of a whole glyph name or nothing, never a part of it: "f_i" becomes "fi" as two
// letters, while the name "fi" alone is the ligature U+FB01.
std::optional<std::string> glyph_text(std::string_view name) {
  // What follows the first point only marks a variant, so "a.sc" reads as "a". The name .notdef
  // becomes empty this way and gives nothing.
  if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  if (name.empty()) return std::nullopt;
  std::string out;
  while (true) {
    const std::size_t bar = name.find('_');
    // An empty part, as in "f__i" or after a trailing underscore, matches no rule and fails the
    // whole name. When no underscore is left, bar is npos and substr takes all that remains.
    if (!append_component(out, name.substr(0, bar))) return std::nullopt;
    if (bar == std::string_view::npos) break;
    name.remove_prefix(bar + 1);
  }
  return out;
}

}  // namespace tindrel_eps::import::encodings
