// Typed ids, logical keys, content hashes, journal stream ids and blob
// references. Each id is its text: an id parsed from lower-case text keeps
// it, and equality is equality of texts. Reading a serialised form wraps
// whatever string stands there, with no check (the *_unchecked factories).
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "model/lib.h"
#include "model/serde_fwd.h"

namespace qlr::model {

// `create` mints a fresh ULID (current millisecond and 80 random bits);
// `parse` accepts exactly 26 Crockford base32 characters in either case.
class NodeId {
 public:
  NodeId() = default;  // empty text; a placeholder that readers fill
  [[nodiscard]] static NodeId create();
  [[nodiscard]] static Result<NodeId> parse(std::string_view text);
  [[nodiscard]] static NodeId from_text_unchecked(std::string text) {
    return NodeId(std::move(text));
  }
  [[nodiscard]] const std::string& as_str() const { return text_; }
  friend auto operator<=>(const NodeId&, const NodeId&) = default;
  friend bool operator==(const NodeId&, const NodeId&) = default;

 private:
  explicit NodeId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

class RelationId {
 public:
  RelationId() = default;  // empty text; a placeholder that readers fill
  [[nodiscard]] static RelationId create();
  [[nodiscard]] static Result<RelationId> parse(std::string_view text);
  [[nodiscard]] static RelationId from_text_unchecked(std::string text) {
    return RelationId(std::move(text));
  }
  [[nodiscard]] const std::string& as_str() const { return text_; }
  friend auto operator<=>(const RelationId&, const RelationId&) = default;
  friend bool operator==(const RelationId&, const RelationId&) = default;

 private:
  explicit RelationId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

class WorkId {
 public:
  WorkId() = default;  // empty text; a placeholder that readers fill
  [[nodiscard]] static WorkId create();
  [[nodiscard]] static Result<WorkId> parse(std::string_view text);
  [[nodiscard]] static WorkId from_text_unchecked(std::string text) {
    return WorkId(std::move(text));
  }
  [[nodiscard]] const std::string& as_str() const { return text_; }
  friend auto operator<=>(const WorkId&, const WorkId&) = default;
  friend bool operator==(const WorkId&, const WorkId&) = default;

 private:
  explicit WorkId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A key naming a node independently of its id: bounded text of at most 512 bytes.
class LogicalKey {
 public:
  LogicalKey() = default;  // empty text; a placeholder that readers fill
  static constexpr uint64_t kMaxBytes = 512;
  [[nodiscard]] static Result<LogicalKey> create(std::string text);
  [[nodiscard]] static LogicalKey from_text_unchecked(std::string text) {
    return LogicalKey(std::move(text));
  }
  [[nodiscard]] const std::string& as_str() const { return text_; }
  friend auto operator<=>(const LogicalKey&, const LogicalKey&) = default;
  friend bool operator==(const LogicalKey&, const LogicalKey&) = default;

 private:
  explicit LogicalKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// SHA-256 as 64 lower-case hexadecimal characters.
class ContentHash {
 public:
  ContentHash() = default;  // empty text; a placeholder that readers fill
  [[nodiscard]] static ContentHash of_bytes(std::span<const uint8_t> bytes);
  [[nodiscard]] static ContentHash of_text(std::string_view text);
  // Over the canonical JSON text, so member order and source white space do not matter.
  [[nodiscard]] static ContentHash of_json(const json::Value& value);
  [[nodiscard]] static ContentHash from_text_unchecked(std::string text) {
    return ContentHash(std::move(text));
  }
  [[nodiscard]] const std::string& as_str() const { return text_; }
  friend auto operator<=>(const ContentHash&, const ContentHash&) = default;
  friend bool operator==(const ContentHash&, const ContentHash&) = default;

