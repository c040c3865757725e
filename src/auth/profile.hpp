#pragma once
// The account's nickname in the service's `profiles` table: read, check and save under the optimistic
// version protocol, with the online session's token.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "common/json.hpp"
#include "src/auth/account.hpp"

namespace tl::shell {
class App;
}

namespace app_lib::auth {

struct ProfileRequest {
  std::string method;  // GET, POST or PATCH
  std::string path;    // after the base address
  std::optional<std::string> json;
  bool return_representation = false;
};

struct NoProfile {};
struct Profile {
  std::optional<std::string> nickname;
  std::uint64_t version = 0;
};
using ProfileRows = std::variant<NoProfile, Profile>;

// Sends with the session's token; answers the JSON of a 2xx answer while the sign-in of `generation`
// still holds a session, else one text for the user. A 401 ends that online session.
std::expected<tl::json::Value, std::string> send_profile_request(const HttpClient& client, const ProfileRequest& request,
                                                                 tl::shell::App& app, const std::string& access_token,
                                                                 std::uint64_t generation);
std::expected<ProfileRows, std::string> parse_profile_rows(const tl::json::Value& value);

// The command: `action` is "check", "read" or "save".
std::expected<tl::json::Value, std::string> nickname_profile(tl::shell::App& app, const std::string& action,
                                                             const std::optional<std::string>& nickname,
                                                             const std::optional<std::uint64_t>& version);

}  // namespace app_lib::auth
