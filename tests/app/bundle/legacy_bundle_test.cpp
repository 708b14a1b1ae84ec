/*
 * Pins how 0.2 bundles are read, checked and written back. bundle_text assembles a JSON document
 * from four array bodies, decode_bundle turns it into records or an error text, and to_json gives
 * the records back as JSON. check_bundle_format runs on a decoded bundle: blank or repeated
 * identifiers and a foreign format name pass the decoder and are refused in that second step.
 * read_bundle does the same decoding from a file and puts the path in front of its errors.
 */
#include "app/bundle/legacy_bundle.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/common/json_file.h"
#include "support/temp_dir.h"

namespace qlr::app {
namespace {

std::string pretty(const json::Value& v) { return *json::to_pretty(v); }

std::string bundle_text(const std::string& workspaces, const std::string& subjects, const std::string& atoms,
                        const std::string& relations, const std::string& format = std::string(kBundleFormat)) {
  return R"({"format":")" + format + R"(","exported_at":"2026-03-01T10:00:00+02:00","source":"/p/quorin-vesk.vkv",)" +
         R"("workspaces":[)" + workspaces + R"(],"subjects":[)" + subjects + R"(],"atoms":[)" + atoms +
         R"(],"relations":[)" + relations + "]}";
}

const std::string kAtom =
    R"({"id":"a1","scope":"Profile","title":"T","content":"c","status":"Actif"})";

TEST(LegacyBundle, MinimalRecordsReadWithDefaultsAndWriteEveryKey) {
  // The unknown key extra does not stop the decoding, but it is gone from what is written back.
  auto b = decode_bundle(bundle_text(R"({"id":"w1","name":"W","extra":{"x":[1]}})", R"({"id":"s1","name":"S"})",
                                     kAtom, R"({"from_atom":"a1","to_atom":"a2","relation_type":"Confirms","status":"Validé"})"));
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(platform::format_rfc3339(b->exported_at), "2026-03-01T08:00:00Z");
  EXPECT_TRUE(b->subjects[0].tags.empty());
  EXPECT_FALSE(b->subjects[0].archived);
  EXPECT_FALSE(b->atoms[0].provenance.availability);

  // The whole text is compared, so key order counts as much as values. Absent optional fields come
  // out as null, while tags and archived have defaults of their own, [] and false.
  EXPECT_EQ(pretty(to_json(b->workspaces[0])),
            "{\n  \"id\": \"w1\",\n  \"name\": \"W\",\n  \"icon\": null,\n  \"color\": null,\n"
            "  \"created_at\": null,\n  \"updated_at\": null\n}");
  EXPECT_EQ(pretty(to_json(b->subjects[0])),
            "{\n  \"id\": \"s1\",\n  \"subject_type\": null,\n  \"workspace_id\": null,\n"
            "  \"parent_subject_id\": null,\n  \"name\": \"S\",\n  \"objective\": null,\n"
            "  \"description\": null,\n  \"icon\": null,\n  \"color\": null,\n  \"tags\": [],\n"
            "  \"origin\": null,\n  \"lifecycle\": null,\n  \"archived\": false,\n  \"created_at\": null,\n"
            "  \"updated_at\": null\n}");
  EXPECT_EQ(pretty(to_json(b->relations[0])),
            "{\n  \"id\": null,\n  \"from_atom\": \"a1\",\n  \"to_atom\": \"a2\",\n"
            "  \"relation_type\": \"Confirms\",\n  \"score\": null,\n  \"reason\": null,\n"
            "  \"status\": \"Validé\",\n  \"created_by\": null,\n  \"created_at\": null,\n"
            "  \"last_confirmed_at\": null\n}");
  json::Value atom = to_json(b->atoms[0]);
  // The atom is checked by size and by one position: 21 keys with provenance at index 12, itself
  // written with 9 keys although the input had none.
  ASSERT_EQ(atom.size(), 21u);
  EXPECT_EQ(atom.find("provenance")->size(), 9u);
  EXPECT_EQ(atom.as_object()[12].key, "provenance");
  auto whole = to_json(*b);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->find("exported_at")->as_string(), "2026-03-01T08:00:00Z");
  EXPECT_EQ(whole->find("workspaces")->as_array()[0].find("extra"), nullptr);
}

// 0.7 read as a 32-bit float is about 0.699999988. Widened to a double and printed, it would show
// those digits; the shortest text that reads back to the same float is 0.7. A whole score gains a
// decimal part, and null stays null instead of becoming 0.0.
TEST(LegacyBundle, ScoreKeepsItsShortest32BitText) {
  struct Case {
    const char* given;
    const char* written;
  };
  for (Case c : {Case{"0.7", "0.7"}, Case{"1", "1.0"}, Case{"0", "0.0"}, Case{"null", "null"}}) {
    auto b = decode_bundle(bundle_text("", "", "",
                                       std::string(R"({"from_atom":"a","to_atom":"b","relation_type":"x","status":"y","score":)") +
                                           c.given + "}"));
    ASSERT_TRUE(b) << c.given << ": " << b.error();
    EXPECT_EQ(*json::to_compact(*to_json(b->relations[0]).find("score")), c.written) << c.given;
  }
}

TEST(LegacyBundle, DecoderRefusals) {
  struct Case {
    std::string text;
    std::string fragment;
  };
  // Leaving an optional key out and giving it as null are different: provenance, archived and tags
  // refuse null, whereas a relation's score takes it. A repeated key and text after the closing
  // brace are refused too.
  const std::vector<Case> cases = {
      {bundle_text("", "", R"({"id":"a","scope":"Profile","title":"T","content":"c"})", ""), "missing field `status`"},
      {bundle_text("", "", R"({"id":"a","scope":"Profile","title":"T","content":"c","status":"x","provenance":null})", ""),
       "struct LegacyProvenance"},
      {bundle_text("", R"({"id":"s","name":"S","archived":null})", "", ""), "expected a boolean"},
      {bundle_text("", R"({"id":"s","name":"S","tags":null})", "", ""), "expected a sequence"},
      {bundle_text("", "", "", R"({"from_atom":"a","to_atom":"b","relation_type":"x"})"), "missing field `status`"},
      {bundle_text("", "", "", R"({"from_atom":"a","to_atom":"b","relation_type":"x","status":"y","score":"1"})"),
       "invalid type"},
      {bundle_text(R"({"id":"w","name":"W","name":"V"})", "", "", ""), "line 1"},
      {bundle_text(R"({"id":"w","name":"W","created_at":"hier"})", "", "", ""), "RFC 3339"},
      {bundle_text("", "", "", "") + " x", "line 1"},
      {"[]", "struct LegacyBundle"},
      {bundle_text("", "", "", R"(7)"), "struct LegacyRelation"},
  };
  for (const Case& c : cases) {
    auto b = decode_bundle(c.text);
    ASSERT_FALSE(b) << c.text;
    EXPECT_NE(b.error().find(c.fragment), std::string::npos) << c.text << " -> " << b.error();
  }
}

// Each atom gets its own content back whatever the order of its keys, and a
// fault after a long content is placed where the text has it.
TEST(LegacyBundle, ContentsAndFaultPositionsOfSeveralAtoms) {
  // The atoms differ in where content stands (first or last key) and in what it holds: escapes,
  // 100000 bytes, nothing. A content given to the wrong atom, or left over from the one before,
  // would show.
  const std::string long_text(100000, 'x');
  const std::string atoms = R"({"content":"un \"deux\"\ntrois","id":"a1","scope":"Profile","title":"T","status":"Actif"},)"
                            R"({"id":"a2","scope":"Profile","title":"T","status":"Actif","content":")" + long_text + R"("},)"
                            R"({"id":"a3","scope":"Profile","title":"T","status":"Actif","content":""})";
  auto b = decode_bundle(bundle_text("", "", atoms, ""));
  ASSERT_TRUE(b) << b.error();
  ASSERT_EQ(b->atoms.size(), 3u);
  EXPECT_EQ(b->atoms[0].content, "un \"deux\"\ntrois");
  EXPECT_EQ(b->atoms[1].content, long_text);
  EXPECT_EQ(b->atoms[2].content, "");

  const std::string bad = bundle_text(
      "", "", R"({"id":"a1","scope":"Profile","title":"T","content":")" + long_text + R"(","status":7})", "");
  auto refused = decode_bundle(bad);
  ASSERT_FALSE(refused);
  // find gives the zero-based offset of the key. The text searched for is 10 characters long and
  // ends with the 7, so offset + 10 is the one-based column of that 7, the value of the wrong
  // type.
  const std::string at = " at line 1 column " + std::to_string(bad.find(R"("status":7)") + 10);
  EXPECT_EQ(refused.error().substr(refused.error().size() - at.size()), at) << refused.error();
}

