/*
 * Encodes an idiom as a count of parts, and each part as a revision byte, a kind byte and the
 * fields of that kind. Parts can hold values, graph steps, destructure lists and further idioms,
 * so writing and reading pass through other Stored types and can come back here. The two switches
 * over the part kind mirror each other: a field added to one needs the same place in the other.
 * Nesting depth is counted on the Source by the idiom and destructure readers, not by the part
 * reader.
 */
#include "engine/sql/stored/stored_idiom.h"

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/graph.h"
#include "engine/sql/stored/stored_graph.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

namespace {

// Stored records nest idioms inside parts inside idioms; damaged bytes must
// not be able to run the reader off the stack.
class Nesting {
 public:
  // The result of enter is kept for later because a constructor cannot return a RevisionError, so
  // a reader must test ok() before it goes on. The guard has to be a named local, since a
  // temporary would leave at once.
  explicit Nesting(Source& in) : in_(in), ok_(in.enter()) {}
  // Runs even when enter returned false, so the two calls stay paired one to one on each way out,
  // early returns on a failed read included.
  ~Nesting() { in_.leave(); }
  // A copy would call leave a second time for a single enter.
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  Source& in_;
  bool ok_;
};

RevisionError too_deep() { return RevisionError::deserialize("idiom nested too deeply"); }

// Variant counts of each part revision; revisions 1 and 2 ended with
// `Optional`, at 11 and 12.
constexpr uint32_t kPartVariants[] = {0, 12, 13, 16, 16};

// A fixed recursion stores one depth, the other kind two independent bounds. With min 2 and no
// max, the kind is followed by a present tag, 2 and an absent tag.
void write_recurse(const Recurse& r, Sink& out) {
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(r.kind));
  if (r.kind == Recurse::Kind::Fixed) {
    varint_write_u64(out, r.depth);
    return;
  }
  for (const std::optional<uint32_t>& bound : {r.min, r.max}) {
    write_option_tag(out, bound.has_value());
    if (bound) varint_write_u64(out, *bound);
  }
}

RevisionResult<Recurse> read_recurse(Source& in) {
  QLR_TRY(read_revision(in, "Recurse", 1, 1));
  Recurse r;
  r.kind = static_cast<Recurse::Kind>(QLR_TRY(read_variant(in, "Recurse", 1, 2)));
  if (r.kind == Recurse::Kind::Fixed) {
    r.depth = QLR_TRY(read_u32(in));
    return r;
  }
  if (QLR_TRY(read_option_tag(in))) r.min = QLR_TRY(read_u32(in));
  if (QLR_TRY(read_option_tag(in))) r.max = QLR_TRY(read_u32(in));
  return r;
}

RevisionResult<void> write_instruction(const RecurseInstruction& ri, Sink& out) {
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(ri.kind));
  // The reader expects a value for Shortest with no tag before it, so an empty `expects` is
  // written as a default Value; after a read the list holds one element.
  if (ri.kind == RecurseInstruction::Kind::Shortest)
    QLR_TRY_VOID(Stored<Value>::write(ri.expects.empty() ? Value() : ri.expects.front(), out));
  write_bool(out, ri.inclusive);
  return {};
}

RevisionResult<RecurseInstruction> read_instruction(Source& in) {
  QLR_TRY(read_revision(in, "RecurseInstruction", 1, 1));
  RecurseInstruction ri;
  ri.kind = static_cast<RecurseInstruction::Kind>(QLR_TRY(read_variant(in, "RecurseInstruction", 1, 3)));
  if (ri.kind == RecurseInstruction::Kind::Shortest) ri.expects.push_back(QLR_TRY(Stored<Value>::read(in)));
  ri.inclusive = QLR_TRY(read_bool(in));
  return ri;
}

RevisionResult<void> write_destructure(const DestructurePart& d, Sink& out) {
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(d.kind));
  // The field name goes out for all four kinds, All included, so the reader can take it before it
  // looks at the kind.
  write_ident(out, d.field);
  switch (d.kind) {
    case DestructurePart::Kind::All:
    case DestructurePart::Kind::Field: return {};
    case DestructurePart::Kind::Aliased: return Stored<Idiom>::write(d.path, out);
    case DestructurePart::Kind::Destructure:
      varint_write_u64(out, d.entries.size());
      for (const DestructurePart& e : d.entries) QLR_TRY_VOID(write_destructure(e, out));
      return {};
  }
  return {};
}

RevisionResult<DestructurePart> read_destructure(Source& in) {
  QLR_DEEPER_ON_FRESH_STACK(read_destructure(in));
  const Nesting nesting(in);
  if (!nesting.ok()) return fail(too_deep());
  QLR_TRY(read_revision(in, "DestructurePart", 1, 1));
  DestructurePart d;
  d.kind = static_cast<DestructurePart::Kind>(QLR_TRY(read_variant(in, "DestructurePart", 1, 4)));
  d.field = QLR_TRY(read_ident(in));
  if (d.kind == DestructurePart::Kind::Aliased) {
    d.path = QLR_TRY(Stored<Idiom>::read(in));
  } else if (d.kind == DestructurePart::Kind::Destructure) {
    const size_t count = QLR_TRY(read_count(in, 3));
    // Each layer of destructures adds one level of nesting, but entries side by side do not add
    // up, because one leaves its level before the next enters.
    for (size_t i = 0; i < count; ++i) d.entries.push_back(QLR_TRY(read_destructure(in)));
  }
  return d;
}

}  // namespace

