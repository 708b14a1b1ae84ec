#include "engine/client/router.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/iam/signin/signin.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/export_job.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/value/thing.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace qlr::engine::client {

namespace {

using sql::Value;

ClientError engine_error(EngineError e) { return ClientError(std::move(e)); }

ClientError api(ApiErrorKind kind) { return ClientError(ApiError(kind)); }

sql::Object copy_variables(ConnectionState& st) {
  std::shared_lock lock(st.variables_mu);
  return st.variables;
}

sql::Query one_statement(sql::Statement s) {
  sql::Query q;
  q.statements.push_back(std::move(s));
  return q;
}

std::optional<sql::Data> data_clause(sql::Data::Kind kind, std::optional<Value> value) {
  if (!value) return std::nullopt;
  sql::Data d;
  d.kind = kind;
  d.value = std::move(*value);
  return d;
}

sql::Output output(sql::Output::Kind kind) {
  sql::Output o;
  o.kind = kind;
  return o;
}

// Runs `query` holding the session (and, for the commands that keep it
// through the call, the variables) as the dispatch table says.
ClientResult<std::vector<exe::Response>> run(const kvs::KvDatastore& ds, ConnectionState& st, sql::Query query,
                                            bool hold_variables) {
  if (hold_variables) {
    std::shared_lock session(st.session_mu);
    std::shared_lock vars(st.variables_mu);
    auto r = exe::process(ds, std::move(query), st.session, to_variables(st.variables));
    if (!r) return fail(engine_error(std::move(r).error()));
    return std::move(*r);
  }
  sql::Object vars = copy_variables(st);
  std::shared_lock session(st.session_mu);
  auto r = exe::process(ds, std::move(query), st.session, to_variables(vars));
  if (!r) return fail(engine_error(std::move(r).error()));
  return std::move(*r);
}

ClientResult<RouterResponse> other_of(ClientResult<std::vector<exe::Response>> r, bool one) {
  if (!r) return fail(std::move(r).error());
  return RouterResponse::other(QLR_TRY(take_result(one, std::move(*r))));
}

ClientResult<RouterResponse> query_of(ClientResult<std::vector<exe::Response>> r) {
  if (!r) return fail(std::move(r).error());
  return RouterResponse::query(to_query_response(std::move(*r)));
}

template <class S>
sql::Query write_statement(Resource what, std::optional<sql::Data> data, sql::Output::Kind out) {
  S s;
  s.what = std::move(what).into_values();
  s.data = std::move(data);
  s.output = output(out);
  return one_statement(sql::boxed<S>(std::move(s)));
}

sql::Query insert_statement(std::optional<std::string> what, Value data, bool relation) {
  sql::InsertStatement s;
  if (what) s.into = Value::table(std::move(*what));
  s.data.kind = sql::Data::Kind::SingleExpression;
  s.data.value = std::move(data);
  s.output = output(sql::Output::Kind::After);
  s.relation = relation;
  return one_statement(sql::boxed<sql::InsertStatement>(std::move(s)));
}

// Patch and Merge: UPSERT or UPDATE with the given data clause.
sql::Query change_statement(Resource what, sql::Data::Kind kind, Value data, bool upsert) {
  auto d = data_clause(kind, std::move(data));
  if (upsert) return write_statement<sql::UpsertStatement>(std::move(what), std::move(d), sql::Output::Kind::After);
  return write_statement<sql::UpdateStatement>(std::move(what), std::move(d), sql::Output::Kind::After);
}

ClientResult<RouterResponse> run_function(const kvs::KvDatastore& ds, ConnectionState& st, cmd::Run c) {
  sql::Function f;
  if (c.name.starts_with("fn::")) {
    f.kind = sql::Function::Kind::Custom;
    f.name = c.name.substr(4);
  } else if (c.name.starts_with("ml::")) {
    return fail(ClientError(
        ApiError::message("tried to call an ML function `" + c.name + "` but the `ml` feature is not enabled")));
  } else {
    f.kind = sql::Function::Kind::Normal;
    f.name = c.name;
  }
  f.args = std::move(c.args);
  return other_of(run(ds, st, one_statement(Value(std::move(f))), true), true);
}

ClientResult<RouterResponse> set_param(const kvs::KvDatastore& ds, ConnectionState& st, cmd::Set c) {
  sql::Object vars = copy_variables(st);
  vars.insert(c.key, c.value);
  std::shared_lock session(st.session_mu);
  // The copy already binds the key to the uncomputed value, so a protected
  // name is refused by the datastore and nothing changes.
  auto v = exe::compute(ds, std::move(c.value), st.session, to_variables(vars));
  if (!v) return fail(engine_error(std::move(v).error()));
  std::unique_lock write(st.variables_mu);
  if (v->is_none())
    st.variables.remove(c.key);
  else
    st.variables.insert(std::move(c.key), std::move(*v));
  return RouterResponse::other(Value::none());
}

// Query and RawQuery: the command's own variables override the
// connection's for this query only.
ClientResult<RouterResponse> query(ConnectionState& st, sql::Object own,
                                   const std::function<EngineResult<std::vector<exe::Response>>(
                                       const dbs::Session&, exe::Variables)>& call) {
  sql::Object vars = copy_variables(st);
  for (auto& [k, v] : own) vars.insert(k, v);
  std::shared_lock session(st.session_mu);
  auto r = call(st.session, to_variables(vars));
  if (!r) return fail(engine_error(std::move(r).error()));
  return RouterResponse::query(to_query_response(std::move(*r)));
}

dbs::Session session_copy(ConnectionState& st) {
  std::shared_lock lock(st.session_mu);
  return st.session;
}

// The file a path names: symbolic links followed to their end (a missing
// end is where the export creates its file), so that the link survives.
std::filesystem::path link_target(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  std::error_code ec;
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec)); ++hops) {
    std::filesystem::path next = std::filesystem::read_symlink(at, ec);
    if (ec) break;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at;
}

