/*
 * Converts permissions, roles, delete strategies, field lists, outputs, scoring, algorithms and
 * languages to platform::Content trees and back. The *_form functions write and the *_from_form
 * functions read; each pair must agree on enum names, variant indexes and field names. Plain cases
 * are unit variants, and cases with data are newtype or struct variants whose values and paths go
 * through value_form and idiom_to_form or their readers. The first failure ends a conversion and
 * is returned to the caller.
 */
#include "engine/sql/syntax/syntax_content.h"

#include <array>
#include <span>

#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/syntax/access_type.h"
#include "engine/sql/syntax/analyzer.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/value/value_content.h"
#include "platform/content_numbers.h"
#include "platform/content_reader.h"
#include "platform/content_shapes.h"

namespace qlr::engine::sql {

// Named so that its helpers meet no namesake in a unity batch.
namespace syntax_form_impl {

using platform::Content;
using platform::ContentField;
using Names = std::span<const std::string_view>;

// The position is the variant index, and permission_form casts Permission::Kind straight to it.
// The order must therefore match that enum, and changing it would change the written form.
constexpr std::array<std::string_view, 3> kPermissionNames = {"None", "Full", "Specific"};
// The readers' slots follow this order, so f[3] is "delete", which fills the member named del.
constexpr std::array<std::string_view, 4> kPermissionsFields = {"select", "create", "update", "delete"};
constexpr std::array<std::string_view, 3> kRoleNames = {"Viewer", "Editor", "Owner"};
constexpr std::array<std::string_view, 5> kStrategyNames = {"Reject", "Ignore", "Cascade", "Unset", "Custom"};
constexpr std::array<std::string_view, 6> kOutputNames = {"None", "Null", "Diff", "After", "Before", "Fields"};
constexpr std::array<std::string_view, 2> kFieldNames = {"All", "Single"};
constexpr std::array<std::string_view, 2> kScoringNames = {"Bm", "Vs"};
constexpr std::array<std::string_view, 13> kAlgorithmNames = {"EdDSA", "Es256", "Es384", "Es512", "Hs256",
                                                              "Hs384", "Hs512", "Ps256", "Ps384", "Ps512",
                                                              "Rs256", "Rs384", "Rs512"};
constexpr std::array<std::string_view, 18> kLanguageNames = {
    "Arabic",  "Danish",    "Dutch",      "English",  "Finnish", "French",  "German",  "Greek", "Hungarian",
    "Italian", "Norwegian", "Portuguese", "Romanian", "Russian", "Spanish", "Swedish", "Tamil", "Turkish"};
// Shared by the strategy writer and reader so that both use the same enum name.
constexpr std::string_view kStrategyEnum = "$veldrindb::private::sql::ReferenceDeleteStrategy";

// Writes a variant without data, storing both its index and its name. i must lie inside names,
// since it is not checked here.
Content unit(std::string_view enum_name, Names names, size_t i) {
  return Content::unit_variant(std::string(enum_name), static_cast<uint32_t>(i), std::string(names[i]));
}
Content newtype(std::string_view enum_name, Names names, size_t i, Content payload) {
  return Content::newtype_variant(std::string(enum_name), static_cast<uint32_t>(i), std::string(names[i]),
                                  std::move(payload));
}

// A unit variant's index, refusing content.
FormOf<uint32_t> unit_index(const Content& c, std::string_view enum_name, Names names) {
  auto v = QLR_TRY(platform::read_variant(platform::newtype_inner(c), enum_name, names));
  QLR_TRY_VOID(platform::strict_unit_payload(v));
  return v.index;
}

// The fields of a struct variant, given in the enum node or as a map.
FormOf<std::vector<const Content*>> struct_variant_fields(const platform::ContentVariant& v, Names fields) {
  // A variant that names itself but brings no content cannot supply fields.
  if (!v.payload)
    return fail(platform::shape_error_message(*v.node, "a newtype enum variant of " + v.enum_name));
  // Content held outside the enum node has to be a map, and read_fields sorts it into slots.
  if (!v.in_node) {
    if (v.payload->kind() != Content::Kind::Map)
      return fail(platform::shape_error_message(*v.payload, "an object-like enum variant of " + v.enum_name));
    return platform::read_fields(*v.payload, v.enum_name, fields);
  }
  if (v.payload->shape() != Content::Shape::Struct)
    return fail(platform::shape_error_message(*v.payload, "an object-like enum variant of " + v.enum_name));
  // One slot per expected name, in the order of fields; a slot stays null if its field is absent.
  // The caller decides whether that is an error. The pointers lead into the payload, which must
  // outlive them.
  std::vector<const Content*> out(fields.size(), nullptr);
  for (const auto& f : v.payload->fields())
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i] == f.name) {
        // A filled slot means the name came twice. A name that matches no entry of fields is
        // passed over.
        if (out[i]) return fail("duplicate field `" + f.name + "`");
        out[i] = &f.value;
      }
  return out;
}

