// Seeded, randomized differential test of index plans: random tables with
// fields of mixed kinds, random indexes of every kind defined before or
// after the data, random writes, updates, deletes and cancelled blocks, and
// random queries, each compared with its WITH NOINDEX twin (or, for nearest
// neighbours and versioned reads, with a small model kept here). The same
// queries run again after the store is reopened.
//
// Every case is drawn from (seed, case number) alone, so a failure replays:
//   QLR_DIFF_SEED=S QLR_DIFF_CASE=C ./test_engine_planner --gtest_filter='Differential*'
// QLR_DIFF_SECONDS is the budget per endpoint (default 20, about a minute
// over the three); QLR_DIFF_FAMILY=arrays,or,... keeps only those families
// of inputs beside the plain ones (see kFamilies; "none" keeps the plain
// ones alone), and one family alone is drawn more often; QLR_DIFF_FAILURES
// caps the reproductions printed per endpoint; QLR_DIFF_SHOW=1 with
// QLR_DIFF_CASE prints the case. A failing comparison prints the seed, the
// statements that built the table (shrunk while it still fails) and the
// query with both answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/idx/build/restart.h"
#include "engine/kvs/datastore.h"
#include "engine/sql/value/value.h"
#include "support/temp_dir.h"

namespace qlr::engine::idx {
namespace {

using sql::Value;
using Clock = std::chrono::steady_clock;

// Families of inputs; each can be run alone beside the plain scalar values,
// equalities, ranges and AND of the base.
constexpr std::string_view kFamilies[] = {
    "arrays",    // arrays (nested, nullish) in indexed fields, compound and unique indexes over them
    "links",     // record links (dangling too) and conditions through them
    "contains",  // the CONTAINS / INSIDE family, on arrays, texts and other values
    "empty",     // the same with empty lists
    "or",        // OR, with branches repeating a condition
    "numbers",   // integers beyond 2^53, NaN literal and computed, -0, equal numbers rewritten in another kind
    "types",     // DEFINE FIELD ... TYPE over records written before it
    "fulltext",  // MATCHES through a BM25 index, datetime and uuid operands, repeated tokens
    "knn",       // nearest neighbours: HNSW by recall, M-tree and brute force exactly
    "build",     // index builds running while the table is queried and written
    "version",   // VERSION reads against the rows kept at that time
    "writes",    // UPDATE / DELETE ... WHERE through an index against the scan's rows
    "patterns",  // stored regexes, equal to the texts, uuids and record ids they match
    "ranges",    // ranges of numbers inside arrays, equal to those of other number kinds
    "lookups",   // looked-up values of every kind: regexes, ranges, links holding numbers, geometries, NaN
    "ids",       // record ids equal by value (numbers of every kind in arrays and objects), each its own record
};

struct Settings {
  uint64_t seed = 67;
  double seconds = 20;
  std::optional<uint64_t> only_case;
  std::set<std::string, std::less<>> families;
  int max_failures = 5;

  bool on(std::string_view family) const { return families.contains(family); }
  bool alone(std::string_view family) const { return families.size() == 1 && on(family); }
  // Run alone, a family's shapes are drawn more often.
  double bias(std::string_view family, double usual, double when_alone) const {
    return alone(family) ? when_alone : on(family) ? usual : 0;
  }

  static Settings from_environment() {
    Settings s;
    if (const char* v = std::getenv("QLR_DIFF_SEED")) s.seed = std::strtoull(v, nullptr, 10);
    if (const char* v = std::getenv("QLR_DIFF_SECONDS")) s.seconds = std::strtod(v, nullptr);
    if (const char* v = std::getenv("QLR_DIFF_CASE")) s.only_case = std::strtoull(v, nullptr, 10);
    if (const char* v = std::getenv("QLR_DIFF_FAILURES")) s.max_failures = std::atoi(v);
    const char* f = std::getenv("QLR_DIFF_FAMILY");
    if (f == nullptr || *f == '\0') {
      for (auto name : kFamilies) s.families.emplace(name);
    } else {
      std::stringstream in(f);
      std::string name;
      while (std::getline(in, name, ',')) s.families.insert(name);
    }
    return s;
  }
};

class Rng {
 public:
  explicit Rng(uint64_t seed) : g_(seed) {}
  int below(int n) { return static_cast<int>(g_() % static_cast<uint64_t>(n)); }
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(g_) < p; }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[static_cast<size_t>(below(static_cast<int>(v.size())))];
  }
  std::string pick(std::initializer_list<const char*> v) { return *(v.begin() + below(static_cast<int>(v.size()))); }

 private:
  std::mt19937_64 g_;
};

// ---------------------------------------------------------------- values

// One generator of literal values. Numbers are small so that equal numbers
// of other kinds (2, 2f, 2dec, 2.00dec) meet often.
class ValueGen {
 public:
  ValueGen(Rng& r, const Settings& s) : r_(r), s_(s) {}

  std::string number() {
    if (r_.chance(s_.bias("numbers", 0.2, 0.4)))
      return r_.pick({"9007199254740993", "9007199254740993", "9007199254740995", "9007199254740992", "-9007199254740993", "9007199254740992f",
                      "9223372036854775807", "-9223372036854775808", "NaN", "(math::inf - math::inf)",
                      "math::sqrt(-1)", "-0.0", "-0dec", "1e300", "-1e300", "1e999"});
    const int n = r_.between(-2, 4);
    const std::string i = std::to_string(n);
    switch (r_.below(6)) {
      case 0:
      case 1: return i;
      case 2: return i + "f";
      case 3: return i + "dec";
      case 4: return i + ".00dec";
      default: return r_.chance(0.5) ? i + ".5" : i + ".5dec";
    }
  }
  std::string text() {
    return r_.pick({"''", "'a'", "'b'", "'abc'", "'bc'", "'B'", "'é'", "'😀x'", "'z'", "'2024-01-01T00:00:00Z'"});
  }
  std::string link() { return "p:" + std::to_string(r_.between(1, 6)); }
  // A regex that matches some of the texts, links and uuids drawn here.
  std::string pattern() { return r_.pick({"<regex> ''", "/^a/", "/b/", "/^abc$/", "/é/", "/^p:/", "/0190/"}); }
  // An array holding a range of numbers, which may be of other kinds.
  std::string ranged() {
    const std::string lo = std::to_string(r_.between(0, 1)), hi = "2";
    const auto kind = [&] { return r_.pick({"", "", "f", "dec"}); };
    switch (r_.below(3)) {
      case 0: return "[" + lo + kind() + ".." + hi + kind() + "]";
      case 1: return "[" + lo + kind() + "..]";
      default: return "[[" + lo + kind() + "]..[" + hi + kind() + "]]";
    }
  }
  // A value of any kind, as a looked-up value: those whose equality is not
  // that of their keys among them.
  std::string lookup() {
    switch (r_.below(8)) {
      case 0: return pattern();
      case 1: {
        const auto kind = [&] { return r_.pick({"", "f", "dec", ".0dec"}); };
        return std::to_string(r_.between(0, 1)) + kind() + r_.pick({"..", "..="}) + "2" + kind();
      }
      case 2: return r_.pick({"p:[1]", "p:[1f]", "p:{ a: 1dec }", "p:[/b/]", "p:['abc']"});
      case 3: return r_.pick({"(0, 0)", "(-0.0, 0)", "(1, 2)"});
      case 4: return r_.pick({"NaN", "(math::inf - math::inf)", "math::inf", "-math::inf", "-0.0", "9151314442816847872"});
      case 5: return "[" + lookup() + "]";
      case 6: return "{ x: " + lookup() + " }";
      default: return r_.pick({"'abc'", "u'0190c9a8-0000-7000-8000-000000000000'", "p:1", "NONE", "NULL"});
    }
  }
  // Mostly distinct, for a unique index: the n-th number in some kind, a
  // text, or an array (nullish ones too, which a unique index keeps no entry for).
  std::string unique(int n) {
    if (s_.on("arrays") && r_.chance(0.25)) return r_.chance(0.5) ? array() : "[" + std::to_string(n) + ", 'x']";
    if (r_.chance(0.15)) return "'u" + std::to_string(n) + "'";
    if (r_.chance(0.1)) return r_.pick({"NONE", "NULL"});
    const std::string i = std::to_string(n * 3 - 20);
    return r_.chance(0.4) ? i : i + r_.pick({"f", "dec", ".00dec"});
  }

