#include "engine/sql/stored/stored_object_fields.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/stored/stored_field_bytes.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/stored_utf8.h"
#include "engine/sql/value/thing.h"
#include "stored_bytes.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::B;
using Names = std::vector<std::string>;

std::string_view view(const B& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The oracle: the full reader's object with the other fields removed.
std::optional<Object> full_then_cut(const B& bytes, const Names& names) {
  auto v = decode_stored_record<Value>(bytes);
  if (!v || !v->is_object()) return std::nullopt;
  Object out;
  for (const auto& [k, x] : v->as_object()) {
    if (std::find(names.begin(), names.end(), k) != names.end()) out.insert(k, x);
  }
  return out;
}

Object record() {
  Object inner;
  inner.insert("x", Value::strand("deep text that is longer than a short string"));
  inner.insert("y", Value(Array{Value(1), Value::null(), Value(Array{Value(2.5)})}));
  Object o;
  o.insert("a", Value(42));
  o.insert("b", Value(2.25));
  o.insert("c", Value::strand("k3"));
  o.insert("d", Value(inner));
  o.insert("e", Value(Array{Value::strand("p"), Value(true), Value()}));
  o.insert("f", Value(Decimal::parse_plain("1.50").value()));
  o.insert("g", Value(Datetime::from_parts(86400, 0).value()));
  o.insert("h", Value(Duration::from_parts(1, 5).value()));
  o.insert("i", Value(Thing{"t", Id(int64_t{5})}));
  o.insert("id", Value(Thing{"t", Id::string("ab")}));
  o.insert("i2", Value(Thing{"t", Id(Array{Value(1), Value::strand("x")})}));
  o.insert("i3", Value(Thing{"table", Id(int64_t{1} << 40)}));
  o.insert("i4", Value(Thing{"t\xc3\xa9", Id::string("\xc3\xa9t\xc3\xa9 and a longer id text")}));
  o.insert("i6", Value(Thing{"t", Id(int64_t{-300})}));
  o.insert("i7", Value(Thing{"t", Id(int64_t{-70000})}));
  o.insert("i5", Value(Array{Value(Thing{"t", Id(int64_t{-3})}), Value(Thing{"u", Id::string("v")})}));
  o.insert("j", Value(Geometry::make_point(1, 2)));
  o.insert("k", Value::bytes({1, 2, 3}));
  o.insert("l", Value(Idiom{{Part::field("a")}}));  // stored syntax, skipped whole
  o.insert("m", Value::null());
  // Every width of stored integer, and the short scalars.
  o.insert("n1", Value(300));
  o.insert("n2", Value(100000));
  o.insert("n3", Value(int64_t{1} << 40));
  o.insert("n4", Value(-7));
  o.insert("n5", Value(std::numeric_limits<int64_t>::min()));
  o.insert("n6", Value(-0.1));
  o.insert("t1", Value::strand(std::string(250, 'w')));
  o.insert("t2", Value::strand("\xc3\xa9t\xc3\xa9"));
  o.insert("p", Value(false));
  o.insert("q", Value::strand(""));
  o.insert("r", Value());
  o.insert("s", Value::strand(std::string(300, 's')));
  o.insert("", Value(8));
  o.insert(std::string("\0z", 2), Value(9));
  // Runs of floats (an embedding), broken by an integer and a null.
  Array floats;
  for (int i = 0; i < 24; ++i) floats.push_back(i == 9 ? Value(3) : i == 17 ? Value::null() : Value(0.125 * i - 1));
  o.insert("u", Value(std::move(floats)));
  return o;
}

// The field reader's tests check it against the full reader.
TEST(FieldWalk, KeepsTheNamedFieldsAsTheFullReaderReadsThem) {
  const B bytes = encode_stored_record(Value(record())).value();
  const Names cases[] = {{}, {"a"}, {"c", "a", "id"}, {"d", "e"}, {"missing"},
                         {"n3", "q", "s"},
                         {"n5", "n6", "t1", "t2"},
                         {"i3", "i4", "i5", "i6", "i7", "id"},
                         {""},
                         {std::string("\0z", 2), "a"},
                         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "id", "j", "k", "m", "n1", "n2", "n3", "n4",
                          "n5", "n6", "p", "q", "r", "s", "t1", "t2", "u"}};
  // One object reused from case to case keeps nothing of the one before.
  Object reused;
  for (const Names& names : cases) {
    auto got = read_object_fields(view(bytes), names);
    ASSERT_TRUE(got.has_value()) << names.size();
    const Value want(*full_then_cut(bytes, names));
    EXPECT_TRUE(Value(*got).eq(want)) << Value(*got).to_sql();
    // The same kinds too (an integer is not read as a float).
    EXPECT_EQ(Value(*got).to_sql(), want.to_sql());
    ASSERT_TRUE(read_object_fields_into(view(bytes), names, reused));
    EXPECT_EQ(Value(reused).to_sql(), want.to_sql());
  }
}

// One object read into record after record, as a scan reads them: each
// read holds that record's fields alone, whatever the slots held before
// (another kind, a longer text, more fields, a repeated key).
TEST(FieldWalk, ARecordReadIntoTheObjectOfThePreviousOneKeepsNothingOfIt) {
  auto obj = [](std::initializer_list<std::pair<const char*, Value>> fields) {
    Object o;
    for (const auto& [k, v] : fields) o.insert(k, v);
    return Value(std::move(o));
  };
  const B records[] = {
      encode_stored_record(obj({{"a", Value::strand(std::string(40, 'l'))}, {"c", Value(1)}, {"d", Value(2)}})).value(),
      encode_stored_record(obj({{"a", Value::strand("s")}, {"c", Value::strand("k3")}})).value(),
      encode_stored_record(obj({{"a", Value(2.5)}, {"b", Value(Thing{"t", Id(int64_t{4})})}})).value(),
      encode_stored_record(obj({{"c", Value::strand("x")}})).value(),
      encode_stored_record(obj({{"a", Value(Array{Value(1)})}, {"c", Value::null()}, {"d", Value(true)}})).value(),
      encode_stored_record(obj({})).value(),
      // {b: 1, a: 2, b: 3}, written by hand: a repeated key out of order.
      B{2, 9, 1, 3, 1, 'b', 2, 3, 1, 0, 2, 1, 'a', 2, 3, 1, 0, 4, 1, 'b', 2, 3, 1, 0, 6},
      encode_stored_record(obj({{"a", Value::strand("tail")}, {"b", Value(7)}, {"c", Value(8)}, {"d", Value(9)}})).value(),
      // Numbers over numbers of the other kinds, and over texts.
      encode_stored_record(obj({{"a", Value(7)}, {"c", Value(0.5)}, {"d", Value::strand("t")}})).value(),
      encode_stored_record(obj({{"a", Value(-1.5)}, {"c", Value(int64_t{1} << 40)}, {"d", Value(3)}})).value(),
      encode_stored_record(obj({{"a", Value(Decimal::parse_plain("2.5").value())}, {"c", Value(3)}})).value(),
      encode_stored_record(obj({{"a", Value(std::numeric_limits<int64_t>::min())}, {"c", Value::strand("k")}})).value(),
      encode_stored_record(obj({{"a", Value(0.0)}, {"b", Value(-0.0)}, {"c", Value(-300)}, {"d", Value()}})).value(),
  };
  for (const Names& names : {Names{"a", "c"}, Names{"a", "b", "c", "d"}, Names{"d", "b"}}) {
    Object reused;
    for (int round = 0; round < 2; ++round) {
      for (const B& bytes : records) {
        ASSERT_TRUE(read_object_fields_into(view(bytes), names, reused));
        EXPECT_EQ(Value(reused).to_sql(), Value(*full_then_cut(bytes, names)).to_sql()) << names.size();
      }
    }
  }
}

