#include "match/confirmed_block_engine.h"

#include <cstring>
#include <new>

#include "platform/bytes.h"

namespace trawl {
namespace {

struct ConfirmedScratch final : BlockScratch {
  std::unique_ptr<BlockScratch> first;
  std::unique_ptr<BlockScratch> second;
  TemplateBits named = ALL_TEMPLATES;  // for the line find() named last
};

class ConfirmedBlockEngine final : public BlockEngine {
 public:
  ConfirmedBlockEngine(std::unique_ptr<const BlockEngine> first, std::unique_ptr<const BlockEngine> second)
      : first_(std::move(first)), second_(std::move(second)) {}

  [[nodiscard]] std::unique_ptr<BlockScratch> make_scratch() const override {
    std::unique_ptr<ConfirmedScratch> scratch(new (std::nothrow) ConfirmedScratch);
    if (scratch == nullptr) return nullptr;
    scratch->first = first_->make_scratch();
    scratch->second = second_->make_scratch();
    if (scratch->first == nullptr || scratch->second == nullptr) return nullptr;
    return scratch;
  }

  [[nodiscard]] std::size_t find(const char* data, std::size_t size, std::size_t from,
                                 BlockScratch& scratch) const override {
    auto& s = static_cast<ConfirmedScratch&>(scratch);
    for (std::size_t at = from; at < size;) {
      const std::size_t hit = first_->find(data, size, at, *s.first);
      if (hit >= size) break;
      const std::size_t line = line_start_of(data, at, hit);
      const auto* lf = static_cast<const char*>(std::memchr(data + hit, '\n', size - hit));
      const std::size_t line_end = static_cast<std::size_t>(lf - data) + 1;
      TemplateBits named = first_->templates_named(*s.first);
      // The line alone is the second's stretch: it ends with its line feed,
      // and the byte after it is in the first's stretch.
      if (!second_->given_up(*s.second)) {
        if (second_->find(data, line_end, line, *s.second) < line_end) {
          named &= second_->templates_named(*s.second);
        } else {
          named = 0;
        }
      }
      if (named != 0) {
        s.named = named;
        return line;
      }
      at = line_end;
    }
    s.named = ALL_TEMPLATES;
    return size;
  }

  [[nodiscard]] TemplateBits templates_named(const BlockScratch& scratch) const override {
    return static_cast<const ConfirmedScratch&>(scratch).named;
  }

  void start_input(BlockScratch& scratch) const override {
    auto& s = static_cast<ConfirmedScratch&>(scratch);
    first_->start_input(*s.first);
    second_->start_input(*s.second);
  }

  [[nodiscard]] std::uint64_t take_matches(BlockScratch& scratch) const override {
    return first_->take_matches(*static_cast<ConfirmedScratch&>(scratch).first);
  }

 private:
  std::unique_ptr<const BlockEngine> first_;
  std::unique_ptr<const BlockEngine> second_;
};

}  // namespace

std::unique_ptr<const BlockEngine> make_confirmed_block_engine(std::unique_ptr<const BlockEngine> first,
                                                               std::unique_ptr<const BlockEngine> second) {
  if (first == nullptr || second == nullptr) return nullptr;
  return std::unique_ptr<const BlockEngine>(new (std::nothrow)
                                                ConfirmedBlockEngine(std::move(first), std::move(second)));
}

}  // namespace trawl
