// DEFINE INDEX with its index kinds, and the local idioms that name the
// indexed fields.
#include <cmath>

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/syn/stmt_define.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn {

namespace {

// Reads the options of SEARCH, starting from the defaults.
ParseResult<sql::SearchParams> parse_search_params(Parser& p) {
  sql::SearchParams s;
  while (true) {
    // Peeking matters because this loop runs inside the one of parse_define_index. In `SEARCH
    // ANALYZER x COMMENT 'y'`, COMMENT is no search option, so it stays unread and the outer loop
    // takes it as a clause of the index.
    Token t = p.peek_token();
    if (!t.is(TokenTag::Keyword)) return s;
    switch (t.kind.as_keyword()) {
      case Keyword::Analyzer:
        p.pop_peeked_token();
        s.az = QLR_TRY(p.parse_ident_token());
        break;
      case Keyword::Bm25: {
        p.pop_peeked_token();
        // Peeked and compared instead of eaten, since the token's span is needed for the closing
        // delimiter. The parentheses are optional, but once opened they must hold both numbers:
        // `BM25(1.2, 0.75)` sets k1 to 1.2 and b to 0.75, and `BM25(1.2)` fails at the missing
        // comma.
        Token open = p.peek_token();
        if (open.kind == TokenKind::open(Delim::Paren)) {
          p.pop_peeked_token();
          float k1 = QLR_TRY(p.parse_f32_token());
          QLR_TRY(p.expect_token(TokenKind(TokenTag::Comma)));
          float b = QLR_TRY(p.parse_f32_token());
          QLR_TRY_VOID(p.expect_closing_delimiter(TokenKind::close(Delim::Paren), open.span));
          s.sc = sql::Scoring::bm25(k1, b);
        } else {
          s.sc = sql::Scoring::bm25();
        }
        break;
      }
      case Keyword::Vs:
        p.pop_peeked_token();
        // BM25 and VS write the same field, so the later of the two wins.
        s.sc = sql::Scoring::vs();
        break;
      case Keyword::Highlights:
        p.pop_peeked_token();
        s.hl = true;
        break;
      case Keyword::DocIdsOrder:
        p.pop_peeked_token();
        s.doc_ids_order = QLR_TRY(p.parse_unsigned_token());
        break;
      case Keyword::DocLengthsOrder:
        p.pop_peeked_token();
        s.doc_lengths_order = QLR_TRY(p.parse_unsigned_token());
        break;
      case Keyword::PostingsOrder:
        p.pop_peeked_token();
        s.postings_order = QLR_TRY(p.parse_unsigned_token());
        break;
      case Keyword::TermsOrder:
        p.pop_peeked_token();
        s.terms_order = QLR_TRY(p.parse_unsigned_token());
        break;
      case Keyword::DocIdsCache:
        p.pop_peeked_token();
        s.doc_ids_cache = QLR_TRY(p.parse_unsigned_token());
        break;
      case Keyword::DocLengthsCache:
        p.pop_peeked_token();
        s.doc_lengths_cache = QLR_TRY(p.parse_unsigned_token());
        break;
      case Keyword::PostingsCache:
        p.pop_peeked_token();
        s.postings_cache = QLR_TRY(p.parse_unsigned_token());
        break;
      case Keyword::TermsCache:
        p.pop_peeked_token();
        s.terms_cache = QLR_TRY(p.parse_unsigned_token());
        break;
      default: return s;
    }
  }
}

// After MTREE DIMENSION n.
ParseResult<sql::MTreeParams> parse_mtree_params(Parser& p, uint16_t dimension) {
  sql::MTreeParams m;
  // The dimension is mandatory and has been read by the caller; the options below only refine the
  // defaults of MTreeParams.
  m.dimension = dimension;
  while (true) {
    Token t = p.peek_token();
    if (!t.is(TokenTag::Keyword)) return m;
    switch (t.kind.as_keyword()) {
      case Keyword::Distance:
        p.pop_peeked_token();
        m.distance = QLR_TRY(parse_distance(p));
        break;
      case Keyword::Type:
        p.pop_peeked_token();
        m.vector_type = QLR_TRY(parse_vector_type(p));
        break;
      case Keyword::Capacity:
        p.pop_peeked_token();
        m.capacity = QLR_TRY(p.parse_u16_token());
        break;
      case Keyword::DocIdsOrder:
        p.pop_peeked_token();
        m.doc_ids_order = QLR_TRY(p.parse_unsigned_token());
        break;
      case Keyword::DocIdsCache:
        p.pop_peeked_token();
        m.doc_ids_cache = QLR_TRY(p.parse_unsigned_token());
        break;
      case Keyword::MTreeCache:
        p.pop_peeked_token();
        m.mtree_cache = QLR_TRY(p.parse_unsigned_token());
        break;
      // A keyword that is no M-tree option goes back unread to the clause loop of
      // parse_define_index.
      default: return m;
    }
  }
}

// After HNSW DIMENSION n. The derived m0 and ml are settled after the
// options, from the final m.
ParseResult<sql::HnswParams> parse_hnsw_params(Parser& p, uint16_t dimension) {
  sql::HnswParams h;
  h.dimension = dimension;
  // These stay apart from the params so that a value that was written can be told from one to be
  // derived. Options come in any order, so M may follow M0: `M0 20 M 8` keeps an m0 of 20, while
  // `M 8` alone derives 16.
  std::optional<uint8_t> m0;
  std::optional<double> ml;
  while (true) {
    Token t = p.peek_token();
    if (!t.is(TokenTag::Keyword)) break;
    // A break inside the switch leaves only the switch, so this flag carries the decision to end
    // the loop. The function cannot return from the default case as its siblings do, because m0
    // and ml are still to be settled below.
    bool option = true;
    switch (t.kind.as_keyword()) {
      case Keyword::Distance:
        p.pop_peeked_token();
        h.distance = QLR_TRY(parse_distance(p));
        break;
      case Keyword::Type:
        p.pop_peeked_token();
        h.vector_type = QLR_TRY(parse_vector_type(p));
        break;
      case Keyword::Efc:
        p.pop_peeked_token();
        h.ef_construction = QLR_TRY(p.parse_u16_token());
        break;
      case Keyword::M:
        p.pop_peeked_token();
        h.m = QLR_TRY(p.parse_u8_token());
        break;
      case Keyword::M0:
        p.pop_peeked_token();
        m0 = QLR_TRY(p.parse_u8_token());
        break;
      case Keyword::Lm:
        p.pop_peeked_token();
        ml = QLR_TRY(p.parse_float_token());
        break;
      case Keyword::ExtendCandidates:
        p.pop_peeked_token();
        h.extend_candidates = true;
        break;
      case Keyword::KeepPrunedConnections:
        p.pop_peeked_token();
        h.keep_pruned_connections = true;
        break;
      default: option = false; break;
    }
    if (!option) break;
  }
  // Twice an m of 128 or more does not fit in 8 bits: it saturates rather
  // than wrapping to a tiny layer-0 neighbourhood.
  h.m0 = m0 ? *m0 : static_cast<uint8_t>(std::min(2u * h.m, 255u));
  // An LM that was written is taken as it is. Otherwise the value is the inverse of the natural
  // logarithm of the final m: an m of 8 gives 1 / 2.079, about 0.481.
  h.ml = sql::Number(ml ? *ml : 1.0 / std::log(static_cast<double>(h.m)));
  return h;
}

}  // namespace

// Forwards to the Parser method of the same name. parse_define_field uses it for the field's name
// and parse_define_index for each column.
ParseResult<sql::Idiom> parse_local_idiom(Parser& p) { return p.parse_local_idiom(); }

// After the name and table, clauses are gathered in any order, and the rules that tie one clause
// to another are checked only once all have been read. An index kind given twice keeps the last
// one.
ParseResult<sql::DefineIndexStatement> parse_define_index(Parser& p) {
  auto prefix = QLR_TRY(parse_define_prefix(p));
  sql::DefineIndexStatement s;
  s.if_not_exists = prefix.if_not_exists;
  s.overwrite = prefix.overwrite;
  s.name = QLR_TRY(p.parse_ident_token());
  QLR_TRY(p.expect_token(kw(Keyword::On)));
  p.eat_token(kw(Keyword::Table));
  s.what = QLR_TRY(p.parse_ident_token());
  while (true) {
    Token t = p.peek_token();
    if (!t.is(TokenTag::Keyword)) break;
    // Plays the same part as the flag in parse_hnsw_params: the default case clears it, and the
    // loop ends with the token unread so that the checks below still run.
    bool clause = true;
    switch (t.kind.as_keyword()) {
      case Keyword::Comment:
        p.pop_peeked_token();
        s.comment = QLR_TRY(p.parse_strand_token());
        break;
      case Keyword::Concurrently:
        p.pop_peeked_token();
        s.concurrently = true;
        break;
      case Keyword::Defer:
        p.pop_peeked_token();
        s.defer = true;
        break;
      case Keyword::Count:
        p.pop_peeked_token();
        s.index = sql::Index{sql::Index::Kind::Count};
        break;
      case Keyword::Unique:
        p.pop_peeked_token();
        s.index = sql::Index{sql::Index::Kind::Uniq};
        break;
      case Keyword::Fields: {
        p.pop_peeked_token();
        // At least one idiom must follow FIELDS, and each comma demands another. The finished list
        // replaces the columns of an earlier FIELDS clause.
        std::vector<sql::Idiom> cols;
        cols.push_back(QLR_TRY(parse_local_idiom(p)));
        while (p.eat_token(TokenKind(TokenTag::Comma))) cols.push_back(QLR_TRY(parse_local_idiom(p)));
        s.cols = std::move(cols);
        break;
      }
      case Keyword::Search: {
        p.pop_peeked_token();
        sql::Index index{sql::Index::Kind::Search};
        // Takes every search option that follows and hands back control at the first token that is
        // not one, which this loop then examines as a clause.
        index.search = QLR_TRY(parse_search_params(p));
        s.index = std::move(index);
        break;
      }
      case Keyword::MTree: {
        p.pop_peeked_token();
        // DIMENSION has to come directly after the index kind; it is not one of the options that
        // parse_mtree_params accepts in any order.
        QLR_TRY(p.expect_token(kw(Keyword::Dimension)));
        uint16_t dimension = QLR_TRY(p.parse_u16_token());
        sql::Index index{sql::Index::Kind::MTree};
        index.mtree = QLR_TRY(parse_mtree_params(p, dimension));
        s.index = std::move(index);
        break;
      }
      case Keyword::Hnsw: {
        p.pop_peeked_token();
        QLR_TRY(p.expect_token(kw(Keyword::Dimension)));
        uint16_t dimension = QLR_TRY(p.parse_u16_token());
        sql::Index index{sql::Index::Kind::Hnsw};
        index.hnsw = QLR_TRY(parse_hnsw_params(p, dimension));
        s.index = std::move(index);
        break;
      }
      default: clause = false; break;
    }
    if (!clause) break;
  }
  // This can't be tested inside the loop, as `COUNT FIELDS a` and `FIELDS a COUNT` must fail
  // alike.
  if (s.index.kind == sql::Index::Kind::Count && !s.cols.empty())
    return fail(SyntaxError("Cannot create a count index with fields"));
  // Only the final kind counts: `UNIQUE DEFER` and `DEFER UNIQUE` both fail, whereas DEFER with
  // another kind passes this check.
  if (s.index.kind == sql::Index::Kind::Uniq && s.defer)
    return fail(SyntaxError("Unique index does not support DEFER."));
  return s;
}

}  // namespace qlr::engine::syn
