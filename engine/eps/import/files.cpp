// File objects over the program text and decoded data, the file and filter operators, and images.
#include "engine/eps/import/files.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "common/hex.hpp"
#include "common/image.hpp"
#include "engine/color/color.hpp"
#include "engine/color/ops.hpp"
#include "engine/eps/import/filters.hpp"
#include "engine/eps/import/functions.hpp"
#include "engine/eps/import/graphics.hpp"
#include "engine/eps/import/ops.hpp"
#include "engine/eps/import/scan.hpp"
#include "engine/eps/import/text.hpp"
#include "engine/eps/import/try.hpp"
#include "engine/eps/import/type1.hpp"

namespace tindrel_eps::import {

// A file: the program text itself, filters waiting to read it, or data already decoded.
struct FileRecord {
  // A Current file has no bytes of its own and reads at the interpreter's program cursor. A
  // Pending one holds undecoded stages, and a Buffered one reads `bytes` from `pos`.
  // materialise_file turns Pending into Buffered on first use and leaves the other two as they
  // are.
  enum class State : std::uint8_t { Current, Pending, Buffered };
  State state = State::Current;
  std::vector<data::FilterStage> stages;
  std::vector<std::uint8_t> bytes;
  // Read cursor into `bytes`. It has a meaning for Buffered records; a Current file moves
  // in.program.pos instead.
  std::size_t pos = 0;
  // Zero when no DCT stage took part. A nonzero count makes read_image_samples replace the
  // declared colour space and sample depth with those of the decoded JPEG.
  std::uint8_t dct_components = 0;
  // The JPEG stream behind `bytes` when a DCT stage made them and nothing changed them since.
  std::shared_ptr<const std::vector<std::uint8_t>> dct_stream;
  // A filter over another file that is still waiting: that file is read first, and this one reads
  // what it decoded.
  std::shared_ptr<FileRecord> parent;
  std::uint32_t chain = 0;  // waiting filters beneath this one
  // Where `bytes` start in the program text, while they are a copy of it that a pass-through stage
  // (SubFileDecode, NullEncode) has just cut: a filter reading them that stops at its own end puts
  // the program back there, as a stream read only as far as its reader asks.
  std::optional<std::size_t> text_at;
};

namespace data {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Family = PsColorSpace::Family;

// Stops a procedure that keeps returning tiny strings, which would otherwise be called until the
// wanted byte count is reached.
constexpr std::size_t kMaxReads = 1'000'000;  // procedure calls for one data source
constexpr std::uint32_t kMaxChain = 64;       // filters waiting on one another

// Copies of the returned object share one record through `ref`, so a read through one copy moves
// the cursor that the others see.
PsObject file_object(std::shared_ptr<FileRecord> f) {
  PsObject o;
  o.kind = Kind::File;
  o.ref = std::move(f);
  return o;
}

// An unchecked cast: the caller must already know that the kind is File and that `ref` isn't null.
FileRecord& record(const PsObject& o) { return *static_cast<FileRecord*>(o.ref.get()); }

Result<PsObject> pop_file(PsInterp& in) {
  PS_LET(o, pop_any(in));
  if (o.kind != Kind::File || !o.ref) return ps_error("typecheck", "");
  return o;
}

// Data read straight from the program text starts after the one separator that ended the token before.
void skip_separator(PsInterp& in) {
  // The flag is cleared before anything else, so one token gives up at most one separator. A
  // second read after the same token starts exactly at the cursor, even if the next data byte
  // happens to be a space.
  auto& s = in.program;
  if (!s.skip_space) return;
  s.skip_space = false;
  if (s.pos >= s.text.size()) return;
  const unsigned char c = static_cast<unsigned char>(s.text[s.pos]);
  if (c == 0 || c == 9 || c == 10 || c == 12 || c == 32) {
    ++s.pos;
  } else if (c == 13) {
    // A carriage return and the line feed right after it count as one separator. Dropping just the
    // first would leave the line feed as the first byte of binary data.
    ++s.pos;
    if (s.pos < s.text.size() && s.text[s.pos] == '\n') ++s.pos;
  }
}

// A view into the program text, not a copy. The cursor must not be past the end, since the length
// is an unsigned difference that would wrap. Callers that read data run skip_separator first,
// because this function doesn't.
std::span<const std::uint8_t> program_rest(const PsInterp& in) {
  const auto& s = in.program;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.text.data());
  return {p + s.pos, s.text.size() - s.pos};
}

// Charges the bytes as memory, then one step per 64 bytes plus one, so an empty result still costs
// a step. For 6400 bytes that makes 101 steps.
Status charge_decoded(PsInterp& in, std::size_t n) {
  PS_TRY(charge_memory(in, n));
  return count_steps(in, n / 64 + 1);
}

// Decodes a waiting filter in full. A record over another waiting filter decodes that one first
// and reads from its cursor; a record without a parent reads the program text. Current files
// return unchanged, so callers still have to test the state afterwards. If decoding fails, the
// record stays Pending.
Status materialise_file(PsInterp& in, FileRecord& f) {
  if (f.state != FileRecord::State::Pending) return {};
  if (f.parent) {
    FileRecord& p = *f.parent;
    // Taken before the parent is decoded. Only when this very call cut the parent out of the
    // program may the program cursor be moved back below; if the parent was read earlier, the
    // program may have gone on since.
    const bool fresh = p.state == FileRecord::State::Pending;
    PS_TRY(materialise_file(in, p));
    // Something else may have read part of the parent already, so this filter begins at the
    // parent's cursor and not at its first byte.
    const std::size_t from = std::min(p.pos, p.bytes.size());
    std::span<const std::uint8_t> rest(p.bytes.data() + from, p.bytes.size() - from);
    PS_LET(d, decode_filter(f.stages.at(0), rest, in.budget));
    const std::size_t used = std::min(d.consumed, rest.size());
    // Leaves the parent just behind what this filter used, so that another reader of the parent
    // goes on from there.
    p.pos = from + used;
    // A pass-through stage that cut the program text further than this filter read: with an end
    // string that recurs later (Asymptote's `1 (~>) /SubFileDecode filter /ASCII85Decode filter`)
    // it took the rest of the program, which goes on after what this filter read instead.
    if (fresh && p.text_at) {
      // With a cut that starts at text offset 1000 and holds 500 bytes, a filter that used 120 of
      // them puts the program at 1120. If it used the whole cut, the cursor stays where the
      // parent's own decoding left it.
      if (used < rest.size()) in.program.pos = std::min(in.program.text.size(), *p.text_at + p.pos);
      // A pass-through stage over a pass-through stage is still a plain copy of the text, so its
      // offset carries on, shifted by the part of the parent that was already read.
      if (passes_input_through(f.stages.at(0).name)) f.text_at = *p.text_at + from;
    }
    PS_TRY(charge_decoded(in, d.bytes.size()));
    f.state = FileRecord::State::Buffered;
    f.bytes = std::move(d.bytes);
    f.pos = 0;
    // The component count is inherited, so samples that went through a further filter still count
    // as JPEG samples. The stream itself is taken from this stage alone, because a later stage may
    // have changed the bytes.
    f.dct_components = d.dct_components ? d.dct_components : p.dct_components;
    f.dct_stream = d.dct_stream;
    f.stages.clear();
    f.parent.reset();
    return {};
  }
  // The separator has to go before `text_at` is noted and before the text is viewed; otherwise the
  // offset and the data would both start one byte early.
  skip_separator(in);
  // Offsets in `bytes` match offsets in the program text only while a single pass-through stage
  // made them. After a real decoding no such mapping exists, and the field stays empty.
  if (f.stages.size() == 1 && passes_input_through(f.stages[0].name)) f.text_at = in.program.pos;
  Bytes data;
  for (std::size_t k = 0; k < f.stages.size(); ++k) {
    // The first stage reads the program text, and each later one reads the output of the stage
    // before it.
    std::span<const std::uint8_t> input = k == 0 ? program_rest(in) : std::span<const std::uint8_t>(data);
    PS_LET(d, decode_filter(f.stages[k], input, in.budget));
    // The program cursor moves by what the first stage consumed, not by what it produced, and
    // later stages don't touch it. The program then goes on behind the encoded data.
    if (k == 0) in.program.pos += std::min<std::size_t>(d.consumed, input.size());
    PS_TRY(charge_decoded(in, d.bytes.size()));
    data = std::move(d.bytes);
    if (d.dct_components) f.dct_components = d.dct_components;
    f.dct_stream = d.dct_stream;
  }
  f.state = FileRecord::State::Buffered;
  f.bytes = std::move(data);
  f.pos = 0;
  f.stages.clear();
  return {};
}

// Returns up to `n` bytes and moves the matching cursor past them. A short result means the data
// ended, and an empty one for a nonzero `n` is how the callers recognise the end.
Result<Bytes> read_file_bytes(PsInterp& in, FileRecord& f, std::size_t n) {
  PS_TRY(materialise_file(in, f));
  Bytes out;
  if (f.state == FileRecord::State::Current) {
    // Has an effect on the first read after a token, since it clears its own flag. Later
    // byte-by-byte reads take every byte, white space included.
    skip_separator(in);
    auto rest = program_rest(in);
    const std::size_t take = std::min(n, rest.size());
    out.assign(rest.begin(), rest.begin() + std::ptrdiff_t(take));
    in.program.pos += take;
  } else {
    const std::size_t avail = f.pos < f.bytes.size() ? f.bytes.size() - f.pos : 0;
    const std::size_t take = std::min(n, avail);
    out.assign(f.bytes.begin() + std::ptrdiff_t(f.pos), f.bytes.begin() + std::ptrdiff_t(f.pos + take));
    f.pos += take;
  }
  // Even an empty read costs a step, so a program that loops on a file at its end still runs into
  // the step limit.
  PS_TRY(count_steps(in, out.size() / 64 + 1));
  return out;
}

// Writes the bytes over the start of the caller's string, then pushes a view of that part with the
// flag on top. There must be no more bytes than the string holds; the read operators keep to this
// by reading at most `s.len`.
Status push_substring(PsInterp& in, const PsObject& s, const Bytes& bytes, bool full) {
  string_put_bytes(s, 0, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  PS_TRY(push_operand(in, sub_view(s, 0, bytes.size())));
  return push_bool(in, full);
}

// Bytes of a data source: a string, a procedure called until it gives an empty string, or a file.
Result<Bytes> source_bytes(PsInterp& in, const PsObject& src, std::size_t want) {
  // A literal string is returned whole, whatever `want` says.
  if (src.is_string() && !src.exec) {
    auto b = string_bytes(src);
    return Bytes(b.begin(), b.end());
  }
  if (src.kind == Kind::File && src.ref) return read_file_bytes(in, record(src), want);
  if (src.is_procedure() || src.is_string()) {
    Bytes out;
    // The size is tested between calls, so the result can be longer than asked: with `want` at 100
    // and 60 bytes per call, two calls return 120 bytes.
    for (std::size_t calls = 0; out.size() < want && calls < kMaxReads; ++calls) {
      PS_TRY(exec_object(in, src));
      PS_LET(s, pop_string(in));
      auto b = string_bytes(s);
      if (b.empty()) break;
      out.insert(out.end(), b.begin(), b.end());
      PS_TRY(charge_memory(in, b.size()));
    }
    return out;
  }
  return ps_error("typecheck", "a data source");
}

// Operands come off from the top: the filter name, for SubFileDecode its end string and count, an
// optional dictionary, and last the source. A source that is the program text or a waiting filter
// gives a Pending file; a buffered file, string or procedure is decoded here.
Result<PsObject> filter_op(PsInterp& in) {
  PS_LET(name_obj, pop_any(in));
  auto name = as_name_text(name_obj);
  if (!name) return ps_error("typecheck", "filter");
  // An unknown name is refused before the operands that belong to the filter are popped.
  if (!known_filter(*name)) return ps_error("undefined", *name);
  FilterStage stage;
  stage.name = *name;
  constexpr std::int64_t kMaxCount = 4'194'304;
  if (*name == "SubFileDecode") {
    PS_LET(eod, pop_string(in));
    PS_LET(count, pop_int(in));
    if (count < 0) return ps_error("rangecheck", "a count");
    stage.eod_string = std::string(string_bytes(eod));
    stage.eod_count = count;
  }
  if (!in.ostack.empty() && in.ostack.back().kind == Kind::Dict) {
    PS_LET(d, pop_dict(in));
    stage.params = d;
    // A DecodeParms dictionary inside the operand replaces it as the parameter source; the two
    // aren't merged.
    if (auto p = dict_get(d, "DecodeParms"); p && p->kind == Kind::Dict) stage.params = p->dict();
    // Predictor parameters out of range fail here, for every filter, before any data is read.
    PS_TRY(read_predictor_params(stage.params));
  }
  PS_LET(src, pop_any(in));
  // A larger count of bytes stands only where the program text holds them: Ghostscript's
  // eps2write reads each stream of its page through one such filter on the current file.
  if (stage.eod_count > kMaxCount) {
    // The large count is accepted for a plain byte count, with no end string, on the current file,
    // when that many bytes are left after the cursor. The std::min keeps the subtraction from
    // wrapping should the cursor be past the end.
    const bool backed = stage.eod_string.empty() && src.kind == Kind::File && src.ref &&
                        record(src).state == FileRecord::State::Current &&
                        in.program.text.size() - std::min(in.program.pos, in.program.text.size()) >=
                            static_cast<std::uint64_t>(stage.eod_count);
    if (!backed) return ps_error("rangecheck", "a count");
  }
  auto out = std::make_shared<FileRecord>();
  if (src.kind == Kind::File && src.ref) {
    FileRecord& f = record(src);
    // Decoding waits for the first read, because data in the program text starts where the cursor
    // stands at that moment, which is usually behind further tokens.
    if (f.state != FileRecord::State::Buffered) {
      out->state = FileRecord::State::Pending;
      if (f.state == FileRecord::State::Pending) {
        // Reading and releasing a chain go through every filter of it in turn.
        if (f.chain >= kMaxChain) return ps_error("limitcheck", "filter");
        // The new record shares ownership of its source, so the source stays alive even when the
        // program drops its own file object.
        out->parent = std::static_pointer_cast<FileRecord>(src.ref);
        out->chain = f.chain + 1;
      }
      // Asked before the stage is moved into the record, as the name goes with it.
      const bool reusable = stage.name == "ReusableStreamDecode";
      out->stages.push_back(std::move(stage));
      // A reusable stream over the program text is read now, so the program goes on after it.
      if (reusable) PS_TRY(materialise_file(in, *out));
      return file_object(out);
    }
    // A buffered source has its data at hand, so it is decoded now from its cursor. The cursor
    // then moves behind what was consumed, and a later filter on the same source starts there.
    std::span<const std::uint8_t> rest(f.bytes.data() + std::min(f.pos, f.bytes.size()),
                                       f.bytes.size() - std::min(f.pos, f.bytes.size()));
    PS_LET(d, decode_filter(stage, rest, in.budget));
    f.pos += std::min(d.consumed, rest.size());
    PS_TRY(charge_decoded(in, d.bytes.size()));
    out->state = FileRecord::State::Buffered;
    out->bytes = std::move(d.bytes);
    out->dct_components = d.dct_components ? d.dct_components : f.dct_components;
    return file_object(out);
  }
  // A string is data only when literal; a procedure is any array.
  if (!(src.kind == Kind::LitString || src.kind == Kind::Array)) return ps_error("typecheck", "filter");
  // A literal array is accepted as a procedure here. source_bytes runs an array only if it is
  // executable, so the flag is set on a copy.
  PsObject proc = src;
  if (proc.kind == Kind::Array) proc.exec = true;
  // The procedure is run to its end now, so whatever it reads from the program text has been taken
  // by the time `filter` returns.
  PS_LET(raw, source_bytes(in, proc, kMaxDecoded));
  PS_LET(d, decode_filter(stage, raw, in.budget));
  PS_TRY(charge_decoded(in, d.bytes.size()));
  out->state = FileRecord::State::Buffered;
  out->bytes = std::move(d.bytes);
  out->dct_components = d.dct_components;
  return file_object(out);
}

// ---- images ----

constexpr std::uint64_t kMaxPixels = 67'108'864;
constexpr std::string_view kImageTooLarge = "images too large to read were left out";

// Reads the sources side by side, one request per source in turn, so procedures that share the
// program text as their input are called in the order the program expects.
Result<std::vector<Bytes>> read_sources(PsInterp& in, const std::vector<PsObject>& sources, std::size_t wanted,
                                        std::size_t chunk) {
  // In each round every unfinished source is asked for at most one chunk. With three sources, 200
  // bytes wanted and chunks of 100, the order is 0, 1, 2, 0, 1, 2. Results may be shorter than
  // wanted, and callers pad them.
  const std::size_t k = sources.size();
  std::vector<Bytes> out(k);
  std::vector<bool> ended(k, false);
  // A chunk of zero would ask files for nothing, and the empty answer would be taken for the end
  // of the data.
  chunk = std::max<std::size_t>(chunk, 1);
  for (std::size_t calls = 0;; ++calls) {
    bool any = false;
    for (std::size_t j = 0; j < k; ++j) {
      if (ended[j] || out[j].size() >= wanted) continue;
      any = true;
      const std::size_t m = std::min(wanted - out[j].size(), chunk);
      const PsObject& src = sources[j];
      Bytes got;
      if (src.kind == Kind::File && src.ref) {
        PS_LET(b, read_file_bytes(in, record(src), m));
        got = std::move(b);
      } else if (src.is_string() && !src.exec) {
        const auto str = string_bytes(src);
        if (!str.empty()) {
          got.reserve(m);
          // A literal string repeats for as long as data is needed, going on where the last round
          // stopped. With a string of 3 bytes and 4 already taken, this round starts at index 1.
          std::size_t at = out[j].size() % str.size();
          while (got.size() < m) {
            const std::size_t take = std::min(m - got.size(), str.size() - at);
            got.insert(got.end(), str.begin() + std::ptrdiff_t(at), str.begin() + std::ptrdiff_t(at + take));
            at = 0;
          }
          PS_TRY(count_steps(in, m / 64 + 1));
        }
      } else {
        PS_TRY(exec_object(in, src));
        PS_LET(str, pop_string(in));
        auto b = string_bytes(str);
        PS_TRY(charge_memory(in, b.size()));
        got.assign(b.begin(), b.end());
      }
      // An empty answer ends this source for good, and the others go on. An empty literal string
      // ends in its first round.
      if (got.empty()) {
        ended[j] = true;
        continue;
      }
      // A procedure may return more than was asked for. Bytes beyond a whole chunk are kept, while
      // those beyond the wanted total are dropped.
      const std::size_t keep = std::min(got.size(), wanted - out[j].size());
      out[j].insert(out[j].end(), got.begin(), got.begin() + std::ptrdiff_t(keep));
    }
    if (!any || calls >= kMaxReads) break;
  }
  return out;
}

// Reads in a single request and pads short data with zeros, so the result is exactly `n` bytes
// long and the row arithmetic of the callers holds.
Result<Bytes> read_exact(PsInterp& in, const PsObject& src, std::size_t n) {
  PS_LET(v, read_sources(in, {src}, n, n));
  Bytes b = std::move(v[0]);
  b.resize(n, 0);
  return b;
}

// What the dictionary form and the operand form of the image operators have in common. `sources`
// holds one entry with all components interleaved, or one entry per component. An empty `decode`
// selects the default ranges.
struct ImageSpec {
  std::int64_t width = 0, height = 0, bpc = 8;
  Matrix6 matrix{1, 0, 0, 1, 0, 0};
  std::vector<PsObject> sources;
  std::vector<double> decode;
  std::shared_ptr<const PsColorSpace> space;  // none: DeviceGray
  std::uint32_t components = 1;
  bool mask = false, invert = false;
  // Compared with the raw samples, before `decode` is applied: one value per component for an
  // exact match, or a low and high pair per component.
  std::optional<std::vector<std::uint32_t>> mask_colour;
};

struct DecodedImage {
  std::vector<std::uint8_t> rgba;
  // The JPEG stream the samples were decoded from, when they are its pixels unchanged.
  std::shared_ptr<const std::vector<std::uint8_t>> jpeg;
  // Maps user space to image samples, as the program gave it; place_image inverts it.
  Matrix6 matrix{};
  std::uint32_t width = 0, height = 0;
};

// An absent value or one that isn't an array gives an empty list. Elements that aren't numbers are
// skipped, so those after them move up.
std::vector<double> number_list(const std::optional<PsObject>& o) {
  std::vector<double> out;
  if (!o || o->kind != Kind::Array) return out;
  for (const auto& e : array_to_vec(*o))
    if (e.is_number()) out.push_back(e.number());
  return out;
}

// Looks at the type alone; nothing is read or run yet.
Status check_source(const PsObject& o) {
  if (o.is_string() || o.kind == Kind::Array || (o.kind == Kind::File && o.ref)) return {};
  return ps_error("typecheck", "DataSource");
}

// Collects and checks the entries without reading any sample data, so a wrong dictionary fails
// before a source is touched.
Result<ImageSpec> read_image_dict(PsInterp& in, const DictRef& d, bool mask) {
  ImageSpec s;
  auto number = [&](std::string_view k) -> std::optional<double> {
    auto v = dict_get(d, k);
    if (!v || !v->is_number()) return std::nullopt;
    return v->number();
  };
  // A missing type counts as 1. Type 3 is taken by image_op before it gets here, and is refused
  // when one of its inner dictionaries claims it.
  const double type = number("ImageType").value_or(1.0);
  if (type != 1 && type != 4) return ps_error("rangecheck", "ImageType");
  auto side = [&](std::string_view k) -> Result<std::int64_t> {
    auto v = number(k);
    // Written as a negated range test so that NaN fails as well. Fractions are cut off afterwards,
    // so 2.7 becomes 2.
    if (!v || !(*v >= 1 && *v <= 65535)) return ps_error("rangecheck", k);
    return static_cast<std::int64_t>(*v);
  };
  PS_LET(w, side("Width"));
  PS_LET(h, side("Height"));
  s.width = w, s.height = h;
  // A mask has one bit per sample whatever the dictionary says. Other depths are merely kept
  // within 0 to 255 here; read_image_samples refuses those it can't read.
  s.bpc = mask ? 1 : static_cast<std::int64_t>(std::clamp(number("BitsPerComponent").value_or(8.0), 0.0, 255.0));
  auto m = dict_get(d, "ImageMatrix");
  auto mm = m ? matrix_from_array(*m) : std::nullopt;
  if (!mm) return ps_error("typecheck", "ImageMatrix");
  s.matrix = *mm;
  s.decode = number_list(dict_get(d, "Decode"));
  if (mask) {
    s.mask = true;
    // A Decode of [1 0] inverts the mask, and [0 1] or none leaves it as it is.
    s.invert = !s.decode.empty() && s.decode[0] > 0.5;
  } else {
    s.space = in.gs.color_space;
    s.components = graphics::component_count(s.space.get());
  }
  const auto multi = dict_get(d, "MultipleDataSources");
  if (auto src = dict_get(d, "DataSource")) {
    // A literal array is split into one source per component when MultipleDataSources is true. In
    // the other cases the value stands as a single source, so an executable array remains one
    // procedure.
    if (multi && multi->kind == Kind::Boolean && multi->v.b && src->kind == Kind::Array && !src->exec) {
      for (const auto& e : array_to_vec(*src)) {
        PS_TRY(check_source(e));
        s.sources.push_back(e);
      }
    } else {
      PS_TRY(check_source(*src));
      s.sources = {*src};
    }
  }
  if (type == 4)
    if (auto mc = dict_get(d, "MaskColor"); mc && mc->kind == Kind::Array) {
      std::vector<std::uint32_t> v;
      // NaN and values at or below 0 give 0; +infinity is the largest value, not 0 (which would mask black).
      for (double x : number_list(mc))
        v.push_back(std::isnan(x) || x <= 0 ? 0u : x >= 4294967295.0 ? 4294967295u : std::uint32_t(x));
      s.mask_colour = std::move(v);
    }
  return s;
}

// `bit` counts from the start of the data, with the highest bit of a byte first. Bytes past the
// end read as zero.
std::uint32_t sample_at(const Bytes& data, std::size_t bit, std::int64_t bpc) {
  const std::size_t byte = bit / 8;
  auto at = [&](std::size_t k) -> std::uint32_t { return k < data.size() ? data[k] : 0; };
  if (bpc == 8) return at(byte);
  if (bpc == 16) return at(byte) << 8 | at(byte + 1);
  if (bpc == 12) {
    const std::uint32_t v = at(byte) << 8 | at(byte + 1);
    // Two 12-bit samples share three bytes. At bit 0 the sample is the upper 12 bits of bytes 0
    // and 1; at bit 12 it is the lower 12 bits of bytes 1 and 2.
    return bit % 8 == 0 ? v >> 4 : v & 0xFFF;
  }
  // Depths of 1, 2 and 4 stay within one byte, because rows start on a byte and these depths
  // divide 8. For 2 bits at bit 10, the byte is 1 and the shift is 8 - 2 - 2 = 4.
  const unsigned shift = unsigned(8 - bpc - bit % 8);
  return (at(byte) >> shift) & ((1u << bpc) - 1);
}

std::array<std::uint8_t, 3> rgb_of(const tindrel_color::Paint& p) {
  // Through the same conversion that shows the document's other colours, so that a CMYK picture
  // matches the CMYK paths beside it.
  if (const auto* s = std::get_if<tindrel_color::SolidPaint>(&p)) {
    const std::uint32_t v = tindrel_color::color_to_rgba8(s->color, 1.0f);
    return {std::uint8_t(v & 0xFF), std::uint8_t(v >> 8 & 0xFF), std::uint8_t(v >> 16 & 0xFF)};
  }
  return {0, 0, 0};
}

// The samples as RGBA pixels; none when the image is left out.
Result<std::optional<DecodedImage>> read_image_samples(PsInterp& in, ImageSpec s) {
  // The operand form clamps its depth to 1 to 16 and the dictionary form to 0 to 255, so values in
  // between such as 3 or 5 are refused here, before any data is read.
  if (s.bpc != 1 && s.bpc != 2 && s.bpc != 4 && s.bpc != 8 && s.bpc != 12 && s.bpc != 16)
    return ps_error("rangecheck", "BitsPerComponent");
  if (s.width <= 0 || s.height <= 0) return ps_error("rangecheck", "image");
  const std::uint64_t pixels = std::uint64_t(s.width) * std::uint64_t(s.height);
  // A picture of 8192 by 8192 is exactly at the limit and still passes. A larger one gives a
  // warning and an empty result, which callers treat as success.
  if (pixels > kMaxPixels) {
    warn_once(in.import, kImageTooLarge);
    return std::optional<DecodedImage>{};
  }
  PS_TRY(charge_memory(in, pixels * 4));
  // Waiting filters are decoded before anything is measured: whether a source holds JPEG samples
  // decides the depth and component count that the row size below is made from.
  for (const auto& src : s.sources)
    if (src.kind == Kind::File && src.ref) PS_TRY(materialise_file(in, record(src)));
  bool jpeg = false;
  std::shared_ptr<const std::vector<std::uint8_t>> jpeg_stream;
  for (const auto& src : s.sources)
    if (src.kind == Kind::File && src.ref && record(src).state == FileRecord::State::Buffered && record(src).dct_components) {
      const FileRecord& f = record(src);
      // Kept only for a whole unread grey or RGB picture that is drawn as decoded.
      if (s.sources.size() == 1 && f.pos == 0 && f.dct_stream && !s.mask && !s.mask_colour &&
          (f.dct_components == 1 || f.dct_components == 3) &&
          f.bytes.size() == std::size_t(s.width) * std::size_t(s.height) * f.dct_components)
        jpeg_stream = f.dct_stream;
      const bool rgb = record(src).dct_components == 3;
      // The JPEG's own layout takes the place of the declared one, with 8 bits per sample. A mask
      // keeps its single component, so its space isn't replaced.
      auto sp = std::make_shared<PsColorSpace>();
      sp->family = rgb ? Family::Rgb : Family::Gray;
      sp->components = rgb ? 3 : 1;
      if (!s.mask) s.space = sp, s.components = sp->components;
      s.bpc = 8;
      jpeg = true;
      break;
    }
  if (s.sources.empty()) return ps_error("undefined", "DataSource");
  const std::uint32_t comps = s.mask ? 1 : s.components;
  const bool one = s.sources.size() == 1;
  // Rows are padded to whole bytes. Five pixels of three 1-bit components take 15 bits, so 2 bytes
  // per row when interleaved; with one source per component each row is 5 bits, so 1 byte.
  const std::size_t row_bytes = (std::size_t(s.width) * std::size_t(s.bpc) * (one ? comps : 1) + 7) / 8;
  // The samples are held for as long as the pixels are made from them.
  BudgetCharge samples(in.budget);
  if (!samples.hold(std::uint64_t(row_bytes) * std::uint64_t(s.height) * s.sources.size()))
    return limit_stop(msg::kTooMuchMemory);
  // The chunk is one row, so separate component sources are asked in turn, row by row.
  PS_LET(planes, read_sources(in, s.sources, row_bytes * std::size_t(s.height), row_bytes));
  // Missing data at the end of a source becomes zero samples, so the picture keeps its full size.
  for (auto& p : planes) p.resize(row_bytes * std::size_t(s.height), 0);
  // Suppressed painting is tested after the reading on purpose. Inline image data has to be taken
  // from the program text in any case, or the interpreter would go on to run it as tokens.
  if (in.gs.painting_suppressed) return std::optional<DecodedImage>{};
  PS_TRY(count_steps(in, pixels / 16 + 1));
  const double maxv = double((1u << s.bpc) - 1);
  const bool indexed = s.space && s.space->family == Family::Indexed;
  std::vector<double> dec = s.decode;
  // Decode is set aside for JPEG samples and when it has too few entries. The defaults map samples
  // to 0 to 1, except for an indexed space, where 0 to maxv leaves each sample as its own index:
  // at 8 bits, 5 stays 5.
  if (jpeg || dec.size() < 2 * comps) {
    dec.clear();
    for (std::uint32_t c = 0; c < comps; ++c) {
      dec.push_back(0);
      dec.push_back(indexed ? maxv : 1);
    }
  }
  const Family fam = s.space ? s.space->family : Family::Gray;
  // With 8-bit samples and a Decode of 0 to 1 the stored byte is already the output, so these two
  // shortcuts skip the conversion and the cache. Any other Decode has to take the general path.
  const bool plain_gray = !s.mask && fam == Family::Gray && comps == 1 && s.bpc == 8 && dec.size() == 2 && dec[0] == 0 && dec[1] == 1;
  const bool plain_rgb = fam == Family::Rgb && s.bpc == 8 && dec == std::vector<double>{0, 1, 0, 1, 0, 1};
  // One colour serves the whole mask, as the current paint can't change while the pixels are being
  // made.
  const auto stencil = rgb_of(in.gs.paint);
  DecodedImage out;
  out.jpeg = std::move(jpeg_stream);
  out.width = std::uint32_t(s.width);
  out.height = std::uint32_t(s.height);
  out.matrix = s.matrix;
  out.rgba.assign(std::size_t(pixels) * 4, 0);
  // Colours already converted, by their raw samples: packed into one number when they fit in 64
  // bits, else as bytes, so that two tuples never share an entry.
  std::unordered_map<std::uint64_t, std::array<std::uint8_t, 3>> cache;
  std::unordered_map<std::string, std::array<std::uint8_t, 3>> wide_cache;
  // Four components of 16 bits fill the 64 bits exactly and are packed; five need 80 bits and use
  // the byte key.
  const bool packed = std::uint64_t(comps) * std::uint64_t(s.bpc) <= 64;
  std::string wide_key;
  std::vector<std::uint32_t> raw(comps);
  std::vector<double> comp(comps);
  for (std::int64_t y = 0; y < s.height; ++y)
    for (std::int64_t x = 0; x < s.width; ++x) {
      std::uint64_t key = 0;
      for (std::uint32_t c = 0; c < comps; ++c) {
        std::uint32_t v = 0;
        // Interleaved samples lie at (x * comps + c) * bpc bits into the row: component 1 of pixel
        // 2, with three 8-bit components, is at bit 56, which is byte 7. With separate sources the
        // offset is x * bpc, and a component without a source stays zero.
        if (one)
          v = sample_at(planes[0], std::size_t(y) * row_bytes * 8 + (std::size_t(x) * comps + c) * std::size_t(s.bpc), s.bpc);
        else if (c < planes.size())
          v = sample_at(planes[c], std::size_t(y) * row_bytes * 8 + std::size_t(x) * std::size_t(s.bpc), s.bpc);
        raw[c] = v;
        if (packed) key = key << s.bpc | v;
        // Linear mapping of the sample onto its Decode pair. With [1 0] at 8 bits, a sample of 51
        // gives 1 - 51 / 255 = 0.8.
        comp[c] = dec[2 * c] + v * (dec[2 * c + 1] - dec[2 * c]) / maxv;
      }
      std::uint8_t* px = out.rgba.data() + (std::size_t(y) * out.width + std::size_t(x)) * 4;
      if (s.mask) {
        std::copy(stencil.begin(), stencil.end(), px);
        // Without inversion a sample of 0 is painted and 1 is left clear; `invert` swaps the two.
        px[3] = (raw[0] == 1) != s.invert ? 0 : 255;
        continue;
      }
      std::uint8_t alpha = 255;
      if (s.mask_colour) {
        const auto& mc = *s.mask_colour;
        // A list of any other length matches no pixel, so the picture stays opaque.
        bool hit = mc.size() == comps || mc.size() == 2 * comps;
        for (std::uint32_t c = 0; hit && c < comps; ++c)
          hit = mc.size() == comps ? raw[c] == mc[c] : mc[2 * c] <= raw[c] && raw[c] <= mc[2 * c + 1];
        if (hit) alpha = 0;
      }
      std::array<std::uint8_t, 3> rgb;
      if (plain_gray) {
        rgb = {std::uint8_t(raw[0]), std::uint8_t(raw[0]), std::uint8_t(raw[0])};
      } else if (plain_rgb) {
        rgb = {std::uint8_t(raw[0]), std::uint8_t(raw[1]), std::uint8_t(raw[2])};
      } else {
        const std::array<std::uint8_t, 3>* hit = nullptr;
        if (packed) {
          if (auto it = cache.find(key); it != cache.end()) hit = &it->second;
        } else {
          wide_key.assign(reinterpret_cast<const char*>(raw.data()), raw.size() * sizeof(std::uint32_t));
          if (auto it = wide_cache.find(wide_key); it != wide_cache.end()) hit = &it->second;
        }
        if (hit) {
          rgb = *hit;
        } else {
          // A colour that can't be converted ends the whole image with its error.
          PS_LET(p, graphics::paint_from_components(in, s.space.get(), comp));
          rgb = rgb_of(p);
          // A full cache takes no new entries but still answers for those it has, so a picture
          // with very many colours costs time and not memory.
          if (packed && cache.size() < 65536) cache.emplace(key, rgb);
          if (!packed && wide_cache.size() < 65536) wide_cache.emplace(wide_key, rgb);
        }
      }
      std::copy(rgb.begin(), rgb.end(), px);
      px[3] = alpha;
    }
  return std::optional<DecodedImage>{std::move(out)};
}

// Finds the transform from image samples to the page, stores the picture once under its key and
// emits a node that refers to it. The transform is the inverse of the image matrix followed by the
// current one.
void place_image(PsInterp& in, DecodedImage img) {
  const Affine m = to_affine(img.matrix);
  const double det = m.determinant();
  // The negated comparison also turns away a NaN determinant. A matrix that can't be inverted
  // draws nothing and raises no error.
  if (!(std::fabs(det) >= 1e-12)) return;
  // For [100 0 0 -50 0 50] the determinant is -5000, so the inverse has a = 0.01, d = -0.02, e = 0
  // and f = 1: sample corner (0, 0) lands at (0, 1), the top left of the unit square.
  Affine inv{m.d / det, -m.b / det, -m.c / det, m.a / det, 0, 0};
  inv.e = -(inv.a * m.e + inv.c * m.f);
  inv.f = -(inv.b * m.e + inv.d * m.f);
  const Affine t = graphics::effective_ctm(in).after(inv);
  for (double v : {t.a, t.b, t.c, t.d, t.e, t.f})
    if (!std::isfinite(v)) return;
  if (!(std::fabs(t.determinant()) >= 1e-12) || in.gs.painting_suppressed) return;
  tl::image::Pixels px;
  px.width = img.width;
  px.height = img.height;
  px.layout = tl::image::Layout::Rgba8;
  px.data = std::move(img.rgba);
  tindrel_doc::EmbeddedImage asset;
  if (img.jpeg) {
    // The picture's own JPEG stream, so that an export can embed it as it came.
    asset = tindrel_doc::EmbeddedImage{"image/jpeg", img.jpeg, nullptr};
  } else {
    auto png = tl::image::encode_png(px);
    if (!png) {
      warn_once(in.import, "an image that couldn't be read was left out");
      return;
    }
    asset = tindrel_doc::EmbeddedImage::png(std::move(*png));
  }
  // The key comes from the asset itself, so a picture drawn several times is stored once and its
  // nodes share the entry.
  const std::string key = tindrel_doc::image_key(asset);
  auto& images = in.import.images;
  if (std::none_of(images.begin(), images.end(), [&](const auto& e) { return e.first == key; }))
    images.emplace_back(key, std::move(asset));
  tindrel_doc::node::ImageRecord rec;
  rec.key = key;
  rec.width = px.width;
  rec.height = px.height;
  rec.xf = t;
  auto node = tindrel_doc::node::Node::make(
      0, tindrel_doc::node::kind::Image{tindrel_doc::Box<tindrel_doc::node::ImageRecord>(std::move(rec))});
  emit_object(in.import, std::move(node), in.gs.clips);
}

// An empty result means that the image was left out, which isn't an error; the program goes on.
Status draw_image(PsInterp& in, ImageSpec s) {
  PS_LET(img, read_image_samples(in, std::move(s)));
  if (img) place_image(in, std::move(*img));
  return {};
}

// ImageType 3: a picture and a separate mask, from their own sources or interleaved in one.
Status read_masked_image(PsInterp& in, const DictRef& d) {
  auto data_dict = dict_get(d, "DataDict"), mask_dict = dict_get(d, "MaskDict");
  if (!data_dict || data_dict->kind != Kind::Dict || !mask_dict || mask_dict->kind != Kind::Dict)
    return ps_error("typecheck", "ImageType 3");
  const auto il = dict_get(d, "InterleaveType");
  // A missing InterleaveType counts as 1. Below, 2 means mask rows between picture rows, 3 means
  // separate sources, and anything else is read as interleaved by sample.
  const double interleave = il && il->is_number() ? il->number() : 1.0;
  PS_LET(pic, read_image_dict(in, data_dict->dict(), false));
  // The mask is read as an ordinary picture and not as a stencil, then forced to grey, so that it
  // comes back as levels which can be compared with a threshold. Its space would otherwise be the
  // current colour space.
  PS_LET(mask, read_image_dict(in, mask_dict->dict(), false));
  mask.space = nullptr;
  mask.components = 1;
  mask.mask_colour.reset();
  const std::uint32_t n = pic.components;
  const std::uint64_t pic_px = std::uint64_t(pic.width) * std::uint64_t(pic.height);
  const std::uint64_t mask_px = std::uint64_t(mask.width) * std::uint64_t(mask.height);
  if (pic_px > kMaxPixels || mask_px > kMaxPixels) {
    warn_once(in.import, kImageTooLarge);
    return {};
  }
  // Both interleaved forms read their one source in full and split it into two literal strings.
  // From there on they follow the same path as separate sources.
  if (interleave != 3) {
    if (pic.sources.empty()) return ps_error("undefined", "DataSource");
    const PsObject src = pic.sources[0];
    auto bytes_of = [](const Bytes& b) { return make_string(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())); };
    if (interleave == 2) {
      const std::uint64_t prow = (std::uint64_t(n) * std::uint64_t(pic.width) * std::uint64_t(pic.bpc) + 7) / 8;
      const std::uint64_t mrow = (std::uint64_t(mask.bpc) * std::uint64_t(mask.width) + 7) / 8;
      const std::uint64_t total = prow * std::uint64_t(pic.height) + mrow * std::uint64_t(mask.height);
      PS_TRY(charge_memory(in, total));
      // The amount read is capped, so `all` may be shorter than `total`; the splitting functions
      // and the zero padding in read_image_samples cope with that.
      PS_LET(all, read_exact(in, src, std::size_t(std::min<std::uint64_t>(total, kMaxDecoded))));
      auto [mb, pb] = split_interleaved_rows(all, mrow, std::uint64_t(mask.height), prow, std::uint64_t(pic.height));
      mask.sources = {bytes_of(mb)};
      pic.sources = {bytes_of(pb)};
    } else {
      // In this form every pixel carries its own mask sample, so the mask takes the picture's size
      // and depth in place of those in its dictionary.
      mask.width = pic.width, mask.height = pic.height, mask.bpc = pic.bpc;
      // A pixel is one mask sample and `n` colour samples: 10 RGB pixels at 8 bits need 10 * 8 * 4
      // = 320 bits, so 40 bytes per row.
      const std::uint64_t row = (std::uint64_t(pic.width) * std::uint64_t(pic.bpc) * (n + 1) + 7) / 8;
      const std::uint64_t total = row * std::uint64_t(pic.height);
      PS_TRY(charge_memory(in, total));
      PS_LET(all, read_exact(in, src, std::size_t(std::min<std::uint64_t>(total, kMaxDecoded))));
      auto [mb, pb] = split_interleaved_samples(all, std::uint64_t(pic.width), std::uint64_t(pic.height), n,
                                                std::uint32_t(pic.bpc));
      mask.sources = {bytes_of(mb)};
      pic.sources = {bytes_of(pb)};
    }
  }
  const bool suppressed = in.gs.painting_suppressed;
  // With suppression on, the picture would come back empty, and the mask's data would then be left
  // unread in the program text. It is switched off for both reads; place_image tests the restored
  // flag before it draws.
  in.gs.painting_suppressed = false;
  auto picture = read_image_samples(in, std::move(pic));
  auto masking = picture && *picture ? read_image_samples(in, std::move(mask)) : Result<std::optional<DecodedImage>>{};
  // Restored before the errors are looked at, so that a failed read can't leave painting switched
  // on.
  in.gs.painting_suppressed = suppressed;
  if (!picture) return std::unexpected(std::move(picture.error()));
  if (!masking) return std::unexpected(std::move(masking.error()));
  if (!*picture) return {};
  DecodedImage img = std::move(**picture);
  if (*masking) {
    const DecodedImage& m = **masking;
    const std::uint64_t wd = img.width, hd = img.height, wm = m.width, hm = m.height;
    for (std::uint64_t i = 0; i < wd * hd; ++i) {
      const std::uint64_t x = i % wd, y = i / wd;
      // Takes the mask sample nearest in proportion, rounding down: with a picture 100 wide and a
      // mask 50 wide, column 51 uses mask column 25.
      const std::uint64_t at = (wm * x) / wd + wm * ((hm * y) / hd);
      // Light mask samples, 128 and up, hide the pixel and dark ones leave its alpha as it was, so
      // pixels already cleared by a mask colour stay clear.
      if (at >= wm * hm || m.rgba[at * 4] >= 128) img.rgba[i * 4 + 3] = 0;
    }
  }
  place_image(in, std::move(img));
  return {};
}

// Takes the operands from the top of the stack down. The colorimage form starts with its component
// count, flag and sources, and a dictionary form branches off completely. The others share the
// matrix, depth, height and width that follow.
Status image_op(PsInterp& in, std::uint16_t n) {
  ImageSpec s;
  if (n == ops::colorimage) {
    PS_LET(ncomp, pop_count(in));
    PS_LET(multi, pop_bool(in));
    if (ncomp != 1 && ncomp != 3 && ncomp != 4) return ps_error("rangecheck", "colorimage");
    const std::size_t nsrc = multi ? std::size_t(ncomp) : 1;
    s.sources.resize(nsrc);
    // The source of the last component is on top, so the list is filled from its end and comes out
    // in component order.
    for (std::size_t k = nsrc; k-- > 0;) {
      PS_LET(src, pop_any(in));
      PS_TRY(check_source(src));
      s.sources[k] = src;
    }
    auto sp = std::make_shared<PsColorSpace>();
    sp->family = ncomp == 1 ? Family::Gray : ncomp == 3 ? Family::Rgb : Family::Cmyk;
    sp->components = std::uint32_t(ncomp);
    s.space = sp;
    s.components = std::uint32_t(ncomp);
  } else if (!in.ostack.empty() && in.ostack.back().kind == Kind::Dict) {
    PS_LET(d, pop_dict(in));
    auto type = dict_get(d, "ImageType");
    if (type && type->is_number() && type->number() == 3) {
      // A type 3 dictionary brings its own mask, so imagemask refuses it.
      if (n == ops::imagemask) return ps_error("rangecheck", "ImageType");
      return read_masked_image(in, d);
    }
    PS_LET(spec, read_image_dict(in, d, n == ops::imagemask));
    return draw_image(in, std::move(spec));
  } else {
    PS_LET(src, pop_any(in));
    PS_TRY(check_source(src));
    s.sources = {src};
  }
  PS_LET(m, pop_matrix(in));
  s.matrix = m;
  if (n == ops::imagemask) {
    PS_LET(invert, pop_bool(in));
    s.bpc = 1;
    s.mask = true;
    s.invert = invert;
  } else {
    PS_LET(bits, pop_int(in));
    s.bpc = std::clamp<std::int64_t>(bits, 1, 16);
  }
  auto side = [&]() -> Result<std::int64_t> {
    PS_LET(v, pop_int(in));
    if (v < 1 || v > 65535) return ps_error("rangecheck", "image");
    return v;
  };
  // Height lies above width on the stack, so it has to be popped first.
  PS_LET(h, side());
  PS_LET(w, side());
  s.width = w, s.height = h;
  return draw_image(in, std::move(s));
}

Status data_op(PsInterp& in, std::uint16_t n) {
  switch (n) {
    case ops::image:
    case ops::imagemask:
    case ops::colorimage: return image_op(in, n);
    // Each call makes a new record in the Current state. It doesn't matter that they differ, since
    // all of them read at the one program cursor.
    case ops::currentfile: return push_operand(in, file_object(std::make_shared<FileRecord>()));
    case ops::filter: {
      PS_LET(f, filter_op(in));
      return push_operand(in, std::move(f));
    }
    case ops::file_: {
      PS_TRY(pop_any(in));
      PS_LET(name, pop_any(in));
      std::string text;
      if (name.is_string()) text = std::string(string_bytes(name));
      else if (auto t = as_name_text(name)) text = *t;
      if (text != "%stdin" && text != "%stdout" && text != "%stderr" && text != "%lineedit" &&
          text != "%statementedit")
        return ps_error("invalidfileaccess", "file");
      // The standard streams are empty buffered files: opening them works, and the first read
      // reports the end of the data.
      auto f = std::make_shared<FileRecord>();
      f->state = FileRecord::State::Buffered;
      return push_operand(in, file_object(f));
    }
    case ops::closefile: {
      PS_TRY(pop_any(in));
      return {};
    }
    case ops::flushfile: {
      PS_LET(o, pop_any(in));
      // Decoding a waiting filter is what moves the program behind the filter's data, so a filter
      // that was never read still has its data skipped here.
      if (o.kind == Kind::File && o.ref) return materialise_file(in, record(o));
      return {};
    }
    case ops::resetfile: {
      PS_LET(o, pop_any(in));
      if (o.kind == Kind::File && o.ref && record(o).state == FileRecord::State::Buffered) record(o).pos = 0;
      return {};
    }
    case ops::status_: {
      PS_LET(o, pop_any(in));
      if (o.kind == Kind::LitString) return push_bool(in, false);
      if (o.kind == Kind::File) return push_bool(in, true);
      return ps_error("typecheck", "status");
    }
    case ops::bytesavailable: {
      PS_LET(o, pop_file(in));
      FileRecord& f = record(o);
      // The number of bytes a waiting filter will give is known only after decoding, so asking for
      // it reads the filter's data in full.
      PS_TRY(materialise_file(in, f));
      if (f.state == FileRecord::State::Current)
        return push_int(in, std::int64_t(in.program.text.size() - std::min<std::size_t>(in.program.pos, in.program.text.size())));
      return push_int(in, std::int64_t(f.pos < f.bytes.size() ? f.bytes.size() - f.pos : 0));
    }
    case ops::fileposition: {
      PS_LET(o, pop_file(in));
      // Unlike bytesavailable, this doesn't decode: the current file and a filter still waiting
      // both give an error.
      if (record(o).state != FileRecord::State::Buffered) return ps_error("ioerror");
      return push_int(in, std::int64_t(record(o).pos));
    }
    case ops::setfileposition: {
      PS_LET(p, pop_int(in));
      if (p < 0 || p > 4'194'304) return ps_error("rangecheck", "a count");
      PS_LET(o, pop_file(in));
      FileRecord& f = record(o);
      if (f.state != FileRecord::State::Buffered) return ps_error("ioerror");
      // A position beyond the data is moved to its end, which keeps `pos` within `bytes`.
      f.pos = std::min<std::size_t>(std::size_t(p), f.bytes.size());
      return {};
    }
    case ops::read_: {
      PS_LET(o, pop_file(in));
      PS_LET(b, read_file_bytes(in, record(o), 1));
      // At the end of the data false is pushed alone; otherwise the byte lies beneath true.
      if (b.empty()) return push_bool(in, false);
      PS_TRY(push_int(in, b[0]));
      return push_bool(in, true);
    }
    case ops::readstring: {
      PS_LET(s, pop_string(in));
      PS_LET(o, pop_file(in));
      PS_LET(b, read_file_bytes(in, record(o), s.len));
      // True means that the string was filled. On a short read the view covers just the bytes that
      // were there.
      return push_substring(in, s, b, b.size() == s.len);
    }
    case ops::readhexstring: {
      PS_LET(s, pop_string(in));
      PS_LET(o, pop_file(in));
      Bytes out;
      // Holds the first digit of a pair, or -1 when none is waiting. A single digit left over when
      // the data ends is dropped.
      int high = -1;
      while (out.size() < s.len) {
        // One byte at a time, so the cursor stops right behind the last digit needed and the
        // program goes on from there.
        PS_LET(b, read_file_bytes(in, record(o), 1));
        if (b.empty()) break;
        const std::uint8_t c = b[0];
        const int v = tl::hex_digit(c);
        // Anything that isn't a hex digit is skipped, even between the two digits of a pair: "4 8"
        // gives the byte 0x48.
        if (v < 0) continue;
        if (high < 0) high = v;
        else out.push_back(std::uint8_t(high << 4 | v)), high = -1;
      }
      return push_substring(in, s, out, out.size() == s.len);
    }
    case ops::readline: {
      // A carriage return ends the line alone: a line feed after it ends the next, empty line. A
      // filled string leaves the rest of the line unread. The end of the data gives false, as in
      // every PostScript interpreter: skip loops that wait for an end line leave on it.
      PS_LET(s, pop_string(in));
      PS_LET(o, pop_file(in));
      Bytes out;
      bool line_end = false;
      while (out.size() < s.len) {
        PS_LET(b, read_file_bytes(in, record(o), 1));
        if (b.empty()) break;
        if (b[0] == '\n' || b[0] == '\r') {
          line_end = true;
          break;
        }
        out.push_back(b[0]);
      }
      return push_substring(in, s, out, line_end);
    }
    case ops::write_:
    case ops::writestring:
    case ops::writehexstring:
      // Both operands are dropped and nothing is written, so programs that print messages run on.
      PS_TRY(pop_any(in));
      PS_TRY(pop_any(in));
      return {};
    case ops::token: {
      PS_LET(o, pop_any(in));
      if (o.kind == Kind::LitString) {
        const std::string text(string_bytes(o));
        ScanState sc{text};
        sc.heap = &in.heap;
        PS_LET(t, scan_token(sc, 0));
        if (!t) return push_bool(in, false);
        // The rest after the token and the one white-space byte that ended it.
        std::uint64_t at = sc.pos;
        if (at < text.size() && is_ps_space(static_cast<unsigned char>(text[at]))) ++at;
        // The rest of the string goes beneath the token, with true on top. For "12 add" the rest
        // is "add", the token is 12.
        PS_TRY(push_operand(in, sub_view(o, at, text.size() - at)));
        PS_TRY(push_operand(in, std::move(*t)));
        return push_bool(in, true);
      }
      if (o.kind != Kind::File || !o.ref) return ps_error("typecheck", "token");
      FileRecord& f = record(o);
      PS_TRY(materialise_file(in, f));
      if (f.state == FileRecord::State::Current) {
        PS_LET(t, scan_token(in.program, 0));
        // Set even when no token was found, so that a data read which comes next drops the
        // separator behind the token.
        in.program.skip_space = true;
        if (!t) return push_bool(in, false);
        PS_TRY(push_operand(in, std::move(*t)));
        return push_bool(in, true);
      }
      const std::size_t from = std::min(f.pos, f.bytes.size());
      const std::string text(f.bytes.begin() + std::ptrdiff_t(from), f.bytes.end());
      ScanState sc{text};
      sc.heap = &in.heap;
      // Held by reference: g++ 12 sees the moved-from optional of a copy as maybe uninitialised.
      auto scanned = scan_token(sc, 0);
      if (!scanned) return std::unexpected(std::move(scanned.error()));
      auto& t = *scanned;
      std::uint64_t at = sc.pos;
      if (at < text.size() && is_ps_space(static_cast<unsigned char>(text[at]))) ++at;
      // `at` counts from where the copied text began, so `from` is added back. The cursor moves
      // even when no token is left, which uses up trailing white space.
      f.pos = from + at;
      if (!t) return push_bool(in, false);
      PS_TRY(push_operand(in, std::move(*t)));
      return push_bool(in, true);
    }
    case ops::eexec: {
      // The encrypted part of a font program is not run: the font is known by its name and its
      // text is set in an installed font. Its charstrings (names and programs) and Subrs are read
      // out of it, for programs that test or copy them (dvips' ReEncodeFont) and for the glyphs
      // no installed font draws alike (TeX's big operators).
      PS_TRY(pop_any(in));
      DictRef font;
      if (!in.ostack.empty() && in.ostack.back().kind == Kind::Dict) {
        const DictRef top = in.ostack.back().dict();
        if (const PsObject* name = top->find("FontName"))
          if (auto key = to_dict_key(*name)) {
            // The font dictionary is taken off the stack and registered under its name here,
            // because the definefont that would do so lies in the part that isn't run. `top` keeps
            // the dictionary alive after the pop.
            in.ostack.pop_back();
            in.fontdir->map.insert_or_assign(std::move(*key), PsObject::dict(top));
            font = top;
          }
      }
      skip_separator(in);
      const auto rest = program_rest(in);
      constexpr std::string_view kEnd = "cleartomark";
      const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
      const std::size_t at = text.find(kEnd);
      // Without the closing keyword there is no telling where the encrypted part ends, so the
      // program can't go on.
      if (at == std::string_view::npos) return ioerror("eexec");
      if (font) {
        PS_TRY(count_steps(in, at / 16 + 1));
        type1::Program program;
        // The encrypted part is read only when one of the two dictionaries is missing; an entry
        // that the font already has is kept.
        if (!font->find("CharStrings") || !font->find("Private")) program = type1::read_program(rest.first(at), 65'536);
        if (!font->find("CharStrings")) {
          DictRef glyphs = in.new_dict();
          std::uint64_t bytes = 64;
          // An empty .notdef goes in first so that the entry exists in any case. One that the font
          // program brings replaces it.
          glyphs->map.insert_or_assign(name_key(".notdef"), make_string(std::string_view()));
          for (auto& [n, code] : program.charstrings) {
            // The size is added up before the code is moved out on the next line.
            bytes += 64 + code.size();
            glyphs->map.insert_or_assign(name_key(n), make_string(std::move(code)));
          }
          PS_TRY(charge_memory(in, bytes));
          font->map.insert_or_assign(name_key("CharStrings"), PsObject::dict(glyphs));
        }
        if (!font->find("Private")) {
          DictRef priv = in.new_dict();
          {
            std::uint64_t bytes = 64;
            std::vector<PsObject> subrs;
            subrs.reserve(program.subrs.size());
            for (auto& code : program.subrs) {
              bytes += 32 + code.size();
              subrs.push_back(make_string(std::move(code)));
            }
            PS_TRY(charge_memory(in, bytes));
            priv->map.insert_or_assign(name_key("Subrs"), make_array(std::move(subrs), &in.heap));
            priv->map.insert_or_assign(name_key("lenIV"), PsObject::integer(program.len_iv));
          }
          font->map.insert_or_assign(name_key("Private"), PsObject::dict(priv));
        }
      }
      // The cursor is put on the keyword and not behind it, so the interpreter runs cleartomark
      // next, and the mark pushed below is the one it clears. No separator is due, because a token
      // starts right at the cursor.
      in.program.pos += at;
      in.program.skip_space = false;
      return push_operand(in, PsObject::mark());
    }
    case ops::deletefile:
    case ops::run: {
      // No named file can be opened, so a well-typed name fails as not found.
      PS_TRY(pop_string(in));
      return ps_error("undefinedfilename");
    }
    case ops::renamefile: {
      PS_TRY(pop_string(in));
      PS_TRY(pop_string(in));
      return ps_error("undefinedfilename");
    }
    default: return ps_error("undefined", builtin_name(n));
  }
}

}  // namespace

// Copies what is left without moving the file's own cursor, so the same bytes can be read again. A
// waiting filter is still decoded, which does move the program behind its data.
Result<Bytes> remaining_file_bytes(PsInterp& in, const PsObject& file) {
  if (file.kind != Kind::File || !file.ref) return ps_error("typecheck", "DataSource");
  FileRecord& f = record(file);
  PS_TRY(materialise_file(in, f));
  if (f.state == FileRecord::State::Current) {
    auto rest = program_rest(in);
    return Bytes(rest.begin(), rest.end());
  }
  const std::size_t from = std::min(f.pos, f.bytes.size());
  return Bytes(f.bytes.begin() + std::ptrdiff_t(from), f.bytes.end());
}

std::pair<Bytes, Bytes> split_interleaved_samples(std::span<const std::uint8_t> bytes, std::uint64_t w, std::uint64_t h,
                                                  std::uint32_t n, std::uint32_t b) {
  // Each pixel is one mask sample of `b` bits and then `n` picture samples. For w = 2, n = 3 and b
  // = 4 an input row has 32 bits; the mask row takes 1 byte, from bits 0 to 3 and 16 to 19, and
  // the picture row takes 3.
  const std::uint64_t mrow = (w * b + 7) / 8, prow = (w * b * n + 7) / 8;
  // Input rows are padded to whole bytes, so the length in bits is rounded up to a multiple of 8:
  // three pixels with 6 bits in all still take 8.
  const std::uint64_t srow_bits = (w * b * (n + 1) + 7) / 8 * 8;
  Bytes mask(mrow * h, 0), pic(prow * h, 0);
  // Bits past the end of the input read as zero, so short data gives full-sized outputs.
  auto bit_at = [&](std::uint64_t bit) { return bit / 8 < bytes.size() && (bytes[bit / 8] >> (7 - bit % 8)) & 1; };
  // This sets ones and doesn't clear anything, so both outputs have to start out filled with
  // zeros.
  auto set = [](Bytes& out, std::uint64_t bit) { out[bit / 8] |= std::uint8_t(0x80 >> (bit % 8)); };
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint64_t from = y * srow_bits + x * b * (n + 1);
      for (std::uint32_t k = 0; k < b; ++k)
        if (bit_at(from + k)) set(mask, y * mrow * 8 + x * b + k);
      for (std::uint64_t k = 0; k < std::uint64_t(n) * b; ++k)
        if (bit_at(from + b + k)) set(pic, y * prow * 8 + x * n * b + k);
    }
  return {std::move(mask), std::move(pic)};
}

