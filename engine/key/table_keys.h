// Keys of one table: its catalog definitions (events, fields, views, index
// definitions), its live queries and the bounds of its record range.
#pragma once

#include <string_view>

#include "engine/key/key_writer.h"

namespace qlr::engine::key {

struct TableRootKey {
  std::string_view ns, db, tb;
  [[nodiscard]] EngineResult<Bytes> encode() const;
  // Every record of the table: record ids start with 0x00.
  [[nodiscard]] static EngineResult<Bytes> records_prefix(std::string_view ns, std::string_view db,
                                                          std::string_view tb);
  [[nodiscard]] static EngineResult<Bytes> records_suffix(std::string_view ns, std::string_view db,
                                                          std::string_view tb);
};

// A definition stored per table: the table base, '!' and two letters, name.
class TbDefKey {
 public:
  [[nodiscard]] EngineResult<Bytes> encode() const;
  std::string_view ns, db, tb, name;

 protected:
  TbDefKey(std::string_view marker, std::string_view n, std::string_view d, std::string_view t, std::string_view nm)
      : ns(n), db(d), tb(t), name(nm), marker_(marker) {}
  [[nodiscard]] static EngineResult<KeyRange> family(std::string_view marker, std::string_view ns, std::string_view db,
                                                     std::string_view tb);

 private:
  std::string_view marker_;
};

#define QLR_TB_DEF_KEY(Type, marker)                                                                                   \
  struct Type : TbDefKey {                                                                                             \
    Type(std::string_view ns, std::string_view db, std::string_view tb, std::string_view name)                         \
        : TbDefKey(marker, ns, db, tb, name) {}                                                                        \
    [[nodiscard]] static EngineResult<KeyRange> range(std::string_view ns, std::string_view db, std::string_view tb) { \
      return family(marker, ns, db, tb);                                                                               \
    }                                                                                                                  \
  };
QLR_TB_DEF_KEY(EventKey, "!ev")
QLR_TB_DEF_KEY(FieldKey, "!fd")
QLR_TB_DEF_KEY(TableViewKey, "!ft")
QLR_TB_DEF_KEY(IndexDefKey, "!ix")
#undef QLR_TB_DEF_KEY
// The name the index compaction uses for an index definition.
using TableIndexKey = IndexDefKey;

struct TableLqKey {
  std::string_view ns, db, tb;
  platform::Uuid lq;
  [[nodiscard]] EngineResult<Bytes> encode() const;
  [[nodiscard]] static EngineResult<KeyRange> range(std::string_view ns, std::string_view db, std::string_view tb);
};

// Starts a key with the table base '/' '*' ns '*' db '*' tb.
KeyWriter& table_base(KeyWriter& w, std::string_view ns, std::string_view db, std::string_view tb);

}  // namespace qlr::engine::key
