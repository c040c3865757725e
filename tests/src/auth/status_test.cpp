/*
 * Checks how the sign-in status is worked out from the auth fields at a given moment. The device
 * and the session are measured in Unix seconds and a pending attempt on the steady clock, so most
 * tests pass both times in and can hit a limit exactly. Computing a status also has effects: an
 * ended keep period signs the device out and deletes its stored file. The last test runs the same
 * rules through a started application and the real clock.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "../test_app.hpp"
#include "src/auth/state.hpp"

using namespace app_lib::auth;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kNow = 1'800'000'000;
// The upper-case E at the end is deliberate input: the valid rows below also show that both cases
// of hex digits pass.
const char* kUser = "0f8fad5b-d9cb-469f-a165-70867728950E";

Device device(std::uint64_t signed_in_at, std::uint64_t until) { return Device{kUser, signed_in_at, until, true, std::nullopt}; }

}  // namespace

// Sign-in may lie at most 300 s ahead of now, `until` must be later than now, and the two may be
// at most kKeepSeconds apart. The user id is checked for length and characters only: 35 characters
// or a `g` fail, while a row of dashes passes.
TEST(DeviceIsValid, Rules) {
  struct Case {
    Device d;
    bool ok;
  } cases[] = {
      {device(kNow - 10, kNow + 10), true},
      {device(kNow + 300, kNow + 1000), true},
      {device(kNow + 301, kNow + 1000), false},
      {device(kNow - 10, kNow), false},  // the keep period ends at `until`
      {device(kNow - 10, kNow - 10 + kKeepSeconds), true},
      {device(kNow - 10, kNow - 10 + kKeepSeconds + 1), false},
      {Device{"0f8fad5b-d9cb-469f-a165-70867728950", kNow, kNow + 10, true, {}}, false},
      {Device{"0f8fad5b-d9cb-469f-a165-70867728950g", kNow, kNow + 10, true, {}}, false},
      {Device{"------------------------------------", kNow, kNow + 10, true, {}}, true},
      {Device{kUser, kNow, kNow + 10, true, std::string(40, 'n')}, true},
      {Device{kUser, kNow, kNow + 10, true, std::string(41, 'n')}, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(device_is_valid(cases[i].d, kNow), cases[i].ok) << i;
  std::string hangul40;
  // One Hangul syllable takes three bytes in UTF-8, so this name has 40 characters in 120 bytes.
  for (int i = 0; i < 40; ++i) hangul40 += "\xEA\xB0\x80";
  EXPECT_TRUE(device_is_valid(Device{kUser, kNow, kNow + 10, true, hangul40}, kNow));  // characters, not bytes
}

// The record is compared as text, so a renamed, missing or reordered key fails here.
TEST(ComputeStatus, RecordHasEveryKeyInOrder) {
  AuthFields f;
  EXPECT_EQ(tl::json::write(to_json(compute_status(f))),
            R"({"expires_at":null,"user_id":null,"authenticated":false,"signed_in":false,"signed_in_until":null,)"
            R"("remembered":false,"nickname":null,"pending":false,"exchanging":false,"error":null})");
  auto mono = std::chrono::steady_clock::now();
  f.device = Device{kUser, kNow - 5, kNow + 100, true, "Mira"};
  // The token must not show up in the record; only its expiry does, as 1800000000 + 60.
  f.session = Session{"secret-token", kUser, kNow + 60};
  f.error = "e";
  EXPECT_EQ(tl::json::write(to_json(compute_status(f, {kNow, mono}))),
            std::string(R"({"expires_at":1800000060,"user_id":")") + kUser +
                R"(","authenticated":true,"signed_in":true,"signed_in_until":1800000100,"remembered":true,)"
                R"("nickname":"Mira","pending":false,"exchanging":false,"error":"e"})");
}

TEST(ComputeStatus, Expiries) {
  auto mono = std::chrono::steady_clock::now();
  auto dir = app_test::fresh_dir("status-expiry");
  auto file = dir / "sign-in.bin";

  AuthFields f;
  f.device = device(kNow - 5, kNow + 100);
  // Expiry equal to now already counts as ended. Only the session goes: the device stays signed in
  // and no error is raised.
  f.session = Session{"t", kUser, kNow};  // ends at the current second
  auto s = compute_status(f, {kNow, mono});
  EXPECT_FALSE(s.authenticated);
  EXPECT_TRUE(s.signed_in);
  EXPECT_FALSE(s.error);

  f.pending = PendingLogin{"s", "v", mono - kPendingLifetime, false};
  EXPECT_TRUE(compute_status(f, {kNow, mono}).pending);  // exactly 600 s is still alive
  // One millisecond past the 600 s drops the attempt and leaves the message.
  s = compute_status(f, {kNow, mono + std::chrono::milliseconds(1)});
  EXPECT_FALSE(s.pending);
  EXPECT_EQ(s.error, "로그인 대기 시간이 지났습니다. 다시 시도해주세요.");

  // The keep period ends at `until`: signed out, the stored file removed.
  std::ofstream(file) << "x";
  // Starting from empty fields keeps the timeout message above from being mistaken for this one.
  f = AuthFields{};
  f.sign_in_path = file.string();
  f.device = device(kNow - 5, kNow);
  // The session has 60 s left, yet it must end together with the device.
  f.session = Session{"t", kUser, kNow + 60};
  s = compute_status(f, {kNow, mono});
  EXPECT_FALSE(s.signed_in || s.authenticated);
  EXPECT_EQ(s.error, "로그인 유지 기간이 끝났습니다. 다시 로그인해주세요.");
  EXPECT_FALSE(fs::exists(file));

  // Both ended at once: the attempt's message is the one shown.
  f = AuthFields{};
  f.device = device(kNow - 5, kNow);
  f.pending = PendingLogin{"s", "v", mono - std::chrono::seconds(601), true};
  EXPECT_EQ(compute_status(f, {kNow, mono}).error, "로그인 대기 시간이 지났습니다. 다시 시도해주세요.");

  // An exchange under way shows as pending without an attempt.
  f = AuthFields{};
  f.exchanging = true;
  s = compute_status(f, {kNow, mono});
  EXPECT_TRUE(s.pending && s.exchanging);
  fs::remove_all(dir);
}

TEST(RequireSignedIn, SignsOutAnExpiredDeviceWithoutAnEvent) {
  app_test::TestApp t("gate-expired");
  t.call("auth_status");  // after the setup hook
  std::vector<std::string> events;
  // Registered after the first status call, so events from the start are not counted.
  t.app->events().listen("ostrel-auth", [&](const std::string& p) { events.push_back(p); });
  auto now = unix_now();
  // The guard is a temporary and is released at the end of this statement, before the gate is
  // asked.
  t.app->state<AuthState>()->lock()->device = device(now - 10, now);
  // The gate answers with its general message; the reason, an ended keep period, is kept for the
  // next status call.
  EXPECT_EQ(require_signed_in(*t.app).error(), "로그인이 필요합니다. Tessaloom는 로그인해야 사용할 수 있습니다.");
  auto status = t.call("auth_status");
  EXPECT_NE(status.text.find(R"("signed_in":false)"), std::string::npos);
  EXPECT_NE(status.text.find("로그인 유지 기간이 끝났습니다."), std::string::npos);
  EXPECT_TRUE(events.empty());
  t.app->state<AuthState>()->lock()->device = device(now - 10, now + 100);
  EXPECT_TRUE(require_signed_in(*t.app));
}
