#pragma once
// The service's database: one SQLite file in WAL mode with full syncs, so that every answered write
// survives a kill. One connection behind one lock; statements are prepared with bound values only.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace tl_account {

struct User {
  std::string id;
  std::string name;
  std::string password_hash;
};

struct Profile {
  std::string id;
  std::optional<std::string> nickname;
  std::uint64_t version = 0;
};

struct Code {
  std::string user_id;
  std::string challenge;
  std::string redirect_to;
  std::uint64_t expires_at = 0;
};

enum class Write { Done, NoRow, Conflict, Failed };

class Db {
 public:
  // Opens (creating) the file and brings its schema to the current version.
  static std::expected<std::unique_ptr<Db>, std::string> open(const std::string& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  std::optional<std::string> meta(const std::string& key);
  bool set_meta(const std::string& key, const std::string& value);

  std::optional<User> user_by_name(const std::string& name);
  // Conflict when the name is taken (letter case ignored).
  Write add_user(const User& u, std::uint64_t now);

  bool add_code(const std::string& code_hash, const Code& c);
  // Marks the code used and answers it, once; a second call answers nothing and, when the first use
  // made a session, gives back that session so the caller can revoke it.
  struct Taken {
    std::optional<Code> code;
    std::optional<std::string> replayed_session;
  };
  Taken take_code(const std::string& code_hash, std::uint64_t now);
  bool bind_code_session(const std::string& code_hash, const std::string& session_id);

  bool add_session(const std::string& id, const std::string& user_id, std::uint64_t now);
  // Forgets the sessions made before `sessions_before` and the codes that expired before
  // `codes_before`: rows that no request can use any more.
  void forget_spent(std::uint64_t sessions_before, std::uint64_t codes_before);
  // Revoked or unknown sessions answer false.
  bool session_active(const std::string& id, const std::string& user_id);
  bool revoke_session(const std::string& id);

  std::expected<std::optional<Profile>, std::string> profile(const std::string& id);
  Write create_profile(const Profile& p);
  // Changes the row only while it still holds `version`; answers NoRow when it did not.
  Write change_profile(const std::string& id, std::uint64_t version, const std::optional<std::string>& nickname,
                       std::uint64_t new_version);
  // True when no account but `except_id` holds the nickname (letter case ignored).
  std::optional<bool> nickname_free(const std::string& nickname, const std::string& except_id);

  std::string integrity();

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  std::expected<void, std::string> migrate();
  sqlite3* db_;
  std::mutex mutex_;
};

}  // namespace tl_account
