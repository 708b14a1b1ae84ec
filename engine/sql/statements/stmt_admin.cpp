/*
 * Compares, hashes and writes as query text the statements that define users, access methods,
 * configurations and APIs, manage access grants, alter tables and remove definitions. For each
 * statement, equality and hash must change together, because two statements that compare equal
 * have to hash equal. Optional parts are hashed behind a marker that tells absent from present.
 * Text is sent piece by piece to the SqlWriter in clause order, and most clause helpers bring
 * their own leading blank, so callers add none. The file also builds the default access definition
 * with its generated key.
 */
#include "engine/sql/statements/stmt_admin.h"

#include "engine/sql/text/escape.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/text/render_permissions.h"
#include "engine/sql/statements/stmt_admin_secrets.h"
#include "engine/sql/statements/stmt_admin_shared.h"
#include "engine/sql/value/value_ops.h"

namespace qlr::engine::sql {

namespace {

// Compares two optionals with a caller-supplied test, for types that are not compared with ==. The
// test runs only when both sides hold a value.
template <class T, class Eq>
bool admin_opt_eq(const std::optional<T>& a, const std::optional<T>& b, Eq eq) {
  if (a.has_value() != b.has_value()) return false;
  // Presence is already known to match, so an empty a means both are empty and therefore equal.
  return !a || eq(*a, *b);
}

// Wraps the member function as a plain function, so that it can be passed as the test to
// admin_opt_eq.
bool admin_value_eq(const Value& a, const Value& b) { return a.eq(b); }

bool admin_opt_value_eq(const std::optional<Value>& a, const std::optional<Value>& b) {
  return admin_opt_eq(a, b, admin_value_eq);
}

void hash_opt_text(const std::optional<std::string>& t, NodeHasher& h) {
  // The marker keeps an absent text apart from an empty one: absent adds 0, while "" adds 1 and
  // then the empty text.
  h.add(t ? 1 : 0);
  if (t) h.add_text(*t);
}

void hash_opt_duration(const std::optional<Duration>& d, NodeHasher& h) {
  h.add(d ? 1 : 0);
  if (d) {
    // Both parts are needed: 1 s and 1 s plus 5 ns share the same seconds.
    h.add(d->secs());
    h.add(d->nanos());
  }
}

void hash_opt_value(const std::optional<Value>& v, NodeHasher& h) {
  h.add(v ? 1 : 0);
  if (v) hash_value(*v, h);
}

void hash_base(const Base& b, NodeHasher& h) {
  // The kind is hashed with the name, so two bases of different kind but equal name feed different
  // input.
  h.add(static_cast<uint64_t>(b.kind));
  h.add_text(b.name);
}

void hash_opt_base(const std::optional<Base>& b, NodeHasher& h) {
  h.add(b ? 1 : 0);
  if (b) hash_base(*b, h);
}

void hash_permissions(const Permissions& p, NodeHasher& h) {
  // The four permissions go in a fixed order, so swapping the select and create rules changes what
  // is hashed.
  node_hash(p.select, h);
  node_hash(p.create, h);
  node_hash(p.update, h);
  node_hash(p.del, h);
}

// The two flags are independent, and each phrase starts with its own blank. With neither set
// nothing is written, and the caller's next blank follows the keyword directly.
void write_flags(bool if_not_exists, bool overwrite, SqlWriter& w) {
  if (if_not_exists) w.write(" IF NOT EXISTS");
  if (overwrite) w.write(" OVERWRITE");
}

void write_opt_duration(const std::optional<Duration>& d, SqlWriter& w) {
  // An unset duration is spelled out as NONE, because the callers have already written the FOR
  // words in front of it.
  w.write(d ? d->to_string() : std::string("NONE"));
}

// Function paths are stored without "fn::"; each segment is written bare.
void write_function_path(std::string_view name, SqlWriter& w) { w.write(escape_path(name)); }

// The MIDDLEWARE and PERMISSIONS clauses, each with its leading blank.
void write_api_clauses(const ApiConfig& c, SqlWriter& w) {
  if (c.middleware) {
    w.write(" MIDDLEWARE ");
    for (size_t i = 0; i < c.middleware->size(); ++i) {
      if (i) w.separator();
      const Middleware& m = (*c.middleware)[i];
      w.write(m.name);
      w.write("(");
      for (size_t j = 0; j < m.args.size(); ++j) {
        // Arguments are joined with a fixed comma and blank, while the break between two
        // middlewares is left to the writer's separator.
        if (j) w.write(", ");
        fmt_value(m.args[j], w);
      }
      w.write(")");
    }
  }
  if (c.permissions) {
    w.write(" PERMISSIONS ");
    node_fmt(*c.permissions, w);
  }
}

bool middleware_eq(const Middleware& a, const Middleware& b) {
  // The argument counts must match before the loop, since it indexes b.args by the size of a.args.
  if (a.name != b.name || a.args.size() != b.args.size()) return false;
  for (size_t i = 0; i < a.args.size(); ++i) {
    if (!a.args[i].eq(b.args[i])) return false;
  }
  return true;
}

// Order counts: the same middlewares listed in a different sequence are not equal.
bool middlewares_eq(const RequestMiddleware& a, const RequestMiddleware& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!middleware_eq(a[i], b[i])) return false;
  }
  return true;
}

