/*
 * Stores accounts, sign-in codes, sessions and profiles in SQLite. Db::open sets up the connection
 * and runs migrate before anyone gets the Db. After that a public method takes the mutex, prepares
 * a Stmt, binds values in the order of the question marks, steps it and turns SQLite's result code
 * into a bool, an optional or a Write. The lock has to span the whole sequence, because the change
 * count and error text belong to the shared connection. Each Stmt is declared after the lock, so
 * it is finalised before the lock is released.
 */
#include "account/db.hpp"

#include <sqlite3.h>

namespace tl_account {

namespace {

// One prepared statement with its bound values; finalised on every way out.
class Stmt {
 public:
  // If preparing fails, s_ stays null and ok_ false. Binds then do nothing, step answers
  // SQLITE_ERROR, and finalising null is harmless, so callers check only the result of step.
  Stmt(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK; }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& bind(const std::string& v) {
    // SQLite counts parameters from 1, hence the increment before use. SQLITE_TRANSIENT makes
    // SQLite copy the bytes, so the string may go away before step. An empty string is bound as
    // empty text, not as NULL.
    ok_ = ok_ && sqlite3_bind_text(s_, ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  Stmt& bind(const std::optional<std::string>& v) {
    if (v) return bind(*v);
    ok_ = ok_ && sqlite3_bind_null(s_, ++n_) == SQLITE_OK;
    return *this;
  }
  Stmt& bind(std::uint64_t v) {
    // Values above 2^63-1 are stored as negative integers. u64 turns them back, but comparisons
    // inside SQL see the negative number.
    ok_ = ok_ && sqlite3_bind_int64(s_, ++n_, static_cast<sqlite3_int64>(v)) == SQLITE_OK;
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return ok_ ? sqlite3_step(s_) : SQLITE_ERROR; }
  std::string text(int i) {
    // The text is fetched before its length, since fetching may convert the value and change the
    // byte count. Using the length keeps embedded zero bytes. NULL becomes an empty string here;
    // opt_text keeps the two apart.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s_, i))) : std::string();
  }
  std::optional<std::string> opt_text(int i) {
    if (sqlite3_column_type(s_, i) == SQLITE_NULL) return std::nullopt;
    return text(i);
  }
  std::uint64_t u64(int i) { return static_cast<std::uint64_t>(sqlite3_column_int64(s_, i)); }

 private:
  sqlite3_stmt* s_ = nullptr;
  bool ok_ = false;
  int n_ = 0;
};

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Call it under the same lock as the step, because sqlite3_changes reports the connection's latest
// write. Conflict covers every kind of constraint: a profile whose id has no row in users breaks
// the foreign key and answers Conflict, just as a taken nickname does.
Write outcome(int rc, sqlite3* db) {
  if (rc == SQLITE_DONE) return sqlite3_changes(db) > 0 ? Write::Done : Write::NoRow;
  if (rc == SQLITE_CONSTRAINT) return Write::Conflict;
  return Write::Failed;
}

constexpr int kSchemaVersion = 1;

// NOCASE applies to lookups as well as to uniqueness, and folds ASCII letters only: "Mina" and
// "mina" are one name. UNIQUE lets many profiles have a NULL nickname. codes.session_id has no
// foreign key, so a session can be deleted while its code remains.
constexpr const char* kSchema = R"(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE users(id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE, password_hash TEXT NOT NULL,
                   created_at INTEGER NOT NULL);
CREATE TABLE codes(code_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), challenge TEXT NOT NULL,
                   redirect_to TEXT NOT NULL, expires_at INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0,
                   session_id TEXT);
CREATE TABLE sessions(id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id), created_at INTEGER NOT NULL,
                      revoked INTEGER NOT NULL DEFAULT 0);
CREATE TABLE profiles(id TEXT PRIMARY KEY REFERENCES users(id), nickname TEXT UNIQUE COLLATE NOCASE,
                      version INTEGER NOT NULL CHECK(version >= 0));
)";

}  // namespace

std::expected<std::unique_ptr<Db>, std::string> Db::open(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. It holds the message and must
    // still be closed, so the message is copied first.
    std::string why = raw ? sqlite3_errmsg(raw) : "out of memory";
    sqlite3_close(raw);
    return std::unexpected("cannot open " + path + ": " + why);
  }
  // From here the Db owns the connection, and the early returns below close it through the
  // destructor.
  std::unique_ptr<Db> db(new Db(raw));
  sqlite3_busy_timeout(raw, 5000);
  // WAL with a sync at every commit: an answered write is on disk before the answer leaves.
  {
    Stmt wal(raw, "PRAGMA journal_mode=WAL");
    if (wal.step() != SQLITE_ROW || wal.text(0) != "wal") return std::unexpected("cannot switch " + path + " to WAL");
  }
  // Both settings belong to the connection, not the file, and cannot be changed inside a
  // transaction. They are therefore made at each open and before migrate.
  if (!exec(raw, "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"))
    return std::unexpected(std::string("cannot set the database's sync mode"));
  if (auto m = db->migrate(); !m) return std::unexpected(m.error());
  return db;
}

