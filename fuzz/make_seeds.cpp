// Writes the seeds of the stored-record and key drivers that no store the
// other seeds were cut from holds (grants, models, configs, live queries,
// change-feed mutations, B-tree, m-tree and HNSW nodes; reference, count,
// build-queue, compaction and live-query keys), from the real writers, and
// the seeds of the install-record and archive-row drivers:
//
//   qlr_make_seeds fuzz     # into fuzz/corpus-{stored,key,intent,archive}
//
// Each file is the driver's family byte followed by the bytes, and is
// written only once its family's reader takes it back, so a seed that
// stops decoding after a change of a stored form fails here. The install
// records are the writer's own text with the driver's placeholders in place
// of the inode numbers; the archive rows are read out of an archive the
// archive itself wrote.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/idx/ft/stores.h"
#include "engine/idx/tree/btree.h"
#include "engine/idx/tree/tree_node.h"
#include "engine/idx/vec/hnsw_index.h"
#include "engine/idx/vec/mtree_tree.h"
#include "engine/idx/vec/stored_state.h"
#include "engine/key/index_keys.h"
#include "engine/key/record_keys.h"
#include "engine/key/root_keys.h"
#include "engine/kvs/table_mutation.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_access_grant.h"
#include "engine/sql/stored/stored_config.h"
#include "engine/sql/stored/stored_define_access.h"
#include "engine/sql/stored/stored_define_model.h"
#include "engine/sql/stored/stored_define_table.h"
#include "engine/sql/stored/stored_define_user.h"
#include "engine/sql/stored/stored_stmt_control.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/thing.h"
#include "engine/syn/entry.h"
#include "platform/uuid.h"

#include <sqlite3.h>

#include <iterator>
#include <map>
#include <span>

#include "app/install/install_intent.h"
#include "archive/content_archive.h"
#include "model/ids.h"
#include "platform/hash.h"

namespace {

using namespace qlr::engine;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The family bytes of stored_fuzz_target.cpp and key_fuzz_target.cpp.
enum Stored : uint8_t {
  // Each number is both the first byte of a seed and the prefix of its file name, so it must stay
  // equal to the number the driver gives that family. A wrong one sends good bytes to another
  // family's reader, and nothing here would notice, since the check before writing goes by C++
  // type.
  kThing = 1, kRootUser = 3, kRootAccess = 4, kRootGrant = 5, kNsUser = 7, kNsAccess = 8, kNsGrant = 9,
  kDbGrant = 14, kModel = 18, kConfig = 19, kForeignTable = 23, kLive = 25, kMutations = 26,
  kTrieNode = 27, kFstNode = 28, kIdSet = 29, kIdsState = 30, kFtState = 31, kOffsets = 32, kElementDocs = 33,
  kDocsState = 34, kElementVector = 35, kMNode = 36, kMState = 37, kHnswNode = 38, kHnswState = 39,
};
// These are positions in the key driver's kDecoders table: 2 is key::Ref, 4 key::IndexCountKey, 7
// key::Lq. Putting a decoder anywhere but at the table's end shifts them.
enum Key : uint8_t { kRef = 2, kCount = 4, kIb = 5, kCompaction = 6, kLq = 7 };

// Seeds that fail are counted rather than ending the run, so one run reports several of them; main
// turns a count above zero into exit status 1.
int g_failures = 0;

// `reads` is the caller's verdict, as each family has its own reader. A refused seed returns
// before the file is opened, so a file of that name from an earlier run stays as it was. `dir`
// must exist already: opening the stream creates no folder, and the failure is then counted as
// "not written".
void write_seed(const fs::path& dir, uint8_t family, const std::string& name, const Bytes& bytes, bool reads) {
  char prefix[8];
  // Family 1 with the name "thing-int" gives "01-thing-int.bin". The longest prefix a byte can
  // give, "255-", fits the buffer with its terminator.
  std::snprintf(prefix, sizeof prefix, "%02u-", family);
  const fs::path file = dir / (prefix + name + ".bin");
  if (!reads) {
    std::fprintf(stderr, "%s: the reader refuses what the writer wrote\n", file.c_str());
    ++g_failures;
    return;
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.put(static_cast<char>(family));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "%s: not written\n", file.c_str());
    ++g_failures;
  }
}

