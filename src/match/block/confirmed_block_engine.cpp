#include "match/block/confirmed_block_engine.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <new>

#include "match/block/dfa_block_engine.h"
#include "platform/trace.h"

namespace trawl {
namespace {

constexpr std::size_t TEMPLATE_BITS = sizeof(TemplateBits) * CHAR_BIT;
// PERF: a group's walk of a line pays only where it drops the line, which
// then is not matched record by record: where the first's names for a
// group's templates nearly always hold a match (an anchored factor such as
// '^#define' in headers), the walks are pure cost, 1.9 times the time of
// the multi-literal automaton alone. So each thread judges each group by
// the lines it asked of it: after JUDGED_AFTER lines, a group that dropped
// fewer than one in DROPS_WORTH rests (its templates taken as the first
// names them) for RESTING lines that name it, then is judged again.
constexpr std::uint32_t JUDGED_AFTER = 1024;
constexpr std::uint32_t DROPS_WORTH = 4;
constexpr std::uint32_t RESTING = 64 * 1024;

// The automaton of some templates: its template j is template index[j] of
// the whole set.
struct Group {
  std::unique_ptr<const BlockEngine> engine;
  TemplateBits members = 0;  // in the bits of the whole set
  std::uint8_t index[TEMPLATE_BITS] = {};

  [[nodiscard]] TemplateBits in_set(TemplateBits own) const {
    TemplateBits bits = 0;
    for (; own != 0; own &= own - 1) bits |= TemplateBits{1} << index[std::countr_zero(own)];
    return bits & members;
  }
};

// One thread's use of a group.
struct GroupTally {
  std::unique_ptr<BlockScratch> scratch;
  std::uint32_t asked = 0;    // lines walked since the last judgement
  std::uint32_t dropped = 0;  // and of those, the ones it named none of its templates in
  std::uint32_t resting = 0;  // lines naming it still to take as named
  bool gave_up = false;       // its automaton gave up on this input

  // Whether the group is to walk a line that names it.
  [[nodiscard]] bool walks() {
    if (gave_up) return false;
    if (resting == 0) return true;
    --resting;
    return false;
  }
  void walked(bool drop) {
    dropped += drop ? 1 : 0;
    if (++asked < JUDGED_AFTER) return;
    if (dropped * DROPS_WORTH < asked) {
      resting = RESTING;
      trace({"a group rests for ", RESTING, " lines: its walks dropped ", dropped, " of ", asked});
    }
    asked = 0;
    dropped = 0;
  }
};

struct ConfirmedScratch final : BlockScratch {
  std::unique_ptr<BlockScratch> first;
  std::unique_ptr<GroupTally[]> groups;
};

class ConfirmedBlockEngine final : public BlockEngine {
 public:
  ConfirmedBlockEngine(std::unique_ptr<const BlockEngine> first, std::unique_ptr<Group[]> groups, std::size_t count,
                       TemplateBits confirmed)
      : first_(std::move(first)), groups_(std::move(groups)), group_count_(count), confirmed_(confirmed) {}

  [[nodiscard]] std::unique_ptr<BlockScratch> make_scratch() const override {
    std::unique_ptr<ConfirmedScratch> scratch(new (std::nothrow) ConfirmedScratch);
    if (scratch == nullptr) return nullptr;
    scratch->first = first_->make_scratch();
    scratch->groups.reset(new (std::nothrow) GroupTally[group_count_]);
    if (scratch->first == nullptr || scratch->groups == nullptr) return nullptr;
    for (std::size_t g = 0; g < group_count_; ++g) {
      scratch->groups[g].scratch = groups_[g].engine->make_scratch();
      if (scratch->groups[g].scratch == nullptr) return nullptr;
    }
    return scratch;
  }

