// The account service's requests in process: the browser's pages and their guards, the code exchange
// with its PKCE check, sessions, and the profile table's version protocol.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "account/service.hpp"
#include "account/tokens.hpp"
#include "common/form.hpp"
#include "common/json.hpp"

namespace fs = std::filesystem;
using namespace tl_account;

namespace {

const std::string kRedirect = "http://127.0.0.1:40123/auth/callback?state=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ";

struct Svc {
  std::unique_ptr<Service> s;
  fs::path dir;
  explicit Svc(const std::string& name, Options o = {}) {
    dir = fs::path(testing::TempDir()) / name;
    fs::remove_all(dir);
    o.data_dir = dir.string();
    o.publishable_key = "sb_publishable_test";
    o.callback_pages = {"https://releases.example.org/auth/callback/"};
    auto opened = Service::open(o);
    EXPECT_TRUE(opened) << opened.error();
    s = std::move(*opened);
  }
  Response call(std::string method, std::string target, std::string body = "",
                std::vector<std::pair<std::string, std::string>> headers = {{"apikey", "sb_publishable_test"}}) {
    return s->handle(Request{std::move(method), std::move(target), std::move(headers), std::move(body)});
  }
  Response api(std::string method, std::string target, const std::string& token, std::string body = "") {
    return call(std::move(method), std::move(target), std::move(body),
                {{"apikey", "sb_publishable_test"}, {"authorization", "Bearer " + token},
                 {"prefer", "return=representation"}});
  }
};

std::string header(const Response& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "";
}

std::string field(const std::string& html, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(html, m, std::regex("name=\"" + name + "\" value=\"([^\"]*)\""))) return "";
  return m[1];
}

std::string authorize_query(const std::string& redirect, const std::string& challenge) {
  return "/auth/v1/authorize?provider=google&redirect_to=" + tl::form::encode(redirect) + "&code_challenge=" + challenge +
         "&code_challenge_method=s256&prompt=select_account";
}

// The browser's part: the page, the password form, the consent; answers the code of the redirect.
std::string browser_sign_in(Svc& svc, const std::string& verifier, const std::string& name = "ada",
                            const std::string& password = "correct horse") {
  auto page = svc.call("GET", authorize_query(kRedirect, s256(verifier)), "", {});
  EXPECT_EQ(page.status, 200);
  auto token = field(page.body, "form_token");
  std::vector<std::pair<std::string, std::string>> cookie = {{"cookie", "tl_form=" + token},
                                                             {"origin", "http://127.0.0.1:9"},
                                                             {"host", "127.0.0.1:9"}};
  auto consent = svc.call("POST", "/auth/v1/authorize",
                          "redirect_to=" + tl::form::encode(kRedirect) + "&code_challenge=" + s256(verifier) +
                              "&form_token=" + token + "&name=" + tl::form::encode(name) +
                              "&password=" + tl::form::encode(password),
                          cookie);
  EXPECT_EQ(consent.status, 200) << consent.body;
  auto done = svc.call("POST", "/auth/v1/consent",
                       "ticket=" + field(consent.body, "ticket") + "&form_token=" + token + "&decision=allow", cookie);
  EXPECT_EQ(done.status, 303);
  auto location = header(done, "Location");
  EXPECT_TRUE(location.starts_with(kRedirect + "&code=")) << location;
  return location.substr(location.find("&code=") + 6);
}

std::string exchange_body(const std::string& code, const std::string& verifier) {
  return "{\"auth_code\":\"" + code + "\",\"code_verifier\":\"" + verifier + "\"}";
}

std::string access_token(Svc& svc, const std::string& name = "ada") {
  auto verifier = random_token();
  auto code = browser_sign_in(svc, verifier, name);
  auto r = svc.call("POST", "/auth/v1/token?grant_type=pkce", exchange_body(code, verifier));
  EXPECT_EQ(r.status, 200) << r.body;
  auto doc = tl::json::parse(r.body);
  return *doc->find("access_token")->as_string();
}

