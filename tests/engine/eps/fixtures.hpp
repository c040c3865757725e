/*
 * Runs a PostScript program in a fresh interpreter and turns the outcome into strings that a test
 * can compare. run_ps fills a Run, whose stack() writes the operands through show and whose
 * error() words the status. The Run holds the program text together with the interpreter, so both
 * live as long as the test reads results.
 */
#pragma once
// Running small programs and writing the operand stack the way `==` writes objects.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/numbers.hpp"
#include "engine/eps/import/interp.hpp"

namespace eps_test {

using namespace tindrel_eps::import;

// Recurses into arrays only; a dictionary is written as a bare marker, so a cycle through one ends
// there.
inline std::string show(const PsObject& o, int depth = 0) {
  switch (o.kind) {
    case Kind::Null: return "null";
    case Kind::Boolean: return o.v.b ? "true" : "false";
    case Kind::Integer: return tl::num::integer(o.v.i);
    case Kind::Real: return real_text(o.v.r);
    case Kind::LitName: return "/" + o.name();
    case Kind::ExecName: return o.name();
    case Kind::LitString:
    case Kind::ExecString: {
      std::string out = "(";
      for (char c : string_bytes(o)) {
        if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
        out.push_back(c);
      }
      return out + ")";
    }
    case Kind::Array: {
      // Ends the recursion for an array that contains itself: levels 0 to 8 are written and the
      // next one becomes "...".
      if (depth > 8) return "...";
      std::string out = o.exec ? "{" : "[";
      bool first = true;
      for (const auto& e : array_to_vec(o)) {
        if (!first) out += ' ';
        first = false;
        out += show(e, depth + 1);
      }
      return out + (o.exec ? "}" : "]");
    }
    case Kind::Dict: return "-dict-";
    case Kind::Operator: return "--" + std::string(builtin_name(o.v.op)) + "--";
    case Kind::Mark: return "-mark-";
    case Kind::File: return "-file-";
    case Kind::Save: return "-save-";
    case Kind::GState: return "-gstate-";
  }
  return "?";
}

// `text` is declared before `in`, so it is destroyed after the interpreter made from it.
struct Run {
  std::string text;
  std::unique_ptr<PsInterp> in;
  Status status;

  // The stack bottom first, one object per space.
  std::string stack() const {
    std::string out;
    for (const auto& o : in->ostack) {
      if (!out.empty()) out += ' ';
      out += show(o);
    }
    return out;
  }
  // An Error gives its name and detail, as in "typecheck add"; a Limit carries its whole message
  // in the name.
  std::string error() const {
    if (status) return "ok";
    const auto& e = status.error();
    if (e.kind == PsError::Kind::Error) return std::string(e.name) + " " + e.detail;
    if (e.kind == PsError::Kind::Limit) return std::string(e.name);
    return e.kind == PsError::Kind::Exit ? "exit" : e.kind == PsError::Kind::Stop ? "stop" : "quit";
  }
};

// `timed` false takes the run's time limit away, for tests of another limit that a slow build (the
// sanitizers') must not let the clock reach first.
inline std::unique_ptr<Run> run_ps(std::string_view program, const OperatorTable* ops = nullptr, bool timed = true) {
  auto r = std::make_unique<Run>();
  r->text = std::string(program);
  InterpOptions opt;
  // A fixed seed keeps the order of dictionary walks the same from run to run.
  opt.hash_seed = 1;
  opt.operators = ops;
  r->in = new_interpreter(r->text, PsGraphicsState{}, PsImportState{}, opt);
  if (!timed) r->in->time_limit = std::chrono::nanoseconds::max();
  r->status = run_program(*r->in);
  return r;
}

}  // namespace eps_test
