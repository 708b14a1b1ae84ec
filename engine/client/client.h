// The engine client: a handle on one embedded engine connection. Connecting
// starts a local engine (its own threads) that opens the datastore and serves
// every request through the router; the connection ends, orderly, when the
// last copy of the handle goes.
//
//   auto db = QLR_TRY(client::connect("/tmp/copy.vkv").wait());
//   if (const auto& r = db.repair_report()) report(*r);  // what opening repaired
//   QLR_TRY_VOID(db.use_ns("quorin").use_db("vesk").wait());
//   auto res = QLR_TRY(db.query("SELECT * FROM t WHERE a = $a").bind("a", Value(1)).wait());
//   auto rows = QLR_TRY(res.take_values(0));
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/client/client_error.h"
#include "engine/client/command.h"
#include "engine/client/endpoint.h"
#include "engine/sql/value/host_value.h"
#include "kv/repair.h"
#include "platform/channel.h"

namespace qlr::engine::client {

enum class WaitFor : uint8_t { Connection, Database };
enum class ExtraFeature : uint8_t { Backup, LiveQueries };

using ResponseSender = platform::Sender<ClientResult<RouterResponse>>;
using ResponseReceiver = platform::Receiver<ClientResult<RouterResponse>>;

// One request to the local engine.
struct Route {
  int64_t request_id = 0;
  Command command;
  ResponseSender response;
};

// What a connected handle sends requests through.
class Router {
 public:
  Router(platform::Sender<Route> sender, ConnectionConfig config);

  [[nodiscard]] bool has_feature(ExtraFeature f) const;
  [[nodiscard]] const ConnectionConfig& config() const { return config_; }

  // Ids start at 0 and grow by one per request, whichever copy sends.
  [[nodiscard]] ClientResult<ResponseReceiver> send_request(Command command) const;
  [[nodiscard]] ClientResult<sql::Value> receive_value(ResponseReceiver rx) const;
  [[nodiscard]] ClientResult<QueryResponse> receive_query(ResponseReceiver rx) const;
  // For commands that answer nothing: None, Null or an empty array.
  [[nodiscard]] ClientResult<void> execute_unit(Command command) const;
  [[nodiscard]] ClientResult<sql::Value> execute_value(Command command) const;
  [[nodiscard]] ClientResult<QueryResponse> execute_query(Command command) const;

 private:
  mutable platform::Sender<Route> sender_;
  ConnectionConfig config_;
  mutable std::atomic<int64_t> request_counter_{0};
};

struct EngineThread;  // the local engine's own thread, joined at the end

// Shared by every copy of a handle; its end closes the connection.
struct ClientInner {
  std::optional<Router> router;  // set once, before the handle is published
  std::optional<kv::RepairReport> repair;
  std::shared_ptr<EngineThread> engine;

  std::mutex wait_mu;
  std::optional<WaitFor> wait_state;

  ClientInner();
  ~ClientInner();  // closes the request channel and waits for the engine to end
};

class ClientHandle;

class UseDatabaseRequest {
 public:
  UseDatabaseRequest(std::shared_ptr<ClientInner> c, std::string ns, std::string db)
      : client_(std::move(c)), ns_(std::move(ns)), db_(std::move(db)) {}
  [[nodiscard]] ClientResult<void> wait() &&;
  [[nodiscard]] const std::string& ns() const { return ns_; }
  [[nodiscard]] const std::string& db() const { return db_; }

 private:
  std::shared_ptr<ClientInner> client_;
  std::string ns_, db_;
};

class UseNamespaceRequest {
 public:
  UseNamespaceRequest(std::shared_ptr<ClientInner> c, std::string ns) : client_(std::move(c)), ns_(std::move(ns)) {}
  // Names pass unchecked; the router decides.
  [[nodiscard]] UseDatabaseRequest use_db(std::string_view db) && { return {std::move(client_), std::move(ns_), std::string(db)}; }
  [[nodiscard]] UseDatabaseRequest with_database(std::string_view db) && { return std::move(*this).use_db(db); }
  [[nodiscard]] const std::string& ns() const { return ns_; }

