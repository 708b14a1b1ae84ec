#include "engine/sql/syntax/level.h"

#include "engine/err/engine_error.h"

namespace qlr::engine::sql {

Level Level::root() {
  Level l;
  l.kind_ = Kind::Root;
  return l;
}

Level Level::from_namespace(const std::string& ns) {
  Level l;
  l.kind_ = Kind::Namespace;
  l.ns_ = ns;
  return l;
}

Level Level::database(std::string ns, std::string db) {
  Level l;
  l.kind_ = Kind::Database;
  l.ns_ = std::move(ns);
  l.db_ = std::move(db);
  return l;
}

Level Level::record(std::string ns, std::string db, std::string id) {
  Level l;
  l.kind_ = Kind::Record;
  l.ns_ = std::move(ns);
  l.db_ = std::move(db);
  l.id_ = std::move(id);
  return l;
}

std::string Level::debug() const {
  switch (kind_) {
    case Kind::No: return "No";
    case Kind::Root: return "Root";
    case Kind::Namespace: return "Namespace(" + debug_quote(ns_) + ")";
    case Kind::Database: return "Database(" + debug_quote(ns_) + ", " + debug_quote(db_) + ")";
    case Kind::Record:
      return "Record(" + debug_quote(ns_) + ", " + debug_quote(db_) + ", " + debug_quote(id_) + ")";
  }
  return "";
}

}  // namespace qlr::engine::sql