// "<name>.partial-PID-N" beside the target, the name cut (at a character
// boundary) so that the whole stays a legal file name.
std::filesystem::path partial_path(const std::filesystem::path& target) {
  constexpr size_t kNameMax = 255;
  static std::atomic<uint64_t> exports{0};
  const std::string suffix = ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(exports.fetch_add(1));
  std::string name = target.filename().string();
  if (name.size() + suffix.size() > kNameMax) {
    size_t keep = kNameMax - suffix.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name.resize(keep);
  }
  return target.parent_path() / (name + suffix);
}

// The process's file-creation mask, read without changing it where /proc
// tells it (umask(2) changes it for every thread at once, so it is only the
// fallback).
mode_t creation_mask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// What an earlier export at the target carries that a new file would not:
// its permission bits, owner and group, and its other names (hard links).
struct EarlierFile {
  bool exists = false;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  nlink_t links = 0;
};

EarlierFile earlier_file(const std::filesystem::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {true, static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid, st.st_nlink};
}

// Gives the finished file the mode the target had (or, for a new target,
// the one a plain creation would give). The owner and group are kept where
// the process may set them; a change of owner clears set-id bits, so the
// mode comes after it.
Result<void, std::string> give_final_mode(const std::filesystem::path& written, const EarlierFile& earlier) {
  if (earlier.exists && (earlier.uid != ::geteuid() || earlier.gid != ::getegid()) &&
      ::chown(written.c_str(), earlier.uid, earlier.gid) != 0 && errno != EPERM)
    return fail(platform::system_error_text(errno));
  const mode_t mode = earlier.exists ? earlier.mode : (0666 & ~creation_mask());
  if (::chmod(written.c_str(), mode) != 0) return fail(platform::system_error_text(errno));
  return {};
}

// Copies the finished export into the target's own inode, so that every
// hard link to it shows the new export; then flushes it. `touched` is set
// once the target is opened for the copy: from then on a failure may have
// left it without the earlier export.
Result<void, std::string> copy_in_place(const std::filesystem::path& from, const std::filesystem::path& to,
                                        bool& touched) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(platform::system_error_text(errno));
  const int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return fail(platform::system_error_text(e));
  }
  touched = true;
  auto done = [&](int e) -> Result<void, std::string> {
    ::close(in);
    ::close(out);
    if (e != 0) return fail(platform::system_error_text(e));
    return {};
  };
  char buf[1 << 16];
  while (true) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done(errno);
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return done(errno);
      }
      off += w;
    }
  }
  if (auto synced = platform::sync_open_file(out, to); !synced) return done(synced.error().code ? synced.error().code : EIO);
  return done(0);
}

