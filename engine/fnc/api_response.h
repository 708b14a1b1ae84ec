// The values that cross between a query and an API endpoint: the request
// object an action sees as $request, the body format its headers choose,
// and the response an action's value is read as and given back as.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "engine/err/engine_error.h"
#include "engine/fnc/http_headers.h"
#include "engine/sql/text/render_method.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::fnc {

struct ApiInvocation {
  sql::Object params;
  sql::Method method = sql::Method::Get;
  HeaderMap query;  // names as given, in order
  HeaderMap headers;

  // { body, headers, method, params, query }.
  [[nodiscard]] EngineResult<sql::Value> request_value(sql::Value body) &&;
};

enum class BodyFormat : uint8_t { Json, Cbor, MessagePack, Veldrindb };

// The Accept header, else Content-Type, compared exactly with the four media
// types; ApiError MissingFormat or InvalidFormat.
[[nodiscard]] EngineResult<BodyFormat> api_body_format_from_content_type(const HeaderMap& headers);

// A request body given as bytes, read in the format. ApiError
// BodyDecodeFailure when it does not read, or when the format's decoder is
// not part of this build.
[[nodiscard]] EngineResult<sql::Value> decode_request_body(BodyFormat format, std::span<const uint8_t> bytes);

struct ApiResponse {
  std::optional<bool> raw;
  uint16_t status = 200;
  HeaderMap headers;
  std::optional<sql::Value> body;

  [[nodiscard]] static EngineResult<ApiResponse> try_from_value(sql::Value v);
  [[nodiscard]] EngineResult<sql::Value> into_value() &&;
};

}  // namespace qlr::engine::fnc
