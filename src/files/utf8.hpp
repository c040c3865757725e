#pragma once
// UTF-8 text rules the file and sign-in records share: validity, lossy repair, counts and cuts by
// Unicode scalar values, and trimming of Unicode white space.
#include <cstddef>
#include <string>
#include <string_view>

namespace app_lib::files::utf8 {

bool valid(std::string_view s);
// Each ill-formed sequence (maximal subpart) becomes U+FFFD; valid text is returned unchanged.
std::string lossy(std::string_view s);
// Scalar values of valid text.
std::size_t count(std::string_view valid_text);
// The first n scalar values of valid text (all of it when shorter); a cut never splits one.
std::string first_chars(std::string_view valid_text, std::size_t n);
// Valid text without Unicode White_Space at either end.
std::string_view trim(std::string_view valid_text);
// The scalar value at byte i of valid text; i moves past it.
char32_t next(std::string_view valid_text, std::size_t& i);

}  // namespace app_lib::files::utf8