// Encodes and decodes with the same T, so the check shows that the reader accepts the bytes, not
// that the value it builds equals `value`. A failed encoding is counted and the remaining seeds go
// on.
template <class T>
void stored(const fs::path& dir, uint8_t family, const std::string& name, const T& value) {
  auto bytes = sql::encode_stored_record(value);
  if (!bytes) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), bytes.error().text().c_str());
    ++g_failures;
    return;
  }
  write_seed(dir, family, name, *bytes, sql::decode_stored_record<T>(*bytes).has_value());
}

template <class K>
void key(const fs::path& dir, uint8_t family, const std::string& name, const K& k) {
  // Some key types encode without an error path and others return a result; naming the result type
  // here takes both.
  EngineResult<Bytes> bytes = k.encode();
  if (!bytes) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), bytes.error().message().c_str());
    ++g_failures;
    return;
  }
  write_seed(dir, family, name, *bytes, K::decode(*bytes).has_value());
}

// The definition of kind T in a DEFINE statement's text.
template <class T>
T definition(const std::string& text) {
  // Only the first statement of the text is looked at. A text that does not give a T ends the
  // whole program with status 1, because the callers use the returned definition without a check.
  auto q = syn::parse_with_capabilities(text, {true, true, true});
  // The order of these tests matters: each one makes the next dereference valid, from the parse
  // result to a first statement, to its being a DEFINE, to its holding a T.
  if (!q || q->statements.empty() || !q->statements[0].get<sql::DefineStatement>() ||
      !q->statements[0].get<sql::DefineStatement>()->get<T>()) {
    std::fprintf(stderr, "%s: %s\n", text.c_str(), q ? "not that definition" : q.error().message().c_str());
    std::exit(1);
  }
  // Returned as a copy, since the parsed query that owns the definition ends with this function.
  return *q->statements[0].get<sql::DefineStatement>()->get<T>();
}

// Gives a fixed, recognisable id in place of a random one, so a new run writes the same bytes:
// uuid(1) starts 01 02 03, uuid(2) starts 02 03 04.
qlr::platform::Uuid uuid(uint8_t fill) {
  qlr::platform::Uuid::Bytes b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(fill + i);
  return qlr::platform::Uuid(b);
}

// For literals written in this file only: a text that does not parse ends the program without a
// message.
sql::Value value_of(const std::string& text) {
  auto v = syn::json(text);
  if (!v) std::exit(1);
  return std::move(*v);
}

