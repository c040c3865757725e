// check_update and install_update around the updater: the busy mark, the kept release, the texts.
#include "shell/app.hpp"
#include "shell/plugins.hpp"
#include "src/updates/state.hpp"

namespace app_lib::updates {

namespace {

constexpr const char* kBusy = "업데이트를 처리하고 있습니다.";

// Holds the busy mark for one command and gives it back on every way out.
class BusyMark {
 public:
  explicit BusyMark(std::atomic<bool>& flag) : flag_(flag), taken_(!flag.exchange(true)) {}
  ~BusyMark() {
    if (taken_) flag_.store(false);
  }
  bool taken() const { return taken_; }

 private:
  std::atomic<bool>& flag_;
  bool taken_;
};

const tl::json::Value* updater_settings(tl::shell::App& app) {
  auto plugin = app.try_state<tl::shell::UpdaterPlugin>();
  return plugin ? &plugin->settings : nullptr;
}

std::chrono::milliseconds request_limit() {
#ifdef TL_TEST_HOOKS
  return update_request_limit();
#else
  return kRequestLimit;
#endif
}

}  // namespace

std::expected<tl::json::Value, std::string> check_update(tl::shell::App& app) {
  auto state = app.state<UpdateState>();
  BusyMark busy(state->busy);
  if (!busy.taken()) return std::unexpected(std::string(kBusy));
  state->found.lock()->reset();
  const auto* settings = updater_settings(app);
  if (!updater_configured(settings)) return tl::json::Value::object({{"configured", false}, {"version", nullptr}});
  auto updater = build_updater(*settings, app.context().config.version, request_limit());
  if (!updater) return std::unexpected(std::string("업데이트 설정을 확인할 수 없습니다."));
  auto release = updater->check();
  if (!release)
    return std::unexpected(std::string("업데이트 서버에 연결하지 못했습니다. 현재 버전은 계속 사용할 수 있습니다."));
  if (*release && !is_safe_update_url((*release)->download_url))
    return std::unexpected(std::string("안전하지 않은 업데이트 주소입니다."));
  std::optional<std::string> version;
  if (*release) version = (*release)->version;
  *state->found.lock() = std::move(*release);
  return tl::json::Value::object(
      {{"configured", true}, {"version", version ? tl::json::Value(*version) : tl::json::Value(nullptr)}});
}

std::optional<std::string> install_update(tl::shell::App& app, const std::string& version) {
  constexpr const char* kNotInstalled =
      "업데이트를 설치하지 못했습니다. 서명 또는 연결 상태를 확인해주세요. 현재 작업은 보관되어 있습니다.";
  auto state = app.state<UpdateState>();
  BusyMark busy(state->busy);
  if (!busy.taken()) return kBusy;
  const auto* settings = updater_settings(app);
  if (!updater_configured(settings)) return "업데이트 배포 설정이 필요합니다.";
  std::optional<AvailableUpdate> release;
  {
    auto found = state->found.lock();
    release = std::move(*found);
    found->reset();
  }
  if (!release) return "먼저 업데이트를 확인해주세요.";
  if (release->version != version) return "업데이트 버전이 달라졌습니다. 다시 확인해주세요.";
  const auto* key = settings->find("pubkey");
  auto bytes = download_and_verify(*release, *key->as_string());
  if (!bytes) return kNotInstalled;
  // Only a verified package reaches the disk.
  const auto program = state->platform.program_path();
  if (!program) return kNotInstalled;
  if (auto installed = install_package(*bytes, *program); !installed) return kNotInstalled;
  // A program that can't be started (built for another machine, say) is a failed install, not a
  // silent one: the old program goes on running.
  if (auto started = state->platform.restart(*program, state->platform.arguments()); !started) return kNotInstalled;
  return std::nullopt;
}

}  // namespace app_lib::updates