void hash_api_config(const ApiConfig& c, NodeHasher& h) {
  // One number carries both presence and length: absent gives 0, an empty list 1, and two
  // middlewares 3.
  h.add(c.middleware ? c.middleware->size() + 1 : 0);
  if (c.middleware) {
    for (const Middleware& m : *c.middleware) {
      h.add_text(m.name);
      // The count marks where one middleware's arguments end, so moving an argument to the next
      // entry changes the input.
      h.add(m.args.size());
      for (const Value& v : m.args) hash_value(v, h);
    }
  }
  h.add(c.permissions ? 1 : 0);
  if (c.permissions) node_hash(*c.permissions, h);
}

void hash_opt_api_config(const std::optional<ApiConfig>& c, NodeHasher& h) {
  h.add(c ? 1 : 0);
  if (c) hash_api_config(*c, h);
}

bool opt_api_config_eq(const std::optional<ApiConfig>& a, const std::optional<ApiConfig>& b) {
  // node_eq is an overloaded name and cannot be passed as a template argument by itself; the
  // lambda picks the ApiConfig version.
  return admin_opt_eq(a, b, [](const ApiConfig& x, const ApiConfig& y) { return node_eq(x, y); });
}

bool cond_box_eq(const Box<Cond>& a, const Box<Cond>& b) {
  // Two null boxes are equal and one null box is unequal to any condition. Past this line both can
  // be dereferenced.
  if (!a || !b) return !a && !b;
  // Statements that share one box are settled by the pointer, without walking the condition.
  return a == b || cond_eq(*a, *b);
}

void hash_cond_box(const Box<Cond>& c, NodeHasher& h) {
  h.add(c ? 1 : 0);
  if (c) hash_cond(*c, h);
}

}  // namespace

// ---- DEFINE USER

bool node_eq(const DefineUserStatement& a, const DefineUserStatement& b) {
  // The IF NOT EXISTS and OVERWRITE flags count as well, so two definitions of the same user with
  // different flags are unequal.
  return a.name == b.name && a.base == b.base && a.hash == b.hash && a.code == b.code && a.roles == b.roles &&
         a.duration == b.duration && a.comment == b.comment && a.if_not_exists == b.if_not_exists &&
         a.overwrite == b.overwrite;
}

void node_hash(const DefineUserStatement& s, NodeHasher& h) {
  h.add_text(s.name);
  hash_base(s.base, h);
  h.add_text(s.hash);
  h.add_text(s.code);
  // The number of roles goes in before the names, so the end of the list is visible to the hash.
  h.add(s.roles.size());
  for (const auto& r : s.roles) h.add_text(r);
  // Each duration has its own presence marker, so a token duration alone hashes unlike the same
  // duration set for the session.
  hash_opt_duration(s.duration.token, h);
  hash_opt_duration(s.duration.session, h);
  hash_opt_text(s.comment, h);
  h.add(s.if_not_exists);
  h.add(s.overwrite);
}

