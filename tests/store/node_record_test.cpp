// The direct node read against the general decoder: for every text, the
// store's decode gives the general decoder's node or message, and the
// direct read, when it answers, gives the same node.
#include "store/node_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "model/node.h"
#include "model/provenance.h"
#include "platform/json.h"
#include "store/operation.h"
#include "tests/store/node_test_nodes.h"

namespace qlr::store::test {
namespace {

// Turns nodes into text, alters or damages that text, and holds two readers to the answer of
// decode_record_general. Each test builds texts and passes them to expect_general_answer, which
// compares decode_record and read_stored_node with that reference. The direct read may decline by
// returning nothing, so there a reader that declined everything would pass; only the first test
// counts how often it answers. No expected result is written beside a bad text: the reference
// decides whether it decodes and with what message.
std::string text_of(const model::Node& node) {
  auto text = json_text(node);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

// What the store answers for `text` is the general decoder's answer; the
// direct read answers only with that same node. Read twice: the second read
// meets the kinds and statuses the thread remembers from the first.
void expect_general_answer(const std::string& text) {
  // The whole text goes into the trace because callers loop over thousands of texts, and a failure
  // would otherwise not tell which one caused it.
  SCOPED_TRACE(text);
  auto general = decode_record_general<model::Node>(text);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto chosen = decode_record<model::Node>(text);
    auto direct = read_stored_node(text);
    if (general) {
      // A fatal check, since the next line dereferences the result. It leaves only this function,
      // so the caller's loop still goes on to its remaining texts.
      ASSERT_TRUE(chosen) << chosen.error();
      EXPECT_EQ(*chosen, *general);
      // Declining a text that decodes is no failure; answering with a different node is.
      if (direct) {
        EXPECT_EQ(*direct, *general);
      }
    } else {
      // For a refused text the direct read must hold no value at all, since it has no way here to
      // hand over the decoder's message.
      EXPECT_FALSE(direct.has_value());
      ASSERT_FALSE(chosen);
      // The rendered messages are compared, so a change of wording in one of the two roads fails
      // here even if both still refuse the text.
      EXPECT_EQ(chosen.error().to_string(), general.error().to_string());
    }
  }
}

// Wraps one text in `levels` lists of a single element: 0 gives the bare text, 2 gives a list
// holding a list holding "fond".
model::AttrValue nested_list(int levels) {
  model::AttrValue v = model::AttrValue::text("fond");
  for (int i = 0; i < levels; ++i) v = model::AttrValue::list({v});
  return v;
}

// Six nodes, each leaning on different parts of the format. The list is built anew at each call,
// so nodes from two calls should not be compared with each other.
std::vector<model::Node> stored_nodes() {
  std::vector<model::Node> nodes;
  nodes.push_back(make_node());
  nodes.push_back(make_node("legacy:0.2:memory:a1", instant(1700000123, 999999999), model::NodeKind::knowledge));

  // The crowded node: quotes, backslashes and accents in the key, inline content, and attributes
  // of many types, including an empty text and an attribute name that itself needs escaping.
  model::Node rich = make_node("clé «composée» \"citée\" \\ fin", instant(86400, 1), model::NodeKind::knowledge);
  const model::NodeId subject = model::NodeId::create();
  rich.header.scope = model::Scope::subject(subject);
  rich.header.provenance.content_hash = model::ContentHash::of_text("écluse");
  rich.header.provenance.evidence.push_back(model::EvidenceRef{model::EvidenceRef::Node{subject}});
  rich.state.title = "Titre\tà\nplusieurs \"lignes\" / 🚰";
  rich.state.content =
      *model::Content::with_inline(model::NodeKind::knowledge, R"({"text":"Vanne \"aval\"\n","basis":"inferred"})");
  rich.state.rights = model::Rights::full({model::Scope::subject(subject), model::Scope::profile()});
  rich.state.rights.reserves = {"réserve"};
  auto& a = rich.state.attributes;
  a.insert_or_assign("type", model::AttrValue::text("Mémoire 0.2"));
  a.insert_or_assign("empty", model::AttrValue::text(""));
  a.insert_or_assign("clé \"échappée\"\\", model::AttrValue::text("v\r\n"));
  a.insert_or_assign("n", model::AttrValue::integer(-42));
  a.insert_or_assign("x", model::AttrValue::floating(0.1));
  a.insert_or_assign("b", model::AttrValue::boolean(true));
  a.insert_or_assign("t", model::AttrValue::timestamp(instant(1, 2)));
  a.insert_or_assign("id", model::AttrValue::id(subject));
  a.insert_or_assign("tags", model::AttrValue::list({model::AttrValue::text("a"), model::AttrValue::text("b")}));
  a.insert_or_assign("o", model::AttrValue::object({{"k", model::AttrValue::text("v")}}));
  // Twenty levels stay well below the 56 to 66 tried in the depth test, so this node must decode.
  a.insert_or_assign("deep", nested_list(20));
  nodes.push_back(rich);

