#include "engine/sql/stored/stored_object_fields.h"

#include <algorithm>

#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/stored_utf8.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::sql {

namespace {

// Each step reads exactly what the full reader reads and checks what it
// checks (revisions, variant indexes, counts, UTF-8), only without building.
bool skip_revision_one(Source& in, std::string_view type) { return read_revision(in, type, 1, 1).has_value(); }

// A text checked as read_text checks it, left where it lies.
std::optional<std::string_view> text_view(Source& in) {
  auto n = varint_read_u64(in);
  if (!n || *n > in.remaining()) return std::nullopt;
  auto b = in.take(static_cast<size_t>(*n));
  if (!b || check_utf8(*b)) return std::nullopt;
  return *b;
}

bool skip_text(Source& in) { return text_view(in).has_value(); }

bool skip_value(Source& in);

bool skip_entries(Source& in, bool object) {
  if (!skip_revision_one(in, object ? "Object" : "Array")) return false;
  auto n = read_count(in, object ? 3 : 2);
  if (!n) return false;
  for (size_t i = 0; i < *n; ++i) {
    if (object && !skip_text(in)) return false;
    if (!skip_value(in)) return false;
  }
  return true;
}

bool skip_value(Source& in) {
  const Source at = in;
  if (!in.enter()) return false;
  auto rev = read_revision(in, "Value", 1, 2);
  if (!rev) return false;
  auto index = read_variant(in, "Value", *rev, kValueKindCount);
  if (!index) return false;
  bool ok = true;
  switch (static_cast<ValueKind>(*index)) {
    case ValueKind::None:
    case ValueKind::Null: break;
    case ValueKind::Bool: ok = read_bool(in).has_value(); break;
    case ValueKind::Number: ok = Stored<Number>::read(in).has_value(); break;
    case ValueKind::Duration: ok = Stored<Duration>::read(in).has_value(); break;
    case ValueKind::Datetime: ok = Stored<Datetime>::read(in).has_value(); break;
    case ValueKind::Strand: ok = skip_revision_one(in, "Strand") && skip_text(in); break;
    case ValueKind::Array: ok = skip_entries(in, false); break;
    case ValueKind::Object: ok = skip_entries(in, true); break;
    default:
      // The other kinds are read and dropped, from the value's first byte
      // and at the caller's depth.
      in = at;
      return Stored<Value>::read(in).has_value();
  }
  in.leave();
  return ok;
}

// Data that computes to itself: no stored syntax that would read the record.
bool plain(const Value& v) {
  switch (v.kind()) {
    case ValueKind::None:
    case ValueKind::Null:
    case ValueKind::Bool:
    case ValueKind::Number:
    case ValueKind::Strand:
    case ValueKind::Duration:
    case ValueKind::Datetime:
    case ValueKind::Uuid:
    case ValueKind::Bytes:
    case ValueKind::Geometry:
    case ValueKind::Thing: return true;
    case ValueKind::Array: return std::all_of(v.as_array().begin(), v.as_array().end(), plain);
    case ValueKind::Object:
      return std::all_of(v.as_object().begin(), v.as_object().end(), [](const auto& e) { return plain(e.second); });
    default: return false;
  }
}

}  // namespace

std::optional<Object> read_object_fields(std::string_view bytes, std::span<const std::string> names) {
  Source in(bytes);
  if (!in.enter()) return std::nullopt;
  auto rev = read_revision(in, "Value", 1, 2);
  if (!rev) return std::nullopt;
  auto index = read_variant(in, "Value", *rev, kValueKindCount);
  if (!index || static_cast<ValueKind>(*index) != ValueKind::Object) return std::nullopt;
  if (!skip_revision_one(in, "Object")) return std::nullopt;
  auto n = read_count(in, 3);
  if (!n) return std::nullopt;
  Object o;
  for (size_t i = 0; i < *n; ++i) {
    auto k = text_view(in);
    if (!k) return std::nullopt;
    if (std::find(names.begin(), names.end(), *k) == names.end()) {
      if (!skip_value(in)) return std::nullopt;
      continue;
    }
    auto v = Stored<Value>::read(in);
    if (!v || !plain(*v)) return std::nullopt;
    auto& entries = o.entries_mut();
    if (entries.empty() || entries.back().first < *k) {
      entries.emplace_back(std::string(*k), std::move(*v));
    } else {
      o.insert(std::string(*k), std::move(*v));
    }
  }
  return o;
}

}  // namespace qlr::engine::sql
