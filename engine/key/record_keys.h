// Keys that grow with the data, below a table base: records ('*'), graph
// edge ends ('~'), incoming references ('&') and index entries ('+').
// Record ids and values are written in their key forms, so these keys sort
// by id and by indexed value.
//
// Decoded names are views into the key bytes; decoded ids are owned.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "engine/key/key_writer.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::key {

using Dir = sql::Edges::Dir;

struct Thing {
  std::string_view ns, db, tb;
  sql::Id id;
  std::array<uint8_t, 5> markers{'/', '*', '*', '*', '*'};

  Thing() = default;
  Thing(std::string_view n, std::string_view d, std::string_view t, sql::Id i)
      : ns(n), db(d), tb(t), id(std::move(i)) {}
  [[nodiscard]] EngineResult<Bytes> encode() const;
  // The same key without copying the id into a Thing first.
  [[nodiscard]] static EngineResult<Bytes> encode(std::string_view ns, std::string_view db, std::string_view tb,
                                                  const sql::Id& id);
  [[nodiscard]] static EngineResult<Thing> decode(const Bytes& key);
  // The names are views into the key: it must outlive the record.
  static EngineResult<Thing> decode(Bytes&&) = delete;
  // The element reader: callers that scan records call it directly and get
  // the codec error unwrapped.
  [[nodiscard]] static DecodeResult<Thing> read(Reader& r, size_t count = 9);
};

struct Graph {
  std::string_view ns, db, tb;
  sql::Id id;
  Dir eg = Dir::Out;
  std::string_view ft;  // the table at the other end
  sql::Id fk;           // the record at the other end
  std::array<uint8_t, 5> markers{'/', '*', '*', '*', '~'};

  Graph() = default;
  Graph(std::string_view n, std::string_view d, std::string_view t, sql::Id i, Dir dir, std::string_view other_tb,
        sql::Id other_id)
      : ns(n), db(d), tb(t), id(std::move(i)), eg(dir), ft(other_tb), fk(std::move(other_id)) {}
  [[nodiscard]] EngineResult<Bytes> encode() const;
  [[nodiscard]] static EngineResult<Graph> decode(const Bytes& key);
  // The names are views into the key: it must outlive the record.
  static EngineResult<Graph> decode(Bytes&&) = delete;
  [[nodiscard]] static DecodeResult<Graph> read(Reader& r, size_t count = 12);
};

// All edge ends of one record / in one direction / towards one table.
[[nodiscard]] EngineResult<KeyRange> graph_range_id(std::string_view ns, std::string_view db, std::string_view tb,
                                                    const sql::Id& id);
[[nodiscard]] EngineResult<KeyRange> graph_range_id_dir(std::string_view ns, std::string_view db, std::string_view tb,
                                                        const sql::Id& id, Dir dir);
[[nodiscard]] EngineResult<KeyRange> graph_range_id_dir_table(std::string_view ns, std::string_view db,
                                                              std::string_view tb, const sql::Id& id, Dir dir,
                                                              std::string_view other_tb);

// An incoming reference, kept under the referenced record.
struct Ref {
  std::string_view ns, db, tb;
  sql::Id id;
  std::string_view ft;  // referring table
  std::string_view ff;  // referring field, as text
  sql::Id fk;           // referring record
  std::array<uint8_t, 5> markers{'/', '*', '*', '*', '&'};

  Ref() = default;
  Ref(std::string_view n, std::string_view d, std::string_view t, sql::Id i, std::string_view from_tb,
      std::string_view from_field, sql::Id from_id)
      : ns(n), db(d), tb(t), id(std::move(i)), ft(from_tb), ff(from_field), fk(std::move(from_id)) {}
  [[nodiscard]] EngineResult<Bytes> encode() const;
  [[nodiscard]] static EngineResult<Ref> decode(const Bytes& key);
  // The names are views into the key: it must outlive the record.
  static EngineResult<Ref> decode(Bytes&&) = delete;
  [[nodiscard]] static DecodeResult<Ref> read(Reader& r, size_t count = 12);
};

[[nodiscard]] EngineResult<KeyRange> ref_range_id(std::string_view ns, std::string_view db, std::string_view tb,
                                                  const sql::Id& id);
[[nodiscard]] EngineResult<KeyRange> ref_range_id_name(std::string_view ns, std::string_view db, std::string_view tb,
                                                       const sql::Id& id, std::string_view from_tb);
[[nodiscard]] EngineResult<KeyRange> ref_range_id_name_name(std::string_view ns, std::string_view db,
                                                            std::string_view tb, const sql::Id& id,
                                                            std::string_view from_tb, std::string_view from_field);

struct IndexRootKey {
  std::string_view ns, db, tb, ix;
  [[nodiscard]] EngineResult<Bytes> encode() const;
};

struct IndexEntryRootKey {
  std::string_view ns, db, tb, ix;
  [[nodiscard]] EngineResult<Bytes> encode() const;
};

struct IndexEntryKey {
  std::string_view ns, db, tb, ix;
  const sql::Array* values = nullptr;  // borrowed, never null when encoding
  const sql::Id* id = nullptr;         // absent: a look-up bound

  [[nodiscard]] EngineResult<Bytes> encode() const;
  // Base, '+', ix, '*', the value array (with its 0x01).
  [[nodiscard]] static EngineResult<Bytes> values_prefix(std::string_view ns, std::string_view db, std::string_view tb,
                                                         std::string_view ix, const sql::Array& values);
  // The array's closing 0x01 replaced by 0x00 / 0xFF: every entry whose
  // array begins with `values`.
  [[nodiscard]] static EngineResult<Bytes> values_start(std::string_view ns, std::string_view db, std::string_view tb,
                                                        std::string_view ix, const sql::Array& values);
  [[nodiscard]] static EngineResult<Bytes> values_end(std::string_view ns, std::string_view db, std::string_view tb,
                                                      std::string_view ix, const sql::Array& values);
  // values_prefix written after `head`, the bytes of values_prefix with no
  // values less their 0x01: an index's part is built once for many keys.
  [[nodiscard]] static EngineResult<Bytes> values_prefix_on(Bytes head, const sql::Array& values);
};

// The index base '/' '*' ns '*' db '*' tb '+' ix.
KeyWriter& index_base(KeyWriter& w, std::string_view ns, std::string_view db, std::string_view tb, std::string_view ix);

}  // namespace qlr::engine::key
