/*
 * Runs a PostScript program from set-up to tear-down. new_interpreter builds the dictionaries and
 * points the scanner at the program text, run_program drives the token loop on a stack of its own,
 * and teardown breaks the references between the dictionaries. The loop hands each token to
 * exec_token, which counts a step and then pushes an operand, runs an operator or looks a name up
 * on the dictionary stack; procedures and strings recurse through exec_object. Errors, limit
 * stops, `exit` and `quit` all travel back as a failed Status. Cached name lookups point into the
 * dictionaries and hold only while heap.key_changes stays the same.
 */
#include "engine/eps/import/interp.hpp"

#include "engine/eps/import/encodings.hpp"
#include "engine/eps/import/files.hpp"
#include "engine/eps/import/ops.hpp"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro, Clang through __has_feature. The test is nested
// because a compiler without __has_feature could not parse it in one condition.
#define TL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TL_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TL_ADDRESS_SANITIZER
#define TL_ADDRESS_SANITIZER 0
#endif
#if TL_ADDRESS_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

#include <algorithm>
#include <cmath>
#include <random>

#include "common/threads.hpp"
#include "engine/eps/import/try.hpp"

namespace tindrel_eps::import {
namespace {

// SplitMix64: the state moves on by a fixed odd step and the result is a scrambled copy of it, so
// one seed yields the whole series of hash keys for new_dict.
std::uint64_t splitmix(std::uint64_t& s) {
  std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// One space separates the words. The literals are joined by the compiler, so the space that ends a
// line keeps its last word apart from the first of the next.
constexpr std::string_view kCategories =
    "Category Generic Font CIDFont CMap FontSet Encoding Form Pattern ProcSet ColorSpace Halftone ColorRendering "
    "IdiomSet InkParams TrapParams OutputDevice ControlLanguage Localization PDL HWOptions Filter ColorSpaceFamily "
    "Emulator IODevice ColorRenderingType FMapType FontType FormType HalftoneType ImageType PatternType FunctionType "
    "ShadingType";

// Writes straight to the table, without the size limit, memory charge and undo record of dict_put,
// so it suits set-up and not what a running program stores.
void raw_put(const DictRef& d, std::string_view key, PsObject v) { d->map.insert_or_assign(name_key(key), std::move(v)); }

// The category directory: one dictionary per word of the list, holding its own name as "Category".
DictRef define_categories(PsInterp& I, std::string_view list) {
  auto category = I.new_dict();
  std::string_view rest = list;
  while (!rest.empty()) {
    // With "Category Generic Font", sp is 8: the word is "Category" and the rest "Generic Font".
    // At the last word sp is npos, substr takes all that is left, and the empty rest ends the
    // loop.
    auto sp = rest.find(' ');
    std::string_view word = rest.substr(0, sp);
    auto entry = I.new_dict();
    raw_put(entry, "Category", make_name(word));
    raw_put(category, word, PsObject::dict(entry));
    rest = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
  }
  return category;
}

PsObject encoding_array(PsInterp& in, const encodings::Vector& names) {
  std::vector<PsObject> v;
  v.reserve(names.size());
  for (auto n : names) v.push_back(make_name(n));
  return make_array(std::move(v), &in.heap);
}

// new_interpreter puts this into each empty slot of the operator table, because run_operator and
// exec_operator call through the table without a null test.
Status op_unknown(PsInterp&, std::uint16_t number) { return ps_error("undefined", builtin_name(number)); }

// Errors of an operator: the first writer of the error context wins; an empty detail names it.
[[gnu::noinline]] void note_operator_error(PsInterp& in, std::uint16_t number, PsError& e) {
  // Nested operators return first. When a procedure run by a looping operator fails, the inner
  // operator has already filled the context and the outer one leaves it alone.
  if (e.is_error()) {
    if (!in.error_context) in.error_context = ErrorContext{{}, builtin_name(number)};
    if (e.detail.empty()) e.detail = std::string(builtin_name(number));
  }
}

inline Status run_operator(PsInterp& in, std::uint16_t number) {
  if (number >= kOperatorCount) {
    Status r = ps_error("undefined", "operator");
    note_operator_error(in, number, r.error());
    return r;
  }
  Status r = in.ops.fns[number](in, number);
  if (!r) note_operator_error(in, number, r.error());
  return r;
}

// For a name object `off` holds the base hash of its text, not an offset into storage. Passing it
// on with has_base set saves hashing the text again at each lookup.
KeyView name_view(const PsObject& name) { return KeyView{KeyKind::Text, 0, name.name(), name.off, true}; }

// Names are short: a byte loop beats a call to memcmp.
bool same_text(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The value an executed name has on the dictionary stack, through the run's name cache.
const PsObject* find_executed_name(PsInterp& in, const PsObject& name) {
  // One text is often held by several name objects (each `add` of a procedure its own).
  auto& e = in.name_cache[name.off & (in.name_cache.size() - 1)];
  // An entry counts only while no key change came after it. It points at the value inside its
  // dictionary, so a value replaced in place is seen at once, but whatever moves or removes
  // entries or changes the dictionary stack must advance key_changes. The mask that picks the slot
  // needs a cache size that is a power of two.
  if (e.changes == in.heap.key_changes && e.text &&
      (static_cast<const void*>(e.text.get()) == name.ref.get() || same_text(*e.text, name.name())))
    return e.value;
  const KeyView key = name_view(name);
  for (std::size_t k = in.dstack.size(); k-- > 0;) {
    const DictStore& d = *in.dstack[k];
    if (d.map.empty()) continue;
    if (const PsObject* v = d.find(key)) {
      e.text = name.name_ref();
      e.changes = in.heap.key_changes;
      e.value = v;
      return v;
    }
  }
  // A miss is not cached, so an undefined name is searched through the whole stack each time.
  return nullptr;
}

Status exec_name(PsInterp& in, const PsObject& o);

// Counts one level of nesting for as long as it lives, so early returns lower the depth too. It
// checks nothing itself: callers compare depth with limits::kNesting before they make one.
struct DepthGuard {
  PsInterp& in;
  explicit DepthGuard(PsInterp& i) : in(i) { ++in.depth; }
  ~DepthGuard() { --in.depth; }
};

}  // namespace

DictRef PsInterp::new_dict() {
  // Each dictionary hashes with its own two-word key. Braces evaluate left to right, so a given
  // seed produces the same keys in the same order.
  KeyHash h{splitmix(hash_state), splitmix(hash_state)};
  auto d = std::make_shared<DictStore>(h);
  heap.track(d);
  return d;
}

// The scanner keeps a view of `program`, so the text must outlive the interpreter. The order of
// the set-up matters in places: later entries copy objects that earlier ones stored.
std::unique_ptr<PsInterp> new_interpreter(std::string_view program, PsGraphicsState gs, PsImportState import,
                                          const InterpOptions& options) {
  auto in = std::make_unique<PsInterp>();
  in->gs = std::move(gs);
  in->import = std::move(import);
  // A seed given by the caller makes the hash keys repeatable; otherwise two 32-bit draws form the
  // upper and lower half of the state.
  in->hash_state = options.hash_seed ? *options.hash_seed : (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
  in->ops = options.operators ? *options.operators : core_operators();
  for (auto& f : in->ops.fns)
    if (!f) f = op_unknown;
  in->run_stack_bytes = options.run_stack_bytes;
  in->step_limit = options.step_limit;
  // After this the budget pointer is set, and the import state works with the same budget as the
  // interpreter.
  in->budget = options.budget ? options.budget : &shared_memory_budget();
  in->import.budget = in->budget;

  auto& I = *in;
  I.systemdict = I.new_dict();
  for (std::uint16_t n = 0; n < kOperatorCount; ++n) raw_put(I.systemdict, builtin_name(n), PsObject::operator_(n));
  raw_put(I.systemdict, "StandardEncoding", encoding_array(I, encodings::standard()));
  raw_put(I.systemdict, "ISOLatin1Encoding", encoding_array(I, encodings::iso_latin1()));
  raw_put(I.systemdict, "languagelevel", PsObject::integer(3));
  // Ghostscript's blend-mode extension, which Asymptote's files call unguarded; every object is
  // drawn in the normal mode, so the mode is taken and dropped.
  raw_put(I.systemdict, ".setblendmode", make_procedure({PsObject::operator_(ops::pop)}, &I.heap));

  // Resources have two levels: a category name leads to a dictionary of its instances.
  // category_instances relies on this shape and refuses an entry that is not a dictionary.
  I.resources = I.new_dict();
  raw_put(I.resources, "Category", PsObject::dict(define_categories(I, kCategories)));
  // The encodings `findencoding` knows are Encoding resources as well (Ghostscript's ps2write
  // prologue asks for them by `findresource`).
  auto encodings = I.new_dict();
  // The lookup is dereferenced untested, so both encodings must already be in systemdict.
  for (auto n : {"StandardEncoding", "ISOLatin1Encoding"}) raw_put(encodings, n, *I.systemdict->find(n));
  raw_put(I.resources, "Encoding", PsObject::dict(encodings));
  // The procedures a CMap program is written in (pdftops' level 3 prologue defines its identity
  // CMaps with them). Fonts shown through a CMap are not read, so each range is taken and dropped.
  auto cid_init = I.new_dict();
  const PsObject nothing = make_procedure({}, &I.heap);
  const PsObject drop = make_procedure({PsObject::operator_(ops::pop)}, &I.heap);
  // In `2 begincidrange <00> <7f> 0 <80> <ff> 128 endcidrange` the opening name pops the 2 and
  // leaves a mark. The closing name clears the six operands and the mark, so the stack ends as it
  // was before the 2.
  const PsObject open_list = make_procedure({PsObject::operator_(ops::pop), PsObject::operator_(ops::mark)}, &I.heap);
  const PsObject close_list = make_procedure({PsObject::operator_(ops::cleartomark)}, &I.heap);
  for (auto n : {"begincmap", "endcmap"}) raw_put(cid_init, n, nothing);
  for (auto n : {"usefont", "usecmap"}) raw_put(cid_init, n, drop);
  for (std::string_view list : {"codespacerange", "cidrange", "cidchar", "bfrange", "bfchar", "notdefrange", "notdefchar"}) {
    raw_put(cid_init, "begin" + std::string(list), open_list);
    raw_put(cid_init, "end" + std::string(list), close_list);
  }
  auto proc_sets = I.new_dict();
  raw_put(proc_sets, "CIDInit", PsObject::dict(cid_init));
  raw_put(I.resources, "ProcSet", PsObject::dict(proc_sets));
  // The font types a program may define: Type 1 and Type 42 fonts are shown in an installed face,
  // Type 3 glyphs are run. Programs test for Type 42 before they send a TrueType font as one.
  auto font_types = I.new_dict();
  // The keys are integers, so the entries cannot go through raw_put, which makes name keys.
  for (std::int64_t t : {1, 3, 42}) font_types->map.insert_or_assign(*to_dict_key(PsObject::integer(t)), PsObject::integer(t));
  raw_put(I.resources, "FontType", PsObject::dict(font_types));

  // One dictionary under three names, which resource_instances also returns for the Font category,
  // so a font stored by one road is found by the others.
  I.fontdir = I.new_dict();
  for (auto n : {"FontDirectory", "GlobalFontDirectory", "SharedFontDirectory"}) raw_put(I.systemdict, n, PsObject::dict(I.fontdir));

  I.userdict = I.new_dict();
  I.globaldict = I.new_dict();
  I.statusdict = I.new_dict();
  I.errordict = I.new_dict();
  raw_put(I.errordict, "handleerror", make_procedure({}, &I.heap));
  // systemdict holds itself here. Reference counts alone would never free such a cycle, which is
  // why teardown has to empty the maps.
  raw_put(I.systemdict, "systemdict", PsObject::dict(I.systemdict));
  raw_put(I.systemdict, "userdict", PsObject::dict(I.userdict));
  raw_put(I.systemdict, "globaldict", PsObject::dict(I.globaldict));
  raw_put(I.systemdict, "statusdict", PsObject::dict(I.statusdict));
  raw_put(I.systemdict, "errordict", PsObject::dict(I.errordict));
  // The same dictionary as errordict: an entry written through one name shows under the other.
  raw_put(I.systemdict, "$error", PsObject::dict(I.errordict));
  // Lookups go from the back, so userdict hides globaldict and both hide systemdict.
  I.dstack = {I.systemdict, I.globaldict, I.userdict};
  ++I.heap.key_changes;
  I.internaldict = I.new_dict();
  // What the set-up made is the interpreter's own, not the program's: no run is charged for it.
  I.heap.made = 0;

  I.program = ScanState{program, 0, false, false, &I.heap};
  return in;
}

// Empties the interpreter for good; nothing can be run on it afterwards. The dictionaries refer to
// each other and to themselves, so dropping the pointers to them would not be enough.
void teardown(PsInterp& in) {
  for (auto* d : {&in.systemdict, &in.userdict, &in.globaldict, &in.statusdict, &in.errordict, &in.internaldict,
                  &in.fontdir, &in.resources})
    if (*d) {
      // The map is moved out first and its entries die with `m`. Destroying them can lead back to
      // this same dictionary, which by then is already empty.
      auto m = std::move((*d)->map);
      (*d)->map.clear();
    }
  in.dstack.clear();
  // Cached lookups still point into the maps just emptied, and the new count makes them invalid.
  ++in.heap.key_changes;
  in.ostack.clear();
  in.undo.clear();
  in.code_indexed_faces.clear();
  in.heap.release_all();
  in.gs.font.reset();
  for (auto& g : in.gstack) g.font.reset();
}

Status charge_memory(PsInterp& in, std::uint64_t bytes) {
  // The sum stops at UINT64_MAX instead of wrapping: with 10 left below the maximum, a charge of
  // 20 gives the maximum. A wrapped sum would look small and pass the limit.
  in.memory = bytes > UINT64_MAX - in.memory ? UINT64_MAX : in.memory + bytes;
  if (in.memory > limits::kMemory) return limit_stop(msg::kTooMuchMemory);
  // Runs at the same time share one budget as well.
  if (in.budget) {
    if (!in.budget->charge(bytes)) return limit_stop(msg::kTooMuchMemory);
    // Adds up just what the budget accepted; a refused charge is not included.
    in.budget_charged += bytes;
  }
  return {};
}

// The counted part of each step. Memory is charged late: what one step made is paid for at a
// following one, so large single allocations need a charge of their own beforehand, as in
// dict_put.
Status count_steps_slow(PsInterp& in, std::uint64_t n) {
  if (in.heap.made) {
    // What the steps before made: arrays, dictionaries and the tables they grew to.
    const std::uint64_t made = std::exchange(in.heap.made, 0);
    PS_TRY(charge_memory(in, made));
  }
  in.steps = n > UINT64_MAX - in.steps ? UINT64_MAX : in.steps + n;
  if (in.steps > in.step_limit) return limit_stop(msg::kTooLong);
  if (in.import.budget_spent) return limit_stop(msg::kTooMuchMemory);
  // Reading the clock costs more than a step, so it is read at one call in 4096. The first reading
  // sets the start, and later ones are compared with the time limit.
  if (++in.clock_countdown >= 4096) {
    in.clock_countdown = 0;
    const auto now = tl::thread_time();
    if (!in.clock_start)
      in.clock_start = now;
    else if (now - *in.clock_start > in.time_limit)
      return limit_stop(msg::kTooSlow);
  }
  return {};
}

// A result that is infinite or not a number is pushed as 0, so it cannot spread through later
// arithmetic.
Status push_real(PsInterp& in, double v) { return push_operand(in, PsObject::real(std::isfinite(v) ? v : 0.0)); }
Status push_int(PsInterp& in, std::int64_t v) { return push_operand(in, PsObject::integer(v)); }
Status push_bool(PsInterp& in, bool v) { return push_operand(in, PsObject::boolean(v)); }

Result<std::int64_t> pop_int(PsInterp& in) {
  PS_LET(o, pop_any(in));
  if (o.kind == Kind::Integer) return o.v.i;
  // A real with a whole value passes as an integer: 3.0 gives 3, while 3.5 is a typecheck. Below
  // 1e15 a double holds whole numbers exactly and the cast cannot overflow.
  if (o.kind == Kind::Real && std::isfinite(o.v.r) && std::trunc(o.v.r) == o.v.r && std::fabs(o.v.r) < 1e15)
    return static_cast<std::int64_t>(o.v.r);
  return ps_error("typecheck", "an integer");
}

Result<double> pop_number(PsInterp& in) {
  PS_LET(o, pop_any(in));
  if (!o.is_number()) return ps_error("typecheck", "a number");
  double v = o.number();
  if (!std::isfinite(v)) return ps_error("undefinedresult");
  return v;
}

Result<PsObject> pop_string(PsInterp& in) {
  PS_LET(o, pop_any(in));
  if (!o.is_string()) return ps_error("typecheck", "a string");
  return o;
}

Result<bool> pop_bool(PsInterp& in) {
  PS_LET(o, pop_any(in));
  if (o.kind != Kind::Boolean) return ps_error("typecheck", "a boolean");
  return o.v.b;
}

Result<DictRef> pop_dict(PsInterp& in) {
  PS_LET(o, pop_any(in));
  if (o.kind != Kind::Dict) return ps_error("typecheck", "a dictionary");
  return o.dict();
}

Result<PsObject> pop_array(PsInterp& in) {
  PS_LET(o, pop_any(in));
  if (o.kind != Kind::Array) return ps_error("typecheck", "an array");
  return o;
}

Result<PsObject> pop_procedure(PsInterp& in) {
  PS_LET(o, pop_any(in));
  if (o.kind == Kind::ExecName || o.kind == Kind::Operator) return o;
  if (o.kind == Kind::Array) {
    // A literal array is accepted and made executable in the popped object alone; other objects
    // that share its storage keep their own flag.
    o.exec = true;
    return o;
  }
  return ps_error("typecheck", "a procedure");
}

Result<std::uint64_t> pop_count(PsInterp& in) {
  PS_LET(v, pop_int(in));
  // One comparison refuses both ends: -1 becomes UINT64_MAX as unsigned and so lies above the
  // limit.
  if (static_cast<std::uint64_t>(v) > limits::kEntries) return ps_error("rangecheck", "a count");
  return static_cast<std::uint64_t>(v);
}

// Takes what lies above the nearest mark, in stack order. With `5 mark 1 2` the mark is at k = 1:
// the result is 1 and 2, and the resize to 1 drops the mark and keeps the 5. Without a mark the
// stack is left as it was.
Result<std::vector<PsObject>> collect_to_mark(PsInterp& in) {
  for (std::size_t k = in.ostack.size(); k-- > 0;) {
    if (in.ostack[k].kind == Kind::Mark) {
      std::vector<PsObject> out(std::make_move_iterator(in.ostack.begin() + static_cast<std::ptrdiff_t>(k) + 1),
                                std::make_move_iterator(in.ostack.end()));
      in.ostack.resize(k);
      return out;
    }
  }
  return ps_error("unmatchedmark");
}

// Stores a value, or removes the key when `value` is empty, and notes the old state for restore
// while a save is open.
Status dict_put(PsInterp& in, const DictRef& d, PsDictKey key, std::optional<PsObject> value) {
  std::optional<PsObject> previous;
  auto* e = d->map.find(key);
  if (value) {
    if (e) {
      previous = std::move(e->second);
      // Assigned in place: the entry keeps its address, so cached lookups of the name stay right.
      e->second = std::move(*value);
    } else {
      if (d->map.size() >= limits::kEntries) return limit_stop(msg::kDictTooLarge);
      // A table that grows is charged before it is made, not at the next step.
      const std::size_t capacity = d->map.capacity_for_one_more();
      if (capacity != d->map.capacity()) PS_TRY(charge_memory(in, table_bytes(capacity)));
      // The new table was charged just above. Putting the earlier count back keeps its growth from
      // being charged a second time at the next step.
      const std::uint64_t made = in.heap.made;
      d->map.try_emplace(key, std::move(*value));
      in.heap.made = made;
    }
  } else if (e) {
    previous = std::move(e->second);
    d->map.erase(key);
  }
  // globaldict is in global VM, which restore leaves alone (TikZ's dvips output defines its
  // pattern procedures there inside a save).
  if (!in.saves.empty() && d != in.globaldict) {
    PS_TRY(charge_memory(in, 64));
    // An empty `previous` records that the key was not there before, so undoing the change means
    // removing it.
    in.undo.push_back(UndoRecord{std::move(key), d, std::move(previous)});
  }
  return {};
}

// Returns a copy, which stays good when the dictionary changes afterwards.
std::optional<PsObject> dict_get(const DictRef& d, std::string_view key) {
  if (const PsObject* v = d->find(key)) return *v;
  return std::nullopt;
}

// The uncached lookup, top dictionary first. The base hash is worked out once, ahead of the loop,
// and serves all the dictionaries although each has its own hash key.
std::optional<PsObject> lookup_name(const PsInterp& in, KeyView key) {
  if (!key.has_base) key = with_base_hash(key);
  for (std::size_t k = in.dstack.size(); k-- > 0;) {
    const DictStore& d = *in.dstack[k];
    if (d.map.empty()) continue;
    if (const PsObject* v = d.find(key)) return *v;
  }
  return std::nullopt;
}

// The index counts from the bottom of the stack: a key that is in systemdict alone gives 0 on the
// starting stack.
std::optional<std::size_t> find_defining_dict(const PsInterp& in, KeyView key) {
  if (!key.has_base) key = with_base_hash(key);
  for (std::size_t k = in.dstack.size(); k-- > 0;)
    if (in.dstack[k]->find(key)) return k;
  return std::nullopt;
}

// Calls the table directly and records no error context, so when one operator calls another this
// way, the failure is reported under the outer one.
Status exec_operator(PsInterp& in, std::uint16_t number) {
  if (number >= kOperatorCount) return ps_error("undefined", "operator");
  return in.ops.fns[number](in, number);
}

// Executes an object as if it were called, so an executable array runs here, while exec_token
// pushes it. It counts no step for the object itself; exec_token and exec_counted do that first.
Status exec_object(PsInterp& in, const PsObject& o) {
  switch (o.kind) {
    case Kind::ExecName: {
      // A name can stand for another executable name, even for itself, as after `/a /a cvx def`.
      // The depth limit ends such a chain.
      if (in.depth >= limits::kNesting) return limit_stop(msg::kNestTooDeep);
      DepthGuard g(in);
      const PsObject* found = find_executed_name(in, o);
      if (!found) return ps_error("undefined", o.name());
      // Copied, because running the value may redefine or remove the entry `found` points to.
      const PsObject v = *found;
      return exec_object(in, v);
    }
    case Kind::ExecString: {
      // Scanned from a copy, since the program may overwrite the string while it runs.
      std::string text(string_bytes(o));
      return run_source(in, text);
    }
    case Kind::Array: {
      if (!o.exec) return push_operand(in, o);
      if (in.depth >= limits::kNesting) return limit_stop(msg::kNestTooDeep);
      DepthGuard g(in);
      // `o` shares ownership of this storage, so the items stay alive even if the running
      // procedure redefines its own name. Callers must therefore pass an object that the run
      // cannot overwrite.
      const std::vector<PsObject>& items = o.array_store().items;
      for (std::uint64_t i = 0;; ++i) {
        // The view checked against its storage at every element, as `view_in_storage` does.
        if (i >= o.len || o.off > items.size() || o.len > items.size() - o.off) break;
        // The procedure may overwrite its own elements: what is executed in place is read whole
        // before it runs, anything else is copied first.
        const PsObject& item = items[o.off + i];
        if (!item.ref) {
          PS_TRY(exec_token(in, item));
          continue;
        }
        if (item.kind == Kind::ExecName) {
          // The step is counted here because exec_name does not count one. A name that stands for
          // an operator, the usual case, then runs without copying the item.
          PS_TRY(count_steps(in));
          const PsObject* found = find_executed_name(in, item);
          if (found && found->kind == Kind::Operator) {
            PS_TRY(run_operator(in, found->v.op));
            continue;
          }
          // exec_name still reads the name after the run, for the error context, and by then the
          // array element may have been overwritten.
          const PsObject e = item;
          PS_TRY(exec_name(in, e));
          continue;
        }
        const PsObject e = item;
        PS_TRY(exec_token(in, e));
      }
      return {};
    }
    case Kind::Operator:
      return run_operator(in, o.v.op);
    case Kind::File:
      if (o.exec) return data::exec_file(in, o);
      return push_operand(in, o);
    default:
      return push_operand(in, o);
  }
}

namespace {
// An executable name as a token, its step counted.
Status exec_name(PsInterp& in, const PsObject& o) {
  const PsObject* found = find_executed_name(in, o);
  if (!found) {
    // An empty context is stored so that an operator around the failing name does not enter itself
    // as the cause.
    if (!in.error_context) in.error_context = ErrorContext{};
    return ps_error("undefined", o.name());
  }
  const PsObject v = *found;
  Status r = exec_object(in, v);
  // As the error unwinds, the names of up to three procedures are collected, innermost first: if a
  // calls b and b calls c, a failure in c gives c, b, a.
  if (!r && r.error().is_error() && v.is_procedure() && in.error_context && in.error_context->procedures.size() < 3)
    in.error_context->procedures.push_back(o.name_ref());
  return r;
}
}  // namespace

// Treats an object as met in program text or a procedure body. An array falls to the default and
// is pushed even when executable, which is how `{...}` waits for an operator such as `if`.
Status exec_token(PsInterp& in, const PsObject& o) {
  PS_TRY(count_steps(in));
  switch (o.kind) {
    case Kind::ExecName:
      return exec_name(in, o);
    case Kind::ExecString:
      return exec_object(in, o);
    case Kind::Operator:
      return run_operator(in, o.v.op);
    default:
      return push_operand(in, o);
  }
}

// For operators that run a procedure repeatedly: true means go on, false means the procedure ran
// `exit`. Other errors, `quit` and limit stops are passed up.
Result<bool> exec_counted(PsInterp& in, const PsObject& o) {
  PS_TRY(count_steps(in));
  Status r = exec_object(in, o);
  if (r) return true;
  if (r.error().kind == PsError::Kind::Exit) return false;
  return std::unexpected(std::move(r.error()));
}

Status run_source(PsInterp& in, std::string_view text) {
  if (in.depth >= limits::kNesting) return limit_stop(msg::kNestTooDeep);
  DepthGuard g(in);
  ScanState s{text, 0, false, false, &in.heap};
  for (;;) {
    PS_LET(t, scan_token(s, 0));
    s.skip_space = true;
    if (!t) return {};
    PsObject obj = std::move(*t);
    // The scanner sets this flag when a token contains a `//name`. It is cleared here so that
    // later tokens are not walked for nothing.
    if (s.immediate_name) {
      s.immediate_name = false;
      PS_LET(r, resolve_immediate(in, std::move(obj), 0));
      obj = std::move(r);
    }
    PS_TRY(exec_token(in, obj));
  }
}

// Replaces `//name` by the value it has now, without running it: after `/x 5 def`, the procedure
// `{//x add}` becomes `{5 add}`. Procedures are changed in place, nested ones by recursion, and
// levels below the depth limit stay as they are.
Result<PsObject> resolve_immediate(PsInterp& in, PsObject o, std::uint64_t depth) {
  if (o.kind == Kind::ExecName && o.name().size() >= 2 && o.name().starts_with("//")) {
    std::string_view rest = std::string_view(o.name()).substr(2);
    auto v = lookup_name(in, KeyView{KeyKind::Text, 0, rest});
    if (!v) return ps_error("undefined", rest);
    return *v;
  }
  if (o.is_procedure() && depth <= 399) {
    for (std::uint64_t i = 0; i < o.len; ++i) {
      auto e = array_get(o, i);
      if (!e) break;
      bool immediate = e->kind == Kind::ExecName && e->name().starts_with("//");
      if (!immediate && !e->is_procedure()) continue;
      PS_LET(r, resolve_immediate(in, std::move(*e), depth + 1));
      if (view_in_storage(o) && i < o.len) o.array_store().items[o.off + i] = std::move(r);
    }
  }
  return o;
}

namespace {
// Replaces names that now mean an operator by the operator, so redefining the name later does not
// affect the procedure; other names stay. A procedure that contains itself or its direct outer one
// is not entered again, and longer cycles end at the depth limit.
void bind_into(PsInterp& in, const PsObject& proc, std::uint64_t depth, const void* outer) {
  if (depth > 64) return;
  for (std::uint64_t i = 0; i < proc.len; ++i) {
    auto e = array_get(proc, i);
    if (!e) break;
    if (e->kind == Kind::ExecName) {
      auto v = lookup_name(in, name_view(*e));
      if (v && v->kind == Kind::Operator) proc.array_store().items[proc.off + i] = *v;
    } else if (e->is_procedure() && !e->bound && e->ref.get() != proc.ref.get() && e->ref.get() != outer) {
      bind_into(in, *e, depth + 1, proc.ref.get());
      // `e` is a copy, so the mark is set on the element in the array. A later bind then skips
      // this procedure.
      if (view_in_storage(proc) && i < proc.len) proc.array_store().items[proc.off + i].bound = true;
    }
  }
}
}  // namespace

void bind_procedure(PsInterp& in, const PsObject& proc, std::uint64_t depth) { bind_into(in, proc, depth, nullptr); }

namespace {

// The top-level loop. It scans through a reference to in.program, so whatever moves that position
// while a token runs also decides where the next token starts.
Status run_loop(PsInterp& in) {
  ScanState& s = in.program;
  for (;;) {
    s.immediate_name = false;
    PS_LET(t, scan_token(s, 0));
    s.skip_space = true;
    if (!t) return {};
    PsObject obj = std::move(*t);
    if (s.immediate_name) {
      s.immediate_name = false;
      PS_LET(r, resolve_immediate(in, std::move(obj), 0));
      obj = std::move(r);
    }
    bool group_open = false, group_close = false;
    if (in.group_tracking && obj.kind == Kind::ExecName && obj.name().size() == 1) {
      group_open = obj.name() == "u";
      group_close = obj.name() == "U";
    }
    // The group opens before its `u` runs and closes after its `U` has run, so what either one
    // draws belongs to the group. Only tokens of the program text itself are looked at, not those
    // inside procedures.
    if (group_open) begin_group(in.import);
    PS_TRY(exec_token(in, obj));
    if (group_close) {
      auto& im = in.import;
      // Groups past the depth limit are the innermost, so they close first. With 130 open, 128 are
      // tracked and groups_beyond is 2: two `U` lower it to 0 and the third removes the 128th
      // group.
      if (im.groups_beyond)
        --im.groups_beyond;
      else if (!im.open_groups.empty()) {
        im.open_groups.pop_back();
        if (!im.clips.empty()) im.clips.pop_back();
      }
    }
  }
}

}  // namespace

// Gives the group a fresh number and puts an entry without a clip path on `clips`, so groups and
// clips share one nesting order. The two lists grow together here and are popped together in
// run_loop.
void begin_group(PsImportState& im) {
  if (im.open_groups.size() < 128) {
    im.open_groups.push_back(++im.group_counter);
    im.clips.push_back(std::make_shared<const ClipEntry>(ClipEntry{im.group_counter, std::nullopt, false}));
  } else {
    // Recorded once per import, also when a later run of groups passes the depth again.
    ++im.groups_beyond;
    constexpr std::string_view kTooDeep = "groups nested more than 128 deep were read as part of the group around them";
    if (std::find(im.warnings.begin(), im.warnings.end(), kTooDeep) == im.warnings.end()) im.warnings.emplace_back(kTooDeep);
  }
}

namespace {

// The run executes on a stack of its own but on the calling thread: what it allocates comes from
// that thread's allocator arena, which the import hands back to the system when it ends. A thread
// of its own would leave each run's objects in an arena no later give-back can reach.
struct RunJob {
  PsInterp* in;
  Status result;
  // swapcontext saves the caller's place in `caller`, and uc_link leads back to it when the run
  // ends. The job must stay at its address until then, because the runner reaches it by pointer.
  ucontext_t caller{}, runner{};
  char* stack = nullptr;
  std::size_t stack_size = 0;
#if TL_ADDRESS_SANITIZER
  void* fake_stack = nullptr;
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
#endif
};

// makecontext passes int arguments, so the 64-bit pointer arrives as two halves. The result goes
// back through the job, since this function has no caller to return a value to.
void run_on_own_stack(unsigned high, unsigned low) {
  auto* job = reinterpret_cast<RunJob*>((std::uintptr_t(high) << 32) | std::uintptr_t(low));
#if TL_ADDRESS_SANITIZER
  __sanitizer_finish_switch_fiber(nullptr, &job->caller_bottom, &job->caller_size);
#endif
  job->result = run_loop(*job->in);
#if TL_ADDRESS_SANITIZER
  // The null first argument tells the sanitizer that this stack will not be resumed, so it can
  // free what it kept for it.
  __sanitizer_start_switch_fiber(nullptr, job->caller_bottom, job->caller_size);
#endif
}  // returns to job->caller through uc_link

// False means that nothing has run, so the caller may still run the program another way.
bool run_switched(RunJob& job, std::size_t bytes) {
  const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages and adds the guard page: 10000 bytes with 4096-byte pages give 12288
  // + 4096 = 16384.
  const std::size_t size = (bytes + page - 1) / page * page + page;
  void* mem = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mem == MAP_FAILED) return false;
  // The lowest page stays unmapped for access, so an overflow faults instead of writing below.
  if (::mprotect(mem, page, PROT_NONE) != 0 || ::getcontext(&job.runner) != 0) {
    ::munmap(mem, size);
    return false;
  }
  job.stack = static_cast<char*>(mem) + page;
  job.stack_size = size - page;
  job.runner.uc_stack.ss_sp = job.stack;
  job.runner.uc_stack.ss_size = job.stack_size;
  job.runner.uc_link = &job.caller;
  const auto at = reinterpret_cast<std::uintptr_t>(&job);
  ::makecontext(&job.runner, reinterpret_cast<void (*)()>(&run_on_own_stack), 2, unsigned(at >> 32),
                unsigned(at & 0xffffffffu));
#if TL_ADDRESS_SANITIZER
  __sanitizer_start_switch_fiber(&job.fake_stack, job.stack, job.stack_size);
#endif
  // Returns here once the run has ended, or at once with an error if the switch failed. The stack
  // may be unmapped after that, as the result lies in the job.
  const bool switched = ::swapcontext(&job.caller, &job.runner) == 0;
#if TL_ADDRESS_SANITIZER
  __sanitizer_finish_switch_fiber(job.fake_stack, nullptr, nullptr);
#endif
  ::munmap(mem, size);
  return switched;
}

}  // namespace

Status run_program(PsInterp& in) {
  RunJob job{&in, {}};
  // Nesting is bounded, but each level takes several frames: run on a stack sized for the limits.
  if (!in.run_stack_bytes || !run_switched(job, in.run_stack_bytes)) job.result = run_loop(in);
  Status r = std::move(job.result);
  // `quit` is an ordinary end of the program, so it counts as success.
  if (!r && r.error().kind == PsError::Kind::Quit) return {};
  return r;
}

// `six` must point to at least six objects. An entry that is not a finite number stays empty, so a
// caller can tell which one was unusable.
std::array<std::optional<double>, 6> matrix_entries(const PsObject* six) {
  std::array<std::optional<double>, 6> out;
  for (std::size_t k = 0; k < 6; ++k)
    if (six[k].is_number() && std::isfinite(six[k].number())) out[k] = six[k].number();
  return out;
}

std::optional<Matrix6> matrix_from_array(const PsObject& a) {
  if (a.kind != Kind::Array || a.len != 6 || !view_in_storage(a)) return std::nullopt;
  auto e = matrix_entries(a.array_store().items.data() + a.off);
  Matrix6 m{};
  for (std::size_t k = 0; k < 6; ++k) {
    if (!e[k]) return std::nullopt;
    m[k] = *e[k];
  }
  return m;
}

std::vector<PsObject> matrix_reals(const Matrix6& m) {
  std::vector<PsObject> out;
  for (double v : m) out.push_back(PsObject::real(v));
  return out;
}

// The offset is added before the matrix applies, so it is in the same space as `xy`: with a scale
// by 2 and offset (10, 0), the point (1, 1) becomes (22, 2).
std::array<Point, 3> curve_points(const Matrix6& m, const std::array<double, 6>& xy, Point offset) {
  Affine a = to_affine(m);
  return {a.apply({xy[0] + offset.x, xy[1] + offset.y}), a.apply({xy[2] + offset.x, xy[3] + offset.y}),
          a.apply({xy[4] + offset.x, xy[5] + offset.y})};
}

// Writes the first `count` elements, or nothing at all if either side is too short. The returned
// object shares its storage with `a`, so other holders of the array see the change.
std::optional<PsObject> store_into_array(const PsObject& a, const std::vector<PsObject>& objects, std::size_t count) {
  if (a.kind != Kind::Array || a.len < count || count > objects.size() || !view_in_storage(a)) return std::nullopt;
  for (std::size_t k = 0; k < count; ++k) a.array_store().items[a.off + k] = objects[k];
  return a;
}

Result<Matrix6> pop_matrix(PsInterp& in) {
  PS_LET(a, pop_array(in));
  auto m = matrix_from_array(a);
  if (!m) return ps_error("typecheck", "a matrix");
  return *m;
}

// Fills the six elements in place and pushes the array as a literal one, even if it came in
// executable.
Status store_matrix(PsInterp& in, const PsObject& a, const Matrix6& m) {
  if (a.len != 6 || !view_in_storage(a)) return ps_error("rangecheck", "a matrix");
  auto reals = matrix_reals(m);
  for (std::size_t k = 0; k < 6; ++k) a.array_store().items[a.off + k] = reals[k];
  PsObject out = a;
  out.exec = false;
  return push_operand(in, std::move(out));
}

Result<DictRef> category_instances(PsInterp& in, const PsObject& category) {
  auto key = to_dict_key(category);
  if (!key) return ps_error("typecheck");
  auto* e = in.resources->map.find(*key);
  // Asking for an unknown category creates it with no instances, so a program can define resources
  // in categories of its own.
  if (!e) e = in.resources->map.try_emplace(*key, PsObject::dict(in.new_dict())).first;
  if (e->second.kind != Kind::Dict) return ps_error("typecheck");
  return e->second.dict();
}

Result<DictRef> resource_instances(PsInterp& in, const PsObject& category) {
  if (auto t = as_name_text(category); t && *t == "Font") return in.fontdir;
  return category_instances(in, category);
}

// Matches a name against a template with `*`, `?` and backslash escapes. Each round counts as a
// step, so a long template or name is paid for like any other work.
Result<bool> match_template(PsInterp& in, std::string_view tp, std::string_view name) {
  std::size_t t = 0, p = 0;
  std::optional<std::pair<std::size_t, std::size_t>> star;  // template position after it, end of its run
  for (;;) {
    PS_TRY(count_steps(in));
    if (t == name.size()) {
      // The name is used up, so what is left of the template must be stars, which can match
      // nothing.
      for (std::size_t k = p; k < tp.size(); ++k)
        if (tp[k] != '*') return false;
      return true;
    }
    bool matched = false;
    if (p < tp.size()) {
      char c = tp[p];
      if (c == '*') {
        star = {p + 1, t};
        ++p;
        continue;
      }
      if (c == '?') {
        matched = true;
        ++t, ++p;
      } else if (c == '\\') {
        // The escaped character must match literally; a backslash at the end of the template
        // matches nothing.
        if (p + 1 < tp.size() && tp[p + 1] == name[t]) {
          matched = true;
          ++t, p += 2;
        }
      } else if (c == name[t]) {
        matched = true;
        ++t, ++p;
      }
    }
    if (matched) continue;
    if (!star) return false;
    // On a mismatch the last star takes one character more and matching resumes behind it. For
    // `*b` and "abb" the star first takes "a", the first b matches but a character is left, so the
    // star takes "ab" and the last b matches. Earlier stars never need another try.
    ++star->second;
    t = star->second;
    p = star->first;
  }
}

PsGraphicsState graphics::clone_graphics_state(const PsGraphicsState& state) { return state; }

Status graphics::gsave(PsInterp& in) {
  if (in.gstack.size() >= limits::kSavedStates) return limit_stop(msg::kTooManyStates);
  // The path is copied with the state, so its size is charged before the copy is made.
  PS_TRY(charge_memory(in, 56 * static_cast<std::uint64_t>(in.gs.path.size())));
  in.gstack.push_back(clone_graphics_state(in.gs));
  return {};
}

void graphics::grestore(PsInterp& in) {
  // Without a saved state the current one stays as it is.
  if (in.gstack.empty()) return;
  in.gs = std::move(in.gstack.back());
  in.gstack.pop_back();
}

// A point goes through the program's own matrix first and through base_matrix second.
Affine graphics::effective_ctm(const PsInterp& in) { return in.import.base_matrix.after(in.gs.ctm); }

Result<Point> current_point_user(const PsInterp& in) {
  if (!in.gs.current_point) return ps_error("nocurrentpoint");
  Affine m = graphics::effective_ctm(in);
  double det = m.determinant();
  // Written with a negation so that a determinant that is not a number is refused along with one
  // too near zero to divide by.
  if (!(std::fabs(det) >= 1e-12)) return ps_error("undefinedresult");
  Point q = *in.gs.current_point - Point{m.e, m.f};
  // Undoes the matrix, as the current point is stored already transformed. With a = 2, d = 4, b =
  // c = 0, e = 10 and f = 20, the stored point (14, 28) gives q = (4, 8) and det = 8, hence (2,
  // 2).
  return Point{(m.d * q.x - m.c * q.y) / det, (-m.b * q.x + m.a * q.y) / det};
}

}  // namespace tindrel_eps::import