  std::string scalar() {
    switch (r_.below(10)) {
      case 0: return text();
      case 1: return r_.pick({"NONE", "NULL"});
      case 2: return r_.pick({"true", "false"});
      default: return number();
    }
  }

  std::string any(int depth = 0) {
    const int roll = r_.below(20);
    // Declared types meet the arrays written before them.
    if (roll < 3 && (s_.on("arrays") || s_.on("types")) && depth < 2) return array(depth);
    if (roll == 3 && s_.on("arrays") && depth < 2) return "{ x: " + any(depth + 1) + " }";
    if (roll == 4 && s_.on("links")) return link();
    if (roll == 5) return r_.pick({"d'2024-01-01T00:00:00Z'", "u'0190c9a8-0000-7000-8000-000000000000'"});
    if (roll < 9) return text();
    if (roll == 9 && s_.on("patterns")) return pattern();
    if (roll == 10 && s_.on("ranges")) return ranged();
    if (roll == 11 && s_.on("lookups")) return lookup();
    return scalar();
  }

  std::string array(int depth = 0) {
    if (r_.chance(0.25)) return r_.pick({"[]", "[NULL]", "[NONE, NULL]", "[[NULL]]", "[NONE]"});
    return list(r_.between(1, 3), depth);
  }
  // A list literal of `n` values (queries use it for IN and the CONTAINS family).
  std::string list(int n, int depth = 0) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += (i ? ", " : "") + (depth < 1 && r_.chance(0.15) ? array(depth + 1) : scalar());
    return out + "]";
  }
  std::string tags() {
    if (r_.chance(0.15)) return r_.pick({"'abc'", "'b'", "NONE", "NULL", "''"});  // CONTAINS on a text is a substring test
    if (r_.chance(0.1)) return "[]";
    std::string out = "[";
    for (int i = 0, n = r_.between(1, 3); i < n; ++i)
      out += (i ? ", " : "") + (r_.chance(0.5) ? text() : s_.on("arrays") && r_.chance(0.1) ? array(1) : number());
    return out + "]";
  }
  std::string body() {
    return r_.pick({"'red'", "'Red RED red'", "'blue green'", "'red blue'", "'cats and dogs'", "'2024-01-01T00:00:00Z'",
                    "'0190c9a8-0000-7000-8000-000000000000'", "''", "NONE"});
  }
  // A three-element vector; integer index kinds also get NaN and floats
  // beyond their range, which they must store truncated and clamped.
  std::string vector(bool integer_kind) {
    std::string out = "[";
    for (int i = 0; i < 3; ++i) {
      std::string e = std::to_string(r_.between(-5, 5)) + (r_.chance(0.3) ? ".5" : "");
      if (integer_kind && r_.chance(0.1)) e = r_.pick({"NaN", "1e30", "-1e30", "3.9", "-3.9"});
      out += (i ? ", " : "") + e;
    }
    return out + "]";
  }

 private:
  Rng& r_;
  const Settings& s_;
};

// ---------------------------------------------------------------- checks

enum class Compare : uint8_t {
  Rows,      // multisets of rows
  Ordered,   // ORDER BY key sequence; rows compared within ties; LIMIT/START windows the scan
  Exact,     // the same text
  Groups,    // GROUP BY: same groups (keys equal as values) with the same counts
  Same,      // two queries the language says are equal give the same rows
  Nearest,   // KNN: distances of the model's k nearest (recall for HNSW)
  Versioned  // `with` is a write; a read at the time before it gives the rows of then, or is refused
};

struct Check {
  Compare how = Compare::Rows;
  std::string with;     // the query as written (planned with indexes)
  std::string without;  // its twin: WITH NOINDEX, or the model's input query
  std::string key;      // Ordered / Groups: the sort or group field; Nearest: the query vector; Versioned: a record
  int start = 0, limit = -1;
  // Nearest: k, whether the plan is approximate, the index's element kind.
  int k = 0;
  bool approximate = false;
  std::string kind;
  bool writes = false;  // runs a write: replayed as part of the statements after it
};

struct Answer {
  bool ok = false;
  Value value;
  std::string error;
  std::string text() const { return ok ? value.to_sql() : "ERR " + error; }
};

std::vector<std::string> sorted_rows(const Value& v) {
  std::vector<std::string> out;
  if (v.is_array())
    for (const auto& x : v.as_array()) out.push_back(x.to_sql());
  else
    out.push_back(v.to_sql());
  std::sort(out.begin(), out.end());
  return out;
}

const Value& field(const Value& row, std::string_view name) {
  static const Value none;
  if (!row.is_object()) return none;
  const Value* f = row.as_object().get(name);
  return f != nullptr ? *f : none;
}

bool same_key(const Value& a, const Value& b) {
  auto c = a.partial_cmp(b);
  return (c && *c == std::strong_ordering::equal) || a.to_sql() == b.to_sql();
}

// A step that closes the store and opens it again (nothing on the memory endpoint).
constexpr std::string_view kReopen = "-- reopen";

constexpr std::string_view kNoIndexText = "There was no suitable index supporting the expression";

// The element of an index of `kind` for a stored number: integer kinds
// truncate toward zero, take NaN as 0 and clamp to their range.
double stored_element(double x, std::string_view kind) {
  double lo = 0, hi = 0;
  if (kind == "I64") lo = -9223372036854775808.0, hi = 9223372036854775807.0;
  else if (kind == "I32") lo = -2147483648.0, hi = 2147483647.0;
  else if (kind == "I16") lo = -32768.0, hi = 32767.0;
  else if (kind == "F32") return static_cast<double>(static_cast<float>(x));
  else return x;
  if (std::isnan(x)) return 0;
  return std::clamp(std::trunc(x), lo, hi);
}

// ---------------------------------------------------------------- endpoints

struct Endpoint {
  std::string name;
  bool reopens;
};

class Store {
 public:
  explicit Store(const Endpoint& e) : e_(e), dir_(root(e)) { open(); }
  ~Store() {
    if (ds_) (void)ds_->shutdown();
  }
  bool open() {
    auto ds = kvs::KvDatastore::open(url());
    if (!ds) {
      ADD_FAILURE() << url() << ": " << ds.error().message();
      return false;
    }
    ds_.emplace(std::move(*ds));
    // As the engine starts up: builds an earlier opening left unfinished are
    // taken up again, and stay out of plans until they complete.
    if (auto restarted = idx::build::restart_deferred_indexes(*ds_); !restarted) {
      ADD_FAILURE() << url() << ": " << restarted.error().message();
      return false;
    }
    return true;
  }
  // Runs a statement of a case, kReopen reopening the store.
  void apply(const std::string& statement) {
    if (statement != kReopen)
      (void)run(statement);
    else if (e_.name != "memory")
      reopen();
  }
  // The datastore's shortcuts all on, or all off: the plain paths.
  void shortcuts(bool on) { ds_->set_shortcuts_for_tests(on ? dbs::Shortcuts::all_on() : dbs::Shortcuts::all_off()); }
  bool reopen() {
    (void)ds_->shutdown();
    ds_.reset();
    return open();
  }
  // The last response of `text`, the whole text's error when it fails.
  Answer run(const std::string& text) {
    Answer a;
    auto r = exe::execute(*ds_, text, session_, std::nullopt);
    if (!r) {
      a.error = r.error().message();
    } else if (!r->empty()) {
      auto& last = r->back().result;
      a.ok = last.has_value();
      if (a.ok)
        a.value = std::move(*last);
      else
        a.error = last.error().message();
    }
    return a;
  }

 private:
  static std::filesystem::path root(const Endpoint& e) {
    // The memory endpoint keeps its store on a memory file system where there is one.
    if (e.name == "memory" && std::filesystem::is_directory("/dev/shm")) return "/dev/shm";
    return qlr::test::TempDir::default_root();
  }
  std::string url() const {
    return (e_.name == "rocksdb" ? "rocksdb://" : "veldrinkv://") + (dir_ / "db").string();
  }

  Endpoint e_;
  qlr::test::TempDir dir_;
  std::optional<kvs::KvDatastore> ds_;
  dbs::Session session_ = dbs::Session::owner().with_ns("test").with_db("test");
};

