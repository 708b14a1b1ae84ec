/*
 * Checks that an escaping sink placed in front of another sink turns carriage returns, line feeds
 * and the Unicode line terminators into visible escapes, and that it hands back a failed write at
 * once.
 */
#include <gtest/gtest.h>

#include "engine/sql/text/render_line_breaks.h"

namespace qlr::engine::sql {
namespace {

TEST(RenderLineBreaks, TerminatorsBecomeEscapes) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a\r\nb", "a\\r\\nb"},
      {"\xC2\x85x\xE2\x80\xA8y\xE2\x80\xA9", "\\u{0085}x\\u{2028}y\\u{2029}"},
      // Neighbours of the terminators in UTF-8 stay as they are.
      {"\xC2\xA9 \xE2\x80\xA6 \\n", "\xC2\xA9 \xE2\x80\xA6 \\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string out;
    StringSink target(out);
    LineBreakEscaper escaper(target);
    ASSERT_TRUE(escaper.write_str(c.in));
    EXPECT_EQ(out, c.out);
  }
  std::string out;
  StringSink target(out);
  LineBreakEscaper escaper(target);
  ASSERT_TRUE(escaper.write_char('\n'));
  ASSERT_TRUE(escaper.write_char('x'));
  EXPECT_EQ(out, "\\nx");
}

TEST(RenderLineBreaks, FailedWriteStops) {
  class FailAfterOne final : public TextSink {
   public:
    FmtResult write_str(std::string_view text) override {
      // The counter goes up for refused writes too, so it shows whether the escaper tried again
      // after a failure.
      if (writes++ > 0) return fail(FmtError{});
      written += text;
      return {};
    }
    int writes = 0;
    std::string written;
  } target;
  LineBreakEscaper escaper(target);
  // The first write, "a", succeeds and the one after it fails, so the count stops at 2 and neither
  // b nor c is tried.
  EXPECT_FALSE(escaper.write_str("a\nb\nc"));
  EXPECT_EQ(target.written, "a");
  EXPECT_EQ(target.writes, 2);
}

}  // namespace
}  // namespace qlr::engine::sql
