/*
 * Turns the option record into JSON, into the run settings of a trace and into a published schema,
 * and checks a record against that schema. One table of names and types drives both schema and
 * check: build_schema adds defaults and bounds to it, and validate walks the result, looking each
 * name up in the record's JSON form. A name must therefore be spelled alike in the table and in
 * to_json. validate belongs before to_run_settings, because the conversion drops text it cannot
 * parse instead of reporting it.
 */
#include "tracer/scrivet/options.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>

#include "common/numbers.hpp"

namespace scrivet {
namespace {

using tl::json::Value;

// Clamps rather than wraps: 4294967296 becomes 4294967295, where a plain cast would give 0, which
// max_dim reads as no cap at all.
std::uint32_t saturate_u32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

// JSON has no NaN or infinity, so these become null. validate relies on that: a null is not a
// number, and the option is refused as not finite.
Value number(double v) { return std::isfinite(v) ? Value(v) : Value(nullptr); }

// Shortest round-trip digits in positional notation: 1 as "1", 0.5 as "0.5", 1e21 written out.
std::string positional(double v) {
  // Room for any double in fixed notation: the largest takes 309 digits, the smallest fewer than
  // 350 characters with the zeros after the point.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return tl::num::plain(v);
  return std::string(buf, r.ptr);
}

// One row of the schema. The type also steers validate: number and integer rows get the finite
// check and the bounds, the others do not.
struct Property {
  const char* name;
  const char* type;    // "number", "integer", "boolean", "string"
  const char* format;  // nullptr when none
  const char* description;
};

// A new option needs a row here, a member in Options and a line each in to_json, defaults and
// to_run_settings, plus a branch in add_bounds when its range is limited. A numeric row that
// to_json does not write would make validate refuse every record, since the lookup finds no
// number.
constexpr Property kProperties[] = {
    {"precision", "number", "double",
     "Sets the description-length cost of a coordinate, in pixels: lambda = ln(extent / precision). Smaller "
     "values buy more detail with more coordinates. It does not set the digits written; coordinates are "
     "always written at 2 decimals."},
    {"min_area", "number", "double", "Discard features smaller than this area, in square pixels."},
    {"colors", "integer", "uint32", "Maximum palette size."},
    {"merge", "number", "double", "OKLab distance below which two colours are treated as one ink."},
    {"max_dim", "integer", "uint32",
     "Inputs larger than this on their longer side, in pixels, are traced at this size and the SVG is "
     "written at the original size. Trace time grows with the pixel count. 0 means no cap."},
    {"time_budget", "number", "double",
     "Advisory wall-clock budget, in seconds; 0 means none. Gradient-band merging stops at 60% of it and "
     "the boundary solve gets 25%; the output is still a correct trace, with more fills or a less polished "
     "outline. A nonzero budget makes the output depend on machine speed and load, so it is no longer "
     "reproducible."},
    {"margin", "number", "double",
     "Transparent margin around the output, as a fraction of the larger side. The viewBox grows; the "
     "geometry does not move."},
    {"no_background", "boolean", nullptr,
     "Knock the background out: the face that covers the whole canvas is not painted, so the artwork sits "
     "on transparency."},
    {"monochrome", "boolean", nullptr,
     "Black artwork only: every colour that is not the background is painted pure black, and the "
     "background, with every hole it shows through such as the counters of letters, is white -- or "
     "transparent with no_background, which gives black artwork on transparency with real holes. The "
     "edges are the colour trace's own, so a light colour on white (yellow) is kept and no pale fringe is "
     "left around the black. The background is the colour covering most of the image border, or "
     "transparency when the border is transparent; on white-on-black art the white is the artwork and "
     "comes back black. Off by default."},
    {"minify", "boolean", nullptr,
     "No ids or groups, no trailing zeros. Same geometry, typically about a tenth smaller."},
    {"editability", "boolean", nullptr,
     "Spend parameters on structure an artist can edit: joins between curves made G1-smooth, handles "
     "snapped to the axes and to 45 degrees, handles of one curve made equal in length, nodes that nearly "
     "share a coordinate made to share it, and rings that are their own mirror image locked into exact "
     "mirrors. Every change is guarded to the fit's own tolerance -- 3 sigma of the source point plus half "
     "a pixel, or 1.5 px for a mirror lock -- so the picture stays within a fraction of a pixel of the "
     "default trace; the price measured on 25 icons is about 0.04 dE00. Off by default."},
    {"native_alpha", "boolean", nullptr,
     "Trace transparency natively: each ink is a colour and an opacity, and the transparent ground is an "
     "ink of its own, instead of the image being composited onto a matte first. Holes stay holes, white "
     "artwork on a transparent ground traces, glows and shadows stay translucent, and a fade is one "
     "gradient of colour and opacity. An opaque input traces the same either way. On by default, as on "
     "the command line (where the environment variable SCRIVET_NATIVE_ALPHA=0 turns the default off); "
     "false composites onto a matte first, as releases up to 0.1.3 did."},
    {"cutout", "boolean", nullptr,
     "With native_alpha off, carry the input's transparency into the SVG: a face the source drew "
     "transparent becomes a hole, one drawn at a single opacity keeps it as fill-opacity, and white "
     "artwork on a transparent ground survives. Changes nothing for an opaque input, and nothing with "
     "native_alpha on (the default), which already carries the transparency out."},
    {"content_units", "boolean", nullptr,
     "Scale the fit tolerances with the raster, so a large, simple drawing gets the parameter count of a "
     "small one. Trades fidelity for parsimony: small squares can come back as circles and thin rings "
     "broken."},
    {"harmonize", "boolean", nullptr,
     "Shape harmonization (on by default): marks that repeat across the drawing are redrawn from one "
     "consensus geometry per cluster, which saves parameters. A mark takes the consensus only where that "
     "stays within 0.1 px of the boundary traced for it and costs fewer parameters; a face another face "
     "is drawn against, and a fitted circle or rounded rectangle, is never moved. Set it to false to skip "
     "the pass."},
    {"harmonize_threshold", "number", "double",
     "Shape-equivalence threshold for harmonization: the outline similarity (IoU after affine "
     "normalisation) above which two marks count as the same shape."},
    {"mode", "string", nullptr,
     R"(Which engine traces the image. "quality" (the default) is the full engine: the best fidelity and the fewest parameters, at about half a second for a 512 px logo. "fast" is a Potrace-class fit on the same palette, planar map and emitter, with a one-pass gradient check in place of gradient recovery: several times faster (tens of milliseconds at 512 px), a little less faithful, with somewhat more parameters. Options that only steer quality stages (precision, content_units, harmonize, harmonize_threshold, time_budget) are ignored in fast mode.)"},
    {"merge_colors", "string", nullptr,
     "Colour groups: fills to draw as one, so the shapes between them join rather than being recoloured. "
     "Empty (the default) changes nothing. Groups are separated by ';' and members by ','; a member is a "
     "colour '#rrggbb' as it appears in a trace of the same image, or a gradient written as its stop "
     "colours joined by '>'. An optional '=' says what the group becomes: '=#rrggbb' a flat colour, '=@n' "
     "its n-th member (1-based; a gradient there is refitted over the whole group); without it, the member "
     "covering the most of the image. Example: '#c0392b,#e74c3c;#f00>#00f,#0a0=@1'. A group costs one "
     "extra trace."},
};

// Bounds per property, written as JSON integers.
void add_bounds(Value& p, std::string_view name) {
  // Names without a branch, the booleans and merge_colors, get no bounds; merge_colors is checked
  // by its parser at the end of validate.
  if (name == "precision" || name == "min_area") {
    // Zero itself is refused; precision is the divisor in ln(extent / precision).
    p.set("exclusiveMinimum", 0);
  } else if (name == "colors") {
    // Options holds colors unsigned, so this lower bound can only refuse 0.
    p.set("minimum", 1);
    p.set("maximum", 4096);
  } else if (name == "merge" || name == "time_budget" || name == "margin" || name == "max_dim") {
    // Zero must pass here: for time_budget and max_dim it means no limit.
    p.set("minimum", 0);
  } else if (name == "harmonize_threshold") {
    p.set("minimum", 0);
    p.set("maximum", 1);
  } else if (name == "mode") {
    // defaults() writes one of these two words, so the lists have to stay in step, or validate
    // would refuse the default record.
    p.set("enum", Value::array({"quality", "fast"}));
  }
}

// Each table row becomes one property object. Its default comes from the JSON form of
// Options::defaults(), so no default value is written a second time in the table.
Value build_schema() {
  Value defaults = Options::defaults().to_json();
  Value props = Value::object();
  for (const auto& pr : kProperties) {
    Value p = Value::object();
    p.set("description", pr.description);
    p.set("type", pr.type);
    if (pr.format) p.set("format", pr.format);
    // A row whose name is not in the record just gets no default; nothing fails at this point.
    if (const Value* d = defaults.find(pr.name)) p.set("default", *d);
    add_bounds(p, pr.name);
    props.set(pr.name, std::move(p));
  }
  Value s = Value::object();
  s.set("$schema", "https://json-schema.org/draft/2020-12/schema");
  s.set("title", "ScrivetOptions");
  s.set("description",
        "Options for one Scrivet trace. Every field is optional and takes its default when missing; an "
        "unknown field is an error.");
  s.set("type", "object");
  s.set("properties", std::move(props));
  // validate does not test this keyword, as it starts from a typed Options that cannot carry an
  // unknown field. It speaks to whoever checks raw JSON against the schema.
  s.set("additionalProperties", false);
  return s;
}

TraceError invalid(std::string message) { return TraceError{TraceErrorKind::InvalidOptions, std::move(message)}; }

std::string quoted_name(std::string_view name) { return "`" + std::string(name) + "`"; }

}  // namespace

// Copies the run-settings defaults field by field and converts where the two records differ:
// counts are clamped to 32 bits, merge goes from float to double and the fast flag becomes a word.
// The initial values written in Options are all overwritten, so a changed default belongs in the
// run settings.
Options Options::defaults() {
  auto rs = scrivet_cli::args::RunSettings::defaults();
  Options o;
  o.precision = rs.precision;
  o.min_area = rs.min_area;
  o.colors = saturate_u32(rs.colors);
  // Through the float's shortest text, so the record holds 0.035 and not the widened float.
  o.merge = tl::num::parse_f64(tl::num::shortest(rs.merge)).value_or(static_cast<double>(rs.merge));
  o.max_dim = saturate_u32(rs.max_dim);
  o.time_budget = rs.time_budget;
  o.margin = rs.margin;
  o.no_background = rs.no_background;
  o.monochrome = rs.monochrome;
  o.minify = rs.minify;
  o.editability = rs.editability;
  o.native_alpha = rs.native_alpha;
  o.cutout = rs.cutout;
  o.content_units = rs.content_units;
  o.harmonize = rs.harmonize;
  o.harmonize_threshold = rs.harmonize_threshold;
  o.mode = rs.fast ? "fast" : "quality";
  o.merge_colors.clear();
  return o;
}

// Writes each member under the name of its row in kProperties, since build_schema and validate
// both look members up by that name. Doubles pass through number(), so a non-finite one arrives as
// null.
tl::json::Value Options::to_json() const {
  Value v = Value::object();
  v.set("precision", number(precision));
  v.set("min_area", number(min_area));
  v.set("colors", colors);
  v.set("merge", number(merge));
  v.set("max_dim", max_dim);
  v.set("time_budget", number(time_budget));
  v.set("margin", number(margin));
  v.set("no_background", no_background);
  v.set("monochrome", monochrome);
  v.set("minify", minify);
  v.set("editability", editability);
  v.set("native_alpha", native_alpha);
  v.set("cutout", cutout);
  v.set("content_units", content_units);
  v.set("harmonize", harmonize);
  v.set("harmonize_threshold", number(harmonize_threshold));
  v.set("mode", mode);
  v.set("merge_colors", merge_colors);
  return v;
}

// Expects a record that validate has accepted. Nothing is reported here: merge_colors that does
// not parse yields no groups, and an unknown mode selects the full engine, so an unchecked typo
// would change the trace without a word.
scrivet_cli::args::RunSettings Options::to_run_settings() const {
  namespace args = scrivet_cli::args;
  auto groups = args::parse_merge_colors(merge_colors);
  auto fast = args::parse_mode(mode);
  // Starting from the defaults leaves any setting that Options has no member for at its usual
  // value.
  auto s = args::RunSettings::defaults();
  s.merge_groups = groups ? std::move(*groups) : std::vector<args::MergeGroup>{};
  s.precision = precision;
  s.min_area = min_area;
  s.margin = margin;
  s.max_dim = max_dim;
  s.time_budget = time_budget;
  s.colors = colors;
  s.harmonize_threshold = harmonize_threshold;
  // Undoes the widening in defaults(): 0.035 as a double rounds to the same float as 0.035f, so an
  // untouched merge comes back exactly as it was.
  s.merge = static_cast<float>(merge);
  s.content_units = content_units;
  s.no_background = no_background;
  s.cutout = cutout;
  s.native_alpha = native_alpha;
  s.minify = minify;
  s.editability = editability;
  s.monochrome = monochrome;
  // Set outright, whatever the default says, as Options has no member to choose it.
  s.quiet = true;
  s.harmonize = harmonize;
  s.fast = fast.value_or(false);
  return s;
}

namespace options {

const tl::json::Value& schema() {
  // The defaults are taken at the first call and stay as they were then, even if
  // SCRIVET_NATIVE_ALPHA changes later in the process.
  static const Value s = build_schema();  // thread-safe once-only initialisation
  return s;
}

// Tests the record's JSON form against the same schema that is published, so a bound changed in
// add_bounds is both shown and enforced. For example, colors = 5000 passes the minimum of 1,
// breaks the maximum and gives "`colors` must be <= 4096, got 5000".
std::expected<void, TraceError> validate(const Options& o) {
  Value record = o.to_json();
  const Value* props = schema().find("properties");
  // build_schema always sets this object; the guard keeps the loops below from following a null
  // pointer.
  if (!props || !props->is_object())
    return std::unexpected(TraceError{TraceErrorKind::Internal, "the options schema has no properties"});

  for (const auto& [name, prop] : *props->as_object()) {
    const Value* type = prop.find("type");
    if (!type || !type->is_string() || (*type->as_string() != "integer" && *type->as_string() != "number"))
      continue;
    const Value* v = record.find(name);
    std::optional<double> x = (v && v->is_number()) ? v->as_f64() : std::nullopt;
    // A NaN precision arrives as null, leaves x empty and stops here. This has to come before the
    // bounds: a comparison with NaN is false, so NaN would break none of them.
    if (!x || !std::isfinite(*x)) return std::unexpected(invalid(quoted_name(name) + " must be a finite number"));
    struct Bound {
      const char* key;
      const char* relation;
      bool (*fails)(double value, double bound);
    };
    // Each test answers whether the value breaks the bound. Against a bound of 0, a value of 0
    // passes minimum (0 < 0 is false) but breaks exclusiveMinimum (0 <= 0 is true).
    static constexpr Bound kBounds[] = {
        {"minimum", ">=", [](double a, double b) { return a < b; }},
        {"exclusiveMinimum", ">", [](double a, double b) { return a <= b; }},
        {"maximum", "<=", [](double a, double b) { return a > b; }},
        {"exclusiveMaximum", "<", [](double a, double b) { return a >= b; }},
    };
    for (const auto& b : kBounds) {
      const Value* bv = prop.find(b.key);
      // A property carries only some of the four keywords, and the others are passed over. The
      // number test also makes the dereference below valid.
      if (!bv || !bv->is_number()) continue;
      double bound = *bv->as_f64();
      if (b.fails(*x, bound))
        return std::unexpected(invalid(quoted_name(name) + " must be " + b.relation + " " + positional(bound) +
                                       ", got " + positional(*x)));
    }
  }

  // Words from a fixed list. Of the string options only mode has an enum, so "draft" gives "`mode`
  // must be one of quality, fast, got draft", while merge_colors is passed over.
  for (const auto& [name, prop] : *props->as_object()) {
    const Value* v = record.find(name);
    const Value* en = prop.find("enum");
    if (!v || !v->is_string() || !en || !en->is_array()) continue;
    std::string joined;
    bool found = false, first = true;
    // The loop runs on after a match because joined is built along the way; it is used only when
    // no item matched.
    for (const Value& item : *en->as_array()) {
      const std::string* s = item.as_string();
      if (!s) continue;
      if (!first) joined += ", ";
      first = false;
      joined += *s;
      if (*s == *v->as_string()) found = true;
    }
    if (!found)
      return std::unexpected(invalid(quoted_name(name) + " must be one of " + joined + ", got " + *v->as_string()));
  }

  // Parsed here only for its error. to_run_settings parses the same text with the same function,
  // which is why it can do without a report of its own.
  if (auto groups = scrivet_cli::args::parse_merge_colors(o.merge_colors); !groups)
    return std::unexpected(invalid("merge_colors: " + groups.error()));
  return {};
}

}  // namespace options
}  // namespace scrivet