void node_fmt(const DefineUserStatement& s, SqlWriter& w) {
  w.write("DEFINE USER");
  write_flags(s.if_not_exists, s.overwrite, w);
  w.write(" ");
  w.write(escape_ident(s.name));
  w.write(" ON ");
  w.write(s.base.to_string());
  // The password itself never reaches the record: only its hash is written.
  w.write(" PASSHASH ");
  w.write(quote_str(s.hash));
  w.write(" ROLES ");
  for (size_t i = 0; i < s.roles.size(); ++i) {
    if (i) w.write(", ");
    // Escaping is done first and the case change runs over the escaped text, quotes included if
    // there are any.
    std::string role = escape_ident(s.roles[i]);
    // The display shows roles upper-cased; the export's text keeps them as
    // stored, which the parser keeps as written.
    if (!w.readable()) {
      for (char& c : role) {
        // Only ASCII letters are raised, so "owner" becomes OWNER while the bytes of other
        // characters stay as they are.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
    }
    w.write(role);
  }
  // The clause is written even when nothing is set: it then reads DURATION FOR TOKEN NONE, FOR
  // SESSION NONE.
  w.write(" DURATION FOR TOKEN ");
  write_opt_duration(s.duration.token, w);
  w.write(", FOR SESSION ");
  write_opt_duration(s.duration.session, w);
  if (s.comment) {
    w.write(" COMMENT ");
    w.write(quote_str(*s.comment));
  }
}

// ---- DEFINE ACCESS

JwtAccess default_jwt_access() {
  // HS512 is symmetric, so one generated key has to serve both sides: the issuer signs with it and
  // verification checks with it. Two separate calls would give tokens that fail their own check.
  std::string key = generate_random_key();
  JwtAccess jwt;
  jwt.verify.kind = JwtAccessVerify::Kind::Key;
  jwt.verify.key = JwtAccessVerifyKey{Algorithm::Hs512, key};
  // The key is moved only here, after the verify side took its copy; swapping the two steps would
  // leave the verify key with a moved-from string.
  jwt.issue = JwtAccessIssue{Algorithm::Hs512, std::move(key)};
  return jwt;
}

RecordAccess default_record_access() {
  RecordAccess r;
  // Every call builds a new JWT setup with its own generate_random_key call; sign-up, sign-in and
  // the other members keep their defaults.
  r.jwt = default_jwt_access();
  return r;
}

DefineAccessStatement DefineAccessStatement::with_defaults() {
  DefineAccessStatement s;
  // The kind and the record it selects are set together, since the other functions read only the
  // part that the kind names.
  s.kind.kind = AccessType::Kind::Record;
  s.kind.record = default_record_access();
  return s;
}

DefineAccessStatement DefineAccessStatement::redacted() const {
  // Works on a copy, so the stored definition keeps its real keys. Only the access kind is
  // replaced; name, base, durations and comment carry over unchanged.
  DefineAccessStatement out = *this;
  out.kind = kind.redacted();
  return out;
}

bool node_eq(const DefineAccessStatement& a, const DefineAccessStatement& b) {
  // The authenticate clause holds a Value, which compares through eq, hence the helper between the
  // plain comparisons.
  return a.name == b.name && a.base == b.base && a.kind == b.kind &&
         admin_opt_value_eq(a.authenticate, b.authenticate) && a.duration == b.duration && a.comment == b.comment &&
         a.if_not_exists == b.if_not_exists && a.overwrite == b.overwrite;
}

void node_hash(const DefineAccessStatement& s, NodeHasher& h) {
  h.add_text(s.name);
  hash_base(s.base, h);
  // The text names every setting that equality looks at except the bearer
  // JWT, which differs only together with the rest of the method.
  h.add(static_cast<uint64_t>(s.kind.kind));
  h.add_text(s.kind.to_string());
  hash_opt_value(s.authenticate, h);
  hash_opt_duration(s.duration.grant, h);
  hash_opt_duration(s.duration.token, h);
  hash_opt_duration(s.duration.session, h);
  hash_opt_text(s.comment, h);
  // The flags are part of equality and so are hashed too.
  h.add(s.if_not_exists);
  h.add(s.overwrite);
}

void node_fmt(const DefineAccessStatement& s, SqlWriter& w) {
  w.write("DEFINE ACCESS");
  write_flags(s.if_not_exists, s.overwrite, w);
  w.write(" ");
  w.write(escape_ident(s.name));
  w.write(" ON ");
  w.write(s.base.to_string());
  w.write(" TYPE ");
  // A record access is spelled out here instead of through to_string, so that its sign-up and
  // sign-in expressions go through the writer and follow its layout. The other two kinds have no
  // expressions written here and use their ready text.
  switch (s.kind.kind) {
    case AccessType::Kind::Record: {
      const RecordAccess& r = s.kind.record;
      w.write("RECORD");
      if (r.signup) {
        w.write(" SIGNUP ");
        fmt_value(*r.signup, w);
      }
      if (r.signin) {
        w.write(" SIGNIN ");
        fmt_value(*r.signin, w);
      }
      // Of the bearer part only its presence shows in the text, placed before the JWT clause.
      if (r.bearer) w.write(" WITH REFRESH");
      w.write(" WITH JWT ");
      w.write(r.jwt.to_string());
      break;
    }
    case AccessType::Kind::Jwt:
    case AccessType::Kind::Bearer: w.write(s.kind.to_string()); break;
  }
  if (s.authenticate) {
    w.write(" AUTHENTICATE ");
    fmt_value(*s.authenticate, w);
  }
  w.write(" DURATION");
  const bool jwt = s.kind.kind == AccessType::Kind::Jwt;
  const bool plain_record = s.kind.kind == AccessType::Kind::Record && !s.kind.record.bearer;
  // A grant duration is written only where grants can exist: for bearer access and for record
  // access with refresh.
  if (!jwt && !plain_record) {
    w.write(" FOR GRANT ");
    write_opt_duration(s.duration.grant, w);
    w.write(",");
  }
  // The token duration is left out only for a JWT access without an issuer. Each optional part
  // ends in a comma because the session part follows in every case: such a JWT gives DURATION FOR
  // SESSION NONE, and a plain record gives DURATION FOR TOKEN NONE, FOR SESSION NONE.
  if (!(jwt && !s.kind.jwt.issue)) {
    w.write(" FOR TOKEN ");
    write_opt_duration(s.duration.token, w);
    w.write(",");
  }
  w.write(" FOR SESSION ");
  write_opt_duration(s.duration.session, w);
  if (s.comment) {
    w.write(" COMMENT ");
    w.write(quote_str(*s.comment));
  }
}

// ---- DEFINE CONFIG

bool node_eq(const ApiConfig& a, const ApiConfig& b) {
  // An unset middleware list and an empty one are different here, matching the 0 and 1 that
  // hash_api_config adds for them.
  return admin_opt_eq(a.middleware, b.middleware, middlewares_eq) &&
         admin_opt_eq(a.permissions, b.permissions,
                [](const Permission& x, const Permission& y) { return node_eq(x, y); });
}

void node_fmt(const ApiConfig& c, SqlWriter& w) {
  // The blank belongs to the word, as this text directly follows DEFINE CONFIG or its flags.
  w.write(" API");
  write_api_clauses(c, w);
}

// The names of a GraphQL selection, one per line in pretty text.
template <class Names, class NameText>
void write_selection_names(const Names& names, NameText name_text, SqlWriter& w) {
  // An empty selection opens no block, so an empty function list comes out as a bare pair of
  // brackets.
  if (names.empty()) return;
  w.open_block();
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) w.separator();
    w.write(name_text(names[i]));
  }
  w.close_block();
}

