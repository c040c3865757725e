// The asynchronous wrappers outside physics. Each reads its parameters in the declared order (so the
// first bad argument is the one reported) and then runs its owner's body. Bodies whose subsystem is not
// in this build answer what their owners' interfaces allow without it.
// g++ 12 reports the byte vectors that std::future's shared result holds as freed off the heap
// (-Wfree-nonheap-object inside <future>): a false report of that compiler, kept out of this file.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
#include <array>
#include <filesystem>
#include <span>

#include "common/numbers.hpp"
#include "src/auth/account.hpp"
#include "src/auth/profile.hpp"
#include "src/eps/ghostscript.hpp"
#include "src/foreign/convert.hpp"
#include "src/auth/state.hpp"
#include "src/commands/helpers.hpp"
#include "src/commands/table.hpp"
#include "src/files/dialogs.hpp"
#include "src/files/granted_io.hpp"
#include "src/files/state.hpp"
#include "src/library/folders.hpp"
#include "src/fonts/fonts.hpp"
#include "src/records.hpp"
#include "src/regions/commands.hpp"
#include "src/regions/request.hpp"
#include "src/regions/state.hpp"
#include "src/trace/commands.hpp"
#include "src/trace/state.hpp"
#include "src/updates/state.hpp"
#include "shell/plugins.hpp"
#include "shell/runtime.hpp"

