// Generic forms of the small closed types of definitions and clauses:
// permissions, roles, reference delete strategies, RETURN clauses and
// projections, full-text scoring, token algorithms and stemming languages.
// Writers give the enum node of each type (unit variants by name and
// index); readers take an enum node, a bare variant name or, for a variant
// with content, a one-entry map, with the messages of the derived readers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/content.h"
#include "platform/result.h"

namespace qlr::engine::sql {

struct Permission;
struct Permissions;
struct ReferenceDeleteStrategy;
struct Output;
struct Fields;
struct Scoring;
struct AuthLimit;
enum class Algorithm : uint8_t;
enum class Language : uint8_t;

template <class T>
using FormOf = Result<T, std::string>;
using FormNode = Result<platform::Content, std::string>;

[[nodiscard]] FormNode permission_form(const Permission& p);
[[nodiscard]] FormOf<Permission> permission_from_form(const platform::Content& c);
// The record "Permissions" with select, create, update and delete; all
// four are required when read, other keys skipped.
[[nodiscard]] FormNode permissions_form(const Permissions& p);
[[nodiscard]] FormOf<Permissions> permissions_from_form(const platform::Content& c);

// The enum "Role" of unit variants Viewer, Editor, Owner (names compared
// exactly, unlike role names in user definitions). `role` is the index.
[[nodiscard]] platform::Content role_form(uint8_t role);
[[nodiscard]] FormOf<uint8_t> role_from_form(const platform::Content& c);

// "$veldrindb::private::sql::ReferenceDeleteStrategy": Reject, Ignore,
// Cascade, Unset, Custom (a Value).
[[nodiscard]] FormNode reference_strategy_form(const ReferenceDeleteStrategy& s);
[[nodiscard]] FormOf<ReferenceDeleteStrategy> reference_strategy_from_form(const platform::Content& c);

// The tuple struct "Fields" (the field list, the VALUE flag); a field is
// the enum "Field": All, or Single { expr, alias }.
[[nodiscard]] FormNode fields_form(const Fields& f);
[[nodiscard]] FormOf<Fields> fields_from_form(const platform::Content& c);
// The enum "Output": None, Null, Diff, After, Before, Fields (a projection).
[[nodiscard]] FormNode output_form(const Output& o);
[[nodiscard]] FormOf<Output> output_from_form(const platform::Content& c);

// The enum "Scoring": Bm { k1, b } (32-bit floats), Vs.
[[nodiscard]] platform::Content scoring_form(const Scoring& s);
[[nodiscard]] FormOf<Scoring> scoring_from_form(const platform::Content& c);

// The enum "Algorithm": EdDSA, Es256 ... Rs512.
[[nodiscard]] platform::Content algorithm_form(Algorithm a);
[[nodiscard]] FormOf<Algorithm> algorithm_from_form(const platform::Content& c);

// The enum "Language": Arabic ... Turkish.
[[nodiscard]] platform::Content language_form(Language l);
[[nodiscard]] FormOf<Language> language_from_form(const platform::Content& c);

}  // namespace qlr::engine::sql
