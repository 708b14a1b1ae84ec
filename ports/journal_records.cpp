/*
 * Decides whether one event passes a filter: the stream, class and name lists must each admit it.
 */
#include "ports/journal_records.h"

#include <algorithm>

namespace qlr::ports {

namespace {

template <class T>
bool admitted(const std::optional<std::vector<T>>& list, const T& value) {
  // A present but empty list admits nothing.
  return !list || std::find(list->begin(), list->end(), value) != list->end();
}

}  // namespace

bool JournalFilter::keeps(const model::Event& event) const {
  return admitted(streams, event.stream) && admitted(classes, event.class_) &&
         admitted(names, event.name);
}

}  // namespace qlr::ports