// Texts of every short length with one byte that is not ASCII at each
// place, as keys, skipped values and kept values: read or refused exactly
// as the full reader reads or refuses them.
TEST(FieldWalk, TextsWithAByteOutsideAsciiAnywhere) {
  for (size_t len = 1; len <= 20; ++len) {
    for (size_t at = 0; at < len; ++at) {
      for (const std::string& odd : {std::string("\xc3\xa9"), std::string("\xff"), std::string("\xed\xa0\x80")}) {
        std::string text(len, 'x');
        text.replace(at, 1, odd);
        // The text as a key alone, then as a value alone, so that neither
        // check stands in for the other.
        for (bool as_key : {true, false}) {
          Object o;
          o.insert("a", Value(1));
          o.insert(as_key ? text : "k", Value(2));
          o.insert("s", Value::strand(as_key ? "plain" : text));
          const B sound = encode_stored_record(Value(o)).value();
          // The encoder writes texts as given: the full reader decides.
          const bool valid = decode_stored_record<Value>(sound).has_value();
          for (const Names& names : {Names{"a"}, Names{"s"}}) {
            auto got = read_object_fields(view(sound), names);
            ASSERT_EQ(got.has_value(), valid) << len << " " << at << " " << odd.size() << " " << as_key;
            if (got) EXPECT_TRUE(Value(*got).eq(Value(*full_then_cut(sound, names))));
          }
        }
      }
    }
  }
}

TEST(FieldWalk, DuplicateKeysKeepTheLastValue) {
  // {b: 1, a: 2, b: 3}, written by hand: writers never repeat a key.
  const B bytes = {2, 9, 1, 3, 1, 'b', 2, 3, 1, 0, 2, 1, 'a', 2, 3, 1, 0, 4, 1, 'b', 2, 3, 1, 0, 6};
  for (const Names& names : {Names{"b"}, Names{"a", "b"}}) {
    auto got = read_object_fields(view(bytes), names);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(Value(*got).eq(Value(*full_then_cut(bytes, names)))) << Value(*got).to_sql();
  }
}

TEST(FieldWalk, LeavesToTheFullReaderWhatItCannotStandFor) {
  const struct {
    const char* what;
    Value value;
    Names names;
  } cases[] = {
      {"not an object", Value(Array{Value(1)}), {"a"}},
      {"a text", Value::strand("a"), {"a"}},
      {"a kept field of stored syntax", Value(record()), {"a", "l"}},
  };
  for (const auto& c : cases) {
    const B bytes = encode_stored_record(c.value).value();
    EXPECT_FALSE(read_object_fields(view(bytes), c.names).has_value()) << c.what;
  }
  // A skipped text that is not UTF-8: the full reader refuses the record.
  const B bad = {2, 9, 1, 2, 1, 'a', 2, 3, 1, 0, 2, 1, 'b', 2, 4, 1, 1, 0xFF};
  ASSERT_FALSE(decode_stored_record<Value>(bad).has_value());
  EXPECT_FALSE(read_object_fields(view(bad), Names{"a"}).has_value());
}

// Skipped numbers nested around the depth limit: refused exactly where the
// full reader refuses them, however they are stepped over.
TEST(FieldWalk, SkippedNestingStopsWhereTheFullReaderStops) {
  const B top = encode_stored_record(Value(Array{Value(1.5), Value(7)})).value();
  // A stored array of one entry: revision, variant, revision, count 1.
  const B wrap = {top[0], top[1], top[2], 1};
  for (unsigned depth = Source::kMaxDepth - 3; depth <= Source::kMaxDepth + 2; ++depth) {
    B nested;
    for (unsigned i = 0; i < depth; ++i) nested.insert(nested.end(), wrap.begin(), wrap.end());
    nested.insert(nested.end(), top.begin(), top.end());
    // {a: 1, v: <nested>}, keys in order.
    B bytes = encode_stored_record(Value(Object{})).value();
    bytes.back() = 2;
    const B a = encode_stored_record(Value(1)).value();
    bytes.insert(bytes.end(), {1, 'a'});
    bytes.insert(bytes.end(), a.begin(), a.end());
    bytes.insert(bytes.end(), {1, 'v'});
    bytes.insert(bytes.end(), nested.begin(), nested.end());
    const auto full = decode_stored_record<Value>(bytes);
    const auto got = read_object_fields(view(bytes), Names{"a"});
    EXPECT_EQ(got.has_value(), full.has_value()) << depth;
    if (got && full) EXPECT_TRUE(Value(*got).eq(Value(*full_then_cut(bytes, Names{"a"})))) << depth;
  }
}

