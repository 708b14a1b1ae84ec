#include "ports/relation_records.h"

#include <algorithm>

namespace qlr::ports {

std::string_view arrow(Direction direction) {
  switch (direction) {
    case Direction::outgoing: return "->";
    case Direction::incoming: return "<-";
    case Direction::both: return "<->";
  }
  return "->";
}

bool RelationFilter::matches(const model::Relation& relation) const {
  auto admits = [](const auto& list, const auto& value) {
    return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
  };
  if (!admits(types, relation.key.kind)) return false;
  if (!admits(statuses, relation.status)) return false;
  // Written as a positive test so that NaN, which compares false, fails it.
  if (min_confidence && !(relation.confidence >= *min_confidence)) return false;
  return true;
}

}  // namespace qlr::ports
