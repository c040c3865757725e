// The interpreter side's object half: opening a file, its pages' boxes, the optional-content
// table, the Illustrator private data, the object reads of walks that draw nothing and the
// predefined CMaps. Functions that call MuPDF are C-style frames (nothing on their stack with a
// destructor) because MuPDF errors unwind with longjmp.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "common/numbers.hpp"
#include "engine/pdf/pdfi_document.hpp"
#include "engine/pdf/security.hpp"
#include "engine/text/layout/utf8.hpp"

namespace tindrel_pdf::pdfi {

namespace {

Affine affine(fz_matrix m) { return {m.a, m.b, m.c, m.d, m.e, m.f}; }

void add_warning(Document* d, const char* text) noexcept {
  try {
    std::string s = text ? text : "";
    if (d->decoding_images > 0) s.insert(0, kImageDataWarning);
    if (std::find(d->warnings.begin(), d->warnings.end(), s) == d->warnings.end()) d->warnings.push_back(std::move(s));
  } catch (...) {
  }
}

void on_warning(void* user, const char* message) { add_warning(static_cast<Document*>(user), message); }

// ---- optional content groups ----
void add_pair(std::vector<std::pair<std::uint32_t, std::uint32_t>>* v, std::uint32_t n, std::uint32_t g) noexcept {
  try {
    v->emplace_back(n, g);
  } catch (...) {
  }
}

// C-style: the usage state of a group (0 off, 1 on, -1 unset).
int usage_state(fz_context* ctx, pdf_obj* group, const char* category, const char* state) {
  pdf_obj* s = pdf_dict_gets(ctx, pdf_dict_gets(ctx, pdf_dict_gets(ctx, group, "Usage"), category), state);
  if (!pdf_is_name(ctx, s)) return -1;
  if (!std::strcmp(pdf_to_name(ctx, s), "OFF")) return 0;
  if (!std::strcmp(pdf_to_name(ctx, s), "ON")) return 1;
  return -1;
}

// C-style: the group's fields into `out` (its name into `name`, `len`).
void raw_group_c(fz_context* ctx, pdf_obj* ref, pdf_obj* dict, RawGroup* out, const char** name, std::size_t* len) {
  out->number = std::uint32_t(pdf_to_num(ctx, ref));
  out->generation = std::uint32_t(pdf_to_gen(ctx, ref));
  out->print_state = std::int8_t(usage_state(ctx, dict, "Print", "PrintState"));
  out->view_state = std::int8_t(usage_state(ctx, dict, "View", "ViewState"));
  pdf_obj* n = pdf_dict_gets(ctx, dict, "Name");
  *name = nullptr, *len = 0;
  if (pdf_is_string(ctx, n)) *name = pdf_to_str_buf(ctx, n), *len = pdf_to_str_len(ctx, n);
}

void set_name(RawGroup* g, const char* name, std::size_t len) noexcept {
  try {
    if (name) g->name = Bytes(name, name + len);
  } catch (...) {
  }
}

// 0 loaded, 1 needs a password (or this one does not fit), 2 failed with `err`.
int load_c(fz_context* ctx, const unsigned char* data, std::size_t len, bool borrow, const char* pw, pdf_document** out, char* err,
           std::size_t errlen) {
  fz_buffer* buf = nullptr;
  fz_stream* stm = nullptr;
  pdf_document* doc = nullptr;
  int rc = 0;
  fz_var(buf);
  fz_var(stm);
  fz_var(doc);
  fz_var(rc);
  fz_try(ctx) {
    buf = borrow ? fz_new_buffer_from_shared_data(ctx, data, len) : fz_new_buffer_from_copied_data(ctx, data, len);
    stm = fz_open_buffer(ctx, buf);
    doc = pdf_open_document_with_stream(ctx, stm);
    if (pdf_needs_password(ctx, doc) && !pdf_authenticate_password(ctx, doc, pw)) rc = 1;
    else pdf_count_pages(ctx, doc);
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
  }
  fz_catch(ctx) {
    std::snprintf(err, errlen, "%s", fz_caught_message(ctx));
    pdf_drop_document(ctx, doc);
    return 2;
  }
  if (rc != 0) {
    pdf_drop_document(ctx, doc);
    return rc;
  }
  *out = doc;
  return 0;
}

// The page tree's /Count is the file's own claim: every page is an object of its own, so a count
// beyond the object table is a lie (a 1 KB file claiming two thousand million pages) and the
// table's length bounds it.
int count_c(fz_context* ctx, pdf_document* doc) {
  volatile int n = 0;
  fz_try(ctx) n = std::min(pdf_count_pages(ctx, doc), pdf_xref_len(ctx, doc));
  fz_catch(ctx) n = 0;
  return n;
}

struct PlainPage {
  fz_rect media, crop, art, trim, bleed;
  int has_art, has_trim, has_bleed;
  fz_matrix ctm;
  fz_rect bounds;
};

// The page's object, not the loaded page, whose links and annotations nothing here reads.
int page_c(fz_context* ctx, pdf_document* doc, int index, PlainPage* out) {
  pdf_obj* page = nullptr;
  int rc = 0;
  fz_var(page);
  fz_try(ctx) {
    page = pdf_keep_obj(ctx, pdf_lookup_page_obj(ctx, doc, index));
    pdf_obj* o = page;
    out->media = pdf_to_rect(ctx, pdf_dict_get_inheritable(ctx, o, PDF_NAME(MediaBox)));
    if (fz_is_empty_rect(out->media)) out->media = fz_make_rect(0, 0, 612, 792);
    pdf_obj* crop = pdf_dict_get_inheritable(ctx, o, PDF_NAME(CropBox));
    out->crop = crop ? pdf_to_rect(ctx, crop) : out->media;
    pdf_obj* a = pdf_dict_get(ctx, o, PDF_NAME(ArtBox));
    pdf_obj* t = pdf_dict_get(ctx, o, PDF_NAME(TrimBox));
    pdf_obj* b = pdf_dict_get(ctx, o, PDF_NAME(BleedBox));
    out->has_art = a != nullptr, out->has_trim = t != nullptr, out->has_bleed = b != nullptr;
    if (a) out->art = pdf_to_rect(ctx, a);
    if (t) out->trim = pdf_to_rect(ctx, t);
    if (b) out->bleed = pdf_to_rect(ctx, b);
    pdf_page_obj_transform(ctx, page, &out->bounds, &out->ctm);
  }
  fz_always(ctx) pdf_drop_obj(ctx, page);
  fz_catch(ctx) rc = 1;
  return rc;
}

Rect rect_of(fz_rect r) { return Rect{r.x0, r.y0, r.x1, r.y1}; }

void refs_of(fz_context* ctx, pdf_obj* arr, std::vector<std::pair<std::uint32_t, std::uint32_t>>* out, int limit) {
  const int n = pdf_array_len(ctx, arr);
  for (int i = 0; i < n && i < limit; ++i) {
    pdf_obj* e = pdf_array_get(ctx, arr, i);
    if (pdf_is_indirect(ctx, e)) add_pair(out, std::uint32_t(pdf_to_num(ctx, e)), std::uint32_t(pdf_to_gen(ctx, e)));
  }
}

void push_group(RawOptionalContent* oc, const RawGroup* g, const char* name, std::size_t len) noexcept {
  try {
    oc->groups.push_back(*g);
    set_name(&oc->groups.back(), name, len);
  } catch (...) {
  }
}
void push_order(RawOptionalContent* oc, RawOrderItem::Kind k, std::uint32_t n, std::uint32_t g, bool s) noexcept {
  try {
    oc->order.push_back(RawOrderItem{k, n, g, s});
  } catch (...) {
  }
}

void order_c(fz_context* ctx, pdf_obj* arr, int depth, int* visited, RawOptionalContent* oc) {
  const int n = pdf_array_len(ctx, arr);
  for (int i = 0; i < n; ++i) {
    if (++*visited > 40000) return;
    pdf_obj* e = pdf_array_get(ctx, arr, i);
    if (pdf_is_array(ctx, e)) {
      if (depth + 1 >= 33) continue;
      push_order(oc, RawOrderItem::Kind::Enter, 0, 0, pdf_is_string(ctx, pdf_array_get(ctx, e, 0)) != 0);
      order_c(ctx, e, depth + 1, visited, oc);
      push_order(oc, RawOrderItem::Kind::Leave, 0, 0, false);
    } else if (pdf_is_indirect(ctx, e)) {
      push_order(oc, RawOrderItem::Kind::Group, std::uint32_t(pdf_to_num(ctx, e)), std::uint32_t(pdf_to_gen(ctx, e)), false);
    } else {
      push_order(oc, RawOrderItem::Kind::Other, 0, 0, false);
    }
  }
}

int oc_c(fz_context* ctx, pdf_document* doc, RawOptionalContent* oc) {
  int rc = 0;
  fz_try(ctx) {
    pdf_obj* props = pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(OCProperties));
    if (pdf_is_dict(ctx, props)) {
      oc->present = true;
      pdf_obj* d = pdf_dict_get(ctx, props, PDF_NAME(D));
      pdf_obj* ocgs = pdf_dict_get(ctx, props, PDF_NAME(OCGs));
      refs_of(ctx, ocgs, &oc->ocgs, INT32_MAX);
      if (pdf_is_dict(ctx, d)) {
        oc->has_default = true;
        oc->base_off = pdf_name_eq(ctx, pdf_dict_get(ctx, d, PDF_NAME(BaseState)), PDF_NAME(OFF));
        refs_of(ctx, pdf_dict_get(ctx, d, PDF_NAME(ON)), &oc->on, INT32_MAX);
        refs_of(ctx, pdf_dict_get(ctx, d, PDF_NAME(OFF)), &oc->off, INT32_MAX);
        refs_of(ctx, pdf_dict_gets(ctx, d, "Locked"), &oc->locked, INT32_MAX);
        pdf_obj* as = pdf_dict_get(ctx, d, PDF_NAME(AS));
        const int na = pdf_array_len(ctx, as);
        for (int i = 0; i < na && i < 10000; ++i) {
          pdf_obj* e = pdf_array_get(ctx, as, i);
          if (!pdf_is_dict(ctx, e)) break;
          if (pdf_name_eq(ctx, pdf_dict_gets(ctx, e, "Event"), PDF_NAME(View)))
            refs_of(ctx, pdf_dict_get(ctx, e, PDF_NAME(OCGs)), &oc->view_usage, INT32_MAX);
        }
        pdf_obj* order = pdf_dict_get(ctx, d, PDF_NAME(Order));
        if (pdf_is_array(ctx, order)) {
          oc->has_order = true;
          int visited = 0;
          order_c(ctx, order, 0, &visited, oc);
        }
      }
      const int n = pdf_array_len(ctx, ocgs);
      for (int i = 0; i < n; ++i) {
        pdf_obj* e = pdf_array_get(ctx, ocgs, i);
        if (!pdf_is_indirect(ctx, e) || !pdf_is_dict(ctx, e)) continue;
        RawGroup g;
        const char* name = nullptr;
        std::size_t len = 0;
        raw_group_c(ctx, e, e, &g, &name, &len);
        push_group(oc, &g, name, len);
      }
    }
  }
  fz_catch(ctx) rc = 1;
  return rc;
}

// `searched[n]` is the lowest level at which object n was searched: a search from there covers every
// later one at that level or deeper, so a dictionary that names itself or one shared dictionary many
// times is not searched again and again (a small file could otherwise keep this busy for ever).
int has_ai_c(fz_context* ctx, pdf_obj* dict, int level, std::int8_t* searched, int count) {
  if (!pdf_is_dict(ctx, dict)) return 0;
  if (pdf_is_indirect(ctx, dict)) {
    const int num = pdf_to_num(ctx, dict);
    if (num > 0 && num < count) {
      if (searched[num] <= level) return 0;
      searched[num] = std::int8_t(level);
    }
  }
  const int n = pdf_dict_len(ctx, dict);
  for (int i = 0; i < n; ++i) {
    pdf_obj* key = pdf_dict_get_key(ctx, dict, i);
    if (pdf_is_name(ctx, key) && !std::strncmp(pdf_to_name(ctx, key), "AIPrivateData", 13)) return 1;
    pdf_obj* v = pdf_dict_get_val(ctx, dict, i);
    if (level < 3 && pdf_is_dict(ctx, v) && has_ai_c(ctx, v, level + 1, searched, count)) return 1;
  }
  return 0;
}

int page_ai_c(fz_context* ctx, pdf_document* doc, int index, std::int8_t* searched, int count) {
  volatile int found = 0;
  fz_try(ctx) found = has_ai_c(ctx, pdf_dict_gets(ctx, pdf_lookup_page_obj(ctx, doc, index), "PieceInfo"), 0, searched, count);
  fz_catch(ctx) found = 0;
  return found;
}

// Hands one piece over at once: pieces are never all held together, so a file naming one large
// stream many times cannot make the search keep a copy per name.
int take_piece(const PrivatePiece* take, const unsigned char* data, std::size_t len, std::size_t filters) noexcept {
  try {
    return (*take)(ByteView(data, len), filters) ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

bool is_hex_filter(fz_context* ctx, pdf_obj* name) {
  return pdf_name_eq(ctx, name, PDF_NAME(ASCIIHexDecode)) || pdf_name_eq(ctx, name, PDF_NAME(AHx));
}

// How many of the filters, from the first, are ASCIIHex or ASCII85 encodings.
int leading_text_filters(fz_context* ctx, pdf_obj* filter) {
  const int n = pdf_is_array(ctx, filter) ? pdf_array_len(ctx, filter) : pdf_is_name(ctx, filter) ? 1 : 0;
  int k = 0;
  for (; k < n; ++k) {
    pdf_obj* name = pdf_is_array(ctx, filter) ? pdf_array_get(ctx, filter, k) : filter;
    if (!is_hex_filter(ctx, name) && !pdf_name_eq(ctx, name, PDF_NAME(ASCII85Decode)) &&
        !pdf_name_eq(ctx, name, PDF_NAME(A85)))
      break;
  }
  return k;
}

// 0 found (possibly nothing), 1 refused.
int private_c(fz_context* ctx, pdf_document* doc, const PrivatePiece* take) {
  int failed = 0;
  fz_buffer* buf = nullptr;
  fz_stream* stm = nullptr;
  fz_var(buf);
  fz_var(stm);
  fz_var(failed);
  fz_try(ctx) {
    pdf_obj* priv = pdf_dict_gets(ctx, pdf_dict_gets(ctx, pdf_dict_gets(ctx, pdf_lookup_page_obj(ctx, doc, 0), "PieceInfo"), "Illustrator"), "Private");
    if (!pdf_is_dict(ctx, priv)) failed = 1;
    for (int i = 1; !failed && i <= 100000; ++i) {
      char key[32];
      std::snprintf(key, sizeof key, "AIPrivateData%d", i);
      pdf_obj* st = pdf_dict_gets(ctx, priv, key);
      if (!pdf_is_stream(ctx, st)) break;
      if (pdf_is_dict(ctx, pdf_dict_get(ctx, st, PDF_NAME(DecodeParms)))) {
        failed = 1;
        break;
      }
      pdf_obj* f = pdf_dict_get(ctx, st, PDF_NAME(Filter));
      std::size_t filters = pdf_is_array(ctx, f)        ? std::size_t(pdf_array_len(ctx, f))
                            : f && !pdf_is_null(ctx, f) ? 1
                                                        : 0;
      // A text encoding in front of the compression (CorelDRAW writes [/ASCIIHexDecode /FlateDecode])
      // is undone here: it never makes the data larger, and what follows it is the piece's filter.
      const int text = leading_text_filters(ctx, f);
      if (text == 0) {
        buf = pdf_load_raw_stream(ctx, st);
      } else {
        stm = pdf_open_raw_stream(ctx, st);
        for (int k = 0; k < text; ++k) {
          pdf_obj* name = pdf_is_array(ctx, f) ? pdf_array_get(ctx, f, k) : f;
          fz_stream* next = is_hex_filter(ctx, name) ? fz_open_ahxd(ctx, stm) : fz_open_a85d(ctx, stm);
          fz_drop_stream(ctx, stm);
          stm = next;
        }
        buf = fz_read_all(ctx, stm, 0);
        fz_drop_stream(ctx, stm);
        stm = nullptr;
        filters -= std::size_t(text);
      }
      unsigned char* data = nullptr;
      const std::size_t len = fz_buffer_storage(ctx, buf, &data);
      failed = take_piece(take, data, len, filters);
      fz_drop_buffer(ctx, buf);
      buf = nullptr;
    }
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
  }
  fz_catch(ctx) failed = 1;
  return failed;
}

}  // namespace

namespace {

// ---- object reading for walks that draw nothing ----
// Lookups resolve references through the interpreter's own resolver, which turns its failures into
// a missing object; only stream reading and printing can raise errors, and they run under fz_try.
pdf_obj* po(Obj o) { return static_cast<pdf_obj*>(const_cast<void*>(o.p)); }
Obj ob(pdf_obj* o) { return Obj{o}; }

void put_bytes(Bytes* out, const unsigned char* data, std::size_t len, int* failed) noexcept {
  try {
    out->assign(data, data + len);
  } catch (...) {
    *failed = 1;
  }
}

// Reads the content stream (or array of them). 0 read, 1 failed; `out`, when given, takes the bytes,
// and `truncated`, when given, says whether they end in a decoding error (a stream whose bytes decode
// to nothing at all counts, and so does a failed read).
// The most of a stream's decoded bytes read whole (the interpreter holds at least 100 MiB itself).
constexpr std::size_t kMaxContentBytes = 128u << 20;

int contents_c(fz_context* ctx, pdf_document* doc, pdf_obj* o, Bytes* out, int* truncated) {
  fz_stream* stm = nullptr;
  fz_buffer* buf = nullptr;
  int failed = 0;
  fz_var(stm);
  fz_var(buf);
  fz_var(failed);
  fz_try(ctx) {
    stm = pdf_open_contents_stream(ctx, doc, o);
    int cut = 0;
    // With a first size given, the read stops (as cut short) once it passes the bound: a stream of a
    // few kilobytes behind two Flate filters can inflate to gigabytes.
    buf = fz_read_best(ctx, stm, 1, &cut, kMaxContentBytes);
    unsigned char* data = nullptr;
    const std::size_t len = fz_buffer_storage(ctx, buf, &data);
    if (truncated) {
      pdf_obj* one = pdf_resolve_indirect(ctx, o);
      *truncated = cut || (len == 0 && pdf_is_dict(ctx, one) && pdf_dict_get_int(ctx, one, PDF_NAME(Length)) > 0);
    }
    if (out) put_bytes(out, data, len, &failed);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, buf);
    fz_drop_stream(ctx, stm);
  }
  fz_catch(ctx) failed = 1;
  if (failed && truncated) *truncated = 1;
  return failed;
}

// The object's tight printed form into `out`; 0 printed, 1 failed.
int print_c(fz_context* ctx, pdf_obj* o, Bytes* out) {
  char small[512];
  char* text = nullptr;
  std::size_t len = 0;
  int failed = 0;
  fz_var(text);
  fz_var(failed);
  fz_try(ctx) {
    text = pdf_sprint_obj(ctx, small, sizeof small, &len, o, 1, 0);
    put_bytes(out, reinterpret_cast<const unsigned char*>(text), len, &failed);
  }
  fz_always(ctx) {
    if (text != small) fz_free(ctx, text);
  }
  fz_catch(ctx) failed = 1;
  return failed;
}

pdf_obj* page_obj_c(fz_context* ctx, pdf_document* doc, int index) {
  pdf_obj* volatile out = nullptr;
  fz_try(ctx) out = pdf_lookup_page_obj(ctx, doc, index);
  fz_catch(ctx) out = nullptr;
  return out;
}

}  // namespace

namespace obj {

namespace {

// Look-ups in a damaged file can throw (a cycle in the page tree, an object that fails to load);
// outside a try that would end the program, so each one runs in its own and a throw gives `fallback`.
// The callables only call MuPDF and hold nothing that needs destroying.
template <class T, class F>
T guarded(fz_context* ctx, T fallback, F&& f) {
  T volatile out = fallback;
  fz_try(ctx) out = f();
  fz_catch(ctx) out = fallback;
  return out;
}

pdf_obj* guarded_obj(fz_context* ctx, auto&& f) { return guarded<pdf_obj*>(ctx, nullptr, f); }

}  // namespace

Obj page(Document& d, std::size_t index) {
  if (index >= page_count(d)) return {};
  return ob(page_obj_c(d.ctx, d.doc, int(index)));
}
Obj page_resources(Document& d, std::size_t index) {
  pdf_obj* p = po(page(d, index));
  if (!p) return {};
  return ob(guarded_obj(d.ctx, [&] { return pdf_dict_get_inheritable(d.ctx, p, PDF_NAME(Resources)); }));
}
Obj page_contents(Document& d, std::size_t index) {
  pdf_obj* p = po(page(d, index));
  if (!p) return {};
  return ob(guarded_obj(d.ctx, [&] { return pdf_dict_get(d.ctx, p, PDF_NAME(Contents)); }));
}
Obj object(Document& d, ObjectId id) {
  if (id.first == 0 || id.first > std::uint32_t(INT32_MAX) ||
      id.first >= std::uint32_t(guarded<int>(d.ctx, 0, [&] { return pdf_xref_len(d.ctx, d.doc); })))
    return {};
  pdf_obj* ref = guarded_obj(d.ctx, [&] {
    return pdf_new_indirect(d.ctx, d.doc, int(id.first), int(std::min<std::uint32_t>(id.second, 65535)));
  });
  if (!ref) return {};
  pdf_obj* out = guarded_obj(d.ctx, [&] { return pdf_resolve_indirect(d.ctx, ref); });
  pdf_drop_obj(d.ctx, ref);
  return ob(out);
}
Obj get(Document& d, Obj dict, std::string_view key) {
  if (!dict || key.size() > 127) return {};
  char k[128];
  std::memcpy(k, key.data(), key.size());
  k[key.size()] = 0;
  return ob(guarded_obj(d.ctx, [&] { return pdf_dict_gets(d.ctx, po(dict), k); }));
}
Obj resolve(Document& d, Obj o) {
  return o ? ob(guarded_obj(d.ctx, [&] { return pdf_resolve_indirect(d.ctx, po(o)); })) : Obj{};
}
bool is_reference(Document& d, Obj o) {
  return o && guarded<int>(d.ctx, 0, [&] { return pdf_is_indirect(d.ctx, po(o)); });
}
ObjectId identity(Document& d, Obj o) {
  if (!is_reference(d, o)) return {0, 0};
  return {std::uint32_t(guarded<int>(d.ctx, 0, [&] { return pdf_to_num(d.ctx, po(o)); })),
          std::uint32_t(guarded<int>(d.ctx, 0, [&] { return pdf_to_gen(d.ctx, po(o)); }))};
}
bool is_dict(Document& d, Obj o) { return o && guarded<int>(d.ctx, 0, [&] { return pdf_is_dict(d.ctx, po(o)); }); }
bool is_array(Document& d, Obj o) { return o && guarded<int>(d.ctx, 0, [&] { return pdf_is_array(d.ctx, po(o)); }); }
std::size_t size(Document& d, Obj o) {
  if (!o) return 0;
  return std::size_t(std::max(0, guarded<int>(d.ctx, 0, [&] {
    if (pdf_is_array(d.ctx, po(o))) return pdf_array_len(d.ctx, po(o));
    if (pdf_is_dict(d.ctx, po(o))) return pdf_dict_len(d.ctx, po(o));
    return 0;
  })));
}
Obj item(Document& d, Obj a, std::size_t i) {
  if (!a || i >= std::size_t(INT32_MAX)) return {};
  return ob(guarded_obj(d.ctx, [&] { return pdf_array_get(d.ctx, po(a), int(i)); }));
}
Obj key_at(Document& d, Obj a, std::size_t i) {
  if (!a || i >= std::size_t(INT32_MAX)) return {};
  return ob(guarded_obj(d.ctx, [&] { return pdf_dict_get_key(d.ctx, po(a), int(i)); }));
}
Obj value_at(Document& d, Obj a, std::size_t i) {
  if (!a || i >= std::size_t(INT32_MAX)) return {};
  return ob(guarded_obj(d.ctx, [&] { return pdf_dict_get_val(d.ctx, po(a), int(i)); }));
}
std::optional<std::string> name(Document& d, Obj o) {
  if (!o) return std::nullopt;
  const char* n = guarded<const char*>(d.ctx, nullptr, [&]() -> const char* {
    return pdf_is_name(d.ctx, po(o)) ? pdf_to_name(d.ctx, po(o)) : nullptr;
  });
  if (!n) return std::nullopt;
  return std::string(n);
}
std::optional<bool> boolean(Document& d, Obj o) {
  if (!o) return std::nullopt;
  const int b = guarded<int>(d.ctx, -1, [&] { return pdf_is_bool(d.ctx, po(o)) ? pdf_to_bool(d.ctx, po(o)) != 0 : -1; });
  if (b < 0) return std::nullopt;
  return b != 0;
}
std::optional<double> number(Document& d, Obj o) {
  if (!o) return std::nullopt;
  double v = 0;
  const int ok = guarded<int>(d.ctx, 0, [&] {
    if (!pdf_is_number(d.ctx, po(o))) return 0;
    v = pdf_to_real(d.ctx, po(o));
    return 1;
  });
  if (!ok) return std::nullopt;
  return v;
}
std::optional<Bytes> string(Document& d, Obj o) {
  if (!o) return std::nullopt;
  std::size_t len = 0;
  const char* s = guarded<const char*>(d.ctx, nullptr, [&]() -> const char* {
    return pdf_is_string(d.ctx, po(o)) ? pdf_to_string(d.ctx, po(o), &len) : nullptr;
  });
  if (!s) return std::nullopt;
  return Bytes(reinterpret_cast<const std::uint8_t*>(s), reinterpret_cast<const std::uint8_t*>(s) + len);
}
bool is_rect(Document& d, Obj o) {
  return guarded<int>(d.ctx, 0, [&] {
    if (!o || !pdf_is_array(d.ctx, po(o)) || pdf_array_len(d.ctx, po(o)) != 4) return 0;
    for (int i = 0; i < 4; ++i)
      if (!pdf_is_number(d.ctx, pdf_array_get(d.ctx, po(o), i))) return 0;
    return 1;
  }) != 0;
}
std::optional<Bytes> contents(Document& d, Obj o, bool* whole) {
  Bytes out;
  int cut = 0;
  if (whole) *whole = false;
  if (!o || contents_c(d.ctx, d.doc, po(o), &out, whole ? &cut : nullptr) != 0) return std::nullopt;
  if (whole) *whole = cut == 0;
  return out;
}
RawGroup group(Document& d, ObjectId id, Obj dict) {
  RawGroup g;
  const char* name = nullptr;
  std::size_t len = 0;
  fz_try(d.ctx) raw_group_c(d.ctx, nullptr, po(dict), &g, &name, &len);
  fz_catch(d.ctx) name = nullptr, len = 0;
  g.number = id.first, g.generation = id.second;
  set_name(&g, name, len);
  return g;
}
FontKey font_key(Document& d, Obj font) {
  Bytes text;
  pdf_obj* o = guarded_obj(d.ctx, [&] { return pdf_resolve_indirect(d.ctx, po(font)); });
  if (!o || print_c(d.ctx, o, &text) != 0) return {};
  // The interpreter's own MD5 (the same digest): the first digest through OpenSSL costs its whole
  // provider set-up, more than a small page's import.
  unsigned char h[16];
  fz_md5 md5;
  fz_md5_init(&md5);
  fz_md5_update(&md5, text.data(), text.size());
  fz_md5_final(&md5, h);
  FontKey k;
  for (int i = 0; i < 8; ++i) k.hi = k.hi << 8 | h[i], k.lo = k.lo << 8 | h[8 + i];
  return k;
}

}  // namespace obj

bool page_has_illustrator_data(Document& d, std::size_t index) {
  if (index > std::size_t(INT32_MAX)) return false;
  const int count = std::max(0, obj::guarded<int>(d.ctx, 0, [&] { return pdf_xref_len(d.ctx, d.doc); }));
  std::vector<std::int8_t> searched(std::size_t(count), 4);
  return page_ai_c(d.ctx, d.doc, int(index), searched.data(), count) != 0;
}

bool illustrator_private_streams(Document& d, const PrivatePiece& take) { return private_c(d.ctx, d.doc, &take) == 0; }

Loaded load(ByteView data, std::string_view password, bool borrow) {
  Loaded out;
  auto d = std::make_shared<Document>();
  d->ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!d->ctx) {
    out.message = "out of memory";
    return out;
  }
  fz_set_warning_callback(d->ctx, on_warning, d.get());
  fz_set_error_callback(d->ctx, nullptr, nullptr);
  const std::string pw(password);
  char err[512] = {0};
  pdf_document* doc = nullptr;
  const int rc = load_c(d->ctx, data.data(), data.size(), borrow, pw.c_str(), &doc, err, sizeof err);
  if (rc == 1) {
    out.status = LoadStatus::NeedsPassword;
    return out;
  }
  if (rc == 2) {
    out.message = err[0] ? err : "the file can't be read";
    return out;
  }
  d->doc = doc;
  out.document = std::move(d);
  out.status = LoadStatus::Ok;
  return out;
}

