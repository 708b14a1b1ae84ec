/*
 * Mints, parses, hashes and serialises the identifiers used by the journal. The ULID ids share one
 * checked parser, while the decoders wrap stored text without checks. Canonical JSON text feeds
 * the content hashes, and a separate counter gives the length of that text without building it, so
 * the two must change together. A stream id is a kind plus a payload text: tables indexed by kind
 * supply its serialised name and the start of its text key, and parse_key undoes what key builds.
 */
#include "model/ids.h"

#include <array>
#include <charconv>
#include <cmath>

#include "model/canonical_size.h"
#include "model/serde.h"
#include "platform/float_text.h"
#include "platform/hash.h"
#include "platform/json.h"
#include "platform/ulid.h"

namespace qlr::model {

namespace {

// Shared by the three ULID id types; prefix is the start of the error message, not part of the id.
// The text is kept as given, with no change of case, so two spellings of one ULID that differ in
// case make unequal ids.
template <class Id>
Result<Id> parse_ulid_text(std::string_view text, std::string_view prefix) {
  if (!platform::is_ulid_text(text)) {
    std::string message(prefix);
    message += quote_text(text);
    return fail(ModelError::invariant_string(std::move(message)));
  }
  return Id::from_text_unchecked(std::string(text));
}

}  // namespace

NodeId NodeId::create() { return NodeId(platform::Ulid::generate().encode()); }
Result<NodeId> NodeId::parse(std::string_view text) {
  return parse_ulid_text<NodeId>(text, "NodeId invalide : ");
}

RelationId RelationId::create() { return RelationId(platform::Ulid::generate().encode()); }
Result<RelationId> RelationId::parse(std::string_view text) {
  return parse_ulid_text<RelationId>(text, "RelationId invalide : ");
}

WorkId WorkId::create() { return WorkId(platform::Ulid::generate().encode()); }
Result<WorkId> WorkId::parse(std::string_view text) {
  return parse_ulid_text<WorkId>(text, "WorkId invalide : ");
}

Result<LogicalKey> LogicalKey::create(std::string text) {
  // The text is checked while still whole and moved only after it has passed; 512 bytes is the
  // limit handed to the check.
  QLR_TRY_VOID(validate_bounded_text("logical_key", text, kMaxBytes));
  return LogicalKey(std::move(text));
}

ContentHash ContentHash::of_bytes(std::span<const uint8_t> bytes) {
  return ContentHash(platform::sha256_hex(bytes));
}

ContentHash ContentHash::of_text(std::string_view text) {
  return ContentHash(platform::sha256_hex(text));
}

ContentHash ContentHash::of_json(const json::Value& value) {
  // Goes through canonical_json and so inherits its treatment of non-finite numbers: a tree
  // holding NaN hashes like one holding the string "NaN".
  return of_text(canonical_json(value));
}

namespace {

// JSON has no text for NaN or the infinities; such a tree is hashed with
// those numbers written as the strings "NaN", "inf" and "-inf", so the
// result stays deterministic instead of failing.
json::Value without_non_finite(const json::Value& v) {
  if (v.is_float() && !std::isfinite(v.as_float())) return json::Value(float_text(v.as_float()));
  if (v.is_array()) {
    json::Array a;
    for (const auto& e : v.as_array()) a.push_back(without_non_finite(e));
    return json::Value(std::move(a));
  }
  if (v.is_object()) {
    json::Object o;
    // Members keep their source order here; sorting them is left to the writer that receives the
    // copy.
    for (const auto& m : v.as_object()) o.push_back({m.key, without_non_finite(m.value)});
    return json::Value(std::move(o));
  }
  return v;
}

// `write`'s text of the tree, or of the tree with its non-finite numbers
// as strings when `write` refuses them.
template <class Write>
std::string with_finite_numbers(const json::Value& value, Write write) {
  auto text = write(value);
  // The original tree is tried first, so the recursive copy is made only when the writer refuses
  // it.
  if (text) return std::move(*text);
  auto fallback = write(without_non_finite(value));
  // A second refusal gives an empty text, not an error, since the return type has no room for one.
  return fallback ? std::move(*fallback) : std::string();
}

template <class I>
std::uint64_t integer_size(I i) {
  // The longest 64-bit decimal has 20 characters, sign included, so 24 bytes suffice and the
  // to_chars error needs no test. The count is the distance to the end pointer: -45 gives 3.
  char buf[24];
  return static_cast<std::uint64_t>(std::to_chars(buf, buf + sizeof buf, i).ptr - buf);
}

// The length of the compact text with_finite_numbers writes, counted
// without writing it: a non-finite number counts as the quoted string it
// is written as there.
std::uint64_t compact_size(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null: return 4;
    case json::Kind::Bool: return v.as_bool() ? 4 : 5;
    case json::Kind::Int: return integer_size(v.as_int());
    case json::Kind::UInt: return integer_size(v.as_uint());
    case json::Kind::Float: {
      const std::string text = float_text(v.as_float());
      // A finite number counts as its bare text. NaN counts 5, its three letters and two quotes,
      // because the fallback writes it as a string.
      return std::isfinite(v.as_float()) ? text.size() : json::quoted_size(text);
    }
    case json::Kind::String: return json::quoted_size(v.as_string());
    case json::Kind::Array: {
      const json::Array& a = v.as_array();
      // Two brackets plus one comma fewer than there are elements. The empty case is separate
      // because size() - 1 would wrap around at zero. For [1,20] this is 3, and the elements add 1
      // and 2, giving 6.
      std::uint64_t n = 2 + (a.empty() ? 0 : a.size() - 1);
      for (const json::Value& e : a) n += compact_size(e);
      return n;
    }
    case json::Kind::Object: {
      const json::Object& o = v.as_object();
      std::uint64_t n = 2 + (o.empty() ? 0 : o.size() - 1);
      // The 1 is the colon. {"a":1} gives 2 for the braces, 3 for the quoted key, 1 for the colon
      // and 1 for the value: 7.
      for (const json::Member& m : o) n += json::quoted_size(m.key) + 1 + compact_size(m.value);
      return n;
    }
  }
  // Reached only with a kind outside the enumerators.
  return 0;
}

}  // namespace

