#include "model/state.h"

#include <array>
#include <string_view>
#include <unordered_map>

#include "model/serde.h"

namespace qlr::model {

namespace {

constexpr std::array<std::string_view, 5> kStateRecordFields{"stream", "through", "state", "taken_at",
                                                  "content_hash"};

// Deeper states are refused rather than walked, so a hostile tree cannot
// exhaust the stack; the JSON reader's own default bound is the same.
constexpr size_t kMaxStateDepth = 128;

// Inside a state, a member name given twice keeps the last value at the
// place of the first. The JSON reader refuses such text by default, so a
// tree that holds one came from elsewhere; fold it the same way here.
Decoded<json::Value> fold_duplicates(const json::Value& v, size_t depth) {
  if (!v.is_array() && !v.is_object()) return v;
  if (depth >= kMaxStateDepth) return fail(serde::too_deep());
  if (v.is_array()) {
    json::Array a;
    a.reserve(v.as_array().size());
    for (const auto& e : v.as_array()) a.push_back(QLR_TRY(fold_duplicates(e, depth + 1)));
    return json::Value(std::move(a));
  }
  // By key, not by Value::insert: its linear search made reading a large
  // state quadratic. The keys point into `v`, which outlives the loop.
  json::Object members;
  std::unordered_map<std::string_view, size_t> place;
  for (const auto& m : v.as_object()) {
    json::Value value = QLR_TRY(fold_duplicates(m.value, depth + 1));
    auto [it, first] = place.try_emplace(m.key, members.size());
    if (first) {
      members.push_back(json::Member{m.key, std::move(value)});
    } else {
      members[it->second].value = std::move(value);
    }
  }
  return json::Value(std::move(members));
}

}  // namespace

json::Value to_json(const Snapshot& s) {
  serde::ObjectWriter w;
  w.put("stream", to_json(s.stream))
      .put("through", to_json(s.through))
      .put("state", s.state)
      .put("taken_at", serde::time_to_json(s.taken_at))
      .put("content_hash", to_json(s.content_hash));
  return std::move(w).done();
}

DecodeStatus from_json(const json::Value& v, Snapshot& out) {
  auto r = QLR_TRY(serde::RecordReader::open(v, "Snapshot", kStateRecordFields));
  Snapshot s;
  QLR_TRY_VOID(serde::req(r, 0, s.stream));
  QLR_TRY_VOID(serde::req(r, 1, s.through));
  if (r.get(2) == nullptr) return fail(serde::missing_field("state"));
  s.state = QLR_TRY(fold_duplicates(*r.get(2), 0));
  QLR_TRY_VOID(serde::req(r, 3, s.taken_at));
  QLR_TRY_VOID(serde::req(r, 4, s.content_hash));
  out = std::move(s);
  return {};
}

}  // namespace qlr::model
