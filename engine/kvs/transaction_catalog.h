// The read-through steps shared by the catalog reads of KvTransaction, for
// the files that implement them. Every failure leaves the cache as it was:
// the cache is written once, after every value has decoded.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "engine/key/key_writer.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::kvs::catalog {

// A definition written by this transaction: from now on it reads its
// definitions from the store alone, and once it commits no definition
// cached datastore-wide from an older state may serve anyone.
void note_catalog_write(KvTransaction& tr);

template <class T>
EngineResult<T> decode(const Val& bytes) {
  sql::Source in(bytes);
  auto r = sql::Stored<T>::read(in);
  if (!r) return fail(sql::to_engine(r.error()));
  return std::move(*r);
}

// `room`: bytes reserved up front for the encoding.
template <class T>
EngineResult<Val> encode(const T& definition, size_t room = 0) {
  Val out;
  if (room != 0) out.reserve(room);
  auto r = sql::Stored<T>::write(definition, out);
  if (!r) return fail(sql::to_engine(r.error()));
  return out;
}

// A whole family range, decoded in key order and cached under `lookup`.
template <tx::EntryKind K>
EngineResult<SharedList<typename tx::ListOf<K>::type>> list(KvTransaction& tr, const tx::Lookup& lookup,
                                                            EngineResult<key::KeyRange> range, Version version) {
  using T = typename tx::ListOf<K>::type;
  if (auto hit = tr.cache().get(lookup)) return std::move(*hit).template try_into_list<K>();
  if (!range) return fail(std::move(range.error()));
  auto pairs = QLR_TRY(tr.getr(KeyRange(std::move(range->start), std::move(range->end)), version));
  std::vector<T> items;
  items.reserve(pairs.size());
  for (const auto& kv : pairs) items.push_back(QLR_TRY(decode<T>(kv.second)));
  auto shared = std::make_shared<const std::vector<T>>(std::move(items));
  tr.cache().insert(lookup, tx::Entry::list<K>(shared));
  return shared;
}

// One definition under `key`; `absent` makes the not-found error.
template <class T, class Absent>
EngineResult<std::shared_ptr<const T>> one(KvTransaction& tr, const tx::Lookup& lookup, EngineResult<Key> key,
                                           Absent&& absent) {
  if (auto hit = tr.cache().get(lookup)) return std::move(*hit).template try_into_type<T>();
  if (!key) return fail(std::move(key.error()));
  auto bytes = QLR_TRY(tr.get(std::move(*key)));
  if (!bytes) return fail(absent());
  auto shared = std::make_shared<const T>(QLR_TRY(decode<T>(*bytes)));
  tr.cache().insert(lookup, tx::Entry::any<T>(shared));
  return shared;
}

}  // namespace qlr::engine::kvs::catalog