void node_fmt(const GraphQLConfig& c, SqlWriter& w) {
  w.write(" GRAPHQL TABLES ");
  // Table lists differ from function lists: " EXCLUDE " brings its own
  // leading blank and names are written as they are; function lists are
  // bracketed, so the bracket tells where the list ends even in pretty text.
  switch (c.tables.kind) {
    case TablesConfig::Kind::None: w.write("NONE"); break;
    case TablesConfig::Kind::Auto: w.write("AUTO"); break;
    case TablesConfig::Kind::Include:
    case TablesConfig::Kind::Exclude:
      w.write(c.tables.kind == TablesConfig::Kind::Include ? "INCLUDE " : " EXCLUDE ");
      // Shown as they are; the export's text quotes the names that would
      // not read back as one name (a blank, a comment, angle brackets).
      if (w.readable())
        write_selection_names(c.tables.tables, [](const TableConfig& t) { return escape_ident(t.name); }, w);
      else
        write_selection_names(c.tables.tables, [](const TableConfig& t) -> const std::string& { return t.name; }, w);
      break;
  }
  w.write(" FUNCTIONS ");
  switch (c.functions.kind) {
    case FunctionsConfig::Kind::None: w.write("NONE"); break;
    case FunctionsConfig::Kind::Auto: w.write("AUTO"); break;
    case FunctionsConfig::Kind::Include:
    case FunctionsConfig::Kind::Exclude:
      w.write(c.functions.kind == FunctionsConfig::Kind::Include ? "INCLUDE [" : "EXCLUDE [");
      // Function names are escaped in both text forms, unlike the table names above, which are
      // escaped only in the readable form.
      write_selection_names(c.functions.functions, [](const std::string& f) { return escape_ident(f); }, w);
      w.write("]");
      break;
  }
}

bool node_eq(const DefineConfigStatement& a, const DefineConfigStatement& b) {
  if (a.inner.kind != b.inner.kind || a.if_not_exists != b.if_not_exists || a.overwrite != b.overwrite)
    return false;
  // Only the configuration that the kind selects is compared; whatever the other member holds has
  // no effect.
  return a.inner.kind == ConfigInner::Kind::GraphQL ? a.inner.graphql == b.inner.graphql
                                                    : node_eq(a.inner.api, b.inner.api);
}

void node_hash(const DefineConfigStatement& s, NodeHasher& h) {
  h.add(static_cast<uint64_t>(s.inner.kind));
  // Follows equality in hashing only the selected configuration. Adding the unused one could give
  // two equal statements different hashes.
  if (s.inner.kind == ConfigInner::Kind::GraphQL) {
    const GraphQLConfig& g = s.inner.graphql;
    h.add(static_cast<uint64_t>(g.tables.kind));
    for (const auto& t : g.tables.tables) h.add_text(t.name);
    h.add(static_cast<uint64_t>(g.functions.kind));
    for (const auto& f : g.functions.functions) h.add_text(f);
  } else {
    hash_api_config(s.inner.api, h);
  }
  h.add(s.if_not_exists);
  h.add(s.overwrite);
}

void node_fmt(const DefineConfigStatement& s, SqlWriter& w) {
  w.write("DEFINE CONFIG");
  write_flags(s.if_not_exists, s.overwrite, w);
  if (s.inner.kind == ConfigInner::Kind::GraphQL) {
    node_fmt(s.inner.graphql, w);
  } else {
    node_fmt(s.inner.api, w);
  }
}

// ---- DEFINE API

bool node_eq(const ApiAction& a, const ApiAction& b) {
  // A section with no configuration differs from one with an empty configuration, although both
  // produce the same text.
  return a.methods == b.methods && a.action.eq(b.action) && opt_api_config_eq(a.config, b.config);
}

// Inside a FOR section the configuration is written without the " API" word
// of DEFINE CONFIG, which the section grammar does not accept.
void node_fmt(const ApiAction& a, SqlWriter& w) {
  w.write("FOR ");
  w.write(method_list_text(a.methods));
  // An empty configuration adds nothing, so FOR and its methods are then followed directly by
  // THEN.
  if (a.config) write_api_clauses(*a.config, w);
  w.write(" THEN ");
  fmt_value(a.action, w);
}

bool node_eq(const DefineApiStatement& a, const DefineApiStatement& b) {
  // The flags, path and section count are checked before the loop, which relies on equal counts
  // when it indexes b.actions.
  if (a.if_not_exists != b.if_not_exists || a.overwrite != b.overwrite || !a.path.eq(b.path) ||
      a.actions.size() != b.actions.size())
    return false;
  for (size_t i = 0; i < a.actions.size(); ++i) {
    if (!node_eq(a.actions[i], b.actions[i])) return false;
  }
  return admin_opt_value_eq(a.fallback, b.fallback) && opt_api_config_eq(a.config, b.config);
}

