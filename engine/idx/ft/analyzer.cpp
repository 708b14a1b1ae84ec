// Tokenizers, filters and term extraction of the full-text analyzer.
#include "engine/idx/ft/analyzer.h"

#include <libstemmer.h>
#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "engine/eval/eval.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::idx::ft {

namespace {

EngineError analyzer_error(std::string text) { return EngineError::make(ErrorCode::AnalyzerError, std::move(text)); }

// Decodes one scalar value of valid UTF-8 at `i`, returning its length.
size_t decode_utf8(std::string_view s, size_t i, char32_t& c) {
  auto b = static_cast<uint8_t>(s[i]);
  if (b < 0x80 || i + 1 >= s.size() + (b < 0x80)) {
    c = b;
    return 1;
  }
  // The lead byte gives the length: 110xxxxx means two bytes, 1110xxxx three, and the rest are
  // taken as four. Continuation bytes are not checked, hence the need for valid input.
  size_t n = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
  // A sequence cut off by the end of the text gives U+FFFD and length 1, so nothing is read past
  // the end and callers still move forward.
  if (i + n > s.size()) {
    c = 0xFFFD;
    return 1;
  }
  // For é, bytes C3 A9, the lead keeps 0x03 and the next byte 0x29, so c is 0x03 << 6 | 0x29 =
  // 0xE9.
  c = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
  return n;
}

// The pieces are views into `s`, which must stay alive while they are used. The n-gram filters
// index them so that a cut falls between characters and not inside a multi-byte one.
std::vector<std::string_view> chars_of(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    size_t n = decode_utf8(s, i, c);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

uint32_t char_count(std::string_view s) {
  uint32_t n = 0;
  char32_t c;
  for (size_t i = 0; i < s.size(); ++n) i += decode_utf8(s, i, c);
  return n;
}

bool all_ascii(std::string_view w) {
  for (char c : w)
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  return true;
}

// A word the lowercase filter gives back unchanged: ASCII without capitals
// (and not empty, which the filter drops).
bool lower_ascii(std::string_view w) {
  return !w.empty() && all_ascii(w) && std::none_of(w.begin(), w.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

std::string lower_icu(std::string_view w) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(w.data(), static_cast<int32_t>(w.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string upper_icu(std::string_view w) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(w.data(), static_cast<int32_t>(w.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Root-locale case mapping of ASCII is exactly A-Z <-> a-z, so an ASCII word
// skips the UTF-16 round trip; everything else goes through ICU.
std::string lower_text(std::string_view w) {
  if (!all_ascii(w)) return lower_icu(w);
  std::string out(w);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  return out;
}

std::string upper_text(std::string_view w) {
  if (!all_ascii(w)) return upper_icu(w);
  std::string out(w);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  return out;
}

namespace {

std::string to_ascii(std::string_view w) {
  // One transliterator is created on first use and shared by all callers, so it runs under this
  // mutex. If ICU cannot create it, `latin` is null and the text reaches the loop below unfolded,
  // where each non-ASCII character turns into "[?]".
  static std::mutex m;
  static icu::Transliterator* latin = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::Transliterator* t = icu::Transliterator::createInstance("Latin-ASCII", UTRANS_FORWARD, status);
    return U_SUCCESS(status) ? t : nullptr;
  }();
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(w.data(), static_cast<int32_t>(w.size())));
  if (latin) {
    std::lock_guard<std::mutex> g(m);
    latin->transliterate(u);
  }
  std::string folded;
  u.toUTF8String(folded);
  // Characters the table has no ASCII form for become "[?]".
  std::string out;
  for (size_t i = 0; i < folded.size();) {
    char32_t c;
    size_t n = decode_utf8(folded, i, c);
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else out += "[?]";
    i += n;
  }
  return out;
}

// These are the names libstemmer looks up. For a name it does not know it returns a null stemmer,
// and Stemmer::stem then gives words back unchanged.
const char* language_name(sql::Language l) {
  switch (l) {
    case sql::Language::Arabic: return "arabic";
    case sql::Language::Danish: return "danish";
    case sql::Language::Dutch: return "dutch";
    case sql::Language::English: return "english";
    case sql::Language::Finnish: return "finnish";
    case sql::Language::French: return "french";
    case sql::Language::German: return "german";
    case sql::Language::Greek: return "greek";
    case sql::Language::Hungarian: return "hungarian";
    case sql::Language::Italian: return "italian";
    case sql::Language::Norwegian: return "norwegian";
    case sql::Language::Portuguese: return "portuguese";
    case sql::Language::Romanian: return "romanian";
    case sql::Language::Russian: return "russian";
    case sql::Language::Spanish: return "spanish";
    case sql::Language::Swedish: return "swedish";
    case sql::Language::Tamil: return "tamil";
    case sql::Language::Turkish: return "turkish";
  }
  return "english";
}

// A Snowball stemmer; one stemmer object is not safe for concurrent use.
class Stemmer {
 public:
  explicit Stemmer(sql::Language l) : s_(sb_stemmer_new(language_name(l), "UTF_8")) {}
  ~Stemmer() {
    if (s_) sb_stemmer_delete(s_);
  }
  // The destructor frees the stemmer, so a copy would free it twice.
  Stemmer(const Stemmer&) = delete;
  Stemmer& operator=(const Stemmer&) = delete;
  std::string stem(std::string_view w) const {
    if (!s_) return std::string(w);
    std::lock_guard<std::mutex> g(m_);
    // The returned buffer belongs to the stemmer and is overwritten by its next use. Both the
    // length query and the copy into a string therefore happen while the lock is held.
    const sb_symbol* r =
        sb_stemmer_stem(s_, reinterpret_cast<const sb_symbol*>(w.data()), static_cast<int>(w.size()));
    if (!r) return std::string(w);
    return std::string(reinterpret_cast<const char*>(r), static_cast<size_t>(sb_stemmer_length(s_)));
  }

 private:
  sb_stemmer* s_;
  mutable std::mutex m_;
};

// What a character does to the token being built. Keep adds it, Split ends the token and starts a
// new one with this character, Drop ends the token and leaves the character out, and Isolate makes
// the character a token by itself.
enum class Decision : uint8_t { Keep, Split, Drop, Isolate };

bool is_letter(std::optional<CharClass> c) { return c == CharClass::Lower || c == CharClass::Upper; }

// `last` is the class this tokenizer saw before and belongs to it alone. Blank and Punct decide
// from `c` only and return without touching it; Camel and Class record each character they are
// asked about, whitespace included, so a word after a blank starts afresh.
Decision answer(sql::Tokenizer t, CharClass c, std::optional<CharClass>& last) {
  Decision d = Decision::Keep;
  switch (t) {
    case sql::Tokenizer::Blank:
      return c == CharClass::Whitespace ? Decision::Drop : Decision::Keep;
    case sql::Tokenizer::Punct:
      return c == CharClass::Punctuation ? Decision::Isolate : Decision::Keep;
    case sql::Tokenizer::Camel:
      // Splits before a capital that follows a lowercase letter or a non-letter, and before a
      // lowercase letter that follows a non-letter. "fooBar" gives foo and Bar, and "foo1bar"
      // gives foo1 and bar. A run of capitals stays with what follows, so "HTTPServer" remains one
      // token.
      switch (c) {
        case CharClass::Lower: d = is_letter(last) ? Decision::Keep : Decision::Split; break;
        case CharClass::Upper:
          d = (!is_letter(last) || last == CharClass::Lower) ? Decision::Split : Decision::Keep;
          break;
        case CharClass::Whitespace: d = Decision::Drop; break;
        default: d = Decision::Keep; break;
      }
      break;
    case sql::Tokenizer::Class:
      // Splits where the class changes, with both letter cases counted as one: "abc123-x" gives
      // abc, 123, - and x. The very first character also answers Split, which emits nothing
      // because no token is open yet.
      switch (c) {
        case CharClass::Lower:
        case CharClass::Upper: d = is_letter(last) ? Decision::Keep : Decision::Split; break;
        case CharClass::Digit: d = last == CharClass::Digit ? Decision::Keep : Decision::Split; break;
        case CharClass::Whitespace: d = Decision::Drop; break;
        case CharClass::Punctuation:
          d = last == CharClass::Punctuation ? Decision::Keep : Decision::Split;
          break;
        default: break;
      }
      break;
  }
  last = c;
  return d;
}

}  // namespace

CharClass char_class_icu(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  // Letters without case, such as CJK characters, count as Lower, since anything alphabetic that
  // is not uppercase ends up there.
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC))
    return u_hasBinaryProperty(cp, UCHAR_UPPERCASE) ? CharClass::Upper : CharClass::Lower;
  int8_t t = u_charType(cp);
  if (t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER) return CharClass::Digit;
  if (u_hasBinaryProperty(cp, UCHAR_WHITE_SPACE)) return CharClass::Whitespace;
  // Only ASCII marks and symbols count as punctuation. Others, such as the ellipsis character,
  // fall through to Other, which the tokenizer drops.
  if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126))
    return CharClass::Punctuation;
  return CharClass::Other;
}

namespace {
// The tokenizer asks for every character; ASCII answers come from a table
// filled by the ICU path itself.
const std::array<CharClass, 128>& ascii_classes() {
  static const std::array<CharClass, 128> ascii = [] {
    std::array<CharClass, 128> t{};
    for (char32_t i = 0; i < 128; ++i) t[i] = char_class_icu(i);
    return t;
  }();
  return ascii;
}

}  // namespace

CharClass char_class(char32_t c) { return c < 128 ? ascii_classes()[c] : char_class_icu(c); }

EngineResult<std::string_view> Tokens::out_of_range(const Token& t) const {
  return std::unexpected(analyzer_error("Unable to extract the token. The offset position (" +
                                        std::to_string(t.byte_start) + "," + std::to_string(t.byte_end) +
                                        ") is out of range (" + std::to_string(text.size()) + ")."));
}

EngineResult<sql::Value> Tokens::to_value() const {
  sql::Array a;
  // term may fail for a token whose range lies outside the text, and the first such token fails
  // the whole value.
  for (const auto& t : tokens) a.push_back(sql::Value::strand(std::string(QLR_TRY(term(t)))));
  return sql::Value(std::move(a));
}

namespace {

// The tokenizers' walk over one text, resumable: each run() appends tokens
// until `max` are in `out` or the text ends, and the next run() goes on
// from there with the same state, so a text cut in batches gives the same
// tokens as one run.
class Cutter {
 public:
  // The tokenizer list is held by reference and must outlive the cutter. Each tokenizer gets its
  // own slot in `last`, empty at the start of a text.
  explicit Cutter(const std::vector<sql::Tokenizer>& tokenizers)
      : tokenizers(tokenizers), last(tokenizers.size()), ascii(ascii_classes()) {}

  // True when the text has more tokens; `s` is the same text every time.
  bool run(std::string_view s, std::vector<Token>& out, size_t max) {
    // Emits the open token, from last_* up to but not including the character being judged, as
    // cur_* has not moved yet. Character and byte offsets are both kept because they part at the
    // first non-ASCII character.
    auto emit = [&] {
      Token t;
      t.byte_start = last_byte;
      t.byte_end = cur_byte;
      t.char_start = t.gen_start = last_char;
      t.char_end = cur_char;
      t.len = cur_char - last_char;
      out.push_back(t);
    };
    while (i < s.size()) {
      // Checked before a character is read, so a stop leaves `i` at the first unread one and
      // last_* at the start of the open token. The next run may thus go on in the middle of a
      // token.
      if (out.size() >= max) return true;
      char32_t c;
      uint32_t n;
      CharClass cls;
      if (const auto b = static_cast<uint8_t>(s[i]); b < 0x80) {
        c = b;
        n = 1;
        cls = ascii[b];
      } else {
        n = static_cast<uint32_t>(decode_utf8(s, i, c));
        cls = char_class(c);
      }
      i += n;
      Decision d = Decision::Keep;
      // Characters of class Other are dropped without asking the tokenizers. With an empty
      // tokenizer list they are the only cuts, so "a b" stays one token.
      if (cls == CharClass::Other) {
        d = Decision::Drop;
      } else {
        bool split = false;
        bool decided = false;
        // Tokenizers are asked in order, and the first Drop or Isolate ends the round; those after
        // it do not see the character and keep their `last`. A Split is only noted, since a later
        // tokenizer may still drop or isolate the character.
        for (size_t k = 0; k < tokenizers.size() && !decided; ++k) {
          Decision a = answer(tokenizers[k], cls, last[k]);
          if (a == Decision::Drop || a == Decision::Isolate) {
            d = a;
            decided = true;
          } else if (a == Decision::Split) {
            split = true;
          }
        }
        if (!decided) d = split ? Decision::Split : Decision::Keep;
      }
      // A Keep right after an Isolate also ends the token, because the isolated character must
      // stand alone: with Punct, "a.b" gives a, . and b.
      if (!(d == Decision::Keep && prev != Decision::Isolate)) {
        // Two dropped characters in a row leave nothing between them, and this test prevents an
        // empty token.
        if (cur_char > last_char) emit();
        last_char = cur_char;
        last_byte = cur_byte;
        // The next token starts behind the dropped character. For "ab cd" cut at blanks, the first
        // token covers 0 to 2 and the next one starts at 3.
        if (d == Decision::Drop) {
          last_char += 1;
          last_byte += n;
        }
      }
      cur_char += 1;
      cur_byte += n;
      prev = d;
      // A letter or digit is never dropped nor isolated, so every tokenizer
      // saw it; the next of the same class is kept by each of them.
      if (c < 128 && (cls == CharClass::Lower || cls == CharClass::Upper || cls == CharClass::Digit)) {
        size_t j = i;
        while (j < s.size() && static_cast<uint8_t>(s[j]) < 0x80 && ascii[static_cast<uint8_t>(s[j])] == cls) ++j;
        if (j > i) {
          const auto same = static_cast<uint32_t>(j - i);
          cur_char += same;
          cur_byte += same;
          // Leaves the state as if the skipped characters had been kept one by one; `last` already
          // holds their class where a tokenizer tracks it.
          prev = Decision::Keep;
          i = j;
        }
      }
    }
    // The last token has no following character to close it, so the end of the text does. After a
    // trailing dropped character start and position are equal and nothing is emitted.
    if (cur_char != last_char && cur_char > last_char) emit();
    // With the start moved up, a further run at the end of the text finds nothing to emit.
    last_char = cur_char;
    return false;
  }

 private:
  const std::vector<sql::Tokenizer>& tokenizers;
  std::vector<std::optional<CharClass>> last;
  const std::array<CharClass, 128>& ascii;
  // `i` is the read position in bytes. last_* marks the start of the open token and cur_* the
  // character being judged, each as a character and a byte offset.
  size_t i = 0;
  uint32_t last_char = 0, last_byte = 0, cur_char = 0, cur_byte = 0;
  Decision prev = Decision::Keep;
};

}  // namespace

Tokens tokenize(const std::vector<sql::Tokenizer>& tokenizers, std::string text) {
  Tokens out;
  out.text = std::move(text);
  // Room for a token every few bytes, so that a text's tokens are rarely
  // moved to a bigger list one by one; past a few MiB of text the list
  // grows as it fills, so a text of one long token holds no room for more.
  out.tokens.reserve(std::min<size_t>(out.text.size() / 4 + 1, size_t{1} << 16));
  Cutter(tokenizers).run(out.text, out.tokens, SIZE_MAX);
  return out;
}

EngineResult<void> parse_mapper_line(size_t line_no, std::string_view line, Mapper& into) {
  size_t tab = line.find('\t');
  if (tab == std::string_view::npos)
    return std::unexpected(analyzer_error("Expected two terms separated by a tab line " + std::to_string(line_no) +
                                          ": " + std::string(line)));
  std::string_view first = line.substr(0, tab), second = line.substr(tab + 1);
  // Tested before trimming, which would strip a tab as white space. A line that ends in a second
  // tab is therefore an error.
  if (second.find('\t') != std::string_view::npos)
    return std::unexpected(analyzer_error("Expected two terms to not contain more then one tab " +
                                          std::to_string(line_no) + ": " + std::string(first) + "\t" +
                                          std::string(second)));
  auto trim = [](std::string_view v) {
    // Works on whole characters, since Unicode white space such as the no-break space takes more
    // than one byte.
    auto chars = chars_of(v);
    size_t a = 0, b = chars.size();
    auto ws = [](std::string_view ch) {
      char32_t c;
      decode_utf8(ch, 0, c);
      return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
    };
    while (a < b && ws(chars[a])) ++a;
    while (b > a && ws(chars[b - 1])) --b;
    std::string out;
    for (size_t i = a; i < b; ++i) out.append(chars[i]);
    return out;
  };
  // The second term is the key and the first its replacement: a line with run, a tab and running
  // maps running to run. A later line with the same second term replaces the earlier one.
  into.insert_or_assign(trim(second), trim(first));
  return {};
}

// ---- Analyzer ----------------------------------------------------------------------

struct Analyzer::Prepared {
  // Tells which of the other fields count: `min` and `max` for the n-gram filters, `stemmer` for
  // Snowball, `mapper` for Mapper.
  sql::Filter::Kind kind;
  uint16_t min = 0, max = 0;
  std::shared_ptr<const Stemmer> stemmer;
  SharedMapper mapper;
};

// Resolves stemmers and mappers once, so that filtering a token needs no lookup. The filters keep
// their defined order, as each works on the output of the one before. A mapper that cannot be
// found fails the whole analyzer, which is why filter_term may use p.mapper without a check.
// Without a filter list filters_ stays null, and apply_filters returns the tokens as they are.
EngineResult<std::shared_ptr<const Analyzer>> Analyzer::make(std::shared_ptr<const sql::DefineAnalyzerStatement> def,
                                                             const MapperLookup& mappers) {
  std::shared_ptr<Analyzer> a(new Analyzer());
  if (def->filters) {
    auto list = std::make_shared<std::vector<Prepared>>();
    for (const auto& f : *def->filters) {
      Prepared p{f.kind, f.min, f.max, nullptr, nullptr};
      if (f.kind == sql::Filter::Kind::Snowball) p.stemmer = std::make_shared<const Stemmer>(f.language);
      if (f.kind == sql::Filter::Kind::Mapper) {
        p.mapper = mappers ? mappers(f.path) : nullptr;
        if (!p.mapper) return std::unexpected(EngineError::make(ErrorCode::Internal, "Mapper not found for " + f.path));
      }
      list->push_back(std::move(p));
    }
    a->filters_ = std::move(list);
  }
  // Moved last, because the loop above still reads the filters through `def`.
  a->def_ = std::move(def);
  return std::shared_ptr<const Analyzer>(std::move(a));
}

namespace {

struct NewTerm {
  std::optional<std::string> term;  // none: the token unchanged
  // Counted in characters from the start of the source token.
  uint32_t offset = 0;
};

// Starts from a copy, so the new token still points at the source word's range in the text; only
// its length, its own term and gen_start change. For "bc" cut from "abc" at character 10,
// char_start stays 10 and gen_start becomes 11. The length is taken before `t` is moved away.
Token new_token(Tokens& toks, const Token& old, std::string t, uint32_t offset) {
  Token n = old;
  n.len = char_count(t);
  n.owned = toks.own(std::move(t));
  n.gen_start = old.gen_start + offset;
  return n;
}

// nullopt: ignore; empty vector never happens for single results.
std::optional<std::vector<NewTerm>> filter_term(const Analyzer::Prepared& p, std::string_view w) {
  auto simple = [&](std::string r) -> std::optional<std::vector<NewTerm>> {
    // An empty result removes the token. An equal one is reported as unchanged, so no second copy
    // of the word is stored.
    if (r.empty()) return std::nullopt;
    if (r == w) return std::vector<NewTerm>{NewTerm{}};
    return std::vector<NewTerm>{NewTerm{std::move(r), 0}};
  };
  switch (p.kind) {
    case sql::Filter::Kind::Lowercase: return simple(lower_text(w));
    case sql::Filter::Kind::Uppercase: return simple(upper_text(w));
    case sql::Filter::Kind::Ascii: return simple(to_ascii(w));
    // Snowball stemmers expect lowercase input, so the word is lowered here even when no Lowercase
    // filter comes before.
    case sql::Filter::Kind::Snowball: return simple(p.stemmer->stem(lower_text(w)));
    case sql::Filter::Kind::Mapper: {
      // The lookup takes the whole word and minds its case, so the filters placed before this one
      // decide what is found. Words not in the map pass unchanged.
      auto it = p.mapper->find(std::string(w));
      if (it == p.mapper->end()) return std::vector<NewTerm>{NewTerm{}};
      return std::vector<NewTerm>{NewTerm{it->second, 0}};
    }
    case sql::Filter::Kind::Ngram: {
      auto chars = chars_of(w);
      size_t n = chars.size();
      // A word shorter than the smallest gram is removed, not kept whole.
      if (n < p.min) return std::nullopt;
      std::vector<NewTerm> out;
      // Takes each start `i` and each length from min to max that still fits. With 2 to 3, "abcd"
      // gives ab, abc, bc, bcd and cd, with offsets 0, 0, 1, 1 and 2.
      for (size_t i = 0; i + p.min <= n; ++i) {
        for (size_t j = i + p.min; j <= std::min<size_t>(i + p.max, n); ++j) {
          // The gram that spans the whole word is the token itself and needs no string of its own.
          if (i == 0 && j == n) {
            out.push_back(NewTerm{});
            continue;
          }
          std::string t;
          for (size_t k = i; k < j; ++k) t.append(chars[k]);
          out.push_back(NewTerm{std::move(t), static_cast<uint32_t>(i)});
        }
      }
      return out;
    }
    case sql::Filter::Kind::EdgeNgram: {
      auto chars = chars_of(w);
      size_t n = chars.size();
      if (n < p.min) return std::nullopt;
      std::vector<NewTerm> out;
      // Prefixes only, so the offset is 0. With 1 to 3, "abcd" gives a, ab and abc, while "ab"
      // gives a and the unchanged token.
      for (size_t l = p.min; l <= std::min<size_t>(n, p.max); ++l) {
        if (l == n) {
          out.push_back(NewTerm{});
          continue;
        }
        std::string t;
        for (size_t k = 0; k < l; ++k) t.append(chars[k]);
        out.push_back(NewTerm{std::move(t), 0});
      }
      return out;
    }
  }
  return std::vector<NewTerm>{NewTerm{}};
}

}  // namespace

EngineResult<Tokens> Analyzer::apply_filters(Tokens toks, FilteringStage stage) const {
  if (!filters_) return toks;
  for (const auto& p : *filters_) {
    const bool multiplies = p.kind == sql::Filter::Kind::Ngram || p.kind == sql::Filter::Kind::EdgeNgram;
    // Query words are not cut into grams but stay whole: with edge grams of 1 to 3, a query for
    // "ab" yields ab and not a as well.
    if (stage == FilteringStage::Querying && multiplies) continue;
    // A filter that gives each token at most one term rewrites the list in
    // place: a long text's tokens are not held twice.
    std::vector<Token> next;
    if (multiplies) next.reserve(toks.tokens.size());
    size_t kept = 0;
    auto keep = [&](Token&& t) {
      if (multiplies) {
        next.push_back(std::move(t));
      } else {
        // `kept` cannot pass `i` when each token gives at most one result, so this overwrites only
        // slots already read. The address test avoids moving a token onto itself.
        if (&toks.tokens[kept] != &t) toks.tokens[kept] = std::move(t);
        ++kept;
      }
    };
    for (size_t i = 0, n = toks.tokens.size(); i < n; ++i) {
      Token& t = toks.tokens[i];
      // Empty tokens are left out here. One with a term of its own is judged by that term, which a
      // mapper may have made empty, and the others by their range.
      if (t.has_owned() ? toks.terms[t.owned].empty() : t.char_start == t.char_end) continue;
      std::string_view w = QLR_TRY(toks.term(t));
      // The case filters make one term per token: no result list per word.
      if (p.kind == sql::Filter::Kind::Lowercase && lower_ascii(w)) {
        keep(std::move(t));
        continue;
      }
      if (p.kind == sql::Filter::Kind::Lowercase || p.kind == sql::Filter::Kind::Uppercase) {
        std::string r = p.kind == sql::Filter::Kind::Lowercase ? lower_text(w) : upper_text(w);
        if (r.empty()) continue;
        if (r == w) keep(std::move(t));
        else keep(new_token(toks, t, std::move(r), 0));
        continue;
      }
      // The results hold strings of their own, so the view `w` is no longer needed once new_token
      // hands terms to `toks`.
      auto r = filter_term(p, w);
      if (!r) continue;
      bool copied = false;
      for (auto& nt : *r) {
        if (!nt.term) {
          // An unchanged result is kept once per source token. It is a copy because `t` is still
          // the source for the results that follow.
          if (!copied) keep(Token(t));
          copied = true;
        } else {
          keep(new_token(toks, t, std::move(*nt.term), nt.offset));
        }
      }
    }
    if (multiplies) toks.tokens = std::move(next);
    else toks.tokens.resize(kept);
  }
  return toks;
}

EngineResult<std::string> Analyzer::function_text(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                  const dbs::Options& opt, std::string text) const {
  if (!def_->function) return text;
  sql::Function f;
  f.kind = sql::Function::Kind::Custom;
  f.name = *def_->function;
  f.args.push_back(sql::Value::strand(text));
  // The function sees the raw text before it is cut, so token offsets refer to the text it returns
  // and not to the stored one.
  sql::Value r = QLR_TRY(eval::compute(sql::Value(std::move(f)), stk, ctx, opt, nullptr));
  if (!r.is_strand())
    return std::unexpected(EngineError::make(ErrorCode::InvalidFunction, *def_->function,
                                             "The function should return a string."));
  return r.as_text();
}

EngineResult<Tokens> Analyzer::generate_tokens(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                               std::string text, FilteringStage stage) const {
  text = QLR_TRY(function_text(stk, ctx, opt, std::move(text)));
  if (text.empty()) return Tokens{std::move(text), {}};
  Tokens toks = tokenize(def_->tokenizers.value_or(std::vector<sql::Tokenizer>{}), std::move(text));
  return apply_filters(std::move(toks), stage);
}

// Collects texts depth first, from nested arrays and objects too. Object keys are left out, and
// kinds not listed, such as none and null, add nothing: ["a", {x: 1}, true] gives a, 1 and true.
void Analyzer::value_texts(const sql::Value& v, std::vector<std::string>& out) {
  switch (v.kind()) {
    case sql::ValueKind::Strand: out.push_back(v.as_text()); break;
    case sql::ValueKind::Number: out.push_back(v.to_sql()); break;
    case sql::ValueKind::Bool: out.push_back(v.as_bool() ? "true" : "false"); break;
    case sql::ValueKind::Array:
      for (const auto& e : v.as_array()) value_texts(e, out);
      break;
    case sql::ValueKind::Object:
      for (const auto& [k, e] : v.as_object()) value_texts(e, out);
      break;
    default: break;
  }
}

// Returns one Tokens per collected text, not per value: an array may add several and a null none,
// so positions in the result need not match those in `content`.
EngineResult<std::vector<Tokens>> Analyzer::analyze_content(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                            const dbs::Options& opt,
                                                            const std::vector<sql::Value>& content,
                                                            FilteringStage stage) const {
  std::vector<std::string> texts;
  for (const auto& v : content) value_texts(v, texts);
  std::vector<Tokens> out;
  out.reserve(texts.size());
  for (auto& t : texts) out.push_back(QLR_TRY(generate_tokens(stk, ctx, opt, std::move(t), stage)));
  return out;
}

// Yields the tokens of analyze_content piece by piece, so that a long text's tokens are not all
// held at once. `batch` must be at least 1; with 0 the cutter would report more tokens without
// reading any, and the loop would not end.
EngineResult<void> Analyzer::analyze_content_in_batches(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                        const dbs::Options& opt,
                                                        std::vector<sql::Value> content, FilteringStage stage,
                                                        size_t batch, const TokenSink& sink) const {
  std::vector<std::string> texts;
  for (auto& v : content) {
    if (v.is_strand()) {
      // `content` is owned here, so a long string is moved out instead of copied.
      texts.push_back(std::move(v.as_text_mut()));
    } else {
      value_texts(v, texts);
    }
  }
  // Declared outside the loop because the cutter keeps a reference to the list it is given.
  const std::vector<sql::Tokenizer> none;
  const std::vector<sql::Tokenizer>& tokenizers = def_->tokenizers ? *def_->tokenizers : none;
  for (size_t vi = 0; vi < texts.size(); ++vi) {
    Tokens part;
    part.text = QLR_TRY(function_text(stk, ctx, opt, std::move(texts[vi])));
    // A skipped text still uses up its index, so `vi` names the same text whether or not others
    // are empty.
    if (part.text.empty()) continue;
    Cutter cut(tokenizers);
    part.tokens.reserve(std::min<size_t>(part.text.size() / 4 + 1, batch));
    for (bool more = true; more;) {
      part.tokens.clear();
      // Cleared together with the tokens, which refer to their terms by position in this list.
      part.terms.clear();
      more = cut.run(part.text, part.tokens, batch);
      // The text travels through the filters and comes back with `part`, since the next run must
      // read the same text. The cutter keeps its offsets between runs, so tokens of later batches
      // still count from the start of the text.
      part = QLR_TRY(apply_filters(std::move(part), stage));
      // The sink may be called several times for one text, and with no tokens when the filters
      // removed the batch. `part` is reused in the next round, so what the sink needs later it
      // must copy.
      QLR_TRY_VOID(sink(vi, part));
    }
  }
  return {};
}

}  // namespace qlr::engine::idx::ft
