#!/usr/bin/env bash
# Each folder of app/ includes only itself and the layers below it (app/README.md).
set -euo pipefail
cd "${1:?source root}/app"
status=0
check() {  # folder, then the app/ folders it may include
  local folder=$1; shift
  local allowed="app/($(IFS='|'; echo "$*"))/[a-z_]+\.h"
  while IFS= read -r line; do
    [[ "$line" =~ \"(app/[^\"]+)\" ]] || continue
    if ! [[ "${BASH_REMATCH[1]}" =~ ^$allowed$ ]]; then
      echo "app/$line: includes a layer above it"
      status=1
    fi
  done < <(grep -H '#include "app/' "$folder"/*.h "$folder"/*.cpp)
}
check common common
check install install common
check bundle bundle common
exit "$status"