  // The counterpart of the inline content above: content held by reference with an excerpt,
  // together with a tombstone and a workspace scope.
  model::Node blob = make_node(std::nullopt, instant(1700000000), model::NodeKind::knowledge);
  blob.header.scope = model::Scope::workspace(model::NodeId::create());
  blob.state.content = *model::Content::with_blob(
      model::BlobRef{model::ContentHash::of_text("gros"), 123456, "application/json"}, "extrait…");
  blob.state.tombstone = model::Tombstone{"doublon", instant(1700000500, 7), model::Actor::tool("recovery")};
  // This is 18446744073709551615, beyond a signed 64-bit integer and not exact in a double, so a
  // reader passing through either type would lose the equality.
  blob.state.version = UINT64_MAX;
  nodes.push_back(blob);

  // Gathers the sparse values: creation at instant 0, an empty title, an archived status, and
  // evidence that points to an event where the crowded node points to a node.
  model::Node agent = make_node(std::nullopt, instant(0), model::NodeKind::workspace);
  agent.header.scope = model::Scope::agent();
  agent.state.status = model::NodeStatus::archived;
  agent.state.title = "";
  agent.header.provenance.actor = model::Actor::person();
  agent.header.provenance.evidence.push_back(
      model::EvidenceRef{model::EvidenceRef::Event{model::StreamId::node(agent.header.id), model::StreamSequence{3}}});
  agent.state.rights =
      model::Rights::retained_only({model::Scope::agent(), model::Scope::workspace(model::NodeId::create())});
  nodes.push_back(agent);