// The rows of now, a write, then a read at now: the kept rows, or a
// refusal where the store keeps no versions.
std::string versioned_verdict(Store& st, const Check& c) {
  const Answer now = st.run("RETURN time::now();");
  const Answer rows = st.run("SELECT * FROM t WITH NOINDEX;");
  if (!now.ok || !rows.ok) return "";
  (void)st.run(c.with);
  const std::string at = now.value.to_sql();
  for (const std::string& from : {std::string("t"), c.key}) {
    const std::string q = "SELECT * FROM " + from + " VERSION " + at + ";";
    const Answer got = st.run(q);
    if (!got.ok && got.error == "The underlying datastore does not support versioned queries") continue;
    std::vector<std::string> want;
    if (rows.value.is_array())
      for (const auto& row : rows.value.as_array())
        if (from == "t" || field(row, "id").to_sql() == from) want.push_back(row.to_sql());
    std::sort(want.begin(), want.end());
    if (got.ok && sorted_rows(got.value) == want) continue;
    std::string kept;
    for (const auto& k : want) kept += (kept.empty() ? "" : ", ") + k;
    return q + "\nread: " + got.text() + "\nkept: [" + kept + "]";
  }
  return "";
}

// The model of a KNN answer: every stored vector as the index stores it,
// by its distance to the query; exact answers give the model's k nearest
// distances, HNSW nearly all of them (a tie with the k-th counts).
std::string nearest_verdict(Store& st, const Check& c) {
  // A vector index whose definition failed (a record holds no vector) leaves nothing to compare.
  const Answer info = st.run("INFO FOR TABLE t;");
  if (c.with.find(",EUCLIDEAN|>") == std::string::npos && info.ok && field(field(info.value, "indexes"), "ix_emb").is_none())
    return "";
  const Answer got = st.run(c.with);
  const Answer all = st.run(c.without);
  if (!all.ok || !all.value.is_array()) return "model input failed: " + all.text();
  if (!got.ok || !got.value.is_array()) return "knn: " + got.text();
  std::vector<double> q;
  std::stringstream in(c.key.substr(1, c.key.size() - 2));
  for (std::string e; std::getline(in, e, ',');) q.push_back(stored_element(std::strtod(e.c_str(), nullptr), c.kind));
  std::map<std::string, double> distance;
  for (const auto& row : all.value.as_array()) {
    const Value& emb = field(row, "emb");
    if (!emb.is_array() || emb.as_array().size() != q.size()) continue;
    double d = 0;
    for (size_t i = 0; i < q.size(); ++i)
      d += emb.as_array()[i].is_number() ? std::pow(stored_element(emb.as_array()[i].as_number().to_f64(), c.kind) - q[i], 2) : NAN;
    if (std::isfinite(d)) distance[field(row, "id").to_sql()] = std::sqrt(d);
  }
  std::vector<std::pair<double, std::string>> model;
  for (const auto& [id, d] : distance) model.emplace_back(d, id);
  std::sort(model.begin(), model.end());
  if (model.size() > static_cast<size_t>(c.k)) model.resize(static_cast<size_t>(c.k));
  std::vector<double> got_d;
  for (const auto& row : got.value.as_array())
    if (auto it = distance.find(field(row, "id").to_sql()); it != distance.end()) got_d.push_back(it->second);
  std::sort(got_d.begin(), got_d.end());
  std::string want;
  for (const auto& [d, id] : model) want += id + "@" + std::to_string(d) + " ";
  const std::string bad = "knn: " + got.text() + "\nmodel: " + want;
  if (got_d.size() != model.size() || got.value.as_array().size() != model.size()) return bad;
  if (c.approximate) {
    const double kth = model.empty() ? 0 : model.back().first;
    const auto found = std::count_if(got_d.begin(), got_d.end(), [&](double d) { return d <= kth * (1 + 1e-9) + 1e-12; });
    return static_cast<size_t>(found) * 10 >= model.size() * 8 ? "" : bad;
  }
  for (size_t i = 0; i < got_d.size(); ++i)
    if (std::abs(got_d[i] - model[i].first) > 1e-9 * (1 + model[i].first)) return bad;
  return "";
}

// What a failed check says, empty when it holds.
std::string judge(Store& st, const Check& c) {
  if (c.how == Compare::Versioned) return versioned_verdict(st, c);
  if (c.how == Compare::Nearest) return nearest_verdict(st, c);
  const Answer scan = st.run(c.without);
  const Answer plan = st.run(c.with);
  const std::string both = "\nindex: " + plan.text() + "\nscan:  " + scan.text();
  if (!scan.ok && scan.error.starts_with(kNoIndexText)) return "";  // nothing to compare with
  // A write over records that a later declared type refuses fails as a whole, whatever it selects.
  if (c.writes && !plan.ok && scan.ok && plan.error.find("but expected a") != std::string::npos) return "";
  if (plan.ok != scan.ok) return "one of the two failed" + both;
  if (!plan.ok) return plan.error == scan.error ? "" : "errors differ" + both;
  switch (c.how) {
    case Compare::Exact: return plan.value.to_sql() == scan.value.to_sql() ? "" : "answers differ" + both;
    case Compare::Rows:
    case Compare::Same: return sorted_rows(plan.value) == sorted_rows(scan.value) ? "" : "rows differ" + both;
    case Compare::Groups: {
      if (!plan.value.is_array() || !scan.value.is_array()) return "not a list" + both;
      const auto& p = plan.value.as_array();
      const auto& s = scan.value.as_array();
      bool same = p.size() == s.size();
      for (size_t i = 0; same && i < p.size(); ++i)
        same = same_key(field(p[i], c.key), field(s[i], c.key)) && field(p[i], "n").to_sql() == field(s[i], "n").to_sql();
      return same ? "" : "groups differ" + both;
    }
    case Compare::Ordered: {
      if (!plan.value.is_array() || !scan.value.is_array()) return "not a list" + both;
      const auto& p = plan.value.as_array();
      const auto& s = scan.value.as_array();
      const size_t from = std::min(s.size(), static_cast<size_t>(c.start));
      const size_t to = c.limit < 0 ? s.size() : std::min(s.size(), from + static_cast<size_t>(c.limit));
      if (p.size() != to - from) return "row counts differ" + both;
      // Walk the scan's runs of equal keys: the plan's rows at a run's
      // places have its keys, and are its rows (some of them, where the
      // window cuts the run).
      for (size_t g = 0; g < s.size();) {
        size_t e = g + 1;
        while (e < s.size() && same_key(field(s[e], c.key), field(s[g], c.key))) ++e;
        const size_t lo = std::max(g, from), hi = std::min(e, to);
        if (lo < hi) {
          std::multiset<std::string> run, got;
          for (size_t i = g; i < e; ++i) run.insert(s[i].to_sql());
          for (size_t i = lo; i < hi; ++i) {
            if (!same_key(field(p[i - from], c.key), field(s[g], c.key))) return "order differs" + both;
            got.insert(p[i - from].to_sql());
          }
          if (!std::includes(run.begin(), run.end(), got.begin(), got.end()) || (lo == g && hi == e && run != got))
            return "rows within equal keys differ" + both;
        }
        g = e;
      }
      return "";
    }
    default: return "";
  }
}

// ---------------------------------------------------------------- cases


// One case: the statements that build the tables, the checks made while
// they run (each after the statement it follows) and the checks made at
// the end and again after a reopen.
struct Step {
  std::string statement;       // empty for a check alone
  std::optional<Check> check;  // made after the statement
};

class CaseGen {
 public:
  CaseGen(uint64_t seed, const Settings& s) : r_(seed), s_(s), v_(r_, s) {}

