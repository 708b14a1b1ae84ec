#include "engine/sql/stored/stored_field_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/sql/stored/stored_object_fields.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/thing.h"
#include "stored_bytes.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::B;
using Names = std::vector<std::string>;

std::string_view view(const B& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Whenever the bytes are found, the full reader reads the record and each
// found field is its value, built alike; an integer is told exactly where
// the field holds one. Returns whether they were found.
bool found_as_read(const B& bytes, const Names& names, const std::string& what) {
  std::vector<std::string_view> at(names.size());
  if (!plain_field_bytes(view(bytes), names, at)) return false;
  const auto full = decode_stored_record<Value>(bytes);
  EXPECT_TRUE(full && full->is_object()) << what;
  if (!full || !full->is_object()) return true;
  const Object& part = full->as_object();
  for (size_t j = 0; j < names.size(); ++j) {
    const Value* want = part.get(names[j]);
    const Value got = plain_field_value(at[j]);
    EXPECT_EQ(want == nullptr, at[j].data() == nullptr) << what << " " << names[j];
    EXPECT_EQ(got.to_sql(), want ? want->to_sql() : Value().to_sql()) << what << " " << names[j];
    if (want) EXPECT_TRUE(got.eq(*want)) << what << " " << names[j];
    const bool is_int = want && want->is_number() && want->as_number().is_int();
    EXPECT_EQ(stored_int(at[j]).has_value(), is_int) << what << " " << names[j];
    if (is_int) EXPECT_EQ(*stored_int(at[j]), want->as_number().as_i64()) << what << " " << names[j];
  }
  return true;
}

// A record of plain fields only: every field can be stepped over.
Object record() {
  Object o;
  o.insert("a", Value(42));
  o.insert("b", Value(2.25));
  o.insert("c", Value::strand("k3"));
  o.insert("i", Value(Thing{"t", Id(int64_t{5})}));
  o.insert("id", Value(Thing{"t", Id::string("ab")}));
  o.insert("i3", Value(Thing{"table", Id(int64_t{1} << 40)}));
  o.insert("i4", Value(Thing{"t\xc3\xa9", Id::string("\xc3\xa9t\xc3\xa9 and a longer id text")}));
  o.insert("i6", Value(Thing{"t", Id(int64_t{-300})}));
  o.insert("i7", Value(Thing{"t", Id(std::numeric_limits<int64_t>::min())}));
  o.insert("m", Value::null());
  o.insert("n1", Value(300));
  o.insert("n2", Value(-100000));
  o.insert("n3", Value(int64_t{1} << 40));
  o.insert("n5", Value(std::numeric_limits<int64_t>::min()));
  o.insert("n7", Value(std::numeric_limits<int64_t>::max()));
  o.insert("n6", Value(-0.1));
  o.insert("p", Value(false));
  o.insert("q", Value::strand(""));
  o.insert("r", Value());
  o.insert("t2", Value::strand("\xc3\xa9t\xc3\xa9"));
  o.insert("\xc3\xa9", Value(3));
  o.insert("", Value(8));
  return o;
}

// Each set of names over the record, and over the record with one field of
// another kind (kept or stepped over): found where every field is plain, and
// then as read; refused otherwise.
TEST(StoredFieldBytes, FindsPlainFieldsAsThePartialReaderReadsThem) {
  const Names sets[] = {{},
                        {"a"},
                        {"id", "a", "c"},
                        {"missing", "a"},
                        {"n1", "n2", "n3", "n5", "n7", "n6"},
                        {"i", "i3", "i4", "i6", "i7", "id"},
                        {"m", "p", "q", "r", "t2", "", "\xc3\xa9"}};
  for (const Names& names : sets) {
    std::string what;
    for (const auto& n : names) what += n + ",";
    EXPECT_TRUE(found_as_read(encode_stored_record(Value(record())).value(), names, what)) << what;
  }
  // An array, a decimal, a duration, an id of an array, stored syntax, a
  // long text, an object.
  const Value others[] = {Value(Array{Value(1)}),
                          Value(Decimal::parse_plain("1.50").value()),
                          Value(Duration::from_parts(1, 5).value()),
                          Value(Thing{"t", Id(Array{Value(1), Value::strand("x")})}),
                          Value(Idiom{{Part::field("a")}}),
                          Value::strand(std::string(300, 's')),
                          Value(record())};
  for (const Value& other : others) {
    for (const Names& names : {Names{"a", "zz"}, Names{"a"}}) {
      Object o = record();
      o.insert("zz", other);
      EXPECT_FALSE(found_as_read(encode_stored_record(Value(o)).value(), names, other.to_sql())) << other.to_sql();
    }
  }
}

// A record stepped over where a skipped value is not one of the plain
// forms, a key repeated or out of order: refused, never misread.
TEST(StoredFieldBytes, RefusesWhatItDoesNotStepOver) {
  // {b: 1, a: 2, b: 3}, written by hand: a repeated key out of order.
  const B repeated = {2, 9, 1, 3, 1, 'b', 2, 3, 1, 0, 2, 1, 'a', 2, 3, 1, 0, 4, 1, 'b', 2, 3, 1, 0, 6};
  EXPECT_FALSE(found_as_read(repeated, Names{"b"}, "repeated"));
  EXPECT_FALSE(found_as_read(repeated, Names{"a", "b"}, "repeated"));
  Object o;
  o.insert("a", Value(1));
  o.insert("z", Value(Array{Value(2)}));
  EXPECT_FALSE(found_as_read(encode_stored_record(Value(o)).value(), Names{"a"}, "skipped array"));
  EXPECT_FALSE(found_as_read(encode_stored_record(Value(Array{Value(1)})).value(), Names{"a"}, "array"));
}

// Damage anywhere: found only where the partial reader reads the same.
TEST(StoredFieldBytes, DamagedRecordsAreNeverMisread) {
  Object o;
  o.insert("id", Value(Thing{"t", Id(int64_t{70000})}));
  o.insert("u", Value::strand("k\xc3\xa9"));
  o.insert("v", Value(-12345));
  o.insert("w", Value(0.5));
  const B sound = encode_stored_record(Value(o)).value();
  size_t found = 0;
  for (const Names& names : {Names{"id", "v"}, Names{"w", "u"}}) {
    ASSERT_TRUE(found_as_read(sound, names, "sound"));
    for (size_t n = 0; n < sound.size(); ++n) {
      found += found_as_read(B(sound.begin(), sound.begin() + n), names, "cut at " + std::to_string(n));
    }
    for (size_t i = 0; i < sound.size(); ++i) {
      for (int x : {0x00, 0x01, 0x02, 0x04, 0x7F, 0xC3, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF}) {
        B b = sound;
        b[i] = static_cast<uint8_t>(x);
        found += found_as_read(b, names, "byte " + std::to_string(i) + " = " + std::to_string(x));
      }
    }
  }
  // Most damage is refused; some leaves a record that still reads.
  EXPECT_GT(found, 0u);
}

// The fields around an array of floats, whose float heads are checked four
// at a time: the full reader's fields, refused wherever it refuses the
// record. Runs around the four-float step, one other value at each place,
// and damage to every byte of a few of them.
TEST(StoredFieldBytes, FloatRunsReadAsTheFullReaderReadsThem) {
  const Names names = {"a", "z"};
  const auto read_both = [&](const B& b, const std::string& what) {
    Object got;
    const bool read = read_object_fields_into(view(b), names, got);
    const auto full = decode_stored_record<Value>(b);
    if (!full || !full->is_object()) {
      EXPECT_FALSE(read) << what;
      return read;
    }
    if (read) {
      for (const std::string& name : names) {
        const Value* want = full->as_object().get(name);
        const Value* have = got.get(name);
        EXPECT_EQ(have == nullptr, want == nullptr) << what << " " << name;
        if (have && want) EXPECT_EQ(have->to_sql(), want->to_sql()) << what << " " << name;
      }
    }
    return read;
  };
  const Value floats[] = {Value(0.5),
                          Value(-0.0),
                          Value(std::nan("")),
                          Value(std::numeric_limits<double>::infinity()),
                          Value(-1e300),
                          Value(1.0)};
  const Value others[] = {Value(7), Value(Decimal::parse_plain("1.50").value()), Value::strand("x"),
                          Value(Array{Value(0.25)}), Value::null(), Value()};
  const auto record_of = [&](size_t n, size_t other_at, const Value& other) {
    Array v;
    for (size_t i = 0; i < n; ++i) v.push_back(i == other_at ? other : floats[i % std::size(floats)]);
    Object o;
    o.insert("a", Value(1));
    o.insert("v", Value(std::move(v)));
    o.insert("z", Value(2));
    return encode_stored_record(Value(o)).value();
  };
  for (const size_t n : {0, 1, 3, 4, 5, 7, 8, 9, 12, 13, 17}) {
    EXPECT_TRUE(read_both(record_of(n, n, Value()), "floats " + std::to_string(n)));
    for (size_t at = 0; at < n; ++at) {
      for (const Value& other : others) {
        const std::string what = std::to_string(n) + " with " + other.to_sql() + " at " + std::to_string(at);
        EXPECT_TRUE(read_both(record_of(n, at, other), what)) << what;
      }
    }
  }
  for (const B& sound : {record_of(9, 9, Value()), record_of(13, 6, Value(7))}) {
    for (size_t n = 0; n < sound.size(); ++n) {
      read_both(B(sound.begin(), sound.begin() + n), "cut at " + std::to_string(n));
    }
    for (size_t i = 0; i < sound.size(); ++i) {
      for (int x : {0x00, 0x01, 0x02, 0x03, 0x04, 0x7F, 0xFB, 0xFF}) {
        B b = sound;
        b[i] = static_cast<uint8_t>(x);
        read_both(b, "byte " + std::to_string(i) + " = " + std::to_string(x));
      }
    }
  }
}

// Record ids of every plain shape, read into the value's box: the same id
// as the whole reader reads, field by field and through the partial reader.
TEST(StoredFieldBytes, RecordIdsReadInTheirBoxAreThoseTheFullReaderBuilds) {
  const std::string long_table(60, 'q');
  const Thing things[] = {{"t", Id(int64_t{0})},
                          {"t", Id(int64_t{1})},
                          {"t", Id(int64_t{-1})},
                          {"t", Id(int64_t{-300})},
                          {"t", Id(int64_t{1} << 40)},
                          {"t", Id(std::numeric_limits<int64_t>::max())},
                          {"t", Id(std::numeric_limits<int64_t>::min())},
                          {"", Id(int64_t{7})},
                          {long_table, Id(int64_t{7})},
                          {"t\xc3\xa9", Id(int64_t{-7})},
                          {"t", Id::string("")},
                          {"t", Id::string("ab")},
                          {"", Id::string("x")},
                          {long_table, Id::string("\xc3\xa9t\xc3\xa9 and a longer id text")},
                          {"t", Id::string(std::string(1, '\0') + "7")}};
  const Names names = {"a", "id", "z"};
  for (const Thing& t : things) {
    Object o;
    o.insert("a", Value(t));
    o.insert("id", Value(t));
    o.insert("m", Value(1));
    o.insert("z", Value(t));
    const B bytes = encode_stored_record(Value(o)).value();
    const Value whole = read_record_fields(view(bytes), nullptr).value();
    const std::string what = t.to_sql();
    std::vector<std::string_view> at(names.size());
    ASSERT_TRUE(plain_field_bytes(view(bytes), names, at)) << what;
    Object part;
    ASSERT_TRUE(read_object_fields_into(view(bytes), names, part)) << what;
    for (size_t j = 0; j < names.size(); ++j) {
      for (const Value& got : {plain_field_value(at[j]), *part.get(names[j])}) {
        ASSERT_TRUE(got.is_thing()) << what;
        EXPECT_EQ(got.as_thing().tb, t.tb) << what;
        EXPECT_EQ(got.as_thing().id.kind(), t.id.kind()) << what;
        EXPECT_EQ(got.as_thing().id.as_number(), t.id.as_number()) << what;
        EXPECT_EQ(got.as_thing().id.as_string(), t.id.as_string()) << what;
        EXPECT_TRUE(got.eq(*whole.as_object().get(names[j]))) << what;
      }
    }
  }
}

// Integers on each side of every stored width (one byte, then two, four
// and eight value bytes), as numbers and as record ids: each is the number
// the full reader reads.
TEST(StoredFieldBytes, IntegersOfEveryWidthAreThoseTheFullReaderReads) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t ints[] = {0,          1,           -1,          125,         -125,        126,
                          -126,       127,         32767,       -32768,      32768,       -32769,
                          65535,      2147483647,  -2147483648, 2147483648,  -2147483649, int64_t{1} << 40,
                          -(int64_t{1} << 40),     kMax,        kMin,        kMax - 1,    kMin + 1};
  const Names names = {"id", "n"};
  for (const int64_t n : ints) {
    Object o;
    o.insert("id", Value(Thing{"t", Id(n)}));
    o.insert("n", Value(n));
    const B bytes = encode_stored_record(Value(o)).value();
    const std::string what = std::to_string(n);
    EXPECT_TRUE(found_as_read(bytes, names, what)) << what;
    std::vector<std::string_view> at(names.size());
    ASSERT_TRUE(plain_field_bytes(view(bytes), names, at)) << what;
    EXPECT_EQ(stored_int(at[1]), std::optional<int64_t>(n)) << what;
    EXPECT_EQ(plain_field_value(at[0]).as_thing().id.as_number(), n) << what;
    EXPECT_EQ(plain_field_value(at[1]).as_number().as_i64(), n) << what;
    FieldsReader reader(names);
    Object part;
    ASSERT_TRUE(reader.read_into(view(bytes), part)) << what;
    EXPECT_EQ(part.get("n")->as_number().as_i64(), n) << what;
  }
}

}  // namespace
}  // namespace qlr::engine::sql
