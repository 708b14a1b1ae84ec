#include "store/row_fields.h"

#include <algorithm>
#include <cstring>

#include "engine/eval/plain_record.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/stored_utf8.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"

namespace qlr::store {

namespace {

using engine::sql::Id;
using engine::sql::ValueKind;

// Id variants at revision 2; revision 1 had no Uuid.
constexpr std::uint32_t kIdKinds = static_cast<std::uint32_t>(Id::Kind::Range) + 1;

// Valid UTF-8 as the full reader's check decides it; ASCII runs are taken
// a word at a time before the call.
bool valid_text(std::string_view t) {
  std::size_t i = 0;
  for (; i + 8 <= t.size(); i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, t.data() + i, 8);
    if ((w & 0x8080808080808080ull) != 0) return !engine::sql::check_utf8(t.substr(i));
  }
  for (; i < t.size(); ++i) {
    if (static_cast<unsigned char>(t[i]) >= 0x80) return !engine::sql::check_utf8(t.substr(i));
  }
  return true;
}

// A walk over stored bytes that reads exactly what the full reader reads.
// Every step fails where that reader fails and also where it would build
// something other than plain data; a failed walk proves nothing.
class Walk {
 public:
  Walk(std::string_view bytes, std::uint32_t deepest) : bytes_(bytes), deepest_(deepest) {}

  // The top value: an object whose field `name` is kept.
  bool row(std::string_view name, RowField& out) {
    ValueKind kind{};
    if (!value_head(kind) || kind != ValueKind::Object) return false;
    return entries(true, true, 0, name, &out);
  }

 private:
  // Nearly every varint of a row is one byte.
  [[gnu::always_inline]] bool varint(std::uint64_t& v) {
    if (p_ < bytes_.size() && static_cast<unsigned char>(bytes_[p_]) < 251) {
      v = static_cast<unsigned char>(bytes_[p_++]);
      return true;
    }
    return long_varint(v);
  }

  bool long_varint(std::uint64_t& v) {
    if (p_ >= bytes_.size()) return false;
    const auto b = static_cast<unsigned char>(bytes_[p_++]);
    std::size_t n = 0;
    switch (b) {
      case 251: n = 2; break;
      case 252: n = 4; break;
      case 253: n = 8; break;
      case 254:
      case 255: return false;
      default: v = b; return true;
    }
    if (bytes_.size() - p_ < n) return false;
    v = 0;
    for (std::size_t i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes_[p_ + i]);
    p_ += n;
    return true;
  }

  // A revision that must be 1.
  bool revision_one() {
    std::uint64_t r = 0;
    return varint(r) && r == 1;
  }

  bool take(std::size_t n) {
    if (bytes_.size() - p_ < n) return false;
    p_ += n;
    return true;
  }

  bool text(std::string_view* out = nullptr) {
    std::uint64_t n = 0;
    if (!varint(n) || n > bytes_.size() - p_) return false;
    const std::string_view t = bytes_.substr(p_, static_cast<std::size_t>(n));
    if (!valid_text(t)) return false;
    p_ += t.size();
    if (out != nullptr) *out = t;
    return true;
  }

  // A Value's revision (1 or 2) and variant index.
  bool value_head(ValueKind& kind) {
    std::uint64_t rev = 0;
    std::uint64_t index = 0;
    if (!varint(rev) || rev < 1 || rev > 2 || !varint(index) || index >= engine::sql::kValueKindCount) return false;
    // Revision 1 kept an old id range under Range: never plain.
    if (rev == 1 && static_cast<ValueKind>(index) == ValueKind::Range) return false;
    kind = static_cast<ValueKind>(index);
    return true;
  }

  // A leaf of plain data read by the full reader itself from `start`.
  bool full_leaf(std::size_t start) {
    engine::sql::Source in(bytes_.substr(start));
    if (!engine::sql::Stored<engine::sql::Value>::read(in)) return false;
    p_ = bytes_.size() - in.remaining();
    return true;
  }

  // Only number, text and uuid ids leave a record id plain.
  bool thing() {
    if (!revision_one() || !text()) return false;
    std::uint64_t rev = 0;
    std::uint64_t index = 0;
    if (!varint(rev) || rev < 1 || rev > 2 || !varint(index)) return false;
    if (index >= (rev == 2 ? kIdKinds : kIdKinds - 1)) return false;
    if (rev == 1 && index >= static_cast<std::uint64_t>(Id::Kind::Uuid)) ++index;
    std::uint64_t n = 0;
    switch (static_cast<Id::Kind>(index)) {
      case Id::Kind::Number: return varint(n);
      case Id::Kind::String: return text();
      case Id::Kind::Uuid: return revision_one() && take(16);
      default: return false;
    }
  }

