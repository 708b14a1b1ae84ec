/*
 * Encodes type kinds and literal types, which contain each other: a kind may hold inner kinds, a
 * literal or an idiom, and a literal may hold lists and maps of kinds. Each record opens with a
 * revision and a tag, and the tag alone decides which fields follow, so the write and read
 * switches must agree case by case. Small helpers for lists, shapes and sized kinds are shared
 * between cases and call back into the Kind record. Writers refuse a kind whose required inner
 * part is missing, because the record has no way to express that.
 */
#include "engine/sql/stored/stored_kind.h"

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/stored/stored_idiom.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

namespace {

constexpr uint16_t kKindRevision = Stored<Kind>::current_revision;
// The count is taken from the last tag, so a tag added after References must be named here or its
// index falls outside the bound. The literal count below depends on Bool in the same way.
constexpr uint32_t kKindVariants = static_cast<uint32_t>(Kind::Tag::References) + 1;
constexpr uint32_t kRegexIndex = static_cast<uint32_t>(Kind::Tag::Regex);
constexpr uint32_t kLiteralVariants = static_cast<uint32_t>(Literal::Tag::Bool) + 1;

// Kinds nest in kinds and literals; damaged bytes must not run the reader
// off the stack.
class StoredKindNesting {
 public:
  // The Kind and Literal readers count on the same Source, so a kind holding a literal that holds
  // a kind uses three levels, not two.
  explicit StoredKindNesting(Source& in) : in_(in), ok_(in.enter()) {}
  // Also runs after a refused enter, which keeps enter and leave in pairs on each return path.
  ~StoredKindNesting() { in_.leave(); }
  StoredKindNesting(const StoredKindNesting&) = delete;
  StoredKindNesting& operator=(const StoredKindNesting&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  Source& in_;
  bool ok_;
};

// The list has no revision of its own. It is a piece of the surrounding record, so its layout can
// change only together with the revision of Kind or Literal.
RevisionResult<void> write_kinds(const std::vector<Kind>& kinds, Sink& out) {
  varint_write_u64(out, kinds.size());
  for (const Kind& k : kinds) QLR_TRY_VOID(Stored<Kind>::write(k, out));
  return {};
}

RevisionResult<std::vector<Kind>> read_kinds(Source& in) {
  // The 2 equals the smallest kind record, a revision byte and a tag byte.
  const size_t n = QLR_TRY(read_count(in, 2));
  std::vector<Kind> kinds;
  kinds.reserve(n);
  for (size_t i = 0; i < n; ++i) kinds.push_back(QLR_TRY(Stored<Kind>::read(in)));
  return kinds;
}

RevisionResult<void> write_shape(const std::map<std::string, Kind>& shape, Sink& out) {
  varint_write_u64(out, shape.size());
  // A std::map is walked in key order, so the same set of keys goes out in the same order however
  // the shape was filled.
  for (const auto& [key, kind] : shape) {
    write_text(out, key);
    QLR_TRY_VOID(Stored<Kind>::write(kind, out));
  }
  return {};
}

RevisionResult<std::map<std::string, Kind>> read_shape(Source& in) {
  const size_t n = QLR_TRY(read_count(in, 3));
  std::map<std::string, Kind> shape;
  for (size_t i = 0; i < n; ++i) {
    std::string key = QLR_TRY(read_text(in));
    // A repeated key keeps the kind read last, as the object reader does.
    shape.insert_or_assign(std::move(key), QLR_TRY(Stored<Kind>::read(in)));
  }
  return shape;
}

// Set and Array: the element kind, then the optional maximum size.
RevisionResult<void> write_sized(const Kind& k, Sink& out) {
  // The reader takes one element kind with no count in front of it, so an empty list or a longer
  // one could not be read back.
  if (k.inner.size() != 1) return fail(RevisionError::serialize("a sized kind needs exactly one element kind"));
  QLR_TRY_VOID(Stored<Kind>::write(k.inner.front(), out));
  write_option_tag(out, k.max.has_value());
  if (k.max) varint_write_u64(out, *k.max);
  return {};
}

// Expects a fresh Kind, because the element kind is appended. On a Kind that already had an inner
// kind this would leave two, which write_sized refuses.
RevisionResult<void> read_sized(Source& in, Kind& k) {
  k.inner.push_back(QLR_TRY(Stored<Kind>::read(in)));
  if (QLR_TRY(read_option_tag(in))) k.max = QLR_TRY(varint_read_u64(in));
  return {};
}

}  // namespace

RevisionResult<void> write_optional_kind(const std::optional<Kind>& k, Sink& out) {
  write_option_tag(out, k.has_value());
  if (k) return Stored<Kind>::write(*k, out);
  return {};
}

// An absent tag is a success that holds an empty optional, so callers must test the result first
// and the optional second.
RevisionResult<std::optional<Kind>> read_optional_kind(Source& in) {
  if (!QLR_TRY(read_option_tag(in))) return std::optional<Kind>{};
  return std::optional<Kind>(QLR_TRY(Stored<Kind>::read(in)));
}

RevisionResult<void> Stored<Kind>::write(const Kind& k, Sink& out) {
  using T = Kind::Tag;
  // These two bytes open the record for each tag, including those that have nothing more to store.
  out.push_back(kKindRevision);
  out.push_back(static_cast<uint8_t>(k.tag));
  switch (k.tag) {
    case T::Record:
      varint_write_u64(out, k.names.size());
      for (const auto& table : k.names) write_table(out, table);
      return {};
    case T::Geometry:
      varint_write_u64(out, k.names.size());
      for (const auto& name : k.names) write_text(out, name);
      return {};
    case T::Option:
      // As for sized kinds, the reader takes one inner kind without a count.
      if (k.inner.size() != 1) return fail(RevisionError::serialize("an optional kind needs exactly one inner kind"));
      return write(k.inner.front(), out);
    case T::Either:
      return write_kinds(k.inner, out);
    case T::Set:
    case T::Array:
      return write_sized(k, out);
    case T::Function:
      // The model keeps no difference between no argument list and an empty
      // one; both are written as absent.
      write_option_tag(out, !k.inner.empty());
      if (!k.inner.empty()) QLR_TRY_VOID(write_kinds(k.inner, out));
      // The return kind has its own tag, independent of the arguments. Two argument kinds and no
      // return give a present tag, the count 2, two kind records and an absent tag.
      write_option_tag(out, k.returns != nullptr);
      if (k.returns) return write(*k.returns, out);
      return {};
    case T::Literal:
      if (!k.literal) return fail(RevisionError::serialize("a literal kind needs its literal"));
      return Stored<Literal>::write(*k.literal, out);
    case T::References:
      // References stores at most one table, the first name, behind a tag, whereas Record stores
      // its whole list behind a count.
      write_option_tag(out, !k.names.empty());
      if (!k.names.empty()) write_table(out, k.names.front());
      write_option_tag(out, k.ref_path != nullptr);
      if (k.ref_path) return Stored<Idiom>::write(*k.ref_path, out);
      return {};
    // The remaining tags end after the tag byte. A tag that gains fields needs its own case in the
    // reader as well, since the default there takes nothing from the source.
    default:
      return {};
  }
}

RevisionResult<Kind> Stored<Kind>::read(Source& in) {
  using T = Kind::Tag;
  QLR_DEEPER_ON_FRESH_STACK(read(in));
  StoredKindNesting nesting(in);
  if (!nesting.ok()) return fail(RevisionError::deserialize("kind nested too deeply"));
  const uint16_t revision = QLR_TRY(read_revision(in, "Kind", 1, kKindRevision));
  // Revision 1 predates `Regex`: every index from its place on sits one lower.
  uint32_t index = QLR_TRY(read_variant(in, "Kind", revision, revision == 1 ? kKindVariants - 1 : kKindVariants));
  // With kRegexIndex as r, a stored r becomes r + 1 while r - 1 stays as it is. The bound above is
  // one lower for revision 1, so the shifted index cannot pass References.
  if (revision == 1 && index >= kRegexIndex) ++index;
  Kind k(static_cast<T>(index));
  switch (k.tag) {
    case T::Record: {
      const size_t n = QLR_TRY(read_count(in, 2));
      for (size_t i = 0; i < n; ++i) k.names.push_back(QLR_TRY(read_table(in)));
      break;
    }
    case T::Geometry: {
      const size_t n = QLR_TRY(read_count(in));
      for (size_t i = 0; i < n; ++i) k.names.push_back(QLR_TRY(read_text(in)));
      break;
    }
    case T::Option:
      // This calls the same reader one level deeper. Appending one kind to the empty list gives
      // the size of one that write asks for.
      k.inner.push_back(QLR_TRY(read(in)));
      break;
    case T::Either:
      k.inner = QLR_TRY(read_kinds(in));
      break;
    case T::Set:
    case T::Array:
      QLR_TRY_VOID(read_sized(in, k));
      break;
    case T::Function:
      if (QLR_TRY(read_option_tag(in))) k.inner = QLR_TRY(read_kinds(in));
      // The pointer stays null for an absent tag, which is what write tests. The kind behind it is
      // const because copies of a shared_ptr refer to the same object.
      if (QLR_TRY(read_option_tag(in))) k.returns = std::make_shared<const Kind>(QLR_TRY(read(in)));
      break;
    case T::Literal:
      k.literal = std::make_shared<const Literal>(QLR_TRY(Stored<Literal>::read(in)));
      break;
    case T::References:
      if (QLR_TRY(read_option_tag(in))) k.names.push_back(QLR_TRY(read_table(in)));
      if (QLR_TRY(read_option_tag(in))) k.ref_path = std::make_shared<const Idiom>(QLR_TRY(Stored<Idiom>::read(in)));
      break;
    default:
      break;
  }
  return k;
}

RevisionResult<void> Stored<Literal>::write(const Literal& l, Sink& out) {
  using T = Literal::Tag;
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(l.tag));
  switch (l.tag) {
    case T::String:
      // `text` is stored in two ways: as a strand here, and as plain text for DiscriminatedObject.
      // Each reader case has to use the call that matches.
      write_strand(out, l.text);
      return {};
    case T::Number:
      return Stored<Number>::write(l.number, out);
    case T::Duration:
      return Stored<Duration>::write(l.duration, out);
    case T::Array:
      return write_kinds(l.items, out);
    case T::Object:
      return write_shape(l.fields, out);
    case T::DiscriminatedObject:
      write_text(out, l.text);
      varint_write_u64(out, l.variants.size());
      // Each shape brings its own entry count, so the shapes can follow one another with nothing
      // between them.
      for (const auto& shape : l.variants) QLR_TRY_VOID(write_shape(shape, out));
      return {};
    case T::Bool:
      write_bool(out, l.flag);
      return {};
  }
  return {};
}

