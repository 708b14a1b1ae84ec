// A sink that writes line terminators as escape texts, so that a name or a
// text put into a comment line of the textual export cannot end that line
// early.
#pragma once

#include "engine/sql/text/pretty.h"

namespace qlr::engine::sql {

// Line feed "\n", carriage return "\r", U+0085 "\u{0085}", U+2028
// "\u{2028}" and U+2029 "\u{2029}"; everything else unchanged. The three
// multi-byte terminators are recognised within one write: a caller writing
// them byte by byte through write_char gets them unchanged.
class LineBreakEscaper final : public TextSink {
 public:
  explicit LineBreakEscaper(TextSink& target) : target_(target) {}
  FmtResult write_str(std::string_view text) override;
  FmtResult write_char(char c) override;

 private:
  TextSink& target_;
};

}  // namespace qlr::engine::sql