std::string user_id(Svc& svc, const std::string& token) {
  auto r = svc.api("GET", "/auth/v1/user", token);
  return *tl::json::parse(r.body)->find("id")->as_string();
}

}  // namespace

TEST(AccountService, CodeExchangeIsSingleUseAndChecksTheVerifier) {
  Svc svc("exchange");
  auto verifier = random_token();
  auto code = browser_sign_in(svc, verifier);
  EXPECT_GE(code.size(), 16u);
  EXPECT_LE(code.size(), 128u);
  auto ok = svc.call("POST", "/auth/v1/token?grant_type=pkce", exchange_body(code, verifier));
  ASSERT_EQ(ok.status, 200) << ok.body;
  auto doc = tl::json::parse(ok.body);
  EXPECT_EQ(*doc->find("token_type")->as_string(), "bearer");
  auto token = *doc->find("access_token")->as_string();
  auto id = *doc->find("user")->find("id")->as_string();
  EXPECT_EQ(id.size(), 36u);
  // The token's claims carry the account and a future expiry.
  auto claims = tl::json::parse(*base64url_decode(token.substr(token.find('.') + 1,
                                                               token.rfind('.') - token.find('.') - 1)));
  EXPECT_EQ(*claims->find("sub")->as_string(), id);
  EXPECT_GT(*claims->find("exp")->as_u64(), static_cast<std::uint64_t>(std::time(nullptr)));
  EXPECT_EQ(user_id(svc, token), id);

  // A replayed code is refused and ends the session it made.
  auto replay = svc.call("POST", "/auth/v1/token?grant_type=pkce", exchange_body(code, verifier));
  EXPECT_EQ(replay.status, 400);
  EXPECT_NE(replay.body.find("invalid_grant"), std::string::npos);
  EXPECT_EQ(svc.api("GET", "/auth/v1/user", token).status, 401);

  // A wrong verifier spends the code too.
  auto v2 = random_token();
  auto code2 = browser_sign_in(svc, v2);
  EXPECT_EQ(svc.call("POST", "/auth/v1/token?grant_type=pkce", exchange_body(code2, random_token())).status, 400);
  EXPECT_EQ(svc.call("POST", "/auth/v1/token?grant_type=pkce", exchange_body(code2, v2)).status, 400);
}

TEST(AccountService, RefusalsAndTheirStatuses) {
  Svc svc("refusals");
  auto token = access_token(svc);
  struct Case {
    const char* what;
    Response r;
    int status;
  } cases[] = {
      {"no apikey", svc.call("GET", "/auth/v1/user", "", {{"authorization", "Bearer " + token}}), 401},
      {"wrong apikey",
       svc.call("GET", "/auth/v1/user", "", {{"apikey", "sb_publishable_tesT"}, {"authorization", "Bearer " + token}}),
       401},
      {"no token", svc.call("GET", "/auth/v1/user"), 401},
      {"forged token", svc.api("GET", "/auth/v1/user", token.substr(0, token.size() - 2) + "AA"), 401},
      {"other grant", svc.call("POST", "/auth/v1/token?grant_type=password", "{}"), 400},
      {"not JSON", svc.call("POST", "/auth/v1/token?grant_type=pkce", "{\"auth_code\":"), 400},
      {"unknown code", svc.call("POST", "/auth/v1/token?grant_type=pkce", exchange_body("x", "y")), 400},
      {"GET token", svc.call("GET", "/auth/v1/token?grant_type=pkce"), 405},
      {"other scope", svc.api("POST", "/auth/v1/logout?scope=global", token), 400},
      {"unknown path", svc.call("GET", "/auth/v1/nothing"), 404},
      {"unknown table", svc.api("GET", "/rest/v1/secrets", token), 404},
      {"unknown column", svc.api("GET", "/rest/v1/profiles?select=password", token), 400},
      {"body of a list", svc.api("POST", "/rest/v1/profiles", token, "[]"), 400},
      {"rpc without name", svc.api("POST", "/rest/v1/rpc/nickname_available", token, "{}"), 400},
      {"foreign redirect", svc.call("GET", authorize_query("https://evil.example/auth/callback?state=x", s256("v"))),
       400},
      {"redirect under the callback path",
       svc.call("GET", authorize_query("http://127.0.0.1:1/auth/callbackx?state=x", s256("v"))), 400},
      {"other provider",
       svc.call("GET", "/auth/v1/authorize?provider=github&redirect_to=" + tl::form::encode(kRedirect) +
                           "&code_challenge=" + s256("v") + "&code_challenge_method=s256"),
       400},
      {"plain challenge",
       svc.call("GET", "/auth/v1/authorize?provider=google&redirect_to=" + tl::form::encode(kRedirect) +
                           "&code_challenge=" + s256("v") + "&code_challenge_method=plain"),
       400},
  };
  for (const auto& c : cases) EXPECT_EQ(c.r.status, c.status) << c.what << ": " << c.r.body;
  // The release site's page is a return address like the loopback listener.
  EXPECT_EQ(svc.call("GET", authorize_query("https://releases.example.org/auth/callback/?state=x", s256("v"))).status,
            200);
}