// Builds one or more values per stored family and hands each to its writer and reader. Failures of
// the writers are mostly counted, while a value that cannot even be built ends the program, since
// later seeds reuse it.
void stored_seeds(const fs::path& dir) {
  stored(dir, kThing, "thing-int", sql::Thing{"person", sql::Id(int64_t{1})});
  stored(dir, kThing, "thing-text", sql::Thing{"person", sql::Id::string("ada")});

  sql::AccessGrant bearer;
  bearer.id = "g1";
  bearer.ac = "api";
  bearer.expiration = sql::Datetime();
  bearer.subject.kind = sql::Subject::Kind::User;
  bearer.subject.user = "ada";
  bearer.grant.kind = sql::Grant::Kind::Bearer;
  bearer.grant.bearer = {"g1", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"};
  // The copy keeps the id, access name and expiration of `bearer`. Subject and grant each need
  // their `kind` changed together with the matching member, because the bearer member set above is
  // copied too.
  sql::AccessGrant record = bearer;
  record.revocation = sql::Datetime();
  record.subject.kind = sql::Subject::Kind::Record;
  record.subject.record = sql::Thing{"person", sql::Id(int64_t{1})};
  record.grant.kind = sql::Grant::Kind::Record;
  record.grant.record = sql::GrantRecord{uuid(1), uuid(2), std::string("t")};
  // Copied from `bearer`, not from `record`, so this grant has a user as its subject and no
  // revocation.
  sql::AccessGrant jwt = bearer;
  jwt.grant.kind = sql::Grant::Kind::Jwt;
  jwt.grant.jwt = sql::GrantJwt{uuid(3), std::nullopt};
  // The same three grants go out under three families; apart from the leading family byte the
  // files are equal.
  for (uint8_t family : {kRootGrant, kNsGrant, kDbGrant}) {
    stored(dir, family, "grant-bearer", bearer);
    stored(dir, family, "grant-record", record);
    stored(dir, family, "grant-jwt", jwt);
  }

  sql::DefineModelStatement model;
  model.hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  model.name = "classifier";
  model.version = "1.0.0";
  model.comment = "des étiquettes";
  model.permissions = sql::Permission::full();
  stored(dir, kModel, "model", model);
  // The second model takes the other branch of the optional parts: no comment, no permissions and
  // the if-not-exists flag set. Hash, name and version carry over from the first.
  model.comment.reset();
  model.permissions = sql::Permission::none();
  model.if_not_exists = true;
  stored(dir, kModel, "model-plain", model);

  stored(dir, kConfig, "config-graphql",
         definition<sql::DefineConfigStatement>("DEFINE CONFIG GRAPHQL TABLES INCLUDE a, b FUNCTIONS AUTO"));
  stored(dir, kConfig, "config-api",
         definition<sql::DefineConfigStatement>("DEFINE CONFIG API PERMISSIONS WHERE $auth.admin = true"));

  // One definition serves both user families, although its text says ROOT: the stored type is the
  // same. The access definition below is shared in the same way.
  const auto user = definition<sql::DefineUserStatement>(
      "DEFINE USER ada ON ROOT PASSHASH '$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA' ROLES EDITOR");
  stored(dir, kRootUser, "user", user);
  stored(dir, kNsUser, "user", user);
  const auto access = definition<sql::DefineAccessStatement>(
      "DEFINE ACCESS api ON DATABASE TYPE BEARER FOR USER DURATION FOR GRANT 30d, FOR SESSION 1h");
  stored(dir, kRootAccess, "access", access);
  stored(dir, kNsAccess, "access", access);
  // Also used further down as the payload of the define-table mutation.
  const auto table = definition<sql::DefineTableStatement>(
      "DEFINE TABLE likes TYPE RELATION IN person OUT post SCHEMAFULL CHANGEFEED 1d INCLUDE ORIGINAL");
  stored(dir, kForeignTable, "table", table);

  auto live = syn::parse("LIVE SELECT name, count() AS n FROM person WHERE age > 18 FETCH friends");
  if (!live || !live->statements[0].get<sql::LiveStatement>()) std::exit(1);
  sql::LiveStatement lv = *live->statements[0].get<sql::LiveStatement>();
  // Set after parsing, so that the two ids in the seed are the same on every run.
  lv.id = uuid(4);
  lv.node = uuid(5);
  stored(dir, kLive, "live", lv);

  // One batch holding four kinds of mutation (write, remove, define table, remove with the
  // previous value), so a single seed leads the reader through all of them.
  kvs::TableMutations changes;
  changes.tb = "person";
  const sql::Thing ada{"person", sql::Id::string("ada")};
  changes.mutations.push_back(kvs::TableMutation::write(ada, value_of("{ name: 'Ada', tags: ['a', 1, 2.5] }")));
  changes.mutations.push_back(kvs::TableMutation::remove(sql::Thing{"person", sql::Id(int64_t{2})}));
  changes.mutations.push_back(kvs::TableMutation::define_table(table));
  changes.mutations.push_back(kvs::TableMutation::remove_with_previous(ada, value_of("{ name: 'Ada' }")));
  {
    // The block keeps these names apart from the `in` declared near the end of the function. The
    // read is tried only when the write succeeded.
    sql::Sink out;
    const bool wrote = changes.write_revisioned(out).has_value();
    sql::Source in(out);
    write_seed(dir, kMutations, "mutations", out, wrote && kvs::TableMutations::read_revisioned(in).has_value());
  }

  // The same leaf and inner node are written once per key layout. The layout is not left to the
  // bytes to tell: decode is given `kind`, so family and kind have to stay paired as they are
  // here.
  for (auto [family, kind] : {std::pair{kTrieNode, idx::tree::KeysKind::Trie}, {kFstNode, idx::tree::KeysKind::Fst}}) {
    const std::string tag = kind == idx::tree::KeysKind::Trie ? "trie" : "fst";
    idx::tree::BKeys leaf_keys(kind);
    // The keys share prefixes ("ap", "ban") and one lies outside ASCII, so the key structure has
    // to branch both within and between words.
    for (auto [k, v] : {std::pair{"apple", 1}, {"apricot", 2}, {"banana", 3}, {"band", 4}, {"é", 5}})
      (void)leaf_keys.insert(k, static_cast<uint64_t>(v));
    // One key and two children, 3 and 9: an inner node has one child more than it has keys.
    idx::tree::BKeys inner_keys(kind);
    (void)inner_keys.insert("b", 7);
    leaf_keys.to_map();  // FST keys are written from their compiled form
    // Both conversions must come before the loop below, which moves the keys into the nodes.
    inner_keys.to_map();
    for (const auto& [name, node] : {std::pair{tag + "-leaf", idx::tree::BTreeNode::leaf(std::move(leaf_keys))},
                                     {tag + "-inner", idx::tree::BTreeNode::inner(std::move(inner_keys), {3, 9})}}) {
      auto bytes = node.encode();
      if (!bytes) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), bytes.error().message().c_str());
        std::exit(1);
      }
      write_seed(dir, family, name, *bytes, idx::tree::BTreeNode::decode(kind, *bytes).has_value());
    }
  }

  auto vector_of = [](std::initializer_list<double> xs) {
    std::vector<sql::Number> ns;
    for (double x : xs) ns.emplace_back(x);
    auto v = idx::vec::vector_from_numbers(ns, sql::VectorType::F64);
    if (!v) std::exit(1);
    return *v;
  };
  // Ids in two buckets, one of them past 2^32.
  const idx::ft::IdSet ids = {0, 1, 2, 7, 65536, (uint64_t{1} << 32) + 3};
  auto index_seed = [&](uint8_t family, const std::string& name, const Bytes& bytes, bool reads) {
    write_seed(dir, family, name, bytes, reads);
  };
  // The set is encoded once for the file and once for the check, so the check speaks for the file
  // only as long as the encoder gives the same bytes for the same set. The seeds below do
  // likewise.
  index_seed(kIdSet, "id-set", idx::ft::encode_id_set(ids), idx::ft::decode_id_set(idx::ft::encode_id_set(ids)).has_value());
  auto tree_state = idx::tree::BState::make(100);
  if (!tree_state) std::exit(1);
  // The root's number, 2, is kept below the next free node number, 5, as it would be in a tree
  // that had handed out its nodes.
  tree_state->root = 2;
  tree_state->next_node_id = 5;
  const idx::ft::IdsState doc_ids{*tree_state, ids, 9};
  index_seed(kIdsState, "ids-state", idx::ft::encode_ids_state(doc_ids),
             idx::ft::decode_ids_state(idx::ft::encode_ids_state(doc_ids)).has_value());
  // The first total does not fit 64 bits: 2^70 + 12 has 64 in its upper half and 12 in its lower,
  // so a form that dropped the upper half would read back as 12.
  const idx::ft::FtTotals totals{(static_cast<unsigned __int128>(1) << 70) + 12, 4};
  index_seed(kFtState, "ft-state", idx::ft::encode_ft_state(totals),
             idx::ft::decode_ft_state(idx::ft::encode_ft_state(totals)).has_value());
  const idx::ft::OffsetRecords offsets = {{0, 3, 3, 8}, {1, 0, 0, 5}, {1, 12, 10, 20}};
  index_seed(kOffsets, "offsets", idx::ft::encode_offsets(offsets),
             idx::ft::decode_offsets(idx::ft::encode_offsets(offsets)).has_value());
  const idx::vec::ElementDocs element_docs{3, {1, 4, 9}};
  index_seed(kElementDocs, "element-docs", idx::vec::encode_element_docs(element_docs),
             idx::vec::decode_element_docs(idx::vec::encode_element_docs(element_docs)).has_value());
  const idx::vec::DocsState docs_state{{2, 5}, 8};
  index_seed(kDocsState, "docs-state", idx::vec::encode_docs_state(docs_state),
             idx::vec::decode_docs_state(idx::vec::encode_docs_state(docs_state)).has_value());

  // The two nodes differ in what their entries fill in: leaf entries have 0 as their second member
  // and a list of numbers at the end, inner entries have a node number (4, 5) and an empty list.
  idx::vec::MNode leaf;
  leaf.entries.push_back({vector_of({1, 2, 3}), 0, 0.5, 0, {1, 7}});
  leaf.entries.push_back({vector_of({2, 2, 3}), 0, 1.0, 0, {2}});
  idx::vec::MNode inner;
  inner.leaf = false;
  inner.entries.push_back({vector_of({1, 2, 3}), 4, 0, 1.5, {}});
  inner.entries.push_back({vector_of({9, 9, 9}), 5, 2.0, 0.25, {}});
  for (const auto& [name, node] : {std::pair{"mtree-leaf", leaf}, {"mtree-inner", inner}}) {
    const Bytes bytes = idx::vec::encode_mnode(node);
    write_seed(dir, kMNode, name, bytes, idx::vec::decode_mnode(bytes).has_value());
  }
  // The same three numbers in each element type. The -2 makes the sign count in the integer types
  // as well as in the floating ones.
  for (auto [type, name] : {std::pair{sql::VectorType::F64, "vector-f64"}, {sql::VectorType::F32, "vector-f32"},
                            {sql::VectorType::I64, "vector-i64"}, {sql::VectorType::I16, "vector-i16"}}) {
    auto v = idx::vec::vector_from_numbers(std::vector<sql::Number>{sql::Number(1), sql::Number(-2), sql::Number(3)}, type);
    if (!v) std::exit(1);
    const Bytes bytes = idx::vec::encode_element_vector(*v);
    index_seed(kElementVector, name, bytes, idx::vec::decode_element_vector(bytes).has_value());
  }
  const Bytes mstate = idx::vec::encode_mstate({40, 4, 6, 3});
  write_seed(dir, kMState, "mtree-state", mstate, idx::vec::decode_mstate(mstate).has_value());

  // The last number, 1048576, needs more than 16 bits, so the seed holds both small and wide
  // numbers.
  const std::vector<uint64_t> neighbours = {0, 3, 17, 1u << 20};
  const Bytes node = idx::vec::node_to_bytes(neighbours);
  write_seed(dir, kHnswNode, "hnsw-node", node, idx::vec::node_from_bytes(node).has_value());
  sql::Sink state;
  idx::vec::write_revisioned(state, idx::vec::HnswState{12, 40, {3, 1}, {{2, 1}, {1, 1}}});
  // Opened on the sink only after the state was written, so that it covers the finished bytes.
  sql::Source in(state);
  write_seed(dir, kHnswState, "hnsw-state", state, idx::vec::read_hnsw_state(in).has_value());
}

