// Kinds: descriptors of value types (cast targets, field types, argument
// kinds), 25 variants in their declared order, and literal kinds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/syntax_key.h"
#include "platform/result.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

struct Kind;

struct Literal {
  enum class Tag : uint8_t { String, Number, Duration, Array, Object, DiscriminatedObject, Bool };
  Tag tag = Tag::Bool;
  std::string text;                               // String; DiscriminatedObject: the key
  Number number;                                  // Number
  Duration duration;                              // Duration
  bool flag = false;                              // Bool
  std::vector<Kind> items;                        // Array
  std::map<std::string, Kind> fields;             // Object
  std::vector<std::map<std::string, Kind>> variants;  // DiscriminatedObject

  // The externally tagged JSON form: {"String": "x"}, {"Array": [...]} ...
  [[nodiscard]] json::Value to_json() const;
  // The general kind the literal is one value of.
  [[nodiscard]] Kind base_kind() const;
  // Whether v is one of the values the literal stands for.
  [[nodiscard]] bool validate_value(const Value& v) const;
};

struct Kind {
  enum class Tag : uint8_t {
    Any, Null, Bool, Bytes, Datetime, Decimal, Duration, Float, Int, Number, Object, Point, String, Uuid,
    Regex, Record, Geometry, Option, Either, Set, Array, Function, Range, Literal, References,
  };

  Tag tag = Tag::Any;
  std::vector<std::string> names;  // Record: tables; Geometry: type names; References: table (0 or 1)
  std::vector<Kind> inner;         // Option, Set, Array: one; Either: members; Function: arguments
  std::optional<uint64_t> max;     // Set, Array
  std::shared_ptr<const Kind> returns;  // Function
  std::shared_ptr<const sql::Literal> literal;  // Literal
  std::shared_ptr<const Idiom> ref_path;        // References: the optional field path

  Kind() = default;
  Kind(Tag t) : tag(t) {}
  [[nodiscard]] static Kind option(Kind k);
  [[nodiscard]] static Kind either(std::vector<Kind> ks);
  [[nodiscard]] static Kind array(Kind k, std::optional<uint64_t> max = std::nullopt);
  [[nodiscard]] static Kind set(Kind k, std::optional<uint64_t> max = std::nullopt);
  [[nodiscard]] static Kind record(std::vector<std::string> tables);
  [[nodiscard]] static Kind geometry(std::vector<std::string> types);
  [[nodiscard]] static Kind of_literal(sql::Literal l);

  // "int", "option<int>", "array<string, 5>", "record<a | b>", "int | string".
  [[nodiscard]] std::string to_string() const;
  [[nodiscard]] const Kind& strip_option() const;
  [[nodiscard]] std::optional<Kind> element_kind() const;
  [[nodiscard]] bool includes_literal() const;
  // A union of object literals turned into one discriminated object: the
  // first key (ascending) whose kinds differ in every member.
  [[nodiscard]] std::optional<Kind> discriminate_either() const;
  // Whether a field of this kind may hold a nested field of kind `target`
  // at the relative path.
  [[nodiscard]] bool allows_nested_path(const std::vector<Part>& path, const Kind& target) const;
  // The externally tagged JSON form: "Int", {"Option": "Int"},
  // {"Array": ["Int", 5]}, an absent optional part as null.
  [[nodiscard]] json::Value to_json() const;
  // The order-preserving key form; a text holding NUL is refused with "to
  // be serialized string contained a null byte". A References path is
  // written with `idiom`, and refused when none is given.
  [[nodiscard]] Result<void, std::string> serialize_key(std::vector<uint8_t>& out,
                                                        IdiomKeyWriter idiom = nullptr) const;
  // A References kind's table and path; nothing for every other kind.
  [[nodiscard]] std::optional<std::pair<std::optional<std::string>, std::optional<Idiom>>> references_filter() const;

  friend bool operator==(const Kind& a, const Kind& b);
};

bool operator==(const Literal& a, const Literal& b);

}  // namespace qlr::engine::sql
