// The settings' names, checks and notes, kept apart so callers can check settings without exporting.
#include "engine/pdf/export_settings.hpp"

#include <cmath>

#include "common/numbers.hpp"
#include "engine/color/profiles.hpp"

namespace tindrel_pdf::exporting {

namespace {

// Each failure these checks create is built here, so they share the kind BadSetting and differ
// only in their text.
EngineError bad(std::string text) { return {ErrorKind::BadSetting, std::move(text)}; }

// Local to this file, yet reachable from the pdfx namespace below as exporting::q, because an
// unnamed namespace's names are found through the enclosing one.
std::string q(std::string_view name) { return "\u201C" + std::string(name) + "\u201D"; }

// Shortest round-trip decimal, without ".0" on whole numbers.
std::string shown(double v) {
  // check_range rejects NaN and then prints it, so it needs a text of its own here.
  if (std::isnan(v)) return "NaN";
  return tl::num::plain(v);
}

}  // namespace

std::string_view level_name(std::uint8_t standard) {
  // Indexed by the level code, so the order must follow the codes. The views point at literals and
  // stay valid for the whole run.
  static constexpr std::string_view names[] = {"none", "PDF/A-2b", "PDF/X-1a:2001", "PDF/X-3:2002", "PDF/X-4:2010"};
  return standard < 5 ? names[standard] : names[0];
}

std::string_view version_name(std::uint8_t version) {
  static constexpr std::string_view names[] = {"PDF 1.3", "PDF 1.4", "PDF 1.5", "PDF 1.6", "PDF 1.7", "PDF 2.0"};
  // An unknown code falls back to index 4, the same version ExportSettings starts with: 9 reads
  // "PDF 1.7".
  return names[version < 6 ? version : 4];
}

// Drops the four characters "PDF ", so code 1 gives "1.4". Each entry in version_name has to keep
// that prefix.
std::string_view version_number(std::uint8_t version) { return version_name(version).substr(4); }

bool is_pdfx(std::uint8_t standard) { return standard >= 2 && standard <= 4; }

// Matches UTF-8 bytes, with one matcher serving both ends. Text of white space alone comes back
// empty, which callers here treat as a setting not given.
std::string trim_unicode(std::string_view s) {
  // Unicode's White_Space: ASCII white space, NEL, NBSP, the Ogham space mark, the U+2000 block
  // spaces, line and paragraph separators, the narrow and medium mathematical spaces, ideographic space.
  auto space_at_start = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    // Unsigned, because where char is signed a byte such as 0xC2 would be negative and match none
    // of the tests below.
    const unsigned char c = t[0];
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // The size test comes first, so a sequence cut short at the end of the text is not read past.
    if (t.size() >= 2 && c == 0xC2 && ((unsigned char)t[1] == 0xA0 || (unsigned char)t[1] == 0x85)) return 2;
    if (t.size() >= 3 && c == 0xE1 && (unsigned char)t[1] == 0x9A && (unsigned char)t[2] == 0x80) return 3;
    // E2 80 80 to E2 80 8A are U+2000 to U+200A. The zero-width space, E2 80 8B, is just outside
    // and is kept.
    if (t.size() >= 3 && c == 0xE2 && (unsigned char)t[1] == 0x80 &&
        (((unsigned char)t[2] >= 0x80 && (unsigned char)t[2] <= 0x8A) || (unsigned char)t[2] == 0xA8 ||
         (unsigned char)t[2] == 0xA9 || (unsigned char)t[2] == 0xAF))
      return 3;
    if (t.size() >= 3 && c == 0xE2 && (unsigned char)t[1] == 0x81 && (unsigned char)t[2] == 0x9F) return 3;
    if (t.size() >= 3 && c == 0xE3 && (unsigned char)t[1] == 0x80 && (unsigned char)t[2] == 0x80) return 3;
    return 0;
  };
  while (auto n = space_at_start(s)) s.remove_prefix(n);
  // Each pass removes one trailing space; the loop ends with the first pass that finds none.
  for (bool again = true; again && !s.empty();) {
    again = false;
    // The tail is tried at each possible length, and the match must fill it exactly. For "a" and
    // NBSP (C2 A0), length 1 sees A0 and fails, then length 2 matches. For "a x", length 2 sees "
    // x", matches 1 byte instead of 2, and the x stays.
    for (std::size_t n : {1u, 2u, 3u})
      if (s.size() >= n && space_at_start(s.substr(s.size() - n)) == n) {
        s.remove_suffix(n);
        again = true;
        break;
      }
  }
  return std::string(s);
}