// Turns an empty slot into an error naming the field, so a successful result is never null.
FormOf<const Content*> needed(const std::vector<const Content*>& got, Names fields, size_t i) {
  if (!got[i]) return fail(platform::missing_field_message(fields[i]));
  return got[i];
}

FormNode field_form(const Field& f) {
  if (f.kind == Field::Kind::All) return unit("Field", kFieldNames, 0);
  std::vector<ContentField> fields;
  fields.push_back({"expr", QLR_TRY(value_form(f.expr))});
  // A missing alias is written as an explicit none rather than left out.
  fields.push_back({"alias", f.alias ? Content::some(QLR_TRY(idiom_to_form(*f.alias))) : Content::none()});
  return Content::struct_variant("Field", 1, "Single", std::move(fields));
}

// Reads what field_form writes: index 0 is All and must be empty, index 1 is Single with a
// required expr and an optional alias.
FormOf<Field> read_field(const Content& c) {
  auto v = QLR_TRY(platform::read_variant(c, "Field", kFieldNames));
  if (v.index == 0) {
    QLR_TRY_VOID(platform::strict_unit_payload(v));
    return Field::all();
  }
  constexpr std::array<std::string_view, 2> kFields = {"expr", "alias"};
  auto f = QLR_TRY(struct_variant_fields(v, kFields));
  Field out = Field::single(QLR_TRY(value_from_form(*QLR_TRY(needed(f, kFields, 0)))));
  // Two forms mean "no alias": the field is absent, leaving a null slot, or it is present but
  // holds none.
  if (f[1])
    if (const Content* a = platform::optional_member(*f[1])) out.alias = QLR_TRY(idiom_from_form(*a));
  return out;
}

}  // namespace syntax_form_impl


FormNode permission_form(const Permission& p) {
  using namespace syntax_form_impl;
  const auto i = static_cast<size_t>(p.kind);
  if (p.kind != Permission::Kind::Specific) return unit("Permission", kPermissionNames, i);
  return newtype("Permission", kPermissionNames, i, QLR_TRY(value_form(p.cond)));
}

FormOf<Permission> permission_from_form(const platform::Content& c) {
  using namespace syntax_form_impl;
  auto v = QLR_TRY(platform::read_variant(c, "Permission", kPermissionNames));
  // Indexes 0 and 1 are None and Full, which may carry no content. Index 2 is Specific and needs
  // its condition as payload.
  if (v.index < 2) {
    QLR_TRY_VOID(platform::strict_unit_payload(v));
    return v.index == 0 ? Permission::none() : Permission::full();
  }
  return Permission::specific(QLR_TRY(value_from_form(*QLR_TRY(platform::newtype_payload(v)))));
}

