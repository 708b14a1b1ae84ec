// The store's storage version (two big-endian bytes, no revision) and the
// error for a versionstamp that cannot be decoded.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/err/engine_error.h"

namespace qlr::engine::sql {

// Exactly two bytes, most significant first; any other length is
// "There was an invalid storage version stored in the database".
[[nodiscard]] EngineResult<uint16_t> storage_version_from_bytes(std::vector<uint8_t> bytes);
[[nodiscard]] std::vector<uint8_t> storage_version_to_bytes(uint16_t version);

// "Versionstamp in key is corrupted: Invalid version stamp conversion".
[[nodiscard]] EngineError corrupted_versionstamp_in_key();

}  // namespace qlr::engine::sql
