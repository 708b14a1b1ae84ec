// The message a live query receives for one changed record, and the channel
// that carries it from the document pipeline to the client.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/sql/value/value.h"
#include "platform/channel.h"
#include "platform/uuid.h"

namespace qlr::engine::dbs {

enum class NotificationAction : uint8_t { Create, Update, Delete };

// "CREATE", "UPDATE", "DELETE".
[[nodiscard]] std::string_view notification_action_text(NotificationAction action);

struct Notification {
  platform::Uuid id;  // the live query's
  NotificationAction action = NotificationAction::Create;
  sql::Value record;  // the record id as a value
  sql::Value result;
};

using NotificationSender = platform::Sender<Notification>;
using NotificationReceiver = platform::Receiver<Notification>;

}  // namespace qlr::engine::dbs
