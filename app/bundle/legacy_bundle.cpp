/*
 * Converts a legacy bundle between its JSON text and its records, both ways, and reads it from
 * disk. Writing builds one JSON value from the to_json overloads. Reading goes from
 * read_bundle_text to decode_bundle_file, which refuses a byte order mark, and on to
 * decode_bundle, which parses the text, sets the atoms' contents aside, decodes the records by the
 * field tables and puts the contents back. A decoding error points into the parsed tree, so it is
 * turned into a text position while that tree is alive. Decoding checks neither the format name
 * nor the ids; check_bundle_format does so on the finished bundle.
 */
#include "app/bundle/legacy_bundle.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <set>
#include <utility>

#include "app/common/interruption.h"
#include "app/common/unicode_text.h"
#include "platform/float_text.h"
#include "platform/json_positions.h"
#include "platform/os_error.h"

namespace qlr::app {

namespace {

using json::DecodeError;
using json::Field;
using json::RecordFields;
using json::RecordShape;
using json::Value;

// The error type keeps in `at` the value at fault, a pointer into the parsed tree. decode_bundle
// needs it to find the position in the text, so a reader that makes its own error sets it.
template <class T>
using Decoded = qlr::Result<T, DecodeError>;

// ------------------------------------------------------------ writing

Value opt(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }
// An absent instant becomes null; a present one becomes the RFC 3339 text that `instant` parses
// back.
Value opt(const std::optional<UtcTime>& t) { return t ? Value(platform::format_rfc3339(*t)) : Value(); }

// An empty list is written as an empty array, never as null, which text_list would refuse on the
// way back.
Value texts(const std::vector<std::string>& list) {
  json::Array out;
  for (const auto& s : list) out.emplace_back(s);
  return Value(std::move(out));
}

// The shortest text of the 32-bit value, read back as a double, so the
// writer prints 0.7 rather than the widened 0.699999988079071.
Value score_value(const std::optional<float>& score) {
  // JSON has no number for NaN or an infinity, so such a score is written as null, like an absent
  // one.
  if (!score || !std::isfinite(*score)) return Value();
  return Value(std::strtod(float_text(*score).c_str(), nullptr));
}

// ------------------------------------------------------------ reading

// Null given explicitly in a key whose absence has a default.
bool given_null(const RecordFields& f, std::string_view name, std::size_t index) {
  // A record may come as an object or as an array of its fields in table order. The object is
  // searched by name, the array by `index`, which must therefore be the field's place in its
  // table.
  const Value& src = f.source();
  if (src.is_object()) {
    const Value* v = src.find(name);
    return v != nullptr && v->is_null();
  }
  // An array that ends before `index` counts as leaving the field out, not as giving null.
  if (src.is_array()) return index < src.size() && src.as_array()[index].is_null();
  return false;
}

// For required fields, which the record's table lists without `true`; the caller has passed
// read_record before.
Decoded<std::string> text(const RecordFields& f, std::string_view name) {
  return json::read_string(f.get(name));
}

Decoded<std::optional<std::string>> opt_text(const RecordFields& f, std::string_view name) {
  const Value* v = f.optional(name);
  if (v == nullptr) return std::optional<std::string>();
  return QLR_TRY(json::read_string(*v));
}

// Two different refusals: a value that is not a string fails in read_string, a string that is no
// date fails below as an invalid value. Both come from `v` itself, so the position shown is that
// of the date and not of its record.
Decoded<UtcTime> instant(const Value& v) {
  auto s = QLR_TRY(json::read_string(v));
  auto t = platform::parse_rfc3339(s);
  if (!t) {
    DecodeError e = json::invalid_value(json::describe(v), "an RFC 3339 date and time");
    e.at = &v;
    return fail(std::move(e));
  }
  return *t;
}

Decoded<std::optional<UtcTime>> opt_instant(const RecordFields& f, std::string_view name) {
  const Value* v = f.optional(name);
  if (v == nullptr) return std::optional<UtcTime>();
  return QLR_TRY(instant(*v));
}

// Builds the type error for a null where `expected` should stand. In an object the error points at
// the null itself, in an array at the whole record.
DecodeError null_refused(const RecordFields& f, std::string_view name, std::string_view expected) {
  const Value& src = f.source();
  const Value* at = src.is_object() ? src.find(name) : &src;
  DecodeError e = json::invalid_type(Value(), expected);
  e.at = at;
  return e;
}

// An absent list is empty, but an explicit null is an error, so null is tested before the optional
// lookup. One item that is not a string fails the whole list.
Decoded<std::vector<std::string>> text_list(const RecordFields& f, std::string_view name,
                                            std::size_t index) {
  if (given_null(f, name, index)) return fail(null_refused(f, name, "a sequence"));
  std::vector<std::string> out;
  const Value* v = f.optional(name);
  if (v == nullptr) return out;
  const json::Array* items = QLR_TRY(json::read_array(*v));
  for (const Value& item : *items) out.push_back(QLR_TRY(json::read_string(item)));
  return out;
}

// Gives one record per array item, in the same order, or fails at the first bad item.
// decode_bundle relies on this when it puts contents back by index.
template <class T, class F>
Decoded<std::vector<T>> record_list(const Value& v, F read_one) {
  const json::Array* items = QLR_TRY(json::read_array(v));
  std::vector<T> out;
  out.reserve(items->size());
  for (const Value& item : *items) out.push_back(QLR_TRY(read_one(item)));
  return out;
}

// In these tables `true` marks a field that may be left out; the others are required. The order
// matters as well, because a record given as an array is read by place. The to_json overloads
// write the same names in the same order, so a new field belongs in the table, the writer and the
// reader.
constexpr Field kWorkspaceFields[] = {{"id"},
                                      {"name"},
                                      {"icon", true},
                                      {"color", true},
                                      {"created_at", true},
                                      {"updated_at", true}};
constexpr RecordShape kWorkspace{"LegacyWorkspace", kWorkspaceFields};

// Counted from zero, `tags` is at 9 and `archived` at 12. legacy_subject_from_json passes these
// numbers to given_null, so a field inserted before them means changing the numbers there too.
constexpr Field kSubjectFields[] = {
    {"id"},          {"subject_type", true}, {"workspace_id", true}, {"parent_subject_id", true},
    {"name"},        {"objective", true},    {"description", true},  {"icon", true},
    {"color", true}, {"tags", true},         {"origin", true},       {"lifecycle", true},
    {"archived", true}, {"created_at", true}, {"updated_at", true}};
constexpr RecordShape kSubject{"LegacySubject", kSubjectFields};

constexpr Field kProvenanceFields[] = {
    {"source", true},       {"external_id", true},        {"source_version", true},
    {"normalizer_version", true}, {"extrait", true},      {"connector_instance", true},
    {"availability", true}, {"trust_tier", true},         {"last_checked", true}};
constexpr RecordShape kProvenance{"LegacyProvenance", kProvenanceFields};

// `provenance`, `merged_sources` and `tags` are at 12, 13 and 14, the numbers
// legacy_atom_from_json uses. Moving a field before them shifts all three.
constexpr Field kAtomFields[] = {
    {"id"},           {"logical_id", true},     {"atom_type", true},       {"memory_role", true},
    {"scope"},        {"subject_id", true},     {"title"},                 {"content"},
    {"version", true}, {"content_hash", true},  {"assimilation_key", true}, {"status"},
    {"provenance", true}, {"merged_sources", true}, {"tags", true},        {"created_at", true},
    {"updated_at", true}, {"resolved_at", true}, {"resolved_by", true},    {"memory_level", true},
    {"memory_health", true}};
constexpr RecordShape kAtom{"LegacyAtom", kAtomFields};

// Unlike the other listed records, a relation may come without an id, so its two ends, its type
// and its status are what it must have.
constexpr Field kRelationFields[] = {{"id", true},         {"from_atom"},
                                     {"to_atom"},          {"relation_type"},
                                     {"score", true},      {"reason", true},
                                     {"status"},           {"created_by", true},
                                     {"created_at", true}, {"last_confirmed_at", true}};
constexpr RecordShape kRelation{"LegacyRelation", kRelationFields};

// All seven are required: a bundle without relations still carries an empty `relations` array.
constexpr Field kBundleFields[] = {{"format"},   {"exported_at"}, {"source"},   {"workspaces"},
                                   {"subjects"}, {"atoms"},       {"relations"}};
constexpr RecordShape kBundle{"LegacyBundle", kBundleFields};

Decoded<LegacyProvenance> provenance_from_json(const Value& v) {
  auto f = QLR_TRY(json::read_record(v, kProvenance));
  LegacyProvenance p;
  p.source = QLR_TRY(opt_text(f, "source"));
  p.external_id = QLR_TRY(opt_text(f, "external_id"));
  p.source_version = QLR_TRY(opt_text(f, "source_version"));
  p.normalizer_version = QLR_TRY(opt_text(f, "normalizer_version"));
  p.extrait = QLR_TRY(opt_text(f, "extrait"));
  p.connector_instance = QLR_TRY(opt_text(f, "connector_instance"));
  p.availability = QLR_TRY(opt_text(f, "availability"));
  p.trust_tier = QLR_TRY(opt_text(f, "trust_tier"));
  p.last_checked = QLR_TRY(opt_instant(f, "last_checked"));
  return p;
}

}  // namespace

// ------------------------------------------------------------ to_json

json::Value to_json(const LegacyWorkspace& r) {
  return json::write_record({{"id", r.id},
                             {"name", r.name},
                             {"icon", opt(r.icon)},
                             {"color", opt(r.color)},
                             {"created_at", opt(r.created_at)},
                             {"updated_at", opt(r.updated_at)}});
}

json::Value to_json(const LegacySubject& r) {
  return json::write_record({{"id", r.id},
                             {"subject_type", opt(r.subject_type)},
                             {"workspace_id", opt(r.workspace_id)},
                             {"parent_subject_id", opt(r.parent_subject_id)},
                             {"name", r.name},
                             {"objective", opt(r.objective)},
                             {"description", opt(r.description)},
                             {"icon", opt(r.icon)},
                             {"color", opt(r.color)},
                             {"tags", texts(r.tags)},
                             {"origin", opt(r.origin)},
                             {"lifecycle", opt(r.lifecycle)},
                             {"archived", r.archived},
                             {"created_at", opt(r.created_at)},
                             {"updated_at", opt(r.updated_at)}});
}

json::Value to_json(const LegacyProvenance& r) {
  return json::write_record({{"source", opt(r.source)},
                             {"external_id", opt(r.external_id)},
                             {"source_version", opt(r.source_version)},
                             {"normalizer_version", opt(r.normalizer_version)},
                             {"extrait", opt(r.extrait)},
                             {"connector_instance", opt(r.connector_instance)},
                             {"availability", opt(r.availability)},
                             {"trust_tier", opt(r.trust_tier)},
                             {"last_checked", opt(r.last_checked)}});
}

// The provenance is written as an object even when all its fields are empty, since the reader
// refuses a null there.
json::Value to_json(const LegacyAtom& r) {
  return json::write_record({{"id", r.id},
                             {"logical_id", opt(r.logical_id)},
                             {"atom_type", opt(r.atom_type)},
                             {"memory_role", opt(r.memory_role)},
                             {"scope", r.scope},
                             {"subject_id", opt(r.subject_id)},
                             {"title", r.title},
                             {"content", r.content},
                             {"version", opt(r.version)},
                             {"content_hash", opt(r.content_hash)},
                             {"assimilation_key", opt(r.assimilation_key)},
                             {"status", r.status},
                             {"provenance", to_json(r.provenance)},
                             {"merged_sources", texts(r.merged_sources)},
                             {"tags", texts(r.tags)},
                             {"created_at", opt(r.created_at)},
                             {"updated_at", opt(r.updated_at)},
                             {"resolved_at", opt(r.resolved_at)},
                             {"resolved_by", opt(r.resolved_by)},
                             {"memory_level", opt(r.memory_level)},
                             {"memory_health", opt(r.memory_health)}});
}

json::Value to_json(const LegacyRelation& r) {
  return json::write_record({{"id", opt(r.id)},
                             {"from_atom", r.from_atom},
                             {"to_atom", r.to_atom},
                             {"relation_type", r.relation_type},
                             {"score", score_value(r.score)},
                             {"reason", opt(r.reason)},
                             {"status", r.status},
                             {"created_by", opt(r.created_by)},
                             {"created_at", opt(r.created_at)},
                             {"last_confirmed_at", opt(r.last_confirmed_at)}});
}

// The only overload that can fail: the source path must first be turned into text that JSON can
// hold, and this is done before the lists are built.
Result<json::Value> to_json(const LegacyBundle& r) {
  std::string source = QLR_TRY(path_json_text(r.source));
  json::Array workspaces, subjects, atoms, relations;
  for (const auto& w : r.workspaces) workspaces.push_back(to_json(w));
  for (const auto& s : r.subjects) subjects.push_back(to_json(s));
  for (const auto& a : r.atoms) atoms.push_back(to_json(a));
  for (const auto& rel : r.relations) relations.push_back(to_json(rel));
  return json::write_record({{"format", r.format},
                             {"exported_at", platform::format_rfc3339(r.exported_at)},
                             {"source", std::move(source)},
                             {"workspaces", Value(std::move(workspaces))},
                             {"subjects", Value(std::move(subjects))},
                             {"atoms", Value(std::move(atoms))},
                             {"relations", Value(std::move(relations))}});
}

// ------------------------------------------------------------ from_json

qlr::Result<LegacyWorkspace, json::DecodeError> legacy_workspace_from_json(const json::Value& v) {
  auto f = QLR_TRY(json::read_record(v, kWorkspace));
  LegacyWorkspace w;
  w.id = QLR_TRY(text(f, "id"));
  w.name = QLR_TRY(text(f, "name"));
  w.icon = QLR_TRY(opt_text(f, "icon"));
  w.color = QLR_TRY(opt_text(f, "color"));
  w.created_at = QLR_TRY(opt_instant(f, "created_at"));
  w.updated_at = QLR_TRY(opt_instant(f, "updated_at"));
  return w;
}

qlr::Result<LegacySubject, json::DecodeError> legacy_subject_from_json(const json::Value& v) {
  auto f = QLR_TRY(json::read_record(v, kSubject));
  LegacySubject s;
  s.id = QLR_TRY(text(f, "id"));
  s.subject_type = QLR_TRY(opt_text(f, "subject_type"));
  s.workspace_id = QLR_TRY(opt_text(f, "workspace_id"));
  s.parent_subject_id = QLR_TRY(opt_text(f, "parent_subject_id"));
  s.name = QLR_TRY(text(f, "name"));
  s.objective = QLR_TRY(opt_text(f, "objective"));
  s.description = QLR_TRY(opt_text(f, "description"));
  s.icon = QLR_TRY(opt_text(f, "icon"));
  s.color = QLR_TRY(opt_text(f, "color"));
  s.tags = QLR_TRY(text_list(f, "tags", 9));
  s.origin = QLR_TRY(opt_text(f, "origin"));
  s.lifecycle = QLR_TRY(opt_text(f, "lifecycle"));
  // The flag has a default in LegacySubject, kept when the key is absent. An explicit null is
  // refused rather than read as that default.
  if (given_null(f, "archived", 12)) return fail(null_refused(f, "archived", "a boolean"));
  if (const Value* a = f.optional("archived")) s.archived = QLR_TRY(json::read_bool(*a));
  s.created_at = QLR_TRY(opt_instant(f, "created_at"));
  s.updated_at = QLR_TRY(opt_instant(f, "updated_at"));
  return s;
}

qlr::Result<LegacyAtom, json::DecodeError> legacy_atom_from_json(const json::Value& v) {
  auto f = QLR_TRY(json::read_record(v, kAtom));
  LegacyAtom a;
  a.id = QLR_TRY(text(f, "id"));
  a.logical_id = QLR_TRY(opt_text(f, "logical_id"));
  a.atom_type = QLR_TRY(opt_text(f, "atom_type"));
  a.memory_role = QLR_TRY(opt_text(f, "memory_role"));
  a.scope = QLR_TRY(text(f, "scope"));
  a.subject_id = QLR_TRY(opt_text(f, "subject_id"));
  a.title = QLR_TRY(text(f, "title"));
  a.content = QLR_TRY(text(f, "content"));
  a.version = QLR_TRY(opt_text(f, "version"));
  a.content_hash = QLR_TRY(opt_text(f, "content_hash"));
  a.assimilation_key = QLR_TRY(opt_text(f, "assimilation_key"));
  a.status = QLR_TRY(text(f, "status"));
  // As with `archived`: without the key the atom keeps an empty provenance, while an explicit null
  // is an error.
  if (given_null(f, "provenance", 12))
    return fail(null_refused(f, "provenance", "struct LegacyProvenance"));
  if (const Value* p = f.optional("provenance")) a.provenance = QLR_TRY(provenance_from_json(*p));
  a.merged_sources = QLR_TRY(text_list(f, "merged_sources", 13));
  a.tags = QLR_TRY(text_list(f, "tags", 14));
  a.created_at = QLR_TRY(opt_instant(f, "created_at"));
  a.updated_at = QLR_TRY(opt_instant(f, "updated_at"));
  a.resolved_at = QLR_TRY(opt_instant(f, "resolved_at"));
  a.resolved_by = QLR_TRY(opt_text(f, "resolved_by"));
  a.memory_level = QLR_TRY(opt_text(f, "memory_level"));
  a.memory_health = QLR_TRY(opt_text(f, "memory_health"));
  return a;
}

qlr::Result<LegacyRelation, json::DecodeError> legacy_relation_from_json(const json::Value& v) {
  auto f = QLR_TRY(json::read_record(v, kRelation));
  LegacyRelation r;
  r.id = QLR_TRY(opt_text(f, "id"));
  r.from_atom = QLR_TRY(text(f, "from_atom"));
  r.to_atom = QLR_TRY(text(f, "to_atom"));
  r.relation_type = QLR_TRY(text(f, "relation_type"));
  // A relation without a score keeps the optional empty, which is not the same as a score of 0.
  if (const Value* s = f.optional("score")) r.score = QLR_TRY(json::read_f32(*s));
  r.reason = QLR_TRY(opt_text(f, "reason"));
  r.status = QLR_TRY(text(f, "status"));
  r.created_by = QLR_TRY(opt_text(f, "created_by"));
  r.created_at = QLR_TRY(opt_instant(f, "created_at"));
  r.last_confirmed_at = QLR_TRY(opt_instant(f, "last_confirmed_at"));
  return r;
}

// Takes any text as `format`; only check_bundle_format compares it. The lists are read in a fixed
// order and the first error ends the reading, so a bad workspace is reported before a bad atom.
qlr::Result<LegacyBundle, json::DecodeError> legacy_bundle_from_json(const json::Value& v) {
  auto f = QLR_TRY(json::read_record(v, kBundle));
  LegacyBundle b;
  b.format = QLR_TRY(text(f, "format"));
  b.exported_at = QLR_TRY(instant(f.get("exported_at")));
  b.source = QLR_TRY(text(f, "source"));
  b.workspaces = QLR_TRY(record_list<LegacyWorkspace>(f.get("workspaces"), legacy_workspace_from_json));
  b.subjects = QLR_TRY(record_list<LegacySubject>(f.get("subjects"), legacy_subject_from_json));
  b.atoms = QLR_TRY(record_list<LegacyAtom>(f.get("atoms"), legacy_atom_from_json));
  b.relations = QLR_TRY(record_list<LegacyRelation>(f.get("relations"), legacy_relation_from_json));
  return b;
}

namespace {

// The atoms' content texts, moved out of the parsed tree (each left an empty
// text) with the place of their atom: the records are read from the tree,
// then given their contents back, so a bundle's largest texts are not held
// twice while it is decoded. Positions in error messages come from the
// bundle text, not from the tree, so they do not change.
std::vector<std::pair<std::size_t, std::string>> take_atom_contents(Value& root) {
  std::vector<std::pair<std::size_t, std::string>> taken;
  // A wrong shape is no error here or in the loops below: it is passed over and left in the tree,
  // where the record readers report it.
  if (!root.is_object()) return taken;
  for (json::Member& top : root.as_object()) {
    if (top.key != "atoms" || !top.value.is_array()) continue;
    json::Array& atoms = top.value.as_array();
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      if (!atoms[i].is_object()) continue;
      for (json::Member& m : atoms[i].as_object()) {
        // A content that is not a string stays where it is, so that `text` refuses it with its
        // real type.
        if (m.key != "content" || !m.value.is_string()) continue;
        // The empty string left behind is still a string, so the atom's required `content` field
        // decodes. With a content "abc" in the third atom, the pair taken is {2, "abc"}.
        taken.emplace_back(i, std::exchange(m.value.as_string(), std::string()));
        break;
      }
    }
  }
  return taken;
}

}  // namespace

