#pragma once
// Declarations of the path records of the document JSON form: the anchor point form, the anchor,
// the subpath and the path. Anchors are turned into the path model's anchors as they are read.
#include <optional>
#include <vector>

#include "engine/doc/read_frame.hpp"
#include "engine/doc/records_enums.hpp"
#include "engine/geom/path.hpp"

namespace tindrel_doc::json_read {

namespace tp = tindrel_geom::path;

// A point as [x, y] or {"x": x, "y": y}; in the object a repeated coordinate replaces the earlier
// one and other keys are skipped.
struct PointForm {
  tindrel_geom::Point p;
  PointForm() = default;
  PointForm(tindrel_geom::Point q) : p(q) {}
  operator tindrel_geom::Point() const { return p; }
};
inline constexpr const char* kPointFormExpected = R"(a point as [x, y] or {"x": x, "y": y})";
PointForm read_point_form(const BufferedValue& v, Ctx ctx);
template <>
struct Reader<PointForm> {
  static PointForm read(const BufferedValue& v, Ctx ctx) { return read_point_form(v, ctx); }
};
template <>
struct Writer<PointForm> {
  static tl::json::Value write(const PointForm& f) {
    return Writer<std::array<double, 2>>::write({f.p.x, f.p.y});
  }
};

template <>
struct Record<tp::AnchorRepr> {
  static constexpr const char* name = "AnchorRepr";
  static constexpr auto fields =
      std::tuple{req_as<PointForm>("p", &tp::AnchorRepr::p), def_as<std::optional<PointForm>>("in", &tp::AnchorRepr::in),
                 def_as<std::optional<PointForm>>("out", &tp::AnchorRepr::out), def("kind", &tp::AnchorRepr::kind)};
};

// The subpath as written; its anchors become path-model anchors.
struct SubPathRepr {
  std::vector<tp::AnchorRepr> anchors;
  bool closed = false;
};
template <>
struct Record<SubPathRepr> {
  static constexpr const char* name = "SubPath";
  static constexpr auto fields = std::tuple{req("anchors", &SubPathRepr::anchors), def("closed", &SubPathRepr::closed)};
};
template <>
struct Reader<tp::SubPath> {
  static tp::SubPath read(const BufferedValue& v, Ctx ctx) {
    auto repr = read_record<SubPathRepr>(v, ctx, "struct SubPath");
    tp::SubPath sp;
    sp.closed = repr.closed;
    sp.anchors.reserve(repr.anchors.size());
    for (const auto& a : repr.anchors) sp.anchors.push_back(tp::Anchor::from_repr(a));
    return sp;
  }
};
template <>
struct Writer<tp::Anchor> {
  static tl::json::Value write(const tp::Anchor& a) {
    tl::json::Value o = tl::json::Value::object();
    o.set("p", Writer<PointForm>::write(a.point));
    o.set("in", Writer<PointForm>::write(a.in));
    o.set("out", Writer<PointForm>::write(a.out));
    o.set("kind", a.smooth ? "Smooth" : "Corner");
    return o;
  }
};
template <>
struct Writer<tp::SubPath> {
  static tl::json::Value write(const tp::SubPath& sp) {
    tl::json::Value o = tl::json::Value::object();
    o.set("anchors", Writer<std::vector<tp::Anchor>>::write(sp.anchors));
    o.set("closed", sp.closed);
    return o;
  }
};
template <>
struct Record<tp::PathData> {
  static constexpr const char* name = "PathData";
  static constexpr auto fields = std::tuple{req("subpaths", &tp::PathData::subpaths)};
};

}  // namespace tindrel_doc::json_read

// The path records by the names their readers go under.
namespace tindrel_geom {
using path::AnchorRepr;
using path::PathData;
using path::SubPath;
}  // namespace tindrel_geom
