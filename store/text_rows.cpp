#include "store/text_rows.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "model/lib.h"
#include "model/serde.h"
#include "store/journal.h"
#include "store/memory_store.h"
#include "store/operation.h"
#include "store/query_runner.h"
#include "store/search_filters.h"

namespace qlr::store {

namespace {

using ports::PortError;


constexpr std::string_view kCountRows = "SELECT count() AS count FROM qn_text GROUP ALL;";
constexpr std::string_view kCountTermHead = "SELECT count() AS count FROM qn_text WHERE text @0@ $";
constexpr std::string_view kCountTermTail = " GROUP ALL;";
// A row's id is qn_text:⟨node⟩, so id order is node order; the index cuts
// hits tied on a score by their ids without reading their rows.
constexpr std::string_view kScoreTermHead = "SELECT id, node, search::score(0) AS score FROM qn_text WHERE text @0@ $";
constexpr std::string_view kScoreTermTail = " ORDER BY score DESC, id ASC LIMIT $limit;";

std::string term_name(std::size_t index) { return "term_" + std::to_string(index); }

// The scalar value at `pos` and its length; an invalid sequence reads as
// one byte that is no white space.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || pos + len > s.size()) return {0xFFFD, 1};
  char32_t cp = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    const auto next = static_cast<unsigned char>(s[pos + i]);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (next & 0x3F);
  }
  return {cp, len};
}

bool blank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    auto [cp, len] = decode_utf8(text, pos);
    if (!model::is_unicode_white_space(cp)) return false;
    pos += len;
  }
  return true;
}

std::uint64_t saturating_triple(std::uint64_t n) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return n > kMax / 3 ? kMax : n * 3;
}

}  // namespace

std::string text_row_text(const ports::TextDocument& document) { return document.title + "\n" + document.body; }

ports::Result<std::string> text_record(const ports::TextDocument& document) {
  // The fields before the body as the writer gives them, then the body
  // quoted once into a buffer of the final size: a long body is not held
  // again in a JSON tree nor in a text grown by doubling.
  const ports::TextDocument head{document.node, document.kind, document.scope, document.title, {}};
  std::string text = QLR_TRY(json_text(ports::to_json(head)));
  constexpr std::string_view kEmptyBodyEnd = R"(""})";
  if (!text.ends_with(kEmptyBodyEnd)) return fail(PortError::store("document texte illisible"));
  text.resize(text.size() - kEmptyBodyEnd.size());
  text.reserve(text.size() + json::quoted_size(document.body) + 1);
  json::append_quoted(text, document.body);
  text += '}';
  return text;
}

ports::Result<engine::sql::Value> text_entity(const ports::TextDocument& document) {
  json::Value entity = json::Value::object();
  entity.insert("node", model::to_json(document.node));
  entity.insert("kind", model::to_json(document.kind));
  entity.insert("scope", model::to_json(document.scope));
  entity.insert("text", json::Value(text_row_text(document)));
  entity.insert("record", json::Value(QLR_TRY(text_record(document))));
  engine::sql::Value value = QLR_TRY(bind_value(std::move(entity)));
  if (!value.is_object()) return fail(PortError::store("document texte illisible"));
  // Set after the conversion so that it stays a record link, not a text.
  value.as_object_mut().insert("target", record_id("qn_nodes", document.node.as_str()));
  return value;
}

ports::Result<void> write_text_row(const MemoryStore& store, ports::TextDocument document) {
  // Moved into the bindings, not copied from a list: the entity holds the
  // body twice (text and record), and a long body is not held a third and
  // fourth time while the statement runs; nor is the document's own copy.
  BindList binds;
  binds.insert_or_assign("id", record_id("qn_text", document.node.as_str()));
  binds.insert_or_assign("entity", QLR_TRY(text_entity(document)));
  std::string().swap(document.body);
  QLR_TRY(run_query(store, store_rewrites(store) ? kQuietUpsertTextRow : kUpsertTextRow, std::move(binds)));
  return {};
}