// Damage anywhere: whenever the full reader refuses the bytes, the field
// reader refuses them too; whenever it answers, it answers the same.
TEST(FieldWalk, DamagedRecordsAreNeverReadAsSound) {
  const B sound = encode_stored_record(Value(record())).value();
  // One object reused over every damaged record, sound or refused before.
  Object reused;
  auto check = [&](const B& bytes, const Names& names, const std::string& what) {
    auto got = read_object_fields(view(bytes), names);
    EXPECT_EQ(read_object_fields_into(view(bytes), names, reused), got.has_value()) << what;
    if (got) EXPECT_EQ(Value(reused).to_sql(), Value(*got).to_sql()) << what;
    auto full = decode_stored_record<Value>(bytes);
    if (!full) {
      EXPECT_FALSE(got.has_value()) << what;
    } else if (got) {
      EXPECT_TRUE(Value(*got).eq(Value(*full_then_cut(bytes, names)))) << what;
    }
  };
  for (const Names& names : {Names{"a", "c", "id"}, Names{"c"}}) {
    for (size_t n = 0; n < sound.size(); ++n) {
      check(B(sound.begin(), sound.begin() + n), names, "cut at " + std::to_string(n));
    }
    for (size_t i = 0; i < sound.size(); ++i) {
      for (int x : {0x00, 0x01, 0x02, 0x04, 0x7F, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF}) {
        B b = sound;
        b[i] = static_cast<uint8_t>(x);
        check(b, names, "byte " + std::to_string(i) + " = " + std::to_string(x));
      }
    }
  }
}

// How deep a value nests when SELECT * hands it out as stored; none for
// anything it computes (stored syntax, a record id of a computed id, the
// edge marker among the top fields).
std::optional<uint32_t> plain_depth(const Value& v, uint32_t at) {
  switch (v.kind()) {
    case ValueKind::None:
    case ValueKind::Null:
    case ValueKind::Bool:
    case ValueKind::Number:
    case ValueKind::Strand:
    case ValueKind::Duration:
    case ValueKind::Datetime:
    case ValueKind::Uuid:
    case ValueKind::Geometry:
    case ValueKind::Bytes: return at;
    case ValueKind::Thing: {
      const auto k = v.as_thing().id.kind();
      if (k == Id::Kind::Number || k == Id::Kind::String || k == Id::Kind::Uuid) return at;
      return std::nullopt;
    }
    case ValueKind::Array:
    case ValueKind::Object: {
      if (v.is_object() && at == 0 && v.as_object().get("__") != nullptr) return std::nullopt;
      uint32_t deepest = at;
      auto step = [&](const Value& e) {
        auto d = plain_depth(e, at + 1);
        if (d) deepest = std::max(deepest, *d);
        return d.has_value();
      };
      if (v.is_array()) {
        for (const Value& e : v.as_array()) {
          if (!step(e)) return std::nullopt;
        }
      } else {
        for (const auto& [k, e] : v.as_object()) {
          if (!step(e)) return std::nullopt;
        }
      }
      return deepest;
    }
    default: return std::nullopt;
  }
}

// plain_object_field answers exactly when the full reader reads the value
// (trailing bytes ignored) as an object of plain data within `levels`, and
// then with the stored bytes of the field the full reader keeps.
void expect_field_as_full_read(const B& bytes, const std::string& name, uint32_t levels, const std::string& what) {
  Source in(view(bytes));
  auto full = Stored<Value>::read(in);
  std::optional<uint32_t> depth;
  if (full && full->is_object()) depth = plain_depth(*full, 0);
  const bool plain = depth && *depth <= levels;
  auto got = plain_object_field(view(bytes), name, levels);
  ASSERT_EQ(got.has_value(), plain) << what << " field " << name;
  // In one walk with other names, the name among them twice: each as alone.
  const std::string_view names[] = {"id", name, "record", name};
  StoredField many[4];
  ASSERT_EQ(plain_object_fields(view(bytes), names, many, levels), plain) << what << " field " << name;
  for (size_t j = 0; plain && j < 4; ++j) {
    auto alone = plain_object_field(view(bytes), names[j], levels);
    ASSERT_TRUE(alone) << what << " field " << names[j];
    EXPECT_EQ(many[j].found, alone->found) << what << " field " << names[j];
    EXPECT_EQ(many[j].bytes, alone->bytes) << what << " field " << names[j];
  }
  if (!got) return;
  const Value* want = full->as_object().get(name);
  ASSERT_EQ(got->found, want != nullptr) << what << " field " << name;
  if (want == nullptr) return;
  auto value = decode_stored_record<Value>(B(got->bytes.begin(), got->bytes.end()));
  ASSERT_TRUE(value) << what << " field " << name;
  EXPECT_EQ(value->to_sql(), want->to_sql()) << what << " field " << name;
}

// A record of plain data only: record() without its stored syntax and its
// record id of an array id.
Object plain_record() {
  Object o = record();
  Object out;
  for (const auto& [k, v] : o) {
    if (k != "l" && k != "i2") out.insert(k, v);
  }
  Uuid::Bytes raw{};
  for (int i = 0; i < 16; ++i) raw[i] = static_cast<uint8_t>(0x10 + i);
  out.insert("uid", Value(Uuid(raw)));
  out.insert("ulink", Value(Thing{"t", Id(Uuid(raw))}));
  out.insert("record", Value::strand(std::string(400, 'r') + "\xc3\xa9"));
  return out;
}

// A value nested `levels` deep below a field: objects around a text.
Value nested(int levels) {
  Value v = Value::strand("fond");
  for (int i = 0; i < levels; ++i) {
    Object o;
    o.insert("n", std::move(v));
    v = Value(std::move(o));
  }
  return v;
}

// A node's rights as the store writes them: scalars, an empty list and a
// list of objects.
Value rights_like() {
  Object scope;
  scope.insert("kind", Value::strand("profile"));
  Object o;
  o.insert("applied", Value(false));
  o.insert("reserves", Value(Array{}));
  o.insert("retained", Value(true));
  o.insert("scopes", Value(Array{Value(scope), Value(Object{})}));
  o.insert("transmissible", Value(false));
  return Value(std::move(o));
}