TEST(AccountService, SignInFormRefusesCrossSitePostsAndLimitsAttempts) {
  Options o;
  o.failures_per_name = 2;
  Svc svc("form", o);
  auto page = svc.call("GET", authorize_query(kRedirect, s256("verifier")), "", {});
  auto token = field(page.body, "form_token");
  EXPECT_NE(header(page, "Set-Cookie").find("tl_form=" + token + ";"), std::string::npos);
  EXPECT_NE(header(page, "Set-Cookie").find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(header(page, "X-Frame-Options"), "DENY");
  EXPECT_EQ(header(page, "Referrer-Policy"), "same-origin");
  auto form = [&](const std::string& pw) {
    return "redirect_to=" + tl::form::encode(kRedirect) + "&code_challenge=" + s256("verifier") + "&form_token=" + token +
           "&name=grace&password=" + tl::form::encode(pw);
  };
  // No cookie, another site's origin, or a token that is not the cookie's: refused before any account work.
  EXPECT_EQ(svc.call("POST", "/auth/v1/authorize", form("password1"), {}).status, 403);
  EXPECT_EQ(svc.call("POST", "/auth/v1/authorize", form("password1"),
                     {{"cookie", "tl_form=" + token}, {"origin", "https://evil.example"}, {"host", "127.0.0.1:9"}})
                .status,
            403);
  EXPECT_EQ(svc.call("POST", "/auth/v1/authorize", form("password1"), {{"cookie", "tl_form=" + random_token()}}).status,
            403);
  std::vector<std::pair<std::string, std::string>> ok = {{"cookie", "tl_form=" + token}};
  EXPECT_EQ(svc.call("POST", "/auth/v1/authorize", form("short"), ok).status, 400);
  EXPECT_EQ(svc.call("POST", "/auth/v1/authorize", form("password1"), ok).status, 200);  // created
  EXPECT_EQ(svc.call("POST", "/auth/v1/authorize", form("password2"), ok).status, 401);
  EXPECT_EQ(svc.call("POST", "/auth/v1/authorize", form("password2"), ok).status, 401);
  // The limit holds for the right password too until the window passes.
  EXPECT_EQ(svc.call("POST", "/auth/v1/authorize", form("password1"), ok).status, 429);
  // A denied consent returns the error to the app's listener, without a code.
  auto other = [&](const std::string& name) {
    return "redirect_to=" + tl::form::encode(kRedirect) + "&code_challenge=" + s256("verifier") + "&form_token=" + token +
           "&name=" + name + "&password=password1";
  };
  auto consent = svc.call("POST", "/auth/v1/authorize", other("lin"), ok);
  ASSERT_EQ(consent.status, 200);
  auto deny = svc.call("POST", "/auth/v1/consent",
                       "ticket=" + field(consent.body, "ticket") + "&form_token=" + token + "&decision=deny", ok);
  EXPECT_EQ(deny.status, 303);
  EXPECT_TRUE(header(deny, "Location").starts_with(kRedirect + "&error=access_denied&error_description="));
  // A ticket is used once.
  EXPECT_EQ(svc.call("POST", "/auth/v1/consent",
                     "ticket=" + field(consent.body, "ticket") + "&form_token=" + token + "&decision=allow", ok)
                .status,
            400);
}

TEST(AccountService, LogoutRevokesOnlyThatSessionAndTokensExpire) {
  Options o;
  o.token_lifetime = 2;
  Svc svc("sessions", o);
  auto a = access_token(svc);
  auto b = access_token(svc);
  EXPECT_EQ(svc.api("GET", "/auth/v1/user", b).status, 200);
  EXPECT_EQ(svc.api("POST", "/auth/v1/logout?scope=local", a).status, 204);
  EXPECT_EQ(svc.api("GET", "/auth/v1/user", a).status, 401);
  EXPECT_EQ(svc.api("POST", "/auth/v1/logout?scope=local", a).status, 401);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(svc.api("GET", "/auth/v1/user", b).status, 401);
}

// Each sign-in leaves a code and a session; once their tokens have all expired they are forgotten, so
// signing in again and again to accounts of one's own cannot grow the database without end.
TEST(AccountService, SpentCodesAndSessionsAreForgotten) {
  Options o;
  o.token_lifetime = 2;
  o.code_lifetime = 2;
  Svc svc("spent", o);
  auto rows = [&](const char* table) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(svc.s->database_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM ") + table).c_str(), -1, &st, nullptr);
    long long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  };
  auto old_verifier = random_token();
  auto old_code = browser_sign_in(svc, old_verifier);
  ASSERT_EQ(svc.call("POST", "/auth/v1/token?grant_type=pkce", exchange_body(old_code, old_verifier)).status, 200);
  access_token(svc);
  browser_sign_in(svc, random_token());  // a code never exchanged
  // Whole seconds: past the lifetime of the last code and of every token made from the codes.
  std::this_thread::sleep_for(std::chrono::milliseconds(5100));
  auto token = access_token(svc);
  EXPECT_EQ(rows("codes"), 1);
  EXPECT_EQ(rows("sessions"), 1);
  EXPECT_EQ(svc.api("GET", "/auth/v1/user", token).status, 200);
  // An old code stays refused.
  EXPECT_EQ(svc.call("POST", "/auth/v1/token?grant_type=pkce", exchange_body(old_code, old_verifier)).status, 400);
}

TEST(AccountService, ProfilesFollowTheVersionProtocol) {
  Svc svc("profiles");
  auto ada = access_token(svc, "ada");
  auto bob = access_token(svc, "bob");
  auto ada_id = user_id(svc, ada);
  auto read = "/rest/v1/profiles?select=nickname,version&id=eq." + ada_id;
  EXPECT_EQ(svc.api("GET", read, ada).body, "[]");
  auto created = svc.api("POST", "/rest/v1/profiles", ada, "{\"id\":\"" + ada_id + "\",\"nickname\":\"Ada\"}");
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body, "[{\"id\":\"" + ada_id + "\",\"nickname\":\"Ada\",\"version\":1}]");
  EXPECT_EQ(svc.api("GET", read, ada).body, "[{\"nickname\":\"Ada\",\"version\":1}]");
  // Another account sees no row of Ada's and may not write one.
  EXPECT_EQ(svc.api("GET", read, bob).body, "[]");
  EXPECT_EQ(svc.api("POST", "/rest/v1/profiles", bob, "{\"id\":\"" + ada_id + "\",\"nickname\":\"B\"}").status, 403);
  // A second create, and a nickname taken in another letter case, conflict.
  EXPECT_EQ(svc.api("POST", "/rest/v1/profiles", ada, "{\"id\":\"" + ada_id + "\",\"nickname\":\"X\"}").status, 409);
  auto bob_id = user_id(svc, bob);
  EXPECT_EQ(svc.api("POST", "/rest/v1/profiles", bob, "{\"id\":\"" + bob_id + "\",\"nickname\":\"ADA\"}").status, 409);
  auto avail = [&](const std::string& name) {
    return svc.api("POST", "/rest/v1/rpc/nickname_available", bob, "{\"name\":\"" + name + "\"}").body;
  };
  EXPECT_EQ(avail("ada"), "false");
  EXPECT_EQ(avail("Bobby"), "true");
  EXPECT_EQ(avail(""), "false");
  EXPECT_EQ(avail(" Bobby"), "false");
  EXPECT_EQ(avail(std::string(41, 'b')), "false");
  // A change names the version it read; a stale version changes nothing.
  auto change = [&](std::uint64_t v, const std::string& nick) {
    return svc.api("PATCH", "/rest/v1/profiles?id=eq." + ada_id + "&version=eq." + std::to_string(v), ada,
                   "{\"nickname\":\"" + nick + "\",\"version\":" + std::to_string(v + 1) + "}");
  };
  auto first = change(1, "Countess");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "[{\"id\":\"" + ada_id + "\",\"nickname\":\"Countess\",\"version\":2}]");
  auto stale = change(1, "Lovelace");
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body, "[]");
  EXPECT_EQ(svc.api("GET", read, ada).body, "[{\"nickname\":\"Countess\",\"version\":2}]");
  EXPECT_EQ(svc.api("PATCH", "/rest/v1/profiles?id=eq." + ada_id + "&version=eq.2", ada,
                    "{\"nickname\":\"Z\",\"version\":7}")
                .status,
            400);
}

