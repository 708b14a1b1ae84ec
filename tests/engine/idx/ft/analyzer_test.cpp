// Tokenizers and filters on mixed scripts, emoji, punctuation and digits.
#include "engine/idx/ft/analyzer.h"

#include <gtest/gtest.h>

#include "engine/dbs/options.h"
#include "engine/eval/eval.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::idx::ft {
namespace {

using sql::Tokenizer;
using Words = std::vector<std::string>;

// Each term is copied out of its string_view, because callers pass a temporary Tokens that the
// views may point into. Each span must be inside the text, as the result of term() is used without
// a look at its error.
Words terms(const Tokens& t) {
  Words out;
  for (const auto& tok : t.tokens) out.emplace_back(*t.term(tok));
  return out;
}

// Letters without case, such as 中, count as Lower, so the tokenizers need no class of their own
// for them. ASCII ~ is Punctuation while the curly quote U+2019 is Other, and that matters because
// a character of class Other is dropped whatever the tokenizers are.
TEST(CharClass, Classes) {
  struct Case {
    char32_t c;
    CharClass want;
  } cases[] = {
      {U'a', CharClass::Lower},  {U'Z', CharClass::Upper},       {U'é', CharClass::Lower},
      {U'Σ', CharClass::Upper},  {U'中', CharClass::Lower},      {U'7', CharClass::Digit},
      {U'٣', CharClass::Digit},  {U'Ⅻ', CharClass::Upper},       {U'½', CharClass::Digit},
      {U' ', CharClass::Whitespace}, {U'\u00A0', CharClass::Whitespace}, {U',', CharClass::Punctuation},
      {U'~', CharClass::Punctuation}, {U'\u2019', CharClass::Other}, {U'€', CharClass::Other},
      {U'😀', CharClass::Other}, {U'\t', CharClass::Whitespace},  {U'\x01', CharClass::Other},
  };
  // The cast prints the code point as a number, so a failure on an unprintable character can still
  // be told apart.
  for (auto c : cases) EXPECT_EQ(char_class(c.c), c.want) << static_cast<uint32_t>(c.c);
}

// An empty tokenizer list still cuts at characters of class Other: "a€b" gives a and b, while
// "Hello world!" stays whole. Camel cuts before an upper-case letter unless another upper-case
// letter precedes it, so "NASAData" is one token, and in "fooBar2Baz" the 2 stays with Bar but the
// next B starts a token.
TEST(Tokenize, Table) {
  struct Case {
    std::vector<Tokenizer> tk;
    std::string text;
    Words want;
  } cases[] = {
      {{Tokenizer::Blank}, "Hello world", {"Hello", "world"}},
      {{}, "Hello world!", {"Hello world!"}},
      {{}, "a€b", {"a", "b"}},
      {{Tokenizer::Class}, "ab12cd", {"ab", "12", "cd"}},
      {{Tokenizer::Class}, "a--b", {"a", "--", "b"}},
      {{Tokenizer::Camel}, "helloWorld", {"hello", "World"}},
      {{Tokenizer::Camel}, "NASAData", {"NASAData"}},
      {{Tokenizer::Camel}, "fooBar2Baz", {"foo", "Bar2", "Baz"}},
      {{Tokenizer::Camel}, "a-b", {"a-", "b"}},
      {{Tokenizer::Punct}, "hello world", {"hello world"}},
      {{Tokenizer::Punct}, "a,b", {"a", ",", "b"}},
      {{Tokenizer::Blank, Tokenizer::Punct}, "a, b", {"a", ",", "b"}},
      {{Tokenizer::Blank, Tokenizer::Class}, "Hello, World!", {"Hello", ",", "World", "!"}},
      {{Tokenizer::Blank, Tokenizer::Class}, "naïve café 2024😀ok", {"naïve", "café", "2024", "ok"}},
      {{Tokenizer::Blank, Tokenizer::Class}, "l’été «oui»", {"l", "été", "oui"}},
      {{Tokenizer::Blank, Tokenizer::Class}, "东京 2020年", {"东京", "2020", "年"}},
      {{Tokenizer::Blank}, "  ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(terms(tokenize(c.tk, c.text)), c.want) << c.text;
}

// Byte and character offsets must part here: each é takes two bytes, so "été" ends at byte 5 but
// character 3. The blank is byte 5 and character 3, which puts x at byte 6 and character 4 of a
// text of 7 bytes.
TEST(Tokenize, Spans) {
  Tokens t = tokenize({Tokenizer::Blank}, "été x");
  ASSERT_EQ(t.tokens.size(), 2u);
  EXPECT_EQ(t.tokens[0].byte_end, 5u);
  EXPECT_EQ(t.tokens[0].char_end, 3u);
  EXPECT_EQ(t.tokens[1].byte_start, 6u);
  EXPECT_EQ(t.tokens[1].char_start, 4u);
  EXPECT_EQ(t.tokens[1].char_end, 5u);
  Token outside;
  // No tokenizer made this token. It shows that a span past the end comes back as an error, with
  // both offsets and the text's size given in bytes.
  outside.byte_start = 9;
  outside.byte_end = 12;
  auto bad = t.term(outside);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(),
            "A value can't be analyzed: Unable to extract the token. The offset position (9,12) is out of range (7).");
}

// term() as the span rule says: owned terms, spans inside, empty, at
// either end, past the end and reversed, over an empty text too.
TEST(Tokenize, TermsAnswerAsTheSpanRuleSays) {
  struct Span {
    uint32_t start, end;
  };
  // For "été x" (7 bytes), {2, 5} is "té", {3, 3} is an empty term and {0, 1} is half of the first
  // é, since spans follow bytes and not characters. {7, 7} is an error although it is empty, and
  // so is {0, 0} on the empty text. The largest 32-bit values would show a sum or difference of
  // offsets that wraps round.
  const Span spans[] = {{0, 0}, {0, 1}, {0, 7}, {2, 5}, {3, 3}, {6, 7}, {7, 7}, {6, 8},
                        {7, 8}, {0, 8}, {5, 2}, {8, 9}, {1, 0}, {0xFFFFFFFF, 0}, {0, 0xFFFFFFFF}};
  // The prefix keeps an empty term apart from an error and lets one comparison cover both
  // outcomes.
  const auto answer = [](const EngineResult<std::string_view>& r) {
    return r ? "term " + std::string(*r) : "error " + r.error().message();
  };
  for (const std::string text : {"été x", "", "a"}) {
    Tokens t{text, {}};
    for (const Span& sp : spans) {
      for (const bool owned : {false, true}) {
        Token k;
        k.byte_start = sp.start;
        k.byte_end = sp.end;
        // An owned term takes precedence over the span, so even a token whose span is out of range
        // answers "own".
        if (owned) k.owned = t.own("own");
        // The start must be strictly below the size, while the end may equal it: with 7 bytes, {6,
        // 7} is inside and {7, 7} is not.
        const bool inside = sp.start < text.size() && sp.end <= text.size() && sp.start <= sp.end;
        const std::string want =
            owned    ? "term own"
            : inside ? "term " + text.substr(sp.start, sp.end - sp.start)
                     : "error A value can't be analyzed: Unable to extract the token. The offset position (" +
                           std::to_string(sp.start) + "," + std::to_string(sp.end) + ") is out of range (" +
                           std::to_string(text.size()) + ").";
        EXPECT_EQ(answer(t.term(k)), want) << "'" << text << "' [" << sp.start << ", " << sp.end << ") owned " << owned;
      }
    }
  }
}

// The callers cut the text themselves and hand the tokens to apply_filters, so the Blank tokenizer
// in the definition has no part in their results. The default lookup is empty, which is enough as
// long as no filter in the chain is a Mapper.
std::shared_ptr<const Analyzer> analyzer(std::vector<sql::Filter> filters, const MapperLookup& m = {}) {
  auto def = std::make_shared<sql::DefineAnalyzerStatement>();
  def->name = "a";
  def->tokenizers = std::vector<Tokenizer>{Tokenizer::Blank};
  def->filters = std::move(filters);
  auto a = Analyzer::make(def, m);
  EXPECT_TRUE(a.has_value());
  return *a;
}

// Serves both Ngram and EdgeNgram. Lengths count characters, and min may exceed max: the filter is
// still made and then yields no terms.
sql::Filter ngram(sql::Filter::Kind k, uint16_t min, uint16_t max) {
  sql::Filter f = sql::Filter::simple(k);
  f.min = min;
  f.max = max;
  return f;
}

sql::Filter snowball(sql::Language l) {
  sql::Filter f = sql::Filter::simple(sql::Filter::Kind::Snowball);
  f.language = l;
  return f;
}

// Ngram 2 to 3 on "abcd" takes every start in turn: ab and abc, bc and bcd, then cd; the last
// start has too few characters left. The order of filters shows in the last two cases: a minimum
// of 0 makes an empty gram, which Lowercase drops when it runs afterwards but cannot when it ran
// before. The final sigma in "οδος" needs the word folded as a whole, not letter by letter.
TEST(Filters, Table) {
  using K = sql::Filter::Kind;
  struct Case {
    std::vector<sql::Filter> filters;
    std::string text;
    Words want;
    // N-grams are made only while indexing. At the Querying stage the word passes through whole,
    // as the "abcd" case that sets this field shows.
    FilteringStage stage = FilteringStage::Indexing;
  } cases[] = {
      {{sql::Filter::simple(K::Lowercase)}, "HeLLo ΟΔΟΣ Straße", {"hello", "οδος", "straße"}},
      {{sql::Filter::simple(K::Uppercase)}, "straße", {"STRASSE"}},
      {{sql::Filter::simple(K::Ascii)}, "naïve Ærø", {"naive", "AEro"}},
      {{ngram(K::Ngram, 2, 3)}, "abcd", {"ab", "abc", "bc", "bcd", "cd"}},
      {{ngram(K::Ngram, 2, 4)}, "abcd", {"ab", "abc", "abcd", "bc", "bcd", "cd"}},
      {{ngram(K::EdgeNgram, 1, 3)}, "abcd", {"a", "ab", "abc"}},
      {{ngram(K::EdgeNgram, 1, 3)}, "ab", {"a", "ab"}},
      {{ngram(K::Ngram, 3, 4)}, "ab cdef", {"cde", "cdef", "def"}},
      {{ngram(K::EdgeNgram, 3, 2)}, "abcd", {}},
      {{ngram(K::Ngram, 2, 3)}, "abcd", {"abcd"}, FilteringStage::Querying},
      {{snowball(sql::Language::English)}, "Running run Run", {"run", "run", "run"}},
      {{snowball(sql::Language::French)}, "continuellement", {"continuel"}},
      {{sql::Filter::simple(K::Lowercase), ngram(K::EdgeNgram, 0, 1)}, "Ab", {"", "a"}},
      {{ngram(K::EdgeNgram, 0, 1), sql::Filter::simple(K::Lowercase)}, "Ab", {"a"}},
  };
  for (const auto& c : cases) {
    auto a = analyzer(c.filters);
    auto r = a->apply_filters(tokenize({Tokenizer::Blank}, c.text), c.stage);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(terms(*r), c.want) << c.text;
  }
}

// Each gram keeps the span of the word it came from, 0 to 4, and only gen_start tells where in the
// word it begins: 0 for ab and abc, 1 for bc and bcd, 2 for cd.
TEST(Filters, SpansAndGeneratedStarts) {
  using K = sql::Filter::Kind;
  auto a = analyzer({ngram(K::Ngram, 2, 3)});
  auto r = *a->apply_filters(tokenize({Tokenizer::Blank}, "abcd"), FilteringStage::Indexing);
  std::vector<uint32_t> gen;
  for (const auto& t : r.tokens) {
    gen.push_back(t.gen_start);
    EXPECT_EQ(t.char_start, 0u);
    EXPECT_EQ(t.char_end, 4u);
  }
  EXPECT_EQ(gen, (std::vector<uint32_t>{0, 0, 1, 1, 2}));
  // An unchanged term stays a span of the text.
  auto lower = *analyzer({sql::Filter::simple(K::Lowercase)})->apply_filters(tokenize({Tokenizer::Blank}, "run"),
                                                                             FilteringStage::Indexing);
  EXPECT_FALSE(lower.tokens[0].has_owned());
}

// Every field of every token, for comparing two ways of making them.
std::string dump(const Tokens& t) {
  std::string out;
  for (const auto& tok : t.tokens) {
    // The text of an owned term is printed rather than its index, so two token lists that number
    // their owned terms differently still compare equal. The " =" mark also tells an owned term
    // from a span with the same text.
    out += "[" + std::to_string(tok.byte_start) + "," + std::to_string(tok.byte_end) + " c" +
           std::to_string(tok.char_start) + "," + std::to_string(tok.char_end) + " g" + std::to_string(tok.gen_start) +
           " l" + std::to_string(tok.len) + (tok.has_owned() ? " =" + t.terms[tok.owned] : std::string()) + "]";
  }
  return out;
}

// The tokenizer written plainly: every character decoded (a lead byte
// without its whole sequence is U+FFFD; a last byte stands for itself),
// classed by ICU, and asked of every tokenizer in turn.
Tokens model_tokenize(const std::vector<Tokenizer>& tk, const std::string& s) {
  const auto decode = [&s](size_t i, char32_t& c) -> size_t {
    const auto b = static_cast<uint8_t>(s[i]);
    // The last byte is handled before the lead-byte lengths below, so in "ab\xC3" the final byte
    // reads as U+00C3, not as U+FFFD.
    if (b < 0x80 || i + 1 == s.size()) {
      c = b;
      return 1;
    }
    // Anything that is neither a two-byte nor a three-byte lead counts as four, stray continuation
    // bytes included: in "a\x80b" the middle byte asks for four bytes, finds two and becomes
    // U+FFFD, one byte long.
    const size_t n = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
    if (i + n > s.size()) {
      c = 0xFFFD;
      return 1;
    }
    c = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    // The following bytes are taken whatever their top bits are. For E2 82 61 62 this gives U+20A1
    // and uses up the a, so only b is left to read; the tokenizer under test has to agree on such
    // input too.
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    return n;
  };
  // Keep extends the current token, Split starts a new one with this character, Drop ends the
  // token and leaves the character out, and Isolate makes the character a token of its own.
  enum D { Keep, Split, Drop, Isolate };
  // An empty optional equals neither class, so at the start of a text there is no letter before.
  const auto letter = [](std::optional<CharClass> c) { return c == CharClass::Lower || c == CharClass::Upper; };
  Tokens out{s, {}};
  // One memory per tokenizer, not one for the text: a tokenizer that is not asked about a
  // character, because an earlier one decided or the class is Other, keeps the class it saw
  // before. With Punct ahead of Camel, the comma in "a,B" leaves Camel remembering the a.
  std::vector<std::optional<CharClass>> last(tk.size());
  uint32_t start_char = 0, start_byte = 0, at_char = 0, at_byte = 0;
  D prev = Keep;
  const auto emit = [&] {
    // Nothing is pending after a dropped character or at the start of the text, so runs of blanks
    // and a Split on the first character give no empty tokens.
    if (at_char <= start_char) return;
    Token t;
    t.byte_start = start_byte;
    t.byte_end = at_byte;
    t.char_start = t.gen_start = start_char;
    t.char_end = at_char;
    t.len = at_char - start_char;
    out.tokens.push_back(t);
  };
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    const auto n = static_cast<uint32_t>(decode(i, c));
    i += n;
    const CharClass cls = char_class_icu(c);
    D d = Keep;
    // Decided before any tokenizer is asked, so it holds for an empty list too and leaves every
    // entry of last as it was.
    if (cls == CharClass::Other) {
      d = Drop;
    } else {
      bool split = false, decided = false;
      // The first Drop or Isolate ends the search, so the order of tokenizers counts. A Split is
      // only noted and can be overruled: for the comma in "a,b" with Class, Camel, Punct, Class
      // says Split, Camel says Keep and Punct makes it Isolate.
      for (size_t k = 0; k < tk.size() && !decided; ++k) {
        const std::optional<CharClass> before = last[k];
        last[k] = cls;
        D a = Keep;
        switch (tk[k]) {
          case Tokenizer::Blank: a = cls == CharClass::Whitespace ? Drop : Keep; break;
          case Tokenizer::Punct: a = cls == CharClass::Punctuation ? Isolate : Keep; break;
          case Tokenizer::Camel:
            // Lower case after upper case stays, which keeps "World" whole. Digits and punctuation
            // fall through to Keep but are remembered, so the upper-case letter after them splits.
            if (cls == CharClass::Lower) a = letter(before) ? Keep : Split;
            else if (cls == CharClass::Upper) a = !letter(before) || before == CharClass::Lower ? Split : Keep;
            else if (cls == CharClass::Whitespace) a = Drop;
            break;
          case Tokenizer::Class:
            if (letter(cls)) a = letter(before) ? Keep : Split;
            else if (cls == CharClass::Digit) a = before == CharClass::Digit ? Keep : Split;
            else if (cls == CharClass::Whitespace) a = Drop;
            else if (cls == CharClass::Punctuation) a = before == CharClass::Punctuation ? Keep : Split;
            break;
        }
        if (a == Drop || a == Isolate) {
          d = a;
          decided = true;
        } else if (a == Split) {
          split = true;
        }
      }
      if (!decided) d = split ? Split : Keep;
    }
    // An isolated character is closed by whatever follows it: in "a,b" under Punct the comma emits
    // a, then b, although a Keep, emits the comma. The counters still stand before the current
    // character here, so the emitted token excludes it.
    if (d != Keep || prev == Isolate) {
      emit();
      // A dropped character lies outside both tokens, so the next start skips it by one character
      // and by its n bytes: in "a€b" the b starts at character 2 and byte 4.
      start_char = at_char + (d == Drop ? 1 : 0);
      start_byte = at_byte + (d == Drop ? n : 0);
    }
    ++at_char;
    at_byte += n;
    prev = d;
  }
  // Emits the token that runs to the end of the text, which no later character would close.
  emit();
  return out;
}

// A chain of case filters written plainly: each word folded by ICU, an
// empty one dropped, a changed one made a term of its own.
Tokens model_case_folds(Tokens toks, const std::vector<sql::Filter::Kind>& chain) {
  for (const auto kind : chain) {
    std::vector<Token> next;
    for (const auto& t : toks.tokens) {
      // A copy, because own() below adds to the owned terms, where the view from term() may point.
      const std::string w(*toks.term(t));
      if (w.empty()) continue;
      const std::string r = kind == sql::Filter::Kind::Lowercase ? lower_icu(w) : upper_icu(w);
      if (r.empty()) continue;
      if (r == w) {
        next.push_back(t);
        continue;
      }
      Token n = t;
      n.owned = toks.own(r);
      // The character count starts again because folding can change it, as "straße" with 6
      // characters becomes "STRASSE" with 7. The offsets stay those of the original word.
      n.len = 0;
      for (unsigned char ch : r) n.len += (ch & 0xC0) != 0x80;
      next.push_back(n);
    }
    toks.tokens = std::move(next);
  }
  return toks;
}

// The tokenizer's runs of letters and digits passed over in one step and
// ASCII classed from a table, and the lowercase filter's words kept without
// a folded copy, against the plain models above.
TEST(Tokenize, TokensAndCaseFoldsAreThoseOfThePlainModels) {
  using K = sql::Filter::Kind;
  // The texts put ASCII next to longer characters on both sides (aé, éa), break sequences in the
  // middle and at the end, and cover the printable ASCII characters. Some literals are written in
  // two pieces because a \x escape would otherwise swallow a following a or b as hex digits.
  const std::string texts[] = {
      "", "a", "A", "7", " ", "aB", "Ab", "ABc", "abC", "abc123def", "12ab34", "ab12CD34ef",
      "Hello, World!", "  lead  trail  ", "x\ty\nz", "a,,b", "--a--", "a-b_c.d", "fooBar2Baz", "NASAData",
      "helloWORLDAgain", "naïve café", "ÉCOLE école", "aé", "éa", "Aé", "a€b", "€€", "ΟΔΟΣ οδος", "l’été «oui»",
      "😀ab😀", "٣3٣", "東京2020年", "MiXeD CaSe wOrDs 42", "ab\xC3", "\xE2\x82" "ab", "ab\xF0\x9F", "a\x80" "b", "\x80\xBF", "\xFF" "z1", "\x7F\x80",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
  };
  // Blank with Class appears in both orders, as an earlier tokenizer can keep a later one from
  // seeing a character.
  const std::vector<std::vector<Tokenizer>> sets = {
      {},
      {Tokenizer::Blank},
      {Tokenizer::Camel},
      {Tokenizer::Class},
      {Tokenizer::Punct},
      {Tokenizer::Blank, Tokenizer::Class},
      {Tokenizer::Class, Tokenizer::Blank},
      {Tokenizer::Blank, Tokenizer::Camel},
      {Tokenizer::Punct, Tokenizer::Camel},
      {Tokenizer::Camel, Tokenizer::Class},
      {Tokenizer::Class, Tokenizer::Camel, Tokenizer::Punct},
      {Tokenizer::Punct, Tokenizer::Blank, Tokenizer::Class, Tokenizer::Camel},
  };
  // The two-step chains fold a word there and back. Uppercase then Lowercase turns "ab" into an
  // owned "AB" and then an owned "ab"; it does not become a span of the text again, and dump()
  // shows the difference.
  const std::vector<std::vector<K>> chains = {{K::Lowercase}, {K::Uppercase, K::Lowercase}, {K::Lowercase, K::Uppercase}};
  for (const auto& text : texts) {
    for (const auto& tk : sets)
      EXPECT_EQ(dump(tokenize(tk, text)), dump(model_tokenize(tk, text))) << text << " with " << tk.size() << " tokenizers";
    for (const auto& chain : chains) {
      std::vector<sql::Filter> filters;
      for (const auto kind : chain) filters.push_back(sql::Filter::simple(kind));
      auto a = analyzer(filters);
      const Tokens want = model_case_folds(model_tokenize({Tokenizer::Blank, Tokenizer::Class}, text), chain);
      // Case folding does not depend on the stage, unlike n-grams, so one expected list serves
      // both.
      for (const auto stage : {FilteringStage::Indexing, FilteringStage::Querying}) {
        auto got = a->apply_filters(tokenize({Tokenizer::Blank, Tokenizer::Class}, text), stage);
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_EQ(dump(*got), dump(want)) << text << " through " << chain.size() << " filters";
      }
    }
  }
}

// A mapper line holds the replacement first and the word to replace second: "be\tam" turns am into
// be. Blanks around either term are trimmed, and the line number in an error is the one the caller
// passed in.
TEST(Mappers, LinesAndLookups) {
  Mapper m;
  EXPECT_TRUE(parse_mapper_line(0, "be\tam", m).has_value());
  EXPECT_TRUE(parse_mapper_line(1, " be \t are ", m).has_value());
  EXPECT_EQ(m.at("am"), "be");
  EXPECT_EQ(m.at("are"), "be");
  auto none = parse_mapper_line(2, "", m);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "A value can't be analyzed: Expected two terms separated by a tab line 2: ");
  auto two = parse_mapper_line(3, "a\tb\tc", m);
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message(),
            "A value can't be analyzed: Expected two terms to not contain more then one tab 3: a\tb\tc");

  auto shared = std::make_shared<const Mapper>(Mapper{{"was", "be"}});
  sql::Filter f = sql::Filter::simple(sql::Filter::Kind::Mapper);
  f.path = "/m.txt";
  auto a = analyzer({f}, [&](const std::string& p) { return p == "/m.txt" ? shared : nullptr; });
  // Words are looked up with their case, so "Was" finds no entry and passes unchanged.
  auto r = *a->apply_filters(tokenize({Tokenizer::Blank}, "was Was"), FilteringStage::Indexing);
  EXPECT_EQ(terms(r), (Words{"be", "Was"}));
  auto def = std::make_shared<sql::DefineAnalyzerStatement>();
  f.path = "/missing.txt";
  def->filters = std::vector<sql::Filter>{f};
  // With an empty lookup the missing mapper already fails when the analyzer is made, before any
  // text is filtered.
  auto missing = Analyzer::make(def, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Internal database error: Mapper not found for /missing.txt");
}