ports::Result<void> delete_text_row(const MemoryStore& store, const model::NodeId& node) {
  QLR_TRY(run_query(store, kDeleteTextRow, bind_list({{"id", record_id("qn_text", node.as_str())}})));
  return {};
}

ports::Result<std::uint64_t> read_count(const json::Value& result) {
  const PortError unreadable = PortError::store("comptage lexical illisible");
  if (!result.is_array()) return fail(unreadable);
  if (result.as_array().empty()) return 0;
  const json::Value* count = result.as_array().front().find("count");
  std::uint64_t n = 0;
  if (count == nullptr || !count->is_integer() || !count->get_u64(n)) return fail(unreadable);
  return n;
}

std::vector<std::size_t> select_terms(std::uint64_t total, const std::vector<std::uint64_t>& counts) {
  const std::uint64_t half = total / 2;
  std::vector<std::size_t> rare;
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] == 0) continue;
    found.push_back(i);
    if (counts[i] <= half) rare.push_back(i);
  }
  return rare.empty() ? found : rare;
}

std::string lexical_count_text(std::size_t terms) {
  std::vector<std::size_t> all(terms);
  for (std::size_t i = 0; i < terms; ++i) all[i] = i;
  return lexical_count_text(true, all);
}

std::string lexical_count_text(bool rows, const std::vector<std::size_t>& terms) {
  std::string text(rows ? kCountRows : std::string_view());
  for (std::size_t i : terms) {
    text += kCountTermHead;
    text += term_name(i);
    text += kCountTermTail;
  }
  return text;
}

std::string lexical_search_text(const std::vector<std::size_t>& selected, std::string_view clauses) {
  std::string text;
  for (std::size_t i : selected) {
    text += kScoreTermHead;
    text += term_name(i);
    text += clauses;
    text += kScoreTermTail;
  }
  return text;
}

namespace {

// The query's distinct analysed terms, kept while nothing is written.
ports::Result<std::vector<std::string>> query_terms(const MemoryStore& store, std::string_view query,
                                                    ReadAnswers* answers, std::uint64_t at) {
  if (answers != nullptr) {
    if (auto kept = answers->terms(at, query)) return std::move(*kept);
  }
  auto analysed =
      QLR_TRY(run_read_query(store, kAnalyzeQuery, bind_list({{"query", QLR_TRY(bind_value(std::string(query)))}})));
  if (analysed.empty()) return fail(PortError::store("analyse textuelle absente"));
  std::vector<std::string> terms;
  if (auto st = model::serde::from_json(analysed.back(), terms); !st) {
    return fail(PortError::store(std::move(st).error().message));
  }
  if (answers != nullptr) answers->keep_terms(at, query, terms);
  return terms;
}

// The text table's row count and each term's (in `terms` order): those not
// kept are counted by one text, the row count first.
ports::Result<std::pair<std::uint64_t, std::vector<std::uint64_t>>> term_counts(
    const MemoryStore& store, const std::vector<std::string>& terms, const BindList& binds, ReadAnswers* answers,
    std::uint64_t at) {
  std::optional<std::uint64_t> total;
  std::vector<std::optional<std::uint64_t>> counts(terms.size());
  if (answers != nullptr) {
    total = answers->row_count(at);
    for (std::size_t i = 0; i < terms.size(); ++i) counts[i] = answers->term_count(at, terms[i]);
  }
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (!counts[i]) missing.push_back(i);
  }
  if (!total || !missing.empty()) {
    auto counted = QLR_TRY(run_read_query(store, lexical_count_text(!total, missing), binds));
    const std::size_t rows_at = total ? 0 : 1;
    if (counted.size() != missing.size() + rows_at) return fail(PortError::store("comptage lexical incomplet"));
    if (!total) {
      total = QLR_TRY(read_count(counted.front()));
      if (answers != nullptr) answers->keep_row_count(at, *total);
    }
    for (std::size_t j = 0; j < missing.size(); ++j) {
      const std::size_t i = missing[j];
      counts[i] = QLR_TRY(read_count(counted[rows_at + j]));
      if (answers != nullptr) answers->keep_term_count(at, terms[i], *counts[i]);
    }
  }
  std::vector<std::uint64_t> out;
  out.reserve(counts.size());
  for (const auto& n : counts) out.push_back(*n);
  return std::pair{*total, std::move(out)};
}

