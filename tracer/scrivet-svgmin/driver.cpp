// g++ 12 reads the emptied edit of an unchanged path's outcome, when it is copied out, as maybe
// uninitialised (inside <optional> and <string>): a false report of that compiler, kept out of this file.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "tracer/scrivet-svgmin/driver.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tracer/scrivet-core/progress.hpp"
#include "tracer/scrivet-svgmin/fit.hpp"
#include "tracer/scrivet-svgmin/geom.hpp"
#include "tracer/scrivet-svgmin/path.hpp"
#include "tracer/scrivet-svgmin/text.hpp"
#include "tracer/scrivet-svgmin/write.hpp"

namespace scrivet_svgmin::driver {
namespace {

// Turns SVG text into smaller text through byte-range edits that all refer to the unmodified
// input, so offsets stay valid until apply_edits uses them up. minify_document needs the document
// size first, because the tolerance is derived from it; it then collects self-contained path jobs,
// lets workers fill one outcome slot per job and sums the slots in document order. rewrite_path
// works in the path's own units, found from the transforms around it, and leaves the path alone
// when new path data is not shorter or strays too far. Markup compaction moves bytes and therefore
// comes last.
constexpr double kRadPerDegree = 0.017453292519943295;

// Determinant of the linear part of a transform list; items after a reading error are ignored.
double transform_determinant(std::string_view s) {
  // Determinants multiply along a list, so "translate(5) scale(2)" gives 1 * 4 = 4. Each exit from
  // the loop keeps the product gathered so far: "scale(2) foo(1) scale(3)" also gives 4, because
  // foo ends the scan.
  double det = 1.0;
  std::size_t p = 0;
  auto ws = [&] {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r' || s[p] == ',')) ++p;
  };
  while (true) {
    ws();
    if (p >= s.size()) break;
    std::size_t b = p;
    while (p < s.size() && ((s[p] >= 'a' && s[p] <= 'z') || (s[p] >= 'A' && s[p] <= 'Z'))) ++p;
    const std::string_view name = s.substr(b, p - b);
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) ++p;
    if (p >= s.size() || s[p] != '(') break;
    ++p;
    const std::size_t close = s.find(')', p);
    if (close == std::string_view::npos) break;
    std::vector<double> nums;
    bool bad = false;
    std::string_view args = s.substr(p, close - p);
    std::size_t q = 0;
    while (q < args.size()) {
      while (q < args.size() && (args[q] == ' ' || args[q] == '\t' || args[q] == '\n' || args[q] == '\r' || args[q] == ','))
        ++q;
      if (q >= args.size()) break;
      std::size_t e = q;
      if (e < args.size() && (args[e] == '-' || args[e] == '+')) ++e;
      while (e < args.size() && ((args[e] >= '0' && args[e] <= '9') || args[e] == '.')) ++e;
      if (e < args.size() && (args[e] == 'e' || args[e] == 'E')) {
        ++e;
        if (e < args.size() && (args[e] == '-' || args[e] == '+')) ++e;
        while (e < args.size() && args[e] >= '0' && args[e] <= '9') ++e;
      }
      const auto v = text::parse_decimal(args.substr(q, e - q));
      // The e == q test covers a character that cannot start a number, such as x: nothing was
      // consumed, so carrying on would retry the same position forever.
      if (!v || e == q) {
        bad = true;
        break;
      }
      nums.push_back(*v);
      q = e;
    }
    p = close + 1;
    // One unreadable argument discards the whole item, including the numbers read before it.
    if (bad) break;
    const std::size_t n = nums.size();
    if (name == "matrix" && n == 6) {
      det *= nums[0] * nums[3] - nums[1] * nums[2];
    } else if (name == "translate" && (n == 1 || n == 2)) {
    } else if (name == "scale" && (n == 1 || n == 2)) {
      // A single argument applies to both axes, so scale(3) multiplies by 9 and scale(3 2) by 6.
      det *= nums[0] * (n == 2 ? nums[1] : nums[0]);
    } else if (name == "rotate" && (n == 1 || n == 3)) {
      const double a = nums[0] * kRadPerDegree;
      det *= std::cos(a) * std::cos(a) + std::sin(a) * std::sin(a);
    } else if ((name == "skewX" || name == "skewY") && n == 1) {
      // A shear keeps areas.
    } else {
      break;
    }
  }
  return det;
}

// Strips a trailing unit or percent sign: 100px and 100% both read as 100, while 1e3 keeps its
// exponent because the scan stops at the 3.
std::optional<double> size_number(std::string_view v) {
  std::size_t e = v.size();
  while (e > 0) {
    const char c = v[e - 1];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '%') --e;
    else break;
  }
  return text::parse_decimal(v.substr(0, e));
}

}  // namespace

