/*
 * Stores content once under the SHA-256 of its bytes and ties it to owners through a separate set
 * of pairs, so a blob put by several owners lives until the last of them is released. Port
 * operations consult the failure plans before they touch the maps, so a scripted failure leaves
 * both unchanged. One mutex guards the maps and the owner log, while the plans lock themselves.
 * Maintenance answers other than the blob count are fields the test fills in.
 */
#include "support/in_memory_archive.h"

#include "model/ids.h"
#include "platform/hash.h"

namespace qlr::test {

using ports::PortError;
using ports::Result;

std::optional<PortError> InMemoryArchive::fault(const std::string& operation) {
  // A hit here ends the lookup, so the shared plan does not count that call. If `faults` fails the
  // first put, the second put is call 1 for `shared_faults`.
  if (auto e = faults.next(operation)) return e;
  if (shared_faults != nullptr) return shared_faults->next(operation);
  return std::nullopt;
}

Result<model::BlobRef> InMemoryArchive::put(std::span<const std::uint8_t> content,
                                            std::string_view media_type,
                                            const model::StreamId& owner) {
  if (auto e = fault("put")) return fail(*e);
  std::lock_guard hold(mutex_);
  std::string hash = platform::sha256_hex(content);
  // Known content keeps its first entry: the same bytes put as text/plain, then as text/html, come
  // back as text/plain both times.
  auto [it, fresh] = blobs_.try_emplace(hash, Blob{{content.begin(), content.end()},
                                                   std::string(media_type)});
  links_.emplace(owner.key(), hash);
  return model::BlobRef{model::ContentHash::from_text_unchecked(hash),
                        it->second.content.size(), it->second.media_type};
}

Result<std::optional<ports::Bytes>> InMemoryArchive::get(std::string_view hash) {
  if (auto e = fault("get")) return fail(*e);
  std::lock_guard hold(mutex_);
  auto it = blobs_.find(std::string(hash));
  if (it == blobs_.end()) return std::optional<ports::Bytes>();
  return std::optional<ports::Bytes>(it->second.content);
}

Result<bool> InMemoryArchive::exists(std::string_view hash) {
  if (auto e = fault("exists")) return fail(*e);
  std::lock_guard hold(mutex_);
  return blobs_.contains(std::string(hash));
}

Result<std::uint64_t> InMemoryArchive::release(const model::StreamId& owner) {
  std::string key = owner.key();
  {
    // Logged before the plan is asked, so a call that then fails still shows in owner_calls().
    std::lock_guard hold(mutex_);
    owner_calls_.push_back("release(" + key + ")");
  }
  if (auto e = fault("release")) return fail(*e);
  std::lock_guard hold(mutex_);
  std::vector<std::string> hashes;
  // Pairs sort by owner key first, so one owner's links are contiguous and the walk stops at the
  // next key. erase() returns the following link, hence no increment.
  for (auto it = links_.lower_bound({key, ""}); it != links_.end() && it->first == key;) {
    hashes.push_back(it->second);
    it = links_.erase(it);
  }
  std::uint64_t removed = 0;
  for (const auto& hash : hashes) {
    bool held = false;
    // The owner's own links are already gone, so a match means another owner holds the blob. With
    // A on h1 and h2, and B on h2, releasing A removes h1 and returns 1.
    for (const auto& [other, h] : links_) held = held || h == hash;
    if (!held) removed += blobs_.erase(hash);
  }
  return removed;
}

Result<std::vector<model::StreamId>> InMemoryArchive::owners_page(
    const std::optional<model::StreamId>& after, std::uint64_t limit) {
  std::string cursor = after ? after->key() : std::string();
  {
    std::lock_guard hold(mutex_);
    owner_calls_.push_back("owners_page(" + (after ? cursor : std::string("-")) + ")");
  }
  if (auto e = fault("owners_page")) return fail(*e);
  std::lock_guard hold(mutex_);
  std::vector<model::StreamId> page;
  for (auto it = links_.upper_bound({cursor, "\xff"}); it != links_.end() && page.size() < limit;
       ++it) {
    // An owner has one link per blob, but takes one place in the page.
    if (!page.empty() && page.back().key() == it->first) continue;
    auto parsed = model::StreamId::parse_key(it->first);
    if (!parsed) {
      return fail(PortError::store("archive : propriétaire illisible " + it->first + " : " +
                                   parsed.error().to_string()));
    }
    page.push_back(std::move(*parsed));
  }
  return page;
}

Result<ports::StoreCounters> InMemoryArchive::status() {
  if (auto e = fault("status")) return fail(*e);
  ports::StoreCounters counters;
  // blob_count() takes mutex_ itself, so this method must not hold it here.
  counters.blobs = blob_count();
  counters.bytes_on_disk = bytes_on_disk;
  return counters;
}

Result<ports::CompactionReport> InMemoryArchive::probe(const ports::CompactionPolicy&) {
  if (auto e = fault("probe")) return fail(*e);
  return probe_report;
}

Result<ports::SpaceReport> InMemoryArchive::compact() {
  if (auto e = fault("compact")) return fail(*e);
  return space_report;
}

Result<std::vector<std::string>> InMemoryArchive::verify() {
  if (auto e = fault("verify")) return fail(*e);
  return findings;
}

void InMemoryArchive::attach_raw(const std::string& hash, const std::string& owner_key) {
  std::lock_guard hold(mutex_);
  blobs_.try_emplace(hash, Blob{});
  links_.emplace(owner_key, hash);
}

std::size_t InMemoryArchive::blob_count() const {
  std::lock_guard hold(mutex_);
  return blobs_.size();
}

std::vector<std::string> InMemoryArchive::owner_calls() const {
  std::lock_guard hold(mutex_);
  return owner_calls_;
}

}  // namespace qlr::test
