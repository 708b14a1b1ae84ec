// Stored forms of DEFINE ANALYZER (revision 4; revision 1 had no FUNCTION
// clause, revisions 1 and 2 no IF NOT EXISTS, revisions 1 to 3 no
// OVERWRITE) and of REMOVE ANALYZER (revision 2; revision 1 had no IF
// EXISTS). Tokenizers, filters and the snowball language are revision 1
// records: the revision, the variant index, then the payload.
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct DefineAnalyzerStatement;
struct RemoveAnalyzerStatement;

template <>
struct Stored<DefineAnalyzerStatement> {
  static constexpr uint16_t current_revision = 4;
  [[nodiscard]] static RevisionResult<void> write(const DefineAnalyzerStatement& s, Sink& out);
  [[nodiscard]] static RevisionResult<DefineAnalyzerStatement> read(Source& in);
};

template <>
struct Stored<RemoveAnalyzerStatement> {
  static constexpr uint16_t current_revision = 2;
  [[nodiscard]] static RevisionResult<void> write(const RemoveAnalyzerStatement& s, Sink& out);
  [[nodiscard]] static RevisionResult<RemoveAnalyzerStatement> read(Source& in);
};

}  // namespace qlr::engine::sql