Result<LegacyBundle> decode_bundle(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(parsed.error().to_string());
  auto contents = take_atom_contents(*parsed);
  // Must come after take_atom_contents; in the other order the records would already hold their
  // contents, and the pairs would be empty.
  auto bundle = legacy_bundle_from_json(*parsed);
  // with_position needs all three together: the text, the tree it was parsed into, and the error
  // whose `at` points into that tree.
  if (!bundle) return fail(json::with_position(text, *parsed, bundle.error()));
  // The index fits because record_list made exactly one atom per array item. Had any item failed,
  // the line above would have returned.
  for (auto& [i, content] : contents) bundle->atoms[i].content = std::move(content);
  return std::move(*bundle);
}

namespace {

// Until `fd`, a pipe or a device, has bytes or its end to give, looked at in
// short slices: a pipe nobody writes to never holds the run past a stop
// signal. Fails with interrupted_text once one came.
Result<void> wait_readable(int fd) {
  for (;;) {
    QLR_TRY_VOID(stop_if_interrupted("bundle read"));
    pollfd ready{fd, POLLIN, 0};
    // Waits at most 100 ms, so a stop signal is noticed within about that time even when nothing
    // arrives. A timeout, or a poll cut short by a signal, goes round the loop to the check.
    const int n = ::poll(&ready, 1, 100);
    if (n > 0 || (n < 0 && errno != EINTR)) return {};  // a failed poll: the read says why
  }
}

}  // namespace

