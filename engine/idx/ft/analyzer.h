// The text analyzer of full-text indexes: an optional custom function, the
// tokenizers that cut text into tokens, and the filters that rewrite, drop
// or multiply them. Tokens keep their byte and character spans so that
// offsets can be stored for highlighting.
//
//   auto az = QLR_TRY(Analyzer::make(def, mappers));
//   auto toks = QLR_TRY(az->generate_tokens(stk, ctx, opt, "Hello, World!", FilteringStage::Indexing));
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/err/engine_error.h"
#include "engine/idx/ft/stores.h"
#include "engine/sql/syntax/analyzer.h"

namespace qlr::engine::sql {
class Value;
struct DefineAnalyzerStatement;
}  // namespace qlr::engine::sql
namespace qlr::engine::dbs {
struct Options;
}
namespace qlr::engine::eval {
struct Stk;
}

namespace qlr::engine::idx::ft {

enum class CharClass : uint8_t { Lower, Upper, Digit, Whitespace, Punctuation, Other };
[[nodiscard]] CharClass char_class(char32_t c);
// The same answer always asked of ICU (char_class answers ASCII from a table).
[[nodiscard]] CharClass char_class_icu(char32_t c);

enum class FilteringStage : uint8_t { Indexing, Querying };

struct Token {
  static constexpr uint32_t kSpan = UINT32_MAX;
  // A term made by a filter: its place in Tokens::terms; kSpan when the
  // term is the token's span of the text. An index, not a string, keeps a
  // long text's token list small.
  uint32_t owned = kSpan;
  uint32_t byte_start = 0, byte_end = 0;
  uint32_t char_start = 0, char_end = 0;
  uint32_t gen_start = 0;
  uint32_t len = 0;

  [[nodiscard]] bool has_owned() const { return owned != kSpan; }
};

struct Tokens {
  std::string text;
  std::vector<Token> tokens;
  std::vector<std::string> terms;  // the terms the filters made

  // Keeps a term made by a filter; the index goes into Token::owned.
  uint32_t own(std::string term) {
    terms.push_back(std::move(term));
    return static_cast<uint32_t>(terms.size() - 1);
  }

  // AnalyzerError when a span lies outside the text; built out of line.
  [[nodiscard]] EngineResult<std::string_view> term(const Token& t) const {
    if (t.has_owned()) return std::string_view(terms[t.owned]);
    if (t.byte_start < text.size() && t.byte_end <= text.size() && t.byte_start <= t.byte_end)
      return std::string_view(text.data() + t.byte_start, t.byte_end - t.byte_start);
    return out_of_range(t);
  }
  [[nodiscard]] EngineResult<sql::Value> to_value() const;

 private:
  [[nodiscard]] EngineResult<std::string_view> out_of_range(const Token& t) const;
};

using Mapper = tree::MapperMap;
using SharedMapper = std::shared_ptr<const Mapper>;
// Mapper files loaded by the datastore, by path as written.
using MapperLookup = std::function<SharedMapper(const std::string& path)>;

// Cuts text with the listed tokenizers; no tokenizers keeps every
// character that is not of class other.
[[nodiscard]] Tokens tokenize(const std::vector<sql::Tokenizer>& tokenizers, std::string text);
// Root-locale case mapping of a word. The *_icu forms always take the ICU
// path; lower_text/upper_text fold ASCII words directly and must agree.
[[nodiscard]] std::string lower_icu(std::string_view w);
[[nodiscard]] std::string upper_icu(std::string_view w);
[[nodiscard]] std::string lower_text(std::string_view w);
[[nodiscard]] std::string upper_text(std::string_view w);
// One line of a mapper file: "replacement<TAB>term".
[[nodiscard]] EngineResult<void> parse_mapper_line(size_t line_no, std::string_view line, Mapper& into);

class Analyzer {
 public:
  // Internal "Mapper not found for <path>" for a mapper the lookup lacks.
  [[nodiscard]] static EngineResult<std::shared_ptr<const Analyzer>> make(
      std::shared_ptr<const sql::DefineAnalyzerStatement> def, const MapperLookup& mappers);

  [[nodiscard]] EngineResult<Tokens> generate_tokens(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                     const dbs::Options& opt, std::string text,
                                                     FilteringStage stage) const;
  // Filters only (no custom function), for tests and the query side.
  [[nodiscard]] EngineResult<Tokens> apply_filters(Tokens toks, FilteringStage stage) const;
  // Texts of a value (strands, numbers, bools, arrays and objects deep).
  static void value_texts(const sql::Value& v, std::vector<std::string>& out);
  [[nodiscard]] EngineResult<std::vector<Tokens>> analyze_content(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                                  const dbs::Options& opt,
                                                                  const std::vector<sql::Value>& content,
                                                                  FilteringStage stage) const;
  // The tokens analyze_content gives, in the same order, handed to `sink`
  // at most `batch` at a time with the index of their text (the filters
  // work token by token, so a batch filters as the whole text would): a
  // long text's tokens are never all held at once. A text of `content`
  // is moved out of it, not copied.
  using TokenSink = std::function<EngineResult<void>(size_t text_index, const Tokens& part)>;
  [[nodiscard]] EngineResult<void> analyze_content_in_batches(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                              const dbs::Options& opt,
                                                              std::vector<sql::Value> content,
                                                              FilteringStage stage, size_t batch,
                                                              const TokenSink& sink) const;

  struct Prepared;

 private:
  Analyzer() = default;
  // The text after the definition's custom function, when it has one.
  [[nodiscard]] EngineResult<std::string> function_text(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                        const dbs::Options& opt, std::string text) const;
  std::shared_ptr<const sql::DefineAnalyzerStatement> def_;
  std::shared_ptr<const std::vector<Prepared>> filters_;
};

}  // namespace qlr::engine::idx::ft
