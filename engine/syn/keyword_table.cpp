/*
 * Maps a word, in any mix of ASCII upper and lower case, to its token kind. The words sit in one
 * sorted constant table, and a second array, filled at compile time, holds indexes into that table
 * at hashed positions. A lookup folds the word to upper case in a stack buffer, computes a
 * starting slot and walks forward until a word matches or a slot is empty. Filling and lookup must
 * share the slot function and the step, or words in the table would no longer be found. Nothing
 * here changes at run time.
 */
#include "engine/syn/keyword_table.h"
#include "engine/syn/token_shorthands.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace qlr::engine::syn {
namespace {

using Entry = KeywordWord;

// These four helpers serve the table rows whose kind is not a plain keyword; the kind then carries
// the algorithm, language, distance or vector type itself. Several spellings may share one value:
// AR, ARA and ARABIC all give Language::Arabic. A spelling can have only one kind, though, and
// since NO is the keyword, Norwegian is reached through NOR and NORWEGIAN.
constexpr TokenKind alg(Algorithm a) { return TokenKind::algorithm(a); }
constexpr TokenKind lang(Language l) { return TokenKind::language(l); }
constexpr TokenKind dist(DistanceKind d) { return TokenKind::distance(d); }
constexpr TokenKind vec(VectorType v) { return TokenKind::vector_type(v); }

// Generated once from the word list and kept sorted; looked up through the
// slots below with a folded copy of the word, with no allocation.
constexpr std::array<Entry, 338> kTable{{
    {"ACCESS", kw(Keyword::Access)},
    {"AFTER", kw(Keyword::After)},
    {"ALGORITHM", kw(Keyword::Algorithm)},
    {"ALL", kw(Keyword::All)},
    {"ALLINSIDE", kw(Keyword::AllInside)},
    {"ALTER", kw(Keyword::Alter)},
    {"ALWAYS", kw(Keyword::Always)},
    {"ANALYZE", kw(Keyword::Analyze)},
    {"ANALYZER", kw(Keyword::Analyzer)},
    {"AND", kw(Keyword::And)},
    {"ANDKW", kw(Keyword::AndKw)},
    {"ANY", kw(Keyword::Any)},
    {"ANYINSIDE", kw(Keyword::AnyInside)},
    {"API", kw(Keyword::Api)},
    {"AR", lang(Language::Arabic)},
    {"ARA", lang(Language::Arabic)},
    {"ARABIC", lang(Language::Arabic)},
    {"ARRAY", kw(Keyword::Array)},
    {"AS", kw(Keyword::As)},
    {"ASC", kw(Keyword::Ascending)},
    {"ASCENDING", kw(Keyword::Ascending)},
    {"ASCII", kw(Keyword::Ascii)},
    {"ASSERT", kw(Keyword::Assert)},
    {"AT", kw(Keyword::At)},
    {"AUTHENTICATE", kw(Keyword::Authenticate)},
    {"AUTO", kw(Keyword::Auto)},
    {"BEARER", kw(Keyword::Bearer)},
    {"BEFORE", kw(Keyword::Before)},
    {"BEGIN", kw(Keyword::Begin)},
    {"BLANK", kw(Keyword::Blank)},
    {"BM25", kw(Keyword::Bm25)},
    {"BOOL", kw(Keyword::Bool)},
    {"BREAK", kw(Keyword::Break)},
    {"BY", kw(Keyword::By)},
    {"BYTES", kw(Keyword::Bytes)},
    {"CAMEL", kw(Keyword::Camel)},
    {"CANCEL", kw(Keyword::Cancel)},
    {"CAPACITY", kw(Keyword::Capacity)},
    {"CASCADE", kw(Keyword::Cascade)},
    {"CHANGEFEED", kw(Keyword::ChangeFeed)},
    {"CHANGES", kw(Keyword::Changes)},
    {"CHEBYSHEV", dist(DistanceKind::Chebyshev)},
    {"CLASS", kw(Keyword::Class)},
    {"COLLATE", kw(Keyword::Collate)},
    {"COLLECTION", kw(Keyword::Collection)},
    {"COLUMNS", kw(Keyword::Fields)},
    {"COMMENT", kw(Keyword::Comment)},
    {"COMMIT", kw(Keyword::Commit)},
    {"CONCURRENTLY", kw(Keyword::Concurrently)},
    {"CONFIG", kw(Keyword::Config)},
    {"CONTAINS", kw(Keyword::Contains)},
    {"CONTAINSALL", kw(Keyword::ContainsAll)},
    {"CONTAINSANY", kw(Keyword::ContainsAny)},
    {"CONTAINSNONE", kw(Keyword::ContainsNone)},
    {"CONTAINSNOT", kw(Keyword::ContainsNot)},
    {"CONTENT", kw(Keyword::Content)},
    {"CONTINUE", kw(Keyword::Continue)},
    {"COSINE", dist(DistanceKind::Cosine)},
    {"COUNT", kw(Keyword::Count)},
    {"CREATE", kw(Keyword::Create)},
    {"DA", lang(Language::Danish)},
    {"DAN", lang(Language::Danish)},
    {"DANISH", lang(Language::Danish)},
    {"DATABASE", kw(Keyword::Database)},
    {"DATETIME", kw(Keyword::Datetime)},
    {"DB", kw(Keyword::Database)},
    {"DE", lang(Language::German)},
    {"DECIMAL", kw(Keyword::Decimal)},
    {"DEFAULT", kw(Keyword::Default)},
    {"DEFER", kw(Keyword::Defer)},
    {"DEFINE", kw(Keyword::Define)},
    {"DELETE", kw(Keyword::Delete)},
    {"DESC", kw(Keyword::Descending)},
    {"DESCENDING", kw(Keyword::Descending)},
    {"DEU", lang(Language::German)},
    {"DIFF", kw(Keyword::Diff)},
    {"DIMENSION", kw(Keyword::Dimension)},
    {"DIST", kw(Keyword::Distance)},
    {"DISTANCE", kw(Keyword::Distance)},
    {"DOC_IDS_CACHE", kw(Keyword::DocIdsCache)},
    {"DOC_IDS_ORDER", kw(Keyword::DocIdsOrder)},
    {"DOC_LENGTHS_CACHE", kw(Keyword::DocLengthsCache)},
    {"DOC_LENGTHS_ORDER", kw(Keyword::DocLengthsOrder)},
    {"DROP", kw(Keyword::Drop)},
    {"DUPLICATE", kw(Keyword::Duplicate)},
    {"DURATION", kw(Keyword::Duration)},
    {"DUTCH", lang(Language::Dutch)},
    {"EDDSA", alg(Algorithm::EdDSA)},
    {"EDGENGRAM", kw(Keyword::Edgengram)},
    {"EFC", kw(Keyword::Efc)},
    {"EL", lang(Language::Greek)},
    {"ELL", lang(Language::Greek)},
    {"ELSE", kw(Keyword::Else)},
    {"EN", lang(Language::English)},
    {"END", kw(Keyword::End)},
    {"ENFORCED", kw(Keyword::Enforced)},
    {"ENG", lang(Language::English)},
    {"ENGLISH", lang(Language::English)},
    {"ES", lang(Language::Spanish)},
    {"ES256", alg(Algorithm::Es256)},
    {"ES384", alg(Algorithm::Es384)},
    {"ES512", alg(Algorithm::Es512)},
    {"EUCLIDEAN", dist(DistanceKind::Euclidean)},
    {"EVENT", kw(Keyword::Event)},
    {"EXCLUDE", kw(Keyword::Exclude)},
    {"EXISTS", kw(Keyword::Exists)},
    {"EXPIRED", kw(Keyword::Expired)},
    {"EXPLAIN", kw(Keyword::Explain)},
    {"EXPUNGE", kw(Keyword::Expunge)},
    {"EXTEND_CANDIDATES", kw(Keyword::ExtendCandidates)},
    {"F32", vec(VectorType::F32)},
    {"F64", vec(VectorType::F64)},
    {"FALSE", kw(Keyword::False)},
    {"FEATURE", kw(Keyword::Feature)},
    {"FETCH", kw(Keyword::Fetch)},
    {"FI", lang(Language::Finnish)},
    {"FIELD", kw(Keyword::Field)},
    {"FIELDS", kw(Keyword::Fields)},
    {"FILTERS", kw(Keyword::Filters)},
    {"FIN", lang(Language::Finnish)},
    {"FINNISH", lang(Language::Finnish)},
    {"FLEX", kw(Keyword::Flexible)},
    {"FLEXI", kw(Keyword::Flexible)},
    {"FLEXIBLE", kw(Keyword::Flexible)},
    {"FLOAT", kw(Keyword::Float)},
    {"FN", kw(Keyword::Fn)},
    {"FOR", kw(Keyword::For)},
    {"FR", lang(Language::French)},
    {"FRA", lang(Language::French)},
    {"FRENCH", lang(Language::French)},
    {"FROM", kw(Keyword::From)},
    {"FULL", kw(Keyword::Full)},
    {"FUNCTION", kw(Keyword::Function)},
    {"FUNCTIONS", kw(Keyword::Functions)},
    {"FUTURE", kw(Keyword::Future)},
    {"GEOMETRY", kw(Keyword::Geometry)},
    {"GERMAN", lang(Language::German)},
    {"GET", kw(Keyword::Get)},
    {"GRANT", kw(Keyword::Grant)},
    {"GRAPHQL", kw(Keyword::Graphql)},
    {"GREEK", lang(Language::Greek)},
    {"GROUP", kw(Keyword::Group)},
    {"HAMMING", dist(DistanceKind::Hamming)},
    {"HEADERS", kw(Keyword::Headers)},
    {"HIGHLIGHTS", kw(Keyword::Highlights)},
    {"HNSW", kw(Keyword::Hnsw)},
    {"HS256", alg(Algorithm::Hs256)},
    {"HS384", alg(Algorithm::Hs384)},
    {"HS512", alg(Algorithm::Hs512)},
    {"HU", lang(Language::Hungarian)},
    {"HUN", lang(Language::Hungarian)},
    {"HUNGARIAN", lang(Language::Hungarian)},
    {"I16", vec(VectorType::I16)},
    {"I32", vec(VectorType::I32)},
    {"I64", vec(VectorType::I64)},
    {"IF", kw(Keyword::If)},
    {"IGNORE", kw(Keyword::Ignore)},
    {"IN", kw(Keyword::In)},
    {"INCLUDE", kw(Keyword::Include)},
    {"INDEX", kw(Keyword::Index)},
    {"INFO", kw(Keyword::Info)},
    {"INSERT", kw(Keyword::Insert)},
    {"INSIDE", kw(Keyword::Inside)},
    {"INT", kw(Keyword::Int)},
    {"INTERSECTS", kw(Keyword::Intersects)},
    {"INTO", kw(Keyword::Into)},
    {"IS", kw(Keyword::Is)},
    {"ISSUER", kw(Keyword::Issuer)},
    {"IT", lang(Language::Italian)},
    {"ITA", lang(Language::Italian)},
    {"ITALIAN", lang(Language::Italian)},
    {"JACCARD", dist(DistanceKind::Jaccard)},
    {"JWKS", kw(Keyword::Jwks)},
    {"JWT", kw(Keyword::Jwt)},
    {"KEEP_PRUNED_CONNECTIONS", kw(Keyword::KeepPrunedConnections)},
    {"KEY", kw(Keyword::Key)},
    {"KILL", kw(Keyword::Kill)},
    {"KV", kw(Keyword::Root)},
    {"LET", kw(Keyword::Let)},
    {"LIMIT", kw(Keyword::Limit)},
    {"LINE", kw(Keyword::Line)},
    {"LIVE", kw(Keyword::Live)},
    {"LM", kw(Keyword::Lm)},
    {"LOWERCASE", kw(Keyword::Lowercase)},
    {"M", kw(Keyword::M)},
    {"M0", kw(Keyword::M0)},
    {"MANHATTAN", dist(DistanceKind::Manhattan)},
    {"MAPPER", kw(Keyword::Mapper)},
    {"MERGE", kw(Keyword::Merge)},
    {"MIDDLEWARE", kw(Keyword::Middleware)},
    {"MINKOWSKI", dist(DistanceKind::Minkowski)},
    {"ML", kw(Keyword::ML)},
    {"MODEL", kw(Keyword::Model)},
    {"MTREE", kw(Keyword::MTree)},
    {"MTREE_CACHE", kw(Keyword::MTreeCache)},
    {"MULTILINE", kw(Keyword::MultiLine)},
    {"MULTIPOINT", kw(Keyword::MultiPoint)},
    {"MULTIPOLYGON", kw(Keyword::MultiPolygon)},
    {"NAMESPACE", kw(Keyword::Namespace)},
    {"NGRAM", kw(Keyword::Ngram)},
    {"NL", lang(Language::Dutch)},
    {"NLD", lang(Language::Dutch)},
    {"NO", kw(Keyword::No)},
    {"NOINDEX", kw(Keyword::NoIndex)},
    {"NONE", kw(Keyword::None)},
    {"NONEINSIDE", kw(Keyword::NoneInside)},
    {"NOR", lang(Language::Norwegian)},
    {"NORMAL", kw(Keyword::Normal)},
    {"NORWEGIAN", lang(Language::Norwegian)},
    {"NOT", kw(Keyword::Not)},
    {"NOTINSIDE", kw(Keyword::NotInside)},
    {"NS", kw(Keyword::Namespace)},
    {"NULL", kw(Keyword::Null)},
    {"NUMBER", kw(Keyword::Number)},
    {"NUMERIC", kw(Keyword::Numeric)},
    {"OBJECT", kw(Keyword::Object)},
    {"OMIT", kw(Keyword::Omit)},
    {"ON", kw(Keyword::On)},
    {"ONLY", kw(Keyword::Only)},
    {"OPTION", kw(Keyword::Option)},
    {"OR", kw(Keyword::OrKw)},
    {"ORDER", kw(Keyword::Order)},
    {"ORIGINAL", kw(Keyword::Original)},
    {"OUT", kw(Keyword::Out)},
    {"OUTSIDE", kw(Keyword::Outside)},
    {"OVERWRITE", kw(Keyword::Overwrite)},
    {"PARALLEL", kw(Keyword::Parallel)},
    {"PARAM", kw(Keyword::Param)},
    {"PASSHASH", kw(Keyword::Passhash)},
    {"PASSWORD", kw(Keyword::Password)},
    {"PATCH", kw(Keyword::Patch)},
    {"PEARSON", dist(DistanceKind::Pearson)},
    {"PERMISSIONS", kw(Keyword::Permissions)},
    {"POINT", kw(Keyword::Point)},
    {"POLYGON", kw(Keyword::Polygon)},
    {"POR", lang(Language::Portuguese)},
    {"PORTUGUESE", lang(Language::Portuguese)},
    {"POST", kw(Keyword::Post)},
    {"POSTINGS_CACHE", kw(Keyword::PostingsCache)},
    {"POSTINGS_ORDER", kw(Keyword::PostingsOrder)},
    {"PS256", alg(Algorithm::Ps256)},
    {"PS384", alg(Algorithm::Ps384)},
    {"PS512", alg(Algorithm::Ps512)},
    {"PT", lang(Language::Portuguese)},
    {"PUNCT", kw(Keyword::Punct)},
    {"PURGE", kw(Keyword::Purge)},
    {"PUT", kw(Keyword::Put)},
    {"RAND", kw(Keyword::Rand)},
    {"RANGE", kw(Keyword::Range)},
    {"READONLY", kw(Keyword::Readonly)},
    {"REBUILD", kw(Keyword::Rebuild)},
    {"RECORD", kw(Keyword::Record)},
    {"REFERENCE", kw(Keyword::Reference)},
    {"REFERENCES", kw(Keyword::References)},
    {"REFRESH", kw(Keyword::Refresh)},
    {"REGEX", kw(Keyword::Regex)},
    {"REJECT", kw(Keyword::Reject)},
    {"RELATE", kw(Keyword::Relate)},
    {"RELATION", kw(Keyword::Relation)},
    {"REMOVE", kw(Keyword::Remove)},
    {"REPLACE", kw(Keyword::Replace)},
    {"RETURN", kw(Keyword::Return)},
    {"REVOKE", kw(Keyword::Revoke)},
    {"REVOKED", kw(Keyword::Revoked)},
    {"RO", lang(Language::Romanian)},
    {"ROLES", kw(Keyword::Roles)},
    {"ROMANIAN", lang(Language::Romanian)},
    {"RON", lang(Language::Romanian)},
    {"ROOT", kw(Keyword::Root)},
    {"RS256", alg(Algorithm::Rs256)},
    {"RS384", alg(Algorithm::Rs384)},
    {"RS512", alg(Algorithm::Rs512)},
    {"RU", lang(Language::Russian)},
    {"RUS", lang(Language::Russian)},
    {"RUSSIAN", lang(Language::Russian)},
    {"SC", kw(Keyword::Scope)},
    {"SCHEMAFUL", kw(Keyword::Schemafull)},
    {"SCHEMAFULL", kw(Keyword::Schemafull)},
    {"SCHEMALESS", kw(Keyword::Schemaless)},
    {"SCOPE", kw(Keyword::Scope)},
    {"SEARCH", kw(Keyword::Search)},
    {"SELECT", kw(Keyword::Select)},
    {"SESSION", kw(Keyword::Session)},
    {"SET", kw(Keyword::Set)},
    {"SHOW", kw(Keyword::Show)},
    {"SIGNIN", kw(Keyword::Signin)},
    {"SIGNUP", kw(Keyword::Signup)},
    {"SINCE", kw(Keyword::Since)},
    {"SLEEP", kw(Keyword::Sleep)},
    {"SNOWBALL", kw(Keyword::Snowball)},
    {"SPA", lang(Language::Spanish)},
    {"SPANISH", lang(Language::Spanish)},
    {"SPLIT", kw(Keyword::Split)},
    {"START", kw(Keyword::Start)},
    {"STRING", kw(Keyword::String)},
    {"STRUCTURE", kw(Keyword::Structure)},
    {"SV", lang(Language::Swedish)},
    {"SWE", lang(Language::Swedish)},
    {"SWEDISH", lang(Language::Swedish)},
    {"TA", lang(Language::Tamil)},
    {"TABLE", kw(Keyword::Table)},
    {"TABLES", kw(Keyword::Tables)},
    {"TAM", lang(Language::Tamil)},
    {"TAMIL", lang(Language::Tamil)},
    {"TB", kw(Keyword::Table)},
    {"TEMPFILES", kw(Keyword::TempFiles)},
    {"TERMS_CACHE", kw(Keyword::TermsCache)},
    {"TERMS_ORDER", kw(Keyword::TermsOrder)},
    {"THEN", kw(Keyword::Then)},
    {"THROW", kw(Keyword::Throw)},
    {"TIMEOUT", kw(Keyword::Timeout)},
    {"TO", kw(Keyword::To)},
    {"TOKEN", kw(Keyword::Token)},
    {"TOKENIZERS", kw(Keyword::Tokenizers)},
    {"TR", lang(Language::Turkish)},
    {"TRACE", kw(Keyword::Trace)},
    {"TRANSACTION", kw(Keyword::Transaction)},
    {"TRUE", kw(Keyword::True)},
    {"TUR", lang(Language::Turkish)},
    {"TURKISH", lang(Language::Turkish)},
    {"TYPE", kw(Keyword::Type)},
    {"ULID", kw(Keyword::Ulid)},
    {"UNIQUE", kw(Keyword::Unique)},
    {"UNSET", kw(Keyword::Unset)},
    {"UPDATE", kw(Keyword::Update)},
    {"UPPERCASE", kw(Keyword::Uppercase)},
    {"UPSERT", kw(Keyword::Upsert)},
    {"URL", kw(Keyword::Url)},
    {"USE", kw(Keyword::Use)},
    {"USER", kw(Keyword::User)},
    {"UUID", kw(Keyword::Uuid)},
    {"VALUE", kw(Keyword::Value)},
    {"VALUES", kw(Keyword::Values)},
    {"VERSION", kw(Keyword::Version)},
    {"VS", kw(Keyword::Vs)},
    {"WHEN", kw(Keyword::When)},
    {"WHERE", kw(Keyword::Where)},
    {"WITH", kw(Keyword::With)},
}};

// Size of the fold buffer and so the upper limit for a word. The longest entry,
// KEEP_PRUNED_CONNECTIONS, has 23 characters and fits. An entry longer than this limit could not
// be found, because fold turns such words away before the table is searched, so the two have to
// grow together.
constexpr size_t kLongestWord = 32;

// Compares neighbours with a strict less-than, which proves both order and uniqueness: two equal
// words would have to stand side by side and would fail. The order is by byte value, so M comes
// before M0, M0 before MANHATTAN, and an underscore sorts after the capital letters.
constexpr bool table_is_sorted() {
  for (size_t i = 1; i < kTable.size(); ++i)
    if (!(kTable[i - 1].word < kTable[i].word)) return false;
  return true;
}
// The slot search itself does not need the order, but it does need each word to be unique. With a
// duplicate, the probe would stop at the entry with the lower index and the other kind could not
// be reached.
static_assert(table_is_sorted(), "keyword table must stay sorted");

// Open addressing over the folded words: a word's slot comes from its
// length and three of its bytes, and a miss usually ends at an empty slot
// after one length compare, where the binary search made nine compares.
constexpr size_t kWordSlots = 1024;
// Marks an empty slot. It must lie outside the valid indexes, which run from 0 to 337.
constexpr uint16_t kNoWord = 0xFFFF;

// Needs at least one character, since it reads the first, the last and the middle byte. For AS
// this gives 2 * 131 + 65 * 31 + 83 * 7 + 83 = 2941, which is slot 893 modulo 1024. In a word of
// one letter all three reads hit the same byte; in a word of two the middle byte is the last one.
constexpr size_t slot_of(const char* folded, size_t len) {
  // The step through unsigned char keeps bytes from 0x80 up at 128 to 255, so the slot does not
  // depend on whether char is signed on the platform.
  const auto at = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(folded[i])); };
  return (len * 131 + at(0) * 31 + at(len - 1) * 7 + at(len / 2)) % kWordSlots;
}

