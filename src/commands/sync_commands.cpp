// The synchronous wrappers outside physics: launch files, sign-in status and start/cancel, the icon,
// the library and materials folders, the Ghostscript test, and the trace and region progress.
#include "src/commands/table.hpp"

#include "src/auth/state.hpp"
#include "src/commands/helpers.hpp"
#include "src/eps/ghostscript.hpp"
#include "src/files/state.hpp"
#include "src/files/utf8.hpp"
#include "src/icon.hpp"
#include "src/library/folders.hpp"
#include "src/regions/state.hpp"
#include "src/trace/state.hpp"

namespace app_lib::commands {

using tl::shell::arg;
using tl::shell::state_arg;

void launch_files(Invocation& inv) {
  TL_PARAM(launch, state_arg<files::LaunchFiles>(inv, "launch"));
  inv.reply.resolve(to_json(files::take_launch_files(*launch)));
}

void cancel_login(Invocation& inv) {
  TL_PARAM(state, state_arg<auth::AuthState>(inv, "state"));
  auth::cancel_login(inv.app(), *state);
  // Null says only that the cancel call has returned; it does not tell the caller whether a
  // sign-in was under way.
  inv.reply.resolve_null();
}

void set_app_icon(Invocation& inv) {
  TL_PARAM(variant, arg<std::string>(inv, "variant"));
  answer(inv, app_lib::set_app_icon(inv.app(), variant));
}

// Takes no arguments and turns the saved choice into one of exactly two strings, so the caller
// never sees the boolean.
void app_icon(Invocation& inv) { inv.reply.resolve(saved_icon_is_white() ? "white" : "black"); }

void auth_status(Invocation& inv) {
  TL_PARAM(state, state_arg<auth::AuthState>(inv, "state"));
  inv.reply.resolve(auth::to_json(auth::current_status(*state)));
}

void open_login_page(Invocation& inv) {
  TL_PARAM(state, state_arg<auth::AuthState>(inv, "state"));
  // Optional, so three cases reach login_start: true, false, and no choice given.
  TL_PARAM(remember, arg<std::optional<bool>>(inv, "remember"));
  answer(inv, auth::login_start(inv.app(), *state, remember));
}

void materials_dir(Invocation& inv) {
  auto r = materials_folder(inv.app());
  // Leaves before the dereference below, since a failed lookup holds an error and no path; the
  // error text is moved into the rejection.
  if (!r) return inv.reply.reject(std::move(r.error()));
  // A Linux path is raw bytes and need not be UTF-8, so it goes through the lossy conversion
  // before becoming reply text.
  inv.reply.resolve(files::utf8::lossy(*r));
}

void reveal_materials(Invocation& inv) {
  TL_PARAM(folder, arg<std::optional<std::string>>(inv, "folder"));
  answer(inv, reveal_materials_folder(inv.app(), folder));
}

void library_dir(Invocation& inv) {
  TL_PARAM(kind, arg<std::string>(inv, "kind"));
  auto r = library_folder(inv.app(), kind);
  // An unusable kind or folder ends here with the lookup's own error; *r may be read only after
  // this test.
  if (!r) return inv.reply.reject(std::move(r.error()));
  inv.reply.resolve(files::utf8::lossy(*r));
}

void reveal_library(Invocation& inv) {
  TL_PARAM(kind, arg<std::string>(inv, "kind"));
  answer(inv, reveal_library_folder(inv.app(), kind));
}

// Searches afresh on each call and starts no program: true means an executable regular file was
// found, through OSTREL_GHOSTSCRIPT or as gs in an absolute PATH folder.
void ghostscript_available(Invocation& inv) { inv.reply.resolve(eps::find_ghostscript().has_value()); }

namespace {

// The trace and the region runs take a cancel alike.
template <class S>
void cancel_run(Invocation& inv) {
  // S picks both the state looked up and the cancel() that is run, so a further kind of run needs
  // only a state type with that method.
  TL_PARAM(state, state_arg<S>(inv, "state"));
  state->cancel();
  inv.reply.resolve_null();
}

}  // namespace

void trace_progress(Invocation& inv) {
  TL_PARAM(state, state_arg<trace::TraceState>(inv, "state"));
  // Answered inside invoke itself, without a task, so a progress poll never queues behind the
  // trace commands, which run as tasks.
  inv.reply.resolve(state->progress());
}
void cancel_trace(Invocation& inv) { cancel_run<trace::TraceState>(inv); }

void trace_release(Invocation& inv) {
  TL_PARAM(state, state_arg<trace::TraceState>(inv, "state"));
  state->release();
  inv.reply.resolve_null();
}

void regions_progress(Invocation& inv) {
  TL_PARAM(state, state_arg<regions::RegionsState>(inv, "state"));
  inv.reply.resolve(to_json(state->progress_report()));
}
void regions_cancel(Invocation& inv) { cancel_run<regions::RegionsState>(inv); }

}  // namespace app_lib::commands
