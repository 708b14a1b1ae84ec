// libFuzzer target over the stored record decoders, as record values read
// back from disk meet them: the first byte picks the record family (a
// value, a record id, each catalog definition, a node, a change feed's
// mutations, a B-tree node, the full-text and vector index records, an
// m-tree node and state, an HNSW layer node and graph state), the rest is
// the stored bytes.
//
// A record that decodes is written again, and its writing must read back
// and write the same bytes: a decoder that accepts what its writer cannot
// reproduce lets damage through as data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/idx/ft/stores.h"
#include "engine/idx/tree/tree_node.h"
#include "engine/idx/vec/hnsw_index.h"
#include "engine/idx/vec/mtree_tree.h"
#include "engine/idx/vec/stored_state.h"
#include "engine/kvs/datastore_node.h"
#include "engine/kvs/table_mutation.h"
#include "engine/kvs/transaction_cache.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/stored/stored_access_grant.h"
#include "engine/sql/stored/stored_api.h"
#include "engine/sql/stored/stored_config.h"
#include "engine/sql/stored/stored_define_access.h"
#include "engine/sql/stored/stored_define_analyzer.h"
#include "engine/sql/stored/stored_define_database.h"
#include "engine/sql/stored/stored_define_event.h"
#include "engine/sql/stored/stored_define_field.h"
#include "engine/sql/stored/stored_define_function.h"
#include "engine/sql/stored/stored_define_index.h"
#include "engine/sql/stored/stored_define_model.h"
#include "engine/sql/stored/stored_define_namespace.h"
#include "engine/sql/stored/stored_define_param.h"
#include "engine/sql/stored/stored_define_table.h"
#include "engine/sql/stored/stored_define_user.h"
#include "engine/sql/stored/stored_stmt_control.h"
#include "engine/sql/stored/stored_value.h"

namespace {

using namespace qlr::engine;
using sql::Sink;
using sql::Source;

template <class T>
void round_trip(std::string_view bytes) {
  Source in(bytes);
  auto first = sql::Stored<T>::read(in);
  if (!first) return;
  Sink once;
  if (!sql::Stored<T>::write(*first, once)) return;
  auto second = sql::decode_stored_record<T>(once);
  if (!second) std::abort();
  Sink twice;
  if (!sql::Stored<T>::write(*second, twice) || twice != once) std::abort();
}

template <class T>
void mutations(std::string_view bytes) {
  Source in(bytes);
  auto first = T::read_revisioned(in);
  if (!first) return;
  Sink once;
  if (!first->write_revisioned(once)) return;
  Source again(once);
  auto second = T::read_revisioned(again);
  if (!second) std::abort();
  Sink twice;
  if (!second->write_revisioned(twice) || twice != once) std::abort();
}

// The stored-leaf lookup that skips decoding must give what the decoded
// node gives, for its own keys and for one that is not there.
void tree_node(idx::tree::KeysKind kind, std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  auto node = idx::tree::BTreeNode::decode(kind, data, bytes.size());
  if (!node) return;
  (void)node->text();
  auto once = node->encode();
  if (!once) return;
  auto second = idx::tree::BTreeNode::decode(kind, *once);
  if (!second) std::abort();
  auto twice = second->encode();
  if (!twice || *twice != *once) std::abort();
  if (node->internal) return;
  std::vector<std::string> keys;
  for (uint64_t i = 0; i < node->keys.len(); ++i)
    if (auto k = node->keys.key_at(i)) keys.push_back(std::move(*k));
  keys.push_back(keys.empty() ? std::string() : keys.back() + '\x00');
  std::vector<std::optional<uint64_t>> found(keys.size());  // sized by the caller, as the tree search does
  if (!idx::tree::BTreeNode::find_in_stored_leaf(kind, data, bytes.size(), keys, 0, keys.size(), found)) return;
  for (size_t i = 0; i < keys.size(); ++i)
    if (found[i] != node->keys.get(keys[i])) std::abort();
}

// For the index records, whose readers and writers are plain functions.
template <auto decode, auto encode>
void index_record(std::string_view bytes) {
  auto first = decode(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  if (!first) return;
  const std::vector<uint8_t> once = encode(*first);
  auto second = decode(once);
  if (!second || encode(*second) != once) std::abort();
}

// The id list reader skips building the set: where both read, the same ids.
void id_set(std::string_view bytes) {
  const std::vector<uint8_t> b(bytes.begin(), bytes.end());
  auto set = idx::ft::decode_id_set(b);
  auto list = idx::ft::decode_id_list(b);
  if (set && list && !std::equal(set->begin(), set->end(), list->begin(), list->end())) std::abort();
  if (set) index_record<[](const std::vector<uint8_t>& v) { return idx::ft::decode_id_set(v); },
                        &idx::ft::encode_id_set>(bytes);
}

void hnsw_state(std::string_view bytes) {
  Source in(bytes);
  auto first = idx::vec::read_hnsw_state(in);
  if (!first) return;
  Sink once;
  idx::vec::write_revisioned(once, *first);
  Source again(once);
  auto second = idx::vec::read_hnsw_state(again);
  if (!second || *second != *first) std::abort();
  Sink twice;
  idx::vec::write_revisioned(twice, *second);
  if (twice != once) std::abort();
}

using Decoder = void (*)(std::string_view);

#define QLR_X(V, v, T) &round_trip<T>,
constexpr Decoder kDecoders[] = {
    &round_trip<sql::Value>,
    &round_trip<sql::Thing>,
    QLR_TX_CACHE_LISTS(QLR_X)
    &mutations<kvs::TableMutations>,
    [](std::string_view b) { tree_node(idx::tree::KeysKind::Trie, b); },
    [](std::string_view b) { tree_node(idx::tree::KeysKind::Fst, b); },
    &id_set,
    &index_record<&idx::ft::decode_ids_state, &idx::ft::encode_ids_state>,
    &index_record<&idx::ft::decode_ft_state, &idx::ft::encode_ft_state>,
    &index_record<&idx::ft::decode_offsets, &idx::ft::encode_offsets>,
    &index_record<&idx::vec::decode_element_docs, &idx::vec::encode_element_docs>,
    &index_record<&idx::vec::decode_docs_state, &idx::vec::encode_docs_state>,
    &index_record<&idx::vec::decode_element_vector, &idx::vec::encode_element_vector>,
    &index_record<&idx::vec::decode_mnode, &idx::vec::encode_mnode>,
    &index_record<&idx::vec::decode_mstate, &idx::vec::encode_mstate>,
    &index_record<&idx::vec::node_from_bytes, &idx::vec::node_to_bytes>,
    &hnsw_state,
};
#undef QLR_X

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  kDecoders[data[0] % std::size(kDecoders)](bytes);
  return 0;
}
