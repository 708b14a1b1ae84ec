// The declarations that the model's headers need to name JSON values and
// reading errors. Reading never produces a ModelError: a refused form is the
// platform's json::DecodeError (platform/record.h, which callers include to
// look at one).
#pragma once

#include "platform/result.h"

namespace qlr::json {
class Value;
struct DecodeError;
}  // namespace qlr::json

namespace qlr::model {

using DecodeError = json::DecodeError;
using DecodeStatus = qlr::Result<void, DecodeError>;
template <class T>
using Decoded = qlr::Result<T, DecodeError>;

}  // namespace qlr::model
