/*
 * Imports hand-built legacy bundles into an in-memory store and checks the nodes, relations, texts
 * and blobs that come out. The usual path is full_bundle, changed where a scenario needs it, then
 * import_bundle on the store's ports, then a look at the report's counts and at the stored nodes
 * through node_of. The run writes workspaces, subjects, atoms and relations, and the tests that
 * count failing calls rest on that order. They also draw the line between a bad item, which is
 * skipped with a reason, and a refused workspace or subject or a store fault, which ends the run.
 * Faults are injected through a FaultPlan given to the store.
 */
#include "app/bundle/bundle_import.h"

#include <gtest/gtest.h>

#include "app/bundle/legacy_bundle.h"
#include "app/bundle/legacy_mapping.h"
#include "app/store_double.h"
#include "support/legacy_builders.h"

namespace qlr::app {
namespace {

using test::atom;
using test::MemoryPorts;
using test::relation;

// Finds a node by the key derived from its legacy kind and id, the same on each run. A key the
// store lacks makes at() throw, which fails the test. The node is returned by value, so it is a
// snapshot that later imports don't change.
model::Node node_of(const MemoryPorts& store, std::string_view kind, std::string_view id) {
  return store.nodes_by_key().at(legacy_logical_key(kind, id)->as_str());
}

// The marker lets a test tell a missing attribute from an empty one. The attribute must hold text:
// a list such as tags has to be read with as_list.
std::string text_attr(const model::Node& n, const std::string& key) {
  auto it = n.state.attributes.find(key);
  return it == n.state.attributes.end() ? "<absent>" : *it->second.as_text();
}

// A bundle touching every phase: a workspace, a subject with a parent in
// the bundle and one without, atoms of every class and relations.
LegacyBundle full_bundle() {
  LegacyBundle b;
  b.format = std::string(kBundleFormat);
  b.exported_at = *platform::UtcTime::from_unix_seconds(1767225600);
  LegacyWorkspace w;
  w.id = "w1";
  // The runs of blanks are there to be tidied: the stored title starts with "Mon espace".
  w.name = "  Mon   espace ";
  // A blank icon counts as none, so the node gets the icon archive and no legacy-icon attribute.
  w.icon = "  ";
  b.workspaces.push_back(w);
  LegacySubject s1;
  s1.id = "s1";
  s1.name = "Sujet";
  s1.workspace_id = "w1";
  s1.lifecycle = "archived";
  LegacySubject s2 = s1;
  s2.id = "s2";
  // The capital matters: archived gives an archived node, while Archived gives an active one.
  s2.lifecycle = "Archived";
  s2.parent_subject_id = "s1";
  LegacySubject s3 = s1;
  s3.id = "s3";
  s3.lifecycle.reset();
  // No subject has this id, so s3 itself is imported and only its parent link is skipped.
  s3.parent_subject_id = "absent";
  b.subjects = {s1, s2, s3};
  // An empty content of this type is counted as requiring reprocessing, not listed as skipped,
  // whereas the blank atom below is skipped. Neither becomes a node, which is why the relation
  // from a1 to note later lacks an end.
  LegacyAtom reprocess = atom("note");
  reprocess.atom_type = "NoteSession";
  reprocess.content = "";
  LegacyAtom empty = atom("vide");
  empty.content = " ";
  LegacyAtom bad_status = atom("rejete");
  b.atoms = {atom("a1"), atom("a2", "Subject", "s2"), atom("orphan", "Subject", "nulle-part"), reprocess, empty,
             atom("ws", "Workspace")};
  LegacyRelation bad_type = relation(std::nullopt, "a1", "a2");
  bad_type.relation_type = "Inconnu";
  LegacyRelation too_sure = relation("r3", "a2", "a1");
  too_sure.score = 1.5f;
  b.relations = {relation("r1", "a1", "a2"), relation(std::nullopt, "a1", "note"), bad_type, too_sure,
                 relation("self", "a1", "a1")};
  return b;
}

TEST(BundleImport, FullBundleCountsSkipsAndFallbacks) {
  MemoryPorts store;
  auto report = import_bundle(store.ports(), full_bundle());
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->workspaces_created, 1u);  // every subject names w1: no fallback workspace
  EXPECT_EQ(report->subjects_created, 4u);    // with the orphan subject
  // The atoms a1, a2 and orphan. The other three are the one to reprocess, the blank one and the
  // one with a workspace scope.
  EXPECT_EQ(report->knowledge_created, 3u);
  EXPECT_EQ(report->requires_reprocessing, 1u);
  EXPECT_EQ(report->relations_created_or_existing, 2u);  // s2 -> s1, and r1