// Returns the file's bytes unchanged, byte order mark included, and works for pipes and devices as
// well as regular files. The descriptor is closed on every way out once it is open.
Result<std::string> read_bundle_text(const std::filesystem::path& path) {
  auto read_error = [&](int err) {
    return "lecture de " + display_path(path) + " : " + platform::system_error_text(err);
  };
  // A blocking open of a pipe waits for its writer, out of reach of any
  // stop signal; a pipe opened so waits for nothing, and shows no end
  // before a writer came and went.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Only a file another program holds a lease on refuses so: opened as
  // before, once the lease is broken.
  if (fd < 0 && errno == EWOULDBLOCK) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(read_error(errno));
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  // If fstat failed, the descriptor is handled as a plain file: blocking reads, no wait and no
  // size known beforehand.
  const bool stream = stated && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode));
  if (!stream)
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Sized from the file and read in place, so a large bundle is held once
  // rather than grown by doubling; past the expected end, reads go through
  // a small buffer, so a file that grew is still read to its end.
  std::string text;
  // Only a regular file's size says how much will come; for a pipe or a device the text grows as
  // it is read.
  if (stated && S_ISREG(st.st_mode) && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char spill[65536];
  for (;;) {
    // The wait comes before each read: on a non-blocking pipe that no writer has opened, read
    // returns 0 at once, which would pass for the end of the bundle.
    if (stream) {
      if (auto waited = wait_readable(fd); !waited) {
        ::close(fd);
        return fail(std::move(waited.error()));
      }
    }
    ssize_t n = 0;
    // While there is room, the read goes straight into the string's own memory. The test also
    // makes sure that at least one byte is asked for, so a result of 0 can only mean the end.
    if (text.size() < text.capacity()) {
      const std::size_t used = text.size();
      // The bytes already read stay in front, and the callback returns the new length. With 1000
      // bytes reserved, 600 held and 300 read, the length becomes 900; a failed read leaves it at
      // 600, and `n` carries the failure out to the check below.
      text.resize_and_overwrite(text.capacity(), [&](char* p, std::size_t room) {
        n = ::read(fd, p + used, room - used);
        return used + static_cast<std::size_t>(n > 0 ? n : 0);
      });
    } else {
      // Reached when the string is exactly full. For a file that did not grow, this read finds the
      // end without enlarging the string; otherwise append makes new room and later reads may go
      // in place again.
      n = ::read(fd, spill, sizeof spill);
      if (n > 0) text.append(spill, static_cast<std::size_t>(n));
    }
    if (n < 0) {
      // EAGAIN means that the data poll announced is no longer there; for a stream the loop simply
      // waits again. For other files it is reported as an error.
      if (errno == EINTR || (stream && errno == EAGAIN)) continue;
      int err = errno;
      ::close(fd);
      return fail(read_error(err));
    }
    if (n == 0) break;
  }
  ::close(fd);
  return text;
}

