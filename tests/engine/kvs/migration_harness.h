// Runs the migration pass over parsed query text for the tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/kvs/migration_pass.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/statement.h"
#include "engine/syn/entry.h"

namespace qlr::engine::kvs::test {

struct Migrated {
  std::string text;
  std::vector<MigrationIssue> issues;

  [[nodiscard]] std::vector<IssueKind> kinds() const {
    std::vector<IssueKind> out;
    for (const auto& i : issues) out.push_back(i.kind);
    return out;
  }
};

inline std::vector<sql::Value> test_origin() {
  return {sql::Value::strand("ns"), sql::Value::strand("test"), sql::Value::strand("db"),
          sql::Value::strand("test")};
}

inline sql::Query parse_ok(std::string_view text) {
  auto q = syn::parse_with_capabilities(text, syn::ExperimentalCapabilities{true, true, true});
  EXPECT_TRUE(q.has_value()) << text << "\n" << (q.has_value() ? "" : q.error().message());
  return q.has_value() ? std::move(*q) : sql::Query{};
}

// The statements of `text`, each written by the statement writer, joined by
// ";\n" as the query writer joins them (without the last one).
inline Migrated migrate(std::string_view text, MigrationFlags flags = {}) {
  sql::Query q = parse_ok(text);
  Migrated m;
  std::vector<sql::Value> origin = test_origin();
  {
    MigrationPass pass(m.issues, m.text, origin, flags);
    for (size_t i = 0; i < q.statements.size(); ++i) {
      if (i) {
        EXPECT_TRUE(pass.write_str(";\n").has_value());
      }
      EXPECT_TRUE(pass.write_statement(q.statements[i]).has_value());
      EXPECT_EQ(pass.flags(), flags) << "flags not restored after " << text;
    }
  }
  return m;
}

// The first statement of `text` parsed back must exist.
// One table row: the older text, the text the pass writes, the issues it
// raises in order.
struct Case {
  const char* input;
  const char* output;
  std::vector<IssueKind> issues;
};

inline void expect_cases(const std::vector<Case>& cases, MigrationFlags flags = {}) {
  for (const auto& c : cases) {
    Migrated m = migrate(c.input, flags);
    EXPECT_EQ(m.text, c.output) << c.input;
    EXPECT_EQ(m.kinds(), c.issues) << c.input;
  }
}

inline bool parses(std::string_view text) {
  return syn::parse_with_capabilities(text, syn::ExperimentalCapabilities{true, true, true}).has_value();
}

}  // namespace qlr::engine::kvs::test
