/*
 * Builds type descriptions, writes them as text and as byte keys, compares them, and answers
 * questions about their structure. A Kind is a tree: its tag decides which members matter, and
 * inner holds the wrapped kind, the element kind or the alternatives. A literal kind points to a
 * Literal whose items, fields and variants are Kinds again, so text, keys, equality and path
 * checks recurse back and forth between the two types. Option, array and set kinds must hold one
 * inner kind, which the factories provide and the other methods fetch with at(0).
 */
#include "engine/sql/syntax/kind.h"

#include "engine/sql/syntax/syntax_key.h"
#include "engine/sql/text/escape.h"
#include "engine/sql/value/value_ops.h"

namespace qlr::engine::sql {

Kind Kind::option(Kind k) {
  Kind out(Tag::Option);
  out.inner.push_back(std::move(k));
  return out;
}
// Keeps the alternatives as given: order and duplicates stay, and a single alternative remains an
// Either.
Kind Kind::either(std::vector<Kind> ks) {
  Kind out(Tag::Either);
  out.inner = std::move(ks);
  return out;
}
// Without a max the length is unbounded.
Kind Kind::array(Kind k, std::optional<uint64_t> max) {
  Kind out(Tag::Array);
  out.inner.push_back(std::move(k));
  out.max = max;
  return out;
}
Kind Kind::set(Kind k, std::optional<uint64_t> max) {
  Kind out(Tag::Set);
  out.inner.push_back(std::move(k));
  out.max = max;
  return out;
}
Kind Kind::record(std::vector<std::string> tables) {
  Kind out(Tag::Record);
  out.names = std::move(tables);
  return out;
}
Kind Kind::geometry(std::vector<std::string> types) {
  Kind out(Tag::Geometry);
  out.names = std::move(types);
  return out;
}
// The literal is held as shared const data, so copies of the kind point to the same object and
// none of them can change it through this pointer.
Kind Kind::of_literal(sql::Literal l) {
  Kind out(Tag::Literal);
  out.literal = std::make_shared<const sql::Literal>(std::move(l));
  return out;
}

namespace {

std::string literal_text(const Literal& l) {
  switch (l.tag) {
    case Literal::Tag::String: return quote_str(l.text);
    case Literal::Tag::Number: return number_text(l.number);
    case Literal::Tag::Duration: return l.duration.to_string();
    case Literal::Tag::Bool: return l.flag ? "true" : "false";
    case Literal::Tag::Array: {
      std::string out = "[";
      for (size_t i = 0; i < l.items.size(); ++i) out += (i ? ", " : "") + l.items[i].to_string();
      return out + "]";
    }
    case Literal::Tag::Object: {
      // Both braces bring their own space, so an empty object is written with two spaces between
      // them.
      std::string out = "{ ";
      bool first = true;
      for (const auto& [k, v] : l.fields) {
        out += (first ? "" : ", ") + escape_object_key(k) + ": " + v.to_string();
        first = false;
      }
      return out + " }";
    }
    case Literal::Tag::DiscriminatedObject: {
      // Writes the variants as plain object literals joined by " | ", the same form an either of
      // those objects has. The discriminating key in l.text is not part of the output.
      std::string out;
      for (size_t i = 0; i < l.variants.size(); ++i) {
        if (i) out += " | ";
        Literal one;
        one.tag = Literal::Tag::Object;
        one.fields = l.variants[i];
        out += literal_text(one);
      }
      return out;
    }
  }
  return {};
}

}  // namespace

std::string Kind::to_string() const {
  // Read by tag value in the default branch, so this order must match the numeric order of those
  // tags, and a tag whose value is 15 or more needs a case of its own.
  static constexpr const char* kSimple[] = {"any",    "null",   "bool",  "bytes",  "datetime", "decimal",
                                            "duration", "float", "int",  "number", "object",   "point",
                                            "string", "uuid",   "regex"};
  switch (tag) {
    case Tag::Record:
    case Tag::Geometry: {
      std::string out = tag == Tag::Record ? "record" : "geometry";
      if (names.empty()) return out;
      out += "<";
      for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += " | ";
        // Table names are identifiers and get escaped, while geometry type names are written as
        // they are. Two tables give "record<a | b>".
        out += tag == Tag::Record ? escape_ident(names[i]) : names[i];
      }
      return out + ">";
    }
    case Tag::Option: return "option<" + inner.at(0).to_string() + ">";
    case Tag::Either: {
      std::string out;
      for (size_t i = 0; i < inner.size(); ++i) out += (i ? " | " : "") + inner[i].to_string();
      return out;
    }
    case Tag::Set:
    case Tag::Array: {
      std::string name = tag == Tag::Set ? "set" : "array";
      // The bound is the second argument, so the element has to be written even when it is any:
      // "array<any, 5>". Without a bound, an any element shortens to plain "array".
      if (max) return name + "<" + inner.at(0).to_string() + ", " + std::to_string(*max) + ">";
      if (inner.at(0).tag == Tag::Any) return name;
      return name + "<" + inner.at(0).to_string() + ">";
    }
    case Tag::Function: return "function";
    case Tag::Range: return "range";
    case Tag::Literal: return literal_text(*literal);
    case Tag::References: {
      if (names.empty()) return "references";
      std::string out = "references<" + escape_ident(names[0]);
      // Wrapping the path in a Value reuses the SQL writer for the path text.
      if (ref_path) out += ", " + Value(*ref_path).to_sql();
      return out + ">";
    }
    default: return kSimple[static_cast<unsigned>(tag)];
  }
}