// Characters that show nothing would let a second account take a nickname that looks like a taken one,
// or one that shows as blank; visible letters of any script stay free.
TEST(AccountService, ANicknameCannotHideInInvisibleCharacters) {
  Svc svc("invisible");
  auto ada = access_token(svc, "ada");
  auto ada_id = user_id(svc, ada);
  ASSERT_EQ(svc.api("POST", "/rest/v1/profiles", ada, "{\"id\":\"" + ada_id + "\",\"nickname\":\"Ada\"}").status, 201);
  auto eve = access_token(svc, "eve");
  auto eve_id = user_id(svc, eve);
  struct Case {
    const char* what;
    const char* nickname;  // as JSON text
    bool accepted;
  } cases[] = {
      {"zero-width space", "Ad\\u200ba", false},
      {"zero-width joiner", "A\\u200dda", false},
      {"right-to-left override", "Ada\\u202e", false},
      {"left-to-right mark", "Ada\\u200e", false},
      {"byte order mark", "\\ufeffAda", false},
      {"soft hyphen", "A\\u00adda", false},
      {"word joiner", "Ada\\u2060", false},
      {"variation selector", "Ada\\ufe0f", false},
      {"Hangul filler alone", "\\u3164", false},
      {"line separator", "Ada\\u2028x", false},
      {"tag letter", "Ada\\udb40\\udc41", false},
      {"noncharacter", "Ada\\uffff", false},
      {"accented letter", "Ad\\u00e1", true},
      {"Hangul", "\\uc5d0\\uc774\\ub2e4", true},
      {"inner space", "Ada L", true},
      {"emoji with its selector", "Ada \\u2764\\ufe0f", true},
      {"emoji joined", "\\ud83d\\udc69\\u200d\\ud83d\\udcbb", true},
      {"selected emoji joined", "\\u2764\\ufe0f\\u200d\\ud83d\\udd25", true},
      {"joiner after an emoji, before a letter", "\\ud83d\\udc69\\u200da", false},
      {"joiner ending the name", "Ada\\ud83d\\udc69\\u200d", false},
  };
  for (const auto& c : cases) {
    auto avail =
        svc.api("POST", "/rest/v1/rpc/nickname_available", eve, std::string("{\"name\":\"") + c.nickname + "\"}");
    EXPECT_EQ(avail.body, c.accepted ? "true" : "false") << c.what;
    if (c.accepted) continue;
    auto made =
        svc.api("POST", "/rest/v1/profiles", eve, "{\"id\":\"" + eve_id + "\",\"nickname\":\"" + c.nickname + "\"}");
    EXPECT_EQ(made.status, 400) << c.what;
    EXPECT_NE(made.body.find("23514"), std::string::npos) << c.what;
    auto changed = svc.api("PATCH", "/rest/v1/profiles?id=eq." + ada_id + "&version=eq.1", ada,
                           std::string("{\"nickname\":\"") + c.nickname + "\",\"version\":2}");
    EXPECT_EQ(changed.status, 400) << c.what;
  }
  EXPECT_EQ(svc.api("POST", "/rest/v1/profiles", eve, "{\"id\":\"" + eve_id + "\",\"nickname\":\"Ad\\u00e1\"}").status,
            201);
}

