#include "engine/pdf/open.hpp"

#include <algorithm>

#include "common/numbers.hpp"
#include "engine/pdf/locate.hpp"
#include "engine/pdf/security.hpp"

namespace tindrel_pdf {

namespace {

std::optional<PdfValue> trailer_dict(ByteView data) {
  const auto sx = rfind_bytes(data, "startxref");
  if (!sx) return std::nullopt;
  PdfLexer lx{data, *sx + 9};
  const auto tok = next_token(lx);
  if (!tok || tok->kind != TokenKind::Regular) return std::nullopt;
  // A PDF integer: a leading plus sign, or "-0", is allowed.
  std::string_view digits = as_text(tok->slice);
  if (digits.size() > 1 && digits.front() == '+') digits.remove_prefix(1);
  const auto x = tl::num::parse_i64(digits);
  if (!x || *x < 0 || std::uint64_t(*x) > data.size()) return std::nullopt;
  const std::uint64_t at = std::uint64_t(*x);
  std::optional<PdfValue> v;
  if (data.size() - at >= 4 && as_text(data.subspan(at, 4)) == "xref") {
    const auto t = find_bytes(data, "trailer", at);
    if (!t) return std::nullopt;
    PdfLexer l2{data, *t + 7};
    v = parse_value(l2, 0);
  } else {
    PdfLexer l2{data, at};
    if (!read_object_header(l2)) return std::nullopt;
    v = parse_value(l2, 0);
  }
  if (!v || !v->as<value::Dict>()) return std::nullopt;
  return v;
}

std::optional<PdfValue> object_by_text(ByteView data, std::uint32_t n, std::uint16_t g) {
  const std::string text = tl::num::integer(std::uint64_t(n)) + " " + tl::num::integer(std::uint64_t(g)) + " obj";
  ByteView hay = data;
  for (;;) {
    const auto at = rfind_bytes(hay, text);
    if (!at) return std::nullopt;
    if (*at == 0 || is_pdf_whitespace(data[*at - 1])) {
      PdfLexer lx{data, *at};
      if (!read_object_header(lx)) return std::nullopt;
      return parse_value(lx, 0);
    }
    hay = hay.first(*at + text.size() - 1);
  }
}

}  // namespace

std::optional<Bytes> user_password_from_owner(ByteView data, ByteView owner_password) {
  const auto trailer = trailer_dict(data);
  if (!trailer) return std::nullopt;
  const PdfValue* enc = dict_get(*trailer, "Encrypt");
  if (!enc) return std::nullopt;
  std::optional<PdfValue> held;
  if (const auto* r = enc->as<value::Reference>()) {
    held = object_by_text(data, r->number, r->generation);
    if (!held) return std::nullopt;
    enc = &*held;
  }
  if (!enc->as<value::Dict>()) return std::nullopt;
  const auto* rv = dict_get(*enc, "R") ? dict_get(*enc, "R")->as<value::Integer>() : nullptr;
  if (!rv || rv->value < 2 || rv->value > 4) return std::nullopt;
  const int rev = int(rv->value);
  std::size_t n = 5;
  if (rev != 2) {
    const auto* len = dict_get(*enc, "Length") ? dict_get(*enc, "Length")->as<value::Integer>() : nullptr;
    if (len) {
      if (len->value < -7) return std::nullopt;
      n = std::size_t(std::clamp<std::int64_t>(len->value / 8, 5, 16));
    }
  }
  const Bytes key = owner_key(owner_password, rev, n);
  const auto* o = dict_get(*enc, "O") ? dict_get(*enc, "O")->as<value::String>() : nullptr;
  if (!o || o->bytes.size() < 32) return std::nullopt;
  Bytes u(o->bytes.begin(), o->bytes.begin() + 32);
  if (rev == 2) {
    u = rc4(key, u);
  } else {
    for (int i = 19; i >= 0; --i) {
      Bytes k = key;
      for (auto& b : k) b ^= std::uint8_t(i);
      u = rc4(k, u);
    }
  }
  std::size_t len = 32;
  for (std::size_t k = 0; k < 32; ++k)
    if (std::equal(u.begin() + k, u.end(), kPasswordPad.begin())) {
      len = k;
      break;
    }
  u.resize(len);
  return u;
}

std::expected<pdfi::DocumentRef, EngineError> open_document(ByteView data, std::optional<ByteView> password, bool borrow) {
  if (data.size() >= 4 && (as_text(data.first(4)) == "%!PS" ||
                           (data[0] == 0xC5 && data[1] == 0xD0 && data[2] == 0xD3 && data[3] == 0xC6)))
    return std::unexpected(EngineError::of(ErrorKind::PostScript));
  const std::string_view pw = password ? as_text(*password) : std::string_view{};
  auto first = pdfi::load(data, pw, borrow);
  if (first.status == pdfi::LoadStatus::Ok) return std::move(first.document);
  if (first.status == pdfi::LoadStatus::Failed) return std::unexpected(EngineError::parse(first.message));
  if (pw.empty()) return std::unexpected(EngineError::of(ErrorKind::NeedsPassword));
  const auto user = user_password_from_owner(data, *password);
  if (!user) return std::unexpected(EngineError::of(ErrorKind::WrongPassword));
  auto second = pdfi::load(data, as_text(*user), borrow);
  if (second.status == pdfi::LoadStatus::Ok) return std::move(second.document);
  if (second.status == pdfi::LoadStatus::NeedsPassword) return std::unexpected(EngineError::of(ErrorKind::WrongPassword));
  return std::unexpected(EngineError::parse(second.message));
}

}  // namespace tindrel_pdf
