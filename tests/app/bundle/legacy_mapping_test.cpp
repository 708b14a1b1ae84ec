/*
 * Pins the rules that turn 0.2 values into their V3 counterparts: logical keys and provenance,
 * status and type labels, titles, excerpts, attributes, and the reasons for which an atom is not
 * restored directly. The functions are called one by one on small inputs and share no state. Those
 * that can meet an unknown label return an error carrying that label, while the creator mapping
 * falls back on a default.
 */
#include "app/bundle/legacy_mapping.h"

#include <gtest/gtest.h>

#include "app/bundle/legacy_bundle.h"

namespace qlr::app {
namespace {

TEST(LegacyMapping, LogicalKeyDigestsTheIdUnderItsKind) {
  auto key = legacy_logical_key("memory", "abc");
  ASSERT_TRUE(key);
  // The last part is the SHA-256 of "abc" alone. The kind stands outside the digest, which is
  // enough to keep a memory and a subject with the same id apart.
  EXPECT_EQ(key->as_str(),
            "legacy:0.2:memory:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_NE(legacy_logical_key("subject", "abc")->as_str(), key->as_str());
  // The key's length does not depend on the id: 11 for "legacy:0.2:", 6 for the kind, 1 for the
  // colon and 64 hexadecimal digits, 82 in total.
  EXPECT_EQ(legacy_logical_key("memory", std::string(5000, 'x'))->as_str().size(), 11u + 6u + 1u + 64u);

  auto p = legacy_provenance("relation", "r 1", platform::UtcTime());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->source_id, "quorin-0.2:relation:r 1");
  EXPECT_EQ(p->source_kind, model::SourceKind::import);
  EXPECT_EQ(p->basis, model::Basis::inferred);
  EXPECT_EQ(p->actor, model::Actor::system());
  // The source id holds the legacy id as it is, not a digest, so a long id can make it fail where
  // the logical key still succeeds.
  EXPECT_FALSE(legacy_provenance("memory", std::string(1100, 'x'), platform::UtcTime()));
}

TEST(LegacyMapping, LabelTablesMatchExactly) {
  EXPECT_EQ(*map_atom_status("Validé"), model::NodeStatus::active);
  EXPECT_EQ(*map_atom_status("Actif"), model::NodeStatus::active);
  EXPECT_EQ(*map_atom_status("Archivé"), model::NodeStatus::archived);
  // Accent and case both count, and "Résolu" is a relation status that atoms do not have.
  for (const char* s : {"Valide", "actif", "Résolu"})
    EXPECT_EQ(map_atom_status(s).error(), std::string("statut 0.2 inconnu : ") + s);
  EXPECT_EQ(*map_relation_status("Résolu"), model::RelationStatus::resolved);
  EXPECT_EQ(map_relation_status("Resolved").error(), "statut de relation 0.2 inconnu : Resolved");
  EXPECT_EQ(*map_relation_type("ExigenceGénèreTicket"), model::RelationType::requirement_generates_ticket);
  EXPECT_EQ(*map_relation_type("RattacheA"), model::RelationType::attached_to_concept);
  EXPECT_EQ(map_relation_type("resonateswith").error(), "type de relation 0.2 sans équivalent V3 : resonateswith");

  EXPECT_EQ(map_created_by(std::nullopt), model::CreatedBy::system());
  // An absent or unrecognised creator, here one with the wrong case, becomes the system instead of
  // an error.
  EXPECT_EQ(map_created_by("human"), model::CreatedBy::system());
  EXPECT_EQ(map_created_by("Human"), model::CreatedBy::person());
  EXPECT_EQ(map_created_by("Resonance"), model::CreatedBy::resonance());
  EXPECT_EQ(map_created_by("Agent"), model::CreatedBy::worker("legacy-agent"));
}

TEST(LegacyMapping, TitleAndTruncation) {
  EXPECT_EQ(normalise_title(" \t\n\r "), "Souvenir Quorin 0.2");
  EXPECT_EQ(normalise_title("  Un \n\n  titre\u00a0long  "), "Un titre long");

  EXPECT_EQ(truncate_text(std::string(256, 'a'), 256), std::string(256, 'a'));
  // The limit counts bytes and includes the ellipsis, which takes three in UTF-8: 253 + 3 = 256.
  std::string long_text = truncate_text(std::string(300, 'a'), 256);
  EXPECT_EQ(long_text, std::string(253, 'a') + "…");
  // A two-byte character at 252 makes 253 no boundary: 252 bytes are kept.
  std::string accented = std::string(252, 'a') + "é" + std::string(50, 'b');
  std::string cut = truncate_text(accented, 256);
  EXPECT_EQ(cut, std::string(252, 'a') + "…");
  EXPECT_EQ(cut.size(), 255u);
  EXPECT_EQ(truncate_text("abcdef", 2), "…");
  // The leading spaces are dropped before the cut, so 509 letters remain beside the three bytes of
  // the ellipsis, 512 in total.
  EXPECT_EQ(content_excerpt("  " + std::string(600, 'x')), std::string(509, 'x') + "…");
}

TEST(LegacyMapping, Attributes) {
  model::Attributes map;
  optional_text_attribute(map, "k", std::string(" \t "));
  optional_text_attribute(map, "k2", std::nullopt);
  EXPECT_TRUE(map.empty());
  optional_text_attribute(map, "k", std::string("  v  "));
  EXPECT_EQ(*map.at("k").as_text(), "v");
  EXPECT_EQ(text_attribute(std::string(3000, 'x')).as_text()->size(), 2048u);

  // Ten blank texts come before t11 to t300. Blanks are dropped before the cap of 256 applies, so
  // the list runs from t11 to t266; capping first would leave 246 texts ending at t256.
  std::vector<std::string> texts(10, "  ");
  for (int i = 11; i <= 300; ++i) texts.push_back(" t" + std::to_string(i) + " ");
  list_attribute(map, "l", texts);
  const auto& list = map.at("l").as_list();
  ASSERT_EQ(list.size(), 256u);
  EXPECT_EQ(*list.front().as_text(), "t11");
  EXPECT_EQ(*list.back().as_text(), "t266");
  model::Attributes untouched;
  tags_attribute(untouched, {" ", ""});
  EXPECT_TRUE(untouched.empty());
}

TEST(LegacyMapping, AtomClassification) {
  // Builds an atom for which both functions give no reason, then applies one change, so a reason
  // found in a case comes from that change.
  auto atom = [](auto change) {
    LegacyAtom a;
    a.id = "a";
    a.scope = "Profile";
    a.title = "t";
    a.content = "c";
    a.status = "Actif";
    change(a);
    return a;
  };
  struct Case {
    LegacyAtom atom;
    std::optional<std::string> reprocessing;
    std::optional<std::string> preserved;
  };
  // The two reasons are independent: the second case has both, one for its type and one for its
  // blank content.
  const std::vector<Case> cases = {
      {atom([](LegacyAtom&) {}), std::nullopt, std::nullopt},
      {atom([](LegacyAtom& a) { a.atom_type = "NoteSession", a.content = " "; }),
       "note de tour à reconstruire selon le contrat V3", "contenu vide dans la source 0.2"},
      {atom([](LegacyAtom& a) { a.atom_type = "CompteRendu"; }), "synthèse à reconstruire selon le contrat V3",
       std::nullopt},
      {atom([](LegacyAtom& a) { a.memory_role = "Evidence"; }), "preuve 0.2 sans équivalent canonique direct en V3",
       std::nullopt},
      {atom([](LegacyAtom& a) { a.memory_role = "Canonical"; }), std::nullopt, std::nullopt},
      {atom([](LegacyAtom& a) { a.atom_type = "Profil"; }), std::nullopt,
       "artefact système 0.2 sans équivalent mémoire V3"},
      {atom([](LegacyAtom& a) { a.scope = "Workspace"; }), std::nullopt, "portée 0.2 sans équivalent V3"},
      {atom([](LegacyAtom& a) { a.scope = ""; }), std::nullopt, "portée 0.2 sans équivalent V3"},
      {atom([](LegacyAtom& a) { a.status = "Rejected"; }), std::nullopt, "statut 0.2 sans équivalent V3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reprocessing_reason(c.atom), c.reprocessing) << c.atom.atom_type.value_or("-");
    EXPECT_EQ(preserved_only_reason(c.atom), c.preserved) << c.atom.scope << "/" << c.atom.status;
  }
}

}  // namespace
}  // namespace qlr::app