std::string canonical_json(const json::Value& value) {
  return with_finite_numbers(value, [](const json::Value& v) { return json::to_canonical(v); });
}

// Needs no sorted copy: the order of members changes the canonical text but not its length.
std::uint64_t canonical_json_size(const json::Value& value) { return compact_size(value); }

// ---- stream ids ----

namespace {

struct KindInfo {
  std::string_view name;    // serialised kind
  std::string_view prefix;  // text key prefix, or the whole key of a single stream
};

// Row order must follow StreamId::Kind, whose value is the index. Kinds with a payload have their
// name plus a colon as prefix, and parse_key relies on that by comparing the part before the colon
// with the name. For a single stream the key may differ from the name, as "session-identifiers"
// does from "session_identifiers".
constexpr std::array<KindInfo, StreamId::kKindCount> kKinds{{
    {"session", "session:"},
    {"subject", "subject:"},
    {"workspace", "workspace:"},
    {"agent", "agent:"},
    {"node", "node:"},
    {"relation", "relation:"},
    {"work", "work:"},
    {"profile", "profile"},
    {"quorin_agent", "agent:quorin"},
    {"governance", "governance"},
    {"session_identifiers", "session-identifiers"},
    {"maintenance", "maintenance"},
    {"projection", "projection:"},
}};

// The kind must be one of the enumerators, since it indexes the table directly.
const KindInfo& info(StreamId::Kind kind) { return kKinds[static_cast<size_t>(kind)]; }

ModelError invalid_stream(std::string_view key) {
  std::string message = "flux invalide : ";
  message += quote_text(key);
  return ModelError::invariant_string(std::move(message));
}

}  // namespace

std::string_view StreamId::kind_name(Kind kind) { return info(kind).name; }

StreamId StreamId::from_parts_unchecked(Kind kind, std::string payload) {
  // Equality also compares the payload, so a leftover text would make two ids of the same single
  // stream unequal.
  if (!kind_has_payload(kind)) payload.clear();
  return StreamId(kind, std::move(payload));
}

Result<StreamId> StreamId::projection(std::string_view name) {
  QLR_TRY_VOID(validate_kebab_key("projection.name", name));
  return StreamId(Kind::projection, std::string(name));
}

std::string StreamId::key() const {
  // The prefix already ends in its colon where a payload follows; a single stream has an empty
  // payload, so "governance" comes out alone.
  std::string out(info(kind_).prefix);
  out += payload_;
  return out;
}

Result<StreamId> StreamId::parse_key(std::string_view key) {
  // Fixed keys first, so "agent:quorin" never reaches the agent prefix.
  static constexpr std::array<Kind, 5> kSingles{Kind::profile, Kind::governance,
                                                Kind::session_identifiers, Kind::maintenance,
                                                Kind::quorin_agent};
  for (Kind k : kSingles)
    if (key == info(k).prefix) return StreamId(k, {});

  // Splits at the first colon; later ones stay in the rest, for the id or name check to judge.
  const size_t colon = key.find(':');
  // A text without a colon can only be one of the fixed keys, which were all tried above.
  if (colon == std::string_view::npos) return fail(invalid_stream(key));
  const std::string_view prefix = key.substr(0, colon);
  const std::string_view rest = key.substr(colon + 1);

  static constexpr std::array<Kind, 5> kNodeKinds{Kind::session, Kind::subject, Kind::workspace,
                                                  Kind::agent, Kind::node};
  // These five kinds all carry a NodeId and differ only in their prefix.
  for (Kind k : kNodeKinds) {
    if (prefix == kind_name(k)) {
      // A bad id returns NodeId's own error, which quotes the part after the colon and not the
      // whole key.
      auto id = QLR_TRY(NodeId::parse(rest));
      return StreamId(k, id.as_str());
    }
  }
  if (prefix == "relation") {
    auto id = QLR_TRY(RelationId::parse(rest));
    return StreamId(Kind::relation, id.as_str());
  }
  if (prefix == "work") {
    auto id = QLR_TRY(WorkId::parse(rest));
    return StreamId(Kind::work, id.as_str());
  }
  // Goes through the checked factory, so a name that is not a kebab key is refused here too.
  if (prefix == "projection") return projection(rest);
  return fail(invalid_stream(key));
}

