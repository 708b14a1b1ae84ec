/*
 * Builds the texts of two error types, each in a form for readers and a debug form that names the
 * variant and its data. ApiError selects its wording by a kind and carries a size or a string for
 * the kinds that need one. IamError has two shapes, told apart by whether a role is set, and its
 * factory functions fill in the matching fields.
 */
#include "engine/err/api_error.h"

namespace qlr::engine {

// Divides only while the value is an exact multiple of 1024, so nothing is rounded: 1048576 gives
// 1mb, but 1536 stays 1536b. Zero gives 0b, and the limit of 5 keeps the index inside the unit
// table.
std::string bytesize_text(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"b", "kb", "mb", "gb", "tb", "pb"};
  unsigned unit = 0;
  while (unit < 5 && bytes != 0 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + kUnits[unit];
}

std::string ApiError::text() const {
  switch (kind_) {
    case Kind::InvalidRequestBody: return "Invalid request body: Expected data frame but received another frame type";
    case Kind::RequestBodyTooLarge:
      return "Invalid request body: The body exceeded the max payload size of " + bytesize_text(size_);
    case Kind::BodyDecodeFailure: return "Failed to decode the request body";
    case Kind::BodyEncodeFailure: return "Failed to encode the response body";
    case Kind::InvalidApiResponse: return "Invalid API response: " + text_;
    case Kind::InvalidFormat: return "Invalid Accept or Content-Type header";
    case Kind::MissingFormat: return "Missing Accept or Content-Type header";
    case Kind::Unreachable: return "An unreachable error occured: " + text_;
  }
  return {};
}

std::string ApiError::debug() const {
  // Indexed by the numeric value of the kind, so the names must keep the order of the enum.
  static constexpr const char* kNames[] = {"InvalidRequestBody", "RequestBodyTooLarge", "BodyDecodeFailure",
                                           "BodyEncodeFailure",  "InvalidApiResponse",  "InvalidFormat",
                                           "MissingFormat",      "Unreachable"};
  std::string out = kNames[static_cast<unsigned>(kind_)];
  std::string payload;
  // Only these kinds show data, as in RequestBodyTooLarge(1024); the others print the bare name.
  if (kind_ == Kind::RequestBodyTooLarge) payload = std::to_string(size_);
  if (kind_ == Kind::InvalidApiResponse || kind_ == Kind::Unreachable) payload = debug_quote(text_);
  if (!payload.empty()) {
    out.push_back('(');
    out.append(payload);
    out.push_back(')');
  }
  return out;
}

IamError IamError::invalid_role(std::string role) {
  IamError e;
  e.role_ = std::move(role);
  return e;
}

IamError IamError::not_allowed(std::string actor, std::string action, std::string resource) {
  IamError e;
  e.actor_ = std::move(actor);
  e.action_ = std::move(action);
  e.resource_ = std::move(resource);
  return e;
}

std::string IamError::text() const {
  if (role_) return "Invalid role '" + *role_ + "'";
  // The actor, action and resource are left out here and appear only in debug().
  return "Not enough permissions to perform this action";
}

std::string IamError::debug() const {
  if (role_) return "InvalidRole(" + debug_quote(*role_) + ")";
  return "NotAllowed { actor: " + debug_quote(actor_) + ", action: " + debug_quote(action_) +
         ", resource: " + debug_quote(resource_) + " }";
}

}  // namespace qlr::engine
