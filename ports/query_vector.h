// The one check a query vector passes before any vector search runs.
#pragma once

#include <span>

#include "platform/result.h"
#include "ports/port_error.h"

namespace qlr::ports {

// Exactly 1024 finite values; otherwise the store failure
// "vecteur attendu : 1024 valeurs finies" (one text for both faults).
[[nodiscard]] Result<void> check_query_vector(std::span<const float> vector);

}  // namespace qlr::ports