  // Written with \u escapes, which the direct read leaves to the parser.
  model::Node control = make_node();
  control.state.title = std::string("bip\x01") + "\x1f";
  nodes.push_back(control);
  return nodes;
}

TEST(StoredNodeRead, StoreWrittenNodesReadAsTheGeneralDecoderReadsThem) {
  int direct = 0;
  for (const model::Node& node : stored_nodes()) {
    const std::string text = text_of(node);
    expect_general_answer(text);
    auto read = read_stored_node(text);
    if (read) {
      ++direct;
      // Compared with the node that was written, not with the decoder's result: a value lost in
      // writing, or dropped alike by both readers, would go unnoticed in the comparison between
      // readers.
      EXPECT_EQ(*read, node);
    }
  }
  // All but the node written with \u escapes take the direct road.
  EXPECT_EQ(direct, static_cast<int>(stored_nodes().size()) - 1);
}

// Texts the store did not write this way, or that do not decode: the
// general decoder's node or message, whatever the direct read makes of it.
TEST(StoredNodeRead, OtherTextsGetTheGeneralAnswer) {
  const std::string base = text_of(make_node("k"));
  // Changes the first occurrence only, in a fresh copy of `base`. A pattern that is not found must
  // be reported, because the untouched text would decode well and the case would pass without
  // testing anything.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string t = base;
    auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) t.replace(at, from.size(), to);
    return t;
  };
  // Parsing and printing again gives the same values with whitespace between them, a layout the
  // store's writer does not produce.
  auto pretty = json::parse(base);
  ASSERT_TRUE(pretty);
  // Each entry changes one thing in a good text. The two long versions are the largest unsigned
  // 64-bit value and that value plus one. Where the id becomes 7 or null, the added "x" member
  // takes over the old id string, so the text stays well-formed JSON and only the type of the id
  // is wrong. Other entries repeat a member, swap the order of members, or cut the text short.
  const std::vector<std::string> texts = {
      json::to_pretty(*pretty).value_or(std::string()),
      base + " ",
      base + "x",
      base.substr(0, base.size() - 1),
      "",
      "null",
      "[]",
      replaced("\"version\":1", "\"version\":01"),
      replaced("\"version\":1", "\"version\":-1"),
      replaced("\"version\":1", "\"version\":1.0"),
      replaced("\"version\":1", "\"version\":18446744073709551615"),
      replaced("\"version\":1", "\"version\":18446744073709551616"),
      replaced("\"version\":1", "\"version\":\"1\""),
      replaced("\"title\":\"titre\"", "\"title\":\"ti\\u0074re\""),
      replaced("\"title\":\"titre\"", "\"title\":\"t\xC3\""),
      replaced("\"title\":\"titre\"", "\"title\":\"t\xED\xA0\x80\""),
      replaced("\"title\":\"titre\"", "\"title\":\"t\\qe\""),
      replaced("\"title\":\"titre\"", "\"title\":null"),
      replaced("\"kind\":\"note\"", "\"kind\":\"nope\""),
      replaced("\"kind\":\"note\"", "\"kind\":4"),
      replaced("\"logical_key\":\"k\"", "\"logical_key\":\" k\""),
      replaced("\"logical_key\":\"k\"", "\"logical_key\":null"),
      replaced("\"logical_key\":\"k\"", "\"logical_key\":\"\""),
      replaced("\"logical_key\":\"k\"", "\"logical_key\":7"),
      replaced("\"logical_key\":\"k\"", "\"logical_key\":\"" + std::string(600, 'k') + "\""),
      replaced("\"logical_key\":\"k\"", "\"logical_key\":\"k\\\"\\\\/\\/\\u00e9\""),
      replaced("\"logical_key\":\"k\"", "\"logical_key\":\"k\\te\xC3\xA9\""),
      replaced("{\"header\":{\"id\":\"", "{\"header\":{\"id\":\"\\n"),
      replaced("{\"header\":{\"id\":\"", "{\"header\":{\"id\":7,\"x\":\""),
      replaced("{\"header\":{\"id\":\"", "{\"header\":{\"id\":null,\"x\":\""),
      replaced("\"content_hash\":null", "\"content_hash\":\"\""),
      replaced("\"content_hash\":null", "\"content_hash\":\"pas une empreinte\""),
      replaced("\"content_hash\":null", "\"content_hash\":[]"),
      replaced("\"scope\":{\"kind\":\"profile\"}", "\"scope\":{\"kind\":\"subject\",\"id\":\"s\\\"1\"}"),
      replaced("\"scope\":{\"kind\":\"profile\"}", "\"scope\":{\"kind\":\"workspace\",\"id\":\"\"}"),
      replaced("\"attributes\":{}", "\"attributes\":{\"a\":{\"type\":\"text\",\"value\":\"1\"},\"a\":{\"type\":\"text\","
                                    "\"value\":\"2\"}}"),
      replaced("\"attributes\":{}", "\"attributes\":{\"a\":{\"type\":\"text\",\"value\":3}}"),
      replaced("\"attributes\":{}", "\"attributes\":{\"a\":{\"value\":\"v\",\"type\":\"text\"}}"),
      replaced("\"attributes\":{}", "\"attributes\":{\"a\":{\"type\":\"text\",\"value\":\"v\",\"x\":1}}"),
      replaced("\"attributes\":{}", "\"attributes\":{\"a\":{\"type\":\"integer\",\"value\":7}}"),
      replaced("\"attributes\":{}", "\"attributes\":{\"a\":{\"type\":\"list\",\"value\":[}}"),
      replaced("\"tombstone\":null", "\"tombstone\":{\"reason\":\"r\"}"),
      replaced("\"tombstone\":null", "\"tombstone\":null,\"extra\":1"),
      replaced("\"created_at\":\"", "\"created_at\":\"x"),
      replaced("{\"header\":", "{\"header\":{},\"header\":"),
      replaced("\"scope\":{\"kind\":\"profile\"}", "\"scope\":{\"kind\":\"profile\",\"id\":null}"),
      replaced("\"scope\":{\"kind\":\"profile\"}", "\"scope\":{\"kind\":\"subject\"}"),
      replaced("\"scope\":{\"kind\":\"profile\"}", "\"scope\":{\"kind\":\"subject\",\"id\":7}"),
      replaced("\"scope\":{\"kind\":\"profile\"}", "\"scope\":\"profile\""),
      replaced("\"scopes\":[{\"kind\":\"profile\"}]", "\"scopes\":[{\"kind\":\"profile\"},]"),
      replaced("\"scopes\":[{\"kind\":\"profile\"}]", "\"scopes\":[{\"kind\":\"agent\"},{\"kind\":\"moon\"}]"),
      replaced("\"retained\":true", "\"retained\":1"),
      replaced("\"reserves\":[]", "\"reserves\":[\"a\",3]"),
      replaced("\"actor\":{\"kind\":\"tool\",\"name\":\"recovery\"}", "\"actor\":{\"kind\":\"person\",\"name\":\"x\"}"),
      replaced("\"actor\":{\"kind\":\"tool\",\"name\":\"recovery\"}", "\"actor\":{\"kind\":\"tool\"}"),
      replaced("\"source_kind\":\"import\"", "\"source_kind\":\"nulle part\""),
      replaced("\"content_hash\":null", "\"content_hash\":12"),
      replaced("\"evidence\":[]", "\"evidence\":[{\"kind\":\"node\"}]"),
      replaced("\"evidence\":[]", "\"evidence\":{}"),
  };
  for (const std::string& text : texts) expect_general_answer(text);
}