  std::vector<Step> steps() {
    std::vector<Step> out;
    // Indexes, each defined before the data or at a random later point.
    std::vector<std::string> defines;
    const auto maybe = [&](double p, std::string text) {
      if (r_.chance(p)) defines.push_back(std::move(text));
    };
    const auto bias = [&](std::string_view family, double p) { return s_.alone(family) ? 0.8 : p; };
    maybe(bias("numbers", 0.5), "DEFINE INDEX ix_a ON t FIELDS a;");
    maybe(bias("types", 0.2), "DEFINE INDEX ix_b ON t FIELDS b UNIQUE;");
    maybe(0.6, "DEFINE INDEX ix_u ON t FIELDS u UNIQUE;");
    maybe(bias("numbers", 0.4), "DEFINE INDEX ix_c ON t FIELDS c;");
    maybe(0.4, "DEFINE INDEX ix_s ON t FIELDS s;");
    maybe(bias("arrays", 0.3), "DEFINE INDEX ix_ab ON t FIELDS a, b;");
    maybe(bias("arrays", 0.3), "DEFINE INDEX ix_cs ON t FIELDS c, s UNIQUE;");
    maybe(0.3, "DEFINE INDEX ix_ox ON t FIELDS o.x;");
    maybe(0.2, "DEFINE INDEX ix_count ON t COUNT;");
    if (s_.on("contains") || s_.on("empty") || s_.on("arrays")) maybe(0.5, "DEFINE INDEX ix_tags ON t FIELDS tags;");
    if (s_.on("links")) {
      // Joins through an index on the link field are planned for declared links.
      declared_link_ = r_.chance(bias("links", 0.5));
      if (declared_link_) defines.push_back("DEFINE FIELD l ON t TYPE record<p>;");
      maybe(bias("links", 0.5), "DEFINE INDEX ix_l ON t FIELDS l;");
      maybe(bias("links", 0.5), r_.chance(0.5) ? "DEFINE INDEX ix_name ON p FIELDS name;" : "DEFINE INDEX ix_name ON p FIELDS name UNIQUE;");
    }
    fulltext_ = r_.chance(s_.bias("fulltext", 0.4, 0.9));
    if (fulltext_) {
      out.push_back({"DEFINE ANALYZER az TOKENIZERS blank,class FILTERS lowercase;", {}});
      defines.push_back("DEFINE INDEX ix_body ON t FIELDS body SEARCH ANALYZER az BM25;");
      // Matches through a record link: a full-text index on the linked table,
      // reached through a declared link (an undeclared one names no table to
      // plan, and is refused as having no index).
      defines.push_back("DEFINE INDEX ix_bio ON p FIELDS bio SEARCH ANALYZER az BM25;");
      // A match through a link is planned as a join: the link declared and
      // indexed before any data, so every check of the case may use it.
      if (!declared_link_ && r_.chance(0.7)) {
        declared_link_ = link_matches_ = true;
        out.push_back({"DEFINE FIELD l ON t TYPE record<p>;", {}});
        out.push_back({"DEFINE INDEX ix_link ON t FIELDS l;", {}});
      }
      if (!s_.on("links")) defines.push_back("DEFINE INDEX ix_l ON t FIELDS l;");
    }
    if (r_.chance(s_.bias("knn", 0.4, 0.9))) {
      vector_kind_ = r_.pick({"F64", "F32", "I64", "I32", "I16"});
      hnsw_ = r_.chance(0.5);
      defines.push_back(std::string("DEFINE INDEX ix_emb ON t FIELDS emb ") +
                        (hnsw_ ? "HNSW DIMENSION 3 DIST EUCLIDEAN TYPE " : "MTREE DIMENSION 3 DIST EUCLIDEAN TYPE ") +
                        vector_kind_ + ";");
    }
    std::shuffle(defines.begin(), defines.end(), std::mt19937(static_cast<unsigned>(r_.below(1 << 30))));

    const int writes = r_.between(15, 45);
    for (const auto& d : defines)
      if (r_.chance(0.6)) out.push_back({d, {}});
    std::vector<std::string> late;
    for (const auto& d : defines)
      if (std::find_if(out.begin(), out.end(), [&](const Step& s) { return s.statement == d; }) == out.end())
        late.push_back(d);
    for (int i = 1; i <= 5; ++i) {
      if (!(s_.on("links") || fulltext_) || !r_.chance(0.7)) continue;
      const std::string name = r_.pick({"'a'", "'b'", "'c'", "'d'", "NONE", "1", "'a'"});
      seen_["l.name"].push_back(name);
      out.push_back({"CREATE p:" + std::to_string(i) + " SET name = " + name + ", n = " + v_.number() +
                         (fulltext_ ? ", bio = " + v_.body() : "") + ";", {}});
    }
    for (int i = 0; i < writes; ++i) {
      if (!late.empty() && r_.chance(0.08)) {
        out.push_back({late.back(), {}});
        late.pop_back();
      }
      out.push_back({write(), {}});
      if (r_.chance(0.2)) out.push_back({"", query()});
      if (r_.chance(s_.bias("writes", 0.08, 0.3))) out.push_back({"", write_check()});
      if (r_.chance(s_.bias("version", 0.03, 0.2)))
        out.push_back({"", Check{.how = Compare::Versioned, .with = write(), .key = id(), .writes = true}});
    }
    for (const auto& d : late) out.push_back({d, {}});
    if (r_.chance(s_.bias("build", 0.15, 0.8))) build(out);
    return out;
  }

  std::vector<Check> final_checks() {
    std::vector<Check> out;
    for (int i = 0, n = r_.between(25, 40); i < n; ++i) out.push_back(query(true));
    out.push_back({.how = Compare::Exact, .with = "SELECT count() FROM t GROUP ALL;",
                   .without = "SELECT count() FROM t WITH NOINDEX GROUP ALL;"});
    for (auto& c : build_checks_) out.push_back(c);
    return out;
  }

 private:
  // A value for field `f`, remembered so that conditions often name values
  // the table holds (o.x for o).
  std::string field_value(const std::string& f) {
    std::string v;
    if (f == "tags") v = v_.tags();
    else if (f == "s") v = r_.chance(0.8) ? v_.text() : v_.any();
    else if (f == "l") v = r_.chance(0.85) ? v_.link() : v_.scalar();
    else if (f == "o") v = v_.any(1);
    else if (f == "body") v = v_.body();
    else if (f == "emb") v = v_.vector(vector_kind_.starts_with("I"));
    else if (f == "u") v = v_.unique(++written_);
    else if (s_.on("arrays") && f != "u" && r_.chance(0.15)) v = v_.array();
    else v = v_.any();
    seen_[f == "o" ? "o.x" : f].push_back(v);
    return f == "o" ? "{ x: " + v + " }" : v;
  }
  std::vector<std::string> fields() {
    std::vector<std::string> f = {"a", "b", "c", "s", "o", "u"};
    if (s_.on("contains") || s_.on("empty") || s_.on("arrays")) f.push_back("tags");
    if (s_.on("links") || fulltext_) f.push_back("l");
    if (fulltext_) f.push_back("body");
    if (!vector_kind_.empty()) f.push_back("emb");
    return f;
  }
  std::string id() {
    // Equal by value in each group (t:[1f] = t:[1dec]), each the key of a
    // record of its own; written as they print.
    if (s_.on("ids") && r_.chance(s_.bias("ids", 0.3, 0.7))) {
      return "t:" + r_.pick({"[1]", "[1f]", "[1dec]", "[1.0dec]", "[0]", "[0f]", "[-0f]", "[0dec]", "{ a: 1 }",
                             "{ a: 1f }", "{ a: 1dec }", "[[1], 1f]", "[[1f], 1]", "[{ a: 1dec }, 1]", "[1, 'x']",
                             "[1f, 'x']"});
    }
    return "t:" + std::to_string(r_.between(1, 14));
  }

  std::string write() {
    const auto fs = fields();
    if (r_.chance(s_.bias("numbers", 0, 0.2))) return rewrite();
    if (r_.chance(s_.bias("types", 0, 0.1))) return declare();
    const int roll = r_.below(20);
    if (roll < 7) {
      const std::string rid = id();
      std::string out = "CREATE " + rid + " SET w = 0";
      auto& row = rows_[rid];
      for (const auto& f : fs)
        if (r_.chance(0.7) || (f == "l" && declared_link_)) out += ", " + f + " = " + (row[f] = field_value(f));
      return out + ";";
    }
    if (roll < 12) {
      const std::string f = r_.pick(fs), rid = id();
      return "UPDATE " + rid + " SET " + f + " = " + (rows_[rid][f] = field_value(f)) + ";";
    }
    if (roll == 12) return "UPDATE " + id() + " UNSET " + r_.pick(fs) + ";";
    if (roll == 13 && s_.on("numbers")) return rewrite();
    if (roll == 14 && s_.on("types")) return declare();
    if (roll == 15 && s_.on("links")) return "DELETE p:" + std::to_string(r_.between(1, 5)) + ";";
    if (roll == 16) return "DELETE " + id() + ";";
    if (roll == 17) return "BEGIN; " + write() + " " + write() + " CANCEL;";
    if (roll == 18) return "UPSERT " + id() + " SET " + r_.pick(fs) + " = " + v_.any() + ";";
    return "CREATE t SET a = " + v_.any() + ", b = " + v_.any() + ";";  // a random id
  }

