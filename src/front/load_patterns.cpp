/*
 * Turns the expression argument, or a pattern file's records, into templates in the caller's list,
 * then writes the listing. Both sources share one compile context, and whatever they store is
 * counted in the list, whose destructor releases it. The listing starts only once everything has
 * compiled, so a failed load writes none of it.
 */
#include "front/load_patterns.h"

#include <cstring>

#include "front/messages.h"
#include "pattern/compile.h"
#include "platform/output.h"
#include "platform/record_reader.h"

namespace trawl {
namespace {

constexpr std::string_view DASH_LINE = "--------------------------------------------------\n";

// Every record of the pattern file while the list has room; none when the
// file can't be opened or read, or a record is illegal.
std::optional<std::size_t> load_file(TemplateList& list, std::size_t room, const std::string& name,
                                      CompileContext& compile, Output& err) {
  const auto file = open_input_file(name);
  if (file == nullptr) {
    report_cannot_open(name, err);
    return std::nullopt;
  }
  RecordReader reader(*file);
  std::size_t count = 0;
  while (count < room) {
    const auto record = reader.next();
    if (!record) break;
    // The compiler reads zero-terminated text; the record's text ends at its
    // first zero byte already.
    char text[RECORD_SIZE];
    std::memcpy(text, record->data(), record->size());
    text[record->size()] = '\0';
    // One record can fill several slots, so the room left shrinks by what was stored: with room 64
    // and 62 stored, the next record may add 2.
    const auto compiled = compile_expression(text, list.slots + list.count, room - count, compile);
    count += compiled.stored;
    // Counted before the legality check, so that templates stored ahead of an illegal alternative
    // are still released.
    list.count += compiled.stored;
    if (!compiled.legal) return std::nullopt;
  }
  // The loop also ends without a record when a read fails; only this check tells that from the
  // file's end.
  if (reader.failed()) {
    report_cannot_read(name, reader.error(), err);
    return std::nullopt;
  }
  return count;
}

}  // namespace

TemplateList::~TemplateList() {
  for (std::size_t i = 0; i < count; ++i) release_template(heap_, slots[i]);
}

std::optional<std::size_t> load_expressions(TemplateList& list, std::size_t room, std::string& argument,
                                            LoadContext& context) {
  if (room > TEMPLATE_ROOM) room = TEMPLATE_ROOM;
  CompileContext compile{context.options.fold_case, context.heap, context.out, context.err};
  std::size_t count = 0;
  if (context.options.from_file) {
    const auto loaded = load_file(list, room, argument, compile, context.err);
    if (!loaded) return std::nullopt;
    count = *loaded;
  } else {
    const auto compiled = compile_expression(argument.data(), list.slots, room, compile);
    // Sets the count rather than adding to it, so the list must arrive empty.
    count = list.count = compiled.stored;
    if (!compiled.legal) return std::nullopt;
  }
  // The index is unsigned, so it is tested before it is decremented: a count of 3 dumps slots 2,
  // 1, 0.
  for (std::size_t i = context.listing ? count : 0; i-- > 0;) {
    dump_template(list.slots[i], context.out);
    context.out.write(DASH_LINE);
  }
  context.out.end_line();
  return count;
}

}  // namespace trawl