namespace {

// The encoding a byte order mark at the start of `text` names, none without
// one. An editor may add one when the bundle is saved; the bundle's bytes are
// its digest, so it is refused, in words rather than as a JSON fault at the
// first column.
std::optional<std::string_view> byte_order_mark(std::string_view text) {
  // The order matters: the little-endian UTF-32 mark begins with the two bytes of the UTF-16 one,
  // so it has to be tried first. The UTF-32 marks contain zero bytes and need their length given,
  // or the view would stop at the first zero.
  static constexpr std::pair<std::string_view, std::string_view> kMarks[] = {
      {"\xEF\xBB\xBF", "UTF-8"},
      {std::string_view("\xFF\xFE\0\0", 4), "UTF-32"},
      {std::string_view("\0\0\xFE\xFF", 4), "UTF-32"},
      {"\xFF\xFE", "UTF-16"},
      {"\xFE\xFF", "UTF-16"},
  };
  for (const auto& [mark, encoding] : kMarks)
    if (text.starts_with(mark)) return encoding;
  return std::nullopt;
}

}  // namespace

// `path` serves only for the messages; the bytes come from `text`, so a caller that has already
// read the file need not read it again.
Result<LegacyBundle> decode_bundle_file(const std::filesystem::path& path, std::string_view text) {
  if (std::optional<std::string_view> encoding = byte_order_mark(text))
    return fail("décodage de " + display_path(path) + " : le fichier commence par une marque d'ordre des octets (BOM " +
                std::string(*encoding) + ") ; un bundle est en UTF-8 sans BOM");
  auto bundle = decode_bundle(text);
  if (!bundle) return fail("décodage de " + display_path(path) + " : " + bundle.error());
  return std::move(*bundle);
}