  // Turned into tuples of strings so that one comparison checks kinds, ids, reasons and order: the
  // parent link first, then atoms, then relations, each group in bundle order. A relation without
  // an id is listed with an empty one.
  std::vector<std::tuple<std::string, std::string, std::string>> skipped;
  for (const Skipped& s : report->skipped) skipped.emplace_back(std::string(s.kind), s.legacy_id, s.reason);
  const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
      {"subject_relation", "s3", "parent absent : absent"},
      {"memory_atom", "vide", "contenu vide dans la source 0.2"},
      {"memory_atom", "ws", "portée 0.2 sans équivalent V3"},
      {"memory_edge", "", "une extrémité n'a pas été restaurée"},
      {"memory_edge", "", "type de relation 0.2 sans équivalent V3 : Inconnu"},
      {"memory_edge", "r3", "confiance hors [0,1] : 1.5"},
      {"memory_edge", "self", "une relation relie deux nœuds distincts"},
  };
  EXPECT_EQ(skipped, expected);

  // The reference binds to the returned temporary and keeps it alive to the end of the test.
  const model::Node& ws = node_of(store, "workspace", "w1");
  EXPECT_EQ(ws.state.title, "Mon espace · récupéré 0.2");
  EXPECT_EQ(text_attr(ws, "icon"), "archive");
  EXPECT_EQ(text_attr(ws, "legacy-icon"), "<absent>");
  EXPECT_EQ(ws.state.rights, model::Rights::retained_only({model::Scope::profile()}));
  EXPECT_EQ(node_of(store, "subject", "s1").state.status, model::NodeStatus::archived);
  EXPECT_EQ(node_of(store, "subject", "s2").state.status, model::NodeStatus::active);
  EXPECT_EQ(text_attr(node_of(store, "subject", "s1"), "type"), "Projet");

  // The subject made to hold atoms whose own subject is not in the bundle. It is placed in w1, as
  // the bundle has a workspace and needs no fallback.
  const model::Node& orphan_subject = node_of(store, "subject", "orphaned-memory");
  EXPECT_EQ(orphan_subject.header.scope, model::Scope::workspace(ws.header.id));
  EXPECT_EQ(text_attr(orphan_subject, "description"), "Portée d'origine absente de la base 0.2");
  EXPECT_EQ(text_attr(orphan_subject, "legacy-lifecycle"), "established");
  EXPECT_EQ(*orphan_subject.state.attributes.at("tags").as_list().at(0).as_text(), "récupération");
  EXPECT_EQ(node_of(store, "memory", "orphan").header.scope, model::Scope::subject(orphan_subject.header.id));
  EXPECT_EQ(node_of(store, "memory", "a2").header.scope,
            model::Scope::subject(node_of(store, "subject", "s2").header.id));
}

TEST(BundleImport, SecondRunMakesNothingNew) {
  MemoryPorts store;
  // The same bundle goes in twice, so what the first run counted as created must be counted as
  // existing by the second, with no node added.
  LegacyBundle b = full_bundle();
  auto first = import_bundle(store.ports(), b);
  const std::size_t nodes = store.nodes_by_key().size();
  auto second = import_bundle(store.ports(), b);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(store.nodes_by_key().size(), nodes);
  EXPECT_EQ(second->workspaces_created + second->subjects_created + second->knowledge_created, 0u);
  EXPECT_EQ(second->workspaces_existing, first->workspaces_created);
  EXPECT_EQ(second->subjects_existing, first->subjects_created);
  EXPECT_EQ(second->knowledge_existing, first->knowledge_created);
  // This counter doesn't tell new from existing, so it is equal in both runs. The size of the
  // store's relations below shows that none was doubled.
  EXPECT_EQ(second->relations_created_or_existing, first->relations_created_or_existing);
  EXPECT_EQ(store.relations().size(), 2u);
}

