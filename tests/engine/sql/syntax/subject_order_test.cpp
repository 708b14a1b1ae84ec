// The order of ACCESS grant subjects: records first, then users.
#include <gtest/gtest.h>

#include "engine/sql/statements/stmt_admin.h"

namespace qlr::engine::sql {
namespace {

// Sets the kind together with the one member that belongs to it; the user name stays empty.
Subject record_subject(std::string tb, Id id) {
  Subject s;
  s.kind = Subject::Kind::Record;
  s.record = Thing{std::move(tb), std::move(id)};
  return s;
}

Subject user_subject(std::string name) {
  Subject s;
  s.kind = Subject::Kind::User;
  s.user = std::move(name);
  return s;
}

TEST(Subject, RecordsBeforeUsers) {
  // The table decides before the id, so a with 9 precedes b with 1; within b, integer ids precede
  // the string id. User names compare bytewise: 'Z' (0x5A) is below 'a' (0x61).
  const Subject ascending[] = {
      record_subject("a", Id(int64_t{9})),
      record_subject("b", Id(int64_t{1})),
      record_subject("b", Id(int64_t{2})),
      record_subject("b", Id::string("a")),
      user_subject(""),
      user_subject("Zed"),
      user_subject("ann"),
  };
  for (size_t i = 0; i < std::size(ascending); ++i) {
    EXPECT_EQ(node_cmp(ascending[i], ascending[i]), std::strong_ordering::equal) << i;
    for (size_t j = i + 1; j < std::size(ascending); ++j) {
      EXPECT_EQ(node_cmp(ascending[i], ascending[j]), std::strong_ordering::less) << i << " < " << j;
      // Checked both ways round, since a comparison that answered less for either order would pass
      // the line above.
      EXPECT_EQ(node_cmp(ascending[j], ascending[i]), std::strong_ordering::greater) << j << " > " << i;
    }
  }
}

}  // namespace
}  // namespace qlr::engine::sql