TEST(LegacyBundle, ReadBundleLabelsItsFailures) {
  test::TempDir dir;
  auto missing = read_bundle(dir / "absent.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "lecture de " + (dir / "absent.json").string() + " : No such file or directory");
  std::ofstream(dir / "bad.json") << "{";
  auto bad = read_bundle(dir / "bad.json");
  ASSERT_FALSE(bad);
  // rfind with position 0 is a prefix test: the label and path are fixed, the decoder's own words
  // after them are not.
  EXPECT_EQ(bad.error().rfind("décodage de " + (dir / "bad.json").string() + " : ", 0), 0u) << bad.error();
}

// A bundle an editor saved with a byte order mark is refused with a line
// that says so; the same bytes without the mark read.
TEST(LegacyBundle, ABundleThatStartsWithAByteOrderMarkIsRefusedSayingSo) {
  test::TempDir dir;
  const std::string text = bundle_text("", "", kAtom, "");
  const std::filesystem::path file = dir / "marked.json";
  struct Case {
    std::string mark;
    const char* named;  // "" where the text reads
  };
  // The UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF FE, so the longer one has to be
  // tried first to be named rightly. The explicit length 4 keeps the zero bytes, at which a plain
  // C string would end.
  const Case cases[] = {
      {"", ""},
      {"\xEF\xBB\xBF", "UTF-8"},
      {"\xFF\xFE", "UTF-16"},
      {"\xFE\xFF", "UTF-16"},
      {std::string("\xFF\xFE\0\0", 4), "UTF-32"},
      {std::string("\0\0\xFE\xFF", 4), "UTF-32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before read_bundle opens it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.mark << text;
    auto read = read_bundle(file);
    if (*c.named == '\0') {
      EXPECT_TRUE(read) << read.error();
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "décodage de " + file.string() + " : le fichier commence par une marque d'ordre des octets (BOM " +
                                c.named + ") ; un bundle est en UTF-8 sans BOM");
  }
}

TEST(LegacyBundle, CheckReportsTheFirstFaultInOrder) {
  auto check = [](const std::string& ws, const std::string& ss, const std::string& as, const std::string& rs,
                  const std::string& format = std::string(kBundleFormat)) -> std::string {
    auto b = decode_bundle(bundle_text(ws, ss, as, rs, format));
    if (!b) return "decode: " + b.error();
    auto r = check_bundle_format(*b);
    return r ? "ok" : r.error();
  };
  const std::string atom_a = kAtom;
  EXPECT_EQ(check("", "", "", "", "quorin.legacy-memory-bundle/v2"),
            "format de bundle incompatible : quorin.legacy-memory-bundle/v2 (attendu quorin.legacy-memory-bundle/v1)");
  EXPECT_EQ(check(R"({"id":" \t","name":"W"})", "", "", ""), "workspace sans identifiant");
  // A blank test that ignores white space does not mean trimmed comparison: "w1" and "w1 " count
  // as two identifiers.
  EXPECT_EQ(check(R"({"id":"w1","name":"W"},{"id":"w1 ","name":"W"})", "", "", ""), "ok");
  EXPECT_EQ(check(R"({"id":"w1","name":"W"},{"id":"w1","name":"W"})", "", "", ""), "workspace dupliqué : w1");
  // This bundle has two faults, a subject without identifier and a repeated atom. The subject's is
  // reported because subjects are checked before atoms.
  EXPECT_EQ(check("", R"({"id":"","name":"S"})", atom_a + "," + atom_a, ""), "subject sans identifiant");
  EXPECT_EQ(check("", "", atom_a + "," + atom_a, ""), "memory_atom dupliqué : a1");
  // Identifiers are compared within one kind, so a subject and an atom may both be a1. Relations
  // may repeat an id, lack one, or name atoms that the bundle does not hold.
  EXPECT_EQ(check("", R"({"id":"a1","name":"S"})", atom_a,
                  R"({"id":"r","from_atom":"a","to_atom":"b","relation_type":"x","status":"y"},)"
                  R"({"id":"r","from_atom":"a","to_atom":"b","relation_type":"x","status":"y"},)"
                  R"({"from_atom":"a","to_atom":"b","relation_type":"x","status":"y"})"),
            "ok");
}

TEST(LegacyBundle, WrittenFileReadsBackToTheSameRecords) {
  test::TempDir dir;
  auto b = decode_bundle(bundle_text(R"({"id":"w1","name":"Wé\n","created_at":"2026-01-02T03:04:05.123Z"})", "",
                                     kAtom, ""));
  ASSERT_TRUE(b);
  ASSERT_TRUE(write_json_pretty(dir / "b.json", to_json(*b)));
  auto again = read_bundle(dir / "b.json");
  ASSERT_TRUE(again) << again.error();
  // The records are compared through their JSON form, which also covers the accent, the line feed
  // and the milliseconds.
  EXPECT_EQ(*to_json(*again), *to_json(*b));
  EXPECT_TRUE(is_system_artifact_kind("Profil"));
  EXPECT_FALSE(is_system_artifact_kind("Profile"));
}

}  // namespace
}  // namespace qlr::app