std::pair<Bytes, Bytes> split_interleaved_rows(std::span<const std::uint8_t> bytes, std::uint64_t a, std::uint64_t m,
                                               std::uint64_t c, std::uint64_t p) {
  Bytes mask, pic;
  // Either count is a divisor below, so having no rows of one kind gives two empty results.
  if (m == 0 || p == 0) return {};
  std::uint64_t pos = 0;
  auto take = [&](Bytes& out, std::uint64_t size) {
    // A row that isn't there in full is left out, but the position still moves past it. Cut-off
    // data therefore gives shorter outputs, with no partial row in them.
    if (pos <= bytes.size() && bytes.size() - pos >= size)
      out.insert(out.end(), bytes.begin() + std::ptrdiff_t(pos), bytes.begin() + std::ptrdiff_t(pos + size));
    pos += size;
  };
  // With 2 mask rows and 6 picture rows, each mask row comes before 3 picture rows. With 6 and 2,
  // each picture row comes after 3 mask rows.
  if (m < p) {
    for (std::uint64_t k = 0; k < m; ++k) {
      take(mask, a);
      for (std::uint64_t j = 0; j < p / m; ++j) take(pic, c);
    }
  } else {
    for (std::uint64_t k = 0; k < p; ++k) {
      for (std::uint64_t j = 0; j < m / p; ++j) take(mask, a);
      take(pic, c);
    }
  }
  return {std::move(mask), std::move(pic)};
}

