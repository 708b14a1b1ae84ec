/*
 * Text goes out under a thread-local mode, depth and pending line break. The first enabled
 * PrettyWriter takes the mode and clears depth and break; joiners and indentation guards then ask
 * for breaks by setting a flag, which the owner turns into a line feed and tabs just before its
 * next text. Nested pieces must therefore write through the owner, or their breaks stay pending. A
 * break still pending when the owner closes is dropped.
 */
#include "engine/sql/text/pretty.h"

#include <cstdio>
#include <cstdlib>

namespace qlr::engine::sql {

namespace {

struct PrettyState {
  uint32_t indent = 0;
  bool pretty = false;
  // A flag and not a count, so a joiner's break followed by a guard's still gives one line feed.
  bool new_line = false;
};

// Per thread by design: renderers never share a mode across threads.
PrettyState& state() {
  thread_local PrettyState s;
  return s;
}

enum class Sep { CommaValues, CommaFlat, Line, BlankLine, Text, Bar };

FmtResult write_separator(TextSink& sink, Sep sep, const std::string& text) {
  const bool pretty = pretty_active();
  switch (sep) {
    case Sep::CommaValues:
      if (!pretty) return sink.write_str(", ");
      QLR_TRY_VOID(sink.write_char(','));
      // The break waits for the next item's text, which gets the depth in force by then: items a
      // and b at depth 1 give "a,", a line feed, a tab and "b".
      mark_line_break();
      return {};
    case Sep::CommaFlat: return sink.write_str(", ");
    case Sep::Line:
      if (!pretty) return sink.write_char('\n');
      mark_line_break();
      return {};
    case Sep::BlankLine:
      if (!pretty) return sink.write_str("\n\n");
      // The first feed goes out now and the second stays pending, so the empty line between items
      // carries no tabs.
      QLR_TRY_VOID(sink.write_char('\n'));
      mark_line_break();
      return {};
    case Sep::Text: return sink.write_str(text);
    case Sep::Bar: return sink.write_str(" | ");
  }
  return {};
}

Fmt joiner(size_t count, ItemFn item, Sep sep, std::string text = {}) {
  return Fmt([count, item = std::move(item), sep, text = std::move(text)](TextSink& sink) -> FmtResult {
    for (size_t i = 0; i < count; ++i) {
      if (i) QLR_TRY_VOID(write_separator(sink, sep, text));
      QLR_TRY_VOID(item(i, sink));
    }
    return {};
  });
}

}  // namespace

void pretty_fatal(std::string_view message) {
  std::fprintf(stderr, "internal error: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

FmtResult StringSink::write_str(std::string_view text) {
  out_.append(text);
  return {};
}

FmtResult StringSink::write_char(char c) {
  out_.push_back(c);
  return {};
}

bool pretty_active() { return state().pretty; }
void mark_line_break() { state().new_line = true; }
uint32_t pretty_indent() { return state().indent; }

PrettyWriter::PrettyWriter(TextSink& target, bool enable) : target_(target) {
  PrettyState& s = state();
  if (enable && !s.pretty) {
    s.pretty = true;
    s.new_line = false;
    s.indent = 0;
    owner_ = true;
  }
}

PrettyWriter::~PrettyWriter() {
  if (!owner_) return;
  PrettyState& s = state();
  if (!s.pretty) pretty_fatal("pretty status changed unexpectedly");
  s.pretty = false;
}

FmtResult PrettyWriter::flush_line_break() {
  PrettyState& s = state();
  if (!owner_ || !s.new_line) return {};
  s.new_line = false;
  QLR_TRY_VOID(target_.write_char('\n'));
  for (uint32_t i = 0; i < s.indent; ++i) QLR_TRY_VOID(target_.write_char('\t'));
  return {};
}

FmtResult PrettyWriter::write_str(std::string_view text) {
  QLR_TRY_VOID(flush_line_break());
  return target_.write_str(text);
}

FmtResult PrettyWriter::write_char(char c) {
  QLR_TRY_VOID(flush_line_break());
  return target_.write_char(c);
}

PrettyIndentGuard::PrettyIndentGuard(int8_t increment) : increment_(increment) {
  PrettyState& s = state();
  // Signed 64-bit arithmetic lets a negative increment lower the depth: 2 with -1 gives 1. The
  // depth must not go below zero, since the cast back would wrap it to a huge tab count.
  s.indent = static_cast<uint32_t>(static_cast<int64_t>(s.indent) + increment_);
  s.new_line = true;
}

PrettyIndentGuard::~PrettyIndentGuard() {
  PrettyState& s = state();
  s.indent = static_cast<uint32_t>(static_cast<int64_t>(s.indent) - increment_);
  s.new_line = true;
}

FmtResult Fmt::fmt(TextSink& sink) {
  if (!fn_) pretty_fatal("only call Fmt::fmt once");
  // Moving out of *fn_ leaves the optional engaged, so reset() is what makes a second call, even
  // one made from inside fn, stop at the check above.
  Fn fn = std::move(*fn_);
  fn_.reset();
  return fn(sink);
}

Fmt comma_separated_values(size_t count, ItemFn item) { return joiner(count, std::move(item), Sep::CommaValues); }
Fmt comma_separated_flat(size_t count, ItemFn item) { return joiner(count, std::move(item), Sep::CommaFlat); }
Fmt line_separated(size_t count, ItemFn item) { return joiner(count, std::move(item), Sep::Line); }
Fmt blank_line_separated(size_t count, ItemFn item) { return joiner(count, std::move(item), Sep::BlankLine); }
Fmt text_separated(size_t count, ItemFn item, std::string separator) {
  return joiner(count, std::move(item), Sep::Text, std::move(separator));
}
Fmt fmt_join_with_bar(size_t count, ItemFn item) { return joiner(count, std::move(item), Sep::Bar); }

}  // namespace qlr::engine::sql