TEST(BundleImport, EmptyFrameGetsTheFallbackWorkspace) {
  MemoryPorts store;
  LegacyBundle b = full_bundle();
  b.workspaces.clear();
  b.subjects.clear();
  // With the subjects cleared, the atom o has a subject scope that nothing can satisfy, so it
  // calls for the orphan subject, which in turn needs a workspace to sit in.
  b.atoms = {atom("a1"), atom("o", "Subject")};
  b.relations.clear();
  auto report = import_bundle(store.ports(), b);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->workspaces_created, 1u);
  EXPECT_EQ(report->subjects_created, 1u);
  const model::Node& fallback = node_of(store, "workspace", "missing-workspace");
  EXPECT_EQ(fallback.state.title, "Mémoire Quorin 0.2 récupérée · récupéré 0.2");
  EXPECT_EQ(text_attr(fallback, "legacy-id"), "missing-workspace");
  EXPECT_EQ(text_attr(fallback, "legacy-color"), "<absent>");
  // No legacy record gives the fallback a date, so it takes the bundle's export time.
  EXPECT_EQ(fallback.header.created_at, b.exported_at);
  EXPECT_EQ(node_of(store, "subject", "orphaned-memory").header.scope,
            model::Scope::workspace(fallback.header.id));

  // The fallback workspace is made even when no atom is orphaned, but the orphan subject only when
  // one needs it.
  MemoryPorts bare;
  b.atoms = {atom("a1")};
  auto no_orphan = import_bundle(bare.ports(), b);
  ASSERT_TRUE(no_orphan);
  EXPECT_EQ(no_orphan->workspaces_created, 1u);
  EXPECT_EQ(no_orphan->subjects_created, 0u);
}

TEST(BundleImport, AtomContentRightsAndAttributes) {
  MemoryPorts store;
  // {"text":"...","basis":"inferred","sources":[],"notes":[]} has 50 bytes around the text.
  const std::size_t frame = std::string(R"({"text":"","basis":"inferred","sources":[],"notes":[]})").size();
  LegacyAtom fits = atom("fits");
  // The limit applies to the whole JSON document, not to the text alone. An x needs no escape, so
  // this content brings the document to exactly 8192 bytes, which stays inline; the next atom is
  // one byte longer and goes to a blob.
  fits.content = std::string(8192 - frame, 'x');
  LegacyAtom over = atom("over");
  over.content = std::string(8192 - frame + 1, 'y');
  LegacyAtom quoted = atom("quoted");
  // Quotes and a newline separate the two stored forms: escaped in the node's JSON, untouched in
  // the search text.
  quoted.content = "il a dit \"oui\"\npuis";
  // This value limits the atom to retained_only rights; the atom fits, which leaves it alone, gets
  // full rights.
  quoted.provenance.availability = "Indisponible";
  // The blank tag is dropped, so one tag remains on the node.
  quoted.tags = {" ", "  un  "};
  quoted.updated_at = platform::UtcTime::from_unix_seconds(100);
  quoted.created_at = platform::UtcTime::from_unix_seconds(50);

  auto fits_id = import_atom(store.ports(), fits, model::Scope::profile());
  auto over_id = import_atom(store.ports(), over, model::Scope::profile());
  auto quoted_id = import_atom(store.ports(), quoted, model::Scope::profile());
  // The nested choice prints the error of the first import that failed, and is only evaluated when
  // one did, so error() is not asked of a success.
  ASSERT_TRUE(fits_id && over_id && quoted_id) << (fits_id ? over_id ? quoted_id.error() : over_id.error() : fits_id.error());

  const model::Node& inline_node = node_of(store, "memory", "fits");
  ASSERT_TRUE(inline_node.state.content.inline_);
  EXPECT_EQ(inline_node.state.content.inline_->size(), 8192u);
  EXPECT_EQ(inline_node.state.rights, model::Rights::full({model::Scope::profile()}));
  EXPECT_EQ(text_attr(inline_node, "type"), "Mémoire 0.2");
  EXPECT_EQ(text_attr(inline_node, "origin"), "legacy-import");
  // The hash covers the atom's raw text, not the JSON document built around it.
  EXPECT_EQ(*inline_node.header.provenance.content_hash, model::ContentHash::of_text(fits.content));

  const model::Node& blob_node = node_of(store, "memory", "over");
  ASSERT_TRUE(blob_node.state.content.blob);
  EXPECT_FALSE(blob_node.state.content.inline_);
  EXPECT_EQ(blob_node.state.content.blob->media_type, "application/json");
  // The ellipsis takes three bytes in UTF-8, so 509 letters and the mark make an excerpt of 512
  // bytes.
  EXPECT_EQ(*blob_node.state.content.excerpt, std::string(509, 'y') + "…");
  // Of the three atoms, only the one past the limit was put in the archive.
  EXPECT_EQ(store.blob_count(), 1u);
  auto blob = store.ports().blobs.get(blob_node.state.content.blob->hash.as_str());
  ASSERT_TRUE(blob && *blob);
  EXPECT_EQ(std::string((*blob)->begin(), (*blob)->end()),
            R"({"text":")" + over.content + R"(","basis":"inferred","sources":[],"notes":[]})");

  const model::Node& q = node_of(store, "memory", "quoted");
  EXPECT_EQ(*q.state.content.inline_,
            R"({"text":"il a dit \"oui\"\npuis","basis":"inferred","sources":[],"notes":[]})");
  EXPECT_EQ(store.texts().at(q.header.id.as_str()).body, quoted.content);
  EXPECT_EQ(q.state.rights, model::Rights::retained_only({model::Scope::profile()}));
  EXPECT_EQ(q.state.updated_at, *quoted.updated_at);
  EXPECT_EQ(q.state.attributes.at("tags").as_list().size(), 1u);
  EXPECT_EQ(text_attr(q, "legacy-availability"), "Indisponible");

  // Importing the same atom again gives back the first id with false, for not created, and adds no
  // text row.
  auto again = import_atom(store.ports(), fits, model::Scope::profile());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (ImportedAtom{fits_id->id, false}));
  EXPECT_EQ(store.texts().size(), 3u);
}

