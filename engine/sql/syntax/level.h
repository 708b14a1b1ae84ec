// The level a session, user, access method or grant acts at. Every content
// is a text; the id of a record level is the text form of the record id.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

namespace qlr::engine::sql {

class Level {
 public:
  enum class Kind : uint8_t { No, Root, Namespace, Database, Record };

  Level() = default;  // No
  [[nodiscard]] static Level root();
  // The Namespace level of `ns`; the name is taken as it is, empty included.
  [[nodiscard]] static Level from_namespace(const std::string& ns);
  [[nodiscard]] static Level database(std::string ns, std::string db);
  [[nodiscard]] static Level record(std::string ns, std::string db, std::string id);

  [[nodiscard]] Kind kind() const { return kind_; }
  // Empty where the kind has no such text.
  [[nodiscard]] const std::string& ns() const { return ns_; }
  [[nodiscard]] const std::string& db() const { return db_; }
  [[nodiscard]] const std::string& id() const { return id_; }

  // The variant name alone for No and Root, else followed by its texts in
  // quoted debug form: Database("app", "main").
  [[nodiscard]] std::string debug() const;

  // Variant first (No < Root < Namespace < Database < Record), then the
  // texts in order, bytewise.
  [[nodiscard]] std::strong_ordering cmp(const Level& other) const;
  // The variant, then each text followed by a 0xFF byte (no UTF-8 text holds
  // one), so that ("ab", "c") and ("a", "bc") hash apart.
  [[nodiscard]] uint64_t hash() const;

  friend bool operator==(const Level&, const Level&) = default;
  friend std::strong_ordering operator<=>(const Level& a, const Level& b) { return a.cmp(b); }

 private:
  Kind kind_ = Kind::No;
  std::string ns_, db_, id_;
};

}  // namespace qlr::engine::sql

template <>
struct std::hash<qlr::engine::sql::Level> {
  size_t operator()(const qlr::engine::sql::Level& l) const noexcept { return static_cast<size_t>(l.hash()); }
};