ClientResult<RouterResponse> export_file(const std::shared_ptr<const kvs::KvDatastore>& ds, ConnectionState& st,
                                         cmd::ExportFile c) {
  auto chunks = platform::make_channel<kvs::ExportBytes>(1);
  dbs::Session copy = session_copy(st);
  const std::filesystem::path target = link_target(c.path);
  std::error_code ec;
  const auto kind = std::filesystem::status(target, ec).type();
  // A FIFO, a device or a socket is written where it is: it cannot be
  // replaced by a file. A regular file gets the export in a file of its own
  // beside it, renamed over it once complete: a failed export neither
  // leaves a partial file nor destroys an earlier export at that path.
  const bool in_place = kind == std::filesystem::file_type::fifo || kind == std::filesystem::file_type::character ||
                        kind == std::filesystem::file_type::block || kind == std::filesystem::file_type::socket;
  const std::filesystem::path written = in_place ? target : partial_path(target);
  const EarlierFile earlier = in_place ? EarlierFile{} : earlier_file(target);
  if (!in_place) {
    // Readable by its owner only while it is written: exports hold
    // password hashes, and the target's own mode is given only at the end.
    const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(ClientError(ApiError::file_open(c.path.string(), platform::system_error_text(errno))));
    ::close(fd);
  }
  std::ofstream out(written, std::ios::binary | std::ios::trunc);
  if (!out) {
    const int e = errno;
    std::error_code ignored;
    if (!in_place) std::filesystem::remove(written, ignored);
    return fail(ClientError(ApiError::file_open(c.path.string(), platform::system_error_text(e))));
  }
  auto r = export_to_file_join(*ds, copy, std::move(c.config), std::move(chunks.sender), std::move(chunks.receiver),
                               out, c.path);
  out.close();
  // Bytes still buffered are written by the close: a failure there is a
  // failed export, not a short one reported done.
  if (r && out.fail()) r = fail(ClientError(ApiError::file_read(c.path.string(), platform::system_error_text(errno))));
  if (in_place) {
    if (!r) return fail(std::move(r).error());
    return RouterResponse::other(Value::none());
  }
  std::error_code ignored;
  if (!r) {
    std::filesystem::remove(written, ignored);
    return fail(std::move(r).error());
  }
  // A target with other names is rewritten in place from the finished,
  // flushed export, so that every name shows it; a rename would leave the
  // old bytes under the other names.
  if (earlier.exists && earlier.links > 1) {
    // The finished export's name is durable before the target is emptied:
    // a power cut during the copy leaves it beside the torn target.
    const std::filesystem::path folder[] = {target.parent_path().empty() ? "." : target.parent_path()};
    auto synced = platform::sync_file(written);
    if (synced) synced = platform::sync_dirs(folder);
    if (!synced) {
      std::filesystem::remove(written, ignored);
      return fail(ClientError(ApiError::file_read(c.path.string(), synced.error().text)));
    }
    bool touched = false;
    auto copied = copy_in_place(written, target, touched);
    // The earlier export may be gone already: the finished, flushed one
    // then stays beside it, named in the error.
    if (!copied && touched)
      return fail(ClientError(ApiError::file_read(
          c.path.string(), copied.error() + "; the finished export is kept in `" + written.string() + "`")));
    std::filesystem::remove(written, ignored);
    if (!copied) return fail(ClientError(ApiError::file_read(c.path.string(), copied.error())));
    return RouterResponse::other(Value::none());
  }
  if (auto moded = give_final_mode(written, earlier); !moded) {
    std::filesystem::remove(written, ignored);
    return fail(ClientError(ApiError::file_open(c.path.string(), moded.error())));
  }
  // The bytes are durable before the rename replaces an earlier export, and
  // the rename is durable before the export is reported done.
  if (auto synced = platform::sync_file(written); !synced) {
    std::filesystem::remove(written, ignored);
    return fail(ClientError(ApiError::file_read(c.path.string(), synced.error().text)));
  }
  if (auto moved = platform::rename_path(written, target); !moved) {
    std::filesystem::remove(written, ignored);
    return fail(ClientError(ApiError::file_open(c.path.string(), moved.error().text)));
  }
  const std::filesystem::path folder[] = {target.parent_path().empty() ? "." : target.parent_path()};
  if (auto synced = platform::sync_dirs(folder); !synced)
    return fail(ClientError(ApiError::file_read(c.path.string(), synced.error().text)));
  return RouterResponse::other(Value::none());
}

