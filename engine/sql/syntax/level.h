// The level a session, user, access method or grant acts at. Every content
// is a text; the id of a record level is the text form of the record id.
#pragma once

#include <cstdint>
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

  friend bool operator==(const Level&, const Level&) = default;

 private:
  Kind kind_ = Kind::No;
  std::string ns_, db_, id_;
};

}  // namespace qlr::engine::sql
