#pragma once
// Rule-based hyphenation: vowel and consonant patterns over the letters of a word, no dictionary.
#include <cstddef>
#include <string_view>
#include <vector>

namespace tindrel_text::hyphen {

// Character indices m where a hyphen may go between characters m - 1 and m, ascending.
std::vector<std::size_t> hyphenate_word(std::string_view word);
std::vector<bool> vowel_flags(const std::vector<char32_t>& chars);
bool is_onset_cluster(char32_t first, char32_t second);

}  // namespace tindrel_text::hyphen