// The export runs on a task of its own; its failure reaches the client as
// one error item, after the blocks forwarded so far.
void export_bytes(const std::shared_ptr<const kvs::KvDatastore>& ds, ConnectionState& st, cmd::ExportBytes c) {
  auto chunks = platform::make_channel<kvs::ExportBytes>(1);
  dbs::Session copy = session_copy(st);
  platform::Sender<ExportItem> errors = c.bytes;
  std::thread([ds, copy = std::move(copy), sender = std::move(chunks.sender), errors = std::move(errors),
               config = std::move(c.config)]() mutable {
    auto r = export_to_channel(*ds, copy, std::move(sender), std::move(config));
    if (!r) (void)errors.send(ExportItem(std::move(r).error()));
  }).detach();
  std::thread([receiver = std::move(chunks.receiver), client = std::move(c.bytes)]() mutable {
    while (true) {
      auto block = receiver.recv();
      if (!block) break;
      if (!client.send(ExportItem(std::move(*block)))) break;
    }
  }).detach();
}

// Reads the file in 4096-byte blocks as the import asks for them.
class ImportFileBlocks {
 public:
  explicit ImportFileBlocks(std::shared_ptr<std::ifstream> in) : in_(std::move(in)) {}
  std::optional<EngineResult<std::string>> operator()() {
    if (done_) return std::nullopt;
    std::string block(4096, '\0');
    in_->read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<size_t>(in_->gcount());
    if (in_->bad()) {
      done_ = true;
      return EngineResult<std::string>(
          fail(EngineError::make(ErrorCode::QueryStream, platform::system_error_text(errno))));
    }
    if (got == 0) {
      done_ = true;
      return std::nullopt;
    }
    block.resize(got);
    return EngineResult<std::string>(std::move(block));
  }

 private:
  std::shared_ptr<std::ifstream> in_;
  bool done_ = false;
};

ClientResult<RouterResponse> import_file(const kvs::KvDatastore& ds, ConnectionState& st, const cmd::ImportFile& c) {
  auto in = std::make_shared<std::ifstream>(c.path, std::ios::binary);
  if (!*in) return fail(ClientError(ApiError::file_open(c.path.string(), platform::system_error_text(errno))));
  std::shared_lock session(st.session_mu);
  sql::Object vars = copy_variables(st);
  auto r = exe::execute_import(ds, st.session, to_variables(vars), ImportFileBlocks(std::move(in)));
  if (!r) return fail(engine_error(std::move(r).error()));
  for (auto& response : *r)
    if (!response.result) return fail(engine_error(std::move(response.result).error()));
  return RouterResponse::other(Value::none());
}

}  // namespace

exe::Variables to_variables(const sql::Object& vars) {
  std::map<std::string, Value> m;
  for (const auto& [k, v] : vars) m.emplace(k, v);
  return m;
}

QueryResponse to_query_response(std::vector<exe::Response> responses) {
  QueryResponse q;
  q.results.reserve(responses.size());
  for (size_t i = 0; i < responses.size(); ++i) {
    auto& r = responses[i];
    QueryResponse::Outcome outcome =
        r.result ? QueryResponse::Outcome(std::move(*r.result))
                 : QueryResponse::Outcome(std::unexpected(ClientError(std::move(r.result).error())));
    q.results.emplace_back(i, std::make_pair(Stats{r.time}, std::move(outcome)));
  }
  return q;
}

ClientResult<Value> take_result(bool one, std::vector<exe::Response> responses) {
  auto q = to_query_response(std::move(responses));
  auto entry = q.remove(0);
  if (entry) {
    auto& outcome = entry->second;
    if (!outcome) return fail(std::move(outcome).error());
    if (!one) return std::move(*outcome);
    if (outcome->is_array()) {
      if (outcome->as_array().size() == 1) return std::move(outcome->as_array_mut()[0]);
    } else if (!outcome->is_nullish()) {
      return std::move(*outcome);
    }
  }
  return one ? Value::none() : Value(sql::Array{});
}

ClientResult<Value> kill_live_query(const kvs::KvDatastore& ds, platform::Uuid id, const dbs::Session& session,
                                    sql::Object variables) {
  sql::KillStatement k;
  k.id = Value(id);
  auto r = exe::process(ds, one_statement(sql::boxed<sql::KillStatement>(std::move(k))), session,
                        to_variables(variables));
  if (!r) return fail(engine_error(std::move(r).error()));
  return take_result(true, std::move(*r));
}