TEST(BundleImport, FailuresThatEndTheRunAndThoseThatDoNot) {
  // A subject that is its own parent is one bad item: skipped like a
  // missing parent, and the rest of the bundle comes in.
  LegacyBundle b = full_bundle();
  b.subjects[0].parent_subject_id = "s1";
  MemoryPorts store;
  auto self_parent = import_bundle(store.ports(), b);
  ASSERT_TRUE(self_parent) << self_parent.error();
  // The reference run. Its store is a temporary that lives until the end of this statement, which
  // is enough as only the report is used afterwards.
  auto plain = import_bundle(MemoryPorts().ports(), full_bundle());
  ASSERT_TRUE(plain);
  EXPECT_EQ(self_parent->knowledge_created, plain->knowledge_created);
  EXPECT_EQ(self_parent->subjects_created, plain->subjects_created);
  int self_skips = 0;
  for (const Skipped& s : self_parent->skipped)
    if (s.kind == "subject_relation" && s.legacy_id == "s1" && s.reason == "sujet parent de lui-même : s1") ++self_skips;
  EXPECT_EQ(self_skips, 1);
  // In the plain bundle s1 has no parent, so its link to itself adds exactly one skip.
  EXPECT_EQ(self_parent->skipped.size(), plain->skipped.size() + 1);

  // Create calls: w1, s1, then s2 fails. A frame record ends the run and
  // what was written before it stays.
  test::FaultPlan faults;
  // The last argument is the number of the call that fails. The plan is passed to the store by
  // pointer and so must outlive it.
  faults.fail("NodeStore::create", ports::PortError::store("disque plein"), 3);
  MemoryPorts failing(&faults);
  EXPECT_EQ(import_bundle(failing.ports(), full_bundle()).error(), "magasin : disque plein");
  EXPECT_EQ(failing.nodes_by_key().size(), 2u);
}