void node_hash(const DefineApiStatement& s, NodeHasher& h) {
  h.add(s.if_not_exists);
  h.add(s.overwrite);
  hash_value(s.path, h);
  h.add(s.actions.size());
  for (const ApiAction& a : s.actions) {
    // The count separates the methods from the action value that follows them.
    h.add(a.methods.size());
    for (Method m : a.methods) h.add(static_cast<uint64_t>(m));
    hash_value(a.action, h);
    hash_opt_api_config(a.config, h);
  }
  hash_opt_value(s.fallback, h);
  hash_opt_api_config(s.config, h);
}

void node_fmt(const DefineApiStatement& s, SqlWriter& w) {
  w.write("DEFINE API");
  write_flags(s.if_not_exists, s.overwrite, w);
  w.write(" ");
  fmt_value(s.path, w);
  // Pretty: each FOR section on its own line, one level deeper than DEFINE.
  bool first = true;
  // Starts a new FOR section. Plain text needs only a blank; pretty text opens a block for the
  // first section, and for later ones closes and reopens it, which gives a new line at the same
  // depth instead of nesting deeper.
  auto section = [&] {
    if (!w.pretty()) {
      w.write(" ");
    } else if (first) {
      w.open_block();
    } else {
      w.close_block();
      w.open_block();
    }
    first = false;
  };
  // The statement-wide configuration and the fallback share a single FOR any section ahead of the
  // method sections. With a configuration but no fallback, the section has no THEN.
  if (s.config || s.fallback) {
    section();
    w.write("FOR any");
    if (s.config) write_api_clauses(*s.config, w);
    if (s.fallback) {
      w.write(" THEN ");
      fmt_value(*s.fallback, w);
    }
  }
  for (const ApiAction& a : s.actions) {
    section();
    node_fmt(a, w);
  }
  // Closes the block of the last section. If first is still true no section was written, and plain
  // text opened no block, so neither case has anything to close.
  if (w.pretty() && !first) w.close_block();
}

// ---- ACCESS

std::optional<std::strong_ordering> node_cmp(const Subject& a, const Subject& b) {
  // Subjects of different kinds sort by kind alone, so names are compared only within one kind.
  if (a.kind != b.kind) return a.kind <=> b.kind;
  auto bytes = [](const std::string& x, const std::string& y) {
    // compare returns a negative, zero or positive number of any size, which has to be mapped to
    // an ordering. Bytes compare as unsigned, so text outside ASCII sorts after ASCII.
    const int c = x.compare(y);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  };
  if (a.kind == Subject::Kind::User) return bytes(a.user, b.user);
  // The table name decides first and the id only breaks ties. If the ids have no order, neither do
  // the subjects.
  if (auto c = bytes(a.record.tb, b.record.tb); c != 0) return c;
  return node_cmp(a.record.id, b.record.id);
}

namespace {

bool subject_eq(const Subject& a, const Subject& b) {
  if (a.kind != b.kind) return false;
  // Only the member that the kind names is compared; the other one is ignored.
  return a.kind == Subject::Kind::Record ? node_eq(a.record, b.record) : a.user == b.user;
}

template <class T>
bool show_like_eq(const T& a, const T& b) {
  // Serves both SHOW and REVOKE, whose records have the same four members.
  return a.ac == b.ac && a.base == b.base && a.gr == b.gr && cond_box_eq(a.cond, b.cond);
}

template <class T>
void show_like_hash(const T& s, NodeHasher& h) {
  h.add_text(s.ac);
  hash_opt_base(s.base, h);
  // The grant and the condition each carry a presence marker, so a statement for all grants hashes
  // unlike one that names a grant.
  hash_opt_text(s.gr, h);
  hash_cond_box(s.cond, h);
}

template <class T>
void show_like_fmt(const T& s, SqlWriter& w) {
  // A named grant takes precedence over a condition, and ALL stands for neither. After SHOW, a
  // grant k1 gives SHOW GRANT k1, and an empty selection gives SHOW ALL.
  if (s.gr) {
    w.write(" GRANT ");
    w.write(escape_ident(*s.gr));
  } else if (s.cond) {
    w.write(" ");
    fmt_cond(*s.cond, w);
  } else {
    w.write(" ALL");
  }
}

void write_access_head(const std::string& ac, const std::optional<Base>& base, SqlWriter& w) {
  w.write("ACCESS ");
  w.write(escape_ident(ac));
  // Without a base the ON clause is left out entirely, not written as NONE.
  if (base) {
    w.write(" ON ");
    w.write(base->to_string());
  }
}

}  // namespace

