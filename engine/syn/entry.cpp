/*
 * Parses a whole text into one result, such as a value, a record id or a query. Most entry points
 * hand `run` a trace name, parser settings and a small parse function; `run` checks the size,
 * builds the parser, picks the stack, calls the function and then demands the end of the text. The
 * parse functions therefore need not check what follows them. A syntax error is rendered against
 * the source text and stored in an InvalidQuery error, from which rendered_error_of can fetch it
 * again. `datetime` drives the lexer directly and so makes its own size and trailing text checks.
 */
#include "engine/syn/entry.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "engine/cnf/settings.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/thing.h"
#include "engine/syn/big_stack.h"
#include "engine/syn/parser.h"
#include "engine/syn/stmt_control.h"
#include "platform/trace.h"

namespace qlr::engine::syn {
namespace {

// Carries the rendered error inside an EngineError as an object and not just as text, so that
// rendered_error_of can recognise it by its type and return it whole.
class RenderedErrorObject final : public ErrorObject {
 public:
  explicit RenderedErrorObject(RenderedError e) : error_(std::move(e)) {}
  [[nodiscard]] std::string text() const override { return error_.to_string(); }
  [[nodiscard]] std::string debug() const override { return debug_quote(error_.to_string()); }
  [[nodiscard]] const RenderedError& error() const { return error_; }