// Adds the hits of each scored statement's JSON answer to `table`.
ports::Result<void> add_json_hits(std::vector<json::Value> scored, std::map<model::NodeId, float>& table) {
  for (json::Value& result : scored) {
    // The id only orders the rows.
    if (result.is_array()) {
      for (json::Value& row : result.as_array()) {
        if (!row.is_object()) continue;
        std::erase_if(row.as_object(), [](const json::Member& m) { return m.key == "id"; });
      }
    }
    std::vector<ports::Hit> hits;
    if (auto st = model::serde::from_json(result, hits); !st) {
      return fail(PortError::store(std::move(st).error().message));
    }
    for (const ports::Hit& hit : hits) table[hit.node] += hit.score;
  }
  return {};
}

// add_json_hits read from the answers' engine values where every row is an
// object whose `node` is a text and whose `score` is a finite float: the
// JSON form would carry the same text and double. False, with `table`
// untouched, as soon as any row is otherwise: the JSON form then decides,
// errors included.
bool add_value_hits(const std::vector<engine::sql::Value>& scored, std::map<model::NodeId, float>& table) {
  using engine::sql::Number;
  std::vector<ports::Hit> hits;
  for (const engine::sql::Value& result : scored) {
    if (!result.is_array()) return false;
    for (const engine::sql::Value& row : result.as_array()) {
      if (!row.is_object()) return false;
      const engine::sql::Value* node = row.as_object().get("node");
      const engine::sql::Value* score = row.as_object().get("score");
      if (node == nullptr || !node->is_strand() || score == nullptr || !score->is_number()) return false;
      const Number& n = score->as_number();
      if (n.kind() != Number::Kind::Float || !std::isfinite(n.as_f64())) return false;
      hits.push_back(ports::Hit{model::NodeId::from_text_unchecked(std::string(node->as_text())),
                                static_cast<float>(n.as_f64())});
    }
  }
  for (const ports::Hit& hit : hits) table[hit.node] += hit.score;
  return true;
}

// add_value_hits as a list ascending by node, each node's score summed
// as the table sums it (from zero, in the answers' order): the node texts
// are moved out of `scored` once every row is known to qualify. False,
// with `scored` untouched, where add_value_hits gives false.
bool take_value_hits(std::vector<engine::sql::Value>& scored, std::vector<model::NodeId>& nodes,
                     std::vector<float>& scores) {
  using engine::sql::Number;
  struct Row {
    std::string* node;
    float score;
  };
  std::vector<Row> rows;
  for (engine::sql::Value& result : scored) {
    if (!result.is_array()) return false;
    for (engine::sql::Value& row : result.as_array_mut()) {
      if (!row.is_object()) return false;
      engine::sql::Value* node = row.as_object_mut().get_mut("node");
      const engine::sql::Value* score = row.as_object().get("score");
      if (node == nullptr || !node->is_strand() || score == nullptr || !score->is_number()) return false;
      const Number& n = score->as_number();
      if (n.kind() != Number::Kind::Float || !std::isfinite(n.as_f64())) return false;
      rows.push_back(Row{&node->as_text_mut(), static_cast<float>(n.as_f64())});
    }
  }
  // Stable: a node's scores stay in the order the table adds them.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return *a.node < *b.node; });
  nodes.reserve(rows.size());
  scores.reserve(rows.size());
  for (size_t i = 0; i < rows.size();) {
    size_t j = i;
    float sum = 0.0f;
    for (; j < rows.size() && *rows[j].node == *rows[i].node; ++j) sum += rows[j].score;
    nodes.push_back(model::NodeId::from_text_unchecked(std::move(*rows[i].node)));
    scores.push_back(sum);
    i = j;
  }
  return true;
}

