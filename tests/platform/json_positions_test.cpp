#include "platform/json_positions.h"

#include <gtest/gtest.h>

#include "platform/json.h"
#include "platform/record.h"

namespace qlr::json {
namespace {

constexpr Field kBlobPairFields[] = {{"hash"}, {"bytes"}};
constexpr RecordShape kBlobPair{"BlobRef", kBlobPairFields};

// Reads a list of blob references the way a file decoder would, and renders
// its first error with the place of the fault.
std::string decode(std::string_view text) {
  Value root = parse(text).value();
  auto run = [&]() -> Result<void, DecodeError> {
    const Array* items = QLR_TRY(read_array(root));
    for (const Value& item : *items) {
      RecordFields f = QLR_TRY(read_record(item, kBlobPair));
      QLR_TRY(read_string(f.get("hash")));
      QLR_TRY(read_u64(f.get("bytes")));
    }
    return {};
  };
  auto r = run();
  return r ? "<ok>" : with_position(text, root, r.error());
}

TEST(JsonPositions, DecodeErrorsNameTheirPlace) {
  const std::string text =
      "[\n"
      "  {\"hash\": \"a\", \"bytes\": 1},\n"
      "  {\"note\": [1, {\"x\": \"\\\"}\"}], \"hash\": \"\xc3\xa9\", \"bytes\": \"many\"},\n"
      "  {\"hash\": \"c\"}\n"
      "]";
  EXPECT_EQ(decode(text), "invalid type: string \"many\", expected u64 at line 3 column 53");
  // A missing field points at its object.
  EXPECT_EQ(decode("[{\"hash\":\"a\",\"bytes\":1},\n {\"hash\":\"c\"}]"), "missing field `bytes` at line 2 column 2");
  EXPECT_EQ(decode(" 7"), "invalid type: integer `7`, expected a sequence at line 1 column 2");
  EXPECT_EQ(decode("[]"), "<ok>");

  // A node from another tree is not found; the message stays bare.
  Value root = parse("[1]").value();
  Value other(1);
  std::size_t line = 0, column = 0;
  EXPECT_FALSE(locate("[1]", root, &other, line, column));
  EXPECT_EQ(with_position("[1]", root, DecodeError{"m", &other}), "m");
  EXPECT_EQ(with_position("[1]", root, DecodeError{"m", nullptr}), "m");
}

}  // namespace
}  // namespace qlr::json
