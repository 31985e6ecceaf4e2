/*
 * Narrows the lines one engine names by walking each with small automata over groups of the
 * templates. The factory splits the templates given in `order` into groups, builds an automaton
 * for each and hands them, with the first engine, to the combined engine. A search loops over the
 * first engine's hits, cuts out the whole line, asks the groups that hold a named template, and
 * returns the line's start once some template is left. What was named, and how exactly, stays in
 * the caller's scratch until the next find(), so those queries must follow the find() they ask
 * about.
 */
#include "match/confirmed_block_engine.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <new>

#include "match/dfa_block_engine.h"
#include "platform/bytes.h"

namespace trawl {
namespace {

constexpr std::size_t TEMPLATE_BITS = sizeof(TemplateBits) * CHAR_BIT;

// The automaton of some templates: its template j is template index[j] of
// the whole set.
struct Group {
  std::unique_ptr<const BlockEngine> engine;
  TemplateBits members = 0;  // in the bits of the whole set
  std::uint8_t index[TEMPLATE_BITS] = {};

  // Translates a group's own bits to the whole set's, lowest bit first: with index {5, 2}, own bit
  // 1 becomes bit 2. Unused index entries are 0, so the mask keeps a stray bit from adding
  // template 0 to a group without it.
  [[nodiscard]] TemplateBits in_set(TemplateBits own) const {
    TemplateBits bits = 0;
    for (; own != 0; own &= own - 1) bits |= TemplateBits{1} << index[std::countr_zero(own)];
    return bits & members;
  }
};

struct ConfirmedScratch final : BlockScratch {
  std::unique_ptr<BlockScratch> first;
  std::unique_ptr<std::unique_ptr<BlockScratch>[]> groups;
  TemplateBits named = ALL_TEMPLATES;  // for the line find() named last
  bool exact = false;                  // and whether the first named it exactly, no automaton asked
};

class ConfirmedBlockEngine final : public BlockEngine {
 public:
  ConfirmedBlockEngine(std::unique_ptr<const BlockEngine> first, std::unique_ptr<Group[]> groups, std::size_t count,
                       TemplateBits confirmed)
      : first_(std::move(first)), groups_(std::move(groups)), group_count_(count), confirmed_(confirmed) {}

  // All or nothing: if the first's scratch or a single group's can't be had, the result is null,
  // so find() can use each without a check.
  [[nodiscard]] std::unique_ptr<BlockScratch> make_scratch() const override {
    std::unique_ptr<ConfirmedScratch> scratch(new (std::nothrow) ConfirmedScratch);
    if (scratch == nullptr) return nullptr;
    scratch->first = first_->make_scratch();
    scratch->groups.reset(new (std::nothrow) std::unique_ptr<BlockScratch>[group_count_]);
    if (scratch->first == nullptr || scratch->groups == nullptr) return nullptr;
    for (std::size_t g = 0; g < group_count_; ++g) {
      scratch->groups[g] = groups_[g].engine->make_scratch();
      if (scratch->groups[g] == nullptr) return nullptr;
    }
    return scratch;
  }

