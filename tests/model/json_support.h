// Small helpers for the model's serialised-form tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "model/serde_fwd.h"
#include "platform/json.h"
#include "platform/record.h"
#include "platform/time.h"

namespace qlr::model::testing {

inline platform::UtcTime at(int64_t seconds, uint32_t nanos = 0) { return *platform::UtcTime::from_parts(seconds, nanos); }

inline std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

inline json::Value J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

inline std::string compact(const json::Value& v) {
  auto text = json::to_compact(v);
  EXPECT_TRUE(text.has_value());
  return text ? *text : std::string();
}

template <class T>
Decoded<T> read(std::string_view text) {
  T out{};
  auto status = from_json(J(text), out);
  if (!status) return fail(status.error());
  return out;
}

// An object that may repeat keys, which JSON text cannot carry past the reader.
inline json::Value obj(std::initializer_list<std::pair<std::string, json::Value>> members) {
  json::Object o;
  for (const auto& [k, v] : members) o.push_back(json::Member{k, v});
  return json::Value(std::move(o));
}

template <class T>
Decoded<T> read_value(const json::Value& v) {
  T out{};
  auto status = from_json(v, out);
  if (!status) return fail(status.error());
  return out;
}

// Writes, reads back, and checks both the value and the text of the second write.
template <class T>
void expect_round_trip(const T& value) {
  const json::Value first = to_json(value);
  T back{};
  auto status = from_json(first, back);
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(back, value);
  EXPECT_EQ(compact(to_json(back)), compact(first));
  // The same through JSON text.
  T from_text{};
  ASSERT_TRUE(from_json(J(compact(first)), from_text).has_value());
  EXPECT_EQ(from_text, value);
}

// The reading error's text contains `part`.
template <class T>
void expect_value_refused(const json::Value& v, std::string_view part) {
  auto r = read_value<T>(v);
  ASSERT_FALSE(r.has_value()) << "accepted";
  EXPECT_NE(r.error().message.find(part), std::string::npos) << r.error().message;
}

template <class T>
void expect_refused(std::string_view text, std::string_view part) {
  auto r = read<T>(text);
  ASSERT_FALSE(r.has_value()) << "accepted: " << text;
  EXPECT_NE(r.error().message.find(part), std::string::npos)
      << text << " gave: " << r.error().message;
}

}  // namespace qlr::model::testing