// A workspace or subject the model refuses (here, an id with a blank at its
// end, which its provenance cannot carry) ends the run with a text that
// names it; a blank at the start is carried.
TEST(BundleImport, AFrameRecordTheModelRefusesIsNamed) {
  const std::string blank = "provenance.source_id doit être non vide, sans espace aux extrémités";
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*change)(LegacyBundle& b);
    std::string error;  // empty: imported
  };
  const std::vector<Case> cases = {
      {"workspace id ending in a blank",
       [](LegacyBundle& b) {
         // The subjects are renamed along with the workspace so that they still name it. The error
         // repeats the id as it is, blank included, hence the two spaces in the expected text.
         b.workspaces[0].id = "w1 ";
         for (LegacySubject& s : b.subjects) s.workspace_id = "w1 ";
       },
       "espace w1  refusé : " + blank},
      {"subject id ending in a blank", [](LegacyBundle& b) { b.subjects[0].id = "s1\t"; },
       "sujet s1\t refusé : " + blank},
      {"workspace id starting with a blank",
       [](LegacyBundle& b) {
         b.workspaces[0].id = " w1";
         for (LegacySubject& s : b.subjects) s.workspace_id = " w1";
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LegacyBundle b = full_bundle();
    c.change(b);
    MemoryPorts store;
    auto report = import_bundle(store.ports(), b);
    if (c.error.empty()) {
      ASSERT_TRUE(report) << report.error();
      // Still one workspace: the subjects found theirs under the id with its leading blank, so no
      // fallback was needed.
      EXPECT_EQ(report->workspaces_created, 1u);
    } else {
      ASSERT_FALSE(report);
      EXPECT_EQ(report.error(), c.error);
    }
  }
}

// An atom the model refuses is skipped with the model's text and the run
// goes on; the same text comes without a store, for verify.
TEST(BundleImport, AnAtomTheModelRefusesIsSkipped) {
  LegacyBundle b = full_bundle();
  // The message gives 1118 bytes for an id of 1100, as the source_id holds 18 more bytes than the
  // atom's id. The bound of 1024 applies to the whole.
  LegacyAtom long_id = atom(std::string(1100, 'x'));
  LegacyAtom blank_end = atom("a-fin ");
  // Placed at the front so that they are the first two atom skips, whatever full_bundle adds after
  // them. The three good atoms behind them must still be created.
  b.atoms.insert(b.atoms.begin(), {long_id, blank_end});
  MemoryPorts store;
  auto report = import_bundle(store.ports(), b);
  ASSERT_TRUE(report) << report.error();
  const std::string too_long = "provenance.source_id dépasse la borne de 1024 octets (1118)";
  const std::string blank = "provenance.source_id doit être non vide, sans espace aux extrémités";
  std::vector<std::string> atom_skips;
  for (const Skipped& s : report->skipped)
    if (s.kind == "memory_atom") atom_skips.push_back(s.legacy_id + " : " + s.reason);
  ASSERT_GE(atom_skips.size(), 2u);
  EXPECT_EQ(atom_skips[0], long_id.id + " : " + too_long);
  EXPECT_EQ(atom_skips[1], "a-fin  : " + blank);
  EXPECT_EQ(report->knowledge_created, 3u);
  EXPECT_EQ(store.blob_count(), 0u);

  // Asked without a store, atom_refusal must give the very reason the import listed, and nothing
  // for an atom that would be taken.
  EXPECT_EQ(atom_refusal(long_id), too_long);
  EXPECT_EQ(atom_refusal(blank_end), blank);
  EXPECT_EQ(atom_refusal(atom("a1")), std::nullopt);
}

// An atom whose fields the model takes but whose writes fail met a fault
// of the copy's store or archive: skipped, it would be an atom that verify
// finds missing after a successful apply, so the run ends there. What was
// written before stays.
TEST(BundleImport, AnAtomStoreFailureEndsTheRun) {
  LegacyAtom large = atom("grand");
  // Long enough to pass the inline limit, so that importing it calls put as well as create and
  // upsert_text.
  large.content = std::string(9000, 'm');
  struct Case {
    const char* operation;
    int call;  // the failing call of that operation
    std::size_t knowledge_nodes;  // stored when the run ends
  };
  // Creates: w1, s1, s2, s3, the orphan subject, then the atoms.
  const std::vector<Case> cases = {
      {"NodeStore::create", 6, 0},
      {"SearchIndex::upsert_text", 1, 1},  // the node stays, without its text
      {"put", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    LegacyBundle b = full_bundle();
    // At the front, so that the first put and the first text are those of this atom.
    b.atoms.insert(b.atoms.begin(), large);
    test::FaultPlan faults;
    faults.fail(c.operation, ports::PortError::store("panne"), c.call);
    MemoryPorts store(&faults);
    auto report = import_bundle(store.ports(), b);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), "magasin : panne");
    // Only knowledge nodes are counted, since the workspace and subjects written earlier stay in
    // the store too.
    std::size_t knowledge = 0;
    for (const auto& [key, node] : store.nodes_by_key())
      if (node.header.kind == model::NodeKind::knowledge) ++knowledge;
    EXPECT_EQ(knowledge, c.knowledge_nodes);
  }
}

