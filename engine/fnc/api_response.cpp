/*
 * Converts between the values a query handles and the parts of an API request and response. On the
 * way in, the headers choose a body format, the bytes are decoded, and
 * ApiInvocation::request_value packs body, headers, method, params and query into one object for
 * the action. On the way out, ApiResponse::try_from_value checks the action's answer strictly, and
 * into_value writes it back as an object once api_invoke has laid the middleware's settings over
 * it. Failures specific to the API are built by api_failure; conversion errors pass through
 * unchanged.
 */
#include "engine/fnc/api_response.h"

#include <memory>
#include <string_view>
#include <utility>

#include "engine/err/api_error.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/value/convert.h"
#include "engine/syn/entry.h"

// The body decoders are a layer of their own that may not be part of this
// tree yet (the build defines QLR_FNC_API_BODY_DECODERS when it is); without
// them JSON is read here and the binary formats fail as undecodable.
#ifdef QLR_FNC_API_BODY_DECODERS
#include "engine/api/body_decode.h"
#endif

namespace qlr::engine::fnc {

namespace {

EngineError api_failure(ApiError::Kind kind, std::string text = {}) {
  return EngineError::make(ErrorCode::ApiError, std::make_shared<const ApiError>(kind, std::move(text)));
}

struct MediaType {
  std::string_view text;
  BodyFormat format;
};

constexpr MediaType kMediaTypes[] = {
    {"application/json", BodyFormat::Json},
    {"application/cbor", BodyFormat::Cbor},
    {"application/pack", BodyFormat::MessagePack},
    {"application/veldrindb", BodyFormat::Veldrindb},
};

// Tab and 0x20 to 0x7E pass; other control bytes, 0x7F and every byte of a non-ASCII character do
// not. An empty text passes.
bool visible_ascii(std::string_view s) {
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b != 0x09 && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

}  // namespace

// Consumes the invocation: query and params are moved out, so it must not be used afterwards. The
// headers come first because only they can fail.
EngineResult<sql::Value> ApiInvocation::request_value(sql::Value body) && {
  sql::Object hs = QLR_TRY(headers_into_object(headers));
  sql::Object q;
  for (auto& [k, v] : query) q.insert(std::move(k), sql::Value::strand(std::move(v)));
  sql::Object out;
  out.insert("body", std::move(body));
  out.insert("headers", sql::Value(std::move(hs)));
  out.insert("method", sql::Value::strand(std::string(sql::method_text(method))));
  out.insert("params", sql::Value(std::move(params)));
  out.insert("query", sql::Value(std::move(q)));
  return sql::Value(std::move(out));
}

EngineResult<BodyFormat> api_body_format_from_content_type(const HeaderMap& headers) {
  const std::string* v = header_get(headers, "accept");
  // content-type is consulted only when accept is absent; an accept value that matches no format
  // fails without falling back to it.
  if (v == nullptr) v = header_get(headers, "content-type");
  if (v == nullptr || !visible_ascii(*v)) return fail(api_failure(ApiError::Kind::MissingFormat));
  // The whole header value must equal a table entry, so one with parameters after the type is an
  // InvalidFormat.
  for (const auto& m : kMediaTypes)
    if (*v == m.text) return m.format;
  return fail(api_failure(ApiError::Kind::InvalidFormat));
}

EngineResult<sql::Value> decode_request_body(BodyFormat format, std::span<const uint8_t> bytes) {
#ifdef QLR_FNC_API_BODY_DECODERS
  // The format is cast by number between the two enums below, so a differing order must stop the
  // build rather than pick the wrong decoder.
  static_assert(static_cast<int>(api::BodyFormat::Json) == static_cast<int>(BodyFormat::Json) &&
                static_cast<int>(api::BodyFormat::Cbor) == static_cast<int>(BodyFormat::Cbor) &&
                static_cast<int>(api::BodyFormat::MessagePack) == static_cast<int>(BodyFormat::MessagePack) &&
                static_cast<int>(api::BodyFormat::Veldrindb) == static_cast<int>(BodyFormat::Veldrindb));
  // The decoder's reason is for logs; the caller learns only that the body
  // did not read.
  auto v = api::decode_body(static_cast<api::BodyFormat>(format), bytes);
  if (!v) return fail(api_failure(ApiError::Kind::BodyDecodeFailure));
  return std::move(*v);
#else
  if (format != BodyFormat::Json) return fail(api_failure(ApiError::Kind::BodyDecodeFailure));
  // Views the bytes as text without copying them; they need to live only until the parse returns.
  auto v = syn::json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!v) return fail(api_failure(ApiError::Kind::BodyDecodeFailure));
  return std::move(*v);
#endif
}

EngineResult<ApiResponse> ApiResponse::try_from_value(sql::Value v) {
  if (!v.is_object()) return fail(api_failure(ApiError::Kind::InvalidApiResponse, "Expected an object"));
  sql::Object& o = v.as_object_mut();
  // Moves a property out and deletes its key, so that whatever is left in the object at the end is
  // a property no response may have. A missing key gives nullopt, which leaves the field at its
  // default.
  auto take = [&](std::string_view key) -> std::optional<sql::Value> {
    sql::Value* x = o.get_mut(key);
    if (x == nullptr) return std::nullopt;
    sql::Value out = std::move(*x);
    o.remove(key);
    return out;
  };
  ApiResponse r;
  if (auto raw = take("raw")) {
    sql::Value b = QLR_TRY(sql::convert_to(std::move(*raw), sql::Kind(sql::Kind::Tag::Bool)));
    // raw stays unset when the action did not give it. api_invoke relies on the difference: the
    // middleware's raw setting fills in an unset raw but does not override an explicit false.
    r.raw = b.as_bool();
  }
  if (auto status = take("status")) {
    sql::Value i = QLR_TRY(sql::coerce_to(std::move(*status), sql::Kind(sql::Kind::Tag::Int)));
    const int64_t s = i.as_number().as_int();
    // The cast turns a negative status into a huge number, so one comparison catches both ends: -1
    // and 70000 fail here as overflow, while 99 and 1000 get past it and fail the range check
    // below. What remains, such as 200, fits 16 bits.
    if (static_cast<uint64_t>(s) >= 65536)
      return fail(EngineError::make(ErrorCode::ArithmeticOverflow, std::to_string(s) + " as u16"));
    if (s < 100 || s > 999)
      return fail(api_failure(ApiError::Kind::InvalidApiResponse,
                              std::to_string(s) + " is not a valid HTTP status code"));
    r.status = static_cast<uint16_t>(s);
  }
  if (auto headers = take("headers")) {
    sql::Value obj = QLR_TRY(sql::coerce_to(std::move(*headers), sql::Kind(sql::Kind::Tag::Object)));
    r.headers = QLR_TRY(headers_from_object(obj.as_object()));
  }
  r.body = take("body");
  // Must come after all four takes, or a valid property would still be in the object and be
  // refused.
  if (!o.empty()) return fail(api_failure(ApiError::Kind::InvalidApiResponse, "Contains invalid properties"));
  return r;
}

EngineResult<sql::Value> ApiResponse::into_value() && {
  sql::Object hs = QLR_TRY(headers_into_object(headers));
  sql::Object out;
  // raw, status and headers are always written, with an unset raw as false; body appears only if
  // the action gave one.
  out.insert("raw", sql::Value(raw.value_or(false)));
  out.insert("status", sql::Value(static_cast<int64_t>(status)));
  out.insert("headers", sql::Value(std::move(hs)));
  if (body) out.insert("body", std::move(*body));
  return sql::Value(std::move(out));
}

}  // namespace qlr::engine::fnc
