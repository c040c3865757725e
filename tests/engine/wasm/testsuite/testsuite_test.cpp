// Runs every .wast script of the official WebAssembly test suite: wabt's wast2json turns a script into
// binary modules and a JSON list of commands, and each command runs against our interpreter.
// No host module is offered, so a module that imports anything must be refused at instantiation
// with "unknown import", and the commands aimed at it are left out, as are those aimed at a module
// whose table, memory or globals the refused module would have shared and changed (or whose
// functions its start function would have called); every other command must pass.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "common/json.hpp"
#include "engine/wasm/internal.hpp"
#include "engine/wasm/wasm.hpp"

extern char** environ;

namespace w = tindrel_wasm;
namespace fs = std::filesystem;
namespace json = tl::json;

namespace {

const fs::path suite_dir{TL_WASM_TESTSUITE};

// Lists the scripts by stem, which becomes the test parameter. Directory order is unspecified, so
// the sort keeps the order of the tests stable. If nothing is found, the placeholder still yields
// one test, which fails on the missing directory or file; an empty list would leave no test to
// report it.
std::vector<std::string> scripts() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(suite_dir, ec))
    if (e.path().extension() == ".wast") out.push_back(e.path().stem().string());
  std::sort(out.begin(), out.end());
  if (out.empty()) out.push_back("suite_missing");
  return out;
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs wast2json without a shell; returns its exit status.
int wast2json(const fs::path& wast, const fs::path& out) {
  // argv points into these strings, so they must stay alive until the spawn has returned.
  // posix_spawn takes pointers to non-const char, hence the casts, and reads the list up to the
  // null entry.
  const std::string prog = TL_WAST2JSON, in = wast.string(), o = out.string();
  std::vector<char*> argv = {const_cast<char*>(prog.c_str()), const_cast<char*>(in.c_str()),
                             const_cast<char*>("-o"), const_cast<char*>(o.c_str()), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An absent key and a value that is not a string both read as empty. Callers give empty a meaning:
// no module name is the current module, and a funcref without a value is any function.
std::string str(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? *m->as_string() : std::string();
}

std::optional<w::ValType> valtype(const std::string& t) {
  if (t == "i32") return w::ValType::I32;
  if (t == "i64") return w::ValType::I64;
  if (t == "f32") return w::ValType::F32;
  if (t == "f64") return w::ValType::F64;
  if (t == "funcref") return w::ValType::FuncRef;
  if (t == "externref") return w::ValType::ExternRef;
  return std::nullopt;
}

// An argument: numbers are their unsigned bit patterns in decimal; a host reference N is N + 1.
std::optional<w::Value> arg(const json::Value& v) {
  const auto t = valtype(str(v, "type"));
  if (!t) return std::nullopt;
  const std::string s = str(v, "value");
  w::Value out{*t, 0};
  // A null reference keeps bits 0, which is why host references are moved up by one: externref 0
  // becomes 1 and stays apart from null. The unsigned read takes the pattern as written, so an i32
  // of -1 arrives as 4294967295.
  if (s != "null") out.bits = std::strtoull(s.c_str(), nullptr, 10) + (*t == w::ValType::ExternRef ? 1 : 0);
  return out;
}

// Whether `got` is what `expect` asks for, NaN patterns included.
bool matches(const json::Value& expect, const w::Value& got) {
  const auto t = valtype(str(expect, "type"));
  if (!t || *t != got.type) return false;
  const std::string s = str(expect, "value");
  const bool f32 = *t == w::ValType::F32;
  const std::uint64_t exp_mask = f32 ? 0x7F800000u : 0x7FF0000000000000ull;
  const std::uint64_t quiet = f32 ? 0x00400000u : 0x0008000000000000ull;
  const std::uint64_t payload = f32 ? 0x007FFFFFu : 0x000FFFFFFFFFFFFFull;
  // The mask leaves the sign bit out. For f32 both 0x7FC00000 and 0xFFC00000 are canonical;
  // 0x7FC00001 has an extra payload bit, so it fails here but passes the arithmetic test, which
  // asks for a full exponent and the quiet bit.
  if (s == "nan:canonical") return (got.bits & (exp_mask | payload)) == (exp_mask | quiet);
  if (s == "nan:arithmetic") return (got.bits & exp_mask) == exp_mask && (got.bits & quiet);
  if (*t == w::ValType::FuncRef && s.empty()) return got.bits != 0;  // any function
  // arg() gives none just for an unknown type, which was ruled out above, so there is a value to
  // dereference. Comparing bits and not numbers keeps 0.0 and -0.0 apart.
  w::Value want = *arg(expect);
  return want.bits == got.bits;
}

// One for each module command that compiled, refused ones included. Members are destroyed in
// reverse order, so the store goes before this reference to its module.
struct Instance {
  std::shared_ptr<const w::Module> module;
  std::unique_ptr<w::Store> store;  // none when the module was refused for its imports
  bool shared_with_refused = false;  // a refused importer would have changed its state
};

struct Tally {
  int passed = 0, refused = 0, skipped_text = 0, skipped_refused = 0;
};

class Runner {
 public:
  explicit Runner(fs::path dir) : dir_(std::move(dir)) {}

  void command(const json::Value& c) {
    const std::string type = str(c, "type");
    const std::string where = "line " + std::to_string(c.find("line") ? c.find("line")->as_i64().value_or(0) : 0);
    if (type == "module") {
      load(c, where);
    } else if (type == "register") {
      const std::string name = str(c, "name");
      // The count() test comes first because named_[name] would insert an unknown name with index
      // 0 and so pick the first module.
      Instance* inst = name.empty() ? current_ : named_.count(name) ? &instances_[named_[name]] : nullptr;
      // Nothing is linked here: the name is kept so that refused() can find the modules whose
      // state a refused importer would have shared.
      if (inst) registered_[str(c, "as")] = inst;
      ++tally.passed;
    } else if (type == "action") {
      // None means that act() has already reported a failure or counted the command as skipped, so
      // there is nothing more to do.
      if (auto r = act(c, where)) {
        if (r->state == w::CallOutcome::State::Finished) ++tally.passed;
        else ADD_FAILURE() << where << ": action failed: " << r->error.text;
      }
    } else if (type == "assert_return") {
      if (auto r = act(c, where)) check_return(c, *r, where);
    } else if (type == "assert_trap" || type == "assert_exhaustion") {
      // The trap can come from a call or, when the command has no action, from instantiating a
      // whole module.
      if (c.find("action")) {
        if (auto r = act(c, where)) check_trap(c, *r, where);
      } else {
        uninstantiable(c, where);
      }
    } else if (type == "assert_malformed" || type == "assert_invalid") {
      if (str(c, "module_type") == "text") {
        ++tally.skipped_text;
        return;
      }
      const auto m = w::compile(read_file(dir_ / str(c, "filename")));
      if (m) ADD_FAILURE() << where << ": " << type << " module compiled (expected \"" << str(c, "text") << "\")";
      else ++tally.passed;
    } else if (type == "assert_unlinkable") {
      const auto m = w::compile(read_file(dir_ / str(c, "filename")));
      if (!m) {
        ADD_FAILURE() << where << ": unlinkable module does not compile: " << m.error().text;
        return;
      }
      w::Store s({});
      const auto ok = s.instantiate(*m);
      if (ok) ADD_FAILURE() << where << ": unlinkable module instantiated";
      else ++tally.passed;
    } else if (type == "assert_uninstantiable") {
      uninstantiable(c, where);
    } else {
      ADD_FAILURE() << where << ": unknown command " << type;
    }
  }

  Tally tally;

 private:
  // Compiles and instantiates; an importing module must be refused with "unknown import".
  void load(const json::Value& c, const std::string& where) {
    Instance inst;
    const auto m = w::compile(read_file(dir_ / str(c, "filename")));
    if (!m) {
      ADD_FAILURE() << where << ": module does not compile: " << m.error().text;
      // Without this, commands that name no module would run against the previous module and give
      // misleading results; now act() reports that there is no module.
      current_ = nullptr;
      return;
    }
    inst.module = *m;
    auto store = std::make_unique<w::Store>(w::StoreLimits{});
    // Must come before instantiate(), as a start function would run there.
    store->set_fuel(fuel);
    const auto ok = store->instantiate(*m);
    if (!ok) {
      const bool imports = ok.error().kind == w::ErrorKind::Link && ok.error().text.starts_with("unknown import");
      if (imports) refused(**m);
      else ADD_FAILURE() << where << ": module does not instantiate: " << ok.error().text;
    } else {
      inst.store = std::move(store);
      ++tally.passed;
    }
    // Recorded even without a store, so that later commands reach this module and are skipped by
    // act() instead of falling to the module before it.
    instances_.push_back(std::move(inst));
    current_ = &instances_.back();
    if (const std::string name = str(c, "name"); !name.empty()) named_[name] = instances_.size() - 1;
  }

  void refused(const w::Module& m) {
    ++tally.refused;
    for (const auto& im : m.imports) {
      auto it = registered_.find(im.module);
      // Importing a table, memory or global would let the refused module write to the exporter,
      // for example through its data segments, so the exporter's later results could not be
      // compared. An imported function matters when there is a start function that could call it.
      // The mark is not cleared again, and imports from names that were not registered are passed
      // over.
      if (it != registered_.end() && (im.kind != w::ExportKind::Func || m.start)) it->second->shared_with_refused = true;
    }
  }

  Instance* target(const json::Value& action) {
    const std::string name = str(action, "module");
    if (name.empty()) return current_;
    auto it = named_.find(name);
    return it == named_.end() ? nullptr : &instances_[it->second];
  }

  // Runs the command's action, or returns none when it is aimed at a refused module.
  std::optional<w::CallOutcome> act(const json::Value& c, const std::string& where) {
    const json::Value* action = c.find("action");
    Instance* inst = action ? target(*action) : nullptr;
    if (!inst) {
      ADD_FAILURE() << where << ": no module for the action";
      return std::nullopt;
    }
    if (!inst->store || inst->shared_with_refused) {
      ++tally.skipped_refused;
      return std::nullopt;
    }
    const std::string field = str(*action, "field");
    w::CallOutcome out;
    if (str(*action, "type") == "get") {
      // A global read is turned into a call outcome with one result, so that check_return() can
      // treat both alike.
      const auto g = inst->store->global(field);
      if (!g) {
        out.state = w::CallOutcome::State::Failed;
        out.error.text = "no exported global " + field;
      } else {
        out.results.push_back(*g);
      }
      return out;
    }
    std::vector<w::Value> args;
    if (const json::Value* a = action->find("args"); a && a->is_array())
      for (const auto& v : *a->as_array()) {
        const auto x = arg(v);
        if (!x) {
          ADD_FAILURE() << where << ": unreadable argument";
          return std::nullopt;
        }
        args.push_back(*x);
      }
    inst->store->set_fuel(fuel);
    out = inst->store->call(field, args);
    // Reported as a failure with its own text, so that a call that runs without end is not taken
    // for the trap a command expects.
    if (out.state == w::CallOutcome::State::OutOfFuel) {
      out.state = w::CallOutcome::State::Failed;
      out.error.text = "out of fuel";
    }
    return out;
  }

  void check_return(const json::Value& c, const w::CallOutcome& r, const std::string& where) {
    if (r.state != w::CallOutcome::State::Finished) {
      ADD_FAILURE() << where << ": trapped: " << r.error.text;
      return;
    }
    const json::Value* e = c.find("expected");
    const std::size_t n = e && e->is_array() ? e->size() : 0;
    if (n != r.results.size()) {
      ADD_FAILURE() << where << ": " << r.results.size() << " results, expected " << n;
      return;
    }
    for (std::size_t i = 0; i < n; ++i)
      if (!matches((*e->as_array())[i], r.results[i])) {
        ADD_FAILURE() << where << ": result " << i << " is " << r.results[i].bits << ", expected "
                      << str((*e->as_array())[i], "type") << " " << str((*e->as_array())[i], "value");
        return;
      }
    ++tally.passed;
  }

  // Our trap texts contain the suite's shorter ones.
  void check_trap(const json::Value& c, const w::CallOutcome& r, const std::string& where) {
    const std::string text = str(c, "text");
    if (r.state != w::CallOutcome::State::Failed || r.error.kind != w::ErrorKind::Trap)
      ADD_FAILURE() << where << ": expected the trap \"" << text << "\", got "
                    << (r.state == w::CallOutcome::State::Finished ? std::string("a result") : r.error.text);
    else if (r.error.text.find(text) == std::string::npos)
      ADD_FAILURE() << where << ": trap \"" << r.error.text << "\", expected \"" << text << "\"";
    else
      ++tally.passed;
  }

  // The module must compile and then fail to instantiate with the suite's text. An unknown import
  // stops it before the expected error can show, so that case counts as refused and not as passed,
  // and refused() marks the exporters it would have touched.
  void uninstantiable(const json::Value& c, const std::string& where) {
    const auto m = w::compile(read_file(dir_ / str(c, "filename")));
    if (!m) {
      ADD_FAILURE() << where << ": module does not compile: " << m.error().text;
      return;
    }
    w::Store s({});
    s.set_fuel(fuel);
    const auto ok = s.instantiate(*m);
    const std::string text = str(c, "text");
    if (ok) ADD_FAILURE() << where << ": module instantiated, expected \"" << text << "\"";
    else if (ok.error().kind == w::ErrorKind::Link && ok.error().text.starts_with("unknown import")) refused(**m);
    else if (ok.error().text.find(text) == std::string::npos)
      ADD_FAILURE() << where << ": \"" << ok.error().text << "\", expected \"" << text << "\"";
    else ++tally.passed;
  }

  // Granted afresh to each call and to each instantiation in load() and uninstantiable(). It is
  // finite so that an endless loop ends as a failure and does not hang the test.
  static constexpr std::uint64_t fuel = 10'000'000'000ull;
  fs::path dir_;
  // A deque, because push_back leaves references to its elements valid: current_ and registered_
  // hold pointers into it, which a growing vector would invalidate.
  std::deque<Instance> instances_;
  std::map<std::string, std::size_t> named_;
  std::map<std::string, Instance*> registered_;
  Instance* current_ = nullptr;
};

class OfficialSuite : public ::testing::TestWithParam<std::string> {};

TEST_P(OfficialSuite, EveryCommandPasses) {
  ASSERT_TRUE(fs::is_directory(suite_dir))
      << "the official WebAssembly test suite is missing: expected its .wast files in " << suite_dir.string();
  const fs::path wast = suite_dir / (GetParam() + ".wast");
  ASSERT_TRUE(fs::exists(wast)) << "no .wast files in " << suite_dir.string();

  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the six X characters in place, so it needs a writable string, and dir is
  // copied after the call. An empty TMPDIR counts as unset.
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/wast-XXXXXX";
  ASSERT_NE(::mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;
  // A failed ASSERT returns from the test body at once, so the directory is removed in a
  // destructor. The error code keeps remove_all from reporting a file error by throwing there.
  struct Cleanup {
    fs::path p;
    ~Cleanup() { std::error_code ec; fs::remove_all(p, ec); }
  } cleanup{dir};

  const fs::path out = dir / "script.json";
  ASSERT_EQ(wast2json(wast, out), 0) << "wast2json failed on " << wast.string();
  const auto bytes = read_file(out);
  auto doc = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  const json::Value* commands = doc->find("commands");
  ASSERT_TRUE(commands && commands->is_array());

  Runner r(dir);
  for (const auto& c : *commands->as_array()) r.command(c);
  std::printf("%s: %d passed, %d modules refused for their imports, %d commands on them or on what they share left out, %d text-format "
              "checks left out\n",
              GetParam().c_str(), r.tally.passed, r.tally.refused, r.tally.skipped_refused, r.tally.skipped_text);
}

INSTANTIATE_TEST_SUITE_P(Wast, OfficialSuite, ::testing::ValuesIn(scripts()),
                         [](const auto& info) {
                           // gtest takes letters, digits and underscores in parameter names, so
                           // other characters, such as hyphens, are replaced; GetParam() still
                           // gives the unchanged stem for the path. Two stems that differ just in
                           // such characters would give the same name, which gtest rejects.
                           std::string n = info.param;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