TEST(PlainContainers, APlainFieldIsGivenExactlyWhereTheWholeValueIsPlainData) {
  auto with = [](Object o, std::string k, Value v) {
    o.insert(std::move(k), std::move(v));
    return Value(std::move(o));
  };
  const Object plain = plain_record();
  Object marked;
  marked.insert("__", Value(true));
  Range range;
  range.beg_kind = BoundKind::Included;
  range.beg = Value(1);
  const struct {
    const char* what;
    Value value;
  } cases[] = {
      {"plain data of every kind", Value(plain)},
      {"stored syntax in a field", Value(record())},
      {"stored syntax in a list", with(plain, "z", Value(Array{Value(1), Value::param("p")}))},
      {"a record id of an array id", with(plain, "z", Value(Thing{"t", Id(Array{Value(1)})}))},
      {"a range", with(plain, "z", Value(range))},
      {"the edge marker at the top", with(plain, "__", Value(true))},
      {"the edge marker below the top", with(plain, "z", Value(marked))},
      {"an empty object", Value(Object{})},
      {"not an object", Value(Array{Value(1)})},
      {"rights and scope", with(with(plain, "rights", rights_like()).as_object(), "scope", nested(1))},
      {"a uuid in a list", with(plain, "z", Value(Array{Value(1), plain.get("uid") ? *plain.get("uid") : Value()}))},
      {"a long text in a list", with(plain, "z", Value(Array{Value::strand(std::string(300, 'l') + "\xc3\xa9")}))},
      {"a long key in an object", with(plain, "z", with(Object{}, std::string(260, 'k'), Value(1)))},
      {"nested to the limit", with(plain, "z", nested(5))},
      {"nested past the limit", with(plain, "z", nested(6))},
      {"empty containers past the limit", with(plain, "z", Value(Array{Value(Array{Value(Array{Value(Array{
                                                                   Value(Array{Value(Array{})})})})})}))},
  };
  const std::vector<std::string> names = {"record", "a", "z", "ulink", "__", "absent"};
  for (const auto& c : cases) {
    const B bytes = encode_stored_record(c.value).value();
    for (const std::string& name : names) expect_field_as_full_read(bytes, name, 6, c.what);
    // Trailing bytes are ignored, an old value revision is read.
    B trailing = bytes;
    trailing.push_back(7);
    expect_field_as_full_read(trailing, "record", 6, std::string(c.what) + ", trailing byte");
    B old = bytes;
    old[0] = 1;
    expect_field_as_full_read(old, "record", 6, std::string(c.what) + ", revision 1");
  }
  // No entry may lie below the limit itself, not even a top field.
  expect_field_as_full_read(encode_stored_record(Value(plain)).value(), "a", 0, "no level");
  expect_field_as_full_read(encode_stored_record(Value(Object{})).value(), "a", 0, "empty, no level");
  Object scalars;
  scalars.insert("a", Value(1));
  expect_field_as_full_read(encode_stored_record(Value(scalars)).value(), "a", 0, "a scalar, no level");
  expect_field_as_full_read(encode_stored_record(Value(scalars)).value(), "a", 1, "a scalar, one level");
  // A repeated key: the last entry's bytes.
  const B repeated = {2, 9, 1, 3, 1, 'b', 2, 3, 1, 0, 2, 1, 'a', 2, 3, 1, 0, 4, 1, 'b', 2, 3, 1, 0, 6};
  expect_field_as_full_read(repeated, "b", 6, "repeated key");
}

// Damage anywhere in a record of plain data, and records nested around
// the reader's own depth limit: the field is given exactly where the full
// reader reads plain data, with the bytes it reads.
TEST(PlainContainers, DamagedOrDeepRecordsGiveAPlainFieldOnlyWhereTheFullReaderReadsPlainData) {
  Object with_rights = plain_record();
  with_rights.insert("rights", rights_like());
  const B sound = encode_stored_record(Value(with_rights)).value();
  std::mt19937 rng(52);
  for (size_t n = 0; n < sound.size(); n += 3) {
    expect_field_as_full_read(B(sound.begin(), sound.begin() + n), "record", 8, "cut at " + std::to_string(n));
  }
  for (size_t i = 0; i < sound.size(); ++i) {
    for (int x : {0x00, 0x01, 0x02, 0x04, 0x0C, 0x10, 0x14, 0x7F, 0xFB, 0xFF, static_cast<int>(rng() & 0xFF)}) {
      B b = sound;
      b[i] = static_cast<uint8_t>(x);
      expect_field_as_full_read(b, i % 2 == 0 ? "record" : "i5", 8,
                                "byte " + std::to_string(i) + " = " + std::to_string(x));
    }
  }
  for (int levels = Source::kMaxDepth - 3; levels <= static_cast<int>(Source::kMaxDepth) + 1; ++levels) {
    // {deep: {n: {n: ... 'fond'}}, record: 'r'}, written level by level: the encoder itself may refuse such depth.
    B bytes = {2, 9, 1, 2, 4, 'd', 'e', 'e', 'p'};
    for (int i = 0; i < levels; ++i) bytes.insert(bytes.end(), {2, 9, 1, 1, 1, 'n'});
    bytes.insert(bytes.end(), {2, 4, 1, 4, 'f', 'o', 'n', 'd', 6, 'r', 'e', 'c', 'o', 'r', 'd', 2, 4, 1, 1, 'r'});
    expect_field_as_full_read(bytes, "record", Source::kMaxDepth + 4, "nested " + std::to_string(levels));
  }
}

// Long texts (lengths of one, two and four bytes) with one byte outside
// ASCII at the front, in the middle, across a word and at the end: read or
// refused as the full reader reads or refuses them, by both readers.
TEST(FieldWalk, LongTextsWithAByteOutsideAsciiAnywhere) {
  for (size_t len : {size_t{64}, size_t{65}, size_t{250}, size_t{251}, size_t{300}, size_t{70000}}) {
    for (size_t at : {size_t{0}, size_t{7}, size_t{8}, size_t{63}, len / 2, len - 2, len - 1}) {
      for (const std::string& odd :
           {std::string("\xc3\xa9"), std::string("\xff"), std::string("\xed\xa0\x80"), std::string("\xc3")}) {
        std::string text(len, 'x');
        text.replace(at, 1, odd);
        Object o;
        o.insert("a", Value(1));
        o.insert("s", Value::strand(text));
        o.insert("t", Value::strand("z"));
        const B bytes = encode_stored_record(Value(o)).value();
        const bool valid = decode_stored_record<Value>(bytes).has_value();
        const std::string what = std::to_string(len) + " " + std::to_string(at) + " " + std::to_string(odd.size());
        for (const Names& names : {Names{"a"}, Names{"s"}}) {
          auto got = read_object_fields(view(bytes), names);
          ASSERT_EQ(got.has_value(), valid) << what;
          if (got) EXPECT_TRUE(Value(*got).eq(Value(*full_then_cut(bytes, names)))) << what;
        }
        for (const char* name : {"t", "s"}) expect_field_as_full_read(bytes, name, 4, what);
      }
    }
  }
}

