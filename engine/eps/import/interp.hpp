#pragma once
// The PostScript interpreter: its state, its set-up and teardown, the run, execution, the typed
// operand pops and the operator table through which other files add operators.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/eps/import/budget.hpp"
#include "engine/eps/import/names.hpp"
#include "engine/eps/import/obj.hpp"
#include "engine/eps/import/scan.hpp"
#include "engine/eps/import/state.hpp"

namespace tindrel_eps::import {

struct PsInterp;
namespace type42 {
class Program;
}
using OperatorFn = Status (*)(PsInterp&, std::uint16_t);

// Operator number to the routine that carries it out. A number without a routine fails with
// "undefined" and the operator's name.
struct OperatorTable {
  std::array<OperatorFn, kOperatorCount> fns{};
  void set(std::uint16_t number, OperatorFn fn) {
    if (number < kOperatorCount) fns[number] = fn;
  }
};
// The interpreter's own operators: the language core, fonts, resources, text showing and the path
// construction the text and arc code needs. Callers add theirs with `set` and pass the table in.
OperatorTable core_operators();

struct ErrorContext {
  std::vector<NameText> procedures;  // innermost first, at most 3
  std::optional<std::string_view> operator_name;
};

struct SaveEntry {
  std::uint64_t gstack_depth = 0;
  std::uint64_t undo_length = 0;
};
struct UndoRecord {
  PsDictKey key;
  DictRef dict;
  std::optional<PsObject> previous;
};

struct InterpOptions {
  // Seeds the per-table hash keys; none draws a seed from the system.
  std::optional<std::uint64_t> hash_seed;
  // None: `core_operators()`.
  const OperatorTable* operators = nullptr;
  // Stack a run executes on (on the calling thread).
  std::size_t run_stack_bytes = std::size_t{256} << 20;
  // The budget the run's memory charges also go to; none: the process-wide one.
  MemoryBudget* budget = nullptr;
  // Steps after which the run stops as too long (fuzzing lowers it to keep each input cheap).
  std::uint64_t step_limit = limits::kSteps;
};

struct PsInterp {
  PsGraphicsState gs;
  PsImportState import;
  std::optional<std::pair<double, double>> glyph_width;

  std::vector<PsObject> ostack;
  std::vector<DictRef> dstack;
  std::vector<PsGraphicsState> gstack;
  std::vector<SaveEntry> saves;
  std::vector<UndoRecord> undo;

  DictRef systemdict, userdict, globaldict, statusdict, errordict, internaldict, fontdir, resources;

  ScanState program;
  std::optional<ErrorContext> error_context;

  std::uint64_t steps = 0;
  std::uint64_t step_limit = limits::kSteps;
  std::uint64_t memory = 0;
  std::uint32_t depth = 0;
  std::uint32_t paint_depth = 0;
  std::uint32_t rand_state = 1;
  bool group_tracking = false;

  Heap heap;
  std::uint64_t hash_state = 0;
  OperatorTable ops;
  std::size_t run_stack_bytes = 0;
  // `face_holds_codes`, by Encoding array (kept alive here) and installed face.
  struct CodeIndexedFace {
    PsObject encoding;
    const void* face;
    bool by_code;
  };
  std::vector<CodeIndexedFace> code_indexed_faces;
  // The TrueType programs of the Type 42 fonts shown, by sfnts array (kept alive here); none for
  // data that holds no font.
  struct Type42Program {
    std::shared_ptr<void> sfnts;
    std::shared_ptr<const type42::Program> program;
  };
  std::vector<Type42Program> type42_programs;
  MemoryBudget* budget = nullptr;
  std::uint64_t budget_charged = 0;
  // The time bound, looked at every few thousand steps: processor time of the thread running the
  // program, so a busy machine doesn't stop a program that an idle one finishes. Counted from the
  // first look, as the run may start on another thread than the one that made the interpreter.
  std::chrono::nanoseconds time_limit{std::chrono::seconds(limits::kSeconds)};
  std::optional<std::chrono::nanoseconds> clock_start;
  std::uint32_t clock_countdown = 0;
  // Executed names and where the dictionary stack had them, by the name's text (kept here, so an
  // address is never another name's) while `heap.key_changes` stays.
  struct NameCacheEntry {
    NameText text;
    std::uint64_t changes = 0;
    const PsObject* value = nullptr;
  };
  std::array<NameCacheEntry, 256> name_cache;

