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

// ": " and the first line of a program's complaint, or nothing.
std::string first_line(const std::string& err) {
  auto line = err.substr(0, err.find('\n'));
  if (line.size() > 300) line.resize(300);
  return line.empty() ? std::string() : ": " + line;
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

// Runs zenity with the owner's and the filters' arguments after `args`: its answer, none when it was
// cancelled or answered nothing, or an error when no dialog could be shown. zenity ends with 1 both
// for a cancel and for a display it cannot open; only its standard error tells them apart.
std::expected<std::optional<std::string>, std::string> ask(const std::string& program, std::vector<std::string> args,
                                                           const std::optional<DialogOwner>& owner,
                                                           const std::vector<DialogFilter>& filters) {
  owner_args(owner, args);
  for (auto& f : filter_args(filters)) args.push_back(f);
  auto done = run_capture(program, args, true);
  if (!done)
    return std::unexpected("no file dialog can be shown: `" + program + "` could not be started (" + done.error() +
                           "); install the Debian package zenity");
  if (done->err.find("cannot open display") != std::string::npos)
    return std::unexpected("no file dialog can be shown: `" + program +
                           "` cannot open a display (a desktop session sets DISPLAY or WAYLAND_DISPLAY)");
  if (done->exit_code == 1 || done->exit_code == 5) return std::optional<std::string>();  // cancelled, timed out
  if (done->exit_code != 0)
    return std::unexpected("no file dialog can be shown: `" + program + "` ended with " +
                           tl::num::integer(std::int64_t{done->exit_code}) + first_line(done->err));
  auto text = answer_text(std::move(done->out));
  if (text.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}
}  // namespace

OpenAnswer ZenityDialogs::open(const OpenRequest& r) {
  std::vector<std::string> args = {"--file-selection", "--title=" + r.title};
  std::string sep = "\n" + make_token() + "\n";
  if (r.multiple) {
    args.push_back("--multiple");
    args.push_back("--separator=" + sep);
  }
  auto text = ask(program_, std::move(args), r.owner, r.filters);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::optional<std::vector<std::string>>();
  if (!r.multiple) return std::optional(std::vector<std::string>{std::move(**text)});
  auto paths = split(**text, sep);
  if (paths.empty()) return std::optional<std::vector<std::string>>();
  return std::optional(std::move(paths));
}

SaveAnswer ZenityDialogs::save(const SaveRequest& r) {
  std::vector<std::string> args = {"--file-selection", "--save", "--confirm-overwrite", "--title=" + r.title};
  if (r.default_path) args.push_back("--filename=" + *r.default_path);
  return ask(program_, std::move(args), r.owner, r.filters);
}

void ScriptedDialogs::push_open(std::optional<std::vector<std::string>> answer) {
  std::lock_guard l(mutex_);
  Queued a;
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

OpenAnswer ScriptedDialogs::open(const OpenRequest& r) {
  std::lock_guard l(mutex_);
  titles_.push_back(r.title);
  if (opens_.empty()) return std::optional<std::vector<std::string>>();
  Queued a = std::move(opens_.front());
  opens_.pop_front();
  if (!a.chosen) return std::optional<std::vector<std::string>>();
  return std::optional(std::move(a.paths));
}

SaveAnswer ScriptedDialogs::save(const SaveRequest& r) {
  std::lock_guard l(mutex_);
  titles_.push_back(r.title);
  if (saves_.empty()) return std::optional<std::string>();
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
