// The format of an API request body, named by its media type. The member
// order is the order of the media-type table of the API layer.
#pragma once

#include <cstdint>

namespace qlr::engine::api {

enum class BodyFormat : uint8_t {
  Json,         // "application/json"
  Cbor,         // "application/cbor"
  MessagePack,  // "application/pack"
  Veldrindb,    // "application/veldrindb": one value in the stored record format
};

}  // namespace qlr::engine::api
