#pragma once
// The account service's requests, independent of the transport: the browser's sign-in pages
// (authorize, password, consent, then the redirect with the code), the code exchange with its PKCE
// check, the account, logout, and the `profiles` table with `rpc/nickname_available` under /rest/v1.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "account/db.hpp"
#include "account/tokens.hpp"

namespace tl_account {

struct Options {
  std::string data_dir;
  std::string publishable_key;              // empty: the one kept in the database (made on first start)
  std::vector<std::string> callback_pages;  // redirect targets besides the loopback listener
  std::uint64_t token_lifetime = 3600;      // seconds
  std::uint64_t code_lifetime = 300;        // seconds
  int failures_per_name = 5;                // wrong passwords per name within the window
  std::uint64_t failure_window = 900;       // seconds
  int posts_per_name_per_minute = 10;       // password posts for one name
  // New accounts, all creators together; kept apart from the names' own limits so that making names
  // never locks out a name that exists.
  int accounts_per_window = 10;
  std::uint64_t account_window = 600;  // seconds
};

// Past this many entries, an in-memory map is swept of its expired ones.
inline constexpr std::size_t kEntriesKept = 4096;

struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  const std::string* header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class Service {
 public:
  static std::expected<std::unique_ptr<Service>, std::string> open(const Options& o);
  Response handle(const Request& r);
  const std::string& publishable_key() const { return key_; }
  const std::string& database_path() const { return db_path_; }
  // How many entries of the in-memory maps (names' counts, tickets, finished sign-ins) the sweeps of
  // expired entries have looked at so far.
  std::uint64_t entries_looked_at();

 private:
  Service(Options o, std::unique_ptr<Db> db, std::string key, TokenSigner signer, std::string db_path)
      : o_(std::move(o)), db_(std::move(db)), key_(std::move(key)), signer_(std::move(signer)),
        db_path_(std::move(db_path)) {}

  Response authorize_page(const Request& r, const std::string& query);
  Response sign_in(const Request& r);
  Response consent(const Request& r);
  Response token(const Request& r, const std::string& query);
  Response user(const Request& r);
  Response logout(const Request& r, const std::string& query);
  Response rest(const Request& r, const std::string& path, const std::string& query);

  bool redirect_allowed(const std::string& redirect_to) const;
  std::optional<Claims> bearer(const Request& r);
  // Seconds until `name` may post again; 0 when it may now (the post is then counted).
  std::uint64_t name_wait(const std::string& name, std::chrono::steady_clock::time_point now, bool& locked);
  // Seconds until a new account may be made; 0 when it may now (the creation is then counted).
  std::uint64_t creation_wait(std::chrono::steady_clock::time_point now);
  void note_failure(const std::string& name, std::chrono::steady_clock::time_point now);
  // A code challenge whose sign-in has ended (allowed or declined): its address opens no password page.
  bool finished(const std::string& challenge, std::chrono::steady_clock::time_point now);
  void note_finished(const std::string& challenge, std::chrono::steady_clock::time_point now);
  // Now and then drops the codes and sessions whose tokens have all expired.
  void forget_spent(std::uint64_t now);

  Options o_;
  std::unique_ptr<Db> db_;
  std::string key_;
  TokenSigner signer_;
  std::string db_path_;

  struct Ticket {
    std::string user_id;
    std::string name;
    std::string redirect_to;
    std::string challenge;
    std::string form_token;
    std::chrono::steady_clock::time_point expires;
  };
  std::mutex mutex_;  // tickets and attempt counts
  std::map<std::string, Ticket> tickets_;  // by the ticket's SHA-256
  std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> failures_;
  std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> posts_;
  std::deque<std::chrono::steady_clock::time_point> creations_;
  std::map<std::string, std::chrono::steady_clock::time_point> finished_;  // challenge -> forgotten at
  std::chrono::steady_clock::time_point next_forget_{};
  // The size past which each map is next swept; see sweep().
  std::size_t failures_sweep_ = kEntriesKept, posts_sweep_ = kEntriesKept, finished_sweep_ = kEntriesKept,
              tickets_sweep_ = kEntriesKept;
  std::uint64_t looked_at_ = 0;
};

}  // namespace tl_account