  PsInterp() = default;
  PsInterp(const PsInterp&) = delete;
  PsInterp& operator=(const PsInterp&) = delete;
  // A new empty dictionary with fresh hash keys, tracked for teardown.
  DictRef new_dict();
  // Whatever teardown left is emptied here too, so no cycle outlives the record; the run's share
  // of the budget goes back, and so does its objects' (the export charges the document again for
  // what it writes), also when the import state was taken out.
  ~PsInterp() {
    heap.release_all();
    if (budget) budget->release(budget_charged);
    if (import.budget) import.budget->release(import.budget_charged);
  }
};

std::unique_ptr<PsInterp> new_interpreter(std::string_view program, PsGraphicsState gs, PsImportState import,
                                          const InterpOptions& options = {});
// Runs the program text to its end; success also when `quit` ran.
Status run_program(PsInterp& in);
// Breaks the cycles among the run's dictionaries and arrays and empties the stacks.
void teardown(PsInterp& in);

// Counters.
Status charge_memory(PsInterp& in, std::uint64_t bytes);
// What `count_steps` does when the run has a charge to make, a limit near or the clock to read.
Status count_steps_slow(PsInterp& in, std::uint64_t n);
// Inline: every token and loop pass counts a step.
inline Status count_steps(PsInterp& in, std::uint64_t n = 1) {
  if (!in.heap.made && in.steps <= in.step_limit && n <= in.step_limit - in.steps && !in.import.budget_spent &&
      in.clock_countdown + 1 < 4096) {
    in.steps += n;
    ++in.clock_countdown;
    return {};
  }
  return count_steps_slow(in, n);
}

// Operand stack.
inline Status push_operand(PsInterp& in, PsObject o) {
  if (in.ostack.size() >= limits::kOperands) return limit_stop(msg::kOperandOverflow);
  in.ostack.push_back(std::move(o));
  return {};
}
Status push_real(PsInterp& in, double v);
Status push_int(PsInterp& in, std::int64_t v);
Status push_bool(PsInterp& in, bool v);
inline Result<PsObject> pop_any(PsInterp& in) {
  if (in.ostack.empty()) return ps_error("stackunderflow");
  PsObject o = std::move(in.ostack.back());
  in.ostack.pop_back();
  return o;
}
Result<std::int64_t> pop_int(PsInterp& in);
Result<double> pop_number(PsInterp& in);
Result<PsObject> pop_string(PsInterp& in);
Result<bool> pop_bool(PsInterp& in);
Result<DictRef> pop_dict(PsInterp& in);
Result<PsObject> pop_array(PsInterp& in);
Result<PsObject> pop_procedure(PsInterp& in);
Result<std::uint64_t> pop_count(PsInterp& in);
Result<std::vector<PsObject>> collect_to_mark(PsInterp& in);
template <std::size_t N>
Result<std::array<double, N>> pop_numbers(PsInterp& in) {
  std::array<double, N> out{};
  for (std::size_t k = N; k-- > 0;) {
    auto v = pop_number(in);
    if (!v) return std::unexpected(std::move(v.error()));
    out[k] = *v;
  }
  return out;
}

inline Result<std::array<double, 2>> pop_number_pair(PsInterp& in) { return pop_numbers<2>(in); }
inline Result<std::array<double, 3>> pop_number_triple(PsInterp& in) { return pop_numbers<3>(in); }
inline Result<std::array<double, 4>> pop_number_quad(PsInterp& in) { return pop_numbers<4>(in); }
inline Result<std::array<double, 5>> pop_number_quint(PsInterp& in) { return pop_numbers<5>(in); }
inline Result<std::array<double, 6>> pop_number_sextet(PsInterp& in) { return pop_numbers<6>(in); }

// Opens an Illustrator group: at most 128 stay open, deeper ones are only counted.
void begin_group(PsImportState& im);

// Dictionaries.
Status dict_put(PsInterp& in, const DictRef& d, PsDictKey key, std::optional<PsObject> value);
std::optional<PsObject> dict_get(const DictRef& d, std::string_view key);
std::optional<PsObject> lookup_name(const PsInterp& in, KeyView key);
std::optional<std::size_t> find_defining_dict(const PsInterp& in, KeyView key);

// Execution.
Status exec_token(PsInterp& in, const PsObject& o);
Status exec_object(PsInterp& in, const PsObject& o);
// One loop iteration: true when it completed, false when it exited.
Result<bool> exec_counted(PsInterp& in, const PsObject& o);
Status run_source(PsInterp& in, std::string_view text);
Result<PsObject> resolve_immediate(PsInterp& in, PsObject o, std::uint64_t depth);
void bind_procedure(PsInterp& in, const PsObject& proc, std::uint64_t depth);
Status exec_operator(PsInterp& in, std::uint16_t number);

// Matrices: six floats [a b c d tx ty].
using Matrix6 = std::array<double, 6>;
// Each of six objects as a finite number, or none.
std::array<std::optional<double>, 6> matrix_entries(const PsObject* six);
std::optional<Matrix6> matrix_from_array(const PsObject& a);
std::vector<PsObject> matrix_reals(const Matrix6& m);
// The three points of a curve, each offset and then mapped by the matrix.
std::array<Point, 3> curve_points(const Matrix6& m, const std::array<double, 6>& xy, Point offset);
// Copies `count` objects into the array's view from its start; none when it cannot.
std::optional<PsObject> store_into_array(const PsObject& a, const std::vector<PsObject>& objects, std::size_t count);
// The paint of a fill or stroke that may come from a pattern: a copy of the pattern's paint when
// there is one, else the given paint.
inline tindrel_color::Paint pattern_or_paint(const std::optional<tindrel_color::PatternPaint>& pattern,
                                             tindrel_color::Paint paint) {
  if (pattern) return *pattern;
  return paint;
}
Result<Matrix6> pop_matrix(PsInterp& in);
Status store_matrix(PsInterp& in, const PsObject& a, const Matrix6& m);
inline Affine to_affine(const Matrix6& m) { return {m[0], m[1], m[2], m[3], m[4], m[5]}; }

// Resources.
Result<DictRef> category_instances(PsInterp& in, const PsObject& category);
Result<bool> match_template(PsInterp& in, std::string_view templ, std::string_view name);
Result<DictRef> resource_instances(PsInterp& in, const PsObject& category);

// Graphics-state helpers the interpreter's own operators use.
Result<Point> current_point_user(const PsInterp& in);

namespace graphics {
// An independent copy: the vectors are duplicated, the unchanging parts shared.
PsGraphicsState clone_graphics_state(const PsGraphicsState& state);
// gsave: the current state onto the saved-state stack (at most 1000, 56 bytes per path element).
Status gsave(PsInterp& in);
// grestore: the top saved state becomes current; nothing happens when none is saved.
void grestore(PsInterp& in);
// The effective matrix: the CTM followed by the base matrix, user space to the output.
Affine effective_ctm(const PsInterp& in);
}  // namespace graphics

}  // namespace tindrel_eps::import