// The keys vary the kind of record id (integer, negative integer, text, uuid), because each kind
// is encoded in its own way inside the key.
void key_seeds(const fs::path& dir) {
  key(dir, kRef, "ref", key::Ref("n", "d", "post", sql::Id(int64_t{1}), "comment", "post", sql::Id::string("c1")));
  key(dir, kRef, "ref-uuid", key::Ref("n", "d", "post", sql::Id(uuid(6)), "tag", "posts[*]", sql::Id(int64_t{-5})));
  key::IndexCountKey total{"n", "d", "person", "count"};
  key(dir, kCount, "count-total", total);
  // The total has no id pair; the change adds one, with the sign and the size held in separate
  // fields: `positive` false and `magnitude` 3 stand for minus 3.
  key::IndexCountKey change = total;
  change.pair = std::pair{uuid(7), uuid(8)};
  change.positive = false;
  change.magnitude = 3;
  key(dir, kCount, "count-change", change);
  // Unlike the other keys this one comes from a function that can fail, so it is checked before it
  // is dereferenced.
  auto ib = key::Ib::make("n", "d", "person", "by_name", 5, 2);
  if (!ib) std::exit(1);
  key(dir, kIb, "ib", *ib);
  key(dir, kCompaction, "compaction", key::IndexCompactionKey{"n", "d", "person", "ft", uuid(9), uuid(10)});
  key(dir, kLq, "lq", key::Lq(uuid(11), uuid(12)));
}