bool node_eq(const AccessStatement& a, const AccessStatement& b) {
  // After this check one switch on a.kind is enough to pick the member to compare on both sides.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case AccessStatement::Kind::Grant:
      return a.grant.ac == b.grant.ac && a.grant.base == b.grant.base &&
             subject_eq(a.grant.subject, b.grant.subject);
    case AccessStatement::Kind::Show: return show_like_eq(a.show, b.show);
    case AccessStatement::Kind::Revoke: return show_like_eq(a.revoke, b.revoke);
    case AccessStatement::Kind::Purge:
      return a.purge.ac == b.purge.ac && a.purge.base == b.purge.base && a.purge.expired == b.purge.expired &&
             a.purge.revoked == b.purge.revoked && a.purge.grace == b.purge.grace;
  }
  // Every case above returns, so only a kind without a case gets here, and it equals nothing.
  return false;
}

void node_hash(const AccessStatement& s, NodeHasher& h) {
  // The kind must go in: SHOW and REVOKE hash the same members, so without it a show and a revoke
  // of the same grant would collide.
  h.add(static_cast<uint64_t>(s.kind));
  switch (s.kind) {
    case AccessStatement::Kind::Grant:
      h.add_text(s.grant.ac);
      hash_opt_base(s.grant.base, h);
      // The subject kind keeps a user apart from a record before either one's content is added.
      h.add(static_cast<uint64_t>(s.grant.subject.kind));
      if (s.grant.subject.kind == Subject::Kind::Record) {
        node_hash(s.grant.subject.record, h);
      } else {
        h.add_text(s.grant.subject.user);
      }
      break;
    case AccessStatement::Kind::Show: show_like_hash(s.show, h); break;
    case AccessStatement::Kind::Revoke: show_like_hash(s.revoke, h); break;
    case AccessStatement::Kind::Purge:
      h.add_text(s.purge.ac);
      hash_opt_base(s.purge.base, h);
      h.add(s.purge.expired);
      h.add(s.purge.revoked);
      // Seconds and nanoseconds go in without a marker, since the grace period is not optional;
      // none is simply zero.
      h.add(s.purge.grace.secs());
      h.add(s.purge.grace.nanos());
      break;
  }
}

void node_fmt(const AccessStatement& s, SqlWriter& w) {
  switch (s.kind) {
    case AccessStatement::Kind::Grant:
      write_access_head(s.grant.ac, s.grant.base, w);
      w.write(" GRANT");
      if (s.grant.subject.kind == Subject::Kind::User) {
        w.write(" FOR USER ");
        w.write(escape_bare_ident(s.grant.subject.user));
      } else {
        w.write(" FOR RECORD ");
        node_fmt(s.grant.subject.record, w);
      }
      return;
    case AccessStatement::Kind::Show:
      write_access_head(s.show.ac, s.show.base, w);
      w.write(" SHOW");
      show_like_fmt(s.show, w);
      return;
    case AccessStatement::Kind::Revoke:
      write_access_head(s.revoke.ac, s.revoke.base, w);
      w.write(" REVOKE");
      show_like_fmt(s.revoke, w);
      return;
    case AccessStatement::Kind::Purge: {
      const AccessStatementPurge& p = s.purge;
      write_access_head(p.ac, p.base, w);
      w.write(" PURGE");
      // The two flags give four texts, and neither set is written as NONE, so PURGE is followed by
      // a word in each case.
      if (p.expired && p.revoked) {
        w.write(" EXPIRED, REVOKED");
      } else if (p.expired) {
        w.write(" EXPIRED");
      } else if (p.revoked) {
        w.write(" REVOKED");
      } else {
        w.write(" NONE");
      }
      // A zero grace period is the default and is left out of the text.
      if (!p.grace.is_zero()) {
        w.write(" FOR ");
        w.write(p.grace.to_string());
      }
      return;
    }
  }
}

// ---- ALTER

bool node_eq(const AlterStatement& x, const AlterStatement& y) {
  const AlterTableStatement& a = x.table;
  const AlterTableStatement& b = y.table;
  // The change feed has two levels: an unset optional means the statement does not mention it, and
  // a null box inside means CHANGEFEED NONE. The outer level is compared by admin_opt_eq, the
  // inner one by this lambda.
  auto feed_eq = [](const Box<ChangeFeed>& p, const Box<ChangeFeed>& q) {
    if (!p || !q) return !p && !q;
    return p == q || changefeed_eq(*p, *q);
  };
  return a.name == b.name && a.if_exists == b.if_exists && a.drop == b.drop && a.full == b.full &&
         admin_opt_eq(a.permissions, b.permissions,
                [](const Permissions& p, const Permissions& q) { return node_eq(p, q); }) &&
         admin_opt_eq(a.changefeed, b.changefeed, feed_eq) && a.comment == b.comment && a.kind == b.kind;
}

void node_hash(const AlterStatement& s, NodeHasher& h) {
  const AlterTableStatement& t = s.table;
  h.add_text(t.name);
  h.add(t.if_exists);
  // Packs three states into one number: unset is 0, false is 1 and true is 2.
  h.add(t.drop ? 1 + *t.drop : 0);
  h.add(t.full ? 1 + *t.full : 0);
  h.add(t.permissions ? 1 : 0);
  if (t.permissions) hash_permissions(*t.permissions, h);
  // The same three states for a nested optional: not mentioned is 0, NONE is 1, and 2 means the
  // feed itself follows. The next line tests both levels before it dereferences twice.
  h.add(t.changefeed ? (*t.changefeed ? 2 : 1) : 0);
  if (t.changefeed && *t.changefeed) hash_changefeed(**t.changefeed, h);
  h.add(t.comment ? (*t.comment ? 2 : 1) : 0);
  if (t.comment && *t.comment) h.add_text(**t.comment);
  h.add(t.kind ? 1 : 0);
  // The table kind is hashed through its text.
  if (t.kind) h.add_text(t.kind->to_string());
}