std::expected<void, EngineError> check_range(std::string_view name, double value, double min, double max,
                                             std::string_view unit) {
  // Both ends are allowed. Asking whether the value is inside, not outside, makes NaN fail, since
  // its comparisons are all false.
  if (value >= min && value <= max) return {};
  // The unit brings its own space, so "%" can sit against the number: an offset of 80 gives
  // "marks.offset must be 0–72 pt (got 80)".
  return std::unexpected(bad(std::string(name) + " must be " + shown(min) + "\u2013" + shown(max) + std::string(unit) +
                             " (got " + shown(value) + ")"));
}

// Applies even when no mark is turned on.
std::expected<void, EngineError> check_marks(const MarkSettings& m) {
  if (auto r = check_range("marks.weight", m.weight, 0.05, 2, " pt"); !r) return r;
  return check_range("marks.offset", m.offset, 0, 72, " pt");
}

std::expected<void, EngineError> check_bleed(double top, double bottom, double left, double right) {
  if (auto r = check_range("bleed.top", top, 0, 72, " pt"); !r) return r;
  if (auto r = check_range("bleed.bottom", bottom, 0, 72, " pt"); !r) return r;
  if (auto r = check_range("bleed.left", left, 0, 72, " pt"); !r) return r;
  return check_range("bleed.right", right, 0, 72, " pt");
}

// validate_settings doesn't call this, so a caller that wants both checks has to make both calls.
std::expected<void, EngineError> check_output_intent(const ExportSettings& s) {
  const std::string name = trim_unicode(s.output.output_intent);
  if (name.empty() || !is_pdfx(s.standard)) return {};
  const std::string level(level_name(s.standard));
  const auto p = tindrel_color::cms::profile_by_name(name);
  if (!p) {
    // At PDF/X-4 a registry can't stand in for the profile, so this comes before the registry is
    // looked at.
    if (s.standard == 4)
      return std::unexpected(
          bad("output.outputIntent: no profile is called " + q(name) + ", and a " + level + " output intent embeds its profile"));
    if (trim_unicode(s.output.registry).empty())
      return std::unexpected(bad("output.outputIntent: no profile is called " + q(name) + ": a " + level +
                                 " output intent embeds a profile, or names a registered printing condition "
                                 "(outputConditionId and registry)"));
    return {};
  }
  // Kind 0 is refused at level 2 only; levels 3 and 4 accept an RGB profile.
  if (p->kind == 0 && s.standard == 2)
    return std::unexpected(bad("output.outputIntent: " + level + " files print in CMYK, and " + q(name) + " is an RGB profile"));
  if (p->kind == 2)
    return std::unexpected(bad("output.outputIntent: " + q(name) + " is a grey profile, which can't be a " + level +
                               " output intent"));
  return {};
}

std::expected<void, EngineError> validate_settings(const ExportSettings& s) {
  const auto& sec = s.security;
  if (!sec.open_password.empty() || !sec.permissions_password.empty()) {
    if (s.standard != 0)
      return std::unexpected(bad(std::string(level_name(s.standard)) +
                                 " files can't be password-protected: remove the passwords or choose no standard"));
    // At least one password is set here, so equal means both are set and the same. One set and one
    // empty passes.
    if (sec.open_password == sec.permissions_password)
      return std::unexpected(bad("the open and permissions passwords must differ"));
    // An empty password meets both limits, so a single password needs no special case.
    for (const auto* pw : {&sec.open_password, &sec.permissions_password}) {
      if (s.pdf_version <= 3) {
        // Counts bytes, which equals characters once the loop below has ruled out anything beyond
        // ASCII.
        bool ascii = pw->size() <= 32;
        for (unsigned char c : *pw) ascii = ascii && c < 0x80;
        if (!ascii)
          return std::unexpected(bad(std::string(version_name(s.pdf_version)) +
                                     " passwords can have up to 32 ASCII characters (PDF 1.7 and later take any)"));
      } else if (pw->size() > 127) {
        // Bytes, not characters: 63 two-byte letters (126) pass and 64 (128) fail.
        return std::unexpected(bad("passwords can have up to 127 bytes"));
      }
    }
  }
  if (s.standard != 0) {
    const auto v = s.pdf_version;
    // Level 1 takes PDF 1.4 to 1.7, level 4 takes 1.4 to 1.6, and the others 1.3 or 1.4. The
    // default version, code 4, passes only at level 1, so choosing a PDF/X level means setting the
    // version too.
    const bool ok = s.standard == 1 ? (v >= 1 && v <= 4) : s.standard == 4 ? (v >= 1 && v <= 3) : v <= 1;
    const std::string level(level_name(s.standard));
    if (!ok) return std::unexpected(bad(level + " files can't be " + std::string(version_name(v))));
    if (s.preserve_editing) return std::unexpected(bad(level + " files can't carry editing data: turn off preserveEditing"));
    if (s.create_layers && (s.standard == 2 || s.standard == 3))
      return std::unexpected(bad(level + " files can't have PDF layers: turn off createLayers"));
  }
  // All six are checked even when downsampling is off, and each on its own: abovePpi is not
  // compared with ppi.
  const struct {
    const char* name;
    double value;
  } ppis[] = {{"compression.color.ppi", s.compression.color.ppi}, {"compression.color.abovePpi", s.compression.color.above_ppi},
              {"compression.gray.ppi", s.compression.gray.ppi},   {"compression.gray.abovePpi", s.compression.gray.above_ppi},
              {"compression.mono.ppi", s.compression.mono.ppi},   {"compression.mono.abovePpi", s.compression.mono.above_ppi}};
  for (const auto& p : ppis)
    if (auto r = check_range(p.name, p.value, 9, 2400, " ppi"); !r) return r;
  if (auto r = check_marks(s.marks); !r) return r;
  if (auto r = check_bleed(s.bleed.top, s.bleed.bottom, s.bleed.left, s.bleed.right); !r) return r;
  return check_range("advanced.fontSubsetPercent", s.advanced.font_subset_percent, 0, 100, "%");
}

