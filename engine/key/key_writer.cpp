#include "engine/key/key_writer.h"

#include "engine/key/value_key.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::key {

namespace {

// Enough for a table's index entry key with a short value and a number id,
// so that most keys are written without moving.
constexpr size_t kKeyRoom = 128;

}  // namespace

KeyWriter::KeyWriter() : enc_(out_) { out_.reserve(kKeyRoom); }

KeyWriter& KeyWriter::lit(std::string_view markers) {
  if (!err_) enc_.raw(markers);
  return *this;
}

KeyWriter& KeyWriter::byte(uint8_t b) {
  if (!err_) enc_.u8(b);
  return *this;
}

KeyWriter& KeyWriter::name(std::string_view text) {
  if (!err_) {
    if (auto r = enc_.str(text); !r) err_ = r.error();
  }
  return *this;
}

KeyWriter& KeyWriter::raw_uuid(const platform::Uuid& u) {
  if (!err_) enc_.raw(u.bytes().data(), u.bytes().size());
  return *this;
}

KeyWriter& KeyWriter::uuid(const platform::Uuid& u) {
  if (!err_) enc_.bytes(u.bytes().data(), u.bytes().size());
  return *this;
}

KeyWriter& KeyWriter::u16(uint16_t v) {
  if (!err_) enc_.u16(v);
  return *this;
}

KeyWriter& KeyWriter::u32(uint32_t v) {
  if (!err_) enc_.u32(v);
  return *this;
}

KeyWriter& KeyWriter::u64(uint64_t v) {
  if (!err_) enc_.u64(v);
  return *this;
}

KeyWriter& KeyWriter::opt_u64(std::optional<uint64_t> v) {
  if (!err_) {
    enc_.option_tag(v.has_value());
    if (v) enc_.u64(*v);
  }
  return *this;
}

KeyWriter& KeyWriter::id(const sql::Id& id) {
  if (!err_) {
    if (auto r = encode_id(enc_, id); !r) err_ = r.error();
  }
  return *this;
}

KeyWriter& KeyWriter::values(const sql::Array& values) {
  if (!err_) {
    if (auto r = encode_values(enc_, values); !r) err_ = r.error();
  }
  return *this;
}

KeyWriter& KeyWriter::raw(std::string_view bytes) { return lit(bytes); }

EngineResult<Bytes> KeyWriter::finish() {
  if (err_) return fail(to_engine(*err_));
  return std::move(out_);
}

EngineResult<Bytes> KeyWriter::finish_with(std::string_view suffix) {
  lit(suffix);
  return finish();
}

EngineResult<KeyRange> KeyWriter::range(std::string_view start_suffix, std::string_view end_suffix) {
  if (err_) return fail(to_engine(*err_));
  // The start is a copy with room for its suffix; the end takes the
  // writer's bytes and the room reserved in them.
  KeyRange r;
  r.start.reserve(out_.size() + start_suffix.size());
  r.start.assign(out_.begin(), out_.end());
  r.start.insert(r.start.end(), start_suffix.begin(), start_suffix.end());
  r.end = std::move(out_);
  r.end.insert(r.end.end(), end_suffix.begin(), end_suffix.end());
  return r;
}

}  // namespace qlr::engine::key
