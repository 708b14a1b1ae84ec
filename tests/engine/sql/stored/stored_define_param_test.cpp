/*
 * Checks the stored byte form of the DEFINE PARAM and REMOVE PARAM statements against records
 * written out by hand. One shared body gets a leading revision byte and a tail that depends on the
 * revision; the result is compared with the encoder's output and fed to the decoder. Older and
 * unknown revisions, a bad option tag and every shorter prefix of the current records are read
 * too.
 */
#include "engine/sql/stored/stored_define_param.h"

#include <gtest/gtest.h>

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "stored_bytes.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::kEof;
using test_bytes::read_error;
using B = std::vector<uint8_t>;

// Param x = 5, COMMENT 'c', PERMISSIONS WHERE true.
const B kParamBody{1, 1, 'x', 2, 3, 1, 0, 0x0A, 1, 1, 1, 'c', 1, 2, 2, 2, 1};

// The tail carries the flags that vary by revision: none in 1, if_not_exists in 2, if_not_exists
// and then overwrite in 3.
B param_record(int revision, const B& tail) {
  B out{static_cast<uint8_t>(revision)};
  out.insert(out.end(), kParamBody.begin(), kParamBody.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(StoredDefineParam, BytesRevisionsAndCuts) {
  DefineParamStatement s;
  s.name = "x";
  s.value = Value(5);
  s.comment = "c";
  s.permissions = Permission::specific(Value(true));
  s.overwrite = true;
  const B bytes = param_record(3, {0, 1});
  EXPECT_EQ(encode_stored_record(s).value(), bytes);
  auto back = decode_stored_record<DefineParamStatement>(bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(node_eq(*back, s));
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(read_error<DefineParamStatement>(B(bytes.begin(), bytes.begin() + n)), kEof) << n;

  const struct {
    int revision;
    B tail;
    bool if_not_exists, overwrite;
  } older[] = {{1, {}, false, false}, {2, {1}, true, false}};
  for (const auto& c : older) {
    back = decode_stored_record<DefineParamStatement>(param_record(c.revision, c.tail));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(back->value.eq(Value(5)));
    EXPECT_EQ(back->if_not_exists, c.if_not_exists) << c.revision;
    EXPECT_EQ(back->overwrite, c.overwrite) << c.revision;
  }
  EXPECT_EQ(read_error<DefineParamStatement>({4}),
            "A deserialization error occured: Invalid revision `4` for type `DefineParamStatement`");
  B bad_comment = param_record(3, {0, 0});
  // Offset 9 is the comment's option tag: one revision byte, three bytes of name and five of value
  // come before it.
  bad_comment[9] = 7;
  EXPECT_EQ(read_error<DefineParamStatement>(bad_comment), "A deserialization error occured: Invalid option value 7");
}

TEST(StoredRemoveParam, Revisions) {
  // Revision 2, the name as 1, 1, 'x', then if_exists. The revision 1 record below ends after the
  // name, so the flag must read as false.
  const B bytes{2, 1, 1, 'x', 1};
  EXPECT_EQ(encode_stored_record(RemoveParamStatement{"x", true}).value(), bytes);
  auto old = decode_stored_record<RemoveParamStatement>(B{1, 1, 1, 'x'});
  ASSERT_TRUE(old);
  EXPECT_EQ(old->name, "x");
  EXPECT_FALSE(old->if_exists);
  EXPECT_EQ(read_error<RemoveParamStatement>({3}),
            "A deserialization error occured: Invalid revision `3` for type `RemoveParamStatement`");
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(read_error<RemoveParamStatement>(B(bytes.begin(), bytes.begin() + n)), kEof) << n;
}

}  // namespace
}  // namespace qlr::engine::sql