  [[nodiscard]] std::size_t find(const char* data, std::size_t size, std::size_t from,
                                 BlockScratch& scratch) const override {
    auto& s = static_cast<ConfirmedScratch&>(scratch);
    for (std::size_t at = from; at < size;) {
      const std::size_t hit = first_->find(data, size, at, *s.first);
      if (hit >= size) break;
      // The hit may lie anywhere in its line, so both ends are looked up. `at` is `from` or the
      // byte past a line feed, which bounds the walk back; a line feed must follow the hit within
      // the stretch.
      const std::size_t line = line_start_of(data, at, hit);
      const auto* lf = static_cast<const char*>(std::memchr(data + hit, '\n', size - hit));
      const std::size_t line_end = static_cast<std::size_t>(lf - data) + 1;
      TemplateBits named = first_->templates_named(*s.first);
      // The line alone is each group's stretch: it ends with its line feed,
      // and the byte after it is in the first's stretch.
      TemplateBits confirmed = named & ~confirmed_;
      const bool asked = (named & confirmed_) != 0;
      for (std::size_t g = 0; asked && g < group_count_; ++g) {
        const Group& group = groups_[g];
        if ((named & group.members) == 0) continue;
        BlockScratch& own = *s.groups[g];
        // An automaton that has given up is not walked; its whole group passes, which leaves the
        // first's names for it as they were.
        if (group.engine->given_up(own)) {
          confirmed |= group.members;
        } else if (group.engine->find(data, line_end, line, own) < line_end) {
          const TemplateBits own_named = group.engine->templates_named(own);
          // ALL_TEMPLATES singles out no template, so it stands for the whole group and is not
          // translated through the index.
          confirmed |= own_named == ALL_TEMPLATES ? group.members : group.in_set(own_named);
        }
      }
      // A group may confirm a template the first did not name. If the first names {1, 4}, a group
      // of {1, 2} confirms 2 and 4 is in no group, then {2, 4} cut by {1, 4} leaves {4}.
      named &= confirmed;
      if (named != 0) {
        s.named = named;
        s.exact = !asked && first_->named_exactly(*s.first);
        return line;
      }
      // Going on past the line feed keeps the first from naming the rejected line again, and moves
      // `at` forward on every round.
      at = line_end;
    }
    s.named = ALL_TEMPLATES;
    s.exact = false;
    return size;
  }

  // The first's names are passed on as they are where no automaton was
  // asked of the line.
  [[nodiscard]] bool named_exactly(const BlockScratch& scratch) const override {
    return static_cast<const ConfirmedScratch&>(scratch).exact;
  }

  [[nodiscard]] TemplateBits templates_named(const BlockScratch& scratch) const override {
    return static_cast<const ConfirmedScratch&>(scratch).named;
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
                                                               std::size_t group_templates) {
  // An empty order must be turned away before the clamp, whose upper bound would otherwise be
  // below its lower one.
  if (first == nullptr || order.empty() || shapes.size() > TEMPLATE_BITS || order.size() > shapes.size()) {
    return nullptr;
  }
  group_templates = std::clamp<std::size_t>(group_templates, 1, order.size());
  // Rounds up, so the last group may be short: five templates in groups of two make three groups,
  // the last of one.
  const std::size_t count = (order.size() + group_templates - 1) / group_templates;
  std::unique_ptr<Group[]> groups(new (std::nothrow) Group[count]);
  // One buffer serves every group in turn and is gone on return, so an engine can't count on its
  // shapes after it is built.
  std::unique_ptr<TemplateShape[]> members(new (std::nothrow) TemplateShape[group_templates]);
  if (groups == nullptr || members == nullptr) return nullptr;
  // One thread's groups take no more than one automaton of all would.
  const std::size_t cache_bytes = DFA_CACHE_BYTES / count;
  // The growth shared between threads is split likewise: with four groups, each gets 262144 bytes
  // of the 1 MiB.
  const std::size_t growth_bytes = DFA_SHARED_GROWTH_BYTES / count;
  TemplateBits confirmed = 0;
  for (std::size_t g = 0; g < count; ++g) {
    Group& group = groups[g];
    const std::size_t from = g * group_templates;
    const std::size_t n = std::min(group_templates, order.size() - from);
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t t = order[from + j];
      // The range test comes first, as it keeps the shift below the mask's width. A repeated
      // template is refused, so each belongs to one group at most.
      if (t >= shapes.size() || (confirmed >> t & 1u) != 0) return nullptr;
      confirmed |= TemplateBits{1} << t;
      group.index[j] = static_cast<std::uint8_t>(t);
      group.members |= TemplateBits{1} << t;
      members[j] = shapes[t];
    }
    group.engine = make_dfa_block_engine({members.get(), n}, fold_case, cache_bytes, growth_bytes);
    if (group.engine == nullptr) return nullptr;
  }
  return std::unique_ptr<const BlockEngine>(new (std::nothrow)
                                                ConfirmedBlockEngine(std::move(first), std::move(groups), count, confirmed));
}

}  // namespace trawl