// A found long note whose content the archive lost gets it back from the
// bundle when the bundle holds those very bytes; one whose bytes differ
// ends the run, which names how many stay lacking.
TEST(BundleImport, AFoundNoteGetsBackTheContentTheArchiveLost) {
  // Both pass the inline limit and so live in the archive. The second also has non-ASCII quotes
  // and a final newline, so its bytes must survive both UTF-8 and JSON escaping.
  const std::string first(9000, 'p'), second = "« " + std::string(9000, 'q') + " »\n";
  auto with_long = [](const std::string& one, const std::string& two) {
    LegacyBundle b = full_bundle();
    b.atoms.push_back(atom("long1"));
    b.atoms.back().content = one;
    b.atoms.push_back(atom("long2"));
    b.atoms.back().content = two;
    return b;
  };
  // Builds the JSON expected in the archive. It escapes only a final newline, which is all these
  // contents need; one with a quote or a backslash would need more.
  auto document = [](const std::string& text) {
    std::string quoted = text;
    if (quoted.ends_with('\n')) quoted.replace(quoted.size() - 1, 1, "\\n");
    return R"({"text":")" + quoted + R"(","basis":"inferred","sources":[],"notes":[]})";
  };
  struct Case {
    const char* what;
    std::vector<std::string> lost;  // notes whose content the archive releases
    std::string one, two;           // the second run's contents
    std::uint64_t restored;
    std::string error;  // empty when the run ends whole
  };
  const std::string one_lacking =
      "l'archive du profil n'a plus le contenu de 1 note déjà présente, et le paquet ne le contient pas à "
      "l'identique : cet apply ne peut pas le remettre";
  // Changed bytes matter only for a note whose content is lost: with the archive whole, the run
  // succeeds and keeps the old content. When both are lost and only the second changed, long1 is
  // restored and the error counts one note. When both changed it counts two, so the run doesn't
  // stop at the first.
  const std::vector<Case> cases = {
      {"all there", {}, first, second, 0, ""},
      {"all there, the bundle's bytes changed", {}, first + "!", second, 0, ""},
      {"one lost", {"long2"}, first, second, 1, ""},
      {"both lost", {"long1", "long2"}, first, second, 2, ""},
      {"lost, the bundle's bytes changed", {"long1", "long2"}, first, second + "!", 1, one_lacking},
      {"both lost, both changed",
       {"long1", "long2"},
       first + "!",
       second + "!",
       0,
       "l'archive du profil n'a plus le contenu de 2 notes déjà présentes, et le paquet ne les contient pas à "
       "l'identique : cet apply ne peut pas les remettre"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryPorts store;
    auto made = import_bundle(store.ports(), with_long(first, second));
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->knowledge_contents_restored, 0u);
    ASSERT_EQ(store.blob_count(), 2u);
    for (const std::string& id : c.lost)
      ASSERT_TRUE(store.ports().blobs.release(model::StreamId::node(node_of(store, "memory", id).header.id)));
    // A copy, not a reference, so that the comparison after the second run is with the earlier
    // state.
    const auto nodes_before = store.nodes_by_key();

    auto again = import_bundle(store.ports(), with_long(c.one, c.two));
    EXPECT_EQ(store.nodes_by_key(), nodes_before);  // the notes stay as they were
    if (!c.error.empty()) {
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error(), c.error);
      // For both lost and one changed: 2 - 2 + 1 leaves one blob. What was restored stays even
      // though the run ends in an error.
      EXPECT_EQ(store.blob_count(), 2u - c.lost.size() + c.restored);
      continue;
    }
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->knowledge_created, 0u);
    // The three atoms full_bundle brings in, and the two long notes.
    EXPECT_EQ(again->knowledge_existing, 5u);
    EXPECT_EQ(again->knowledge_contents_restored, c.restored);
    EXPECT_EQ(store.blob_count(), 2u);
    // Compared with the first run's contents, not with c.one and c.two: a changed bundle must not
    // replace what the archive still has.
    for (const auto& [id, text] : {std::pair{"long1", first}, std::pair{"long2", second}}) {
      auto blob = store.ports().blobs.get(node_of(store, "memory", id).state.content.blob->hash.as_str());
      ASSERT_TRUE(blob && *blob) << id;
      EXPECT_EQ(std::string((*blob)->begin(), (*blob)->end()), document(text)) << id;
    }
  }
}