// Writes the four rules under the names in kPermissionsFields, which permissions_from_form uses to
// find them again.
FormNode permissions_form(const Permissions& p) {
  using namespace syntax_form_impl;
  std::vector<ContentField> f;
  f.push_back({"select", QLR_TRY(permission_form(p.select))});
  f.push_back({"create", QLR_TRY(permission_form(p.create))});
  f.push_back({"update", QLR_TRY(permission_form(p.update))});
  f.push_back({"delete", QLR_TRY(permission_form(p.del))});
  return Content::fields_struct("Permissions", std::move(f));
}

FormOf<Permissions> permissions_from_form(const platform::Content& c) {
  using namespace syntax_form_impl;
  auto f = QLR_TRY(platform::read_fields(c, "Permissions", kPermissionsFields));
  // All four slots are checked before the first is read, because the lines below dereference them
  // directly. Input with a malformed "select" and no "delete" therefore fails on the missing
  // field. An absent rule is an error here and does not become None.
  for (size_t i = 0; i < f.size(); ++i) QLR_TRY_VOID(needed(f, kPermissionsFields, i));
  Permissions p;
  p.select = QLR_TRY(permission_from_form(*f[0]));
  p.create = QLR_TRY(permission_from_form(*f[1]));
  p.update = QLR_TRY(permission_from_form(*f[2]));
  p.del = QLR_TRY(permission_from_form(*f[3]));
  return p;
}

platform::Content role_form(uint8_t role) {
  using namespace syntax_form_impl;
  // A number past the table is written as index 0: role 2 gives "Owner", while role 3 gives
  // "Viewer".
  return unit("Role", kRoleNames, role < kRoleNames.size() ? role : 0);
}

FormOf<uint8_t> role_from_form(const platform::Content& c) {
  using namespace syntax_form_impl;
  return static_cast<uint8_t>(QLR_TRY(unit_index(c, "Role", kRoleNames)));
}

FormNode reference_strategy_form(const ReferenceDeleteStrategy& s) {
  using namespace syntax_form_impl;
  const auto i = static_cast<size_t>(s.kind);
  // Only Custom carries a value; the other strategies are written as bare variants.
  if (s.kind != ReferenceDeleteStrategy::Kind::Custom) return unit(kStrategyEnum, kStrategyNames, i);
  return newtype(kStrategyEnum, kStrategyNames, i, QLR_TRY(value_form(s.custom)));
}

FormOf<ReferenceDeleteStrategy> reference_strategy_from_form(const platform::Content& c) {
  using namespace syntax_form_impl;
  auto v = QLR_TRY(platform::read_variant(c, kStrategyEnum, kStrategyNames));
  ReferenceDeleteStrategy s;
  // The kind is set before the payload is looked at because it decides the payload rule: Custom
  // must have one, the others must not.
  s.kind = static_cast<ReferenceDeleteStrategy::Kind>(v.index);
  if (s.kind == ReferenceDeleteStrategy::Kind::Custom)
    s.custom = QLR_TRY(value_from_form(*QLR_TRY(platform::newtype_payload(v))));
  else
    QLR_TRY_VOID(platform::strict_unit_payload(v));
  return s;
}

FormNode fields_form(const Fields& f) {
  using namespace syntax_form_impl;
  std::vector<Content> list;
  for (const auto& x : f.fields) list.push_back(QLR_TRY(field_form(x)));
  std::vector<Content> items;
  // The form is positional: the list comes first and the single flag second. fields_from_form
  // reads items[0] and items[1] in that order.
  items.push_back(Content::seq(std::move(list)));
  items.push_back(Content::boolean(f.single));
  return Content::tuple_struct("Fields", std::move(items));
}

FormOf<Fields> fields_from_form(const platform::Content& c) {
  using namespace syntax_form_impl;
  auto items = QLR_TRY(platform::read_tuple_struct(c, "Fields", 2));
  auto list = QLR_TRY(platform::read_list(items[0]));
  Fields out;
  // The room reserved is worked out by list_reservation from the list length and the size of a
  // Field, not taken from the length alone.
  out.fields.reserve(platform::list_reservation(list.size(), sizeof(Field)));
  for (const auto& x : list) out.fields.push_back(QLR_TRY(read_field(x)));
  out.single = QLR_TRY(platform::read_bool(items[1]));
  return out;
}

