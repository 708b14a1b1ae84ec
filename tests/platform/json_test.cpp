/*
 * Checks the JSON reader, the writers, `quote` and the `Value` tree by exact output text, error
 * messages and positions. The helpers at the top unwrap successful results, so most tests read as
 * text in, text out; tests that expect a refusal call `parse` or a writer directly and look at the
 * error. Reader and writers are also set against each other: what a writer puts out must read back
 * as the same tree, or for doubles as the same bits. Fast quoting is held against a slow byte-wise
 * quoter kept here as the reference.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

namespace qlr::json {
namespace {

// These three unwrap the result, so they suit only trees without NaN or infinity; the test of that
// refusal calls the writers themselves.
std::string compact(const Value& v) { return to_compact(v).value(); }
std::string canonical(const Value& v) { return to_canonical(v).value(); }
std::string pretty(const Value& v) { return to_pretty(v).value(); }

// EXPECT is used since gtest's ASSERT macros need a function returning void. A failed parse is
// reported with its text, and the default Value lets the caller run on.
Value parsed(std::string_view text, const ParseOptions& options = {}) {
  auto r = parse(text, options);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().to_string());
  return r ? *r : Value();
}

// ------------------------------------------------------------- writers

TEST(JsonWrite, CanonicalSortsKeysByBytesAtEveryLevel) {
  // Inserted as b, a: the canonical form must reorder the keys, the compact one must keep them as
  // inserted.
  Value v = Value::object();
  v.insert("b", 1);
  v.insert("a", Value(Array{true, nullptr, "x"}));
  EXPECT_EQ(canonical(v), R"({"a":[true,null,"x"],"b":1})");
  EXPECT_EQ(compact(v), R"({"b":1,"a":[true,null,"x"]})");

  // Upper case before lower case, non-ASCII after all ASCII; nested too.
  Value w = Value::object();
  // The order wanted is 0x42 (B), 0x61 (a), 0x62 (b), 0xC3. Keys must compare as unsigned bytes:
  // as signed chars 0xC3 would be negative and come first.
  w.insert("\xc3\xa9", 1);
  w.insert("b", Value(Object{{"z", 1}, {"Z", 2}}));
  w.insert("B", 3);
  w.insert("a", 4);
  EXPECT_EQ(canonical(w), "{\"B\":3,\"a\":4,\"b\":{\"Z\":2,\"z\":1},\"\xc3\xa9\":1}");
}

TEST(JsonWrite, NumbersAndScalars) {
  // The C++ type of each element picks the number kind, so 1.0 keeps its ".0" beside the integer
  // 1, and the zero keeps its sign as a double.
  Array a{1.0, 1, 1e16, 1e-6, 0.0, -0.0, -7, std::numeric_limits<std::uint64_t>::max(),
          std::numeric_limits<std::int64_t>::min(), false, nullptr};
  EXPECT_EQ(canonical(Value(a)),
            "[1.0,1,1e16,1e-6,0.0,-0.0,-7,18446744073709551615,-9223372036854775808,false,null]");
}

TEST(JsonWrite, StringEscapes) {
  EXPECT_EQ(quote("a\nb"), R"("a\nb")");
  EXPECT_EQ(quote(std::string("\x01", 1)), R"("\u0001")");
  EXPECT_EQ(quote("\xc3\xa9"), "\"\xc3\xa9\"");
  // Only the quote, the backslash and bytes below 0x20 need an escape in JSON, so the slash and
  // DEL (0x7f) pass through as they are.
  EXPECT_EQ(quote("\"\\/\b\f\r\t\x1f\x7f"), "\"\\\"\\\\/\\b\\f\\r\\t\\u001f\x7f\"");
  // The length is given because a string built from the bare literal would end at the zero byte
  // and be empty.
  EXPECT_EQ(quote(std::string("\0", 1)), R"("\u0000")");
  // Keys take the same escapes.
  EXPECT_EQ(compact(Value(Object{{"a\"\n", 1}})), R"({"a\"\n":1})");
}

TEST(JsonWrite, PrettyLayout) {
  Value v = Value::object();
  v.insert("format", "x");
  v.insert("empty_list", Value::array());
  v.insert("empty_object", Value::object());
  // Empty containers stay on one line even as list elements, while any content puts each element
  // on a line of its own, two spaces deeper per level.
  v.insert("list", Value(Array{1, Value(Object{{"k", nullptr}}), Value(Array{})}));
  v.insert("text", "line\nbreak \xc3\xa9");
  EXPECT_EQ(pretty(v),
            "{\n"
            "  \"format\": \"x\",\n"
            "  \"empty_list\": [],\n"
            "  \"empty_object\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": null\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"text\": \"line\\nbreak \xc3\xa9\"\n"
            "}");
  EXPECT_EQ(pretty(Value::array()), "[]");
  EXPECT_EQ(pretty(Value(Array{2.0})), "[\n  2.0\n]");
  EXPECT_EQ(pretty(Value("s")), "\"s\"");
}

TEST(JsonWrite, NonFiniteIsRefusedByEveryWriter) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The NaN sits inside an object in an array in an object, so the error has to travel up through
  // each level and no partial text is returned.
  Value nested(Object{{"a", Value(Array{1, Value(Object{{"x", nan}})})}});
  for (auto writer : {to_compact, to_canonical, to_pretty}) {
    auto r = writer(nested);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "cannot write non-finite number NaN as JSON");
    EXPECT_EQ(writer(Value(-inf)).error().message, "cannot write non-finite number -inf as JSON");
  }
}

// ------------------------------------------------------------- reader

TEST(JsonParse, ErrorsCarryLineAndColumn) {
  // Line and column count from 1. Input that ends too soon is reported one past its last
  // character: "[1" gives column 3.
  struct Case {
    const char* text;
    const char* message;
    std::size_t line, column;
  };
  // The place is where the fault shows, not where the construct began: "[1,]" points at the
  // bracket in column 4, not the comma, and "tru " at the character that should have been an "e".
  // A number out of range is the exception and points at its first digit.
  const Case cases[] = {
      {"", "unexpected end of input", 1, 1},
      {"[1, x]", "expected value", 1, 5},
      {"[1,]", "trailing comma", 1, 4},
      {"{\"a\":1,}", "trailing comma", 1, 8},
      {"[1 2]", "expected `,` or `]`", 1, 4},
      {"{\"a\" 1}", "expected `:`", 1, 6},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
      {"{1:2}", "key must be a string", 1, 2},
      {"[1", "unexpected end of input", 1, 3},
      {"tru", "unexpected end of input", 1, 4},
      {"{\n  \"a\": tru }", "invalid literal", 2, 11},
      {"nulL", "invalid literal", 1, 4},
      {"01", "invalid number", 1, 2},
      {"1.e3", "invalid number", 1, 3},
      {"-x", "invalid number", 1, 2},
      {"1e+", "unexpected end of input", 1, 4},
      {"+1", "expected value", 1, 1},
      {"1e400", "number out of range", 1, 1},
      {"[1]x", "trailing characters", 1, 4},
      {"\"a\nb\"", "control character in string", 1, 3},
      {"\"\\x\"", "invalid escape", 1, 2},
      {"\"\\u12g4\"", "invalid \\u escape", 1, 6},
      {"\"\xc3\xa9\xff\"", "invalid UTF-8", 1, 3},  // columns count characters
      {"\"abc", "unexpected end of input", 1, 5},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
    EXPECT_EQ(r.error().line, c.line) << c.text;
    EXPECT_EQ(r.error().column, c.column) << c.text;
  }
  EXPECT_EQ(parse("[1, x]").error().to_string(), "expected value at line 1 column 5");
}

TEST(JsonParse, IntegersKeepTheirExactValue) {
  // The type follows from the range: up to 2^63-1 a signed integer, from there to 2^64-1 an
  // unsigned one, past that a float. The literal -0 is an integer and loses its sign, unlike -0.0.
  Value v = parsed("[18446744073709551615, 9223372036854775807, 9223372036854775808,"
                   " -9223372036854775808, -0, 18446744073709551616, -9223372036854775809]");
  const Array& a = v.as_array();
  EXPECT_TRUE(a[0].is_uint());
  EXPECT_EQ(a[0].as_uint(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(a[1].is_int());
  EXPECT_EQ(a[1].as_int(), std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(a[2].is_uint());
  EXPECT_EQ(a[2].as_uint(), 9223372036854775808u);
  EXPECT_EQ(a[3].as_int(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(a[4].is_int());
  EXPECT_EQ(a[4].as_int(), 0);
  // Beyond 64 bits the literal is read as a float.
  EXPECT_TRUE(a[5].is_float());
  EXPECT_EQ(a[5].as_float(), 18446744073709551616.0);
  EXPECT_TRUE(a[6].is_float());
  EXPECT_EQ(compact(v), "[18446744073709551615,9223372036854775807,9223372036854775808,"
                        "-9223372036854775808,0,1.8446744073709552e19,-9.223372036854776e18]");
}

TEST(JsonParse, FractionOrExponentMakesAFloat) {
  // Too small a magnitude is no error: 1e-400 becomes 0.0, whereas 1e400 is refused as out of
  // range.
  Value v = parsed("[1.0, 1e3, 1E-2, -0.0, 2.5e+1, 1e-400]");
  for (const Value& e : v.as_array()) EXPECT_TRUE(e.is_float());
  EXPECT_EQ(compact(v), "[1.0,1000.0,0.01,-0.0,25.0,0.0]");
  // The sign bit is tested because -0.0 == 0.0 holds, so a plain comparison would miss a lost
  // sign.
  EXPECT_TRUE(std::signbit(v.as_array()[3].as_float()));
  // A tiny literal with a positive exponent still underflows to zero.
  EXPECT_EQ(compact(parsed("0.000000000000000000000000000000000000000000000000000000000000000"
                           "00000000000000000000000000000000000000000000000000000000000000000"
                           "00000000000000000000000000000000000000000000000000000000000000000"
                           "00000000000000000000000000000000000000000000000000000000000000000"
                           "00000000000000000000000000000000000000000000000000000000000000000"
                           "00000000000000000000000001e2")),
            "0.0");
}

TEST(JsonParse, StringsDecodeEscapesAndCheckUtf8) {
  // The pair joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is these four bytes in
  // UTF-8.
  EXPECT_EQ(parsed(R"("\ud83d\ude00")").as_string(), "\xf0\x9f\x98\x80");
  // The expected literal is split because a hex escape takes as many hex digits as follow, and
  // would swallow the A.
  EXPECT_EQ(parsed(R"("\u00e9\u0041\/\"\\\b\f\n\r\t")").as_string(), "\xc3\xa9" "A/\"\\\b\f\n\r\t");
  EXPECT_EQ(parsed(R"("\u0000")").as_string(), std::string("\0", 1));
  EXPECT_EQ(parsed("\"\xf4\x8f\xbf\xbf\"").as_string(), "\xf4\x8f\xbf\xbf");  // U+10FFFF

  // In turn: a high half at the end, before a plain character, before an escape that is no low
  // half, a low half alone, and two high halves.
  const char* lone[] = {R"("\ud83d")", R"("\ud83dx")", R"("\ud83d\u0041")", R"("\ude00")",
                        R"("\ud83d\ud83d")"};
  for (const char* text : lone) EXPECT_EQ(parse(text).error().message, "lone surrogate in \\u escape") << text;

  const char* bad_utf8[] = {
      "\"\xff\"",              // never valid
      "\"\xc0\xaf\"",          // overlong
      "\"\xe0\x80\xaf\"",      // overlong, 3 bytes
      "\"\xed\xa0\x80\"",      // encoded surrogate
      "\"\xf4\x90\x80\x80\"",  // above U+10FFFF
      "\"\xe2\x82\"",          // truncated
      "\"\x80\"",              // stray continuation
  };
  for (const char* text : bad_utf8) EXPECT_EQ(parse(text).error().message, "invalid UTF-8") << text;
}

// Long strings of many pieces (escapes, accents, plain runs) decode as the
// short ones do, whatever piece the string reaches its size limit on.
TEST(JsonParse, LongStringsOfManyPieces) {
  // One round of the four pieces decodes to 3+2+2+6 = 13 bytes, so the limits fall on different
  // pieces: 4090 is passed at 4095 bytes by the emoji piece, 4096 at 4098 by "abc".
  for (std::size_t n : {std::size_t{4090}, std::size_t{4096}, std::size_t{70000}}) {
    std::string literal = "\"", want;
    for (std::size_t i = 0; want.size() < n; ++i) {
      switch (i % 4) {
        case 0: literal += "abc"; want += "abc"; break;
        case 1: literal += "\\n\\\""; want += "\n\""; break;
        case 2: literal += "\xc3\xa9"; want += "\xc3\xa9"; break;
        default: literal += "\\u00e9\\ud83d\\ude00"; want += "\xc3\xa9\xf0\x9f\x98\x80"; break;
      }
    }
    EXPECT_EQ(parsed(literal + "\"").as_string(), want) << n;
    // Faults after a long prefix must still be found: first a bad escape, then a missing closing
    // quote.
    EXPECT_EQ(parse(literal + "\\q\"").error().message, "invalid escape") << n;
    EXPECT_FALSE(parse(literal).has_value()) << n;
  }
}

TEST(JsonParse, DuplicateKeys) {
  auto r = parse("{\"a\":1,\n \"a\":2}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "duplicate key `a` at line 2 column 2");

  ParseOptions lenient;
  lenient.allow_duplicate_keys = true;
  // The later value wins but takes the place of the first, so "a" stays ahead of "b".
  Value v = parsed(R"({"a":1,"b":2,"a":3})", lenient);
  EXPECT_EQ(compact(v), R"({"a":3,"b":2})");

  ParseOptions keep;
  // With both options set, keeping wins over replacing, and the object holds "a" twice.
  keep.keep_duplicate_keys = true;
  keep.allow_duplicate_keys = true;
  EXPECT_EQ(compact(parsed(R"({"a":1,"b":2,"a":3})", keep)), R"({"a":1,"b":2,"a":3})");

  // Large objects switch to an index: duplicates are still caught, and
  // still replaced in place.
  std::string big = "{";
  // The text ends in a comma, so each use below adds one last member and the closing brace. Both
  // an early key (k3) and the newest (k39) must be known to the index.
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  EXPECT_EQ(parse(big + "\"k3\":0}").error().message, "duplicate key `k3`");
  EXPECT_EQ(parse(big + "\"k39\":0}").error().message, "duplicate key `k39`");
  Value replaced = parsed(big + "\"k20\":\"x\",\"k40\":1}", lenient);
  // Forty keys plus the new k40 make 41; the second k20 adds none and lands at index 20.
  EXPECT_EQ(replaced.size(), 41u);
  EXPECT_EQ(replaced.as_object()[20].value, Value("x"));
  EXPECT_TRUE(parsed(big + "\"k40\":1}").is_object());
}

TEST(JsonParse, DepthIsBounded) {
  auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse(nested(128)).has_value());
  auto r = parse(nested(129));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "nesting deeper than 128 levels");
  // The error points at the first bracket past the bound, so it is raised on entering a level,
  // before anything inside is read.
  EXPECT_EQ(r.error().column, 129u);
  // Far past the bound: refused, not a stack overflow.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')).has_value());
  std::string objects;
  // These objects are never closed, yet the depth error comes first, as the reader stops long
  // before the end of the text.
  for (int i = 0; i < 200'000; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse(objects).error().message, "nesting deeper than 128 levels");

  ParseOptions shallow;
  shallow.max_depth = 2;
  // Only containers count as levels: the object and the array make two, the 1 inside adds none,
  // but an object in its place makes three.
  EXPECT_TRUE(parse(R"({"a":[1]})", shallow).has_value());
  EXPECT_FALSE(parse(R"({"a":[{}]})", shallow).has_value());
}

TEST(JsonParse, RoundTripsThroughEveryWriter) {
  const char* source = R"( { "z" : [ 1, -2, 3.5, 1e-7, 18446744073709551615, true, false, null ],
                             "a" : { "nested" : { "s" : "\u00e9\n\u0001\"" }, "e" : [ ], "o" : { } } } )";
  Value v = parsed(source);
  for (auto writer : {to_compact, to_canonical, to_pretty}) {
    Value back = parsed(writer(v).value());
    // The source has "z" before "a" and equality heeds key order, so a tree read from sorted text
    // differs from the original; their canonical texts must agree instead.
    if (writer == to_canonical)
      EXPECT_EQ(canonical(back), canonical(v));
    else
      EXPECT_EQ(back, v);
  }
  // Every finite double survives writing and reading bit for bit.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 5000; ++i) {
    // Random bit patterns reach tiny, huge and negative values alike. Patterns that spell NaN or
    // infinity are skipped, since the writers refuse them.
    double d = std::bit_cast<double>(rng());
    if (!std::isfinite(d)) continue;
    Value back = parsed(compact(Value(d)));
    ASSERT_TRUE(back.is_float()) << compact(Value(d));
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back.as_float()), std::bit_cast<std::uint64_t>(d));
  }
  // The value, not its text, decides the canonical form.
  EXPECT_EQ(canonical(parsed(R"({"b":1,"a":{"y":2,"x":1}})")),
            canonical(parsed("{ \"a\" : { \"x\" : 1 , \"y\" : 2 } ,\n\"b\" : 1 }")));
}

// ------------------------------------------------------------- Value

TEST(JsonValue, BuildingAndLookup) {
  // A default Value turns into an object on the first insert, and into a list on the first push.
  Value v;
  v.insert("a", 1);
  v.insert("b", 2);
  v.insert("a", "again");  // replaces in place
  EXPECT_EQ(compact(v), R"({"a":"again","b":2})");
  ASSERT_NE(v.find("b"), nullptr);
  EXPECT_EQ(*v.find("b"), Value(2));
  EXPECT_EQ(v.find("c"), nullptr);
  // Looking up a key in something that is no object gives a null pointer, as a missing key does.
  EXPECT_EQ(Value(1).find("a"), nullptr);

  Value list;
  list.push(1);
  list.push(Value::array()).push(2);  // push hands back the new element
  EXPECT_EQ(compact(list), "[1,[2]]");
}

TEST(JsonValue, EqualityAndNumericViews) {
  EXPECT_EQ(Value(1), Value(1u));
  // As 64-bit patterns these two are the same, so equality between signed and unsigned must look
  // at the sign too.
  EXPECT_NE(Value(-1), Value(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_NE(Value(1), Value(1.0));  // different canonical texts, different hashes
  EXPECT_NE(Value(Object{{"a", 1}, {"b", 2}}), Value(Object{{"b", 2}, {"a", 1}}));

  std::int64_t i = 0;
  std::uint64_t u = 0;
  // The getters go by whether the value fits, not by how it is stored: an unsigned 5 reads as
  // signed, but the float 1.0 is refused as an integer though it is whole.
  EXPECT_TRUE(Value(5u).get_i64(i));
  EXPECT_EQ(i, 5);
  EXPECT_FALSE(Value(std::numeric_limits<std::uint64_t>::max()).get_i64(i));
  EXPECT_FALSE(Value(-1).get_u64(u));
  EXPECT_FALSE(Value(1.0).get_u64(u));
  double d = 0;
  EXPECT_TRUE(Value(3).get_double(d));
  EXPECT_EQ(d, 3.0);
  EXPECT_FALSE(Value("3").get_double(d));
}

// A byte-at-a-time quoter: the escapes of RFC 8259 with the short forms,
// every other byte as it is.
std::string quoted_by_bytes(std::string_view s) {
  std::string out = "\"";
  // Unsigned, since with a signed char bytes past 0x7F would be negative, pass the test for c <
  // 0x20 and be escaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

// Texts scanned a word at a time are written as the byte-at-a-time quoter
// writes them, as values and as keys: texts of every length around the word
// edges, of plain bytes with one byte to escape at each place, and of random
// bytes drawn mostly from the bytes around the ones to escape (controls,
// quote, backslash, DEL, bytes past 0x7F).
TEST(JsonQuote, TheWordScanWritesAsTheByteQuoter) {
  // The explicit length keeps the leading zero byte from ending the string.
  const std::string near = std::string("\0\x01\x1f\x20\x21\"#[\\]\x7f\x80\xc3\xa9\xff\n\t\b", 19) + "aZ09";
  std::vector<std::string> texts;
  for (std::size_t length = 0; length <= 40; ++length) {
    texts.push_back(std::string(length, 'x'));
    for (std::size_t at = 0; at < length; ++at) {
      // Bytes to escape are mixed with neighbours that must pass unchanged: 0x20 next to 0x1f, and
      // 0x7f and 0x80 at the sign bit.
      for (char special : {'\0', '\x1f', '"', '\\', '\x20', '\x7f', '\x80'}) {
        std::string t(length, 'x');
        t[at] = special;
        texts.push_back(std::move(t));
      }
    }
  }
  std::mt19937 rng(43);
  std::uniform_int_distribution<std::size_t> pick(0, near.size() - 1);
  std::uniform_int_distribution<int> any(0, 255);
  std::uniform_int_distribution<std::size_t> lengths(0, 90);
  for (int round = 0; round < 3000; ++round) {
    std::string t(lengths(rng), '\0');
    // Every third round draws from all 256 byte values, the other two from the bytes near the
    // edges.
    for (char& c : t) c = round % 3 == 0 ? static_cast<char>(any(rng)) : near[pick(rng)];
    texts.push_back(std::move(t));
  }
  for (const std::string& t : texts) {
    const std::string want = quoted_by_bytes(t);
    EXPECT_EQ(quote(t), want);
    Object o;
    // The text is both key and value, so one comparison covers both places a string is written.
    o.push_back({t, Value(t)});
    EXPECT_EQ(compact(Value(std::move(o))), "{" + want + ":" + want + "}");
  }
}

}  // namespace
}  // namespace qlr::json