  [[nodiscard]] Candidate find(const char* data, std::size_t size, std::size_t from,
                               BlockScratch& scratch) const override {
    auto& s = static_cast<ConfirmedScratch&>(scratch);
    for (std::size_t at = from; at < size;) {
      const Candidate first = first_->find(data, size, at, *s.first);
      if (first.start >= size || first.gave_up) return first;
      const TemplateBits first_named = first.templates;
      // The groups to walk the line; where there are none, the first's
      // answer is passed on as it is.
      TemplateBits walking = 0;
      for (std::size_t g = 0; (first_named & confirmed_) != 0 && g < group_count_; ++g) {
        if ((first_named & groups_[g].members) != 0 && s.groups[g].walks()) walking |= TemplateBits{1} << g;
      }
      if (walking == 0) return first;
      const std::size_t line = first.start;
      const std::size_t line_end = first.end;
      // The line alone is each group's stretch: it ends with its line feed,
      // and the byte after it is in the first's stretch.
      TemplateBits confirmed = first_named;
      for (TemplateBits left = walking; left != 0; left &= left - 1) {
        const std::size_t g = static_cast<std::size_t>(std::countr_zero(left));
        const Group& group = groups_[g];
        const TemplateBits mine = first_named & group.members;
        confirmed &= ~mine;
        GroupTally& tally = s.groups[g];
        const Candidate own = group.engine->find(data, line_end, line, *tally.scratch);
        if (own.gave_up) {
          // Its templates are taken as the first names them, from here to
          // the end of the input.
          tally.gave_up = true;
          confirmed |= mine;
          tally.walked(false);
        } else if (own.start < line_end) {
          const TemplateBits held =
              mine & (own.templates == ALL_TEMPLATES ? group.members : group.in_set(own.templates));
          confirmed |= held;
          tally.walked(held == 0);
        } else {
          tally.walked(true);
        }
      }
      // The first's names are passed on as exact where the automata took
      // none of them away.
      const TemplateBits named = first_named & confirmed;
      if (named != 0) return {line, line_end, named, named == first_named && first.exact};
      at = line_end;
    }
    return no_candidate(size);
  }

  void start_input(BlockScratch& scratch) const override {
    auto& s = static_cast<ConfirmedScratch&>(scratch);
    first_->start_input(*s.first);
    // Each input is judged afresh: a group that gave up or rests on one
    // file may pay on the next.
    for (std::size_t g = 0; g < group_count_; ++g) {
      GroupTally& tally = s.groups[g];
      groups_[g].engine->start_input(*tally.scratch);
      tally.asked = 0;
      tally.dropped = 0;
      tally.resting = 0;
      tally.gave_up = false;
    }
  }

  [[nodiscard]] std::uint64_t take_matches(BlockScratch& scratch) const override {
    return first_->take_matches(*static_cast<ConfirmedScratch&>(scratch).first);
  }

 private:
  std::unique_ptr<const BlockEngine> first_;
  std::unique_ptr<Group[]> groups_;
  std::size_t group_count_;
  TemplateBits confirmed_;  // the templates of the groups
};

}  // namespace

std::unique_ptr<const BlockEngine> make_confirmed_block_engine(std::unique_ptr<const BlockEngine> first,
                                                               std::span<const TemplateShape> shapes,
                                                               std::span<const std::size_t> order, bool fold_case,
                                                               VectorLevel level, std::size_t group_templates,
                                                               std::size_t cache_bytes) {
  if (first == nullptr || order.empty() || shapes.size() > TEMPLATE_BITS || order.size() > shapes.size()) {
    return nullptr;
  }
  group_templates = std::clamp<std::size_t>(group_templates, 1, order.size());
  const std::size_t count = (order.size() + group_templates - 1) / group_templates;
  std::unique_ptr<Group[]> groups(new (std::nothrow) Group[count]);
  std::unique_ptr<TemplateShape[]> members(new (std::nothrow) TemplateShape[group_templates]);
  if (groups == nullptr || members == nullptr) return nullptr;
  // One thread's groups take no more than one automaton of all would.
  const std::size_t group_cache_bytes = cache_bytes / count;
  const std::size_t growth_bytes = DFA_SHARED_GROWTH_BYTES / count;
  TemplateBits confirmed = 0;
  for (std::size_t g = 0; g < count; ++g) {
    Group& group = groups[g];
    const std::size_t from = g * group_templates;
    const std::size_t n = std::min(group_templates, order.size() - from);
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t t = order[from + j];
      if (t >= shapes.size() || (confirmed >> t & 1u) != 0) return nullptr;
      confirmed |= TemplateBits{1} << t;
      group.index[j] = static_cast<std::uint8_t>(t);
      group.members |= TemplateBits{1} << t;
      members[j] = shapes[t];
    }
    group.engine = make_dfa_block_engine({members.get(), n}, fold_case, level, group_cache_bytes, growth_bytes);
    if (group.engine == nullptr) return nullptr;
  }
  return std::unique_ptr<const BlockEngine>(new (std::nothrow)
                                                ConfirmedBlockEngine(std::move(first), std::move(groups), count, confirmed));
}

}  // namespace trawl
