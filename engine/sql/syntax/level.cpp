#include "engine/sql/syntax/level.h"

#include <utility>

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

std::strong_ordering Level::cmp(const Level& other) const {
  if (auto c = kind_ <=> other.kind_; c != 0) return c;
  // Texts a kind does not carry are empty on both sides.
  for (auto [a, b] : {std::pair{&ns_, &other.ns_}, std::pair{&db_, &other.db_}, std::pair{&id_, &other.id_}}) {
    if (auto c = a->compare(*b); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return std::strong_ordering::equal;
}

uint64_t Level::hash() const {
  // FNV-1a over the variant byte and the separated texts.
  uint64_t h = 0xCBF29CE484222325ull;
  auto byte = [&h](unsigned char c) { h = (h ^ c) * 0x100000001B3ull; };
  byte(static_cast<unsigned char>(kind_));
  auto text = [&](const std::string& t) {
    for (unsigned char c : t) byte(c);
    byte(0xFF);
  };
  switch (kind_) {
    case Kind::No:
    case Kind::Root: break;
    case Kind::Namespace: text(ns_); break;
    case Kind::Database: text(ns_); text(db_); break;
    case Kind::Record: text(ns_); text(db_); text(id_); break;
  }
  return h;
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