// A stream of records as a scan meets them: keys that repeat at their
// place, that differ from the one remembered there in one byte, in length,
// or by a byte outside ASCII, keys too long to remember, more keys than
// places, and damaged records after sound ones.
std::vector<B> record_stream() {
  auto obj = [](std::initializer_list<std::pair<std::string, Value>> fields) {
    Object o;
    for (const auto& [k, v] : fields) o.insert(k, v);
    return encode_stored_record(Value(std::move(o))).value();
  };
  const std::string k15(15, 'k');
  const std::string k16(16, 'k');
  std::vector<B> stream = {
      obj({{"a", Value(1)}, {"ab", Value::strand("x")}, {"c", Value::strand("k3")}}),
      obj({{"a", Value(2)}, {"ab", Value::strand("y")}, {"c", Value::strand("k4")}}),
      // The remembered key in one more byte, one byte less, one byte changed.
      obj({{"a", Value(3)}, {"abc", Value(1)}, {"c", Value(2)}}),
      obj({{"a", Value(4)}, {"ac", Value(1)}, {"c", Value(2)}}),
      obj({{"a", Value(5)}, {"b", Value(1)}, {"c", Value(2)}}),
      // A wanted key where an unwanted one was, and the other way round.
      obj({{"ab", Value(6)}, {"c", Value(1)}}),
      obj({{"a", Value(7)}, {"b", Value(8)}}),
      // Keys of every length around what a place can hold.
      obj({{"a", Value(9)}, {k15, Value(1)}, {k16, Value(2)}}),
      obj({{"a", Value(10)}, {k15, Value(3)}, {k16, Value(4)}}),
      obj({{"a", Value(11)}, {k15 + "c", Value(5)}, {k16.substr(1), Value(6)}}),
      obj({{"a", Value(12)}, {k15.substr(1) + "x", Value(7)}}),
      obj({{"a", Value(12)}, {k15, Value(7)}}),
      obj({{"a", Value(12)}, {k15.substr(1) + "\xff", Value(7)}}),
      // A key the full reader refuses, where a sound key of its length was.
      obj({{"a", Value(12)}, {"\xff" "b", Value(1)}, {"c", Value(2)}}),
      obj({{"a", Value(13)}, {"\xc3\xa9", Value(1)}, {"c", Value(2)}}),
      obj({{"a", Value(14)}, {"\xc3", Value(1)}, {"c", Value(2)}}),
      // Values of every kind after one skipped key, each read after another.
      obj({{"a", Value(20)}, {"v", Value(1.5)}, {"w", Value(1)}}),
      obj({{"a", Value(21)}, {"v", Value(-300)}, {"w", Value(2)}}),
      obj({{"a", Value(22)}, {"v", Value(int64_t{1} << 40)}, {"w", Value(3)}}),
      obj({{"a", Value(23)}, {"v", Value(std::numeric_limits<int64_t>::min())}, {"w", Value(4)}}),
      obj({{"a", Value(24)}, {"v", Value::strand("")}, {"w", Value(5)}}),
      obj({{"a", Value(25)}, {"v", Value::strand(std::string(250, 't'))}, {"w", Value(6)}}),
      obj({{"a", Value(26)}, {"v", Value::strand(std::string(251, 't'))}, {"w", Value(7)}}),
      obj({{"a", Value(27)}, {"v", Value::strand("t\xff")}, {"w", Value(8)}}),
      obj({{"a", Value(28)}, {"v", Value::strand("t\xc3\xa9")}, {"w", Value(9)}}),
      obj({{"a", Value(29)}, {"v", Value(Thing{"t", Id(int64_t{5})})}, {"w", Value(10)}}),
      obj({{"a", Value(30)}, {"v", Value()}, {"w", Value(11)}}),
      obj({{"a", Value(31)}, {"v", Value(true)}, {"w", Value(12)}}),
      obj({{"a", Value(32)}, {"v", Value(Array{Value(1.5)})}, {"w", Value(13)}}),
      obj({{"a", Value(33)}, {"v", Value(2.5)}, {"w", Value(14)}}),
      obj({{"a", Value(34)}, {"v", Value(Decimal::parse_plain("1.5").value())}, {"w", Value(15)}}),
      obj({{"a", Value(35)}, {"v", Value::strand("x")}}),
      obj({{"a", Value(36)}, {"v", Value(7)}}),
      // Record ids after one another at one place: number ids of every
      // width, another table, a table outside ASCII, one too long to
      // remember with its key, a text id, a number where an id was, and
      // tables the full reader refuses, in records that repeat them. A
      // place learns a value's head with a key it did not hold, so each
      // group comes after another key there.
      obj({{"a", Value(37)}, {"id", Value(Thing{"t", Id(int64_t{5})})}, {"w", Value(1)}}),
      obj({{"a", Value(38)}, {"id", Value(Thing{"t", Id(int64_t{300})})}, {"w", Value(2)}}),
      obj({{"a", Value(39)}, {"id", Value(Thing{"t", Id(int64_t{1} << 40)})}, {"w", Value(3)}}),
      obj({{"a", Value(40)}, {"id", Value(Thing{"t", Id(std::numeric_limits<int64_t>::min())})}, {"w", Value(4)}}),
      obj({{"a", Value(41)}, {"id", Value(Thing{"u", Id(int64_t{-70000})})}, {"w", Value(5)}}),
      obj({{"a", Value(42)}, {"id", Value(Thing{"t\xc3\xa9", Id(int64_t{6})})}, {"w", Value(6)}}),
      obj({{"a", Value(43)}, {"id", Value(Thing{"t\xc3\xa9", Id(int64_t{7})})}, {"w", Value(7)}}),
      obj({{"a", Value(44)}, {"id", Value(Thing{"tablename", Id(int64_t{8})})}, {"w", Value(8)}}),
      obj({{"a", Value(45)}, {"ic", Value(1)}, {"w", Value(8)}}),
      obj({{"a", Value(46)}, {"id", Value(Thing{"tablenames", Id(int64_t{9})})}, {"w", Value(9)}}),
      obj({{"a", Value(47)}, {"id", Value(Thing{"tablenames", Id(int64_t{10})})}, {"w", Value(10)}}),
      obj({{"a", Value(48)}, {"ic", Value(1)}, {"w", Value(10)}}),
      obj({{"a", Value(49)}, {"id", Value(Thing{"t", Id(int64_t{11})})}, {"w", Value(11)}}),
      obj({{"a", Value(50)}, {"id", Value(Thing{"t", Id::string("x")})}, {"w", Value(11)}}),
      obj({{"a", Value(51)}, {"id", Value(Thing{"t", Id(int64_t{12})})}, {"w", Value(12)}}),
      obj({{"a", Value(52)}, {"id", Value(12)}, {"w", Value(13)}}),
      obj({{"a", Value(53)}, {"ic", Value(1)}, {"w", Value(13)}}),
      obj({{"a", Value(54)}, {"id", Value(Thing{"t", Id(Array{Value(1)})})}, {"w", Value(14)}}),
      obj({{"a", Value(55)}, {"id", Value(Thing{"t", Id(int64_t{15})})}, {"w", Value(15)}}),
      obj({{"a", Value(56)}, {"ic", Value(1)}, {"w", Value(15)}}),
      obj({{"a", Value(57)}, {"id", Value(Thing{"t\xff", Id(int64_t{16})})}, {"w", Value(16)}}),
      obj({{"a", Value(58)}, {"id", Value(Thing{"t\xff", Id(int64_t{16})})}, {"w", Value(17)}}),
      obj({{"a", Value(59)}, {"ic", Value(1)}, {"w", Value(17)}}),
      obj({{"a", Value(60)}, {"id", Value(Thing{"\xc3", Id(int64_t{17})})}, {"w", Value(18)}}),
      obj({{"a", Value(60)}, {"id", Value(Thing{"\xc3", Id(int64_t{17})})}, {"w", Value(18)}}),
      // Records repeating every place of the one before, with one more
      // (plain, then one the walk leaves to the full reader) and one fewer.
      obj({{"a", Value(61)}, {"v", Value(1)}}),
      obj({{"a", Value(62)}, {"v", Value(2)}, {"w", Value(3)}}),
      obj({{"a", Value(63)}, {"v", Value(2)}}),
      obj({{"a", Value(64)}, {"v", Value(2)}, {"w", Value(Array{Value(1)})}}),
      obj({{"a", Value(65)}, {"v", Value(2)}, {"w", Value(4)}}),
      obj({{"a", Value(66)}, {"v", Value(2)}}),
      // Short records: a place's bytes run to the record's end.
      obj({{"a", Value(15)}}),
      obj({{"c", Value()}}),
      obj({}),
      obj({{"a", Value(16)}}),
      encode_stored_record(Value(record())).value(),
      encode_stored_record(Value(record())).value(),
      obj({{"a", Value(17)}, {"c", Value::strand("k3")}}),
      // A last place of nine bytes or more, then one differing only in its
      // value head's last byte.
      obj({{"a", Value(67)}, {"wxyz", Value(1)}}),
      obj({{"a", Value(67)}, {"wxyz", Value(1)}}),
      obj({{"a", Value(67)}, {"wxyz", Value(1.5)}}),
  };
  // Damaged copies of a record after its sound self, as a torn write would
  // meet a scan: the sound one's keys are remembered when the damaged one
  // is read, and the damaged one's when it is read again. From the last byte back, so that each value is damaged before
  // the key and head a damaged record makes the place remember anew.
  const B sounds[] = {obj({{"a", Value(1)}, {"b", Value(2.5)}, {"c", Value::strand("k3")}, {"d", Value::strand("t")},
                           {"e", Value(std::numeric_limits<int64_t>::min())}}),
                      obj({{"a", Value(1)}, {"c", Value::strand("k3")}, {"z", Value(2.5)}}),
                      obj({{"a", Value(1)}, {"id", Value(Thing{"t\xc3\xa9", Id(int64_t{1} << 40)})}, {"j", Value(2)}}),
                      obj({{"id", Value(Thing{"t", Id(int64_t{-3})})}})};
  for (const B& sound : sounds) {
    for (size_t i = sound.size(); i-- > 0;) {
      for (int x : {0x00, 0x01, 0x02, 0x62, 0x63, 0x80, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF}) {
        B b = sound;
        b[i] = static_cast<uint8_t>(x);
        stream.push_back(sound);
        stream.push_back(b);
        stream.push_back(std::move(b));
      }
      stream.push_back(sound);
      stream.push_back(B(sound.begin(), sound.begin() + i));
    }
  }
  return stream;
}

