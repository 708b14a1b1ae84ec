/*
 * Feeds the statement loop from a byte stream, parsing statements as blocks arrive. When more
 * input is needed, next() tops up one buffer to a growing target size and then tries a partial
 * parse; once the input ends, a complete parse handles what remains. A failed read or parse comes
 * back as an Error item.
 */
#include "engine/exe/import_source.h"

#include <bit>
#include <limits>

#include "engine/syn/entry.h"

namespace qlr::engine::exe {

namespace {

StatementSource::Item import_error(EngineError e) {
  StatementSource::Item item;
  item.kind = StatementSource::Item::Kind::Error;
  item.error = std::move(e);
  return item;
}

StatementSource::Item import_statement(sql::Statement s) {
  StatementSource::Item item;
  item.kind = StatementSource::Item::Kind::Statement;
  item.statement = std::move(s);
  return item;
}

}  // namespace

ImportSource::ImportSource(syn::ParserSettings settings, ImportStream input)
    : input_(std::move(input)), stream_(settings) {}

StatementSource::Item ImportSource::next() {
  while (true) {
    while (need_more_ && !ended_) {
      auto block = input_();
      if (!block) {
        ended_ = true;
        break;
      }
      if (!*block) return import_error(std::move(*block).error());
      buffer_ += **block;
      need_more_ = buffer_.size() < read_size_;
    }
    if (ended_) {
      auto r = stream_.parse_complete(buffer_);
      if (!r) return import_error(syn::invalid_query_error(std::move(r).error()));
      if (!*r) return Item{};
      return import_statement(std::move(**r));
    }
    auto r = stream_.parse_partial(buffer_);
    if (!r) return import_error(syn::invalid_query_error(std::move(r).error()));
    if (*r) {
      need_more_ = buffer_.size() < read_size_;
      return import_statement(std::move(**r));
    }
    constexpr uint64_t kMaxReadSize = std::numeric_limits<uint32_t>::max();
    // bit_ceil of the size plus one is the next higher power of two, so 4096 becomes 8192: a long
    // statement is retried after ever larger reads, not after every block.
    if (buffer_.size() >= read_size_ && read_size_ < kMaxReadSize) read_size_ = std::bit_ceil(read_size_ + 1);
    need_more_ = true;
  }
}

}  // namespace qlr::engine::exe