// Unwraps nested options too, so option<option<int>> gives int. The reference points into this
// tree and is valid only as long as the tree is unchanged.
const Kind& Kind::strip_option() const {
  const Kind* k = this;
  while (k->tag == Tag::Option) k = &k->inner.at(0);
  return *k;
}

// The kind of the elements behind any option wrappers. For an either it gathers the element kinds
// of the alternatives that have one: array<int> | string | set<bool> gives int | bool. The result
// is an Either even when only one is found.
std::optional<Kind> Kind::element_kind() const {
  const Kind& k = strip_option();
  if (k.tag == Tag::Array || k.tag == Tag::Set) return k.inner.at(0);
  if (k.tag == Tag::Either) {
    std::vector<Kind> found;
    for (const auto& m : k.inner)
      if (auto e = m.element_kind()) found.push_back(std::move(*e));
    if (found.empty()) return std::nullopt;
    return either(std::move(found));
  }
  return std::nullopt;
}

// Looks through options and alternatives only; a literal used as the element of an array does not
// count.
bool Kind::includes_literal() const {
  const Kind& k = strip_option();
  if (k.tag == Tag::Literal) return true;
  if (k.tag == Tag::Either)
    for (const auto& m : k.inner)
      if (m.includes_literal()) return true;
  return false;
}

// The outer optional tells whether this is a references kind at all; the inner two tell whether a
// table and a path were given.
std::optional<std::pair<std::optional<std::string>, std::optional<Idiom>>> Kind::references_filter() const {
  if (tag != Tag::References) return std::nullopt;
  std::optional<std::string> table;
  if (!names.empty()) table = names[0];
  std::optional<Idiom> path;
  if (ref_path) path = *ref_path;
  return std::pair{std::move(table), std::move(path)};
}