  // The same number in another kind, with another field written beside it.
  std::string rewrite() {
    const std::string f = r_.pick({"a", "b", "c", "u"});
    std::vector<std::string> ids;
    for (const auto& [rid, row] : rows_)
      if (row.contains(f)) ids.push_back(rid);
    return "UPDATE " + (ids.empty() ? id() : r_.pick(ids)) + " SET " + f + " = IF type::is::number(" + f + ") THEN <" +
           r_.pick({"float", "decimal", "int"}) + "> " + f + " ELSE " + f + " END, w += 1;";
  }
  // A declared type over records written before it.
  std::string declare() {
    return r_.pick({"DEFINE FIELD OVERWRITE s ON t TYPE option<string>;", "DEFINE FIELD OVERWRITE c ON t TYPE option<float>;",
                    "DEFINE FIELD OVERWRITE a ON t TYPE option<number>;", "DEFINE FIELD OVERWRITE b ON t TYPE option<string>;",
                    "REMOVE FIELD IF EXISTS c ON t;"});
  }

  // ------------------------------------------------------------ conditions
  std::string path() {
    std::vector<std::string> ps = {"a", "a", "b", "b", "c", "c", "s", "o.x", "u"};
    if (s_.on("contains") || s_.on("empty") || s_.on("arrays")) ps.push_back("tags");
    if (s_.on("links")) ps.insert(ps.end(), {"l", "l.name", "l.name", "l.n"});
    if (s_.alone("links")) ps.insert(ps.end(), 6, "l.name");
    return r_.pick(ps);
  }
  std::string operand(const std::string& p) {
    if (r_.chance(s_.bias("lookups", 0.1, 0.5))) return v_.lookup();
    if (auto it = seen_.find(p); it != seen_.end() && r_.chance(0.5)) return r_.pick(it->second);
    if (p == "l") return r_.chance(0.8) ? v_.link() : v_.scalar();
    if (p == "l.name" || p == "s") return r_.chance(0.8) ? v_.text() : v_.scalar();
    return r_.chance(0.7) ? v_.scalar() : v_.any();
  }
  // A list of `n` values for `p`, texts often (CONTAINS on a text is a substring test).
  std::string operands(const std::string& p, int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += (i ? ", " : "") + (r_.chance(0.3) ? v_.text() : r_.chance(0.2) ? v_.array(1) : operand(p));
    return out + "]";
  }
  std::string atom() { return atom(path()); }
  std::string atom(const std::string& p) {
    // A lower-only range: the shape that meets records older than a declared type.
    if (s_.alone("types") && r_.chance(0.4)) return p + " " + r_.pick({">", ">="}) + " " + operand(p);
    const bool contains = s_.on("contains") || s_.on("empty");
    const int roll = r_.below(contains ? 15 : 10);
    const int fewest = s_.on("empty") && (!s_.on("contains") || r_.chance(0.3)) ? 0 : 1;
    switch (roll) {
      case 9: {
        // The values of one written record: a lookup on a compound index.
        const bool ab = r_.chance(0.5);
        const std::string x = ab ? "a" : "c", y = ab ? "b" : "s";
        std::vector<const std::map<std::string, std::string, std::less<>>*> both;
        for (const auto& [rid, row] : rows_)
          if (row.contains(x) && row.contains(y)) both.push_back(&row);
        if (both.empty()) return p + " = " + operand(p);
        const auto& row = *r_.pick(both);
        return x + " = " + row.at(x) + " AND " + y + " " + r_.pick({"=", "=", ">=", "<"}) + " " + row.at(y);
      }
      case 0:
      case 1: return p + " = " + operand(p);
      case 2: return p + " " + r_.pick({"<", "<=", ">", ">="}) + " " + operand(p);
      case 3:
      case 4: return p + " " + r_.pick({">", ">="}) + " " + operand(p) + " AND " + p + " " + r_.pick({"<", "<="}) + " " + operand(p);
      case 5: return p + " " + r_.pick({"IN", "INSIDE", "NOT IN"}) + " " + operands(p, r_.between(0, 3));
      case 6: return p + " " + r_.pick({"==", "!=", "IS"}) + " " + operand(p);
      case 7: return "id " + r_.pick({">=", "<", "="}) + " " + id();
      case 8: return p + " " + r_.pick({"<", ">="}) + " " + (s_.on("numbers") ? v_.number() : operand(p));
      case 10: return p + " " + r_.pick({"CONTAINS", "CONTAINSNOT"}) + " " + operand(p);
      case 11: return p + " " + r_.pick({"CONTAINSANY", "CONTAINSALL", "CONTAINSNONE"}) + " " + operands(p, r_.between(fewest, 2));
      case 12: return operands(p, r_.between(fewest, 2)) + " " + r_.pick({"ALLINSIDE", "ANYINSIDE", "NONEINSIDE"}) + " " + p;
      case 13: return operand(p) + " INSIDE " + p;
      default: return fewest == 0 ? p + " CONTAINSALL []" : p + " CONTAINSANY " + v_.list(1);
    }
  }
  std::string condition(int depth = 0) {
    const int roll = r_.below(s_.on("or") ? 12 : 9);
    if (depth >= 2 || roll < 6) return atom();
    if (roll < 9) return "(" + condition(depth + 1) + ") AND (" + condition(depth + 1) + ")";
    if (roll < 10) return "(" + condition(depth + 1) + ") OR (" + condition(depth + 1) + ")";
    // A branch that repeats a condition another branch holds: often one
    // half of a range on the same field.
    const std::string p = path();
    if (r_.chance(0.4)) {
      const std::string lo = operand(p), hi = operand(p);
      return "(" + p + " >= " + lo + " AND " + p + " < " + hi + ") OR " + p + " < " + hi;
    }
    const std::string x = atom(p), y = atom(r_.chance(0.5) ? p : path());
    return r_.chance(0.5) ? "(" + x + " AND " + y + ") OR " + y : x + " OR (" + x + " AND " + y + ")";
  }

  // ------------------------------------------------------------ queries
  Check twin(Compare how, const std::string& select, const std::string& from, const std::string& rest,
             const std::string& tail = ";") {
    return {.how = how, .with = select + " FROM " + from + rest + tail,
            .without = select + " FROM " + from + " WITH NOINDEX" + rest + tail};
  }
  std::string from() { return r_.chance(0.1) ? "t:" + std::to_string(r_.between(1, 5)) + "..=" + std::to_string(r_.between(5, 12)) : "t"; }

  // `late`: every index is defined (an index operator of KNN without its
  // index answers no rows, which the model does not follow).
  Check query(bool late = false) {
    const int roll = r_.below(20);
    const std::string where = " WHERE " + condition();
    if (fulltext_ && roll < 3) return matches();
    if (!vector_kind_.empty() && roll >= 17 && late) return nearest();
    if (roll < 8) return twin(Compare::Rows, r_.pick({"SELECT *", "SELECT VALUE id", "SELECT id, l.name AS name"}), from(), where);
    if (roll < 12) {
      const std::string key = r_.pick({"a", "b", "c", "s", "u"});
      // Without a condition the index order itself serves ORDER BY.
      const bool whole = r_.chance(std::max(0.3, std::max(s_.bias("numbers", 0, 0.6), s_.bias("types", 0, 0.6))));
      Check c = twin(Compare::Ordered, "SELECT id, " + key, "t", whole ? "" : where,
                     " ORDER BY " + key + (r_.chance(0.3) ? " DESC" : ""));
      c.key = key;
      if (r_.chance(0.6)) {
        c.limit = r_.between(1, 5);
        c.with.append(" LIMIT " + std::to_string(c.limit));
        if (r_.chance(0.5)) c.start = r_.between(1, 3), c.with.append(" START " + std::to_string(c.start));
      }
      c.with += ";", c.without += ";";
      return c;
    }
    if (roll < 14) return twin(Compare::Exact, "SELECT count()", "t", where, " GROUP ALL;");
    if (roll < 16) {
      const std::string key = r_.pick({"a", "b", "c", "s"});
      Check c = twin(Compare::Groups, "SELECT " + key + ", count() AS n", "t", where, " GROUP BY " + key + ";");
      c.key = key;
      return c;
    }
    return twin(Compare::Rows, "SELECT *", "t", where);
  }