 private:
  RenderedError error_;
};

// The error is rendered here because this needs the query text, which the EngineError does not
// carry.
EngineError invalid_query(const SyntaxError& e, std::string_view source) {
  return EngineError::make(ErrorCode::InvalidQuery,
                           ErrorObjectPtr(std::make_shared<RenderedErrorObject>(e.render_on(source))));
}

// In bytes. A text of 255 is parsed on the current stack, one of 256 already on the big one.
constexpr size_t kShallowText = 256;

// Spans hold 32-bit offsets, so 4294967295 bytes is the longest text accepted. The narrowing casts
// on offsets rely on this check.
bool too_large(std::string_view text) { return text.size() > std::numeric_limits<uint32_t>::max(); }

// The two depth limits come from the configuration and are read on each call; the other settings
// keep their defaults until an entry point changes them.
ParserSettings engine_settings() {
  ParserSettings s;
  s.object_depth = cnf::max_object_parsing_depth();
  s.query_depth = cnf::max_query_parsing_depth();
  return s;
}

constexpr std::string_view kTraceTarget = "veldrindb::core::syn";

// Holds views and a pointer, not copies: what they refer to has to outlive the call of `run`.
struct EntryName {
  std::string_view name;
  std::string_view message;
  // Only the whole-query entry has capabilities to record.
  const ExperimentalCapabilities* caps = nullptr;
};

// The trace span of one entry-point call, entered for its duration.
struct EntryTrace {
  // Optional only because the two branches below build it with different fields; one of them
  // always fills it. It closes when the EntryTrace goes out of scope at the end of `run`.
  std::optional<platform::trace::ScopedSpan> span;
  EntryTrace(const EntryName& entry, size_t length) {
    const auto len = static_cast<unsigned long long>(length);
    if (entry.caps) {
      span.emplace(platform::trace::Level::trace, kTraceTarget, entry.name,
                   std::initializer_list<platform::trace::Field>{
                       {"length", len},
                       {"record_references", entry.caps->record_references},
                       {"bearer_access", entry.caps->bearer_access},
                       {"define_api", entry.caps->define_api}});
    } else {
      span.emplace(platform::trace::Level::trace, kTraceTarget, entry.name,
                   std::initializer_list<platform::trace::Field>{{"length", len}});
    }
    // Sent after the span is entered, so that the event belongs to it.
    QLR_EVENT(platform::trace::Level::trace, kTraceTarget, entry.message);
  }
};

// Runs `op` over the text and insists that only the end of the text follows.
template <class T, class Op>
EngineResult<T> run(EntryName entry, std::string_view text, ParserSettings settings, Op op) {
  // Comes before the size check, so a refused text is traced as well.
  EntryTrace trace(entry, text.size());
  if (too_large(text)) return fail(EngineError::make(ErrorCode::QueryTooLarge));
  Parser parser(text, settings);
  // Filled from inside the lambda when the helper is used, and read straight afterwards. That
  // relies on run_on_big_stack returning only after the call has finished.
  std::optional<decltype(op(parser))> outcome;
  // Every nesting level takes at least one byte, so a short text cannot
  // nest deep enough to need the helper thread (and its start-up cost).
  if (text.size() < kShallowText) {
    outcome.emplace(op(parser));
  } else {
    run_on_big_stack([&] { outcome.emplace(op(parser)); });
  }
  auto& result = *outcome;
  // A failure of the parse itself is reported first; leftover text matters only after a success.
  if (!result) return fail(invalid_query(result.error(), text));
  Token rest = parser.peek_token();
  if (!rest.is(TokenTag::Eof)) {
    SyntaxError e = rest.is(TokenTag::Invalid)
                        ? parser.unexpected(rest, "no more tokens")
                        : SyntaxError("Unexpected token `" + std::string(rest.kind.as_str()) +
                                      "`, expected no more tokens")
                              .with_span(rest.span);
    return fail(invalid_query(e, text));
  }
  return std::move(*result);
}

}  // namespace

EngineResult<sql::Value> json(std::string_view text) {
  return run<sql::Value>({"json", "Parsing inert JSON value"}, text,
                         engine_settings(), [](Parser& p) { return p.parse_json(); });
}

EngineResult<sql::Value> value_legacy_strand(std::string_view text) {
  ParserSettings s = engine_settings();
  s.legacy_strands = true;
  return run<sql::Value>({"value_legacy_strand", "Parsing VeldrinQL value, with legacy strings"},
                         text, s, [](Parser& p) { return p.parse_expression_fields(); });
}

EngineResult<sql::Thing> thing(std::string_view text) {
  return run<sql::Thing>({"thing", "Parsing VeldrinQL thing"}, text,
                         engine_settings(), [](Parser& p) { return p.parse_record_id(); });
}

EngineResult<sql::Thing> thing_with_range(std::string_view text) {
  return run<sql::Thing>({"thing_with_range", "Parsing VeldrinQL thing"}, text,
                         engine_settings(), [](Parser& p) -> Parser::Res<sql::Thing> {
    // The table name is read here because parse_record_id_or_range starts at the colon after it.
    auto table = QLR_TRY(p.parse_ident_token());
    return p.parse_record_id_or_range(std::move(table));
  });
}

EngineResult<sql::Kind> kind(std::string_view text) {
  // Kinds come from API paths, not from queries: fixed depths, not the
  // engine's settings.
  return run<sql::Kind>({"kind", "Parsing VeldrinQL duration"}, text, ParserSettings{},
                        [](Parser& p) { return p.parse_kind(); });
}

EngineResult<sql::Datetime> datetime(std::string_view text) {
  if (too_large(text)) return fail(EngineError::make(ErrorCode::QueryTooLarge));
  Lexer lexer(text);
  auto dt = lexer.lex_datetime_text();
  // A stop before the end wins over the reader's own failure.
  if (lexer.cursor() < text.size()) {
    // If the reader stops after 20 of 21 bytes, the span starts at 20 and is 1 long. The casts
    // cannot cut anything off, as the size was checked above.
    auto at = static_cast<uint32_t>(lexer.cursor());
    Span rest{at, static_cast<uint32_t>(text.size() - at)};
    return fail(invalid_query(SyntaxError("Trailing characters").with_span(rest), text));
  }
  if (!dt) return fail(invalid_query(dt.error(), text));
  return *dt;
}

EngineResult<sql::Duration> duration(std::string_view text) {
  return run<sql::Duration>({"duration", "Parsing VeldrinQL duration"}, text, ParserSettings{},
                            [](Parser& p) { return p.parse_duration_token(); });
}

// Copies the capabilities into the parser settings, where they take effect; the pointer given to
// the trace only records them. It stays valid because `caps` is a parameter that lives until `run`
// returns.
EngineResult<sql::Query> parse_with_capabilities(std::string_view text,
                                                 ExperimentalCapabilities caps) {
  ParserSettings s = engine_settings();
  s.record_references_enabled = caps.record_references;
  s.bearer_access_enabled = caps.bearer_access;
  s.define_api_enabled = caps.define_api;
  return run<sql::Query>({"parse_with_capabilities", "Parsing VeldrinQL query", &caps}, text,
                         s, [](Parser& p) { return parse_query_loop(p); });
}

EngineResult<sql::Query> parse(std::string_view text) {
  return parse_with_capabilities(text, ExperimentalCapabilities{});
}

EngineResult<sql::Block> block(std::string_view text) {
  return run<sql::Block>({"block", "Parsing VeldrinQL block"}, text,
                         engine_settings(), [](Parser& p) -> Parser::Res<sql::Block> {
    Token t = p.peek_token();
    if (t.kind != TokenKind::open(Delim::Brace))
      return fail(SyntaxError("Unexpected token `" + std::string(t.kind.as_str()) +
                              "` expected `{`")
                      .with_span(t.span));
    // parse_block starts after the brace and gets its span as an argument.
    p.pop_peeked_token();
    return parse_block(p, t.span);
  });
}

EngineResult<sql::Idiom> idiom(std::string_view text) {
  return run<sql::Idiom>({"idiom", "Parsing VeldrinQL idiom"}, text,
                         engine_settings(), [](Parser& p) { return p.parse_plain_idiom(); });
}

// For an error that has already been rendered, so no source text is needed here.
EngineError invalid_query_error(RenderedError error) {
  return EngineError::make(ErrorCode::InvalidQuery,
                           ErrorObjectPtr(std::make_shared<RenderedErrorObject>(std::move(error))));
}

// The pointer leads into the object held by `error`, so it must not be used after that object is
// gone. An InvalidQuery error with another sort of object also gives nullptr.
const RenderedError* rendered_error_of(const EngineError& error) {
  if (!error.is(ErrorCode::InvalidQuery)) return nullptr;
  auto* obj = dynamic_cast<const RenderedErrorObject*>(error.object("0"));
  return obj ? &obj->error() : nullptr;
}

}  // namespace qlr::engine::syn
