/*
 * Stores and loads API endpoint definitions and the statement that defines them. The list and
 * optional helpers do the repeated work and call the Stored codec of the element type, so a
 * definition unfolds into its path, segments, actions, methods and configs. Both top-level records
 * share the ApiAction codec, and a change to it affects the catalog and stored statements alike. A
 * read must mirror the field order of its write, and the first failing element ends the whole
 * operation.
 */
#include "engine/sql/stored/stored_api.h"

#include "engine/sql/stored/stored_auth_limit.h"
#include "engine/sql/stored/stored_clauses.h"
#include "engine/sql/stored/stored_config.h"
#include "engine/sql/stored/stored_kind.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/stored/stored_variants.h"

namespace qlr::engine::sql {

namespace {

constexpr uint32_t kMethodKinds = variants_through(Method::Trace);
constexpr uint32_t kSegmentKinds = variants_through(Segment::Tag::Rest);

// Smallest stored elements, for refusing counts the input cannot hold.
constexpr size_t kMinSegmentBytes = 3;  // revision, index, empty text
constexpr size_t kMinActionBytes = 5;   // revision, no methods, a None value, no config
// Revision and variant index, one byte each.
constexpr size_t kMinMethodBytes = 2;

template <class T>
RevisionResult<void> write_list(const std::vector<T>& items, Sink& out) {
  varint_write_u64(out, items.size());
  for (const auto& item : items) QLR_TRY_VOID(Stored<T>::write(item, out));
  return {};
}

template <class T>
RevisionResult<std::vector<T>> read_list(Source& in, size_t min_element_bytes) {
  // The count is checked against the input before the reserve below, so a corrupt count cannot
  // force a huge allocation. With 30 bytes left and a minimum of 3, no more than 10 segments can
  // be announced.
  const size_t n = QLR_TRY(read_count(in, min_element_bytes));
  std::vector<T> items;
  items.reserve(n);
  for (size_t i = 0; i < n; ++i) items.push_back(QLR_TRY(Stored<T>::read(in)));
  return items;
}

template <class T>
RevisionResult<std::optional<T>> read_optional(Source& in) {
  if (!QLR_TRY(read_option_tag(in))) return std::optional<T>{};
  return std::optional<T>{QLR_TRY(Stored<T>::read(in))};
}

// An AuthLimit did not exist before revision 2: such definitions were
// made with full authority.
AuthLimit legacy_auth_limit() { return AuthLimit{Level::root(), AuthLimit::Role::Owner}; }

}  // namespace

RevisionResult<void> Stored<Method>::write(Method m, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, static_cast<uint64_t>(m));
  return {};
}

RevisionResult<Method> Stored<Method>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Method", 1, 1));
  return static_cast<Method>(QLR_TRY(read_variant(in, "Method", revision, kMethodKinds)));
}

RevisionResult<void> Stored<Segment>::write(const Segment& s, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, static_cast<uint64_t>(s.tag));
  write_text(out, s.name);
  // Only a named segment has the option tag for a type; the others end after their name.
  if (s.tag == Segment::Tag::Named) {
    write_option_tag(out, s.kind.has_value());
    if (s.kind) QLR_TRY_VOID(Stored<Kind>::write(*s.kind, out));
  }
  return {};
}

RevisionResult<Segment> Stored<Segment>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Segment", 1, 1));
  Segment s;
  s.tag = static_cast<Segment::Tag>(QLR_TRY(read_variant(in, "Segment", revision, kSegmentKinds)));
  s.name = QLR_TRY(read_text(in));
  // The test of s.tag comes first, so for other segments no option tag is consumed and the next
  // segment's revision stays in place.
  if (s.tag == Segment::Tag::Named && QLR_TRY(read_option_tag(in))) s.kind = QLR_TRY(Stored<Kind>::read(in));
  return s;
}

RevisionResult<void> Stored<Path>::write(const Path& p, Sink& out) {
  out.push_back(1);
  return write_list(p.segments, out);
}