// The driver hands each atom's content to its import: every text row holds
// the atom's content, inline or past the blob limit, and nothing else.
TEST(BundleImport, TextRowsHoldTheAtomsContents) {
  LegacyBundle b = full_bundle();
  b.atoms[0].content = "court « é »";
  // The inner quotes would show as escapes if the JSON document had been indexed in place of the
  // content.
  b.atoms[1].content = std::string(9000, 'm') + "\"fin\"";
  MemoryPorts store;
  auto report = import_bundle(store.ports(), b);
  ASSERT_TRUE(report) << report.error();
  const std::pair<const char*, std::string> expected[] = {{"a1", "court « é »"},
                                                          {"a2", std::string(9000, 'm') + "\"fin\""}};
  for (const auto& [id, body] : expected) {
    SCOPED_TRACE(id);
    EXPECT_EQ(store.texts().at(node_of(store, "memory", id).header.id.as_str()).body, body);
  }
  EXPECT_EQ(store.blob_count(), 1u);
}

TEST(BundleImport, RelationFields) {
  MemoryPorts store;
  LegacyBundle b = full_bundle();
  b.relations.clear();
  LegacyRelation by_agent = relation(std::nullopt, "a1", "a2");
  by_agent.created_by = "Agent";
  by_agent.last_confirmed_at = platform::UtcTime::from_unix_seconds(7);
  // The same relation twice, without an id. Both count in the report, but the store keeps one, as
  // they share a key.
  b.relations = {by_agent, by_agent};
  auto report = import_bundle(store.ports(), b);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->relations_created_or_existing, 3u);  // the subject parent, then the same edge twice
  ASSERT_EQ(store.relations().size(), 2u);

  // Binding to a member of the returned temporary keeps the whole node alive, so the id stays
  // valid through the loop.
  const model::NodeId& a1 = node_of(store, "memory", "a1").header.id;
  const model::NodeId& s2 = node_of(store, "subject", "s2").header.id;
  for (const auto& [key, r] : store.relations()) {
    // With two relations stored, the one not starting at a1 must be the parent link from s2 to s1,
    // which the other branch checks end by end.
    if (r.key.from == a1) {
      EXPECT_EQ(r.key.kind, model::RelationType::confirms);
      EXPECT_EQ(r.status, model::RelationStatus::validated);
      EXPECT_EQ(r.confidence, 1.0f);
      // The legacy author Agent becomes a worker, while the parent link, which the import makes
      // itself, is credited to the system and has no confirmation date.
      EXPECT_EQ(r.created_by, model::CreatedBy::worker("legacy-agent"));
      EXPECT_EQ(r.provenance.source_id, "quorin-0.2:relation:Confirms");
      EXPECT_EQ(r.last_confirmed_at, by_agent.last_confirmed_at);
    } else {
      EXPECT_EQ(r.key.from, s2);
      EXPECT_EQ(r.key.to, node_of(store, "subject", "s1").header.id);
      EXPECT_EQ(r.key.kind, model::RelationType::belongs_to_subject);
      EXPECT_EQ(r.created_by, model::CreatedBy::system());
      EXPECT_EQ(r.provenance.source_id, "quorin-0.2:subject-parent:s2");
      EXPECT_FALSE(r.last_confirmed_at);
    }
  }
}

}  // namespace
}  // namespace qlr::app