 private:
  explicit ContentHash(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// No white space, object members sorted by the UTF-8 bytes of their keys.
[[nodiscard]] std::string canonical_json(const json::Value& value);

// A position within one journal stream.
struct StreamSequence {
  uint64_t value = 0;
  friend auto operator<=>(const StreamSequence&, const StreamSequence&) = default;
};

// The stream of one aggregate of the event journal. Seven kinds carry a
// typed id, `projection` a name, and five name a single stream of the profile.
class StreamId {
 public:
  // Declaration order is the variant index.
  enum class Kind : uint8_t {
    session,
    subject,
    workspace,
    agent,
    node,
    relation,
    work,
    profile,
    quorin_agent,
    governance,
    session_identifiers,
    maintenance,
    projection,
  };
  static constexpr size_t kKindCount = 13;

  StreamId() = default;  // `profile`; a placeholder that readers fill
  [[nodiscard]] static StreamId session(NodeId id) { return {Kind::session, id.as_str()}; }
  [[nodiscard]] static StreamId subject(NodeId id) { return {Kind::subject, id.as_str()}; }
  [[nodiscard]] static StreamId workspace(NodeId id) { return {Kind::workspace, id.as_str()}; }
  [[nodiscard]] static StreamId agent(NodeId id) { return {Kind::agent, id.as_str()}; }
  [[nodiscard]] static StreamId node(NodeId id) { return {Kind::node, id.as_str()}; }
  [[nodiscard]] static StreamId relation(RelationId id) { return {Kind::relation, id.as_str()}; }
  [[nodiscard]] static StreamId work(WorkId id) { return {Kind::work, id.as_str()}; }
  [[nodiscard]] static StreamId profile() { return {Kind::profile, {}}; }
  [[nodiscard]] static StreamId quorin_agent() { return {Kind::quorin_agent, {}}; }
  [[nodiscard]] static StreamId governance() { return {Kind::governance, {}}; }
  [[nodiscard]] static StreamId session_identifiers() { return {Kind::session_identifiers, {}}; }
  [[nodiscard]] static StreamId maintenance() { return {Kind::maintenance, {}}; }
  // The name must be a kebab key ("projection.name").
  [[nodiscard]] static Result<StreamId> projection(std::string_view name);
  // Any kind with any payload text, unchecked; the payload of a single
  // stream is ignored. Readers of stored records use it.
  [[nodiscard]] static StreamId from_parts_unchecked(Kind kind, std::string payload);

  // Reads a text key back; the inverse of key() for every checked stream id.
  [[nodiscard]] static Result<StreamId> parse_key(std::string_view key);
  [[nodiscard]] std::string key() const;

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] bool has_payload() const { return kind_has_payload(kind_); }
  // The id text or the projection name; empty for a single stream.
  [[nodiscard]] const std::string& payload() const { return payload_; }

  // The serialised kind name ("quorin_agent").
  [[nodiscard]] static std::string_view kind_name(Kind kind);
  [[nodiscard]] static bool kind_has_payload(Kind kind) {
    return kind != Kind::profile && kind != Kind::quorin_agent && kind != Kind::governance &&
           kind != Kind::session_identifiers && kind != Kind::maintenance;
  }

  friend bool operator==(const StreamId&, const StreamId&) = default;
  friend auto operator<=>(const StreamId&, const StreamId&) = default;

 private:
  StreamId(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_ = Kind::profile;
  std::string payload_;
};

// A blob of the content archive named by the hash of its bytes. Unchecked.
struct BlobRef {
  ContentHash hash;
  uint64_t bytes = 0;
  std::string media_type;
  friend bool operator==(const BlobRef&, const BlobRef&) = default;
};

// Serialised forms. Ids, keys and hashes are plain strings, read unchecked.
[[nodiscard]] json::Value to_json(const NodeId& id);
[[nodiscard]] json::Value to_json(const RelationId& id);
[[nodiscard]] json::Value to_json(const WorkId& id);
[[nodiscard]] json::Value to_json(const LogicalKey& key);
[[nodiscard]] json::Value to_json(const ContentHash& hash);
[[nodiscard]] json::Value to_json(StreamSequence sequence);
[[nodiscard]] json::Value to_json(const StreamId& stream);
[[nodiscard]] json::Value to_json(const BlobRef& blob);

DecodeStatus from_json(const json::Value& value, NodeId& out);
DecodeStatus from_json(const json::Value& value, RelationId& out);
DecodeStatus from_json(const json::Value& value, WorkId& out);
DecodeStatus from_json(const json::Value& value, LogicalKey& out);
DecodeStatus from_json(const json::Value& value, ContentHash& out);
DecodeStatus from_json(const json::Value& value, StreamSequence& out);
DecodeStatus from_json(const json::Value& value, StreamId& out);
DecodeStatus from_json(const json::Value& value, BlobRef& out);

}  // namespace qlr::model
