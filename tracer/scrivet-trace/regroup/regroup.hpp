#pragma once
// Colour groups (the option merge_colors): fills of a first trace that should draw as one are matched
// against the groups and the image is repainted so that a second trace joins them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "tracer/scrivet-trace/coverage/image.hpp"
#include "tracer/scrivet-trace/lib/planar_stages.hpp"

namespace scrivet_trace::regroup {

using Rgb = gradient::Rgb;

struct GroupMember {
  std::variant<Rgb, std::vector<Rgb>> value;  // a colour, or a gradient's stop colours
  bool is_gradient() const { return std::holds_alternative<std::vector<Rgb>>(value); }
};

struct GroupTarget {
  enum class Kind { Largest, Colour, Member } kind = Kind::Largest;
  Rgb colour{};
  std::size_t member = 0;
};

struct ColourGroup {
  std::vector<GroupMember> members;
  GroupTarget target;
};

struct GroupReport {
  std::vector<Rgb> found;
  std::vector<GroupMember> missing;
  std::optional<Rgb> flat;
  bool refit = false;
};

struct RegroupResult {
  coverage::FloatImage image;
  std::vector<GroupReport> reports;
};

bool member_matches(const GroupMember& member, const gradient::RegionFill& fill);
// Copies of the members in [begin, end) that matched no fill (their match list is empty), in order.
std::vector<GroupMember> clone_unmatched(std::span<const GroupMember> members,
                                         std::span<const std::vector<std::size_t>> matches, std::size_t begin,
                                         std::size_t end);
RegroupResult regroup_image(const coverage::FloatImage& image, const PlanarTrace& first,
                            std::span<const ColourGroup> groups);

}  // namespace scrivet_trace::regroup
