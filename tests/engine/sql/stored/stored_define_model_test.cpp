/*
 * Checks the stored bytes of model define and remove statements. The define revisions share one
 * body, which model_record wraps in a revision byte and a tail of flags: none in revision 1,
 * if_not_exists in 2, and overwrite as well in 3. Records are compared in both directions, cut at
 * each length and damaged in chosen places to check the resulting errors.
 */
#include "engine/sql/stored/stored_define_model.h"

#include <gtest/gtest.h>

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "stored_bytes.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::kEof;
using test_bytes::read_error;
using B = std::vector<uint8_t>;

// Model m<1.0> with the hash h, no comment, PERMISSIONS NONE.
const B kModelBody{1, 'h', 1, 1, 'm', 3, '1', '.', '0', 0, 1, 0};

// The tail must hold the flags of the given revision, if_not_exists before overwrite.
B model_record(int revision, const B& tail) {
  B out{static_cast<uint8_t>(revision)};
  out.insert(out.end(), kModelBody.begin(), kModelBody.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(StoredDefineModel, BytesRevisionsAndCuts) {
  DefineModelStatement s;
  s.hash = "h";
  s.name = "m";
  s.version = "1.0";
  s.permissions = Permission::none();
  s.if_not_exists = true;
  const B bytes = model_record(3, {1, 0});
  EXPECT_EQ(encode_stored_record(s).value(), bytes);
  auto back = decode_stored_record<DefineModelStatement>(bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(node_eq(*back, s));
  // The hash comes first in the body, so a cut after two bytes leaves its length of 1 without the
  // text and must also report the end of input.
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(read_error<DefineModelStatement>(B(bytes.begin(), bytes.begin() + n)), kEof) << n;

  const struct {
    int revision;
    B tail;
    bool if_not_exists, overwrite;
  } older[] = {{1, {}, false, false}, {2, {1}, true, false}};
  for (const auto& c : older) {
    // Reuses the variable of the round trip above; the assignment replaces the earlier result.
    back = decode_stored_record<DefineModelStatement>(model_record(c.revision, c.tail));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->version, "1.0");
    EXPECT_EQ(back->if_not_exists, c.if_not_exists) << c.revision;
    EXPECT_EQ(back->overwrite, c.overwrite) << c.revision;
  }

  DefineModelStatement unhashed;
  // Byte 0 is the record revision, so byte 1 is the length of the hash. It has no presence byte
  // that could mark it as missing.
  EXPECT_EQ(encode_stored_record(unhashed).value()[1], 0) << "an empty hash is the length byte alone";
}

TEST(StoredDefineModel, RefusedRecords) {
  B bad_hash = model_record(3, {0, 0});
  // Replaces the single character of the hash, after the revision and length bytes. 0xFF can never
  // occur in UTF-8.
  bad_hash[2] = 0xFF;
  // The 3 lands in overwrite, the last byte, after a valid if_not_exists.
  B bad_flag = model_record(3, {0, 3});
  EXPECT_EQ(read_error<DefineModelStatement>({4}),
            "A deserialization error occured: Invalid revision `4` for type `DefineModelStatement`");
  // rfind with position 0 can match only at the start, so this compares the beginning of the
  // message and leaves the rest open.
  EXPECT_EQ(read_error<DefineModelStatement>(bad_hash).rfind("Invalid UTF-8 characters in string: ", 0), 0u);
  EXPECT_EQ(read_error<DefineModelStatement>(bad_flag), "Tried to deserialize a boolean value with an invalid byte value.");
}

TEST(StoredRemoveModel, Revisions) {
  // Name, version and if_exists, in stored order. The version again has no revision byte, so its
  // length 3 follows the name directly.
  RemoveModelStatement s{"m", "1.0", true};
  const B bytes{2, 1, 1, 'm', 3, '1', '.', '0', 1};
  EXPECT_EQ(encode_stored_record(s).value(), bytes);
  auto old = decode_stored_record<RemoveModelStatement>(B{1, 1, 1, 'm', 3, '1', '.', '0'});
  ASSERT_TRUE(old);
  EXPECT_EQ(old->version, "1.0");
  EXPECT_FALSE(old->if_exists);
  EXPECT_EQ(read_error<RemoveModelStatement>({3}),
            "A deserialization error occured: Invalid revision `3` for type `RemoveModelStatement`");
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(read_error<RemoveModelStatement>(B(bytes.begin(), bytes.begin() + n)), kEof) << n;
}

}  // namespace
}  // namespace qlr::engine::sql