Db::~Db() { sqlite3_close(db_); }

std::expected<void, std::string> Db::migrate() {
  std::lock_guard l(mutex_);
  int version = 0;
  {
    Stmt v(db_, "PRAGMA user_version");
    if (v.step() != SQLITE_ROW) return std::unexpected(std::string("cannot read the schema version"));
    // A newly created file reads 0 and goes on to the schema below.
    version = static_cast<int>(v.u64(0));
  }
  if (version == kSchemaVersion) return {};
  if (version > kSchemaVersion)
    return std::unexpected("the database was made by a newer service (schema " + std::to_string(version) + ")");
  // Version 0 to 1 in one transaction: a kill during it leaves the empty file behind.
  if (!exec(db_, "BEGIN IMMEDIATE")) return std::unexpected(std::string(sqlite3_errmsg(db_)));
  if (!exec(db_, kSchema) || !exec(db_, "PRAGMA user_version=1") || !exec(db_, "COMMIT")) {
    // Copied before the rollback, which would replace the connection's error text. The version
    // number is part of the transaction, so it is undone together with the tables.
    std::string why = sqlite3_errmsg(db_);
    exec(db_, "ROLLBACK");
    return std::unexpected("cannot create the schema: " + why);
  }
  return {};
}

std::optional<std::string> Db::meta(const std::string& key) {
  std::lock_guard l(mutex_);
  Stmt s(db_, "SELECT value FROM meta WHERE key=?");
  s.bind(key);
  // A missing key and a failed read both answer nothing.
  if (s.step() != SQLITE_ROW) return std::nullopt;
  return s.text(0);
}

