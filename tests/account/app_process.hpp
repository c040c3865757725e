// The built app as a child process in the account tests: pointed at a service through its run-time
// settings, without a desktop session, so it writes the address to open on stderr.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/account/browser.hpp"
#include "tests/src/child_process.hpp"

namespace tl_test_account {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tl_test_process::sh;

// The app, pointed at a service through its run-time settings, without a desktop session: it writes
// the address to open on stderr.
struct App {
  fs::path home;
  pid_t pid = -1;
  int out = -1;
  std::string url, token;

  App(fs::path h, const std::string& base, const std::string& key, const std::vector<std::string>& extra_env = {})
      : home(std::move(h)) {
    fs::create_directories(home / "run");
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    auto err = (home / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (home / "run").string(),
                                    "LOCALAPPDATA=" + (home / "data").string(), "HOME=" + home.string(),
                                    "PATH=/usr/bin:/bin", "OSTREL_LOG=off", "OSTREL_FILE_ASSOCIATION=off",
                                    // xdg-open finds no browser to start here.
                                    "BROWSER=true", "TESSALOOM_ACCOUNT_BASE_ADDRESS=" + base,
                                    "TESSALOOM_PUBLISHABLE_KEY=" + key};
    for (const auto& extra : extra_env) {
      auto name = extra.substr(0, extra.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
      env.push_back(extra);
    }
    std::vector<char*> envp, argv = {const_cast<char*>(TL_TESSALOOM_PATH), nullptr};
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid, TL_TESSALOOM_PATH, &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out = fds[0];
    auto e = tl_test_process::read_endpoint(out);
    url = e.url;
    token = e.token;
  }
  ~App() {
    kill(pid, SIGTERM);
    tl_test_process::wait_exit(pid, 10s);
    close(out);
  }
  std::string ipc(const std::string& command, const std::string& json = "{}") const {
    return sh("curl -s --max-time 30 -H 'Authorization: Bearer " + token + "' -H 'Content-Type: application/json' -d " +
              tl_test_account::quoted(json) + " " + url + "/ipc/" + command);
  }
  // The private page the app asked to open, once stderr names it.
  std::string login_page_file(std::size_t nth) const {
    for (int i = 0; i < 100; ++i) {
      std::ifstream f(home / "stderr.txt");
      std::string line;
      std::size_t seen = 0;
      while (std::getline(f, line))
        if (line.starts_with("OSTREL_LOGIN_PAGE ") && ++seen == nth) return line.substr(18);
      std::this_thread::sleep_for(50ms);
    }
    return "";
  }
  // The address that page sends the browser on to, as a browser reads it.
  std::string login_page(std::size_t nth) const {
    std::ifstream f(login_page_file(nth));
    const std::string page{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    const std::string from = "content=\"0;url=";
    const auto at = page.find(from);
    if (at == std::string::npos) return "";
    std::string url = page.substr(at + from.size(), page.find('"', at + from.size()) - at - from.size());
    for (std::size_t amp; (amp = url.find("&amp;")) != std::string::npos;) url.replace(amp, 5, "&");
    return url;
  }
  // Polls auth_status until it holds `what`.
  std::string status_with(const std::string& what) const {
    std::string s;
    for (int i = 0; i < 200; ++i) {
      s = ipc("auth_status");
      if (s.find(what) != std::string::npos) return s;
      std::this_thread::sleep_for(50ms);
    }
    return s;
  }
  // open_login_page, the browser's pages, the return to the listener. Answers the listener's page.
  std::string sign_in(const std::string& name, const std::string& password, std::string* location = nullptr) {
    EXPECT_EQ(ipc("open_login_page", "{\"remember\":true}"), "null");
    auto page = login_page(++opened_here);
    std::string why;
    auto to = browse_sign_in(page, home / "jar.txt", name, password, &why);
    EXPECT_TRUE(to.starts_with("http://127.0.0.1:")) << why;
    if (location) *location = to;
    return sh("curl -s --max-time 30 " + tl_test_account::quoted(to));
  }
  std::size_t opened_here = 0;
};

}  // namespace tl_test_account
