#include "shell/dialogs.hpp"

#include "common/numbers.hpp"
#include "shell/http.hpp"
#include "shell/spawn.hpp"

namespace tl::shell {

namespace {
std::vector<std::string> filter_args(const std::vector<DialogFilter>& filters) {
  std::vector<std::string> args;
  for (const auto& f : filters) {
    std::string spec = f.name + " |";
    for (const auto& e : f.extensions) spec += " *." + e;
    args.push_back("--file-filter=" + spec);
  }
  return args;
}

void owner_args(const std::optional<DialogOwner>& owner, std::vector<std::string>& args) {
  if (!owner) return;
  args.push_back("--modal");
  if (owner->native_id) args.push_back("--attach=" + tl::num::integer(*owner->native_id));
}

// zenity ends its answer with one newline; everything before it is the answer (a name may hold
// newlines of its own).
std::string answer_text(std::string out) {
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Paths of a multiple choice, split at a separator no file name holds by chance.
std::vector<std::string> split(const std::string& out, const std::string& sep) {
  std::vector<std::string> v;
  std::size_t pos = 0;
  for (;;) {
    auto at = out.find(sep, pos);
    auto part = out.substr(pos, at == std::string::npos ? std::string::npos : at - pos);
    if (!part.empty()) v.push_back(std::move(part));
    if (at == std::string::npos) break;
    pos = at + sep.size();
  }
  return v;
}

// Runs zenity with the owner's and the filters' arguments after `args`: its answer, or none when it
// was cancelled, failed or answered nothing.
std::optional<std::string> ask(const std::string& program, std::vector<std::string> args,
                               const std::optional<DialogOwner>& owner, const std::vector<DialogFilter>& filters) {
  owner_args(owner, args);
  for (auto& f : filter_args(filters)) args.push_back(f);
  auto done = run_capture(program, args);
  if (!done || done->exit_code != 0) return std::nullopt;
  auto text = answer_text(std::move(done->out));
  if (text.empty()) return std::nullopt;
  return text;
}
}  // namespace

std::optional<std::vector<std::string>> ZenityDialogs::open(const OpenRequest& r) {
  std::vector<std::string> args = {"--file-selection", "--title=" + r.title};
  std::string sep = "\n" + make_token() + "\n";
  if (r.multiple) {
    args.push_back("--multiple");
    args.push_back("--separator=" + sep);
  }
  auto text = ask(program_, std::move(args), r.owner, r.filters);
  if (!text) return std::nullopt;
  if (!r.multiple) return std::vector<std::string>{std::move(*text)};
  auto paths = split(*text, sep);
  if (paths.empty()) return std::nullopt;
  return paths;
}

std::optional<std::string> ZenityDialogs::save(const SaveRequest& r) {
  std::vector<std::string> args = {"--file-selection", "--save", "--confirm-overwrite", "--title=" + r.title};
  if (r.default_path) args.push_back("--filename=" + *r.default_path);
  return ask(program_, std::move(args), r.owner, r.filters);
}

void ScriptedDialogs::push_open(std::optional<std::vector<std::string>> answer) {
  std::lock_guard l(mutex_);
  OpenAnswer a;
  if (answer) {
    a.chosen = true;
    a.paths = std::move(*answer);
  }
  opens_.push_back(std::move(a));
}

void ScriptedDialogs::push_save(std::optional<std::string> answer) {
  std::lock_guard l(mutex_);
  saves_.push_back(std::move(answer));
}

std::optional<std::vector<std::string>> ScriptedDialogs::open(const OpenRequest& r) {
  std::lock_guard l(mutex_);
  titles_.push_back(r.title);
  if (opens_.empty()) return std::nullopt;
  OpenAnswer a = std::move(opens_.front());
  opens_.pop_front();
  if (!a.chosen) return std::nullopt;
  return std::move(a.paths);
}

std::optional<std::string> ScriptedDialogs::save(const SaveRequest& r) {
  std::lock_guard l(mutex_);
  titles_.push_back(r.title);
  if (saves_.empty()) return std::nullopt;
  auto a = std::move(saves_.front());
  saves_.pop_front();
  return a;
}

std::vector<std::string> ScriptedDialogs::titles() const {
  std::lock_guard l(mutex_);
  return titles_;
}

Plugin dialog_plugin() {
  return Plugin{"dialog", [](App& app) -> std::expected<void, std::string> {
                  app.states().try_manage<Dialogs>();
                  return {};
                }};
}

}  // namespace tl::shell