// Counts commands and numbers per token. A moveto adds its two numbers but no command, an arc
// counts five numbers because its two flags are left out, and a closepath adds nothing. "M0 0L10
// 0H20" comes to 2 commands and 2 + 2 + 1 = 5 coordinates.
PathCost path_cost(std::string_view d) {
  PathCost c;
  for (const path::PathToken& t : path::tokenize(d).tokens) {
    switch (t.letter) {
      case 'M': case 'm': c.coordinates += 2; break;
      case 'L': case 'l': c.commands += 1; c.coordinates += 2; break;
      case 'H': case 'h': case 'V': case 'v': c.commands += 1; c.coordinates += 1; break;
      case 'C': case 'c': c.commands += 1; c.coordinates += 6; break;
      case 'S': case 's': case 'Q': case 'q': c.commands += 1; c.coordinates += 4; break;
      case 'T': case 't': c.commands += 1; c.coordinates += 2; break;
      case 'A': case 'a': c.commands += 1; c.coordinates += 5; break;
      default: break;
    }
  }
  return c;
}

double transform_scale(const xml::Document& doc, std::size_t element) {
  double det = 1.0;
  std::size_t i = element;
  // The climb ends at node 0, whose attributes are not looked at. The order of multiplication does
  // not matter, since only determinants are combined.
  while (i != 0) {
    const xml::Node& n = doc.node(i);
    if (n.kind == xml::NodeKind::Element)
      if (const xml::Attribute* t = xml::Document::attribute(n, "transform")) det *= transform_determinant(t->value);
    i = n.parent;
  }
  // The root of the area factor gives one length factor even for uneven scaling: scale(4 1) has
  // determinant 4 and yields 2. A collapsed or NaN determinant yields 1, so rewrite_path can
  // divide by the result.
  return std::fabs(det) > 1e-12 ? std::sqrt(std::fabs(det)) : 1.0;
}

std::optional<double> document_size(const xml::Document& doc) {
  const xml::Node& root = doc.node(doc.root_element());
  if (const xml::Attribute* vb = xml::Document::attribute(root, "viewBox")) {
    std::vector<double> nums;
    const std::string_view v = vb->value;
    std::size_t b = 0, p = 0;
    // Runs one step past the last byte so that the end of the text acts as a separator and flushes
    // the final number.
    while (p <= v.size()) {
      std::size_t len = 1;
      bool split = p == v.size();
      if (!split) {
        const text::Char c = text::decode(v, p);
        len = c.len;
        split = text::is_space(c.cp) || c.cp == ',';
      }
      if (split) {
        if (p > b)
          if (auto n = text::parse_decimal(v.substr(b, p - b))) nums.push_back(*n);
        b = p + len;
      }
      p += len;
    }
    // "0 0 200 100" gives 200. A viewBox without exactly four readable numbers, or with a side
    // that is not positive, falls through to width and height.
    if (nums.size() == 4 && nums[2] > 0 && nums[3] > 0) return std::max(nums[2], nums[3]);
  }
  const xml::Attribute* w = xml::Document::attribute(root, "width");
  const xml::Attribute* h = xml::Document::attribute(root, "height");
  if (w != nullptr && h != nullptr) {
    const auto wv = size_number(w->value), hv = size_number(h->value);
    if (wv && hv && *wv > 0 && *hv > 0) return std::max(*wv, *hv);
  }
  return std::nullopt;
}

std::optional<PathJob> path_job(std::string_view source, const xml::Document& doc, std::size_t element) {
  const xml::Node& n = doc.node(element);
  if (n.kind != xml::NodeKind::Element || n.local != "path") return std::nullopt;
  const xml::Attribute* d = xml::Document::attribute(n, "d");
  if (d == nullptr) return std::nullopt;
  PathJob job;
  job.d = d->value;
  job.d_range = {d->start, d->end};
  job.element_range = {n.start, n.end};
  job.scale = transform_scale(doc, element);
  // The attribute's range runs from its name through the closing quote, so its last byte is the
  // quote character to reuse.
  job.quote = d->end > d->start ? source[d->end - 1] : '"';
  // Only a childless, self-closing element gets other_attributes, because a primitive replaces the
  // whole element and would lose its content. An unset value means the element cannot be replaced,
  // whereas an empty list means it can and has no further attributes.
  if (n.children.empty() && text::trim_end(source.substr(n.start, n.end - n.start)).ends_with("/>")) {
    std::vector<std::string> others;
    for (const xml::Attribute& a : n.attributes)
      if (&a != d) others.emplace_back(source.substr(a.start, a.end - a.start));
    job.other_attributes = std::move(others);
  }
  return job;
}