// The names each stream is read in.
std::vector<Names> stream_names() {
  const std::string k15(15, 'k');
  const std::string k16(16, 'k');
  return {Names{"a", "c"}, Names{"ab", "c"}, Names{k15, "a"}, Names{k16}, Names{"c"},
          Names{"a", "w"}, Names{"id", "w"}, Names{"a", "b", "c", "d", "id", "u"}, Names{}};
}

// One FieldsReader over a stream of records, as a scan reads them, against
// the reader of single records and the full reader, record for record.
TEST(FieldWalk, ARecordStreamReadsAsRecordsReadOneByOne) {
  const std::vector<B> stream = record_stream();
  for (const Names& names : stream_names()) {
    FieldsReader reader(names);
    Object streamed;
    Object single;
    for (int round = 0; round < 2; ++round) {
      for (size_t r = 0; r < stream.size(); ++r) {
        const std::string what = std::to_string(names.size()) + " names, record " + std::to_string(r);
        // A caller may take the fields read before the next read.
        if (r % 5 == 4) Object taken = std::move(streamed);
        const bool got = reader.read_into(view(stream[r]), streamed);
        const bool want = read_object_fields_into(view(stream[r]), names, single);
        ASSERT_EQ(got, want) << what;
        if (!decode_stored_record<Value>(stream[r])) EXPECT_FALSE(got) << what;
        if (!got) continue;
        EXPECT_EQ(Value(streamed).to_sql(), Value(*full_then_cut(stream[r], names)).to_sql()) << what;
      }
    }
  }
}

