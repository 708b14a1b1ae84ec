/*
 * Checks the clause types of the syntax tree through their SQL text, equality, hash and order, and
 * the redaction of access settings. The equality checks mostly copy a value, change one member and
 * expect a difference, which catches a member left out of the comparison. Others go the opposite
 * way: data that the active kind does not use must not make two values differ. The helpers build
 * field paths and JWT settings, so each test shows only what matters to it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/sql/syntax/access_type.h"
#include "engine/sql/syntax/base.h"
#include "engine/sql/syntax/data.h"
#include "engine/sql/syntax/graph.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/syntax/relation.h"
#include "engine/sql/syntax/view.h"

namespace qlr::engine::sql {
namespace {

Idiom clause_path(std::initializer_list<const char*> fields) {
  Idiom i;
  for (const char* f : fields) i.parts.push_back(Part::field(f));
  return i;
}

// Leaves the verification kind at its default, which is the single key; the JWKS case has to set
// its kind itself.
JwtAccess jwt(Algorithm alg, std::string key, std::optional<JwtAccessIssue> issue) {
  JwtAccess j;
  j.verify.key = {alg, std::move(key)};
  j.issue = std::move(issue);
  return j;
}

TEST(SyntaxAccess, RedactionHidesSecretsOnly) {
  // An HMAC algorithm signs and verifies with the same secret, so the verification key has to be
  // hidden as well as the issuer key.
  const JwtAccess hmac = jwt(Algorithm::Hs512, "K", JwtAccessIssue{Algorithm::Hs512, "K"});
  const JwtAccess r1 = hmac.redacted();
  EXPECT_EQ(r1.verify.key.key, "[REDACTED]");
  EXPECT_EQ(r1.issue->key, "[REDACTED]");
  EXPECT_EQ(r1.verify.key.alg, Algorithm::Hs512);
  EXPECT_EQ(r1.issue->alg, Algorithm::Hs512);
  EXPECT_EQ(hmac.verify.key.key, "K");  // only the copy changes

  // With RSA the verification key is public and stays readable; only the signing key is hidden.
  const JwtAccess rsa = jwt(Algorithm::Rs256, "PUBLIC", JwtAccessIssue{Algorithm::Rs256, "PRIVATE"});
  EXPECT_EQ(rsa.redacted().verify.key.key, "PUBLIC");
  EXPECT_EQ(rsa.redacted().issue->key, "[REDACTED]");

  JwtAccess jwks;
  jwks.verify.kind = JwtAccessVerify::Kind::Jwks;
  jwks.verify.jwks.url = "https://example.test/jwks";
  // There is no key or issuer here, so redaction changes nothing and must not create an issuer on
  // the way.
  EXPECT_TRUE(jwks.redacted() == jwks);
  EXPECT_FALSE(jwks.redacted().issue.has_value());

  // Every variant's settings are redacted, a record method's refresh ones too.
  AccessType rec;
  rec.kind = AccessType::Kind::Record;
  rec.record.jwt = hmac;
  // The same HMAC settings are nested one level deeper, so redaction has to descend into the
  // optional refresh grant as well.
  rec.record.bearer = BearerAccess{BearerAccessType::Refresh, BearerAccessSubject::Record, hmac};
  const AccessType shown = rec.redacted();
  EXPECT_EQ(shown.record.jwt.verify.key.key, "[REDACTED]");
  EXPECT_EQ(shown.record.bearer->jwt.issue->key, "[REDACTED]");
}

TEST(SyntaxAccess, TextsAndPrefixes) {
  AccessType rec;
  rec.kind = AccessType::Kind::Record;
  rec.record.signin = Value::param("x");
  rec.record.jwt = jwt(Algorithm::Hs512, "k", JwtAccessIssue{Algorithm::Hs512, "k"});
  rec.record.bearer = BearerAccess{};
  // A default bearer grant is enough to write WITH REFRESH. The issuer's algorithm equals the
  // verification one and is not written a second time.
  EXPECT_EQ(rec.to_string(), "RECORD SIGNIN $x WITH REFRESH WITH JWT ALGORITHM HS512 KEY 'k' WITH ISSUER KEY 'k'");
  AccessType bearer;
  bearer.kind = AccessType::Kind::Bearer;
  bearer.bearer.subject = BearerAccessSubject::Record;
  EXPECT_EQ(bearer.to_string(), "BEARER FOR RECORD");

  // Sign-in splits a key at its hyphens and reads the kind from the second part.
  for (auto kind : {BearerAccessType::Bearer, BearerAccessType::Refresh}) {
    std::string_view p = bearer_prefix(kind);
    // A second hyphen would shift the parts: the text after the first one must be the whole kind,
    // "bearer" or "refresh".
    ASSERT_EQ(std::count(p.begin(), p.end(), '-'), 1);
    EXPECT_EQ(p.find('-'), 7u);
    EXPECT_EQ(p.substr(p.find('-') + 1), kind == BearerAccessType::Bearer ? "bearer" : "refresh");
  }
  EXPECT_EQ(authenticate_moved_message(), "The \"AUTHENTICATE\" clause has been moved to \"DEFINE ACCESS\"");

  RecordAccess a, b;
  b.signup = Value();  // a present NONE is not an absent clause
  EXPECT_FALSE(a == b);
}

TEST(SyntaxClauses, GraphStepsInPaths) {
  Graph plain;
  // No direction is set, and the default writes "->".
  plain.what = {GraphSubject::of_table("likes")};
  Graph filtered = plain;
  filtered.dir = Dir::In;
  filtered.cond = Value::param("c");
  filtered.alias = clause_path({"l"});

  Idiom i;
  i.parts = {Part::field("a"), Part::graph_step(plain), Part::graph_step(filtered)};
  // A step with just a table is written bare, while one with clauses needs parentheses to keep
  // WHERE and AS inside the step.
  EXPECT_EQ(Value(i).to_sql(), "a->likes<-(likes WHERE $c AS l)");
  EXPECT_EQ(filtered.to_string(), "<-(likes WHERE $c AS l)");

  Idiom same = i;
  EXPECT_TRUE(Value(i).eq(Value(same)));
  EXPECT_EQ(Value(i).hash(), Value(same).hash());
  Graph limited = plain;
  limited.limit = Value(1);
  // Only the LIMIT of the middle step differs now, so path equality has to look inside graph
  // steps.
  same.parts[1] = Part::graph_step(limited);
  EXPECT_FALSE(Value(i).eq(Value(same)));
  // An absent clause orders before a present one.
  EXPECT_EQ(node_cmp(plain, limited), std::strong_ordering::less);

  Graph projected = plain;
  projected.expr = Fields{{Field::single(Value::param("x"), clause_path({"y"})), Field::all()}, false};
  EXPECT_EQ(projected.to_string(), "->(SELECT $x AS y, * FROM likes)");
}

TEST(SyntaxClauses, FieldsAndFetch) {
  const Fields a{{Field::single(Value(1), clause_path({"x"}))}, true};
  Fields b = a;
  EXPECT_TRUE(node_eq(a, b));
  b.single = false;
  EXPECT_FALSE(node_eq(a, b));
  // Start again from an equal copy, so that the missing alias is the only difference.
  b = a;
  b.fields[0].alias.reset();
  EXPECT_FALSE(node_eq(a, b));
  std::string text;
  SqlWriter w(text, false);
  node_fmt(a, w);
  // The single flag is what writes VALUE in front of the field.
  EXPECT_EQ(text, "VALUE 1 AS x");

  // An empty path becomes NONE rather than an idiom without parts.
  EXPECT_TRUE(fetch_from_path(Idiom{}).value.is_none());
  EXPECT_TRUE(fetch_from_path(clause_path({"a", "b"})).value.is(ValueKind::Idiom));
}

TEST(SyntaxClauses, DataBaseTablesHintsAndPermissions) {
  Data set;
  set.kind = Data::Kind::SetExpression;
  set.assignments = {{clause_path({"a"}), Operator::Tag::Equal, Value(1)}, {clause_path({"b"}), Operator::Tag::Inc, Value(2)}};
  EXPECT_EQ(set.to_string(), "SET a = 1, b += 2");
  Data other = set;
  // Targets and values stay equal; += against -= alone must make the clauses differ.
  other.assignments[1].op = Operator::Tag::Dec;
  EXPECT_FALSE(node_eq(set, other));

  Data values;
  values.kind = Data::Kind::ValuesExpression;
  // Each row carries its own column paths, but the text names the columns once, ahead of the value
  // lists.
  values.rows = {{{clause_path({"a"}), Value(1)}, {clause_path({"b"}), Value(2)}}, {{clause_path({"a"}), Value(3)}, {clause_path({"b"}), Value(4)}}};
  EXPECT_EQ(values.to_string(), "(a, b) VALUES (1, 2), (3, 4)");

  EXPECT_EQ((Base{Base::Kind::Sc, "s"}).to_string(), "SCOPE s");
  EXPECT_FALSE((Base{Base::Kind::Sc, "s"}) == (Base{Base::Kind::Sc, "t"}));

  TableType rel{TableType::Kind::Relation, Relation{Kind::record({"person"}), Kind::record({"post", "note"}), true}};
  EXPECT_EQ(rel.to_string(), "RELATION IN person OUT post | note ENFORCED");
  EXPECT_EQ((TableType{TableType::Kind::Normal, {}}).to_string(), "NORMAL");
  // A side that allows any record writes nothing, never a bare " IN ".
  EXPECT_EQ((TableType{TableType::Kind::Relation, Relation{Kind::record({}), Kind::record({"post"}), false}}).to_string(),
            "RELATION OUT post");
  // Relation settings left on another table type are no part of it.
  EXPECT_TRUE((TableType{TableType::Kind::Any, rel.relation}) == (TableType{}));

  EXPECT_EQ((With{With::Kind::Index, {"a", "b"}}).to_string(), "WITH INDEX a, b");
  EXPECT_EQ(With{}.to_string(), "WITH NOINDEX");
  EXPECT_TRUE(UserDuration{} == UserDuration{});

  EXPECT_FALSE(node_eq(Permission::specific(Value(true)), Permission::specific(Value(false))));
  // The value counts only for a specific permission, so the leftover 1 is ignored.
  EXPECT_TRUE(node_eq(Permission::none(), Permission{Permission::Kind::None, Value(1)}));
}

}  // namespace
}  // namespace qlr::engine::sql
