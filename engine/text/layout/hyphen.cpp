/*
 * Finds hyphen positions by decoding a word to code points, turning it down early if it is
 * unsuitable, then testing each inner position against the vowel flags around it. The onset pairs
 * steer both branches of that test, so that a pair such as "ph" moves to the next line whole.
 * Nothing is kept between calls.
 */
#include "engine/text/layout/hyphen.hpp"

#include <unicode/uchar.h>

#include "engine/text/layout/utf8.hpp"

namespace tindrel_text::hyphen {
namespace {

bool is_letter(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return c >= 0xAA && u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC);
}
bool is_apostrophe(char32_t c) { return c == 0x27 || c == 0x2019; }
bool is_upper(char32_t c) {
  if (c >= 'A' && c <= 'Z') return true;
  return c >= 0xC0 && u_hasBinaryProperty(UChar32(c), UCHAR_UPPERCASE);
}
char32_t lower_ascii(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

}  // namespace

std::vector<bool> vowel_flags(const std::vector<char32_t>& chars) {
  std::vector<bool> v(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char32_t c = lower_ascii(chars[i]);
    // Letters from 0xAA up all count as vowels, whatever their sound; lower_ascii leaves them as
    // they are.
    v[i] = c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y' || (c >= 0xAA && is_letter(c));
  }
  return v;
}

bool is_onset_cluster(char32_t first, char32_t second) {
  static constexpr std::string_view kPairs[] = {"ch", "gh", "ph", "sh", "th", "wh", "bl", "cl", "fl", "gl", "kl", "pl",
                                                "sl", "br", "cr", "dr", "fr", "gr", "kr", "pr", "tr", "qu"};
  char32_t a = lower_ascii(first), b = lower_ascii(second);
  for (auto p : kPairs)
    if (a == char32_t(p[0]) && b == char32_t(p[1])) return true;
  return false;
}

std::vector<std::size_t> hyphenate_word(std::string_view word) {
  std::vector<char32_t> ch = utf8::decode(word);
  std::vector<std::size_t> out;
  const std::size_t n = ch.size();
  if (n < 6) return out;
  bool all_upper = true;
  for (char32_t c : ch) {
    if (!is_letter(c) && !is_apostrophe(c)) return out;
    if (!is_upper(c)) all_upper = false;
  }
  if (all_upper) return out;
  auto vowel = vowel_flags(ch);
  // Keeps at least three characters on each side, so a six-letter word can only break at 3.
  for (std::size_t m = 3; m + 3 <= n; ++m) {
    if (!is_letter(ch[m - 1]) || !is_letter(ch[m])) continue;
    if (vowel[m - 1]) {
      if (vowel[m] || m + 1 >= n) continue;
      // A single consonant between vowels starts the next part: "vitamin" gives 4, vita-min.
      if (vowel[m + 1]) {
        out.push_back(m);
      } else if (m + 2 < n && is_onset_cluster(ch[m], ch[m + 1]) && vowel[m + 2]) {
        out.push_back(m);
      }
    } else {
      // Two consonants between vowels are split: "window" gives 3, win-dow, while "th" in "father"
      // stays together.
      if (vowel[m] || m < 2 || !vowel[m - 2] || m + 1 >= n || !vowel[m + 1]) continue;
      if (is_onset_cluster(ch[m - 1], ch[m])) continue;
      out.push_back(m);
    }
  }
  return out;
}

}  // namespace tindrel_text::hyphen
