// DEFINE ANALYZER: function, tokenizers and filters.
#include "engine/sql/syntax/analyzer.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/syn/stmt_define.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn {

namespace {

// Language tokens carry the tree's variant index.
static_assert(static_cast<int>(Language::Arabic) == static_cast<int>(sql::Language::Arabic) &&
              static_cast<int>(Language::Norwegian) == static_cast<int>(sql::Language::Norwegian) &&
              static_cast<int>(Language::Turkish) == static_cast<int>(sql::Language::Turkish));

// Shared by parse_ngram and the SNOWBALL and MAPPER branches of parse_filter. Those keep the
// opening token, because expect_closing_delimiter takes its span along with kClose.
const TokenKind kOpen = TokenKind::open(Delim::Paren);
const TokenKind kClose = TokenKind::close(Delim::Paren);

// Keeps the tokenizers in written order, repeats included. The body runs before the comma test, so
// at least one is required and a comma must be followed by another: `blank, class` gives two
// entries, while in `blank, COMMENT` the token after the comma is rejected.
ParseResult<std::vector<sql::Tokenizer>> parse_tokenizers(Parser& p) {
  std::vector<sql::Tokenizer> out;
  do {
    Token t = p.next_token();
    if (t.kind == kw(Keyword::Blank)) {
      out.push_back(sql::Tokenizer::Blank);
    } else if (t.kind == kw(Keyword::Camel)) {
      out.push_back(sql::Tokenizer::Camel);
    } else if (t.kind == kw(Keyword::Class)) {
      out.push_back(sql::Tokenizer::Class);
    } else if (t.kind == kw(Keyword::Punct)) {
      out.push_back(sql::Tokenizer::Punct);
    } else {
      return fail(p.unexpected(t, "a tokenizer"));
    }
  } while (p.eat_token(TokenKind(TokenTag::Comma)));
  return out;
}

// `(a, b)` of the n-gram filters.
ParseResult<sql::Filter> parse_ngram(Parser& p, sql::Filter::Kind kind) {
  Token open = QLR_TRY(p.expect_token(kOpen));
  sql::Filter f{kind};
  f.min = QLR_TRY(p.parse_u16_token());
  QLR_TRY(p.expect_token(TokenKind(TokenTag::Comma)));
  f.max = QLR_TRY(p.parse_u16_token());
  QLR_TRY_VOID(p.expect_closing_delimiter(kClose, open.span));
  return f;
}

// Consumes one token and picks the filter from it. Three keywords stand alone; the other four need
// a parenthesised argument right after them. A token that is no keyword and a keyword that names
// no filter both fall through to the same error at the end.
ParseResult<sql::Filter> parse_filter(Parser& p) {
  using K = sql::Filter::Kind;
  Token t = p.next_token();
  if (t.is(TokenTag::Keyword)) {
    switch (t.kind.as_keyword()) {
      case Keyword::Ascii: return sql::Filter::simple(K::Ascii);
      case Keyword::Lowercase: return sql::Filter::simple(K::Lowercase);
      case Keyword::Uppercase: return sql::Filter::simple(K::Uppercase);
      case Keyword::Edgengram: return parse_ngram(p, K::EdgeNgram);
      case Keyword::Ngram: return parse_ngram(p, K::Ngram);
      case Keyword::Snowball: {
        Token open = QLR_TRY(p.expect_token(kOpen));
        sql::Filter f{K::Snowball};
        // The cast holds only while both Language enums number their members alike; the
        // static_assert above checks this for three of them.
        f.language = static_cast<sql::Language>(QLR_TRY(p.parse_language_token()));
        QLR_TRY_VOID(p.expect_closing_delimiter(kClose, open.span));
        return f;
      }
      case Keyword::Mapper: {
        Token open = QLR_TRY(p.expect_token(kOpen));
        sql::Filter f{K::Mapper};
        f.path = QLR_TRY(p.parse_strand_token());
        QLR_TRY_VOID(p.expect_closing_delimiter(kClose, open.span));
        return f;
      }
      default: break;
    }
  }
  return fail(p.unexpected(t, "a filter"));
}

}  // namespace

// Clauses may come in any order or not at all. The first token that opens none of them ends the
// statement and stays unread for the caller.
ParseResult<sql::DefineAnalyzerStatement> parse_define_analyzer(Parser& p) {
  auto prefix = QLR_TRY(parse_define_prefix(p));
  sql::DefineAnalyzerStatement s;
  s.if_not_exists = prefix.if_not_exists;
  s.overwrite = prefix.overwrite;
  s.name = QLR_TRY(p.parse_ident_token());
  while (true) {
    if (p.eat_token(kw(Keyword::Comment))) {
      s.comment = QLR_TRY(p.parse_strand_token());
    } else if (p.eat_token(kw(Keyword::Function))) {
      s.function = QLR_TRY(parse_custom_function_name(p));
    } else if (p.eat_token(kw(Keyword::Tokenizers))) {
      s.tokenizers = QLR_TRY(parse_tokenizers(p));
    } else if (p.eat_token(kw(Keyword::Filters))) {
      // Collected in a fresh list, so a second FILTERS clause replaces the first instead of
      // extending it.
      std::vector<sql::Filter> filters;
      do {
        filters.push_back(QLR_TRY(parse_filter(p)));
      } while (p.eat_token(TokenKind(TokenTag::Comma)));
      s.filters = std::move(filters);
    } else {
      return s;
    }
  }
}

}  // namespace qlr::engine::syn