bool Db::set_meta(const std::string& key, const std::string& value) {
  std::lock_guard l(mutex_);
  Stmt s(db_, "INSERT INTO meta(key, value) VALUES(?, ?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  s.bind(key).bind(value);
  return s.step() == SQLITE_DONE;
}

std::optional<User> Db::user_by_name(const std::string& name) {
  std::lock_guard l(mutex_);
  Stmt s(db_, "SELECT id, name, password_hash FROM users WHERE name=?");
  s.bind(name);
  if (s.step() != SQLITE_ROW) return std::nullopt;
  // The name comes back as stored, not as asked for: looking up "MINA" can return "Mina".
  return User{s.text(0), s.text(1), s.text(2)};
}

Write Db::add_user(const User& u, std::uint64_t now) {
  std::lock_guard l(mutex_);
  Stmt s(db_, "INSERT INTO users(id, name, password_hash, created_at) VALUES(?, ?, ?, ?)");
  s.bind(u.id).bind(u.name).bind(u.password_hash).bind(now);
  return outcome(s.step(), db_);
}

bool Db::add_code(const std::string& code_hash, const Code& c) {
  std::lock_guard l(mutex_);
  Stmt s(db_, "INSERT INTO codes(code_hash, user_id, challenge, redirect_to, expires_at) VALUES(?, ?, ?, ?, ?)");
  s.bind(code_hash).bind(c.user_id).bind(c.challenge).bind(c.redirect_to).bind(c.expires_at);
  return s.step() == SQLITE_DONE;
}

// The check and the marking are one UPDATE, so two calls with the same hash cannot both receive
// the code.
Db::Taken Db::take_code(const std::string& code_hash, std::uint64_t now) {
  std::lock_guard l(mutex_);
  Taken t;
  Stmt s(db_, "UPDATE codes SET used=1 WHERE code_hash=? AND used=0 RETURNING user_id, challenge, redirect_to, "
              "expires_at");
  s.bind(code_hash);
  if (s.step() == SQLITE_ROW) {
    // The columns follow the RETURNING list. A code with expires_at 1000 is given out at 999 but
    // not at 1000; in that case both fields of the result stay empty.
    Code c{s.text(0), s.text(1), s.text(2), s.u64(3)};
    // An expired code is spent all the same.
    if (c.expires_at > now) t.code = std::move(c);
    return t;
  }
  // Reached when the update gave no row. An unknown hash and a used code without a session both
  // leave replayed_session empty.
  Stmt r(db_, "SELECT session_id FROM codes WHERE code_hash=? AND used=1");
  r.bind(code_hash);
  if (r.step() == SQLITE_ROW) t.replayed_session = r.opt_text(0);
  return t;
}

// Records the session that take_code reports on a replay. True means the statement ran, even if no
// code has this hash.
bool Db::bind_code_session(const std::string& code_hash, const std::string& session_id) {
  std::lock_guard l(mutex_);
  Stmt s(db_, "UPDATE codes SET session_id=? WHERE code_hash=?");
  s.bind(session_id).bind(code_hash);
  return s.step() == SQLITE_DONE;
}

// The foreign key makes this false for a user_id that is not in users.
bool Db::add_session(const std::string& id, const std::string& user_id, std::uint64_t now) {
  std::lock_guard l(mutex_);
  Stmt s(db_, "INSERT INTO sessions(id, user_id, created_at) VALUES(?, ?, ?)");
  s.bind(id).bind(user_id).bind(now);
  return s.step() == SQLITE_DONE;
}

// Rows exactly at a cutoff stay. Once a code's row is gone, take_code treats its hash as unknown
// and can no longer report a replay. Failures are not reported; the rows simply remain for a later
// call.
void Db::forget_spent(std::uint64_t sessions_before, std::uint64_t codes_before) {
  std::lock_guard l(mutex_);
  Stmt sessions(db_, "DELETE FROM sessions WHERE created_at < ?");
  sessions.bind(sessions_before).step();
  Stmt codes(db_, "DELETE FROM codes WHERE expires_at < ?");
  codes.bind(codes_before).step();
}

bool Db::session_active(const std::string& id, const std::string& user_id) {
  std::lock_guard l(mutex_);
  Stmt s(db_, "SELECT 1 FROM sessions WHERE id=? AND user_id=? AND revoked=0");
  s.bind(id).bind(user_id);
  // A failed query also answers false, so an error never counts as an active session.
  return s.step() == SQLITE_ROW;
}

bool Db::revoke_session(const std::string& id) {
  std::lock_guard l(mutex_);
  Stmt s(db_, "UPDATE sessions SET revoked=1 WHERE id=?");
  s.bind(id);
  // Also true for an unknown or already revoked session.
  return s.step() == SQLITE_DONE;
}

std::expected<std::optional<Profile>, std::string> Db::profile(const std::string& id) {
  std::lock_guard l(mutex_);
  Stmt s(db_, "SELECT id, nickname, version FROM profiles WHERE id=?");
  s.bind(id);
  int rc = s.step();
  // No profile is a normal answer, an empty optional, kept apart from a database error.
  if (rc == SQLITE_DONE) return std::optional<Profile>{};
  if (rc != SQLITE_ROW) return std::unexpected(std::string(sqlite3_errmsg(db_)));
  return Profile{s.text(0), s.opt_text(1), s.u64(2)};
}

Write Db::create_profile(const Profile& p) {
  std::lock_guard l(mutex_);
  Stmt s(db_, "INSERT INTO profiles(id, nickname, version) VALUES(?, ?, ?)");
  s.bind(p.id).bind(p.nickname).bind(p.version);
  return outcome(s.step(), db_);
}

Write Db::change_profile(const std::string& id, std::uint64_t version, const std::optional<std::string>& nickname,
                         std::uint64_t new_version) {
  std::lock_guard l(mutex_);
  Stmt s(db_, "UPDATE profiles SET nickname=?, version=? WHERE id=? AND version=?");
  // Bound in the order of the SQL, not of the parameters: new_version comes before version. If two
  // callers both read version 3 and write 4, the first gets Done and the second NoRow. An unknown
  // id is NoRow as well.
  s.bind(nickname).bind(new_version).bind(id).bind(version);
  return outcome(s.step(), db_);
}

// The answer can be outdated by the time of a write; the UNIQUE constraint then decides and the
// write answers Conflict. Nothing is returned when the query failed.
std::optional<bool> Db::nickname_free(const std::string& nickname, const std::string& except_id) {
  std::lock_guard l(mutex_);
  Stmt s(db_, "SELECT 1 FROM profiles WHERE nickname=? AND id<>?");
  s.bind(nickname).bind(except_id);
  int rc = s.step();
  if (rc == SQLITE_ROW) return false;
  if (rc == SQLITE_DONE) return true;
  return std::nullopt;
}

std::string Db::integrity() {
  std::lock_guard l(mutex_);
  Stmt s(db_, "PRAGMA integrity_check");
  // SQLite answers the single row "ok" for a sound file. Otherwise this is the first problem
  // found, or the error text if the check could not run.
  return s.step() == SQLITE_ROW ? s.text(0) : std::string(sqlite3_errmsg(db_));
}

}  // namespace tl_account