// Turns an either of object literals into one discriminated object, if some field tells the
// alternatives apart. For { type: 'a', x: int } | { type: 'b', x: int } the key is type, because
// 'a' and 'b' differ, while x has the same kind in both. When several keys would do, the first in
// map order wins.
std::optional<Kind> Kind::discriminate_either() const {
  if (tag != Tag::Either) return std::nullopt;
  // Points at the field maps inside the shared literals, so nothing is copied until a key has been
  // found.
  std::vector<const std::map<std::string, Kind>*> maps;
  for (const auto& m : inner) {
    // One alternative that is not an object literal rules out the whole conversion.
    if (m.tag != Tag::Literal || m.literal->tag != Literal::Tag::Object) return std::nullopt;
    maps.push_back(&m.literal->fields);
  }
  if (maps.empty()) return std::nullopt;
  // Two kinds clash when they are equal or when one is the base kind of the other: 'a' clashes
  // with string, since the text 'a' fits both, but not with 'b'.
  auto clash = [](const Kind& a, const Kind& b) {
    if (a == b) return true;
    if (a.tag == Tag::Literal && a.literal->base_kind() == b) return true;
    if (b.tag == Tag::Literal && b.literal->base_kind() == a) return true;
    return false;
  };
  // Trying the keys of the first alternative is enough, because a usable key must occur in all of
  // them.
  for (const auto& [key, first] : *maps[0]) {
    std::vector<const Kind*> seen{&first};
    bool ok = true;
    for (size_t j = 1; j < maps.size() && ok; ++j) {
      auto it = maps[j]->find(key);
      if (it == maps[j]->end()) {
        ok = false;
        break;
      }
      // Comparing with all kinds seen so far makes the test pairwise, not just against the first
      // alternative.
      for (const Kind* s : seen)
        if (clash(it->second, *s)) ok = false;
      seen.push_back(&it->second);
    }
    if (!ok) continue;
    Literal d;
    d.tag = Literal::Tag::DiscriminatedObject;
    d.text = key;
    for (const auto* m : maps) d.variants.push_back(*m);
    return of_literal(std::move(d));
  }
  return std::nullopt;
}

// Tells whether the path can be followed through this kind and ends at the target kind. One part
// is consumed per level, and the rest is handed to the kind it leads to.
bool Kind::allows_nested_path(const std::vector<Part>& path, const Kind& target) const {
  const Kind* k = this;
  for (;;) {
    // Tested before each unwrapping, so option<any> is accepted as well. An any on either side
    // accepts whatever path is left.
    if (k->tag == Tag::Any || target.tag == Tag::Any) return true;
    if (k->tag != Tag::Option) break;
    k = &k->inner.at(0);
  }
  if (path.empty()) {
    // At the end of the path a literal matches an equal literal or exactly its base kind: 'a' fits
    // the target string.
    if (k->tag == Tag::Literal) {
      if (target.tag == Tag::Literal) return *k->literal == *target.literal;
      return k->literal->base_kind() == target;
    }
    return *k == target;
  }
  const Part& first = path[0];
  const std::vector<Part> rest(path.begin() + 1, path.end());
  switch (k->tag) {
    // A plain object declares no fields, so a field or all step is accepted without checking the
    // rest of the path or the target.
    case Tag::Object: return first.kind == Part::Kind::All || first.kind == Part::Kind::Field;
    case Tag::Either:
      // The value may be any of the alternatives, so the path must hold for all of them.
      for (const auto& m : k->inner)
        if (!m.allows_nested_path(path, target)) return false;
      return true;
    case Tag::Array:
    case Tag::Set:
      if (first.kind == Part::Kind::All) return k->inner.at(0).allows_nested_path(rest, target);
      if (first.kind == Part::Kind::Index) {
        // Indexes count from zero: with a max of 3, index 2 passes and index 3 is refused.
        if (k->max && first.index.as_usize() >= *k->max) return false;
        return k->inner.at(0).allows_nested_path(rest, target);
      }
      return false;
    case Tag::Literal: {
      const Literal& l = *k->literal;
      switch (l.tag) {
        case Literal::Tag::Array:
          if (first.kind == Part::Kind::Index) {
            uint64_t i = first.index.as_usize();
            // The length test comes first and keeps items[i] within bounds.
            return i < l.items.size() && l.items[i].allows_nested_path(rest, target);
          }
          if (first.kind == Part::Kind::All) {
            // An empty array literal has no item to object, so the result is true.
            for (const auto& item : l.items)
              if (!item.allows_nested_path(rest, target)) return false;
            return true;
          }
          return false;
        case Literal::Tag::Object:
          if (first.kind == Part::Kind::Field) {
            auto it = l.fields.find(first.name);
            return it != l.fields.end() && it->second.allows_nested_path(rest, target);
          }
          if (first.kind == Part::Kind::All) {
            for (const auto& [key, kind] : l.fields)
              if (!kind.allows_nested_path(rest, target)) return false;
            return true;
          }
          return false;
        case Literal::Tag::DiscriminatedObject:
          if (first.kind == Part::Kind::All) {
            for (const auto& v : l.variants)
              for (const auto& [key, kind] : v)
                if (!kind.allows_nested_path(rest, target)) return false;
            return true;
          }
          if (first.kind == Part::Kind::Field) {
            // Which variant a value has is unknown here, so the field must exist and fit in all of
            // them.
            for (const auto& v : l.variants) {
              auto it = v.find(first.name);
              if (it == v.end() || !it->second.allows_nested_path(rest, target)) return false;
            }
            return true;
          }
          return false;
        // The remaining literals are scalars, with nothing to step into.
        default: return false;
      }
    }
    default: return false;
  }
}