Result<LegacyBundle> read_bundle(const std::filesystem::path& path) {
  const std::string text = QLR_TRY(read_bundle_text(path));
  return decode_bundle_file(path, text);
}

// Fails at the first bad id. An id made only of white space counts as missing, but ids are
// compared untrimmed, so "a" and "a " are two different ids.
Result<void> check_unique_ids(std::string_view kind, std::span<const std::string_view> ids) {
  // Holds views and not copies, so the texts behind `ids` must outlive the call.
  std::set<std::string_view> seen;
  for (std::string_view id : ids) {
    if (trim_unicode(id).empty()) return fail(std::string(kind) + " sans identifiant");
    if (!seen.insert(id).second) return fail(std::string(kind) + " dupliqué : " + std::string(id));
  }
  return {};
}

// The format is checked first, so a bundle of another format is reported as such and not by some
// fault in its ids.
Result<void> check_bundle_format(const LegacyBundle& bundle) {
  if (bundle.format != kBundleFormat)
    return fail("format de bundle incompatible : " + bundle.format + " (attendu " +
                std::string(kBundleFormat) + ")");
  // The views point into the bundle's own id strings, which stay in place during the checks.
  auto ids_of = [](const auto& list) {
    std::vector<std::string_view> ids;
    ids.reserve(list.size());
    for (const auto& item : list) ids.push_back(item.id);
    return ids;
  };
  // Ids need to be unique within their kind only: a workspace and a subject may share one.
  // Relations are not checked, as their id is optional.
  QLR_TRY_VOID(check_unique_ids("workspace", ids_of(bundle.workspaces)));
  QLR_TRY_VOID(check_unique_ids("subject", ids_of(bundle.subjects)));
  QLR_TRY_VOID(check_unique_ids("memory_atom", ids_of(bundle.atoms)));
  return {};
}

// The match is exact, case included: "Skill" is such a kind, "skill" is not.
bool is_system_artifact_kind(std::string_view atom_type) {
  for (std::string_view k : {"SourceLocator", "PromptSkill", "Skill", "KnowledgeBase", "Method", "Profil"})
    if (atom_type == k) return true;
  return false;
}

}  // namespace qlr::app
