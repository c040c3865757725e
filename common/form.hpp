#pragma once
// Form-encoded text (application/x-www-form-urlencoded): the one reading and writing shared by the
// sign-in callback and the account service.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tl::form {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Letters, digits and "-_.*" as they are, a space as '+', every other byte as %XX (upper case).
std::string encode(std::string_view s);
// '+' as a space and %XX (either case) as its byte; a '%' without two hex digits after it stays.
std::string decode(std::string_view s);
// The parts between '&'s in order, each split at its first '=' and decoded; an empty part is
// skipped, a part without '=' has an empty value, a repeated name is kept each time.
Pairs pairs(std::string_view text);

}  // namespace tl::form
