/*
 * Stores DEFINE ANALYZER and REMOVE ANALYZER statements. File-local helpers handle the tokenizers
 * and filters of the define record, each element being a small record with its own revision and
 * variant index. Writing uses the current revision, while reading takes older ones and leaves
 * fields they lack as a new statement has them. Lists store a count but no byte length, so an
 * element must be read to its exact end before the next one starts.
 */
#include "engine/sql/stored/stored_define_analyzer.h"

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/stored/stored_variants.h"

namespace qlr::engine::sql {

namespace {

// Exclusive limits for read_variant. The named enumerator has to be the last of its enum, or later
// ones could be written and then refused on reading.
constexpr uint32_t kTokenizers = variants_through(Tokenizer::Punct);
constexpr uint32_t kLanguages = variants_through(Language::Turkish);
constexpr uint32_t kFilterKinds = variants_through(Filter::Kind::Mapper);
// A tokenizer or filter record is at least its revision and its index.
constexpr size_t kMinElementBytes = 2;

void write_tokenizer(Tokenizer t, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, static_cast<uint64_t>(t));
}

RevisionResult<Tokenizer> read_tokenizer(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Tokenizer", 1, 1));
  return static_cast<Tokenizer>(QLR_TRY(read_variant(in, "Tokenizer", revision, kTokenizers)));
}

void write_filter(const Filter& f, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, static_cast<uint64_t>(f.kind));
  switch (f.kind) {
    case Filter::Kind::EdgeNgram:
    case Filter::Kind::Ngram:
      // Bounds use the variable-length form: 2 and 300 become 02 and FB 2C 01, since 300 is past
      // the one-byte range.
      varint_write_u64(out, f.min);
      varint_write_u64(out, f.max);
      break;
    case Filter::Kind::Snowball:
      // The language is a record of its own, so it gets a revision byte before its index;
      // read_filter checks that byte separately from the filter's revision.
      out.push_back(1);
      varint_write_u64(out, static_cast<uint64_t>(f.language));
      break;
    case Filter::Kind::Mapper:
      write_text(out, f.path);
      break;
    case Filter::Kind::Ascii:
    case Filter::Kind::Lowercase:
    case Filter::Kind::Uppercase:
      break;
  }
}

RevisionResult<Filter> read_filter(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Filter", 1, 1));
  Filter f;
  f.kind = static_cast<Filter::Kind>(QLR_TRY(read_variant(in, "Filter", revision, kFilterKinds)));
  // The cases must consume just what write_filter emits for the same kind; kinds without
  // parameters end at the index. A new kind needs a case in both.
  switch (f.kind) {
    case Filter::Kind::EdgeNgram:
    case Filter::Kind::Ngram:
      f.min = QLR_TRY(read_u16(in));
      f.max = QLR_TRY(read_u16(in));
      break;
    case Filter::Kind::Snowball: {
      const uint16_t language_revision = QLR_TRY(read_revision(in, "Language", 1, 1));
      f.language = static_cast<Language>(QLR_TRY(read_variant(in, "Language", language_revision, kLanguages)));
      break;
    }
    case Filter::Kind::Mapper:
      f.path = QLR_TRY(read_text(in));
      break;
    case Filter::Kind::Ascii:
    case Filter::Kind::Lowercase:
    case Filter::Kind::Uppercase:
      break;
  }
  return f;
}

}  // namespace

RevisionResult<void> Stored<DefineAnalyzerStatement>::write(const DefineAnalyzerStatement& s, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, s.name);
  write_option_tag(out, s.function.has_value());
  if (s.function) write_ident(out, *s.function);
  // An absent list and an empty one stay distinct: 00 against 01 00.
  write_option_tag(out, s.tokenizers.has_value());
  if (s.tokenizers) {
    varint_write_u64(out, s.tokenizers->size());
    for (Tokenizer t : *s.tokenizers) write_tokenizer(t, out);
  }
  write_option_tag(out, s.filters.has_value());
  if (s.filters) {
    varint_write_u64(out, s.filters->size());
    for (const Filter& f : *s.filters) write_filter(f, out);
  }
  write_option_tag(out, s.comment.has_value());
  if (s.comment) write_strand(out, *s.comment);
  write_bool(out, s.if_not_exists);
  write_bool(out, s.overwrite);
  return {};
}

RevisionResult<DefineAnalyzerStatement> Stored<DefineAnalyzerStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "DefineAnalyzerStatement", 1, current_revision));
  DefineAnalyzerStatement s;
  s.name = QLR_TRY(read_ident(in));
  // Revision 1 has no function tag, so the test keeps the tokenizer tag from being read in its
  // place.
  if (revision >= 2 && QLR_TRY(read_option_tag(in))) s.function = QLR_TRY(read_ident(in));
  if (QLR_TRY(read_option_tag(in))) {
    const size_t count = QLR_TRY(read_count(in, kMinElementBytes));
    std::vector<Tokenizer> tokenizers;
    for (size_t i = 0; i < count; ++i) tokenizers.push_back(QLR_TRY(read_tokenizer(in)));
    s.tokenizers = std::move(tokenizers);
  }
  if (QLR_TRY(read_option_tag(in))) {
    const size_t count = QLR_TRY(read_count(in, kMinElementBytes));
    std::vector<Filter> filters;
    for (size_t i = 0; i < count; ++i) filters.push_back(QLR_TRY(read_filter(in)));
    s.filters = std::move(filters);
  }
  if (QLR_TRY(read_option_tag(in))) s.comment = QLR_TRY(read_strand(in));
  // The two flags belong to different revisions: a revision 2 record ends with the comment, a
  // revision 3 record with if_not_exists. Reading either flag from an older record would take the
  // bytes after it.
  if (revision >= 3) s.if_not_exists = QLR_TRY(read_bool(in));
  if (revision >= 4) s.overwrite = QLR_TRY(read_bool(in));
  return s;
}

RevisionResult<void> Stored<RemoveAnalyzerStatement>::write(const RemoveAnalyzerStatement& s, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, s.name);
  write_bool(out, s.if_exists);
  return {};
}

RevisionResult<RemoveAnalyzerStatement> Stored<RemoveAnalyzerStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "RemoveAnalyzerStatement", 1, current_revision));
  RemoveAnalyzerStatement s;
  s.name = QLR_TRY(read_ident(in));
  // A revision 1 record ends with the name, so if_exists keeps its initial value.
  if (revision >= 2) s.if_exists = QLR_TRY(read_bool(in));
  return s;
}

}  // namespace qlr::engine::sql