TEST(AccountService, DatabaseKeepsAccountsAndKeysAcrossRestarts) {
  auto dir = fs::path(testing::TempDir()) / "restart";
  fs::remove_all(dir);
  Options o;
  o.data_dir = dir.string();
  std::string key;
  std::string token;
  {
    auto s = Service::open(o);
    ASSERT_TRUE(s);
    key = (*s)->publishable_key();
    EXPECT_TRUE(key.starts_with("sb_publishable_"));
    EXPECT_EQ(key.size(), 15u + 31u);
  }
  auto again = Service::open(o);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->publishable_key(), key);
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

// The folder holds the signing key: a database that someone else could have put there (a link, a file
// of another user, a folder of another user) is refused before it is opened, since its key would sign
// tokens for any account.
TEST(AccountService, RefusesADataFolderOthersCouldHaveFilled) {
  auto root = fs::path(testing::TempDir()) / "planted";
  fs::remove_all(root);
  fs::create_directories(root);
  // A database made elsewhere, with a signing key its maker knows.
  Options elsewhere;
  elsewhere.data_dir = (root / "theirs").string();
  ASSERT_TRUE(Service::open(elsewhere));
  const auto theirs = root / "theirs" / "accounts.sqlite3";
  const bool root_user = ::geteuid() == 0;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    bool needs_root;
    const char* inner = nullptr;  // the data folder inside the planted one
  } cases[] = {
      {"a link to another database", [&](const fs::path& d) { fs::create_symlink(theirs, d / "accounts.sqlite3"); },
       false},
      {"a link beside it as its log",
       [&](const fs::path& d) { fs::create_symlink(theirs, d / "accounts.sqlite3-wal"); }, false},
      {"a database of another user",
       [&](const fs::path& d) {
         fs::copy_file(theirs, d / "accounts.sqlite3");
         ASSERT_EQ(::chown((d / "accounts.sqlite3").c_str(), 64123, 64123), 0);
       },
       true},
      {"a folder of another user", [&](const fs::path& d) { ASSERT_EQ(::chown(d.c_str(), 64123, 64123), 0); }, true},
      // Whoever may change a folder above it can move ours aside and put theirs in its place.
      {"inside a folder of another user", [&](const fs::path& d) { ASSERT_EQ(::chown(d.c_str(), 64123, 64123), 0); },
       true, "data"},
      {"inside a folder all may write to", [&](const fs::path& d) { fs::permissions(d, fs::perms::all); }, false,
       "data"},
  };
  int n = 0;
  for (const auto& c : cases) {
    if (c.needs_root && !root_user) continue;
    auto planted = root / std::to_string(n++);
    auto dir = c.inner ? planted / c.inner : planted;
    fs::create_directories(dir);
    c.plant(planted);
    Options o;
    o.data_dir = dir.string();
    auto opened = Service::open(o);
    EXPECT_FALSE(opened) << c.what;
    if (!opened) {
      EXPECT_TRUE(opened.error().starts_with("cannot use " + dir.string())) << c.what << ": " << opened.error();
    }
  }
  // A folder of this user's, open to others before, is closed and used.
  auto open_before = root / "open";
  fs::create_directories(open_before);
  fs::permissions(open_before, fs::perms::all);
  Options o;
  o.data_dir = open_before.string();
  EXPECT_TRUE(Service::open(o));
  EXPECT_EQ(fs::status(open_before).permissions() & fs::perms::all, fs::perms::owner_all);
  // A folder all may write to with the sticky bit (as /tmp) keeps ours in place; a link to a folder of
  // ours is followed once, and the database lives in the folder it names.
  auto sticky = root / "sticky";
  fs::create_directories(sticky / "data");
  fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
  o.data_dir = (sticky / "data").string();
  EXPECT_TRUE(Service::open(o));
  fs::create_symlink(open_before, root / "link");
  o.data_dir = (root / "link").string();
  auto linked = Service::open(o);
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ((*linked)->database_path(), (open_before / "accounts.sqlite3").string());
  if (!root_user) GTEST_SKIP() << "the rows with another user's files need root to chown them";
}

