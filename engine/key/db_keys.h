// Keys of one database (catalog definitions, timestamps, the versionstamp,
// the change feed, grants) and the table id sequence.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/key/key_writer.h"

namespace qlr::engine::key {

struct DbRootKey {
  std::string_view ns, db;
  [[nodiscard]] EngineResult<Bytes> encode() const;
};

// A definition stored per database: the database base, a three-byte marker
// ('!' and two letters), the definition's name.
class DbDefKey {
 public:
  [[nodiscard]] EngineResult<Bytes> encode() const;
  std::string_view ns, db, name;

 protected:
  DbDefKey(std::string_view marker, std::string_view n, std::string_view d, std::string_view nm)
      : ns(n), db(d), name(nm), marker_(marker) {}
  // Every definition of the family in one database, by name.
  [[nodiscard]] static EngineResult<KeyRange> family(std::string_view marker, std::string_view ns, std::string_view db);

 private:
  std::string_view marker_;
};

#define QLR_DB_DEF_KEY(Type, marker)                                                                          \
  struct Type : DbDefKey {                                                                                    \
    Type(std::string_view ns, std::string_view db, std::string_view name) : DbDefKey(marker, ns, db, name) {} \
    [[nodiscard]] static EngineResult<KeyRange> range(std::string_view ns, std::string_view db) {             \
      return family(marker, ns, db);                                                                          \
    }                                                                                                         \
  };
QLR_DB_DEF_KEY(DbAccessKey, "!ac")
QLR_DB_DEF_KEY(ApiKey, "!ap")
QLR_DB_DEF_KEY(AnalyzerKey, "!az")
QLR_DB_DEF_KEY(ConfigKey, "!cg")
QLR_DB_DEF_KEY(FunctionKey, "!fn")
QLR_DB_DEF_KEY(ParamKey, "!pa")
QLR_DB_DEF_KEY(TableKey, "!tb")
QLR_DB_DEF_KEY(DbUserKey, "!us")
#undef QLR_DB_DEF_KEY

struct ModelKey {
  std::string_view ns, db, name, version;
  [[nodiscard]] EngineResult<Bytes> encode() const;
  [[nodiscard]] static EngineResult<KeyRange> range(std::string_view ns, std::string_view db);
};

// A timestamp record of the database; decoded names are views into the key.
struct Ts {
  std::string_view ns, db;
  uint64_t ts = 0;
  std::array<uint8_t, 6> markers{'/', '*', '*', '!', 't', 's'};

  Ts() = default;
  Ts(std::string_view n, std::string_view d, uint64_t t) : ns(n), db(d), ts(t) {}
  [[nodiscard]] EngineResult<Bytes> encode() const;
  [[nodiscard]] static EngineResult<Bytes> prefix(std::string_view ns, std::string_view db);
  [[nodiscard]] static EngineResult<Bytes> suffix(std::string_view ns, std::string_view db);
  [[nodiscard]] static EngineResult<Ts> decode(const Bytes& key);
  // The names are views into the key: it must outlive the record.
  static EngineResult<Ts> decode(Bytes&&) = delete;
  [[nodiscard]] static DecodeResult<Ts> read(Reader& r, size_t count = 9);
};

struct VersionstampKey {
  std::string_view ns, db;
  [[nodiscard]] EngineResult<Bytes> encode() const;
};

struct DbAccessRootKey {
  std::string_view ns, db, access;
  [[nodiscard]] EngineResult<Bytes> encode() const;
};

struct DbGrantKey {
  std::string_view ns, db, access, grant;
  [[nodiscard]] EngineResult<Bytes> encode() const;
  [[nodiscard]] static EngineResult<KeyRange> range(std::string_view ns, std::string_view db, std::string_view access);
};

using Versionstamp = std::array<uint8_t, 10>;

// A change-feed entry: ordered by versionstamp, then table.
struct Cf {
  std::string_view ns, db;
  Versionstamp vs{};
  std::string_view tb;
  std::array<uint8_t, 5> markers{'/', '*', '*', '#', '*'};

  Cf() = default;
  Cf(std::string_view n, std::string_view d, const Versionstamp& v, std::string_view t) : ns(n), db(d), vs(v), tb(t) {}
  [[nodiscard]] EngineResult<Bytes> encode() const;
  // The whole change feed of the database.
  [[nodiscard]] static EngineResult<KeyRange> range(std::string_view ns, std::string_view db);
  // Below every entry written at or after `vs`.
  [[nodiscard]] static EngineResult<Bytes> prefix_at(std::string_view ns, std::string_view db, const Versionstamp& vs);
  [[nodiscard]] static DecodeResult<Cf> read(Reader& r, size_t count = 9);
};

struct TbIdSequenceKey {
  uint32_t ns_id = 0;
  uint32_t db_id = 0;
  [[nodiscard]] Bytes encode() const;
};

}  // namespace qlr::engine::key