std::size_t page_count(Document& d) { return std::size_t(std::max(0, count_c(d.ctx, d.doc))); }

std::optional<PageInfo> page_info(Document& d, std::size_t index) {
  PlainPage p{};
  if (index > std::size_t(INT32_MAX) || page_c(d.ctx, d.doc, int(index), &p) != 0) return std::nullopt;
  PageInfo out;
  out.media = rect_of(p.media), out.crop = rect_of(p.crop);
  if (p.has_art) out.art = rect_of(p.art);
  if (p.has_trim) out.trim = rect_of(p.trim);
  if (p.has_bleed) out.bleed = rect_of(p.bleed);
  out.initial = affine(p.ctm);
  out.width = p.bounds.x1 - p.bounds.x0, out.height = p.bounds.y1 - p.bounds.y0;
  return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> root_identity(Document& d) {
  volatile int num = -1, gen = 0;
  fz_try(d.ctx) {
    pdf_obj* root = pdf_dict_get(d.ctx, pdf_trailer(d.ctx, d.doc), PDF_NAME(Root));
    if (pdf_is_indirect(d.ctx, root)) {
      num = pdf_to_num(d.ctx, root);
      gen = pdf_to_gen(d.ctx, root);
    }
  }
  fz_catch(d.ctx) num = -1;
  if (num < 0) return std::nullopt;
  return std::pair{std::uint32_t(num), std::uint32_t(gen)};
}

RawOptionalContent read_optional_content(Document& d) {
  RawOptionalContent oc;
  if (oc_c(d.ctx, d.doc, &oc) != 0) return RawOptionalContent{};
  return oc;
}

bool was_repaired(Document& d) {
  volatile int repaired = 0;
  fz_try(d.ctx) repaired = pdf_was_repaired(d.ctx, d.doc);
  fz_catch(d.ctx) repaired = 0;
  return repaired != 0;
}

bool is_encrypted(Document& d) { return d.doc && d.doc->crypt != nullptr; }

namespace {

// What a content stream paints, forms followed into (a form the stream names is walked with its own
// resources, at most 16 deep, each form once).
struct PaintScan {
  Document& d;
  std::vector<const void*> seen;
  bool optional = false;  // a form with its own optional-content tag was met

  // True: something paints (or the content can't be told). `render` is the text rendering mode in
  // force where the stream starts: text shown in mode 3 or 7 paints nothing.
  bool content(Obj stream, Obj resources, int depth, int render = 0) {
    const auto bytes = obj::contents(d, stream);
    if (!bytes) return true;
    static constexpr std::string_view kPaint[] = {"f", "F", "f*", "S", "s", "B", "B*", "b", "b*", "sh", "BI"};
    static constexpr std::string_view kShow[] = {"Tj", "TJ", "'", "\""};
    std::vector<int> saved;  // the rendering mode of each open q
    std::string_view last_tok;
    std::size_t i = 0;
    const std::size_t n = bytes->size();
    auto delimiter = [](unsigned char ch) { return std::isspace(ch) || std::strchr("()<>[]{}/%", ch); };
    std::string last_name;
    while (i < n) {
      const unsigned char ch = (*bytes)[i];
      if (std::isspace(ch)) {
        ++i;
        continue;
      }
      if (ch == '%') {
        while (i < n && (*bytes)[i] != '\n' && (*bytes)[i] != '\r') ++i;
        continue;
      }
      if (ch == '(') {  // a string, with nesting and escapes
        int level = 0;
        for (; i < n; ++i) {
          const unsigned char k = (*bytes)[i];
          if (k == '\\') ++i;
          else if (k == '(') ++level;
          else if (k == ')' && --level == 0) break;
        }
        ++i;
        continue;
      }
      if (ch == '<' || ch == '>' || ch == '[' || ch == ']' || ch == '{' || ch == '}' || ch == ')') {
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < n && !delimiter((*bytes)[j])) ++j;
      const std::string_view tok(reinterpret_cast<const char*>(bytes->data()) + i, j - i);
      i = j;
      const std::string_view operand = last_tok;
      last_tok = tok;
      if (tok.front() == '/') {
        last_name.assign(tok.substr(1));
        continue;
      }
      if (tok == "Do") {
        if (xobject(resources, last_name, depth, render)) return true;
        continue;
      }
      if (tok == "q") saved.push_back(render);
      if (tok == "Q" && !saved.empty()) render = saved.back(), saved.pop_back();
      if (tok == "Tr") {
        const auto v = tl::num::parse_f64(operand);
        render = v && *v >= 0 && *v <= 7 ? int(*v) : 0;
      }
      for (const auto op : kShow)
        if (tok == op && render != 3 && render != 7) return true;
      for (const auto op : kPaint)
        if (tok == op) return true;
    }
    int truncated = 0;
    contents_c(d.ctx, d.doc, static_cast<pdf_obj*>(const_cast<void*>(stream.p)), nullptr, &truncated);
    return truncated != 0;
  }

  bool xobject(Obj resources, const std::string& name, int depth, int render) {
    const Obj xobjects = obj::resolve(d, obj::get(d, resources, "XObject"));
    const Obj written = obj::get(d, xobjects, name);  // a stream is read through its reference
    const Obj x = obj::resolve(d, written);
    if (!x || !obj::is_dict(d, x)) return true;  // a name the resources don't hold: can't tell
    const auto subtype = obj::name(d, obj::resolve(d, obj::get(d, x, "Subtype")));
    if (subtype != "Form") return true;
    if (depth >= 16) return true;
    if (std::find(seen.begin(), seen.end(), x.p) != seen.end()) return false;
    seen.push_back(x.p);
    const Obj own = obj::resolve(d, obj::get(d, x, "Resources"));
    const bool paints = content(written, own ? own : resources, depth + 1, render);
    // What a form of its own optional content paints shows only when its group is on.
    if (paints && obj::get(d, x, "OC")) {
      optional = true;
      return false;
    }
    return paints;
  }
};

}  // namespace

PagePaint page_paint(Document& d, std::size_t index) {
  const Obj c = obj::page_contents(d, index);
  if (!c) return PagePaint::Nothing;
  PaintScan scan{d, {}, false};
  if (scan.content(c, obj::page_resources(d, index), 0)) return PagePaint::Something;
  return scan.optional ? PagePaint::OptionalForms : PagePaint::Nothing;
}

namespace {

pdf_cmap* system_cmap_c(fz_context* ctx, const char* name) {
  pdf_cmap* volatile cmap = nullptr;
  fz_try(ctx) cmap = pdf_load_system_cmap(ctx, name);
  fz_catch(ctx) cmap = nullptr;
  return cmap;
}

void drop_cmap_c(fz_context* ctx, pdf_cmap* cmap) {
  fz_try(ctx) pdf_drop_cmap(ctx, cmap);
  fz_catch(ctx) {}
}

// The CMap's characters for every CID; the look-up takes no context and never throws.
std::optional<std::vector<std::string>> cmap_chars(pdf_cmap* cmap) noexcept {
  try {
    std::vector<std::string> out;
    int units[256];
    for (unsigned cid = 0; cid <= 0xFFFF; ++cid) {
      const int n = pdf_lookup_cmap_full(cmap, cid, units);
      if (n <= 0 || n > 256) continue;
      std::string s;
      for (int i = 0; i < n; ++i) {
        auto c = std::uint32_t(units[i]);
        // Values of two UTF-16 units come as a surrogate pair.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && std::uint32_t(units[i + 1]) - 0xDC00 < 0x400)
          c = 0x10000 + ((c - 0xD800) << 10) + (std::uint32_t(units[++i]) - 0xDC00);
        // U+FFFD (CID 0's) names no character.
        if (c == 0 || c == 0xFFFD || c >= 0x110000 || (c >= 0xD800 && c <= 0xDFFF)) continue;
        tindrel_text::utf8::append(s, char32_t(c));
      }
      if (s.empty()) continue;
      out.resize(cid + 1);
      out[cid] = std::move(s);
    }
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<std::string>> predefined_cmap_chars(std::string_view name) {
  char cname[64] = {0};
  if (name.empty() || name.size() >= sizeof cname || name.find('\0') != std::string_view::npos) return std::nullopt;
  std::memcpy(cname, name.data(), name.size());
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) return std::nullopt;
  fz_set_warning_callback(ctx, nullptr, nullptr);
  fz_set_error_callback(ctx, nullptr, nullptr);
  pdf_cmap* cmap = system_cmap_c(ctx, cname);
  std::optional<std::vector<std::string>> out;
  if (cmap) {
    out = cmap_chars(cmap);
    drop_cmap_c(ctx, cmap);
  }
  fz_drop_context(ctx);
  return out;
}

}  // namespace tindrel_pdf::pdfi
