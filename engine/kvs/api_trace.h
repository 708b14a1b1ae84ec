// Trace targets of the key-value layer and the guard that keeps every
// printed key and field off the fast path when TRACE is off.
#pragma once

#include <optional>
#include <string_view>

#include "platform/trace.h"

namespace qlr::engine::kvs {

inline constexpr std::string_view kTraceTr = "veldrindb::core::kvs::tr";
inline constexpr std::string_view kTraceApi = "veldrindb::core::kvs::api";
inline constexpr std::string_view kTraceDs = "veldrindb::core::kvs::ds";
inline constexpr std::string_view kTraceNode = "veldrindb::core::kvs::node";
inline constexpr std::string_view kTraceRocksdb = "veldrindb::core::kvs::rocksdb";
inline constexpr std::string_view kTraceRocksdbModule = "veldrindb_core::kvs::rocksdb";
inline constexpr std::string_view kTraceVeldrinkv = "veldrindb::core::kvs::veldrinkv";
inline constexpr std::string_view kTraceVeldrinkvModule = "veldrindb_core::kvs::veldrinkv";

[[nodiscard]] inline bool trace_on(std::string_view target) {
  using platform::trace::Level;
  return platform::trace::level_enabled(Level::trace) && platform::trace::enabled(Level::trace, target);
}

// A span entered for the rest of the scope, or nothing when TRACE is off.
using OptSpan = std::optional<platform::trace::ScopedSpan>;

}  // namespace qlr::engine::kvs

// KVS_SPAN(span, target, "name", {"field", value}, ...): fields are built
// only when the span is produced.
#define KVS_SPAN(var, target, name, ...)                                               \
  ::qlr::engine::kvs::OptSpan var;                                                     \
  if (::qlr::engine::kvs::trace_on(target))                                            \
    var.emplace(::qlr::platform::trace::Level::trace, (target), (name),                \
                std::initializer_list<::qlr::platform::trace::Field>{__VA_ARGS__})
