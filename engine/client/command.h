// What travels between a client handle and its local engine's router: the
// command (29 kinds, in their declared order), the target of a data command,
// the router's answer and a query's indexed results with their live streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/client/client_error.h"
#include "engine/dbs/notification.h"
#include "engine/kvs/export_config.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/value/value.h"
#include "platform/channel.h"
#include "platform/uuid.h"

namespace qlr::engine::client {

struct ClientInner;

// The target of a data command.
struct Resource {
  enum class Kind : uint8_t { Table, RecordId, Object, Array, Edges, Range, Unspecified };
  Kind kind = Kind::Unspecified;
  sql::Value value;         // Table: a Table value; RecordId, Range: a Thing; Object; Edges
  std::vector<sql::Value> items;  // Array

  [[nodiscard]] static Resource table(std::string name);
  // A record id; one whose id part is a range is of the Range kind.
  [[nodiscard]] static Resource record(sql::Thing thing);
  [[nodiscard]] static Resource object(sql::Object o);
  [[nodiscard]] static Resource array(std::vector<sql::Value> items);
  [[nodiscard]] static Resource unspecified() { return {}; }

  // A single record id whose id part is not a range.
  [[nodiscard]] bool is_single_record() const;
  [[nodiscard]] std::vector<sql::Value> into_values() &&;
};

// Byte blocks of an export, or the failure that ended it.
using ExportItem = std::variant<std::vector<uint8_t>, ClientError>;

namespace cmd {
struct Use { std::optional<std::string> ns, db; };
struct Signup { sql::Object credentials; };
struct Signin { sql::Object credentials; };
struct Authenticate { std::string token; };
struct Invalidate {};
struct Create { Resource what; std::optional<sql::Value> data; };
struct Upsert { Resource what; std::optional<sql::Value> data; };
struct Update { Resource what; std::optional<sql::Value> data; };
struct Insert { std::optional<std::string> what; sql::Value data; };
struct InsertRelation { std::optional<std::string> what; sql::Value data; };
struct Patch { Resource what; sql::Value data; bool upsert = false; };
struct Merge { Resource what; sql::Value data; bool upsert = false; };
struct Select { Resource what; };
struct Delete { Resource what; };
struct Query { sql::Object variables; sql::Query query; };
struct RawQuery { sql::Object variables; std::string query; };
struct ExportFile { std::filesystem::path path; std::optional<kvs::ExportConfig> config; };
struct ExportMl {};
struct ExportBytes { platform::Sender<ExportItem> bytes; std::optional<kvs::ExportConfig> config; };
struct ExportBytesMl {};
struct ImportFile { std::filesystem::path path; };
struct ImportMl {};
struct Health {};
struct Version {};
struct Set { std::string key; sql::Value value; };
struct Unset { std::string key; };
struct SubscribeLive { platform::Uuid uuid; dbs::NotificationSender notification_sender; };
struct Kill { platform::Uuid uuid; };
struct Run { std::string name; std::optional<std::string> version; sql::Array args; };
}  // namespace cmd

using Command = std::variant<cmd::Use, cmd::Signup, cmd::Signin, cmd::Authenticate, cmd::Invalidate, cmd::Create,
                             cmd::Upsert, cmd::Update, cmd::Insert, cmd::InsertRelation, cmd::Patch, cmd::Merge,
                             cmd::Select, cmd::Delete, cmd::Query, cmd::RawQuery, cmd::ExportFile, cmd::ExportMl,
                             cmd::ExportBytes, cmd::ExportBytesMl, cmd::ImportFile, cmd::ImportMl, cmd::Health,
                             cmd::Version, cmd::Set, cmd::Unset, cmd::SubscribeLive, cmd::Kill, cmd::Run>;
static_assert(std::variant_size_v<Command> == 29);

// The notifications of one live query. Releasing the stream kills the live
// query on the engine (in the background; nothing waits for it).
class LiveStream {
 public:
  LiveStream(std::shared_ptr<ClientInner> client, platform::Uuid id, dbs::NotificationReceiver receiver);
  LiveStream(LiveStream&&) noexcept;
  LiveStream& operator=(LiveStream&&) noexcept;
  ~LiveStream();

  [[nodiscard]] const platform::Uuid& id() const { return id_; }
  [[nodiscard]] dbs::NotificationReceiver& notifications() { return *receiver_; }

 private:
  std::shared_ptr<ClientInner> client_;
  platform::Uuid id_;
  std::optional<dbs::NotificationReceiver> receiver_;
};

struct Stats {
  std::optional<sql::Duration> execution_time;
};

// Statement results by index, in the order of the statements.
struct QueryResponse {
  using Outcome = Result<sql::Value, ClientError>;
  std::vector<std::pair<size_t, std::pair<Stats, Outcome>>> results;
  std::vector<std::pair<size_t, Result<std::shared_ptr<LiveStream>, ClientError>>> live_streams;

  [[nodiscard]] size_t num_statements() const { return results.size(); }
  // Removes and returns the entry of `index`; the last entry takes its place.
  [[nodiscard]] std::optional<std::pair<Stats, Outcome>> remove(size_t index);
  // The items of statement `index`: its array's elements or its one value;
  // empty when there is no entry; its error when it failed. The entry is
  // taken: taking it again gives an empty list.
  [[nodiscard]] ClientResult<std::vector<sql::Value>> take_values(size_t index);
};

// What the router answers.
struct RouterResponse {
  std::variant<QueryResponse, sql::Value> body;
  [[nodiscard]] static RouterResponse other(sql::Value v) { return {std::move(v)}; }
  [[nodiscard]] static RouterResponse query(QueryResponse q) { return {std::move(q)}; }
};

}  // namespace qlr::engine::client