std::vector<PathJob> collect_path_jobs(std::string_view source, const xml::Document& doc) {
  std::vector<PathJob> jobs;
  for (std::size_t i = 0; i < doc.size(); ++i)
    if (auto j = path_job(source, doc, i)) jobs.push_back(std::move(*j));
  return jobs;
}

PathOutcome rewrite_path(const PathJob& job, double T, double S, const MinifyOptions& options, bool refit) {
  PathOutcome out;
  const PathCost before = path_cost(job.d);
  out.commands_before = before.commands;
  out.coordinates_before = before.coordinates;
  // Backs out of a rewrite at any stage: the edit goes and the after counts return to the before
  // counts, so totals show no saving. The subpath count stays as it is.
  auto unchanged = [&] {
    out.edit.reset();
    out.paths_rewritten = 0;
    out.commands_after = out.commands_before;
    out.coordinates_after = out.coordinates_before;
    out.runs_kept = 0;
    out.forms = 0;
    return out;
  };
  const auto parsed = path::parse_path_data(job.d);
  if (!parsed) return unchanged();
  // Tolerance in the path's own units: T = 0.5 under a scale of 2 allows 0.25 here.
  const double O = T / job.scale;
  // Size over tolerance, both in path units. The lower bound on O prevents division by zero, and
  // the bound inside the logarithm below keeps its result at 1 or more.
  const double P = S / job.scale / std::max(O, 2.2250738585072014e-308);
  const fit::FitSettings settings{2.0, std::log(std::max(P, 2.718281828459045))};
  double u = 0.0;
  std::uint64_t count = 9;
  if (options.decimals) {
    const std::uint64_t k = *options.decimals <= 2147483647 ? *options.decimals : 6;
    // Half a unit in the last decimal place: k = 2 gives 0.005.
    u = 0.5 * std::pow(10.0, -static_cast<double>(k));
    count = *options.decimals;
  } else if (refit) {
    u = 0.25 * O;
    // Enough decimals to resolve u, kept within 0 to 6. O = 0.1 gives u = 0.025, log10(40) is
    // about 1.6, and two decimals result. A zero u gives infinity, which clamps to 6.
    const double c = std::ceil(std::log10(1.0 / u));
    count = std::isnan(c) ? 6 : static_cast<std::uint64_t>(std::clamp(c, 0.0, 6.0));
  }
  // One writer serves all subpaths, so its text grows across the loop; an empty text marks the
  // first subpath.
  write::PathWriter w(u, count);
  std::optional<PrimitiveForm> form;
  out.subpaths = parsed->size();
  for (const SvgSubpath& sub : *parsed) {
    std::optional<fit::RefitResult> r;
    if (refit) r = fit::refit_subpath(sub, O, settings, options.corner_angle);
    if (r) {
      write::write_path_data(w, r->start, r->segments, sub.closed, w.out.empty());
      out.runs_kept += r->runs_kept;
      // A form is kept only for a path with a single subpath, since one primitive element has to
      // stand in for the entire path.
      if (parsed->size() == 1 && r->form) form = r->form;
    } else {
      std::vector<Segment> segs;
      for (const PathSeg& s : sub.segs) segs.push_back(to_segment(s));
      // Without a refit the source segments are written again, which relies on each subpath having
      // at least one segment.
      write::write_path_data(w, sub.segs.front().p0, segs, sub.closed, w.out.empty());
    }
  }
  if (form) {
    const auto shape = write::form_attributes(*form, u, count);
    // The primitive has to need strictly fewer numbers than the old path data. This choice is made
    // on the count, ahead of the length and distance checks that apply to new path data.
    if (shape && job.other_attributes && out.coordinates_before > static_cast<double>(shape->count)) {
      std::string rep = "<" + shape->element;
      for (const std::string& a : *job.other_attributes) rep += " " + a;
      rep += " " + shape->text + "/>";
      out.edit = TextEdit{job.element_range.first, job.element_range.second, std::move(rep)};
      out.paths_rewritten = 1;
      out.commands_after = 1;
      out.coordinates_after = static_cast<double>(shape->count);
      out.forms = 1;
      return out;
    }
  }
  const std::string& new_d = w.out;
  const PathCost after = path_cost(new_d);
  out.commands_after = after.commands;
  out.coordinates_after = after.coordinates;
  // Equal length also counts as no gain, so the source bytes stay.
  if (new_d.size() >= job.d.size()) return unchanged();
  const auto reparsed = path::parse_path_data(new_d);
  if (!reparsed) return unchanged();
  std::vector<Point> starts;
  for (const SvgSubpath& s : *reparsed)
    for (const PathSeg& seg : s.segs) starts.push_back(seg.p0);
  if (starts.empty()) return unchanged();
  // Checks the text as it will be read back, rounding included: each original segment start must
  // lie within four tolerances of the new path. With O = 0.1 the limit is 0.4. The nearest new
  // start is tried first because it is cheap, and whole segments are measured only if that fails.
  const double limit = 4 * O;
  for (const SvgSubpath& s : *parsed) {
    for (const PathSeg& seg : s.segs) {
      const Point q = seg.p0;
      double nearest = std::numeric_limits<double>::infinity();
      for (const Point& v : starts) nearest = std::min(nearest, std::hypot(v.x - q.x, v.y - q.y));
      if (nearest < limit) continue;
      bool pass = false;
      for (const SvgSubpath& ns : *reparsed) {
        Point start = ns.segs.front().p0;
        for (const PathSeg& nseg : ns.segs) {
          const Segment sg = to_segment(nseg);
          if (geom::distance_to_segment(q, sg, start) < limit) {
            pass = true;
            break;
          }
          // A Segment does not carry its own start, so the end of the previous one is handed on.
          start = sg.end();
        }
        if (pass) break;
      }
      if (!pass) return unchanged();
    }
  }
  // The range covers the whole attribute, so the name and both quotes have to be written again.
  out.edit = TextEdit{job.d_range.first, job.d_range.second, "d=" + std::string(1, job.quote) + new_d + job.quote};
  out.paths_rewritten = 1;
  out.forms = 0;
  return out;
}