  Check matches() {
    const int roll = r_.below(5);
    if (roll == 4 && link_matches_) {
      // A match through a record link finds the records linking to the matches.
      const std::string term = r_.pick({"'red'", "'cats'", "'blue'"});
      return {.how = Compare::Same, .with = "SELECT VALUE id FROM t WHERE l.bio @@ " + term + ";",
              .without = "SELECT VALUE id FROM t WHERE l IN (SELECT VALUE id FROM p WHERE bio @@ " + term + ");"};
    }
    if (roll == 0) {
      // A word written twice weighs twice (doubling is exact in either
      // precision); spellings the filter makes one term weigh as that term
      // written as often.
      if (r_.chance(0.5))
        return {.how = Compare::Same, .with = "SELECT id, search::score(1) AS score FROM t WHERE body @1@ 'red red';",
                .without = "SELECT id, search::score(1) * 2 AS score FROM t WHERE body @1@ 'red';"};
      return {.how = Compare::Same,
              .with = "SELECT id, search::score(1) AS score FROM t WHERE body @1@ 'Red RED red';",
              .without = "SELECT id, search::score(1) AS score FROM t WHERE body @1@ 'red red red';"};
    }
    if (roll == 1) {
      // A datetime or uuid operand searches its raw text.
      const bool date = r_.chance(0.5);
      return {.how = Compare::Same,
              .with = std::string("SELECT VALUE id FROM t WHERE body @@ ") +
                      (date ? "d'2024-01-01T00:00:00Z'" : "u'0190c9a8-0000-7000-8000-000000000000'") + ";",
              .without = std::string("SELECT VALUE id FROM t WHERE body @@ '") +
                         (date ? "2024-01-01T00:00:00Z" : "0190c9a8-0000-7000-8000-000000000000") + "';"};
    }
    const std::string term = r_.pick({"'red'", "'blue'", "'cats'", "'green red'", "'RED'"});
    return twin(Compare::Rows, "SELECT id, search::score(1) AS score", "t",
                " WHERE body @1@ " + term + (r_.chance(0.4) ? " AND " + atom() : ""));
  }

  Check nearest() {
    const std::string q = v_.vector(false);
    Check c;
    c.how = Compare::Nearest;
    c.key = q;
    c.k = r_.between(1, 5);
    c.kind = vector_kind_;
    c.without = "SELECT id, emb FROM t WITH NOINDEX;";
    if (r_.chance(0.3)) {
      c.kind = "F64";  // brute force on the stored numbers
      c.with = "SELECT id FROM t WHERE emb <|" + std::to_string(c.k) + ",EUCLIDEAN|> " + q + ";";
    } else {
      c.approximate = hnsw_;
      c.with = "SELECT id FROM t WHERE emb <|" + std::to_string(c.k) + (hnsw_ ? ",40" : "") + "|> " + q + ";";
    }
    return c;
  }

  Check write_check() {
    const std::string where = " WHERE " + condition();
    Check c = r_.chance(0.8) ? Check{.how = Compare::Rows, .with = "UPDATE t SET w += 1" + where + " RETURN BEFORE;",
                                     .without = "SELECT * FROM t WITH NOINDEX" + where + ";"}
                             : Check{.how = Compare::Rows, .with = "DELETE t" + where + " RETURN BEFORE;",
                                     .without = "SELECT * FROM t WITH NOINDEX" + where + ";"};
    c.writes = true;
    return c;
  }

  // A table large enough that an index build is still running while it is
  // queried and written.
  void build(std::vector<Step>& out) {
    out.push_back({"FOR $i IN 0..2000 { CREATE big SET b = $i % 50, k = $i; };", {}});
    // A unique index over repeated values: a build that fails, and is never used.
    const bool unique = r_.chance(0.5);
    out.push_back({std::string("DEFINE INDEX ix_big ON big FIELDS b") + (unique ? " UNIQUE" : "") + " CONCURRENTLY;", {}});
    const std::string v = std::to_string(r_.between(0, 49));
    Check count = twin(Compare::Exact, "SELECT count()", "big", " WHERE b = " + v, " GROUP ALL;");
    // A build cut short by a shutdown is never complete after the reopen.
    if (r_.chance(0.3)) out.push_back({std::string(kReopen), {}});
    out.push_back({"", count});
    if (!unique && r_.chance(0.5)) {
      // A running build is aborted and replaced, also after a write to the
      // table (of a record the update below can add to).
      out.push_back({"", Check{.how = Compare::Exact,
                               .with = std::string("CREATE big SET b = 1, k = 0; ") +
                                       (r_.chance(0.5) ? "REBUILD INDEX ix_big ON big;" : "DEFINE INDEX OVERWRITE ix_big ON big FIELDS b CONCURRENTLY;"),
                               .without = "RETURN NONE;", .writes = true}});
      out.push_back({"", count});
    }
    Check update{.how = Compare::Rows, .with = "UPDATE big SET k = k + 1 WHERE b = " + v + " RETURN BEFORE;",
                 .without = "SELECT * FROM big WITH NOINDEX WHERE b = " + v + ";", .writes = true};
    out.push_back({"", update});
    build_checks_.push_back(count);
    build_checks_.push_back(twin(Compare::Rows, "SELECT VALUE k", "big", " WHERE b >= 10 AND b < 12"));
  }

  Rng r_;
  const Settings& s_;
  ValueGen v_;
  bool fulltext_ = false, hnsw_ = false, declared_link_ = false, link_matches_ = false;
  int written_ = 0;
  std::string vector_kind_;
  std::vector<Check> build_checks_;
  std::map<std::string, std::vector<std::string>, std::less<>> seen_;  // literals written, by path
  std::map<std::string, std::map<std::string, std::string, std::less<>>> rows_;  // values written, by record
};

// ---------------------------------------------------------------- runner

struct Failure {
  size_t step;         // steps[0, step) ran before it, then the check
  bool after_reopen;   // a final check after the reopen
  Check check;
  std::string detail;
};

// Runs the statements of `steps` on a fresh store, the checks among them
// when `checks` holds, and reports the first failure.
class Runner {
 public:
  // `plain_too`: the final checks are made again with every shortcut off.
  explicit Runner(const Endpoint& e, bool plain_too = false) : e_(e), plain_too_(plain_too) {}

  // The run of a whole case.
  std::optional<Failure> run(const std::vector<Step>& steps, const std::vector<Check>& finals) {
    Store st(e_);
    for (size_t i = 0; i < steps.size(); ++i) {
      if (!steps[i].statement.empty()) st.apply(steps[i].statement);
      if (!steps[i].check) continue;
      if (auto bad = judge(st, *steps[i].check); !bad.empty()) return Failure{i, false, *steps[i].check, bad};
    }
    std::vector<std::string> before;
    for (const auto& c : finals) {
      if (auto bad = judge(st, c); !bad.empty()) return Failure{steps.size(), false, c, bad};
      before.push_back(st.run(c.without).text());
    }
    if (plain_too_) {
      st.shortcuts(false);
      for (const auto& c : finals) {
        if (auto bad = judge(st, c); !bad.empty()) return Failure{steps.size(), false, c, bad + "\n(shortcuts off)"};
      }
      st.shortcuts(true);
    }
    if (!e_.reopens) return std::nullopt;
    if (!st.reopen()) return Failure{steps.size(), true, {}, "reopen failed"};
    for (size_t i = 0; i < finals.size(); ++i) {
      if (auto bad = judge(st, finals[i]); !bad.empty()) return Failure{steps.size(), true, finals[i], bad};
      const std::string after = st.run(finals[i].without).text();
      if (after != before[i] && finals[i].how != Compare::Nearest)
        return Failure{steps.size(), true, finals[i], "the scan changed across the reopen\nbefore: " + before[i] + "\nafter:  " + after};
    }
    return std::nullopt;
  }

