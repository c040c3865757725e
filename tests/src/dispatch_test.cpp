/*
 * Follows commands from the table to their replies: which names exist, which tasks are kept off
 * the workers, what text each answer carries and on which thread it arrives. Most tests send a
 * JSON body through a fresh test app and compare the whole reply, so a changed word in a message
 * fails here. The thread test builds its invocations by hand instead, because it needs to see when
 * and where the reply callback runs. The last test also listens for the event that a command emits
 * beside its reply.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "src/commands/table.hpp"
#include "src/dispatch.hpp"
#include "test_app.hpp"

using tl::shell::Response;

TEST(Dispatch, CommandTable) {
  auto all = app_lib::commands::all();
  ASSERT_EQ(all.size(), 83u);
  std::set<std::string_view> names;
  std::size_t sync = 0;
  for (const auto& c : all) {
    names.insert(c.name);
    if (c.mode == app_lib::commands::Mode::Sync) ++sync;
    EXPECT_GE(c.name.size(), 6u);
    EXPECT_LE(c.name.size(), 25u);
    // Compares addresses, so find must return the entry in the table itself and not an equal copy.
    // Two entries with one name would fail too, as find can return only one of them.
    EXPECT_EQ(app_lib::commands::find(c.name), &c);
  }
  EXPECT_EQ(names.size(), 83u);
  // The other 39 of the 83 commands do not run in Sync mode.
  EXPECT_EQ(sync, 44u);
}

// Tasks that wait on an outside program, the network or the blocking pool never hold a worker; the
// short ones run on the workers.
TEST(Dispatch, LongWaitsRunApartFromTheWorkers) {
  for (const char* name : {"convert_eps_to_pdf", "convert_foreign_to_pdf", "list_system_fonts", "trace_image",
                           "write_granted_file", "check_update", "install_update", "nickname_profile", "verify_session",
                           "physics_rigid_start", "physics_start", "physics_take", "pick_open_files"})
    EXPECT_TRUE(app_lib::waits_long(name)) << name;
  // The opposite answer is checked too, so a waits_long that is true for every name would fail.
  for (const char* name : {"list_library", "read_library", "list_materials", "regions_warm"})
    EXPECT_FALSE(app_lib::waits_long(name)) << name;
}

// Names match exactly: a capital letter or a trailing blank makes a command unknown. Arguments are
// read in a fixed order and the first bad one is reported, so a melt move with a bad sx and a
// frame of -1 names sx. For a u32, 4294967296 is one above the largest value and is an invalid
// value, while 1.5 is an invalid type. The profile action is checked before the online session:
// Read is unsupported, and read gets as far as the missing connection.
TEST(Dispatch, ExactTexts) {
  app_test::TestApp t("texts");
  struct Case {
    const char* command;
    const char* json;  // nullptr: a raw body
    const char* text;
  } cases[] = {
      {"App_icon", "{}", "Command App_icon not found"},
      {"app_icon ", "{}", "Command app_icon  not found"},
      {"trace", "{}", "Command trace not found"},
      {"plugin:dialog|open", "{}", "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:fs|read_file", "{}", "Command plugin:fs|read_file not allowed by ACL"},
      {"plugin:window|set_title", "{}", "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:updater|check", "{}", "Command plugin:updater|check not allowed by ACL"},
      {"physics_rigid_play", R"({"run":1})",
       "invalid args `playing` for command `physics_rigid_play`: command physics_rigid_play missing required key playing"},
      {"physics_rigid_play", nullptr,
       "invalid args `run` for command `physics_rigid_play`: command physics_rigid_play expected a value for key run "
       "but the IPC call used a bytes payload"},
      {"physics_rigid_play", R"({"run":4294967296,"playing":true})",
       "invalid args `run` for command `physics_rigid_play`: invalid value: integer `4294967296`, expected u32"},
      {"physics_rigid_play", R"({"run":-1,"playing":true})",
       "invalid args `run` for command `physics_rigid_play`: invalid value: integer `-1`, expected u32"},
      {"physics_rigid_play", R"({"run":1.5,"playing":true})",
       "invalid args `run` for command `physics_rigid_play`: invalid type: floating point `1.5`, expected u32"},
      // The rigid pointer has three fields; a key of a pointer given twice is refused.
      {"physics_rigid_pointer", R"({"run":1,"pointer":[1,2,3,true]})",
       "invalid args `pointer` for command `physics_rigid_pointer`: invalid length 4, expected struct Pointer with 3 "
       "elements"},
      {"physics_jelly_pointer", R"({"run":1,"pointer":{"x":1,"x":2,"y":2,"r":1,"down":true}})",
       "invalid args `pointer` for command `physics_jelly_pointer`: duplicate field `x`"},
      {"physics_live_obstacle", R"({"kind":5,"dx":"bad"})",
       "invalid args `kind` for command `physics_live_obstacle`: invalid type: integer `5`, expected a string"},
      // Both obstacle moves read index, dx, dy, angle, sx, sy in that order.
      {"physics_live_obstacle", R"({"kind":"pack","index":0,"dx":1,"dy":"b","angle":"c","sy":"d"})",
       "invalid args `dy` for command `physics_live_obstacle`: invalid type: string \"b\", expected f32"},
      {"physics_live_obstacle", R"({"kind":"pack","index":0,"dx":1,"dy":1,"angle":0,"sy":true})",
       "invalid args `sy` for command `physics_live_obstacle`: invalid type: boolean `true`, expected f32"},
      {"physics_melt_obstacle", R"({"run":1,"dx":"a"})",
       "invalid args `index` for command `physics_melt_obstacle`: command physics_melt_obstacle missing required key "
       "index"},
      {"physics_melt_obstacle", R"({"run":1,"index":0,"dx":1,"dy":1,"angle":0,"sx":"a","frame":-1})",
       "invalid args `sx` for command `physics_melt_obstacle`: invalid type: string \"a\", expected f32"},
      {"physics_melt_obstacle", R"({"run":1,"index":0,"dx":1,"dy":1,"angle":0,"frame":-1})",
       "invalid args `frame` for command `physics_melt_obstacle`: invalid value: integer `-1`, expected u64"},
      {"set_app_icon", "{}",
       "invalid args `variant` for command `set_app_icon`: command set_app_icon missing required key variant"},
      {"read_font_face", R"({"path":"/x.ttf","index":-1})",
       "invalid args `index` for command `read_font_face`: invalid value: integer `-1`, expected u32"},
      {"library_dir", R"({"kind":"block"})", "로그인이 필요합니다. Tessaloom는 로그인해야 사용할 수 있습니다."},
      {"reveal_materials", R"({})", "로그인이 필요합니다. Tessaloom는 로그인해야 사용할 수 있습니다."},
      {"install_update", R"({"version":"0.2.0"})", "먼저 업데이트를 확인해주세요."},
      {"physics_take", R"({"run":1,"frame":0})", "시뮬레이션이 끝났습니다. 다시 실행해 주세요."},
      // The release host is configured but cannot be reached from the tests.
      {"check_update", "{}", "업데이트 서버에 연결하지 못했습니다. 현재 버전은 계속 사용할 수 있습니다."},
      // Not gated: the online session is checked instead.
      {"nickname_profile", R"({"action":"Read"})", "지원하지 않는 프로필 요청입니다."},
      {"nickname_profile", R"({"action":"read"})", "온라인 연결이 필요합니다. 다시 연결한 뒤 시도해주세요."},
  };
  for (const auto& c : cases) {
    // The three bytes are arbitrary; the expected text depends only on the body not being JSON.
    auto r = c.json ? t.call(c.command, c.json) : t.call_raw(c.command, {1, 2, 3});
    EXPECT_EQ(r.kind, Response::Kind::Error) << c.command;
    EXPECT_EQ(r.text, c.text) << c.command;
  }
}

// Controls for a run that does not exist answer null instead of an error, and
// physics_live_obstacle answers false because no run took the move. The rigid pointer ignores the
// extra r in its object form, although its array form with four elements is refused in ExactTexts.
// An sx of null counts as not given.
TEST(Dispatch, AnswersOfControlsWithoutRuns) {
  app_test::TestApp t("controls");
  struct Case {
    const char* command;
    const char* json;
    // Serialised JSON, so a string answer keeps its quotes, as in the app_icon row.
    const char* answer;
  } cases[] = {
      {"physics_rigid_play", R"({"run":3,"playing":false})", "null"},
      {"physics_jelly_stop", R"({"run":3})", "null"},
      {"physics_jelly_pointer", R"({"run":3,"pointer":{"x":1,"y":2,"r":3,"down":true}})", "null"},
      {"physics_rigid_pointer", R"({"run":3,"pointer":[1,2,true]})", "null"},
      {"physics_rigid_pointer", R"({"run":3,"pointer":{"x":1,"y":2,"r":3,"down":true}})", "null"},
      {"physics_live_obstacle", R"({"kind":"marble","index":0,"dx":1,"dy":1,"angle":0})", "false"},
      {"physics_live_obstacle", R"({"kind":"pack","run":null,"index":0,"dx":1,"dy":1,"angle":0})", "false"},
      {"physics_melt_obstacle", R"({"run":1,"index":0,"dx":1,"dy":1,"angle":0,"sx":null})", "null"},
      {"physics_melt_shown", R"({"run":1,"frame":12})", "null"},
      {"physics_stop", R"({"run":1})", "null"},
      {"trace_progress", "{}", "null"},
      {"cancel_trace", "{}", "null"},
      {"trace_release", "{}", "null"},
      {"regions_progress", "{}", R"({"stage":"idle","done":0,"total":0})"},
      {"regions_cancel", "{}", "null"},
      {"app_icon", "{}", "\"black\""},
      {"auth_status", "{}",
       R"({"expires_at":null,"user_id":null,"authenticated":false,"signed_in":false,"signed_in_until":null,"remembered":false,"nickname":null,"pending":false,"exchanging":false,"error":null})"},
      {"cancel_login", "{}", "null"},
      {"logout", "{}", "\"앱에서 로그아웃되었습니다.\""},
  };
  for (const auto& c : cases) {
    auto r = t.call(c.command, c.json);
    // An error reply carries its message in text, so printing it shows why a row failed.
    EXPECT_EQ(r.kind, Response::Kind::Json) << c.command << ": " << r.text;
    EXPECT_EQ(r.text, c.answer) << c.command;
  }
}

TEST(Dispatch, SyncRepliesInlineAsyncFromATask) {
  app_test::TestApp t("threads");
  auto run = [&](std::string name, std::string_view json) {
    struct Out {
      bool replied_inline;
      std::future<std::pair<std::thread::id, std::string>> reply;
    };
    // Shared with the reply callback, because an async command may reply after this lambda has
    // returned. A promise takes one value and set_value throws on a second, so a command has to
    // reply exactly once.
    auto promise = std::make_shared<std::promise<std::pair<std::thread::id, std::string>>>();
    tl::shell::Invocation inv;
    inv.app_ptr = t.app;
    inv.command = std::move(name);
    // The parse result is dereferenced unchecked, so callers must pass valid JSON.
    inv.payload.value = *tl::json::parse(json);
    inv.reply = tl::shell::Reply([promise](Response r) { promise->set_value({std::this_thread::get_id(), r.text}); });
    Out out{false, promise->get_future()};
    EXPECT_TRUE(app_lib::invoke(inv));
    // A zero wait only polls. For a Sync command the reply must already be there; an async one may
    // or may not have finished by now, so the flag is tested only for the sync call.
    out.replied_inline = out.reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    return out;
  };
  auto sync = run("trace_progress", "{}");
  EXPECT_TRUE(sync.replied_inline);
  EXPECT_EQ(sync.reply.get().first, std::this_thread::get_id());

  // The index of -1 fails while the arguments are read, so no font file is needed. It also shows
  // that even an argument error of an async command is sent from the task's thread.
  auto async = run("read_font_face", R"({"path":"/x.ttf","index":-1})");
  // Blocks until the task replies, with no time limit.
  auto [thread, text] = async.reply.get();
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_EQ(text, "invalid args `index` for command `read_font_face`: invalid value: integer `-1`, expected u32");

  // An unknown name is reported by the return value alone, so no reply callback is set.
  tl::shell::Invocation none;
  none.app_ptr = t.app;
  none.command = "not_a_command";
  EXPECT_FALSE(app_lib::invoke(none));
}

TEST(Dispatch, LogoutWithoutSessionEmitsTheStatus) {
  app_test::TestApp t("logout");
  std::vector<std::string> seen;
  // Guards seen, so the listener may run on whichever thread emits the event.
  std::mutex m;
  auto id = t.app->events().listen("ostrel-auth", [&](const std::string& payload) {
    std::lock_guard l(m);
    seen.push_back(payload);
  });
  auto r = t.call("logout");
  EXPECT_EQ(r.text, "\"앱에서 로그아웃되었습니다.\"");
  // The listener holds references to seen and m, which are destroyed before the app because they
  // were declared after it. Removing it here keeps a later event from reaching dead locals.
  t.app->events().unlisten(id);
  std::lock_guard l(m);
  // Checked without waiting, so the event must have been delivered by the time the logout call
  // returns, and only once.
  ASSERT_EQ(seen.size(), 1u);
  // Only the start is compared; the auth_status row in AnswersOfControlsWithoutRuns pins the full
  // set of fields for a signed-out app.
  EXPECT_TRUE(seen[0].starts_with(R"({"expires_at":null,"user_id":null,"authenticated":false,"signed_in":false,)"))
      << seen[0];
}
