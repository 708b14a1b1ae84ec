/*
 * Runs an embedded engine on a thread of its own and turns client calls into messages to it. A
 * connect starts that thread, waits for its ready report and returns a handle whose shared
 * ClientInner holds the router. A call wraps its command in a Route with its own reply channel,
 * sends it on the request channel and blocks until the reply comes. Query text is parsed on the
 * caller's thread before anything is sent, and its live statements are subscribed once the
 * response is back. Resetting the router closes the request channel, which lets the engine thread
 * end.
 */
#include "engine/client/client.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "engine/client/local_engine.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/syn/entry.h"
#include "platform/thread.h"

namespace qlr::engine::client {

namespace {

constexpr std::string_view kSendClosed = "sending into a closed channel";
constexpr std::string_view kRecvClosed = "receiving from an empty and closed channel";

ClientError internal(std::string_view text) { return ClientError(ApiError::internal(std::string(text))); }

// Turns the 0 that ConnectRequest uses for "unbounded" into the largest size_t; other values pass
// through, so 64 stays 64.
size_t channel_capacity(size_t capacity) {
  return capacity == 0 ? std::numeric_limits<size_t>::max() : capacity;
}

}  // namespace

// The header only declares this type, so it must be complete here, where the thread is stored and
// joined.
struct EngineThread {
  platform::Thread thread;
};

ClientInner::ClientInner() = default;

ClientInner::~ClientInner() {
  // Dropping the router drops the request sender: the engine's loop sees
  // the channel close and shuts down; waiting here makes the end orderly,
  // so the store is closed when the last handle is gone.
  router.reset();
  if (engine) (void)engine->thread.join();
}

Router::Router(platform::Sender<Route> sender, ConnectionConfig config)
    : sender_(std::move(sender)), config_(std::move(config)) {}

bool Router::has_feature(ExtraFeature f) const { return f == ExtraFeature::Backup || f == ExtraFeature::LiveQueries; }

// Each request carries its own reply channel, so concurrent callers need not match replies by id.
// One slot is enough because the receive methods read a single reply. The id is used up even when
// the send fails.
ClientResult<ResponseReceiver> Router::send_request(Command command) const {
  int64_t id = request_counter_.fetch_add(1);
  auto ch = platform::make_channel<ClientResult<RouterResponse>>(1);
  Route route{id, std::move(command), std::move(ch.sender)};
  auto sent = sender_.send(std::move(route));
  if (!sent) return fail(internal(kSendClosed));
  return std::move(ch.receiver);
}

// Blocks for the reply. A channel closed without one is an internal error, and an error sent by
// the engine is passed on as it is. A body that holds no Value reads as None, which execute_unit
// takes as an empty answer.
ClientResult<sql::Value> Router::receive_value(ResponseReceiver rx) const {
  auto m = rx.recv();
  if (!m) return fail(internal(kRecvClosed));
  if (!*m) return fail(std::move(*m).error());
  auto& body = (*m)->body;
  if (auto* v = std::get_if<sql::Value>(&body)) return std::move(*v);
  return sql::Value::none();
}

// Follows the same path as receive_value, but a body without a QueryResponse becomes an empty
// response.
ClientResult<QueryResponse> Router::receive_query(ResponseReceiver rx) const {
  auto m = rx.recv();
  if (!m) return fail(internal(kRecvClosed));
  if (!*m) return fail(std::move(*m).error());
  auto& body = (*m)->body;
  if (auto* q = std::get_if<QueryResponse>(&body)) return std::move(*q);
  return QueryResponse{};
}

ClientResult<void> Router::execute_unit(Command command) const {
  auto rx = QLR_TRY(send_request(std::move(command)));
  auto v = QLR_TRY(receive_value(std::move(rx)));
  // The check comes after the engine has answered, so failing here undoes nothing. A reply of 5,
  // for instance, is refused and travels inside the error, where the caller can still read it.
  if (v.is_nullish() || (v.is_array() && v.as_array().empty())) return {};
  return fail(ClientError(ApiError::value_conversion(std::move(v), "expected the database to return nothing")));
}

ClientResult<sql::Value> Router::execute_value(Command command) const {
  auto rx = QLR_TRY(send_request(std::move(command)));
  return receive_value(std::move(rx));
}

ClientResult<QueryResponse> Router::execute_query(Command command) const {
  auto rx = QLR_TRY(send_request(std::move(command)));
  return receive_query(std::move(rx));
}

// The pointer leads into the shared ClientInner, so it is valid only while some handle or request
// keeps that object alive.
ClientResult<const Router*> ClientHandle::router() const {
  if (!inner_->router) return fail(ClientError(ApiError(ApiErrorKind::ConnectionUninitialised)));
  return &*inner_->router;
}

std::optional<WaitFor> ClientHandle::wait_state() const {
  std::lock_guard lock(inner_->wait_mu);
  return inner_->wait_state;
}

ClientResult<void> UseDatabaseRequest::wait() && {
  ClientHandle h(client_);
  const Router* r = QLR_TRY(h.router());
  QLR_TRY_VOID(r->execute_unit(cmd::Use{ns_, db_}));
  // The state moves to Database only after the engine accepted the names; a failed Use leaves it
  // as it was. The lock is taken after the round trip, so wait_state() is not held up by a slow
  // engine.
  std::lock_guard lock(client_->wait_mu);
  client_->wait_state = WaitFor::Database;
  return {};
}

QueryRequest& QueryRequest::bind(std::string name, sql::Value value) & {
  bindings_.insert(std::move(name), std::move(value));
  return *this;
}

QueryRequest&& QueryRequest::bind(std::string name, sql::Value value) && {
  bindings_.insert(std::move(name), std::move(value));
  return std::move(*this);
}

// Never fails directly: a missing connection or a parse error is stored in the request and
// surfaces in wait(), so calls to bind can be chained without a check between them.
QueryRequest ClientHandle::query(std::string_view text) const {
  QueryRequest q;
  q.client_ = inner_;
  auto r = router();
  if (!r) {
    q.error_ = std::move(r).error();
    return q;
  }
  // The parser gets its experimental switches from the connection's own configuration, so the same
  // text may parse on one connection and fail on another.
  syn::ExperimentalCapabilities caps;
  const auto& c = (*r)->config().capabilities;
  caps.record_references = c.allows_experimental(cnf::ExperimentalTarget::RecordReferences);
  caps.bearer_access = c.allows_experimental(cnf::ExperimentalTarget::BearerAccess);
  caps.define_api = c.allows_experimental(cnf::ExperimentalTarget::DefineApi);
  auto parsed = syn::parse_with_capabilities(text, caps);
  if (!parsed)
    q.error_ = ClientError(std::move(parsed).error());
  else
    q.parsed_ = std::move(*parsed);
  return q;
}

ClientResult<QueryResponse> QueryRequest::wait() && {
  ClientHandle h(client_);
  const Router* router = QLR_TRY(h.router());
  if (error_) return fail(std::move(*error_));
  if (!parsed_) return router->execute_query(cmd::RawQuery{std::move(bindings_), std::move(raw_)});
  std::vector<size_t> live;
  if (register_live_queries_) {
    size_t n = 0;
    // Results are numbered without the transaction statements, so the counter must skip them too.
    // For BEGIN; SELECT; LIVE SELECT; COMMIT the SELECT is 0 and the live statement is 1, not 2.
    for (const auto& s : parsed_->statements) {
      auto k = s.kind();
      if (k == sql::StatementKind::Begin || k == sql::StatementKind::Cancel || k == sql::StatementKind::Commit)
        continue;
      if (k == sql::StatementKind::Live) live.push_back(n);
      ++n;
    }
  }
  // Checked before the query goes out, so a refusal here leaves nothing executed.
  if (!live.empty() && !router->has_feature(ExtraFeature::LiveQueries))
    return fail(ClientError(ApiError(ApiErrorKind::LiveQueriesNotSupported)));
  // This moves the statements away, so the live indexes had to be collected before it.
  auto response = QLR_TRY(router->execute_query(cmd::Query{std::move(bindings_), std::move(*parsed_)}));
  for (size_t index : live) {
    auto it = std::find_if(response.results.begin(), response.results.end(),
                           [&](const auto& e) { return e.first == index; });
    if (it == response.results.end()) continue;
    auto& outcome = it->second.second;
    // Starts as the "not a live query" error and keeps it when the statement itself failed; only a
    // successful outcome replaces it below.
    Result<std::shared_ptr<LiveStream>, ClientError> stream =
        std::unexpected(ClientError(ApiError::not_live_query(index)));
    if (outcome) {
      // A wrong result type ends the whole call, while a failed subscription below becomes the
      // error of that one stream and leaves the other results usable.
      if (outcome->kind() != sql::ValueKind::Uuid)
        return fail(internal("successfull live query did not return a uuid"));
      platform::Uuid id = outcome->as_uuid();
      auto rx = register_live_query(*router, id);
      if (rx)
        stream = std::make_shared<LiveStream>(client_, id, std::move(*rx));
      else
        stream = std::unexpected(std::move(rx).error());
    }
    // Drops an entry the response may already hold for this statement, so each index has one
    // stream.
    std::erase_if(response.live_streams, [&](const auto& e) { return e.first == index; });
    response.live_streams.emplace_back(index, std::move(stream));
  }
  return response;
}

ClientResult<SemVer> ClientHandle::version() const {
  const Router* r = QLR_TRY(router());
  auto v = QLR_TRY(r->execute_value(cmd::Version{}));
  std::string raw = v.is_strand() ? v.as_text() : v.to_sql();
  // A view into raw, which must therefore outlive it. "veldrindb-2.1.0" is parsed as 2.1.0, while
  // the error below quotes the raw text with its prefix.
  std::string_view rest = raw;
  while (rest.starts_with("veldrindb-")) rest.remove_prefix(10);
  auto parsed = SemVer::parse(rest);
  if (!parsed) return fail(ClientError(ApiError(ApiErrorKind::InvalidSemanticVersion, {"\"" + raw + "\""})));
  return *parsed;
}

ClientResult<sql::Value> ClientHandle::run(Command command) const {
  const Router* r = QLR_TRY(router());
  return r->execute_value(std::move(command));
}

ClientResult<void> ClientHandle::set(std::string key, sql::Value value) const {
  const Router* r = QLR_TRY(router());
  return r->execute_unit(cmd::Set{std::move(key), std::move(value)});
}

ClientResult<void> ClientHandle::unset(std::string key) const {
  const Router* r = QLR_TRY(router());
  return r->execute_unit(cmd::Unset{std::move(key)});
}

namespace {
// Passes a failure through and gives text as its bare content; another kind of value is rendered
// as SQL rather than refused.
ClientResult<std::string> token_of(ClientResult<sql::Value> v) {
  if (!v) return fail(std::move(v).error());
  return v->is_strand() ? v->as_text() : v->to_sql();
}
}  // namespace

ClientResult<std::string> ClientHandle::signin(sql::Object credentials) const {
  return token_of(run(cmd::Signin{std::move(credentials)}));
}

ClientResult<std::string> ClientHandle::signup(sql::Object credentials) const {
  return token_of(run(cmd::Signup{std::move(credentials)}));
}

ClientResult<void> ClientHandle::authenticate(std::string token) const {
  const Router* r = QLR_TRY(router());
  return r->execute_unit(cmd::Authenticate{std::move(token)});
}

ClientResult<void> ClientHandle::invalidate() const {
  const Router* r = QLR_TRY(router());
  return r->execute_unit(cmd::Invalidate{});
}

ClientResult<dbs::NotificationReceiver> register_live_query(const Router& router, platform::Uuid id) {
  // With the largest capacity there is no practical limit on queued notifications, so a reader
  // that falls behind lets them pile up in memory.
  auto ch = platform::make_channel<dbs::Notification>(std::numeric_limits<size_t>::max());
  // The engine gets the sending end. If it refuses the subscription, the receiver is dropped here
  // too and only the error is returned.
  QLR_TRY_VOID(router.execute_unit(cmd::SubscribeLive{id, std::move(ch.sender)}));
  return std::move(ch.receiver);
}

// The thread owns a reference to the client, so the router stays in place until the kill has been
// answered, even if the caller drops its last handle meanwhile.
void kill_in_background(std::shared_ptr<ClientInner> client, platform::Uuid id) {
  // Nothing waits for the kill, and its outcome is not looked at.
  std::thread([client = std::move(client), id]() mutable {
    platform::set_current_thread_name("qlr-live-kill");
    if (client->router) (void)client->router->execute_unit(cmd::Kill{id});
    // If this was the last reference, ~ClientInner runs here and joins the engine on this thread,
    // not on the caller's.
    client.reset();
  }).detach();
}

ClientResult<ClientHandle> ConnectRequest::wait() && {
  // An address or path that gave no endpoint is reported here, before a thread or channel exists.
  if (!endpoint_) return fail(std::move(endpoint_).error());
  Endpoint endpoint = std::move(*endpoint_);
  auto requests = platform::make_channel<Route>(channel_capacity(capacity_));
  auto startup = platform::make_channel<ClientResult<EngineReady>>(1);
  // Copied now because the endpoint moves into the engine thread, while the router needs the
  // configuration as well.
  ConnectionConfig config = endpoint.config;
  auto engine = std::make_shared<EngineThread>();
  auto thread = platform::Thread::start(
      "qlr-engine", platform::kBigStackBytes,
      [endpoint = std::move(endpoint), tx = std::move(startup.sender), rx = std::move(requests.receiver)]() mutable {
        run_local_engine(std::move(endpoint), std::move(tx), std::move(rx));
      });
  if (!thread) return fail(internal(thread.error().message));
  engine->thread = std::move(*thread);
  // Blocks until the engine reports that it is ready or failed. If the thread ends without a
  // report, its sender is dropped and recv fails instead of hanging.
  auto ready = startup.receiver.recv();
  // The request channel is still open at this join, so it relies on run_local_engine returning by
  // itself after a failed start.
  if (!ready || !*ready) {
    (void)engine->thread.join();
    if (!ready) return fail(internal(kRecvClosed));
    return fail(std::move(*ready).error());
  }
  // All fields are filled before the handle is returned, so no other thread can see them half set
  // and wait_state needs no lock here.
  auto inner = std::make_shared<ClientInner>();
  inner->repair = std::move((*ready)->repair);
  // The sender moves into the router and no copy stays behind; otherwise resetting the router
  // would not close the channel and ~ClientInner would wait forever.
  inner->router.emplace(std::move(requests.sender), std::move(config));
  inner->engine = std::move(engine);
  inner->wait_state = WaitFor::Connection;
  return ClientHandle(std::move(inner));
}

ConnectRequest connect(const std::filesystem::path& path) { return ConnectRequest(endpoint_from_path(path)); }

ConnectRequest connect_address(std::string_view address) { return ConnectRequest(endpoint_from_address(address)); }

ConnectRequest connect_endpoint(Endpoint endpoint) { return ConnectRequest(std::move(endpoint)); }

}  // namespace qlr::engine::client