  // What `f`'s check says after the statements alone, empty when it holds.
  std::string replay(const std::vector<std::string>& statements, const Failure& f) {
    Store st(e_);
    for (const auto& s : statements) st.apply(s);
    if (f.after_reopen && !st.reopen()) return "";
    if (plain_too_ && f.detail.ends_with("(shortcuts off)")) st.shortcuts(false);
    return judge(st, f.check);
  }

 private:
  Endpoint e_;
  bool plain_too_;
};

// The statements before a failure, shrunk by dropping runs of them while
// the check still fails (within a time budget).
std::vector<std::string> shrink(Runner& runner, const std::vector<Step>& steps, const Failure& f) {
  std::vector<std::string> s;
  // The vector index stays: without it KNN answers nothing, another answer.
  const auto kept = [&](const std::string& st) { return f.check.how == Compare::Nearest && st.starts_with("DEFINE INDEX ix_emb"); };
  for (size_t i = 0; i < f.step && i < steps.size(); ++i) {
    if (!steps[i].statement.empty()) s.push_back(steps[i].statement);
    if (steps[i].check && steps[i].check->writes) s.push_back(steps[i].check->with);
  }
  if (runner.replay(s, f).empty()) return s;  // depends on timing: kept whole
  const auto until = Clock::now() + std::chrono::seconds(20);
  for (size_t chunk = std::max<size_t>(1, s.size() / 2); chunk >= 1 && Clock::now() < until; chunk /= 2) {
    for (size_t at = 0; at < s.size() && Clock::now() < until;) {
      std::vector<std::string> fewer(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(at));
      for (size_t i = at; i < std::min(s.size(), at + chunk); ++i)
        if (kept(s[i])) fewer.push_back(s[i]);
      fewer.insert(fewer.end(), s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), at + chunk)), s.end());
      if (fewer.size() < s.size() && !runner.replay(fewer, f).empty())
        s = std::move(fewer);
      else
        at += chunk;
    }
    if (chunk == 1) break;
  }
  return s;
}

class Differential : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { exe::install_seams(); }
};

TEST_P(Differential, IndexPlansAnswerAsTheTableScan) {
  const Settings s = Settings::from_environment();
  for (const auto& f : s.families)
    if (f != "none" && std::find(std::begin(kFamilies), std::end(kFamilies), f) == std::end(kFamilies))
      FAIL() << "QLR_DIFF_FAMILY: no family " << f;
  Runner runner(Endpoint{GetParam(), GetParam() != "memory"}, s.on("ids"));
  const auto until = Clock::now() + std::chrono::duration<double>(s.seconds);
  int failures = 0;
  uint64_t cases = 0;
  // The families choose the inputs too, so a replay names them.
  const char* chosen = std::getenv("QLR_DIFF_FAMILY");
  const std::string family = chosen != nullptr && *chosen != '\0' ? std::string(" QLR_DIFF_FAMILY=") + chosen : "";
  for (uint64_t n = s.only_case.value_or(0); failures < s.max_failures; ++n) {
    if (!s.only_case && Clock::now() >= until) break;
    CaseGen gen(s.seed * 1000003 + n, s);
    const auto steps = gen.steps();
    const auto finals = gen.final_checks();
    ++cases;
    if (s.only_case && std::getenv("QLR_DIFF_SHOW") != nullptr) {
      for (const auto& st : steps) std::cout << (st.statement.empty() ? "" : st.statement + "\n") << (st.check ? "  ? " + st.check->with + "\n" : "");
      for (const auto& c : finals) std::cout << "  ? " << c.with << "\n";
    }
    if (auto f = runner.run(steps, finals)) {
      ++failures;
      const auto repro = shrink(runner, steps, *f);
      if (auto again = runner.replay(repro, *f); !again.empty()) f->detail = again;
      std::string text;
      for (const auto& st : repro) text += "  " + st + "\n";
      ADD_FAILURE() << "seed " << s.seed << " case " << n << " on " << GetParam()
                    << " (replay: QLR_DIFF_SEED=" << s.seed << " QLR_DIFF_CASE=" << n << family << ")\n"
                    << "statements:\n" << text << (f->after_reopen ? "  -- reopen\n" : "") << "check:\n  "
                    << f->check.with << "\n  " << f->check.without << "\n" << f->detail;
    }
    if (s.only_case) break;
  }
  std::cout << "[ differential ] " << GetParam() << ": " << cases << " cases, seed " << s.seed << "\n";
}

// Values whose equality is not that of their keys: a stored regex equals
// the texts, uuids and record ids it matches, and a range of numbers inside
// an array (or an object) equals one of other number kinds. With its
// indexes defined before or after the records, each table answers each
// condition as the scan does, before and after a reopen.
TEST_P(Differential, ValuesEqualOtherwiseThanTheirKeysAnswerAsTheTableScan) {
  struct Case {
    const char* records;
    std::vector<const char*> conditions;
  };
  const Case cases[] = {
      {"CREATE t:1 SET v = <regex> '', w = 1; CREATE t:2 SET v = 'abc', w = 1; CREATE t:3 SET v = /^a/, w = 1;"
       "CREATE t:4 SET v = [/^p:/, 'x'], w = 2; CREATE t:5 SET v = /0190/, w = 1; CREATE t:6 SET v = 'b', w = 1;",
       {"v = 'abc'", "v IN ['abc', 'z']", "v INSIDE ['b']", "v = p:1", "v = u'0190c9a8-0000-7000-8000-000000000000'",
        "v == 'abc'", "v = 'abc' AND w = 1", "v = 'abc' AND w >= 1", "v CONTAINS 'x'", "v CONTAINSANY ['p:1', p:1]",
        "v = /^a/"}},
      {"CREATE t:1 SET v = [1..2], w = 1; CREATE t:2 SET v = [1f..2f], w = 1; CREATE t:3 SET v = [1dec..2dec], w = 1;"
       "CREATE t:4 SET v = [1..], w = 1; CREATE t:5 SET v = [1f..]; CREATE t:6 SET v = [[1]..[2]];"
       "CREATE t:7 SET v = [[1f]..[2dec]]; CREATE t:8 SET v = { a: 1..2 }; CREATE t:9 SET v = { a: 1f..2f };",
       {"v = [1..2]", "v = [1f..2f]", "v = [1..]", "v = [[1]..[2]]", "v IN [[1..2]]", "v = { a: 1..2 }",
        "v = [1..2] AND w = 1"}},
  };
  const char* indexes = "DEFINE INDEX ix_v ON t FIELDS v; DEFINE INDEX ix_vw ON t FIELDS v, w;";
  for (const Case& c : cases) {
    for (const bool before : {true, false}) {
      SCOPED_TRACE(std::string(c.records) + (before ? " (indexes before)" : " (indexes after)"));
      Store st(Endpoint{GetParam(), GetParam() != "memory"});
      if (before) st.apply(indexes);
      st.apply(c.records);
      if (!before) st.apply(indexes);
      for (const bool reopened : {false, true}) {
        if (reopened) st.apply(std::string(kReopen));
        for (const char* where : c.conditions) {
          const Check check{.with = std::string("SELECT VALUE id FROM t WHERE ") + where + ";",
                            .without = std::string("SELECT VALUE id FROM t WITH NOINDEX WHERE ") + where + ";"};
          EXPECT_EQ(judge(st, check), "") << where << (reopened ? " (reopened)" : "");
        }
      }
    }
  }
}