// ---- serialised forms ----

json::Value to_json(const NodeId& id) { return json::Value(id.as_str()); }
json::Value to_json(const RelationId& id) { return json::Value(id.as_str()); }
json::Value to_json(const WorkId& id) { return json::Value(id.as_str()); }
json::Value to_json(const LogicalKey& key) { return json::Value(key.as_str()); }
json::Value to_json(const ContentHash& hash) { return json::Value(hash.as_str()); }
json::Value to_json(StreamSequence sequence) { return json::Value(sequence.value); }

namespace {

// Works for any type with from_text_unchecked. The format is not verified, so a stored id need not
// be a ULID; out is untouched when the read fails.
template <class T>
DecodeStatus read_text(const json::Value& v, T& out) {
  std::string text;
  QLR_TRY_VOID(serde::from_json(v, text));
  out = T::from_text_unchecked(std::move(text));
  return {};
}

// Repeats the names of kKinds in the same order. Writing takes names from kKinds and reading looks
// them up here, so a difference between the tables would break the round trip.
constexpr std::array<std::string_view, StreamId::kKindCount> kKindNames{"session",
                                                                        "subject",
                                                                        "workspace",
                                                                        "agent",
                                                                        "node",
                                                                        "relation",
                                                                        "work",
                                                                        "profile",
                                                                        "quorin_agent",
                                                                        "governance",
                                                                        "session_identifiers",
                                                                        "maintenance",
                                                                        "projection"};

constexpr std::array<std::string_view, 3> kBlobIdFields{"hash", "bytes", "media_type"};

}  // namespace

DecodeStatus from_json(const json::Value& v, NodeId& out) { return read_text(v, out); }
DecodeStatus from_json(const json::Value& v, RelationId& out) { return read_text(v, out); }
DecodeStatus from_json(const json::Value& v, WorkId& out) { return read_text(v, out); }
DecodeStatus from_json(const json::Value& v, LogicalKey& out) { return read_text(v, out); }
DecodeStatus from_json(const json::Value& v, ContentHash& out) { return read_text(v, out); }
DecodeStatus from_json(const json::Value& v, StreamSequence& out) {
  return serde::from_json(v, out.value);
}

json::Value to_json(const StreamId& stream) {
  serde::ObjectWriter w;
  w.put("kind", json::Value(StreamId::kind_name(stream.kind())));
  // A single stream is written as its kind alone, {"kind":"profile"}; the others add the payload
  // text under "id", even when it is empty.
  if (stream.has_payload()) w.put("id", json::Value(stream.payload()));
  return std::move(w).done();
}

DecodeStatus from_json(const json::Value& v, StreamId& out) {
  auto t = QLR_TRY(serde::read_adjacent(v, "StreamId", "kind", "id", kKindNames, {.index = true}));
  // The variant is a position in kKindNames, so this cast holds only while that table follows the
  // enum.
  const auto kind = static_cast<StreamId::Kind>(t.variant);
  if (!StreamId::kind_has_payload(kind)) {
    // A kind without a payload has its content checked as a unit, and the id is then built with an
    // empty text.
    QLR_TRY_VOID(serde::unit_content(t, "StreamId::" + std::string(kKindNames[t.variant])));
    out = StreamId::from_parts_unchecked(kind, {});
    return {};
  }
  // Must precede the dereference of t.content below, which needs content to be there.
  QLR_TRY_VOID(serde::need_content(t, "id"));
  std::string payload;
  QLR_TRY_VOID(serde::from_json(*t.content, payload));
  out = StreamId::from_parts_unchecked(kind, std::move(payload));
  return {};
}

json::Value to_json(const BlobRef& blob) {
  return std::move(serde::ObjectWriter()
                       .put("hash", to_json(blob.hash))
                       .put("bytes", json::Value(blob.bytes))
                       .put("media_type", json::Value(blob.media_type)))
      .done();
}

DecodeStatus from_json(const json::Value& v, BlobRef& out) {
  auto r = QLR_TRY(serde::RecordReader::open(v, "BlobRef", kBlobIdFields));
  // Hash, length and media type are taken as they stand; nothing here compares them with the
  // blob's bytes.
  BlobRef blob;
  QLR_TRY_VOID(serde::req(r, 0, blob.hash));
  QLR_TRY_VOID(serde::req(r, 1, blob.bytes));
  QLR_TRY_VOID(serde::req(r, 2, blob.media_type));
  out = std::move(blob);
  return {};
}

}  // namespace qlr::model
