// The expansion budget by weight: hostile documents of a few kilobytes that would expand into
// gigabytes are refused before anything large is allocated.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <numbers>

#include "engine/doc/distort.hpp"
#include "engine/doc/expand.hpp"
#include "engine/doc/walk.hpp"

namespace {

using namespace tindrel_doc::live;
namespace node = tindrel_doc::node;
namespace kind = tindrel_doc::node::kind;
namespace gp = tindrel_geom::path;
using tindrel_doc::Box;

// A closed polygon of `anchors` corners on a circle of radius 10.
Node heavy_path(std::size_t anchors, double dx = 0) {
  std::vector<Point> pts;
  for (std::size_t i = 0; i < anchors; ++i) {
    // The angle stops one step short of a full turn, so the first corner is not repeated; the
    // closed flag joins the ends.
    const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(anchors);
    pts.push_back({dx + 10 * std::cos(a), 10 * std::sin(a)});
  }
  return Node::path_with_appearance(0, gp::path_data_from_sub_path(gp::sub_path_from_points(pts, true)), {});
}

// The node holds its content once, so the document stays small while the expansion grows with rows
// × cols.
Node grid_repeat(Node content, std::uint32_t rows, std::uint32_t cols) {
  node::repeat_kind::Grid g;
  g.rows = rows;
  g.cols = cols;
  g.hSpacing = g.vSpacing = 1;
  return Node::make(11, kind::Repeat{{NodeRef::make(std::move(content))}, g});
}

// The steps come between the two ends, which are kept as well: 1000 steps make 1002 objects.
Node blend_of(Node a, Node b, std::uint32_t steps) {
  node::BlendSpec spec;
  spec.spacing = tindrel_doc::blend_spacing::Steps{steps};
  return Node::make(7, kind::Blend{Box<node::BlendSpec>(spec), {NodeRef::make(std::move(a)), NodeRef::make(std::move(b))}});
}

Node group_of(std::size_t copies, const Node& n) {
  node::Children ch;
  for (std::size_t i = 0; i < copies; ++i) ch.push_back(NodeRef::make(n));
  return Node::group(1, std::move(ch));
}

// A grid of cells needs one more point than cells in each direction, hence the inclusive loops.
Node mesh_node(std::uint32_t rows, std::uint32_t cols) {
  kind::Mesh m;
  m.rows = rows;
  m.cols = cols;
  for (std::uint32_t r = 0; r <= rows; ++r)
    for (std::uint32_t c = 0; c <= cols; ++c) {
      node::MeshPoint p;
      p.pos = {static_cast<double>(c), static_cast<double>(r)};
      m.points.push_back(p);
    }
  return Node::make(3, std::move(m));
}

Node text_node() {
  return Node::make(5, kind::Type{Box<tindrel_doc::TextObject>(tindrel_doc::text::new_point_text(0, 0, "Ab", {}))});
}

// Every text outlines as a 1000-anchor path.
const node::TextOutliner kOutliner = [](const Node&) -> std::optional<Node> { return heavy_path(1000); };

// Drops the expanded tree and keeps the outcome, so that expansion and collection cases share one
// return type.
std::expected<void, ExpandError> expanded(const Node& n, const ExpandContext& ctx = {}) {
  auto r = expand_recursive(n, ctx);
  if (!r) return std::unexpected(r.error());
  return {};
}

// With a null outliner the walk gets no means to outline text; the context is the default one,
// with the full budgets.
std::expected<void, ExpandError> collected(const Node& n, const node::TextOutliner* text = nullptr) {
  std::vector<node::OutlineEntry> out;
  return node::collect_paths(n, text, {}, out);
}

// The work is a closure so that the document is built and expanded when run is called, in the
// child under its memory cap, and not while the table is made.
struct Hostile {
  const char* name;
  std::function<std::expected<void, ExpandError>()> run;
  ExpandError::Kind refused_by;
};

std::vector<Hostile> hostile_cases() {
  using K = ExpandError::Kind;
  // The size 499 × 500 is chosen to sit just below the node limit: 249,500 copies at two nodes
  // each, plus one, make 499,001 of 500,000. Heavy paths must therefore be refused by bytes. In
  // the nested repeat one inner grid has 400,000 anchors, about 22 MB at 56 bytes each, so the
  // twelfth or so goes past 256 MB.
  return {
      // 10 million anchors (560 MB); 300 × 300 used to die of bad_alloc after half a minute.
      {"100 x 100 repeat of a 1000-anchor path", [] { return expanded(grid_repeat(heavy_path(1000), 100, 100)); },
       K::TooManyBytes},
      {"499 x 500 repeat of a 1000-anchor path", [] { return expanded(grid_repeat(heavy_path(1000), 499, 500)); },
       K::TooManyBytes},
      {"1000-step blend of two 10000-anchor paths",
       [] { return expanded(blend_of(heavy_path(10'000), heavy_path(10'000, 50), 1000)); }, K::TooManyBytes},
      // Each inner repeat is small: the budget fills up instance by instance.
      {"20 x 20 repeat of a 20 x 20 repeat of a 1000-anchor path",
       [] { return expanded(grid_repeat(grid_repeat(heavy_path(1000), 20, 20), 20, 20)); }, K::TooManyBytes},
      {"mesh of 100 x 100 patches", [] { return expanded(mesh_node(100, 100)); }, K::TooManyNodes},
      {"eight 499 x 500 repeats of a 1000-anchor path, collected",
       [] { return collected(group_of(8, grid_repeat(heavy_path(1000), 499, 500))); }, K::TooManyBytes},
      // Each repeat alone stays under both limits (499,001 nodes); the walk's one budget does not.
      {"eight 499 x 500 repeats of a two-anchor path, collected",
       [] { return collected(group_of(8, grid_repeat(heavy_path(2), 499, 500))); }, K::TooManyNodes},
      {"100 x 100 repeat of a text outlined as 1000 anchors, collected",
       [] { return collected(grid_repeat(text_node(), 100, 100), &kOutliner); }, K::TooManyBytes},
  };
}

// The first number in statm is the total virtual size in pages, the quantity RLIMIT_AS limits. If
// the read fails the result is 0, and the cap is then 768 MB in all.
std::uint64_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCapAddressSpace = false;  // the sanitizer's shadow memory needs the whole space
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kCapAddressSpace = false;
#else
constexpr bool kCapAddressSpace = true;
#endif
#else
constexpr bool kCapAddressSpace = true;
#endif

// Run in a child whose address space may grow by 768 MB only (three times the byte budget): a
// case that allocated what it was refused would die of bad_alloc there.
TEST(ExpandBudget, HostileExpansionsAreRefusedBeforeMemoryGrows) {
  // Built before the fork, so parent and child agree on which index belongs to which case.
  const auto cases = hostile_cases();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (kCapAddressSpace) {
      // The limit counts what is mapped already, so the current size has to be added to the
      // permitted growth.
      const rlim_t cap = address_space_in_use() + (768ull << 20);
      rlimit as{cap, cap};
      if (setrlimit(RLIMIT_AS, &as) != 0) _exit(2);
      // The cap holds: a gigabyte cannot even be reserved.
      void* volatile probe = std::malloc(1ull << 30);
      if (probe) _exit(3);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
      try {
        const auto r = cases[i].run();
        // An exit code is the one result passed back: 10 + i means case i was accepted or refused
        // for the other reason, 100 + i that it ran out of memory. The ranges stay apart for up to
        // 90 cases. _exit skips the test framework's cleanup, which belongs to the parent.
        if (r || r.error().kind != cases[i].refused_by) _exit(static_cast<int>(10 + i));
      } catch (const std::bad_alloc&) {
        _exit(static_cast<int>(100 + i));
      }
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit code has meaning only after a normal exit, so a death by signal is ruled out first.
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
  const int code = WEXITSTATUS(status);
  // The higher range is tested first, since a code of 100 or more would also pass the check for
  // 10.
  if (code >= 100) FAIL() << "out of memory in: " << cases[code - 100].name;
  if (code >= 10) FAIL() << "not refused as expected: " << cases[code - 10].name;
  if (code == 2 || code == 3) FAIL() << "the address space could not be capped";
  EXPECT_EQ(code, 0);
}

TEST(ExpandBudget, RefusalTextsAndUntouchedInput) {
  const Node heavy = grid_repeat(heavy_path(1000), 100, 100);
  const Node before = heavy;
  auto r = expand_recursive(heavy, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (ExpandError{ExpandError::Kind::TooManyBytes, 256ull << 20}));
  EXPECT_EQ(r.error().text(), "Expansion stopped: the live content would take more than 256 MB of memory");
  EXPECT_EQ(heavy, before);
  ExpandContext odd;
  // A budget that is not a round number of megabytes is reported in bytes.
  odd.byte_budget = 1000;
  auto small = expand_node(grid_repeat(heavy_path(10), 2, 2), odd);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().text(), "Expansion stopped: the live content would take more than 1000 bytes of memory");
  auto nodes = expand_recursive(mesh_node(100, 100), {});
  ASSERT_FALSE(nodes);
  EXPECT_EQ(nodes.error().text(), "Expansion stopped: the live content would make more than 500000 nodes");
}

TEST(ExpandBudget, EverydayExpansionsPass) {
  EXPECT_TRUE(expanded(grid_repeat(heavy_path(1000), 20, 20)));
  // About a million anchors, or 56 MB: large, yet well inside the limit, so the budget must not
  // refuse it.
  EXPECT_TRUE(expanded(blend_of(heavy_path(1000), heavy_path(1000, 50), 1000)));
  EXPECT_TRUE(expanded(mesh_node(20, 20)));
  EXPECT_TRUE(collected(grid_repeat(text_node(), 10, 10), &kOutliner));
}

TEST(ExpandBudget, CostCountsWhatTheNodesHold) {
  const ExpandCost light = node_cost(heavy_path(4)), heavy = node_cost(heavy_path(1004));
  EXPECT_EQ(light.nodes, 1u);
  // The difference cancels the fixed cost of a node and leaves exactly the 1000 extra anchors.
  EXPECT_EQ(heavy.bytes - light.bytes, 1000 * sizeof(gp::Anchor));
  const ExpandCost tree = subtree_cost(grid_repeat(heavy_path(1004), 3, 3));
  // The cost is that of the tree as it stands, the repeat and its one content node, not of the
  // nine copies it would expand to.
  EXPECT_EQ(tree.nodes, 2u);
  EXPECT_GT(tree.bytes, heavy.bytes);
  ExpandBudget b(10, 1000);
  // Three times {2, 300} is 6 nodes and 900 bytes. Another 101 bytes would make 1001, one over the
  // limit.
  b.charge(3, {2, 300});
  EXPECT_EQ(b.used().nodes, 6u);
  EXPECT_EQ(b.used().bytes, 900u);
  EXPECT_THROW(b.charge({0, 101}), detail::BudgetExceeded);
  EXPECT_THROW(b.charge(1ull << 62, {1, 1}), detail::BudgetExceeded);
  // A refused charge leaves the totals as they were.
  EXPECT_EQ(b.used().bytes, 900u);
}

// The walk shares one budget across live siblings: each fits, together they do not.
TEST(ExpandBudget, CollectPathsSharesOneBudget) {
  const Node repeat = grid_repeat(heavy_path(4), 10, 10);  // 201 nodes expanded
  ExpandContext ctx;
  // Four repeats of 201 nodes make 804 and fit; five make 1005 and do not, though one alone is far
  // below the limit.
  ctx.node_budget = 1000;
  ASSERT_TRUE(expand_recursive(repeat, ctx));
  std::vector<node::OutlineEntry> out;
  ASSERT_TRUE(node::collect_paths(group_of(4, repeat), nullptr, ctx, out));
  EXPECT_EQ(out.size(), 400u);
  out.clear();
  const auto r = node::collect_paths(group_of(5, repeat), nullptr, ctx, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (ExpandError{ExpandError::Kind::TooManyNodes, 1000}));
  // A refused walk hands back no partial list; the entries of the repeats that did fit must not
  // remain.
  EXPECT_TRUE(out.empty());
  // The same group expanded as a whole is refused alike.
  EXPECT_FALSE(expand_recursive(group_of(5, repeat), ctx));
}

// Envelopes charge the pieces their distortion cuts a path into.
TEST(ExpandBudget, EnvelopeChargesTheDistortedAnchors) {
  kind::Envelope e;
  e.fidelity = 100;
  node::envelope_kind::Warp w;
  w.style = 3;
  w.bend = 50;
  e.deformation = Box<node::EnvelopeKind>(node::EnvelopeKind{w});
  e.children.push_back(NodeRef::make(heavy_path(10)));
  const Node env = Node::make(9, std::move(e));
  ExpandContext ctx;
  auto full = expand_node(env, ctx);
  ASSERT_TRUE(full);
  ASSERT_EQ(full->size(), 1u);
  const auto& data = std::get<kind::Path>(full->front().kind).data;
  const std::uint64_t anchors = gp::path_data_anchor_count(data);
  // Ten anchors become at least a hundred, so a charge based on the input path would be far too
  // low.
  EXPECT_GE(anchors, 100u);
  // Enough for the path as it was, not for the distorted one.
  ctx.byte_budget = anchors * sizeof(gp::Anchor);
  auto refused = expand_node(env, ctx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ExpandError::Kind::TooManyBytes);
}

// A wrapped grid (rows = cols = 4294967295, no points) is an inconsistent mesh: no quads.
TEST(ExpandBudget, WrappedMeshGridExpandsToNothing) {
  kind::Mesh m;
  m.rows = m.cols = 4294967295u;
  const Node mesh = Node::make(3, std::move(m));
  auto r = expand_node(mesh, {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  kind::Envelope e;
  node::envelope_kind::Mesh g;
  g.rows = g.cols = 4294967295u;
  // One handle for no points: the counts disagree on top of the wrapped grid.
  g.handle_count = 1;
  e.deformation = Box<node::EnvelopeKind>(node::EnvelopeKind{g});
  e.children.push_back(NodeRef::make(heavy_path(4)));
  auto env = expand_node(Node::make(9, std::move(e)), {});
  ASSERT_TRUE(env);
  // A refused grid costs the deformation, not the content: the one child still comes out.
  ASSERT_EQ(env->size(), 1u);
}

}  // namespace