// Nested arrays are flattened in order, numbers and booleans become their text, and null adds
// nothing, so five elements give four texts. "A b" stays whole, since no tokenizer has run yet.
TEST(Values, TextsOfContent) {
  sql::Array inner;
  inner.push_back(sql::Value::strand("c"));
  sql::Array content;
  content.push_back(sql::Value::strand("A b"));
  content.push_back(sql::Value(5));
  content.push_back(sql::Value(true));
  content.push_back(sql::Value::null());
  content.push_back(sql::Value(std::move(inner)));
  std::vector<std::string> texts;
  Analyzer::value_texts(sql::Value(std::move(content)), texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"A b", "5", "true", "c"}));
}

// A text cut a few tokens at a time gives, batch after batch, the tokens
// of the whole text: the tokenizers resume where they stopped (inside a
// word, a run of punctuation, white space), and the filters, n-grams
// included, work on each batch as on the whole list.
TEST(Tokenize, BatchesGiveTheTokensOfTheWholeText) {
  using K = sql::Filter::Kind;
  sql::Array list;
  for (const char* t : {"Hello, World!  --x--", "", "naïve CAFÉ école, l’été «oui» 😀ab😀", "a"})
    list.push_back(sql::Value::strand(t));
  std::vector<sql::Value> content;
  content.push_back(sql::Value::strand("fooBar2Baz  ABc,,d\tz 12ab34 ÉCOLE"));
  content.push_back(sql::Value(std::move(list)));
  content.push_back(sql::Value(42));
  const std::vector<std::vector<sql::Filter>> chains = {
      {}, {sql::Filter::simple(K::Lowercase)}, {ngram(K::Ngram, 2, 3)}, {sql::Filter::simple(K::Uppercase), ngram(K::EdgeNgram, 1, 2)}};
  eval::Stk stk;
  dbs::FrozenContext ctx;
  dbs::Options opt;
  for (const auto& filters : chains) {
    auto def = std::make_shared<sql::DefineAnalyzerStatement>();
    def->name = "a";
    def->tokenizers = std::vector<Tokenizer>{Tokenizer::Blank, Tokenizer::Class, Tokenizer::Camel};
    def->filters = filters;
    auto a = Analyzer::make(def, {});
    ASSERT_TRUE(a.has_value());
    auto whole = (*a)->analyze_content(stk, ctx, opt, content, FilteringStage::Indexing);
    ASSERT_TRUE(whole.has_value());
    std::vector<std::string> want;
    for (const Tokens& t : *whole) want.push_back(dump(t));
    // The small sizes make batches end at many different points of the texts, while 1000 exceeds
    // the number of tokens and covers the case of a single pass.
    for (size_t batch : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{1000}}) {
      std::vector<std::string> got(want.size());
      size_t parts = 0;
      auto done = (*a)->analyze_content_in_batches(stk, ctx, opt, content, FilteringStage::Indexing, batch,
                                                   [&](size_t vi, const Tokens& part) -> EngineResult<void> {
                                                     // Parts are joined in the order they arrive, so the
                                                     // comparison holds only if offsets count from the
                                                     // start of the whole text and not of the batch. The
                                                     // checked at() throws on an index beyond the
                                                     // expected lists.
                                                     got.at(vi) += dump(part);
                                                     ++parts;
                                                     return {};
                                                   });
      ASSERT_TRUE(done.has_value());
      EXPECT_EQ(got, want) << "batch " << batch << ", " << filters.size() << " filters";
      // One token a batch: at least one part per word of the first text.
      if (batch == 1) EXPECT_GE(parts, 12u);
    }
  }
}

}  // namespace
}  // namespace qlr::engine::idx::ft
