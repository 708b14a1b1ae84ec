/*
 * Decides whether a work item fits a listing filter or a worker's claim. Listing criteria left
 * unset admit everything, and empty claim lists exclude nothing.
 */
#include "ports/work_records.h"

#include <algorithm>

namespace qlr::ports {

namespace {

template <class T>
bool contains(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

bool WorkFilter::matches(const model::Work& work) const {
  if (class_ && *class_ != work.class_) return false;
  if (status && *status != work.state.status()) return false;
  if (aggregate && *aggregate != work.aggregate) return false;
  return true;
}

// Reads neither `classes` nor `served`, so an item of a class not asked for still passes here.
bool ClaimRequest::accepts(const model::Work& work) const {
  if (sessions_only && work.aggregate.kind() != model::StreamId::Kind::session) return false;
  if (contains(busy_aggregates, work.aggregate)) return false;
  if (contains(skipped_kinds, work.key.kind)) return false;
  return true;
}

}  // namespace qlr::ports
