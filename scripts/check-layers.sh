#!/usr/bin/env bash
# Fails when a file includes a header of a folder above its own: the
# folders are layers, each a library that may use only the ones below it
# (README, Layout). The build runs it; so can you, from the project's root.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# folder: the folders its files may include, besides its own.
declare -A may_use=(
  [platform]="platform"
  [fov]=""
  [imageset]="platform"
  [lens]="fov platform"
  [fit]="lens fov imageset platform"
  [capture]="imageset platform"
  [results]="fit lens fov imageset platform"
  [trust]="results fit lens fov imageset platform"
  [export]="trust results fit lens fov imageset platform"
  [session]="export trust results fit lens capture fov imageset platform"
  [resources]="platform"
  [cli]="session export trust results fit lens capture fov imageset platform"
  [app]="resources session export trust results fit lens capture fov imageset platform"
)

status=0
for folder in "${!may_use[@]}"; do
  [ -d "$folder" ] || continue
  allowed=" $folder ${may_use[$folder]} "
  while IFS= read -r line; do
    file="${line%%:*}"
    target="$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^/"]*\)\/.*/\1/p' <<<"${line#*:}")"
    [ -n "$target" ] || continue
    [ -n "${may_use[$target]+known}" ] || continue
    if [[ "$allowed" != *" $target "* ]]; then
      echo "$file: $folder/ may not include $target/ (it may use: ${may_use[$folder]:-nothing})" >&2
      status=1
    fi
  done < <(grep -rHn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder" |
           sed 's/^\([^:]*\):[0-9]*:/\1:/')
done
exit $status
