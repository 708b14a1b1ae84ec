/*
 * Turns the model's yes-or-no test of a vector into one fixed store failure.
 */
#include "ports/query_vector.h"

#include "model/embedding.h"

namespace qlr::ports {

Result<void> check_query_vector(std::span<const float> vector) {
  if (!model::is_valid_query_vector(vector)) return fail(PortError::store("vecteur attendu : 1024 valeurs finies"));
  return {};
}

}  // namespace qlr::ports