std::string apply_edits(std::string_view source, std::vector<TextEdit> edits) {
  // At equal starts the wider edit comes first and wins. Stability keeps edits with the same range
  // in the order they were added.
  std::stable_sort(edits.begin(), edits.end(), [](const TextEdit& a, const TextEdit& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end > b.end;
  });
  // Of [10,20), [15,18) and [20,25) the first and third survive, as touching ranges do not
  // overlap. The pointers refer into edits, which must not change from here on.
  std::vector<const TextEdit*> kept;
  for (const TextEdit& e : edits)
    if (e.start <= e.end && e.end <= source.size() && (kept.empty() || e.start >= kept.back()->end)) kept.push_back(&e);
  std::string out(source);
  // Working from the back leaves the offsets of earlier edits valid. Two insertions at one
  // position still come out in list order, because the later one is placed first.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it)
    out.replace((*it)->start, (*it)->end - (*it)->start, (*it)->replacement);
  return out;
}

std::expected<MinifyReport, std::string> minify_document(std::string_view text, const MinifyOptions& options,
                                                         bool refit) {
  auto doc = xml::read(text);
  if (!doc) return std::unexpected("not an SVG document: " + doc.error());
  const auto size = document_size(*doc);
  if (!size) return std::unexpected(std::string("the SVG has no usable viewBox or width/height"));
  const double S = *size;
  // Scales the tolerance with the drawing: size 200, tolerance 0.5 and reference size 1000 give
  // 0.1.
  const double T = S * options.tolerance / options.reference_size;
  MinifyReport report;
  report.tolerance = T;
  const std::vector<PathJob> jobs = collect_path_jobs(text, *doc);
  // Sized before the loop so that each worker writes only its own slot and no lock is needed.
  std::vector<PathOutcome> outcomes(jobs.size());
  // The fitters poll the run's cancellation on whichever worker runs them.
  const auto progress = scrivet_core::progress::current();
  // The handle is fetched on the calling thread and installed around each job, wherever that job
  // happens to run.
  tbb::parallel_for(std::size_t{0}, jobs.size(), [&](std::size_t i) {
    scrivet_core::progress::with_worker_progress(progress,
                                                 [&] { outcomes[i] = rewrite_path(jobs[i], T, S, options, refit); });
  });
  std::vector<TextEdit> edits;
  std::vector<ByteRange> path_ranges;
  for (const PathOutcome& o : outcomes) {
    report.paths += o.paths;
    report.paths_rewritten += o.paths_rewritten;
    report.subpaths += o.subpaths;
    report.commands_before += o.commands_before;
    report.commands_after += o.commands_after;
    report.coordinates_before += o.coordinates_before;
    report.coordinates_after += o.coordinates_after;
    report.runs_kept += o.runs_kept;
    report.forms += o.forms;
    if (o.edit) {
      edits.push_back(*o.edit);
      path_ranges.emplace_back(o.edit->start, o.edit->end);
    }
  }
  if (options.document_pass) {
    // Runs after the path results are in, because it has to know which ranges they claimed. Its
    // edits go behind the path edits, so a path edit wins when both have the same range.
    auto more = document::rewrite_document(text, *doc, path_ranges);
    edits.insert(edits.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  std::string out = apply_edits(text, std::move(edits));
  // Has to follow apply_edits: compaction shifts text, and the edits' offsets fit only the
  // original input.
  if (options.document_pass) out = document::compact_markup(out);
  report.text = std::move(out);
  return report;
}

}  // namespace scrivet_svgmin::driver
