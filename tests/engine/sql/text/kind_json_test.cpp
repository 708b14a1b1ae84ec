/*
 * Checks the JSON form of type kinds: simple ones such as Any are a bare string, the others an
 * object whose single key is the variant's name. The result is compared as compact text, so the
 * order of keys counts.
 */
#include <gtest/gtest.h>

#include "engine/sql/syntax/kind.h"
#include "platform/json.h"

namespace qlr::engine::sql {
namespace {

using T = Kind::Tag;

Kind lit(Literal l) { return Kind::of_literal(std::move(l)); }

TEST(KindJson, ExternallyTaggedByVariant) {
  Literal obj;
  obj.tag = Literal::Tag::Object;
  // `b` is given first, yet the expected JSON starts with `a`: the order used here does not reach
  // the output.
  obj.fields = {{"b", Kind(T::Int)}, {"a", Kind::option(Kind(T::String))}};
  Literal disc;
  disc.tag = Literal::Tag::DiscriminatedObject;
  disc.text = "t";
  disc.variants = {{{"t", Kind(T::Bool)}}};
  Literal num;
  num.tag = Literal::Tag::Number;
  num.number = Number(1.5);
  // Nothing is filled in, so both slots show as null instead of being left out.
  Kind fn(T::Function);
  Kind refs(T::References);
  refs.names = {"person"};
  struct Case {
    Kind k;
    const char* want;
  } cases[] = {
      {Kind(T::Any), R"("Any")"},
      {Kind(T::Regex), R"("Regex")"},
      {Kind::option(Kind(T::Int)), R"({"Option":"Int"})"},
      {Kind::array(Kind(T::String), 5), R"({"Array":["String",5]})"},
      {Kind::set(Kind(T::Int)), R"({"Set":["Int",null]})"},
      {Kind::record({"a", "b"}), R"({"Record":["a","b"]})"},
      {Kind::either({Kind(T::Int), Kind(T::Null)}), R"({"Either":["Int","Null"]})"},
      {fn, R"({"Function":[null,null]})"},
      {refs, R"({"References":["person",null]})"},
      {lit(obj), R"({"Literal":{"Object":{"a":{"Option":"String"},"b":"Int"}}})"},
      {lit(disc), R"({"Literal":{"DiscriminatedObject":["t",[{"t":"Bool"}]]}})"},
      {lit(num), R"({"Literal":{"Number":{"Float":1.5}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(*json::to_compact(c.k.to_json()), c.want) << c.k.to_string();
}

}  // namespace
}  // namespace qlr::engine::sql
