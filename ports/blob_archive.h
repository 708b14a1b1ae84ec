// Content blobs addressed by the SHA-256 of their bytes and attached to
// owners (journal streams). Implemented by the content archive; offered to
// the tool by the archived-store adapter.
#pragma once

#include "ports/port_error.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qlr::model {
class StreamId;
struct BlobRef;
}  // namespace qlr::model

namespace qlr::ports {

using Bytes = std::vector<std::uint8_t>;

// Text (a JSON document, say) as the bytes that put stores.
inline std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class BlobArchive {
 public:
  virtual ~BlobArchive() = default;

  // Stores `content` under its digest unless already stored, attaches it to
  // `owner` (an existing attachment stays) and returns the reference as
  // stored: the size and media type of the first write win. One transaction.
  virtual Result<model::BlobRef> put(std::span<const std::uint8_t> content,
                                     std::string_view media_type,
                                     const model::StreamId& owner) = 0;

  // The content stored under `hash`, or none. Content whose digest no longer
  // matches is refused, never returned.
  virtual Result<std::optional<Bytes>> get(std::string_view hash) = 0;

  virtual Result<bool> exists(std::string_view hash) = 0;

  // Removes every attachment of `owner` and deletes the blobs no other owner
  // holds, in one transaction; returns the number of blobs deleted.
  virtual Result<std::uint64_t> release(const model::StreamId& owner) = 0;

  // The distinct owners holding a blob, ascending by text key, strictly
  // after `after` (from the first when none), at most `limit`.
  virtual Result<std::vector<model::StreamId>> owners_page(
      const std::optional<model::StreamId>& after, std::uint64_t limit) = 0;
};

}  // namespace qlr::ports
