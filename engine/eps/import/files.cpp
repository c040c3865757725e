// File objects over the program text and decoded data, the file and filter operators, and images.
#include "engine/eps/import/files.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "common/image.hpp"
#include "engine/color/color.hpp"
#include "engine/eps/import/filters.hpp"
#include "engine/eps/import/graphics.hpp"
#include "engine/eps/import/ops.hpp"
#include "engine/eps/import/scan.hpp"
#include "engine/eps/import/text.hpp"
#include "engine/eps/import/try.hpp"

namespace tindrel_eps::import {

// A file: the program text itself, filters waiting to read it, or data already decoded.
struct FileRecord {
  enum class State : std::uint8_t { Current, Pending, Buffered };
  State state = State::Current;
  std::vector<data::FilterStage> stages;
  std::vector<std::uint8_t> bytes;
  std::size_t pos = 0;
  std::uint8_t dct_components = 0;
};

namespace data {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Family = PsColorSpace::Family;

constexpr std::size_t kMaxReads = 1'000'000;  // procedure calls for one data source

PsObject file_object(std::shared_ptr<FileRecord> f) {
  PsObject o;
  o.kind = Kind::File;
  o.ref = std::move(f);
  return o;
}

FileRecord& record(const PsObject& o) { return *static_cast<FileRecord*>(o.ref.get()); }

Result<PsObject> pop_file(PsInterp& in) {
  PS_LET(o, pop_any(in));
  if (o.kind != Kind::File || !o.ref) return ps_error("typecheck", "a file");
  return o;
}

// Data read straight from the program text starts after the one separator that ended the token before.
void skip_separator(PsInterp& in) {
  auto& s = in.program;
  if (!s.skip_space) return;
  s.skip_space = false;
  if (s.pos >= s.text.size()) return;
  const unsigned char c = static_cast<unsigned char>(s.text[s.pos]);
  if (c == 0 || c == 9 || c == 10 || c == 12 || c == 32) {
    ++s.pos;
  } else if (c == 13) {
    ++s.pos;
    if (s.pos < s.text.size() && s.text[s.pos] == '\n') ++s.pos;
  }
}

std::span<const std::uint8_t> program_rest(const PsInterp& in) {
  const auto& s = in.program;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.text.data());
  return {p + s.pos, s.text.size() - s.pos};
}

Status charge_decoded(PsInterp& in, std::size_t n) {
  PS_TRY(charge_memory(in, n));
  return count_steps(in, n / 64 + 1);
}

Status materialise(PsInterp& in, FileRecord& f) {
  if (f.state != FileRecord::State::Pending) return {};
  skip_separator(in);
  Bytes data;
  for (std::size_t k = 0; k < f.stages.size(); ++k) {
    std::span<const std::uint8_t> input = k == 0 ? program_rest(in) : std::span<const std::uint8_t>(data);
    PS_LET(d, decode_stage(f.stages[k], input));
    if (k == 0) in.program.pos += std::min<std::size_t>(d.consumed, input.size());
    PS_TRY(charge_decoded(in, d.bytes.size()));
    data = std::move(d.bytes);
    if (d.dct_components) f.dct_components = d.dct_components;
  }
  f.state = FileRecord::State::Buffered;
  f.bytes = std::move(data);
  f.pos = 0;
  f.stages.clear();
  return {};
}

Result<Bytes> read_bytes(PsInterp& in, FileRecord& f, std::size_t n) {
  PS_TRY(materialise(in, f));
  Bytes out;
  if (f.state == FileRecord::State::Current) {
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
  PS_TRY(count_steps(in, out.size() / 64 + 1));
  return out;
}

Status push_substring(PsInterp& in, const PsObject& s, const Bytes& bytes, bool full) {
  string_put_bytes(s, 0, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  PS_TRY(push_operand(in, sub_view(s, 0, bytes.size())));
  return push_bool(in, full);
}

// Bytes of a data source: a string, a procedure called until it gives an empty string, or a file.
Result<Bytes> source_bytes(PsInterp& in, const PsObject& src, std::size_t want) {
  if (src.is_string() && !src.exec) {
    auto b = string_bytes(src);
    return Bytes(b.begin(), b.end());
  }
  if (src.kind == Kind::File && src.ref) return read_bytes(in, record(src), want);
  if (src.is_procedure() || src.is_string()) {
    Bytes out;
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

Result<PsObject> filter_op(PsInterp& in) {
  PS_LET(name_obj, pop_any(in));
  auto name = as_name_text(name_obj);
  if (!name) return ps_error("typecheck", "a name");
  if (!known_filter(*name)) return ps_error("undefined", *name);
  FilterStage stage;
  stage.name = *name;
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
    if (auto p = dict_get(d, "DecodeParms"); p && p->kind == Kind::Dict) stage.params = p->dict();
  }
  PS_LET(src, pop_any(in));
  auto out = std::make_shared<FileRecord>();
  if (src.kind == Kind::File && src.ref) {
    FileRecord& f = record(src);
    if (f.state != FileRecord::State::Buffered) {
      out->state = FileRecord::State::Pending;
      out->stages = f.stages;
      out->stages.push_back(std::move(stage));
      return file_object(out);
    }
    std::span<const std::uint8_t> rest(f.bytes.data() + std::min(f.pos, f.bytes.size()),
                                       f.bytes.size() - std::min(f.pos, f.bytes.size()));
    PS_LET(d, decode_stage(stage, rest));
    f.pos += std::min(d.consumed, rest.size());
    PS_TRY(charge_decoded(in, d.bytes.size()));
    out->state = FileRecord::State::Buffered;
    out->bytes = std::move(d.bytes);
    out->dct_components = d.dct_components ? d.dct_components : f.dct_components;
    return file_object(out);
  }
  PS_LET(raw, source_bytes(in, src, kMaxDecoded));
  PS_LET(d, decode_stage(stage, raw));
  PS_TRY(charge_decoded(in, d.bytes.size()));
  out->state = FileRecord::State::Buffered;
  out->bytes = std::move(d.bytes);
  out->dct_components = d.dct_components;
  return file_object(out);
}

// ---- images ----

struct ImageSpec {
  std::int64_t width = 0, height = 0, bpc = 8;
  Matrix6 matrix{1, 0, 0, 1, 0, 0};
  std::vector<PsObject> sources;
  bool multiple = false;
  std::vector<double> decode;
  std::shared_ptr<const PsColorSpace> space;  // none: DeviceGray
  std::uint32_t components = 1;
  bool mask = false, invert = false;
};

std::vector<double> number_list(const std::optional<PsObject>& o) {
  std::vector<double> out;
  if (!o || o->kind != Kind::Array) return out;
  for (const auto& e : array_to_vec(*o))
    if (e.is_number()) out.push_back(e.number());
  return out;
}

Result<ImageSpec> image_dict(const DictRef& d) {
  ImageSpec s;
  auto integer = [&](std::string_view k) -> std::optional<std::int64_t> {
    auto v = dict_get(d, k);
    if (!v || !v->is_number()) return std::nullopt;
    return static_cast<std::int64_t>(v->number());
  };
  if (auto t = integer("ImageType"); t && *t != 1) return ps_error("rangecheck", "an image type");
  auto w = integer("Width"), h = integer("Height");
  if (!w || !h) return ps_error("rangecheck", "an image size");
  s.width = *w, s.height = *h;
  s.bpc = integer("BitsPerComponent").value_or(1);
  auto m = dict_get(d, "ImageMatrix");
  if (!m) return ps_error("rangecheck", "an image matrix");
  auto mm = matrix_from_array(*m);
  if (!mm) return ps_error("typecheck", "a matrix");
  s.matrix = *mm;
  auto src = dict_get(d, "DataSource");
  if (!src) return ps_error("rangecheck", "a data source");
  if (auto multi = dict_get(d, "MultipleDataSources"); multi && multi->kind == Kind::Boolean && multi->v.b) {
    s.multiple = true;
    if (src->kind != Kind::Array || src->exec) return ps_error("typecheck", "an array");
    s.sources = array_to_vec(*src);
  } else {
    s.sources = {*src};
  }
  s.decode = number_list(dict_get(d, "Decode"));
  return s;
}

std::uint32_t space_components(const PsColorSpace* s) { return s ? s->components : 1; }

// Sample values, one per component, rows packed to whole bytes.
Result<Bytes> gather_samples(PsInterp& in, const ImageSpec& s, std::size_t row_bytes, std::uint32_t comps) {
  const std::size_t total = row_bytes * std::size_t(s.height);
  if (!s.multiple) {
    PS_LET(b, source_bytes(in, s.sources.at(0), total));
    return b;
  }
  // One source per component: each gives its own rows of one component.
  if (s.sources.size() < comps) return ps_error("rangecheck", "a data source");
  const std::size_t plane_row = (std::size_t(s.width) * std::size_t(s.bpc) + 7) / 8;
  std::vector<Bytes> planes;
  for (std::uint32_t c = 0; c < comps; ++c) {
    PS_LET(b, source_bytes(in, s.sources[c], plane_row * std::size_t(s.height)));
    planes.push_back(std::move(b));
  }
  if (s.bpc != 8) return ps_error("rangecheck", "separate sources of other than 8 bits");
  Bytes out(total, 0);
  for (std::size_t p = 0; p < std::size_t(s.width) * std::size_t(s.height); ++p)
    for (std::uint32_t c = 0; c < comps; ++c) out[p * comps + c] = p < planes[c].size() ? planes[c][p] : 0;
  return out;
}

std::uint32_t sample_at(const Bytes& data, std::size_t bit, std::int64_t bpc) {
  const std::size_t byte = bit / 8;
  if (bpc == 8) return byte < data.size() ? data[byte] : 0;
  if (bpc == 16) return byte + 1 < data.size() ? std::uint32_t(data[byte]) << 8 | data[byte + 1] : 0;
  if (bpc == 12) {
    if (byte + 1 >= data.size()) return 0;
    const std::uint32_t v = std::uint32_t(data[byte]) << 8 | data[byte + 1];
    return bit % 8 == 0 ? v >> 4 : v & 0xFFF;
  }
  if (byte >= data.size()) return 0;
  const unsigned shift = unsigned(8 - bpc - bit % 8);
  return (data[byte] >> shift) & ((1u << bpc) - 1);
}

std::array<std::uint8_t, 4> rgba_of(const tindrel_color::Paint& p) {
  if (const auto* s = std::get_if<tindrel_color::SolidPaint>(&p)) {
    auto rgb = tindrel_color::rgb_from_ps_record(s->color);
    auto q = [](float v) { return std::uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    return {q(rgb[0]), q(rgb[1]), q(rgb[2]), 255};
  }
  if (std::holds_alternative<tindrel_color::NoPaint>(p)) return {0, 0, 0, 0};
  return {128, 128, 128, 255};
}

Status draw_image(PsInterp& in, ImageSpec s) {
  if (s.width <= 0 || s.height <= 0) return ps_error("rangecheck", "an image size");
  if (s.bpc != 1 && s.bpc != 2 && s.bpc != 4 && s.bpc != 8 && s.bpc != 12 && s.bpc != 16)
    return ps_error("rangecheck", "bits per component");
  const std::uint32_t comps = s.mask ? 1 : s.components;
  if (s.width > 65535 || s.height > 65535 ||
      std::uint64_t(s.width) * std::uint64_t(s.height) * 4 > kMaxDecoded)
    return limit_stop(kDecodedTooLarge);
  const std::size_t row_bits = std::size_t(s.width) * comps * std::size_t(s.bpc);
  const std::size_t row_bytes = (row_bits + 7) / 8;
  PS_LET(data, gather_samples(in, s, row_bytes, comps));
  if (in.gs.painting_suppressed) return {};
  PS_TRY(count_steps(in, std::uint64_t(s.width) * std::uint64_t(s.height) / 16 + 1));
  const double maxv = double((1u << s.bpc) - 1);
  std::vector<double> dec = s.decode;
  if (s.mask) {
    dec = s.invert ? std::vector<double>{1, 0} : std::vector<double>{0, 1};
    if (s.decode.size() >= 2) dec = s.decode;
  }
  const bool indexed = s.space && s.space->family == Family::Indexed;
  if (dec.size() < 2 * comps) {
    dec.clear();
    for (std::uint32_t c = 0; c < comps; ++c) {
      dec.push_back(0);
      dec.push_back(indexed ? maxv : 1);
    }
  }
  const auto mask_colour = rgba_of(in.gs.paint);
  tl::image::Pixels px;
  px.width = std::uint32_t(s.width);
  px.height = std::uint32_t(s.height);
  px.layout = tl::image::Layout::Rgba8;
  px.data.assign(std::size_t(px.width) * px.height * 4, 0);
  std::unordered_map<std::uint64_t, std::array<std::uint8_t, 4>> cache;
  std::vector<double> comp(comps);
  for (std::int64_t y = 0; y < s.height; ++y)
    for (std::int64_t x = 0; x < s.width; ++x) {
      std::uint64_t key = 0;
      std::size_t bit = std::size_t(y) * row_bytes * 8 + std::size_t(x) * comps * std::size_t(s.bpc);
      for (std::uint32_t c = 0; c < comps; ++c, bit += std::size_t(s.bpc)) {
        const std::uint32_t v = sample_at(data, bit, s.bpc);
        key = key * 65537 + v;
        comp[c] = dec[2 * c] + v * (dec[2 * c + 1] - dec[2 * c]) / maxv;
      }
      std::array<std::uint8_t, 4> px4;
      if (s.mask) {
        px4 = comp[0] < 0.5 ? mask_colour : std::array<std::uint8_t, 4>{0, 0, 0, 0};
      } else if (auto it = cache.find(key); it != cache.end()) {
        px4 = it->second;
      } else {
        PS_LET(p, graphics::paint_from_components(in, s.space.get(), comp));
        px4 = rgba_of(p);
        if (cache.size() < 65536) cache.emplace(key, px4);
      }
      std::copy(px4.begin(), px4.end(), px.data.begin() + std::ptrdiff_t((std::size_t(y) * px.width + std::size_t(x)) * 4));
    }
  auto png = tl::image::encode_png(px);
  if (!png) return ps_error("ioerror", "image");
  auto asset = tindrel_doc::EmbeddedImage::png(std::move(*png));
  const std::string key = tindrel_doc::image_key(asset);
  auto& images = in.import.images;
  if (std::none_of(images.begin(), images.end(), [&](const auto& e) { return e.first == key; }))
    images.emplace_back(key, std::move(asset));
  // Image space to user space, then to output space.
  const Affine m = to_affine(s.matrix);
  const double det = m.determinant();
  if (!(std::fabs(det) > 1e-300)) return {};
  Affine inv{m.d / det, -m.b / det, -m.c / det, m.a / det, 0, 0};
  inv.e = -(inv.a * m.e + inv.c * m.f);
  inv.f = -(inv.b * m.e + inv.d * m.f);
  tindrel_doc::node::ImageRecord rec;
  rec.key = key;
  rec.width = px.width;
  rec.height = px.height;
  rec.xf = user_to_output(in).after(inv);
  auto node = tindrel_doc::node::Node::make(
      0, tindrel_doc::node::kind::Image{tindrel_doc::Box<tindrel_doc::node::ImageRecord>(std::move(rec))});
  emit_object(in.import, std::move(node), in.gs.clips);
  return {};
}

Status image_op(PsInterp& in, std::uint16_t n) {
  ImageSpec s;
  if (n == ops::colorimage) {
    PS_LET(ncomp, pop_int(in));
    PS_LET(multi, pop_bool(in));
    if (ncomp != 1 && ncomp != 3 && ncomp != 4) return ps_error("rangecheck", "a component count");
    s.multiple = multi;
    const std::size_t nsrc = multi ? std::size_t(ncomp) : 1;
    s.sources.resize(nsrc);
    for (std::size_t k = nsrc; k-- > 0;) {
      PS_LET(src, pop_any(in));
      s.sources[k] = src;
    }
    PS_LET(m, pop_matrix(in));
    PS_LET(v, pop_numbers<3>(in));
    s.width = std::int64_t(v[0]), s.height = std::int64_t(v[1]), s.bpc = std::int64_t(v[2]);
    s.matrix = m;
    s.components = std::uint32_t(ncomp);
    auto sp = std::make_shared<PsColorSpace>();
    sp->family = ncomp == 1 ? Family::Gray : ncomp == 3 ? Family::Rgb : Family::Cmyk;
    sp->components = std::uint32_t(ncomp);
    s.space = sp;
    return draw_image(in, std::move(s));
  }
  if (!in.ostack.empty() && in.ostack.back().kind == Kind::Dict) {
    PS_LET(d, pop_dict(in));
    PS_LET(spec, image_dict(d));
    s = std::move(spec);
    if (n == ops::imagemask) {
      s.mask = true;
      s.bpc = 1;
    } else {
      s.space = in.gs.color_space;
      s.components = space_components(s.space.get());
    }
    return draw_image(in, std::move(s));
  }
  PS_LET(src, pop_any(in));
  PS_LET(m, pop_matrix(in));
  s.sources = {src};
  s.matrix = m;
  if (n == ops::imagemask) {
    PS_LET(invert, pop_bool(in));
    PS_LET(v, pop_numbers<2>(in));
    s.width = std::int64_t(v[0]), s.height = std::int64_t(v[1]);
    s.bpc = 1;
    s.mask = true;
    s.invert = invert;
  } else {
    PS_LET(v, pop_numbers<3>(in));
    s.width = std::int64_t(v[0]), s.height = std::int64_t(v[1]), s.bpc = std::int64_t(v[2]);
  }
  return draw_image(in, std::move(s));
}

Status data_op(PsInterp& in, std::uint16_t n) {
  switch (n) {
    case ops::image:
    case ops::imagemask:
    case ops::colorimage: return image_op(in, n);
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
      if (o.kind == Kind::File && o.ref) return materialise(in, record(o));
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
      PS_TRY(materialise(in, f));
      if (f.state == FileRecord::State::Current)
        return push_int(in, std::int64_t(in.program.text.size() - std::min<std::size_t>(in.program.pos, in.program.text.size())));
      return push_int(in, std::int64_t(f.pos < f.bytes.size() ? f.bytes.size() - f.pos : 0));
    }
    case ops::fileposition: {
      PS_LET(o, pop_file(in));
      if (record(o).state != FileRecord::State::Buffered) return ps_error("ioerror");
      return push_int(in, std::int64_t(record(o).pos));
    }
    case ops::setfileposition: {
      PS_LET(p, pop_int(in));
      if (p < 0 || p > 4'194'304) return ps_error("rangecheck", "a count");
      PS_LET(o, pop_file(in));
      FileRecord& f = record(o);
      if (f.state != FileRecord::State::Buffered) return ps_error("ioerror");
      f.pos = std::min<std::size_t>(std::size_t(p), f.bytes.size());
      return {};
    }
    case ops::read_: {
      PS_LET(o, pop_file(in));
      PS_LET(b, read_bytes(in, record(o), 1));
      if (b.empty()) return push_bool(in, false);
      PS_TRY(push_int(in, b[0]));
      return push_bool(in, true);
    }
    case ops::readstring: {
      PS_LET(s, pop_string(in));
      PS_LET(o, pop_file(in));
      PS_LET(b, read_bytes(in, record(o), s.len));
      return push_substring(in, s, b, b.size() == s.len);
    }
    case ops::readhexstring: {
      PS_LET(s, pop_string(in));
      PS_LET(o, pop_file(in));
      Bytes out;
      int high = -1;
      while (out.size() < s.len) {
        PS_LET(b, read_bytes(in, record(o), 1));
        if (b.empty()) break;
        const std::uint8_t c = b[0];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) continue;
        if (high < 0) high = v;
        else out.push_back(std::uint8_t(high << 4 | v)), high = -1;
      }
      return push_substring(in, s, out, out.size() == s.len);
    }
    case ops::readline: {
      PS_LET(s, pop_string(in));
      PS_LET(o, pop_file(in));
      Bytes out;
      bool ended = false;
      while (true) {
        PS_LET(b, read_bytes(in, record(o), 1));
        if (b.empty()) break;
        if (b[0] == '\n') {
          ended = true;
          break;
        }
        if (b[0] == '\r') {
          ended = true;
          FileRecord& f = record(o);
          if (f.state == FileRecord::State::Current) {
            if (in.program.pos < in.program.text.size() && in.program.text[in.program.pos] == '\n') ++in.program.pos;
          } else if (f.pos < f.bytes.size() && f.bytes[f.pos] == '\n') {
            ++f.pos;
          }
          break;
        }
        if (out.size() >= s.len) return ps_error("rangecheck", "readline");
        out.push_back(b[0]);
      }
      return push_substring(in, s, out, ended || !out.empty());
    }
    case ops::write_:
    case ops::writestring:
    case ops::writehexstring:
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
        PS_TRY(push_operand(in, sub_view(o, at, text.size() - at)));
        PS_TRY(push_operand(in, std::move(*t)));
        return push_bool(in, true);
      }
      if (o.kind != Kind::File || !o.ref) return ps_error("typecheck", "token");
      FileRecord& f = record(o);
      PS_TRY(materialise(in, f));
      if (f.state == FileRecord::State::Current) {
        PS_LET(t, scan_token(in.program, 0));
        in.program.skip_space = true;
        if (!t) return push_bool(in, false);
        PS_TRY(push_operand(in, std::move(*t)));
        return push_bool(in, true);
      }
      const std::size_t from = std::min(f.pos, f.bytes.size());
      const std::string text(f.bytes.begin() + std::ptrdiff_t(from), f.bytes.end());
      ScanState sc{text};
      sc.heap = &in.heap;
      PS_LET(t, scan_token(sc, 0));
      std::uint64_t at = sc.pos;
      if (at < text.size() && is_ps_space(static_cast<unsigned char>(text[at]))) ++at;
      f.pos = from + at;
      if (!t) return push_bool(in, false);
      PS_TRY(push_operand(in, std::move(*t)));
      return push_bool(in, true);
    }
    case ops::deletefile:
    case ops::run: {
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

Status exec_file(PsInterp& in, const PsObject& file) {
  if (!file.ref) return {};
  FileRecord& f = record(file);
  PS_TRY(materialise(in, f));
  if (f.state == FileRecord::State::Current) return {};
  const std::size_t from = std::min(f.pos, f.bytes.size());
  const std::string text(f.bytes.begin() + std::ptrdiff_t(from), f.bytes.end());
  f.pos = f.bytes.size();
  return run_source(in, text);
}

void add_data_operators(OperatorTable& t) {
  for (std::uint16_t n : {ops::image, ops::imagemask, ops::colorimage, ops::currentfile, ops::filter, ops::readhexstring,
                          ops::readstring, ops::readline, ops::flushfile, ops::closefile, ops::file_, ops::status_,
                          ops::bytesavailable, ops::resetfile, ops::write_, ops::writestring, ops::writehexstring,
                          ops::read_, ops::token, ops::fileposition, ops::setfileposition, ops::deletefile, ops::renamefile,
                          ops::run})
    t.set(n, data_op);
}

}  // namespace data
}  // namespace tindrel_eps::import
