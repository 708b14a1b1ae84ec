// Stored forms of graph steps and edge values. A step is written at
// revision 4 (1 to 3 are read: they held a projection that is dropped, a
// table list that becomes table subjects, and at revision 1 an old ORDER BY
// list); an edge value at revision 2 (1 held a table list).
#pragma once

#include <vector>

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct Graph;
struct Edges;
struct GraphSubject;

template <>
struct Stored<Graph> {
  static constexpr uint16_t current_revision = 4;
  [[nodiscard]] static RevisionResult<void> write(const Graph& g, Sink& out);
  [[nodiscard]] static RevisionResult<Graph> read(Source& in);
};

template <>
struct Stored<Edges> {
  static constexpr uint16_t current_revision = 2;
  [[nodiscard]] static RevisionResult<void> write(const Edges& e, Sink& out);
  [[nodiscard]] static RevisionResult<Edges> read(Source& in);
};

template <>
struct Stored<GraphSubject> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const GraphSubject& s, Sink& out);
  [[nodiscard]] static RevisionResult<GraphSubject> read(Source& in);
};

// GraphSubjects: revision 1, the count, each subject record.
[[nodiscard]] RevisionResult<void> write_graph_subjects(const std::vector<GraphSubject>& list, Sink& out);
[[nodiscard]] RevisionResult<std::vector<GraphSubject>> read_graph_subjects(Source& in);

}  // namespace qlr::engine::sql
