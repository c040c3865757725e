/*
 * Turns a parsed HTTP request into a response: sign-in pages for the browser, a token endpoint,
 * and a profile table behind bearer tokens. A sign-in runs in a fixed order: the authorize page
 * hands out a form token, the posted name and password earn a ticket, consent trades the ticket
 * for a one-time code, and the token call trades code and verifier for a signed token tied to a
 * session. Later API calls need the publishable key and a live session. Counters, tickets and
 * finished challenges live in memory under one mutex; accounts, codes, sessions and profiles go
 * through the database.
 */
#include "account/service.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <string>

#include "account/pages.hpp"
#include "common/form.hpp"
#include "common/json.hpp"

namespace tl_account {

namespace {

using tl::json::Value;
using Clock = std::chrono::steady_clock;

// Wall-clock seconds, for the times that go into the database and the tokens. Waits and limits
// held in memory use Clock instead, so setting the system's time neither opens nor prolongs them.
// A failed time() gives -1, which would become a huge number when cast; it becomes 0.
std::uint64_t unix_now() {
  auto t = std::time(nullptr);
  return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

Response json(int status, const Value& v) {
  return {status, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, tl::json::write(v)};
}
Response auth_error(int status, const char* error_code, const char* msg) {
  return json(status, Value::object({{"code", status}, {"error_code", error_code}, {"msg", msg}}));
}
// The token endpoint's failures carry the OAuth fields "error" and "error_description" rather than
// auth_error's "error_code" and "msg", and the status is fixed at 400.
Response grant_error(const char* error, const char* description) {
  return json(400, Value::object({{"error", error}, {"error_description", description}}));
}
// Here "code" is a text such as "PGRST100" and the HTTP status travels only in the status line,
// while auth_error repeats the status as a number in the body.
Response rest_error(int status, const char* code, const char* message) {
  return json(status, Value::object({{"code", code}, {"details", nullptr}, {"hint", nullptr}, {"message", message}}));
}
// The texts of the pages, in both languages.
const Text kBadProvider{"지원하지 않는 로그인 제공자입니다.", "Unsupported provider."};
const Text kBadReturn{"이 서비스가 로그인을 돌려보낼 수 없는 복귀 주소입니다.",
                      "The return address is not one this service may send a sign-in to."};
const Text kBadMethod{"S256 코드 챌린지만 지원합니다.", "Only the S256 code challenge is supported."};
const Text kBadChallenge{"코드 챌린지가 올바르지 않습니다.", "The code challenge is malformed."};
const Text kUsedAddress{"이미 끝난 로그인 주소입니다. Tessaloom에서 로그인을 새로 시작해주세요.",
                        "This sign-in address has already been used. Start a new sign-in from Tessaloom."};
const Text kForeignForm{"이 양식은 로그인 페이지에서 보낸 것이 아닙니다.", "This form was not sent from the sign-in page."};
const Text kMalformed{"로그인 요청이 올바르지 않습니다.", "The sign-in request is malformed."};
// The limits named in this text and the next are enforced in name_ok and in sign_in; a change to
// one needs the other.
const Text kBadName{"이름을 1~64자로 입력해주세요.", "Give a name of 1 to 64 characters."};
const Text kBadPassword{"비밀번호를 8~1024바이트로 입력해주세요.", "Give a password of 8 to 1024 bytes."};
const Text kWrongPassword{"이름이나 비밀번호가 틀렸습니다.", "Wrong name or password."};
const Text kShortOfMemory{"서비스의 메모리가 부족합니다. 다시 시도해주세요.", "The service is short of memory. Try again."};
const Text kNameTaken{"그 이름은 방금 다른 계정이 가져갔습니다. 다시 로그인해주세요.", "That name was just taken. Sign in again."};
const Text kNotSaved{"계정을 저장하지 못했습니다.", "The account could not be saved."};
const Text kEnded{"이 로그인은 끝났습니다. Tessaloom에서 다시 시작해주세요.",
                  "This sign-in has ended. Start it again from Tessaloom."};
const Text kCodeNotSaved{"로그인을 저장하지 못했습니다.", "The sign-in could not be saved."};

// How long a finished address stays refused: longer than the app waits for its return.
constexpr auto kFinishedMemory = std::chrono::minutes(15);
// A map is swept of its expired entries only once it has doubled since its last sweep: a request then
// costs amortised constant work however many entries are live. A sweep on every request let one local
// user slow every sign-in down by posting under many names.
template <class Map, class Expired>
void sweep(Map& m, std::size_t& next_sweep, std::uint64_t& looked_at, Expired expired) {
  // The common case ends here without touching an entry. Expired entries may therefore stay in the
  // map, and whoever reads one must check its time again.
  if (m.size() <= next_sweep) return;
  // `expired` is given the mapped value, not the key. erase() returns the following iterator, so
  // the walk goes on without using the erased one, and looked_at counts each entry visited.
  for (auto it = m.begin(); it != m.end(); ++looked_at) it = expired(it->second) ? m.erase(it) : std::next(it);
  // With 5000 entries left the next sweep waits until there are more than 10000, or more than
  // kEntriesKept if that is larger. The floor keeps a nearly empty map from being swept at every
  // few insertions.
  next_sweep = std::max(kEntriesKept, 2 * m.size());
}

template <class Map>
void drop_expired(Map& m, Clock::time_point now, Clock::duration window, std::size_t& next_sweep,
                  std::uint64_t& looked_at) {
  // The newest time sits at the back, so once that one is outside the window the whole queue
  // counts for nothing and the name can go.
  sweep(m, next_sweep, looked_at, [&](const auto& times) { return times.empty() || now - times.back() > window; });
}

std::uint64_t seconds_until(Clock::time_point at, Clock::time_point now) {
  // Rounds up, so a wait of 1.2 seconds is told as 2 and a client that waits as long as it was
  // told does not come back too early. A moment already reached gives 0.
  if (at <= now) return 0;
  return static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(at - now).count());
}

// The policy lets the pages load nothing and run no scripts; inline styles are the one exception.
// Framing is refused by both the older header and the policy, so another site cannot show these
// forms inside its own page.
Response html(int status, std::string body) {
  return {status,
          {{"Content-Type", "text/html; charset=utf-8"},
           {"Cache-Control", "no-store"},
           {"X-Frame-Options", "DENY"},
           {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'"},
           // Not "no-referrer": browsers then send "Origin: null" with the page's own form posts.
           {"Referrer-Policy", "same-origin"}},
          std::move(body)};
}

// The single value of `key`; none when absent or given twice.
std::optional<std::string> single(const std::vector<std::pair<std::string, std::string>>& pairs,
                                  std::string_view key) {
  std::optional<std::string> v;
  for (const auto& [k, val] : pairs) {
    if (k != key) continue;
    if (v) return std::nullopt;
    v = val;
  }
  return v;
}

// An empty text passes and so does any length, so callers check the size as well. The padding sign
// '=' is refused.
bool base64url_text(std::string_view s) {
  for (unsigned char c : s)
    if (!(std::isalnum(c) || c == '-' || c == '_')) return false;
  return true;
}

// Characters that show nothing, or only turn or join the text around them: in a nickname they would
// make a second one that looks like a taken one ("Ada" and "Ad\u200Ba"), or one that shows as blank.
// The default-ignorable code points, the line and paragraph separators, and the noncharacters.
bool invisible(char32_t c) {
  static constexpr char32_t kRanges[][2] = {
      {0x00ad, 0x00ad}, {0x034f, 0x034f}, {0x061c, 0x061c}, {0x115f, 0x1160},   {0x17b4, 0x17b5},   {0x180b, 0x180f},
      {0x200b, 0x200f}, {0x2028, 0x202e}, {0x2060, 0x206f}, {0x3164, 0x3164},   {0xfdd0, 0xfdef},   {0xfe00, 0xfe0f},
      {0xfeff, 0xfeff}, {0xffa0, 0xffa0}, {0xfff0, 0xfff8}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0000, 0xe0fff},
  };
  // The mask drops the plane and the lowest bit: 0x1ffff & 0xfffe is 0xfffe, and so is 0x1fffe &
  // 0xfffe.
  if ((c & 0xfffe) == 0xfffe) return true;  // U+FFFE, U+FFFF and their twins in every plane
  for (const auto& r : kRanges)
    if (c >= r[0] && c <= r[1]) return true;
  return false;
}

// Pictographs that take an emoji's variation selector, or join others into one emoji with U+200D.
bool pictograph(char32_t c) {
  // The first range also holds the skin tones, so a joiner that follows a toned figure still
  // counts as standing after a pictograph.
  return (c >= 0x1f000 && c <= 0x1faff) || (c >= 0x2600 && c <= 0x27bf) || (c >= 0x2300 && c <= 0x23ff) ||
         (c >= 0x2b00 && c <= 0x2bff) || (c >= 0x2190 && c <= 0x21ff) || c == 0x00a9 || c == 0x00ae ||
         c == 0x203c || c == 0x2049 || c == 0x2122 || c == 0x2139 || c == 0x3030 || c == 0x303d;
}

// The scalar values of valid UTF-8; none when ill-formed or holding a control character.
std::optional<std::u32string> code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length. For 0xed 0x95 0x9c, 0xed >> 4 is 14, so the length is 3 and
    // cp starts at 0x0d; the next bytes add six bits each, giving 0x355 and then 0xd55c, the
    // syllable "한". A continuation byte in the lead position matches no case and gives 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Checked before the inner loop, which would otherwise read past the end when the text stops
    // in the middle of a character.
    if (len == 0 || i + len > s.size()) return std::nullopt;
    char32_t cp = len == 1 ? c : len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 2) return std::nullopt;
      cp = (cp << 6) | (cc & 0x3f);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by length and refuses a character written in more bytes than it needs: 0xc0
    // 0xaf decodes to 0x2f, below 0x80. Without this one character could have several spellings.
    // Surrogates and values above U+10FFFF are not scalar values.
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
    if (cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f)) return std::nullopt;
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Counts characters, not bytes: "한" is three bytes and counts as 1. Ill-formed text gives none,
// which differs from the 0 of an empty text.
std::optional<std::size_t> scalars(std::string_view s) {
  auto cps = code_points(s);
  if (!cps) return std::nullopt;
  return cps->size();
}