RevisionResult<Path> Stored<Path>::read(Source& in) {
  QLR_TRY(read_revision(in, "Path", 1, 1));
  return Path{QLR_TRY(read_list<Segment>(in, kMinSegmentBytes))};
}

RevisionResult<void> Stored<ApiAction>::write(const ApiAction& a, Sink& out) {
  out.push_back(1);
  QLR_TRY_VOID(write_list(a.methods, out));
  QLR_TRY_VOID(Stored<Value>::write(a.action, out));
  return write_optional(a.config, out);
}

RevisionResult<ApiAction> Stored<ApiAction>::read(Source& in) {
  QLR_TRY(read_revision(in, "ApiAction", 1, 1));
  ApiAction a;
  a.methods = QLR_TRY(read_list<Method>(in, kMinMethodBytes));
  a.action = QLR_TRY(Stored<Value>::read(in));
  a.config = QLR_TRY(read_optional<ApiConfig>(in));
  return a;
}

RevisionResult<void> Stored<ApiDefinition>::write(const ApiDefinition& d, Sink& out) {
  // This 2 has to move together with the upper bound in read and current_revision in the header.
  out.push_back(2);
  write_option_tag(out, d.id.has_value());
  if (d.id) varint_write_u64(out, *d.id);
  QLR_TRY_VOID(Stored<Path>::write(d.path, out));
  QLR_TRY_VOID(write_list(d.actions, out));
  QLR_TRY_VOID(write_optional(d.fallback, out));
  QLR_TRY_VOID(write_optional(d.config, out));
  return Stored<AuthLimit>::write(d.auth_limit, out);
}

RevisionResult<ApiDefinition> Stored<ApiDefinition>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "ApiDefinition", 1, 2));
  ApiDefinition d;
  if (QLR_TRY(read_option_tag(in))) d.id = QLR_TRY(read_u32(in));
  d.path = QLR_TRY(Stored<Path>::read(in));
  d.actions = QLR_TRY(read_list<ApiAction>(in, kMinActionBytes));
  d.fallback = QLR_TRY(read_optional<Value>(in));
  d.config = QLR_TRY(read_optional<ApiConfig>(in));
  // The codec runs only from revision 2 on. A revision 1 record ends after its config, and reading
  // a limit there would run into whatever follows it.
  d.auth_limit = revision >= 2 ? QLR_TRY(Stored<AuthLimit>::read(in)) : legacy_auth_limit();
  return d;
}

RevisionResult<void> Stored<DefineApiStatement>::write(const DefineApiStatement& s, Sink& out) {
  out.push_back(1);
  write_bool(out, s.if_not_exists);
  write_bool(out, s.overwrite);
  // The path is still a Value here, whereas ApiDefinition stores a Path of segments, so neither
  // record can be read as the other.
  QLR_TRY_VOID(Stored<Value>::write(s.path, out));
  QLR_TRY_VOID(write_list(s.actions, out));
  QLR_TRY_VOID(write_optional(s.fallback, out));
  return write_optional(s.config, out);
}

RevisionResult<DefineApiStatement> Stored<DefineApiStatement>::read(Source& in) {
  QLR_TRY(read_revision(in, "DefineApiStatement", 1, 1));
  DefineApiStatement s;
  s.if_not_exists = QLR_TRY(read_bool(in));
  s.overwrite = QLR_TRY(read_bool(in));
  s.path = QLR_TRY(Stored<Value>::read(in));
  // Uses the same element minimum as the catalog record: 5 bytes for an action with no methods, a
  // None value and no config.
  s.actions = QLR_TRY(read_list<ApiAction>(in, kMinActionBytes));
  s.fallback = QLR_TRY(read_optional<Value>(in));
  s.config = QLR_TRY(read_optional<ApiConfig>(in));
  return s;
}

}  // namespace qlr::engine::sql
