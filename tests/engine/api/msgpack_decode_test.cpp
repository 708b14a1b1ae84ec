// MessagePack bodies written by hand from the format's type bytes, the
// engine's extension types, and stored-format and JSON bodies through the
// one entry.
#include <gtest/gtest.h>

#include <vector>

#include "engine/api/body_bytes.h"
#include "engine/api/body_decode.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::api {
namespace {

using test::body_bytes;
using test::outcome;

// Rows read like the CBOR ones, but the two kinds of failure divide differently: broken UTF-8
// gives a conversion message here, while PARSE covers bodies that end too soon and the unused type
// byte c1.
struct MsgpackCase {
  const char* name;
  // A fixext head such as d5 implies the payload length and is followed by the type. A c7 head
  // states the length first, so c7 03 02 'abc' is three bytes of type 2.
  const char* body;
  const char* expect;
};

// Ext 3 carries a number as text, and the text picks the type: '+10' gives an integer, '1e3' the
// float 1000f, and twenty nines, too large for an i64, the float 1e20. One sign is allowed, so
// '+-1' fails. Ext 1 gives NONE even with an empty payload. Ext 6 must use up its text, so
// 'person:1 abcdefg' fails although it starts with a record id. Widening a 32-bit float keeps its
// exact value, which is why 0.1 shows as 0.10000000149011612f.
const MsgpackCase kMsgpackCases[] = {
    {"nil", "c0", "=NULL"},
    {"false", "c2", "=false"},
    {"true", "c3", "=true"},
    {"positive fixint", "7f", "=127"},
    {"uint 8", "cc ff", "=255"},
    {"uint 16", "cd 01 00", "=256"},
    {"uint 32", "ce 00 01 00 00", "=65536"},
    {"uint 64 max i64", "cf 7f ff ff ff ff ff ff ff", "=9223372036854775807"},
    {"uint 64 beyond i64", "cf 80 00 00 00 00 00 00 00",
     "!Expected a MessagePack integer within the signed 64-bit range"},
    {"negative fixint", "e0", "=-32"},
    {"int 8", "d0 80", "=-128"},
    {"int 16", "d1 80 00", "=-32768"},
    {"int 32", "d2 80 00 00 00", "=-2147483648"},
    {"int 64 min", "d3 80 00 00 00 00 00 00 00", "=-9223372036854775808"},
    {"float 32 widened", "ca 3d cc cc cd", "=0.10000000149011612f"},
    {"float 64", "cb 3f f8 00 00 00 00 00 00", "=1.5f"},
    {"fixstr", "a3 'abc'", "='abc'"},
    {"str 8", "d9 03 'abc'", "='abc'"},
    {"str 16", "da 00 03 'abc'", "='abc'"},
    {"str 32", "db 00 00 00 03 'abc'", "='abc'"},
    {"str invalid utf-8", "a2 c3 28", "!Expected a valid UTF-8 string"},
    {"str invalid utf-8 inside an array", "92 01 a2 c3 28", "!Expected a valid UTF-8 string"},
    {"str with NUL", "a2 61 00", "!contained NUL byte"},
    {"bin 8", "c4 03 01 02 03", "=encoding::base64::decode(\"AQID\")"},
    {"bin 16", "c5 00 03 01 02 03", "=encoding::base64::decode(\"AQID\")"},
    {"fixarray", "92 01 a1 'a'", "=[1, 'a']"},
    {"array 16", "dc 00 02 01 02", "=[1, 2]"},
    {"array 32", "dd 00 00 00 02 01 02", "=[1, 2]"},
    {"array second element fails", "93 01 d4 00 00 d4 07 00", "!Encountered an unknown MessagePack tag"},
    {"fixmap keys by plain text, last wins", "82 01 a1 'a' a1 '1' a1 'b'", "={ \"1\": 'b' }"},
    {"map 16", "de 00 01 a1 'a' 01", "={ a: 1 }"},
    {"map key failure wins over value", "81 d4 00 00 d4 07 00", "!Encountered an unknown MessagePack tag"},
    // Extensions: fixext 1/2/4/8/16 and ext 8/16/32 heads.
    {"ext 1 none", "d4 01 7f", "=NONE"},
    {"ext 1 empty payload", "c7 00 01", "=NONE"},
    {"ext 0", "d4 00 00", "!Encountered an unknown MessagePack tag"},
    {"ext 7", "d5 07 00 00", "!Encountered an unknown MessagePack tag"},
    {"ext -1 timestamp", "d6 ff 00 00 00 00", "!Encountered an unknown MessagePack tag"},
    {"ext 2 uuid", "c7 24 02 '01234567-89ab-cdef-0123-456789abcdef'", "=u'01234567-89ab-cdef-0123-456789abcdef'"},
    {"ext 2 uuid simple in ext 16", "c8 00 20 02 '0123456789abcdef0123456789abcdef'",
     "=u'01234567-89ab-cdef-0123-456789abcdef'"},
    {"ext 2 invalid utf-8", "d5 02 c3 28", "!Expected a valid UTF-8 string"},
    {"ext 2 not a uuid", "c7 03 02 'abc'", "!Expected a valid UUID value"},
    {"ext 3 int", "d5 03 '10'", "=10"},
    {"ext 3 signed int", "c7 03 03 '+10'", "=10"},
    {"ext 3 float", "c7 03 03 '1.5'", "=1.5f"},
    {"ext 3 exponent", "c7 03 03 '1e3'", "=1000f"},
    {"ext 3 beyond i64", "c7 14 03 '99999999999999999999'", "=100000000000000000000f"},
    {"ext 3 infinity", "c7 03 03 'inf'", "=inf"},
    {"ext 3 not a number", "c7 03 03 'abc'", "!Expected a valid Decimal value"},
    {"ext 3 sign alone", "d4 03 '-'", "!Expected a valid Decimal value"},
    {"ext 3 two signs", "c7 03 03 '+-1'", "!Expected a valid Decimal value"},
    {"ext 4 duration", "d5 04 '1s'", "=1s"},
    {"ext 4 bad", "d4 04 'x'", "!Expected a valid Duration value"},
    {"ext 5 datetime", "c7 14 05 '2024-01-02T03:04:05Z'", "=d'2024-01-02T03:04:05Z'"},
    {"ext 5 bad", "d4 05 'x'", "!Expected a valid Datetime value"},
    {"ext 6 record id", "d8 06 'person:1 abcdefg'", "!Expected a valid RecordID value"},
    {"ext 6 record id range", "c7 0b 06 'person:1..5'", "=person:1..5"},
    {"ext 6 plain", "d7 06 'person:1'", "=person:1"},
    // Framing.
    {"empty body", "", "PARSE"},
    {"never-used type byte", "c1", "PARSE"},
    {"truncated array", "92 01", "PARSE"},
    {"truncated str", "a5 'ab'", "PARSE"},
    {"huge array count", "dd ff ff ff ff 00", "PARSE"},
    {"huge map count", "df ff ff ff ff 00", "PARSE"},
    {"huge str length", "db ff ff ff ff 61", "PARSE"},
    {"huge ext length", "c9 ff ff ff ff 01", "PARSE"},
    {"two values: the first is read", "01 02", "=1"},
};

TEST(MsgpackDecode, CaseTable) {
  for (const MsgpackCase& c : kMsgpackCases) {
    const auto bytes = body_bytes(c.body);
    EXPECT_EQ(outcome(msgpack_bytes_to_value(bytes)), c.expect) << c.name;
  }
}

TEST(MsgpackDecode, NestingLimit) {
  // 0x91 opens an array of one element, so this stacks depth arrays around a single 0.
  const auto nested = [](size_t depth) {
    std::vector<uint8_t> b(depth, 0x91);
    b.push_back(0x00);
    return b;
  };
  // MessagePack bodies may nest to 1024 levels, four times the CBOR limit, and one level more is
  // refused.
  EXPECT_TRUE(msgpack_bytes_to_value(nested(1024)).has_value());
  EXPECT_EQ(outcome(msgpack_bytes_to_value(nested(1025))), "PARSE");
  // Far past the limit the answer must still be an error and not an exhausted call stack.
  EXPECT_EQ(outcome(msgpack_bytes_to_value(nested(200000))), "PARSE");
}

// Encodes a value and decodes it again, so the expected text comes from the value itself and no
// stored bytes need to be spelled out. Nesting an array in the object makes the decoder go down a
// level and come back.
TEST(StoredBodyDecode, ReadsOneStoredValue) {
  sql::Object o;
  o.insert("a", sql::Value(1));
  o.insert("b", sql::Value(sql::Array{sql::Value::strand("x"), sql::Value(1.5)}));
  const sql::Value v{std::move(o)};
  auto bytes = sql::encode_stored_record(v).value();
  // A separate copy of the intact encoding, since bytes is lengthened and then cut further down.
  const std::vector<uint8_t> body = bytes;
  EXPECT_EQ(outcome(revisioned_bytes_to_value(body)), "=" + v.to_sql());
  // Bytes after the value are not read.
  bytes.push_back(0xff);
  EXPECT_EQ(outcome(revisioned_bytes_to_value(bytes)), "=" + v.to_sql());
  // A cut value, an unknown revision, nothing at all.
  bytes.resize(bytes.size() / 2);
  EXPECT_EQ(outcome(revisioned_bytes_to_value(bytes)), "PARSE");
  EXPECT_EQ(outcome(revisioned_bytes_to_value(body_bytes("09 01"))), "PARSE");
  EXPECT_EQ(outcome(revisioned_bytes_to_value(body_bytes(""))), "PARSE");
}

// The JSON, CBOR and MessagePack rows that succeed spell the same value, so a wrong choice of
// decoder shows in the outcome. The CBOR body starts with a1 61, which MessagePack would read as
// the one-character string 'a', leaving the rest unread.
TEST(BodyDecode, PicksTheDecoderByFormat) {
  const struct {
    BodyFormat format;
    // JSON uses body_bytes notation too: it sits inside single quotes and so cannot contain one
    // itself.
    const char* body;
    const char* expect;
  } cases[] = {
      {BodyFormat::Json, "'{\"a\": [1, true]}'", "={ a: [1, true] }"},
      {BodyFormat::Json, "'{\"a\": '", "PARSE"},
      {BodyFormat::Cbor, "a1 61 'a' 82 01 f5", "={ a: [1, true] }"},
      {BodyFormat::MessagePack, "81 a1 'a' 92 01 c3", "={ a: [1, true] }"},
      {BodyFormat::Veldrindb, "", "PARSE"},
  };
  // A failure prints the body, as these rows carry no name.
  for (const auto& c : cases) EXPECT_EQ(outcome(decode_body(c.format, body_bytes(c.body))), c.expect) << c.body;
}

}  // namespace
}  // namespace qlr::engine::api