// Lookup values of every kind against stored values of every kind: each
// value is looked up through each operator an index may answer, on a plain,
// a unique, a two-column and an element index and through a record link, in
// SELECT, UPDATE and DELETE, with the
// indexes defined before or after the records, before and after a reopen.
// A lookup whose equality is not that of its keys (a regex, a range or a
// record id holding numbers, a geometry's zero) gives the scan's rows too.
TEST_P(Differential, LookupValuesOfEveryKindAnswerAsTheTableScan) {
  // Stored and looked up alike; the first few stand for themselves beside
  // values of the other kinds equal to them.
  const std::vector<std::string> values = {
      "'abc'", "'b'", "''", "u'0190c9a8-0000-7000-8000-00000000000b'", "p:b", "p:[1]", "p:[1f]", "p:{ a: 1dec }",
      "p:[/b/]", "/b/", "/^p:/", "<regex> ''", "1..2", "1f..2f", "1dec..2dec", "1.0dec..=2", "'a'..'c'", "1", "1f",
      "1dec", "1.00dec", "0", "-0.0", "NaN", "math::inf", "-math::inf", "9223372036854775807", "9151314442816847872",
      "[1, 'abc']", "[1f..2f]", "[/b/]", "[[1]]", "[]", "{ a: 1 }", "{ a: 1f..2f }", "{ a: /b/ }", "NONE", "NULL",
      "(0, 0)", "(-0.0, 0)", "d'2024-01-01T00:00:00Z'", "1s", "true"};
  // Unique values: no two share a key (an array's elements are its keys).
  const auto scalar = [](const std::string& v) { return v.front() != '[' && v.front() != '{'; };
  // Each record links to a record of `p` named by its value: a lookup
  // through the link is a join.
  std::vector<std::string> records, linked;
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    records.push_back("CREATE t:" + n + " SET v = " + values[i] + ", u = " + (scalar(values[i]) ? values[i] : "NONE") +
                      ", w = " + values[(i * 7 + 3) % values.size()] + ", x = [" + values[i] + "], l = p:" + n + ";");
    linked.push_back("CREATE p:" + n + " SET name = " + values[i] + ";");
  }
  const char* indexes =
      "DEFINE INDEX ix_v ON t FIELDS v; DEFINE INDEX ix_u ON t FIELDS u UNIQUE; DEFINE INDEX ix_vw ON t FIELDS v, w;"
      "DEFINE INDEX ix_x ON t FIELDS x.*; DEFINE INDEX ix_l ON t FIELDS l; DEFINE INDEX ix_name ON p FIELDS name;";
  // `?` is the looked-up value.
  const std::vector<std::string> shapes = {
      "v = ?", "v == ?", "v IN [?]", "v INSIDE ['zz', ?]", "v CONTAINS ?", "v CONTAINSANY [?]", "v CONTAINSALL [?]",
      "[?] ANYINSIDE v", "[?] ALLINSIDE v", "? INSIDE v", "v >= ?", "v < ?", "v >= ? AND v <= ?", "u = ?", "u IN [?, 'zz']",
      "u CONTAINSANY [?]", "u >= ? AND u <= ?", "v = 'abc' AND w = ?", "v = ? AND w IN [?, 1]", "v IN ['b', ?] AND w = 'abc'",
      "x.* CONTAINS ?", "? INSIDE x.*", "x CONTAINSANY [?, 'zz']", "l.name = ?", "l.name IN [?]"};
  const std::vector<std::string> writes = {"v IN [?]", "u = ?", "v = 'abc' AND w = ?", "v CONTAINSANY [?]", "l.name IN [?]"};
  const auto with_value = [](std::string shape, const std::string& l) {
    for (size_t at = shape.find('?'); at != std::string::npos; at = shape.find('?', at + l.size()))
      shape.replace(at, 1, l);
    return shape;
  };
  const Endpoint endpoint{GetParam(), GetParam() != "memory"};
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before ? "indexes before the records" : "indexes after the records");
    Store st(endpoint);
    st.apply("DEFINE FIELD l ON t TYPE record<p>;");
    if (before) st.apply(indexes);
    for (const auto& r : linked) st.apply(r);
    for (const auto& r : records) st.apply(r);
    if (!before) st.apply(indexes);
    for (const bool reopened : {false, true}) {
      if (reopened && !endpoint.reopens) continue;
      if (reopened) st.apply(std::string(kReopen));
      for (const auto& l : values) {
        for (const auto& shape : shapes) {
          const std::string where = with_value(shape, l);
          const Check check{.with = "SELECT VALUE id FROM t WHERE " + where + ";",
                            .without = "SELECT VALUE id FROM t WITH NOINDEX WHERE " + where + ";"};
          EXPECT_EQ(judge(st, check), "") << where << (reopened ? " (reopened)" : "");
        }
        for (const auto& shape : writes) {
          const std::string where = with_value(shape, l);
          const Check update{.with = "UPDATE t SET n = NONE WHERE " + where + " RETURN VALUE id;",
                             .without = "SELECT VALUE id FROM t WITH NOINDEX WHERE " + where + ";", .writes = true};
          EXPECT_EQ(judge(st, update), "") << where << (reopened ? " (reopened)" : "");
          // The deleted records are written again, as they were.
          const Answer scan = st.run(update.without);
          const Answer deleted = st.run("DELETE t WHERE " + where + " RETURN BEFORE;");
          const Answer left = st.run("SELECT VALUE id FROM t WITH NOINDEX;");
          ASSERT_TRUE(scan.ok && deleted.ok && left.ok) << where << ": " << deleted.text();
          std::vector<std::string> gone;
          for (size_t i = 1; i <= records.size(); ++i) {
            const std::string rid = "t:" + std::to_string(i);
            const auto& ids = left.value.as_array();
            if (std::none_of(ids.begin(), ids.end(), [&](const Value& x) { return x.to_sql() == rid; })) gone.push_back(rid);
          }
          std::vector<std::string> removed;
          for (const auto& row : deleted.value.as_array()) removed.push_back(field(row, "id").to_sql());
          std::sort(removed.begin(), removed.end());
          std::sort(gone.begin(), gone.end());
          EXPECT_EQ(removed, gone) << "DELETE t WHERE " << where;
          EXPECT_EQ(gone, sorted_rows(scan.value)) << "DELETE t WHERE " << where << (reopened ? " (reopened)" : "");
          for (const auto& rid : gone) st.apply(records[std::stoul(rid.substr(2)) - 1]);
        }
      }
    }
  }
}

// An index read in order over numbers of several kinds, each subset of
// a few whose keys start alike or apart (integers from 2^63 - 2^56, whose
// first key byte is 0xFF, the float infinity and NaN, a decimal), with the
// shortcuts on and off: the scan's order.
TEST_P(Differential, OrderedReadsOfEveryNumberKindAnswerAsTheTableScan) {
  const std::vector<std::string> numbers = {"9223372036854775807", "9151314442816847872", "6f", "NaN", "math::inf",
                                            "2dec", "-math::inf", "-9151314442816847873"};
  const Endpoint endpoint{GetParam(), GetParam() != "memory"};
  Store st(endpoint);
  std::vector<std::string> tables;
  for (unsigned mask = 1; mask < (1u << numbers.size()); ++mask) {
    if (std::popcount(mask) > 3) continue;
    const std::string tb = "k" + std::to_string(mask);
    // Half the indexes before the records, half after.
    const std::string define = "DEFINE INDEX ix ON " + tb + " FIELDS k;";
    if (mask % 2 == 0) st.apply(define);
    for (size_t i = 0; i < numbers.size(); ++i)
      if (mask & (1u << i)) st.apply("CREATE " + tb + " SET k = " + numbers[i] + ";");
    if (mask % 2 != 0) st.apply(define);
    tables.push_back(tb);
  }
  for (const bool reopened : {false, true}) {
    if (reopened && !endpoint.reopens) continue;
    if (reopened) st.apply(std::string(kReopen));
    for (const bool on : {true, false}) {
      st.shortcuts(on);
      for (const auto& tb : tables) {
        for (const char* direction : {"", " DESC"}) {
          for (const int limit : {1, 2, -1}) {
            Check c{.how = Compare::Ordered, .with = "SELECT id, k FROM " + tb + " ORDER BY k" + direction,
                    .without = "SELECT id, k FROM " + tb + " WITH NOINDEX ORDER BY k" + direction + ";", .key = "k",
                    .limit = limit};
            c.with += limit < 0 ? ";" : " LIMIT " + std::to_string(limit) + ";";
            EXPECT_EQ(judge(st, c), "") << c.with << (on ? "" : " (shortcuts off)") << (reopened ? " (reopened)" : "");
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Endpoints, Differential,
                         ::testing::Values("memory", "veldrinkv", "rocksdb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qlr::engine::idx
