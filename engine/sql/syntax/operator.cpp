/*
 * Builds operators and turns them into query text, debug text, key bytes, an order and a hash. The
 * tag decides everything: plain operators take their words from one table indexed by the tag,
 * while Matches, Knn and Ann add their own data in a switch. Equality, ordering, hashing and the
 * key read the same fields for a given tag, so a field added to one variant has to be added to all
 * four. Fields that belong to another variant are ignored throughout.
 */
#include "engine/sql/syntax/operator.h"

#include "engine/sql/value/node_ops.h"
#include "engine/sql/syntax/syntax_key.h"

namespace qlr::engine::sql {

namespace {

struct OpNames {
  const char* name;
  const char* text;
};

// Indexed by the numeric value of Operator::Tag, so the rows must keep the order of that enum: Neg
// is row 0, Matches row 23 and Rem row 42. An extra row does not compile, but a missing one would
// leave null pointers at the end. The texts of Knn and Ann are empty because to_string() builds
// them from the data.
constexpr OpNames kOps[kOperatorCount] = {
    {"Neg", "-"},
    {"Not", "!"},
    {"Or", "OR"},
    {"And", "AND"},
    {"Tco", "?:"},
    {"Nco", "??"},
    {"Add", "+"},
    {"Sub", "-"},
    {"Mul", "*"},
    {"Div", "/"},
    {"Pow", "**"},
    {"Inc", "+="},
    {"Dec", "-="},
    {"Ext", "+?="},
    {"Equal", "="},
    {"Exact", "=="},
    {"NotEqual", "!="},
    {"AllEqual", "*="},
    {"AnyEqual", "?="},
    {"Like", "~"},
    {"NotLike", "!~"},
    {"AllLike", "*~"},
    {"AnyLike", "?~"},
    {"Matches", "@@"},
    {"LessThan", "<"},
    {"LessThanOrEqual", "<="},
    {"MoreThan", ">"},
    {"MoreThanOrEqual", ">="},
    {"Contain", "CONTAINS"},
    {"NotContain", "CONTAINSNOT"},
    {"ContainAll", "CONTAINSALL"},
    {"ContainAny", "CONTAINSANY"},
    {"ContainNone", "CONTAINSNONE"},
    {"Inside", "INSIDE"},
    {"NotInside", "NOTINSIDE"},
    {"AllInside", "ALLINSIDE"},
    {"AnyInside", "ANYINSIDE"},
    {"NoneInside", "NONEINSIDE"},
    {"Outside", "OUTSIDE"},
    {"Intersects", "INTERSECTS"},
    {"Knn", ""},
    {"Ann", ""},
    {"Rem", "%"},
};

}  // namespace

Operator Operator::matches(std::optional<uint8_t> reference) {
  Operator o(Tag::Matches);
  o.reference = reference;
  return o;
}

// Leaves ef at 0, which comparison, hash and key do not read for Knn.
Operator Operator::knn(uint32_t k, std::optional<Distance> distance) {
  Operator o(Tag::Knn);
  o.k = k;
  o.distance = std::move(distance);
  return o;
}

Operator Operator::ann(uint32_t k, uint32_t ef) {
  Operator o(Tag::Ann);
  o.k = k;
  o.ef = ef;
  return o;
}

std::string_view Operator::name() const { return kOps[static_cast<unsigned>(tag)].name; }

std::string Operator::to_string() const {
  switch (tag) {
    case Tag::Matches:
      if (!reference) return "@@";
      // std::to_string prints the byte as a number, so reference 1 gives "@1@". A reference of 0
      // is still present and gives "@0@", not "@@".
      return "@" + std::to_string(*reference) + "@";
    case Tag::Knn:
      if (!distance) return "<|" + std::to_string(k) + "|>";
      return "<|" + std::to_string(k) + "," + distance->to_string() + "|>";
    case Tag::Ann: return "<|" + std::to_string(k) + "," + std::to_string(ef) + "|>";
    default: return kOps[static_cast<unsigned>(tag)].text;
  }
}

std::string Operator::debug() const {
  // The optional data is spelled out here, unlike in to_string(): "Matches(None)",
  // "Matches(Some(1))", "Knn(10, None)".
  std::string out(name());
  switch (tag) {
    case Tag::Matches:
      out += reference ? "(Some(" + std::to_string(*reference) + "))" : "(None)";
      break;
    case Tag::Knn:
      out += "(" + std::to_string(k) + ", " + (distance ? "Some(" + distance->to_string() + ")" : "None") + ")";
      break;
    case Tag::Ann: out += "(" + std::to_string(k) + ", " + std::to_string(ef) + ")"; break;
    default: break;
  }
  return out;
}

void Operator::serialize_key(std::vector<uint8_t>& out) const {
  key_be32(out, static_cast<uint32_t>(tag));
  switch (tag) {
    case Tag::Matches:
      // The presence byte tells a missing reference from reference 0: the first adds just 0, the
      // second adds 1 and then 0. It also puts the missing one first, as node_cmp does.
      out.push_back(reference ? 1 : 0);
      if (reference) out.push_back(*reference);
      break;
    case Tag::Knn:
      key_be32(out, k);
      out.push_back(distance ? 1 : 0);
      if (distance) distance->serialize_key(out);
      break;
    case Tag::Ann:
      key_be32(out, k);
      key_be32(out, ef);
      break;
    default: break;
  }
}

bool operator==(const Operator& a, const Operator& b) {
  if (a.tag != b.tag) return false;
  switch (a.tag) {
    case Operator::Tag::Matches: return a.reference == b.reference;
    case Operator::Tag::Knn:
      // Once both sides agree on having a distance, testing a alone is enough to dereference both.
      if (a.k != b.k || a.distance.has_value() != b.distance.has_value()) return false;
      return !a.distance || node_eq(*a.distance, *b.distance);
    case Operator::Tag::Ann: return a.k == b.k && a.ef == b.ef;
    default: return true;
  }
}

// Orders by tag position first, then by the variant's data in the order the key writes it. An
// absent reference or distance sorts before a present one.
std::strong_ordering node_cmp(const Operator& a, const Operator& b) {
  if (a.tag != b.tag) return a.tag <=> b.tag;
  switch (a.tag) {
    case Operator::Tag::Matches: return a.reference <=> b.reference;
    case Operator::Tag::Knn:
      if (a.k != b.k) return a.k <=> b.k;
      if (a.distance.has_value() != b.distance.has_value()) return a.distance.has_value() <=> b.distance.has_value();
      return a.distance ? node_cmp(*a.distance, *b.distance) : std::strong_ordering::equal;
    case Operator::Tag::Ann:
      if (a.k != b.k) return a.k <=> b.k;
      return a.ef <=> b.ef;
    default: return std::strong_ordering::equal;
  }
}

void node_hash(const Operator& o, NodeHasher& h) {
  h.add(static_cast<uint64_t>(o.tag));
  switch (o.tag) {
    case Operator::Tag::Matches:
      // Presence is hashed as well as the value, so that "no reference" and "reference 0" feed
      // different input.
      h.add(o.reference.has_value());
      if (o.reference) h.add(*o.reference);
      break;
    case Operator::Tag::Knn:
      h.add(o.k);
      h.add(o.distance.has_value());
      if (o.distance) node_hash(*o.distance, h);
      break;
    case Operator::Tag::Ann:
      h.add(o.k);
      h.add(o.ef);
      break;
    default: break;
  }
}

}  // namespace qlr::engine::sql