// Near the parser's depth limit, the direct read's sub-values are held to
// the depth they have inside the whole text.
TEST(StoredNodeRead, NestingNearTheDepthLimitGetsTheGeneralAnswer) {
  // Goes up one level at a time, so that no depth near the limit is skipped. A direct read that
  // counted depth from the start of the attribute, not from the outermost brace, would accept a
  // text the general decoder refuses, and the check for an empty result would fail.
  for (int levels = 56; levels <= 66; ++levels) {
    SCOPED_TRACE(levels);
    model::Node node = make_node();
    node.state.attributes.insert_or_assign("deep", nested_list(levels));
    expect_general_answer(text_of(node));
  }
}

// The text of make_node("k") with `from` replaced by `to` (expected there).
std::string base_with(std::string_view from, std::string_view to) {
  // Writes the base node again for each call, so a replacement never builds on an earlier one. As
  // above, a missing pattern is reported and the text comes back unchanged.
  std::string t = text_of(make_node("k"));
  auto at = t.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) t.replace(at, from.size(), to);
  return t;
}

// Each byte that ends a plain run (quote, backslash, control, the lead and
// continuation bytes of UTF-8, valid or not) at every place of titles and
// keys around the step widths, and runs ending with the text.
TEST(StoredNodeRead, StopBytesAtEveryPlaceGetTheGeneralAnswer) {
  // Entries with a doubled backslash are JSON escapes as they stand in the text; the \x ones are
  // raw bytes. Raw 0x01 and 0x1F are forbidden inside a JSON string, while 0x7F is allowed. The
  // last four are broken UTF-8: a lead byte alone, a continuation byte alone, a byte UTF-8 never
  // uses, and an encoded surrogate.
  const std::vector<std::string> stops = {"\\\"", "\\\\", "\\n", "\\u0041", "\x01", "\x1f", "\x7f", "\xC3\xA9",
                                          "\xE2\x82\xAC", "\xF0\x9F\x9A\xB0", "\xC3", "\xA9", "\xFF", "\xED\xA0\x80"};
  // Lengths fall just below, on and just above 8, 16 and 32 where a block loop would hand over to
  // its tail; 47 is 32 + 15, and 0 gives an empty title.
  for (std::size_t length : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 47u}) {
    const std::string plain(length, 'a');
    expect_general_answer(base_with("\"title\":\"titre\"", "\"title\":\"" + plain + "\""));
    for (const std::string& stop : stops) {
      // The bound is inclusive so that the stop also lands after the last plain byte, right
      // against the closing quote. With length 1 the titles are the stop then "a", and "a" then
      // the stop.
      for (std::size_t at = 0; at <= length; ++at) {
        const std::string title = plain.substr(0, at) + stop + plain.substr(at);
        expect_general_answer(base_with("\"title\":\"titre\"", "\"title\":\"" + title + "\""));
        expect_general_answer(base_with("\"logical_key\":\"k\"", "\"logical_key\":\"" + title + "\""));
      }
    }
  }
}

