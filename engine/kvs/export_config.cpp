/*
 * Decides which tables an export covers, recognises edge records and renders version timestamps as
 * text. These are independent helpers that share no state.
 */
#include "engine/kvs/export_config.h"

#include <algorithm>
#include <cstdio>

#include "engine/cnf/settings.h"
#include "engine/sql/value/value.h"
#include "platform/civil.h"

namespace qlr::engine::kvs {

// The span points into the filter itself, so it must not outlive the filter or a change to it.
std::span<const std::string> TableFilter::names() const {
  if (const auto* i = std::get_if<Include>(&v_)) return i->names;
  if (const auto* e = std::get_if<Exclude>(&v_)) return e->names;
  return {};
}

bool TableFilter::includes(std::string_view table) const {
  auto listed = [&](const std::vector<std::string>& names) {
    return std::ranges::any_of(names, [&](const std::string& n) { return n == table; });
  };
  if (std::holds_alternative<All>(v_)) return true;
  if (std::holds_alternative<None>(v_)) return false;
  if (const auto* i = std::get_if<Include>(&v_)) return listed(i->names);
  // Only Exclude is left here, so an empty exclude list admits every table.
  return !listed(std::get<Exclude>(v_).names);
}

bool is_edge_record(const sql::Value& v) {
  if (!v.is_object()) return false;
  const auto& o = v.as_object();
  const sql::Value* edge = o.get("__");
  const sql::Value* in = o.get("in");
  const sql::Value* out = o.get("out");
  // Each field is tested for presence before its type, so a missing one gives false.
  return edge && edge->is_bool() && edge->as_bool() && in && in->is_thing() && out && out->is_thing();
}

std::string export_version_time(uint64_t version) {
  const auto ns = static_cast<int64_t>(version);
  constexpr int64_t kSecond = 1'000'000'000;
  // Floor division keeps the remainder non-negative before 1970: -1 ns gives second -1 and
  // fraction 999999999, printed as 1969-12-31T23:59:59.999999999Z.
  const int64_t secs = platform::floor_div(ns, kSecond);
  const auto sub = static_cast<uint32_t>(ns - secs * kSecond);
  const int64_t days = platform::floor_div(secs, 86400);
  const int64_t in_day = secs - days * 86400;
  const platform::CivilDate d = platform::civil_from_days(days);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(d.year),
                        d.month, d.day, static_cast<long long>(in_day / 3600),
                        static_cast<long long>(in_day / 60 % 60), static_cast<long long>(in_day % 60));
  std::string out(buf, static_cast<size_t>(n));
  if (sub != 0) {
    // The shortest exact width is chosen: 500000000 ns prints .500, 1500 ns prints .000001500 and
    // 2000 ns prints .000002.
    if (sub % 1'000'000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%03u", sub / 1'000'000);
    else if (sub % 1'000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%06u", sub / 1'000);
    else
      n = std::snprintf(buf, sizeof buf, ".%09u", sub);
    out.append(buf, static_cast<size_t>(n));
  }
  out.push_back('Z');
  return out;
}

uint32_t export_page_size() { return std::max<uint32_t>(cnf::export_batch_size(), 1); }

}  // namespace qlr::engine::kvs
