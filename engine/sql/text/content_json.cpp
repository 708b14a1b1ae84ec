// The JSON tree of a generic serialised form.
#include "engine/sql/text/content_json.h"

#include <cmath>
#include <utility>

#include "platform/content.h"
#include "platform/json.h"
#include "platform/utf8.h"

namespace qlr::engine::sql {

namespace {

using platform::Content;
using platform::ContentNumber;
using JsonResult = Result<json::Value, std::string>;

// The signed form is tried first, so the unsigned one serves only integers above the signed range,
// such as 9223372036854775808.
JsonResult content_number_json(const ContentNumber& n) {
  if (n.is_float()) return std::isfinite(n.f) ? json::Value(n.f) : json::Value();
  if (auto i = n.to_i64()) return json::Value(static_cast<long long>(*i));
  if (auto u = n.to_u64()) return json::Value(static_cast<unsigned long long>(*u));
  return fail(std::string("number out of range"));
}

JsonResult content_items_json(const std::vector<Content>& items) {
  json::Array a;
  a.reserve(items.size());
  // Recurses into content_json; the first item that fails ends the conversion and the partly built
  // array is dropped.
  for (const auto& x : items) a.push_back(QLR_TRY(content_json(x)));
  return json::Value(std::move(a));
}

JsonResult content_fields_json(const std::vector<platform::ContentField>& fields) {
  json::Object o;
  o.reserve(fields.size());
  // Members are appended in field order, which is the order the form writer gave them.
  for (const auto& f : fields) o.push_back(json::Member{f.name, QLR_TRY(content_json(f.value))});
  return json::Value(std::move(o));
}

// A map key takes the text of what it holds; JSON keys are only texts.
Result<std::string, std::string> content_key(const Content& k) {
  switch (k.kind()) {
    case Content::Kind::Text: return k.as_text();
    case Content::Kind::Char: {
      std::string s;
      platform::append_utf8(s, k.as_char());
      return s;
    }
    case Content::Kind::Number:
      // Integer 7 becomes the key "7". A float, or an integer that fits neither 64-bit type,
      // leaves the switch and reaches the failure below.
      if (!k.as_number().is_float()) {
        if (auto i = k.as_number().to_i64()) return std::to_string(*i);
        if (auto u = k.as_number().to_u64()) return std::to_string(*u);
      }
      break;
    case Content::Kind::Struct:
      // Unwraps as many newtype layers as there are: one around a text gives that text, one around
      // a sequence still fails.
      if (k.shape() == Content::Shape::Newtype) return content_key(k.items()[0]);
      break;
    default: break;
  }
  return fail(std::string("key must be a string"));
}

// The data of a struct or an enum variant, by its shape.
JsonResult content_data_json(const Content& c) {
  switch (c.shape()) {
    case Content::Shape::Unit: return json::Value();
    // A newtype adds no layer of its own: one holding 5 gives 5, while a one-item tuple holding 5
    // gives [5]. The first item must exist.
    case Content::Shape::Newtype: return content_json(c.items()[0]);
    case Content::Shape::Tuple: return content_items_json(c.items());
    case Content::Shape::Struct: return content_fields_json(c.fields());
  }
  return json::Value();
}

}  // namespace

// Calls itself through the helpers above for nested content, so the depth of the recursion follows
// the depth of the form.
JsonResult content_json(const Content& c) {
  switch (c.kind()) {
    case Content::Kind::Unit: return json::Value();
    case Content::Kind::Bool: return json::Value(c.as_bool());
    case Content::Kind::Number: return content_number_json(c.as_number());
    case Content::Kind::Char: {
      std::string s;
      platform::append_utf8(s, c.as_char());
      return json::Value(std::move(s));
    }
    case Content::Kind::Text: return json::Value(c.as_text());
    case Content::Kind::Bytes: {
      json::Array a;
      a.reserve(c.as_bytes().size());
      // The bytes 01 ff become [1,255].
      for (uint8_t b : c.as_bytes()) a.push_back(json::Value(static_cast<int>(b)));
      return json::Value(std::move(a));
    }
    case Content::Kind::Seq:
    case Content::Kind::Tuple: return content_items_json(c.items());
    case Content::Kind::Map: {
      json::Object o;
      o.reserve(c.entries().size());
      // The key is converted before the value, so when both would fail the key's message is the
      // one returned.
      for (const auto& e : c.entries()) o.push_back(json::Member{QLR_TRY(content_key(e.key)), QLR_TRY(content_json(e.value))});
      return json::Value(std::move(o));
    }
    // An absent option and an option holding a unit both give null, so the JSON does not tell them
    // apart. The JsonResult wrapper gives both branches the same type.
    case Content::Kind::Option: return c.inner() ? content_json(*c.inner()) : JsonResult(json::Value());
    case Content::Kind::Struct: return content_data_json(c);
    case Content::Kind::Enum: {
      // Decided before the object is built, since otherwise a unit variant would come out as its
      // name mapped to null. A newtype variant Custom holding 5 gives {"Custom":5}.
      if (c.shape() == Content::Shape::Unit) return json::Value(c.variant_name());
      json::Object o;
      o.push_back(json::Member{c.variant_name(), QLR_TRY(content_data_json(c))});
      return json::Value(std::move(o));
    }
  }
  return json::Value();
}

}  // namespace qlr::engine::sql