void node_fmt(const AlterStatement& s, SqlWriter& w) {
  const AlterTableStatement& t = s.table;
  w.write("ALTER TABLE");
  if (t.if_exists) w.write(" IF EXISTS");
  w.write(" ");
  w.write(escape_ident(t.name));
  if (t.kind) {
    w.write(" TYPE ");
    w.write(t.kind->to_string());
  }
  // An unset option writes nothing, while false is written out, since turning a setting off is a
  // change of its own.
  if (t.drop) w.write(*t.drop ? " DROP true" : " DROP false");
  if (t.full) w.write(*t.full ? " SCHEMAFULL" : " SCHEMALESS");
  // A comment that is mentioned but empty is written as NONE, so removing a comment reads
  // differently from leaving it alone.
  if (t.comment) {
    w.write(" COMMENT ");
    w.write(*t.comment ? quote_str(**t.comment) : std::string("NONE"));
  }
  if (t.changefeed) {
    w.write(" CHANGEFEED ");
    if (*t.changefeed) {
      fmt_changefeed_body(**t.changefeed, w);
    } else {
      w.write("NONE");
    }
  }
  // The blank before the permissions is written even when none follow.
  if (w.pretty()) {
    // Pretty text puts the permissions in a block of their own, which is closed below even if none
    // were written.
    w.open_block();
  } else {
    w.write(" ");
  }
  if (t.permissions) w.write(render_permissions_text(*t.permissions));
  if (w.pretty()) w.close_block();
}

// ---- REMOVE

namespace {

// Visitor that writes one REMOVE statement, with an overload for each record type. There is no
// catch-all, so a new kind of removal needs an overload here before the visit compiles. Each
// overload runs in text order: keyword and IF EXISTS, then the name, then the ON target if it has
// one.
struct RemoveFormatter {
  SqlWriter& w;

  void head(std::string_view keyword, bool if_exists) {
    w.write(keyword);
    if (if_exists) w.write(" IF EXISTS");
  }
  void name(const std::string& n) {
    w.write(" ");
    w.write(escape_ident(n));
  }
  // Two forms of ON: a table name is an identifier and gets escaped, while a base writes its own
  // text.
  void on(const std::string& what) {
    w.write(" ON ");
    w.write(escape_ident(what));
  }
  void on(const Base& base) {
    w.write(" ON ");
    w.write(base.to_string());
  }

