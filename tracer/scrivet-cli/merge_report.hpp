#pragma once
// The member lists of the merge_colors groups, and the report line of what became of each group.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tracer/scrivet-cli/args.hpp"
#include "tracer/scrivet-trace/regroup/regroup.hpp"

namespace scrivet_cli::args {

// Members separated by ",", gradient stops by ">"; empty members skipped; the first bad colour fails.
std::expected<std::vector<MergeMember>, std::string> parse_merge_members(std::string_view text);

}  // namespace scrivet_cli::args

namespace scrivet_cli::pipeline {

// What the regrouping made of one group (`flat` is the flat target, `refit` one gradient).
using MergeOutcome = scrivet_trace::regroup::GroupReport;

std::string hex_colour(const std::array<float, 3>& colour);
std::string member_text(const scrivet_trace::regroup::GroupMember& member);
std::string member_text(const args::MergeMember& member);
std::vector<std::string> merge_report_lines(const std::vector<MergeOutcome>& outcomes);

}  // namespace scrivet_cli::pipeline
