/*
 * Pins down which texts are accepted as routes, how they split into segments and which reason a
 * refusal gives. A helper flattens either outcome into one short string, so a table row can state
 * the whole result beside its input. The later tests reuse that helper for types that do not parse
 * and for the limit on the number of segments.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/syntax/api_definition.h"
#include "engine/syn/route_path.h"

namespace qlr::engine::syn {
namespace {

// The segments as F(text), N(name[:type]) and R(name), or "!" and the
// refusal's reason.
std::string route_outcome(std::string_view text) {
  auto p = parse_route_path(text);
  if (!p) {
    const std::string m = p.error().message();
    const std::string prefix = "The string could not be parsed into a path: ";
    // This runs for every refusal that passes through the helper, so the rows below check the
    // error code as well as the reason.
    EXPECT_TRUE(p.error().is(ErrorCode::InvalidPath)) << text;
    // A message without the usual prefix is kept whole, so it shows up in full as a mismatch.
    return "!" + (m.starts_with(prefix) ? m.substr(prefix.size()) : m);
  }
  std::string out;
  for (const auto& s : p->segments) {
    // The separator is added only between segments, so a route with none, such as `/`, gives an
    // empty string and not a refusal.
    if (!out.empty()) out += ' ';
    switch (s.tag) {
      case sql::Segment::Tag::Fixed: out += "F(" + s.name + ")"; break;
      case sql::Segment::Tag::Named:
        out += "N(" + s.name + (s.kind ? ":" + s.kind->to_string() : "") + ")";
        break;
      case sql::Segment::Tag::Rest: out += "R(" + s.name + ")"; break;
    }
  }
  return out;
}

TEST(RoutePath, SegmentsAndRefusals) {
  struct Case {
    const char* text;
    const char* out;
  };
  // The reason depends on where reading stops. In `/a#b` the segment `a` is complete, so `#`
  // stands where a slash is due; in `/a/#` the slash was read and no segment follows. `:` and `*`
  // are special only at the start of a segment, so `/a:b` is fixed text, and a backslash is
  // accepted only there, before one of those two. A rest segment must end the text, so even a
  // trailing slash after it is refused.
  const Case cases[] = {
      {"", "!Path cannot be empty"},
      {"/", ""},
      {"//a///b/", "F(a) F(b)"},
      {"a", "!Segment should start with /"},
      {"a/b", "!Segment should start with /"},
      {"/a#b", "!Segment should start with /"},
      {"/a?x=1", "!Segment should start with /"},
      {"/a/#", "!Path not finished"},
      {"/:", "!Expected a name or content for this segment"},
      {"/*", "!Expected a name or content for this segment"},
      {"/:<int>", "!Encountered a type, but expected a name or content for this segment first"},
      {"/users/:id<int>", "F(users) N(id:int)"},
      {"/:id<record<user>>", "N(id:record<user>)"},
      {"/:id<int", "!Kind segment did not close"},
      {"/:id<int>x", "!Segment should start with /"},
      {"/:id<int>/x", "N(id:int) F(x)"},
      {"/a<int>", "!Segment should start with /"},
      {"/<int>", "!Path not finished"},
      {"/files/*rest", "F(files) R(rest)"},
      {"/files/*rest/more", "!Path not finished"},
      {"/files/*rest/", "!Path not finished"},
      {"/\\:id", "F(:id)"},
      {"/\\*all", "F(*all)"},
      {"/\\:", "F(:)"},
      {"/\\id", "!Expected an instruction symbol `:` or `*` to follow after an escape character"},
      {"/\\", "!Expected an instruction symbol `:` or `*` to follow after an escape character"},
      {"/a\\b", "!Segment should start with /"},
      {"/a:b", "F(a:b)"},
      {"/*a*", "R(a*)"},
      {"/:a:b", "N(a:b)"},
      {"/caf\xC3\xA9", "!Segment should start with /"},
      {"/a-b.c_d~e!$&'()+,;=@", "F(a-b.c_d~e!$&'()+,;=@)"},
  };
  for (const auto& c : cases) EXPECT_EQ(route_outcome(c.text), c.out) << c.text;
}

TEST(RoutePath, ATypeThatDoesNotParseRefusesTheRoute) {
  const std::string out = route_outcome("/:id<int | >");
  ASSERT_TRUE(out.starts_with("!")) << out;
  // The brackets do close here, so the refusal has to come from the type inside them. Its exact
  // wording is left open.
  EXPECT_NE(out, "!Kind segment did not close");
}

TEST(RoutePath, SegmentLimitIsCheckedAfterTheWholeText) {
  std::string at_limit;
  for (size_t i = 0; i < kMaxRouteSegments; ++i) at_limit += "/s";
  auto ok = parse_route_path(at_limit);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->segments.size(), kMaxRouteSegments);
  // One segment more than the limit is refused. The message spells out 85, so a change to
  // kMaxRouteSegments must be made in this string too.
  EXPECT_EQ(route_outcome(at_limit + "/s"), "!Path cannot have more than 85 segments");
  // Empty segments do not count.
  EXPECT_EQ(route_outcome(at_limit + "//"), route_outcome(at_limit));
}

}  // namespace
}  // namespace qlr::engine::syn
