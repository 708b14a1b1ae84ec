// Completing, at open, a compaction that the store directory shows to have
// been interrupted. The store never compacts by itself.
#pragma once

#include <string>

#include "kv/error.h"

namespace qlr::kv {

// Removes an unfinished .tmp.merge, or installs a finished .merge in place
// of the commit log (carrying over the segments above its boundary). Never
// removes the last copy of the commit log.
KvResult<void> restore_from_compaction(const std::string& dir);

KvResult<bool> load_recovery_state(const std::string& dir);
KvResult<void> save_recovery_state(const std::string& dir);
KvResult<void> clear_recovery_state(const std::string& dir);
KvResult<void> restore_clog_from_merge(const std::string& merge_dir, const std::string& clog_dir, bool flag);

}  // namespace qlr::kv
