// Serialised forms of the node records.
#include <array>

#include "model/node.h"
#include "model/serde.h"

namespace qlr::model {

namespace {

// Position is meaning here: from_json casts the matched index straight to NodeKind, so "session"
// at index 2 becomes static_cast<NodeKind>(2). Reordering the names, or inserting one in the
// middle, would make stored text decode to a different kind without any error.
constexpr std::array<std::string_view, 17> kNodeKindNames{
    "workspace",  "subject",  "session",       "turn",      "note",      "synthesis",
    "episode",    "learning", "knowledge",     "document",  "source",    "agent",
    "automation", "work",     "configuration", "objective", "workstream"};
// Must follow the order of NodeStatus, because the index found here is cast to it; "revoked" gives
// 3.
constexpr std::array<std::string_view, 7> kStatusNames{
    "proposed", "active", "contested", "revoked", "resolved", "obsolete", "archived"};
// Used in both directions: as_str indexes it by Scope::Kind, and from_json casts the matched index
// back. The Scope decoder also relies on "subject" sitting at index 1.
constexpr std::array<std::string_view, 4> kScopeNames{"profile", "subject", "agent", "workspace"};
// Indexed by AttrValue::Type when writing and cast back to it when reading, so a new type needs
// its name at the same position as its enumerator.
constexpr std::array<std::string_view, 8> kAttrTypes{"text",      "integer", "float", "bool",
                                                     "timestamp", "id",      "list",  "object"};
// Indexed by the active alternative of StateChange's variant, so the order has to match the
// std::get indices used in its to_json: "set_title" is 3, "tombstone" is 7.
constexpr std::array<std::string_view, 8> kChangeNames{
    "govern_memory", "set_status",    "set_rights",       "set_title",
    "set_content",   "set_attribute", "remove_attribute", "tombstone"};

// In the field tables, a name's position is the slot number that the decoders pass to serde::req
// and serde::opt. Slot 2 is "logical_key", for instance, so moving a name means renumbering the
// calls in from_json.
constexpr std::array<std::string_view, 6> kHeaderFields{"id",    "kind",       "logical_key",
                                                        "scope", "created_at", "provenance"};
constexpr std::array<std::string_view, 5> kRightsFields{"retained", "transmissible", "applied",
                                                        "scopes", "reserves"};
// All three slots are read with serde::opt, unlike the rights and tombstone fields, which are
// required.
constexpr std::array<std::string_view, 3> kContentFields{"inline", "blob", "excerpt"};
constexpr std::array<std::string_view, 3> kTombstoneFields{"reason", "at", "by"};
// Slots 0 to 6 are required; slot 7, "tombstone", is the optional one.
constexpr std::array<std::string_view, 8> kStateFields{
    "status", "rights", "title", "content", "attributes", "version", "updated_at", "tombstone"};
constexpr std::array<std::string_view, 2> kNodeFields{"header", "state"};

// Keeps the key in the output with a null value when the optional is empty, so writers can chain
// put without a condition. The call to to_json depends on T and is resolved when the template is
// instantiated, which lets it reach overloads for the model types.
template <class T>
json::Value optional_to_json(const std::optional<T>& v) {
  return v ? to_json(*v) : json::Value();
}

// Strings are wrapped in json::Value directly instead of going through a to_json overload, hence
// this separate helper.
json::Value text_or_null(const std::optional<std::string>& v) {
  return v ? json::Value(*v) : json::Value();
}

}  // namespace

// Writing takes its text from as_str while reading matches kNodeKindNames, so both spellings must
// agree for a kind to survive a round trip. The same holds for NodeStatus and kStatusNames.
json::Value to_json(NodeKind kind) { return json::Value(as_str(kind)); }
json::Value to_json(NodeStatus status) { return json::Value(as_str(status)); }

DecodeStatus from_json(const json::Value& v, NodeKind& out) {
  auto i = QLR_TRY(serde::read_enum(v, "NodeKind", kNodeKindNames, {.index = true}));
  out = static_cast<NodeKind>(i);
  return {};
}

DecodeStatus from_json(const json::Value& v, NodeStatus& out) {
  auto i = QLR_TRY(serde::read_enum(v, "NodeStatus", kStatusNames, {.index = true}));
  out = static_cast<NodeStatus>(i);
  return {};
}

// The index is not range-checked, so the kind must be one of the four enumerators that have a name
// in the table.
std::string_view as_str(Scope::Kind kind) { return kScopeNames[static_cast<size_t>(kind)]; }

// The "id" key is left out, not written as null, for scopes without one: a profile scope becomes
// {"kind":"profile"}, while a subject scope also carries its id.
json::Value to_json(const Scope& scope) {
  serde::ObjectWriter w;
  w.put("kind", json::Value(as_str(scope.kind())));
  if (scope.has_id()) w.put("id", to_json(scope.id()));
  return std::move(w).done();
}

// Splits the four kinds into two groups: profile and agent go through the check for kinds without
// content, subject and workspace must bring an id. The result is assigned only once that part has
// been accepted.
DecodeStatus from_json(const json::Value& v, Scope& out) {
  auto t = QLR_TRY(serde::read_adjacent(v, "Scope", "kind", "id", kScopeNames));
  switch (static_cast<Scope::Kind>(t.variant)) {
    case Scope::Kind::profile:
      QLR_TRY_VOID(serde::unit_content(t, "Scope::Profile"));
      out = Scope::profile();
      return {};
    case Scope::Kind::agent:
      QLR_TRY_VOID(serde::unit_content(t, "Scope::Agent"));
      out = Scope::agent();
      return {};
    case Scope::Kind::subject:
    case Scope::Kind::workspace: {
      // Has to come before the dereference of t.content below, which relies on the id being
      // present.
      QLR_TRY_VOID(serde::need_content(t, "id"));
      NodeId id;
      QLR_TRY_VOID(from_json(*t.content, id));
      // Both kinds with an id share this branch; index 1 in kScopeNames is "subject", so the other
      // index that can arrive here, 3, is "workspace".
      out = t.variant == 1 ? Scope::subject(std::move(id)) : Scope::workspace(std::move(id));
      return {};
    }
  }
  // Reached only if the variant matches none of the cases; out then keeps the value it had.
  return {};
}

// An empty logical_key is written as null, so the object has the same six keys for each header.
json::Value to_json(const NodeHeader& h) {
  serde::ObjectWriter w;
  w.put("id", to_json(h.id))
      .put("kind", to_json(h.kind))
      .put("logical_key", optional_to_json(h.logical_key))
      .put("scope", to_json(h.scope))
      .put("created_at", serde::time_to_json(h.created_at))
      .put("provenance", to_json(h.provenance));
  return std::move(w).done();
}

DecodeStatus from_json(const json::Value& v, NodeHeader& out) {
  auto r = QLR_TRY(serde::RecordReader::open(v, "NodeHeader", kHeaderFields));
  // Fields are decoded into a local and moved to out at the end. If one of them fails, the
  // function returns early and the caller's header is untouched, never half filled. The other
  // record decoders here follow the same pattern.
  NodeHeader h;
  QLR_TRY_VOID(serde::req(r, 0, h.id));
  QLR_TRY_VOID(serde::req(r, 1, h.kind));
  QLR_TRY_VOID(serde::opt(r, 2, h.logical_key));
  QLR_TRY_VOID(serde::req(r, 3, h.scope));
  QLR_TRY_VOID(serde::req(r, 4, h.created_at));
  QLR_TRY_VOID(serde::req(r, 5, h.provenance));
  out = std::move(h);
  return {};
}

json::Value to_json(const Rights& rights) {
  // The reserves are items json::Value accepts directly, so the array is filled by hand, whereas
  // scopes go through serde::list_to_json. An empty list still yields an empty array, not a
  // missing key.
  json::Array reserves;
  for (const auto& r : rights.reserves) reserves.push_back(json::Value(r));
  serde::ObjectWriter w;
  w.put("retained", json::Value(rights.retained))
      .put("transmissible", json::Value(rights.transmissible))
      .put("applied", json::Value(rights.applied))
      .put("scopes", serde::list_to_json(rights.scopes))
      .put("reserves", json::Value(std::move(reserves)));
  return std::move(w).done();
}

// There are no defaults for absent rights: all five slots are read as required, including the two
// lists, which matches the writer putting every key.
DecodeStatus from_json(const json::Value& v, Rights& out) {
  auto r = QLR_TRY(serde::RecordReader::open(v, "Rights", kRightsFields));
  Rights rights;
  QLR_TRY_VOID(serde::req(r, 0, rights.retained));
  QLR_TRY_VOID(serde::req(r, 1, rights.transmissible));
  QLR_TRY_VOID(serde::req(r, 2, rights.applied));
  QLR_TRY_VOID(serde::req(r, 3, rights.scopes));
  QLR_TRY_VOID(serde::req(r, 4, rights.reserves));
  out = std::move(rights);
  return {};
}

// Each of the three keys is written even when unset, with null as the value.
json::Value to_json(const Content& c) {
  serde::ObjectWriter w;
  w.put("inline", text_or_null(c.inline_))
      .put("blob", optional_to_json(c.blob))
      .put("excerpt", text_or_null(c.excerpt));
  return std::move(w).done();
}

// Nothing here demands that at least one of the three be present, so a Content with all of them
// unset is a legal result.
DecodeStatus from_json(const json::Value& v, Content& out) {
  auto r = QLR_TRY(serde::RecordReader::open(v, "Content", kContentFields));
  Content c;
  QLR_TRY_VOID(serde::opt(r, 0, c.inline_));
  QLR_TRY_VOID(serde::opt(r, 1, c.blob));
  QLR_TRY_VOID(serde::opt(r, 2, c.excerpt));
  out = std::move(c);
  return {};
}

json::Value to_json(const Tombstone& t) {
  serde::ObjectWriter w;
  w.put("reason", json::Value(t.reason))
      .put("at", serde::time_to_json(t.at))
      .put("by", to_json(t.by));
  return std::move(w).done();
}

// A tombstone that exists must be complete. Its absence is handled one level up, where NodeState
// reads slot 7 with serde::opt.
DecodeStatus from_json(const json::Value& v, Tombstone& out) {
  auto r = QLR_TRY(serde::RecordReader::open(v, "Tombstone", kTombstoneFields));
  Tombstone t;
  QLR_TRY_VOID(serde::req(r, 0, t.reason));
  QLR_TRY_VOID(serde::req(r, 1, t.at));
  QLR_TRY_VOID(serde::req(r, 2, t.by));
  out = std::move(t);
  return {};
}

// ---- attribute values ----

json::Value to_json(const AttrValue& a) {
  // The value is built first and then wrapped with its type name, so an integer 42 becomes
  // {"type":"integer","value":42}. The tag lets the decoder pick the type without guessing from
  // the JSON, where a timestamp or an id could otherwise be mistaken for another type.
  json::Value payload;
  // Each accessor is called only under its own type. The list and object cases recurse, so nested
  // items carry their own type and value wrapper at each level.
  switch (a.type()) {
    case AttrValue::Type::text: payload = json::Value(*a.as_text()); break;
    case AttrValue::Type::integer: payload = json::Value(a.as_integer()); break;
    case AttrValue::Type::float_: payload = json::Value(a.as_float()); break;
    case AttrValue::Type::bool_: payload = json::Value(a.as_bool()); break;
    case AttrValue::Type::timestamp: payload = serde::time_to_json(a.as_timestamp()); break;
    case AttrValue::Type::id: payload = to_json(a.as_id()); break;
    case AttrValue::Type::list: payload = serde::list_to_json(a.as_list()); break;
    case AttrValue::Type::object: payload = to_json(a.as_object()); break;
  }
  serde::ObjectWriter w;
  w.put("type", json::Value(kAttrTypes[static_cast<size_t>(a.type())]))
      .put("value", std::move(payload));
  return std::move(w).done();
}

// Keys become JSON keys directly, and each value keeps its wrapper: an attribute "rank" of 3 gives
// {"rank":{"type":"integer","value":3}}.
json::Value to_json(const Attributes& attributes) {
  serde::ObjectWriter w;
  for (const auto& [key, value] : attributes) w.put(key, to_json(value));
  return std::move(w).done();
}

namespace {

// Declared ahead because read_attr and read_attr_map call each other.
DecodeStatus read_attr(const json::Value& v, AttrValue& out, size_t depth);

// The depth is handed to the values unchanged; the caller decides whether entering this map counts
// as a level. Entries gather in a local map, so a bad value leaves out as it was.
DecodeStatus read_attr_map(const json::Value& v, AttrValue::Object& out, size_t depth) {
  // Must precede as_object, and turns a wrong JSON type into a decode error.
  if (!v.is_object()) return fail(serde::invalid_type(v, "a map"));
  AttrValue::Object entries;
  for (const auto& m : v.as_object()) {
    AttrValue value;
    QLR_TRY_VOID(read_attr(m.value, value, depth));
    // A key given twice keeps its last value.
    entries.insert_or_assign(m.key, std::move(value));
  }
  out = std::move(entries);
  return {};
}

DecodeStatus read_attr(const json::Value& v, AttrValue& out, size_t depth) {
  // Checked before anything is read, which bounds the recursion for deeply nested input. The
  // comparison is strict, so a value at exactly kMaxAttrDepth is still accepted and the next level
  // down is refused.
  if (depth > kMaxAttrDepth) return fail(serde::too_deep());
  auto t = QLR_TRY(serde::read_adjacent(v, "AttrValue", "type", "value", kAttrTypes));
  // No attribute type is without a payload, so one check covers all the cases and makes the
  // dereference on the next line valid.
  QLR_TRY_VOID(serde::need_content(t, "value"));
  const json::Value& p = *t.content;
  switch (static_cast<AttrValue::Type>(t.variant)) {
    case AttrValue::Type::text: {
      std::string s;
      QLR_TRY_VOID(serde::from_json(p, s));
      out = AttrValue::text(std::move(s));
      return {};
    }
    case AttrValue::Type::integer: {
      int64_t i = 0;
      QLR_TRY_VOID(serde::from_json(p, i));
      out = AttrValue::integer(i);
      return {};
    }
    case AttrValue::Type::float_: {
      double d = 0;
      QLR_TRY_VOID(serde::from_json(p, d));
      out = AttrValue::floating(d);
      return {};
    }
    case AttrValue::Type::bool_: {
      bool b = false;
      QLR_TRY_VOID(serde::from_json(p, b));
      out = AttrValue::boolean(b);
      return {};
    }
    case AttrValue::Type::timestamp: {
      UtcTime time;
      QLR_TRY_VOID(serde::from_json(p, time));
      out = AttrValue::timestamp(time);
      return {};
    }
    case AttrValue::Type::id: {
      NodeId id;
      QLR_TRY_VOID(from_json(p, id));
      out = AttrValue::id(std::move(id));
      return {};
    }
    case AttrValue::Type::list: {
      // The array test has to come before as_array is used for the size and the loop.
      if (!p.is_array()) return fail(serde::invalid_type(p, "a sequence"));
      AttrValue::List items;
      items.reserve(p.as_array().size());
      for (const auto& e : p.as_array()) {
        AttrValue item;
        // Items sit one level below their list: with a list of integers as the outer value, the
        // list is at depth 0 and each integer at depth 1.
        QLR_TRY_VOID(read_attr(e, item, depth + 1));
        items.push_back(std::move(item));
      }
      out = AttrValue::list(std::move(items));
      return {};
    }
    case AttrValue::Type::object: {
      AttrValue::Object entries;
      // The increment happens here, not inside read_attr_map, so a nested object costs one level
      // just as a list does.
      QLR_TRY_VOID(read_attr_map(p, entries, depth + 1));
      out = AttrValue::object(std::move(entries));
      return {};
    }
  }
  return {};
}

}  // namespace

DecodeStatus from_json(const json::Value& v, AttrValue& out) { return read_attr(v, out, 0); }

// Starts at 0 like a lone AttrValue, so the outer attribute map does not use up a level: its
// direct values are at depth 0, and only lists and objects inside them go deeper.
DecodeStatus from_json(const json::Value& v, Attributes& out) { return read_attr_map(v, out, 0); }

// ---- node state ----

json::Value to_json(const NodeState& s) {
  // A live node still has the "tombstone" key, holding null. Nested parts are written by their own
  // overloads, which makes this the place where their shapes meet.
  serde::ObjectWriter w;
  w.put("status", to_json(s.status))
      .put("rights", to_json(s.rights))
      .put("title", json::Value(s.title))
      .put("content", to_json(s.content))
      .put("attributes", to_json(s.attributes))
      .put("version", json::Value(s.version))
      .put("updated_at", serde::time_to_json(s.updated_at))
      .put("tombstone", optional_to_json(s.tombstone));
  return std::move(w).done();
}

// The order of the calls decides which error is reported when several fields are bad: the first
// failing slot ends the decoding.
DecodeStatus from_json(const json::Value& v, NodeState& out) {
  auto r = QLR_TRY(serde::RecordReader::open(v, "NodeState", kStateFields));
  NodeState s;
  QLR_TRY_VOID(serde::req(r, 0, s.status));
  QLR_TRY_VOID(serde::req(r, 1, s.rights));
  QLR_TRY_VOID(serde::req(r, 2, s.title));
  QLR_TRY_VOID(serde::req(r, 3, s.content));
  QLR_TRY_VOID(serde::req(r, 4, s.attributes));
  QLR_TRY_VOID(serde::req(r, 5, s.version));
  QLR_TRY_VOID(serde::req(r, 6, s.updated_at));
  QLR_TRY_VOID(serde::opt(r, 7, s.tombstone));
  out = std::move(s);
  return {};
}

// The payload is chosen by change.type() and the name by v.index(), so the two must agree, and
// both must match the order of kChangeNames. The result has one shape for all changes:
// {"change":"set_title","value":"..."}.
json::Value to_json(const StateChange& change) {
  const auto& v = change.v_;
  json::Value payload;
  switch (change.type()) {
    // The only change that bundles several parts of the state, so its payload is an object with
    // three keys.
    case StateChange::Type::govern_memory: {
      const auto& g = std::get<0>(v);
      serde::ObjectWriter w;
      w.put("status", to_json(g.status))
          .put("rights", to_json(g.rights))
          .put("attributes", to_json(g.attributes));
      payload = std::move(w).done();
      break;
    }
    case StateChange::Type::set_status: payload = to_json(std::get<1>(v)); break;
    case StateChange::Type::set_rights: payload = to_json(std::get<2>(v)); break;
    case StateChange::Type::set_title: payload = json::Value(std::get<3>(v)); break;
    case StateChange::Type::set_content: payload = to_json(std::get<4>(v)); break;
    case StateChange::Type::set_attribute: {
      // Key and value travel as separate members; the value keeps its own type wrapper inside
      // "value".
      const auto& a = std::get<5>(v);
      serde::ObjectWriter w;
      w.put("key", json::Value(a.key)).put("value", to_json(a.value));
      payload = std::move(w).done();
      break;
    }
    // Removal needs no value, so the payload is the bare key as a string.
    case StateChange::Type::remove_attribute: payload = json::Value(std::get<6>(v)); break;
    case StateChange::Type::tombstone: payload = to_json(std::get<7>(v)); break;
  }
  serde::ObjectWriter w;
  w.put("change", json::Value(kChangeNames[v.index()])).put("value", std::move(payload));
  return std::move(w).done();
}

json::Value to_json(const Node& node) {
  serde::ObjectWriter w;
  w.put("header", to_json(node.header)).put("state", to_json(node.state));
  return std::move(w).done();
}

// An error inside the header or the state comes back through serde::req, and out is replaced only
// when both halves have decoded.
DecodeStatus from_json(const json::Value& v, Node& out) {
  auto r = QLR_TRY(serde::RecordReader::open(v, "Node", kNodeFields));
  Node n;
  QLR_TRY_VOID(serde::req(r, 0, n.header));
  QLR_TRY_VOID(serde::req(r, 1, n.state));
  out = std::move(n);
  return {};
}

}  // namespace qlr::model
