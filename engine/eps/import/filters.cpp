// The decode filters and the predictors behind them.
#include "engine/eps/import/filters.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/hex.hpp"
#include "common/image.hpp"
#include "common/inflate.hpp"
#include "engine/eps/import/try.hpp"

extern "C" {
#include <mupdf/fitz.h>
}

namespace tindrel_eps::import::data {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Out = Result<Decoded>;

std::unexpected<PsError> too_large() { return limit_stop(kDecodedTooLarge); }

// A stage's output held against the budget as it grows (in steps of 16 MiB), so that a stage
// that expands hostile input stops before it takes what other conversions need.
struct Growth {
  BudgetCharge charge;
  Status cover(const Bytes& b) {
    if (b.size() > kMaxDecoded) return too_large();
    constexpr std::uint64_t kStep = 16u << 20;
    if (b.capacity() > charge.held() && !charge.hold(b.capacity() + kStep)) return limit_stop(msg::kTooMuchMemory);
    return {};
  }
};

bool space(std::uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

Out ascii_hex(std::span<const std::uint8_t> in) {
  Decoded d;
  int high = -1;
  std::size_t k = 0;
  for (; k < in.size(); ++k) {
    const std::uint8_t c = in[k];
    if (c == '>') {
      ++k;
      break;
    }
    if (space(c)) continue;
    const int v = tl::hex_digit(c);
    if (v < 0) return ioerror("ASCIIHexDecode");
    if (high < 0) {
      high = v;
    } else {
      d.bytes.push_back(std::uint8_t(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) d.bytes.push_back(std::uint8_t(high << 4));
  d.consumed = k;
  return d;
}

Out ascii85(std::span<const std::uint8_t> in) {
  std::size_t end = 0;
  while (end < in.size() && in[end] != '~') ++end;
  std::size_t close = end + 1;
  while (close < in.size() && space(in[close])) ++close;
  const bool marked = close < in.size() && in[close] == '>';
  // A tilde is only ever the start of the end marker: one followed by anything else is damage.
  if (end < in.size() && !marked) return ioerror("ASCII85Decode");
  std::string text(reinterpret_cast<const char*>(in.data()), end);
  text += "~>";
  auto v = decode_ascii85(text);
  if (!v) return ioerror("ASCII85Decode");
  return Decoded{std::move(*v), marked ? close + 1 : in.size(), {}, {}};
}

Out run_length(std::span<const std::uint8_t> in, Growth& grow) {
  Decoded d;
  std::size_t k = 0;
  while (k < in.size()) {
    const std::uint8_t n = in[k++];
    if (n == 128) break;
    // A run that passes the end of the input is damage, not a short last run.
    if (n < 128) {
      const std::size_t len = n + 1u;
      if (len > in.size() - k) return ioerror("RunLengthDecode");
      d.bytes.insert(d.bytes.end(), in.begin() + std::ptrdiff_t(k), in.begin() + std::ptrdiff_t(k + len));
      k += len;
    } else {
      if (k >= in.size()) return ioerror("RunLengthDecode");
      d.bytes.insert(d.bytes.end(), 257u - n, in[k++]);
    }
    PS_TRY(grow.cover(d.bytes));
  }
  d.consumed = k;
  return d;
}

Out lzw(std::span<const std::uint8_t> in, int early, Growth& grow) {
  Decoded d;
  std::vector<std::pair<std::int32_t, std::uint8_t>> table;  // prefix code, last byte
  std::vector<std::uint8_t> scratch;
  auto reset = [&] {
    table.clear();
    for (int c = 0; c < 256; ++c) table.emplace_back(-1, std::uint8_t(c));
    table.emplace_back(-1, 0);  // clear
    table.emplace_back(-1, 0);  // end
  };
  reset();
  auto emit = [&](std::int32_t code) -> std::uint8_t {
    scratch.clear();
    for (std::int32_t c = code; c >= 0; c = table[std::size_t(c)].first) scratch.push_back(table[std::size_t(c)].second);
    d.bytes.insert(d.bytes.end(), scratch.rbegin(), scratch.rend());
    return scratch.back();
  };
  std::size_t bitpos = 0;
  int width = 9;
  std::int32_t prev = -1;
  while (bitpos + std::size_t(width) <= in.size() * 8) {
    std::uint32_t code = 0;
    for (int b = 0; b < width; ++b, ++bitpos)
      code = code << 1 | ((in[bitpos / 8] >> (7 - bitpos % 8)) & 1u);
    if (code == 256) {
      reset();
      width = 9;
      prev = -1;
      continue;
    }
    if (code == 257) break;
    if (prev < 0) {
      if (code > 255) return ioerror("LZWDecode");
      emit(std::int32_t(code));
    } else if (code < table.size()) {
      const std::uint8_t first = [&] {
        std::int32_t c = std::int32_t(code);
        while (table[std::size_t(c)].first >= 0) c = table[std::size_t(c)].first;
        return table[std::size_t(c)].second;
      }();
      if (table.size() < 4096) table.emplace_back(prev, first);
      emit(std::int32_t(code));
    } else if (code == table.size()) {
      std::int32_t c = prev;
      while (table[std::size_t(c)].first >= 0) c = table[std::size_t(c)].first;
      if (table.size() < 4096) table.emplace_back(prev, table[std::size_t(c)].second);
      emit(std::int32_t(code));
    } else {
      return ioerror("LZWDecode");
    }
    prev = std::int32_t(code);
    const std::size_t next = table.size() + std::size_t(early);
    width = next >= 2048 ? 12 : next >= 1024 ? 11 : next >= 512 ? 10 : 9;
    PS_TRY(grow.cover(d.bytes));
  }
  d.consumed = std::min(in.size(), (bitpos + 7) / 8);
  return d;
}

Out flate(std::span<const std::uint8_t> in, Growth& grow) {
  Status room;
  auto r = tl::inflate::zlib(in, {.charge = [&](const std::vector<std::uint8_t>& so_far) {
                                    room = grow.cover(so_far);
                                    return room.has_value();
                                  }});
  if (!room) return std::unexpected(std::move(room.error()));
  // A stream that ends early keeps what came out; damaged data (what came out before it may
  // already be wrong) is an error, as in every other interpreter.
  if (r.end == tl::inflate::End::Damaged) return ioerror("FlateDecode");
  Decoded d;
  d.bytes = std::move(r.bytes);
  d.consumed = r.consumed;
  return d;
}

Out dct(std::span<const std::uint8_t> in, Growth& grow) {
  // The picture ends at its end-of-image marker; byte stuffing keeps it out of the coded data.
  std::size_t end = in.size();
  for (std::size_t k = 2; k + 1 < in.size(); ++k)
    if (in[k] == 0xFF && in[k + 1] == 0xD9) {
      end = k + 2;
      break;
    }
  const auto bytes = in.first(end);
  tl::image::Limits limits;
  limits.max_bytes = kMaxDecoded;
  // The size is checked from the header before anything is decoded.
  auto h = tl::image::read_header_as(tl::image::Format::Jpeg, bytes, limits);
  if (!h) {
    if (h.error().kind == tl::image::ErrorKind::TooLarge) return too_large();
    return ioerror("DCTDecode");
  }
  // The decoder's pixels and the samples taken from them, held before a byte is decoded: a few
  // bytes of header can declare a quarter of a gigabyte.
  const std::uint64_t area = std::uint64_t(h->width) * h->height;
  if (!grow.charge.hold(area * 4 + (h->channels == 1 ? area : 3 * area)))
    return limit_stop(msg::kTooMuchMemory);
  tl::image::DecodeOptions opt;
  opt.limits = limits;
  // A CMYK picture comes out as RGB, like every other colour picture.
  auto px = tl::image::decode_as(tl::image::Format::Jpeg, bytes, opt);
  if (!px) return ioerror("DCTDecode");
  Decoded d;
  d.consumed = end;
  d.dct_stream = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
  const std::size_t n = std::size_t(px->width) * px->height;
  if (h->channels == 1) {
    d.bytes.resize(n);
    for (std::size_t k = 0; k < n; ++k) d.bytes[k] = px->data[k * 4];
    d.dct_components = 1;
  } else {
    d.bytes.resize(n * 3);
    for (std::size_t k = 0; k < n; ++k) std::memcpy(&d.bytes[k * 3], &px->data[k * 4], 3);
    d.dct_components = 3;
  }
  return d;
}

Out subfile(std::span<const std::uint8_t> in, std::int64_t count, std::string_view eod) {
  // Count occurrences of the end string; with count 0 the first one ends the data.
  // Without an end string: the count of bytes, or everything when the count is 0 or more than there is.
  if (eod.empty()) {
    const std::size_t n = count > 0 && std::uint64_t(count) <= in.size() ? std::size_t(count) : in.size();
    return Decoded{Bytes(in.begin(), in.begin() + std::ptrdiff_t(n)), n, {}, {}};
  }
  std::int64_t seen = 0;
  const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t f = text.find(eod, at);
    if (f == std::string_view::npos) return Decoded{Bytes(in.begin(), in.end()), in.size(), {}, {}};
    if (seen == count) return Decoded{Bytes(in.begin(), in.begin() + std::ptrdiff_t(f)), f + eod.size(), {}, {}};
    ++seen;
    at = f + eod.size();
  }
}

bool bool_param(const DictRef& p, std::string_view key, bool fallback) {
  if (!p) return fallback;
  auto v = dict_get(p, key);
  return v && v->kind == Kind::Boolean ? v->v.b : fallback;
}

std::int64_t int_param(const DictRef& p, std::string_view key, std::int64_t fallback);

// MuPDF's fax decoder, on a context of this thread's own (made once): Ghostscript's eps2write
// writes the glyphs of fonts it can't keep as Type 3 bitmaps in CCITT group 4.
struct FaxContext {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
  FaxContext() {
    if (ctx) fz_set_warning_callback(ctx, nullptr, nullptr), fz_set_error_callback(ctx, nullptr, nullptr);
  }
  ~FaxContext() { fz_drop_context(ctx); }
};

Out ccitt_fax(std::span<const std::uint8_t> in, const DictRef& params, Growth& grow) {
  const std::int64_t k = int_param(params, "K", 0), columns = int_param(params, "Columns", 1728),
                     rows = int_param(params, "Rows", 0);
  if (k < -1'000'000 || k > 1'000'000 || columns < 1 || columns > 1'000'000 || rows < 0 || rows > 1'000'000)
    return ps_error("rangecheck", "CCITTFaxDecode");
  thread_local FaxContext fax;
  fz_context* ctx = fax.ctx;
  if (!ctx) return limit_stop(msg::kTooMuchMemory);
  // Set inside fz_try, read after a longjmp: volatile.
  fz_stream* volatile source = nullptr;
  fz_stream* volatile decoder = nullptr;
  volatile bool opened = false;
  fz_try(ctx) {
    source = fz_open_memory(ctx, in.data(), in.size());
    decoder = fz_open_faxd(ctx, source, int(k), bool_param(params, "EndOfLine", false),
                           bool_param(params, "EncodedByteAlign", false), int(columns), int(rows),
                           bool_param(params, "EndOfBlock", true), bool_param(params, "BlackIs1", false));
    opened = true;
  }
  fz_catch(ctx) {}
  Decoded d;
  volatile bool damaged = !opened;
  std::array<unsigned char, 65536> chunk;
  while (opened) {
    volatile std::size_t n = 0;
    fz_try(ctx) { n = fz_read(ctx, decoder, chunk.data(), chunk.size()); }
    fz_catch(ctx) {
      damaged = true;
      break;
    }
    const std::size_t got = n;
    if (got == 0) break;
    d.bytes.insert(d.bytes.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(got));
    if (auto room = grow.cover(d.bytes); !room) {
      fz_drop_stream(ctx, decoder);
      fz_drop_stream(ctx, source);
      return std::unexpected(std::move(room.error()));
    }
  }
  volatile std::int64_t used = std::int64_t(in.size());
  if (source) {
    fz_try(ctx) { used = fz_tell(ctx, source); }
    fz_catch(ctx) {}
  }
  fz_drop_stream(ctx, decoder);
  fz_drop_stream(ctx, source);
  // A damaged stream keeps the rows that came out before the damage.
  if (damaged && d.bytes.empty()) return ioerror("CCITTFaxDecode");
  const std::int64_t read = used;
  d.consumed = std::size_t(std::clamp<std::int64_t>(read, 0, std::int64_t(in.size())));
  return d;
}

std::int64_t int_param(const DictRef& p, std::string_view key, std::int64_t fallback) {
  if (!p) return fallback;
  auto v = dict_get(p, key);
  if (!v || !v->is_number()) return fallback;
  const double x = v->number();
  // Fractions are cut off; values beyond any valid range stay beyond it.
  return std::isfinite(x) ? std::int64_t(std::clamp(x, -1e15, 1e15)) : std::int64_t{1'000'000'000'000'000};
}

}  // namespace

double dict_number(const DictRef& params, std::string_view key, double fallback) {
  if (!params) return fallback;
  auto v = dict_get(params, key);
  return v && v->is_number() ? v->number() : fallback;
}

// The ranges are tested on the numbers as given; fractions are cut off only after.
Result<std::optional<PredictorParams>> read_predictor_params(const DictRef& params) {
  const double pred = dict_number(params, "Predictor", 1);
  if (pred <= 1) return std::optional<PredictorParams>{};
  const double colors = dict_number(params, "Colors", 1);
  const double bpc = dict_number(params, "BitsPerComponent", 8);
  const double cols = dict_number(params, "Columns", 1);
  if (!(pred == 2 || (pred >= 10 && pred <= 15)) || !(colors >= 1 && colors <= 32) ||
      !(bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16) || !(cols >= 1 && cols <= 1'000'000))
    return ps_error("rangecheck", "Predictor");
  return std::optional<PredictorParams>{PredictorParams{static_cast<std::uint64_t>(colors), static_cast<std::uint64_t>(bpc),
                                                        static_cast<std::uint64_t>(cols), static_cast<std::uint8_t>(pred)}};
}

Result<Bytes> apply_predictor(Bytes data, const DictRef& params) {
  PS_LET(read, read_predictor_params(params));
  if (!read) return data;
  const std::uint64_t colors = read->colors, bpc = read->bits_per_component, cols = read->columns;
  const std::uint8_t pred = read->predictor;
  // A pixel of 12 bits spans two bytes; a row longer than the data is the data.
  const std::size_t bpp = std::size_t(std::max<std::int64_t>(1, (colors * bpc + 7) / 8));
  const std::size_t total = data.size();
  const std::size_t row = total == 0 ? 1 : std::min(std::size_t((colors * bpc * cols + 7) / 8), total);
  Bytes out;
  if (pred == 2) {
    if (bpc != 8) return data;  // only whole bytes are differenced here
    // The last row may be short: it is differenced as far as it goes.
    for (std::size_t r = 0; r < total; r += row)
      for (std::size_t k = r + bpp, end = std::min(r + row, total); k < end; ++k)
        data[k] = std::uint8_t(data[k] + data[k - bpp]);
    return data;
  }
  Bytes prev(row, 0);
  for (std::size_t r = 0; r < total; r += row + 1) {
    const std::uint8_t type = data[r];
    // A short last row is completed with zeros for the prediction and gives the bytes it had.
    const std::size_t have = std::min(row, total - r - 1);
    Bytes cur(row, 0);
    std::copy_n(data.begin() + std::ptrdiff_t(r + 1), have, cur.begin());
    tl::image::unfilter_png_row(type, cur, prev, bpp);
    out.insert(out.end(), cur.begin(), cur.begin() + std::ptrdiff_t(have));
    prev = std::move(cur);
  }
  return out;
}

bool known_filter(std::string_view name) {
  return name == "ASCIIHexDecode" || name == "AHx" || name == "ASCII85Decode" || name == "A85" ||
         name == "RunLengthDecode" || name == "RL" || name == "LZWDecode" || name == "LZW" || name == "FlateDecode" ||
         name == "Fl" || name == "DCTDecode" || name == "DCT" || name == "SubFileDecode" || name == "NullEncode" ||
         name == "ReusableStreamDecode" || name == "CCITTFaxDecode" || name == "CCF";
}

bool passes_input_through(std::string_view name) {
  return name == "SubFileDecode" || name == "NullEncode" || name == "ReusableStreamDecode";
}

Result<Decoded> decode_filter(const FilterStage& stage, std::span<const std::uint8_t> in, MemoryBudget* budget) {
  const std::string& n = stage.name;
  Growth grow{BudgetCharge(budget)};
  Result<Decoded> d = ps_error("undefined", n);
  if (n == "ASCIIHexDecode" || n == "AHx") d = ascii_hex(in);
  else if (n == "ASCII85Decode" || n == "A85") d = ascii85(in);
  else if (n == "RunLengthDecode" || n == "RL") d = run_length(in, grow);
  else if (n == "LZWDecode" || n == "LZW") d = lzw(in, int(int_param(stage.params, "EarlyChange", 1) != 0), grow);
  else if (n == "FlateDecode" || n == "Fl") d = flate(in, grow);
  else if (n == "DCTDecode" || n == "DCT") d = dct(in, grow);
  else if (n == "CCITTFaxDecode" || n == "CCF") d = ccitt_fax(in, stage.params, grow);
  else if (n == "SubFileDecode") d = subfile(in, stage.eod_count, stage.eod_string);
  else if (n == "NullEncode" || n == "ReusableStreamDecode") d = Decoded{Bytes(in.begin(), in.end()), in.size(), {}, {}};
  if (!d) return d;
  if (d->bytes.size() > kMaxDecoded) return too_large();
  if (n == "LZWDecode" || n == "LZW" || n == "FlateDecode" || n == "Fl") {
    auto p = apply_predictor(std::move(d->bytes), stage.params);
    if (!p) return std::unexpected(std::move(p.error()));
    d->bytes = std::move(*p);
  }
  return d;
}

}  // namespace tindrel_eps::import::data