// Only the Fields kind has a payload, which is the whole form built by fields_form; the other
// kinds are written as bare variants.
FormNode output_form(const Output& o) {
  using namespace syntax_form_impl;
  const auto i = static_cast<size_t>(o.kind);
  if (o.kind != Output::Kind::Fields) return unit("Output", kOutputNames, i);
  return newtype("Output", kOutputNames, i, QLR_TRY(fields_form(o.fields)));
}

FormOf<Output> output_from_form(const platform::Content& c) {
  using namespace syntax_form_impl;
  auto v = QLR_TRY(platform::read_variant(c, "Output", kOutputNames));
  Output o;
  o.kind = static_cast<Output::Kind>(v.index);
  // As with the strategies, the kind picks the rule: a field list is required for Fields, and
  // content is refused for the rest.
  if (o.kind == Output::Kind::Fields)
    o.fields = QLR_TRY(fields_from_form(*QLR_TRY(platform::newtype_payload(v))));
  else
    QLR_TRY_VOID(platform::strict_unit_payload(v));
  return o;
}

platform::Content scoring_form(const Scoring& s) {
  using namespace syntax_form_impl;
  // Vs is a unit variant at index 1. Any other kind is written as "Bm", index 0, with its two
  // parameters.
  if (s.kind == Scoring::Kind::Vs) return unit("Scoring", kScoringNames, 1);
  std::vector<ContentField> f;
  f.push_back({"k1", Content::f32(s.k1)});
  f.push_back({"b", Content::f32(s.b)});
  return Content::struct_variant("Scoring", 0, "Bm", std::move(f));
}

FormOf<Scoring> scoring_from_form(const platform::Content& c) {
  using namespace syntax_form_impl;
  auto v = QLR_TRY(platform::read_variant(c, "Scoring", kScoringNames));
  if (v.index == 1) {
    QLR_TRY_VOID(platform::strict_unit_payload(v));
    return Scoring::vs();
  }
  constexpr std::array<std::string_view, 2> kFields = {"k1", "b"};
  auto f = QLR_TRY(struct_variant_fields(v, kFields));
  // Both parameters are required, with no fallback values. k1 is read in its own statement, so
  // when both are bad the error reported is the one for k1.
  const float k1 = QLR_TRY(platform::read_f32(*QLR_TRY(needed(f, kFields, 0))));
  return Scoring::bm25(k1, QLR_TRY(platform::read_f32(*QLR_TRY(needed(f, kFields, 1)))));
}

// The enum value is used as the table index without a check, so it must be one of the thirteen
// algorithms, in the order of kAlgorithmNames.
platform::Content algorithm_form(Algorithm a) {
  using namespace syntax_form_impl;
  return unit("Algorithm", kAlgorithmNames, static_cast<size_t>(a));
}

FormOf<Algorithm> algorithm_from_form(const platform::Content& c) {
  using namespace syntax_form_impl;
  // The index is cast straight back to the enum, the reverse of algorithm_form, so both directions
  // rest on the same table order.
  return static_cast<Algorithm>(QLR_TRY(unit_index(c, "Algorithm", kAlgorithmNames)));
}

platform::Content language_form(Language l) {
  using namespace syntax_form_impl;
  // Same rule as for algorithms: the order of kLanguageNames must follow the Language enum, or a
  // language would be written under another's name.
  return unit("Language", kLanguageNames, static_cast<size_t>(l));
}

FormOf<Language> language_from_form(const platform::Content& c) {
  using namespace syntax_form_impl;
  return static_cast<Language>(QLR_TRY(unit_index(c, "Language", kLanguageNames)));
}

}  // namespace qlr::engine::sql
