// The recovery tool reports every failure as a French text; each step wraps
// the cause with its own label ("copie de ...", "ouverture de ...").
#pragma once

#include <string>

#include "platform/result.h"

namespace qlr::app {

using ErrorText = std::string;

template <class T>
using Result = qlr::Result<T, ErrorText>;

}  // namespace qlr::app
