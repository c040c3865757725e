#pragma once
// Reading the pointer samples of the live-run commands: {x, y, r, down} (rigid runs: {x, y, down}), as
// an object by field name or an array in field order.
#include "physics/pointer.hpp"
#include "physics/rigid.hpp"
#include "shell/args.hpp"

template <>
struct tl::shell::FromJson<ostrel_physics::Pointer> {
  static std::expected<ostrel_physics::Pointer, Detail> read(const tl::json::Value& v) {
    using P = ostrel_physics::Pointer;
    return read_record<P>(v, "Pointer", Field{"x", &P::x}, Field{"y", &P::y}, Field{"r", &P::r},
                          Field{"down", &P::down});
  }
};

template <>
struct tl::shell::FromJson<ostrel_physics::rigid::Pointer> {
  static std::expected<ostrel_physics::rigid::Pointer, Detail> read(const tl::json::Value& v) {
    using P = ostrel_physics::rigid::Pointer;
    return read_record<P>(v, "Pointer", Field{"x", &P::x}, Field{"y", &P::y}, Field{"down", &P::down});
  }
};