namespace {

// Writes the most significant byte first, so comparing keys byte by byte follows numeric order:
// 258 becomes 00 00 01 02. The shift is signed so that the loop can end below zero.
void key_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void key_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// Every text of a kind is written NUL-terminated, so one holding NUL would
// read back cut short: refused, whatever the text stands for.
Result<void, std::string> key_text(std::vector<uint8_t>& out, std::string_view t) {
  if (t.find('\0') != std::string_view::npos) return fail(std::string("to be serialized string contained a null byte"));
  out.insert(out.end(), t.begin(), t.end());
  out.push_back(0);
  return {};
}

// A list of names: each name is an element and may not start with the
// list terminator.
Result<void, std::string> key_name_list(std::vector<uint8_t>& out, const std::vector<std::string>& names) {
  for (const auto& n : names) {
    // Remembers where the element starts, so that its first byte can be checked once it is
    // written.
    const size_t at = out.size();
    QLR_TRY_VOID(key_text(out, n));
    QLR_TRY_VOID(key_element_end(out, at));
  }
  // The terminator is the byte 1, so an empty list is that single byte. An empty name starts with
  // its NUL and stays distinct from it.
  out.push_back(1);
  return {};
}

// Writes the literal's tag and then only the data of that tag, so a reader knows the layout from
// the first four bytes.
Result<void, std::string> key_literal(const Literal& l, std::vector<uint8_t>& out, IdiomKeyWriter idiom) {
  key_u32(out, static_cast<uint32_t>(l.tag));
  // The map iterates in key order, so equal maps give equal bytes however they were filled.
  auto fields = [&](const std::map<std::string, Kind>& m) -> Result<void, std::string> {
    for (const auto& [k, v] : m) {
      const size_t at = out.size();
      QLR_TRY_VOID(key_text(out, k));
      QLR_TRY_VOID(key_element_end(out, at));
      QLR_TRY_VOID(v.serialize_key(out, idiom));
    }
    out.push_back(1);
    return {};
  };
  switch (l.tag) {
    case Literal::Tag::String: return key_text(out, l.text);
    case Literal::Tag::Number: l.number.serialize_key(out); return {};
    case Literal::Tag::Duration:
      key_u64(out, l.duration.secs());
      key_u32(out, l.duration.nanos());
      return {};
    case Literal::Tag::Array:
      // Kinds need no check against the terminator: they start with a four-byte tag whose leading
      // byte is 0 for values below 2^24.
      for (const auto& k : l.items) QLR_TRY_VOID(k.serialize_key(out, idiom));
      out.push_back(1);
      return {};
    case Literal::Tag::Object: return fields(l.fields);
    case Literal::Tag::DiscriminatedObject:
      QLR_TRY_VOID(key_text(out, l.text));
      for (const auto& v : l.variants) {
        // An empty alternative is the bare map end, which is the list end too.
        const size_t at = out.size();
        QLR_TRY_VOID(fields(v));
        QLR_TRY_VOID(key_element_end(out, at));
      }
      out.push_back(1);
      return {};
    case Literal::Tag::Bool: out.push_back(l.flag ? 1 : 0); return {};
  }
  return {};
}

}  // namespace