TEST(AccountService, EachNameHasItsOwnLimitsAndThePageSaysTheWait) {
  Options o;
  o.failures_per_name = 2;
  o.posts_per_name_per_minute = 4;
  o.accounts_per_window = 2;
  Svc svc("limits", o);
  auto page = svc.call("GET", authorize_query(kRedirect, s256("verifier")), "", {});
  auto token = field(page.body, "form_token");
  std::vector<std::pair<std::string, std::string>> ok = {{"cookie", "tl_form=" + token}};
  auto post = [&](const std::string& name, const std::string& pw) {
    return svc.call("POST", "/auth/v1/authorize",
                    "redirect_to=" + tl::form::encode(kRedirect) + "&code_challenge=" + s256("verifier") +
                        "&form_token=" + token + "&name=" + name + "&password=" + tl::form::encode(pw),
                    ok);
  };
  EXPECT_EQ(post("grace", "password1").status, 200);  // created
  EXPECT_EQ(post("lin", "password2").status, 200);    // created: the second and last of the window
  auto refused = post("new3", "password3");
  EXPECT_EQ(refused.status, 429);
  EXPECT_NE(refused.body.find("Too many new accounts were made just now. Try again in 10 minutes."), std::string::npos);
  EXPECT_NE(refused.body.find("방금 새 계정이 너무 많이 만들어졌습니다. 10분 뒤에 다시 시도해주세요."), std::string::npos);
  // Wrong passwords lock that name only, for the time the page states.
  EXPECT_EQ(post("grace", "wrong one").status, 401);
  EXPECT_EQ(post("grace", "wrong two").status, 401);
  auto locked = post("grace", "password1");
  EXPECT_EQ(locked.status, 429);
  EXPECT_NE(locked.body.find("Too many wrong passwords for this name. Try again in 15 minutes."), std::string::npos)
      << locked.body;
  EXPECT_NE(locked.body.find("이 이름으로 비밀번호가 여러 번 틀려 잠갔습니다. 15분 뒤에 다시 시도해주세요."),
            std::string::npos);
  // Neither the refused creation nor grace's lock touches lin, until lin's own posts run out.
  EXPECT_EQ(post("lin", "password2").status, 200);
  EXPECT_EQ(post("lin", "password2").status, 200);
  EXPECT_EQ(post("lin", "password2").status, 200);
  auto busy = post("LIN", "password2");
  EXPECT_EQ(busy.status, 429);
  EXPECT_NE(busy.body.find("Too many attempts for this name. Try again in 1 minute."), std::string::npos);
}