RevisionResult<Literal> Stored<Literal>::read(Source& in) {
  using T = Literal::Tag;
  QLR_DEEPER_ON_FRESH_STACK(read(in));
  StoredKindNesting nesting(in);
  if (!nesting.ok()) return fail(RevisionError::deserialize("kind nested too deeply"));
  const uint16_t revision = QLR_TRY(read_revision(in, "Literal", 1, 1));
  Literal l;
  // The tag is read and bounded before any field, because it decides which members of the literal
  // are filled; the others keep their initial state.
  l.tag = static_cast<T>(QLR_TRY(read_variant(in, "Literal", revision, kLiteralVariants)));
  switch (l.tag) {
    case T::String:
      l.text = QLR_TRY(read_strand(in));
      break;
    case T::Number:
      l.number = QLR_TRY(Stored<Number>::read(in));
      break;
    case T::Duration:
      l.duration = QLR_TRY(Stored<Duration>::read(in));
      break;
    case T::Array:
      l.items = QLR_TRY(read_kinds(in));
      break;
    case T::Object:
      l.fields = QLR_TRY(read_shape(in));
      break;
    case T::DiscriminatedObject: {
      l.text = QLR_TRY(read_text(in));
      // No second argument is given here, where an empty shape takes up no more than its own
      // count.
      const size_t n = QLR_TRY(read_count(in));
      for (size_t i = 0; i < n; ++i) l.variants.push_back(QLR_TRY(read_shape(in)));
      break;
    }
    case T::Bool:
      l.flag = QLR_TRY(read_bool(in));
      break;
  }
  return l;
}

}  // namespace qlr::engine::sql