// Appends the kind to the key, tag first. On failure the bytes written so far stay in out, so the
// caller must not use it as a key.
Result<void, std::string> Kind::serialize_key(std::vector<uint8_t>& out, IdiomKeyWriter idiom) const {
  key_u32(out, static_cast<uint32_t>(tag));
  switch (tag) {
    case Tag::Record:
    case Tag::Geometry: return key_name_list(out, names);
    case Tag::Option: return inner.at(0).serialize_key(out, idiom);
    case Tag::Either:
      for (const auto& k : inner) QLR_TRY_VOID(k.serialize_key(out, idiom));
      out.push_back(1);
      return {};
    case Tag::Set:
    case Tag::Array:
      QLR_TRY_VOID(inner.at(0).serialize_key(out, idiom));
      // A presence byte comes before the optional bound: array<int, 5> ends in 01 and eight bytes
      // holding 5, array<int> in 00.
      if (max) {
        out.push_back(1);
        key_u64(out, *max);
      } else {
        out.push_back(0);
      }
      return {};
    case Tag::Function:
      // The argument list is optional: 0 stands for none, otherwise 1 opens the list and another 1
      // closes it.
      if (inner.empty()) {
        out.push_back(0);
      } else {
        out.push_back(1);
        for (const auto& k : inner) QLR_TRY_VOID(k.serialize_key(out, idiom));
        out.push_back(1);
      }
      if (returns) {
        out.push_back(1);
        QLR_TRY_VOID(returns->serialize_key(out, idiom));
      } else {
        out.push_back(0);
      }
      return {};
    case Tag::Literal: return key_literal(*literal, out, idiom);
    case Tag::References:
      if (names.empty()) {
        out.push_back(0);
      } else {
        out.push_back(1);
        QLR_TRY_VOID(key_text(out, names[0]));
      }
      if (!ref_path) {
        out.push_back(0);
        return {};
      }
      // The idiom key form belongs to the key layer, which passes it in.
      if (!idiom) return fail(std::string("references path in a key is not supported yet"));
      out.push_back(1);
      return idiom(*ref_path, out);
    // For the other kinds the tag alone is the whole key.
    default: return {};
  }
}

// Compares only the data that belongs to the tag. Numbers compare by value, so a literal 1 equals
// a literal 1.0 here, unlike the number comparison of index definitions.
bool operator==(const Literal& a, const Literal& b) {
  if (a.tag != b.tag) return false;
  switch (a.tag) {
    case Literal::Tag::String: return a.text == b.text;
    case Literal::Tag::Number: return a.number.eq(b.number);
    case Literal::Tag::Duration: return a.duration == b.duration;
    case Literal::Tag::Bool: return a.flag == b.flag;
    case Literal::Tag::Array: return a.items == b.items;
    case Literal::Tag::Object: return a.fields == b.fields;
    case Literal::Tag::DiscriminatedObject: return a.text == b.text && a.variants == b.variants;
  }
  return false;
}

// Compares the members whatever the tag, and the pointed-to parts by content, so trees built
// separately can be equal. Order counts: int | string is not equal to string | int.
bool operator==(const Kind& a, const Kind& b) {
  if (a.tag != b.tag || a.names != b.names || a.inner != b.inner || a.max != b.max) return false;
  if ((a.returns == nullptr) != (b.returns == nullptr) || (a.returns && !(*a.returns == *b.returns))) return false;
  if ((a.literal == nullptr) != (b.literal == nullptr) || (a.literal && !(*a.literal == *b.literal))) return false;
  if ((a.ref_path == nullptr) != (b.ref_path == nullptr) || (a.ref_path && !node_eq(*a.ref_path, *b.ref_path)))
    return false;
  return true;
}

// The general kind a literal belongs to. An array whose items are all equal keeps item kind and
// length, so [int, int] gives array<int, 2>; a mixed or empty one gives an unbounded array of any.
Kind Literal::base_kind() const {
  switch (tag) {
    case Tag::String: return Kind(Kind::Tag::String);
    case Tag::Number: return Kind(Kind::Tag::Number);
    case Tag::Duration: return Kind(Kind::Tag::Duration);
    case Tag::Bool: return Kind(Kind::Tag::Bool);
    case Tag::Object:
    case Tag::DiscriminatedObject: return Kind(Kind::Tag::Object);
    case Tag::Array: {
      bool same = !items.empty();
      for (const auto& k : items) same = same && k == items[0];
      if (same) return Kind::array(items[0], items.size());
      return Kind::array(Kind(Kind::Tag::Any));
    }
  }
  return Kind();
}

}  // namespace qlr::engine::sql