// Posts under thousands of names, as one local user can send: the names' counts are swept of expired
// entries now and then, never scanned whole on every post.
TEST(AccountService, PostsUnderManyNamesAreNotEachAScanOfAllNames) {
  Options o;
  o.accounts_per_window = 0;  // every new name is refused at once, after its post is counted
  Svc svc("many_names", o);
  auto page = svc.call("GET", authorize_query(kRedirect, s256("verifier")), "", {});
  auto token = field(page.body, "form_token");
  const std::string head = "redirect_to=" + tl::form::encode(kRedirect) + "&code_challenge=" + s256("verifier") +
                           "&form_token=" + token + "&password=password1&name=n";
  constexpr int kNames = 3 * static_cast<int>(kEntriesKept);
  for (int i = 0; i < kNames; ++i)
    ASSERT_EQ(svc.call("POST", "/auth/v1/authorize", head + std::to_string(i), {{"cookie", "tl_form=" + token}}).status,
              429);
  // Each sweep comes after the map has doubled: fewer entries looked at than twice the names. A scan on
  // every post past the floor looks at tens of millions.
  EXPECT_LT(svc.s->entries_looked_at(), 2u * kNames);
}

TEST(AccountService, AFinishedAddressAsksForNoPasswordAndEveryPageSpeaksBothLanguages) {
  Svc svc("finished");
  auto verifier = random_token();
  auto page = svc.call("GET", authorize_query(kRedirect, s256(verifier)), "", {});
  EXPECT_NE(page.body.find("Tessaloom에 로그인 · Sign in to Tessaloom"), std::string::npos);
  EXPECT_NE(page.body.find("이름 · Name"), std::string::npos);
  auto token = field(page.body, "form_token");
  std::vector<std::pair<std::string, std::string>> ok = {{"cookie", "tl_form=" + token}};
  auto form = "redirect_to=" + tl::form::encode(kRedirect) + "&code_challenge=" + s256(verifier) +
              "&form_token=" + token + "&name=ada&password=correct+horse";
  auto consent = svc.call("POST", "/auth/v1/authorize", form, ok);
  ASSERT_EQ(consent.status, 200);
  EXPECT_NE(consent.body.find("If you chose \"remember\" in the app, this device stays signed in for 30 days"),
            std::string::npos);
  EXPECT_NE(consent.body.find("이 기기는 30일 동안 로그인된 채로 남습니다"), std::string::npos);
  EXPECT_NE(consent.body.find("허용 · Allow"), std::string::npos);
  auto done = svc.call("POST", "/auth/v1/consent",
                       "ticket=" + field(consent.body, "ticket") + "&form_token=" + token + "&decision=allow", ok);
  ASSERT_EQ(done.status, 303);
  // The same address again: refused before the password page, and so is its form.
  for (const auto& again : {svc.call("GET", authorize_query(kRedirect, s256(verifier)), "", {}),
                            svc.call("POST", "/auth/v1/authorize", form, ok)}) {
    EXPECT_EQ(again.status, 410);
    EXPECT_NE(again.body.find("This sign-in address has already been used. Start a new sign-in from Tessaloom."),
              std::string::npos);
    EXPECT_NE(again.body.find("이미 끝난 로그인 주소입니다. Tessaloom에서 로그인을 새로 시작해주세요."),
              std::string::npos);
    EXPECT_EQ(again.body.find("name=\"password\""), std::string::npos);
  }
  // A refusal page names its reason in both languages.
  auto bad = svc.call("GET", "/auth/v1/authorize?provider=github", "", {});
  EXPECT_NE(bad.body.find("지원하지 않는 로그인 제공자입니다."), std::string::npos);
  EXPECT_NE(bad.body.find("Unsupported provider."), std::string::npos);
}