// 1 to 40 characters, no control or invisible characters, no white space at either end. An emoji's
// own selector (after a pictograph) and joiner (between pictographs) are part of what it shows.
bool nickname_ok(const std::string& s) {
  auto cps = code_points(s);
  // Refusing the empty text here is also what allows s.front() and s.back() further down.
  if (!cps || cps->empty() || cps->size() > 40) return false;
  const std::u32string& t = *cps;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!invisible(t[i])) continue;
    const bool after_pictograph = i > 0 && pictograph(t[i - 1]);
    if ((t[i] == 0xfe0e || t[i] == 0xfe0f) && after_pictograph) continue;
    const bool joins = i > 0 && i + 1 < t.size() && pictograph(t[i + 1]) &&
                       (after_pictograph || (t[i - 1] == 0xfe0f && i > 1 && pictograph(t[i - 2])));
    if (t[i] == 0x200d && joins) continue;
    return false;
  }
  auto space = [](unsigned char c) { return c == ' ' || c == '\t'; };
  // Comparing single bytes is enough here, since an ASCII byte does not occur inside a longer
  // UTF-8 character. The ideographic and no-break spaces take several bytes and are compared as
  // whole sequences below.
  if (space(s.front()) || space(s.back())) return false;
  if (s.starts_with("\u3000") || s.ends_with("\u3000") || s.starts_with("\u00a0") || s.ends_with("\u00a0"))
    return false;
  return true;
}

