/*
 * Turns a live-query action into its upper-case keyword, with a final return for values outside
 * the three cases.
 */
#include "engine/dbs/notification.h"

namespace qlr::engine::dbs {

std::string_view notification_action_text(NotificationAction action) {
  switch (action) {
    case NotificationAction::Create: return "CREATE";
    case NotificationAction::Update: return "UPDATE";
    case NotificationAction::Delete: return "DELETE";
  }
  return "";
}

}  // namespace qlr::engine::dbs
