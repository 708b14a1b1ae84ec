// The re-reading of a strand under legacy strands: older callers wrote
// record ids, datetimes and uuids as plain texts.
#pragma once

#include <optional>
#include <string_view>

#include "engine/sql/value/value.h"

namespace qlr::engine::syn {

// A record id, a datetime literal (d'...') or a uuid literal (u'...'),
// tried in that order, each reading the whole text; nothing when none does, and the caller keeps the strand.
[[nodiscard]] std::optional<sql::Value> reparse_legacy_strand(std::string_view text);

}  // namespace qlr::engine::syn