bool name_ok(const std::string& s) {
  auto n = scalars(s);
  // The order matters: front() and back() are reached only once the count has shown that the name
  // is not empty. Sixty-four Hangul syllables pass although they take 192 bytes.
  return n && *n >= 1 && *n <= 64 && s.front() != ' ' && s.back() != ' ';
}

std::optional<Value> json_body(const Request& r) {
  tl::json::ParseOptions po;
  // The bodies read here are flat objects, so a small depth is enough and bounds the nesting a
  // client can make the parser follow.
  po.max_depth = 16;
  auto v = tl::json::parse(r.body, po);
  if (!v) return std::nullopt;
  // Any JSON value may come back, a bare number included, so callers test is_object() before
  // looking for members.
  return std::move(*v);
}

// Shared by the token answer and /auth/v1/user, so a client sees the same user object from both.
Value user_json(const std::string& id) {
  return Value::object({{"id", id}, {"aud", "authenticated"}, {"role", "authenticated"},
                        {"app_metadata", Value::object({{"provider", "local"}})}});
}

std::string lower(std::string s) {
  // Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
  // negative values, which the bytes of UTF-8 text can be where char is signed.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The form token the sign-in pages set as a same-site cookie and repeat in their forms.
std::optional<std::string> form_cookie(const Request& r) {
  const auto* c = r.header("cookie");
  if (!c) return std::nullopt;
  std::string_view all(*c);
  while (!all.empty()) {
    // For "a=1; tl_form=xyz" the first part is "a=1"; the second loses its leading space, and the
    // 8 characters of "tl_form=" are cut off to leave "xyz". The first cookie of that name wins.
    auto semi = all.find(';');
    auto part = all.substr(0, semi);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.starts_with("tl_form=")) return std::string(part.substr(8));
    // Leaving here matters: npos + 1 is 0, so remove_prefix would remove nothing and the loop
    // would not end.
    if (semi == std::string_view::npos) break;
    all.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

// A form post from one of this service's own pages: same-origin when the browser says where it comes
// from, and the form token equal to the cookie's.
bool same_site_form(const Request& r, const std::vector<std::pair<std::string, std::string>>& form) {
  if (const auto* origin = r.header("origin")) {
    const auto* host = r.header("host");
    if (!host || *origin != "http://" + *host) return false;
  }
  auto cookie = form_cookie(r);
  auto field = single(form, "form_token");
  // The fixed length keeps an empty cookie from matching an empty field. A true result also proves
  // that form_token was given exactly once, and sign_in and consent rely on that when they read it
  // without a check.
  return cookie && field && cookie->size() == 43 && equal_constant_time(*cookie, *field);
}

// HttpOnly keeps the token from scripts, and the path limits it to the sign-in's own addresses.
// Each authorize page replaces the cookie, so a form left open in an earlier tab no longer matches
// and is refused.
std::string with_cookie_header(const std::string& token) {
  return "tl_form=" + token + "; Path=/auth/v1; HttpOnly; SameSite=Strict";
}

// The folder keeps the signing key with the accounts: whoever else may write there could put a
// database of their own, and so a key of their own, in its place. The folder must be this user's and
// closed to everyone else, and the database's files, where they exist, this user's plain files. So must
// the road to it: a folder above it that another user may change (theirs, or open to writing without
// the sticky bit) lets them move ours aside and put theirs in its place. `real` is the folder with its
// links resolved once, the path every file is then opened by.
std::optional<std::string> not_private(const std::string& given, const std::filesystem::path& real,
                                       const std::string& db) {
  // The result is the reason for refusing; none means that every check passed.
  struct stat st {};
  // lstat does not follow links, so a link put in the folder's place after `real` was resolved is
  // seen as a link and refused.
  if (::lstat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "cannot use " + given + ": not a folder";
  // A folder of this user's with wider rights, such as 0755, is narrowed to 0700 rather than
  // refused; only a failed chmod ends the start. Ownership is tested first, so chmod is not tried
  // on another user's folder.
  if (st.st_uid != ::geteuid() || ((st.st_mode & 0777) != 0700 && ::chmod(real.c_str(), 0700) != 0))
    return "cannot use " + given + ": the folder belongs to another user or others may enter it";
  // Every ancestor must belong to this user or root. /tmp with mode 1777 passes, since its sticky
  // bit stops others from renaming what they do not own, but a 0775 folder without that bit is
  // refused even when root owns it.
  for (auto above = real.parent_path(); !above.empty(); above = above.parent_path()) {
    if (::lstat(above.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != 0) ||
        ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0))
      return "cannot use " + given + ": " + above.string() + " above it may be changed by another user";
    // The parent path of "/" is "/" itself, so without this the walk would not end.
    if (above == above.root_path()) break;
  }
  // The database itself and the companion files SQLite may keep beside it. SQLite reads a
  // left-over log or journal back into the database, so they need the same owner as the main file.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    auto file = db + suffix;
    // A file that is not there yet passes; on a first start none of them exist.
    if (::lstat(file.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      return "cannot use " + file + ": not a plain file of this user";
  }
  return std::nullopt;
}

}  // namespace

// The comparison is exact and callers ask in lower case, so the names in `headers` must be stored
// in lower case. The first of repeated headers wins. The pointer leads into the request and lasts
// no longer than it.
const std::string* Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

std::expected<std::unique_ptr<Service>, std::string> Service::open(const Options& o) {
  // sodium_init gives 1 when the library was already started, so only a negative result is a
  // failure. It runs before any random token is made.
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium cannot start"));
  std::error_code ec;
  std::filesystem::create_directories(o.data_dir, ec);
  if (ec) return std::unexpected("cannot create " + o.data_dir + ": " + ec.message());
  // canonical() needs a path that exists, hence the folder is created first. The check then runs
  // on the resolved path before the database is opened, so nothing is read from or written to a
  // folder that fails it.
  auto real = std::filesystem::canonical(o.data_dir, ec);
  if (ec) return std::unexpected("cannot use " + o.data_dir + ": " + ec.message());
  auto path = (real / "accounts.sqlite3").string();
  if (auto why = not_private(o.data_dir, real, path)) return std::unexpected(*why);
  auto db = Db::open(path);
  if (!db) return std::unexpected(db.error());
  // The signing key and the default publishable key are made once and kept with the accounts.
  auto signing = (*db)->meta("signing_key");
  if (!signing) {
    (*db)->set_meta("signing_key", random_token(32));
    // Read back rather than assumed: the key goes on to the signer only if the database really
    // gives it back, so tokens are not signed with a key that would be gone after a restart.
    signing = (*db)->meta("signing_key");
  }
  auto raw = signing ? base64url_decode(*signing) : std::nullopt;
  // An unreadable key stops the start instead of being replaced, because a new key would silently
  // make every issued token invalid.
  if (!raw || raw->size() != 32) return std::unexpected(std::string("the database's signing key is unreadable"));
  std::string key = o.publishable_key;
  // A key given in the options wins and is not stored here, so a later start without the option
  // uses the kept one. The generated key is 24 random bytes, which make 32 base64url characters,
  // cut to 31 after the prefix.
  if (key.empty()) {
    auto kept = (*db)->meta("publishable_key");
    if (!kept) {
      (*db)->set_meta("publishable_key", "sb_publishable_" + random_token(24).substr(0, 31));
      kept = (*db)->meta("publishable_key");
    }
    if (!kept) return std::unexpected(std::string("cannot keep the publishable key"));
    key = *kept;
  }
  return std::unique_ptr<Service>(new Service(o, std::move(*db), key, TokenSigner(*raw), path));
}

bool Service::redirect_allowed(const std::string& to) const {
  // The address goes into pages, the database and a Location header, so its length is bounded
  // first.
  if (to.size() > 2048) return false;
  // Only visible ASCII passes. A line break could end the Location header early, a '#' would put
  // the appended code into the fragment, which browsers do not send, and browsers may read a
  // backslash as a slash.
  for (unsigned char c : to)
    if (c <= 0x20 || c >= 0x7f || c == '#' || c == '\\') return false;
  // What was matched must be the whole address or be followed by its query; otherwise
  // "/auth/callback2" would pass as "/auth/callback".
  auto query_ok = [&](std::size_t at) { return at == to.size() || to[at] == '?'; };
  for (std::string_view host : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!to.starts_with(host)) continue;
    std::size_t i = host.size(), digits = 0;
    while (i < to.size() && std::isdigit(static_cast<unsigned char>(to[i]))) ++i, ++digits;
    constexpr std::string_view kPath = "/auth/callback";
    if (digits >= 1 && digits <= 5 && to.compare(i, kPath.size(), kPath) == 0 && query_ok(i + kPath.size()))
      return true;
  }
  for (const auto& page : o_.callback_pages)
    if (to.starts_with(page) && query_ok(page.size())) return true;
  return false;
}

Response Service::handle(const Request& r) {
  auto q = r.target.find('?');
  std::string path = r.target.substr(0, q);
  // The test for npos is needed: npos + 1 is 0, and a target without a query would be taken whole
  // as its own query.
  std::string query = q == std::string::npos ? "" : r.target.substr(q + 1);
  if (path == "/auth/v1/authorize") {
    if (r.method == "GET") return authorize_page(r, query);
    if (r.method == "POST") return sign_in(r);
    return auth_error(405, "method_not_allowed", "Method not allowed");
  }
  if (path == "/auth/v1/consent") {
    if (r.method == "POST") return consent(r);
    return auth_error(405, "method_not_allowed", "Method not allowed");
  }
  // Answered before the key check, so a monitor needs no key.
  if (path == "/health" && r.method == "GET") return json(200, Value::object({{"ok", true}}));
  // Every request of the API carries the publishable key; the browser's pages above do not.
  bool api = path.starts_with("/auth/v1/") || path.starts_with("/rest/v1/");
  if (!api) return auth_error(404, "not_found", "Not found");
  const auto* key = r.header("apikey");
  if (!key) return auth_error(401, "no_api_key", "No API key found in request");
  if (!equal_constant_time(*key, key_)) return auth_error(401, "invalid_api_key", "Invalid API key");
  if (path == "/auth/v1/token") {
    if (r.method != "POST") return auth_error(405, "method_not_allowed", "Method not allowed");
    return token(r, query);
  }
  if (path == "/auth/v1/user") {
    if (r.method != "GET") return auth_error(405, "method_not_allowed", "Method not allowed");
    return user(r);
  }
  if (path == "/auth/v1/logout") {
    if (r.method != "POST") return auth_error(405, "method_not_allowed", "Method not allowed");
    return logout(r, query);
  }
  // "/rest/v1" is 8 characters, so the slash after it stays: "/rest/v1/profiles" is passed on as
  // "/profiles".
  if (path.starts_with("/rest/v1/")) return rest(r, path.substr(8), query);
  return auth_error(404, "not_found", "Not found");
}

Response Service::authorize_page(const Request&, const std::string& query) {
  auto pairs = tl::form::pairs(query);
  auto provider = single(pairs, "provider");
  auto redirect_to = single(pairs, "redirect_to");
  auto challenge = single(pairs, "code_challenge");
  auto method = single(pairs, "code_challenge_method");
  // This service stands in for the identity provider the program names.
  if (!provider || *provider != "google") return html(400, refusal_page(kBadProvider));
  if (!redirect_to || !redirect_allowed(*redirect_to)) return html(400, refusal_page(kBadReturn));
  // A missing method is refused too, because PKCE then takes it to be "plain", where the challenge
  // is the verifier itself.
  if (!method || lower(*method) != "s256") return html(400, refusal_page(kBadMethod));
  // An S256 challenge is a SHA-256 digest in base64url without padding: 256 bits at 6 bits a
  // character need 43 characters.
  if (!challenge || challenge->size() != 43 || !base64url_text(*challenge)) return html(400, refusal_page(kBadChallenge));
  // A finished sign-in's address would lead through the password and consent to a listener that has
  // ended: refused before any password is asked.
  if (finished(*challenge, Clock::now())) return html(410, refusal_page(kUsedAddress));
  // The same token goes into the page's form and into the cookie; same_site_form compares the two
  // when the form comes back.
  auto token = random_token();
  auto resp = html(200, sign_in_page(*redirect_to, *challenge, token, nullptr));
  resp.headers.emplace_back("Set-Cookie", with_cookie_header(token));
  return resp;
}

// Each name has its own counts: another name's posts, or the making of new names, never lock it.
std::uint64_t Service::name_wait(const std::string& name, Clock::time_point now, bool& locked) {
  // Returns 0 when the post may go on, and has then already counted it; otherwise the seconds to
  // wait. A refused post is not recorded, so trying again while blocked does not prolong the wait.
  // `locked` tells which of the two limits was hit.
  std::lock_guard l(mutex_);
  const auto window = std::chrono::seconds(o_.failure_window);
  drop_expired(failures_, now, window, failures_sweep_, looked_at_);
  drop_expired(posts_, now, std::chrono::minutes(1), posts_sweep_, looked_at_);
  // Spellings that differ only in case share one count, so switching between "Ada" and "ada" gives
  // no extra attempts.
  auto key = lower(name);
  locked = false;
  if (auto it = failures_.find(key); it != failures_.end()) {
    auto& f = it->second;
    while (!f.empty() && now - f.front() > window) f.pop_front();
    // With a limit of 3, a window of 60 and failures at 10, 20, 30 and 40 seconds, the index is 4
    // - 3 = 1, so the name opens again at 20 + 60 = 80, when only two failures still count. The
    // minimum of 1 matters: a failure exactly 60 seconds old still counts, its remaining time is
    // 0, and 0 would mean "go on". A limit of 0 or less switches the lock off.
    if (o_.failures_per_name > 0 && static_cast<int>(f.size()) >= o_.failures_per_name) {
      locked = true;
      // Open again once the oldest failure that keeps the count at the limit leaves the window.
      return std::max<std::uint64_t>(1, seconds_until(f[f.size() - static_cast<std::size_t>(o_.failures_per_name)] +
                                                          window, now));
    }
  }
  // Creates the entry if there is none, which is why posts_ grows with every new name and needs
  // the sweep. Failures are looked up with find(), so a name without failures gets no entry there.
  auto& p = posts_[key];
  while (!p.empty() && now - p.front() > std::chrono::minutes(1)) p.pop_front();
  if (o_.posts_per_name_per_minute > 0 && static_cast<int>(p.size()) >= o_.posts_per_name_per_minute) {
    auto at = p[p.size() - static_cast<std::size_t>(o_.posts_per_name_per_minute)] + std::chrono::minutes(1);
    return std::max<std::uint64_t>(1, seconds_until(at, now));
  }
  p.push_back(now);
  return 0;
}

// The running total of entries visited by the sweeps, from which their cost can be measured.
std::uint64_t Service::entries_looked_at() {
  std::lock_guard l(mutex_);
  return looked_at_;
}

std::uint64_t Service::creation_wait(Clock::time_point now) {
  std::lock_guard l(mutex_);
  const auto window = std::chrono::seconds(o_.account_window);
  while (!creations_.empty() && now - creations_.front() > window) creations_.pop_front();
  // One count for all names together. The place is taken as soon as 0 is returned, before the
  // account exists, so a failed hash or a name conflict afterwards still uses it up.
  if (static_cast<int>(creations_.size()) >= o_.accounts_per_window) {
    // With a limit of 0 no account may be made, and the index below would equal the size and read
    // past the end; the answer is the whole window.
    if (o_.accounts_per_window <= 0) return o_.account_window;
    auto at = creations_[creations_.size() - static_cast<std::size_t>(o_.accounts_per_window)] + window;
    return std::max<std::uint64_t>(1, seconds_until(at, now));
  }
  creations_.push_back(now);
  return 0;
}

bool Service::finished(const std::string& challenge, Clock::time_point now) {
  std::lock_guard l(mutex_);
  sweep(finished_, finished_sweep_, looked_at_, [&](Clock::time_point until) { return until < now; });
  auto it = finished_.find(challenge);
  // The time is tested again because sweep may have left an expired entry in place.
  return it != finished_.end() && it->second >= now;
}

void Service::note_finished(const std::string& challenge, Clock::time_point now) {
  std::lock_guard l(mutex_);
  // Noting the same challenge again moves its end forward.
  finished_[challenge] = now + kFinishedMemory;
}

// Every sign-in leaves a code and a session behind; without this anyone on the machine could grow the
// database without end by signing in to accounts of their own. A session's tokens live at most the
// token lifetime from its start, and a replayed code only matters while the session it made may.
void Service::forget_spent(std::uint64_t now) {
  {
    std::lock_guard l(mutex_);
    auto t = Clock::now();
    // At most one clean-up a minute, or one per token lifetime when that is shorter. The lock is
    // given back before the database works, so a slow deletion does not hold up the other
    // requests.
    if (t < next_forget_) return;
    next_forget_ = t + std::chrono::seconds(std::min<std::uint64_t>(60, o_.token_lifetime));
  }
  // The numbers are unsigned: a clock that reads less than the lifetime would wrap round to a huge
  // cutoff and take in every session. 0 is used instead.
  auto before = now > o_.token_lifetime ? now - o_.token_lifetime : 0;
  db_->forget_spent(before, before);
}

void Service::note_failure(const std::string& name, Clock::time_point now) {
  std::lock_guard l(mutex_);
  // Uses the same lower-case key as name_wait. A correct password does not clear the count;
  // failures leave it only with time.
  failures_[lower(name)].push_back(now);
}

Response Service::sign_in(const Request& r) {
  auto form = tl::form::pairs(r.body);
  // Comes before anything else, so a post from another site can neither count against a name nor
  // make an account.
  if (!same_site_form(r, form)) return html(403, refusal_page(kForeignForm));
  auto redirect_to = single(form, "redirect_to");
  auto challenge = single(form, "code_challenge");
  auto name = single(form, "name");
  auto password = single(form, "password");
  // These were checked when the page was made, but they come back from the browser as form fields
  // and may have changed, so they are checked again.
  if (!redirect_to || !redirect_allowed(*redirect_to) || !challenge || challenge->size() != 43 ||
      !base64url_text(*challenge))
    return html(400, refusal_page(kMalformed));
  auto now = Clock::now();
  if (finished(*challenge, now)) return html(410, refusal_page(kUsedAddress));
  auto token = *single(form, "form_token");
  // Shows the form again with the same token. No new cookie is set, because the one the browser
  // holds still matches.
  auto again = [&](int status, const Text& message) {
    auto resp = html(status, sign_in_page(*redirect_to, *challenge, token, &message));
    return resp;
  };
  if (!name || !name_ok(*name)) return again(400, kBadName);
  // Counted in bytes, not characters. The upper bound limits what is handed to the password hash.
  if (!password || password->size() < 8 || password->size() > 1024) return again(400, kBadPassword);
  bool locked = false;
  // Comes before the password is looked at: hashing is slow by design, and a locked name does not
  // reveal whether this guess was right.
  if (auto wait = name_wait(*name, now, locked))
    return again(429, locked ? wait_text("이 이름으로 비밀번호가 여러 번 틀려 잠갔습니다.",
                                         "Too many wrong passwords for this name.", wait)
                             : wait_text("이 이름으로 보낸 시도가 너무 많습니다.", "Too many attempts for this name.", wait));
  std::string user_id;
  if (auto u = db_->user_by_name(*name)) {
    // Zero means a match. The stored text holds its own salt and cost settings, so accounts made
    // under older settings can still be verified after the constants below change.
    if (crypto_pwhash_str_verify(u->password_hash.c_str(), password->data(), password->size()) != 0) {
      note_failure(*name, now);
      return again(401, kWrongPassword);
    }
    user_id = u->id;
  } else {
    // An unknown name makes a new account with the given password, so signing in and registering
    // are the same form. The shared limit is asked before the hash, so a refused creation costs no
    // hashing.
    if (auto wait = creation_wait(now))
      return again(429, wait_text("방금 새 계정이 너무 많이 만들어졌습니다.", "Too many new accounts were made just now.",
                                  wait));
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password->data(), password->size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
      return again(503, kShortOfMemory);
    User nu{new_uuid(), *name, hash};
    auto w = db_->add_user(nu, unix_now());
    // The name was free at the lookup above, but another request may have taken it while the
    // password was being hashed; the database decides.
    if (w == Write::Conflict) return again(409, kNameTaken);
    if (w != Write::Done) return again(500, kNotSaved);
    user_id = nu.id;
  }
  auto ticket = random_token();
  {
    std::lock_guard l(mutex_);
    sweep(tickets_, tickets_sweep_, looked_at_, [&](const Ticket& t) { return t.expires < now; });
    // Kept by its hash: looking a posted ticket up then compares no byte of a live one.
    tickets_[sha256_hex(ticket)] = Ticket{user_id, *name, *redirect_to, *challenge, token, now + std::chrono::minutes(5)};
  }
  // The consent page names the destination without its query. Without a '?' find gives npos and
  // the whole address is shown.
  auto dest = redirect_to->substr(0, redirect_to->find('?'));
  return html(200, consent_page(*name, dest, ticket, token));
}

Response Service::consent(const Request& r) {
  auto form = tl::form::pairs(r.body);
  if (!same_site_form(r, form)) return html(403, refusal_page(kForeignForm));
  auto id = single(form, "ticket");
  auto decision = single(form, "decision");
  std::optional<Ticket> t;
  {
    std::lock_guard l(mutex_);
    if (id) {
      // The ticket is removed as soon as it is found, still under the lock, so of two posts at the
      // same moment only one gets it. An expired ticket or one with the wrong form token is used
      // up as well.
      auto it = tickets_.find(sha256_hex(*id));
      if (it != tickets_.end()) {
        t = std::move(it->second);
        tickets_.erase(it);
      }
    }
  }
  // The form token must be the one stored when the password was accepted, so the answer has to
  // come from the browser that signed in.
  if (!t || t->expires < Clock::now() || !equal_constant_time(t->form_token, *single(form, "form_token")))
    return html(400, refusal_page(kEnded));
  // Noted for a refusal as well as a consent, and before the code is stored, so the same address
  // is not offered again whatever the outcome.
  note_finished(t->challenge, Clock::now());
  forget_spent(unix_now());
  // An address that already has a query gets "&": "/auth/callback?x=1" becomes
  // "/auth/callback?x=1&code=...".
  const char* sep = t->redirect_to.find('?') == std::string::npos ? "?" : "&";
  // 303 makes the browser fetch the address with GET instead of repeating the post.
  Response resp{303, {{"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}}, ""};
  // Anything other than a single "allow" counts as a refusal, a missing decision included.
  if (!decision || *decision != "allow") {
    resp.headers.emplace_back("Location", t->redirect_to + sep +
                                              "error=access_denied&error_description=" +
                                              tl::form::encode("The sign-in was declined."));
    return resp;
  }
  auto code = random_token();
  // The database gets the hash of the code, and the code itself leaves only in the redirect. The
  // challenge stored with it is what the verifier is later held against.
  if (!db_->add_code(sha256_hex(code), Code{t->user_id, t->challenge, t->redirect_to, unix_now() + o_.code_lifetime}))
    return html(500, refusal_page(kCodeNotSaved));
  resp.headers.emplace_back("Location", t->redirect_to + sep + "code=" + code);
  return resp;
}

Response Service::token(const Request& r, const std::string& query) {
  auto grant = single(tl::form::pairs(query), "grant_type");
  if (!grant || *grant != "pkce") return grant_error("unsupported_grant_type", "Only grant_type=pkce is supported");
  auto body = json_body(r);
  if (!body || !body->is_object()) return grant_error("invalid_request", "The body must be a JSON object");
  auto* code = body->find("auth_code");
  auto* verifier = body->find("code_verifier");
  if (!code || !code->as_string() || !verifier || !verifier->as_string())
    return grant_error("invalid_request", "auth_code and code_verifier are required");
  const auto& v = *verifier->as_string();
  auto now = unix_now();
  forget_spent(now);
  // Spent on first use, right or wrong: a code never opens a second session.
  auto taken = db_->take_code(sha256_hex(*code->as_string()), now);
  if (!taken.code) {
    // A code that comes back after use may have been copied, so the session made from it is closed
    // too. Whoever holds that session's token must sign in again.
    if (taken.replayed_session) db_->revoke_session(*taken.replayed_session);
    return grant_error("invalid_grant", "The code is unknown, used or expired");
  }
  // The code is already spent here, so a wrong verifier ends the sign-in and there is no second
  // guess. A right verifier hashes to the challenge from the authorize page, which shows that the
  // caller is the program that began the sign-in.
  if (v.size() < 43 || v.size() > 128 || !base64url_text(v) || !equal_constant_time(s256(v), taken.code->challenge))
    return grant_error("invalid_grant", "The code verifier does not match the challenge");
  auto session = new_uuid();
  auto hash = sha256_hex(*code->as_string());
  // The session is bound to the code's hash so that a replay of the code can find it and revoke
  // it.
  if (!db_->add_session(session, taken.code->user_id, now) || !db_->bind_code_session(hash, session))
    return auth_error(500, "unexpected_failure", "The session could not be saved");
  auto exp = now + o_.token_lifetime;
  // The answer holds no refresh token, so when the access token runs out the user signs in anew.
  return json(200, Value::object({{"access_token", signer_.sign(taken.code->user_id, session, now, exp)},
                                  {"token_type", "bearer"},
                                  {"expires_in", o_.token_lifetime},
                                  {"expires_at", exp},
                                  {"user", user_json(taken.code->user_id)}}));
}

std::optional<Claims> Service::bearer(const Request& r) {
  const auto* a = r.header("authorization");
  // The length is tested before the scheme is cut off; "bearer " is 7 characters and its case does
  // not matter.
  if (!a || a->size() < 7 || lower(a->substr(0, 7)) != "bearer ") return std::nullopt;
  auto c = signer_.verify(std::string_view(*a).substr(7));
  // The claims are read only after the signature has been verified. Asking the database on each
  // call is what lets a logout take effect at once, although the token's own expiry may still lie
  // ahead.
  if (!c || c->exp <= unix_now() || !db_->session_active(c->session_id, c->sub)) return std::nullopt;
  return c;
}

Response Service::user(const Request& r) {
  auto c = bearer(r);
  if (!c) return auth_error(401, "bad_jwt", "Invalid, expired or revoked token");
  return json(200, user_json(c->sub));
}

Response Service::logout(const Request& r, const std::string& query) {
  auto scope = single(tl::form::pairs(query), "scope");
  // A missing scope is taken as "local". Only the session of this token is ended; the account's
  // other sessions stay open.
  if (scope && *scope != "local") return auth_error(400, "validation_failed", "Only scope=local is supported");
  auto c = bearer(r);
  if (!c) return auth_error(401, "bad_jwt", "Invalid, expired or revoked token");
  if (!db_->revoke_session(c->session_id)) return auth_error(500, "unexpected_failure", "The session stays open");
  return {204, {{"Cache-Control", "no-store"}}, ""};
}

Response Service::rest(const Request& r, const std::string& path, const std::string& query) {
  auto c = bearer(r);
  // Comes before the path is looked at, so without a valid token an unknown table gives the same
  // 401 as a known one.
  if (!c) return rest_error(401, "PGRST301", "JWT invalid, expired or revoked");
  auto pairs = tl::form::pairs(query);
  bool representation = false;
  if (const auto* p = r.header("prefer")) representation = p->find("return=representation") != std::string::npos;
  // Writes just the selected columns. A missing nickname is written as null, not left out.
  auto row_json = [](const Profile& p, const std::vector<std::string>& cols) {
    Value row = Value::object();
    for (const auto& col : cols) {
      if (col == "id") row.set("id", p.id);
      if (col == "nickname") row.set("nickname", p.nickname ? Value(*p.nickname) : Value(nullptr));
      if (col == "version") row.set("version", p.version);
    }
    return row;
  };
  const std::vector<std::string> all = {"id", "nickname", "version"};

  if (path == "/rpc/nickname_available") {
    if (r.method != "POST") return rest_error(405, "PGRST117", "Unsupported HTTP method");
    auto body = json_body(r);
    if (!body || !body->is_object() || body->size() != 1 || !body->find("name") || !body->find("name")->as_string())
      return rest_error(400, "PGRST202", "The function takes exactly one text argument \"name\"");
    const auto& name = *body->find("name")->as_string();
    // A name that breaks the rules is answered as not available instead of as an error, so a
    // client needs one check for both.
    if (!nickname_ok(name)) return json(200, Value(false));
    auto free = db_->nickname_free(name, c->sub);
    if (!free) return rest_error(500, "XX000", "The database could not answer");
    return json(200, Value(*free));
  }
  if (path != "/profiles") return rest_error(404, "PGRST205", "Could not find the table in the schema cache");

  // Filters: id=eq.<text>, version=eq.<integer>; select: a list of known columns.
  std::optional<std::string> id_filter;
  std::optional<std::uint64_t> version_filter;
  std::vector<std::string> cols = all;
  for (const auto& [k, v] : pairs) {
    if (k == "select") {
      // The list replaces the default columns. "id,version" gives "id" and then "version"; an
      // empty list gives one empty column name, which is refused as unknown.
      cols.clear();
      std::string_view rest = v;
      while (true) {
        auto comma = rest.find(',');
        std::string col(rest.substr(0, comma));
        if (col != "id" && col != "nickname" && col != "version")
          return rest_error(400, "42703", "Unknown column in select");
        cols.push_back(col);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    } else if (k == "id" && v.starts_with("eq.") && !id_filter) {
      id_filter = v.substr(3);
    } else if (k == "version" && v.starts_with("eq.") && !version_filter) {
      auto digits = v.substr(3);
      // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so std::stoull
      // cannot overflow and throw.
      if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos)
        return rest_error(400, "22P02", "The version filter must be a non-negative integer");
      version_filter = std::stoull(digits);
    } else {
      // A second id or version filter ends here too. Refusing what is not understood keeps a
      // mistyped filter from being dropped and the request from matching more than was asked.
      return rest_error(400, "PGRST100", "Unsupported query parameter");
    }
  }
  // Row-level rule: an account sees and writes only its own row.
  auto own = db_->profile(c->sub);
  // There are two levels here: an empty `own` is a database failure, while an `own` that holds
  // nothing means the account has no profile row yet.
  if (!own) return rest_error(500, "XX000", "The database could not answer");
  auto matches = [&](const Profile& p) {
    return (!id_filter || *id_filter == p.id) && (!version_filter || *version_filter == p.version);
  };

  if (r.method == "GET") {
    Value rows = Value::array();
    // A filter for another account's id gives the same empty list as a row that does not exist, so
    // nothing is learned about others.
    if (*own && matches(**own)) rows.push(row_json(**own, cols));
    return json(200, rows);
  }
  if (r.method == "POST") {
    if (id_filter || version_filter) return rest_error(400, "PGRST100", "Filters are not allowed on an insert");
    auto body = json_body(r);
    if (!body || !body->is_object()) return rest_error(400, "PGRST102", "The body must be a JSON object");
    Profile p;
    for (const auto& [k, v] : *body->as_object()) {
      if (k == "id" && v.as_string()) p.id = *v.as_string();
      else if (k == "nickname" && (v.as_string() || v.is_null()))
        p.nickname = v.as_string() ? std::optional<std::string>(*v.as_string()) : std::nullopt;
      else return rest_error(400, "PGRST204", "Unknown column or wrong type in the body");
    }
    if (p.id != c->sub) return rest_error(403, "42501", "new row violates row-level security policy");
    if (p.nickname && !nickname_ok(*p.nickname))
      return rest_error(400, "23514", "The nickname must have 1 to 40 visible characters without surrounding spaces");
    // New rows start at 1. The body cannot choose a version, as the loop above refuses every
    // column but id and nickname.
    p.version = 1;
    auto w = db_->create_profile(p);
    if (w == Write::Conflict) return rest_error(409, "23505", "duplicate key value violates unique constraint");
    if (w != Write::Done) return rest_error(500, "XX000", "The row could not be saved");
    Value rows = Value::array({row_json(p, cols)});
    // Without "return=representation" in the Prefer header only the status is sent.
    if (!representation) return {201, {}, ""};
    return json(201, rows);
  }
  if (r.method == "PATCH") {
    // Both filters are required, so a change applies to the version the client has read and does
    // not overwrite one made in the meantime.
    if (!id_filter || !version_filter)
      return rest_error(400, "PGRST100", "A change names the row (id=eq.) and the version it read (version=eq.)");
    auto body = json_body(r);
    if (!body || !body->is_object()) return rest_error(400, "PGRST102", "The body must be a JSON object");
    // The outer level tells whether the body named the nickname, the inner whether it is a text or
    // null. Left out, the old nickname stays; null clears it.
    std::optional<std::optional<std::string>> nickname;
    std::optional<std::uint64_t> version;
    for (const auto& [k, v] : *body->as_object()) {
      if (k == "nickname" && (v.as_string() || v.is_null()))
        nickname = v.as_string() ? std::optional<std::string>(*v.as_string()) : std::nullopt;
      else if (k == "version" && v.as_u64()) version = *v.as_u64();
      else return rest_error(400, "PGRST204", "Unknown column or wrong type in the body");
    }
    // With version=eq.4 the body must say 5. The filter has at most 19 digits, so adding 1 does
    // not wrap round.
    if (!version || *version != *version_filter + 1)
      return rest_error(400, "23514", "A change sets the version to one more than the version it read");
    if (nickname && *nickname && !nickname_ok(**nickname))
      return rest_error(400, "23514", "The nickname must have 1 to 40 visible characters without surrounding spaces");
    Value rows = Value::array();
    // A filter for another account's id skips the write and leaves the list empty, as if no row
    // had matched.
    if (*own && *id_filter == c->sub) {
      auto next = nickname ? *nickname : (*own)->nickname;
      auto w = db_->change_profile(c->sub, *version_filter, next, *version);
      if (w == Write::Conflict) return rest_error(409, "23505", "duplicate key value violates unique constraint");
      if (w == Write::Failed) return rest_error(500, "XX000", "The row could not be saved");
      // Any result other than these three adds no row. A client that asked for the representation
      // then gets an empty list and knows that its change was not made.
      if (w == Write::Done) rows.push(row_json(Profile{c->sub, next, *version}, cols));
    }
    if (!representation) return {204, {}, ""};
    return json(200, rows);
  }
  return rest_error(405, "PGRST117", "Unsupported HTTP method");
}

}  // namespace tl_account