// Places each table index at the first free slot from its word's starting point, wrapping at the
// end. REMOVE and REVOKE agree in length and in first, middle and last letter, so both start at
// slot 818; REMOVE comes first in the table and REVOKE lands behind it.
constexpr std::array<uint16_t, kWordSlots> build_slots() {
  std::array<uint16_t, kWordSlots> slots{};
  // Zero is a real index, that of ACCESS, so the zeroed array cannot stand for an empty one and
  // each slot is marked first.
  for (auto& s : slots) s = kNoWord;
  for (size_t i = 0; i < kTable.size(); ++i) {
    size_t at = slot_of(kTable[i].word.data(), kTable[i].word.size());
    while (slots[at] != kNoWord) at = (at + 1) % kWordSlots;
    slots[at] = static_cast<uint16_t>(i);
  }
  return slots;
}
// Being constexpr, the array is computed during compilation, so lookups made while other static
// objects are being initialised already find it complete.
constexpr std::array<uint16_t, kWordSlots> kSlotsOfWords = build_slots();

// Folds `word` into `folded`; false for words no entry can match.
bool fold(std::string_view word, char (&folded)[kLongestWord]) {
  // This check must come before the copy: it keeps the loop within the buffer and keeps the empty
  // word away from slot_of, which reads the byte at len - 1.
  if (word.empty() || word.size() > kLongestWord) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    // Only ASCII letters change, whatever the locale; digits, underscores and other bytes are
    // copied as they are. So `hs256` becomes HS256, while a word with a non-ASCII byte stays
    // different from every entry. The result has no terminating zero, so its length has to come
    // from the original word.
    folded[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return true;
}

// Expects a key that fold has accepted; a lower-case key would not match, since the comparison is
// exact.
std::optional<TokenKind> hashed(std::string_view key) {
  // The loop has no bound of its own. It ends because 338 words in 1024 slots leave 686 empty
  // ones, so a probe for an unknown word meets one sooner or later. A table that filled all the
  // slots would make such a lookup run forever.
  for (size_t at = slot_of(key.data(), key.size());; at = (at + 1) % kWordSlots) {
    const uint16_t i = kSlotsOfWords[at];
    // An empty slot proves the word is absent: build_slots would have put it here or earlier on
    // the same path, and no entry is ever removed.
    if (i == kNoWord) return std::nullopt;
    const std::string_view word = kTable[i].word;
    // Equal slots do not mean equal words, so the bytes decide. The length is compared first,
    // which keeps memcmp within both words. A search for REVOKE starts at 818, passes REMOVE with
    // the same length but different bytes, and goes on to its own entry.
    if (word.size() == key.size() && std::memcmp(word.data(), key.data(), key.size()) == 0)
      return kTable[i].kind;
  }
}

}  // namespace

// The span points at the constant table itself, so it stays valid for the whole run and lists the
// words in sorted order, aliases included.
std::span<const KeywordWord> keyword_words() { return kTable; }

// Returns nothing for an empty word, one over 32 bytes, or one the table does not hold. For
// `select` the folded key is SELECT and the probe starts at slot 944.
std::optional<TokenKind> lookup_keyword(std::string_view word) {
  char folded[kLongestWord];
  if (!fold(word, folded)) return std::nullopt;
  // Folding works byte for byte, so the original length fits the copy, and only that much of the
  // buffer has been written. The view ends with this call, which is fine because the kind is
  // returned by value.
  std::string_view key(folded, word.size());
  return hashed(key);
}

}  // namespace qlr::engine::syn
