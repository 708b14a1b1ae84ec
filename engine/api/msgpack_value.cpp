/*
 * Converts a parsed MessagePack tree into engine values. value_try_from_msgpack() switches on the
 * item's kind and calls itself for the elements of arrays and maps; extension values go to
 * ext_try_from_msgpack(), which reads nearly all of them as text in the engine's notation. The
 * first failure ends the whole conversion. The depth of the recursion is not checked here and
 * rests on the nesting limit of the reader.
 */
#include "engine/api/msgpack_value.h"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <utility>

#include "engine/api/body_text.h"
#include "engine/sql/value/stored_utf8.h"
#include "engine/sql/value/thing.h"
#include "engine/syn/entry.h"

namespace qlr::engine::api {
namespace {

using sql::Value;
using Item = MsgpackItem;
using MsgpackResult = Result<Value, std::string>;

namespace msgpack_msg {
constexpr const char* kUnknownExt = "Encountered an unknown MessagePack tag";
constexpr const char* kUtf8 = "Expected a valid UTF-8 string";
constexpr const char* kUuid = "Expected a valid UUID value";
constexpr const char* kNumber = "Expected a valid Decimal value";
constexpr const char* kDuration = "Expected a valid Duration value";
constexpr const char* kDatetime = "Expected a valid Datetime value";
constexpr const char* kRecordId = "Expected a valid RecordID value";
// Int numbers hold signed 64 bits; larger unsigned values are refused
// rather than wrapped.
constexpr const char* kIntRange = "Expected a MessagePack integer within the signed 64-bit range";
}  // namespace msgpack_msg

// An optional sign and decimal digits within i64 give an Int; anything else
// a float's standard text reads (exponents, inf, infinity, nan) gives a Float.
std::optional<sql::Number> number_from_text(std::string_view text) {
  std::string_view body = text;
  // std::from_chars does not accept a leading plus, so it is removed by hand.
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  // A lone "+" is empty by now. The differing sizes mean a plus was removed, so "+-5" is refused
  // here instead of being read as -5.
  if (body.empty() || (body.size() != text.size() && body.front() == '-')) return std::nullopt;
  const char* const last = body.data() + body.size();
  // The integer counts only if it uses up the whole text. "12.5" stops at the point and goes on to
  // the float; 9223372036854775808 is too large by one and also becomes a float.
  int64_t i = 0;
  if (auto r = std::from_chars(body.data(), last, i); r.ec == std::errc() && r.ptr == last)
    return sql::Number(static_cast<long long>(i));
  double f = 0;
  const auto r = std::from_chars(body.data(), last, f);
  // Refuses trailing characters, as in "1.5x". An out-of-range number still has its whole text
  // consumed, so it passes on to the next test.
  if (r.ptr != last) return std::nullopt;
  // from_chars leaves f untouched in this case. strtod turns 1e400 into infinity and 1e-400 into
  // 0; it needs a terminated string, hence the copy.
  if (r.ec == std::errc::result_out_of_range) {
    // Still a float's text: it reads as its rounding, to infinity or zero.
    f = std::strtod(std::string(body).c_str(), nullptr);
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return sql::Number(f);
}

MsgpackResult ext_try_from_msgpack(int8_t type, std::string payload) {
  // The type is signed, so negative types are refused as well. This also means that the default
  // case below stands for type 6 alone.
  if (type < 1 || type > 6) return refuse(msgpack_msg::kUnknownExt);
  // Returns before the UTF-8 check, so the payload of type 1 may hold anything.
  if (type == 1) return Value::none();
  // The remaining types all carry text. A result that tests true means the bytes are malformed.
  if (sql::check_utf8(payload)) return refuse(msgpack_msg::kUtf8);
  switch (type) {
    case 2: {
      auto u = parse_uuid_text(payload);
      if (!u) return refuse(msgpack_msg::kUuid);
      return Value(*u);
    }
    case 3: {
      auto n = number_from_text(payload);
      if (!n) return refuse(msgpack_msg::kNumber);
      return Value(*n);
    }
    case 4: {
      auto d = syn::duration(payload);
      if (!d) return refuse(msgpack_msg::kDuration);
      return Value(std::move(*d));
    }
    case 5: {
      auto d = syn::datetime(payload);
      if (!d) return refuse(msgpack_msg::kDatetime);
      return Value(std::move(*d));
    }
    default: {
      auto t = syn::thing_with_range(payload);
      if (!t) return refuse(msgpack_msg::kRecordId);
      return Value(std::move(*t));
    }
  }
}

}  // namespace

MsgpackResult value_try_from_msgpack(MsgpackItem item) {
  switch (item.kind) {
    case Item::Kind::Nil:
      return Value::null();
    case Item::Kind::Bool:
      return Value(item.flag);
    case Item::Kind::Unsigned:
      // The comparison is made unsigned, before the cast: 9223372036854775807 passes and the next
      // integer is refused. Negative values are already held in 64 signed bits and need no such
      // check.
      if (item.unsigned_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return refuse(msgpack_msg::kIntRange);
      return Value(static_cast<long long>(item.unsigned_value));
    case Item::Kind::Negative:
      return Value(static_cast<long long>(item.negative_value));
    case Item::Kind::Float32:
    case Item::Kind::Float64:
      return Value(item.number);
    case Item::Kind::Str:
      // A client's text is refused rather than silently turned into null.
      if (sql::check_utf8(item.data)) return refuse(msgpack_msg::kUtf8);
      // Applies to text only; a Bin value may contain zero bytes.
      if (has_nul(item.data)) return refuse(kNulTextMessage);
      return Value::strand(std::move(item.data));
    case Item::Kind::Bin:
      return Value::bytes(sql::Bytes(item.data.begin(), item.data.end()));
    case Item::Kind::Array: {
      sql::Array out;
      out.reserve(item.items.size());
      for (Item& e : item.items) out.push_back(QLR_TRY(value_try_from_msgpack(std::move(e))));
      return Value(std::move(out));
    }
    case Item::Kind::Map: {
      sql::Object out;
      // Keys and values alternate, so a map of two pairs is read at i = 0 and i = 2, and an empty
      // one skips the loop.
      for (size_t i = 0; i + 1 < item.items.size(); i += 2) {
        // The key is converted before its value, so when both are bad the key's message is
        // returned.
        Value key = QLR_TRY(value_try_from_msgpack(std::move(item.items[i])));
        std::string text = object_key_text(key);
        // Tested on the converted text, so that it also covers keys that were not strings.
        if (has_nul(text)) return refuse(kNulTextMessage);
        Value value = QLR_TRY(value_try_from_msgpack(std::move(item.items[i + 1])));
        out.insert(std::move(text), std::move(value));
      }
      return Value(std::move(out));
    }
    case Item::Kind::Ext:
      return ext_try_from_msgpack(item.ext_type, std::move(item.data));
  }
  // Reached only if kind holds none of its named values, since the cases above all return.
  return refuse(msgpack_msg::kUnknownExt);
}

}  // namespace qlr::engine::api
