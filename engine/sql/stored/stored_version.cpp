/*
 * Packs the 16-bit storage version into two bytes, high byte first, and unpacks it again; input of
 * any other length, empty included, gives an error.
 */
#include "engine/sql/stored/stored_version.h"

namespace qlr::engine::sql {

EngineResult<uint16_t> storage_version_from_bytes(std::vector<uint8_t> bytes) {
  if (bytes.size() != 2) return fail(EngineError(ErrorCode::InvalidStorageVersion));
  // Bytes 0x01 and 0x02 give 0x0102, which is 258.
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::vector<uint8_t> storage_version_to_bytes(uint16_t version) {
  return {static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version)};
}

EngineError corrupted_versionstamp_in_key() {
  return EngineError::make(ErrorCode::CorruptedVersionstampInKey, "Invalid version stamp conversion");
}

}  // namespace qlr::engine::sql
