#include "store/param_forms.h"

#include <string>
#include <utility>
#include <vector>

#include "model/event.h"
#include "model/node.h"
#include "model/relation.h"
#include "model/work.h"
#include "platform/content.h"

namespace qlr::model {

namespace {

// A variant without payload: the enumeration's name, the variant's index
// (its declaration order) and its text.
template <class E>
platform::Content param_unit_variant(const char* enumeration, E variant) {
  return platform::Content::unit_variant(enumeration, static_cast<uint32_t>(variant), std::string(as_str(variant)));
}

}  // namespace

engine::sql::ContentResult to_content(NodeKind kind) { return param_unit_variant("NodeKind", kind); }
engine::sql::ContentResult to_content(NodeStatus status) { return param_unit_variant("NodeStatus", status); }
engine::sql::ContentResult to_content(RelationType type) { return param_unit_variant("RelationType", type); }
engine::sql::ContentResult to_content(WorkClass work_class) { return param_unit_variant("WorkClass", work_class); }
engine::sql::ContentResult to_content(EventClass event_class) {
  return param_unit_variant("EventClass", event_class);
}

engine::sql::ContentResult to_content(const Scope& scope) {
  std::vector<platform::ContentField> fields;
  fields.push_back({"kind", param_unit_variant("Scope", scope.kind())});
  // Profile and agent carry no id: no "id" key at all, not an empty one.
  if (scope.has_id()) fields.push_back({"id", platform::Content::text(scope.id().as_str())});
  return platform::Content::fields_struct("Scope", std::move(fields));
}

}  // namespace qlr::model
