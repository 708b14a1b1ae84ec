// The names a store writes in its folder, told apart from what other
// programs leave there (a file manager's folder settings, the resource
// files a copy from another system adds beside each file, a sync client's
// copies), which the store never reads as its own.
#pragma once

#include <string_view>

namespace qlr::kv {

// Whether `relative`, a path below a store folder with '/' between its
// parts, names an entry the store writes there: `LOCK`, `.recovery_state`,
// the `clog` and `manifest` logs with their segment files
// ("<20 digits>.clog", the set-aside "<20 digits>.repair",
// "<20 digits>.manifest"), and a compaction's `.merge` and `.tmp.merge`
// with their own `clog` and `manifest` logs. Told by name alone: an entry
// under such a name is the store's whatever it holds or is, and opening
// the store judges it.
bool is_store_entry(std::string_view relative);

}  // namespace qlr::kv