// The plain fields of the same stream found by one FieldsReader, record
// after record, against those found in each record alone (the same verdict
// and the same bytes) and against the full reader's fields, with records
// whose kept keys repeat or fall out of order at a remembered place.
TEST(FieldWalk, PlainFieldsOfARecordStreamAreThoseOfEachRecordAlone) {
  std::vector<B> stream = record_stream();
  // {a: 1, b: 2}, then {b: 1, a: 2, b: 3} and {b: 1, a: 2} written by hand.
  const B rising = {2, 9, 1, 2, 1, 'a', 2, 3, 1, 0, 2, 1, 'b', 2, 3, 1, 0, 4};
  const B repeated = {2, 9, 1, 3, 1, 'b', 2, 3, 1, 0, 2, 1, 'a', 2, 3, 1, 0, 4, 1, 'b', 2, 3, 1, 0, 6};
  const B falling = {2, 9, 1, 2, 1, 'b', 2, 3, 1, 0, 2, 1, 'a', 2, 3, 1, 0, 4};
  for (const B* b : {&rising, &repeated, &rising, &falling, &rising, &falling, &falling}) stream.push_back(*b);
  std::vector<Names> sets = stream_names();
  sets.push_back(Names{"b", "a"});
  sets.push_back(Names{"a", "b"});
  sets.push_back(Names{"w", "id", "a"});
  for (const Names& names : sets) {
    FieldsReader reader(names);
    std::vector<std::string_view> streamed(names.size());
    std::vector<std::string_view> single(names.size());
    for (int round = 0; round < 2; ++round) {
      for (size_t r = 0; r < stream.size(); ++r) {
        const std::string what = std::to_string(names.size()) + " names, record " + std::to_string(r);
        // A caller's slots hold whatever an earlier row left there.
        std::fill(streamed.begin(), streamed.end(), std::string_view("stale"));
        const bool got = reader.plain_bytes(view(stream[r]), streamed);
        ASSERT_EQ(got, plain_field_bytes(view(stream[r]), names, single)) << what;
        if (!got) continue;
        const auto full = decode_stored_record<Value>(stream[r]);
        ASSERT_TRUE(full && full->is_object()) << what;
        for (size_t j = 0; j < names.size(); ++j) {
          EXPECT_EQ(streamed[j].data(), single[j].data()) << what << " " << names[j];
          EXPECT_EQ(streamed[j].size(), single[j].size()) << what << " " << names[j];
          const Value* field = full->as_object().get(names[j]);
          EXPECT_EQ(streamed[j].empty(), field == nullptr) << what << " " << names[j];
          if (field != nullptr && !streamed[j].empty()) {
            EXPECT_EQ(plain_field_value(streamed[j]).to_sql(), field->to_sql()) << what << " " << names[j];
          }
        }
      }
    }
  }
}

// Skipped arrays and objects measured from their bytes, against the full
// reader: sound ones of every entry kind and nesting, each read, then every
// cut and damaged byte of one, refused wherever the full reader refuses it.
TEST(FieldWalk, SkippedContainersMeasuredReadAsSteppedThrough) {
  Object plain = plain_record();
  const auto with = [](Object o, std::string k, Value v) {
    o.insert(std::move(k), std::move(v));
    return o;
  };
  std::vector<Object> records = {
      record(),
      with(plain, "rights", rights_like()),
      with(plain, "z", Value(Array{Value(1), *plain.get("uid")})),
      with(plain, "z", Value(Array{Value::strand(std::string(300, 'l') + "\xc3\xa9"), Value(Thing{"t", Id::string("x")})})),
      with(plain, "z", Value(with(Object{}, std::string(260, 'k'), Value(1)))),
      with(plain, "z", Value(Array{Value(Thing{"t", Id(Array{Value(1)})})})),
      with(plain, "z", Value(Array{Value(Decimal::parse_plain("2.5").value()), Value::bytes({9})})),
  };
  for (int levels = 0; levels <= 11; ++levels) records.push_back(with(plain, "z", nested(levels)));
  std::vector<B> stream;
  for (const Object& o : records) stream.push_back(encode_stored_record(Value(o)).value());
  const B sound = encode_stored_record(Value(with(with(plain, "rights", rights_like()), "scope", nested(2)))).value();
  for (size_t n = 0; n < sound.size(); n += 2) stream.emplace_back(sound.begin(), sound.begin() + n);
  for (size_t i = 0; i < sound.size(); ++i) {
    for (int x : {0x00, 0x01, 0x03, 0x09, 0x0A, 0x7F, 0xC3, 0xFB, 0xFF}) {
      B b = sound;
      b[i] = static_cast<uint8_t>(x);
      stream.push_back(std::move(b));
    }
  }
  for (const Names& names : {Names{"a"}, Names{"record", "ulink"}, Names{"a", "c", "id"}, Names{"absent"}}) {
    FieldsReader reader(names);
    Object measured, streamed;
    for (size_t r = 0; r < stream.size(); ++r) {
      const std::string what = std::to_string(names.size()) + " names, record " + std::to_string(r);
      const bool got = read_object_fields_into(view(stream[r]), names, measured);
      const bool read = reader.read_into(view(stream[r]), streamed);
      ASSERT_EQ(read, got) << what;
      const auto full = full_then_cut(stream[r], names);
      if (r < records.size()) ASSERT_TRUE(got) << what;
      if (!full) EXPECT_FALSE(got) << what;
      if (!got) continue;
      ASSERT_TRUE(full.has_value()) << what;
      EXPECT_EQ(Value(measured).to_sql(), Value(*full).to_sql()) << what;
      EXPECT_EQ(Value(streamed).to_sql(), Value(*full).to_sql()) << what;
    }
  }
}

// A memory store's text row: a record id of a text id, short texts, a
// long text, a container and a text of words outside ASCII.
Object text_row(int i, Value scope, size_t record_len, size_t text_len) {
  const std::string node = "n" + std::to_string(1000 + i) + "-\xc3\xa9";
  // Lengths exact, padded in ASCII so that no character is cut.
  std::string record = "{\"body\":\"\xc3\xa9" "cluse " + std::to_string(i) + "\"";
  while (record.size() + 24 < record_len) record += " vanne, cr\xc3\xa9maill\xc3\xa8re";
  record.resize(record_len, 'x');
  std::string text = "Titre " + std::to_string(i) + "\n";
  while (text.size() + 16 < text_len) text += "\xc3\xa9" "cluse, vanne ";
  text.resize(text_len, 'y');
  Object o;
  o.insert("id", Value(Thing{"qn_text", Id::string(node)}));
  o.insert("kind", Value::strand("memory"));
  o.insert("node", Value::strand(node));
  o.insert("record", Value::strand(record));
  o.insert("scope", std::move(scope));
  o.insert("target", Value(Thing{"qn_nodes", Id::string(node)}));
  o.insert("text", Value::strand(text));
  return o;
}