// Every actor kind, written and not, and times of every offset form.
TEST(StoredNodeRead, ActorsAndTimesOfEveryFormGetTheGeneralAnswer) {
  // Must match the writer's output byte for byte, member order and lack of spaces included;
  // otherwise base_with reports the pattern as missing for every actor.
  constexpr std::string_view kActor = "\"actor\":{\"kind\":\"tool\",\"name\":\"recovery\"}";
  const std::vector<std::string> actors = {
      R"({"kind":"system"})", R"({"kind":"person"})", R"({"kind":"assistant"})",
      R"({"kind":"tool","name":"outil"})", R"({"kind":"worker","name":"w\"1\\"})",
      R"({"kind":"external_agent","name":"agent é"})", R"({"kind":"derived_task","name":""})",
      R"({"kind":"system","name":"x"})", R"({"kind":"person","name":null})", R"({"kind":"tool"})",
      R"({"kind":"tool","name":null})", R"({"kind":"tool","name":7})", R"({"kind":"tool","name":"a","x":1})",
      R"({"name":"a","kind":"tool"})", R"({"kind":"moon"})", R"({"kind":"System"})", R"({"kind":"system" })",
      R"({"kind":"worker","name":"\u0041"})", R"("system")", "null", R"({})",
  };
  for (const std::string& actor : actors) {
    expect_general_answer(base_with(kActor, "\"actor\":" + actor));
  }
  const model::Node node = make_node("k", instant(1700000000, 5));
  // The model's own time writer makes the pattern, quotes included. It is found only as long as
  // make_node("k") uses this same default instant, 1700000000 s and 5 ns.
  const std::string created =
      "\"created_at\":" + json::to_compact(model::serde::time_to_json(node.header.created_at)).value();
  // The second entry is the base node's own instant. Around it stand offsets (20.5+02:00 is
  // 20:13:20.5 in UTC), lower-case letters, a missing zone, a day and an hour that do not exist, a
  // leap second, the first and last four-digit years, a point without digits, and a final Z
  // written as an escape.
  const std::vector<std::string> times = {
      "2023-11-14T22:13:20Z", "2023-11-14T22:13:20.000000005Z", "2023-11-14T22:13:20.5+02:00",
      "2023-11-14T22:13:20-00:30", "2023-11-14t22:13:20z", "2023-11-14 22:13:20Z", "2023-11-14T22:13:20",
      "2023-02-30T00:00:00Z", "2023-11-14T24:00:00Z", "2016-12-31T23:59:60Z", "0000-01-01T00:00:00Z",
      "9999-12-31T23:59:59.999999999Z", "2023-11-14T22:13:20.Z", "", "2023-11-14T22:13:20\\u005a",
  };
  for (const std::string& time : times) {
    expect_general_answer(base_with(created, "\"created_at\":\"" + time + "\""));
  }
}

// Texts of random bytes (plain runs of every length, quotes, escapes,
// control characters, UTF-8 of every width, broken sequences) in the title.
TEST(StoredNodeRead, TextsOfRandomBytesGetTheGeneralAnswer) {
  // The first four entries must remain plain ASCII characters: the pick below draws from them two
  // times out of three. These pieces are spliced into finished text, so they are already in JSON
  // form or deliberately broken.
  const std::vector<std::string> pieces = {
      "a", "Z", " ", "~", "\x7f", "\\\"", "\\\\", "\\/", "\\n", "\\t", "\\u00e9", "\\x", "\x01", "\x1f",
      "é", "€", "🚰", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF", "\x80", "\xFF",
      "abcdefgh", "0123456789abcdef"};
  // A fixed seed gives the same titles on every run, so a failure can be repeated. The second loop
  // continues with this generator, so changing the number of draws in the first also changes the
  // strings of the second.
  std::mt19937 rng(4242);
  for (int i = 0; i < 3000; ++i) {
    std::string title;
    // From 0 to 11 pieces; 0 leaves the title empty.
    const int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      // Mostly plain text, so that special bytes fall at every offset of a word.
      title += rng() % 3 != 0 ? pieces[rng() % 4] : pieces[rng() % pieces.size()];
    }
    expect_general_answer(base_with("\"title\":\"titre\"", "\"title\":\"" + title + "\""));
  }
  // And node texts the writer made from random valid strings.
  const std::vector<std::string> valid = {"a", "bcdefghij", "\"", "\\", "/", "\n", "\x01", "é", "€", "🚰", "\x7f"};
  // Here the strings are set on a node and the writer does the escaping, so each text is one the
  // store could have written.
  for (int i = 0; i < 1000; ++i) {
    model::Node node = make_node("k");
    std::string title;
    const int n = static_cast<int>(rng() % 14);
    for (int k = 0; k < n; ++k) title += valid[rng() % valid.size()];
    node.state.title = title;
    // Puts the same characters into a second field at twice the length, up to 26 pieces, so they
    // also fall at other offsets.
    node.header.provenance.source_id = title + title;
    const std::string text = text_of(node);
    expect_general_answer(text);
    if (auto direct = read_stored_node(text)) {
      EXPECT_EQ(*direct, node);
    }
  }
}

}  // namespace
}  // namespace qlr::store::test