Status exec_file(PsInterp& in, const PsObject& file) {
  if (!file.ref) return {};
  FileRecord& f = record(file);
  PS_TRY(materialise_file(in, f));
  // The program text is already being run by the interpreter, so there is nothing to start.
  if (f.state == FileRecord::State::Current) return {};
  const std::size_t from = std::min(f.pos, f.bytes.size());
  const std::string text(f.bytes.begin() + std::ptrdiff_t(from), f.bytes.end());
  // The file counts as read before its first token runs, so executing it again from inside itself
  // finds nothing left and ends at once.
  f.pos = f.bytes.size();
  if (in.depth >= limits::kNesting) return limit_stop(msg::kNestTooDeep);
  // While the file runs it is the current file: data it carries after an operator is read from it.
  const ScanState outer = in.program;
  in.program = ScanState{text, 0, false, false, &in.heap};
  ++in.depth;
  Status r;
  // Errors leave the loop by `break` and not by returning, because the depth and the outer program
  // must be restored below on every way out.
  for (;;) {
    auto t = scan_token(in.program, 0);
    if (!t) {
      r = std::unexpected(std::move(t.error()));
      break;
    }
    // The separator behind the token stays pending, so an operator that reads data from the
    // current file starts right after it.
    in.program.skip_space = true;
    if (!*t) break;
    PsObject obj = std::move(**t);
    // An immediately evaluated name is replaced by its value before it is run. The flag belongs to
    // the token just scanned and is cleared so that it doesn't apply to the next one.
    if (in.program.immediate_name) {
      in.program.immediate_name = false;
      auto v = resolve_immediate(in, std::move(obj), 0);
      if (!v) {
        r = std::unexpected(std::move(v.error()));
        break;
      }
      obj = std::move(*v);
    }
    r = exec_token(in, obj);
    if (!r) break;
  }
  --in.depth;
  // Brings back the outer text together with its cursor and flags, so the outer program goes on
  // exactly where it stood.
  in.program = outer;
  return r;
}

void add_data_operators(OperatorTable& t) {
  // One handler serves all of these numbers and tells them apart in its switch. A number added
  // here also needs a case in data_op, or it ends in the undefined error there.
  for (std::uint16_t n : {ops::image, ops::imagemask, ops::colorimage, ops::currentfile, ops::filter, ops::readhexstring,
                          ops::readstring, ops::readline, ops::flushfile, ops::closefile, ops::file_, ops::status_,
                          ops::bytesavailable, ops::resetfile, ops::write_, ops::writestring, ops::writehexstring,
                          ops::read_, ops::token, ops::fileposition, ops::setfileposition, ops::deletefile, ops::renamefile,
                          ops::run, ops::eexec})
    t.set(n, data_op);
}

}  // namespace data
}  // namespace tindrel_eps::import