std::vector<std::string> settings_notes(const ExportSettings& s) {
  std::vector<std::string> notes;
  if (s.create_layers && s.pdf_version <= 1)
    notes.emplace_back("PDF layers need PDF 1.5 or later: every layer is plain page content");
  // Text written as outlines has no subsets, so the threshold isn't mentioned then.
  if (!s.advanced.text_as_outlines && s.advanced.font_subset_percent < 100)
    notes.emplace_back("fonts are embedded as subsets of the characters used: a subset threshold below 100% is not applied");
  const auto& sec = s.security;
  const bool passwords = !sec.open_password.empty() || !sec.permissions_password.empty();
  // Compares with the defaults in SecuritySettings. If a default changes there, it must change
  // here, or untouched settings would cause this note.
  if (!passwords && (sec.printing != 2 || sec.changes != 4 || !sec.allow_copy || !sec.allow_accessibility ||
                     !sec.plain_metadata))
    notes.emplace_back("permissions need a password: without one they are not applied");
  for (auto& n : pdfx::encryption_notes(s)) notes.push_back(std::move(n));
  for (auto& n : pdfx::output_intent_notes(s)) notes.push_back(std::move(n));
  return notes;
}

}  // namespace tindrel_pdf::exporting

namespace tindrel_pdf::pdfx {

std::vector<std::string> output_intent_notes(const exporting::ExportSettings& s) {
  std::vector<std::string> notes;
  const std::string intent = exporting::trim_unicode(s.output.output_intent);
  const bool intent_given = !intent.empty() || !exporting::trim_unicode(s.output.output_condition_id).empty();
  // PDF/A returns early, so the notes below concern only the other levels.
  if (s.standard == 1) {
    if (intent_given || s.output.trapped)
      notes.emplace_back("PDF/A files carry their own output intent: the output intent and Trapped entries are left out");
    return notes;
  }
  if (!intent.empty() && !tindrel_color::cms::profile_by_name(intent))
    notes.emplace_back("no profile is called " + exporting::q(intent) + ": the output intent names it without embedding it");
  // Needs the intent to be blank, so it can't appear together with the note above.
  if (s.standard == 0 && !intent_given &&
      (!exporting::trim_unicode(s.output.output_condition).empty() || !exporting::trim_unicode(s.output.registry).empty()))
    notes.emplace_back("an output intent needs a profile or a condition identifier: the output condition and registry are left out");
  return notes;
}

std::vector<std::string> encryption_notes(const exporting::ExportSettings& s) {
  const auto& sec = s.security;
  const bool passwords = !sec.open_password.empty() || !sec.permissions_password.empty();
  // plain_metadata is on by default, so a password at PDF 1.3 or 1.4 brings this note unless the
  // caller turns it off.
  if (!passwords || !sec.plain_metadata || s.pdf_version > 1) return {};
  return {std::string(exporting::version_name(s.pdf_version)) +
          " encryption covers the metadata too: plaintext metadata needs PDF 1.5 or later"};
}

}  // namespace tindrel_pdf::pdfx