namespace app_lib::commands {

using tl::shell::arg;
using tl::shell::state_arg;

namespace {
// `colours`: a sequence of colours of exactly three 32-bit floats each, refused with the reader's texts.
std::expected<std::vector<std::array<float, 3>>, std::string> colours_arg(const Invocation& inv) {
  // Read first as untyped JSON, so the checks below can word their own refusals for a wrong shape;
  // a missing `colours` leaves with the reader's error unchanged.
  auto all = arg<tl::json::Value>(inv, "colours");
  if (!all) return std::unexpected(std::move(all.error()));
  // Prefixes a detail with the command and the key, so the refusals below share one form whether
  // the list, an item or a number is wrong.
  auto refuse = [&](const std::string& detail) {
    return std::unexpected(tl::shell::invalid_args(inv.command, "colours", detail));
  };
  const auto* list = all->as_array();
  if (!list) return refuse(tl::shell::invalid_type(*all, "a sequence"));
  std::vector<std::array<float, 3>> out;
  out.reserve(list->size());
  for (const auto& item : *list) {
    const auto* c = item.as_array();
    if (!c) return refuse(tl::shell::invalid_type(item, "an array of length 3"));
    std::array<float, 3> rgb{};
    // Numbers are read before the length is judged, and at most three of them. So ["x"] is refused
    // for its text, not for its length of 1, while [0, 0, 0, "x"] is refused for its length of 4
    // and its "x" is not read. The bound of 3 also keeps writes inside `rgb`.
    for (std::size_t i = 0; i < c->size() && i < 3; ++i) {
      auto v = tl::shell::FromJson<float>::read((*c)[i]);
      if (!v) return refuse(v.error());
      rgb[i] = *v;
    }
    const auto n = tl::num::integer(static_cast<std::uint64_t>(c->size()));
    // Both lengths are refused, with different endings: [1, 2] gives "invalid length 2, expected
    // an array of length 3", and four numbers give "invalid length 4, expected fewer elements in
    // array". An empty item skips the loop and ends here with length 0.
    if (c->size() < 3) return refuse("invalid length " + n + ", expected an array of length 3");
    if (c->size() > 3) return refuse("invalid length " + n + ", expected fewer elements in array");
    out.push_back(rgb);
  }
  return out;
}

}  // namespace

// The grants state is read ahead of the arguments, so if it can't be had the call is rejected
// before `title` is looked at. Each TL_PARAM returns from the wrapper on failure, so the body runs
// with every parameter read.
void pick_open_files(Invocation& inv) {
  TL_PARAM(grants, state_arg<files::FileGrants>(inv, "grants"));
  TL_PARAM(title, arg<std::string>(inv, "title"));
  TL_PARAM(filters, arg<std::vector<Filter>>(inv, "filters"));
  TL_PARAM(multiple, arg<bool>(inv, "multiple"));
  answer(inv, files::pick_open_files(inv.app(), *grants, title, filters, multiple));
}

void pick_save_file(Invocation& inv) {
  TL_PARAM(grants, state_arg<files::FileGrants>(inv, "grants"));
  TL_PARAM(title, arg<std::string>(inv, "title"));
  TL_PARAM(default_path, arg<std::optional<std::string>>(inv, "defaultPath"));
  TL_PARAM(filters, arg<std::vector<Filter>>(inv, "filters"));
  answer(inv, files::pick_save_file(inv.app(), *grants, title, default_path, filters));
}

void read_granted_file(Invocation& inv) {
  TL_PARAM(grants, state_arg<files::FileGrants>(inv, "grants"));
  TL_PARAM(path, arg<std::string>(inv, "path"));
  answer_bytes(inv, files::read_granted_file(inv.app(), *grants, path));
}

// Unlike the read above, no path is taken here: the body gets the whole invocation and draws the
// rest of its input from it.
void write_granted_file(Invocation& inv) {
  TL_PARAM(grants, state_arg<files::FileGrants>(inv, "grants"));
  answer(inv, files::write_granted_file(inv.app(), *grants, inv));
}

void list_system_fonts(Invocation& inv) { answer(inv, fonts::list_system_fonts(inv.app())); }

void read_font_face(Invocation& inv) {
  TL_PARAM(path, arg<std::string>(inv, "path"));
  TL_PARAM(index, arg<std::uint32_t>(inv, "index"));
  answer_bytes(inv, fonts::read_font_face(inv.app(), path, index));
}

// The `app_lib::` prefix on this and the following calls is needed: a plain `list_library` would
// find this wrapper's own name first and end the outward search there.
void list_library(Invocation& inv) {
  TL_PARAM(kind, arg<std::string>(inv, "kind"));
  answer(inv, app_lib::list_library(inv.app(), kind));
}

void read_library(Invocation& inv) {
  TL_PARAM(kind, arg<std::string>(inv, "kind"));
  TL_PARAM(name, arg<std::string>(inv, "name"));
  answer(inv, app_lib::read_library(inv.app(), kind, name));
}

void write_library(Invocation& inv) {
  TL_PARAM(kind, arg<std::string>(inv, "kind"));
  TL_PARAM(name, arg<std::string>(inv, "name"));
  TL_PARAM(json, arg<std::string>(inv, "json"));
  answer(inv, app_lib::write_library(inv.app(), kind, name, json));
}

void remove_library(Invocation& inv) {
  TL_PARAM(kind, arg<std::string>(inv, "kind"));
  TL_PARAM(name, arg<std::string>(inv, "name"));
  answer(inv, app_lib::remove_library(inv.app(), kind, name));
}

void list_materials(Invocation& inv) { answer(inv, app_lib::list_materials(inv.app())); }

// `folder` is optional and goes on as such, so the body, not this wrapper, decides what an absent
// folder means.
void read_material_file(Invocation& inv) {
  TL_PARAM(folder, arg<std::optional<std::string>>(inv, "folder"));
  TL_PARAM(name, arg<std::string>(inv, "name"));
  answer_bytes(inv, app_lib::read_material_file(inv.app(), folder, name));
}

void write_material_file(Invocation& inv) {
  TL_PARAM(folder, arg<std::optional<std::string>>(inv, "folder"));
  TL_PARAM(name, arg<std::string>(inv, "name"));
  TL_PARAM(text, arg<std::string>(inv, "text"));
  answer(inv, app_lib::write_material_file(inv.app(), folder, name, text));
}

// Runs `work` once on the blocking pool and answers its bytes, its text, or the pool's own failure.
template <class F>
void answer_from_pool(Invocation& inv, F work) {
  // `work` is moved into the job, so it must own all it uses. get() below holds this thread until
  // the job ends, which makes the reply go out exactly where the wrapper finishes.
  auto job = tl::shell::Runtime::global().spawn_blocking(std::move(work));
  std::expected<std::vector<std::uint8_t>, std::string> r;
  try {
    r = job.get();
  } catch (const std::exception& e) {
    // An exception thrown inside the job surfaces at get(). Its text becomes the rejection, and
    // the return keeps the untouched `r` from being answered as a result.
    return inv.reply.reject(e.what());
  }
  if (!r) return inv.reply.reject(std::move(r.error()));
  inv.reply.bytes(std::move(*r));
}

namespace {

// PostScript text, or the binary EPS form whose PostScript section lies inside the file and is text.
// Ghostscript turns anything else (nothing, NUL bytes, junk) into a blank page without a complaint.
bool is_postscript(std::span<const std::uint8_t> b) {
  // Four fixed bytes select the binary form. Its section offset is at byte 4 and its length at
  // byte 8, both little-endian; without the mark the whole buffer is tested as text.
  if (b.size() >= 4 && b[0] == 0xC5 && b[1] == 0xD0 && b[2] == 0xD3 && b[3] == 0xC6) {
    // u32(8) reads up to byte 11, so fewer than 12 bytes can't hold the two fields.
    if (b.size() < 12) return false;
    // Each byte is widened before it is shifted, so a high byte of 0x80 or more doesn't run into
    // an int's sign bit. The bytes 1E 00 00 00 give 30.
    auto u32 = [&](std::size_t at) {
      return std::uint64_t{b[at]} | std::uint64_t{b[at + 1]} << 8 | std::uint64_t{b[at + 2]} << 16 |
             std::uint64_t{b[at + 3]} << 24;
    };
    const std::uint64_t off = u32(4), len = u32(8);
    // Two 32-bit values are added in 64 bits, so the sum can't wrap. Offset 30 with length 100
    // needs at least 130 bytes. The test must precede subspan, which has undefined behaviour for a
    // range outside the span.
    if (off + len > b.size()) return false;
    b = b.subspan(off, len);
  }
  // Both forms meet here: either the whole buffer or the section cut from it has to begin with
  // "%!". An empty section fails on its size.
  return b.size() >= 2 && b[0] == '%' && b[1] == '!';
}

// A program of nothing but comments and white space, which Ghostscript turns into a blank page.
bool only_comments(std::span<const std::uint8_t> b) {
  // Call this after is_postscript has accepted the same bytes: the section is cut out again here,
  // and its bounds are taken as already checked.
  if (b.size() >= 12 && b[0] == 0xC5 && b[1] == 0xD0 && b[2] == 0xD3 && b[3] == 0xC6) {
    const std::size_t off = b[4] | b[5] << 8 | b[6] << 16 | std::size_t(b[7]) << 24;
    const std::size_t len = b[8] | b[9] << 8 | b[10] << 16 | std::size_t(b[11]) << 24;
    b = b.subspan(off, len);
  }
  // Runs to the first byte that is neither white space nor in a comment. "%!PS" and a line of
  // blanks give true, while "%!PS", a line end and "showpage" give false at the "s". A string's
  // opening bracket also ends the scan, so a "%" inside a string isn't mistaken for a comment.
  for (std::size_t k = 0; k < b.size(); ++k) {
    // The inner loop stops on the line end, which the outer step then passes over. A comment that
    // runs to the end of the data leaves k at the size, and the outer loop ends too.
    if (b[k] == '%') {
      while (k < b.size() && b[k] != '\n' && b[k] != '\r') ++k;
    } else if (!(b[k] == ' ' || b[k] == '\t' || b[k] == '\n' || b[k] == '\r' || b[k] == '\f' || b[k] == 0)) {
      return false;
    }
  }
  // Also reached for an empty span, though convert_eps_to_pdf has refused that one earlier through
  // is_postscript.
  return true;
}

}  // namespace

// The order of the checks decides which text the caller sees: sign-in, then the body, then the
// program, then the content. The pool is used once all four have passed.
void convert_eps_to_pdf(Invocation& inv) {
  if (auto g = auth::require_signed_in(inv.app()); !g) return inv.reply.reject(std::move(g.error()));
  const auto* body = inv.payload.raw();
  if (!body) return inv.reply.reject("EPS 데이터가 없습니다.");
  // Without Ghostscript the front end falls back, whatever the body holds.
  auto program = eps::find_ghostscript();
  if (!program) return inv.reply.reject("ghostscript-missing");
  // Has to come before only_comments, which relies on the section bounds tested here.
  if (!is_postscript(*body)) return inv.reply.reject("EPS 변환기가 이 EPS를 변환하지 못했습니다. this is not a PostScript file");
  if (only_comments(*body)) return inv.reply.reject("EPS 변환기가 이 EPS를 변환하지 못했습니다. the file draws nothing");
  // The job takes its own copy of the bytes and the moved program path, so the pool's thread holds
  // nothing that points into the invocation.
  answer_from_pool(inv, [program = std::move(*program), bytes = *body]() { return eps::run_ghostscript(program, bytes); });
}

// Doesn't go through answer_from_pool, whose result has room for bytes or a text but not for the
// header fields that go with either outcome here.
void convert_foreign_to_pdf(Invocation& inv) {
  if (auto g = auth::require_signed_in(inv.app()); !g) return inv.reply.reject(std::move(g.error()));
  const auto* body = inv.payload.raw();
  if (!body) return inv.reply.reject("파일 데이터가 없습니다.");
  // The warnings travel beside the bytes, or beside the refusal (the cause of "foreign-preview-only"),
  // as answer header fields.
  using Answer = std::pair<std::expected<std::vector<std::uint8_t>, std::string>, tl::shell::Headers>;
  // The header is read on this thread, while the job is being built, so the job itself doesn't
  // touch `inv`.
  auto job = tl::shell::Runtime::global().spawn_blocking(
      [bytes = *body, kind = foreign::kind_from_header(inv.header("x-kind"))]() -> Answer {
        // The list is filled by the conversion and turned into headers afterwards, in separate
        // statements, so the headers hold what the conversion reported even if it refused.
        std::vector<std::string> warnings;
        auto pdf = foreign::convert_to_pdf(bytes, kind, &warnings);
        return Answer{std::move(pdf), foreign::warning_headers(warnings)};
      });
  Answer r;
  try {
    r = job.get();
  } catch (const std::exception& e) {
    // A thrown exception loses the warnings along with the job's result, so this rejection carries
    // a text alone.
    return inv.reply.reject(e.what());
  }
  if (!r.first) return inv.reply.reject(std::move(r.first.error()), std::move(r.second));
  inv.reply.bytes(std::move(*r.first), std::move(r.second));
}

void trace_prepare(Invocation& inv) {
  TL_PARAM(state, state_arg<trace::TraceState>(inv, "state"));
  answer(inv, trace::trace_prepare(*state, inv));
}

// `mode` and `minArea` may be absent and stay optional up to the body; `index` must be there.
void trace_layer(Invocation& inv) {
  TL_PARAM(state, state_arg<trace::TraceState>(inv, "state"));
  TL_PARAM(index, arg<std::uint64_t>(inv, "index"));
  TL_PARAM(mode, arg<std::optional<std::string>>(inv, "mode"));
  TL_PARAM(min_area, arg<std::optional<double>>(inv, "minArea"));
  answer(inv, trace::trace_layer(*state, index, std::move(mode), min_area));
}

void trace_image(Invocation& inv) {
  TL_PARAM(state, state_arg<trace::TraceState>(inv, "state"));
  answer(inv, trace::trace_image(*state, inv));
}

void regions_warm(Invocation& inv) {
  TL_PARAM(state, state_arg<regions::RegionsState>(inv, "state"));
  // The warm-up runs in the background and fails silently (its text waits for the label step).
  regions::start_warm_up(state->shared);
  // The reply below doesn't wait for the warm-up, so a null answer says that it was started, not
  // that it succeeded.
  regions::start_idle_timer(state->shared);
  inv.reply.resolve_null();
}

// Labels the current trace's grid with the given colours and stores the result in that trace. The
// lock is held for two short spells, to fetch the grid and to store the labels, and not while the
// pool works; the second spell must therefore check that the trace is still the same.
void regions_model(Invocation& inv) {
  TL_PARAM(state, state_arg<regions::RegionsState>(inv, "state"));
  TL_PARAM(colours, colours_arg(inv));
  // Checked before any shared value is touched, so a refused palette leaves the progress counters
  // and the current trace as they were.
  auto checked = regions::check_palette(std::move(colours));
  if (!checked) return inv.reply.reject(std::move(checked.error()));
  std::shared_ptr<const trace_regions::grid::RgbGrid> grid;
  {
    auto data = state->current.lock();
    if (!*data || !(*data)->grid) return inv.reply.reject("추적할 이미지가 없습니다. 다시 추적해주세요.");
    // Copying the shared pointer keeps the grid alive for the job even if regions_release drops
    // the trace meanwhile.
    grid = (*data)->grid;
  }
  auto shared = state->shared;
  shared->generation.fetch_add(1);
  regions::start_warm_up(shared);
  // Progress is reset before the job is queued, so a reader doesn't see the previous run's count
  // against the new total. Five checked colours give 0 of 5.
  shared->done.store(0);
  shared->total.store(checked->size());
  auto job = tl::shell::Runtime::global().spawn_blocking([shared, grid, colours = std::move(*checked)]() {
    // The stage is 1 just while label_step runs. If it throws, the reset two lines down is
    // skipped, which is why the catch below stores 0 as well.
    shared->stage.store(1);
    auto r = regions::label_step(*shared, *grid, colours);
    shared->stage.store(0);
    return r;
  });
  std::expected<std::vector<std::uint8_t>, std::string> labels;
  try {
    labels = job.get();
  } catch (...) {
    // The job ended abnormally: the trace failed, not the GPU engine.
    shared->stage.store(0);
    return inv.reply.reject("이미지를 추적하지 못했습니다.");
  }
  // A refusal from label_step keeps its own text, unlike a thrown exception, which gets the fixed
  // one above.
  if (!labels) return inv.reply.reject(std::move(labels.error()));
  auto data = state->current.lock();
  // An empty slot or another grid means the trace was released or replaced during labelling, so
  // the labels are dropped. Comparing pointers is enough because `grid` is still held here, and
  // its address can't have been reused.
  if (!*data || (*data)->grid != grid) return inv.reply.reject("추적이 취소되었습니다.");
  (*data)->labels = std::move(*labels);
  inv.reply.resolve_null();
}

// The body receives the invocation itself, and this wrapper sends no reply once the state is read;
// regions_settle and regions_payload work the same way.
void regions_begin(Invocation& inv) {
  TL_PARAM(state, state_arg<regions::RegionsState>(inv, "state"));
  regions::begin(*state, inv);
}

void regions_settle(Invocation& inv) {
  TL_PARAM(state, state_arg<regions::RegionsState>(inv, "state"));
  regions::settle(*state, inv);
}

void regions_payload(Invocation& inv) {
  TL_PARAM(state, state_arg<regions::RegionsState>(inv, "state"));
  TL_PARAM(simplify, arg<float>(inv, "simplify"));
  TL_PARAM(gradients, arg<bool>(inv, "gradients"));
  TL_PARAM(pieces, arg<std::optional<std::uint64_t>>(inv, "pieces"));
  // Designated initialisers must follow the struct's declaration order, so the fields stand in
  // another order than the arguments are read.
  regions::payload(*state, inv, {.gradients = gradients, .simplify = simplify, .pieces = pieces});
}

void regions_release(Invocation& inv) {
  TL_PARAM(state, state_arg<regions::RegionsState>(inv, "state"));
  std::shared_ptr<regions::RegionTrace> dropped;
  {
    auto data = state->current.lock();
    // Under the lock the trace is just detached, which is quick. A regions_model still at work
    // then finds the slot empty and answers that it was cancelled.
    dropped = std::move(*data);
    data->reset();
  }
  auto shared = state->shared;
  // The dropped trace's buffers are freed on the blocking pool too.
  auto job = tl::shell::Runtime::global().spawn_blocking([shared, dropped = std::move(dropped)]() mutable {
    // This reference goes before release_step runs. If another holder remains, the buffers live
    // until that one lets go.
    dropped.reset();
    regions::release_step(shared);
  });
  try {
    job.get();
  } catch (...) {
    return inv.reply.reject("이미지를 추적하지 못했습니다.");
  }
  inv.reply.resolve_null();
}

void verify_session(Invocation& inv) {
  auto r = auth::verify_session(inv.app());
  if (!r) return inv.reply.reject(std::move(r.error()));
  inv.reply.resolve(auth::to_json(*r));
}

// logout has no failure branch: its result is resolved as it stands.
void logout(Invocation& inv) { inv.reply.resolve(auth::logout(inv.app())); }

// Not behind the sign-in gate: it needs the online session, which it checks itself.
void nickname_profile(Invocation& inv) {
  // `nickname` and `version` are optional for every action; the wrapper doesn't tie them to a
  // particular `action`.
  TL_PARAM(action, arg<std::string>(inv, "action"));
  TL_PARAM(nickname, arg<std::optional<std::string>>(inv, "nickname"));
  TL_PARAM(version, arg<std::optional<std::uint64_t>>(inv, "version"));
  auto r = auth::nickname_profile(inv.app(), action, nickname, version);
  if (!r) return inv.reply.reject(std::move(r.error()));
  inv.reply.resolve(std::move(*r));
}

void check_update(Invocation& inv) {
  auto r = updates::check_update(inv.app());
  if (!r) return inv.reply.reject(std::move(r.error()));
  inv.reply.resolve(std::move(*r));
}

void install_update(Invocation& inv) {
  TL_PARAM(version, arg<std::string>(inv, "version"));
  // Here a value means failure, the reverse of the std::expected results elsewhere: an empty
  // optional goes on to the null reply.
  if (auto failed = updates::install_update(inv.app(), version)) return inv.reply.reject(std::move(*failed));
  // Only a restart that came back gets here.
  inv.reply.resolve_null();
}

}  // namespace app_lib::commands