ClientResult<void> export_to_channel(const kvs::KvDatastore& ds, const dbs::Session& session,
                                     kvs::ExportSender out, std::optional<kvs::ExportConfig> config) {
  auto job = config ? ds.export_with_config(session, std::move(out), std::move(*config))
                    : ds.export_(session, std::move(out));
  if (!job) return fail(engine_error(std::move(job).error()));
  auto r = std::move(*job).run();
  if (r) return {};
  if (r.error().is(ErrorCode::Channel)) {
    QLR_EVENT(platform::trace::Level::trace, "veldrindb::core::kvs::ds", r.error().message());
    return {};
  }
  return fail(engine_error(std::move(r).error()));
}

ClientResult<void> export_to_file_join(const kvs::KvDatastore& ds, const dbs::Session& session,
                                       std::optional<kvs::ExportConfig> config, kvs::ExportSender chunks,
                                       kvs::ExportReceiver blocks, std::ostream& file,
                                       const std::filesystem::path& path) {
  std::optional<ClientError> export_failure;
  std::thread exporter([&, out = std::move(chunks)]() mutable {
    auto r = export_to_channel(ds, session, std::move(out), std::move(config));
    if (!r) export_failure = std::move(r).error();
  });
  std::optional<ClientError> copy_failure;
  while (true) {
    auto block = blocks.recv();
    if (!block) break;
    file.write(reinterpret_cast<const char*>(block->data()), static_cast<std::streamsize>(block->size()));
    if (!file) {
      copy_failure = ClientError(ApiError::file_read(path.string(), platform::system_error_text(errno)));
      break;
    }
  }
  if (!copy_failure) {
    file.flush();
    if (!file) copy_failure = ClientError(ApiError::file_read(path.string(), platform::system_error_text(errno)));
  }
  // Releasing the receiver makes a waiting export fail its next send, which
  // it takes for the end of its reader.
  { kvs::ExportReceiver gone = std::move(blocks); }
  exporter.join();
  if (copy_failure) return fail(std::move(*copy_failure));
  if (export_failure) return fail(std::move(*export_failure));
  return {};
}