// Install records: the writer's text, each inode number replaced by the
// intent driver's placeholder of the folder it names; kept once the reader
// takes the record back. A leading "#..." line is the driver's layout.
void intent_seed(const fs::path& dir, const std::string& name, const std::string& layout, qlr::app::InstallIntent intent) {
  // The writer puts its record under a fixed file name in the folder it is given, so each record
  // gets a scratch folder of its own and only its text is kept, under the seed's name.
  const fs::path scratch = dir / ("." + name + ".tmp");
  fs::create_directories(scratch);
  // Placeholder numbers the writer prints as they are.
  const std::map<std::uint64_t, std::string> placeholders = {
      {900000000000000000ull, "%0"}, {900000000000000001ull, "%1"}, {900000000000000002ull, "%2"},
      {900000000000000003ull, "%3"}, {900000000000000004ull, "%4"}, {900000000000000005ull, "%5"}};
  std::string text;
  // The text stays empty when either the write or the read back fails; the test below treats both
  // alike, after the scratch folder is gone.
  if (qlr::app::write_install_intent(scratch, intent) && qlr::app::read_install_intent(scratch)) {
    std::ifstream in(scratch / qlr::app::kInstallIntentFile, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove_all(scratch);
  if (text.empty()) {
    std::fprintf(stderr, "%s: the install record does not read back\n", name.c_str());
    ++g_failures;
    return;
  }
  // The numbers all have 18 digits and differ in the last one, so none can be found inside
  // another. The loop ends because a mark such as "%0" never contains the number it replaces.
  for (const auto& [number, mark] : placeholders)
    for (size_t at; (at = text.find(std::to_string(number))) != std::string::npos;)
      text.replace(at, std::to_string(number).size(), mark);
  // With the layout "br" the file starts with the line "#br", which the driver strips before it
  // fills in the placeholders. With no layout the file is the record alone.
  std::ofstream(dir / (name + ".json"), std::ios::binary | std::ios::trunc) << (layout.empty() ? "" : "#" + layout + "\n") << text;
}

void intent_seeds(const fs::path& dir) {
  fs::create_directories(dir);
  qlr::app::InstallIntent forward;
  // Relative to the profile folder; it names the staging folder the driver creates.
  forward.staging = "recovery-staging/S";
  // These four numbers become %0 to %3, which the driver replaces by the inodes of the live
  // cognition and archive and of the restored cognition and archive, in that order. Swapping two
  // would make a record that contradicts its layout.
  forward.previous_store = 900000000000000000ull;
  forward.previous_archive = 900000000000000001ull;
  forward.restored_store = 900000000000000002ull;
  forward.restored_archive = 900000000000000003ull;
  intent_seed(dir, "forward", "", forward);
  // The driver reads the inode numbers before it carries out the layout, so %0 still means the
  // cognition folder that 'b' then moves into the backup; a rename keeps the inode.
  intent_seed(dir, "forward-store-saved", "b", forward);
  intent_seed(dir, "forward-store-installed", "br", forward);
  // The folders stand as in the seed before, but the record asks for the way back.
  qlr::app::InstallIntent undo = forward;
  undo.undo = true;
  intent_seed(dir, "undo", "br", undo);
  undo.set_aside = true;
  intent_seed(dir, "undo-set-aside", "br", undo);
  qlr::app::InstallIntent no_archive = forward;
  // The record without a previous archive goes with layout 'a', which removes the live archive, so
  // record and folders agree.
  no_archive.previous_archive.reset();
  intent_seed(dir, "forward-no-archive", "a", no_archive);
  // Here they disagree on purpose of the layout: %3 is the inode of a restored archive that 'x'
  // has removed by the time the record is read.
  intent_seed(dir, "forward-restored-archive-missing", "x", forward);
  // Records naming folders outside the profile: settling must refuse them.
  qlr::app::InstallIntent outside = forward;
  // From the profile this path leads to ROOT/outside, and the inodes %4 and %5 really are those of
  // the folders there. The numbers therefore match, and only the place of the folder can tell that
  // the record must be refused.
  outside.staging = "../outside";
  outside.restored_store = 900000000000000004ull;
  outside.restored_archive = 900000000000000005ull;
  intent_seed(dir, "staging-outside-relative", "", outside);
  outside.undo = true;
  intent_seed(dir, "staging-outside-relative-undo", "br", outside);
  outside.undo = false;
  // When the record is read back here, "%R/outside" is still a relative path; it becomes absolute
  // only when the driver replaces %R.
  outside.staging = "%R/outside";  // the driver's scratch root: an absolute path
  intent_seed(dir, "staging-outside-absolute", "", outside);
}

// Archive rows in the archive driver's form: [table][type][u16 length][bytes]
// per column, the columns as an archive wrote them.
void archive_seeds(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path scratch = dir / ".archive.tmp";
  // Clears what a run that returned early may have left, so its rows do not mix with the new ones.
  fs::remove_all(scratch);
  {
    auto a = qlr::archive::ContentArchive::open(scratch);
    if (!a) {
      std::fprintf(stderr, "archive: %s\n", a.error().to_string().c_str());
      ++g_failures;
      return;
    }
    // Three sizes of content: a short one, one of 300 bytes, whose length needs the second length
    // byte, and an empty one.
    const std::string texts[] = {"{\"a\":1}", std::string(300, 'x'), ""};
    const char* media[] = {"application/json", "text/plain", "application/octet-stream"};
    for (int i = 0; i < 3; ++i) {
      const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(texts[i].data()), texts[i].size());
      // The second content is owned by the profile and the other two by a node created for each,
      // so both kinds of owner appear in the owner rows.
      if (!(*a)->put(bytes, media[i], i == 1 ? qlr::model::StreamId::profile()
                                             : qlr::model::StreamId::node(qlr::model::NodeId::create()))) {
        ++g_failures;
        return;
      }
    }
    (void)(*a)->close();
  }
  sqlite3* db = nullptr;
  const std::string file = (scratch / qlr::archive::kArchiveFileName).string();
  // SQLite can hand back a handle even when opening fails, so it is closed on that path too.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    ++g_failures;
    return;
  }
  // `number` is the byte that starts each row of the table, and `width` must equal the number of
  // columns its SELECT names.
  struct Table {
    uint8_t number;
    const char* select;
    int width;
  };
  const Table tables[] = {{0, "SELECT hash, media_type, size, content FROM blob", 4},
                          {1, "SELECT hash, owner FROM blob_owner", 2},
                          {2, "SELECT name, value FROM counter", 2}};
  std::string all;
  int n = 0;
  for (const Table& t : tables) {
    sqlite3_stmt* stmt = nullptr;
    // A failed prepare leaves `stmt` null, so there is nothing to finalize when the loop is left
    // here.
    if (sqlite3_prepare_v2(db, t.select, -1, &stmt, nullptr) != SQLITE_OK) break;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row(1, static_cast<char>(t.number));
      for (int c = 0; c < t.width; ++c) {
        std::string bytes;
        char type = 0;
        if (sqlite3_column_type(stmt, c) == SQLITE_INTEGER) {
          type = 2;
          const auto v = static_cast<uint64_t>(sqlite3_column_int64(stmt, c));
          // Integers take eight bytes, lowest first: 300 becomes 2c 01 and six zeros. The cast to
          // unsigned makes the shifts well defined for negative values.
          for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
        } else {
          // The type is asked for before the value is fetched, since SQLite does not define the
          // type of a column after a conversion.
          type = sqlite3_column_type(stmt, c) == SQLITE_BLOB ? 1 : 0;
          const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, c));
          // SQLite gives a null pointer for a zero-length blob, hence the empty text in its place.
          // The length is asked for after the pointer, the order SQLite advises.
          bytes.assign(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
        }
        row += type;
        // The length goes low byte first, 300 as 2c 01. Two bytes hold at most 65535, so the
        // contents put above must stay below that.
        row += static_cast<char>(bytes.size() & 0xff);
        row += static_cast<char>(bytes.size() >> 8);
        row += bytes;
      }
      // `n` runs on across the tables, so the owner rows are numbered after the blob rows and the
      // counter rows after those.
      std::ofstream(dir / ("row-" + std::to_string(n++) + ".bin"), std::ios::binary | std::ios::trunc) << row;
      all += row;
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  fs::remove_all(scratch);
  // Catches the case where nothing could be read, which would otherwise leave the corpus without
  // rows and the run looking successful.
  if (n == 0) {
    std::fprintf(stderr, "archive: no row read back\n");
    ++g_failures;
    return;
  }
  // The rows follow each other without a separator; the table byte and the column lengths are what
  // tells where the next one starts.
  std::ofstream(dir / "whole-archive.bin", std::ios::binary | std::ios::trunc) << all;

  // Rows a damaged file can hold: a size that is not the content's, and a
  // content that is not the one its hash names (the second row's hash text
  // is the content the driver puts again).
  auto column = [](char type, const std::string& bytes) {
    // Must keep the same form as the loop above: type, length low byte first, then the bytes.
    return std::string(1, type) + static_cast<char>(bytes.size() & 0xff) + static_cast<char>(bytes.size() >> 8) + bytes;
  };
  // The number 99 in the eight-byte form used above, stated for a content, "abc", that is 3 bytes
  // long. The zeros are added by count because a literal would end at the first of them.
  const std::string size_99 = std::string("\x63") + std::string(7, '\0');
  std::ofstream(dir / "damaged-size.bin", std::ios::binary | std::ios::trunc)
      << std::string(1, '\0') << column(5, "") << column(0, "text/plain") << column(2, size_99) << column(1, "abc");
  // Two rows in one file: a blob row with four columns, whose hash is that of "abc" while its
  // content is "abd", then, from the byte 1 on, an owner row with two columns.
  std::ofstream(dir / "damaged-content.bin", std::ios::binary | std::ios::trunc)
      << std::string(1, '\0') << column(0, qlr::platform::sha256_hex(std::string_view("abc"))) << column(0, "text/plain")
      << column(5, "") << column(1, "abd") << std::string(1, '\1') << column(0, "abc") << column(0, "profile");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FUZZ_DIR\n", argv[0]);
    // Status 2 means wrong usage, which keeps it apart from the 1 of a failed seed.
    return 2;
  }
  const fs::path root = argv[1];
  // Counted failures in one group do not stop the next groups, but an exit inside this one does.
  // This folder and the key folder must already exist; the other two groups create theirs.
  stored_seeds(root / "corpus-stored");
  key_seeds(root / "corpus-key");
  intent_seeds(root / "corpus-intent");
  archive_seeds(root / "corpus-archive");
  return g_failures == 0 ? 0 : 1;
}
