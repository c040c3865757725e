/*
 * Checks the sign-in kept on disk: its JSON form, its sealing with a key file in the same folder,
 * and what a starting application does with it. Most tests store a device in a temporary home,
 * start a real application on that home and read the result from the auth_status command and from
 * the file itself. A stored sign-in that cannot be used leaves the device signed out. The home has
 * to outlive the application that runs on it.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>

#include "../test_app.hpp"
#include "common/log.hpp"
#include "src/auth/stored.hpp"
#include "src/fonts/fonts.hpp"
#include "src/lib/context.hpp"
#include "src/lib/run.hpp"

using namespace app_lib::auth;
namespace fs = std::filesystem;

namespace {

const char* kUser = "0f8fad5b-d9cb-469f-a165-70867728950e";

using app_test::slurp;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The application started on a home whose local data folder may already hold a stored sign-in.
struct AppAt {
  // The overrides are declared before the application, so they are in place when it is built and
  // are undone only after it is gone.
  tl::env::ScopedOverride local;
  tl::env::ScopedOverride runtime;
  std::shared_ptr<tl::shell::App> app;
  std::thread loop;
  AppAt(const fs::path& data, const fs::path& run) : local("LOCALAPPDATA", data.string()), runtime("XDG_RUNTIME_DIR", run.string()) {
    fs::create_directories(run);
    auto b = app_lib::assemble();
    // This host does nothing and reports success, so the application starts without a web view.
    b.webview_host([](tl::shell::App&) -> std::expected<void, std::string> { return {}; });
    app = *b.build(app_lib::generated_context(app_lib::embedded_assets()));
    // The loop gets its own thread so that the test can go on to send commands.
    loop = std::thread([this] { app->run(); });
  }
  // The exit request has to come before the join, which would otherwise wait on a loop nobody
  // ends. Without the join, destroying the running thread object would terminate the test program.
  ~AppAt() {
    app->exit(0);
    loop.join();
  }
  // Sends the command and waits for its answer, returned as raw JSON text.
  std::string status() {
    tl::shell::CallRequest r;
    r.command = "auth_status";
    return app->invoke(std::move(r)).get().text;
  }
};

// Declare it before the AppAt that uses it: locals are destroyed in reverse order, so the
// application stops before its folder is deleted.
struct Home {
  fs::path dir;
  fs::path folder;  // <local data>/com.dunmere.ostrel
  explicit Home(const std::string& name) : dir(app_test::fresh_dir(name)), folder(dir / "data" / "com.dunmere.ostrel") {}
  ~Home() { fs::remove_all(dir); }
  fs::path file() const { return folder / "sign-in.bin"; }
  // Stores a device the way a finished sign-in does.
  void store(const Device& d) const {
    AuthFields f;
    f.sign_in_path = file().string();
    f.device = d;
    // The device is not checked against the validity rules on the way out, which lets tests store
    // an expired or overlong one. With `remembered` false the file is removed instead of written.
    save_sign_in(f);
  }
};

}  // namespace

// The parser is strict about the fields it knows: a missing flag, a fraction, a negative time, a
// repeated key or trailing text refuses the whole record. A missing nickname and unknown keys are
// accepted. The user id "u" passes, since its form is a matter for device_is_valid and not for
// parsing.
TEST(StoredSignIn, DeviceJson) {
  Device d{kUser, 100, 200, true, std::nullopt};
  EXPECT_EQ(device_json(d), std::string(R"({"user_id":")") + kUser +
                                R"(","signed_in_at":100,"until":200,"remembered":true,"nickname":null})");
  EXPECT_EQ(parse_device(device_json(d)), d);
  d.nickname = "Mira";
  EXPECT_EQ(parse_device(device_json(d)), d);
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"user_id":"u","signed_in_at":1,"until":2,"remembered":false})", true},
      {R"( {"extra":[1],"user_id":"u","signed_in_at":1,"until":2,"remembered":false,"nickname":null} )", true},
      {R"({"user_id":"u","signed_in_at":1,"until":2})", false},
      {R"({"user_id":"u","signed_in_at":1.5,"until":2,"remembered":false})", false},
      {R"({"user_id":"u","signed_in_at":-1,"until":2,"remembered":false})", false},
      {R"({"user_id":"u","signed_in_at":1,"until":2,"remembered":"yes"})", false},
      {R"({"user_id":"u","signed_in_at":1,"until":2,"remembered":false,"nickname":3})", false},
      {R"({"user_id":"u","user_id":"v","signed_in_at":1,"until":2,"remembered":false})", false},
      {R"({"user_id":"u","signed_in_at":1,"until":2,"remembered":false} x)", false},
      {R"([1])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_device(c.text).has_value(), c.ok) << c.text;
}

TEST(StoredSignIn, SealedForThisAccountAndProfileOnly) {
  Home home("sealed");
  Home other("sealed-other");
  auto json = device_json(Device{kUser, 1, 2, true, "Mira"});
  EXPECT_FALSE(protect_sign_in(bytes(json), Direction::Unprotect, home.folder.string()));  // opening makes no key
  EXPECT_FALSE(fs::exists(home.folder / "data-protection.key"));
  // The first sealing creates the key file, which the failed opening above did not.
  auto sealed = protect_sign_in(bytes(json), Direction::Protect, home.folder.string());
  ASSERT_TRUE(sealed);
  struct stat st {};
  ASSERT_EQ(stat((home.folder / "data-protection.key").c_str(), &st), 0);
  // Only the owner may read or write the key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string blob(sealed->begin(), sealed->end());
  EXPECT_EQ(blob.find(kUser), std::string::npos);
  EXPECT_EQ(blob.find("Mira"), std::string::npos);
  auto opened = protect_sign_in(*sealed, Direction::Unprotect, home.folder.string());
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), json);
  // Another profile has its own key.
  ASSERT_TRUE(protect_sign_in(bytes("x"), Direction::Protect, other.folder.string()));
  // The other profile has a key by now, so this fails because the key differs and not because it
  // is absent.
  EXPECT_FALSE(protect_sign_in(*sealed, Direction::Unprotect, other.folder.string()));
  // A changed byte, or a key file others may read, does not open.
  auto tampered = *sealed;
  // Flipping a single bit of the last byte is enough to make opening fail.
  tampered.back() ^= 1;
  EXPECT_FALSE(protect_sign_in(tampered, Direction::Unprotect, home.folder.string()));
  // The same blob opened a few lines up; only the mode of the key file has changed.
  chmod((home.folder / "data-protection.key").c_str(), 0644);
  EXPECT_FALSE(protect_sign_in(*sealed, Direction::Unprotect, home.folder.string()));
}

TEST(StoredSignIn, RestartRestoresARememberedDevice) {
  Home home("restore");
  auto now = unix_now();
  // The keep period is exactly the longest one allowed.
  home.store(Device{kUser, now, now + kKeepSeconds, true, "Mira"});
  ASSERT_TRUE(fs::exists(home.file()));
  EXPECT_EQ(slurp(home.file()).find(kUser), std::string::npos);
  // Has to exist before the application starts, or the restore message would be missed.
  tl::log::Capture logs;
  AppAt app(home.dir / "data", home.dir / "run");
  // Only the device is restored, not a session: `signed_in` is true while `authenticated` is false
  // and `expires_at` is null.
  EXPECT_EQ(app.status(), std::string(R"({"expires_at":null,"user_id":")") + kUser +
                              R"(","authenticated":false,"signed_in":true,"signed_in_until":)" +
                              std::to_string(now + kKeepSeconds) +
                              R"(,"remembered":true,"nickname":"Mira","pending":false,"exchanging":false,"error":null})");
  EXPECT_NE(logs.text().find("sign_in_restored"), std::string::npos);
  // The log reports the restore without naming the user.
  EXPECT_EQ(logs.text().find(kUser), std::string::npos);
  // Gated commands work: the read is refused by the grant, not by the gate.
  tl::shell::CallRequest r;
  r.command = "read_granted_file";
  r.payload.value = *tl::json::parse(R"({"path":"/nowhere.png"})");
  EXPECT_EQ(app.app->invoke(std::move(r)).get().text, "열기 창에서 고른 파일만 읽을 수 있습니다.");
  // Logout removes the stored sign-in.
  tl::shell::CallRequest out;
  out.command = "logout";
  // Waiting for the answer makes sure that the logout is done before the file is looked for.
  app.app->invoke(std::move(out)).get();
  EXPECT_FALSE(fs::exists(home.file()));
}

TEST(StoredSignIn, UnusableFilesAreDroppedAtStart) {
  auto now = unix_now();
  struct Case {
    const char* what;
    Device d;
  } cases[] = {
      {"keep period longer than 30 days", Device{kUser, now - 10, now - 10 + kKeepSeconds + 1, true, {}}},
      // Well past the 300 s skew, so a slow start cannot bring it back within it.
      {"signed in 600 s in the future", Device{kUser, now + 600, now + 1000, true, {}}},
      {"nickname of 41 characters", Device{kUser, now, now + 1000, true, std::string(41, 'n')}},
      {"ended", Device{kUser, now - 100, now - 1, true, {}}},
  };
  for (const auto& c : cases) {
    Home home("dropped");
    home.store(c.d);
    // Proves that the file was written, so its absence later is the work of the start.
    ASSERT_TRUE(fs::exists(home.file())) << c.what;
    {
      AppAt app(home.dir / "data", home.dir / "run");
      EXPECT_NE(app.status().find(R"("signed_in":false)"), std::string::npos) << c.what;
    }
    // Looked at after the inner block, when the application has shut down.
    EXPECT_FALSE(fs::exists(home.file())) << c.what;
  }
  // 300 s ahead is within the allowed skew; a file copied from another profile does not open.
  Home home("skew");
  // This store also creates the key of this home. The foreign file then replaces a good one and
  // meets a key that does not fit it.
  home.store(Device{kUser, now + 300, now + 1000, true, {}});
  Home foreign("foreign");
  foreign.store(Device{kUser, now, now + 1000, true, {}});
  fs::copy_file(foreign.file(), home.file(), fs::copy_options::overwrite_existing);
  AppAt app(home.dir / "data", home.dir / "run");
  EXPECT_NE(app.status().find(R"("signed_in":false)"), std::string::npos);
  EXPECT_FALSE(fs::exists(home.file()));
}

// A stored sign-in that is not this user's own plain file is not trusted, whatever it holds: another
// user who may write to the folder could put back an older copy that a logout removed.
TEST(StoredSignIn, OnlyOurOwnFileIsRestored) {
  auto now = unix_now();
  Home kept("kept-copy");
  kept.store(Device{kUser, now, now + 1000, true, {}});
  struct Case {
    const char* what;
    std::function<void(const fs::path& file, const fs::path& copy)> put;
    bool needs_root;
  } cases[] = {
      {"a link to a good copy", [](const fs::path& file, const fs::path& copy) { fs::create_symlink(copy, file); },
       false},
      {"a good copy of another user",
       [](const fs::path& file, const fs::path& copy) {
         fs::copy_file(copy, file);
         // A failed assertion here leaves only the lambda, not the test.
         ASSERT_EQ(::chown(file.c_str(), 64123, 64123), 0);
       },
       true},
  };
  for (const auto& c : cases) {
    // Giving a file to another user needs root, so without it this row is reported and passed
    // over.
    if (c.needs_root && ::geteuid() != 0) {
      std::cout << "skipped (needs root to give the file to another user): " << c.what << "\n";
      continue;
    }
    Home home("not-ours");
    home.store(Device{kUser, now, now + 1000, true, {}});  // makes the key
    // The copy is sealed with the key of this very home, so its content would open. What gets it
    // refused is the link or the owner.
    fs::copy_file(home.file(), kept.dir / "copy.bin", fs::copy_options::overwrite_existing);
    // The path must be free: neither creating a link nor a plain copy replaces an existing file.
    fs::remove(home.file());
    c.put(home.file(), kept.dir / "copy.bin");
    {
      AppAt app(home.dir / "data", home.dir / "run");
      EXPECT_NE(app.status().find(R"("signed_in":false)"), std::string::npos) << c.what;
    }
    // symlink_status does not follow links, so a link left behind would be noticed even though its
    // target still exists.
    EXPECT_EQ(fs::symlink_status(home.file()).type(), fs::file_type::not_found) << c.what;
  }
  // The same copy, ours again, signs in.
  Home home("ours-again");
  home.store(Device{kUser, now, now + 1000, true, {}});
  AppAt app(home.dir / "data", home.dir / "run");
  EXPECT_NE(app.status().find(R"("signed_in":true)"), std::string::npos);
}

TEST(StoredSignIn, SkewOfFiveMinutesIsAccepted) {
  Home home("skew-ok");
  auto now = unix_now();
  // `now` is read before the start, so by the time of the check the sign-in lies 300 s ahead or
  // less, and a slow start cannot break the test.
  home.store(Device{kUser, now + 300, now + 1000, true, {}});
  AppAt app(home.dir / "data", home.dir / "run");
  EXPECT_NE(app.status().find(R"("signed_in":true)"), std::string::npos);
}

TEST(StoredSignIn, NotRememberedLeavesNoFile) {
  Home home("not-remembered");
  auto now = unix_now();
  home.store(Device{kUser, now, now + 1000, true, {}});
  ASSERT_TRUE(fs::exists(home.file()));
  // Storing the same device as not remembered must also delete the file left by the earlier store.
  home.store(Device{kUser, now, now + 1000, false, {}});
  EXPECT_FALSE(fs::exists(home.file()));
  AppAt app(home.dir / "data", home.dir / "run");
  EXPECT_NE(app.status().find(R"("signed_in":false)"), std::string::npos);
}

// A stored sign-in that others could read (copied in with another mode) is closed to them by the next
// store, as a new one is.
TEST(StoredSignIn, StoreClosesAFileOthersCouldRead) {
  Home home("mode");
  auto now = unix_now();
  home.store(Device{kUser, now, now + 1000, true, {}});
  ASSERT_EQ(chmod(home.file().c_str(), 0644), 0);
  // The new nickname tells this store from the first one, so the last check shows that the content
  // was replaced along with the mode.
  home.store(Device{kUser, now, now + 1000, true, "Mira"});
  struct stat st {};
  ASSERT_EQ(stat(home.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  AppAt app(home.dir / "data", home.dir / "run");
  EXPECT_NE(app.status().find(R"("nickname":"Mira")"), std::string::npos);
}

TEST(StoredSignIn, NicknameUpdates) {
  Home home("nickname");
  auto now = unix_now();
  AppAt app(home.dir / "data", home.dir / "run");
  // Waits for an answer first, so that the start does not meet the device set by hand below.
  app.status();
  auto state = app.app->state<AuthState>();
  std::uint64_t generation;
  {
    auto g = state->lock();
    g->device = Device{kUser, now, now + 1000, true, std::nullopt};
    // Taken under the same lock as the device, so the number belongs to this sign-in. An update
    // that carries another number is ignored.
    generation = g->generation;
  }
  // Opens the file on disk, so the checks see what a restart would read and not what is in memory.
  auto stored_nickname = [&] {
    auto blob = slurp(home.file());
    auto plain = protect_sign_in(bytes(blob), Direction::Unprotect, home.folder.string());
    return parse_device(std::string(plain->begin(), plain->end()))->nickname;
  };
  // The last three bytes are U+3000, which a trim for ASCII spaces alone would leave in place.
  update_stored_nickname(*app.app, generation, std::string("  Mira \xE3\x80\x80"));  // ideographic space too
  EXPECT_EQ(stored_nickname(), "Mira");
  auto before = slurp(home.file());
  update_stored_nickname(*app.app, generation + 1, std::string("Other"));  // a stale answer
  // Comparing the raw bytes shows that the stale update did not change the file.
  EXPECT_EQ(slurp(home.file()), before);
  update_stored_nickname(*app.app, generation, std::string(41, 'n'));  // too long: stored as none
  EXPECT_EQ(stored_nickname(), std::nullopt);
  // Sets a name again, so that the blank one after it has something to clear.
  update_stored_nickname(*app.app, generation, std::string("Mira"));
  update_stored_nickname(*app.app, generation, std::string("   "));
  EXPECT_EQ(stored_nickname(), std::nullopt);
  auto g = state->lock();
  EXPECT_EQ(g->device->until, now + 1000);  // the keep period is never extended
}

// A FIFO in place of the stored sign-in or of its key file: the start does not wait on it, the device
// starts signed out, and the program answers at once.
TEST(StoredSignIn, FifoInPlaceOfAStoredFileDoesNotHoldTheStart) {
  using namespace std::chrono_literals;
  // The first two files are needed to restore the sign-in; the other two have nothing to do with
  // it but are put to the same test.
  for (const char* which : {"sign-in.bin", "data-protection.key", "app-icon", "system-fonts-2.json"}) {
    Home home("fifo");
    home.store(Device{kUser, unix_now(), unix_now() + 1000, true, {}});
    const auto fifo = home.folder / which;
    // mkfifo fails on an existing path, while removing a file that is not there is no error.
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << which;
    AppAt app(home.dir / "data", home.dir / "run");
    tl::shell::CallRequest r;
    r.command = "auth_status";
    // Both commands are sent before either is waited for, so one stuck answer does not keep the
    // other from being asked.
    auto status = app.app->invoke(std::move(r));
    tl::shell::CallRequest icon;
    icon.command = "app_icon";
    auto listed = app.app->invoke(std::move(icon));
    // Each wait ends after 5 s, so a blocked start shows up as a failure and not as a hanging
    // test.
    bool answered = status.wait_for(5s) == std::future_status::ready && listed.wait_for(5s) == std::future_status::ready;
    if (!answered) {
      // Let the stuck reader go so that the test ends.
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      // Opening the write end wakes a reader blocked in open, and closing it gives that reader end
      // of file. Without a reader the non-blocking open fails at once, hence the check.
      if (fd >= 0) ::close(fd);
    }
    // Comes after the release above, because a failure returns from the test and the destructor
    // then joins the loop.
    ASSERT_TRUE(answered) << which;
    // A FIFO in place of the sign-in or its key leaves nothing to restore; the other two must not
    // cost the user the sign-in.
    const bool signed_in = std::string_view(which) != "sign-in.bin" && std::string_view(which) != "data-protection.key";
    EXPECT_NE(status.get().text.find(signed_in ? R"("signed_in":true)" : R"("signed_in":false)"), std::string::npos)
        << which;
    // The icon falls back to "black" even when the FIFO stands in for its own file.
    EXPECT_EQ(listed.get().text, "\"black\"") << which;
    if (std::string_view(which) == "system-fonts-2.json") {
      // Loaded on another thread so that the wait can time out; a FIFO must read as an empty
      // cache.
      auto cache = std::async(std::launch::async, [&] { return app_lib::fonts::load_font_cache(fifo).size(); });
      ASSERT_EQ(cache.wait_for(5s), std::future_status::ready);
      EXPECT_EQ(cache.get(), 0u);
    }
  }
}