// Text rows as a scan meets them, read by one reader whose walk measures
// the places of no remembered head, against the reader of single records
// and the full reader: rows of one shape,
// rows whose places change from row to row (another value kind, a longer
// text, a deeper container, a place more or fewer), and every cut and
// damaged byte of a sound row after that row.
TEST(FieldWalk, TextRowsOfOneShapeReadAsTheKeyByKeyRead) {
  Object small_scope;
  small_scope.insert("kind", Value::strand("profile"));
  const Value scope(small_scope);
  const auto with = [](Object o, std::string k, Value v) {
    o.insert(std::move(k), std::move(v));
    return o;
  };
  std::vector<Object> rows;
  for (int i = 0; i < 4; ++i) rows.push_back(text_row(i, scope, 120 + 40 * i, 60 + 10 * i));
  rows.push_back(text_row(4, scope, 300, 80));          // a text of a two-byte length
  rows.push_back(text_row(5, scope, 300, 80));
  rows.push_back(text_row(6, scope, 70000, 300));       // four-byte lengths, the wanted text long
  rows.push_back(text_row(7, scope, 200, 80));
  rows.push_back(text_row(8, rights_like(), 200, 80));  // a larger container
  rows.push_back(text_row(9, rights_like(), 200, 80));
  rows.push_back(text_row(10, Value(Array{scope, Value(3)}), 200, 80));
  rows.push_back(text_row(11, Value(7), 200, 80));  // a number where the container was
  rows.push_back(text_row(12, Value(Datetime::from_parts(86400, 0).value()), 200, 80));
  rows.push_back(text_row(13, Value(Datetime::from_parts(86400, 0).value()), 200, 80));
  rows.push_back(text_row(14, nested(11), 200, 80));  // deeper than the walk measures
  rows.push_back(text_row(15, nested(11), 200, 80));
  rows.push_back(text_row(16, Value(Idiom{{Part::field("a")}}), 200, 80));  // stored syntax
  rows.push_back(text_row(17, scope, 200, 80));
  rows.push_back(with(text_row(18, scope, 200, 80), "id", Value(Thing{"qn_text", Id(int64_t{18})})));
  rows.push_back(with(text_row(19, scope, 200, 80), "id", Value(Thing{"qn_text", Id(Array{Value(1)})})));
  rows.push_back(with(text_row(20, scope, 200, 80), "target", Value::strand("qn_nodes:x")));
  rows.push_back(with(text_row(21, scope, 200, 80), "node", Value(Array{Value(1)})));
  rows.push_back(with(text_row(22, scope, 200, 80), "vector", Value(Array{Value(0.5), Value(1.5)})));
  rows.push_back(text_row(23, scope, 200, 80));
  rows.push_back(text_row(24, scope, 200, 80));
  std::vector<B> stream;
  for (const Object& o : rows) stream.push_back(encode_stored_record(Value(o)).value());
  // A row missing its last place, and one missing its first.
  Object fewer = text_row(25, scope, 200, 80);
  fewer.remove("text");
  stream.push_back(encode_stored_record(Value(fewer)).value());
  fewer.remove("id");
  stream.push_back(encode_stored_record(Value(fewer)).value());
  const B sound = encode_stored_record(Value(text_row(26, scope, 180, 70))).value();
  for (size_t i = 0; i < sound.size(); ++i) {
    for (int x : {0x00, 0x01, 0x06, 0x80, 0xC3, 0xFB, 0xFF}) {
      B b = sound;
      b[i] = static_cast<uint8_t>(x);
      stream.push_back(sound);
      stream.push_back(b);
      stream.push_back(std::move(b));
    }
    stream.push_back(sound);
    stream.push_back(B(sound.begin(), sound.begin() + i));
  }
  for (const Names& names : {Names{"id", "node", "text"}, Names{"id", "node"}, Names{"node", "scope"},
                             Names{"target"}, Names{"record", "text"}, Names{}}) {
    FieldsReader measured(names);
    Object a, single;
    for (size_t r = 0; r < stream.size(); ++r) {
      const std::string what = std::to_string(names.size()) + " names, record " + std::to_string(r);
      const bool got = measured.read_into(view(stream[r]), a);
      const bool want = read_object_fields_into(view(stream[r]), names, single);
      ASSERT_EQ(got, want) << what;
      if (!decode_stored_record<Value>(stream[r])) EXPECT_FALSE(got) << what;
      if (!want) continue;
      EXPECT_EQ(Value(single).to_sql(), Value(a).to_sql()) << what;
      const auto full = full_then_cut(stream[r], names);
      ASSERT_TRUE(full.has_value()) << what;
      EXPECT_EQ(Value(a).to_sql(), Value(*full).to_sql()) << what;
    }
  }
}

// The verdicts of well_formed_utf8 are check_utf8's: every text of up to
// three bytes, texts of up to four of the bytes where a character's bounds
// lie inside ASCII words at each offset, and longer texts of them.
TEST(Utf8Verdicts, AreTheFaultFindersVerdicts) {
  std::string s;
  for (size_t len = 1; len <= 3; ++len) {
    for (uint32_t v = 0; v < (1u << (8 * len)); ++v) {
      s.assign(len, '\0');
      for (size_t k = 0; k < len; ++k) s[k] = static_cast<char>(v >> (8 * k));
      ASSERT_EQ(well_formed_utf8(s), !check_utf8(s).has_value()) << v << " " << len;
    }
  }
  const uint8_t bounds[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                            0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  const size_t nb = std::size(bounds);
  for (size_t len = 1; len <= 4; ++len) {
    size_t combos = 1;
    for (size_t k = 0; k < len; ++k) combos *= nb;
    for (size_t c = 0; c < combos; ++c) {
      s.clear();
      for (size_t k = 0, x = c; k < len; ++k, x /= nb) s += static_cast<char>(bounds[x % nb]);
      for (size_t at = 0; at < 10; ++at) {
        const std::string framed = std::string(at, 'a') + s + std::string(19 - at, 'z');
        ASSERT_EQ(well_formed_utf8(framed), !check_utf8(framed).has_value()) << c << " " << len << " " << at;
      }
    }
  }
  std::mt19937 rng(41);
  for (int t = 0; t < 300000; ++t) {
    s.assign(rng() % 40, '\0');
    const bool ascii_runs = t % 2 == 0;
    for (char& c : s) c = static_cast<char>(ascii_runs && rng() % 3 != 0 ? 'a' : bounds[rng() % nb]);
    ASSERT_EQ(well_formed_utf8(s), !check_utf8(s).has_value()) << t;
  }
}

}  // namespace
}  // namespace qlr::engine::sql
