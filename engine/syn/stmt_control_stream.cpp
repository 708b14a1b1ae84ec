/*
 * Takes statements one by one off the front of a caller's text buffer, building a new parser over
 * that buffer on each call. While input may still grow, a statement is given out only once a `;`
 * proves it finished; after the end of input, the end of the buffer serves as well. Consumed bytes
 * are erased and counted into a line and column offset, which moves error positions from the
 * buffer to the whole input. Callers use the partial form as text arrives, then the complete form
 * until it yields none.
 */
#include "engine/syn/stmt_control_stream.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/syn/big_stack.h"
#include "engine/syn/stmt_control.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn {

namespace {

constexpr size_t kWindow = std::numeric_limits<uint32_t>::max();
// Windows of 255 bytes or less parse on the current stack, as so little text can nest only so
// deep. The length measured is that of the whole window, not of the next statement.
constexpr size_t kStreamShallowText = 256;

// A view, not a copy: erasing from or appending to the buffer invalidates it and any parser built
// on it.
std::string_view window_of(const std::string& buffer) {
  return std::string_view(buffer.data(), std::min(buffer.size(), kWindow));
}

ParseResult<sql::Statement> parse_one(Parser& p, size_t window) {
  std::optional<ParseResult<sql::Statement>> out;
  if (window < kStreamShallowText) {
    out.emplace(parse_statement(p));
  } else {
    run_on_big_stack([&] { out.emplace(parse_statement(p)); });
  }
  return std::move(*out);
}

SyntaxError missing_semicolon(Token t) {
  return SyntaxError("Unexpected token `" + std::string(t.kind.as_str()) +
                     "` expected the query to end.")
      .with_labeled_span(t.span, MessageKind::Error,
                         "maybe forgot a semicolon after the previous statement?");
}

}  // namespace

void StatementStream::advance_location(std::string_view consumed) {
  size_t last_break = consumed.rfind('\n');
  std::string_view tail = consumed;
  if (last_break != std::string_view::npos) {
    line_offset_ += static_cast<size_t>(std::count(consumed.begin(), consumed.end(), '\n'));
    column_offset_ = 0;
    tail = consumed.substr(last_break + 1);
  }
  // Characters, not bytes: continuation bytes of UTF-8 do not count.
  for (unsigned char c : tail)
    if ((c & 0xC0) != 0x80) ++column_offset_;
}

RenderedError StatementStream::shifted(RenderedError e) const {
  e.offset_location(line_offset_, column_offset_);
  return e;
}

StreamResult StatementStream::parse_partial(std::string& buffer) {
  // A buffer past the window's reach can only move forward between
  // statements; a single statement that large is refused below.
  const bool oversized = buffer.size() > kWindow;
  std::optional<Parser> p;
  p.emplace(window_of(buffer), settings_);
  while (p->eat_token(kSemicolon)) {
  }
  Token next = p->peek_token();
  if (next.span.offset != 0 && oversized) {
    const size_t cut = next.span.offset;
    // The bytes are counted before they are erased, and the parser is rebuilt because its view no
    // longer matches the buffer.
    advance_location(std::string_view(buffer).substr(0, cut));
    buffer.erase(0, cut);
    p.emplace(window_of(buffer), settings_);
    next = p->peek_token();
  }
  if (next.is(TokenTag::Eof)) return std::optional<sql::Statement>();

  // A failure is not returned yet: `SELECT * FR` may fail only because the rest of the word has
  // not arrived.
  auto result = parse_one(*p, window_of(buffer).size());
  Token after = p->peek_token();
  // A parse that read up to the end of the buffer may have met a word, a
  // quoted name or a comment cut short there: the rest of the input decides.
  const bool cut_short = after.kind != kSemicolon && p->lexer().cursor() >= window_of(buffer).size();
  if (after.is(TokenTag::Eof) || cut_short) {
    if (buffer.size() > kWindow) {
      auto e = SyntaxError("Cannot parse query, statement exceeded maximum size of 4GB")
                   .with_span(p->last_span());
      return fail(shifted(e.render_on_bytes(buffer)));
    }
    return std::optional<sql::Statement>();
  }
  if (after.kind == kSemicolon) {
    p->pop_peeked_token();
    uint64_t end = after.span.end();
    while (p->peek_token().kind == kSemicolon) end = p->pop_peeked_token().span.end();
    // The bytes are copied because the error is rendered after the erase. It must also be shifted
    // before `advance_location` runs, while the offsets still describe the start of this text.
    const std::string consumed = buffer.substr(0, end);
    buffer.erase(0, end);
    std::optional<RenderedError> error;
    if (!result) error = shifted(result.error().render_on_bytes(consumed));
    advance_location(consumed);
    if (error) return fail(std::move(*error));
    return std::optional<sql::Statement>(std::move(*result));
  }
  // The buffer is left untouched on this path and the next, unlike an error that was followed by
  // `;`.
  if (!result) return fail(shifted(result.error().render_on_bytes(window_of(buffer))));
  return fail(shifted(missing_semicolon(after).render_on_bytes(window_of(buffer))));
}

StreamResult StatementStream::parse_complete(std::string& buffer) {
  Parser p(window_of(buffer), settings_);
  while (p.eat_token(kSemicolon)) {
  }
  if (p.peek_token().is(TokenTag::Eof)) {
    buffer.clear();
    return std::optional<sql::Statement>();
  }
  auto result = parse_one(p, window_of(buffer).size());
  if (!result) return fail(shifted(result.error().render_on_bytes(window_of(buffer))));
  Token after = p.peek_token();
  uint64_t end;
  if (after.is(TokenTag::Eof)) {
    // Blanks or comments after the last token stay behind; the next call finds only those and
    // empties the buffer.
    end = p.last_span().end();
  } else if (after.kind == kSemicolon) {
    end = p.pop_peeked_token().span.end();
  } else {
    return fail(shifted(missing_semicolon(after).render_on_bytes(window_of(buffer))));
  }
  advance_location(std::string_view(buffer).substr(0, end));
  buffer.erase(0, end);
  return std::optional<sql::Statement>(std::move(*result));
}

}  // namespace qlr::engine::syn
