// The engine side of the client: each request's command is dispatched once,
// against the connection's shared state (session, parameters, live-query
// registrations), and answered with a RouterResponse or a ClientError. The
// router keeps nothing between requests.
#pragma once

#include <map>
#include <ostream>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "engine/client/command.h"
#include "engine/dbs/session.h"
#include "engine/exe/query.h"

namespace qlr::engine::kvs {
class KvDatastore;
}

namespace qlr::engine::client {

// The engine version the router reports.
inline constexpr std::string_view kEngineVersion = "2.6.5";

// One connection's state, owned by its local engine and shared with every
// request. Each record has its own read-write lock; holds are taken in the
// order the commands give and never while waiting for another write hold.
struct ConnectionState {
  std::shared_mutex session_mu;
  dbs::Session session;
  std::shared_mutex variables_mu;
  sql::Object variables;
  std::shared_mutex live_mu;
  std::map<platform::Uuid, dbs::NotificationSender> live_queries;
};

[[nodiscard]] ClientResult<RouterResponse> dispatch_command(Command command,
                                                            const std::shared_ptr<const kvs::KvDatastore>& ds,
                                                            ConnectionState& state);

// Statement responses as the client's indexed results; never fails.
[[nodiscard]] QueryResponse to_query_response(std::vector<exe::Response> responses);
// Statement 0's value: with `one`, a one-element array gives its element
// and None, Null or another array give None; without, the value as it is
// (an empty array when there is none). Statement 0's error is returned.
[[nodiscard]] ClientResult<sql::Value> take_result(bool one, std::vector<exe::Response> responses);
// Runs KILL for `id` and takes its one value.
[[nodiscard]] ClientResult<sql::Value> kill_live_query(const kvs::KvDatastore& ds, platform::Uuid id,
                                                       const dbs::Session& session, sql::Object variables);

// Runs the export job into `out`. A reader that went away ends it quietly
// (the Channel error is success); other failures are Engine errors.
[[nodiscard]] ClientResult<void> export_to_channel(const kvs::KvDatastore& ds, const dbs::Session& session,
                                                   kvs::ExportSender out, std::optional<kvs::ExportConfig> config);
// The export into `chunks`, copied from `blocks` into `file` as it comes.
// A write failure is FileRead naming `path` and stops the export; the
// first failure is the answer.
[[nodiscard]] ClientResult<void> export_to_file_join(const kvs::KvDatastore& ds, const dbs::Session& session,
                                                     std::optional<kvs::ExportConfig> config,
                                                     kvs::ExportSender chunks, kvs::ExportReceiver blocks,
                                                     std::ostream& file, const std::filesystem::path& path);

// The connection parameters as query variables.
[[nodiscard]] exe::Variables to_variables(const sql::Object& vars);

}  // namespace qlr::engine::client