  void operator()(const RemoveNamespaceStatement& s) { head("REMOVE NAMESPACE", s.if_exists), name(s.name); }
  void operator()(const RemoveDatabaseStatement& s) { head("REMOVE DATABASE", s.if_exists), name(s.name); }
  void operator()(const RemoveFunctionStatement& s) {
    head("REMOVE FUNCTION", s.if_exists);
    // The stored path has no prefix, so it is added here.
    w.write(" fn::");
    write_function_path(s.name, w);
  }
  void operator()(const RemoveAnalyzerStatement& s) { head("REMOVE ANALYZER", s.if_exists), name(s.name); }
  void operator()(const RemoveAccessStatement& s) {
    head("REMOVE ACCESS", s.if_exists);
    name(s.name);
    on(s.base);
  }
  void operator()(const RemoveParamStatement& s) {
    head("REMOVE PARAM", s.if_exists);
    // The dollar sign is written apart from the name, so only the name itself passes through the
    // escaping.
    w.write(" $");
    w.write(escape_bare_ident(s.name));
  }
  // EXPUNGE is not part of the text.
  void operator()(const RemoveTableStatement& s) { head("REMOVE TABLE", s.if_exists), name(s.name); }
  void operator()(const RemoveEventStatement& s) {
    head("REMOVE EVENT", s.if_exists);
    name(s.name);
    on(s.what);
  }
  void operator()(const RemoveFieldStatement& s) {
    head("REMOVE FIELD", s.if_exists);
    w.write(" ");
    // A field name is a structured node and not a string, so it writes itself instead of going
    // through name().
    node_fmt(s.name, w);
    on(s.what);
  }
  void operator()(const RemoveIndexStatement& s) {
    head("REMOVE INDEX", s.if_exists);
    name(s.name);
    on(s.what);
  }
  void operator()(const RemoveUserStatement& s) {
    head("REMOVE USER", s.if_exists);
    name(s.name);
    on(s.base);
  }
  void operator()(const RemoveModelStatement& s) {
    head("REMOVE MODEL", s.if_exists);
    w.write(" ml::");
    w.write(s.name);
    // The version follows the name in angle brackets: name m with version 1.0.0 gives
    // ml::m<1.0.0>.
    w.write("<");
    w.write(s.version);
    w.write(">");
  }
};

// Feeds the members that remove_record_eq compares for the same type. For namespaces, databases
// and tables this includes expunge, even though the text leaves it out, so two removals with the
// same text can still hash and compare as different.
struct RemoveHasher {
  NodeHasher& h;
  void operator()(const RemoveNamespaceStatement& s) { h.add_text(s.name), h.add(s.if_exists), h.add(s.expunge); }
  void operator()(const RemoveDatabaseStatement& s) { h.add_text(s.name), h.add(s.if_exists), h.add(s.expunge); }
  void operator()(const RemoveFunctionStatement& s) { h.add_text(s.name), h.add(s.if_exists); }
  void operator()(const RemoveAnalyzerStatement& s) { h.add_text(s.name), h.add(s.if_exists); }
  void operator()(const RemoveAccessStatement& s) { h.add_text(s.name), hash_base(s.base, h), h.add(s.if_exists); }
  void operator()(const RemoveParamStatement& s) { h.add_text(s.name), h.add(s.if_exists); }
  void operator()(const RemoveTableStatement& s) { h.add_text(s.name), h.add(s.if_exists), h.add(s.expunge); }
  void operator()(const RemoveEventStatement& s) { h.add_text(s.name), h.add_text(s.what), h.add(s.if_exists); }
  void operator()(const RemoveFieldStatement& s) { node_hash(s.name, h), h.add_text(s.what), h.add(s.if_exists); }
  void operator()(const RemoveIndexStatement& s) { h.add_text(s.name), h.add_text(s.what), h.add(s.if_exists); }
  void operator()(const RemoveUserStatement& s) { h.add_text(s.name), hash_base(s.base, h), h.add(s.if_exists); }
  void operator()(const RemoveModelStatement& s) { h.add_text(s.name), h.add_text(s.version), h.add(s.if_exists); }
};

// One overload per record type, picked by the visit in node_eq below. A member added to a record
// belongs here and in RemoveHasher.
bool remove_record_eq(const RemoveNamespaceStatement& a, const RemoveNamespaceStatement& b) {
  return a.name == b.name && a.if_exists == b.if_exists && a.expunge == b.expunge;
}
bool remove_record_eq(const RemoveDatabaseStatement& a, const RemoveDatabaseStatement& b) {
  return a.name == b.name && a.if_exists == b.if_exists && a.expunge == b.expunge;
}
bool remove_record_eq(const RemoveTableStatement& a, const RemoveTableStatement& b) {
  return a.name == b.name && a.if_exists == b.if_exists && a.expunge == b.expunge;
}
bool remove_record_eq(const RemoveFunctionStatement& a, const RemoveFunctionStatement& b) {
  return a.name == b.name && a.if_exists == b.if_exists;
}
bool remove_record_eq(const RemoveAnalyzerStatement& a, const RemoveAnalyzerStatement& b) {
  return a.name == b.name && a.if_exists == b.if_exists;
}
bool remove_record_eq(const RemoveParamStatement& a, const RemoveParamStatement& b) {
  return a.name == b.name && a.if_exists == b.if_exists;
}
bool remove_record_eq(const RemoveAccessStatement& a, const RemoveAccessStatement& b) {
  return a.name == b.name && a.base == b.base && a.if_exists == b.if_exists;
}
bool remove_record_eq(const RemoveUserStatement& a, const RemoveUserStatement& b) {
  return a.name == b.name && a.base == b.base && a.if_exists == b.if_exists;
}
// Events, indexes and fields belong to a table, so its name is part of their identity: the same
// event name on two tables is not equal.
bool remove_record_eq(const RemoveEventStatement& a, const RemoveEventStatement& b) {
  return a.name == b.name && a.what == b.what && a.if_exists == b.if_exists;
}
bool remove_record_eq(const RemoveIndexStatement& a, const RemoveIndexStatement& b) {
  return a.name == b.name && a.what == b.what && a.if_exists == b.if_exists;
}
bool remove_record_eq(const RemoveFieldStatement& a, const RemoveFieldStatement& b) {
  // The field name is a node and needs node_eq; the table it belongs to is a plain string.
  return node_eq(a.name, b.name) && a.what == b.what && a.if_exists == b.if_exists;
}
bool remove_record_eq(const RemoveModelStatement& a, const RemoveModelStatement& b) {
  return a.name == b.name && a.version == b.version && a.if_exists == b.if_exists;
}

}  // namespace

bool node_eq(const RemoveStatement& a, const RemoveStatement& b) {
  // Must come before the visit: std::get throws if b holds a different type than a.
  if (a.body.index() != b.body.index()) return false;
  return std::visit(
      [&]<class T>(const T& x) { return remove_record_eq(x, std::get<T>(b.body)); }, a.body);
}

void node_hash(const RemoveStatement& s, NodeHasher& h) {
  // Namespace and database records have the same members, so only the index keeps REMOVE NAMESPACE
  // x and REMOVE DATABASE x apart in the hash.
  h.add(s.body.index());
  std::visit(RemoveHasher{h}, s.body);
}

void node_fmt(const RemoveStatement& s, SqlWriter& w) { std::visit(RemoveFormatter{w}, s.body); }

}  // namespace qlr::engine::sql