// The filter's live nodes among `nodes` (ascending, each once) with their
// summed scores, best first, at most `limit`.
ports::Result<std::vector<ports::Hit>> passed_hits(const MemoryStore& store, std::vector<model::NodeId> nodes,
                                                   const std::vector<float>& scores, const SearchFilter& filter,
                                                   std::uint64_t limit, std::optional<std::uint64_t> at) {
  const std::set<model::NodeId> passed = QLR_TRY(check_candidates(store, nodes, filter, at));
  std::vector<ports::Hit> hits;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (!passed.contains(nodes[i])) continue;
    if (!std::isfinite(scores[i])) return fail(PortError::store("score lexical non fini"));
    hits.push_back(ports::Hit{std::move(nodes[i]), scores[i]});
  }
  sort_hits(hits);
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

ports::Result<std::vector<ports::Hit>> search_lexically(const MemoryStore& store, std::string_view query,
                                                        const SearchFilter& filter, std::uint64_t limit,
                                                        ReadAnswers* answers) {
  std::vector<ports::Hit> none;
  if (limit == 0 || blank(query)) return none;
  // A closed store refuses the first statement, kept answers or not.
  if (store.shared().closed.load(std::memory_order_acquire)) return fail(PortError::store("magasin fermé"));
  // Read before any statement: what a statement reads after it is at least
  // as new.
  const std::uint64_t at = answers != nullptr ? answers->generation() : 0;

  const std::vector<std::string> terms = QLR_TRY(query_terms(store, query, answers, at));
  if (terms.empty()) return none;

  BindList binds = QLR_TRY(search_binds(filter, saturating_triple(limit)));
  for (std::size_t i = 0; i < terms.size(); ++i) {
    binds.insert_or_assign(term_name(i), QLR_TRY(bind_value(terms[i])));
  }

  // A lone term is searched whether it is rare or not, and a term found
  // nowhere scores no row: only several terms need their counts.
  std::vector<std::size_t> selected{0};
  if (terms.size() > 1) {
    auto [total, counts] = QLR_TRY(term_counts(store, terms, binds, answers, at));
    selected = select_terms(total, counts);
    if (selected.empty()) return none;
  }

  const std::string text = lexical_search_text(selected, text_row_clauses(filter));
  const std::optional<std::uint64_t> kept_at = answers != nullptr ? std::optional(at) : std::nullopt;
  std::map<model::NodeId, float> table;
  {
    std::vector<engine::sql::Value> scored = QLR_TRY(run_read_values(store, text, std::move(binds)));
    std::vector<model::NodeId> nodes;
    std::vector<float> scores;
    if (take_value_hits(scored, nodes, scores)) {
      return passed_hits(store, std::move(nodes), scores, filter, limit, kept_at);
    }
    QLR_TRY_VOID(add_json_hits(answers_json(scored), table));
  }

  std::vector<model::NodeId> candidates;
  candidates.reserve(table.size());
  for (const auto& entry : table) candidates.push_back(entry.first);
  const std::set<model::NodeId> passed = QLR_TRY(
      check_candidates(store, candidates, filter, answers != nullptr ? std::optional(at) : std::nullopt));

  std::vector<ports::Hit> hits;
  for (const auto& [node, score] : table) {
    if (!passed.contains(node)) continue;
    if (!std::isfinite(score)) return fail(PortError::store("score lexical non fini"));
    hits.push_back(ports::Hit{node, score});
  }
  sort_hits(hits);
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

}  // namespace

ports::Result<std::vector<ports::Hit>> lexical_search(const MemoryStore& store, std::string_view query,
                                                      const SearchFilter& filter, std::uint64_t limit) {
  return search_lexically(store, query, filter, limit, &store.shared().answers);
}

ports::Result<std::vector<ports::Hit>> lexical_search_unkept(const MemoryStore& store, std::string_view query,
                                                             const SearchFilter& filter, std::uint64_t limit) {
  return search_lexically(store, query, filter, limit, nullptr);
}

}  // namespace qlr::store