ClientResult<RouterResponse> dispatch_command(Command command, const std::shared_ptr<const kvs::KvDatastore>& dsp,
                                              ConnectionState& st) {
  const kvs::KvDatastore& ds = *dsp;
  using K = sql::Output::Kind;
  using D = sql::Data::Kind;
  return std::visit(
      [&](auto&& c) -> ClientResult<RouterResponse> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cmd::Use>) {
          if (c.ns) {
            std::unique_lock lock(st.session_mu);
            st.session.ns = std::move(c.ns);
          }
          if (c.db) {
            std::unique_lock lock(st.session_mu);
            st.session.db = std::move(c.db);
          }
          return RouterResponse::other(Value::none());
        } else if constexpr (std::is_same_v<C, cmd::Signup> || std::is_same_v<C, cmd::Signin>) {
          std::unique_lock lock(st.session_mu);
          auto tokens = std::is_same_v<C, cmd::Signup> ? iam::signin::signup(ds, st.session, c.credentials)
                                                        : iam::signin::signin(ds, st.session, c.credentials);
          if (!tokens) return fail(engine_error(std::move(tokens).error()));
          // The refresh key is not handed on: the answer is the token alone.
          return RouterResponse::other(Value::strand(std::move(tokens->token)));
        } else if constexpr (std::is_same_v<C, cmd::Authenticate>) {
          std::unique_lock lock(st.session_mu);
          auto r = iam::signin::verify_token(ds, st.session, c.token);
          if (!r) return fail(engine_error(std::move(r).error()));
          return RouterResponse::other(Value::none());
        } else if constexpr (std::is_same_v<C, cmd::Invalidate>) {
          std::unique_lock lock(st.session_mu);
          iam::signin::clear_session(st.session);
          return RouterResponse::other(Value::none());
        } else if constexpr (std::is_same_v<C, cmd::Create>) {
          return other_of(
              run(ds, st, write_statement<sql::CreateStatement>(std::move(c.what), data_clause(D::ContentExpression, std::move(c.data)), K::After), true),
              true);
        } else if constexpr (std::is_same_v<C, cmd::Upsert> || std::is_same_v<C, cmd::Update>) {
          using S = std::conditional_t<std::is_same_v<C, cmd::Upsert>, sql::UpsertStatement, sql::UpdateStatement>;
          bool one = c.what.is_single_record();
          return other_of(
              run(ds, st, write_statement<S>(std::move(c.what), data_clause(D::ContentExpression, std::move(c.data)), K::After), false),
              one);
        } else if constexpr (std::is_same_v<C, cmd::Insert> || std::is_same_v<C, cmd::InsertRelation>) {
          constexpr bool relation = std::is_same_v<C, cmd::InsertRelation>;
          bool one = !c.data.is_array();
          return other_of(run(ds, st, insert_statement(std::move(c.what), std::move(c.data), relation), relation), one);
        } else if constexpr (std::is_same_v<C, cmd::Patch> || std::is_same_v<C, cmd::Merge>) {
          D kind = std::is_same_v<C, cmd::Patch> ? D::PatchExpression : D::MergeExpression;
          return query_of(run(ds, st, change_statement(std::move(c.what), kind, std::move(c.data), c.upsert), false));
        } else if constexpr (std::is_same_v<C, cmd::Select>) {
          bool one = c.what.is_single_record();
          sql::SelectStatement s;
          s.expr.fields.push_back(sql::Field::all());
          s.what = std::move(c.what).into_values();
          return other_of(run(ds, st, one_statement(sql::boxed<sql::SelectStatement>(std::move(s))), false), one);
        } else if constexpr (std::is_same_v<C, cmd::Delete>) {
          bool one = c.what.is_single_record();
          sql::DeleteStatement s;
          s.what = std::move(c.what).into_values();
          s.output = output(K::Before);
          return other_of(run(ds, st, one_statement(sql::boxed<sql::DeleteStatement>(std::move(s))), false), one);
        } else if constexpr (std::is_same_v<C, cmd::Query>) {
          return query(st, std::move(c.variables), [&](const dbs::Session& s, exe::Variables v) {
            return exe::process(ds, std::move(c.query), s, std::move(v));
          });
        } else if constexpr (std::is_same_v<C, cmd::RawQuery>) {
          return query(st, std::move(c.variables), [&](const dbs::Session& s, exe::Variables v) {
            return exe::execute(ds, c.query, s, std::move(v));
          });
        } else if constexpr (std::is_same_v<C, cmd::ExportFile>) {
          return export_file(dsp, st, std::move(c));
        } else if constexpr (std::is_same_v<C, cmd::ExportBytes>) {
          export_bytes(dsp, st, std::move(c));
          return RouterResponse::other(Value::none());
        } else if constexpr (std::is_same_v<C, cmd::ImportFile>) {
          return import_file(ds, st, c);
        } else if constexpr (std::is_same_v<C, cmd::ExportMl> || std::is_same_v<C, cmd::ExportBytesMl> ||
                             std::is_same_v<C, cmd::ImportMl>) {
          return fail(api(ApiErrorKind::BackupsNotSupported));
        } else if constexpr (std::is_same_v<C, cmd::Health>) {
          return RouterResponse::other(Value::none());
        } else if constexpr (std::is_same_v<C, cmd::Version>) {
          return RouterResponse::other(Value::strand(std::string(kEngineVersion)));
        } else if constexpr (std::is_same_v<C, cmd::Set>) {
          return set_param(ds, st, std::move(c));
        } else if constexpr (std::is_same_v<C, cmd::Unset>) {
          std::unique_lock lock(st.variables_mu);
          st.variables.remove(c.key);
          return RouterResponse::other(Value::none());
        } else if constexpr (std::is_same_v<C, cmd::SubscribeLive>) {
          std::unique_lock lock(st.live_mu);
          st.live_queries.insert_or_assign(c.uuid, std::move(c.notification_sender));
          return RouterResponse::other(Value::none());
        } else if constexpr (std::is_same_v<C, cmd::Kill>) {
          {
            std::unique_lock lock(st.live_mu);
            st.live_queries.erase(c.uuid);
          }
          std::shared_lock session(st.session_mu);
          sql::Object vars;
          {
            std::shared_lock lock(st.variables_mu);
            vars = st.variables;
          }
          auto v = kill_live_query(ds, c.uuid, st.session, std::move(vars));
          if (!v) return fail(std::move(v).error());
          return RouterResponse::other(std::move(*v));
        } else {
          static_assert(std::is_same_v<C, cmd::Run>);
          return run_function(ds, st, std::move(c));
        }
      },
      std::move(command));
}

}  // namespace qlr::engine::client
