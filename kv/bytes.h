// Fixed-width integer encoding (big- and little-endian) and the record
// checksum. The on-disk formats mix both byte orders, so each call names it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qlr::kv {

void put_be16(std::string& out, uint16_t v);
void put_be32(std::string& out, uint32_t v);
void put_be64(std::string& out, uint64_t v);
void put_le16(std::string& out, uint16_t v);
void put_le32(std::string& out, uint32_t v);
void put_le64(std::string& out, uint64_t v);

uint16_t get_be16(const void* p);
uint32_t get_be32(const void* p);
uint64_t get_be64(const void* p);

// Standard CRC-32 (reflected 0xEDB88320, initial and final complement),
// computed incrementally: crc = crc32_update(crc, ...) starting from 0.
uint32_t crc32_update(uint32_t crc, const void* data, size_t len);
// Long inputs are folded with carry-less multiplication where the
// processor has it. The same checksum by the tables alone, whatever the
// processor offers:
uint32_t crc32_update_by_tables(uint32_t crc, const void* data, size_t len);
inline uint32_t crc32(std::string_view s) { return crc32_update(0, s.data(), s.size()); }

}  // namespace qlr::kv
