#pragma once
// Reading the pointer samples of the live-run commands: {x, y, r, down} (rigid runs: {x, y, down}), as
// an object by field name or an array in field order.
#include "physics/pointer.hpp"
#include "physics/rigid.hpp"
#include "shell/args.hpp"

template <>
struct tl::shell::FromJson<ostrel_physics::Pointer> {
  static std::expected<ostrel_physics::Pointer, Detail> read(const tl::json::Value& v) {
    auto f = record_fields(v, "Pointer", {"x", "y", "r", "down"});
    if (!f) return std::unexpected(f.error());
    ostrel_physics::Pointer p;
    auto x = record_field<float>((*f)[0], "x");
    if (!x) return std::unexpected(x.error());
    auto y = record_field<float>((*f)[1], "y");
    if (!y) return std::unexpected(y.error());
    auto r = record_field<float>((*f)[2], "r");
    if (!r) return std::unexpected(r.error());
    auto d = record_field<bool>((*f)[3], "down");
    if (!d) return std::unexpected(d.error());
    p.x = *x;
    p.y = *y;
    p.r = *r;
    p.down = *d;
    return p;
  }
};

template <>
struct tl::shell::FromJson<ostrel_physics::rigid::Pointer> {
  static std::expected<ostrel_physics::rigid::Pointer, Detail> read(const tl::json::Value& v) {
    auto f = record_fields(v, "Pointer", {"x", "y", "down"});
    if (!f) return std::unexpected(f.error());
    ostrel_physics::rigid::Pointer p;
    auto x = record_field<float>((*f)[0], "x");
    if (!x) return std::unexpected(x.error());
    auto y = record_field<float>((*f)[1], "y");
    if (!y) return std::unexpected(y.error());
    auto d = record_field<bool>((*f)[2], "down");
    if (!d) return std::unexpected(d.error());
    p.x = *x;
    p.y = *y;
    p.down = *d;
    return p;
  }
};