RevisionResult<void> Stored<Idiom>::write(const Idiom& idiom, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, idiom.parts.size());
  for (const Part& p : idiom.parts) QLR_TRY_VOID(Stored<Part>::write(p, out));
  return {};
}

RevisionResult<Idiom> Stored<Idiom>::read(Source& in) {
  QLR_DEEPER_ON_FRESH_STACK(read(in));
  const Nesting nesting(in);
  if (!nesting.ok()) return fail(too_deep());
  QLR_TRY(read_revision(in, "Idiom", 1, 1));
  // The 2 equals the smallest part, a revision byte and a kind byte, as for All.
  const size_t count = QLR_TRY(read_count(in, 2));
  Idiom idiom;
  idiom.parts.reserve(count);
  for (size_t i = 0; i < count; ++i) idiom.parts.push_back(QLR_TRY(Stored<Part>::read(in)));
  return idiom;
}

RevisionResult<void> Stored<Part>::write(const Part& p, Sink& out) {
  using K = Part::Kind;
  out.push_back(static_cast<uint8_t>(current_revision));
  out.push_back(static_cast<uint8_t>(p.kind));
  switch (p.kind) {
    case K::All:
    case K::Flatten:
    case K::Last:
    case K::First:
    case K::Optional:
    case K::Doc:
    case K::RepeatRecurse: return {};
    case K::Field: write_ident(out, p.name); return {};
    case K::Index: return Stored<Number>::write(p.index, out);
    case K::Where:
    case K::Value:
    // These three kinds carry one value, and the record has no tag for a missing one, so an empty
    // list is written as a default Value to keep the reader in step.
    case K::Start: return Stored<Value>::write(p.values.empty() ? Value() : p.values.front(), out);
    case K::Method:
      write_text(out, p.name);
      varint_write_u64(out, p.values.size());
      for (const Value& v : p.values) QLR_TRY_VOID(Stored<Value>::write(v, out));
      return {};
    case K::Destructure:
      varint_write_u64(out, p.destructure.size());
      for (const DestructurePart& d : p.destructure) QLR_TRY_VOID(write_destructure(d, out));
      return {};
    case K::Recurse:
      write_recurse(p.recurse, out);
      // The path and the instruction are lists used as optionals: only the first element is
      // stored, and the reader puts back at most one.
      write_option_tag(out, !p.recurse_path.empty());
      if (!p.recurse_path.empty()) QLR_TRY_VOID(Stored<Idiom>::write(p.recurse_path.front(), out));
      write_option_tag(out, !p.instruction.empty());
      if (!p.instruction.empty()) QLR_TRY_VOID(write_instruction(p.instruction.front(), out));
      return {};
    case K::Graph:
      // The revision and kind bytes are already in `out` at this point, so after this error it
      // holds a partial record.
      if (!p.graph) return fail(RevisionError::serialize("a graph step needs its graph"));
      return Stored<Graph>::write(*p.graph, out);
  }
  return {};
}

RevisionResult<Part> Stored<Part>::read(Source& in) {
  using K = Part::Kind;
  const uint16_t revision = QLR_TRY(read_revision(in, "Part", 1, current_revision));
  // The table is indexed by the revision itself, and its entry 0 is a filler because revisions
  // start at 1. Revision 1 thus admits 0 to 11, revision 2 admits 0 to 12, and revisions 3 and 4
  // admit 0 to 15.
  const uint32_t index = QLR_TRY(read_variant(in, "Part", revision, kPartVariants[revision]));
  K kind = static_cast<K>(index);
  // `Optional` is the one kind moved here; other old indexes are cast as they stand. Without this
  // step an 11 from revision 1 would be taken for the kind that now has that number.
  if ((revision == 1 && index == 11) || (revision == 2 && index == 12)) kind = K::Optional;
  Part p;
  p.kind = kind;
  switch (kind) {
    case K::All:
    case K::Flatten:
    case K::Last:
    case K::First:
    case K::Optional:
    case K::Doc:
    case K::RepeatRecurse: return p;
    case K::Field: p.name = QLR_TRY(read_ident(in)); return p;
    case K::Index: p.index = QLR_TRY(Stored<Number>::read(in)); return p;
    case K::Where:
    case K::Value:
    case K::Start: p.values.push_back(QLR_TRY(Stored<Value>::read(in))); return p;
    case K::Method: {
      p.name = QLR_TRY(read_text(in));
      const size_t count = QLR_TRY(read_count(in, 2));
      for (size_t i = 0; i < count; ++i) p.values.push_back(QLR_TRY(Stored<Value>::read(in)));
      return p;
    }
    case K::Destructure: {
      const size_t count = QLR_TRY(read_count(in, 3));
      for (size_t i = 0; i < count; ++i) p.destructure.push_back(QLR_TRY(read_destructure(in)));
      return p;
    }
    case K::Recurse:
      p.recurse = QLR_TRY(read_recurse(in));
      if (QLR_TRY(read_option_tag(in))) p.recurse_path.push_back(QLR_TRY(Stored<Idiom>::read(in)));
      // The revision test has to come first: an older step ends after the path, and reading a tag
      // there would take the first byte of whatever follows.
      if (revision >= 4 && QLR_TRY(read_option_tag(in))) p.instruction.push_back(QLR_TRY(read_instruction(in)));
      return p;
    // graph_step builds the whole part, so `p` is not used for this kind.
    case K::Graph: return Part::graph_step(QLR_TRY(Stored<Graph>::read(in)));
  }
  return p;
}

}  // namespace qlr::engine::sql