 private:
  std::shared_ptr<ClientInner> client_;
  std::string ns_;
};

class QueryRequest {
 public:
  // Binds a parameter of the query; a later binding of a name replaces it.
  QueryRequest& bind(std::string name, sql::Value value) &;
  QueryRequest&& bind(std::string name, sql::Value value) &&;
  // Binds a host value through its engine form; a conversion failure is
  // the request's error when it is awaited.
  template <class T>
  QueryRequest&& bind_host(std::string name, T value) && {
    auto v = sql::host_to_value(std::move(value));
    if (!v) {
      if (!error_) error_ = ClientError(std::move(v).error());
      return std::move(*this);
    }
    return std::move(*this).bind(std::move(name), std::move(*v));
  }
  [[nodiscard]] ClientResult<QueryResponse> wait() &&;

 private:
  friend class ClientHandle;
  std::shared_ptr<ClientInner> client_;
  std::optional<ClientError> error_;
  std::optional<sql::Query> parsed_;
  std::string raw_;
  sql::Object bindings_;
  bool register_live_queries_ = true;
};

class ClientHandle {
 public:
  ClientHandle() : inner_(std::make_shared<ClientInner>()) {}  // unconnected
  explicit ClientHandle(std::shared_ptr<ClientInner> inner) : inner_(std::move(inner)) {}

  [[nodiscard]] ClientResult<const Router*> router() const;
  [[nodiscard]] std::optional<WaitFor> wait_state() const;
  // What opening a VeldrinKV store repaired, when it repaired.
  [[nodiscard]] const std::optional<kv::RepairReport>& repair_report() const { return inner_->repair; }

  [[nodiscard]] UseNamespaceRequest use_ns(std::string_view ns) const { return {inner_, std::string(ns)}; }
  [[nodiscard]] QueryRequest query(std::string_view text) const;
  [[nodiscard]] ClientResult<SemVer> version() const;
  // The other commands, each sent once and awaited.
  [[nodiscard]] ClientResult<sql::Value> run(Command command) const;
  [[nodiscard]] ClientResult<void> set(std::string key, sql::Value value) const;
  [[nodiscard]] ClientResult<void> unset(std::string key) const;
  [[nodiscard]] ClientResult<std::string> signin(sql::Object credentials) const;
  [[nodiscard]] ClientResult<std::string> signup(sql::Object credentials) const;
  [[nodiscard]] ClientResult<void> authenticate(std::string token) const;
  [[nodiscard]] ClientResult<void> invalidate() const;

  [[nodiscard]] const std::shared_ptr<ClientInner>& inner() const { return inner_; }

 private:
  std::shared_ptr<ClientInner> inner_;
};

// The results of statement `index` as host records: each item's content
// form read by `reader` (a Result<T, std::string> of a platform::Content).
// A record that does not read is the engine's Serialization error.
template <class T, class Reader>
[[nodiscard]] ClientResult<std::vector<T>> take(QueryResponse& response, size_t index, Reader&& reader) {
  auto items = QLR_TRY(response.take_values(index));
  std::vector<T> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    auto content = sql::serialize_to_content(item);
    if (!content) return fail(ClientError(std::move(content).error()));
    auto record = reader(*content);
    if (!record) return fail(ClientError(EngineError::make(ErrorCode::Serialization, std::move(record).error())));
    out.push_back(std::move(*record));
  }
  return out;
}

// A new notification channel registered on the engine for `id`.
[[nodiscard]] ClientResult<dbs::NotificationReceiver> register_live_query(const Router& router, platform::Uuid id);
// Sends Kill for `id` on a thread of its own and ignores the outcome.
void kill_in_background(std::shared_ptr<ClientInner> client, platform::Uuid id);

// The pending connect; nothing runs until it is awaited.
class ConnectRequest {
 public:
  explicit ConnectRequest(ClientResult<Endpoint> endpoint) : endpoint_(std::move(endpoint)) {}
  [[nodiscard]] ClientResult<ClientHandle> wait() &&;

 private:
  ClientResult<Endpoint> endpoint_;
  size_t capacity_ = 0;  // 0: unbounded
};

// A connect to the VeldrinKV store at `path`.
[[nodiscard]] ConnectRequest connect(const std::filesystem::path& path);
// A connect to a datastore address: "rocksdb://dir", "veldrinkv://dir" ...
[[nodiscard]] ConnectRequest connect_address(std::string_view address);
// A connect to an endpoint built by the caller (its configuration applies).
[[nodiscard]] ConnectRequest connect_endpoint(Endpoint endpoint);

}  // namespace qlr::engine::client
