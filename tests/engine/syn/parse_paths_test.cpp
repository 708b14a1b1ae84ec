// The lexer's edge cases against fixed outcomes: texts at the edges of
// words, identifiers, strands and numbers, each whole and cut short at
// spread places, print the query or render the error written in
// parse_paths.out. Keywords are checked against a walk of the word list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/sql/statements/query.h"
#include "engine/sql/value/node_ops.h"
#include "engine/syn/entry.h"
#include "engine/syn/keyword_table.h"
#include "engine/syn/rendered_error.h"
#include "qlr_test_paths.h"
#include "support/temp_dir.h"

namespace qlr::engine::syn {
namespace {

// The printed query, or the rendered error with its positions and snippet.
std::string parsed_outcome(std::string_view text) {
  auto q = parse(text);
  if (!q) {
    const RenderedError* r = rendered_error_of(q.error());
    return "error: " + (r ? r->to_string() : q.error().message());
  }
  std::string printed;
  sql::SqlWriter w(printed, false);
  sql::node_fmt(*q, w);
  std::string pretty;
  sql::SqlWriter pw(pretty, true);
  sql::node_fmt(*q, pw);
  return printed + "\n--\n" + pretty;
}

// Words that are or nearly are reserved
// in any letter case, identifiers of odd shapes, and literals at their edges.
const char* const kEdgeTexts[] = {
    "SELECT * FROM select WHERE where = 1",
    "sElEcT vAlUe FrOm tAbLe",
    "CREATE selects:1 SET fn = 1, function = 2, f64 = 3, F32 = 4, bm25 = 5, nan = NaN",
    "RETURN [NaN, nan, NAN, Infinity, -Infinity, none, NONE, Null, true, FALSE]",
    "RETURN [a_b, _x, x_, ANDKW, andkw, ascii, ASCIIX, cosine, COSINE2, ENGLISH, en, eng]",
    "RETURN [ALLINSIDE, allinside_, containsnone, ANYINSIDE, NoneInside, SET, set]",
    "DEFINE INDEX i ON t FIELDS v HNSW DIMENSION 3 DIST EUCLIDEAN TYPE F32 EFC 10 M 4",
    "DEFINE ANALYZER a TOKENIZERS blank,class,camel,punct FILTERS ascii,lowercase,snowball(english)",
    "DEFINE ACCESS x ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'k'",
    "RETURN aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa + aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
    "RETURN ['é', 'ü\\u{1F600}', \"\\u00e9\\n\\t\\\\\", '⟨x⟩', `a\\`b`, ⟨select⟩, `select`]",
    "RETURN [9223372036854775807, -9223372036854775808, 9223372036854775808, 1.7976931348623157e308,"
    " 1e309, 0.1f, 1dec, 1.5e-3dec, 0x10, 00, -0, +0.0, 1_000_000]",
    "RETURN [1y2w3d4h5m6s7ms8us9ns, 1ns, 0s, 18446744073709551615s, 1µs, 1us]",
    "RETURN [d'2024-01-02T03:04:05.123456789+01:00', d'2024-02-30', d\"1970-01-01T00:00:00Z\"]",
    "RETURN [u'8f4e7c1a-0b2d-4e6f-9a1b-2c3d4e5f6a7b', r'person:⟨odd id⟩', r\"t:[1, 'a']\"]",
    "SELECT * FROM t:1, t:-1, t:1a, t:a1, t:⟨1⟩, t:`x y`, t:[1, 2], t:{a: 1}, t:123abc, t:1..5, t:..",
    "SELECT * FROM t:u'8f4e7c1a-0b2d-4e6f-9a1b-2c3d4e5f6a7b', t:rand(), t:ulid(), t:uuid()",
    "CREATE t:1 SET a = 1, b = 'x'",
    "RETURN [abc_123, _, __, a1b2, dx, d, r, s, u, NaNx, xNaN, NaN, nAn, a.b.c, a[0].b, a..b]",
    "SELECT x, y AS z FROM q WHERE é = 1",
    "LET $select = 1; RETURN $select + $FROM",
    "RETURN ['', \"\", 'a', 'it\\'s', \"say \\\"hi\\\"\", 'a\\\\b', 'tab\\there', 'x\\u{41}y', 'q\\u0041',"
    " 'é\\né', 'mixed \"dq\" in sq', \"mixed 'sq' in dq\", 'emoji 😀 end', 'bad \\q escape']",
    "RETURN [0.1, 1.5, -2.25, 1e10, 1E-10, 1.e5, 2.5e+3, 4.9e-324, 2.4e-324, 1e-400, 1.7976931348623158e308,"
    " 1.7976931348623159e308, 1e400, -1e400, 0.0, -0.0, 1_0.5_0, 123456789012345678901234567890.5, 3.4e38f,"
    " 3.5e38f, 1.4e-45f, 1e-50f, 0.30000000000000004, 9007199254740993.0, 1.00000000000000011102230246251565]",
    "RETURN [<float> '1.5', <float> '-1e3', <float> 'nan', <float> 'inf', <float> '+2', <number> '0x1p3']",
    "DEFINE INDEX v ON t FIELDS v MTREE DIMENSION 2 DIST MINKOWSKI 2.5 TYPE F32",
    "RETURN 1.5e, 2.e, 3e+",
    // Single precision: a text that rounds differently through a double first.
    "DEFINE INDEX f ON t FIELDS body SEARCH ANALYZER a BM25(1.00000005960464477550, 0.75)",
    "DEFINE INDEX f ON t FIELDS body SEARCH ANALYZER a BM25(3.5e38, 1e-50)",
    "DEFINE INDEX f ON t FIELDS body SEARCH ANALYZER a BM25(+1.2, -0.0)",
    "RETURN 'unterminated strand",
    "RETURN \"unterminated \\",
    "RETURN 'over\xC0\xAFlong', 'lone \xE9 byte', 'nul \\0 escape'",
};

TEST(ParsePaths, EdgeTextsPrintAndFailAsWritten) {
  using namespace std::string_literals;
  std::vector<std::string> texts(std::begin(kEdgeTexts), std::end(kEdgeTexts));
  texts.push_back("RETURN 'a nul\0 in a strand'"s);
  texts.push_back("RETURN [x\0y, `a\0b`]"s);
  // Each text whole and cut short at spread places.
  std::string got;
  for (const auto& text : texts) {
    std::vector<std::string> pieces{text};
    const size_t step = std::max<size_t>(1, text.size() / 23);
    for (size_t cut = 1; cut < text.size(); cut += step) pieces.push_back(text.substr(0, cut));
    for (const auto& piece : pieces) {
      const std::string outcome = parsed_outcome(piece);
      // A definition without a key draws a random one: nothing to compare.
      if (parsed_outcome(piece) != outcome) continue;
      got += "== " + piece + "\n" + outcome + "\n";
    }
  }
  const std::filesystem::path want_path = std::filesystem::path(QLR_SOURCE_DIR) / "tests/engine/syn/parse_paths.out";
  std::ifstream in(want_path, std::ios::binary);
  std::stringstream want;
  want << in.rdbuf();
  if (got != want.str()) {
    // The outcomes as they came, to compare with the file.
    const std::filesystem::path got_path = qlr::test::TempDir::default_root() / "parse_paths.actual";
    std::ofstream(got_path, std::ios::binary) << got;
    ADD_FAILURE() << "outcomes differ from " << want_path << "; these are in " << got_path;
  }
}

// The lookup itself, word by word, against a map of the word list: every
// listed word in three letter cases, near misses around each, and words no
// entry has.
TEST(ParsePaths, KeywordLookupFindsTheListedWordsInAnyCase) {
  std::map<std::string, TokenKind, std::less<>> model;
  for (const KeywordWord& w : keyword_words()) model.emplace(std::string(w.word), w.kind);
  const auto want = [&](const std::string& w) -> std::optional<TokenKind> {
    std::string folded = w;
    for (char& c : folded)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    auto it = model.find(folded);
    if (it == model.end()) return std::nullopt;
    return it->second;
  };
  std::vector<std::string> words;
  for (std::string_view w : {"select", "fn", "function", "f64", "bm25", "nan", "en", "ara", "hs512",
                             "", "_", "a", "selects", "selec", "x"})
    words.emplace_back(w);
  for (unsigned i = 0; i < kKeywordCount; ++i) words.emplace_back(as_str(static_cast<Keyword>(i)));
  const size_t listed = words.size();
  for (size_t i = 0; i < listed; ++i) {
    std::string w = words[i];
    std::string upper = w, mixed = w;
    for (size_t j = 0; j < w.size(); ++j) {
      upper[j] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[j])));
      if (j % 2) mixed[j] = upper[j];
    }
    words.insert(words.end(), {upper, mixed, w + "s", w + "_", w + "1", "_" + w});
    if (w.empty()) continue;
    words.insert(words.end(), {w.substr(1), w.substr(0, w.size() - 1)});
    // One byte changed at each end and in the middle, to every other byte.
    for (size_t at : {size_t{0}, w.size() / 2, w.size() - 1})
      for (int c = 1; c < 256; ++c) {
        std::string changed = upper;
        changed[at] = static_cast<char>(c);
        words.push_back(changed);
      }
  }
  words.emplace_back(std::string(32, 'A'));
  words.emplace_back(std::string(33, 'A'));
  words.emplace_back("SELECT\xC3\xA9");
  for (unsigned i = 0; i < kKeywordCount; ++i) EXPECT_TRUE(want(words[listed - kKeywordCount + i])) << i;
  for (const auto& w : words) EXPECT_EQ(lookup_keyword(w), want(w)) << w;
}

}  // namespace
}  // namespace qlr::engine::syn