  // A value nested `at` levels below the row.
  bool value(std::uint32_t at) {
    const std::size_t start = p_;
    ValueKind kind{};
    if (!value_head(kind)) return false;
    std::uint64_t n = 0;
    switch (kind) {
      case ValueKind::None:
      case ValueKind::Null: return true;
      case ValueKind::Bool: return p_ < bytes_.size() && static_cast<unsigned char>(bytes_[p_++]) <= 1;
      case ValueKind::Number: {
        std::uint64_t variant = 0;
        if (!revision_one() || !varint(variant)) return false;
        if (variant == 0) return varint(n);
        if (variant == 1) return take(8);
        return full_leaf(start);
      }
      case ValueKind::Strand: return revision_one() && text();
      case ValueKind::Array: return entries(false, false, at, {}, nullptr);
      case ValueKind::Object: return entries(true, false, at, {}, nullptr);
      case ValueKind::Thing: return thing();
      case ValueKind::Duration:
      case ValueKind::Datetime:
      case ValueKind::Uuid:
      case ValueKind::Geometry:
      case ValueKind::Bytes: return full_leaf(start);
      default: return false;
    }
  }

  // The entries of an object or an array whose own level is `at`; for the
  // row itself (`top`), `keep` names the field kept in `kept`.
  bool entries(bool object, bool top, std::uint32_t at, std::string_view keep, RowField* kept) {
    std::uint64_t n = 0;
    if (!revision_one() || !varint(n)) return false;
    if (n > (bytes_.size() - p_) / (object ? 3 : 2)) return false;
    if (n != 0 && at + 1 > deepest_) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::string_view key;
      if (object && !text(&key)) return false;
      // The edge marker makes the read hand out something else.
      if (top && key == "__") return false;
      const std::size_t start = p_;
      if (!value(at + 1)) return false;
      if (kept != nullptr && key == keep) *kept = RowField{true, bytes_.substr(start, p_ - start)};
    }
    return true;
  }

  std::string_view bytes_;
  std::size_t p_ = 0;
  std::uint32_t deepest_;
};

}  // namespace

std::optional<RowField> plain_row_field(std::string_view row, std::string_view name, std::uint32_t depth) {
  if (depth <= engine::eval::kPlainRecordDepthCost) return std::nullopt;
  // The full reader refuses values nested deeper than its own limit.
  const std::uint32_t deepest = std::min<std::uint32_t>(depth - engine::eval::kPlainRecordDepthCost - 1,
                                                        engine::sql::Source::kMaxDepth - 2);
  RowField out;
  Walk walk(row, deepest);
  if (!walk.row(name, out)) return std::nullopt;
  return out;
}

std::optional<std::string_view> stored_strand(std::string_view value) {
  // Value revision, the Strand variant, the Strand revision, then the text.
  if (value.size() < 3 || (value[0] != 1 && value[0] != 2) || value[1] != static_cast<char>(ValueKind::Strand) ||
      value[2] != 1) {
    return std::nullopt;
  }
  engine::sql::Source in(value.substr(3));
  auto n = engine::sql::varint_read_u64(in);
  if (!n || *n != in.remaining()) return std::nullopt;
  return in.rest();
}

std::optional<engine::sql::Thing> stored_thing(std::string_view value) {
  // Value revision, the Thing variant, the Thing revision, the table; then
  // the Id revision and variant.
  if (value.size() < 4 || (value[0] != 1 && value[0] != 2) || value[1] != static_cast<char>(ValueKind::Thing) ||
      value[2] != 1) {
    return std::nullopt;
  }
  engine::sql::Source in(value.substr(3));
  auto tb = engine::sql::read_text(in);
  if (!tb || in.remaining() < 2) return std::nullopt;
  const std::string_view id = in.rest();
  if (id[0] != 1 && id[0] != 2) return std::nullopt;
  in.skip(2);
  if (id[1] == static_cast<char>(Id::Kind::Number)) {
    auto n = engine::sql::read_i64(in);
    if (!n || in.remaining() != 0) return std::nullopt;
    return engine::sql::Thing{std::move(*tb), Id(*n)};
  }
  if (id[1] == static_cast<char>(Id::Kind::String)) {
    auto text = engine::sql::read_text(in);
    if (!text || in.remaining() != 0) return std::nullopt;
    return engine::sql::Thing{std::move(*tb), Id::string(std::move(*text))};
  }
  return std::nullopt;
}

}  // namespace qlr::store
